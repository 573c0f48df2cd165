/*
 * Tests the choice of the next track on a fake host, first as a plain peek, then as an evaluation
 * that stores the result, and last with playlists and folders being expanded into tracks. The
 * tables rebuild the playlist for each row, set the current track, options and queue on the shared
 * host, and compare indexes, where -1 means no track. Since playlist and host live through a whole
 * test, each row has to undo what the row before it left behind. The random pick is state as well:
 * it is kept in the chooser until its index is set to -1, so the shuffle tests reset it by hand.
 * The later tests also read the host's logs, reports, posted messages and counters, whose order
 * matters.
 */
#include "Common/audio/audio_nexttrack.h"

#include "Common/audio/sv_trackselector.h"
#include "tests/Common/audio/audio_playlisttestenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QSet>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::ElementsAre;

namespace {

// Playlist lines by letter: t a track, c a comment, s a scheduled track,
// x a command line.
void Build(svtest::PlaylistTestBase& t, TPlaylist& pl, const char* kinds)
{
    (void)t;
    // The position goes into the file name, so "ttct" gives /m/0.mp3, /m/1.mp3, /n/note2.comment
    // and /m/3.mp3. Command lines are the exception, as each x is the same "stop".
    for (int i = 0; kinds[i]; ++i) {
        const char k = kinds[i];
        QString fn;
        // Both t and s fall to the default and get an ordinary track name; what sets s apart is
        // added after the item exists.
        switch (k) {
        case 'c': fn = QStringLiteral("/n/note%1.comment").arg(i); break;
        case 'x': fn = QStringLiteral("stop"); break;
        default: fn = QStringLiteral("/m/%1.mp3").arg(i);
        }
        TPlaylistItem* item = pl.AddTrack(fn, TPlaylistAddParams());
        // All s lines share event 1, so neighbouring ones form one block of the same event, which
        // the shuffle test relies on.
        if (k == 's') {
            item->Scheduled = true;
            item->EventId = 1;
        }
    }
}

class NextTrackTest : public svtest::PlaylistTestBase {
protected:
    int Index(const TPlaylistItem* item) const { return item ? pl->IndexOf(item) : -1; }
    // Gives the peeked track as an index, -1 for none. When there is a track, the playlist handed
    // back through the reference must be the fixture's own.
    int Peek()
    {
        TPlaylist* p = nullptr;
        TPlaylistItem* item = host.Choice.PeekNextTrack(p);
        if (item) {
            EXPECT_EQ(p, pl.get());
        }
        return Index(item);
    }
};

// ---------------------------------------------------------------------------
// The preview

TEST_F(NextTrackTest, PreviewFollowsOrderRepeatsBreaksAndTheQueue)
{
    // Row "comments are passed": with "ttct" and track 1 current, index 2 is a comment, so 3 is
    // expected. Row "repeat list from the end": "cttt" at 3 wraps to the top, passes the comment
    // at 0 and gives 1.
    struct TCase {
        const char* Name;
        const char* Kinds;
        int Current;     // -1: none
        int LastStarted; // the controller's last started index
        bool RepeatTrack, RepeatList, Break, ManualNext;
        int Queued;      // index put in the play queue, -1 none
        bool QueuePaused;
        int Expected;
    } cases[] = {
        {"in order", "tttt", 1, 1, false, false, false, false, -1, false, 2},
        {"comments are passed", "ttct", 1, 1, false, false, false, false, -1, false, 3},
        {"end of the list", "ttt", 2, 2, false, false, false, false, -1, false, -1},
        {"repeat list from the end", "cttt", 3, 3, false, true, false, false, -1, false, 1},
        {"repeat track", "ttt", 1, 1, true, false, false, false, -1, false, 1},
        {"repeat track, manual next", "ttt", 1, 1, true, false, false, true, -1, false, 2},
        {"repeat track on a command line", "txt", 1, 1, true, false, false, false, -1, false, 2},
        {"repeat track without any track", "ctt", -1, -1, true, false, false, false, -1, false, 1},
        {"after a stop the stopped track", "ttt", -1, 1, false, false, false, false, -1, false, 1},
        {"after a stop at the first track", "ttt", -1, 0, false, false, false, false, -1, false, 0},
        {"after a stop with a break and next", "ttt", -1, 1, false, false, true, true, -1, false, 2},
        {"after clearing above", "ctt", -1, -2, false, false, false, false, -1, false, 1},
        {"nothing started", "ctt", -1, -1, false, false, false, false, -1, false, 1},
        {"the queue first", "tttt", 0, 0, false, false, false, false, 3, false, 3},
        {"a paused queue", "tttt", 0, 0, false, false, false, false, 3, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        host.Queue.Clear();
        // The last row pauses the queue and others fill it, so both are put back before a row is
        // built.
        host.Queue.SetPause(false);
        Build(*this, *pl, c.Kinds);
        pl->SetCurrentTrack(c.Current >= 0 ? Item(c.Current) : nullptr);
        // Written after SetCurrentTrack so that the row's value stands whatever the calls before
        // it did. With no current track this index decides: 1 resumes at 1, while -1 and -2 lead
        // to the first playable line.
        host.Last.Index = c.LastStarted;
        host.Options_.SetOptions(c.RepeatTrack, false, c.RepeatList, c.Break);
        // Manual next overrules repeat track and break for one choice: "ttt" at 1 with repeat
        // track gives 1, but 2 with the flag set.
        host.Options_.SetManualNext(c.ManualNext);
        if (c.Queued >= 0)
            host.Queue.Add(pl.get(), Item(c.Queued));
        // The pause comes after the entry was added, so the paused row has a filled queue that is
        // passed over: entry 3 is ignored and list order gives 1.
        host.Queue.SetPause(c.QueuePaused);
        EXPECT_EQ(Peek(), c.Expected);
        // Two rows set the flag, and the peek itself is expected to use it up, so a manual next
        // acts on one choice only.
        EXPECT_FALSE(host.Options_.ManualNext());
    }
}

TEST_F(NextTrackTest, ShuffleKeepsScheduledBlocksInOrder)
{
    // In "tstt" the current track 1 is scheduled, so the line after it, 2, is taken and not a
    // random one. In "tts" the block ends the list and the choice wraps to 0.
    struct TCase {
        const char* Name;
        const char* Kinds;
        int Current;
        int Expected; // -2: a random track
        bool Shuffled; // the shuffle rule ran and noted its choice
    } cases[] = {
        {"a playing block goes on in order", "tstt", 1, 2, true},
        {"a playing block at the end restarts at the top", "tts", 2, 0, true},
        {"a block that comes next is not shuffled into", "tsst", 0, 1, false},
        {"otherwise a random pick", "tttttt", 2, -2, true},
    };
    host.Options_.SetShuffle(true);
    // A fixed seed makes the random picks the same on every run.
    SeedTrackSelectorRandom(11);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        Build(*this, *pl, c.Kinds);
        pl->SetCurrentTrack(Item(c.Current));
        // Drops the pick of the row before. Otherwise it could be reused, and the check on
        // Shuffled could not tell an old note from a new one.
        host.Choice.RandomTrack().Index = -1;
        const int got = Peek();
        // The exact pick depends on the generator, so the random row only asks for an index inside
        // the list.
        if (c.Expected == -2)
            EXPECT_TRUE(got >= 0 && got < pl->Count());
        else
            EXPECT_EQ(got, c.Expected);
        // For "tsst" at 0 the answer is 1 but the note must still be -1: the scheduled block was
        // taken without the shuffle rule making a choice.
        EXPECT_EQ(host.Choice.RandomTrack().Index, c.Shuffled ? got : -1);
    }
}

TEST_F(NextTrackTest, ARandomPickHoldsUntilTheNextStartAndIsAlwaysPlayable)
{
    // Tracks stand at 0, 2, 4, 5, 6 and 8 and comments at 1, 3 and 7, which is where the count of
    // 6 below comes from.
    Build(*this, *pl, "tctctttct");
    pl->SetCurrentTrack(Item(0));
    host.Options_.SetShuffle(true);
    SeedTrackSelectorRandom(3);
    const int first = Peek();
    ASSERT_GE(first, 0);
    // The pick is kept as index and item id together. The id is what later reveals that another
    // item has taken over the index.
    EXPECT_EQ(host.Choice.RandomTrack().ItemId, Item(first)->ItemId);
    // Peeking must have no effect on the pick, or the track shown as next would differ from the
    // one that starts.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Peek(), first);

    QSet<int> seen;
    // Sixty draws with the fixed seed are enough to reach all six tracks. The current track 0 is
    // among them, so shuffle may pick it again.
    for (int start = 0; start < 60; ++start) {
        host.Choice.RandomTrack().Index = -1; // what each start does
        const int pick = Peek();
        ASSERT_GE(pick, 0);
        EXPECT_TRUE(Item(pick)->Playable()) << pick;
        seen.insert(pick);
    }
    EXPECT_EQ(seen.size(), 6); // every track, no comment

    // A pick whose item was replaced is not used again.
    host.Choice.RandomTrack().Index = -1;
    const int pick = Peek();
    // Swaps the picked item for a comment at the same index. The index alone still looks valid, so
    // only the stored item id can show that the pick has to be drawn again.
    pl->BeginUpdate();
    pl->DelTrack(pick);
    Add("/n/refill.comment", pick);
    pl->EndUpdate(0, false);
    const int again = Peek();
    EXPECT_NE(again, pick);
    EXPECT_TRUE(Item(again)->Playable());
}

// ---------------------------------------------------------------------------
// Evaluation

class FakeTrackList : public TTrackListBase {
public:
    // Each recorded call is one string with its flags written as 0 or 1, so a test can compare
    // calls, arguments and order in one go.
    QStringList Calls;
    // The two serials start equal, which stands for a choice that is up to date. A test makes them
    // differ to have the old choice dropped.
    qint32 Serial = 1;
    qint32 TLSerial = 1;

    QString GetNextTrack(const QString& FN, bool Del, bool NoMsg) override
    {
        Calls << QStringLiteral("GetNextTrack %1 %2 %3").arg(FN).arg(int(Del)).arg(int(NoMsg));
        return QStringLiteral("/m/chosen.mp3");
    }
    QString PeekNextTrack(const QString&) override { return QString(); }
    bool TrackSelected(const QString&) override { return false; }
    void InvalidateTL(const QString& FN) override { Calls << "InvalidateTL " + FN; }
    QString GetAnyTrack(const QString&) override { return QString(); }
    // Only records the request and sends no answer, so the caller is left in the state of waiting
    // for the track list.
    void GetNextTrackThrd(HWND AWndHandle, const QString& AFN, bool ARemoveFromList, bool ANoErrMsg) override
    {
        Calls << QStringLiteral("GetNextTrackThrd %1 %2 %3 %4")
                     .arg(AWndHandle)
                     .arg(AFN)
                     .arg(int(ARemoveFromList))
                     .arg(int(ANoErrMsg));
    }
    qint32 GetSerialNumber() override { return Serial; }
    qint32 GetTLSerialNumber(const QString&) override { return TLSerial; }
};

TEST_F(NextTrackTest, EvaluationSetsTheNextTrackAndAnnouncesIt)
{
    AddTracks(3);
    pl->SetCurrentTrack(Item(0));
    // A leftover file name from an earlier choice; the evaluation has to set it back to the item's
    // own FN.
    Item(1)->T.Filename = "/m/stale.mp3";
    host.Choice.EvaluateNextTrack();
    EXPECT_EQ(host.NextTrack(), Item(1));
    EXPECT_EQ(host.NextPlaylist(), pl.get());
    EXPECT_EQ(Item(1)->T.Filename, Item(1)->FN);
    EXPECT_EQ(host.NextUpdates, 1);
    EXPECT_EQ(host.EvalTimerOff, 1);
    EXPECT_TRUE(host.Log.contains("EvaluateNextTrack-In"));
    EXPECT_TRUE(host.Log.contains("EvaluateNextTrack-Out(2)"));

    // With a break the evaluated track stays as it is.
    host.Options_.SetBreak(true);
    pl->SetCurrentTrack(Item(1));
    host.Choice.EvaluateNextTrack(); // the option change invalidated it
    EXPECT_EQ(host.NextTrack(), nullptr);
    // The break gives no next track, and manual next lifts it for one evaluation, so the track
    // after the current 1 is found at 2.
    host.Options_.SetManualNext(true);
    host.Choice.EvaluateNextTrack();
    EXPECT_EQ(host.NextTrack(), Item(2));
}

TEST_F(NextTrackTest, TrackListEntriesAreAskedForAhead)
{
    FakeTrackList list;
    host.Tracks = &list;
    Add("/m/a.mp3");
    TPlaylistItem* tl = Add("/music/rock*04");
    tl->TrackTitle = "old choice";
    pl->SetCurrentTrack(Item(0));
    // The entry's serial is now 2 against 1 for the list, so the evaluation must first invalidate
    // the entry, then ask for a new choice and clear the old title. The flags 0 and 1 in the
    // request mean: do not remove from the list, and show no error message.
    list.TLSerial = 2;

    host.Choice.EvaluateNextTrack();
    EXPECT_THAT(list.Calls, ElementsAre("InvalidateTL /music/rock*04",
                                        QStringLiteral("GetNextTrackThrd %1 /music/rock*04 0 1").arg(host.Window)));
    EXPECT_EQ(tl->TrackTitle, "");
    EXPECT_EQ(host.NextUpdates, 0); // the track list answers later

    list.Calls.clear();
    list.TLSerial = 1;
    // In a mixdown the evaluation uses the direct call, not the one that answers later, so the
    // next track is announced before it returns. The serials match again, hence no InvalidateTL
    // this time.
    host.Mixdown = true;
    host.Choice.EvaluateNextTrack();
    EXPECT_THAT(list.Calls, ElementsAre("GetNextTrack /music/rock*04 0 1"));
    EXPECT_EQ(host.NextUpdates, 1);
}

TEST_F(NextTrackTest, PrevGoesToTheNearestPlayableTrackOrStays)
{
    // In "tct" from 2 the comment at 1 is passed and 0 is found. From index 0 there is nothing
    // before, which gives -1 and no wrap to the end.
    struct TCase {
        const char* Kinds;
        int Current;
        int Expected;
    } cases[] = {
        {"tct", 2, 0},
        {"cct", 2, -1}, // only unplayable lines before it: stay
        {"tt", 0, -1},
        {"ttt", 2, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kinds);
        pl->ClearPlaylist(cfAll);
        Build(*this, *pl, c.Kinds);
        pl->SetCurrentTrack(Item(c.Current));
        EXPECT_EQ(host.Choice.PrevTrackIndex(), c.Expected);
        // The method only reports an index; moving there is left to the caller.
        EXPECT_EQ(pl->CurrentTrack(), Item(c.Current));
    }
    host.Current = nullptr;
    EXPECT_EQ(host.Choice.PrevTrackIndex(), -1);
}

TEST_F(NextTrackTest, LookAheadPastTheNextTrack)
{
    // Expected is the track after the next one. In "tctt" from 0 the next is 2, so 3 is expected;
    // in "cttt" from 2 with repeat list the next is 3, and the wrap passes the comment to reach 1.
    struct TCase {
        const char* Name;
        const char* Kinds;
        int Current;
        bool RepeatTrack, Shuffle, RepeatList;
        int Queued1, Queued2;
        int Expected;
    } cases[] = {
        {"in order", "tctt", 0, false, false, false, -1, -1, 3},
        {"repeat track", "ttt", 0, true, false, false, -1, -1, 0},
        {"repeat list wraps", "cttt", 2, false, false, true, -1, -1, 1},
        {"end of the list", "ttt", 1, false, false, false, -1, -1, -1},
        {"the second queued entry", "tttt", 0, false, false, false, 3, 1, 1},
        {"shuffle gives nothing", "tttt", 0, false, true, false, -1, -1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        host.Queue.Clear();
        Build(*this, *pl, c.Kinds);
        pl->SetCurrentTrack(Item(c.Current));
        host.Options_.SetOptions(c.RepeatTrack, false, c.RepeatList, false);
        // The first entry becomes the next track and the second the one after it, so a row that
        // sets Queued1 must set Queued2 too.
        if (c.Queued1 >= 0) {
            host.Queue.Add(pl.get(), Item(c.Queued1));
            host.Queue.Add(pl.get(), Item(c.Queued2));
        }
        host.Choice.EvaluateNextTrack();
        ASSERT_NE(host.NextTrack(), nullptr);
        // Shuffle is switched on after an evaluation in list order, and the second evaluation
        // works under it. A next track still exists then, but none is known beyond it.
        host.Options_.SetShuffle(c.Shuffle);
        host.Choice.EvaluateNextTrack();
        if (c.Shuffle) {
            ASSERT_NE(host.NextTrack(), nullptr);
        }
        EXPECT_EQ(Index(host.Choice.NextTrack2()), c.Expected);
        host.Options_.SetShuffle(false);
    }
    // After a reset there is no evaluated track to look ahead from, so the answer is null.
    host.Choice.Reset();
    EXPECT_EQ(host.Choice.NextTrack2(), nullptr);
}

// ---------------------------------------------------------------------------
// Expanding playlists and folders

class ExpandTest : public NextTrackTest {
protected:
    QString WriteList(const QString& name, const QByteArray& text)
    {
        const QString fn = Path(name);
        svtest::WriteFileBytes(fn, text);
        return fn;
    }
    std::vector<std::pair<QString, int>> Reports() const { return host.Reports; }
};

TEST_F(ExpandTest, APlaylistLineBecomesItsTracksInPlace)
{
    const QString list = WriteList("show.m3u", "#EXTM3U\n/m/a.mp3\n/m/b.mp3\n");
    Add("/m/t0.mp3");
    TPlaylistItem* line = Add(list);
    // These fields sit on the playlist line only. Both tracks read from the list must carry them
    // afterwards, or the expanded part would drop out of its scheduled event.
    line->Scheduled = true;
    line->EventId = 3;
    line->DurationLimit = 600000;
    line->BroadcastTitle = "Show";
    Add("/m/t2.mp3");
    pl->SetCurrentTrack(Item(0));
    host.Log.clear();
    host.Reports.clear();

    host.Choice.EvaluateNextTrack();
    // Three lines become four: the list line goes and its two tracks take its place, so the first
    // of them, at index 1, is the next track.
    EXPECT_THAT(Lines(), ElementsAre("/m/t0.mp3", "/m/a.mp3", "/m/b.mp3", "/m/t2.mp3"));
    EXPECT_EQ(host.NextTrack(), Item(1));
    for (int i : {1, 2}) {
        EXPECT_TRUE(Item(i)->Scheduled);
        EXPECT_EQ(Item(i)->EventId, 3);
        EXPECT_EQ(Item(i)->DurationLimit, 600000);
        EXPECT_EQ(Item(i)->BroadcastTitle, "Show");
    }
    EXPECT_EQ(host.Reports, (std::vector<std::pair<QString, int>>{
                                {"Inserting playlist: " + list, 2}, {"Inserted 2 tracks.", 2}}));
    // The tracks went in before the line was deleted.
    EXPECT_EQ(host.ChangeIds(), (std::vector<int>{8, 7}));
}

TEST_F(ExpandTest, AMissingPlaylistOrFolderKeepsItsLine)
{
    // The second path lacks its folder as well as its file; both must end the same way.
    for (const QString& missing : {Path("none.m3u"), Path("nofolder/x.m3u8")}) {
        SCOPED_TRACE(missing.toStdString());
        pl->ClearPlaylist(cfAll);
        host.Reports.clear();
        Add("/m/t0.mp3");
        Add(missing);
        Add("/m/t2.mp3");
        pl->SetCurrentTrack(Item(0));
        host.Choice.EvaluateNextTrack();
        EXPECT_THAT(Lines(), ElementsAre("/m/t0.mp3", missing, "/m/t2.mp3"));
        // The line stays for the user but is marked as skipped, and the same evaluation goes on to
        // the track behind it without posting a message.
        EXPECT_EQ(Item(1)->Kind, ikSkipTrack);
        EXPECT_EQ(host.NextTrack(), Item(2));
        EXPECT_EQ(host.Reports.back(), std::make_pair("Playlist/folder does not exist: " + missing, 0));
        EXPECT_TRUE(host.Posted.empty());
    }
}

TEST_F(ExpandTest, AFolderLineAndItsQueuedTracks)
{
    const QString dir = Path("folder");
    QDir().mkpath(dir);
    for (const char* f : {"f1.mp3", "f2.mp3", "f3.mp3"})
        svtest::WriteFileBytes(dir + "/" + f, "x");
    Add("/m/t0.mp3");
    TPlaylistItem* folder = Add(dir);
    Add("/m/t2.mp3");
    pl->SetCurrentTrack(Item(0));
    host.Queue.Add(pl.get(), folder);
    host.Queue.Add(pl.get(), Item(2));
    host.Reports.clear();

    EXPECT_EQ(host.Choice.ExpandPlaylistItem(pl.get(), 1), 3);
    ASSERT_EQ(pl->Count(), 5);
    // Sorted before comparing, so the test does not depend on the order in which the folder's
    // files were inserted.
    QStringList inserted = {Item(1)->FN, Item(2)->FN, Item(3)->FN};
    inserted.sort();
    EXPECT_EQ(inserted, QStringList({dir + "/f1.mp3", dir + "/f2.mp3", dir + "/f3.mp3"}));
    EXPECT_EQ(host.Reports.front(), std::make_pair("Inserting from folder: " + dir, 2));
    // The folder's queue entry went with it; the tracks after the first follow.
    ASSERT_EQ(host.Queue.Count(), 3);
    // The queue held the folder and t2. The first inserted track, Item(1), gets no entry of its
    // own; Item(2) and Item(3) are appended behind t2, giving three entries.
    EXPECT_EQ(host.Queue.GetItem(0).Item->FN, "/m/t2.mp3");
    EXPECT_EQ(host.Queue.GetItem(1).Item, Item(2));
    EXPECT_EQ(host.Queue.GetItem(2).Item, Item(3));

    // The list has five lines, so index 9 is out of range and must raise, not be ignored.
    EXPECT_THROW(host.Choice.ExpandPlaylistItem(pl.get(), 9), EArgumentOutOfRangeException);
}

TEST_F(ExpandTest, APlaylistThatHoldsItselfIsGivenUp)
{
    // The entry is a relative name that leads back to the list itself, so each expansion replaces
    // the line with an equal one. The playlist stays at two lines, and only the depth limit ends
    // the loop.
    const QString loop = WriteList("loop.m3u", "#EXTM3U\nloop.m3u\n");
    Add("/m/t0.mp3");
    Add(loop);
    pl->SetCurrentTrack(Item(0));
    host.Choice.EvaluateNextTrack();
    EXPECT_EQ(host.Reports.back(),
              std::make_pair(QStringLiteral("Possible circular playlist reference detected. Moving to next track."), 0));
    EXPECT_THAT(host.Posted, ElementsAre(0));
    // Each round reports one inserted track, so this count shows that the limit was reached
    // exactly and not passed.
    EXPECT_EQ(std::count_if(host.Reports.begin(), host.Reports.end(),
                            [](const auto& r) { return r.first == "Inserted 1 tracks."; }),
              TNextTrackChoice::kMaxExpandDepth);
    EXPECT_EQ(pl->Count(), 2);
}

TEST(PlaylistOrFolderEntryTest, Kinds)
{
    QTemporaryDir dir;
    // Playlists are told by their extension in either case, and the file need not exist. A folder
    // has to exist, and a web address does not count even when it ends in .m3u.
    EXPECT_TRUE(IsPlaylistOrFolderEntry("/lists/a.M3U"));
    EXPECT_TRUE(IsPlaylistOrFolderEntry("/lists/a.m3u8"));
    EXPECT_TRUE(IsPlaylistOrFolderEntry(dir.path()));
    EXPECT_FALSE(IsPlaylistOrFolderEntry("http://radio.example/list.m3u"));
    EXPECT_FALSE(IsPlaylistOrFolderEntry("/m/a.mp3"));
    EXPECT_FALSE(IsPlaylistOrFolderEntry(dir.path() + "/missing"));
    EXPECT_FALSE(IsPlaylistOrFolderEntry(""));
}

} // namespace
