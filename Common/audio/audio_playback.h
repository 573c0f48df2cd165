#pragma once

// The playback controller: one playback chain on a decode mixer that the
// output manager plays. It holds the current and the next playlist, keeps
// the next track evaluated ahead of time (Common/audio/audio_nexttrack.h),
// starts tracks on the engines its stream manager makes, reacts to their
// events (mix point, end, fade-out, outro, preload, duration limit, stream
// status), applies the host's levels to every engine, and reports to its
// host through events and a hidden message window of its own.
//
// The controller's window takes 0x80D5 (next track: wParam 0 after 50 ms,
// 1 at once, 2 at once without the rate limit's wait), 0x80D6 (the track
// list resolved an entry) and 0x8082 (status of an internet stream of one
// of its engines).
//
// Track start: Play resolves special entries, reads the track information,
// counts the play (unless PlaycountUpdate or MarkAsPlayed is off: the
// pre-listen controllers of the programs switch both off), applies the
// file-type skip rules and starts the engine. The scan of a plain audio
// file runs on a worker; a start waits for it at most ScanWaitMs and then
// starts with what is known, taking the scan's marks over when it ends.
//
// Thread rules: main thread only (a running Qt event loop delivers the
// timers, the window's messages and the engines' events). The only code on
// an audio thread is the slider DSP, which only wakes the sliders.

#include "Common/audio/audio_engine.h"
#include "Common/audio/audio_nexttrack.h"
#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playbackqueue.h"
#include "Common/audio/audio_scanworker.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QBuffer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class TPlayback;
class TPlaylist;

using TGetCurrentTime = std::function<TDateTime()>;
using TPlaylistChangeEvent = std::function<void(TPlayback* ASender, TPlaylist* APlaylist)>;
using TPlayerCreatedEvent = std::function<void(TPlayback* ASender, TPlaybackEngine* APlayer)>;
using TPlaybackAfterPlayEvent = std::function<void(TPlayback* ASender, bool AError)>;
using TPlaybackBeforePlayEvent = std::function<void(TPlayback* ASender, bool ASkipped)>;
using TPlaybackStopEvent = std::function<void(TPlayback* ASender, bool ABreak)>;
using TReportEvent = std::function<void(const QString& AMsg, int AType)>;
using TPlaybackCustomSliderEvent = std::function<void(TPlayback* ASender, double APosition)>;
using TPlaybackAllowPlaycountEvent = std::function<void(TPlayback* ASender, bool& AllowUpdatePlaycount)>;
using TPlaybackNotifyEvent = std::function<void(TPlayback* ASender)>;

// Messages of the controller's window.
constexpr UINT WM_PLAYBACK_NEXTTRACK = WM_APP + 213; // 0x80D5
constexpr UINT WM_PLAYBACK_TLREADY = WM_APP + 214;   // 0x80D6
constexpr UINT WM_NETSTREAM_STATUS = WM_APP + 130;   // 0x8082
// Kinds of WM_NETSTREAM_STATUS (wParam).
enum TNetStreamStatusKind { nsStatus = 0, nsReady = 1, nsTitle = 3, nsError = 4 };

class TPlayback : public TPlaybackHost, public TEngineHost {
public:
    // AMixerNoDSP 0: the items whose file type asks for no DSP play on
    // AMixer too. The host then sets the settings, file types, input
    // manager and the events it needs.
    TPlayback(svaudio::THandle AMixer, svaudio::THandle AMixerNoDSP, TTrackListBase* ATrackList,
              TGetCurrentTime AGetTimeFunc);
    TPlayback(svaudio::THandle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc);
    ~TPlayback() override;
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // ---- Transport ----
    // Starts the current playlist's current track. AFadeLen -1: the playing
    // engines keep playing; AManual: a user start (no skip rules, no start
    // delay; the fade-out also reaches engines fading after a stop). Raises
    // "Playlist not assigned." without a current playlist.
    void Play(int AFadeLen, bool AManual);
    void Stop(int AFadeOutMs);
    void Pause(int AFadeLen);
    void Unpause(int AFadeLen);
    void Next(int AFadeLen);
    // The nearest playable item before the current one; raises
    // EArgumentOutOfRangeException after the fade-out when none precedes it.
    void Prev(int AFadeLen);
    void FadeOutAll(int AFadeLen, bool AAll);
    // Evaluates when needed, makes the next track current and plays it.
    void StartNextTrack();

    // ---- Positions of the main stream (0 without one) ----
    qint32 PlaybackPos();
    void SetPlaybackPos(qint32 AValue);
    qint32 PlaybackLen();
    qint32 PlaybackEndPos();
    qint32 PlaybackMixPos();
    TPlaybackState PlaybackState();

    // ---- Playlists ----
    // Raises "Null assign to current playlist" for nullptr.
    void SetCurrentPlaylist(TPlaylist* APlaylist);
    // Raises "Playlist not assigned." without a current playlist.
    TPlaylistItem* CurrentTrack();
    void SetNextPlaylist(TPlaylist* APlaylist) { FChoice.SetNextPlaylist(APlaylist); }
    TPlaylistItem* NextTrack2() { return FChoice.NextTrack2(); }
    void EvaluateNextTrack() { FChoice.EvaluateNextTrack(); }
    int ExpandPlaylistItem(TPlaylist* APlaylist, int AIndex, const QString& ASource = QString())
    {
        return FChoice.ExpandPlaylistItem(APlaylist, AIndex, ASource);
    }
    void ResetPlaylists();
    void ResetRelayInfo();
    // Items of this controller's playlists that play AFN load their
    // information again.
    void UpdateTrackInfoByFilename(const QString& AFN);
    void UpdateAutoAmp(const TFXParams& AValue);

    // ---- Levels (every engine's Preamp) ----
    double StreamVolume() const { return FStreamVolume; }
    void SetStreamVolume(double AValue);
    double StreamMicAtt() const { return FStreamMicAtt; }
    void SetStreamMicAtt(double AValue);
    double StreamGain() const { return FStreamGain; }
    void SetStreamGain(double AValue);
    double StreamGainVT() const { return FStreamGain2; }
    void SetStreamGainVT(double AValue) { FStreamGain2 = AValue; }
    bool StreamMute() const { return FStreamMute; }
    void SetStreamMute(bool AValue);
    TVolumeSlider& VolSliderStream() { return *FVolSliderStream; }
    TVolumeSlider& VolSliderMic() { return *FVolSliderMic; }
    TVolumeSlider& VolSliderVT() { return *FVolSliderVT; }
    TVolumeSlider& VolSliderCustom() { return *FVolSliderCustom; }

    // ---- Settings the host gives (not owned) ----
    void SetPlayerSettings(const TPlayerSettings* AValue) { FPlayerSettings = AValue; }
    void SetProfileSettings(const TProfileSettings* AValue) { FProfileSettings = AValue; }
    void SetFileTypes(const TFileTypesArray* AValue) { FFileTypes = AValue; }
    TInputManager* InputManager() const { return FInputManager; }
    void SetInputManager(TInputManager* AValue) { FInputManager = AValue; }
    TSilenceDetectorBase* SilenceDetector() const { return FSilenceDetector; }
    void SetSilenceDetector(TSilenceDetectorBase* AValue) { FSilenceDetector = AValue; }
    void SetMicrophone(TMicrophoneBase* AValue) { FMicrophone = AValue; }
    TPlaybackExternalProcs& ExternalProcs() { return FExternalProcs; }

    // ---- Switches ----
    // A play raises the track's PlayCount and writes it back; a started
    // item is marked Played. Both on at creation; previews switch them off.
    bool PlaycountUpdate() const { return FPlaycountUpdate; }
    void SetPlaycountUpdate(bool AValue) { FPlaycountUpdate = AValue; }
    bool MarkAsPlayed() const { return FMarkAsPlayed; }
    void SetMarkAsPlayed(bool AValue) { FMarkAsPlayed = AValue; }
    void SetMixDown(bool AValue) { FMixDown = AValue; }
    bool UseProfileBreak1() const { return FUseProfileBreak1; }
    void SetUseProfileBreak1(bool AValue) { FUseProfileBreak1 = AValue; }
    bool StopFlag() const { return FStopFlag; }
    bool ExpectedPlaying() const { return FExpectedPlaying; }
    QBuffer* CurrentArtwork() const { return FCurrentArtwork.get(); }
    TPlaybackStartedTrack& PrevTrack() { return FPrevTrack; }
    TPlaylistItem* RelayInfo() const { return FRelayInfo.get(); }
    TStreamManager& StreamManager() { return *FStreamManager; }
    const TGetCurrentTime& GetCurrentTime() const { return FGetCurrentTime; }
    QString Name() const { return FName; }
    void SetName(const QString& AValue) { FName = AValue; }
    // Stores the handler here and in the stream manager.
    void SetOnGetStreamType(TStreamEngineGetStreamTypeEvent AHandler);
    // How long a start waits for the scan of its file (ms).
    int ScanWaitMs = 250;

    // ---- Events (main thread) ----
    TPlaybackBeforePlayEvent OnBeforePlay;
    TPlayerCreatedEvent OnPlayerCreated;
    TPlaybackAfterPlayEvent OnAfterPlay;
    TPlaybackStopEvent OnStop;
    TPlaybackEvent OnTrackEnd, OnMixPoint, OnFadeOutPoint, OnPlaybackStateChange;
    TPlaybackNotifyEvent OnBeforeCreateStream, OnNextTrackUpdate, OnPlayingTitleUpdate, OnNetStreamReady,
        OnOutroMark, OnStreamInfoUpdate, OnDurationLimit, OnCurrentPlaylistChange;
    TPlaylistChangeEvent OnPlaylistChange;
    TReportEvent OnReportEvent;
    TPlaybackCustomSliderEvent OnCustomSlider;
    TPlaybackAllowPlaycountEvent OnAllowUpdatePlaycount;
    std::function<void()> OnPlaybackQueueChange;

    // ---- TPlaybackHost and TEngineHost ----
    TPlaylist* CurrentPlaylist() override { return FCurrentPlaylist; }
    TPlaylistItem* NextTrack() override { return FChoice.NextTrack(); }
    TPlaylist* NextPlaylist() override { return FChoice.NextPlaylist(); }
    TPlaylistItem* PeekNextTrack(TPlaylist*& APlaylist) override { return FChoice.PeekNextTrack(APlaylist); }
    TPlaybackStartedTrack& LastStarted() override { return FLastStarted; }
    TPlaybackStartedTrack& PrevTrack2() override { return FPrevTrack2; }
    TPlaybackOptions& Options() override { return FOptions; }
    TPlaybackQueue& PlaybackQueue() override { return FPlaybackQueue; }
    TTrackListBase* TrackList() override { return FTrackList; }
    bool MixDown() override { return FMixDown; }
    const TFileTypesArray* FileTypes() override { return FFileTypes; }
    const TPlayerSettings* PlayerSettings() override { return FPlayerSettings; }
    const TProfileSettings* ProfileSettings() override { return FProfileSettings; }
    // Engine 0 of the stream manager, nullptr without one.
    TPlaybackEngine* MainStream() override;
    TTrackData* TrackData() override { return FTrackData.get(); }
    TPreloadedTrack& Preloaded() override { return FPreloaded; }
    int CurrentFileType() override { return FCurrentFileType; }
    void SetCurrentFileType(int AValue) override { FCurrentFileType = AValue; }
    int DelayTrackStart() override { return FDelayTrackStart; }
    void SetDelayTrackStart(int AValue) override { FDelayTrackStart = AValue; }
    TDateTime CurrentTime() override;
    HWND Wnd() override;
    void PlaylistChanged(TPlaylist* APlaylist) override;
    void NextTrackUpdated() override;
    void InvalidateNextTrack() override;
    void DisableEvaluationTimer() override;
    void PostNextTrackMessage(int AWParam) override;
    void DoReportEvent(const QString& AMsg, int AType) override;
    void DebugLog(const QString& S) override;
    void PlaybackStateChanged(TPlaybackEngine* AEngine) override;
    TStreamLevels StreamLevels() override;
    TVolumeSlider* VTSlider() override { return FVolSliderVT.get(); }
    TMicrophoneBase* Microphone() override { return FMicrophone; }
    // The previous, the current or the next item is a voice track.
    bool VoicetrackNow() override;

    // ---- Process-wide ----
    // No new loads and notifications of any playlist from now on.
    static void Shutdown();
    static bool IsShutdown();
    // Turns the debug log "playbackdebuglog.txt" in ADir on.
    static void EnableDebugLog(const QString& ADir);
    // Tests: closes the debug log and turns it off.
    static void DisableDebugLog();
    // Tick source (ms) of the mix events' rate limit; tests set one that
    // follows the rendered audio. An empty function restores the monotonic
    // clock.
    static void SetTickSource(std::function<qint64()> ASource);

    // The window procedure (also for tests that hand it messages).
    LRESULT WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // The next-track timer's work.
    void ProcessNextTrack();
    bool NextTrackTimerActive() const;
    bool EvaluationTimerActive() const;

private:
    // ---- Engine events ----
    void MixEvent(TPlaybackEngine* AEngine);
    void EndEvent(TPlaybackEngine* AEngine);
    void DurationLimitEvent(TPlaybackEngine* AEngine);
    void PreloadEvent(TPlaybackEngine* AEngine);
    void NetStreamStatus(int AKind, int AItemId);
    void QueueChanged();
    void SliderUpdate(TVolumeSlider* ASlider);

    // ---- Track start ----
    QString ResolveEntryFileName(const QString& ALine, bool AForPreload);
    // 0 play, 1 stop, 2 skip.
    int ProcessSpecialEntry(QString& AFN);
    void DoStartPlayback(const QString& AFN, int AFileType);
    void ContinueStart(TPlaybackEngine* AEngine, const QString& AFN, int AFileType, bool AScanPending);
    void ScanFinished(const TTrackScanData& AData);
    void PreloadScanFinished(const TTrackScanData& AData);
    void SetArtworkFromFile(const QString& AFN);
    bool AllowPlaycount();
    void ApplyLevel(int AIndex, double AValue);
    void OnEvalNextTrackTimer();
    void OnNextTrackTimer();
    void SetNextTrack();
    void CleanupStreams();

    qint64 FPrevMixEventTS = 0;
    int FNextTrackCount = 0;
    TPlaylist* FCurrentPlaylist = nullptr;
    std::unique_ptr<TStreamManager> FStreamManager;
    const TFileTypesArray* FFileTypes = nullptr;
    TNextTrackChoice FChoice;
    bool FStopFlag = false;
    bool FExpectedPlaying = false;
    TGetCurrentTime FGetCurrentTime;
    int FCurrentFileType = 1;
    std::unique_ptr<QBuffer> FCurrentArtwork;
    std::unique_ptr<QTimer> FNextTrackTimer;
    bool FInNextTrackTimer = false;
    bool FInEvalNextTrackTimer = false;
    TPlaybackQueue FPlaybackQueue;
    std::unique_ptr<QTimer> FEvalNextTrackTimer;
    TPlaybackOptions FOptions;
    std::unique_ptr<TTrackData> FTrackData;
    TPlaybackStartedTrack FLastStarted, FPrevTrack, FPrevTrack2;
    TInputManager* FInputManager = nullptr;
    std::unique_ptr<TPlaylistItem> FRelayInfo;
    std::unique_ptr<TVolumeSlider> FVolSliderStream, FVolSliderMic, FVolSliderVT, FVolSliderCustom;
    double FStreamVolume = 100;
    double FStreamMicAtt = 0;
    double FStreamGain2 = 0;
    double FStreamGain = 0;
    const TPlayerSettings* FPlayerSettings = nullptr;
    const TProfileSettings* FProfileSettings = nullptr;
    TSilenceDetectorBase* FSilenceDetector = nullptr;
    TStreamEngineGetStreamTypeEvent FOnGetStreamType;
    int FDelayTrackStart = 0;
    TPlaybackExternalProcs FExternalProcs;
    TPreloadedTrack FPreloaded;
    int FMixEventRepeatState = -1;
    int FMixEventBreakState = -1;
    std::unique_ptr<TMsgWindow> FWnd;
    TTrackListBase* FTrackList = nullptr;
    bool FMarkAsPlayed = true;
    bool FUseProfileBreak1 = true;
    bool FStreamMute = false;
    bool FPlaycountUpdate = true;
    bool FMixDown = false;
    TMicrophoneBase* FMicrophone = nullptr;
    TVolumeSliderArr FSliders;
    svaudio::THandle FSliderDSPChan = 0;
    svaudio::THandle FSliderDSP = 0;
    QString FName;
    // The scan of the engine that started last, while it runs on a worker.
    TBackgroundScan FScan;
    TPlaybackEngine* FScanEngine = nullptr;
    int FScanFileType = 1;
    // The scan of the preloaded track.
    TBackgroundScan FPreloadScan;
    // Set while the controller is destroyed: engines' state changes go
    // nowhere.
    bool FDestroying = false;
};
