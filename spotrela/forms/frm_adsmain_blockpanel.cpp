#include "Common/com_lang.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int kAdIndexRole = Qt::UserRole + 1;
constexpr int kBoldRole = Qt::UserRole + 2;

} // namespace

QString TAdsMainFrm::DurationText(qint64 AMs)
{
    if (AMs <= 0)
        return QStringLiteral("\u2013\u2013:\u2013\u2013");
    const qint64 s = AMs / 1000, m = s / 60, h = m / 60;
    const auto twoDigits = [](qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (h == 0)
        return QStringLiteral("%1:%2").arg(twoDigits(m), twoDigits(s % 60));
    return QStringLiteral("%1:%2:%3").arg(QString::number(h), twoDigits(m % 60), twoDigits(s % 60));
}

void TAdsMainFrm::ScheduleBlockDisplay()
{
    tmrUpdateBlockDisplay->start();
}

void TAdsMainFrm::UpdateBlockDisplay()
{
    tmrUpdateBlockDisplay->stop();
    if (!SpotrelaIni || FScan || FExportRunning)
        return;
    const QRect sel = Selection();
    if (!sel.isValid() || sel.left() < 1 || sel.top() < 1 || sel.top() >= FRowCount)
        return;
    const int col = sel.left(), row = sel.top();
    gbBlock->setTitle(GetCellCaption(col, row));
    const TCellData& d = Cell(col, row);
    QList<TAdTrackPar*> ads;
    CreateBlockTester(*SpotrelaIni, d.H, d.M, d.D)->GetAds(ads);
    FBLV->setUpdatesEnabled(false);
    FBLV->clear();
    qint64 total = 0;
    bool pair = false;
    QList<QTreeWidgetItem*> rows;
    const TAdTracks* tracks = SpotrelaIni->GetAdTracks();
    for (int i = 0; i < ads.size(); ++i) {
        const TAdTrackPar* a = ads[i];
        const qint64 dur = a->AltTracks.isEmpty() ? 0 : MemoisedMediaDuration(a->AltTracks.first());
        total += dur;
        auto* item = new QTreeWidgetItem(QStringList{a->DisplayName, DurationText(dur)});
        int index = a->ItemIndex;
        if (index < 0 || index >= tracks->Count() || tracks->GetItem(index)->GetValue() != a)
            index = tracks->IndexOf(a);
        item->setData(0, kAdIndexRole, index);
        item->setData(0, kBoldRole, 0);
        if (i > 0 && !a->AType.isEmpty() && a->AType == ads[i - 1]->AType) {
            item->setData(0, kBoldRole, 1);
            rows.last()->setData(0, kBoldRole, 1);
            pair = true;
        }
        rows << item;
    }
    for (QTreeWidgetItem* item : rows) {
        if (item->data(0, kBoldRole).toInt() == 1)
            for (int c = 0; c < 2; ++c) {
                QFont f = item->font(c);
                f.setBold(true);
                item->setFont(c, f);
            }
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    FBLV->addTopLevelItems(rows);
    FBLV->setUpdatesEnabled(true);
    const QString totalWord = LangString(75).isEmpty() ? QStringLiteral("Total") : LangString(75);
    QString totalText = totalWord + QStringLiteral(": ") + DurationText(total);
    totalText.replace(QLatin1Char('?'), QLatin1Char('0'));
    FTotal->setText(totalText);
    const bool tooLong = SpotrelaIni->WarnBlockSec > 0 && total / 1000 > SpotrelaIni->WarnBlockSec;
    QString hint;
    if (tooLong)
        hint += sWarnLarge + QLatin1Char('\n');
    if (pair)
        hint += sWarnSameType + QLatin1Char('\n');
    if (hint.endsWith(QLatin1Char('\n')))
        hint.chop(1);
    FWarnHint = hint;
    FWarnIcon->setToolTip(hint);
    FWarnIcon->setVisible(tooLong || pair);
}

void TAdsMainFrm::BLVDblClick(int ARow)
{
    QTreeWidgetItem* item = FBLV->topLevelItem(ARow);
    const int index = item ? item->data(0, kAdIndexRole).toInt() : -1;
    if (!SpotrelaIni || index < 0 || index >= SpotrelaIni->GetAdTracks()->Count()) {
        MyMessageBox(QStringLiteral("Ad not found"), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    SelectAd(index);
}

void TAdsMainFrm::TestAllBlocksClick()
{
    if (!SpotrelaIni || FScan || FExportRunning)
        return;
    SaveAds(true);
    FShowWarnings = true;
    FLV->selectionModel()->clearSelection();
    FCurrentAd = nullptr;
    UpdateCellMarks(-1, -1);
    ClearActiveAdsCache();
    StartWeekScan(SpotrelaIni->WarnBlockSec > 0, [this](const TBlockWeek& week) { FinishTest(week); });
}

void TAdsMainFrm::FinishTest(const TBlockWeek& AWeek)
{
    const TSpotrelaIni* S = SpotrelaIni;
    int count = 0;
    for (const TBlockCell& c : AWeek.Cells) {
        if (c.Col >= 8 || c.Row >= FRowCount)
            continue;
        int k = 0;
        qint64 total = 0;
        bool pair = false;
        for (int i = 0; i < c.Ads.size(); ++i) {
            const TBlockAd& a = c.Ads[i];
            if (!a.FirstTrack.isEmpty()) {
                ++k;
                if (S->WarnBlockSec > 0)
                    total += a.Duration;
            }
            if (i > 0 && !a.AType.isEmpty() && a.AType == c.Ads[i - 1].AType)
                pair = true;
        }
        TAdWarning w = 0;
        if (S->WarnBlockSec > 0 && S->WarnBlockSec < total / 1000)
            w |= awDuration;
        if (S->WarnAdsCnt > 0 && S->WarnAdsCnt < k)
            w |= awCount;
        if (pair)
            w |= awSameType;
        Cell(c.Col, c.Row).Warning = w;
        if (w)
            ++count;
    }
    FLastTestCount = count;
    QString text = sTestComplete;
    text.replace(QLatin1String("%d"), QString::number(count));
    MyMessageBox(text, QStringLiteral("Test"), MB_ICONINFORMATION);
    SG->viewport()->update();
}

void TAdsMainFrm::PrelistenBlockClick()
{
    if (!SpotrelaIni)
        return;
    QStringList files;
    const TAdTracks* tracks = SpotrelaIni->GetAdTracks();
    for (int r = 0; r < FBLV->topLevelItemCount(); ++r) {
        const int index = FBLV->topLevelItem(r)->data(0, kAdIndexRole).toInt();
        if (index < 0 || index >= tracks->Count())
            continue;
        const TAdTrackPar* a = tracks->GetItem(index)->GetValue();
        if (!a->AltTracks.isEmpty())
            files << a->AltTracks.at(AdRandom().Random(int(a->AltTracks.size())));
    }
    if (FDialogs.BlockPrelisten)
        FDialogs.BlockPrelisten(files);
}
