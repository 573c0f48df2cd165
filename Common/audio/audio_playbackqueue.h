#pragma once

// The playback controller's queue of items to play ahead of the playlist
// order, its play-mode switches, and the records of the started, the
// preloaded and the randomly chosen track and of the program's hooks.
//
// Thread rules: main thread only.

#include "Common/audio/audio_trackscanner.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"

#include <QBuffer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TMixEngine;
class TPlaybackHost;
class TPlaylist;
class TPlaylistItem;
class TTrackSelector;

using TPlaylistList = QList<TPlaylist*>;

// ---- Play queue ----

// Neither playlists nor items are owned.
struct TPlaybackQueueItem {
    TPlaylist* Playlist = nullptr;
    TPlaylistItem* Item = nullptr;
    bool Scheduled = false; // put there by the schedule
};

class TPlaybackQueue {
public:
    TPlaybackQueue() = default;
    TPlaybackQueue(const TPlaybackQueue&) = delete;
    TPlaybackQueue& operator=(const TPlaybackQueue&) = delete;

    // Fills AList with the playlists that still exist. Without it Cleanup
    // takes the playlist registry (Common/audio/audio_playlist.h).
    std::function<void(TPlaylistList& AList)> OnGetPlaylistList;
    // Raised after every change.
    std::function<void()> OnChange;

    // While paused the queue hands out nothing (Get, ActiveQueue); Count and
    // GetItem still see the entries.
    bool Pause() const { return FPauseQueue; }
    void SetPause(bool AValue);
    int Count() const { return int(FList.size()); }

    void Add(TPlaylist* LV, TPlaylistItem* Item);
    void AddFirst(TPlaylist* LV, TPlaylistItem* Item);
    // Queues the item at Idx of LV as scheduled (OnlyFirst), or the whole
    // event block that starts there (the following items with its EventId),
    // at the head or, with AfterScheduled, after the scheduled entries at
    // the head. Nothing for an index outside LV or while paused.
    void AddScheduled(TPlaylist* LV, int Idx, bool AfterScheduled, bool OnlyFirst);
    // AIndex 0..Count, else raises EListError.
    void Insert(int AIndex, const TPlaybackQueueItem& AValue);
    // The entry at AIndex; an empty one outside the queue or while paused.
    TPlaybackQueueItem Get(bool Delete, int AIndex);
    // Ignores the pause; raises EListError outside the queue.
    TPlaybackQueueItem GetItem(int AIndex) const;
    // Raises EListError outside the queue.
    void Delete(int AIndex);
    // The first entry of LV whose item is Item (the first of LV for nullptr);
    // OnChange only when one was removed.
    void Delete(TPlaylist* LV, TPlaylistItem* Item);
    bool Queued(const TPlaylist* LV, const TPlaylistItem* Item) const;
    // Not empty, and every entry is scheduled.
    bool QueuedScheduledOnly() const;
    // Not empty and not paused.
    bool ActiveQueue() const { return !FList.isEmpty() && !FPauseQueue; }
    void Clear();
    // Drops entries whose playlist no longer exists or no longer holds the
    // item; OnChange when any went.
    void Cleanup();

private:
    void Changed();
    void CheckIndex(int AIndex, int ACount) const;

    bool FPauseQueue = false;
    QList<TPlaybackQueueItem> FList; // index 0 plays first
};

// ---- Play modes ----

// Each setter stores the switch, writes its debug line ("Opt:Rpt",
// "Opt:Shf", "Opt:Rpl", "Opt:Brk"; SetOptions "Opt:All") and invalidates
// the controller's next track (once for SetOptions).
class TPlaybackOptions {
public:
    explicit TPlaybackOptions(TPlaybackHost* APlayback = nullptr) : Playback(APlayback) {}

    bool RepeatTrack() const { return FRepeatTrack; }
    void SetRepeatTrack(bool AValue);
    bool Shuffle() const { return FShuffle; }
    void SetShuffle(bool AValue);
    bool RepeatList() const { return FRepeatList; }
    void SetRepeatList(bool AValue);
    bool Break() const { return FBreak; }
    void SetBreak(bool AValue);
    void SetOptions(bool ARepeatTrack, bool AShuffle, bool ARepeatList, bool ABreak);

    // Set by Next, cleared by the next preview; no debug line.
    bool ManualNext() const { return FManualNext; }
    void SetManualNext(bool AValue) { FManualNext = AValue; }

    TPlaybackHost* Playback;

private:
    void Changed(const char* ALine);

    bool FShuffle = false;
    bool FRepeatList = false;
    bool FBreak = false;
    bool FRepeatTrack = false;
    bool FManualNext = false;
};

// ---- Records ----

// Scan data of a track; a new one has PrescannedLength and DetectedMixPoint
// -1 (TTrackScanData's defaults), everything else 0.
class TTrackData {
public:
    TTrackScanData ScanData;
    bool Scanned = false;
    double ReplayGain = 0;
};

// A started track: the item in its playlist (not owned) and a copy of it
// (owned).
struct TPlaybackStartedTrack {
    TPlaybackStartedTrack() = default;
    TPlaybackStartedTrack(const TPlaybackStartedTrack& o) { Assign(o); }
    TPlaybackStartedTrack& operator=(const TPlaybackStartedTrack& o)
    {
        if (this != &o)
            Assign(o);
        return *this;
    }
    ~TPlaybackStartedTrack();

    // Item nil, Index -1, Playlist nil.
    void Init();
    // Frees Item, clears OriginalItem and Playlist; the indexes stay.
    void Reset();
    // Reset, then the item, a copy of it (nil for nil) and the playlist;
    // Index unchanged.
    void Update(TPlaylist* APlaylist, TPlaylistItem* AItem, int AIndex);
    void SetIndex(int AValue) { Index = AValue; }
    void SetFileType(int AValue) { FileType = AValue; }
    // Copies all six fields; Item becomes a copy of the source's item.
    void Assign(const TPlaybackStartedTrack& ASource);

    TPlaylistItem* OriginalItem = nullptr;
    int OriginalIndex = -1;
    std::unique_ptr<TPlaylistItem> Item;
    int Index = -1;
    TPlaylist* Playlist = nullptr;
    int FileType = 0;
};

// The stream preloaded for the next track. E, TrackData and Artwork are
// owned until taken over (std::move them out before Reset(false)).
struct TPreloadedTrack {
    TPreloadedTrack();
    TPreloadedTrack(const TPreloadedTrack&) = delete;
    TPreloadedTrack& operator=(const TPreloadedTrack&) = delete;
    ~TPreloadedTrack();

    // FN is set, names the same file as AFN (file-name identity:
    // SameFileName of Utils/nv_utils.h) and an engine is there.
    bool Check(const QString& AFN) const;
    // Empties T, FN, StreamTitle, TagReadRes and NeedSendTitle; frees E,
    // TrackData and Artwork with AFree, else lets go of them.
    void Reset(bool AFree);

    QString FN;
    std::unique_ptr<TMixEngine> E;
    TPlaylistEntry T;
    quint8 TagReadRes = 0; // TTagEditResult of the tag read
    bool NeedSendTitle = false;
    QString StreamTitle;
    std::unique_ptr<TTrackData> TrackData;
    std::unique_ptr<QBuffer> Artwork;
};

// The random choice of the next track.
struct TSelectedRandomTrack {
    TSelectedRandomTrack();
    TSelectedRandomTrack(const TSelectedRandomTrack&) = delete;
    TSelectedRandomTrack& operator=(const TSelectedRandomTrack&) = delete;
    ~TSelectedRandomTrack();

    // Creates a weighted selector when there is none; a playlist other than
    // the remembered one, or another item count, resets its track count.
    void InitSelector(TPlaylist* APlaylist);

    int Index = -1;
    qint32 ItemId = -1;
    std::unique_ptr<TTrackSelector> Selector;
    TPlaylist* Playlist = nullptr;
};

// What a command line of the playlist gives back to the controller.
struct TScheduleCmdRes {
    qint32 Code = 0;
    QString StrRes;
    QString ErrMsg;
};
using TExecCmdHandler = std::function<TScheduleCmdRes(const QString& Cmd, int Idx)>;
using TGetFileAllowDeleteProc = std::function<void(const QString& FileName)>;

struct TPlaybackExternalProcs {
    TGetFileAllowDeleteProc GetFileAllowDelete;
    TExecCmdHandler ExecCmd;
    bool IsSecondary = false;

    void Init(TExecCmdHandler AExecCmd, TGetFileAllowDeleteProc AGetFileAllowDelete)
    {
        ExecCmd = std::move(AExecCmd);
        GetFileAllowDelete = std::move(AGetFileAllowDelete);
        IsSecondary = false;
    }
    void SetIsSecondary() { IsSecondary = true; }
};
