/*
 * Checks a playlist and its items: cue points and durations, edits and their notifications, undo,
 * the walk to the next playable line, hour markers, scheduled blocks, inserting list files and
 * folders, and background loading of track information. The shared fixture links one playlist to a
 * fake host; a test edits the playlist, then reads the remaining lines, the host's log and a
 * notification counter. Set-up edits notify as well, so tests clear the log or counter just before
 * the step they measure. Hour marker tests move a counter of milliseconds by hand, and loading
 * tests pump the event loop and can hold the reading thread at a chosen file.
 */
#include "Common/audio/audio_playlist.h"

#include "Common/audio/audio_playbackqueue.h"
#include "Common/audio/thrd_trackinfoload.h"
#include "tests/Common/audio/audio_playlisttestenv.h"
#include "Common/database/sv_databaseparams.h"
#include "Common/database/sv_trackinfo.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_streambytes.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QLocale>
#include <QSet>
#include <QTime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using ::testing::ElementsAre;

namespace {

using svtest::TStreamBytes;

using svtest::At;

// Adds nothing to the base; it gives these tests a suite name of their own, and the insert and
// load fixtures build on it.
class PlaylistTest : public svtest::PlaylistTestBase {};

// ---------------------------------------------------------------------------
// Items

TEST(PlaylistItemTest, PointsAndDurations)
{
    // A value of -1 means not set. The item's own cue point wins over the entry's, and without
    // either the track runs from 0 to its duration. In the third case the start 2000 comes from
    // the entry and the end 150000 from the item, which leaves 148000. For the last two lines the
    // length comes from the text instead: 30 seconds give 30000, and 5 minutes give 300000.
    struct TCase {
        const char* FN;
        int ItemCueIn, EntryCueIn, ItemCueOut, EntryCueOut, Duration;
        int Start, End, Length;
    } cases[] = {
        {"/m/a.mp3", -1, -1, -1, -1, 180000, 0, 180000, 180000},
        {"/m/a.mp3", 1000, 2000, -1, 170000, 180000, 1000, 170000, 169000},
        {"/m/a.mp3", -1, 2000, 150000, 170000, 180000, 2000, 150000, 148000},
        // The time written in the entry: "#n" seconds, a plain n minutes.
        {"pause #30", -1, -1, -1, -1, 999, 0, 999, 30000},
        {"http://radio.example/live 5", -1, -1, -1, -1, 0, 0, 0, 300000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.FN) + " " + std::to_string(c.ItemCueIn));
        TPlaylistItem item;
        item.FN = QString::fromUtf8(c.FN);
        item.CueIn = c.ItemCueIn;
        item.T.CueIn = c.EntryCueIn;
        item.CueOut = c.ItemCueOut;
        item.T.CueOut = c.EntryCueOut;
        item.T.Duration = c.Duration;
        EXPECT_EQ(item.GetTrackStartPos(), c.Start);
        EXPECT_EQ(item.GetTrackEndPos(), c.End);
        EXPECT_EQ(item.GetDuration(), c.Length);
    }
}

TEST(PlaylistItemTest, TimingCountsOnlyLoadedPlayableItemsAndStreams)
{
    TPlaylistItem track;
    track.FN = QStringLiteral("/m/a.mp3");
    track.T.Duration = 60000;
    // The duration is known but not yet marked as loaded, so it does not count; once it is, 60000
    // ms give 60 seconds.
    EXPECT_EQ(track.TimingDurationSec(), 0);
    track.InfoLoaded = true;
    EXPECT_EQ(track.TimingDurationSec(), 60);
    track.Kind = ikComment;
    EXPECT_EQ(track.TimingDurationSec(), 0);

    TPlaylistItem stream;
    stream.FN = QStringLiteral("http://radio.example/live #90");
    // A stream needs no loaded information: the 90 seconds come from its own text.
    EXPECT_EQ(stream.TimingDurationSec(), 90);
}

TEST(PlaylistItemTest, IdsAreNeverReusedAndCopiesKeepThem)
{
    TPlaylistItem a;
    TPlaylistItem b;
    EXPECT_NE(a.ItemId, b.ItemId);
    a.NextTrackT = std::make_unique<TPlaylistEntry>();
    a.NextTrackT->Filename = QStringLiteral("/m/resolved.mp3");
    a.FadeInFixed = 300;
    // The copy keeps the id, so the same id can occur on two objects; what is never repeated is
    // the id of a newly made item.
    const TPlaylistItem copy(a);
    EXPECT_EQ(copy.ItemId, a.ItemId);
    EXPECT_EQ(copy.FadeInFixed, 300);
    ASSERT_TRUE(copy.NextTrackT);
    // The resolved entry is cloned, not shared, so neither item frees or changes the other's.
    EXPECT_NE(copy.NextTrackT.get(), a.NextTrackT.get());
    // FN was never set on these items, so the name comes from the resolved entry.
    EXPECT_EQ(copy.GetFilename(), QStringLiteral("/m/resolved.mp3"));
}

// ---------------------------------------------------------------------------
// Change operations and their notifications

TEST_F(PlaylistTest, EachOperationNotifiesOnceWithItsChangeId)
{
    struct TCase {
        const char* Name;
        std::function<void(TPlaylist&)> Op;
        int Id;
        // An empty list means that the lines are not compared. The exception is ClearPlaylist, id
        // 6, where empty is the expected result.
        QStringList Lines; // after the operation, when it says
        // Set for operations that run as a batch: the host then gets id 8, and the id given to
        // EndUpdate appears only in this log line.
        const char* EndUpdateLine = nullptr;
    };
    // Compares in ascending order. The -1 given to SortList turns the result round to t3, t2, t1,
    // t0.
    auto descending = [](int, const TPlaylistItem& a, const TPlaylistItem& b) { return a.FN.compare(b.FN); };
    const QString t0 = "/m/t0.mp3", t1 = "/m/t1.mp3", t2 = "/m/t2.mp3", t3 = "/m/t3.mp3";
    const TCase cases[] = {
        {"AddItem", [](TPlaylist& p) { p.AddItem(std::make_unique<TPlaylistItem>()); }, 1, {}},
        {"AddTrack", [](TPlaylist& p) { p.AddTrack("/m/x.mp3", TPlaylistAddParams()); }, 2, {}},
        {"Move", [](TPlaylist& p) { p.Move(0, 2); }, 3, {t1, t2, t0, t3}},
        {"Relocate", [](TPlaylist& p) { p.Relocate({1, 2}, 1); }, 4, {t0, t3, t1, t2}},
        {"Remove", [](TPlaylist& p) { EXPECT_EQ(p.Remove(p.GetPlaylistItem(1)), 1); }, 5, {t0, t2, t3}},
        {"ClearPlaylist", [](TPlaylist& p) { p.ClearPlaylist(cfAll); }, 6, QStringList()},
        {"DelTrack", [](TPlaylist& p) { p.DelTrack(0); }, 7, {t1, t2, t3}},
        {"Batch",
         [](TPlaylist& p) {
             // Two deletions inside one batch: the host hears of a single change with id 8, and 42
             // goes to the log.
             p.BeginUpdate();
             p.DelTrack(0);
             p.DelTrack(0);
             p.EndUpdate(42, true);
         },
         8,
         {t2, t3},
         "PlaylistEndUpdate; Id=42"},
        {"Exchange", [](TPlaylist& p) { p.Exchange(0, 3); }, 9, {t3, t1, t2, t0}},
        {"InsertItem",
         [](TPlaylist& p) {
             // The list takes over ownership, so the name is set before the item is moved in.
             auto item = std::make_unique<TPlaylistItem>();
             item->FN = "/m/new.mp3";
             p.InsertItem(std::move(item), 1);
         },
         10,
         {t0, "/m/new.mp3", t1, t2, t3}},
        {"SortList", [&](TPlaylist& p) { p.SortList(0, -1, descending); }, 11, {t3, t2, t1, t0}},
        {"Undo",
         [](TPlaylist& p) {
             // Only Undo itself has id 12. The two deletions before it notify on their own, which
             // is why three notifications are expected for this case.
             p.AddUndo();
             p.DelTrack(0);
             p.DelTrack(0);
             p.Undo();
         },
         12,
         {t0, t1, t2, t3}},
        {"InsertTracks",
         [](TPlaylist& p) {
             TPlaylistAddParams params;
             // The first argument is then the text of the list itself, not the name of a file.
             params.PlaylistDirectInput = true;
             params.Position = 1;
             EXPECT_EQ(p.InsertTracks("#EXTM3U\n/m/a.mp3\n/m/b.mp3\n", params), 2);
         },
         8,
         {t0, "/m/a.mp3", "/m/b.mp3", t1, t2, t3},
         "PlaylistEndUpdate; Id=3"},
        {"ClearScheduledTracks",
         [](TPlaylist& p) {
             // Writing the flag directly sends no notification, so the one that is counted comes
             // from the clearing.
             p.GetPlaylistItem(2)->Scheduled = true;
             p.ClearScheduledTracks(stAll);
         },
         8,
         {t0, t1, t3},
         "PlaylistEndUpdate; Id=2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        AddTracks(4);
        // Emptying and refilling the list notified several times, so log and counter start again
        // only now.
        host.Log.clear();
        notifications = 0;
        c.Op(*pl);
        const std::vector<int> ids = host.ChangeIds();
        // Only the last id is compared, because the Undo case also leaves the ids of its
        // deletions.
        EXPECT_THAT(ids.back(), c.Id);
        EXPECT_EQ(notifications, c.Id == 12 ? 3 : 1); // Undo's two deletes notify too
        if (!c.Lines.isEmpty() || c.Id == 6) {
            EXPECT_EQ(Lines(), c.Lines);
        }
        if (c.EndUpdateLine) {
            EXPECT_TRUE(host.Log.contains(QString::fromUtf8(c.EndUpdateLine)));
        }
        EXPECT_EQ(host.Changed.back(), pl.get());
    }
}

TEST_F(PlaylistTest, BatchesNotifyOnceAtTheOutermostChangedEnd)
{
    AddTracks(3);
    notifications = 0;
    host.Log.clear();

    pl->BeginUpdate();
    pl->BeginUpdate();
    pl->DelTrack(0);
    // Two levels are open, so this end closes just the inner one and its id 5 is never logged. The
    // outer end sends the one notification, with id 8 to the host and 6 in the log.
    pl->EndUpdate(5, true); // inner end
    EXPECT_EQ(notifications, 0);
    pl->EndUpdate(6, true);
    EXPECT_EQ(notifications, 1);
    EXPECT_THAT(host.ChangeIds(), ElementsAre(8));
    EXPECT_TRUE(host.Log.contains("PlaylistEndUpdate; Id=6"));
    EXPECT_FALSE(host.Log.contains("PlaylistEndUpdate; Id=5"));

    pl->BeginUpdate();
    pl->DelTrack(0);
    // With false the batch ends silently although a track was deleted, so the count stays at 1.
    pl->EndUpdate(7, false);
    EXPECT_EQ(notifications, 1);
}

TEST_F(PlaylistTest, AChangeWithoutAHandlerStillReachesTheController)
{
    pl->OnPlaylistChange = nullptr;
    AddTracks(2);
    pl->DelTrack(0);
    // Two additions and one deletion make three changes, all of them reported to the host although
    // the playlist's own handler is gone.
    EXPECT_EQ(host.Changed.size(), 3u);

    // Not linked and without a handler: the list just changes.
    TPlaylist alone;
    const qint64 before = alone.LastChanged();
    alone.AddTrack("/m/a.mp3", TPlaylistAddParams());
    alone.DelTrack(0);
    EXPECT_EQ(alone.Count(), 0);
    // The stamp must grow strictly, even with nobody to tell about the change.
    EXPECT_GT(alone.LastChanged(), before);
}

TEST_F(PlaylistTest, AddTrackPlacesAndClassifiesTheLine)
{
    AddTracks(3);
    // Position 5 lies outside a list of three, so the track is appended at index 3. The insertion
    // at 0 then moves it to 4, where it is checked.
    Add("/m/appended.mp3", 5);
    Add("/m/first.mp3", 0);
    EXPECT_EQ(Item(4)->FN, "/m/appended.mp3");
    EXPECT_EQ(Item(0)->FN, "/m/first.mp3");

    TPlaylistAddParams p;
    p.Scheduled = true;
    p.EventId = 7;
    p.EventName = "Block";
    p.DurationLimit = 90000;
    p.DTMFExit = "12";
    p.Expires = 45000.5;
    p.ExpireAction = 2;
    p.BroadcastTitle = "On air";
    TPlaylistItem* item = pl->AddTrack("/m/Artist - Song.mp3", p);
    EXPECT_EQ(item->T.Filename, item->FN);
    // The title is taken from the file name, without folder and extension, until track information
    // is loaded.
    EXPECT_EQ(item->TrackTitle, "Artist - Song");
    EXPECT_TRUE(item->Scheduled);
    EXPECT_EQ(item->EventId, 7);
    EXPECT_EQ(item->EventName, "Block");
    EXPECT_EQ(item->DurationLimit, 90000);
    EXPECT_EQ(item->DTMFExit, "12");
    EXPECT_EQ(item->Expires, 45000.5);
    EXPECT_EQ(item->ExpireAction, 2);
    EXPECT_EQ(item->BroadcastTitle, "On air");
    EXPECT_EQ(item->Kind, ikTrack);

    // The ending of the line decides the kind as soon as it is added, without any loading.
    EXPECT_EQ(Add("/notes/Call the station.comment")->Kind, ikComment);
    EXPECT_EQ(Add("Hour Marker 11:00.HourMarker")->Kind, ikHourMarker);
    EXPECT_FALSE(Add("/notes/x.comment")->Playable());
}

TEST_F(PlaylistTest, RelocateRefusesBadSetsWithoutANotification)
{
    AddTracks(4);
    const QStringList before = Lines();
    notifications = 0;
    // A single bad index refuses the whole set, so no line may have moved and no change may be
    // announced.
    pl->Relocate({}, 1);
    pl->Relocate({2, 1}, -1);   // not ascending
    pl->Relocate({1, 1}, 1);    // twice the same
    pl->Relocate({2, 3}, 1);    // 3 + 1 is outside
    pl->Relocate({0, 1}, -1);   // 0 - 1 is outside
    EXPECT_EQ(Lines(), before);
    EXPECT_EQ(notifications, 0);

    // t0 goes from 0 to 1 and t2 from 2 to 3; t1 and t3 fill the places that become free.
    pl->Relocate({0, 2}, 1);
    EXPECT_THAT(Lines(), ElementsAre("/m/t1.mp3", "/m/t0.mp3", "/m/t3.mp3", "/m/t2.mp3"));
}

TEST_F(PlaylistTest, IndexErrorsNameTheIndexAndTheCount)
{
    AddTracks(3);
    // Caught by hand because the text matters: the index comes first, then the count. Without an
    // exception FAIL ends the test.
    try {
        pl->GetPlaylistItem(5);
        FAIL();
    } catch (const EArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.Message(), "Argument out of range (5/3).");
    }
    EXPECT_THROW(pl->DelTrack(-1), EArgumentOutOfRangeException);
    // The target must be an existing index, and 2 is the last one here.
    EXPECT_THROW(pl->Move(0, 3), EArgumentOutOfRangeException);
    // Inserting at 3 would append, 4 is refused. AddTrack differs: it appends when the position
    // does not fit.
    EXPECT_THROW(pl->InsertItem(std::make_unique<TPlaylistItem>(), 4), EArgumentOutOfRangeException);
    EXPECT_EQ(pl->Count(), 3);
}

// ---------------------------------------------------------------------------
// Current track

TEST_F(PlaylistTest, CurrentTrackFollowsEditsAndIsClearedWithItsItem)
{
    AddTracks(4);
    int changes = 0;
    pl->OnCurrentTrackChanged = [&](TPlaylist* sender) {
        EXPECT_EQ(sender, pl.get());
        ++changes;
    };
    // Kept as a pointer, since the index of this item changes several times below.
    TPlaylistItem* cur = Item(2);
    pl->SetCurrentTrack(cur);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pl->CurrentTrackIndex(), 2);

    // One line in front moves the current track from 2 to 3 without a change of the track itself,
    // so the handler is not called.
    Add("/m/before.mp3", 0);
    EXPECT_EQ(pl->CurrentTrackIndex(), 3);
    // The controller's last started index follows the current track.
    EXPECT_EQ(host.Last.Index, 3);
    pl->Move(3, 0);
    EXPECT_EQ(pl->CurrentTrackIndex(), 0);
    EXPECT_EQ(host.Last.Index, 0);

    pl->Remove(cur);
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
    EXPECT_EQ(pl->CurrentTrackIndex(), -1);
    // One call for setting the track and one for losing it; the insertion and the move added none.
    EXPECT_EQ(changes, 2);

    pl->SetCurrentTrack(Item(1));
    // Deleting by index has to clear the current track just as Remove does with a pointer.
    pl->DelTrack(1);
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
}

TEST_F(PlaylistTest, ClearAboveAndBelowKeepTheCurrentTrack)
{
    struct TCase {
        TPlaylistClearFlag Flag;
        QStringList Left;
    } cases[] = {
        {cfAbove, {"/m/t2.mp3", "/m/t3.mp3", "/m/t4.mp3"}},
        {cfBelow, {"/m/t0.mp3", "/m/t1.mp3", "/m/t2.mp3"}},
        {cfAll, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Flag));
        pl->ClearPlaylist(cfAll);
        AddTracks(5);
        pl->SetCurrentTrack(Item(2));
        // Set by hand to the current track's index. Clearing above takes two lines away in front,
        // so it must become 0; clearing below leaves it at 2.
        host.Last.Index = 2;
        pl->ClearPlaylist(c.Flag);
        EXPECT_EQ(Lines(), c.Left);
        if (c.Flag == cfAll) {
            EXPECT_EQ(pl->CurrentTrack(), nullptr);
            EXPECT_EQ(host.Last.Index, -2); // before the first item
        } else {
            EXPECT_EQ(pl->CurrentTrack()->FN, "/m/t2.mp3");
            EXPECT_EQ(host.Last.Index, pl->CurrentTrackIndex());
        }
    }
}

// ---------------------------------------------------------------------------
// Undo

TEST_F(PlaylistTest, UndoKeepsFiveStatesAndRestoresClones)
{
    AddTracks(1);
    for (int i = 1; i <= 6; ++i) {
        // Six states are taken but five are kept: the one with a single track drops out, and those
        // with 2 to 6 tracks remain.
        pl->AddUndo(); // state i holds i tracks
        Add(QStringLiteral("/m/u%1.mp3").arg(i));
    }
    EXPECT_EQ(pl->UndoCount(), 5);

    // All of this is written after the last state was taken, so none of it may come back with
    // Undo.
    TPlaylistItem* played = Item(0);
    played->Played = true;
    played->EventId = 9;
    played->EventName = "Block";
    played->Scheduled = true;
    played->FadeInFixed = 500;
    played->CueIn = 1200;
    // Read now, because Undo replaces the items and this pointer must not be used afterwards.
    const qint32 oldId = played->ItemId;
    pl->SetCurrentTrack(played);

    // The list holds seven tracks, the newest state six. Its items are clones with ids of their
    // own, so the current track cannot be carried over.
    pl->Undo();
    EXPECT_EQ(pl->Count(), 6);
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
    const TPlaylistItem* back = Item(0);
    EXPECT_NE(back->ItemId, oldId);
    // What the state held when it was taken; the play state is gone.
    EXPECT_FALSE(back->Played);
    EXPECT_EQ(back->EventId, 0);
    EXPECT_EQ(back->EventName, "");
    EXPECT_FALSE(back->Scheduled);
    EXPECT_EQ(back->FadeInFixed, -1);

    // One state was used above; the other four hold 5, 4, 3 and 2 tracks.
    for (int n = 5; n >= 2; --n) {
        pl->Undo();
        EXPECT_EQ(pl->Count(), n);
    }
    EXPECT_FALSE(pl->CanUndo());
    pl->Undo(); // nothing left: no change
    EXPECT_EQ(pl->Count(), 2);
}

TEST_F(PlaylistTest, UndoCarriesTheFieldsAStateKeeps)
{
    TPlaylistItem* item = Add("/m/a.mp3");
    item->Scheduled = true;
    item->CueIn = 1200;
    item->Mix = 3000;
    item->Level = -2.5;
    item->DurationLimit = 60000;
    item->BroadcastTitle = "B";
    item->InfoLoaded = true;
    // Unlike in the test before, the fields are written first and the state is taken after them,
    // so all of them must return.
    pl->AddUndo();
    pl->DelTrack(0);
    pl->Undo();
    const TPlaylistItem* back = Item(0);
    EXPECT_TRUE(back->Scheduled);
    EXPECT_EQ(back->CueIn, 1200);
    EXPECT_EQ(back->Mix, 3000);
    EXPECT_EQ(back->Level, -2.5);
    EXPECT_EQ(back->DurationLimit, 60000);
    EXPECT_EQ(back->BroadcastTitle, "B");
    EXPECT_TRUE(back->InfoLoaded);
}

TEST_F(PlaylistTest, SortIsStableAndUndoable)
{
    for (const char* fn : {"/m/b1.mp3", "/m/a1.mp3", "/m/b2.mp3", "/m/a2.mp3"})
        Add(fn);
    // By the letter only: equal letters keep their order.
    auto byLetter = [](int column, const TPlaylistItem& a, const TPlaylistItem& b) {
        // SortList hands the column number through unchanged; what it means is up to the
        // comparison.
        EXPECT_EQ(column, 3);
        // Index 3 is the letter behind "/m/", so b1 and b2 compare as equal.
        return int(a.FN.at(3).unicode()) - int(b.FN.at(3).unicode());
    };
    pl->SortList(3, 1, byLetter);
    EXPECT_THAT(Lines(), ElementsAre("/m/a1.mp3", "/m/a2.mp3", "/m/b1.mp3", "/m/b2.mp3"));
    // The direction reverses the letters, not the order of equal ones: b1 still stands before b2.
    // Reversing the sorted list would fail here.
    pl->SortList(3, -1, byLetter);
    EXPECT_THAT(Lines(), ElementsAre("/m/b1.mp3", "/m/b2.mp3", "/m/a1.mp3", "/m/a2.mp3"));
    // Each SortList saved its own state, so it takes two steps back to reach the order in which
    // the tracks were added.
    pl->Undo();
    pl->Undo();
    EXPECT_THAT(Lines(), ElementsAre("/m/b1.mp3", "/m/a1.mp3", "/m/b2.mp3", "/m/a2.mp3"));
}

// ---------------------------------------------------------------------------
// Walking for playable items

TEST_F(PlaylistTest, WalkPassesUnplayableLinesAndReportsWhereItStopped)
{
    Add("/m/a.mp3");
    Add("/n/x.comment");
    Add("/m/b.mp3");
    Item(2)->Kind = ikSkipTrack;
    Add("/m/c.mp3");
    // A value that the walk cannot report, so an output that was never written shows up.
    int stop = -5;
    EXPECT_EQ(pl->GetNextPlayableIndex(0, 1, &stop), 3);
    EXPECT_EQ(stop, 3);
    // Nothing playable follows. The stop position tells which end was reached: 4, the count, when
    // walking forwards, and -1 when walking backwards.
    EXPECT_EQ(pl->GetNextPlayableIndex(3, 1, &stop), -1);
    EXPECT_EQ(stop, 4);
    EXPECT_EQ(pl->GetNextPlayableIndex(3, -1, &stop), 0);
    EXPECT_EQ(pl->GetNextPlayableIndex(0, -1, &stop), -1);
    EXPECT_EQ(stop, -1);
    EXPECT_EQ(pl->GetNextPlayableIndex(-1, 1), 0);
}

// Lines: 0 the current track, 1 the candidate, 2 the line after it.
TEST_F(PlaylistTest, FileTypeRulesSkipCandidatesAfterTheCurrentTrack)
{
    struct TCase {
        const char* Name;
        QStringList Lines;
        bool CurrentScheduled;
        std::function<void(TPlFileType* jingles)> Rule;
        bool RepeatTrack;
        int Expected;
        const char* DebugLine;
    } cases[] = {
        {"after scheduled", {"/m/a.mp3", "/jingles/j.mp3", "/m/b.mp3"}, true,
         [](TPlFileType* j) { j->SkipAfterScheduled = true; }, false, 2, "ItemIsSkipped = 1 (scheduled)"},
        {"after scheduled, not scheduled now", {"/m/a.mp3", "/jingles/j.mp3", "/m/b.mp3"}, false,
         [](TPlFileType* j) { j->SkipAfterScheduled = true; }, false, 1, nullptr},
        {"after a type", {"/ads/a.mp3", "/jingles/j.mp3", "/m/b.mp3"}, false,
         [](TPlFileType* j) {
             j->SkipAfterFileTypes = true;
             // Upper case here and lower case in the cases for the following type: the names are
             // matched without regard to case.
             j->SkipFTList = {"ADS"};
         },
         false, 2, "ItemIsSkipped = 1 (after FT)"},
        {"after a type, repeating", {"/ads/a.mp3", "/jingles/j.mp3", "/m/b.mp3"}, false,
         [](TPlFileType* j) {
             // The same situation as the case before, but with repeat-track on the rule does not
             // apply and the jingle is returned.
             j->SkipAfterFileTypes = true;
             j->SkipFTList = {"Ads"};
         },
         true, 1, nullptr},
        {"after the general type", {"/m/a.mp3", "/jingles/j.mp3", "/m/b.mp3"}, false,
         [](TPlFileType* j) {
             j->SkipAfterFileTypes = true;
             // Naming the general type has no effect: an ordinary track before the jingle does not
             // cause a skip.
             j->SkipFTList = {"General"};
         },
         false, 1, nullptr},
        {"before a type", {"/m/a.mp3", "/jingles/j.mp3", "/ads/x.mp3"}, false,
         [](TPlFileType* j) {
             j->SkipBeforeFileTypes = true;
             // This rule looks ahead: the jingle is skipped because the line behind it is of the
             // named type.
             j->SkipBeforeFTList = {"ads"};
         },
         false, 2, "ItemIsSkipped = 1 (before FT)"},
        {"before a type, repeating", {"/m/a.mp3", "/jingles/j.mp3", "/ads/x.mp3"}, false,
         [](TPlFileType* j) {
             j->SkipBeforeFileTypes = true;
             j->SkipBeforeFTList = {"ads"};
         },
         true, 1, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        for (const QString& fn : c.Lines)
            Add(fn);
        TPlFileType* jingles = Type(kJingles);
        // The type object is shared by all cases, so the switches of the previous one must be
        // turned off before the next rule is set.
        jingles->SkipAfterScheduled = jingles->SkipAfterFileTypes = jingles->SkipBeforeFileTypes = false;
        c.Rule(jingles);
        host.Options_.SetRepeatTrack(c.RepeatTrack);
        Item(0)->Scheduled = c.CurrentScheduled;
        pl->SetCurrentTrack(Item(0));
        // Cleared after the set-up, because switching the options writes to the log as well.
        host.Log.clear();

        EXPECT_EQ(pl->GetNextPlayableIndex(0, 1), c.Expected);
        // A skipped candidate is marked, so that code which later removes passed lines can
        // recognise it.
        EXPECT_EQ(Item(1)->ItemFlags.testFlag(ifSkippedOnNext), c.Expected == 2);
        if (c.DebugLine) {
            EXPECT_TRUE(host.Log.contains(QString::fromUtf8(c.DebugLine)));
        }
        // Rules count only for the walk from the current track.
        EXPECT_EQ(pl->GetNextPlayableIndex(-1, 1), 0);
        pl->SetCurrentTrack(Item(2));
        // Walking backwards from the current track returns the jingle in every case, whatever rule
        // is set.
        EXPECT_EQ(pl->GetNextPlayableIndex(2, -1), 1);
    }

    // The candidate that is returned loses the mark.
    host.Options_.SetRepeatTrack(false);
    pl->SetCurrentTrack(Item(0));
    // The last case left its rule switched on and only repeat-track held it back. With that off,
    // the jingle is skipped and marked.
    pl->GetNextPlayableIndex(0, 1);
    ASSERT_TRUE(Item(1)->ItemFlags.testFlag(ifSkippedOnNext));
    Type(kJingles)->SkipBeforeFileTypes = false;
    EXPECT_EQ(pl->GetNextPlayableIndex(0, 1), 1);
    EXPECT_FALSE(Item(1)->ItemFlags.testFlag(ifSkippedOnNext));
}

// ---------------------------------------------------------------------------
// Hour markers

TEST_F(PlaylistTest, HourMarkerGoesBetweenTheHours)
{
    host.Player.StrHourMarker = "Top of the hour";
    Add("/m/a.mp3")->StartTime = At(10, 59);
    Add("/m/b.mp3")->StartTime = At(11, 2);
    // The start times 10:59 and 11:02 lie in different hours, so one marker for 11 goes in
    // between, at index 1.
    pl->SetHourMarkers(true);
    ASSERT_EQ(pl->Count(), 3);
    const TPlaylistItem* marker = Item(1);
    EXPECT_EQ(marker->Kind, ikHourMarker);
    EXPECT_EQ(marker->User, 11);
    // The expected time is formatted with the same locale call, so the test does not depend on the
    // language of the machine.
    EXPECT_EQ(marker->FN,
              "Top of the hour " + QLocale().toString(QTime(11, 0), QLocale::ShortFormat) + ".hourmarker");
    EXPECT_EQ(marker->T.Filename, marker->FN);
    EXPECT_EQ(marker->TrackTitle, "Top of the hour " + QLocale().toString(QTime(11, 0), QLocale::ShortFormat));
    EXPECT_TRUE(host.Log.contains("Hour marker update"));

    // Valid markers: a second rebuild changes nothing.
    ticks += 300;
    host.Log.clear();
    notifications = 0;
    // The clock moved 300 ms, past the 250 ms window, so it is the valid markers and not the
    // throttle that prevent a rebuild.
    pl->UpdateHourMarkers();
    EXPECT_EQ(pl->Count(), 3);
    EXPECT_FALSE(host.Log.contains("Hour marker update"));
    EXPECT_EQ(notifications, 0);

    pl->SetHourMarkers(false);
    EXPECT_THAT(Lines(), ElementsAre("/m/a.mp3", "/m/b.mp3"));
}

TEST_F(PlaylistTest, HourMarkersFollowTheStartTimes)
{
    struct TCase {
        const char* Name;
        // A marker goes in front of the first track of each new hour, and the first hour gets
        // none: 9:58, 10:05, 11:00, 11:04 give markers for 10 and 11. One day is added for the
        // time past midnight because a date counts in days. A track without a time takes no part,
        // so the marker stands directly before the 11:10 track, not before the one without a time.
        std::vector<TDateTime> Starts; // -1: none
        std::vector<int> Markers;      // marker hours by position, -1 for a track
    } cases[] = {
        {"one hour", {At(10, 1), At(10, 30)}, {-1, -1}},
        {"two hours", {At(9, 58), At(10, 5), At(11, 0), At(11, 4)}, {-1, 10, -1, 11, -1, -1}},
        {"past midnight", {At(23, 58), At(0, 3) + 1}, {-1, 0, -1}},
        {"items without a time pass", {At(10, 50), -1, At(11, 10)}, {-1, -1, 11, -1}},
        {"no start times", {-1, -1}, {-1, -1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Switched off while the list is refilled, so that switching on again builds the markers
        // from the complete list.
        pl->SetHourMarkers(false);
        pl->ClearPlaylist(cfAll);
        for (TDateTime t : c.Starts)
            Add("/m/x.mp3")->StartTime = t;
        // A full second, so that the rebuilds of the previous case do not count towards the limit.
        ticks += 1000;
        pl->SetHourMarkers(true);
        std::vector<int> got;
        for (int i = 0; i < pl->Count(); ++i)
            got.push_back(Item(i)->Kind == ikHourMarker ? Item(i)->User : -1);
        EXPECT_EQ(got, c.Markers);
    }
}

TEST_F(PlaylistTest, WrongOrStaleMarkersAreRebuilt)
{
    // Tracks at 10:59 and 11:02 need a marker for 11, and one is present at the right place but
    // with the wrong hour. Having a marker there is not enough; its hour is checked.
    Add("/m/a.mp3")->StartTime = At(10, 59);
    auto stale = std::make_unique<TPlaylistItem>();
    stale->Kind = ikHourMarker;
    stale->User = 12; // says 12 before an 11 o'clock track
    stale->FN = "old.hourmarker";
    pl->AddItem(std::move(stale));
    Add("/m/b.mp3")->StartTime = At(11, 2);
    pl->SetHourMarkers(true);
    // Still three lines: the wrong marker was replaced, not joined by a second one.
    ASSERT_EQ(pl->Count(), 3);
    EXPECT_EQ(Item(1)->User, 11);
    EXPECT_NE(Item(1)->FN, "old.hourmarker");

    // Markers without any start time go.
    for (int i = 0; i < pl->Count(); ++i)
        Item(i)->StartTime = -1;
    ticks += 1000;
    // Start times written directly into the items do not trigger an update, so it is asked for
    // here.
    pl->UpdateHourMarkers();
    EXPECT_THAT(Lines(), ElementsAre("/m/a.mp3", "/m/b.mp3"));
}

TEST_F(PlaylistTest, RebuildsAreThrottledWithinAQuarterSecond)
{
    Add("/m/a.mp3")->StartTime = At(10, 59);
    Add("/m/b.mp3")->StartTime = At(11, 2);
    pl->SetHourMarkers(true); // the first call of a window
    // Counts the refusals in the log, since a refused update otherwise leaves no trace.
    const auto refused = [this] { return host.Log.count("Hour marker update called too many times"); };
    for (int call = 2; call <= 4; ++call) {
        // Index 1 is the marker. Without it the list needs a rebuild, so every call below has real
        // work to do.
        pl->DelTrack(1); // make the markers invalid again
        pl->UpdateHourMarkers();
        EXPECT_EQ(pl->Count(), 3) << call;
        EXPECT_EQ(refused(), 0);
    }
    pl->DelTrack(1);
    pl->UpdateHourMarkers(); // the fifth within 250 ms
    EXPECT_EQ(refused(), 1);
    // The marker that was just deleted is not put back while the window lasts.
    EXPECT_EQ(pl->Count(), 2);

    // Exactly 250 ms is already enough: the limit covers calls less than that apart from the start
    // of the window.
    ticks += 250; // a new window
    pl->UpdateHourMarkers();
    EXPECT_EQ(pl->Count(), 3);
    EXPECT_EQ(refused(), 1);
}

TEST_F(PlaylistTest, SkippingMarkerUpdatesHoldsThemUntilReleased)
{
    Add("/m/a.mp3")->StartTime = At(10, 59);
    Add("/m/b.mp3")->StartTime = At(11, 2);
    pl->SetSkipUpdateHourMarkers(true);
    // The markers are wanted now but held back. Releasing them below must rebuild on its own, with
    // no further call.
    pl->SetHourMarkers(true);
    EXPECT_EQ(pl->Count(), 2);
    pl->SetSkipUpdateHourMarkers(false);
    EXPECT_EQ(pl->Count(), 3);
}

// ---------------------------------------------------------------------------
// Scheduled blocks, expiry and the queue mode

TEST_F(PlaylistTest, PlayedScheduledBlocksGoOnlyWhenFinished)
{
    struct TLine {
        const char* FN;
        int Event; // 0: not scheduled
        bool Played;
    };
    // Blocks 1 and 4 go. The unplayed note does not hold block 1 back, as a comment cannot be
    // played. Block 2 stays whole because one track is still to play, block 3 because it holds the
    // current track, and the plain line because it is not scheduled.
    const TLine lines[] = {
        {"/m/e1a.mp3", 1, true}, {"/n/e1 note.comment", 1, false}, {"/m/plain.mp3", 0, true},
        {"/m/e2a.mp3", 2, true}, {"/m/e2b.mp3", 2, false},          // one still to play
        {"/m/e3a.mp3", 3, true},                                    // the current track
        {"/m/e4a.mp3", 4, true},
    };
    for (const TLine& l : lines) {
        TPlaylistItem* item = Add(QString::fromUtf8(l.FN));
        item->Scheduled = l.Event != 0;
        item->EventId = l.Event;
        item->Played = l.Played;
    }
    pl->SetCurrentTrack(Item(5));
    // Points at the last line, which is itself deleted. Three deletions take it from 6 to 3, where
    // the current track then stands among the four lines left.
    host.Last.Index = 6;
    const TScheduleDelRes res = pl->ClearScheduledTracks(stPlayed);
    EXPECT_THAT(Lines(), ElementsAre("/m/plain.mp3", "/m/e2a.mp3", "/m/e2b.mp3", "/m/e3a.mp3"));
    EXPECT_FALSE(res.PlayingDeleted);
    // Two deletions before it and one at it moved the last started index.
    EXPECT_EQ(host.Last.Index, pl->CurrentTrackIndex());
}

TEST_F(PlaylistTest, ClearingAllScheduledItemsReportsTheCurrentOne)
{
    // Every track but s1 is scheduled, so the deletions leave gaps and do not form one run.
    for (int i = 0; i < 5; ++i)
        Add(QStringLiteral("/m/s%1.mp3").arg(i))->Scheduled = i != 1;
    pl->SetCurrentTrack(Item(3));
    notifications = 0;
    const TScheduleDelRes res = pl->ClearScheduledTracks(stAll);
    EXPECT_THAT(Lines(), ElementsAre("/m/s1.mp3"));
    EXPECT_TRUE(res.PlayingDeleted);
    // The current track was s3. Of the lines before it s0 and s2 were deleted, and s1 stayed.
    EXPECT_EQ(res.DeletedBeforePlaying, 2);
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
    // Four deletions, but they run as one batch.
    EXPECT_EQ(notifications, 1);

    notifications = 0;
    pl->ClearScheduledTracks(stAll); // nothing to delete: no notification
    EXPECT_EQ(notifications, 0);
}

TEST_F(PlaylistTest, ScheduleCheckIsRecomputedAfterEveryChange)
{
    // The clock stands still: changes within one millisecond still count.
    Add("/m/a.mp3");
    EXPECT_FALSE(pl->CheckHasUnplayedScheduledTracks());
    TPlaylistAddParams p;
    p.Scheduled = true;
    TPlaylistItem* s = pl->AddTrack("/m/s.mp3", p);
    EXPECT_TRUE(pl->CheckHasUnplayedScheduledTracks());
    // These fields are written without a notification; the track added next is the change that
    // makes the check look again.
    s->Played = true;
    s->Expires = 45000.25;
    Add("/m/b.mp3");
    EXPECT_FALSE(pl->CheckHasUnplayedScheduledTracks());
    // A track that was played still counts as scheduled; only the question about unplayed ones
    // changes its answer.
    EXPECT_TRUE(pl->ScheduleCheckData().HasAnyScheduledTracks);
    EXPECT_TRUE(pl->ScheduleCheckData().HasExpirationTracks);
}

TEST_F(PlaylistTest, ResetExpiresClearsTheBlockFromTheStart)
{
    // Two different expiry times, so neighbouring items with the same time form a block.
    const TDateTime e = 45000.5, f = 45000.75;
    for (TDateTime x : {0.0, e, e, f, e})
        Add("/m/x.mp3")->Expires = x;
    pl->SetCurrentTrack(Item(1));
    pl->ResetSchedulerExpires(-1);
    std::vector<TDateTime> left;
    for (int i = 0; i < pl->Count(); ++i)
        left.push_back(Item(i)->Expires);
    EXPECT_EQ(left, (std::vector<TDateTime>{0, 0, 0, f, e}));
    pl->ResetSchedulerExpires(0); // no expiry there: nothing
    EXPECT_EQ(Item(3)->Expires, f);
}

TEST_F(PlaylistTest, QueueModeRemovesTheLastStartedTrackAndWhatWasPassed)
{
    // Builds the list afresh, because a successful removal changes it: 0 keep, 1 played, 2 note, 3
    // skipped, 4 queued, 5 current. Old items die with ClearPlaylist, so the queue and the last
    // started record are filled again with the new pointers.
    auto setUp = [this] {
        pl->ClearPlaylist(cfAll);
        Add("/m/keep.mp3");
        Add("/m/played.mp3")->Played = true;
        Add("/n/a note.comment");
        Add("/m/skipped.mp3")->ItemFlags |= ifSkippedOnNext;
        Add("/m/queued.mp3")->ItemFlags |= ifSkippedOnNext;
        Add("/m/current.mp3");
        host.Queue.Clear();
        host.Queue.Add(pl.get(), Item(4));
        pl->SetCurrentTrack(Item(5));
        host.Last.Update(pl.get(), Item(1), 1);
        pl->SetQueueMode(true);
    };
    setUp();
    EXPECT_TRUE(pl->RemovePlayedTrack());
    EXPECT_THAT(Lines(), ElementsAre("/m/keep.mp3", "/m/queued.mp3", "/m/current.mp3"));

    // With shuffle only the started track itself goes.
    setUp();
    host.Options_.SetShuffle(true);
    EXPECT_TRUE(pl->RemovePlayedTrack());
    // In shuffle the lines in between were not passed in order, so five of six remain.
    EXPECT_EQ(pl->Count(), 5);
    EXPECT_EQ(pl->IndexOf(host.Last.OriginalItem), -1);
    host.Options_.SetShuffle(false);

    // Nothing outside queue mode, under repeat-list, or for an unplayed track.
    setUp();
    pl->SetQueueMode(false);
    EXPECT_FALSE(pl->RemovePlayedTrack());
    pl->SetQueueMode(true);
    host.Options_.SetRepeatList(true);
    EXPECT_FALSE(pl->RemovePlayedTrack());
    host.Options_.SetRepeatList(false);
    // Written directly to the item; a track that was started but not marked as played has to stay.
    Item(1)->Played = false;
    EXPECT_FALSE(pl->RemovePlayedTrack());
    EXPECT_EQ(pl->Count(), 6);

    // The record's index is stale: the item is found again.
    setUp();
    // Index 4 is the queued track. Trusting the number would delete the wrong line, so the item
    // pointer has to decide.
    host.Last.OriginalIndex = 4;
    EXPECT_TRUE(pl->RemovePlayedTrack());
    EXPECT_EQ(pl->Count(), 3);
}

// ---------------------------------------------------------------------------
// Inserting playlists and folders

class PlaylistInsertTest : public PlaylistTest {
protected:
    // Writes a file below the test's own folder, creating the folders on the way, and returns its
    // full name for InsertTracks.
    QString WriteList(const QString& name, const QByteArray& text)
    {
        const QString fn = Path(name);
        QDir().mkpath(QFileInfo(fn).path());
        svtest::WriteFileBytes(fn, text);
        return fn;
    }
    // Fills a folder with small numbered files. The numbers have two digits, so that f02 comes
    // before f10 and the order by name is the order of creation.
    QString MakeFolder(const QString& name, int files)
    {
        const QString dir = Path(name);
        QDir().mkpath(dir);
        for (int i = 0; i < files; ++i)
            svtest::WriteFileBytes(dir + QStringLiteral("/f%1.mp3").arg(i, 2, 10, QChar(u'0')), "x");
        return dir;
    }
    // A state as the player writes it: Played, Scheduled and the points.
    static QByteArray StateBytes(int items)
    {
        // Every field gets a value that depends on the item's number, so a point stored in the
        // wrong field or on the wrong item is noticed. Item 1, for example, has CueIn 200, FadeIn
        // 400, FadeOut 600 and Mix 5001.
        TStreamBytes s;
        s.Signature().Object("TPlaylistState").Name("C").Byte(TStreamBytes::vaCollection);
        for (int i = 0; i < items; ++i) {
            s.Byte(TStreamBytes::vaList)
                .Bool("Played", i == 0)
                .Bool("Scheduled", i == 1)
                .Int("CueIn", 100 * (i + 1))
                .Int("FadeIn", 200 * (i + 1))
                .Int("FadeOut", 300 * (i + 1))
                .Int("CueOut", 400000 + i)
                .Int("Mix", 5000 + i);
            s.Name("Level").Byte(TStreamBytes::vaDouble).Fixed(-1.5 * i);
            s.End();
        }
        s.End().End().End();
        return s.B;
    }
};

TEST_F(PlaylistInsertTest, PlaylistFileLinesGoInAtThePosition)
{
    const QString list = WriteList("lists/show.m3u8",
                                   "#EXTM3U\n"
                                   "#EXTINF:180,Artist - Song\n"
                                   "music/song.mp3\n"
                                   "#EXTINF:30,Half a minute of silence\n"
                                   "pause #30\n"
                                   "#EXTINF:-1,Radio One\n"
                                   "http://radio.example/live\n"
                                   "/n/Say hello.comment\n");
    AddTracks(2);
    TPlaylistAddParams p;
    p.Position = 1;
    p.EventId = 4;
    p.Scheduled = true;
    // Position 1 puts the four lines between t0 and t1. The relative song name is completed with
    // the folder of the list file, while streams, pauses and comments stay as written.
    EXPECT_EQ(pl->InsertTracks(list, p), 4);
    EXPECT_THAT(Lines(), ElementsAre("/m/t0.mp3", Path("lists/music/song.mp3"), "pause #30",
                                     "http://radio.example/live", "/n/Say hello.comment", "/m/t1.mp3"));
    // The #EXTINF title becomes the broadcast title of generated entries.
    EXPECT_EQ(Item(1)->BroadcastTitle, "");
    EXPECT_EQ(Item(2)->BroadcastTitle, "Half a minute of silence");
    EXPECT_EQ(Item(3)->BroadcastTitle, "Radio One");
    EXPECT_EQ(Item(4)->Kind, ikComment);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(Item(i)->EventId, 4);
        EXPECT_TRUE(Item(i)->Scheduled);
    }

    // The caller's broadcast title wins for every line.
    p.Position = -1;
    p.BroadcastTitle = "Show";
    EXPECT_EQ(pl->InsertTracks(list, p), 4);
    EXPECT_EQ(Item(pl->Count() - 3)->BroadcastTitle, "Show");
}

TEST_F(PlaylistInsertTest, RelativeNamesAreFoundBelowTheUserFolder)
{
    WriteList("data/Playlists/news.m3u", "#EXTM3U\n/m/n1.mp3\n/m/n2.mp3\n");
    TPlaylistAddParams p;
    p.UserDir = Path("data/");
    // A leading backslash and backslashes in between are accepted, and both spellings lead to the
    // same file below UserDir.
    EXPECT_EQ(pl->InsertTracks("\\Playlists\\news.m3u", p), 2);
    EXPECT_EQ(pl->InsertTracks("Playlists/news.m3u", p), 2);
    EXPECT_EQ(pl->Count(), 4);
}

TEST_F(PlaylistInsertTest, AMissingPlaylistInsertsNothing)
{
    AddTracks(1);
    notifications = 0;
    TPlaylistAddParams p;
    // The answer is -1, which differs from 0 for a list without lines. The batch is still opened
    // and closed, so one notification goes out although nothing changed.
    EXPECT_EQ(pl->InsertTracks(Path("none.m3u"), p), -1);
    EXPECT_EQ(pl->Count(), 1);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(host.Log.contains("PlaylistEndUpdate; Id=3"));
}

TEST_F(PlaylistInsertTest, AFolderNamedWithASlashIsShuffled)
{
    const QString dir = MakeFolder("folder", 40);
    TPlaylistAddParams p;
    p.IsFolder = true;
    EXPECT_EQ(pl->InsertTracks(dir, p), 40);
    const QStringList inOrder = Lines();
    pl->ClearPlaylist(cfAll);
    // The trailing slash is the only difference from the call above, and it asks for a random
    // order.
    EXPECT_EQ(pl->InsertTracks(dir + "/", p), 40);
    const QStringList shuffled = Lines();
    // Compared as sets, so that only the order may differ. With 40 files, a shuffle that happens
    // to give the sorted order is practically impossible.
    EXPECT_EQ(QSet<QString>(shuffled.begin(), shuffled.end()), QSet<QString>(inOrder.begin(), inOrder.end()));
    EXPECT_NE(shuffled, inOrder);
}

TEST_F(PlaylistInsertTest, TheStateFileRestoresPointsAndTheAskedFlags)
{
    const QString list = WriteList("show.m3u", "#EXTM3U\n/m/a.mp3\n/m/b.mp3\n/m/c.mp3\n");
    // The state belongs to the list by name: the full list name with ".state" added.
    svtest::WriteFileBytes(list + ".state", StateBytes(3));
    AddTracks(2);
    TPlaylistAddParams p;
    p.Position = 1;
    // The flags choose only between Played and Scheduled; cue points, fades, mix and level are
    // restored either way.
    p.LoadFlags = lfLoadPlayed;
    ASSERT_EQ(pl->InsertTracks(list, p), 3);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const TPlaylistItem* item = Item(1 + k);
        EXPECT_EQ(item->Played, k == 0);
        EXPECT_FALSE(item->Scheduled); // not asked for
        EXPECT_EQ(item->CueIn, 100 * (k + 1));
        EXPECT_EQ(item->FadeIn, 200 * (k + 1));
        EXPECT_EQ(item->FadeOut, 300 * (k + 1));
        EXPECT_EQ(item->CueOut, 400000 + k);
        EXPECT_EQ(item->Mix, 5000 + k);
        EXPECT_DOUBLE_EQ(item->Level, -1.5 * k);
    }
    // The tracks on both sides of the inserted lines keep unset points, so the states are counted
    // from the position of the insertion and not from the start of the list.
    EXPECT_EQ(Item(0)->CueIn, -1);
    EXPECT_EQ(Item(4)->CueIn, -1);

    p.Position = -1;
    p.LoadFlags = lfLoadScheduled;
    // Appended behind five lines, the tracks stand at 5, 6 and 7. Now Scheduled is taken over and
    // Played is not, the opposite of the first call.
    ASSERT_EQ(pl->InsertTracks(list, p), 3);
    EXPECT_FALSE(Item(5)->Played);
    EXPECT_TRUE(Item(6)->Scheduled);
    EXPECT_EQ(Item(7)->Mix, 5002);
}

TEST_F(PlaylistInsertTest, AStateThatDoesNotFitIsIgnored)
{
    const QString list = WriteList("show.m3u", "#EXTM3U\n/m/a.mp3\n/m/b.mp3\n");
    // Each state is wrong in another way: three entries for two tracks, a wrong signature, the
    // first 30 bytes of a good state, and no bytes at all.
    struct TCase {
        const char* Name;
        QByteArray State;
    } cases[] = {
        {"other count", StateBytes(3)},
        {"no signature", QByteArray("TPF1xxxx")},
        {"cut short", StateBytes(2).left(30)},
        {"empty", QByteArray()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        svtest::WriteFileBytes(list + ".state", c.State);
        TPlaylistAddParams p;
        p.LoadFlags = lfLoadPlayed | lfLoadScheduled;
        // A bad state must not stop the insertion: both tracks go in, and no part of the state
        // reaches the first one.
        EXPECT_EQ(pl->InsertTracks(list, p), 2);
        EXPECT_EQ(pl->Count(), 2);
        EXPECT_EQ(Item(0)->CueIn, -1);
        EXPECT_FALSE(Item(0)->Played);
    }
}

TEST_F(PlaylistInsertTest, AFoldersStateFileIsNeverRead)
{
    const QString dir = MakeFolder("f", 2);
    // A valid state with the right number of items, so the folder is the only reason to leave it
    // alone.
    svtest::WriteFileBytes(dir + ".state", StateBytes(2));
    TPlaylistAddParams p;
    p.IsFolder = true;
    p.LoadFlags = lfLoadPlayed;
    EXPECT_EQ(pl->InsertTracks(dir, p), 2);
    EXPECT_EQ(Item(0)->CueIn, -1);
    EXPECT_FALSE(Item(0)->Played);
}

// ---------------------------------------------------------------------------
// Background loading

// Holds the reader at one file until released.
class TReadGate {
public:
    // The name is compared with the entry's file name; an empty one holds none of the named files,
    // and the gate then only counts reads.
    explicit TReadGate(QString blockAt) : FBlockAt(std::move(blockAt)) {}

    // Runs on the loader's thread in place of the real read. It counts the file, waits if it is
    // the chosen one, and then fills in fake data, unless the loader was told to stop in the
    // meantime.
    void Read(TPlaylistEntry& T, const std::function<bool()>& terminated)
    {
        {
            std::unique_lock lock(FLock);
            ++Reads[T.Filename];
            if (T.Filename == FBlockAt && !FOpen) {
                FBlocked = true;
                // Waiting gives up the lock, so the test can still call Blocked, ReadsOf and Open.
                // The condition is checked again after each wake-up, because a thread may wake
                // without a notice.
                FCond.wait(lock, [this] { return FOpen; });
            }
        }
        // Asked only after the wait, since the stop usually comes while the thread is held. The
        // lock is already free here.
        if (!terminated())
            svtest::FakeTrackRead(T);
    }
    bool Blocked()
    {
        std::lock_guard lock(FLock);
        return FBlocked;
    }
    void Open()
    {
        std::lock_guard lock(FLock);
        // Stays open for good, so the same file passes at once when a new loader reads it.
        FOpen = true;
        FCond.notify_all();
    }
    int ReadsOf(const QString& fn)
    {
        std::lock_guard lock(FLock);
        return Reads.value(fn);
    }

private:
    QString FBlockAt;
    std::mutex FLock;
    std::condition_variable FCond;
    bool FOpen = false;
    bool FBlocked = false;
    QHash<QString, int> Reads;
};

class PlaylistLoadTest : public PlaylistTest {
protected:
    void TearDown() override
    {
        // Comes before the base clean-up: a loader still held at the gate could never come to an
        // end.
        if (gate_)
            gate_->Open();
        PlaylistTest::TearDown();
    }
    // Makes a new gate and installs it as the read function. Call it before the load starts, so
    // that no file is read past it.
    TReadGate& Gate(const QString& blockAt)
    {
        gate_ = std::make_shared<TReadGate>(blockAt);
        // The read function holds the gate: a stopped loader may still be
        // inside it after the test.
        TTrackInfoLoader::SetReadFunc([g = gate_](TPlaylistEntry& T, const std::function<bool()>& t) { g->Read(T, t); });
        return *gate_;
    }
    // A generous bound: the loader's own read decodes real files, which
    // takes seconds under ThreadSanitizer on a loaded machine.
    bool WaitLoaded()
    {
        // The state changes through the event loop, so the wait has to keep events running; a
        // plain sleep would never see it.
        return svtest::PumpEventsUntil([this] { return pl->InfoLoadState() == lsLoaded; }, 30000);
    }

    // Shared between the fixture and the installed function, and freed with its last holder.
    std::shared_ptr<TReadGate> gate_;
};

TEST_F(PlaylistLoadTest, LoadsTracksAndPassesStreamsAndComments)
{
    AddTracks(3);
    Add("http://radio.example/live");
    Add("/n/x.comment");
    std::vector<quint32> updated;
    int done = 0;
    pl->OnTrackInfoUpdated = [&](quint32 i) { updated.push_back(i); };
    pl->OnTracksInfoLoaded = [&](TPlaylist* sender) {
        EXPECT_EQ(sender, pl.get());
        ++done;
    };
    pl->LoadTrackInfo();
    EXPECT_EQ(pl->InfoLoadState(), lsDone); // starts from the event loop
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(done, 1);
    // Only the three files report an update, in list order. The stream and the comment are marked
    // as loaded without a report.
    EXPECT_THAT(updated, ElementsAre(0u, 1u, 2u));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Item(i)->InfoLoaded);
        EXPECT_EQ(Item(i)->T.Duration, 60000);
        EXPECT_EQ(Item(i)->TrackTitle, QStringLiteral("t%1").arg(i));
    }
    EXPECT_TRUE(Item(3)->InfoLoaded);
    EXPECT_EQ(Item(3)->T.Duration, -1); // a stream is never opened
    EXPECT_TRUE(Item(4)->InfoLoaded);
    // Back at -1 once the load is over.
    EXPECT_EQ(pl->LastUpdatedTrackIdx(), -1);
    EXPECT_TRUE(host.Log.contains(QStringLiteral("DoStartInfoLoad[PLid=%1]").arg(pl->PlaylistId())));

    pl->SetInfoLoadStateNeedUpdate(false); // only from lsDone
    EXPECT_EQ(pl->InfoLoadState(), lsLoaded);
    // From lsDone the same request that was refused above takes effect.
    pl->SetInfoLoadStateDone(false);
    EXPECT_EQ(pl->InfoLoadState(), lsDone);
    pl->SetInfoLoadStateNeedUpdate(false);
    EXPECT_EQ(pl->InfoLoadState(), lsNeedUpdate);
}

TEST_F(PlaylistLoadTest, APlaylistOfStreamsEndsWithTheDoneNotice)
{
    Add("http://radio.example/a");
    Add("https://radio.example/b");
    int done = 0;
    pl->OnTracksInfoLoaded = [&](TPlaylist*) { ++done; };
    // Holds nothing; it is there to show that no stream is handed to the reader, even when the
    // list has nothing else.
    TReadGate& gate = Gate(QString());
    pl->LoadTrackInfo();
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Item(0)->InfoLoaded);
    EXPECT_TRUE(Item(1)->InfoLoaded);
    EXPECT_EQ(gate.ReadsOf("http://radio.example/a"), 0);
}

TEST_F(PlaylistLoadTest, DeletingTheItemBeingReadStoresNothingInItsPlace)
{
    AddTracks(3);
    TReadGate& gate = Gate("/m/t1.mp3");
    pl->LoadTrackInfo();
    // Waits until the thread is certainly inside the read of t1, so the deletion hits that moment
    // in every run.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return gate.Blocked(); }));
    pl->DelTrack(1); // stops the loader while it reads t1
    EXPECT_TRUE(host.Log.contains(QStringLiteral("StopInfoLoad[PLid=%1]").arg(pl->PlaylistId())));
    gate.Open();
    ASSERT_TRUE(WaitLoaded()); // a new load after the change
    ASSERT_EQ(pl->Count(), 2);
    EXPECT_EQ(Item(0)->T.Title, "t0");
    // t2 has moved up to the index that t1 had. It must carry its own title, so a late result for
    // t1 was not stored by index.
    EXPECT_EQ(Item(1)->FN, "/m/t2.mp3");
    EXPECT_EQ(Item(1)->T.Title, "t2");
    // The read that was cut off is the only one: the new load no longer finds t1.
    EXPECT_EQ(gate.ReadsOf("/m/t1.mp3"), 1);
}

TEST_F(PlaylistLoadTest, ALoaderStopsWhenItsItemMovedAndSkipsLaterItems)
{
    AddTracks(4);
    // Adding tracks asks for a load by the playlist itself. It is stopped, so that only the loader
    // made below can store anything.
    pl->StopInfoLoad();
    TReadGate& gate = Gate("/m/t1.mp3");
    // A loader the playlist does not know, so that edits do not stop it.
    auto* loader = new TTrackInfoLoader(pl.get(), nullptr);
    loader->Start();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return gate.Blocked(); }));
    // The held track moves from index 1 to 2, which the loader has to notice when its read
    // returns.
    pl->Exchange(1, 2);
    Add("/m/later.mp3");
    // The two edits asked for a load again, and its results would hide what the private loader
    // did.
    pl->StopInfoLoad();
    gate.Open();
    // The loader may be deleted only when it has finished, and events must run until then.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return loader->Finished(); }));
    delete loader;

    EXPECT_EQ(Item(0)->T.Title, "t0");
    // t1's result belonged to the item that moved: stored nowhere.
    EXPECT_FALSE(Item(1)->InfoLoaded);
    EXPECT_EQ(Item(1)->T.Title, "");
    // t1 stands here now. The loader gave up at the mismatch, so neither this item nor the later
    // ones were filled.
    EXPECT_FALSE(Item(2)->InfoLoaded);
    EXPECT_FALSE(Item(4)->InfoLoaded);
    EXPECT_EQ(pl->InfoLoadState(), lsDone); // it ended without the done notice
}

TEST_F(PlaylistLoadTest, ItemsAddedAfterTheStartAreNotLoadedByIt)
{
    AddTracks(3);
    pl->StopInfoLoad();
    TReadGate& gate = Gate("/m/t1.mp3");
    auto* loader = new TTrackInfoLoader(pl.get(), nullptr);
    loader->Start();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return gate.Blocked(); }));
    // Added at the end, so the held t1 keeps its index. In contrast to the exchange, the loader
    // goes on.
    Add("/m/later.mp3");
    pl->StopInfoLoad();
    gate.Open();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return loader->Finished(); }));
    delete loader;
    // The loader finishes the three tracks that were there at its start and reports the load as
    // done, leaving the fourth as it was.
    EXPECT_TRUE(Item(2)->InfoLoaded);
    EXPECT_FALSE(Item(3)->InfoLoaded);
    EXPECT_EQ(pl->InfoLoadState(), lsLoaded);
}

TEST_F(PlaylistLoadTest, TheNextTrackGetsItsInformationAsTheNextTrack)
{
    AddTracks(3);
    pl->SetCurrentTrack(Item(0));
    // The next track has to be chosen before the load, as the loader's result is passed on only
    // for an item that is the next track at that time.
    host.Choice.EvaluateNextTrack();
    ASSERT_EQ(host.NextTrack(), Item(1));
    const int before = host.NextUpdates;
    pl->LoadTrackInfo();
    ASSERT_TRUE(WaitLoaded());
    // More than before, not exactly one more: the number of updates is left open. The log line
    // names the playlist and index 1.
    EXPECT_GT(host.NextUpdates, before);
    EXPECT_TRUE(host.Log.contains(QStringLiteral("NextTrack Info Update[%1,1]").arg(pl->PlaylistId())));
}

TEST_F(PlaylistLoadTest, AfterShutdownNothingLoadsOrNotifies)
{
    AddTracks(2);
    ShutdownPlaylists();
    notifications = 0;
    pl->DelTrack(0);
    EXPECT_EQ(notifications, 0);
    pl->LoadTrackInfo();
    // The condition is never met, so this simply runs events for 300 ms, time enough for a load to
    // show itself if one had been started.
    svtest::PumpEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(Item(0)->InfoLoaded);
}

TEST_F(PlaylistLoadTest, TheOwnReadMeasuresFilesAndSumsPlaylists)
{
    // An empty function takes the test's fake away, so the loader uses its own read.
    TTrackInfoLoader::SetReadFunc({});
    TDatabaseParams params;
    params.DBPath = Path("tracks.db");
    params.UsrDir = Path("data/");
    QDir().mkpath(params.UsrDir);
    // The loader's own read works with the track database, so it is opened before the load and
    // closed only after the results are checked.
    InitTagEdit(aiSQLite, params);
    const QString wav = Path("tone.wav");
    // Needs the sox tool on the machine. It makes a mono tone of 1.5 seconds, so 1500 ms are
    // expected, with 2 ms left for rounding.
    ASSERT_TRUE(svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1.5", "sine",
                                        "440"}));
    const QString list = Path("list.m3u");
    svtest::WriteFileBytes(list, "#EXTM3U\n#EXTINF:61,One\n/m/a.mp3\n#EXTINF:30,Two\n/m/b.mp3\n");
    const QString command = Path("stop.command");
    svtest::WriteFileBytes(command, "stop");
    Add(wav);
    Add(list);
    Add(command);
    pl->LoadTrackInfo();
    ASSERT_TRUE(WaitLoaded());
    EXPECT_NEAR(Item(0)->T.Duration, 1500, 2);
    EXPECT_EQ(Item(0)->T.Filename, wav);
    // The sum of the times written in the list: 61 and 30 seconds give 91000 ms.
    EXPECT_EQ(Item(1)->T.Duration, 91000);
    EXPECT_EQ(Item(2)->T.Duration, 0);
    DoneTagEdit();
}

TEST_F(PlaylistTest, TheRegistryListsLivePlaylists)
{
    EXPECT_TRUE(PlaylistRegistered(pl.get()));
    TPlaylist* raw;
    {
        TPlaylist other;
        raw = &other;
        EXPECT_TRUE(PlaylistRegistered(raw));
        EXPECT_GT(other.PlaylistId(), pl->PlaylistId());
    }
    // The object is gone and only its address is looked up; the pointer must not be followed.
    EXPECT_FALSE(PlaylistRegistered(raw));
}

} // namespace
