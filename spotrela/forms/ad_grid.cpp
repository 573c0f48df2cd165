#include "spotrela/forms/ad_grid.h"

#include "Common/com_lang.h"
#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_activity.h"
#include "spotrela/forms/ad_presetmanager.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <vector>

namespace {

// The Space key's mode: marks on the first press, toggles on the next, and so
// on for the life of the process.
int GSpaceMode = 1;

// The copied pattern [column][row].
std::vector<std::vector<bool>> GCopiedGrid;

class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(TAdsMainFrm* AFrm, QObject* parent) : QStyledItemDelegate(parent), FFrm(AFrm) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        FFrm->DrawCell(painter, option.rect, index.column() + 1, index.row() + 1,
                       option.state.testFlag(QStyle::State_Selected));
    }

private:
    TAdsMainFrm* FFrm;
};

QColor Q(TColor c)
{
    return QColorFromTColor(c);
}

} // namespace

// ---------------------------------------------------------------------------

TAdGrid::TAdGrid(TAdsMainFrm* AFrm, QWidget* parent) : QTableWidget(parent), FFrm(AFrm)
{
    setHorizontalHeader(new TAdGridHeader(AFrm, Qt::Horizontal, this));
    setVerticalHeader(new TAdGridHeader(AFrm, Qt::Vertical, this));
    setColumnCount(7);
    setItemDelegate(new TGridDelegate(AFrm, this));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(ScaleByDPI(24));
    horizontalHeader()->setMinimumSectionSize(ScaleByDPI(16));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(ScaleByDPI(21));
    horizontalHeader()->setSectionsClickable(true);
    verticalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { FFrm->GridFixedCellClick(s + 1, 0); });
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { FFrm->GridFixedCellClick(0, s + 1); });
}

QPoint TAdGrid::GridCellAt(const QPoint& APos) const
{
    const QModelIndex i = indexAt(APos);
    if (!i.isValid())
        return {-1, -1};
    return {i.column() + 1, i.row() + 1};
}

QRect TAdGrid::GridCellRect(int ACol, int ARow) const
{
    return visualRect(model()->index(ARow - 1, ACol - 1));
}

void TAdGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint c = GridCellAt(event->position().toPoint());
    if (c.x() > 0)
        FFrm->GridToggleAt(c.x(), c.y());
}

void TAdGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        const QPoint c = GridCellAt(event->position().toPoint());
        if (c.x() > 0)
            FFrm->GridToggleAt(c.x(), c.y());
        return;
    }
    QTableWidget::mousePressEvent(event);
    FFrm->ScheduleBlockDisplay();
}

void TAdGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint c = GridCellAt(event->position().toPoint());
    FFrm->GridHover(c.x(), c.y());
    QTableWidget::mouseMoveEvent(event);
}

void TAdGrid::leaveEvent(QEvent* event)
{
    FFrm->GridHover(-1, -1);
    QTableWidget::leaveEvent(event);
}

void TAdGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        FFrm->GridSpace();
        return;
    }
    QTableWidget::keyPressEvent(event);
    FFrm->ScheduleBlockDisplay();
}

bool TAdGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QPoint c = GridCellAt(he->pos());
        const QString hint = c.x() > 0 ? FFrm->CellHint(c.x(), c.y()) : QString();
        if (hint.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(he->globalPos(), hint, viewport(), GridCellRect(c.x(), c.y()));
        }
        return true;
    }
    return QTableWidget::viewportEvent(event);
}

TAdGridHeader::TAdGridHeader(TAdsMainFrm* AFrm, Qt::Orientation AOrientation, QWidget* parent)
    : QHeaderView(AOrientation, parent), FFrm(AFrm)
{
}

void TAdGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const int col = orientation() == Qt::Horizontal ? logicalIndex + 1 : 0;
    const int row = orientation() == Qt::Horizontal ? 0 : logicalIndex + 1;
    FFrm->DrawCell(painter, rect, col, row, false);
}

// ---------------------------------------------------------------------------
// The window's grid operations

int TAdsMainFrm::ColumnToDay(int ACol) const
{
    if (WeekStartsOnMonday)
        return (ACol + 7) % 7 + 1;
    return ACol;
}

TCellData& TAdsMainFrm::Cell(int ACol, int ARow)
{
    return FCells[ACol * FRowCount + ARow];
}

QString TAdsMainFrm::CellTimeText(int ARow) const
{
    return FRowTimes.value(ARow);
}

void TAdsMainFrm::BuildGrid()
{
    const QLocale loc;
    QStringList days;
    for (int c = 1; c <= 7; ++c) {
        // Day numbers 1..7 from Sunday; Qt's from Monday.
        const int qtDay = ColumnToDay(c) == 1 ? 7 : ColumnToDay(c) - 1;
        days << loc.dayName(qtDay, QLocale::ShortFormat).left(2);
    }
    QList<int> hours, minutes;
    if (SpotrelaIni)
        SpotrelaIni->GetHoursAndMinutes(hours, minutes);
    FRowCount = int(hours.size() * minutes.size()) + 1;
    FCells = QVector<TCellData>(8 * FRowCount);
    FRowTimes = QVector<QString>(FRowCount);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < FRowCount; ++r)
            Cell(c, r).D = ColumnToDay(c);
    for (int i = 0; i < hours.size(); ++i)
        for (int j = 0; j < minutes.size(); ++j) {
            const int r = i * int(minutes.size()) + j + 1;
            for (int c = 1; c < 8; ++c) {
                Cell(c, r).H = hours[i];
                Cell(c, r).M = minutes[j];
            }
            FRowTimes[r] = QStringLiteral("%1:%2")
                               .arg(hours[i], 2, 10, QLatin1Char('0'))
                               .arg(minutes[j], 2, 10, QLatin1Char('0'));
        }
    SG->clearSelection();
    SG->setRowCount(FRowCount - 1);
    SG->setHorizontalHeaderLabels(days);
    SG->setVerticalHeaderLabels(QStringList(FRowTimes.begin() + 1, FRowTimes.end()));
    SG->verticalHeader()->setFixedWidth(SG->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 10);
    FCountDone = true;
    tmrCount->stop();
    FActivity->SetAnimate(false);
    SG->viewport()->update();
}

void TAdsMainFrm::SetCellMark(int ACol, int ARow, int AMode)
{
    if (!FCurrentAd || ACol < 1 || ARow < 1 || ACol >= 8 || ARow >= FRowCount)
        return;
    const TCellData& d = Cell(ACol, ARow);
    TMarks* marks = FCurrentAd->GetMarks();
    const int idx = marks->GetMarkIdx(d.H, d.M, d.D);
    const bool add = AMode == 1 || (AMode == -1 && idx < 0);
    if (add && idx < 0) {
        TMarkItem* m = marks->Add();
        m->Day = d.D;
        m->Hour = d.H;
        m->Minute = d.M;
    } else if (!add && idx >= 0) {
        marks->Delete(idx);
    }
    UpdateCellMarks(ACol, ARow);
}

void TAdsMainFrm::UpdateCellMarks(int ACol, int ARow)
{
    if (FCurrentAd && SpotrelaIni)
        FCurrentAd->GetMarks()->CleanMarks(*SpotrelaIni);
    auto update = [this](int c, int r) {
        TCellData& d = Cell(c, r);
        d.C = FCurrentAd && FCurrentAd->HasMark(d.H, d.M, d.D);
    };
    if (ACol == -1 || ARow == -1) {
        for (int c = 1; c < 8; ++c)
            for (int r = 1; r < FRowCount; ++r)
                update(c, r);
    } else if (ACol > 0 && ARow > 0 && ACol < 8 && ARow < FRowCount) {
        update(ACol, ARow);
    }
    SG->viewport()->update();
}

void TAdsMainFrm::StartTrackCounting()
{
    if (!SpotrelaIni || !SpotrelaIni->ShowAdCountInCells)
        return;
    FCountDone = false;
    FColPos = 1;
    FRowPos = 1;
    for (int c = 1; c < 8; ++c)
        for (int r = 1; r < FRowCount; ++r)
            Cell(c, r).TrackCount = 0;
    FActivity->SetAnimate(true);
    tmrCount->start();
}

bool TAdsMainFrm::CountCellTracks(int ACol, int ARow)
{
    if (!SpotrelaIni || !SpotrelaIni->ShowAdCountInCells || ACol < 1 || ARow < 1 || ACol >= 8 || ARow >= FRowCount)
        return false;
    TCellData& d = Cell(ACol, ARow);
    d.TrackCount = CreateBlockTester(*SpotrelaIni, d.H, d.M, d.D)->GetTrackCount();
    return true;
}

bool TAdsMainFrm::CountingStep()
{
    // The export dialog's thread owns the engine while it runs; a test or
    // overview scan builds its own blocks.
    if (!SpotrelaIni || !SpotrelaIni->ShowAdCountInCells || FCountDone)
        return false;
    // A scan or an export owns the engine now; counting goes on after it.
    if (FScan || FExportRunning)
        return false;
    int counted = 0;
    while (counted < 2 && !FCountDone) {
        if (FColPos >= 8) {
            FCountDone = true;
            SG->viewport()->update();
            FActivity->SetAnimate(false);
            break;
        }
        if (FRowPos >= FRowCount) {
            SG->viewport()->update();
            ++FColPos;
            FRowPos = 0;
            continue;
        }
        if (CountCellTracks(FColPos, FRowPos))
            ++counted;
        ++FRowPos;
    }
    return !FCountDone;
}

QString TAdsMainFrm::GetCellCaption(int ACol, int ARow) const
{
    if (ACol < 1 || ARow < 1 || ACol >= 8 || ARow >= FRowCount)
        return QString();
    const int day = ColumnToDay(ACol);
    const int qtDay = day == 1 ? 7 : day - 1;
    return QLocale().dayName(qtDay, QLocale::LongFormat) + QLatin1Char(' ') + FRowTimes.value(ARow);
}

TCellLook TAdsMainFrm::GetCellLook(int ACol, int ARow, bool ASelected) const
{
    TCellLook l;
    const TColor list = GetStyleColor(TStyleElement::ListView);
    const bool fixed = ACol == 0 || ARow == 0;
    if (fixed) {
        const bool hot = (ARow == 0 && ACol != 0 && ACol == FHoverPos.x()) ||
                         (ACol == 0 && ARow != 0 && ARow == FHoverPos.y());
        l.BrushColor = hot ? (ColorLuminance(list) > 100 ? ScaleColorBrightness(list, -0.09)
                                                         : ScaleColorBrightness(list, 1.0))
                           : list;
        l.Bold = hot;
        l.FontColor = TColorFromQColor(QApplication::palette().color(QPalette::Text));
        return l;
    }
    TColor b = list;
    if (ARow % 2 == 0 && !ASelected)
        b = ColorLuminance(b) > 100 ? ScaleColorBrightness(b, -0.023) : ScaleColorBrightness(b, 0.25);
    const TCellData& d = FCells[ACol * FRowCount + ARow];
    const TSpotrelaIni* S = SpotrelaIni;
    const TColor itemText = TColorFromQColor(QApplication::palette().color(QPalette::Text));
    if (d.C) {
        l.Bold = true;
        l.PointSize = 10;
        l.FontColor = S && S->ColorFontChecked != clWindowText ? ColorToRGB(S->ColorFontChecked) : itemText;
        l.BrushColor = S && S->ColorChecked != clWindow ? ColorToRGB(S->ColorChecked) : b;
    } else {
        l.PointSize = 8;
        l.FontColor = S ? ColorToRGB(S->ColorFontUnchecked == clWindowText ? itemText : S->ColorFontUnchecked)
                        : RGB(128, 128, 128);
        l.BrushColor = S && S->ColorUnchecked != clWindow ? ColorToRGB(S->ColorUnchecked) : b;
    }
    const bool showCount = S && S->ShowAdCountInCells;
    if (d.C && (d.TrackCount == 0 || !showCount)) {
        l.Text = QString(QChar(0x2714));
        l.PointSize = 8;
    } else if (showCount && (d.TrackCount != 0 || d.C)) {
        l.Text = QString::number(d.TrackCount);
    }
    l.WarningMark = FShowWarnings && d.Warning != 0;
    return l;
}

void TAdsMainFrm::DrawCell(QPainter* APainter, const QRect& ARect, int ACol, int ARow, bool ASelected) const
{
    const TCellLook l = GetCellLook(ACol, ARow, ASelected);
    APainter->save();
    APainter->fillRect(ARect, Q(l.BrushColor));
    QFont f(ScreenFontFamily(QStringLiteral("Segoe UI")));
    f.setBold(l.Bold);
    if (ACol == 0 || ARow == 0) {
        APainter->setFont(f);
        APainter->setPen(Q(l.FontColor));
        const QString text = ARow == 0 ? SG->horizontalHeaderItem(ACol - 1)
                                             ? SG->horizontalHeaderItem(ACol - 1)->text()
                                             : QString()
                                       : FRowTimes.value(ARow);
        APainter->drawText(ARect, Qt::AlignCenter, text);
        APainter->setPen(QApplication::palette().color(QPalette::Mid));
        APainter->drawRect(ARect.adjusted(0, 0, -1, -1));
        APainter->restore();
        return;
    }
    f.setPointSize(l.PointSize);
    APainter->setFont(f);
    APainter->setPen(Q(l.FontColor));
    if (!l.Text.isEmpty())
        APainter->drawText(ARect, Qt::AlignCenter, l.Text);
    if (l.WarningMark) {
        QFont wf(ScreenFontFamily(QStringLiteral("Times New Roman")));
        wf.setPointSize(14);
        wf.setBold(true);
        APainter->setFont(wf);
        APainter->setPen(QColor(255, 0, 0));
        APainter->drawText(ARect.adjusted(1, 1 - ScaleByDPI(2), -1, -1), Qt::AlignLeft | Qt::AlignTop,
                           QStringLiteral("!"));
    }
    if (ASelected) {
        QPen pen(QApplication::palette().color(QPalette::Highlight));
        pen.setStyle(Qt::DotLine);
        APainter->setPen(pen);
        APainter->setBrush(Qt::NoBrush);
        APainter->drawRect(ARect.adjusted(0, 0, -1, -1));
    }
    APainter->restore();
}

QString TAdsMainFrm::CellHint(int ACol, int ARow) const
{
    if (ACol < 1 || ARow < 1 || ACol >= 8 || ARow >= FRowCount)
        return QString();
    const TAdWarning w = FCells[ACol * FRowCount + ARow].Warning;
    QString hint;
    const int bits[] = {awDuration, awCount, awSameType};
    for (int i = 0; i < 3; ++i)
        if (w & bits[i])
            hint += WarningTexts[i] + QLatin1Char('\n');
    return hint.trimmed();
}

QRect TAdsMainFrm::Selection() const
{
    const QList<QTableWidgetSelectionRange> ranges = SG->selectedRanges();
    if (ranges.isEmpty()) {
        const QModelIndex cur = SG->currentIndex();
        if (!cur.isValid())
            return {};
        return QRect(QPoint(cur.column() + 1, cur.row() + 1), QPoint(cur.column() + 1, cur.row() + 1));
    }
    const QTableWidgetSelectionRange& r = ranges.first();
    return QRect(QPoint(r.leftColumn() + 1, r.topRow() + 1), QPoint(r.rightColumn() + 1, r.bottomRow() + 1));
}

void TAdsMainFrm::SetSelection(const QRect& ARect)
{
    SG->clearSelection();
    if (!ARect.isValid() || FRowCount < 2)
        return;
    SG->setCurrentCell(ARect.top() - 1, ARect.left() - 1, QItemSelectionModel::NoUpdate);
    SG->setRangeSelected(QTableWidgetSelectionRange(ARect.top() - 1, ARect.left() - 1, ARect.bottom() - 1,
                                                    ARect.right() - 1),
                         true);
}

void TAdsMainFrm::GridToggleAt(int ACol, int ARow)
{
    if (!FCurrentAd || ACol < 1 || ARow < 1)
        return;
    SetCellMark(ACol, ARow, -1);
    CountCellTracks(ACol, ARow);
    ScheduleBlockDisplay();
    ChangedInMemory();
}

void TAdsMainFrm::GridSpace()
{
    const QRect sel = Selection();
    if (!FCurrentAd || !sel.isValid())
        return;
    for (int c = sel.left(); c <= sel.right(); ++c)
        for (int r = sel.top(); r <= sel.bottom(); ++r)
            SetCellMark(c, r, GSpaceMode);
    Changed();
    for (int c = sel.left(); c <= sel.right(); ++c)
        for (int r = sel.top(); r <= sel.bottom(); ++r)
            CountCellTracks(c, r);
    GSpaceMode = -GSpaceMode;
    ScheduleBlockDisplay();
    ChangedInMemory();
}

int TAdsMainFrm::SpaceMode()
{
    return GSpaceMode;
}

void TAdsMainFrm::ResetSpaceMode()
{
    GSpaceMode = 1;
}

void TAdsMainFrm::GridFixedCellClick(int ACol, int ARow)
{
    if (FRowCount < 2)
        return;
    if (ACol == 0 && ARow > 0)
        SetSelection(QRect(QPoint(1, ARow), QPoint(7, ARow)));
    else if (ARow == 0 && ACol > 0)
        SetSelection(QRect(QPoint(ACol, 1), QPoint(ACol, FRowCount - 1)));
}

void TAdsMainFrm::GridHover(int ACol, int ARow)
{
    FHoverPos = QPoint(ACol, ARow);
    lbHover->setText(GetCellCaption(ACol, ARow));
    SG->viewport()->update();
    SG->horizontalHeader()->viewport()->update();
    SG->verticalHeader()->viewport()->update();
}

void TAdsMainFrm::CheckAll(int AMode)
{
    if (!FCurrentAd)
        return;
    for (int c = 1; c < 8; ++c)
        for (int r = 1; r < FRowCount; ++r)
            SetCellMark(c, r, AMode);
    SG->viewport()->update();
    SaveAds(false);
    StartTrackCounting();
}

void TAdsMainFrm::CopyGrid()
{
    GCopiedGrid.assign(8, std::vector<bool>(size_t(FRowCount), false));
    for (int c = 1; c < 8; ++c)
        for (int r = 1; r < FRowCount; ++r)
            GCopiedGrid[size_t(c)][size_t(r)] = Cell(c, r).C;
}

void TAdsMainFrm::PasteGrid()
{
    if (FCurrentAd && GCopiedGrid.size() == 8 && GCopiedGrid[0].size() == size_t(FRowCount)) {
        for (int c = 1; c < 8; ++c)
            for (int r = 1; r < FRowCount; ++r)
                SetCellMark(c, r, GCopiedGrid[size_t(c)][size_t(r)] ? 1 : 0);
        ChangedInMemory();
    }
    StartTrackCounting();
}

void TAdsMainFrm::InitGridPresetMenus()
{
    if (!FGridPresetManager) {
        FGridPresetManager = new TPresetManager(
            UsrDir + QStringLiteral("Presets/Spotrela/"), mnGridPreset, mnGridDelPreset, this,
            [this](QObject* s, const QString& f) { LoadGridClick(s, f); }, QStringLiteral("grid"));
        FGridPresetManager->FOnBeforeDeletePreset = [](QObject*, bool& allow) {
            allow = MyMessageBox(LangString(31).isEmpty() ? QStringLiteral("Are you sure?") : LangString(31),
                                 QStringLiteral("Delete preset"), MB_YESNO | MB_ICONWARNING) == IDYES;
        };
    }
    FGridPresetManager->UpdateMenus();
}

void TAdsMainFrm::SaveGridPreset()
{
    const QString folder = UsrDir + QStringLiteral("Presets/Spotrela/");
    QDir().mkpath(folder);
    QString name;
    if (!FDialogs.InputQuery || !FDialogs.InputQuery(QStringLiteral("Save grid"), QString(), name))
        return;
    name = StripInvalidFileNameChars(name).trimmed();
    if (!FCurrentAd) {
        MyMessageBox(QStringLiteral("Grid can not be saved. Please select one of the files in the list."),
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    TAdTrackPar preset(folder + name + QStringLiteral(".grid"));
    const TMarks* marks = FCurrentAd->GetMarks();
    for (int i = 0; i < marks->Count(); ++i)
        marks->GetItem(i)->AssignTo(preset.GetMarks()->Add());
    preset.Save();
}

void TAdsMainFrm::LoadGridClick(QObject*, const QString& FileName)
{
    if (!FCurrentAd)
        return;
    TAdTrackPar preset(FileName);
    // A preset that cannot be read leaves the ad's marks as they are.
    if (!preset.Read())
        return;
    TMarks* marks = FCurrentAd->GetMarks();
    marks->Clear();
    const TMarks* src = preset.GetMarks();
    for (int i = 0; i < src->Count(); ++i)
        src->GetItem(i)->AssignTo(marks->Add());
    UpdateCellMarks(-1, -1);
    ChangedInMemory();
    StartTrackCounting();
}
