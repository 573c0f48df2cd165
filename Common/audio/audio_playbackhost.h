#pragma once

// What the playlist model, the next-track choice and the mix, fade and
// start-time arithmetic ask of the playback controller they serve. The
// controller (TPlayback) implements it and owns everything it hands out;
// the tests use a fake.
//
// The controller owns one TNextTrackChoice (Common/audio/audio_nexttrack.h)
// and answers NextTrack, NextPlaylist and PeekNextTrack from it.
//
// Thread rules: main thread only. The track-information loader calls
// NextTrack and TrackList through synchronised calls on the main thread.

#include "Common/audio/audio_engineview.h"
#include "Utils/nv_types.h"

#include <QString>

class TFileTypesArray;
class TMixEngine;
class TPlaybackOptions;
class TPlaybackQueue;
class TPlayerSettings;
class TPlaylist;
class TPlaylistItem;
class TProfileSettings;
class TTrackData;
class TTrackListBase;
struct TPlaybackStartedTrack;
struct TPreloadedTrack;

class TPlaybackHost {
public:
    virtual ~TPlaybackHost() = default;

    // ---- Playlists and tracks ----
    // The current playlist, nullptr when none is set (never raises).
    virtual TPlaylist* CurrentPlaylist() = 0;
    // The evaluated next item and its playlist; nullptr when not evaluated.
    virtual TPlaylistItem* NextTrack() = 0;
    virtual TPlaylist* NextPlaylist() = 0;
    // The next-track preview (TNextTrackChoice::PeekNextTrack).
    virtual TPlaylistItem* PeekNextTrack(TPlaylist*& APlaylist) = 0;
    virtual TPlaybackStartedTrack& LastStarted() = 0;
    virtual TPlaybackStartedTrack& PrevTrack2() = 0;
    virtual TPlaybackOptions& Options() = 0;
    virtual TPlaybackQueue& PlaybackQueue() = 0;
    // The source of track-list entries; nullptr in every program here.
    virtual TTrackListBase* TrackList() = 0;
    virtual bool MixDown() = 0;

    // ---- Settings ----
    virtual const TFileTypesArray* FileTypes() = 0;
    virtual const TPlayerSettings* PlayerSettings() = 0;
    virtual const TProfileSettings* ProfileSettings() = 0;

    // ---- The playing side ----
    // Engine 0 of the stream manager, nullptr when none plays.
    virtual TMixEngine* MainStream() = 0;
    // Scan data of the current track; nullptr when the controller has none.
    virtual TTrackData* TrackData() = 0;
    virtual TPreloadedTrack& Preloaded() = 0;
    // File type index of the current track (1, the general type, after a stop).
    virtual int CurrentFileType() = 0;
    virtual void SetCurrentFileType(int AValue) = 0;
    // A start delay (ms) that the next started engine takes over.
    virtual int DelayTrackStart() = 0;
    virtual void SetDelayTrackStart(int AValue) = 0;
    // The controller's clock (its GetCurrentTime function).
    virtual TDateTime CurrentTime() = 0;
    virtual HWND Wnd() = 0;

    // ---- Reactions ----
    // The controller's playlist-change handler (after a playlist changed).
    virtual void PlaylistChanged(TPlaylist* APlaylist) = 0;
    // The next-track-updated step (DoOnNextTrackUpdate).
    virtual void NextTrackUpdated() = 0;
    // NextTrack := nil and the evaluation timer on.
    virtual void InvalidateNextTrack() = 0;
    virtual void DisableEvaluationTimer() = 0;
    // Posts WM_APP+213 with AWParam to the controller's own window.
    virtual void PostNextTrackMessage(int AWParam) = 0;
    // The host's report (OnReportEvent): 0 errors, 1 skipped tracks,
    // 2 insertion reports, 3 executed commands.
    virtual void DoReportEvent(const QString& AMsg, int AType) = 0;
    // One line of the playback debug log.
    virtual void DebugLog(const QString& S) = 0;
};
