#pragma once

// Fills in, in the background, the tags, additional information and
// duration of the items of a playlist that were added without them. It
// walks the playlist once from the start, reads one entry at a time on its
// own thread ("TrackInfoLoad", lower priority) and hands each result to the
// main thread, where it is stored only when the item with the same id is
// still at the same place. Items that stand for a track list are resolved
// to a real file through the playlist's track list first.
//
// The playlist creates, starts and stops its loader (TPlaylist::
// LoadTrackInfo, StopInfoLoad). A loader covers the items that were there
// when it was created; it ends by itself after the last one, when the item
// it loaded moved or was replaced, or when stopped.
//
// Thread rules: the playlist, its items, the controller and the track
// list's selection state are touched only on the main thread, through
// synchronised calls that a stop cancels (a stopped loader never waits for
// the main thread). Only the read of the file (the read function) runs on
// the loader's thread, on the loader's own copy of the entry.

#include "Common/sv_basetypes.h"
#include "Utils/nv_thread.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TPlaylist;

class TTrackInfoLoader : public TNvThread {
public:
    // Suspended; the playlist starts it.
    TTrackInfoLoader(TPlaylist* APlaylist, TTrackListBase* ATrackList);
    ~TTrackInfoLoader() override;

    // What one read does with the entry whose Filename is set: tags and
    // additional information, then the duration. Runs on the loader's
    // thread; ATerminated tells whether the loader was stopped meanwhile.
    // An exception leaves the item as it was (marked loaded) and the loader
    // goes on.
    using TReadFunc = std::function<void(TPlaylistEntry& AEntry, const std::function<bool()>& ATerminated)>;
    // ReadTrackInfo with the additional information (Common/database/
    // sv_trackinfo.h); the duration: for a playlist file the sum of its
    // entries, 0 for a command file, else GetMediaDuration unless the read
    // took the length from the track cache.
    static void DefaultRead(TPlaylistEntry& AEntry, const std::function<bool()>& ATerminated);
    // Tests replace the read; an empty function restores DefaultRead.
    static void SetReadFunc(TReadFunc AFunc);

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    struct TSyncCall;

    // Runs AProc on the main thread and waits for it; false (AProc not run)
    // when the loader was stopped first.
    bool SyncMain(const std::function<void()>& AProc);
    // Sleeps up to AMs; false when stopped.
    bool Pause(int AMs);
    // One item; false when the loader is done.
    bool Step();
    // On the main thread: the next item to read, its name resolved.
    bool FindNext();
    // On the main thread: stores the read entry; false when the item moved.
    bool Store(bool AReadFailed);
    void DoneNotice();

    TPlaylist* FPlaylist;
    int FIndex = 0;
    int FCount;
    TPlaylistEntry FT;
    qint32 FItemId = -1;
    TTrackListBase* FTrackList;
    QString FItemFN;
    bool FSelectLater = false; // resolve the track-list choice on the loader thread

    std::mutex FWaitLock;
    std::condition_variable FWaitCond;
    std::shared_ptr<TSyncCall> FPending;
};
