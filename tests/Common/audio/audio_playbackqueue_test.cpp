/*
 * Checks the playback queue, the playback option switches and the records kept for started,
 * preloaded and randomly selected tracks. The fixture supplies a host that owns the queue and a
 * playlist; a test edits either one, reads the queue back as text lines, and compares the host's
 * change counter before and after to prove how often a change was announced. The queue holds
 * pointers to playlist items that it does not own, so several tests delete items or whole
 * playlists and check which entries go. The option and record tests build their own small hosts
 * and playlists.
 */
#include "Common/audio/audio_playbackqueue.h"

#include "Common/audio/sv_trackselector.h"
#include "tests/Common/audio/audio_playlisttestenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;

namespace {

class PlaybackQueueTest : public svtest::PlaylistTestBase {
protected:
    // Renders every entry as its file name, with an asterisk behind scheduled ones, so one
    // comparison covers order and flag. It reads through the item pointer, so it may run only
    // while each queued item is alive.
    QStringList QueueLines() const
    {
        QStringList l;
        for (int i = 0; i < host.Queue.Count(); ++i) {
            const TPlaybackQueueItem e = host.Queue.GetItem(i);
            l << e.Item->FN + (e.Scheduled ? "*" : "");
        }
        return l;
    }
};

TEST_F(PlaybackQueueTest, APausedQueueHandsOutNothingButKeepsItsEntries)
{
    AddTracks(3);
    TPlaybackQueue& q = host.Queue;
    q.Add(pl.get(), Item(1));
    q.AddFirst(pl.get(), Item(2));
    EXPECT_THAT(QueueLines(), ElementsAre("/m/t2.mp3", "/m/t1.mp3"));
    EXPECT_TRUE(q.ActiveQueue());

    q.SetPause(true);
    EXPECT_FALSE(q.ActiveQueue());
    // While paused, both forms of Get return an empty entry. Count and GetItem ignore the pause,
    // which shows that the two entries are still there.
    EXPECT_EQ(q.Get(true, 0).Item, nullptr);
    EXPECT_EQ(q.Get(false, 0).Playlist, nullptr);
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.GetItem(0).Item, Item(2));
    q.SetPause(false);

    // With true the entry is also taken out: the count goes from 2 to 1.
    const TPlaybackQueueItem head = q.Get(true, 0);
    EXPECT_EQ(head.Item, Item(2));
    EXPECT_EQ(head.Playlist, pl.get());
    EXPECT_EQ(q.Count(), 1);
    // An index past the end gives an empty entry from Get, but an exception from GetItem and
    // Delete.
    EXPECT_EQ(q.Get(false, 5).Item, nullptr);
    EXPECT_THROW(q.GetItem(5), EListError);
    EXPECT_THROW(q.Delete(-1), EListError);
}

TEST_F(PlaybackQueueTest, ScheduledBlocksQueueAtTheHeadOrBehindTheScheduledOnes)
{
    Add("/m/plain.mp3");
    // The shared EventId makes these three one block, at playlist indexes 1 to 3; index 0 is the
    // plain track and index 4 a block of its own.
    for (const char* fn : {"/m/b1.mp3", "/m/b2.mp3", "/m/b3.mp3"})
        Add(fn)->EventId = 5;
    Add("/m/other.mp3")->EventId = 6;

    struct TCase {
        bool AfterScheduled, OnlyFirst;
        QStringList Expected;
    } cases[] = {
        {true, false, {"/m/other.mp3*", "/m/b1.mp3*", "/m/b2.mp3*", "/m/b3.mp3*", "/m/plain.mp3"}},
        {false, false, {"/m/b1.mp3*", "/m/b2.mp3*", "/m/b3.mp3*", "/m/other.mp3*", "/m/plain.mp3"}},
        {true, true, {"/m/other.mp3*", "/m/b1.mp3*", "/m/plain.mp3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected.join(' ').toStdString());
        TPlaybackQueue& q = host.Queue;
        q.Clear();
        q.Add(pl.get(), Item(0));
        q.AddScheduled(pl.get(), 4, false, true); // one scheduled entry at the head
        // Taken after the set-up, so the block counts as a single change even when it adds three
        // entries.
        const int changes = host.QueueChanges;
        // The queue holds other* and plain here. Behind the scheduled ones gives other*, b1*, b2*,
        // b3*, plain; at the head gives b1* to b3* before other*; only the first adds b1* alone.
        q.AddScheduled(pl.get(), 1, c.AfterScheduled, c.OnlyFirst);
        EXPECT_EQ(QueueLines(), c.Expected);
        EXPECT_EQ(host.QueueChanges, changes + 1);
        EXPECT_FALSE(q.QueuedScheduledOnly());
    }

    TPlaybackQueue& q = host.Queue;
    q.Clear();
    q.AddScheduled(pl.get(), 9, false, false); // outside the playlist
    q.SetPause(true);
    q.AddScheduled(pl.get(), 1, false, false); // paused
    q.SetPause(false);
    EXPECT_EQ(q.Count(), 0);
    // Index 3 is the last item of its block. The entries run from the given index onwards, so b1
    // and b2 are not fetched, and the other EventId behind it ends the block.
    q.AddScheduled(pl.get(), 3, false, false);
    EXPECT_THAT(QueueLines(), ElementsAre("/m/b3.mp3*"));
    EXPECT_TRUE(q.QueuedScheduledOnly());
}

TEST_F(PlaybackQueueTest, DeleteByPlaylistTakesTheFirstMatch)
{
    AddTracks(3);
    TPlaylist other;
    TPlaylistItem* o = other.AddTrack("/o/x.mp3", TPlaylistAddParams());
    TPlaybackQueue& q = host.Queue;
    q.Add(&other, o);
    q.Add(pl.get(), Item(0));
    q.Add(pl.get(), Item(1));
    q.Add(pl.get(), Item(0));

    int changes = host.QueueChanges;
    // A null item matches any entry of that playlist. The first one is t0 at position 1; the entry
    // of the other playlist before it is passed over.
    q.Delete(pl.get(), nullptr);
    EXPECT_THAT(QueueLines(), ElementsAre("/o/x.mp3", "/m/t1.mp3", "/m/t0.mp3"));
    // Now t1 stands before the remaining t0, so the item has to match as well as the playlist.
    q.Delete(pl.get(), Item(0));
    EXPECT_THAT(QueueLines(), ElementsAre("/o/x.mp3", "/m/t1.mp3"));
    EXPECT_EQ(host.QueueChanges, changes + 2);
    changes = host.QueueChanges;
    q.Delete(pl.get(), Item(2)); // not queued: no change
    EXPECT_EQ(host.QueueChanges, changes);
    EXPECT_TRUE(q.Queued(pl.get(), Item(1)));
    EXPECT_FALSE(q.Queued(&other, Item(1)));

    q.Insert(1, {pl.get(), Item(2), true});
    EXPECT_THAT(QueueLines(), ElementsAre("/o/x.mp3", "/m/t2.mp3*", "/m/t1.mp3"));
    // Three entries are queued, so index 4 lies beyond the end.
    EXPECT_THROW(q.Insert(4, {}), EListError);
}

TEST_F(PlaybackQueueTest, CleanupDropsGoneItemsAndPlaylistsOnce)
{
    AddTracks(3);
    TPlaybackQueue& q = host.Queue;
    auto other = std::make_unique<TPlaylist>();
    TPlaylistItem* o = other->AddTrack("/o/x.mp3", TPlaylistAddParams());
    q.Add(pl.get(), Item(0));
    q.Add(other.get(), o);
    q.Add(pl.get(), Item(2));
    // From here until Cleanup has run, QueueLines must not be called: it would read through
    // pointers to items that are gone.
    other.reset();

    TPlaylistItem* gone = Item(0);
    pl->BeginUpdate(); // keep the playlist's own clean-up out of the way
    pl->Remove(gone);
    // Taken after the removal, so only Cleanup is measured. It announces one change for all it
    // drops, and a second run that finds nothing announces none.
    const int changes = host.QueueChanges;
    q.Cleanup();
    EXPECT_THAT(QueueLines(), ElementsAre("/m/t2.mp3"));
    EXPECT_EQ(host.QueueChanges, changes + 1);
    q.Cleanup();
    EXPECT_EQ(host.QueueChanges, changes + 1);
    pl->EndUpdate(0, false);

    // A host's own list decides which playlists exist.
    q.OnGetPlaylistList = [](TPlaylistList& list) { list.clear(); };
    // The playlist itself is still alive, but the host's list is empty, so its last entry goes
    // too.
    q.Cleanup();
    EXPECT_EQ(q.Count(), 0);
}

TEST_F(PlaybackQueueTest, ARemovedItemLeavesTheQueueThroughThePlaylist)
{
    AddTracks(2);
    host.Queue.Add(pl.get(), Item(1));
    // No Cleanup call follows: outside a batch, the deletion itself has to clear the queue entry.
    pl->DelTrack(1);
    EXPECT_EQ(host.Queue.Count(), 0);
}

// ---------------------------------------------------------------------------
// Options

TEST(PlaybackOptionsTest, EverySwitchLogsAndInvalidatesTheNextTrack)
{
    svtest::TFakePlayback host;
    TPlaybackOptions& o = host.Options_;
    o.SetRepeatTrack(true);
    o.SetShuffle(true);
    o.SetRepeatList(true);
    o.SetBreak(true);
    EXPECT_THAT(host.Log, ElementsAre("Opt:Rpt", "Opt:Shf", "Opt:Rpl", "Opt:Brk"));
    EXPECT_EQ(host.Invalidations, 4);
    EXPECT_TRUE(o.RepeatTrack() && o.Shuffle() && o.RepeatList() && o.Break());

    // The arguments are repeat track, shuffle, repeat list and break. All four are set with one
    // log line and one invalidation, so the total goes from 4 to 5.
    o.SetOptions(false, true, false, true);
    EXPECT_EQ(host.Log.last(), "Opt:All");
    EXPECT_EQ(host.Invalidations, 5);
    EXPECT_FALSE(o.RepeatTrack());
    EXPECT_TRUE(o.Shuffle());
    EXPECT_FALSE(o.RepeatList());
    EXPECT_TRUE(o.Break());

    // This switch is the exception: it leaves the chosen next track valid, so the count stays at
    // 5.
    o.SetManualNext(true);
    EXPECT_EQ(host.Invalidations, 5);

    // Without a host there is nobody to log to or invalidate, and the setter must still store its
    // value.
    TPlaybackOptions unlinked;
    unlinked.SetShuffle(true);
    EXPECT_TRUE(unlinked.Shuffle());
}

// ---------------------------------------------------------------------------
// Records

TEST(PlaybackRecordsTest, StartedTrackKeepsItsOwnCopy)
{
    TPlaylist playlist;
    TPlaylistItem* item = playlist.AddTrack("/m/a.mp3", TPlaylistAddParams());
    item->Scheduled = true;
    item->FadeInFixed = 250;

    TPlaybackStartedTrack r;
    r.Init();
    // Differs from the index given to Update on purpose, to tell Index and OriginalIndex apart.
    r.Index = 4;
    r.Update(&playlist, item, 0);
    EXPECT_EQ(r.OriginalItem, item);
    EXPECT_EQ(r.OriginalIndex, 0);
    EXPECT_EQ(r.Index, 4); // Update leaves it
    ASSERT_TRUE(r.Item);
    EXPECT_NE(r.Item.get(), item);
    EXPECT_EQ(r.Item->ItemId, item->ItemId);
    EXPECT_TRUE(r.Item->Scheduled);
    EXPECT_EQ(r.Item->FadeInFixed, 250);

    r.SetFileType(3);
    TPlaybackStartedTrack copy;
    // Assign clones the item instead of sharing it, so each record owns its copy and can be reset
    // alone.
    copy.Assign(r);
    EXPECT_EQ(copy.FileType, 3);
    EXPECT_EQ(copy.Playlist, &playlist);
    ASSERT_TRUE(copy.Item);
    EXPECT_NE(copy.Item.get(), r.Item.get());

    playlist.DelTrack(0);
    EXPECT_EQ(copy.Item->FN, "/m/a.mp3"); // the copy outlives the item

    // The playlist item is already deleted, so Reset may only drop the OriginalItem pointer, not
    // read through it. Index survives, as it does in Update.
    r.Reset();
    EXPECT_EQ(r.Item, nullptr);
    EXPECT_EQ(r.OriginalItem, nullptr);
    EXPECT_EQ(r.Playlist, nullptr);
    EXPECT_EQ(r.Index, 4);
    r.Update(&playlist, nullptr, -1);
    EXPECT_EQ(r.Item, nullptr);
}

TEST(PlaybackRecordsTest, PreloadedTrackChecksTheFileAndTheEngine)
{
    TPreloadedTrack p;
    EXPECT_FALSE(p.Check(""));
    p.FN = "/m/Song.mp3";
    EXPECT_FALSE(p.Check("/m/Song.mp3")); // no engine
    p.E = std::make_unique<svtest::TFakeEngine>();
    EXPECT_TRUE(p.Check("/m/Song.mp3"));
    // File names are compared as the file system does: case counts here.
    EXPECT_FALSE(p.Check("/m/song.mp3"));
    EXPECT_FALSE(p.Check("/m/Other.mp3"));

    p.TrackData = std::make_unique<TTrackData>();
    p.NeedSendTitle = true;
    p.StreamTitle = "Title";
    p.T.Title = "x";
    p.TagReadRes = 3;
    // Engine and track data are moved out first, as by a player that takes over the preloaded
    // track; the engine must outlive the Reset(false) that clears the rest.
    std::unique_ptr<TMixEngine> taken = std::move(p.E);
    std::unique_ptr<TTrackData> data = std::move(p.TrackData);
    p.Reset(false);
    EXPECT_TRUE(p.FN.isEmpty());
    EXPECT_TRUE(p.StreamTitle.isEmpty());
    EXPECT_FALSE(p.NeedSendTitle);
    EXPECT_EQ(p.TagReadRes, 0);
    EXPECT_EQ(p.T, TPlaylistEntry());
    EXPECT_TRUE(taken);

    // The engine goes back in so that Reset(true) has an engine and an artwork buffer to free.
    p.E = std::move(taken);
    p.Artwork = std::make_unique<QBuffer>();
    p.Reset(true);
    EXPECT_EQ(p.E, nullptr);
    EXPECT_EQ(p.Artwork, nullptr);
}

TEST_F(PlaybackQueueTest, RandomTrackSelectorFollowsThePlaylist)
{
    AddTracks(3);
    TSelectedRandomTrack r;
    r.InitSelector(pl.get());
    ASSERT_TRUE(r.Selector);
    EXPECT_EQ(r.Selector->SelectionAlgo(), stWeighted);
    EXPECT_EQ(r.Selector->TrackCount(), 3);
    EXPECT_EQ(r.Playlist, pl.get());

    // A fixed seed makes the two selections repeatable; they give the selector a state that could
    // be lost.
    SeedTrackSelectorRandom(7);
    r.Selector->SelectTrack(0);
    r.Selector->SelectTrack(0);
    const int base = r.Selector->BaseWeight();
    TTrackSelector* selector = r.Selector.get();
    r.InitSelector(pl.get()); // same playlist and count: the state stays
    EXPECT_EQ(r.Selector.get(), selector);
    EXPECT_EQ(r.Selector->BaseWeight(), base);

    Add("/m/more.mp3");
    // The count went from 3 to 4, so the selector starts afresh and the base weight is 0 again.
    r.InitSelector(pl.get());
    EXPECT_EQ(r.Selector->TrackCount(), 4);
    EXPECT_EQ(r.Selector->BaseWeight(), 0);

    // Four tracks, exactly as many as the first playlist has now, so only the changed playlist can
    // cause the new start.
    TPlaylist other;
    other.AddTrack("/o/1.mp3", TPlaylistAddParams());
    other.AddTrack("/o/2.mp3", TPlaylistAddParams());
    other.AddTrack("/o/3.mp3", TPlaylistAddParams());
    other.AddTrack("/o/4.mp3", TPlaylistAddParams());
    r.Selector->SelectTrack(0);
    r.InitSelector(&other); // same count, another playlist
    EXPECT_EQ(r.Playlist, &other);
    for (const TTrackSelector::TTrack& t : r.Selector->Tracks())
        EXPECT_EQ(t.N, 0);
}

} // namespace
