/*
 * Turns the settings' hours and minutes into cells by day and time, and keeps in each cell what is
 * to be shown there: a mark, a count and warnings. Edits go to the current ad's own mark list, and
 * UpdateCellMarks then reads the list back, so a cell's C is only a copy. Build comes first; it
 * forgets the current ad and ends any counting, so SetCurrentAd and StartCounting have to follow
 * it. The Space mode and the copied pattern are shared by all grids of the process.
 */
#include "spotrela/core/ad_weekgrid.h"

#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"

#include <QLocale>

namespace {

// The Space key's mode: marks on the first press, toggles on the next, and so
// on for the life of the process.
int GSpaceMode = 1;

// The copied pattern [column][row].
std::vector<std::vector<bool>> GCopiedGrid;

} // namespace

// Sunday moves from the front of the week to its end: 1 gives 7, 2 (Monday) gives 1 and 7
// (Saturday) gives 6.
int QtDayOfWeek(int ADay)
{
    return ADay == 1 ? 7 : ADay - 1;
}

void TWeekGrid::Build(TSpotrelaIni* S, bool AWeekStartsMonday)
{
    FSettings = S;
    FWeekStartsMonday = AWeekStartsMonday;
    QList<int> hours, minutes;
    if (S)
        S->GetHoursAndMinutes(hours, minutes);
    // The extra row is row 0 with the day names. Cell() multiplies by FRowCount, so this must be
    // set before the cells are allocated or reached. Without settings both lists are empty and
    // only row 0 remains.
    FRowCount = int(hours.size() * minutes.size()) + 1;
    FCells.assign(size_t(ColCount * FRowCount), TCellData());
    FRowTimes = QVector<QString>(FRowCount);
    for (int c = 0; c < ColCount; ++c)
        for (int r = 0; r < FRowCount; ++r)
            Cell(c, r).D = ColumnToDay(c);
    for (int i = 0; i < hours.size(); ++i)
        for (int j = 0; j < minutes.size(); ++j) {
            // With hours 8, 9 and minutes 0, 30, the time 09:00 has i = 1 and j = 0 and lands in
            // row 1 * 2 + 0 + 1 = 3.
            const int r = i * int(minutes.size()) + j + 1;
            for (int c = 1; c < ColCount; ++c) {
                Cell(c, r).H = hours[i];
                Cell(c, r).M = minutes[j];
            }
            FRowTimes[r] = QStringLiteral("%1:%2")
                               .arg(hours[i], 2, 10, QLatin1Char('0'))
                               .arg(minutes[j], 2, 10, QLatin1Char('0'));
        }
    // The marks shown went with the old cells, so the ad has to be set again. FCountDone keeps
    // CountingStep idle until StartCounting.
    FCurrentAd = nullptr;
    FCountDone = true;
}

int TWeekGrid::DayOfColumn(int ACol, bool AWeekStartsMonday)
{
    // Column 1 gives 8 % 7 + 1 = 2 (Monday) and column 7 gives 14 % 7 + 1 = 1 (Sunday).
    if (AWeekStartsMonday)
        return (ACol + 7) % 7 + 1;
    return ACol;
}

QString TWeekGrid::DayHeader(int ACol) const
{
    return QLocale().dayName(QtDayOfWeek(ColumnToDay(ACol)), QLocale::ShortFormat).left(2);
}

QString TWeekGrid::CellCaption(int ACol, int ARow) const
{
    if (!IsCell(ACol, ARow))
        return QString();
    return QLocale().dayName(QtDayOfWeek(ColumnToDay(ACol)), QLocale::LongFormat) + QLatin1Char(' ') + FRowTimes.value(ARow);
}

// ---------------------------------------------------------------------------

void TWeekGrid::NoteMarksChanged() const
{
    // An ad with its first mark joins the active ads, one without its last
    // leaves them.
    if (FSettings)
        FSettings->NoteChanged();
}

void TWeekGrid::SetCurrentAd(TAdTrackPar* AAd)
{
    // Only the pointer is kept and later calls go through it, so the ad must outlive its time as
    // the current one.
    FCurrentAd = AAd;
    UpdateCellMarks(-1, -1);
}

bool TWeekGrid::SetCellMark(int ACol, int ARow, int AMode)
{
    if (!FCurrentAd || !IsCell(ACol, ARow))
        return false;
    const TCellData& d = Cell(ACol, ARow);
    TMarks* marks = FCurrentAd->GetMarks();
    const int idx = marks->GetMarkIdx(d.H, d.M, d.D);
    // A toggle adds only when the block has no mark yet; mode 0 never adds. Together with the sign
    // of idx this makes marking a marked block, or unmarking an unmarked one, a call without
    // change.
    const bool add = AMode == 1 || (AMode == -1 && idx < 0);
    bool changed = false;
    if (add && idx < 0) {
        TMarkItem* m = marks->Add();
        m->Day = d.D;
        m->Hour = d.H;
        m->Minute = d.M;
        changed = true;
    } else if (!add && idx >= 0) {
        marks->Delete(idx);
        changed = true;
    }
    if (changed)
        NoteMarksChanged();
    // Runs even when nothing changed, so the cell always matches the list afterwards. It also
    // cleans the list, so idx must not be used beyond this point.
    UpdateCellMarks(ACol, ARow);
    return changed;
}

void TWeekGrid::UpdateCellMarks(int ACol, int ARow)
{
    // Cleaning comes before the cells are read, so that they show the list as it stands after
    // marks were dropped.
    if (FCurrentAd && FSettings)
        FCurrentAd->GetMarks()->CleanMarks(*FSettings);
    auto update = [this](int c, int r) {
        TCellData& d = Cell(c, r);
        d.C = FCurrentAd && FCurrentAd->HasMark(d.H, d.M, d.D);
    };
    if (ACol == -1 || ARow == -1) {
        for (int c = 1; c < ColCount; ++c)
            for (int r = 1; r < FRowCount; ++r)
                update(c, r);
    } else if (IsCell(ACol, ARow)) {
        update(ACol, ARow);
    }
}

bool TWeekGrid::Space(const QRect& ASelection)
{
    if (!FCurrentAd || !ASelection.isValid())
        return false;
    bool changed = false;
    // The selection may reach into fixed cells, since SetCellMark refuses those. The call stands
    // left of the || so that it runs for every cell; the other way round, the loop would stop
    // marking after the first change.
    for (int c = ASelection.left(); c <= ASelection.right(); ++c)
        for (int r = ASelection.top(); r <= ASelection.bottom(); ++r)
            changed = SetCellMark(c, r, GSpaceMode) || changed;
    // The mode swaps between 1 and -1 even when no mark changed, but not when the press was turned
    // down above.
    GSpaceMode = -GSpaceMode;
    return changed;
}

int TWeekGrid::SpaceMode()
{
    return GSpaceMode;
}

void TWeekGrid::ResetSpaceMode()
{
    GSpaceMode = 1;
}

bool TWeekGrid::CheckAll(int AMode)
{
    bool changed = false;
    for (int c = 1; c < ColCount; ++c)
        for (int r = 1; r < FRowCount; ++r)
            changed = SetCellMark(c, r, AMode) || changed;
    return changed;
}

// The rectangle includes both corner points: with 5 rows, a click on the header of column 3
// selects column 3, rows 1 to 4. The invalid rectangle returned otherwise makes Space do nothing.
QRect TWeekGrid::FixedCellSelection(int ACol, int ARow) const
{
    if (FRowCount < 2)
        return {};
    if (ACol == 0 && ARow > 0 && ARow < FRowCount)
        return QRect(QPoint(1, ARow), QPoint(ColCount - 1, ARow));
    if (ARow == 0 && ACol > 0 && ACol < ColCount)
        return QRect(QPoint(ACol, 1), QPoint(ACol, FRowCount - 1));
    return {};
}

// ---------------------------------------------------------------------------

void TWeekGrid::Copy() const
{
    // Sized with the fixed row and column, which stay false, so that Paste can use the same
    // indices and compare the sizes directly.
    GCopiedGrid.assign(ColCount, std::vector<bool>(size_t(FRowCount), false));
    for (int c = 1; c < ColCount; ++c)
        for (int r = 1; r < FRowCount; ++r)
            GCopiedGrid[size_t(c)][size_t(r)] = Cell(c, r).C;
}

bool TWeekGrid::Paste()
{
    // Before the first Copy the pattern has no columns, and the size test then stops before
    // GCopiedGrid[0] is touched. Only the size is compared, not the block times: a pattern is
    // pasted by position.
    if (!FCurrentAd || GCopiedGrid.size() != size_t(ColCount) || GCopiedGrid[0].size() != size_t(FRowCount))
        return false;
    bool changed = false;
    for (int c = 1; c < ColCount; ++c)
        for (int r = 1; r < FRowCount; ++r)
            changed = SetCellMark(c, r, GCopiedGrid[size_t(c)][size_t(r)] ? 1 : 0) || changed;
    return changed;
}

bool TWeekGrid::SavePreset(const QString& AFileName) const
{
    if (!FCurrentAd)
        return false;
    // A preset is an ordinary TAdTrackPar under the preset's file name that is given nothing but
    // marks.
    TAdTrackPar preset(AFileName);
    const TMarks* marks = FCurrentAd->GetMarks();
    for (int i = 0; i < marks->Count(); ++i)
        marks->GetItem(i)->AssignTo(preset.GetMarks()->Add());
    return preset.Save();
}

bool TWeekGrid::LoadPreset(const QString& AFileName)
{
    if (!FCurrentAd)
        return false;
    TAdTrackPar preset(AFileName);
    // A preset that cannot be read leaves the ad's marks as they are.
    if (!preset.Read())
        return false;
    TMarks* marks = FCurrentAd->GetMarks();
    // Clearing waits until the preset has been read; done earlier, a failed read would cost the ad
    // its marks.
    marks->Clear();
    const TMarks* src = preset.GetMarks();
    for (int i = 0; i < src->Count(); ++i)
        src->GetItem(i)->AssignTo(marks->Add());
    NoteMarksChanged();
    // The whole grid is refreshed, which also drops loaded marks whose block time is not selected
    // in the settings.
    UpdateCellMarks(-1, -1);
    return true;
}

// ---------------------------------------------------------------------------

bool TWeekGrid::ShowsCounts() const
{
    return FSettings && FSettings->ShowAdCountInCells;
}

bool TWeekGrid::StartCounting()
{
    if (!ShowsCounts())
        return false;
    FCountDone = false;
    FColPos = 1;
    FRowPos = 1;
    for (int c = 1; c < ColCount; ++c)
        for (int r = 1; r < FRowCount; ++r)
            Cell(c, r).TrackCount = 0;
    return true;
}

bool TWeekGrid::CountCell(int ACol, int ARow)
{
    if (!ShowsCounts() || !IsCell(ACol, ARow))
        return false;
    TCellData& d = Cell(ACol, ARow);
    d.TrackCount = CreateBlockTester(*FSettings, d.H, d.M, d.D)->GetTrackCount();
    return true;
}

bool TWeekGrid::CountingStep(int AMaxCells, bool* AColumnDone)
{
    if (AColumnDone)
        *AColumnDone = false;
    if (!ShowsCounts() || FCountDone)
        return false;
    int counted = 0;
    while (counted < AMaxCells && !FCountDone) {
        // The end is noticed only on the turn after the last cell. When the last cell uses up
        // AMaxCells, this call still returns true and the next one returns false.
        if (FColPos >= ColCount) {
            FCountDone = true;
            break;
        }
        if (FRowPos >= FRowCount) {
            // Row 0 and column 0 only move the position on.
            if (AColumnDone)
                *AColumnDone = true;
            ++FColPos;
            // Row 0 is no cell, so CountCell refuses it and the next turn just steps to row 1
            // without using up any of AMaxCells.
            FRowPos = 0;
            continue;
        }
        if (CountCell(FColPos, FRowPos))
            ++counted;
        ++FRowPos;
    }
    return !FCountDone;
}

// ---------------------------------------------------------------------------

int TWeekGrid::ApplyBlockTest(const TBlockWeek& AWeek)
{
    if (!FSettings)
        return 0;
    const int warnSec = FSettings->WarnBlockSec;
    const int warnCount = FSettings->WarnAdsCnt;
    int count = 0;
    for (const TBlockCell& c : AWeek.Cells) {
        if (!IsCell(c.Col, c.Row))
            continue;
        // k and total take in only ads with a first track, while the check for equal types
        // compares direct neighbours in the full list, with or without one. Two empty types do not
        // count as a pair.
        int k = 0;
        qint64 total = 0;
        bool pair = false;
        for (int i = 0; i < c.Ads.size(); ++i) {
            const TBlockAd& a = c.Ads[i];
            if (!a.FirstTrack.isEmpty()) {
                ++k;
                if (warnSec > 0)
                    total += a.Duration;
            }
            if (i > 0 && !a.AType.isEmpty() && a.AType == c.Ads[i - 1].AType)
                pair = true;
        }
        TAdWarning w = 0;
        // Durations are summed in milliseconds and cut to whole seconds, and the limit itself is
        // still allowed: with a limit of 30, a total of 30,999 gives 30 and no warning, 31,000
        // gives one. A limit of 0 turns the check off.
        if (warnSec > 0 && warnSec < total / 1000)
            w |= awDuration;
        if (warnCount > 0 && warnCount < k)
            w |= awCount;
        if (pair)
            w |= awSameType;
        Cell(c.Col, c.Row).Warning = w;
        if (w)
            ++count;
    }
    return count;
}

QString TWeekGrid::CellHint(int ACol, int ARow, const QString (&AWarningTexts)[3]) const
{
    if (!IsCell(ACol, ARow))
        return QString();
    const TAdWarning w = Cell(ACol, ARow).Warning;
    QString hint;
    const int bits[] = {awDuration, awCount, awSameType};
    // The texts must come in the order of bits: a warning of 5 (1 + 4) yields the first and third
    // text. The trim removes the last line break.
    for (int i = 0; i < 3; ++i)
        if (w & bits[i])
            hint += AWarningTexts[i] + QLatin1Char('\n');
    return hint.trimmed();
}

QString TWeekGrid::CellText(int ACol, int ARow) const
{
    if (!IsCell(ACol, ARow))
        return QString();
    const TCellData& d = Cell(ACol, ARow);
    const bool showCount = ShowsCounts();
    // The tick stands in where a number would say nothing: a marked cell with a count of 0, as
    // before it is counted, shows the tick, and with a count of 3 it shows "3".
    if (d.C && (d.TrackCount == 0 || !showCount))
        return QString(QChar(0x2714));
    if (showCount && (d.TrackCount != 0 || d.C))
        return QString::number(d.TrackCount);
    return QString();
}

QString TWeekGrid::CellSpokenName(int ACol, int ARow) const
{
    if (!IsCell(ACol, ARow))
        return QString();
    const TCellData& d = Cell(ACol, ARow);
    QString name = CellCaption(ACol, ARow);
    if (ShowsCounts())
        name += d.TrackCount == 1 ? QStringLiteral(", 1 ad") : QStringLiteral(", %1 ads").arg(d.TrackCount);
    if (FCurrentAd)
        name += d.C ? QStringLiteral(", placed") : QStringLiteral(", not placed");
    return name;
}
