/*
 * Decides ahead of time which playlist item plays next and keeps that choice ready for the
 * controller. EvaluateNextTrack drives it: PeekNextTrack picks an item from the play queue or by
 * walking the current playlist, a playlist or folder item is expanded in place and the pick is
 * made again, and a track-list entry is passed on to the track list. The chosen item and its
 * playlist stay in FNextTrack and FNextPlaylist, which NextTrack2 needs filled before it can look
 * one item further. The random pick is shared state too, so that repeated previews agree until its
 * index is reset.
 */
#include "Common/audio/audio_nexttrack.h"

#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/sv_trackselector.h"
#include "Common/sv_entrykinds.h"

#include <QFileInfo>

bool IsPlaylistOrFolderEntry(const QString& AFN)
{
    if (AFN.isEmpty())
        return false;
    if (IsPlaylistFile(AFN) && !IsURL(AFN))
        return true;
    return !IsURL(AFN) && QFileInfo(AFN).isDir();
}

TNextTrackChoice::TNextTrackChoice(TPlaybackHost& AHost) : FHost(AHost) {}

void TNextTrackChoice::Reset()
{
    FNextTrack = nullptr;
    FNextPlaylist = nullptr;
}

// False without a playlist or a current track. The callers use it to switch off track repeat, so a
// command entry is not run over and over.
bool TNextTrackChoice::CurrentIsCommandLine(TPlaylist* APlaylist) const
{
    const TPlaylistItem* cur = APlaylist ? APlaylist->CurrentTrack() : nullptr;
    return cur && IsCommandEntry(cur->FN);
}

int TNextTrackChoice::RandomChoice(TPlaylist* APlaylist)
{
    // An earlier pick is reused only while the same ItemId still sits at its index. After an
    // insertion or deletion the index alone could point to another item, and then a new pick is
    // made.
    const int index = FRandomTrack.Index;
    if (index >= 0 && index < APlaylist->Count() && APlaylist->GetPlaylistItem(index)->ItemId == FRandomTrack.ItemId)
        return index;
    if (APlaylist->Count() == 0)
        return -1;
    FRandomTrack.InitSelector(APlaylist);
    TTrackSelector& selector = *FRandomTrack.Selector;
    selector.UserData = APlaylist;
    // The callback captures nothing and reaches the playlist through UserData, which therefore has
    // to be set before SelectTrack runs.
    selector.OnCheckTrack = [](TTrackSelector* ASender, int AIndex, bool& AResult) {
        auto* playlist = static_cast<TPlaylist*>(ASender->UserData);
        AResult = AIndex >= 0 && AIndex < playlist->Count() && playlist->GetPlaylistItem(AIndex)->Playable();
    };
    return selector.SelectTrack(FHost.CurrentTime());
}

TPlaylistItem* TNextTrackChoice::PeekNextTrack(TPlaylist*& APlaylist)
{
    FHost.DebugLog(QStringLiteral("PeekNextTrack"));
    TPlaybackOptions& options = FHost.Options();
    TPlaybackQueue& queue = FHost.PlaybackQueue();
    TPlaylist* playlist = FHost.CurrentPlaylist();
    APlaylist = playlist;
    TPlaylistItem* result = nullptr;

    queue.Cleanup();
    // An active queue wins over repeat, shuffle and the playlist order. The entry is only read
    // here, not taken out.
    if (queue.ActiveQueue()) {
        const TPlaybackQueueItem head = queue.Get(false, 0);
        APlaylist = head.Playlist;
        options.SetManualNext(false);
        return head.Item;
    }
    if (!playlist) {
        options.SetManualNext(false);
        return nullptr;
    }

    const int count = playlist->Count();
    int b = playlist->CurrentTrackIndex();
    const bool c = b >= 0 && playlist->GetPlaylistItem(b)->Scheduled;
    // The walk reports in marker how far it got; a value of count or more is treated below as
    // having run off the end of the list.
    int marker = b;
    const int ahead = playlist->GetNextPlayableIndex(b, 1, &marker);
    const bool g = ahead >= 0 && playlist->GetPlaylistItem(ahead)->Scheduled;

    // ManualNext must be read before it is cleared at the end: a manual next leaves the repeated
    // track.
    bool repeatTrack = options.RepeatTrack() && !options.ManualNext();
    if (b == -1) {
        b = FHost.LastStarted().Index;
        if (b == -2)
            b = -1;
        // Steps back one playable item so that the forward walk below can land on the last started
        // slot again. With slot 5 last started and all items playable, b becomes 4 and the walk
        // gives 5; on a manual next during a break b stays 5 and the walk gives 6.
        if (!(options.Break() && options.ManualNext()) && FHost.LastStarted().Index >= 0 &&
            !playlist->CurrentTrack() && !repeatTrack)
            b = playlist->GetNextPlayableIndex(b, -1);
        marker = b;
    }
    if (CurrentIsCommandLine(playlist))
        repeatTrack = false;
    // Repeating needs a track to repeat; without one the walk starts over.
    if (!repeatTrack || b == -1)
        b = playlist->GetNextPlayableIndex(b, 1, &marker);
    if (options.RepeatList() && marker >= count)
        b = playlist->GetNextPlayableIndex(-1, 1);
    // Scheduled blocks keep their order: no random pick is made while the current item is
    // scheduled, and shuffle is left out altogether when the next playable one is.
    if (options.Shuffle() && !repeatTrack && !options.RepeatList() && count > 0 && !g) {
        if (!c)
            b = RandomChoice(playlist);
        else if (marker >= count)
            b = 0;
        // Index and ItemId are stored together, since RandomChoice accepts the pick again only
        // when both match.
        FRandomTrack.Index = b;
    }
    if (b >= 0 && b < count) {
        result = playlist->GetPlaylistItem(b);
        FRandomTrack.ItemId = result->ItemId;
    }
    options.SetManualNext(false);
    return result;
}

void TNextTrackChoice::EvaluateNextTrack(int ADepth)
{
    FHost.DebugLog(QStringLiteral("EvaluateNextTrack-In"));
    FHost.DisableEvaluationTimer();
    TPlaybackOptions& options = FHost.Options();
    // During a break without a manual next no new preview is made, and the item evaluated earlier
    // stays.
    if (!(options.Break() && !options.ManualNext())) {
        TPlaylist* playlist = nullptr;
        FNextTrack = PeekNextTrack(playlist);
        FNextPlaylist = playlist;
    }

    if (FNextTrack && FNextPlaylist && IsPlaylistOrFolderEntry(FNextTrack->FN)) {
        if (ADepth >= kMaxExpandDepth) {
            FHost.DoReportEvent(QStringLiteral("Possible circular playlist reference detected. Moving to next track."),
                                0);
            FHost.PostNextTrackMessage(0);
            return;
        }
        const int index = FNextPlaylist->IndexOf(FNextTrack);
        // Cleared before the expansion, which may delete this very item and leave the pointer
        // dangling.
        FNextTrack = nullptr;
        if (index >= 0)
            ExpandPlaylistItem(FNextPlaylist, index);
        EvaluateNextTrack(ADepth + 1);
        return;
    }

    bool pending = false;
    if (FNextTrack) {
        TPlaylist* current = FHost.CurrentPlaylist();
        // With track repeat the next item can be the current one; its file name and title are then
        // left alone.
        const bool isCurrent = current && current->CurrentTrack() == FNextTrack;
        const QString fn = FNextTrack->FN;
        if (!isCurrent)
            FNextTrack->T.Filename = fn;
        if (TTrackListBase* trackList = FHost.TrackList()) {
            if (trackList->GetSerialNumber() != trackList->GetTLSerialNumber(fn))
                trackList->InvalidateTL(fn);
            if (IsTrackListEntry(fn)) {
                if (!isCurrent)
                    FNextTrack->TrackTitle.clear();
                if (FHost.MixDown()) {
                    // Mixing down asks for the track directly, so the update step follows at once.
                    // Otherwise the request goes out with the controller's window and the update
                    // step is not run here.
                    trackList->GetNextTrack(fn, false, true);
                } else {
                    trackList->GetNextTrackThrd(FHost.Wnd(), fn, false, true);
                    pending = true;
                }
            }
        }
    }
    FHost.DebugLog(QStringLiteral("Next track update: ") + QString::asprintf("%p", static_cast<void*>(FNextTrack)) +
                   QStringLiteral(" (") + (FNextTrack ? FNextTrack->FN : QString()) + u')');
    if (!pending) {
        FHost.DebugLog(QStringLiteral("EvaluateNextTrack-Out(2)"));
        FHost.NextTrackUpdated();
    }
}

int TNextTrackChoice::ExpandPlaylistItem(TPlaylist* APlaylist, int AIndex, const QString& ASource)
{
    const int count = APlaylist ? APlaylist->Count() : 0;
    if (!APlaylist || AIndex < 0 || AIndex >= count)
        throw EArgumentOutOfRangeException(AIndex, count);
    TPlaylistItem* item = APlaylist->GetPlaylistItem(AIndex);
    const QString source = ASource.isEmpty() ? item->FN : ASource;
    TPlaybackQueue& queue = FHost.PlaybackQueue();
    // Asked before the insert and the deletion, while the item is still in its place.
    const bool queued = queue.Queued(APlaylist, item);

    TPlaylistAddParams params;
    params.Init();
    params.BroadcastTitle = item->BroadcastTitle;
    params.Scheduled = item->Scheduled;
    params.Expires = item->Expires;
    params.ExpireAction = item->ExpireAction;
    params.EventId = item->EventId;
    params.EventName = item->EventName;
    params.DurationLimit = item->DurationLimit;
    params.DTMFExit = item->DTMFExit;
    const QFileInfo info(source);
    params.IsFolder = info.isDir();
    params.Position = AIndex;

    if (params.IsFolder)
        FHost.DoReportEvent(QStringLiteral("Inserting from folder: ") + source, 2);
    else
        FHost.DoReportEvent(QStringLiteral("Inserting playlist: ") + source, 2);
    // The tracks go in before the item is deleted, so that a failing insert
    // loses nothing.
    const int n = APlaylist->InsertTracks(source, params);
    FHost.DoReportEvent(QStringLiteral("Inserted %1 tracks.").arg(n), 2);
    const bool exists = info.exists();
    if (!exists)
        FHost.DoReportEvent(QStringLiteral("Playlist/folder does not exist: ") + source, 0);

    // The insert has moved the item, so its index is looked up again: with AIndex 4 and 3 new
    // tracks it is normally found at 7.
    const int itemIndex = APlaylist->IndexOf(item);
    if (itemIndex >= 0) {
        // An existing source without tracks, such as an empty folder, is deleted as well. Only a
        // missing source that gave nothing or a failed read (n is -1) keeps the line.
        if (n > 0 || (exists && n == 0))
            APlaylist->DelTrack(itemIndex);
        else
            item->Kind = ikSkipTrack; // kept, and not tried again
    }

    if (queued && n != 0 && queue.Count() > 0) {
        for (int pos = AIndex + 1; pos <= AIndex + n - 1 && pos < APlaylist->Count(); ++pos)
            queue.Add(APlaylist, APlaylist->GetPlaylistItem(pos));
    }
    return n;
}

TPlaylistItem* TNextTrackChoice::NextTrack2()
{
    FHost.DebugLog(QStringLiteral("GetNextTrack2"));
    if (!FNextPlaylist || !FNextTrack)
        return nullptr;
    TPlaybackQueue& queue = FHost.PlaybackQueue();
    queue.Cleanup();
    TPlaylistItem* answer = nullptr;
    // Entry 0 is the one PeekNextTrack returns as the next track, so the one after it is entry 1.
    if (queue.ActiveQueue())
        answer = queue.Get(false, 1).Item;
    TPlaybackOptions& options = FHost.Options();
    // Under shuffle the track after the next is not decided yet, so the answer is nullptr unless
    // the queue supplies one.
    if (answer || options.Shuffle())
        return answer;

    const int count = FNextPlaylist->Count();
    int b = FNextPlaylist->IndexOf(FNextTrack);
    int marker = b;
    const bool repeat = options.RepeatTrack() && !CurrentIsCommandLine(FHost.CurrentPlaylist());
    // With track repeat b stays put and the answer is FNextTrack itself.
    if (!repeat)
        b = FNextPlaylist->GetNextPlayableIndex(b, 1, &marker);
    if (options.RepeatList() && marker >= count)
        b = FNextPlaylist->GetNextPlayableIndex(-1, 1);
    return b >= 0 && b < count ? FNextPlaylist->GetPlaylistItem(b) : nullptr;
}

int TNextTrackChoice::PrevTrackIndex()
{
    TPlaylist* playlist = FHost.CurrentPlaylist();
    if (!playlist)
        return -1;
    const int index = playlist->CurrentTrackIndex();
    // Covers both no current track (-1) and the first item (0), which has nothing before it.
    if (index < 1)
        return -1;
    return playlist->GetNextPlayableIndex(index, -1);
}
