/*
 * Reads tags and durations for a playlist's items on a worker thread and hands the results back
 * through calls queued to the main thread. Execute repeats Step, which picks an item with
 * FindNext, reads it into FT and writes it back with Store. FindNext and Store run inside SyncMain
 * while the worker waits, so FT, FIndex and FItemId pass between the two threads without a lock of
 * their own. A stop wakes both the pause and the pending call through TerminatedSet.
 */
#include "Common/audio/thrd_trackinfoload.h"

#include "Common/audio/audio_duration.h"
#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playlist.h"
#include "Common/database/sv_m3u.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_utils.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace {

std::mutex gReadFuncLock;
TTrackInfoLoader::TReadFunc gReadFunc;

TTrackInfoLoader::TReadFunc CurrentReadFunc()
{
    // The copy is made under the lock but called outside it, so a slow read does not block
    // SetReadFunc; a swap takes effect from the next read.
    std::lock_guard lock(gReadFuncLock);
    return gReadFunc ? gReadFunc : TTrackInfoLoader::TReadFunc(&TTrackInfoLoader::DefaultRead);
}

} // namespace

struct TTrackInfoLoader::TSyncCall {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    bool Cancelled = false;
};

TTrackInfoLoader::TTrackInfoLoader(TPlaylist* APlaylist, TTrackListBase* ATrackList)
    : TNvThread(true), FPlaylist(APlaylist), FCount(APlaylist->Count()), FTrackList(ATrackList)
{
}

TTrackInfoLoader::~TTrackInfoLoader()
{
    // The wait state below must outlive the body.
    if (Started() && !Finished()) {
        Terminate();
        WaitFor();
    }
}

void TTrackInfoLoader::SetReadFunc(TReadFunc AFunc)
{
    std::lock_guard lock(gReadFuncLock);
    gReadFunc = std::move(AFunc);
}

void TTrackInfoLoader::DefaultRead(TPlaylistEntry& AEntry, const std::function<bool()>& ATerminated)
{
    // A copy: the read resets the entry, its name included.
    const QString fn = AEntry.Filename;
    const TTagEditResult res = ReadTrackInfo(fn, AEntry, toAddInfo, nullptr);
    if (ATerminated())
        return;
    // The playlist sum is multiplied by 1000 to share the unit of the other branches, so 240 is
    // stored as 240000. With trLength set, the duration from the read stays.
    if (IsPlaylistFile(fn))
        AEntry.Duration = GetM3UDuration(fn) * 1000;
    else if (IsCommandFile(fn))
        AEntry.Duration = 0;
    else if (!(res & trLength))
        AEntry.Duration = qint32(GetMediaDuration(fn, AEntry.TrackId));
}

void TTrackInfoLoader::TerminatedSet()
{
    std::shared_ptr<TSyncCall> pending;
    {
        std::lock_guard lock(FWaitLock);
        pending = FPending;
        FWaitCond.notify_all();
    }
    if (pending) {
        // Locking before notifying closes the gap between the waiter's test of Terminated() and
        // its sleep, where a wakeup would be lost.
        std::lock_guard lock(pending->Lock);
        pending->Cond.notify_all();
    }
}

bool TTrackInfoLoader::SyncMain(const std::function<void()>& AProc)
{
    if (Terminated())
        return false;
    auto call = std::make_shared<TSyncCall>();
    {
        std::lock_guard lock(FWaitLock);
        FPending = call;
    }
    // The queued call runs on the main thread, where the playlist is also
    // changed and destroyed; so it sees a stop before it touches anything,
    // and a cancelled call never touches the loader, which may be gone.
    QueueInMainThread([this, call, AProc] {
        // The lock stays held while AProc runs, so a stopped waiter cannot return, and end the
        // life of the locals AProc refers to, until AProc has finished.
        std::lock_guard lock(call->Lock);
        if (call->Cancelled)
            return;
        if (!Terminated())
            AProc();
        call->Done = true;
        call->Cond.notify_all();
    });
    bool done;
    {
        std::unique_lock lock(call->Lock);
        call->Cond.wait(lock, [&] { return call->Done || Terminated(); });
        done = call->Done;
        if (!done)
            call->Cancelled = true;
    }
    {
        std::lock_guard lock(FWaitLock);
        FPending.reset();
    }
    // A stop that arrives after AProc has run also gives false, so false does not prove that
    // nothing was changed.
    return done && !Terminated();
}

bool TTrackInfoLoader::Pause(int AMs)
{
    std::unique_lock lock(FWaitLock);
    FWaitCond.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return Terminated(); });
    return !Terminated();
}

void TTrackInfoLoader::Execute()
{
    NameThread(QStringLiteral("TrackInfoLoad"));
    // Below normal priority keeps the interface responsive.
    ::setpriority(PRIO_PROCESS, ::gettid(), 5);
    int steps = 0;
    while (!Terminated()) {
        if (!Step())
            break;
        ++steps;
        if (!Pause(1))
            break;
        // steps is already counted up here, so the longer rest comes after items 100, 200 and so
        // on.
        if (steps % 100 == 0 && !Pause(50))
            break;
    }
}

void TTrackInfoLoader::DoneNotice()
{
    SyncMain([this] { FPlaylist->InfoLoadTrackUpdated(-1); });
}

bool TTrackInfoLoader::Step()
{
    if (FIndex >= FCount) {
        DoneNotice();
        return false;
    }
    bool found = false;
    if (!SyncMain([&] { found = FindNext(); }))
        return false;
    if (!found) {
        DoneNotice();
        return false;
    }

    bool failed = false;
    try {
        if (FSelectLater && FTrackList)
            FT.Filename = FTrackList->GetNextTrack(FItemFN, false, true);
        if (!Terminated())
            CurrentReadFunc()(FT, [this] { return Terminated(); });
    } catch (const std::exception&) {
        failed = true;
    }
    if (Terminated())
        return false;

    bool stored = false;
    if (!SyncMain([&] { stored = Store(failed); }))
        return false;
    // An item that moved ends the loader without the -1 notice, unlike reaching the end of the
    // list.
    if (!stored)
        return false;
    ++FIndex;
    return true;
}

bool TTrackInfoLoader::FindNext()
{
    FItemId = -1;
    FSelectLater = false;
    TPlaylistItem* found = nullptr;
    int i = FIndex;
    // The playlist may have shrunk since the loader was created, so both bounds are tested. Items
    // passed over are marked loaded too, and FIndex moves only when an item is found.
    for (; i < FCount && i < FPlaylist->Count(); ++i) {
        TPlaylistItem* item = FPlaylist->FItems[size_t(i)].get();
        if (!item->InfoLoaded && !IsURL(item->FN) && item->Playable()) {
            found = item;
            break;
        }
        item->InfoLoaded = true;
    }
    if (!found)
        return false;

    TPlaybackHost* host = FPlaylist->Playback();
    const bool isNext = host && found == host->NextTrack();
    if (found == FPlaylist->CurrentTrack() && isNext)
        found->FreeNextTrackT();

    FT = TPlaylistEntry();
    FItemFN = found->FN;
    QString name = found->FN;
    if (FTrackList && IsTrackListEntry(found->FN)) {
        if (FTrackList->TrackSelected(found->FN)) {
            name = FTrackList->GetNextTrack(found->FN, false, true);
        } else if (isNext) {
            // The choice is made later, on the loader thread, so that the
            // next track gets the track the track list will play.
            FSelectLater = true;
            FT.SkipReport = true;
        } else {
            name = FTrackList->GetAnyTrack(found->FN);
        }
    }
    // With FSelectLater set this is still the track list's own name; Step replaces it before the
    // read.
    FT.Filename = name;
    FItemId = found->ItemId;
    FIndex = i;
    return true;
}

bool TTrackInfoLoader::Store(bool AReadFailed)
{
    if (FIndex >= FPlaylist->Count())
        return false;
    TPlaylistItem* item = FPlaylist->FItems[size_t(FIndex)].get();
    // The playlist can change while the file is read. If the item with id 7 was read at index 3
    // and a row is inserted above it, index 3 now holds another id and the result is dropped.
    if (item->ItemId != FItemId)
        return false;
    item->InfoLoaded = true;
    if (!AReadFailed) {
        TPlaybackHost* host = FPlaylist->Playback();
        // When the same item is both current and next, the result goes to NextTrackT and the entry
        // in T stays as it is.
        if (item == FPlaylist->CurrentTrack() && host && item == host->NextTrack()) {
            if (!item->NextTrackT)
                item->NextTrackT = std::make_unique<TPlaylistEntry>();
            *item->NextTrackT = FT;
        } else {
            item->T = FT;
            TDateTime played = 0;
            item->LastPlayed = TryParseDateTimeISO(FT.DateLastPlayed, played) ? played : 0;
        }
    }
    FPlaylist->InfoLoadTrackUpdated(FIndex);
    return true;
}
