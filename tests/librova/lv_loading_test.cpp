#include "librova/forms/lv_loading.h"

#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_usertags.h"
#include "tests/librova/lv_gridfixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using lvtest::GridFixture;
using lvtest::TRow;

namespace {

// Runs the grid's library queries as the program does and notes the thread
// of each; the next one can be held on its way until Release (at most 10 s,
// so a query held on the main thread fails the test instead of hanging it).
class TRecordedQueries {
public:
    TRecordedQueries()
    {
        SetLibraryQueryRunner([this, released = FRelease.get_future().share()](
                                  TdmSQLite* db, const QString& q, const TLibraryBuildQueryParams& p,
                                  QList<TLibraryTrack>& list, qint64& total) {
            bool hold = false;
            {
                std::lock_guard l(FLock);
                FRuns.push_back(std::this_thread::get_id());
                hold = std::exchange(FHoldNext, false);
            }
            if (hold)
                released.wait_for(std::chrono::seconds(10));
            return DefaultLibraryQuery(db, q, p, list, total);
        });
    }
    ~TRecordedQueries() { Release(); }

    void HoldNext()
    {
        std::lock_guard l(FLock);
        FHoldNext = true;
    }
    void Release()
    {
        if (!FReleased)
            FRelease.set_value();
        FReleased = true;
    }
    size_t Count()
    {
        std::lock_guard l(FLock);
        return FRuns.size();
    }
    std::thread::id Thread(size_t i)
    {
        std::lock_guard l(FLock);
        return FRuns.at(i);
    }

private:
    std::mutex FLock;
    std::vector<std::thread::id> FRuns;
    std::promise<void> FRelease;
    bool FReleased = false;
    bool FHoldNext = false;
};

class LoadingFixture : public GridFixture {
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        AddRows({
            {"/m/1.mp3", "Beta", "Zulu", 60000, -1, -1, false, "Rock"},
            {"/m/2.mp3", "alpha", "Mike", 120000, -1, -1, false, "Rock\tSlow"},
            {"/m/3.mp3", "Beta", "Alpha", 30000, -1, -1, true, ""},
            {"/m/4.mp3", "Gamma", "Echo", 90000, 10000, 40000, false, "Slow"},
            {"/m/5.mp3", "Ålpha", "Kilo", 45000, -1, -1, false, ""},
        });
    }
};

QStringList Names(const QStringList& fns)
{
    QStringList r;
    for (const QString& f : fns)
        r << QFileInfo(f).completeBaseName();
    return r;
}

} // namespace

TEST(LibraryGridOrderBy, ClauseFromColumnDirectionAndStorage)
{
    struct TCase {
        int Column, Direction;
        bool TitleSortArtist;
        TAddInfoStorageType Storage;
        const char* Clause;
    };
    const TCase cases[] = {
        {0, 0, true, aiSQLite, "ORDER BY artist  COLLATE NOCASEACC ASC"},
        {0, 1, true, aiAPE, "ORDER BY artist  COLLATE NOCASEACC DESC"},
        {0, 1, true, aiMySQL, "ORDER BY artist DESC"},
        {1, 1, true, aiFile, "ORDER BY artist, title  COLLATE NOCASEACC DESC"},
        {1, 0, false, aiFileSubdir, "ORDER BY title  COLLATE NOCASEACC ASC"},
        {6, 0, true, aiSQLite, "ORDER BY len2  COLLATE NOCASEACC ASC"},
        {7, 0, true, aiMySQL, "ORDER BY `T`.`fn` ASC"},
        {37, 0, true, aiMySQL, "ORDER BY CAST(tracknumber AS SIGNED) ASC"},
        {37, 0, true, aiSQLite, "ORDER BY CAST(tracknumber AS INTEGER)  COLLATE NOCASEACC ASC"},
        {11, 0, true, aiSQLite, ""},
        {30, 0, true, aiSQLite, ""},
        {31, 0, true, aiSQLite, ""},
        {41, 1, true, aiSQLite, ""},
        {-1, 0, true, aiSQLite, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LibraryGridOrderBy(c.Column, c.Direction, c.TitleSortArtist, c.Storage),
                  QString::fromLatin1(c.Clause))
            << c.Column << "/" << c.Direction;
}

TEST_F(LoadingFixture, FilterEditsChangeRowsAndTotals)
{
    OpenLibrary();
    TLibraryGrid& g = Grid();
    TLibraryFilterPanel* f = g.FilterPanel();
    ASSERT_EQ(g.TotalTracks(), 5);
    // 60 + 120 + 30 + 30 (cut by its cues) + 45 seconds.
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 5 Duration: 04:45 "));
    EXPECT_FALSE(g.Filtered());

    lvtest::TSpy<const QString&> status(&g, &TLibraryGrid::StatusTextChanged);
    f->edArtist->setText(QStringLiteral("beta"));
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"1", "3"}));
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 2 Duration: 01:30 "));
    EXPECT_GE(status.count(), 1);
    EXPECT_TRUE(g.Filtered());
    EXPECT_EQ(g.QueryParams().Artist, QStringLiteral("beta"));
    EXPECT_EQ(g.QueryParams().LibraryId, libraryId_);

    f->chFilterEnabled->click();
    EXPECT_EQ(Names(RowFileNames()), QStringList{"1"});
    EXPECT_TRUE(g.QueryParams().Enabled);

    // A filter that matches nothing: no rows, no selection.
    f->edTitle->setText(QStringLiteral("no such title"));
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(g.Model()->Count(), 0);
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 0 Duration: 00:00 "));
    EXPECT_TRUE(g.SelectedRows().isEmpty());

    // Reset empties the edits with one reload; "Enabled" stays.
    lvtest::TSpy<> loaded(&g, &TLibraryGrid::TracksLoaded);
    f->btReset->click();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_TRUE(f->edArtist->text().isEmpty());
    EXPECT_TRUE(f->edTitle->text().isEmpty());
    EXPECT_TRUE(f->chFilterEnabled->isChecked());
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"1", "2", "4", "5"}));
    EXPECT_FALSE(g.Filtered());
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

// Keys typed quickly wait for no query: the query runs once, when the typing
// pauses, on a worker thread, and its rows land together with the filter
// they belong to. A load that starts meanwhile makes a result still on its
// way too old to land.
TEST_F(LoadingFixture, KeysTypedQuicklyRunOneQueryAfterThePauseOffTheMainThread)
{
    TRecordedQueries queries;
    OpenLibrary();
    TLibraryGrid& g = Grid();
    TLibraryFilterPanel* f = g.FilterPanel();
    ASSERT_EQ(queries.Count(), 1u);
    lvtest::TSpy<> loaded(&g, &TLibraryGrid::TracksLoaded);

    TypeKeys(f->edArtist, QStringLiteral("beta"));
    EXPECT_EQ(f->edArtist->text(), QStringLiteral("beta"));
    EXPECT_EQ(queries.Count(), 1u) << "a key ran the query";
    EXPECT_TRUE(g.FilterLoadPending());
    EXPECT_EQ(g.Model()->Count(), 5);
    EXPECT_FALSE(g.Filtered()) << "the filter record goes with its rows";
    ASSERT_TRUE(WaitForFilter());
    ASSERT_EQ(queries.Count(), 2u);
    EXPECT_NE(queries.Thread(1), std::this_thread::get_id());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"1", "3"}));
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 2 Duration: 01:30 "));
    EXPECT_TRUE(g.Filtered());
    EXPECT_EQ(g.QueryParams().Artist, QStringLiteral("beta"));

    // The next query is held on its way; more keys follow, and a sort click
    // queries with them without their pause, after the one running.
    queries.HoldNext();
    f->edArtist->clear();
    TypeKeys(f->edArtist, QStringLiteral("gamma"));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return queries.Count() == 3; }));
    TypeKeys(f->edArtist, QStringLiteral("x"));
    EXPECT_TRUE(g.FilterLoadPending());
    g.HeaderClick(lcTitle);
    EXPECT_TRUE(g.FilterLoadPending());
    EXPECT_EQ(queries.Count(), 3u) << "two queries at a time";
    queries.Release();
    ASSERT_TRUE(WaitForFilter());
    ASSERT_TRUE(WaitForSelfFreeingThreads(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(g.Model()->Count(), 0) << "the held result landed";
    EXPECT_EQ(g.QueryParams().Artist, QStringLiteral("gammax"));
    EXPECT_EQ(loaded.count(), 2);
    ASSERT_EQ(queries.Count(), 4u);
    EXPECT_NE(queries.Thread(2), std::this_thread::get_id());
    EXPECT_NE(queries.Thread(3), std::this_thread::get_id());
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LoadingFixture, AFilterTypedWithNoLibraryOpenAsksForTheLibraryOnce)
{
    OpenLibrary();
    TLibraryGrid& g = Grid();
    int asked = 0;
    g.OnCheckLibraryOpen = [&] {
        ++asked;
        return false;
    };
    TypeKeys(g.FilterPanel()->edArtist, QStringLiteral("beta"));
    EXPECT_EQ(asked, 0) << "a key asked";
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(g.Model()->Count(), 0);
    g.OnCheckLibraryOpen = nullptr;
}

TEST_F(LoadingFixture, TagFilterIncludesOrExcludesAndOnlyIncludeCountsAsFiltered)
{
    const QString tagsFN = Path(QStringLiteral("tagslist.lst"));
    TSVTags::SaveSVTrackTags(tagsFN, {{QStringLiteral("Rock"), clRed}, {QStringLiteral("Slow"), clBlue}});
    TLibraryGrid& g = Grid();
    g.LoadTagsList(tagsFN);
    ASSERT_EQ(g.TagNames().size(), 2);
    OpenLibrary();
    TTagsList* tags = g.FilterPanel()->TagsList1;

    tags->ApplyPick(QStringLiteral("Slow"), false);  // fires the tags-changed event
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"2", "4"}));
    EXPECT_EQ(g.QueryParams().TagsString, QStringLiteral("Slow"));
    EXPECT_TRUE(g.QueryParams().ExcludeTagsString.isEmpty());
    EXPECT_TRUE(g.Filtered());

    tags->ApplyPick(QStringLiteral("Rock"), true);
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"3", "4", "5"}));
    EXPECT_EQ(g.QueryParams().ExcludeTagsString, QStringLiteral("Rock"));
    EXPECT_TRUE(g.QueryParams().TagsString.isEmpty());
    EXPECT_FALSE(g.Filtered());

    // The delete button empties the filter.
    tags->DelButtonClick();
    EXPECT_EQ(g.Model()->Count(), 5);
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LoadingFixture, HeaderClickCycleSortsInTheDatabase)
{
    OpenLibrary();
    TLibraryGrid& g = Grid();
    const QStringList dbOrder = Names(RowFileNames());

    struct TStep {
        int Column;
        int SortColumn, Direction;
        QStringList Order;  // empty: the database's own order
    };
    // Artist compares without case and accents: alpha = Ålpha.
    const TStep steps[] = {
        {0, 0, 0, {"2", "5", "1", "3", "4"}},
        {0, 0, 1, {"4", "1", "3", "2", "5"}},
        {0, -1, 1, {}},
        {0, 0, 0, {"2", "5", "1", "3", "4"}},
        {11, -1, 1, {}},  // File type never sorts
        {6, 6, 0, {"3", "4", "5", "1", "2"}},
        {11, -1, 0, {}},
        // The artist goes first in the engine's plain order (upper case
        // before lower case), the collation only applies to the title.
        {1, 1, 0, {"3", "1", "4", "2", "5"}},
        // Titles descending within ascending artists.
        {1, 1, 1, {"1", "3", "4", "2", "5"}},
    };
    for (const TStep& s : steps) {
        g.HeaderClick(s.Column);
        SCOPED_TRACE(s.Column);
        ASSERT_TRUE(WaitForFilter());
        EXPECT_EQ(g.SortColumn(), s.SortColumn);
        if (s.SortColumn >= 0) {
            EXPECT_EQ(g.SortDirection(), s.Direction);
        }
        EXPECT_EQ(Names(RowFileNames()), s.Order.isEmpty() ? dbOrder : s.Order);
        EXPECT_EQ(g.View()->header()->sortIndicatorSection(), s.SortColumn);
        EXPECT_EQ(g.BuildQuery().isEmpty(), s.SortColumn < 0);
    }
    // Other buttons do nothing.
    g.HeaderClick(3, false);
    EXPECT_EQ(g.SortColumn(), 1);

    // Screen-reader mode's Sort submenu acts as header clicks.
    QMenu sortMenu;
    g.FillSortMenu(&sortMenu);
    QAction* byArtist = nullptr;
    for (QAction* a : sortMenu.actions()) {
        EXPECT_FALSE(g.View()->header()->isSectionHidden(a->data().toInt()));
        if (a->data().toInt() == lcArtist)
            byArtist = a;
    }
    ASSERT_TRUE(byArtist);
    EXPECT_EQ(byArtist->text(), QStringLiteral("Artist"));
    byArtist->trigger();
    EXPECT_EQ(g.SortColumn(), lcArtist);
    EXPECT_EQ(g.SortDirection(), 0);
    ASSERT_TRUE(WaitForFilter());

    BaseIni->TitleSortArtist = false;
    g.HeaderClick(0);
    g.HeaderClick(1);
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"3", "4", "5", "2", "1"}));
    // Every key the database is given names a column it has.
    for (int c : {int(lcPublisher), int(lcTrackNumber), int(lcLyrics), int(lcUserField5), int(lcTags), int(lcLevel)}) {
        g.HeaderClick(c);
        ASSERT_TRUE(WaitForFilter());
        EXPECT_EQ(g.Model()->Count(), 5) << c;
    }
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

// A sort click waits for no query: it runs on a worker, one at a time, and
// of clicks in a row only the newest sort lands.
TEST_F(LoadingFixture, SortClicksWaitForNoQueryAndOnlyTheNewestLands)
{
    TRecordedQueries queries;
    OpenLibrary();
    TLibraryGrid& g = Grid();
    const QStringList dbOrder = Names(RowFileNames());
    lvtest::TSpy<> loaded(&g, &TLibraryGrid::TracksLoaded);

    queries.HoldNext();
    g.HeaderClick(lcArtist);  // ascending, held on its way
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return queries.Count() == 2; }));
    EXPECT_NE(queries.Thread(1), std::this_thread::get_id());
    EXPECT_EQ(Names(RowFileNames()), dbOrder) << "the click waited for its rows";
    EXPECT_TRUE(g.FilterLoadPending());
    g.HeaderClick(lcArtist);  // descending
    g.HeaderClick(lcTitle);   // by title
    EXPECT_EQ(queries.Count(), 2u) << "two queries at a time";
    queries.Release();
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(queries.Count(), 3u) << "the click between ran a query of its own";
    EXPECT_NE(queries.Thread(2), std::this_thread::get_id());
    EXPECT_EQ(loaded.count(), 1) << "an overtaken sort landed";
    EXPECT_EQ(Names(RowFileNames()), (QStringList{"3", "1", "4", "2", "5"}));
    EXPECT_EQ(g.SortColumn(), lcTitle);
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 5 Duration: 04:45 "));
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LoadingFixture, LoadKeepsScrollAndSelectedPosition)
{
    AddBareMembers(500);
    TLibraryGrid& g = Grid();
    g.show();
    OpenLibrary();
    ASSERT_EQ(g.Model()->Count(), 505);
    g.SelectRow(300);
    const int v = g.View()->verticalScrollBar()->value();
    ASSERT_GT(v, 0);
    g.LoadTracks();
    EXPECT_EQ(g.View()->verticalScrollBar()->value(), v);
    EXPECT_EQ(g.SelectedRows(), QList<int>{300});
    EXPECT_EQ(g.FocusedRow(), 300);

    // The same position, not the same track, after a sort.
    g.HeaderClick(lcFilename);
    ASSERT_TRUE(WaitForFilter());
    EXPECT_EQ(g.SelectedRows(), QList<int>{300});

    // Without a library nothing loads and the total is the failed one.
    g.CloseLibrary();
    g.RefreshLibrary();
    EXPECT_EQ(g.Model()->Count(), 0);
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 0 Duration: error "));
}

// Entries removed behind the grid's back (the clean-up of missing files, the
// check window): the reload's count and duration reach the status bar.
TEST_F(LoadingFixture, TheStatusBarFollowsEveryReload)
{
    OpenLibrary();
    TLibraryGrid& g = Grid();
    ASSERT_EQ(g.StatusText(), QStringLiteral("Tracks: 5 Duration: 04:45 "));
    ASSERT_TRUE(dmSQLite->LibraryDeleteTracks(libraryId_, {1, 2, 3}));
    g.LoadTracks();
    EXPECT_EQ(g.Model()->Count(), 2);
    EXPECT_EQ(g.StatusText(), QStringLiteral("Tracks: 2 Duration: 01:15 "));
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LoadingFixture, SelectionTotalsUseReadRecordsOnly)
{
    OpenLibrary();
    TLibraryGrid& g = Grid();
    g.SelectRow(1);
    g.UpdateSelectionTotals();
    EXPECT_TRUE(g.SelectedTotals().isEmpty());

    g.Model()->EnsureEntry(0);
    g.Model()->EnsureEntry(3);
    const int readsBefore = reads_;
    QItemSelection sel;
    sel.select(g.Model()->index(0, 0), g.Model()->index(0, 0));
    sel.select(g.Model()->index(3, 0), g.Model()->index(3, 0));
    g.View()->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    g.UpdateSelectionTotals();
    // 60 s + the 30 s between the cues of row 4.
    EXPECT_EQ(g.SelectedTotals(), QStringLiteral("| Selected Tracks: 2 Duration: 01:30"));
    EXPECT_TRUE(g.StatusText().endsWith(g.SelectedTotals()));

    sel.select(g.Model()->index(1, 0), g.Model()->index(1, 0));  // never read
    g.View()->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    g.UpdateSelectionTotals();
    EXPECT_EQ(g.SelectedTotals(), QStringLiteral("| Selected Tracks: 3 Duration: 01:30+"));
    EXPECT_EQ(reads_, readsBefore);

    // Translated captions are shown as they stand, "%n" and all.
    g.Texts().Tracks = QStringLiteral("T%2");
    g.Texts().Duration = QStringLiteral("D%1");
    g.Texts().Selected = QStringLiteral("S%6%20");
    g.UpdateSelectionTotals();
    EXPECT_EQ(g.SelectedTotals(), QStringLiteral("| S%6%20 T%2: 3 D%1: 01:30+"));
    EXPECT_EQ(g.StatusText(), QStringLiteral("T%2: 5 D%1: 04:45 | S%6%20 T%2: 3 D%1: 01:30+"));
    g.Texts() = TLibraryGridTexts();

    // A focus change reaches the totals through the 50 ms timer.
    g.SelectRow(2);
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return g.SelectedTotals().isEmpty(); }, 5000));
}

TEST_F(LoadingFixture, FilledGridScreenshot)
{
    const QString tagsFN = Path(QStringLiteral("tagslist.lst"));
    TSVTags::SaveSVTrackTags(tagsFN, {{QStringLiteral("Rock"), clRed}, {QStringLiteral("Slow"), 0xFFCC99}});
    TLibraryGrid& g = Grid();
    g.LoadTagsList(tagsFN);
    g.resize(1100, 360);
    g.show();
    OpenLibrary();
    g.View()->header()->moveSection(g.View()->header()->visualIndex(lcTags), 3);
    g.SelectRow(1);
    const QImage shot = g.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_EQ(reads_, 5);
    if (const QByteArray dir = qgetenv("SONVERO_SHOT_DIR"); !dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("lv_grid_filled.png")));
}
