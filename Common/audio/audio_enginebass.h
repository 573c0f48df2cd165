#pragma once

// The playback engines on our audio layer. An engine opens one decoding
// stream for its item, joins it to the controller's playback mixer, places
// position syncs at the item's marks and turns each sync into an engine
// event on the main thread. The subclasses differ in how the stream is
// made: a file, generated silence for a "pause " entry, the tones of a
// "dtmf=" entry, or an internet stream (over TNetworkStreamSource).
//
// Volume ramps (fade-in, fade-out, pause, unpause) are sample-exact DSPs on
// the engine's output channel. A music bed, a voice-over, an auto intro and
// a start delay are second channels that join the engine's own mixer, made
// the first time one is needed, so the item leaves the engine as one
// channel. A duration limit ends an event after its seconds, counted over
// every engine of that event.
//
// Threads: the audio layer runs syncs and DSPs on its pulling threads.
// They only compute audio or call QueueEngineMessage; one message thread
// ("AE_MsgThread") hands the queued messages to the main thread in order,
// each only after the main thread has handled the one before. Everything
// else (every event, state change and sync re-placing) is on the main
// thread, which needs a running Qt event loop for the events to arrive.
// No exception leaves a sync, DSP or stream procedure, nor a message
// handler (a handler's exception is logged).

#include "Common/audio/audio_engine.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

// Messages of an engine's message target.
enum TEngineMessage : UINT {
    EM_MIX = WM_APP + 0,
    EM_END = WM_APP + 1,
    EM_FADEOUT = WM_APP + 2,
    EM_RAMPEND = WM_APP + 3, // wParam: the TSliderDSPData
    EM_VOSTART = WM_APP + 4,
    EM_VOEND = WM_APP + 5,
    EM_AJSTART = WM_APP + 6,
    EM_AJEND = WM_APP + 7,
    EM_OUTRO = WM_APP + 8,
    EM_SILENCEEND = WM_APP + 9,
    EM_PRELOAD = WM_APP + 10,
    EM_DURATIONLIMIT = WM_APP + 11,
};

// Hands AMsg to the message thread for the engine message target AWnd and
// returns (any thread, also audio callbacks).
void QueueEngineMessage(int AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

// The one message thread of the program, made at first use.
class TMsgThread {
public:
    TMsgThread();
    ~TMsgThread();
    TMsgThread(const TMsgThread&) = delete;
    TMsgThread& operator=(const TMsgThread&) = delete;

    static TMsgThread& Instance();

    void Send(int AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // Messages queued or taken and not yet handled.
    int Pending() const { return FCount.load() + FCount2.load(); }

private:
    struct TMessageItem {
        int Wnd;
        UINT Msg;
        WPARAM WParam;
        LPARAM LParam;
    };
    void Execute();
    void Deliver(const TMessageItem& AItem);

    std::deque<TMessageItem> FList;
    std::mutex FSync;
    std::condition_variable FEvent;
    bool FSignalled = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FCount{0}, FCount2{0};
    std::thread FThread;
};

// Units-wide switches. The watchdog (a 200 ms check for streams that end
// without their end sync) is off; the voice-over is on.
extern bool EngineWatchdogEnabled;
extern bool EngineVoiceoverEnabled;

// One volume ramp on a channel.
class TSliderDSPData {
public:
    TSliderDSPData(double AStart, int ADuration, bool AReverse, int AWnd, svaudio::THandle AChan,
                   const svaudio::TChannelInfo& AChanInfo, TCrossfadeCurveShape ACurve);
    ~TSliderDSPData();
    TSliderDSPData(const TSliderDSPData&) = delete;
    TSliderDSPData& operator=(const TSliderDSPData&) = delete;

    bool Active() const { return FChan != 0 && FDSPHandle != 0; }
    // Removes the DSP.
    void Stop();
    // The channel is gone (the DSP went with it).
    void Detach() { FChan = 0; }
    // The ramp over one block of float samples, in place.
    void Process(float* ASamples, qint64 ACount);

    double Value() const { return FValue.load(); }
    bool Done() const { return FDone.load(); }
    bool Reverse() const { return FReverse; }
    svaudio::THandle Chan() const { return FChan; }
    bool StopOnFadeOutEnd = true;
    // A rising ramp stops rising while a fade-out runs over it.
    std::atomic<bool> Hold{false};

private:
    static void DspProc(svaudio::THandle, svaudio::THandle, void* Buffer, quint32 Length, void* User);
    double Next(double X) const;

    double FStep = 0;
    svaudio::THandle FDSPHandle = 0;
    svaudio::THandle FChan = 0;
    qint64 FCurFrame = 0;
    qint64 FFrames = 1;
    double FStartValue = 0;
    TCrossfadeCurveShape FCurve = csLine;
    std::atomic<bool> FDone{false};
    std::atomic<double> FValue{0};
    bool FReverse = false;
    int FWnd = 0;
    bool FReported = false;
};

struct TDurationLimitData {
    int FLimit = 0; // seconds
    int FEventID = 0;
    int FWnd = 0;
    std::atomic<bool> FDone{false};
    double FBytesPerSec = 0;
};

// Seconds an event has played so far (0 when unknown); tests and the
// controller's display.
double EventPlayedSeconds(int AEventID);
void ResetEventPlayedSeconds(int AEventID);

class TPlaybackEngineBass : public TPlaybackEngine {
public:
    TPlaybackEngineBass(const QString& AFN, svaudio::THandle AMixer);
    ~TPlaybackEngineBass() override;

    // ---- TPlaybackEngine ----
    qint64 AJBeforeStart() override;
    qint64 AJRemain() override;
    void UpdateSyncs() override;
    void InitPlayback() override;
    void Play() override;
    void Stop() override { DoStop(); }
    void FadeIn() override;
    void FadeOut() override;
    void Pause(int AFadeLen) override;
    void Unpause(int AFadeLen) override;
    qint32 GetPlaybackPos() override;
    void SetPlaybackPos(qint32 Value) override;
    qint32 GetPlaybackLen() override { return FLength; }
    double GetVolume() override { return CurrentSliderValue(-1); }
    void ProcessTimeMarks() override;
    void SetDurationLimit(int AEventID, int ADurationLimit) override;
    void SetTimeMark(TTimeMarkType AIndex, qint32 Value) override;
    svaudio::THandle AutoAmpChannel() const override { return Stream(); }

    // ---- Own virtual operations ----
    virtual qint64 GetPosAdjust() { return 0; }
    virtual void ProcessEndSync();
    virtual void ProcessMixSync();
    virtual void DoStop();
    virtual void WatchdogTimer();

    // The output channel: the engine's own mixer when it has one, else the stream.
    svaudio::THandle Stream() const { return FMixer ? FMixer : FStream; }
    // The decoding stream of the item.
    svaudio::THandle DecodeStream() const { return FStream; }
    svaudio::THandle EngineMixer() const { return FMixer; }
    // An item without an end: a network stream without a length.
    bool Endless() const { return Kind() == pkNetworkStream && FLength == 0; }
    // The engine's message target (for QueueEngineMessage).
    int MessageTarget() const { return FIntWnd; }
    // Messages queued for any engine and not handled yet.
    static bool CheckQueuedEvents();
    // The engine's message handler (main thread).
    LRESULT WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    int RampCount() const { return int(FSliders.size()); }

protected:
    // Makes FStream and sets FLength; leaves FStream 0 on failure.
    virtual void CreateStream() = 0;
    virtual int GetLastErrorCode() { return svaudio::ErrorGetCode(); }

    void ConvertToMixer();
    // Wraps FStream in a tempo stream at TimeStretchPercent; raises
    // EAudioException (FStream unchanged) when the audio layer refuses it.
    void ApplyTempo();
    void RemoveSyncs();
    void RampIn(int ADuration);
    void RampOut(int ADuration, bool AStopAtEnd);
    void ClearSliders();
    double CurrentSliderValue(double ADefault) const;
    void Queue(UINT AMsg, WPARAM AWParam = 0) const;
    quint64 SyncUser(UINT AMsg) const;
    svaudio::THandle PosSync(svaudio::THandle AChan, qint64 AMs, UINT AMsg);
    void RemoveSync(svaudio::THandle& ASync);
    void SetEndPointSync();

    svaudio::TChannelInfo FChanInfo;
    svaudio::THandle FSyncMix = 0, FSyncPreload = 0, FSyncEnd = 0, FSyncCueOut = 0, FSyncFadeOut = 0,
                     FSyncOutro = 0;
    bool FEndSyncCalled = false;
    qint32 FSyncMixPos = 0, FSyncFadeOutPos = 0;
    bool FOutroSyncCalled = false, FDurationEventCalled = false, FPreloadSyncCalled = false;
    int FIntWnd = 0;
    std::vector<std::unique_ptr<TSliderDSPData>> FSliders;
    svaudio::THandle FVOChan = 0;
    std::unique_ptr<TPreampValues> FVOPreamp;
    svaudio::THandle FAJChan = 0;
    qint32 FAJLen = 0;
    std::unique_ptr<TPreampValues> FAJPreamp;
    bool FRegularSeek = false;
    std::unique_ptr<TDurationLimitData> FDurationLimitData;
    svaudio::THandle FStream = 0;
    svaudio::THandle FMixer = 0;
    qint32 FLength = 0;
    svaudio::THandle FLevelDSP = 0;
    svaudio::THandle FDurationDSP = 0;
    std::unique_ptr<QTimer> FWatchdog;
    // Since when (ms of the monotonic clock) the watchdog has seen the stream
    // stalled without a break; 0 while it is not.
    qint64 FWatchdogStalledSince = 0;

private:
    void SeekToCueIn();
    void ApplyBed();
    void ApplyVoiceover();
    void ApplyAutoIntro();
    void ApplyStartDelay();
    void AttachOverlay(svaudio::THandle AChan, qint64 APos, qint32 ALen, UINT AStartMsg, UINT AEndMsg);
    void TakeStreamOut();
    void StartOverlayNow(svaudio::THandle AChan, qint32 ALen, UINT AEndMsg);
    void SetAutoIntroEnvelope();
    void PreampChanged();
    void HandleFadeOutSync();
    void HandleRampEnd(TSliderDSPData* ARamp);
    void SmoothSeek(qint64 ATarget);
    double ReplayGainOf(const TPlaylistEntry& T, double ADefault) const;
};

// Silence of an entry's time parameter; seeks by shifting its clock.
class TPlaybackEngineBassCustomSeek : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;
    qint64 GetPosAdjust() override { return FPosAdjust; }
    qint32 GetPlaybackPos() override;
    void SetPlaybackPos(qint32 Value) override;

protected:
    qint64 FPosAdjust = 0;
};

class TPlaybackEngineFile : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;

protected:
    void CreateStream() override;
};

class TPlaybackEnginePause : public TPlaybackEngineBassCustomSeek {
public:
    using TPlaybackEngineBassCustomSeek::TPlaybackEngineBassCustomSeek;

protected:
    void CreateStream() override;
};

class TPlaybackEngineDTMF : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;

protected:
    void CreateStream() override;
};

// An internet stream as the URL engine uses it: it connects in the
// background and, once connected, adds its decoding channel to the mixer it
// was given (the engine's stream: stereo float at the playback mixer's
// rate, so the station's rate is converted once), so the item's clock
// runs on that mixer. It reports to the notify window as the internet
// streams do (WM_APP+130) and calls OnError on a failure that ends the item
// (main thread). Made by the factory that SetNetworkStreamFactory installs.
class TNetworkStreamSource {
public:
    virtual ~TNetworkStreamSource() = default;
    // Starts connecting; AMixer is the engine's stream.
    virtual void StreamCreate(quint32 AFlags, int AAttempts, int AAttemptTimeout, svaudio::THandle AMixer) = 0;
    // True while the connection is fine.
    virtual bool CheckStream() = 0;
    virtual void SetBufferStateCheckEnabled(bool AValue) = 0;
    virtual void SetDisableTitleSync(bool AValue) = 0;
    virtual void SetStallTimeout(int AMs) = 0;
    virtual QString Status() const = 0;
    virtual QString SongTitle() const = 0;
    virtual QString StreamName() const = 0;
    virtual int ErrCode() const = 0;
    virtual QByteArray Artwork() const = 0;
    std::function<void()> OnError;
};

// AEntry: the whole entry text; AStreamID: the item id sent with each
// notification; ABuffer, ATimeout: the network buffer and read time-out (ms).
using TNetworkStreamFactory = std::function<std::unique_ptr<TNetworkStreamSource>(
    const QString& AEntry, int AStreamID, HWND ANotifyWnd, int ABuffer, int ATimeout)>;
// Installs the factory (tests install fakes); an empty one puts back the
// internet-streams unit's own.
void SetNetworkStreamFactory(TNetworkStreamFactory AFactory);

class TPlaybackEngineURL : public TPlaybackEngineBassCustomSeek {
public:
    TPlaybackEngineURL(const QString& AFN, svaudio::THandle AMixer);
    ~TPlaybackEngineURL() override;

    TPlayerKind Kind() const override { return pkNetworkStream; }
    // The controller calls it on the "connected" notification.
    void StartChecker();
    bool CheckStream();
    void ProcessEndSync() override;
    void ProcessMixSync() override;
    void DoStop() override;
    void SetPlaybackPos(qint32 Value) override;
    bool CheckerRunning() const;
    // Runs one check as the 300 ms timer does.
    void CheckTimerTick();

    QString NSStatus() const { return FNetworkStream ? FNetworkStream->Status() : QString(); }
    QString NSSongTitle() const { return FNetworkStream ? FNetworkStream->SongTitle() : QString(); }
    QString NSStreamName() const { return FNetworkStream ? FNetworkStream->StreamName() : QString(); }
    int NSErrCode() const { return FNetworkStream ? FNetworkStream->ErrCode() : 0; }
    QByteArray NSArtwork() const { return FNetworkStream ? FNetworkStream->Artwork() : QByteArray(); }
    TNetworkStreamSource* NetworkStream() const { return FNetworkStream.get(); }

protected:
    void CreateStream() override;

private:
    void OpenNetworkStream();
    void StopChecker();

    std::unique_ptr<TNetworkStreamSource> FNetworkStream;
    std::unique_ptr<QTimer> FCheckTimer;
};
