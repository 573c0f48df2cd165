/*
 * Tests how an entry such as "folder*0" becomes a list of tracks, and how sweepers are combined to
 * cover a given fill time. Entries name a folder, a playlist or a database library; the library
 * tests point the global dmSQLite at the fixture's connection and then break it. Further tests
 * cover what is remembered per source: serial numbers, locks and the state cache on disk. The
 * sweeper tests turn lengths into sets of indices whose total lies in a window, from which
 * FindSweeper draws one. Generators have fixed seeds, so a run can be repeated.
 */
#include "Common/com_settingsfile.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_sweeper.h"
#include "spotrela/core/ad_tracklist.h"
#include "tests/Common/database/sv_dbtestenv.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// ---- lookup3 ----

TEST(TrackListHash, Lookup3ReferenceVectors)
{
    const QByteArray four = "Four score and seven years ago";
    EXPECT_EQ(HashLittle("", 0, 0), 0xdeadbeefu);
    // The hash starts from 0xdeadbeef plus the length and the start value, and empty input returns
    // that sum unmixed. Here 0xdeadbeef + 0xdeadbeef wraps at 32 bits to 0xbd5b7dde.
    EXPECT_EQ(HashLittle("", 0, 0xdeadbeef), 0xbd5b7ddeu);
    EXPECT_EQ(HashLittle(four.constData(), size_t(four.size()), 0), 0x17770551u);
    EXPECT_EQ(HashLittle(four.constData(), size_t(four.size()), 1), 0xcd628161u);
}

// ---- Sources ----

class TrackLists : public adtest::AdTest {
protected:
    QStringList Load(const QString& entry)
    {
        QStringList sl;
        lists_.LoadTrackList(entry, sl);
        return sl;
    }

    void Touch(const QString& relative) { WriteFileBytes(Path(relative), "x"); }

    // One object serves the whole test, so what a call leaves behind for a source is seen by the
    // calls after it.
    TTrackListCommon lists_;
};

TEST_F(TrackLists, FolderLoadsInNaturalOrderWithHiddenFilesAndSubfoldersOnRequest)
{
    for (const char* f : {"tl/Spot 2.mp3", "tl/Spot 10.mp3", "tl/spot 1.MP3", "tl/.hidden 3.wav", "tl/notes.txt",
                          "tl/sub/Spot 05.mp3"})
        Touch(QLatin1String(f));
    const QString dir = Path(QStringLiteral("tl"));
    // Natural order compares the numbers as numbers and ignores case: 1, 2, 10. The text file is
    // dropped by its extension, while the upper-case .MP3 counts as a track. The file in the
    // subfolder stays out with this option.
    EXPECT_EQ(Load(dir + QStringLiteral("*0")),
              (QStringList{dir + QStringLiteral("/.hidden 3.wav"), dir + QStringLiteral("/spot 1.MP3"),
                           dir + QStringLiteral("/Spot 2.mp3"), dir + QStringLiteral("/Spot 10.mp3")}));
    // As whole paths, "/sub/Spot 05.mp3" follows "/Spot 10.mp3" because "su" comes after "sp".
    // Sorted by bare file name it would stand between Spot 2 and Spot 10. A slash before the star
    // changes nothing.
    EXPECT_EQ(Load(dir + QStringLiteral("/*5")),
              (QStringList{dir + QStringLiteral("/.hidden 3.wav"), dir + QStringLiteral("/spot 1.MP3"),
                           dir + QStringLiteral("/Spot 2.mp3"), dir + QStringLiteral("/Spot 10.mp3"),
                           dir + QStringLiteral("/sub/Spot 05.mp3")})); // sorted as whole paths
}

TEST_F(TrackLists, PlaylistKeepsItsOrderAndDropsWhatIsNoTrack)
{
    Touch(QStringLiteral("pl/b.mp3"));
    WriteFileBytes(Path(QStringLiteral("pl/list.M3U8")),
                   "#EXTM3U\r\nz.mp3\r\nhttp://stream.example/live\r\nb.mp3\r\npause 5\r\n/abs/a.flac\r\n");
    // z.mp3 is listed although no such file was made, so loading a playlist does not check that
    // its tracks exist. Relative names are resolved against the playlist's folder and the absolute
    // path is kept as it is. The comment line, the stream address and the pause command are
    // dropped.
    EXPECT_EQ(Load(Path(QStringLiteral("pl/list.M3U8*1"))),
              (QStringList{Path(QStringLiteral("pl/z.mp3")), Path(QStringLiteral("pl/b.mp3")),
                           QStringLiteral("/abs/a.flac")}));
}

TEST_F(TrackLists, EntriesWithoutOptionsOrSourceLoadNothing)
{
    Touch(QStringLiteral("tl/a.mp3"));
    // The first and the last entry lack the "*" part, the second names no existing folder and the
    // third is empty. Each gives an empty list without an exception, unlike a library entry whose
    // database fails.
    for (const QString& e : {Path(QStringLiteral("tl")), Path(QStringLiteral("missing*0")), QString(),
                             QStringLiteral("library:Ads")})
        EXPECT_TRUE(Load(e).isEmpty()) << e.toStdString();
}

// A library of the track database, on either engine, whose database works,
// goes away, breaks or hangs.
class LibraryTrackLists : public svtest::ConnectedDbTest {
protected:
    void SetUp() override
    {
        ConnectedDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here before db_ is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Jingles"), jingles_));
        // Added in the order b, a and with a text file, so that a test can tell the library's own
        // order from a sorted one and see that the file that is no track is left out.
        for (const char* f : {"/j/b.wav", "/j/a.wav", "/j/readme.txt"})
            ASSERT_TRUE(db_->LibraryAddTrack(jingles_, db_->GetTrackId(QLatin1String(f), true), QLatin1String(f)));
        dmSQLite = db_.get();
    }
    void TearDown() override
    {
        // The global is a plain pointer into db_, so it is cleared before the base class takes the
        // connection down.
        dmSQLite = nullptr;
        ConnectedDbTest::TearDown();
    }

    QStringList Load(const QString& entry)
    {
        QStringList sl;
        TTrackListCommon lists;
        lists.LoadTrackList(entry, sl);
        return sl;
    }

    qint32 jingles_ = -1;
};

TEST_P(LibraryTrackLists, ALibraryLoadsInItsOwnOrderAndAMissingOneLoadsNothing)
{
    // The entry says "jingles" and the library is called "Jingles": the name is matched without
    // regard to case, on both engines.
    EXPECT_EQ(Load(QStringLiteral("library:jingles*0")), (QStringList{QStringLiteral("/j/b.wav"), QStringLiteral("/j/a.wav")}));
    EXPECT_TRUE(Load(QStringLiteral("library:Nowhere*0")).isEmpty());
}

TEST_P(LibraryTrackLists, ADatabaseThatCannotAnswerIsAnErrorNotAnEmptyList)
{
    // Sets the pointer again as well, because the first case breaks the load by clearing it and
    // not by disconnecting.
    auto reconnect = [this] {
        db_->Disconnect();
        ConnectObject(*db_);
        dmSQLite = db_.get();
    };
    // Each case breaks the database in its own way, and reconnect must mend it for the next one.
    // Dropping the table stands last, since nothing in the loop adds the library again.
    const struct {
        const char* What;
        bool MariaDbOnly;
        std::function<void()> Break;
    } cases[] = {
        {"no database object", false, [] { dmSQLite = nullptr; }},
        {"disconnected", false, [this] { db_->Disconnect(); }},
        {"the server killed our connection", true,
         [this] {
             qint64 id = -1;
             // CONNECTION_ID() names the session that asks, so the query has to run over db_'s own
             // connection. The KILL then comes from a second, direct connection, and db_ is not
             // told that its session is gone.
             db_->ExecuteInTransaction(
                 [&] {
                     TDbQuery q(*db_->Connection(), QStringLiteral("SELECT CONNECTION_ID()"));
                     id = q.Open() ? q.AsInt64(0, -1) : -1;
                 },
                 QStringLiteral("Id"));
             OpenDirect()->Exec(QStringLiteral("KILL %1").arg(id));
         }},
        {"the library list gone", false, [this] { OpenDirect()->Exec(QStringLiteral("DROP TABLE libraries")); }},
    };
    const QString entry = QStringLiteral("library:Jingles*1");
    for (const auto& c : cases) {
        if (c.MariaDbOnly && IsSQLite())
            continue;
        SCOPED_TRACE(c.What);
        // Without this check a case that failed to mend the database would let the next one pass
        // for the wrong reason. Two is the number of audio files in the library.
        ASSERT_EQ(Load(entry).size(), 2); // whole again before it breaks
        c.Break();
        try {
            // Coming back at all is the failure, even with an empty list: a caller could not tell
            // that from a library without tracks. The exception is caught by hand because its
            // message must name the entry.
            Load(entry);
            ADD_FAILURE() << "loaded without its database";
        } catch (const ETrackListError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The track list \"") + entry +
                                               QStringLiteral("\" cannot be loaded: the track database")))
                << e.Message().toStdString();
        }
        reconnect();
    }
}

// A suite of its own, so that it can be instantiated for MariaDB alone. The tests of
// LibraryTrackLists belong to that suite's name and do not run again here.
class ServerLibraryTrackLists : public LibraryTrackLists {};

TEST_P(ServerLibraryTrackLists, AHungServerEndsInAnErrorAfterTheClientsTimeOut)
{
    // Another session holds the library list: our read waits until the
    // client's read time-out gives up on it.
    const auto locker = OpenDirect();
    // The lock belongs to locker's session and lasts as long as that does, so locker has to
    // outlive the Load below.
    locker->Exec(QStringLiteral("LOCK TABLES libraries WRITE"));
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(Load(QStringLiteral("library:Jingles*0")), ETrackListError);
    // 60000 ms is a generous upper limit for the client's time-out. The check is reached when Load
    // has returned, so it catches a time-out that is too long, not an endless wait.
    EXPECT_LT(t.elapsed(), 60000);
    locker->Exec(QStringLiteral("UNLOCK TABLES"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LibraryTrackLists, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, ServerLibraryTrackLists, ::testing::Values(TDbEngine::MariaDB), svtest::EngineName);

TEST_F(TrackLists, LogsOnlyWithItsMarkerFile)
{
    Touch(QStringLiteral("tl/a.mp3"));
    const QString entry = Path(QStringLiteral("tl*0"));
    Load(entry);
    EXPECT_FALSE(QFileInfo::exists(TTrackListCommon::LogFileName()));

    // An empty file is enough, its presence is what counts. The object that logs is created after
    // the marker and destroyed before the log is read, so the test does not depend on when the
    // marker is looked up or the log written out.
    WriteFileBytes(UsrDir + QStringLiteral("tracklistlog"), QByteArray());
    {
        TTrackListCommon logged;
        QStringList sl;
        logged.LoadTrackList(entry, sl);
    }
    const QString log = QString::fromUtf8(ReadFileBytes(TTrackListCommon::LogFileName()));
    EXPECT_TRUE(log.contains(QStringLiteral("LoadTL-in [") + entry + QLatin1Char(']')));
    EXPECT_TRUE(log.contains(QStringLiteral("LoadTL [") + entry + QStringLiteral("] srcsize(dir): 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("LoadTL-out [") + entry + QStringLiteral("] items: 1")));
}

TEST_F(TrackLists, SourceHashIsLookup3OfTheListText)
{
    Touch(QStringLiteral("tl/a.mp3"));
    const QString entry = Path(QStringLiteral("tl*0"));
    const QString text = Path(QStringLiteral("tl/a.mp3")) + QStringLiteral("\r\n");
    // The hashed text is each path followed by CR LF, as UTF-16, hence two bytes per character.
    // The unsigned hash is kept as a qint32, so it may be negative: a missing source hashes like
    // empty text, 0xdeadbeef, which is -559038737.
    EXPECT_EQ(lists_.GetTrackListSourceHash(entry), qint32(HashLittle(text.utf16(), size_t(text.size()) * 2, 0)));
    EXPECT_EQ(lists_.GetTrackListSourceHash(Path(QStringLiteral("missing*0"))), qint32(HashLittle("", 0, 0)));
}

TEST_F(TrackLists, StateWithoutSourceAndTheSelectingOperations)
{
    // Asking about an unknown source, or invalidating it, gives defaults and adds no entry, as
    // HasSource shows afterwards. SourceItem further down does add one and returns a reference to
    // it, so values set through it stay.
    EXPECT_EQ(lists_.GetTLSerialNumber(QStringLiteral("/x*0")), 0);
    EXPECT_FALSE(lists_.TrackSelected(QStringLiteral("/x*0")));
    lists_.InvalidateTL(QStringLiteral("/x*0")); // nothing to invalidate
    EXPECT_FALSE(lists_.HasSource(QStringLiteral("/x*0")));
    EXPECT_EQ(lists_.GetSerialNumber(), 0);
    // The callback receives the number by reference and fills it in; before one is set, the number
    // is 0.
    lists_.SetSerialNumberCallback([](qint32& s) { s = 7; });
    EXPECT_EQ(lists_.GetSerialNumber(), 7);
    EXPECT_THROW(lists_.GetNextTrack(QStringLiteral("/x*0"), false, false), ENotImplemented);
    EXPECT_THROW(lists_.PeekNextTrack(QString()), ENotImplemented);
    EXPECT_THROW(lists_.GetAnyTrack(QString()), ENotImplemented);
    EXPECT_THROW(lists_.GetNextTrackThrd(0, QString(), false, false), ENotImplemented);

    lists_.SourceItem(QStringLiteral("/y*0")).IsTrackSelected = true;
    lists_.SourceItem(QStringLiteral("/y*0")).SerialNumber = 3;
    EXPECT_TRUE(lists_.TrackSelected(QStringLiteral("/y*0")));
    EXPECT_EQ(lists_.GetTLSerialNumber(QStringLiteral("/y*0")), 3);
    lists_.InvalidateTL(QStringLiteral("/y*0"));
    EXPECT_FALSE(lists_.TrackSelected(QStringLiteral("/y*0")));
}

TEST_F(TrackLists, PerSourceLocksCountAndRefuseAnUnknownSource)
{
    lists_.EnterTLCS(QStringLiteral("/a*0"));
    EXPECT_TRUE(lists_.InsideTLCS(QStringLiteral("/a*0")));
    EXPECT_FALSE(lists_.InsideTLCS(QStringLiteral("/b*0")));
    // The count covers the locks held over all sources, so it returns to 0 once the one that was
    // entered has been left.
    EXPECT_EQ(lists_.TLCSLockCount(), 1);
    lists_.LeaveTLCS(QStringLiteral("/a*0"));
    EXPECT_FALSE(lists_.InsideTLCS(QStringLiteral("/a*0")));
    EXPECT_EQ(lists_.TLCSLockCount(), 0);
    EXPECT_THROW(lists_.LeaveTLCS(QStringLiteral("/never*0")), Exception);
}

TEST_F(TrackLists, StateCacheKeepsTheLastFourteenDays)
{
    // A fixed clock makes the ages exact: 15 days lies beyond the fourteen that are kept, 13
    // within them.
    const TDateTime now = 45000.5;
    lists_.Clock = [now] { return now; };
    const struct {
        const char* Src;
        double AgeDays;
    } items[] = {{"/old*0", 15}, {"/recent*0", 13}, {"/today*0", 0}};
    for (const auto& i : items) {
        TTrackListItem& t = lists_.SourceItem(QLatin1String(i.Src));
        t.LastAccess = now - i.AgeDays;
        // chopped(2) takes the "*0" off, so "/recent*0" remembers "/recent.mp3".
        t.LastSelectedFN = QLatin1String(i.Src).chopped(2) + QStringLiteral(".mp3");
        t.LastSelectedIdx = 4;
    }
    lists_.SourceItem(QStringLiteral("  ")).LastAccess = now; // blank sources are not kept
    // With false the files are there when the call returns, so they can be checked without
    // waiting.
    lists_.SaveState(false);
    ASSERT_TRUE(QFileInfo::exists(TTrackListCommon::StateFileName()));
    EXPECT_TRUE(QFileInfo::exists(TTrackListCommon::StateFileName() + QStringLiteral(".bak")));

    TTrackListCommon loaded;
    loaded.Clock = [now] { return now; };
    loaded.LoadState();
    EXPECT_FALSE(loaded.HasSource(QStringLiteral("/old*0")));
    EXPECT_FALSE(loaded.HasSource(QStringLiteral("  ")));
    ASSERT_TRUE(loaded.HasSource(QStringLiteral("/recent*0")));
    const TTrackListItem& r = loaded.SourceItem(QStringLiteral("/recent*0"));
    EXPECT_EQ(r.LastSelectedFN, QStringLiteral("/recent.mp3"));
    EXPECT_EQ(r.LastSelectedIdx, 4);
    EXPECT_EQ(r.SourceState, stModified);
    // The tolerance of 1e-6 days is just under a tenth of a second, which allows for rounding when
    // the time is stored as text or converted.
    EXPECT_NEAR(r.LastAccess, now - 13, 1e-6);

    // A damaged cache is restored from its backup.
    WriteFileBytes(TTrackListCommon::StateFileName(), QByteArray());
    TTrackListCommon restored;
    restored.Clock = [now] { return now; };
    restored.LoadState();
    EXPECT_TRUE(restored.HasSource(QStringLiteral("/today*0")));

    // A background save writes the same state.
    QFile::remove(TTrackListCommon::StateFileName());
    lists_.SaveState(true);
    // The save may still be running when SaveState returns, so the file is looked for after the
    // savers have ended.
    lists_.WaitForSavers();
    EXPECT_TRUE(QFileInfo::exists(TTrackListCommon::StateFileName()));
}

// ---- Sweeper search ----

QList<QVector<int>> Search(const QVector<int>& sorted, int x, int m, int k)
{
    // The result lists indices into sorted, not lengths. A set fits when its total lies between x
    // and x + m, both included, with at most k sweepers in it.
    TMTAdRandom r(1);
    QList<QVector<int>> p;
    TSweeperSearch::SearchCombinations(sorted, x, m, k, p, r);
    return p;
}

TEST(SweeperSearch, RecordsSetsAtTheirFirstFittingSize)
{
    // 1500, 2500, 4000 with fill 2000, two sweepers, margin 2000: X = 3000.
    EXPECT_EQ(Search({1500, 2500, 4000}, 3000, 2000, 2), (QList<QVector<int>>{{1, 0}, {2}}));
    // A lone fit excludes the longer sets that start with it.
    EXPECT_EQ(Search({1000, 3000}, 3000, 1000, 2), (QList<QVector<int>>{{1}}));
    // The window is 1000 to 1300: 700 + 500 = 1200 fits, neither does so alone, and 3000 is too
    // long. Within a set the higher index comes first.
    EXPECT_EQ(Search({500, 700, 3000}, 1000, 300, 3), (QList<QVector<int>>{{1, 0}}));
    // Deeper levels, up to five.
    EXPECT_EQ(Search({100, 100, 100, 100, 100, 100}, 600, 0, 5), QList<QVector<int>>{});
    // A margin of 0 demands the exact total. All five are needed for 500, so the same lengths with
    // at most four sweepers give nothing.
    EXPECT_EQ(Search({100, 100, 100, 100, 100}, 500, 0, 5), (QList<QVector<int>>{{4, 3, 2, 1, 0}}));
    EXPECT_EQ(Search({100, 100, 100, 100, 100}, 500, 0, 4), QList<QVector<int>>{});
}

// The window is 1500 to 2500 in both calls. The lengths are out of order on purpose, with the 9000
// standing before the 2000 that fits.
TEST(SweeperSearch, SingleSweepersDoNotStopAtATooLongOne)
{
    // With one sweeper per set the walk goes on past a long one.
    EXPECT_EQ(Search({1000, 9000, 2000}, 1500, 1000, 1), (QList<QVector<int>>{{2}}));
    // With more it ends there (the lengths are sorted in real use).
    EXPECT_EQ(Search({1000, 9000, 2000}, 1500, 1000, 2), QList<QVector<int>>{});
}

TEST(SweeperSearch, FindSweeperSortsPicksOneSetAndReturnsItsLength)
{
    TMTAdRandom r(5);
    // At most two sweepers per set and a margin of 2000. The window starts at the fill plus count
    // times margin over four, so a fill of 2000 gives 2000 + 2 * 2000 / 4 = 3000 and an end of
    // 5000.
    TSweeperSearch s(2, 2000, r);
    QStringList out;
    const int total = s.FindSweeper({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")},
                                    {4000, 1500, 2500}, out, 2000);
    // Names are sorted along with their lengths: a 1500, b 2500, c 4000. Either c alone or a with
    // b can be drawn, and both last 4000, so the test accepts each of them.
    EXPECT_EQ(s.Lst, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    if (out.size() == 1) {
        EXPECT_EQ(out, QStringList{QStringLiteral("c")});
        EXPECT_EQ(total, 4000);
    } else {
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(total, 4000);
    }
    QStringList none;
    // Nothing fits here, since 500 is below the window's start of 2001. The return value is then 0
    // and the list stays empty.
    EXPECT_EQ(s.FindSweeper({QStringLiteral("x")}, {500}, none, 1001), 0);
    EXPECT_TRUE(none.isEmpty());

    // Fill 1001 ms: the window is [2001, 4001].
    TSweeperSearch window(2, 2000, r);
    window.SetSweepers({QStringLiteral("edge1"), QStringLiteral("edge2"), QStringLiteral("out")}, {2001, 4001, 4002});
    // Both ends of the window belong to it, and 4002 misses it by one millisecond. The two edges
    // are not paired, because each reaches the start by itself.
    EXPECT_EQ(window.Combinations(1001), (QList<QVector<int>>{{0}, {1}}));
}

TEST(SweeperSearch, BothSetsOfTheExampleAreChosenOverManyDraws)
{
    TMTAdRandom r(9);
    TSweeperSearch s(2, 2000, r);
    s.SetSweepers({QStringLiteral("1500"), QStringLiteral("2500"), QStringLiteral("4000")}, {1500, 2500, 4000});
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        QStringList out;
        EXPECT_EQ(s.FindSweeper(out, 2000), 4000);
        seen.insert(out.join(QLatin1Char('+')));
    }
    // Two sets but three texts: the pair turns up in both orders, so the order within the chosen
    // set is drawn too.
    EXPECT_EQ(seen, (QSet<QString>{QStringLiteral("4000"), QStringLiteral("2500+1500"), QStringLiteral("1500+2500")}));
}

// 300 short sweepers with a wide margin fit in millions of ways: the walk
// stops at its bound, every set it recorded fits, and the pick is one of
// them.
TEST(SweeperSearch, AWideSearchStopsAtItsBound)
{
    QVector<int> lengths;
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        lengths << 2000 + 10 * i;
        names << QString::number(lengths.last());
    }
    // This gives 22500, with the window ending at 32500. The longest sweeper lasts 4990, so four
    // reach at most 19960 and every fitting set has five.
    const int x = 10000 + 5 * 10000 / 4; // fill 10 s, five sweepers, margin 10 s
    auto fits = [&](const QVector<int>& set) {
        int sum = 0;
        for (int i : set)
            sum += lengths[i];
        return set.size() <= 5 && x <= sum && sum <= x + 10000;
    };
    TMTAdRandom draws(4);
    QList<QVector<int>> p;
    // False says that the walk was cut short. The sets recorded up to then are kept, and there are
    // exactly MaxMatches of them.
    EXPECT_FALSE(TSweeperSearch::SearchCombinations(lengths, x, 10000, 5, p, draws));
    EXPECT_EQ(p.size(), TSweeperSearch::MaxMatches);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), fits));
    // The bound on the sweepers looked at holds without a match (the
    // lengths are whole tens of milliseconds).
    QList<QVector<int>> none;
    // The window is the single value 22501, which no sum of multiples of ten can hit. As nothing
    // matches, the limit on matches cannot end the walk; the 5000 passed last does.
    EXPECT_FALSE(
        TSweeperSearch::SearchCombinations(lengths, x + 1, 0, 5, none, draws, TSweeperSearch::MaxMatches, 5000));
    EXPECT_TRUE(none.isEmpty());
    // A search that ends by itself is not bounded.
    QList<QVector<int>> small;
    EXPECT_TRUE(TSweeperSearch::SearchCombinations({1500, 2500, 4000}, 3000, 2000, 2, small, draws));

    TMTAdRandom r(3);
    TSweeperSearch s(5, 10000, r);
    s.SetSweepers(names, lengths);
    bool bounded = false;
    QStringList out;
    // The bound is reported through the last argument, and a set is still picked from what was
    // found.
    const int total = s.FindSweeper(out, 10000, &bounded);
    EXPECT_TRUE(bounded);
    EXPECT_GE(total, x);
    EXPECT_LE(total, x + 10000);
    EXPECT_GE(out.size(), 1);
    EXPECT_LE(out.size(), 5);
}

// Whether the walk records the set (indices into the ascending lengths):
// at most k sweepers, its total in the window, and no longer part of it
// (all but its shortest sweeper) already reaching the window's start.
bool Recordable(const QVector<int>& lengths, QVector<int> set, int x, int m, int k)
{
    std::sort(set.begin(), set.end());
    // Five is the limit even for a larger k, and an index that occurs twice would air one sweeper
    // twice in a block.
    if (set.isEmpty() || set.size() > std::min(k, 5) || std::adjacent_find(set.begin(), set.end()) != set.end())
        return false;
    qint64 sum = 0;
    for (int i : set)
        sum += lengths[i];
    // After the sort the first index is the shortest sweeper. With lengths 1000 and 3000, x = 3000
    // and m = 1000, both together make 4000 and lie in the window, but 4000 - 1000 already reaches
    // x, so the pair is refused and 3000 alone is accepted.
    return x <= sum && sum <= x + m && sum - lengths[set.first()] < x;
}

// The pick is uniform over every set the walk meets, not the first ones
// found, and a walk too long to finish meets sets of the whole pool: every
// sweeper that fits gets its turn, and none takes most blocks.
TEST(SweeperSearch, EverySweeperThatFitsCanAir)
{
    const struct {
        const char* Label;
        int Count;  // sweepers of 4.0 to 7.0 s
        int Most;   // per block
        int Margin;
        int Fill;
        int Blocks;
        int MinAired; // sweepers that air at least once
        int MaxBlocks; // blocks one sweeper airs in at most
    } cases[] = {
        {"30 sweepers, a walk that finishes", 30, 4, 5000, 10000, 2000, 30, 2000},
        {"300 sweepers, a wide margin", 300, 5, 10000, 10000, 238, 200, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        QVector<int> lengths;
        QStringList names;
        for (int i = 0; i < c.Count; ++i) {
            // Spreads the lengths evenly and ascending from 4000 to 7000, so a sweeper's index in
            // lengths is also its name and its place after sorting.
            lengths << 4000 + 3000 * i / (c.Count - 1);
            names << QString::number(i);
        }
        // The same window start as in the search: 15000 for the first case, ending at 20000, and
        // 22500 for the second, ending at 32500.
        const int x = c.Fill + c.Most * c.Margin / 4;
        TMTAdRandom r(11);
        TSweeperSearch s(c.Most, c.Margin, r);
        s.SetSweepers(names, lengths);
        for (const QVector<int>& set : s.Combinations(c.Fill))
            ASSERT_TRUE(Recordable(lengths, set, x, c.Margin, c.Most));
        QHash<QString, int> aired;
        for (int b = 0; b < c.Blocks; ++b) {
            QStringList out;
            ASSERT_GT(s.FindSweeper(out, c.Fill), 0);
            for (const QString& n : out)
                ++aired[n];
        }
        // Which sweepers some recordable set holds at all.
        int fitting = 0;
        // Asks merely whether the sweeper alone is not longer than the window's end. At 7000 at
        // most all of them pass, so the required number is MinAired itself in both cases.
        for (int i = 0; i < c.Count; ++i)
            fitting += lengths[i] <= x + c.Margin ? 1 : 0;
        EXPECT_GE(int(aired.size()), std::min(c.MinAired, fitting)) << aired.size() << " of " << fitting;
        int most = 0;
        for (int n : aired)
            most = std::max(most, n);
        // In the second case 238 blocks of four or five sweepers make 952 to 1190 airings, about 3
        // to 4 for each of the 300. A limit of 30 leaves room for chance and still catches a pick
        // that favours a few.
        EXPECT_LE(most, c.MaxBlocks);
    }
}

} // namespace
