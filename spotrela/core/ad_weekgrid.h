#pragma once

// The week grid of the main window, without the window: the week's days by
// the block times of the settings, the marks of the current ad in its cells,
// the number of ads the export would place in each block, the warnings of the
// last block test, the Space key's marking, copy and paste of a pattern of
// blocks, and grid presets. The grid widget draws it and forwards input.
//
// Grid coordinates: column 0 holds the block times and row 0 the day names
// (the fixed cells); columns 1..7 are the days, rows 1..RowCount()-1 the
// block times, hour by hour and within an hour minute by minute.
//
// A placement is a mark of the ad (TMarkItem); the grid never stores
// placements itself. Every change of a mark moves the settings' change stamp
// (TSpotrelaIni::NoteChanged), so the next count sees an ad that has just got
// its first mark.
//
// Thread rules: the thread that owns the settings object (the main thread).
// The counts build blocks with the export's block tester, which must not run
// while an export runs.

#include <QList>
#include <QRect>
#include <QString>
#include <QVector>

#include <vector>

class TAdTrackPar;
class TSpotrelaIni;
struct TBlockWeek;

// The block warnings of a cell.
enum TAdWarningKind { awDuration = 1, awCount = 2, awSameType = 4 };
using TAdWarning = int; // a set of TAdWarningKind bits

// One cell of the block grid (fixed cells too).
struct TCellData {
    int H = -1;
    int M = -1;
    int D = -1; // 1 = Sunday ... 7 = Saturday
    bool C = false;
    int TrackCount = 0;
    TAdWarning Warning = 0;
};

// Qt's day of the week (1 = Monday) of a day number (1 = Sunday).
int QtDayOfWeek(int ADay);

class TWeekGrid {
public:
    static constexpr int ColCount = 8;

    // Lays the grid out from S's block times; every cell starts empty (no
    // marks shown, no counts, no warnings).
    void Build(TSpotrelaIni* S, bool AWeekStartsMonday);
    TSpotrelaIni* Settings() const { return FSettings; }

    int RowCount() const { return FRowCount; }
    bool IsCell(int ACol, int ARow) const { return ACol >= 1 && ARow >= 1 && ACol < ColCount && ARow < FRowCount; }
    TCellData& Cell(int ACol, int ARow) { return FCells[size_t(ACol * FRowCount + ARow)]; }
    const TCellData& Cell(int ACol, int ARow) const { return FCells[size_t(ACol * FRowCount + ARow)]; }
    // The day number of a column (1 = Sunday).
    int ColumnToDay(int ACol) const { return DayOfColumn(ACol, FWeekStartsMonday); }
    // Columns 1..7 are Monday to Sunday when the week starts on Monday, else
    // Sunday to Saturday.
    static int DayOfColumn(int ACol, bool AWeekStartsMonday);
    // "08:30" of a row; empty for row 0.
    QString RowTime(int ARow) const { return FRowTimes.value(ARow); }
    // The first two letters of the column's short day name.
    QString DayHeader(int ACol) const;
    // "<long day name> <block time>" of a cell; empty for a fixed cell.
    QString CellCaption(int ACol, int ARow) const;

    // ---- The current ad's marks ----

    TAdTrackPar* CurrentAd() const { return FCurrentAd; }
    // Shows AAd's marks (none: no marks), dropping those whose block time is
    // no longer selected.
    void SetCurrentAd(TAdTrackPar* AAd);
    // AMode 1 marks, 0 unmarks, -1 toggles the block of a cell for the
    // current ad; true when a mark changed.
    bool SetCellMark(int ACol, int ARow, int AMode);
    // Drops the current ad's marks of unselected block times, then shows its
    // marks in the cell, or in every cell when ACol or ARow is -1.
    void UpdateCellMarks(int ACol, int ARow);
    // Every cell of the selection, column by column, with the Space mode,
    // which then turns round: the first press marks, the next toggles, and
    // so on, for the life of the process. True when a mark changed.
    bool Space(const QRect& ASelection);
    static int SpaceMode();
    static void ResetSpaceMode();
    // SetCellMark of every cell with AMode.
    bool CheckAll(int AMode);
    // What a click on a fixed cell selects: a time's row on every day, or
    // every block of a day; invalid for the corner or an empty grid.
    QRect FixedCellSelection(int ACol, int ARow) const;

    // ---- Copy and paste, presets ----

    // The marks shown, as a pattern of the grid's size (process-wide).
    void Copy() const;
    // Marks and unmarks as the copied pattern says, when it has this grid's
    // size; true when a mark changed.
    bool Paste();
    // The current ad's marks into a preset file; false without a current ad
    // or when the file cannot be written.
    bool SavePreset(const QString& AFileName) const;
    // The current ad's marks replaced by a preset's; false (nothing changed)
    // without a current ad or when the preset cannot be read.
    bool LoadPreset(const QString& AFileName);

    // ---- Counting ----

    // Whether cells show their block's number of ads (ShowAdCountInCells).
    bool ShowsCounts() const;
    // Clears every count and starts over at column 1; false when counts are
    // not shown.
    bool StartCounting();
    bool CountingDone() const { return FCountDone; }
    // Counts one cell at once; false for a fixed cell or without counts.
    bool CountCell(int ACol, int ARow);
    // Counts up to AMaxCells cells down the columns; AColumnDone tells that
    // a column was finished (a repaint is due). False once all are counted.
    bool CountingStep(int AMaxCells, bool* AColumnDone = nullptr);

    // ---- Block test ----

    // The warnings of every cell from the week's blocks (the limits of the
    // settings); the number of cells with warnings.
    int ApplyBlockTest(const TBlockWeek& AWeek);
    // The warning texts of a cell in the order duration, count, same type,
    // one per line.
    QString CellHint(int ACol, int ARow, const QString (&AWarningTexts)[3]) const;

    // ---- What a cell shows and says ----

    // "✔", the count, or nothing.
    QString CellText(int ACol, int ARow) const;
    // For a screen reader: "<day> <time>, <n> ads, placed", or "..., not
    // placed" (the last part only while there is a current ad). The
    // placement is in the name, not in a checked state: the platform's
    // bridge to screen readers cannot say that a cell can be checked, and a
    // state "checked" alone leaves the cells without it unannounced.
    QString CellSpokenName(int ACol, int ARow) const;

private:
    void NoteMarksChanged() const;

    TSpotrelaIni* FSettings = nullptr;
    bool FWeekStartsMonday = false;
    int FRowCount = 1;
    std::vector<TCellData> FCells = std::vector<TCellData>(ColCount);
    QVector<QString> FRowTimes = QVector<QString>(1);
    TAdTrackPar* FCurrentAd = nullptr;
    bool FCountDone = true;
    int FColPos = 1;
    int FRowPos = 1;
};
