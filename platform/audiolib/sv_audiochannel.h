#pragma once

// Insides of the audio layer: the channel object that every stream handle
// names, the sources that feed it, the deferred facts of a tree pull, and
// the handle registry. Only the layer's own units include this header.
//
// Threads:
// - Lock (recursive) is the pull lock: the pulling thread holds it for the
//   whole pull, callbacks included, and so does every structural change
//   (seek, syncs, DSPs, effects, free). Members in the "pull side" group
//   are touched only with it held.
// - Volume and pan reach the puller as values: setters write a pending
//   command under FParamLock (held for a few instructions, never by the
//   puller except through try_lock) and the puller takes it at the start of
//   its next block. Published values (position, length, volume, state) are
//   atomics any thread reads without a lock.
// - A mixer or split pulls its sources with TryLockPull: a source busy for
//   longer than a short spin gives silence for that block. An output's
//   feeder sets a pull deadline (when its ring would run dry): there a
//   split or mixer waits for its source's lock up to that time instead, and
//   the feeder itself tries again later rather than play silence. A mixer
//   waits holding its own lock; a thread that holds a source's lock and
//   wants its mixer's (a free) says so first (LockWanted), and the mixer
//   gives up its wait.

#include "platform/audiolib/sv_audiolib.h"

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcAudioLib)

namespace svaudio::detail {

// Sample layout of a channel: interleaved frames of Chans samples.
struct TFormat {
    quint32 Freq = 0;
    quint32 Chans = 0;
    int Bps = 4; // bytes per sample: 1 (unsigned), 2 (signed) or 4 (float)

    int FrameBytes() const { return int(Chans) * Bps; }
    bool IsFloat() const { return Bps == 4; }
};

// Sample format from stream flags.
int BytesPerSampleForFlags(quint32 Flags);
float SampleToFloat(const quint8* P, int Bps);
void FloatToSample(float V, quint8* P, int Bps);
// Samples of the given width to floats and back.
void ToFloats(const quint8* In, int Bps, float* Out, qint64 Samples);
void FromFloats(const float* In, int Bps, quint8* Out, qint64 Samples);

// Runs a user callback; an exception never leaves it (the audio thread
// would be taken down with it). False when it threw.
void LogCallbackException(const char* What, const char* Message);
template <class F>
bool GuardedCall(const char* What, F&& Call)
{
    try {
        Call();
        return true;
    } catch (const std::exception& e) {
        LogCallbackException(What, e.what());
    } catch (...) {
        LogCallbackException(What, "unknown exception");
    }
    return false;
}

class TChannel;
using TChannelPtr = std::shared_ptr<TChannel>;

// What feeds a channel. Called with the channel's pull lock held.
class TSource {
public:
    virtual ~TSource() = default;
    // Up to Frames frames into Out in the channel's format. Ended is set
    // when no data follows what was returned (it may come with data).
    virtual qint64 Read(quint8* Out, qint64 Frames, bool& Ended) = 0;
    // Moves to Frame exactly; an ERROR_* code.
    virtual int Seek(qint64 Frame)
    {
        Q_UNUSED(Frame);
        return ERROR_NOTAVAIL;
    }
    // Frames, -1 when unknown.
    virtual qint64 Length() const { return -1; }
    // Length is the exact one (not a header's estimate).
    virtual bool LengthExact() const { return Length() >= 0; }
    // A push stream waiting for data, a mixer without an active source.
    virtual bool Stalled() const { return false; }
    virtual bool IsFile() const { return false; }
    virtual qint64 FilePosition(quint32 Mode) const
    {
        Q_UNUSED(Mode);
        return -1;
    }
    // The channel is being freed (its pull lock is held).
    virtual void Detach() {}
    // The channel's SAMPLE_LOOP flag, at its making and when it changes
    // (any thread): a source that loops by itself takes it.
    virtual void SetLoop(bool Loop) { Q_UNUSED(Loop); }
    // ChannelGetTags; false when the source has none of that type.
    virtual bool Tags(quint32 Type, QList<QByteArray>& Out) const
    {
        Q_UNUSED(Type);
        Q_UNUSED(Out);
        return false;
    }
    // Syncs that the source's data made due (a stream's title heard): up to
    // Room types into Types, which the puller fires; the count.
    virtual int TakeDueSyncs(quint32* Types, int Room)
    {
        Q_UNUSED(Types);
        Q_UNUSED(Room);
        return 0;
    }
    // A chained stream's decoder: the frame (of what it gave since it was
    // opened) at which its next link started, oldest first; false when no
    // new link started.
    virtual bool TakeLinkStart(qint64& Frame)
    {
        Q_UNUSED(Frame);
        return false;
    }
    // A source whose channel counts positions on a clock of its own rather
    // than in the frames it gives (a tempo stream: its source's frames):
    // the clock now, and the frames to give until it has moved by Clock.
    virtual bool OwnClock() const { return false; }
    virtual qint64 Clock() const { return 0; }
    virtual qint64 FramesUntil(qint64 ClockFrames) const { return ClockFrames; }
    // Frames from the position on that are known to be digital silence
    // without producing them, and to which a seek is cheap; 0: none known.
    virtual qint64 SilentFrames() { return 0; }
};

// A stream procedure's data.
class TProcSource final : public TSource {
public:
    TProcSource(THandle Handle, TStreamProc Proc, void* User, int FrameBytes);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;

private:
    THandle FHandle;
    TStreamProc FProc;
    void* FUser;
    int FFrameBytes;
};

// The queue of a push stream. Put runs on the feeding thread with the pull
// lock held; Read on the puller.
class TPushSource final : public TSource {
public:
    explicit TPushSource(int FrameBytes);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    bool Stalled() const override { return !FEnd && Queued() < quint32(FFrameBytes); }
    // ERROR_OK or ERROR_ENDED (data after the end).
    int Put(const quint8* Data, quint32 Length, bool End);
    // Drops what is queued (the end mark stays).
    void Clear();
    quint32 Queued() const { return quint32(FData.size() - FHead); }

private:
    std::vector<quint8> FData;
    size_t FHead = 0;
    bool FEnd = false;
    int FFrameBytes;
};

struct TSync {
    THandle Handle = 0;
    quint32 Type = 0;   // SYNC_* without the flag bits
    bool OneTime = false;
    qint64 Frame = 0;   // SYNC_POS
    bool Armed = false; // SYNC_POS: fires when the position reaches Frame
    quint64 Round = 0;  // the firing round that last saw it (inline calls)
    TSyncProc Proc = nullptr;
    void* User = nullptr;
};

// A built-in effect: processes floats in place on the pulling thread.
class TEffect {
public:
    virtual ~TEffect() = default;
    virtual void Process(float* Data, qint64 Frames, int Chans) = 0;
    // Copies the parameters in (any thread); false for bad ones.
    virtual bool SetParams(const void* Params) = 0;
    virtual bool GetParams(void* Params) const = 0;
};

struct TDsp {
    THandle Handle = 0;
    TDspProc Proc = nullptr;
    void* User = nullptr;
    int Priority = 0;
    std::shared_ptr<TEffect> Fx; // an effect instead of Proc
};

// A linear move of an attribute over Total frames of the sample clock.
struct TSlide {
    bool Active = false;
    float From = 0, To = 0;
    qint64 Total = 0, Done = 0;
};

// A command for one attribute, waiting for the puller.
struct TAttrPending {
    bool Set = false;
    float Value = 0;
    bool Slide = false;
    float To = 0;
    qint64 Frames = 0;
};

// ---- Facts of a tree pull ----
constexpr quint32 FACT_SYNC = 0;
constexpr quint32 FACT_FREE = 1; // an auto-free source ended

struct TFact {
    quint32 Kind = FACT_SYNC;
    TSyncProc Proc = nullptr;
    void* User = nullptr;
    THandle Sync = 0;
    THandle Channel = 0;
    quint32 Data = 0;
};

// Marks a pull of a mixer tree on this thread. The outermost one collects
// the facts recorded below it and delivers them in order when it is
// destroyed, which must happen after every channel lock of the pull is
// released. Facts beyond the queue's room (1024 a block) are dropped and
// counted.
class TTreePull {
public:
    TTreePull();
    ~TTreePull();
    TTreePull(const TTreePull&) = delete;
    TTreePull& operator=(const TTreePull&) = delete;

    static bool Active();
    static void Record(const TFact& F);
    // Reserves this thread's queue (feeder threads do it before they start).
    static void PrepareThread();
    static quint64 Dropped();

private:
    bool FRoot;
};

class TMixerSource;
class TSplitHub;
class TTempoSource;

class TChannel {
public:
    TChannel(THandle Handle, int Device, const TFormat& Format, quint32 Flags);
    ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // ---- Pull side (pull lock held) ----
    // Pulls up to Frames frames into Out: source, DSPs, volume, syncs on the
    // way. Returns the frames given, or -1 with Err = ERROR_ENDED once ended.
    qint64 Pull(quint8* Out, qint64 Frames, int& Err);
    // Dummy streams: DSPs over data given by the caller.
    void ProcessDummy(quint8* Data, qint64 Frames);
    // Exact seek of the source; re-arms position syncs; fires SETPOS syncs.
    int SetPosition(qint64 Frame);
    // The source's known silence from Pos on, up to the next position sync;
    // 0 when DSPs or effects could make something else of it.
    qint64 KnownSilence();
    // SYNC_FREE syncs, then the channel takes no more calls; it leaves its
    // mixer, its device and its splits. Sources of a freed mixer that have
    // STREAM_AUTOFREE are handed back to be freed after the lock is released.
    void FreeNow(std::vector<TChannelPtr>& FreeAfter);

    THandle AddSync(quint32 Type, qint64 Param, TSyncProc Proc, void* User, THandle SyncHandle);
    bool RemoveSync(THandle Sync);
    THandle AddDsp(TDspProc Proc, void* User, int Priority, THandle DspHandle, std::shared_ptr<TEffect> Fx = {});
    bool RemoveDsp(THandle Dsp);
    std::shared_ptr<TEffect> FindFx(THandle Fx) const;
    // Room for DSP scratch of Frames frames, so later pulls of up to that
    // many frames do not allocate.
    void Reserve(qint64 Frames);
    // The pull lock, with a short spin at most (mixers and splits). With
    // MayWait it waits on until the thread's pull deadline: where the caller
    // holds no lock that a holder of this one could want, or holds only
    // Holding's, whose wanters it watches. A failure marks the thread's pull
    // as busy.
    bool TryLockPull(bool MayWait = false, const TChannel* Holding = nullptr);
    // Publishes position, length, volume and state for the lock-free readers.
    void Publish();

    // ---- Any thread ----
    quint32 Activity() const;
    qint64 PositionNow() const { return FPosPub.load(std::memory_order_acquire); }
    qint64 LengthNow() const { return FLenPub.load(std::memory_order_acquire); }
    float Volume() const;
    float Pan() const;
    bool VolumeSliding() const;
    bool PanSliding() const;
    void SetVolume(float V);
    void SetPan(float V);
    void SlideVolume(float To, qint64 Frames);
    void SlidePan(float To, qint64 Frames);

    const THandle Handle;
    const int Device;
    const TFormat Format;
    std::atomic<quint32> Flags;
    quint32 CType = CTYPE_STREAM;
    quint32 OrigRes = 0;
    QString FileName;
    bool Dummy = false;
    std::unique_ptr<TSource> Source; // null for a dummy stream
    TPushSource* Push = nullptr;     // Source, when it is a push stream
    TMixerSource* Mixer = nullptr;   // Source, when this is a mixer
    TTempoSource* Tempo = nullptr;   // Source, when this is a tempo stream
    bool IsSplit = false;
    // Playing channels: ms their output keeps buffered ahead (taken from
    // CONFIG_BUFFER when the channel is made), and the device channels its
    // left and right go to (RouteRight -1: both mixed to mono on RouteLeft).
    quint32 BufferMs = 0;
    std::atomic<int> RouteLeft{0}, RouteRight{1};

    std::recursive_mutex Lock;
    // Threads that hold a source's lock and wait for this one (see the head).
    std::atomic<int> LockWanted{0};
    std::atomic<bool> Freed{false};
    std::atomic<bool> Ended{false};   // the end was reached; cleared by a seek
    std::atomic<bool> Stopped{false}; // ChannelStop on a decoding channel
    std::atomic<quint32> PlayState{ACTIVE_STOPPED}; // non-decoding channels
    std::atomic<THandle> InMixer{0};  // the mixer (or tempo stream) this channel is a source of
    std::shared_ptr<TSplitHub> Hub;   // splits of this channel (pull lock)
    qint64 Pos = 0;                   // pull side: frames given since the start (or the last seek)

private:
    void TakeParams();
    void Process(quint8* Data, qint64 Frames);
    void RunDsps(quint8* Data, qint64 Frames);
    void ApplyVolume(quint8* Data, qint64 Frames);
    void FireSyncs(quint32 Type, quint32 Data);
    void FirePosSyncs();
    void Deliver(const TSync& S, quint32 Data);
    // Nearest armed position sync after Pos; -1 when none.
    qint64 NextSyncFrame() const;
    void RearmPosSyncs();

    // Pull side.
    std::vector<TSync> FSyncs;
    std::vector<TDsp> FDsps;
    quint64 FSyncRound = 0;
    quint64 FSyncGen = 0;
    quint64 FDspGen = 0;
    float FVolume = 1;
    float FPan = 0;
    TSlide FVolSlide, FPanSlide;
    bool FEndFired = false;
    std::vector<float> FFloatScratch;

    // Parameters on their way to the puller.
    mutable std::mutex FParamLock;
    TAttrPending FVolPend, FPanPend;
    std::atomic<bool> FParamsDirty{false};

    // Published by the puller.
    std::atomic<qint64> FPosPub{0};
    std::atomic<qint64> FLenPub{-1};
    std::atomic<float> FVolPub{1};
    std::atomic<float> FPanPub{0};
    std::atomic<bool> FVolSlidePub{false};
    std::atomic<bool> FPanSlidePub{false};
    std::atomic<bool> FStalledPub{false};
};

// The pulling thread's deadline for waits on busy sources (see TryLockPull).
using TPullClock = std::chrono::steady_clock;
void SetPullDeadline(TPullClock::time_point Until);
void ClearPullDeadline();
// The calling thread's deadline (the epoch when none is set).
TPullClock::time_point PullDeadline();
// Whether a TryLockPull on this thread gave up since the last call.
bool TakePullBusy();
// Samples that are not finite become silence (a broken file or effect):
// one source or channel that has them takes nothing from the others beside
// it, and no converter spreads them. The count, which is also added to the
// calling thread's counter (an output's feeder counts for its output).
quint64 SilenceNonFinite(float* Data, qint64 Samples);
void SetNonFiniteCounter(std::atomic<quint64>* Counter);
// The calling thread's read abort flag is set (SetThreadReadAbort): a
// source whose read takes long gives what it has.
bool ReadAborted();

// Worker threads of streams (URL downloads and decoders, file read-ahead).
// A stream's workers end by themselves once it is freed; the freeing thread,
// which may be an audio thread, never joins them. Those still running at
// exit are told to stop and joined when the list is destroyed, so a list
// must be made after everything its threads use at their end.
class TStreamThreads {
public:
    TStreamThreads() = default;
    ~TStreamThreads();
    TStreamThreads(const TStreamThreads&) = delete;
    TStreamThreads& operator=(const TStreamThreads&) = delete;
    // T keeps Alive's object while it runs; Stop asks it to end (at exit).
    // Threads whose object is gone meanwhile are joined here.
    void Add(std::thread T, std::weak_ptr<void> Alive, std::function<void(void*)> Stop);

private:
    struct TEntry {
        std::thread Thread;
        std::weak_ptr<void> Alive;
        std::function<void(void*)> Stop;
    };
    std::mutex FLock;
    std::vector<TEntry> FEntries;
};

// The process-wide table of channels (a shared lock: look-ups never wait
// for each other). Handles are never reused while the process runs (they
// wrap only after 2^32 - 1 of them).
THandle NewHandle();
void RegisterChannel(const TChannelPtr& C);
TChannelPtr FindChannel(THandle Handle);
// Removes and returns it (null when unknown).
TChannelPtr UnregisterChannel(THandle Handle);
std::vector<TChannelPtr> ChannelsOfDevice(int Device);

bool FloatDspEnabled();
// The calling thread's last error (ErrorGetCode).
void SetLastError(int Code);
// Recordings are channels too (sv_audiorecord.cpp): stop or free one;
// false when Handle is no recording.
bool RecordStopChannel(THandle Handle, bool Free);
bool RecordRunning(THandle Handle, bool& Running);
// Frees a channel (as StreamFree does); false when it was freed already.
bool FreeChannelNow(const TChannelPtr& C);

// ---- Outputs (sv_audiodevice.cpp) ----
// Starts or restarts a playing channel on its device; ERROR_* code.
int DevicePlay(const TChannelPtr& C, bool Restart);
// CONFIG_BUFFER, raised to two update periods when below (Say: with a log line).
quint32 OutputBufferMs(bool Say = true);

void DeviceStopChannel(const TChannelPtr& C);
void DeviceForget(TChannel* C);

} // namespace svaudio::detail
