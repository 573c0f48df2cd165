// The main window's block panel: the ads of the selected block with their
// lengths and warnings, "Test all blocks" and "Prelisten block".

#include "spotrela/forms/frm_adsmain.h"

#include "Common/com_lang.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/ad_grid.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Data kept on column 0 of each row: the ad's position in the ad list, or a negative number if it
// was not found.
constexpr int kRowAdRole = Qt::UserRole + 1;
// 1 if the ad stands next to another of the same type and is shown in bold, else 0.
constexpr int kBoldRole = Qt::UserRole + 2;
// The ad's first file, whose length the row shows; empty if the ad has no files.
constexpr int kFileRole = Qt::UserRole + 3;

} // namespace

// Starting a running timer restarts it, so a burst of changes leads to one update of the panel.
// UpdateBlockDisplay stops the timer, which also drops a request still waiting when it is called
// directly.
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
    if (!sel.isValid() || !FGrid.IsCell(sel.left(), sel.top())) {
        // No block is selected (another profile, a rebuilt grid): nothing
        // of the block shown before stays.
        gbBlock->setTitle(gbBlock->property("svBlockTitle").toString());
        FBLV->clear();
        // Cleared before ShowBlockDurations, which reads it: with no rows and no pair, the total
        // becomes zero and the warning icon disappears.
        FBlockPair = false;
        ShowBlockDurations();
        return;
    }
    const int col = sel.left(), row = sel.top();
    gbBlock->setTitle(GetCellCaption(col, row));
    const TCellData& d = Cell(col, row);
    QList<TAdTrackPar*> ads;
    CreateBlockTester(*SpotrelaIni, d.H, d.M, d.D)->GetAds(ads);
    FBLV->setUpdatesEnabled(false);
    FBLV->clear();
    bool pair = false;
    QList<QTreeWidgetItem*> rows;
    const TAdTracks* tracks = SpotrelaIni->GetAdTracks();
    for (int i = 0; i < ads.size(); ++i) {
        const TAdTrackPar* a = ads[i];
        auto* item = new QTreeWidgetItem(QStringList{a->DisplayName});
        int index = a->ItemIndex;
        // ItemIndex is used only if the list really has this ad at that position, and otherwise
        // the list is searched. BLVDblClick and PrelistenBlockClick depend on the number stored
        // here.
        if (index < 0 || index >= tracks->Count() || tracks->GetItem(index)->GetValue() != a)
            index = tracks->IndexOf(a);
        item->setData(0, kRowAdRole, index);
        item->setData(0, kBoldRole, 0);
        item->setData(0, kFileRole, a->AltTracks.value(0));
        // Only direct neighbours with the same type count, and an empty type never matches. With
        // types A, B, B, A the two in the middle are marked. The new item is not yet in rows, so
        // rows.last() is the ad before it.
        if (i > 0 && !a->AType.isEmpty() && a->AType == ads[i - 1]->AType) {
            item->setData(0, kBoldRole, 1);
            rows.last()->setData(0, kBoldRole, 1);
            pair = true;
        }
        rows << item;
    }
    // A file may have changed since it was measured.
    for (QTreeWidgetItem* item : rows)
        if (const QString file = item->data(0, kFileRole).toString(); !file.isEmpty())
            TAdFileFacts::Instance().Duration(file, true);
    // Bold is set in a second pass because an ad may be marked only when the one after it is
    // looked at.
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
    FBlockPair = pair;
    ShowBlockDurations();
}

// Updates only the texts of the rows already there, along with the total and the warning icon, so
// it can run again as lengths become known without rebuilding the list or losing its selection.
void TAdsMainFrm::ShowBlockDurations()
{
    if (!SpotrelaIni)
        return;
    // Measured on a worker: a row shows its length once it is known, and the
    // total and the length warning count the known ones.
    qint64 total = 0;
    for (int r = 0; r < FBLV->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = FBLV->topLevelItem(r);
        const QString file = item->data(0, kFileRole).toString();
        const qint64 dur = file.isEmpty() ? 0 : TAdFileFacts::Instance().Duration(file).value_or(0);
        total += dur;
        item->setText(1, FormatTrackLength(dur));
    }
    const bool pair = FBlockPair;
    const QString totalWord = LangString(75).isEmpty() ? QStringLiteral("Total") : LangString(75);
    QString totalText = totalWord + QStringLiteral(": ") + FormatTrackLength(total);
    // Any question mark in the total's text becomes a 0, so the total reads as a number, while the
    // rows keep theirs.
    totalText.replace(QLatin1Char('?'), QLatin1Char('0'));
    FTotal->setText(totalText);
    // The total is in milliseconds and the division drops the rest: with a limit of 180, 180999
    // gives 180 and no warning, 181000 gives 181 and warns. A limit of 0 turns the check off.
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
    // topLevelItem gives nullptr for a row that does not exist, which ends in the same message as
    // an ad that is no longer in the list.
    const int index = item ? item->data(0, kRowAdRole).toInt() : -1;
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
    // Cleared before the scan, since a single selected ad would become current and
    // SelectionChanged turns the warnings off for it. The result comes later through the callback,
    // which shows it in FinishTest.
    FLV->selectionModel()->clearSelection();
    SetCurrentAd(nullptr);
    StartWeekScan(SpotrelaIni->WarnBlockSec > 0, [this](const TBlockWeek& week) { FinishTest(week); });
}

void TAdsMainFrm::FinishTest(const TBlockWeek& AWeek)
{
    // Shown from here on, not by a test that was cancelled.
    FShowWarnings = true;
    // Marks the blocks in the grid and returns the number that picks the message below; where the
    // text contains %d, that number replaces it.
    const int count = FGrid.ApplyBlockTest(AWeek);
    FLastTestCount = count;
    QString text = count == 0 ? sTestNone : sTestComplete;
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
        const int index = FBLV->topLevelItem(r)->data(0, kRowAdRole).toInt();
        // The rows keep positions from the last UpdateBlockDisplay, and the ad list may have
        // become shorter since then.
        if (index < 0 || index >= tracks->Count())
            continue;
        const TAdTrackPar* a = tracks->GetItem(index)->GetValue();
        // One of the ad's files is drawn at random, so repeated prelistening can differ, and the
        // file may have another length than the one in the row, which is that of the first file.
        if (!a->AltTracks.isEmpty())
            files << a->AltTracks.at(AdRandom().Random(int(a->AltTracks.size())));
    }
    if (FDialogs.BlockPrelisten)
        FDialogs.BlockPrelisten(files);
}
