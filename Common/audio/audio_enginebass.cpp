/*
 * Plays items through the audio layer. An engine opens a decoding stream, may wrap it in a private
 * mixer with bed, voice-over, auto intro and start delay, and feeds the result to the playback
 * mixer. Syncs and DSP callbacks do not call the engine: they queue a message under its target id,
 * and a message thread hands these one by one to the main thread, where WndProc turns them into
 * events, ramps and the end of the item. InitPlayback must come before Play. Subclasses supply the
 * stream and, where needed, their own idea of position.
 */
#include "Common/audio/audio_enginebass.h"

#include "Common/audio/audio_dtmf.h"
#include "Common/audio/audio_netstream.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

using namespace svaudio;

Q_LOGGING_CATEGORY(lcEngine, "sonvero.engine")

bool EngineWatchdogEnabled = false;
// Checked at each Play, so switching it off does not touch a voice-over that is already attached.
bool EngineVoiceoverEnabled = true;

namespace {

// How long a stall must last before the watchdog takes it for an end:
// longer than a file's read-ahead ring (3 s) lasts through a slow share.
constexpr qint64 kWatchdogStallMs = 10000;

// ---- Message targets: engine ids the message thread delivers to ----

std::mutex gTargetsLock;
// The pointers are not owned; the engine's destructor takes its entry out.
std::unordered_map<int, TPlaybackEngineBass*> gTargets;
// Ids start at 1, because a ramp takes 0 to mean that nobody is to be told.
std::atomic<int> gNextTarget{1};

int RegisterTarget(TPlaybackEngineBass* AEngine)
{
    const int id = gNextTarget.fetch_add(1);
    std::lock_guard g(gTargetsLock);
    gTargets[id] = AEngine;
    return id;
}

void UnregisterTarget(int AId)
{
    std::lock_guard g(gTargetsLock);
    gTargets.erase(AId);
}

// Main thread. The engine is looked up at delivery, so a message to an
// engine freed meanwhile goes nowhere.
void DispatchEngineMessage(int AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    TPlaybackEngineBass* e = nullptr;
    {
        // Held for the lookup only. A handler may create or destroy engines, and both take this
        // same lock.
        std::lock_guard g(gTargetsLock);
        auto it = gTargets.find(AWnd);
        if (it != gTargets.end())
            e = it->second;
    }
    if (!e)
        return;
    // An exception that left here would skip the Done flag in Deliver, and the message thread
    // would go on waiting for it.
    try {
        e->WndProc(AMsg, AWParam, ALParam);
    } catch (const std::exception& ex) {
        qCWarning(lcEngine) << "engine message" << Qt::hex << AMsg << "failed:" << ex.what();
    } catch (...) {
        qCWarning(lcEngine) << "engine message" << Qt::hex << AMsg << "failed";
    }
}

// ---- Played seconds per event ----

std::mutex gEventSecondsLock;
// The caller must hold gEventSecondsLock. The key is the event and not the engine, so the time of
// several engines playing for one event adds up.
std::map<int, double>& EventSeconds()
{
    static std::map<int, double> table;
    return table;
}

// ---- Callbacks: only audio work or a queued message ----

// Sync user data: the target id and the message, so that a callback still
// in flight never reads an engine.
void* SyncUserData(int AWnd, UINT AMsg)
{
    // The low 8 bits carry the message as an offset from WM_APP, the bits above them the id: id 5
    // with WM_APP + 3 gives 0x503. The offset must therefore stay below 256.
    return reinterpret_cast<void*>((quintptr(quint32(AWnd)) << 8) | quintptr(AMsg - WM_APP));
}

void EngineSyncProc(THandle, THandle, quint32, void* User)
{
    // Undoes the packing of SyncUserData: 0x503 yields target 5 and WM_APP + 3.
    const quintptr v = reinterpret_cast<quintptr>(User);
    QueueEngineMessage(int(v >> 8), UINT(WM_APP + (v & 0xFF)), 0, 0);
}

void LevelDspProc(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    // Read once per block, so a level change takes effect at the next block.
    const double m = static_cast<TPreampValues*>(User)->GetSampleMultiplier();
    if (m == 1)
        return;
    auto* s = static_cast<float*>(Buffer);
    const float f = float(m);
    // Length is in bytes and the samples are 4-byte floats, all channels interleaved.
    for (quint32 i = 0; i < Length / 4; ++i)
        s[i] *= f;
}

void DurationDspProc(THandle, THandle, void*, quint32 Length, void* User)
{
    auto* d = static_cast<TDurationLimitData*>(User);
    // Nothing is counted after the limit was reported, and an unknown byte rate must not be
    // divided by.
    if (d->FDone.load() || d->FBytesPerSec <= 0)
        return;
    bool reached = false;
    {
        std::lock_guard g(gEventSecondsLock);
        double& played = EventSeconds()[d->FEventID];
        // At 352800 bytes per second a block of 176400 bytes adds 0.5 s.
        played += Length / d->FBytesPerSec;
        if (played > d->FLimit) {
            reached = true;
            // The sum is removed once the limit is passed, so the event starts from zero the next
            // time.
            EventSeconds().erase(d->FEventID);
        }
    }
    if (reached) {
        d->FDone.store(true);
        QueueEngineMessage(d->FWnd, EM_DURATIONLIMIT, 0, 0);
    }
}

quint32 SilenceProc(THandle, void* Buffer, quint32 Length, void*)
{
    std::memset(Buffer, 0, Length);
    // It reports a full block each time and never an end, so the length must be limited by syncs
    // or by the mixer.
    return Length;
}

qint64 MsToBytes(THandle AChan, double AMs)
{
    // For 44100 Hz stereo float, 500 ms gives 176400 bytes. A negative result, which signals an
    // error, becomes position 0.
    const qint64 b = ChannelSeconds2Bytes(AChan, AMs / 1000.0);
    return b < 0 ? 0 : b;
}

// Accepts OK and ALREADY; raises for any other error of the last call.
void CheckEngineError()
{
    const int code = ErrorGetCode();
    if (code != ERROR_OK && code != ERROR_ALREADY)
        throw EAudioException(code);
}

void Guard(bool AOk)
{
    // A false result alone does not raise; the error code decides, and OK and ALREADY pass.
    if (!AOk)
        CheckEngineError();
}

TNetworkStreamFactory& NetworkStreamFactory()
{
    static TNetworkStreamFactory f = CreateNetworkStream;
    return f;
}

} // namespace

double EventPlayedSeconds(int AEventID)
{
    std::lock_guard g(gEventSecondsLock);
    auto it = EventSeconds().find(AEventID);
    // Gives 0 for an event not counted yet and also for one whose limit was reached, since its sum
    // is erased then.
    return it == EventSeconds().end() ? 0 : it->second;
}

void ResetEventPlayedSeconds(int AEventID)
{
    std::lock_guard g(gEventSecondsLock);
    EventSeconds().erase(AEventID);
}

void SetNetworkStreamFactory(TNetworkStreamFactory AFactory)
{
    // An empty factory restores the built-in one.
    NetworkStreamFactory() = AFactory ? std::move(AFactory) : TNetworkStreamFactory(CreateNetworkStream);
}

// ---------------------------------------------------------------------------
// Message thread

void QueueEngineMessage(int AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    TMsgThread::Instance().Send(AWnd, AMsg, AWParam, ALParam);
}

TMsgThread& TMsgThread::Instance()
{
    // The first use starts the thread; the static's destruction at program end stops and joins it.
    static TMsgThread thread;
    return thread;
}

TMsgThread::TMsgThread()
{
    FThread = std::thread([this] { Execute(); });
}

TMsgThread::~TMsgThread()
{
    {
        // The flags change under the lock, so Execute cannot miss them between testing its
        // condition and falling asleep.
        std::lock_guard g(FSync);
        FTerminated = true;
        FSignalled = true;
    }
    FEvent.notify_all();
    FThread.join();
}

void TMsgThread::Send(int AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    // Once the thread is ending, messages are dropped without notice.
    if (FTerminated.load())
        return;
    {
        std::lock_guard g(FSync);
        FList.push_back({AWnd, AMsg, AWParam, ALParam});
        FCount.store(int(FList.size()));
        FSignalled = true;
    }
    FEvent.notify_one();
}

void TMsgThread::Execute()
{
    pthread_setname_np(pthread_self(), "AE_MsgThread");
    std::deque<TMessageItem> work;
    while (!FTerminated.load()) {
        {
            std::unique_lock g(FSync);
            // Waiting on the flag and not on the bare event means that a Send made while a batch
            // was being delivered is still noticed.
            FEvent.wait(g, [&] { return FSignalled; });
            FSignalled = false;
            if (FTerminated.load())
                FList.clear();
            // The whole list is taken at once, so senders never wait for the lock while the main
            // thread handles a message.
            work.swap(FList);
            // FCount2 is set before FCount is cleared; in the other order both could read zero
            // while messages still wait.
            FCount2.store(int(work.size()));
            FCount.store(0);
        }
        for (const TMessageItem& m : work) {
            if (FTerminated.load())
                break;
            Deliver(m);
        }
        work.clear();
        // Only now does the batch stop counting: until its last message is handled, FCount2 keeps
        // the full size.
        FCount2.store(0);
    }
}

void TMsgThread::Deliver(const TMessageItem& AItem)
{
    // Without an application there is no main event loop to deliver to, and the message is
    // dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    struct TDone {
        std::mutex M;
        std::condition_variable C;
        bool Done = false;
    };
    // Shared with the queued call, because the wait below may give up first and leave this
    // function before the call runs.
    auto done = std::make_shared<TDone>();
    PostToThread(app, [done, AItem] {
        DispatchEngineMessage(AItem.Wnd, AItem.Msg, AItem.WParam, AItem.LParam);
        {
            std::lock_guard g(done->M);
            done->Done = true;
        }
        done->C.notify_all();
    });
    // Synchronous: the next message only after this one was handled. The
    // wait gives up when the thread is told to end (the main thread may be
    // the one ending it).
    std::unique_lock g(done->M);
    // Nobody notifies C when the thread is told to end, so the wait wakes every 50 ms to look at
    // FTerminated.
    while (!done->Done && !FTerminated.load())
        done->C.wait_for(g, std::chrono::milliseconds(50));
}

// ---------------------------------------------------------------------------
// TSliderDSPData

TSliderDSPData::TSliderDSPData(double AStart, int ADuration, bool AReverse, int AWnd, THandle AChan,
                               const TChannelInfo& AChanInfo, TCrossfadeCurveShape ACurve)
    : FWnd(AWnd)
{
    // With no usable channel the ramp stays inert: no DSP is set and no end is reported.
    if (AChanInfo.freq == 0)
        return;
    StopOnFadeOutEnd = true;
    FValue = FStartValue = AStart;
    FReverse = AReverse;
    // Steps are counted per sample over all channels: 1000 ms at 44100 Hz stereo makes 88200
    // steps.
    const double perSec = double(AChanInfo.freq) * AChanInfo.chans;
    // At least one step, so a duration of 0 still gives a valid ramp and no division by zero.
    FFrames = perSec == 0 ? 1 : std::max<qint64>(1, qint64(std::nearbyint(ADuration / 1000.0 * perSec)));
    FCurve = ACurve;
    // For the line FStep is the signed change of the value per step; for the parabolas it is the
    // progress per step, running from 0 to 1.
    if (FCurve == csLine)
        FStep = AReverse ? -AStart / double(FFrames) : (1 - AStart) / double(FFrames);
    else
        FStep = 1 / double(FFrames);
    FChan = AChan;
    // Set last, since the callback may run at once and reads the fields filled in above.
    FDSPHandle = ChannelSetDSP(AChan, &DspProc, this, 1);
}

TSliderDSPData::~TSliderDSPData()
{
    // The DSP holds a raw pointer to this object and must be gone before the memory is.
    Stop();
}

void TSliderDSPData::Stop()
{
    if (!Active())
        return;
    ChannelRemoveDSP(FChan, FDSPHandle);
    FDSPHandle = 0;
}

void TSliderDSPData::DspProc(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    static_cast<TSliderDSPData*>(User)->Process(static_cast<float*>(Buffer), qint64(Length / 4));
}

double TSliderDSPData::Next(double X) const
{
    // X is an offset from the start value for the line and the progress for the parabolas. Half
    // way from 0 to 1, parabola down gives 1 - 0.25 = 0.75 and parabola up gives 0.25; fading out
    // from 1 they give the same two values.
    const double s = FStartValue;
    switch (FCurve) {
    case csLine:
        return s + X;
    case csParabolaDown:
        return FReverse ? s - s * X * X : 1 - (1 - s) * (X - 1) * (X - 1);
    case csParabolaUp:
        if (FReverse) {
            const double c = std::clamp(X, 0.0, 1.0) - 1;
            return s * c * c;
        }
        return s + (1 - s) * X * X;
    }
    return s;
}

void TSliderDSPData::Process(float* ASamples, qint64 ACount)
{
    double v = FValue.load(std::memory_order_relaxed);
    if (FDone.load(std::memory_order_relaxed)) {
        // A finished ramp keeps its final value on every later block until
        // it is stopped: a fade-out to 0 lets nothing through meanwhile.
        if (v != 1) {
            const float f = float(v);
            for (qint64 i = 0; i < ACount; ++i)
                ASamples[i] *= f;
        }
        return;
    }
    bool done = false;
    // The end is tested when a block begins, so it is noticed one block after the value got there.
    if (!FReverse && v >= 1) {
        done = true;
        v = 1;
    } else if (FReverse && v <= 0) {
        done = true;
        v = 0;
    } else if (FCurFrame > FFrames) {
        // Catches a curve that used up its steps but, through rounding, stopped just short of 0 or
        // 1.
        done = true;
        v = FReverse ? 0 : 1;
    }
    if (done) {
        FValue.store(v);
        FDone.store(true);
        const float f = float(v);
        for (qint64 i = 0; i < ACount; ++i)
            ASamples[i] *= f;
        if (FWnd && !FReported) {
            FReported = true;
            // The pointer travels only as a key: HandleRampEnd looks it up in its list before
            // using it.
            QueueEngineMessage(FWnd, EM_RAMPEND, reinterpret_cast<WPARAM>(this), 0);
        }
        return;
    }
    // A held fade-in keeps its level and does not advance FCurFrame, so on release it goes on from
    // the same place.
    if (!FReverse && Hold.load(std::memory_order_relaxed)) {
        const float f = float(v);
        for (qint64 i = 0; i < ACount; ++i)
            ASamples[i] *= f;
        return;
    }
    for (qint64 i = 0; i < ACount; ++i) {
        // Scaled before the step, so the first sample gets exactly the start value.
        ASamples[i] *= float(v);
        // Past its last frame the curve stays at its end (a parabola would
        // turn back).
        const double x = FStep * double(std::min(FCurFrame, FFrames));
        v = std::clamp(Next(x), 0.0, 1.0);
        ++FCurFrame;
    }
    FValue.store(v);
}

// ---------------------------------------------------------------------------
// TPlaybackEngineBass

TPlaybackEngineBass::TPlaybackEngineBass(const QString& AFN, THandle AMixer) : TPlaybackEngine(AFN, AMixer)
{
    FIntWnd = RegisterTarget(this);
    SetDevice(0);
    // Overlays have their own pre-amps and learn of a change of the main level only through this
    // call.
    FPreamp.OnChange = [this](TPreampValues*) { PreampChanged(); };
    // QTimer needs an event loop, so without an application no watchdog is made.
    if (EngineWatchdogEnabled && QCoreApplication::instance()) {
        FWatchdog = std::make_unique<QTimer>();
        FWatchdog->setInterval(200);
        QObject::connect(FWatchdog.get(), &QTimer::timeout, [this] {
            try {
                WatchdogTimer();
            } catch (const std::exception& ex) {
                qCWarning(lcEngine) << "watchdog:" << ex.what();
            }
        });
        FWatchdog->start();
        EngineDebugLog(QStringLiteral("Watchdog timer enabled"));
    }
}

TPlaybackEngineBass::~TPlaybackEngineBass()
{
    // DoStop below sets psEnd, and the controller must not be called with a half-destroyed engine.
    FDestroying = true;
    FWatchdog.reset();
    // From here on, messages still queued for this id find no engine.
    UnregisterTarget(FIntWnd);
    FPreamp.OnChange = nullptr;
    try {
        // In a destructor this reaches this class's DoStop, not an override; a subclass must
        // release its own parts in its own destructor.
        DoStop();
    } catch (...) {
    }
    // Cleared after the streams are freed, so that no DSP is still running on a ramp.
    FSliders.clear();
}

bool TPlaybackEngineBass::CheckQueuedEvents()
{
    return TMsgThread::Instance().Pending() != 0;
}

void TPlaybackEngineBass::Queue(UINT AMsg, WPARAM AWParam) const
{
    QueueEngineMessage(FIntWnd, AMsg, AWParam, 0);
}

THandle TPlaybackEngineBass::PosSync(THandle AChan, qint64 AMs, UINT AMsg)
{
    // With SYNC_MIXTIME the callback comes when the mixer reaches the position, ahead of its being
    // heard, and SYNC_ONETIME lets it fire once. AMs is in the stream's own time.
    return ChannelSetSync(AChan, SYNC_POS | SYNC_ONETIME | SYNC_MIXTIME, MsToBytes(AChan, double(AMs)),
                          &EngineSyncProc, SyncUserData(FIntWnd, AMsg));
}

void TPlaybackEngineBass::RemoveSync(THandle& ASync)
{
    if (ASync && FStream)
        ChannelRemoveSync(FStream, ASync);
    // Zeroed even when the stream is gone, so that a stale handle is not used later. Only syncs
    // set on FStream belong here.
    ASync = 0;
}

void TPlaybackEngineBass::SetEndPointSync()
{
    RemoveSync(FSyncEnd);
    // Stands beside the cue-out sync and covers a cue-out at or past the real end. Both send
    // EM_END, and ProcessEndSync acts on the first one only.
    FSyncEnd = ChannelSetSync(FStream, SYNC_END | SYNC_ONETIME | SYNC_MIXTIME, 0, &EngineSyncProc,
                              SyncUserData(FIntWnd, EM_END));
    if (!FSyncEnd)
        EngineDebugLog(QStringLiteral("SetEndPointSync failed code: ") + QString::number(ErrorGetCode()));
}

void TPlaybackEngineBass::InitPlayback()
{
    CreateStream();
    // A failed opening does not raise; callers see it by the error code and the state.
    if (!FStream) {
        FErrorCode = quint32(GetLastErrorCode());
        SetPlaybackState(TPlaybackState::psEnd);
        return;
    }
    // Read before the tempo stream replaces FStream, so it describes the source: SeekToCueIn needs
    // the source's type and ApplyTempo its flags.
    ChannelGetInfo(FStream, FChanInfo);
    // An engine whose end mark nobody set yet ends at the end of its stream,
    // not at its first byte.
    if (FTimeMarks[size_t(tmCueOut)] == 0)
        FTimeMarks[size_t(tmCueOut)] = FLength;
    if (FTimeStretchPercent != 0) {
        EngineDebugLog(QStringLiteral("Tempo"));
        // A failed stretch is not fatal: it is reported and the item plays at its own tempo.
        try {
            ApplyTempo();
        } catch (const EAudioException& e) {
            ReportPlaybackError(QStringLiteral("Error applying time stretch (code ") + QString::number(e.ErrCode) +
                                QStringLiteral(")"));
            EngineDebugLog(QStringLiteral("Error applying time stretch"));
        }
    }
}

void TPlaybackEngineBass::ApplyTempo()
{
    // FX_FREESOURCE ties the source to the tempo stream, so freeing FStream later frees both.
    const THandle tempo = TempoCreate(FStream, (FChanInfo.flags & 0x7250098u) | STREAM_DECODE | FX_FREESOURCE);
    if (!tempo)
        throw EAudioException(ErrorGetCode());
    if (!ChannelSetAttribute(tempo, ATTRIB_TEMPO, float(FTimeStretchPercent))) {
        // The item keeps the stream it had, at its own tempo.
        const int code = ErrorGetCode();
        // Without this the StreamFree on the next line would free the source as well, which
        // FStream still names.
        ChannelFlags(tempo, 0, FX_FREESOURCE);
        StreamFree(tempo);
        throw EAudioException(code);
    }
    FStream = tempo;
}

void TPlaybackEngineBass::ConvertToMixer()
{
    EngineDebugLog(QStringLiteral("ConvertToMixer"));
    // Bed, overlays and start delay each call this; only the first call builds the mixer.
    if (FMixer)
        return;
    if (Mixer_ChannelGetMixer(FStream) != 0)
        throw EAudioException(0, QStringLiteral("Stream already uses a mixer."));
    const quint32 flags = (FChanInfo.flags & 0x7273199u) | MIXER_END | STREAM_DECODE | SAMPLE_FLOAT;
    // At least two channels, so that a mono item does not force its bed or voice-over to mono. The
    // mixer is not auto-freed, as DoStop frees it.
    FMixer = Mixer_StreamCreate(FChanInfo.freq, std::max<quint32>(FChanInfo.chans, 2), flags & ~STREAM_AUTOFREE);
    if (!FMixer)
        throw EAudioException(ErrorGetCode());
    // The item is freed when it leaves the mixer, which is why TakeStreamOut clears the flag
    // before moving it.
    if (!Mixer_StreamAddChannel(FMixer, FStream, STREAM_AUTOFREE))
        throw EAudioException(ErrorGetCode());
}

void TPlaybackEngineBass::Play()
{
    if (!FStream)
        return;
    // These steps come first because they may put the item into the private mixer, and the level
    // DSP, the ramp and the playback mixer below must work on the final output.
    if (Kind() != pkVideo) {
        ApplyBed();
        ApplyVoiceover();
        ApplyAutoIntro();
        ApplyStartDelay();
    }
    SeekToCueIn();
    FLevelDSP = ChannelSetDSP(Stream(), &LevelDspProc, &FPreamp, 2);
    // Placed after the seek, because decoding up to the cue would otherwise set off the syncs it
    // passes.
    UpdateSyncs();
    // The ramp must be in place before the mixer pulls data, or the first samples would play at
    // full level.
    FadeIn();
    // On failure the engine is ended and the caller also gets an exception.
    if (!Mixer_StreamAddChannel(FPlaybackMixer, Stream(), MIXER_CHAN_NORAMPIN)) {
        FErrorCode = quint32(ErrorGetCode());
        SetPlaybackState(TPlaybackState::psEnd);
        throw EAudioException(qint32(FErrorCode));
    }
    SetPlaybackState(TPlaybackState::psPlay);
    ProcessTimeMarks();
    const bool mixdown = FPlayback && FPlayback->MixDown();
    // The preload point would lie at or before the start, where a position sync is of no use, so
    // the preload is asked for at once. Length 20000, mix 3000 and a preload time of 20000 give
    // -3000.
    if (FLength - GetTimeMark(tmMix) - Settings().PreloadTime < 1 && Kind() != pkNetworkStream && !Endless() &&
        !mixdown)
        Queue(EM_PRELOAD);
}

void TPlaybackEngineBass::SeekToCueIn()
{
    const qint32 cue = GetTimeMark(tmCueIn);
    if (cue <= 0)
        return;
    const qint64 p = ChannelSeconds2Bytes(FStream, cue / 1000.0);
    if (p < 0)
        return;
    if (FChanInfo.ctype >= CTYPE_STREAM_MP1 && FChanInfo.ctype <= CTYPE_STREAM_MP3) {
        // Decoding settles before the cue: start 3 s early and drop what
        // comes before it.
        const qint64 pre = std::max<qint64>(0, ChannelSeconds2Bytes(FStream, 3.0));
        // A cue at 10 s starts decoding at 7 s, a cue at 2 s at the beginning of the file.
        const qint64 start = std::clamp<qint64>(p - pre, 0, p);
        ChannelSetPosition(FStream, start, POS_BYTE);
        std::vector<char> scratch(0x10000);
        // By the position, not the bytes pulled: a tempo stream gives fewer
        // or more bytes than the source time they stand for.
        for (qint64 at = ChannelGetPosition(FStream, POS_BYTE); at >= 0 && at < p;
             at = ChannelGetPosition(FStream, POS_BYTE)) {
            // No more than the distance to the cue is asked for. An error or the end of the stream
            // leaves the loop, since the position would no longer advance.
            if (ChannelGetData(FStream, scratch.data(), quint32(std::min<qint64>(p - at, qint64(scratch.size())))) <= 0)
                break;
        }
    } else {
        ChannelSetPosition(FStream, p, POS_BYTE);
    }
}

void TPlaybackEngineBass::UpdateSyncs()
{
    if (!FStream)
        return;
    // Marks are in item time and syncs in stream time; the adjustment is the difference between
    // the two.
    const qint64 adj = GetPosAdjust();
    const bool endless = Endless();
    const TPlayerSettings& s = Settings();
    const bool mixdown = FPlayback && FPlayback->MixDown();

    // Each sync is removed before it is set, so this can be called again after a seek or a loop
    // without doubling any.
    RemoveSync(FSyncCueOut);
    if (!endless)
        FSyncCueOut = PosSync(FStream, GetTimeMark(tmCueOut) - adj, EM_END);
    SetEndPointSync();
    RemoveSync(FSyncMix);
    RemoveSync(FSyncPreload);
    // Marks other than cue-out count from the end: length 200000, mix 5000 and no adjustment put
    // the sync at 195000.
    FSyncMixPos = qint32(FLength - GetTimeMark(tmMix) - adj);
    if (!endless) {
        FSyncMix = PosSync(FStream, FSyncMixPos, EM_MIX);
        if (!FSyncMix)
            EngineDebugLog(QStringLiteral("SetMixPointSync filed ") + QString::number(ErrorGetCode()));
        if (!mixdown)
            FSyncPreload = PosSync(FStream, FLength - GetTimeMark(tmMix) - s.PreloadTime - adj, EM_PRELOAD);
    }
    RemoveSync(FSyncFadeOut);
    FSyncFadeOutPos = qint32(FLength - GetTimeMark(tmFadeOut) - adj);
    if (!endless)
        FSyncFadeOut = PosSync(FStream, FSyncFadeOutPos, EM_FADEOUT);
    RemoveSync(FSyncOutro);
    // An outro below 1 ms means the item has none.
    if (GetTimeMark(tmOutro) >= 1 && !endless)
        FSyncOutro = PosSync(FStream, FLength - GetTimeMark(tmOutro) - adj, EM_OUTRO);
}

void TPlaybackEngineBass::SetTimeMark(TTimeMarkType AIndex, qint32 Value)
{
    TPlaybackEngine::SetTimeMark(AIndex, Value);
    // Before playback the value is only stored; Play places all syncs later through UpdateSyncs.
    if (!FStream || Endless() || FPlaybackState == TPlaybackState::psNone)
        return;
    const qint64 adj = GetPosAdjust();
    switch (AIndex) {
    case tmFadeOut:
        RemoveSync(FSyncFadeOut);
        FSyncFadeOutPos = qint32(FLength - Value - adj);
        FSyncFadeOut = PosSync(FStream, FSyncFadeOutPos, EM_FADEOUT);
        break;
    case tmMix:
        // The preload point hangs on the mix point, so both syncs move together.
        RemoveSync(FSyncMix);
        RemoveSync(FSyncPreload);
        FSyncMixPos = qint32(FLength - Value - adj);
        FSyncMix = PosSync(FStream, FSyncMixPos, EM_MIX);
        if (!(FPlayback && FPlayback->MixDown()))
            FSyncPreload = PosSync(FStream, FLength - Value - Settings().PreloadTime - adj, EM_PRELOAD);
        break;
    case tmCueOut:
        RemoveSync(FSyncCueOut);
        // Cue-out counts from the start, so the length does not enter here.
        FSyncCueOut = PosSync(FStream, Value - adj, EM_END);
        break;
    case tmOutro:
        RemoveSync(FSyncOutro);
        if (Value >= 1)
            FSyncOutro = PosSync(FStream, FLength - Value - adj, EM_OUTRO);
        break;
    default:
        break;
    }
}

void TPlaybackEngineBass::ProcessTimeMarks()
{
    if (Kind() == pkNetworkStream || Endless())
        return;
    // A position sync fires only when the position is reached in play. If the cue-in already lies
    // beyond a mark, as with cue-in 196000 and mix point 195000, the message is sent from here.
    const qint32 p = GetPlaybackPos();
    if (FLength - GetTimeMark(tmMix) <= 0 || (p > 0 && p >= FSyncMixPos && FSyncMix))
        Queue(EM_MIX);
    if (FLength - GetTimeMark(tmFadeOut) <= 0 || (p > 0 && p >= FSyncFadeOutPos && FSyncFadeOut))
        Queue(EM_FADEOUT);
}

void TPlaybackEngineBass::ProcessMixSync()
{
    EngineDebugLog(QStringLiteral("ProcessMixSync"));
    if (FMixSyncCalled)
        return;
    EngineDebugLog(QStringLiteral("ProcessMixSync-call"));
    // Set before the event, so that a handler that leads back here does not raise it twice.
    FMixSyncCalled = true;
    Raise(OnMixEvent);
}

void TPlaybackEngineBass::ProcessEndSync()
{
    EngineDebugLog(QStringLiteral("ProcessEndSync"));
    // The cue-out sync, the stream's end, a finished fade-out and the watchdog can all arrive
    // here; only the first one counts.
    if (FEndSyncCalled)
        return;
    if (FLoop) {
        // Asks SetPlaybackPos for a plain jump, without the crossfade of a smooth seek.
        FRegularSeek = true;
        SetPlaybackPos(0);
        // One-time syncs that fired on the way are placed again for the next pass.
        UpdateSyncs();
        return;
    }
    EngineDebugLog(QStringLiteral("ProcessEndSync - call"));
    FEndSyncCalled = true;
    // An item that ends before its mix point still raises the mix event first, unless RemoveSyncs
    // has already marked it as done.
    ProcessMixSync();
    SetPlaybackState(TPlaybackState::psEnd);
    Raise(OnEndEvent);
    // Comes after the end event, so the handler still finds the streams open.
    DoStop();
}

void TPlaybackEngineBass::RemoveSyncs()
{
    // Also silences a mix message that is already queued and the one ProcessEndSync would raise,
    // not just the sync itself.
    FMixSyncCalled = true;
    RemoveSync(FSyncMix);
    RemoveSync(FSyncEnd);
    RemoveSync(FSyncCueOut);
    RemoveSync(FSyncOutro);
    RemoveSync(FSyncPreload);
}

void TPlaybackEngineBass::DoStop()
{
    EngineDebugLog(QStringLiteral("DoStop"));
    RemoveSyncs();
    RemoveSync(FSyncFadeOut);
    for (THandle* h : {&FStream, &FVOChan, &FAJChan, &FMixer}) {
        if (*h)
            StreamFree(*h);
        *h = 0;
    }
    // The DSPs went with their channels, so the handles are only forgotten.
    FLevelDSP = FDurationDSP = 0;
    // The bed is not in the list above: it was added to the mixer with STREAM_AUTOFREE and goes
    // with it.
    FBed.Chan = 0;
    SetPlaybackState(TPlaybackState::psEnd);
    // The ramps are detached but not deleted: HandleRampEnd can be the caller further up, and it
    // uses its ramp again after ProcessEndSync returns.
    for (auto& r : FSliders)
        r->Detach();
}

qint32 TPlaybackEngineBass::GetPlaybackPos()
{
    if (!FStream)
        return 0;
    const qint64 b = ChannelGetPosition(FStream, POS_BYTE);
    if (b < 0)
        return 0;
    const double sec = ChannelBytes2Seconds(FStream, b);
    return sec < 0 ? 0 : qint32(std::trunc(sec * 1000));
}

void TPlaybackEngineBass::SetPlaybackPos(qint32 Value)
{
    EngineDebugLog(QStringLiteral("SetPlaybackPos"));
    if (!FStream)
        return;
    const qint64 target = MsToBytes(FStream, Value);
    // A running volume slide rules out the smooth seek, which would take the passing value for the
    // level to return to.
    const bool smooth = Settings().SmoothSeek && FPlaybackState == TPlaybackState::psPlay &&
                        !ChannelIsSliding(FStream, ATTRIB_VOL) && !FRegularSeek;
    // The request for a plain jump holds for one call only.
    FRegularSeek = false;
    if (smooth)
        SmoothSeek(target);
    else
        ChannelSetPosition(FStream, target, POS_BYTE);
}

void TPlaybackEngineBass::SmoothSeek(qint64 ATarget)
{
    const quint32 chans = std::max<quint32>(FChanInfo.chans, 1);
    const THandle push = StreamCreate(FChanInfo.freq, chans, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    if (!push) {
        // Without the helper stream the jump is made directly, with no crossfade.
        ChannelSetPosition(FStream, ATarget, POS_BYTE);
        return;
    }
    float vol = 1;
    if (!ChannelGetAttribute(FStream, ATTRIB_VOL, vol))
        vol = 1;
    ChannelSetAttribute(push, ATTRIB_VOL, vol);
    // The mixer must not pull from the stream while its data is taken and its position moved here.
    Mixer_ChannelFlags(FStream, MIXER_CHAN_PAUSE, MIXER_CHAN_PAUSE);
    // The next half second of the old place fades out over the new one.
    std::vector<float> buf(size_t(FChanInfo.freq / 2) * chans);
    const int got = ChannelGetData(FStream, buf.data(), quint32(buf.size() * 4) | DATA_FLOAT);
    // A failed read returns -1, which must not be used as a length. The end flag lets the helper
    // stream finish, and the mixer then frees it.
    StreamPutData(push, buf.data(), quint32(std::max(got, 0)) | STREAMPROC_END);
    Mixer_StreamAddChannel(FPlaybackMixer, push, STREAM_AUTOFREE);
    ChannelSlideAttribute(push, ATTRIB_VOL, 0, 500);
    ChannelSetPosition(FStream, ATarget, POS_BYTE);
    // Silent before the pause is lifted, so the new place rises from 0 while the old one falls
    // over the same 500 ms.
    ChannelSetAttribute(FStream, ATTRIB_VOL, 0);
    ChannelSlideAttribute(FStream, ATTRIB_VOL, vol, 500);
    Mixer_ChannelFlags(FStream, 0, MIXER_CHAN_PAUSE);
}

void TPlaybackEngineBass::Pause(int AFadeLen)
{
    if (FPlaybackState == TPlaybackState::psEnd)
        return;
    SetPlaybackState(TPlaybackState::psPause);
    if (AFadeLen != 0)
        RampOut(AFadeLen, false);
    else
        Mixer_ChannelFlags(Stream(), MIXER_CHAN_PAUSE, MIXER_CHAN_PAUSE);
}

void TPlaybackEngineBass::Unpause(int AFadeLen)
{
    if (FPlaybackState == TPlaybackState::psEnd)
        return;
    SetPlaybackState(TPlaybackState::psPlay);
    // Pausing is lifted before the ramp starts, since a paused channel would not advance it.
    Mixer_ChannelFlags(Stream(), 0, MIXER_CHAN_PAUSE);
    // Needed for a fade length of 0 too: RampIn first removes the pause ramp, which would
    // otherwise keep the output at 0.
    RampIn(AFadeLen);
}

void TPlaybackEngineBass::WatchdogTimer()
{
    if (FPlaybackState != TPlaybackState::psPlay || Kind() != pkDefault || FEndSyncCalled || !FStream)
        return;
    const quint32 a = ChannelIsActive(FStream);
    const qint64 p = ChannelGetPosition(FStream, POS_BYTE);
    const qint64 l = ChannelGetLength(FStream, POS_BYTE);
    // A file read ahead stalls for a moment when its share or the machine
    // is slow and then plays on: only a stall that lasts is an end.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Any other state clears the start of the stall, so short stalls do not add up. One that
    // begins at 5000 counts as an end from 15000 on.
    if (a != ACTIVE_STALLED)
        FWatchdogStalledSince = 0;
    else if (FWatchdogStalledSince == 0)
        FWatchdogStalledSince = now;
    const bool stalledLong = FWatchdogStalledSince != 0 && now - FWatchdogStalledSince >= kWatchdogStallMs;
    // An unknown length is negative and is not compared with the position.
    if (a == ACTIVE_STOPPED || stalledLong || (l >= 0 && p >= l)) {
        EngineDebugLog(QString::asprintf("WatchdogTimer - stream end detected. A = %u P = %lld L = %lld", a,
                                         static_cast<long long>(p), static_cast<long long>(l)));
        ProcessEndSync();
    }
}

LRESULT TPlaybackEngineBass::WndProc(UINT AMsg, WPARAM AWParam, LPARAM)
{
    // Syncs that fired in the block that ended the item arrive after the
    // end: an ended item fades, announces and starts nothing more.
    const bool ended = FPlaybackState == TPlaybackState::psEnd;
    // End, mix and duration messages pass because their handlers hold their own once-only flags,
    // and a ramp end still has a DSP to take off.
    if (ended && AMsg != EM_END && AMsg != EM_RAMPEND && AMsg != EM_MIX && AMsg != EM_DURATIONLIMIT)
        return 0;
    switch (AMsg) {
    case EM_MIX:
        if (!FLoop)
            ProcessMixSync();
        break;
    case EM_END:
        ProcessEndSync();
        break;
    case EM_FADEOUT:
        if (!FLoop)
            HandleFadeOutSync();
        break;
    case EM_RAMPEND:
        HandleRampEnd(reinterpret_cast<TSliderDSPData*>(AWParam));
        break;
    case EM_VOSTART:
        // Sent when the item reaches the voice-over's position. The volume slide acts on the
        // item's stream alone, so the voice-over in the same mixer keeps its level.
        StartOverlayNow(FVOChan, FVOLen, EM_VOEND);
        ChannelSlideAttribute(FStream, ATTRIB_VOL, float(DBToLinear(Settings().MusicAttForVT)),
                              quint32(std::max(Settings().MusicAttForVTFade, 0)));
        break;
    case EM_VOEND:
        // May come twice for one voice-over, from its position sync and from its being freed; the
        // second slide to 1 changes nothing.
        ChannelSlideAttribute(FStream, ATTRIB_VOL, 1, quint32(std::max(Settings().MusicAttForVTFadeIn, 0)));
        break;
    case EM_AJSTART:
        StartOverlayNow(FAJChan, FAJLen, EM_AJEND);
        // Negative fade settings are raised to 0, because the unsigned conversion would turn them
        // into a very long slide.
        ChannelSlideAttribute(FStream, ATTRIB_VOL, float(DBToLinear(Settings().MusicAttForAutoIntro)),
                              quint32(std::max(Settings().MusicAttForAutoIntoFade, 0)));
        SetAutoIntroEnvelope();
        break;
    case EM_AJEND:
        ChannelSlideAttribute(FStream, ATTRIB_VOL, 1, quint32(std::max(Settings().MusicAttForAutoIntoFade, 0)));
        break;
    case EM_OUTRO:
        if (!FOutroSyncCalled && !FLoop) {
            FOutroSyncCalled = true;
            Raise(OnOutroEvent);
        }
        break;
    case EM_SILENCEEND:
        FSilenceNow = false;
        Raise(OnStartSilenceEnd);
        break;
    case EM_PRELOAD:
        // Play can queue this message as well as the sync, so the flag keeps the event to one.
        if (!FPreloadSyncCalled && !FLoop && !(FPlayback && FPlayback->MixDown())) {
            FPreloadSyncCalled = true;
            Raise(OnPreloadEvent);
        }
        break;
    case EM_DURATIONLIMIT:
        if (!FDurationEventCalled) {
            FDurationEventCalled = true;
            Raise(OnDurationLimit);
        }
        break;
    default:
        break;
    }
    return 0;
}

// ---- Ramps ----

double TPlaybackEngineBass::CurrentSliderValue(double ADefault) const
{
    if (!FSliders.empty() && FSliders.back()->Active())
        return FSliders.back()->Value();
    return ADefault;
}

void TPlaybackEngineBass::ClearSliders()
{
    // Fade-ins and stopping fade-outs have the flag set, so only pause fades are removed here.
    for (int i = int(FSliders.size()) - 1; i >= 0; --i)
        if (!FSliders[size_t(i)]->StopOnFadeOutEnd)
            FSliders.erase(FSliders.begin() + i);
}

void TPlaybackEngineBass::RampIn(int ADuration)
{
    // Read before the list is cleared: resuming from a pause fade that stands at 0.4 rises from
    // 0.4 and not from silence.
    const double start = CurrentSliderValue(0);
    ClearSliders();
    // A fade-in that a fade-out held goes on rising.
    for (auto& r : FSliders)
        r->Hold = false;
    if (ADuration <= 0)
        return;
    TChannelInfo info;
    ChannelGetInfo(Stream(), info);
    FSliders.push_back(std::make_unique<TSliderDSPData>(start, ADuration, false, FIntWnd, Stream(), info,
                                                        Settings().CrossfadeCurve));
}

void TPlaybackEngineBass::RampOut(int ADuration, bool AStopAtEnd)
{
    const double start = CurrentSliderValue(1);
    ClearSliders();
    const THandle out = Stream();
    TChannelInfo info;
    const bool exists = out != 0 && ChannelGetInfo(out, info);
    // With nothing left to fade no ramp could report its end, so the end message is queued
    // directly.
    if (AStopAtEnd && (!exists || (FMixer && Mixer_StreamGetChannels(FMixer, nullptr, 0) == 0))) {
        Queue(EM_END);
        return;
    }
    // The fade-out starts from the level now: a fade-in under it stops rising.
    for (auto& r : FSliders)
        if (!r->Reverse())
            r->Hold = true;
    auto ramp = std::make_unique<TSliderDSPData>(start, std::max(ADuration, 0), true, FIntWnd, out, info,
                                                 Settings().CrossfadeCurve);
    // Set after the ramp has begun, which is early enough: it is read on the main thread, when the
    // end message arrives there.
    ramp->StopOnFadeOutEnd = AStopAtEnd;
    FSliders.push_back(std::move(ramp));
}

void TPlaybackEngineBass::FadeIn()
{
    RampIn(GetTimeMark(tmFadeIn));
}

void TPlaybackEngineBass::FadeOut()
{
    // Once faded out by request, the item raises no mix event, and its end comes from the ramp.
    RemoveSyncs();
    RampOut(GetTimeMark(tmFadeOutDuration), true);
}

void TPlaybackEngineBass::HandleFadeOutSync()
{
    if (FFadeOutSyncCalled)
        return;
    FFadeOutSyncCalled = true;
    // Unlike FadeOut this leaves the other syncs in place, so the mix point can still be reached
    // during the fade.
    RampOut(GetTimeMark(tmFadeOutDuration), true);
    Raise(OnFadeOutEvent);
}

void TPlaybackEngineBass::HandleRampEnd(TSliderDSPData* ARamp)
{
    // The ramp may have been freed while its message travelled.
    auto it = std::find_if(FSliders.begin(), FSliders.end(), [&](const auto& r) { return r.get() == ARamp; });
    // Only addresses are compared up to here, so a freed ramp is not read.
    if (it == FSliders.end())
        return;
    if (ARamp->Reverse() && ARamp->Value() <= 0) {
        // The ramp keeps the output silent until the item has ended or the
        // channel is paused; only then is it removed.
        if (ARamp->StopOnFadeOutEnd) {
            ProcessEndSync();
        } else if (ARamp->Chan()) {
            Mixer_ChannelFlags(ARamp->Chan(), MIXER_CHAN_PAUSE, MIXER_CHAN_PAUSE);
        }
    }
    // A finished fade-in comes straight here: at level 1 its DSP has nothing more to do.
    ARamp->Stop();
}

// ---- Overlays ----

double TPlaybackEngineBass::ReplayGainOf(const TPlaylistEntry& T, double ADefault) const
{
    const TPlayerSettings& s = Settings();
    double gain = 0;
    if (GetEntryReplayGain(T, s.ReplayGainType, s.ReplayGainPreampRG, s.ReplayGainPreampNoRG, gain))
        return gain;
    return ADefault;
}

void TPlaybackEngineBass::PreampChanged()
{
    // Each overlay takes the main pre-amp's level as its second gain. It is also called when a new
    // overlay pre-amp is made, so that one starts at the current level.
    const double forMixed = FPreamp.GetLevelForMixed();
    for (TPreampValues* p : {FAJPreamp.get(), FVOPreamp.get(), FBedPreamp.get()})
        if (p)
            p->SetValue(TPreampValues::lvGain2, forMixed);
}

void TPlaybackEngineBass::ApplyBed()
{
    if (!FBed.Enabled || FBed.FN.isEmpty())
        return;
    const THandle bed =
        StreamCreateFile(FBed.FN, 0, 0, UNICODE_NAME | ASYNCFILE | STREAM_DECODE | SAMPLE_FLOAT | SAMPLE_LOOP);
    if (!bed) {
        ReportPlaybackError(QStringLiteral("Bed playback error: ") + QString::number(ErrorGetCode()));
        return;
    }
    ConvertToMixer();
    FBedPreamp = std::make_unique<TPreampValues>();
    FBedPreamp->SetValue(TPreampValues::lvGain, FBed.Level);
    PreampChanged();
    ChannelSetDSP(bed, &LevelDspProc, FBedPreamp.get(), 0);
    // The bed loops, so its length in the mixer is what ends it: with a cue-out of 180000 it stops
    // after 180 s.
    Mixer_StreamAddChannelEx(FMixer, bed, STREAM_AUTOFREE, 0, MsToBytes(FMixer, GetPlaybackEndPos()));
    if (FBed.IsVTBed) {
        // The bed of a voice track starts silent and marked as muted;
        // TStreamManager::UpdateVTLevels fades it in when no other item plays.
        FBed.Chan = bed;
        ChannelSetAttribute(bed, ATTRIB_VOL, 0);
        FBed.IsMuted = true;
    }
}

void TPlaybackEngineBass::ApplyVoiceover()
{
    if (!EngineVoiceoverEnabled || !FItem || FItem->T.VoiceIns < 0)
        return;
    TVIParams vi;
    if (!StrToVIParams(FItem->T.VoiceInsParams, vi))
        return;
    // A playlist item gets no voice-over while a voice track is on; simple streams are exempt.
    if (!FIsSimpleStream && FPlayback && FPlayback->VoicetrackNow())
        return;
    // The draw gives 1 to 100, so a probability of 30 plays on 1 to 30, 100 plays every time and 0
    // not at all.
    if (QRandomGenerator::global()->bounded(1, 101) > vi.Probability)
        return;
    if (vi.Expiration && QDateTime::currentDateTime() > QtFromDateTime(vi.Expires))
        return;
    QString path = vi.Path;
    // A folder stands for a random choice among the audio files directly in it; without one there
    // is no voice-over.
    if (QFileInfo(path).isDir()) {
        QStringList files;
        const QDir dir(path);
        for (const QFileInfo& f : dir.entryInfoList(QDir::Files))
            if (AudioFileExts().contains(f.suffix().toLower()))
                files << f.absoluteFilePath();
        if (files.isEmpty())
            return;
        path = files[QRandomGenerator::global()->bounded(qsizetype(files.size()))];
    }
    const THandle chan = StreamCreateFile(path, 0, 0, UNICODE_NAME | ASYNCFILE | STREAM_DECODE | SAMPLE_FLOAT);
    if (!chan)
        return;
    const qint32 cueIn = GetTimeMark(tmCueIn);
    FVOPos = FItem->T.VoiceIns;
    FVOLen = qint32(std::nearbyint(ChannelBytes2Seconds(chan, ChannelGetLength(chan, POS_BYTE)) * 1000));
    // Here the entry's position marks the end of the voice-over: 15000 with a length of 4000
    // starts it at 11000.
    if (vi.Position == 1)
        FVOPos -= FVOLen;
    // A voice-over that would be over before the cue-in is dropped: start 1000 and length 3000 end
    // at 4000, ahead of a cue-in at 5000.
    if ((vi.Position == 1 && FItem->T.VoiceIns < cueIn) || (vi.Position == 0 && FItem->T.VoiceIns + FVOLen < cueIn)) {
        StreamFree(chan);
        FVOPos = 0;
        FVOLen = 0;
        return;
    }
    FVOPreamp = std::make_unique<TPreampValues>();
    FVOPreamp->SetValue(TPreampValues::lvGain, vi.Level);
    PreampChanged();
    ChannelSetDSP(chan, &LevelDspProc, FVOPreamp.get(), 2);
    // Kept so that EM_VOSTART can put the channel into the mixer later.
    FVOChan = chan;
    AttachOverlay(chan, FVOPos, FVOLen, EM_VOSTART, EM_VOEND);
}

void TPlaybackEngineBass::ApplyAutoIntro()
{
    if (!FAutoIntro.Enabled || FAutoIntro.FN.isEmpty() || FIsVoicetrack)
        return;
    const THandle chan = StreamCreateFile(FAutoIntro.FN, 0, 0, UNICODE_NAME | ASYNCFILE | STREAM_DECODE | SAMPLE_FLOAT);
    if (!chan)
        return;
    FAJLen = qint32(std::nearbyint(ChannelBytes2Seconds(chan, ChannelGetLength(chan, POS_BYTE)) * 1000));
    if (ErrorGetCode() != ERROR_OK)
        ReportPlaybackError(QStringLiteral("Warning: error getting auto intro duration (") +
                            QString::number(ErrorGetCode()) + QStringLiteral(")"));
    // After this Pos is the end of the intro in both modes: a start of 2000 with a length of 5000
    // becomes 7000.
    if (FAutoIntro.StartAt)
        FAutoIntro.Pos += FAJLen;
    const qint64 end = FAutoIntro.Pos;
    // The intro would be over before the item begins at its cue-in, so it is left out.
    if (end < GetTimeMark(tmCueIn)) {
        StreamFree(chan);
        FAJLen = 0;
        return;
    }
    FAJPreamp = std::make_unique<TPreampValues>();
    FAJPreamp->SetValue(TPreampValues::lvReplayGain, ReplayGainOf(FAutoIntro.T, FAJPreamp->ReplayGain()));
    FAJPreamp->SetValue(TPreampValues::lvTagLevel, FAutoIntro.T.Level);
    PreampChanged();
    ChannelSetDSP(chan, &LevelDspProc, FAJPreamp.get(), 2);
    FAJChan = chan;
    AttachOverlay(chan, end - FAJLen, FAJLen, EM_AJSTART, EM_AJEND);
    FAJPosStart = end - FAJLen;
}

void TPlaybackEngineBass::AttachOverlay(THandle AChan, qint64 APos, qint32 ALen, UINT AStartMsg, UINT AEndMsg)
{
    const TPlayerSettings& s = Settings();
    const bool aj = AStartMsg == EM_AJSTART;
    const double att = aj ? s.MusicAttForAutoIntro : s.MusicAttForVT;
    const int early = aj ? s.MusicAttForAutoIntoFade : s.MusicAttForVTFadeIn;
    ConvertToMixer();
    const qint32 cueIn = GetTimeMark(tmCueIn);
    // The overlay starts while the item is playing, so for now only a sync is set in the item; its
    // message leads to StartOverlayNow.
    if (cueIn < APos) {
        PosSync(FStream, APos, AStartMsg);
        return;
    }
    // The end message goes out early, so the music is rising again while the overlay finishes:
    // length 5000 and a fade of 1000 send it at 4000.
    Guard(PosSync(AChan, ALen - early, AEndMsg) != 0);
    // A second way to the same message, in case the position sync is not reached before the
    // overlay is freed.
    Guard(ChannelSetSync(AChan, SYNC_FREE | SYNC_ONETIME, 0, &EngineSyncProc, SyncUserData(FIntWnd, AEndMsg)) != 0);
    Guard(Mixer_StreamAddChannel(FMixer, AChan, STREAM_AUTOFREE));
    if (aj)
        SetAutoIntroEnvelope();
    // The overlay starts at once, the item after it.
    TakeStreamOut();
    // The item is put back with a delay: an overlay at 2000 and a cue-in at 5000 let the overlay
    // run 3000 ms alone.
    Guard(Mixer_StreamAddChannelEx(FMixer, FStream, STREAM_AUTOFREE, MsToBytes(FMixer, double(std::abs(APos - cueIn))),
                                   0));
    // Set at once and not slid, because the item has not sounded yet.
    ChannelSetAttribute(FStream, ATTRIB_VOL, float(DBToLinear(att)));
    CheckEngineError();
}

void TPlaybackEngineBass::TakeStreamOut()
{
    // Without its auto-free flag, so that leaving the mixer does not free it.
    Guard(ChannelFlags(FStream, 0, STREAM_AUTOFREE) != 0xFFFFFFFFu);
    // The stream's own flag and its flag as a mixer source are cleared separately. Both calls
    // return all bits set on failure.
    Guard(Mixer_ChannelFlags(FStream, 0, STREAM_AUTOFREE) != 0xFFFFFFFFu);
    Guard(Mixer_ChannelRemove(FStream));
}

void TPlaybackEngineBass::StartOverlayNow(THandle AChan, qint32 ALen, UINT AEndMsg)
{
    if (!AChan || !FMixer)
        return;
    const TPlayerSettings& s = Settings();
    const int early = AEndMsg == EM_AJEND ? s.MusicAttForAutoIntoFade : s.MusicAttForVTFadeIn;
    Mixer_StreamAddChannel(FMixer, AChan, STREAM_AUTOFREE);
    // The same early end message as in AttachOverlay, here for an overlay that joins a playing
    // item.
    PosSync(AChan, ALen - early, AEndMsg);
    ChannelSetSync(AChan, SYNC_FREE | SYNC_ONETIME, 0, &EngineSyncProc, SyncUserData(FIntWnd, AEndMsg));
}

void TPlaybackEngineBass::SetAutoIntroEnvelope()
{
    if (!FAJChan || !FMixer)
        return;
    const TPlayerSettings& s = Settings();
    // Without a configured fade-in, 50 ms are used, so that the first two nodes do not fall
    // together.
    const int fadeIn = s.AutoIntroFadeIn <= 0 ? 50 : s.AutoIntroFadeIn;
    // With a length of 10000, a fade-in of 50 and a fade-out of 1000, the volume rises to 1 at 50
    // ms, stays there until 9000 and is 0 at 10000.
    const TMixerNode nodes[4] = {
        {0, 0.0f},
        {MsToBytes(FMixer, fadeIn), 1.0f},
        {MsToBytes(FMixer, FAJLen - s.AutoIntroFadeOut), 1.0f},
        {MsToBytes(FMixer, FAJLen), 0.0f},
    };
    if (!Mixer_ChannelSetEnvelope(FAJChan, MIXER_ENV_VOL, nodes, 4))
        throw EAudioException(ErrorGetCode());
}

void TPlaybackEngineBass::ApplyStartDelay()
{
    if (FStartDelay <= 0)
        return;
    // Cleared by EM_SILENCEEND; until then TStreamManager::UpdateVTLevels does not lower the music
    // for this engine.
    FSilenceNow = true;
    ConvertToMixer();
    TakeStreamOut();
    const THandle silence = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &SilenceProc, nullptr);
    Guard(silence != 0);
    // The silence fills exactly the delay. When it ends the mixer frees it, and the sync on that
    // reports the end of the delay.
    Guard(Mixer_StreamAddChannelEx(FMixer, silence, STREAM_AUTOFREE, 0, MsToBytes(FMixer, FStartDelay)));
    Guard(Mixer_StreamAddChannelEx(FMixer, FStream, STREAM_AUTOFREE, MsToBytes(FMixer, FStartDelay), 0));
    Guard(ChannelSetSync(silence, SYNC_FREE | SYNC_ONETIME, 0, &EngineSyncProc, SyncUserData(FIntWnd, EM_SILENCEEND)) !=
          0);
}

qint64 TPlaybackEngineBass::AJBeforeStart()
{
    if (!FAJChan || ChannelIsActive(FAJChan) == ACTIVE_STOPPED)
        return -1;
    // With the intro at 8000 and the item at 3000, 5000 ms are left; while the intro is playing
    // the answer is 0.
    return std::max<qint64>(0, FAJPosStart - GetPlaybackPos());
}

qint64 TPlaybackEngineBass::AJRemain()
{
    // Until the intro has been put into the private mixer, nothing of it is playing and the answer
    // is -1.
    if (!FAJChan || !FMixer || Mixer_ChannelGetMixer(FAJChan) != FMixer)
        return -1;
    const qint64 pos = ChannelGetPosition(FAJChan, POS_BYTE);
    if (pos < 0)
        return -1;
    return FAJLen - qint64(std::trunc(ChannelBytes2Seconds(FAJChan, pos) * 1000));
}

// ---- Duration limit ----

void TPlaybackEngineBass::SetDurationLimit(int AEventID, int ADurationLimit)
{
    if (!FStream)
        return;
    // The old DSP must go before its data is replaced below, as it reads that data through a raw
    // pointer.
    if (FDurationDSP)
        ChannelRemoveDSP(FStream, FDurationDSP);
    FDurationLimitData = std::make_unique<TDurationLimitData>();
    FDurationLimitData->FLimit = ADurationLimit;
    FDurationLimitData->FEventID = AEventID;
    FDurationLimitData->FWnd = FIntWnd;
    TChannelInfo info;
    ChannelGetInfo(FStream, info);
    // What the DSP gets: floats when the layer converts, else the stream's own samples.
    const int sampleBytes = GetConfig(CONFIG_FLOATDSP) || (info.flags & SAMPLE_FLOAT)
                                ? 4
                                : ((info.flags & SAMPLE_8BITS) ? 1 : 2);
    // 44100 Hz, 2 channels and 4 bytes give 352800. A wrong sample size would make the limit come
    // too early or too late.
    FDurationLimitData->FBytesPerSec = double(info.freq) * info.chans * sampleBytes;
    FDurationLimitEventId = AEventID;
    // Set last, when the data it reads is complete.
    FDurationDSP = ChannelSetDSP(FStream, &DurationDspProc, FDurationLimitData.get(), 0);
}

// ---------------------------------------------------------------------------
// Subclasses

qint32 TPlaybackEngineBassCustomSeek::GetPlaybackPos()
{
    return qint32(TPlaybackEngineBass::GetPlaybackPos() + FPosAdjust);
}

void TPlaybackEngineBassCustomSeek::SetPlaybackPos(qint32 Value)
{
    // The stream itself is not moved; only the offset between stream time and item time changes.
    // With the stream at 12000, a seek to 60000 gives an offset of 48000.
    FPosAdjust = 0;
    FPosAdjust = Value - TPlaybackEngineBass::GetPlaybackPos();
    // The syncs were placed with the old offset and have to be set again.
    UpdateSyncs();
}

void TPlaybackEngineFile::CreateStream()
{
    FStream = StreamCreateFile(FFN, 0, 0, UNICODE_NAME | ASYNCFILE | STREAM_DECODE | SAMPLE_FLOAT | FileStreamExtraFlags);
    // Cut down to whole milliseconds, so the length never lies past the real end.
    if (FStream)
        FLength = qint32(std::trunc(ChannelBytes2Seconds(FStream, ChannelGetLength(FStream, POS_BYTE)) * 1000));
}

void TPlaybackEnginePause::CreateStream()
{
    // The silence has no end of its own; the pause ends at the cue-out, which InitPlayback takes
    // from FLength when none was set.
    FStream = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &SilenceProc, nullptr);
    FLength = qint32(GetEntryTimeParam(FFN));
}

void TPlaybackEngineDTMF::CreateStream()
{
    FStream = CreateDTMFStream(FFN, STREAM_DECODE);
    // The generator plays at most DTMF_MAX_KEYS keys; the length counts no more.
    const qsizetype keys = std::min<qsizetype>(FFN.size() - 5, DTMF_MAX_KEYS);
    // Four keys give 160 * 4 + 200 = 840 ms.
    FLength = qint32(160 * std::max<qsizetype>(keys, 0) + 200);
}

// ---- URL engine ----

TPlaybackEngineURL::TPlaybackEngineURL(const QString& AFN, THandle AMixer) : TPlaybackEngineBassCustomSeek(AFN, AMixer)
{
    // The timer is only prepared here; StartChecker sets it going.
    if (QCoreApplication::instance()) {
        FCheckTimer = std::make_unique<QTimer>();
        FCheckTimer->setInterval(300);
        QObject::connect(FCheckTimer.get(), &QTimer::timeout, [this] {
            try {
                CheckTimerTick();
            } catch (const std::exception& ex) {
                qCWarning(lcEngine) << "stream check:" << ex.what();
            }
        });
    }
}

TPlaybackEngineURL::~TPlaybackEngineURL()
{
    // The timer and the error callback lead back into this object, so both are cut off before the
    // network stream is freed.
    FCheckTimer.reset();
    if (FNetworkStream)
        FNetworkStream->OnError = nullptr;
    FNetworkStream.reset();
}

void TPlaybackEngineURL::CreateStream()
{
    // At the playback mixer's rate: a station is converted once, on its way
    // into this mixer, and the playback mixer takes this one as it is.
    TChannelInfo playback;
    // Without a usable playback mixer 96000 Hz is taken.
    const quint32 rate =
        PlaybackMixer() && ChannelGetInfo(PlaybackMixer(), playback) && playback.freq ? playback.freq : 96000;
    // FStream is a mixer that the connection feeds, so reconnecting replaces only the source and
    // keeps the syncs and DSPs set on FStream.
    FStream = Mixer_StreamCreate(rate, 2, STREAM_DECODE | SAMPLE_FLOAT);
    if (!FStream)
        return;
    OpenNetworkStream();
    // A length of 0 or less means no planned end, which decides in CheckTimerTick what a lost
    // connection leads to.
    FLength = qint32(GetEntryTimeParam(FFN));
}

void TPlaybackEngineURL::OpenNetworkStream()
{
    // The old connection must not queue an end for the item while it is being replaced.
    if (FNetworkStream)
        FNetworkStream->OnError = nullptr;
    FNetworkStream.reset();
    const TNetworkStreamFactory& factory = NetworkStreamFactory();
    if (!factory)
        return;
    const TPlayerSettings& s = Settings();
    FNetworkStream = factory(FFN, FItemId, GetNotifyWnd(), s.NetBuffer, s.NetReadTimeout);
    if (!FNetworkStream)
        return;
    // Queued: the stream that reports the error is freed by the end.
    FNetworkStream->OnError = [this] { Queue(EM_END); };
    FNetworkStream->SetDisableTitleSync(s.DisableTitleSync);
    FNetworkStream->StreamCreate(STREAM_DECODE | SAMPLE_FLOAT, s.StreamRestartAttempts, s.StreamRestartTimeoutMS,
                                 FStream);
    FNetworkStream->SetStallTimeout(s.StreamStallTimeout);
}

void TPlaybackEngineURL::StartChecker()
{
    if (FCheckTimer)
        FCheckTimer->start();
    if (FNetworkStream)
        FNetworkStream->SetBufferStateCheckEnabled(true);
}

void TPlaybackEngineURL::StopChecker()
{
    if (FCheckTimer)
        FCheckTimer->stop();
}

bool TPlaybackEngineURL::CheckerRunning() const
{
    return FCheckTimer && FCheckTimer->isActive();
}

bool TPlaybackEngineURL::CheckStream()
{
    return FNetworkStream && FNetworkStream->CheckStream();
}

void TPlaybackEngineURL::CheckTimerTick()
{
    if (CheckStream())
        return;
    // Without a planned length a lost stream ends the item; with one it is reconnected, so that
    // the item can fill its time.
    if (FLength <= 0) {
        ProcessEndSync();
        return;
    }
    if (FPlayback)
        FPlayback->DoReportEvent(QStringLiteral("Stream connection lost/unstable: reconnecting"), 0);
    // Stopped before reopening, so that no tick judges a connection that is still being made.
    StopChecker();
    OpenNetworkStream();
}

void TPlaybackEngineURL::ProcessEndSync()
{
    StopChecker();
    TPlaybackEngineBass::ProcessEndSync();
}

void TPlaybackEngineURL::ProcessMixSync()
{
    // Past its mix point the item is on its way out, and a lost connection is no longer made good.
    StopChecker();
    TPlaybackEngineBass::ProcessMixSync();
}

void TPlaybackEngineURL::DoStop()
{
    if (FNetworkStream)
        FNetworkStream->OnError = nullptr;
    // The connection is released before the base class frees FStream, the mixer it feeds.
    FNetworkStream.reset();
    TPlaybackEngineBass::DoStop();
}

void TPlaybackEngineURL::SetPlaybackPos(qint32 Value)
{
    // While the checker is not running a seek is ignored and the position offset stays as it is.
    if (CheckerRunning())
        TPlaybackEngineBassCustomSeek::SetPlaybackPos(Value);
}
