/*
 * Tests the week grid, which shows one ad's marks as cells of day columns and block time rows. The
 * settings supply the hours and minutes, Build makes the rows from them, and SetCurrentAd then
 * fills in the ad's marks; edits in the grid are written back to that ad. On top of this come
 * copying and presets, counts of the other ads per block and warnings from a block test. Column 0
 * and row 0 are headers, so blocks start at 1,1.
 */
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_weekgrid.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <gtest/gtest.h>

using adtest::AddAd;

namespace {

const QString kTick = QString(QChar(0x2714));

class WeekGrid : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        // The Space key's mode is static and shared by all grids, so an earlier test's last press
        // would otherwise decide what the first press does here.
        TWeekGrid::ResetSpaceMode();
        // Two hours with two minutes each give four block times, which are rows 1 to 4.
        SetBlockTimes({8, 9}, {0, 30});
    }

    // The grid over S with ad a current.
    void Show(TAdTrackPar* a)
    {
        // With false the week starts on Sunday, so a column's number equals its day number: column
        // 2 is day 2, Monday.
        G.Build(S, false);
        G.SetCurrentAd(a);
    }

    // The marks of a as "day hour:minute" in their order.
    static QStringList Marks(const TAdTrackPar* a)
    {
        QStringList out;
        for (int i = 0; i < a->GetMarks()->Count(); ++i) {
            const TMarkItem* m = a->GetMarks()->GetItem(i);
            out << QStringLiteral("%1 %2:%3").arg(m->Day).arg(m->Hour).arg(m->Minute, 2, 10, QLatin1Char('0'));
        }
        return out;
    }

    void CountAll()
    {
        // StartCounting returns false when the counts are switched off in the settings; the steps
        // then go on until one returns false.
        ASSERT_TRUE(G.StartCounting());
        while (G.CountingStep(2)) {
        }
    }

    TWeekGrid G;
};

TEST_F(WeekGrid, RowsFollowTheBlockTimesAndColumnsTheWeekStart)
{
    G.Build(S, false);
    // Four block times and the header row.
    ASSERT_EQ(G.RowCount(), 5);
    const QStringList times{G.RowTime(1), G.RowTime(2), G.RowTime(3), G.RowTime(4)};
    EXPECT_EQ(times, (QStringList{"08:00", "08:30", "09:00", "09:30"}));
    EXPECT_EQ(G.Cell(1, 3).H, 9);
    EXPECT_EQ(G.Cell(1, 3).M, 0);
    EXPECT_EQ(G.CellCaption(1, 2), QStringLiteral("Sunday 08:30"));
    EXPECT_EQ(G.DayHeader(2), QStringLiteral("Mo"));
    const struct {
        // With Monday first the day is the column plus one, and column 7 wraps round to day 1,
        // Sunday.
        bool MondayFirst;
        int Col, Day;
    } days[] = {{false, 1, 1}, {false, 7, 7}, {true, 1, 2}, {true, 6, 7}, {true, 7, 1}};
    for (const auto& d : days) {
        G.Build(S, d.MondayFirst);
        EXPECT_EQ(G.ColumnToDay(d.Col), d.Day) << d.MondayFirst << " " << d.Col;
        EXPECT_EQ(G.Cell(d.Col, 1).D, d.Day);
    }
    // Without a block minute the grid has its header row only.
    S->SMinutes = adtest::Flags(60, {});
    G.Build(S, false);
    EXPECT_EQ(G.RowCount(), 1);
    EXPECT_FALSE(G.FixedCellSelection(0, 1).isValid());
}

TEST_F(WeekGrid, MarkingModesAndTheSpaceKey)
{
    TAdTrackPar* a = AddAd(*S, QStringLiteral("a"), {}, {{2, 8, 0}});
    Show(a);
    // Mode 1 marks, 0 unmarks and -1 toggles; the result tells whether a mark changed. Each step
    // starts from the marks the one before it left, so their order matters.
    const struct {
        int Col, Row, Mode;
        bool Changed;
        QStringList After;
    } steps[] = {
        {2, 1, 1, false, {"2 8:00"}},           // marking a marked block
        {3, 2, -1, true, {"2 8:00", "3 8:30"}}, // toggling adds
        {3, 2, -1, true, {"2 8:00"}},           // and takes away
        {2, 1, 0, true, {}},                    // unmarking
        {0, 1, 1, false, {}},                   // a fixed cell
    };
    for (const auto& s : steps) {
        EXPECT_EQ(G.SetCellMark(s.Col, s.Row, s.Mode), s.Changed) << s.Col << "," << s.Row << " " << s.Mode;
        EXPECT_EQ(Marks(a), s.After) << s.Col << "," << s.Row << " " << s.Mode;
    }
    EXPECT_FALSE(G.Cell(2, 1).C);

    // Space marks, then toggles, then marks again; a cell marked before the
    // first press stays marked.
    G.SetCellMark(3, 1, 1);
    // Both corners belong to the rectangle: columns 3 and 4 by rows 1 and 2, four cells of which
    // one is marked already. The presses therefore leave 4, 0 and 4 marks.
    const QRect sel(QPoint(3, 1), QPoint(4, 2));
    G.Space(sel);
    EXPECT_EQ(a->GetMarks()->Count(), 4);
    G.Space(sel);
    EXPECT_EQ(a->GetMarks()->Count(), 0);
    G.Space(sel);
    EXPECT_EQ(a->GetMarks()->Count(), 4);
    // What is kept is the mode of the next press: after marking, that is toggling.
    EXPECT_EQ(TWeekGrid::SpaceMode(), -1);

    // The fixed cells select a time on every day, or every block of a day.
    EXPECT_EQ(G.FixedCellSelection(0, 3), QRect(QPoint(1, 3), QPoint(7, 3)));
    EXPECT_EQ(G.FixedCellSelection(5, 0), QRect(QPoint(5, 1), QPoint(5, 4)));
    EXPECT_FALSE(G.FixedCellSelection(0, 0).isValid());

    // Without a current ad nothing is marked.
    G.SetCurrentAd(nullptr);
    EXPECT_FALSE(G.SetCellMark(1, 1, 1));
    EXPECT_FALSE(G.CheckAll(1));
    EXPECT_FALSE(G.Space(sel));
}

TEST_F(WeekGrid, MarksOfRemovedBlockTimesGoWhenShown)
{
    TAdTrackPar* a = AddAd(*S, QStringLiteral("a"), {}, {{1, 8, 0}, {2, 9, 0}, {3, 8, 30}});
    S->SetHours(9, false);
    Show(a);
    // Showing the ad changes it: the 9:00 mark has no row any more and is deleted from the ad
    // itself, not just hidden.
    EXPECT_EQ(Marks(a), (QStringList{"1 8:00", "3 8:30"}));
    EXPECT_EQ(G.RowCount(), 3);
    EXPECT_TRUE(G.Cell(1, 1).C);
}

TEST_F(WeekGrid, CopyPastePresetsCarryMarksOnly)
{
    TAdTrackPar* src = AddAd(*S, QStringLiteral("src"), {}, {{1, 8, 0}, {3, 9, 30}}, 9);
    TAdTrackPar* dst = AddAd(*S, QStringLiteral("dst"), {}, {{5, 8, 30}});
    Show(src);
    G.Copy();
    const QString preset = Path(QStringLiteral("presets/Mornings.grid"));
    ASSERT_TRUE(G.SavePreset(preset));

    G.SetCurrentAd(dst);
    EXPECT_TRUE(G.Paste());
    EXPECT_EQ(Marks(dst), (QStringList{"1 8:00", "3 9:30"}));
    // The source has priority 9. The target keeps its own 49, so pasting replaces the marks and
    // nothing else.
    EXPECT_EQ(dst->Priority, 49);

    // An unreadable preset leaves the marks; a good one replaces them.
    svtest::WriteFileBytes(Path(QStringLiteral("presets/Broken.grid")), "object X\n  Marks = <");
    dst->GetMarks()->Clear();
    // A mark unlike those in the preset, so that a failed load which cleared or replaced the marks
    // would show.
    dst->GetMarks()->Add()->Day = 7;
    EXPECT_FALSE(G.LoadPreset(Path(QStringLiteral("presets/Broken.grid"))));
    EXPECT_EQ(dst->GetMarks()->Count(), 1);
    EXPECT_TRUE(G.LoadPreset(preset));
    EXPECT_EQ(Marks(dst), (QStringList{"1 8:00", "3 9:30"}));
    EXPECT_TRUE(G.Cell(3, 4).C);

    // A pattern copied from a grid of another size is not pasted.
    S->SHours = adtest::Flags(24, {8});
    Show(dst);
    dst->GetMarks()->Clear();
    EXPECT_FALSE(G.Paste());
    EXPECT_EQ(dst->GetMarks()->Count(), 0);
}

// The grid presets a new data folder starts with (the program folder's
// Presets) read and place the ad into blocks of a usual schedule.
TEST_F(WeekGrid, ShippedPresetsLoadIntoTheGrid)
{
    SetBlockTimes({6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {0, 30});
    TAdTrackPar* a = AddAd(*S, QStringLiteral("a"), {}, {});
    Show(a);
    const QStringList presets =
        GetPresetList(QStringLiteral(SONVERO_STAGE_DIR "/Presets/Spotrela"), QStringLiteral("grid"));
    ASSERT_FALSE(presets.isEmpty());
    for (const QString& file : presets) {
        SCOPED_TRACE(file.toStdString());
        // Read directly and not through the grid, which drops marks outside its block times and
        // would hide a day or time that is out of range.
        TAdTrackPar raw(file);
        ASSERT_TRUE(raw.Read());
        ASSERT_GT(raw.GetMarks()->Count(), 0);
        for (int i = 0; i < raw.GetMarks()->Count(); ++i) {
            const TMarkItem* m = raw.GetMarks()->GetItem(i);
            EXPECT_TRUE(m->Day >= 1 && m->Day <= 7 && m->Hour >= 0 && m->Hour <= 23 && m->Minute >= 0 &&
                        m->Minute <= 59)
                << Marks(&raw).value(i).toStdString();
        }
        // Emptied before each preset, so that a placed cell can come from this file alone.
        a->GetMarks()->Clear();
        ASSERT_TRUE(G.LoadPreset(file));
        bool placed = false;
        for (int c = 1; c < G.ColCount; ++c)
            for (int r = 1; r < G.RowCount(); ++r)
                placed = placed || G.Cell(c, r).C;
        // One placed cell is enough, as a preset may also name times that this schedule lacks.
        EXPECT_TRUE(placed);
    }
}

// A cell counts the ads active now that name its block; an ad's first mark
// counts at once, also when the active ads were gathered before it.
TEST_F(WeekGrid, CountsFollowEveryMarkAtOnce)
{
    TAdTrackPar* current = AddAd(*S, QStringLiteral("current"), {}, {{2, 8, 0}, {2, 8, 30}});
    AddAd(*S, QStringLiteral("other 1"), {}, {{2, 8, 30}, {3, 9, 0}});
    AddAd(*S, QStringLiteral("other 2"), {}, {{3, 9, 0}});
    AddAd(*S, QStringLiteral("other 3"), {}, {{3, 9, 0}});
    TAdTrackPar* fresh = AddAd(*S, QStringLiteral("fresh"), {}, {});
    current->Active = false;
    Show(current);
    CountAll();
    EXPECT_TRUE(G.CountingDone());
    const struct {
        int Col, Row;
        QString Text;
        int Count;
    } cells[] = {
        {2, 1, kTick, 0},             // marked; the inactive ad counts 0
        {2, 2, QStringLiteral("1"), 1}, // marked; one other ad
        {3, 3, QStringLiteral("3"), 3}, // not marked, three other ads
        {4, 3, QString(), 0},
    };
    for (const auto& c : cells) {
        EXPECT_EQ(G.Cell(c.Col, c.Row).TrackCount, c.Count) << c.Col << "," << c.Row;
        // The count is shown whenever it is above 0, whether or not the cell is marked. The tick
        // appears for a marked cell whose count is 0.
        EXPECT_EQ(G.CellText(c.Col, c.Row), c.Text) << c.Col << "," << c.Row;
    }
    G.SetCurrentAd(fresh);
    G.SetCellMark(3, 3, 1);
    G.CountCell(3, 3);
    // The three other ads at Tuesday 9:00 plus this one, which had no marks when the active ads
    // were gathered.
    EXPECT_EQ(G.Cell(3, 3).TrackCount, 4);
    EXPECT_EQ(G.CellSpokenName(3, 3), QStringLiteral("Tuesday 09:00, 4 ads, placed"));

    S->ShowAdCountInCells = false;
    EXPECT_EQ(G.CellText(3, 3), kTick);
    // The current ad is now the fresh one, which has no mark at Monday 8:30. Without counts such a
    // cell is blank.
    EXPECT_EQ(G.CellText(2, 2), QString());
    EXPECT_EQ(G.CellSpokenName(3, 3), QStringLiteral("Tuesday 09:00, placed"));
    EXPECT_FALSE(G.StartCounting());
}

TEST_F(WeekGrid, BlockTestWarnings)
{
    S->WarnBlockSec = 60;
    S->WarnAdsCnt = 3;
    G.Build(S, false);
    auto cell = [](int col, int row, const QList<std::tuple<QString, QString, qint64>>& ads) {
        TBlockCell c;
        c.Col = col;
        c.Row = row;
        for (const auto& [track, type, ms] : ads) {
            TBlockAd a;
            a.FirstTrack = track;
            a.AType = type;
            a.Duration = ms;
            c.Ads << a;
        }
        return c;
    };
    TBlockWeek week;
    // With a limit of 60 s, 61.0 warns and 60.9 does not, so a started second is not counted. The
    // number of ads warns above 3, not at 3, and an ad without a track is left out of it. Equal
    // empty types make no pair.
    week.Cells << cell(1, 1, {{"a", "", 30500}, {"b", "", 30500}})                 // 61.0 s
               << cell(1, 2, {{"a", "", 30400}, {"b", "", 30500}})                 // 60.9 s
               << cell(2, 1, {{"a", "news", 1}, {"b", "news", 1}})                 // a pair
               << cell(2, 2, {{"a", "News", 1}, {"b", "news", 1}})                 // case counts
               << cell(3, 1, {{"a", "", 1}, {"b", "", 1}, {"c", "", 1}, {"", "", 0}}) // 3 with tracks
               << cell(3, 2, {{"a", "x", 1}, {"b", "", 1}, {"c", "", 1}, {"d", "", 1}})
               << cell(9, 9, {{"a", "", 999999}});                                  // outside the grid
    // The result is the number of cells that warn: 1,1 and 2,1 and 3,2. The long block at 9,9 has
    // no cell and is passed over.
    EXPECT_EQ(G.ApplyBlockTest(week), 3);
    const struct {
        int Col, Row;
        TAdWarning Warning;
    } expected[] = {{1, 1, awDuration}, {1, 2, 0}, {2, 1, awSameType}, {2, 2, 0}, {3, 1, 0}, {3, 2, awCount}};
    for (const auto& e : expected)
        EXPECT_EQ(G.Cell(e.Col, e.Row).Warning, e.Warning) << e.Col << "," << e.Row;
    const QString texts[3] = {QStringLiteral("long"), QStringLiteral("many"), QStringLiteral("pair")};
    // Warnings are flags that can be combined. The hint gives one line for each, in the order of
    // the texts handed in: duration, count, same type.
    G.Cell(4, 1).Warning = awDuration | awCount | awSameType;
    EXPECT_EQ(G.CellHint(4, 1, texts), QStringLiteral("long\nmany\npair"));
    EXPECT_EQ(G.CellHint(1, 2, texts), QString());
}

} // namespace
