#pragma once

// The playlist model: an ordered, owning list of TPlaylistItem with one
// current track, change notifications for the window that shows the list, a
// five-step undo stack, background loading of the items' track information,
// scheduled blocks with expiry times, automatic hour markers, and insertion
// of whole M3U playlists or folders together with their saved state file.
//
// A playlist is linked to one playback controller (SetPlayback), which it
// asks for the current and next track, the file types and the options, and
// whose debug log it writes to; an unlinked playlist works on its own.
//
// Every change operation first stops the background loading, then raises a
// change notification with its change id (PlaylistChanged below); inside a
// BeginUpdate/EndUpdate batch the single notifications are suppressed and
// EndUpdate raises one with id 8.
//
// Thread rules: main thread only. The loader (Common/audio/
// thrd_trackinfoload.h) reaches the playlist only through synchronised calls
// on the main thread, and every change stops it first.

#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"

#include <QFlags>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The largest artwork picture taken from a file or a stream.
inline constexpr qint64 kMaxArtworkBytes = 16 * 1024 * 1024;

class TPlaybackHost;
class TPlaylist;
class TTrackInfoLoader;

// An index outside a list: "Argument out of range (%d/%d)." (index, count).
class EArgumentOutOfRangeException : public Exception {
public:
    using Exception::Exception;
    EArgumentOutOfRangeException(int AIndex, int ACount);
};

// A list-index error that names its figures.
class EListError : public Exception {
public:
    using Exception::Exception;
};

enum TPlaylistItemKind { ikTrack, ikComment, ikSkipTrack, ikHourMarker };

enum TPlaylistItemFlag { ifDuplicate = 1, ifNonExistent = 2, ifSkippedOnNext = 4 };
Q_DECLARE_FLAGS(TPlaylistItemFlags, TPlaylistItemFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPlaylistItemFlags)

enum TPlaylistClearFlag { cfAll, cfAbove, cfBelow };
enum TPlaylistScheduledTrackType { stAll, stPlayed };
enum TPlaylistInfoLoadState { lsLoading, lsLoaded, lsDone, lsNeedUpdate };

enum TPlaylistStateLoadFlag { lfLoadScheduled = 1, lfLoadPlayed = 2 };
Q_DECLARE_FLAGS(TPlaylistStateLoadFlags, TPlaylistStateLoadFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPlaylistStateLoadFlags)

// One line of a playlist. Times in ms unless said otherwise; -1 = not set.
// Plain fields; the model sets and clears only ifSkippedOnNext of ItemFlags,
// the rest is carried for the host. Copying copies every field, the id and
// a deep copy of NextTrackT included (the started-track records keep such
// copies); Clone makes a new line.
class TPlaylistItem {
public:
    TPlaylistItem();
    TPlaylistItem(const TPlaylistItem& o);
    TPlaylistItem& operator=(const TPlaylistItem& o);
    ~TPlaylistItem();

    // A new item with a new id that copies T, FN, InfoLoaded, TrackTitle,
    // LastPlayed, Scheduled, BroadcastTitle, CueIn, CueOut, FadeIn, FadeOut,
    // Mix, Level, Kind and DurationLimit; everything else has its default.
    std::unique_ptr<TPlaylistItem> Clone() const;

    // NextTrackT's Filename when that is set, else FN.
    QString GetFilename() const;
    // CueIn, else the entry's CueIn, else 0.
    qint32 GetTrackStartPos() const;
    // CueOut, else the entry's CueOut, else the entry's Duration.
    qint32 GetTrackEndPos() const;
    // A URL or "pause " entry: the time written in it; else end - start.
    qint32 GetDuration() const;
    bool Playable() const { return Kind == ikTrack; }
    // Any of FadeIn, FadeOut, CueIn, CueOut, Mix set, or Level not 0.
    bool HasCustomCrossfade() const;
    void FreeNextTrackT() { NextTrackT.reset(); }
    // The profile's file type of the line (default 1, the general type).
    int FileTypeIndex() const;
    // GetDuration / 1000 when playable and (InfoLoaded or a URL or a
    // "pause " entry), else 0.
    double TimingDurationSec() const;

    TPlaylistEntry T;
    // The track the host resolved for the line (a track-list choice);
    // owned.
    std::unique_ptr<TPlaylistEntry> NextTrackT;
    QString FN;
    qint32 ItemId;
    bool InfoLoaded = false;
    QString TrackTitle;
    TDateTime StartTime = -1;
    bool KeepStartTime = false;
    TDateTime TempStartTime = -1;
    TDateTime LastPlayed = 0;
    qint32 Listeners = -1;
    bool Played = false;
    bool Scheduled = false;
    qint32 EventId = 0;
    QString EventName;
    bool EventArtworkOverride = false;
    QString EventArtworkOverrideFN;
    qint32 DurationLimit = 0; // 0 = no limit
    QString DTMFExit;
    QString BroadcastTitle;
    TDateTime Expires = 0; // 0 = none
    qint32 ExpireAction = 0;
    qint32 CueIn = -1;
    qint32 FadeIn = -1;
    qint32 FadeOut = -1;
    qint32 CueOut = -1;
    qint32 Mix = -1;
    qint32 FadeInFixed = -1;
    qint32 FadeOutFixed = -1;
    double Level = 0; // dB, the segue level
    TPlaylistItemFlags ItemFlags;
    TPlaylistItemKind Kind = ikTrack;
    qint32 User = -1; // an hour marker's hour
    double TimeStretchPercent = 0;
};

using TPlaylistItemList = std::vector<std::unique_ptr<TPlaylistItem>>;

struct TPlaylistAddParams {
    qint32 Position = -1; // -1: append
    bool Shuffle = false;
    bool IsFolder = false;
    bool Scheduled = false;
    QString BroadcastTitle;
    QString UserDir;
    TPlaylistStateLoadFlags LoadFlags;
    qint32 EventId = 0;
    QString EventName;
    bool EventArtworkOverride = false;
    QString EventArtworkOverrideFN;
    qint32 DurationLimit = 0;
    QString DTMFExit;
    TDateTime Expires = 0;
    qint32 ExpireAction = 0;
    // The text given to InsertTracks is the playlist itself.
    bool PlaylistDirectInput = false;

    void Init() { *this = TPlaylistAddParams(); }
};

struct TScheduleDelRes {
    qint32 DeletedBeforePlaying = 0;
    bool PlayingDeleted = false;
};

struct TPlaylistScheduleCheckData {
    bool HasScheduledTracks = false;
    bool HasAnyScheduledTracks = false;
    bool HasExpirationTracks = false;
    qint64 TS = -1; // the LastChanged value the flags were computed for
};

// Comparison of SortList: sort column, item A, item B; negative, 0 or
// positive.
using TPlaylistSortComparer = std::function<int(int ASortColumn, const TPlaylistItem& A, const TPlaylistItem& B)>;

class TPlaylist : public QObject {
    Q_OBJECT

public:
    explicit TPlaylist(QObject* parent = nullptr);
    ~TPlaylist() override;

    // ---- Properties ----
    TPlaybackHost* Playback() const { return FPlayback; }
    void SetPlayback(TPlaybackHost* APlayback) { FPlayback = APlayback; }
    const TPlaylistScheduleCheckData& ScheduleCheckData() const { return FScheduleCheck; }
    qint64 LastChanged() const { return FLastChanged; }
    TPlaylistItem* CurrentTrack() const { return FCurrentTrack; }
    // Forgets the cached index, stores AItem, calls OnCurrentTrackChanged.
    void SetCurrentTrack(TPlaylistItem* AItem);
    // The current track's index, -1 without one or when it is not in the
    // list.
    int CurrentTrackIndex();
    bool QueueMode() const { return FQueueMode; }
    void SetQueueMode(bool AValue) { FQueueMode = AValue; }
    bool HourMarkers() const { return FHourMarkers; }
    // Stores the switch and refreshes the markers.
    void SetHourMarkers(bool AValue);
    int LastUpdatedTrackIdx() const { return FLastUpdatedTrackIdx; }
    TPlaylistInfoLoadState InfoLoadState() const { return FInfoLoadState; }
    bool SkipUpdateHourMarkers() const { return FSkipUpdateHourMarkers; }
    // False refreshes the markers.
    void SetSkipUpdateHourMarkers(bool AValue);
    qint64 RemainingPlaybackTime() const { return FRemainingPlaybackTime; }
    void SetRemainingPlaybackTime(qint64 AValue) { FRemainingPlaybackTime = AValue; }
    int PlaylistId() const { return FPlaylistId; }

    // ---- Events (main thread) ----
    std::function<void()> OnPlaylistChange;
    std::function<void()> OnPlaylistUpdated;
    std::function<void(TPlaylist* ASender)> OnCurrentTrackChanged;
    std::function<void(quint32 AIndex)> OnTrackInfoUpdated;
    std::function<void(TPlaylist* ASender)> OnTracksInfoLoaded;

    // ---- Items ----
    int Count() const { return int(FItems.size()); }
    int IndexOf(const TPlaylistItem* AItem) const;
    // Raises EArgumentOutOfRangeException outside the list.
    TPlaylistItem* GetPlaylistItem(int AIndex) const;
    TPlaylistItem* GetItemById(qint32 AId) const;

    // ---- Change operations (change id in brackets) ----
    // Appends; the playlist owns the item [1].
    TPlaylistItem* AddItem(std::unique_ptr<TPlaylistItem> AItem);
    // A new line AFN with the add parameters' event fields; Kind from a
    // ".comment" or ".hourmarker" ending; appended when Position is negative
    // or at least Count, else inserted there [2].
    TPlaylistItem* AddTrack(const QString& AFN, const TPlaylistAddParams& AParams);
    // Raises outside the list [3].
    void Move(int ACurIndex, int ANewIndex);
    // Moves the items at AIndexes (strictly ascending) by ADelta; nothing at
    // all (no notification) for an empty set, a target outside the list or
    // indexes out of order [4].
    void Relocate(const QList<int>& AIndexes, int ADelta);
    // Frees the item; its former index or -1; clears the current track when
    // it is that item [5].
    int Remove(TPlaylistItem* AItem);
    // All items, or those above or below the current track [6].
    void ClearPlaylist(TPlaylistClearFlag AClearFlag);
    // Frees one item, clearing the current track first when it is that item;
    // raises outside the list [7].
    void DelTrack(int AIndex);
    void BeginUpdate();
    // Ends a batch; with AChanged, the outermost end notifies [8].
    void EndUpdate(int AChangeId, bool AChanged);
    // Raises outside the list [9].
    void Exchange(int AIndex1, int AIndex2);
    // APos 0..Count, else raises [10].
    TPlaylistItem* InsertItem(std::unique_ptr<TPlaylistItem> AItem, int APos);
    // Pushes an undo state and sorts stably by AComparer x ASortDirection
    // (1 or -1) [11].
    void SortList(int ASortColumn, int ASortDirection, const TPlaylistSortComparer& AComparer);
    // Restores the newest undo state as clones (new ids, Played and the
    // event fields back at their defaults) and clears the current track [12].
    void Undo();
    // Inserts a playlist file (or, with PlaylistDirectInput, playlist text)
    // or with IsFolder a folder's media files, then applies the playlist's
    // ".state" file; one batch ending with id 3. The number of entries, -1
    // when the playlist cannot be read.
    int InsertTracks(const QString& AFN, TPlaylistAddParams AParams);
    // Deletes scheduled items: all of them, or the played ones of finished
    // events; one batch ending with id 2.
    TScheduleDelRes ClearScheduledTracks(TPlaylistScheduledTrackType T);

    // ---- Others ----
    // The first index from AIdx + ADelta on (ADelta 1 or -1) whose item is
    // playable and not skipped by the file-type rules; -1 when the walk
    // leaves the list. AStopIdx gets the index where the walk stopped (the
    // found one, -1 or Count).
    int GetNextPlayableIndex(int AIdx, int ADelta, int* AStopIdx = nullptr);
    bool CanUndo() const { return !FUndoList.empty(); }
    // Pushes clones of all items as the newest undo state (at most 5 kept).
    void AddUndo();
    int UndoCount() const { return int(FUndoList.size()); }
    // Some scheduled item is not played yet; recomputed after each change.
    bool CheckHasUnplayedScheduledTracks();
    // AStart -1: the current track. When that item expires, it and the
    // following items with the same Expires lose their expiry.
    void ResetSchedulerExpires(int AStart);
    // In queue mode: removes the last started track and the lines passed over
    // before the current one. True when anything was deleted.
    bool RemovePlayedTrack();
    // Starts the background loading 100 ms from now.
    void LoadTrackInfo();
    // Stops a running load without waiting for it.
    void StopInfoLoad();
    // The loader's report: AIndex was stored, -1 the load is complete.
    void InfoLoadTrackUpdated(int AIndex);
    void SetInfoLoadStateDone(bool AAlways);
    void SetInfoLoadStateNeedUpdate(bool AForce);
    // Rebuilds or removes the hour markers (also after new start times).
    void UpdateHourMarkers();

    // Tick source of LastChanged and of the hour-marker throttle (ms);
    // tests set a fake. An empty function restores the monotonic clock.
    static void SetTickSource(std::function<qint64()> ASource);

private:
    friend class TTrackInfoLoader;

    void PlaylistChanged(int AChangeId);
    void DebugLog(const QString& S);
    bool IsHostCurrentPlaylist();
    // File type indexes met during one walk: the current track's and the
    // last two items'.
    struct TSkipTypes {
        int Current = -2;
        std::pair<int, int> Slots[2] = {{-1, 0}, {-1, 0}};
        int Next = 0;
        int Of(const TPlaylist& APlaylist, int AIndex);
    };
    bool ItemIsSkipped(int AIndex, TSkipTypes& ATypes);
    void RemoveAt(int AIndex);
    void InsertAt(std::unique_ptr<TPlaylistItem> AItem, int APos);
    void CheckIndex(int AIndex) const;
    void LoadPlaylistStateFile(const QString& AFN, int AStart, int ACount, TPlaylistStateLoadFlags AFlags);
    bool HourMarkersValid();
    bool RebuildHourMarkers();
    bool RemoveHourMarkers();
    QString HourMarkerLine(TDateTime AStart) const;
    void OnInfoLoadTimer();
    void DoStartInfoLoad();

    TPlaylistItemList FItems;
    QTimer FInfoLoadTimer;
    bool FInInfoLoadTimer = false;
    int FUpdateCount = 0;
    TTrackInfoLoader* FInfoLoadThrd = nullptr;
    TPlaylistItem* FCurrentTrack = nullptr;
    int FCurrentTrackIdx = -1;
    int FLastUpdatedTrackIdx = -1;
    TPlaylistInfoLoadState FInfoLoadState = lsDone;
    std::vector<TPlaylistItemList> FUndoList; // newest first
    TPlaybackHost* FPlayback = nullptr;
    TPlaylistScheduleCheckData FScheduleCheck;
    qint64 FLastChanged = 0;
    bool FDestroying = false;
    qint64 FLastHourMarkerInsert = 0;
    int FMarkerInsertCallCount = 0;
    bool FSkipUpdateHourMarkers = false;
    bool FQueueMode = false;
    int FPlaylistId;
    bool FHourMarkers = false;
    qint64 FRemainingPlaybackTime = 0;
};

// ---- Process-wide state (main thread) ----

// Every live playlist, in creation order.
const std::vector<TPlaylist*>& PlaylistRegistry();
bool PlaylistRegistered(const TPlaylist* APlaylist);
// The shutdown flag (TPlayback::Shutdown): no new loads and no notifications
// for any playlist from then on. ShutdownPlaylists sets it and stops the
// loading of every playlist.
void ShutdownPlaylists();
bool PlaylistsShutDown();
// Tests only: clears the flag again.
void ResetPlaylistShutdown();
