#pragma once

// Playback engines and their keeper. One engine plays one playlist item: it
// owns the audio channels of the item, knows the item's time marks and tells
// the playback controller when the marks are reached. TPlaybackEngine holds
// what every kind of engine shares (marks, state, levels, automatic gain,
// music bed, auto intro, voice-over figures, events); the engines on our
// audio layer are in Common/audio/audio_enginebass.h. TStreamManager is the
// controller's keeper of its engines: it picks the engine class of an entry,
// makes the engine on one of the controller's two playback mixers and keeps
// the list whose first element is the newest (main) stream.
//
// Thread rules: main thread only. Only CleanupStreams may be asked for from
// any thread; its work is queued to the main thread.

#include "Common/audio/audio_autoamp.h"
#include "Common/audio/audio_engineview.h"
#include "Common/audio/audio_levels.h"
#include "Common/audio/audio_trackscanner.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TPlaybackEngine;
class TPlayerSettings;
class TPlaylist;
class TPlaylistItem;
class TVolumeSlider;

enum TPlayerKind { pkDefault, pkNetworkStream, pkLineInput, pkVideo };

using TPlaybackEvent = std::function<void(TPlaybackEngine* ASender)>;

// An engine class: makes an engine for an entry on a mixer.
using TPlaybackEngineClass = std::unique_ptr<TPlaybackEngine> (*)(const QString& AFN, svaudio::THandle AMixer);
template <class T>
std::unique_ptr<TPlaybackEngine> MakePlaybackEngine(const QString& AFN, svaudio::THandle AMixer)
{
    return std::make_unique<T>(AFN, AMixer);
}
template <class T>
TPlaybackEngineClass EngineClassOf()
{
    return &MakePlaybackEngine<T>;
}

using TStreamEngineGetStreamTypeEvent = std::function<void(const QString& AFN, TPlaybackEngineClass& AType)>;

// The controller's stream levels that a new engine takes over.
struct TStreamLevels {
    double Gain = 0;
    double Volume = 100;
    double MicAtt = 0;
    double Gain2 = 0;
    bool Mute = false;
};

// What an engine asks of the playback controller. The controller implements
// it next to TPlaybackHost (the calls with the same signature serve both);
// tests use a fake. Main thread only.
class TEngineHost {
public:
    virtual ~TEngineHost() = default;

    virtual const TPlayerSettings* PlayerSettings() = 0;
    // The controller's window (internet-stream notifications of playlist engines).
    virtual HWND Wnd() = 0;
    // The controller's OnPlaybackStateChange, after an engine stored its new state.
    virtual void PlaybackStateChanged(TPlaybackEngine* AEngine) = 0;
    // One line of the playback debug log.
    virtual void DebugLog(const QString& S) = 0;
    virtual TStreamLevels StreamLevels() = 0;
    // The current playlist, nullptr when none.
    virtual TPlaylist* CurrentPlaylist() = 0;
    // The slider that lowers the music under a voice track; nullptr when none.
    virtual TVolumeSlider* VTSlider() = 0;
    virtual TMicrophoneBase* Microphone() = 0;
    virtual bool MixDown() = 0;
    virtual bool VoicetrackNow() = 0;
    // 0 errors, 1 skipped tracks, 2 insertion reports, 3 executed commands.
    virtual void DoReportEvent(const QString& AMsg, int AType) = 0;
};

// OR-ed into the flags with which the file engine opens its file stream
// (STREAM_PRESCAN asks for an exact length). The cue editor sets it.
extern quint32 FileStreamExtraFlags;

class TPlaybackEngine : public TMixEngine, public TAutoAmpHost {
public:
    TPlaybackEngine(const QString& AFN, svaudio::THandle AMixer);
    ~TPlaybackEngine() override;
    TPlaybackEngine(const TPlaybackEngine&) = delete;
    TPlaybackEngine& operator=(const TPlaybackEngine&) = delete;

    // ---- Time marks (TMixEngine) ----
    qint32 GetTimeMark(TTimeMarkType AIndex) const override;
    // tmEndSilence raises "Assign to a read only property (tmEndSilence)".
    void SetTimeMark(TTimeMarkType AIndex, qint32 Value) override;
    TTimeMarkTypes TimeMarkFixed() const override { return FTimeMarkFixed; }
    void SetTimeMarkFixed(TTimeMarkTypes AValue) { FTimeMarkFixed = AValue; }
    QString FN() const override { return FFN; }
    TPlaybackState PlaybackState() const override { return FPlaybackState; }

    // ---- What every engine does ----
    virtual TPlayerKind Kind() const { return pkDefault; }
    // ms until the auto intro starts; -1 without one playing.
    virtual qint64 AJBeforeStart() = 0;
    // ms of the auto intro still to play; -1 without one.
    virtual qint64 AJRemain() = 0;
    // Stores the state, then tells the controller.
    virtual void SetPlaybackState(TPlaybackState AState);
    // Opens the stream; on failure ErrorCode is set and the state is psEnd.
    virtual void InitPlayback() = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void FadeIn() = 0;
    virtual void FadeOut() = 0;
    virtual void Pause(int AFadeLen) = 0;
    virtual void Unpause(int AFadeLen) = 0;
    virtual void SetPlaybackPos(qint32 Value) = 0;
    virtual qint32 GetPlaybackEndPos();
    virtual qint32 GetPlaybackMixPos();
    // The value of the newest running volume ramp, -1 without one.
    virtual double GetVolume() = 0;
    virtual void SetDurationLimit(int AEventID, int ADurationLimit) = 0;

    // Measures the silence at the ends of AT's file and moves the cue marks
    // (blocks: it decodes the file).
    void ScanTrack(const TPlaylistEntry& AT, bool ACutSilence);
    // ScanTrack in two halves: the measuring, prepared now to run on any
    // thread, and the marks it moves (main thread).
    TTrackScanJob ScanTrackJob(const TPlaylistEntry& AT, bool ACutSilence) const;
    void ApplyScanData(const TTrackScanData& AData);
    // "<address> S" to the controller's playback debug log.
    void EngineDebugLog(const QString& S) const;
    // The window for internet-stream notifications: the one a simple stream
    // was given, else the controller's.
    HWND GetNotifyWnd() const;

    // ---- Properties ----
    TEngineHost* Playback() const { return FPlayback; }
    void SetPlayback(TEngineHost* AValue) { FPlayback = AValue; }
    int ItemId() const { return FItemId; }
    void SetItemId(int AValue) { FItemId = AValue; }
    TPlaylistItem* Item() const { return FItem.get(); }
    // Simple streams only; raises "Attempt to change item for regular engine."
    // for a playlist engine.
    void SetItem(std::unique_ptr<TPlaylistItem> AItem);
    // The controller's way to hand a playlist engine its copy of the item.
    void AdoptItem(std::unique_ptr<TPlaylistItem> AItem) { FItem = std::move(AItem); }
    bool HasReplayGain() const override { return FHasReplayGain; }
    void SetHasReplayGain(bool AValue) { FHasReplayGain = AValue; }
    TPlaybackBed& Bed() { return FBed; }
    qint64 VOPos() const { return FVOPos; }
    qint32 VOLen() const { return FVOLen; }
    qint64 AJPosStart() const { return FAJPosStart; }
    const TAJParams& AutoIntro() const { return FAutoIntro; }
    void SetAutoIntro(const TAJParams& AValue) { FAutoIntro = AValue; }
    int StartDelay() const { return FStartDelay; }
    void SetStartDelay(int AValue) { FStartDelay = AValue; }
    bool IsVoicetrack() const { return FIsVoicetrack; }
    void SetIsVoicetrack(bool AValue) { FIsVoicetrack = AValue; }
    bool SilenceNow() const { return FSilenceNow; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    double TimeStretchPercent() const { return FTimeStretchPercent; }
    void SetTimeStretchPercent(double AValue) { FTimeStretchPercent = AValue; }
    bool IsSimpleStream() const { return FIsSimpleStream; }
    TPreampValues& Preamp() { return FPreamp; }
    TPreampValues* BedPreamp() const { return FBedPreamp.get(); }
    TAutoAmp& AutoAmp() { return *FAutoAmp; }
    quint32 ErrorCode() const { return FErrorCode; }
    int DurationLimitEventId() const { return FDurationLimitEventId; }
    bool MixSyncCalled() const { return FMixSyncCalled; }
    bool FadeOutSyncCalled() const { return FFadeOutSyncCalled; }
    const TTrackScanData& ScanData() const { return FScanData; }
    svaudio::THandle PlaybackMixer() const { return FPlaybackMixer; }

    // ---- Events (main thread) ----
    TPlaybackEvent OnMixEvent, OnEndEvent, OnOutroEvent, OnStartSilenceEnd, OnPreloadEvent;
    TPlaybackEvent OnUpdate, OnDurationLimit, OnFadeOutEvent;

protected:
    friend class TStreamManager;
    // The player settings of the controller, the defaults without one.
    const TPlayerSettings& Settings() const;
    // A handler's exception is logged and goes no further: the engine's
    // own steps after the event still run.
    void Raise(const TPlaybackEvent& AEvent);

    std::array<qint32, 10> FTimeMarks{};
    std::unique_ptr<TAutoAmp> FAutoAmp;
    TPlaybackBed FBed;
    TPreampValues FPreamp;
    int FStartDelay = 0;
    HWND FWnd = 0;
    int FItemId = 0;
    TEngineHost* FPlayback = nullptr;
    TTrackScanData FScanData;
    bool FHasReplayGain = false;
    TAJParams FAutoIntro;
    std::unique_ptr<TPlaylistItem> FItem;
    bool FLoop = false;
    bool FIsVoicetrack = false;
    bool FIsSimpleStream = false;
    TTimeMarkTypes FTimeMarkFixed;
    double FTimeStretchPercent = 0;
    int FDurationLimitEventId = 0;
    qint64 FVOPos = 0;
    qint32 FVOLen = 0;
    QString FFN;
    svaudio::THandle FPlaybackMixer = 0;
    quint32 FErrorCode = 0;
    TPlaybackState FPlaybackState = TPlaybackState::psNone;
    std::unique_ptr<TPreampValues> FBedPreamp;
    bool FSilenceNow = false;
    qint64 FAJPosStart = 0;
    bool FMixSyncCalled = false;
    bool FFadeOutSyncCalled = false;
    // Set while the engine is destroyed: the controller hears nothing more.
    bool FDestroying = false;
};

class TStreamManager {
public:
    // APlayback may be null (an engine then has no controller).
    TStreamManager(svaudio::THandle AMixer, svaudio::THandle AMixerNoDSP, TEngineHost* APlayback = nullptr);
    ~TStreamManager();
    TStreamManager(const TStreamManager&) = delete;
    TStreamManager& operator=(const TStreamManager&) = delete;

    // The engine class of an entry: pause, tone, URL or file engine (before
    // OnGetStreamType).
    static TPlaybackEngineClass EngineClassFor(const QString& AFN);

    // Makes the engine of the controller's current item and makes it the
    // main stream; returns it (the list owns it).
    TPlaybackEngine* NewStream(const QString& AFN, bool ANoDSP, double ATimeStretch);
    // An engine for the preload of AFN: made as NewStream makes one, opened,
    // but kept out of the list; the caller owns it until AdoptStream.
    std::unique_ptr<TPlaybackEngine> NewPreloadStream(const QString& AFN, bool ANoDSP, double ATimeStretch,
                                                      int AItemId);
    // Makes a preloaded engine the main stream with the controller's levels.
    TPlaybackEngine* AdoptStream(std::unique_ptr<TPlaybackEngine> AEngine);
    // An engine for a file outside the playlist on AMixer (0: the manager's
    // mixer); the caller owns it.
    std::unique_ptr<TPlaybackEngine> NewSimpleStream(const QString& AFN, svaudio::THandle AMixer, HWND AWnd);
    // Index 0 is the main stream; out of range raises EListError.
    TPlaybackEngine* GetStream(int AIndex) const;
    // Queued to the main thread: frees the ended engines, then the oldest
    // while more than 10 are left.
    void CleanupStreams();
    // Some engine plays or is paused.
    bool IsMusic() const;
    void UpdateMicBed();
    void UpdateVTLevels();

    const std::vector<std::unique_ptr<TPlaybackEngine>>& List() const { return FList; }
    TPlaybackEngine* MainStream() const { return FList.empty() ? nullptr : FList.front().get(); }
    int Count() const { return int(FList.size()); }

    TStreamEngineGetStreamTypeEvent OnGetStreamType;

    static constexpr int kMaxEngines = 10;

private:
    std::unique_ptr<TPlaybackEngine> CreateEngine(const QString& AFN, bool ANoDSP);
    void ApplyStreamLevels(TPlaybackEngine* AEngine);
    void DoCleanupStreams();

    svaudio::THandle FMixer;
    svaudio::THandle FMixerNoDSP;
    std::vector<std::unique_ptr<TPlaybackEngine>> FList;
    TEngineHost* FPlayback;
    // Queued clean-ups hold it weakly: a manager destroyed first drops them.
    std::shared_ptr<TStreamManager*> FAlive;
};
