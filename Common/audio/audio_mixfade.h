#pragma once

// The arithmetic behind a track start: where the track starts and ends, how
// long it fades in and out, and at which point the next track starts over
// it (the mix point), with the file types' rules, the settings, the scan
// data and the voice-track rules (a spoken insert between two tracks). The
// same rules, run without an engine, give each playlist item's effective
// duration and the expected start times shown by the host; and when the
// next track changes, the playing track's marks are computed again.
//
// All times are integer ms; mix and fade-out positions count back from the
// end of the file (its length), as the engine's marks do. Seconds become ms
// with SecToMS (Common/sv_playlistcmd.h). Start times are fractions of a
// day.
//
// Everything the controller holds comes through TPlaybackHost; an engine is
// seen through TMixEngine. The few reads of files (a container's first
// file's tags, the scan) go through TMixFadeIO so tests can stand in.
//
// Thread rules: main thread only. The scan step blocks (it decodes the
// file).

#include "Common/audio/audio_engineview.h"
#include "Common/audio/audio_trackscanner.h"
#include "Common/sv_basetypes.h"

#include <QString>

#include <functional>

class TPlaybackHost;
class TPlaylist;
class TPlaylistItem;
class TTrackData;

struct TMixPlan {
    qint32 FadeIn = 0;          // tmFadeIn
    qint32 Mix = 0;             // tmMix
    qint32 FadeOut = 0;         // tmFadeOut
    qint32 FadeOutDuration = 0; // tmFadeOutDuration
    qint32 CueIn = 0;           // tmCueIn
    qint32 CueOut = 0;          // tmCueOut
    qint32 Len = 0;             // tmLen
    bool FadeOutAtMix = false;  // the fade-out starts at the mix point
    bool VoiceTrackMix = false; // the voice-track rules set the mix
};

// What a voice track's start asks of its engine.
struct TVoiceTrackSetup {
    bool Applied = false;   // the set-up ran
    bool BedEnabled = false; // a bed from VTBed: file, level, IsVTBed
    QString BedFN;
    int BedLevel = 0;
    int StartDelay = 0;     // the engine's StartDelay when above 0
};

struct TMixFadeIO {
    // Tags of FN into T (ReadTrackInfo without options by default).
    std::function<void(const QString& FN, TPlaylistEntry& T)> ReadTags;
    // The first item of a "container=" line.
    std::function<QString(const QString& ALine)> ContainerFirstItem;
};
// Empty members restore the defaults.
void SetMixFadeIO(TMixFadeIO AIO);

// None of URL, audio-CD track, video file, line input, pause, DTMF, spoken
// text, time announcement, command line or file, playlist file, teaser,
// container or beep: a file the scanner and the ReplayGain step work on.
bool IsPlainAudioFile(const QString& FN);

// The mix plan of AItem with file type AFileType (an index into the host's
// file types). All zero without track data.
TMixPlan ComputeMixPlan(TPlaybackHost& AHost, TPlaylistItem& AItem, int AFileType);

// The voice-track rules, applied to APlan once the next track is known;
// nothing under Shuffle or RepeatTrack, for an item with its own FadeIn,
// FadeOut or Mix, while the play queue is active, or without a current or
// next track. May set the host's DelayTrackStart.
void ApplyVoiceTrackMix(TPlaybackHost& AHost, TPlaylistItem& AItem, int AFileType, TMixPlan& APlan);

// The set-up of a starting voice track (same conditions as the mix, a next
// track not needed): a bed picked at random from the VTBed lines, FadeIn
// 150, Mix 0, FadeOut 0; a pending DelayTrackStart becomes the engine's
// start delay (and is cleared) with Mix := Len.
TVoiceTrackSetup ApplyVoiceTrackSetup(TPlaybackHost& AHost, TPlaylistItem& AItem, TMixPlan& APlan);

// The scanner's mix threshold for the entry, -1 for no mix-point detection.
double MixDetectionThreshold(TPlaybackHost& AHost, const TPlaylistEntry& T, int AFileType);

// The scan step as a job for another thread, with everything it needs
// copied now; AReplayGain is the track data's ReplayGain.
TTrackScanJob ScanStepJob(TPlaybackHost& AHost, const TPlaylistItem& AItem, double AMixThreshold, double AReplayGain);

// Blocks: scans the item's file (silence with the profile's CutSilence, the
// mix point with AMixThreshold not -1) into AData; Scanned := true.
void RunScanStep(TPlaybackHost& AHost, const TPlaylistItem& AItem, double AMixThreshold, TTrackData& AData);

// ReplayGain of the entry into AData when the settings ask for it; true
// when the entry had a value.
bool RunReplayGainStep(TPlaybackHost& AHost, const TPlaylistEntry& T, TTrackData& AData);

// Recomputes the playing track's marks on the main stream (after the next
// track changed); with ARescan a plain audio file is scanned again.
void UpdateCurrentTrackMixFade(TPlaybackHost& AHost, bool ARescan);

// The overlap (s) of the item at AIndex with the item after it.
double ItemOverlapSec(TPlaybackHost& AHost, TPlaylist& APlaylist, int AIndex);
// The item's effective duration: its length minus the overlap with the item
// after it, in ms; -1 for a "container=" line. Raises
// EArgumentOutOfRangeException outside the playlist.
qint32 GetItemDuration(TPlaybackHost& AHost, TPlaylist& APlaylist, int AIndex);

// A length played with a tempo change of APercent: ASeconds / (1 + p/100).
// Raises EArgumentOutOfRangeException for APercent at or below -100 (or not
// a number).
double TempoScaledSeconds(double ASeconds, double APercent);

// Every StartTime := -1 (except KeepStartTime items unless AResetAll), then
// OnPlaylistUpdated. A null playlist means the current one.
void ResetStartTime(TPlaybackHost& AHost, TPlaylist* APlaylist, bool AResetAll);

// Expected start times from AStartTrack (-1: the current track) for the
// next CountStartTimeFor items, then the hour markers and OnPlaylistUpdated.
// A tempo change at or below -100 % in that range raises
// EArgumentOutOfRangeException before anything changes.
void UpdateStartTime(TPlaybackHost& AHost, TPlaylist* APlaylist, int AStartTrack, bool AUpdateCurrent);
