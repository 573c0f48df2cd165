// The main window's block grid: the commands of the grid and its menu over
// the week grid (spotrela/core/ad_weekgrid.h), the idle counting and the
// drawing of the cells.

#include "spotrela/forms/frm_adsmain.h"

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
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_activity.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/ad_presetmanager.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QTimer>

// Coordinates in this class include the fixed cells: column 0 holds the times and row 0 the days,
// so the first block is (1, 1). The result is a reference, and a change made through it is not
// repainted until CellsChanged runs.
TCellData& TAdsMainFrm::Cell(int ACol, int ARow)
{
    return FGrid.Cell(ACol, ARow);
}

int TAdsMainFrm::RowCount() const
{
    return FGrid.RowCount();
}

void TAdsMainFrm::SetCurrentAd(TAdTrackPar* AAd)
{
    FGrid.SetCurrentAd(AAd);
    CellsChanged();
}

// The model is told before the viewport is asked to repaint. The two headers have viewports of
// their own, which GridHover updates itself.
void TAdsMainFrm::CellsChanged()
{
    FGridModel->CellsChanged();
    SG->viewport()->update();
}

// The selection is cleared first because its indexes belong to the old layout, and the model is
// told only once FGrid holds the new one. Any counting under way stops here together with its
// animation; StartTrackCounting has to be called again for the new cells.
void TAdsMainFrm::BuildGrid()
{
    SG->clearSelection();
    FGrid.Build(SpotrelaIni, WeekStartsOnMonday);
    FGridModel->Rebuilt();
    SG->verticalHeader()->setFixedWidth(SG->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 10);
    tmrCount->stop();
    FActivity->SetAnimate(false);
    SG->viewport()->update();
}

void TAdsMainFrm::SetCellMark(int ACol, int ARow, int AMode)
{
    FGrid.SetCellMark(ACol, ARow, AMode);
    CellsChanged();
}

void TAdsMainFrm::UpdateCellMarks(int ACol, int ARow)
{
    FGrid.UpdateCellMarks(ACol, ARow);
    CellsChanged();
}

// When FGrid has nothing to start, the timer and the animation are left as they are. Otherwise the
// animation runs until CountingStep finds no more work.
void TAdsMainFrm::StartTrackCounting()
{
    if (!FGrid.StartCounting())
        return;
    CellsChanged();
    FActivity->SetAnimate(true);
    tmrCount->start();
}

bool TAdsMainFrm::CountCellTracks(int ACol, int ARow)
{
    if (!FGrid.CountCell(ACol, ARow))
        return false;
    CellsChanged();
    return true;
}

bool TAdsMainFrm::CountingDone() const
{
    return FGrid.CountingDone();
}

// Returns whether there is more to count. False also comes back while a scan or an export is
// running, so it does not by itself mean that the counts are complete; the animation is left on in
// that case.
bool TAdsMainFrm::CountingStep()
{
    // A scan or an export owns the engine now; counting goes on after it.
    if (FScan || FExportRunning)
        return false;
    bool columnDone = false;
    const bool more = FGrid.CountingStep(2, &columnDone);
    // Repainting waits for a finished column or the end of the counting, so that the small steps
    // between do not each redraw the grid.
    if (columnDone || !more)
        CellsChanged();
    if (!more)
        FActivity->SetAnimate(false);
    return more;
}

QString TAdsMainFrm::GetCellCaption(int ACol, int ARow) const
{
    return FGrid.CellCaption(ACol, ARow);
}

// Works out colours, font and text without painting, so DrawCell only has to carry them out. For
// fixed cells it returns early and sets no PointSize, which DrawCell does not read there.
TCellLook TAdsMainFrm::GetCellLook(int ACol, int ARow, bool ASelected) const
{
    TCellLook l;
    const TColor list = GetStyleColor(TStyleElement::ListView);
    const bool fixed = ACol == 0 || ARow == 0;
    if (fixed) {
        // The headers of the hovered cell light up: with the mouse at (3, 5) these are (3, 0) and
        // (0, 5). The corner cell never does, since each test excludes it.
        const bool hot = (ARow == 0 && ACol != 0 && ACol == FHoverPos.x()) ||
                         (ACol == 0 && ARow != 0 && ARow == FHoverPos.y());
        l.BrushColor = hot ? (ColorLuminance(list) > 100 ? ScaleColorBrightness(list, -0.09)
                                                         : ScaleColorBrightness(list, 1.0))
                           : list;
        l.Bold = hot;
        l.FontColor = TColorFromQColor(QApplication::palette().color(QPalette::Text));
        l.Text = ARow == 0 ? FGrid.DayHeader(ACol) : FGrid.RowTime(ARow);
        return l;
    }
    TColor b = list;
    // Even rows are shaded as bands, with the direction chosen by how light the list colour is. A
    // selected cell keeps the plain list colour unless a colour of its own is set below.
    if (ARow % 2 == 0 && !ASelected)
        b = ColorLuminance(b) > 100 ? ScaleColorBrightness(b, -0.023) : ScaleColorBrightness(b, 0.25);
    const TCellData& d = FGrid.Cell(ACol, ARow);
    const TSpotrelaIni* S = FGrid.Settings();
    const TColor itemText = TColorFromQColor(QApplication::palette().color(QPalette::Text));
    if (d.C) {
        l.Bold = true;
        l.PointSize = 10;
        // clWindowText and clWindow in the settings stand for "no colour chosen": the text then
        // follows the palette and the background keeps the banded colour. Any other checked colour
        // covers the bands.
        l.FontColor = S && S->ColorFontChecked != clWindowText ? ColorToRGB(S->ColorFontChecked) : itemText;
        l.BrushColor = S && S->ColorChecked != clWindow ? ColorToRGB(S->ColorChecked) : b;
    } else {
        l.PointSize = 8;
        l.FontColor = S ? ColorToRGB(S->ColorFontUnchecked == clWindowText ? itemText : S->ColorFontUnchecked)
                        : RGB(128, 128, 128);
        l.BrushColor = S && S->ColorUnchecked != clWindow ? ColorToRGB(S->ColorUnchecked) : b;
    }
    l.Text = FGrid.CellText(ACol, ARow);
    // The tick is drawn small, a count at the cell's size.
    if (d.C && l.Text == QString(QChar(0x2714)))
        l.PointSize = 8;
    l.WarningMark = FShowWarnings && d.Warning != 0;
    return l;
}

// Every path out must reach restore(), because the painter is shared with the cells drawn after
// this one. Fixed cells take the early exit and never show a warning mark or a selection frame.
void TAdsMainFrm::DrawCell(QPainter* APainter, const QRect& ARect, int ACol, int ARow, bool ASelected) const
{
    const TCellLook l = GetCellLook(ACol, ARow, ASelected);
    APainter->save();
    APainter->fillRect(ARect, QColorFromTColor(l.BrushColor));
    QFont f(ScreenFontFamily(QStringLiteral("Segoe UI")));
    f.setBold(l.Bold);
    if (ACol == 0 || ARow == 0) {
        APainter->setFont(f);
        APainter->setPen(QColorFromTColor(l.FontColor));
        APainter->drawText(ARect, Qt::AlignCenter, l.Text);
        APainter->setPen(QApplication::palette().color(QPalette::Mid));
        // A one pixel outline is drawn one pixel past the rectangle's right and bottom edges, so
        // the rectangle is shrunk by 1 to keep the line inside the cell.
        APainter->drawRect(ARect.adjusted(0, 0, -1, -1));
        APainter->restore();
        return;
    }
    f.setPointSize(l.PointSize);
    APainter->setFont(f);
    APainter->setPen(QColorFromTColor(l.FontColor));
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
    return FGrid.CellHint(ACol, ARow, WarningTexts);
}

// The model has no fixed cells, so 1 is added to each index: model column 0, row 4 becomes (1, 5).
// With nothing selected the current cell is used, and without one the rectangle is invalid, which
// callers must test. Of several ranges only the first counts.
QRect TAdsMainFrm::Selection() const
{
    const QItemSelection sel = SG->selectionModel()->selection();
    if (sel.isEmpty()) {
        const QModelIndex cur = SG->currentIndex();
        if (!cur.isValid())
            return {};
        return QRect(QPoint(cur.column() + 1, cur.row() + 1), QPoint(cur.column() + 1, cur.row() + 1));
    }
    const QItemSelectionRange& r = sel.first();
    return QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() + 1, r.bottom() + 1));
}

// The reverse of Selection, taking 1 off each coordinate. An invalid rectangle just clears the
// selection, as does a grid of fewer than two rows, which has no block below its header.
void TAdsMainFrm::SetSelection(const QRect& ARect)
{
    SG->clearSelection();
    if (!ARect.isValid() || RowCount() < 2)
        return;
    QAbstractItemModel* m = SG->model();
    const QModelIndex topLeft = m->index(ARect.top() - 1, ARect.left() - 1);
    // NoUpdate moves the current cell without touching the selection; the next call then selects
    // the whole range in one go.
    SG->selectionModel()->setCurrentIndex(topLeft, QItemSelectionModel::NoUpdate);
    SG->selectionModel()->select(QItemSelection(topLeft, m->index(ARect.bottom() - 1, ARect.right() - 1)),
                                 QItemSelectionModel::ClearAndSelect);
}

void TAdsMainFrm::GridToggleAt(int ACol, int ARow)
{
    if (!FGrid.CurrentAd() || !FGrid.IsCell(ACol, ARow))
        return;
    SetCellMark(ACol, ARow, -1);
    ChangedInMemory();
    CountCellTracks(ACol, ARow);
    ScheduleBlockDisplay();
}

// Cells are counted through FGrid directly, not through CountCellTracks, which would repaint after
// each one. A selection of 3 columns by 4 rows thus makes 12 counts and one repaint.
void TAdsMainFrm::GridSpace()
{
    const QRect sel = Selection();
    if (!FGrid.CurrentAd() || !sel.isValid())
        return;
    FGrid.Space(sel);
    Changed();
    for (int c = sel.left(); c <= sel.right(); ++c)
        for (int r = sel.top(); r <= sel.bottom(); ++r)
            FGrid.CountCell(c, r);
    CellsChanged();
    ScheduleBlockDisplay();
    ChangedInMemory();
}

// The mode belongs to the TWeekGrid class and not to FGrid, so it is shared by every grid in the
// program.
int TAdsMainFrm::SpaceMode()
{
    return TWeekGrid::SpaceMode();
}

void TAdsMainFrm::ResetSpaceMode()
{
    TWeekGrid::ResetSpaceMode();
}

void TAdsMainFrm::GridFixedCellClick(int ACol, int ARow)
{
    const QRect sel = FGrid.FixedCellSelection(ACol, ARow);
    if (sel.isValid())
        SetSelection(sel);
}

// The position is stored before the repaints because GetCellLook reads it to light up the headers,
// and each header needs its own update.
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
    if (!FGrid.CurrentAd())
        return;
    FGrid.CheckAll(AMode);
    CellsChanged();
    SaveAds(false);
    StartTrackCounting();
}

void TAdsMainFrm::CopyGrid()
{
    FGrid.Copy();
}

// Only a successful paste marks the ads as changed, but the repaint and the recount follow either
// way.
void TAdsMainFrm::PasteGrid()
{
    if (FGrid.Paste())
        ChangedInMemory();
    CellsChanged();
    StartTrackCounting();
}

// The manager is made on the first call and needs the submenus from CreateMenus. Later calls only
// refresh the lists.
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
    if (!FGrid.CurrentAd()) {
        MyMessageBox(QStringLiteral("Grid can not be saved. Please select one of the files in the list."),
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    // Stripping can leave nothing of the name, so this test comes after it. A name such as "Week
    // 1" ends up as "Week 1.grid" in the preset folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    // A failed write is reported by the ad's own save.
    FGrid.SavePreset(folder + name + QStringLiteral(".grid"));
}

void TAdsMainFrm::LoadGridClick(QObject*, const QString& FileName)
{
    if (!FGrid.LoadPreset(FileName))
        return;
    CellsChanged();
    ChangedInMemory();
    StartTrackCounting();
    ScheduleBlockDisplay();
}
