/*
 * Keeps the entries that are to play ahead of the playlist order, the play-mode switches, and the
 * records of started, preloaded and randomly chosen tracks. Queue entries are bare pointers into
 * playlists, so Cleanup has to run after playlists or items go away; TPlaylist does this from its
 * change notification. Edits to the queue end in Changed, which raises OnChange after the list is
 * already in its new state. The option setters go through the host instead: a new mode invalidates
 * the next track that was worked out under the old one.
 */
#include "Common/audio/audio_playbackqueue.h"

#include "Common/audio/audio_engineview.h"
#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/sv_trackselector.h"
#include "Utils/nv_utils.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TPlaybackQueue

void TPlaybackQueue::Changed()
{
    if (OnChange)
        OnChange();
}

// ACount is the exclusive upper bound. Insert passes Count() + 1, so that index Count(), the place
// behind the last entry, is accepted there but not by GetItem or Delete.
void TPlaybackQueue::CheckIndex(int AIndex, int ACount) const
{
    if (AIndex < 0 || AIndex >= ACount)
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
}

void TPlaybackQueue::SetPause(bool AValue)
{
    FPauseQueue = AValue;
    Changed();
}

void TPlaybackQueue::Add(TPlaylist* LV, TPlaylistItem* Item)
{
    FList.append({LV, Item, false});
    Changed();
}

void TPlaybackQueue::AddFirst(TPlaylist* LV, TPlaylistItem* Item)
{
    FList.prepend({LV, Item, false});
    Changed();
}

void TPlaybackQueue::AddScheduled(TPlaylist* LV, int Idx, bool AfterScheduled, bool OnlyFirst)
{
    if (!LV || Idx < 0 || Idx >= LV->Count() || FPauseQueue)
        return;
    int at = 0;
    // Steps over the run of scheduled entries at the head only. With scheduled, scheduled, manual,
    // scheduled queued, at becomes 2 and the last entry is not looked at.
    if (AfterScheduled)
        while (at < FList.size() && FList[at].Scheduled)
            ++at;
    const qint32 eventId = LV->GetPlaylistItem(Idx)->EventId;
    int last = Idx;
    if (!OnlyFirst)
        while (last + 1 < LV->Count() && LV->GetPlaylistItem(last + 1)->EventId == eventId)
            ++last;
    // Advancing at with each insert keeps the block in playlist order; a fixed position would
    // queue it backwards.
    for (int i = Idx; i <= last; ++i)
        FList.insert(at++, {LV, LV->GetPlaylistItem(i), true});
    Changed();
}

void TPlaybackQueue::Insert(int AIndex, const TPlaybackQueueItem& AValue)
{
    CheckIndex(AIndex, Count() + 1);
    FList.insert(AIndex, AValue);
    Changed();
}

TPlaybackQueueItem TPlaybackQueue::Get(bool Delete, int AIndex)
{
    if (FPauseQueue || AIndex < 0 || AIndex >= Count())
        return {};
    // A copy, because removeAt shifts the list and the OnChange handler may alter the queue before
    // the entry is returned.
    const TPlaybackQueueItem item = FList[AIndex];
    if (Delete) {
        FList.removeAt(AIndex);
        Changed();
    }
    return item;
}

TPlaybackQueueItem TPlaybackQueue::GetItem(int AIndex) const
{
    CheckIndex(AIndex, Count());
    return FList[AIndex];
}

void TPlaybackQueue::Delete(int AIndex)
{
    CheckIndex(AIndex, Count());
    FList.removeAt(AIndex);
    Changed();
}

void TPlaybackQueue::Delete(TPlaylist* LV, TPlaylistItem* Item)
{
    // Stops at the first match, so an item queued twice stays queued once.
    for (qsizetype i = 0; i < FList.size(); ++i) {
        if (FList[i].Playlist == LV && (!Item || FList[i].Item == Item)) {
            FList.removeAt(i);
            Changed();
            return;
        }
    }
}

bool TPlaybackQueue::Queued(const TPlaylist* LV, const TPlaylistItem* Item) const
{
    return std::any_of(FList.begin(), FList.end(),
                       [&](const TPlaybackQueueItem& e) { return e.Playlist == LV && e.Item == Item; });
}

bool TPlaybackQueue::QueuedScheduledOnly() const
{
    return !FList.isEmpty() &&
           std::all_of(FList.begin(), FList.end(), [](const TPlaybackQueueItem& e) { return e.Scheduled; });
}

void TPlaybackQueue::Clear()
{
    FList.clear();
    Changed();
}

void TPlaybackQueue::Cleanup()
{
    if (FList.isEmpty())
        return;
    TPlaylistList alive;
    if (OnGetPlaylistList) {
        OnGetPlaylistList(alive);
    } else {
        for (TPlaylist* p : PlaylistRegistry())
            alive.append(p);
    }
    const qsizetype before = FList.size();
    // Runs backwards so that a removal does not shift the entries still to be checked.
    for (qsizetype i = FList.size() - 1; i >= 0; --i) {
        const TPlaybackQueueItem& e = FList[i];
        // The playlist test must come first: a playlist that is gone may not be dereferenced. The
        // item pointer may dangle as well, which does no harm because IndexOf only compares
        // addresses.
        if (!alive.contains(e.Playlist) || e.Playlist->IndexOf(e.Item) < 0)
            FList.removeAt(i);
    }
    if (FList.size() != before)
        Changed();
}

// ---------------------------------------------------------------------------
// TPlaybackOptions

void TPlaybackOptions::Changed(const char* ALine)
{
    // Without a host the switches are still stored, but there is no log and no next track to
    // invalidate.
    if (!Playback)
        return;
    Playback->DebugLog(QString::fromLatin1(ALine));
    Playback->InvalidateNextTrack();
}

void TPlaybackOptions::SetRepeatTrack(bool AValue)
{
    FRepeatTrack = AValue;
    Changed("Opt:Rpt");
}

void TPlaybackOptions::SetShuffle(bool AValue)
{
    FShuffle = AValue;
    Changed("Opt:Shf");
}

void TPlaybackOptions::SetRepeatList(bool AValue)
{
    FRepeatList = AValue;
    Changed("Opt:Rpl");
}

void TPlaybackOptions::SetBreak(bool AValue)
{
    FBreak = AValue;
    Changed("Opt:Brk");
}

void TPlaybackOptions::SetOptions(bool ARepeatTrack, bool AShuffle, bool ARepeatList, bool ABreak)
{
    FRepeatTrack = ARepeatTrack;
    FShuffle = AShuffle;
    FRepeatList = ARepeatList;
    FBreak = ABreak;
    Changed("Opt:All");
}

// ---------------------------------------------------------------------------
// Records

TPlaybackStartedTrack::~TPlaybackStartedTrack() = default;

void TPlaybackStartedTrack::Init()
{
    Item.reset();
    Index = -1;
    Playlist = nullptr;
}

void TPlaybackStartedTrack::Reset()
{
    Item.reset();
    OriginalItem = nullptr;
    Playlist = nullptr;
}

void TPlaybackStartedTrack::Update(TPlaylist* APlaylist, TPlaylistItem* AItem, int AIndex)
{
    // Reset frees the old copy first, so AItem must not point to this record's own Item. The copy
    // keeps title and timing readable after the playlist deletes the original.
    Reset();
    OriginalItem = AItem;
    OriginalIndex = AIndex;
    Item = AItem ? std::make_unique<TPlaylistItem>(*AItem) : nullptr;
    Playlist = APlaylist;
}

void TPlaybackStartedTrack::Assign(const TPlaybackStartedTrack& ASource)
{
    OriginalItem = ASource.OriginalItem;
    OriginalIndex = ASource.OriginalIndex;
    // A deep copy, so both records own their item and can be reset independently; OriginalItem and
    // Playlist stay shared pointers into the playlist.
    Item = ASource.Item ? std::make_unique<TPlaylistItem>(*ASource.Item) : nullptr;
    Index = ASource.Index;
    Playlist = ASource.Playlist;
    FileType = ASource.FileType;
}

TPreloadedTrack::TPreloadedTrack() = default;

TPreloadedTrack::~TPreloadedTrack()
{
    Reset(true);
}

bool TPreloadedTrack::Check(const QString& AFN) const
{
    return !FN.isEmpty() && SameFileName(FN, AFN) && E != nullptr;
}

void TPreloadedTrack::Reset(bool AFree)
{
    T = TPlaylistEntry();
    TagReadRes = 0;
    FN.clear();
    StreamTitle.clear();
    NeedSendTitle = false;
    if (AFree) {
        E.reset();
        TrackData.reset();
        Artwork.reset();
    } else {
        // Taken over by whoever moved them out; what is left is not ours.
        (void)E.release();
        (void)TrackData.release();
        (void)Artwork.release();
    }
}

TSelectedRandomTrack::TSelectedRandomTrack() = default;
TSelectedRandomTrack::~TSelectedRandomTrack() = default;

void TSelectedRandomTrack::InitSelector(TPlaylist* APlaylist)
{
    if (!Selector)
        Selector = std::make_unique<TTrackSelector>(stWeighted);
    const int count = APlaylist ? APlaylist->Count() : 0;
    // An unchanged playlist and count leave the selector as it is, so its state carries over from
    // one choice to the next.
    if (count != Selector->TrackCount() || APlaylist != Playlist)
        Selector->SetTrackCount(count);
    Playlist = APlaylist;
}
