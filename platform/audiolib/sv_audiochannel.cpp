/*
 * Turns a channel's source into sound on demand and tells callers what happened on the way.
 * TChannel::Pull takes over waiting volume and pan settings, reads up to the next position sync,
 * runs DSPs and volume over the block, moves the position and fires syncs. Setters only leave
 * values under a parameter lock, and the pull publishes results in atomics for readers on other
 * threads. During a tree pull, syncs are recorded per thread and delivered when the outermost
 * TTreePull ends. A registry maps handles to shared channels; FreeChannelNow takes a channel out
 * of it before cutting its links to mixer, tempo source and device.
 */
#include "platform/audiolib/sv_audiochannel.h"

#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audiotempo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Debug messages (device probing, opened latencies) only when asked for:
// QT_LOGGING_RULES="sonvero.audiolib.debug=true".
Q_LOGGING_CATEGORY(lcAudioLib, "sonvero.audiolib", QtInfoMsg)

namespace svaudio::detail {

void LogCallbackException(const char* What, const char* Message)
{
    qCWarning(lcAudioLib, "%s raised an exception (ignored): %s", What, Message);
}

// 8-bit samples are unsigned around 128, 16-bit ones signed, and both land between -1 and just
// under 1: 8-bit 192 gives 0.5, 16-bit -16384 gives -0.5. Another size is read as a float. The
// memcpy allows for a P that is not aligned.
float SampleToFloat(const quint8* P, int Bps)
{
    switch (Bps) {
    case 1:
        return (float(*P) - 128.0f) / 128.0f;
    case 2: {
        qint16 v;
        std::memcpy(&v, P, 2);
        return float(v) / 32768.0f;
    }
    default: {
        float v;
        std::memcpy(&v, P, 4);
        return v;
    }
    }
}

// Integer formats are rounded and clamped, so that too loud a value saturates instead of wrapping:
// 1.0 becomes 32768 and is stored as 32767, or 256 stored as 255 at 8 bits. Floats keep values
// beyond 1.
void FloatToSample(float V, quint8* P, int Bps)
{
    switch (Bps) {
    case 1: {
        const float s = std::clamp(std::nearbyint(V * 128.0f) + 128.0f, 0.0f, 255.0f);
        *P = quint8(s);
        break;
    }
    case 2: {
        const qint16 s = qint16(std::clamp(std::nearbyint(V * 32768.0f), -32768.0f, 32767.0f));
        std::memcpy(P, &s, 2);
        break;
    }
    default:
        std::memcpy(P, &V, 4);
    }
}

// Samples counts single samples, not frames, so the caller multiplies by the channel count first.
void ToFloats(const quint8* In, int Bps, float* Out, qint64 Samples)
{
    if (Bps == 4) {
        std::memcpy(Out, In, size_t(Samples) * 4);
        return;
    }
    for (qint64 i = 0; i < Samples; ++i)
        Out[i] = SampleToFloat(In + i * Bps, Bps);
}

void FromFloats(const float* In, int Bps, quint8* Out, qint64 Samples)
{
    if (Bps == 4) {
        std::memcpy(Out, In, size_t(Samples) * 4);
        return;
    }
    for (qint64 i = 0; i < Samples; ++i)
        FloatToSample(In[i], Out + i * Bps, Bps);
}

namespace {

// Multiplies the samples of one frame by V in place.
void ScaleFrame(quint8* P, int Chans, int Bps, float V)
{
    switch (Bps) {
    case 4: {
        float s[16];
        // Frames of up to 16 channels go through the local array in two block copies; wider ones
        // would overrun it and are scaled sample by sample.
        if (Chans <= 16) {
            std::memcpy(s, P, size_t(Chans) * 4);
            for (int c = 0; c < Chans; ++c)
                s[c] *= V;
            std::memcpy(P, s, size_t(Chans) * 4);
            return;
        }
        for (int c = 0; c < Chans; ++c) {
            float x;
            std::memcpy(&x, P + c * 4, 4);
            x *= V;
            std::memcpy(P + c * 4, &x, 4);
        }
        return;
    }
    case 2:
        for (int c = 0; c < Chans; ++c) {
            qint16 x;
            std::memcpy(&x, P + c * 2, 2);
            // Clamped for gains above 1: 20000 times 2 is 40000 and is stored as 32767.
            const float s = std::clamp(std::nearbyint(float(x) * V), -32768.0f, 32767.0f);
            x = qint16(s);
            std::memcpy(P + c * 2, &x, 2);
        }
        return;
    default:
        for (int c = 0; c < Chans; ++c) {
            // Silence is 128 here, so the gain applies to the distance from it: 192 at gain 0.5
            // becomes 64 * 0.5 + 128 = 160.
            const float s = std::clamp(std::nearbyint((float(P[c]) - 128.0f) * V) + 128.0f, 0.0f, 255.0f);
            P[c] = quint8(s);
        }
    }
}

// The map holds shared pointers, so a channel that someone has looked up outlives its removal from
// the map. Lookups share the lock, changes take it alone.
struct TRegistry {
    std::shared_mutex Lock;
    std::unordered_map<THandle, TChannelPtr> Channels;
};

TRegistry& Registry()
{
    static TRegistry r;
    return r;
}

// NewHandle adds one to what it fetches, so the first handle given out is 0x10001.
std::atomic<quint32> GNextHandle{0x10000};

// ---- Facts of tree pulls ----

constexpr int kFactRoom = 1024;

// Fixed room, allocated once per thread, so that recording a fact during a pull needs no memory
// allocation.
struct TFactStore {
    std::array<TFact, kFactRoom> Items;
    int Count = 0;
};

thread_local int tlsTreeDepth = 0;
thread_local std::unique_ptr<TFactStore> tlsFacts;
std::atomic<quint64> GDroppedFacts{0};

// The channel is looked up again by handle because an earlier fact, or its callback, may have
// freed it since this one was recorded.
void DeliverFact(const TFact& F)
{
    const TChannelPtr c = FindChannel(F.Channel);
    if (!c)
        return; // freed meanwhile: nobody is there to tell
    if (F.Kind == FACT_FREE) {
        FreeChannelNow(c);
        return;
    }
    GuardedCall("Sync", [&] { F.Proc(F.Sync, F.Channel, F.Data, F.User); });
}

} // namespace

// Only the outermost object on a thread is the root; inner ones just count the depth, and their
// facts wait for the root's end.
TTreePull::TTreePull() : FRoot(tlsTreeDepth == 0)
{
    ++tlsTreeDepth;
    if (FRoot && !tlsFacts)
        tlsFacts = std::make_unique<TFactStore>();
}

TTreePull::~TTreePull()
{
    // The depth drops before delivery, so that the root's callbacks run with Active() false: syncs
    // which they cause directly are called at once instead of being recorded again.
    --tlsTreeDepth;
    if (!FRoot)
        return;
    TFactStore& store = *tlsFacts;
    // A delivered sync may pull again (a nested tree pull on this thread,
    // which delivers what is in the store then): each chunk leaves the
    // store before it is delivered, so nothing is delivered twice and the
    // order stays that of the recording.
    std::array<TFact, 64> chunk;
    while (store.Count > 0) {
        // With 100 facts waiting, the first round takes 64 and moves the other 36 to the front;
        // the second round takes those and whatever the callbacks have added.
        const int n = std::min<int>(int(chunk.size()), store.Count);
        std::copy_n(store.Items.begin(), n, chunk.begin());
        std::copy(store.Items.begin() + n, store.Items.begin() + store.Count, store.Items.begin());
        store.Count -= n;
        for (int i = 0; i < n; ++i)
            DeliverFact(chunk[size_t(i)]);
    }
}

bool TTreePull::Active()
{
    return tlsTreeDepth > 0;
}

// A fact that finds no store or a full one is counted and dropped; the pull is not held up for it.
void TTreePull::Record(const TFact& F)
{
    TFactStore* store = tlsFacts.get();
    if (!store || store->Count >= kFactRoom) {
        GDroppedFacts.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    store->Items[size_t(store->Count++)] = F;
}

// Allocates the thread's store ahead of time, so that its first tree pull does not have to.
void TTreePull::PrepareThread()
{
    if (!tlsFacts)
        tlsFacts = std::make_unique<TFactStore>();
}

quint64 TTreePull::Dropped()
{
    return GDroppedFacts.load(std::memory_order_relaxed);
}

// Each call first collects the threads of streams that are gone, so the list does not grow with
// every stream ever opened.
void TStreamThreads::Add(std::thread T, std::weak_ptr<void> Alive, std::function<void(void*)> Stop)
{
    std::lock_guard g(FLock);
    for (size_t i = 0; i < FEntries.size();) {
        if (FEntries[i].Alive.expired() && FEntries[i].Thread.joinable()) {
            // The object is gone only when every thread of its stream let go.
            FEntries[i].Thread.join();
            // The next entry moves into slot i, so i stays where it is.
            FEntries.erase(FEntries.begin() + qsizetype(i));
            continue;
        }
        ++i;
    }
    FEntries.push_back(TEntry{std::move(T), std::move(Alive), std::move(Stop)});
}

// Every stream still alive is told to stop before the first join, so that they wind down side by
// side. The locked pointer keeps each object in existence during its Stop call.
TStreamThreads::~TStreamThreads()
{
    std::lock_guard g(FLock);
    for (TEntry& e : FEntries)
        if (const std::shared_ptr<void> alive = e.Alive.lock())
            e.Stop(alive.get());
    for (TEntry& e : FEntries)
        if (e.Thread.joinable())
            e.Thread.join();
}

// SAMPLE_FLOAT wins when both flags are set; with neither, samples are 16-bit.
int BytesPerSampleForFlags(quint32 Flags)
{
    if (Flags & SAMPLE_FLOAT)
        return 4;
    if (Flags & SAMPLE_8BITS)
        return 1;
    return 2;
}

// ---- Sources ----

TProcSource::TProcSource(THandle Handle, TStreamProc Proc, void* User, int FrameBytes)
    : FHandle(Handle), FProc(Proc), FUser(User), FFrameBytes(FrameBytes)
{
}

// The procedure answers with a byte count that may carry STREAMPROC_END. A count above the request
// is cut to it, and a partial frame is dropped: 1023 bytes of 4-byte frames count as 255 frames. A
// call that fails ends the stream with nothing read.
qint64 TProcSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    Ended = false;
    const quint32 asked = quint32(Frames * FFrameBytes);
    quint32 r = 0;
    if (!GuardedCall("Stream procedure", [&] { r = FProc(FHandle, Out, asked, FUser); })) {
        Ended = true;
        return 0;
    }
    Ended = (r & STREAMPROC_END) != 0;
    const quint32 bytes = std::min(r & ~STREAMPROC_END, asked);
    return bytes / quint32(FFrameBytes);
}

TPushSource::TPushSource(int FrameBytes) : FFrameBytes(FrameBytes) {}

qint64 TPushSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    // Whole frames only; the rest stays queued until Put completes it.
    const qint64 n = std::min<qint64>(Frames, Queued() / quint32(FFrameBytes));
    const size_t bytes = size_t(n) * size_t(FFrameBytes);
    if (bytes)
        std::memcpy(Out, FData.data() + FHead, bytes);
    FHead += bytes;
    // Played bytes are skipped by FHead and removed in bulk, so that small reads do not shift the
    // queue each time. With FHead at 70000 of 130000 bytes, more than half is played and the
    // remaining 60000 move to the front.
    if (FHead == FData.size()) {
        FData.clear(); // keeps its room
        FHead = 0;
    } else if (FHead > 65536 && FHead * 2 > FData.size()) {
        FData.erase(FData.begin(), FData.begin() + qsizetype(FHead));
        FHead = 0;
    }
    // A partial frame left at the end can never be played.
    Ended = FEnd && Queued() < quint32(FFrameBytes);
    return n;
}

// The call that sets End may still bring data, or come with Length 0 only to mark the end; after
// it, further calls get ERROR_ENDED.
int TPushSource::Put(const quint8* Data, quint32 Length, bool End)
{
    if (FEnd)
        return ERROR_ENDED;
    if (Length)
        FData.insert(FData.end(), Data, Data + Length);
    FEnd = End;
    return ERROR_OK;
}

// Only the queued bytes go; an end already announced through Put stays in force.
void TPushSource::Clear()
{
    FData.clear();
    FHead = 0;
}

// ---- Channel ----

TChannel::TChannel(THandle AHandle, int ADevice, const TFormat& AFormat, quint32 AFlags)
    : Handle(AHandle), Device(ADevice), Format(AFormat), Flags(AFlags)
{
    FSyncs.reserve(16);
    FDsps.reserve(8);
    // Only a channel that plays to a device numbered above 0 gets a buffer length and an output
    // pair here.
    if (!(AFlags & STREAM_DECODE) && ADevice > 0) {
        BufferMs = OutputBufferMs();
        int l = 0, r = 1;
        SpeakerChannels(AFlags, l, r);
        RouteLeft = l;
        RouteRight = r;
    }
}

TChannel::~TChannel() = default;

namespace {

// The default value lies in the past, so without a deadline TryLockPull gives up after its short
// spin and does not sleep.
thread_local TPullClock::time_point tlsPullDeadline{};
thread_local bool tlsPullBusy = false;
// This pointer and the next are borrowed: whoever sets one keeps its target alive until the same
// thread has set another or null.
thread_local const std::atomic<bool>* tlsReadAbort = nullptr;
thread_local std::atomic<quint64>* tlsNonFinite = nullptr;

} // namespace

// One NaN or infinity would spread through every later sum it enters, so such samples become 0.
// The number found is returned and also added to the thread's counter, if it has one.
quint64 SilenceNonFinite(float* Data, qint64 Samples)
{
    quint64 n = 0;
    for (qint64 i = 0; i < Samples; ++i)
        if (!std::isfinite(Data[i])) {
            Data[i] = 0;
            ++n;
        }
    if (n && tlsNonFinite)
        tlsNonFinite->fetch_add(n, std::memory_order_relaxed);
    return n;
}

void SetNonFiniteCounter(std::atomic<quint64>* Counter)
{
    tlsNonFinite = Counter;
}

bool ReadAborted()
{
    return tlsReadAbort && tlsReadAbort->load(std::memory_order_relaxed);
}

void SetPullDeadline(TPullClock::time_point Until)
{
    tlsPullDeadline = Until;
}

void ClearPullDeadline()
{
    tlsPullDeadline = {};
}

TPullClock::time_point PullDeadline()
{
    return tlsPullDeadline;
}

// Reading clears the mark, so a failed TryLockPull is reported once.
bool TakePullBusy()
{
    return std::exchange(tlsPullBusy, false);
}

// On true the caller owns Lock and has to release it; on false TakePullBusy tells that the channel
// was busy. Holding is a channel whose lock the caller already has. FreeNow, holding this channel,
// may want that lock and raises LockWanted; giving up then breaks the circle in which each side
// waits for the other.
bool TChannel::TryLockPull(bool MayWait, const TChannel* Holding)
{
    // A structural change holds the lock for microseconds, a seek for
    // milliseconds: spin over the first (at most 200 us, without giving the
    // processor away, which could take far longer), give up on the second.
    if (Lock.try_lock())
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    do {
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        }
        if (Lock.try_lock())
            return true;
    } while (std::chrono::steady_clock::now() < until);
    // A holder that lost the processor (a busy machine) gets it back while
    // this thread sleeps; the output still has its ring to play meanwhile.
    while (MayWait && TPullClock::now() < tlsPullDeadline &&
           !(Holding && Holding->LockWanted.load(std::memory_order_acquire) > 0)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (Lock.try_lock())
            return true;
    }
    tlsPullBusy = true;
    return false;
}

// The scratch buffer only grows, and is counted in samples: 1024 stereo frames need 2048 floats.
// Reserving ahead spares RunDsps an allocation in the middle of a pull.
void TChannel::Reserve(qint64 Frames)
{
    const size_t samples = size_t(Frames) * Format.Chans;
    if (FFloatScratch.size() < samples)
        FFloatScratch.resize(samples);
}

// Moves waiting settings into the values that the pull works with. A tree pull does not wait for a
// setter: the dirty flag stays up and the next block tries again. Elsewhere the call waits for the
// lock.
void TChannel::TakeParams()
{
    if (!FParamsDirty.load(std::memory_order_acquire))
        return;
    std::unique_lock g(FParamLock, std::defer_lock);
    if (TTreePull::Active()) {
        if (!g.try_lock())
            return; // a setter is mid-write: next block
    } else {
        g.lock();
    }
    // Cleared under the lock that setters write under, so a value set afterwards raises the flag
    // again and is not lost.
    FParamsDirty.store(false, std::memory_order_relaxed);
    // The set goes before the slide: SetVolume(0) followed by SlideVolume(1, 44100) starts from 0.
    // A slide without frames is a plain jump to its target; it does not become active, so no
    // SYNC_SLIDE follows.
    auto take = [](TAttrPending& p, float& value, TSlide& slide) {
        if (p.Set) {
            value = p.Value;
            slide.Active = false;
        }
        if (p.Slide) {
            if (p.Frames <= 0) {
                value = p.To;
                slide.Active = false;
            } else {
                slide = TSlide{true, value, p.To, p.Frames, 0};
            }
        }
        p = TAttrPending();
    };
    take(FVolPend, FVolume, FVolSlide);
    take(FPanPend, FPan, FPanSlide);
    g.unlock();
    Publish();
}

// Copies the working state into atomics for readers that do not hold the channel's lock. A channel
// without a source has length -1.
void TChannel::Publish()
{
    FPosPub.store(Pos, std::memory_order_release);
    FLenPub.store(Source ? Source->Length() : -1, std::memory_order_release);
    FVolPub.store(FVolume, std::memory_order_relaxed);
    FPanPub.store(FPan, std::memory_order_relaxed);
    FVolSlidePub.store(FVolSlide.Active, std::memory_order_relaxed);
    FPanSlidePub.store(FPanSlide.Active, std::memory_order_relaxed);
    FStalledPub.store(Source && Source->Stalled(), std::memory_order_relaxed);
}

// Returns the frames written, 0 when there is nothing right now, or -1 with ERROR_ENDED once the
// channel has ended. Frames read before the end are returned first; the call after that reports
// the end.
qint64 TChannel::Pull(quint8* Out, qint64 Frames, int& Err)
{
    Err = ERROR_OK;
    TakeParams();
    if (Ended || Stopped || !Source) {
        Err = ERROR_ENDED;
        return -1;
    }
    const int fb = Format.FrameBytes();
    qint64 done = 0;
    int emptyWraps = 0;
    while (done < Frames && !Freed && !Stopped) {
        // Before the read, so that a sync at the current position is handled before the frame at
        // that position is produced.
        FirePosSyncs();
        if (Freed || Stopped || Ended)
            break;
        qint64 want = Frames - done;
        // The block stops at the next position sync: at position 1000 with a sync at 1300, a
        // request for 1024 frames first reads 300 if the source runs frame for frame. At least one
        // frame is asked for, so that the loop moves on.
        const qint64 next = NextSyncFrame();
        if (next > Pos)
            want = std::min(want, std::max<qint64>(1, Source->FramesUntil(next - Pos)));
        bool srcEnded = false;
        const qint64 got = Source->Read(Out + done * fb, want, srcEnded);
        if (got > 0) {
            Process(Out + done * fb, got);
            // A source with its own clock may advance by other amounts than the frames it gives,
            // so its clock decides.
            Pos = Source->OwnClock() ? Source->Clock() : Pos + got;
            done += got;
            emptyWraps = 0;
            quint32 due[2];
            for (int i = 0, n = Source->TakeDueSyncs(due, 2); i < n && !Freed; ++i)
                FireSyncs(due[i], 0);
            if (Freed || Stopped)
                break;
        }
        if (srcEnded) {
            // The loop may not come round again, so a sync on the last position gets its chance
            // here, ahead of SYNC_END.
            FirePosSyncs();
            if (!FEndFired) {
                FEndFired = true;
                FireSyncs(SYNC_END, 0);
            }
            if (Freed || Stopped)
                break;
            // emptyWraps counts rewinds since the last frame read. After two without any sound the
            // channel ends, where a source with no frames would otherwise loop forever.
            if ((Flags & SAMPLE_LOOP) && emptyWraps < 2 && Source->Seek(0) == ERROR_OK) {
                ++emptyWraps;
                // The position has to be back at 0 before RearmPosSyncs, which arms the syncs from
                // Pos onwards for the new pass.
                Pos = 0;
                FEndFired = false;
                RearmPosSyncs();
                continue;
            }
            Ended = true;
            break;
        }
        // A push or custom stream with nothing more right now.
        if (got < want)
            break;
    }
    if (!Freed)
        Publish();
    if (done == 0 && Ended) {
        Err = ERROR_ENDED;
        return -1;
    }
    return done;
}

// Runs the DSP chain over data that the caller supplies; no source is read, and neither volume nor
// position is involved.
void TChannel::ProcessDummy(quint8* Data, qint64 Frames)
{
    TakeParams();
    if (Frames > 0)
        RunDsps(Data, Frames);
}

int TChannel::SetPosition(qint64 Frame)
{
    if (!Source)
        return ERROR_NOTAVAIL;
    const int err = Source->Seek(Frame);
    if (err != ERROR_OK) {
        // A failed seek may have moved the source (to its end at worst);
        // the position sticks to what the source now gives, and the length
        // may have become the exact one.
        Publish();
        return err;
    }
    // A seek that worked also revives a channel that had ended or was stopped, and lets SYNC_END
    // fire again. SYNC_SETPOS goes last, when the new position is already published.
    Pos = Frame;
    Ended = false;
    Stopped = false;
    FEndFired = false;
    RearmPosSyncs();
    Publish();
    FireSyncs(SYNC_SETPOS, 0);
    return ERROR_OK;
}

// How many frames from here on are certain to be silent. A DSP could add sound of its own, so any
// in the chain makes it 0. The stretch ends at the next sync: 5000 silent frames with a sync 1200
// ahead give 1200.
qint64 TChannel::KnownSilence()
{
    if (!Source || Ended || Stopped || !FDsps.empty())
        return 0;
    qint64 frames = Source->SilentFrames();
    if (const qint64 next = NextSyncFrame(); next > Pos)
        frames = std::min(frames, next - Pos);
    return std::max<qint64>(0, frames);
}

// FreeChannelNow calls this with the channel's lock held. SYNC_FREE has to fire before the sync
// list is cleared, and Freed makes loops still running on this channel stop. Channels let go by
// the mixer or tempo part are collected in FreeAfter, to be freed once the lock is released.
void TChannel::FreeNow(std::vector<TChannelPtr>& FreeAfter)
{
    if (Freed)
        return;
    FireSyncs(SYNC_FREE, 0);
    Freed = true;
    FSyncs.clear();
    FDsps.clear();
    if (const THandle m = InMixer.load()) {
        if (const TChannelPtr mixer = FindChannel(m)) {
            // Against the pull's order (mixer, then source): a pull that
            // waits for this channel gives up when told.
            mixer->LockWanted.fetch_add(1, std::memory_order_acq_rel);
            std::lock_guard g(mixer->Lock);
            mixer->LockWanted.fetch_sub(1, std::memory_order_acq_rel);
            if (mixer->Mixer)
                mixer->Mixer->Remove(this);
        }
        InMixer = 0;
    }
    if (Source)
        Source->Detach();
    if (Mixer)
        Mixer->ReleaseAll(FreeAfter);
    if (Tempo)
        Tempo->ReleaseSource(FreeAfter);
    if (Hub)
        Hub->SourceGone();
    DeviceForget(this);
}

// A channel that plays answers with PlayState. A decoding one is judged by its end flags and by
// the stall that the last Publish recorded.
quint32 TChannel::Activity() const
{
    if (!(Flags & STREAM_DECODE) && !Dummy)
        return PlayState;
    if (Dummy)
        return ACTIVE_PLAYING;
    if (Ended || Stopped)
        return ACTIVE_STOPPED;
    if (FStalledPub.load(std::memory_order_relaxed))
        return ACTIVE_STALLED;
    return ACTIVE_PLAYING;
}

THandle TChannel::AddSync(quint32 Type, qint64 Param, TSyncProc Proc, void* User, THandle SyncHandle)
{
    TSync s;
    s.Handle = SyncHandle;
    s.Type = Type & ~(SYNC_MIXTIME | SYNC_ONETIME);
    s.OneTime = (Type & SYNC_ONETIME) != 0;
    s.Proc = Proc;
    s.User = User;
    if (s.Type == SYNC_POS) {
        // Param is in bytes: 176400 with 4-byte frames is frame 44100. A position already passed
        // starts disarmed and waits for a seek or a loop to arm it.
        s.Frame = Param / Format.FrameBytes();
        s.Armed = s.Frame >= Pos;
    }
    FSyncs.push_back(s);
    // Tells a FireSyncs or FirePosSyncs further up the call stack that its index into the list no
    // longer holds.
    ++FSyncGen;
    return SyncHandle;
}

bool TChannel::RemoveSync(THandle Sync)
{
    auto it = std::find_if(FSyncs.begin(), FSyncs.end(), [&](const TSync& s) { return s.Handle == Sync; });
    if (it == FSyncs.end())
        return false;
    FSyncs.erase(it);
    ++FSyncGen;
    return true;
}

THandle TChannel::AddDsp(TDspProc Proc, void* User, int Priority, THandle DspHandle, std::shared_ptr<TEffect> Fx)
{
    // Before the first of lower priority: higher first, equal ones in the
    // order they were set.
    auto it = std::find_if(FDsps.begin(), FDsps.end(), [&](const TDsp& d) { return d.Priority < Priority; });
    FDsps.insert(it, TDsp{DspHandle, Proc, User, Priority, std::move(Fx)});
    ++FDspGen;
    return DspHandle;
}

bool TChannel::RemoveDsp(THandle Dsp)
{
    auto it = std::find_if(FDsps.begin(), FDsps.end(), [&](const TDsp& d) { return d.Handle == Dsp; });
    if (it == FDsps.end())
        return false;
    FDsps.erase(it);
    ++FDspGen;
    return true;
}

std::shared_ptr<TEffect> TChannel::FindFx(THandle Fx) const
{
    for (const TDsp& d : FDsps)
        if (d.Handle == Fx)
            return d.Fx;
    return nullptr;
}

// A value just set is answered at once, even if no pull has taken it yet: SetVolume(0.3) reads
// back as 0.3. With nothing set, a waiting slide that has frames to run leaves the last published
// value.
float TChannel::Volume() const
{
    std::lock_guard g(FParamLock);
    if (FVolPend.Set)
        return FVolPend.Value;
    if (FVolPend.Slide && FVolPend.Frames <= 0)
        return FVolPend.To;
    return FVolPub.load(std::memory_order_relaxed);
}

float TChannel::Pan() const
{
    std::lock_guard g(FParamLock);
    if (FPanPend.Set)
        return FPanPend.Value;
    if (FPanPend.Slide && FPanPend.Frames <= 0)
        return FPanPend.To;
    return FPanPub.load(std::memory_order_relaxed);
}

// The waiting slide is checked first, as TakeParams applies it after a set. A set alone will end
// the running slide, hence false.
bool TChannel::VolumeSliding() const
{
    std::lock_guard g(FParamLock);
    if (FVolPend.Slide)
        return FVolPend.Frames > 0;
    if (FVolPend.Set)
        return false;
    return FVolSlidePub.load(std::memory_order_relaxed);
}

bool TChannel::PanSliding() const
{
    std::lock_guard g(FParamLock);
    if (FPanPend.Slide)
        return FPanPend.Frames > 0;
    if (FPanPend.Set)
        return false;
    return FPanSlidePub.load(std::memory_order_relaxed);
}

void TChannel::SetVolume(float V)
{
    std::lock_guard g(FParamLock);
    // Replaces the whole waiting entry, so a slide asked for earlier and not yet taken is dropped.
    FVolPend = TAttrPending{true, V};
    FParamsDirty.store(true, std::memory_order_release);
}

void TChannel::SetPan(float V)
{
    std::lock_guard g(FParamLock);
    FPanPend = TAttrPending{true, V};
    FParamsDirty.store(true, std::memory_order_release);
}

void TChannel::SlideVolume(float To, qint64 Frames)
{
    std::lock_guard g(FParamLock);
    // A set still waiting stays: the slide starts from it.
    FVolPend.Slide = true;
    FVolPend.To = To;
    FVolPend.Frames = Frames;
    FParamsDirty.store(true, std::memory_order_release);
}

void TChannel::SlidePan(float To, qint64 Frames)
{
    std::lock_guard g(FParamLock);
    FPanPend.Slide = true;
    FPanPend.To = To;
    FPanPend.Frames = Frames;
    FParamsDirty.store(true, std::memory_order_release);
}

// DSPs run before the volume, so they see the signal at its full level. Slide syncs go out last,
// when the block is finished and their callbacks may change the settings.
void TChannel::Process(quint8* Data, qint64 Frames)
{
    if (!FDsps.empty())
        RunDsps(Data, Frames);
    // Worked out ahead, since ApplyVolume clears Active when the slide ends.
    const bool volEnded = FVolSlide.Active && FVolSlide.Done + Frames >= FVolSlide.Total;
    ApplyVolume(Data, Frames);
    bool panEnded = false;
    if (FPanSlide.Active) {
        FPanSlide.Done = std::min(FPanSlide.Total, FPanSlide.Done + Frames);
        // Pan moves once per block, not per frame: from -1 to 1 over 1000 frames, a first block of
        // 250 brings it to -0.5.
        FPan = FPanSlide.From + (FPanSlide.To - FPanSlide.From) * float(FPanSlide.Done) / float(FPanSlide.Total);
        if (FPanSlide.Done >= FPanSlide.Total) {
            FPan = FPanSlide.To;
            FPanSlide.Active = false;
            panEnded = true;
        }
    }
    if (volEnded)
        FireSyncs(SYNC_SLIDE, ATTRIB_VOL);
    if (panEnded)
        FireSyncs(SYNC_SLIDE, ATTRIB_PAN);
}

// Effects work on floats; a DSP procedure gets the channel's own format unless float DSPs are
// switched on. The block is converted only when the next entry needs the other form, so
// neighbouring float entries share one conversion.
void TChannel::RunDsps(quint8* Data, qint64 Frames)
{
    if (FDsps.empty())
        return;
    const int chans = int(Format.Chans);
    const qint64 samples = Frames * chans;
    const bool floatDsp = Format.IsFloat() || FloatDspEnabled();
    // Which form the block is in now: the channel's samples or the scratch floats.
    bool inScratch = false;
    auto toScratch = [&] {
        if (inScratch)
            return;
        if (FFloatScratch.size() < size_t(samples))
            FFloatScratch.resize(size_t(samples)); // only when a pull is larger than reserved
        ToFloats(Data, Format.Bps, FFloatScratch.data(), samples);
        inScratch = true;
    };
    auto toData = [&] {
        if (!inScratch)
            return;
        FromFloats(FFloatScratch.data(), Format.Bps, Data, samples);
        inScratch = false;
    };
    size_t i = 0;
    while (i < FDsps.size() && !Freed) {
        // The copy also holds the effect's shared pointer, so an effect removed during its own
        // call lives until that call returns.
        const TDsp d = FDsps[i]; // a copy: the call may change the list
        const quint64 gen = FDspGen;
        if (d.Fx) {
            float* f = reinterpret_cast<float*>(Data);
            if (!Format.IsFloat()) {
                toScratch();
                f = FFloatScratch.data();
            }
            GuardedCall("Effect", [&] { d.Fx->Process(f, Frames, chans); });
        } else {
            void* buffer = Data;
            quint32 bytes = quint32(Frames * Format.FrameBytes());
            if (!Format.IsFloat() && floatDsp) {
                toScratch();
                buffer = FFloatScratch.data();
                bytes = quint32(samples * 4);
            } else {
                toData();
            }
            GuardedCall("DSP", [&] { d.Proc(d.Handle, Handle, buffer, bytes, d.User); });
        }
        if (FDspGen == gen) {
            ++i;
            continue;
        }
        // The list changed: go on after this one (or where it was).
        auto it = std::find_if(FDsps.begin(), FDsps.end(), [&](const TDsp& x) { return x.Handle == d.Handle; });
        // If the entry has been removed, its successor has usually moved into slot i, so the index
        // stays.
        i = it == FDsps.end() ? i : size_t(it - FDsps.begin()) + 1;
    }
    // The last entry may have left its result in the scratch floats, and the caller reads Data.
    toData();
}

// A slide changes the gain frame by frame, starting at From: 0 to 1 over 4 frames gives 0, 0.25,
// 0.5 and 0.75, and the next frame has 1. What remains of the block then gets the constant volume.
void TChannel::ApplyVolume(quint8* Data, qint64 Frames)
{
    const int chans = int(Format.Chans);
    const int bps = Format.Bps;
    const int fb = Format.FrameBytes();
    qint64 f = 0;
    if (FVolSlide.Active) {
        for (; f < Frames && FVolSlide.Done < FVolSlide.Total; ++f) {
            const float v = FVolSlide.From +
                            (FVolSlide.To - FVolSlide.From) * float(double(FVolSlide.Done) / double(FVolSlide.Total));
            ScaleFrame(Data + f * fb, chans, bps, v);
            ++FVolSlide.Done;
            FVolume = v;
        }
        if (FVolSlide.Done >= FVolSlide.Total) {
            FVolume = FVolSlide.To;
            FVolSlide.Active = false;
        }
    }
    // At volume 1 the remaining samples stay as they are, without a trip through rounding.
    if (FVolume == 1.0f)
        return;
    if (bps == 4) {
        float* p = reinterpret_cast<float*>(Data + f * fb);
        const qint64 n = (Frames - f) * chans;
        const float v = FVolume;
        for (qint64 i = 0; i < n; ++i)
            p[i] *= v;
        return;
    }
    for (; f < Frames; ++f)
        ScaleFrame(Data + f * fb, chans, bps, FVolume);
}

void TChannel::Deliver(const TSync& S, quint32 Data)
{
    // The pull is still at work on this thread, so the callback waits in the store until the
    // outermost TTreePull ends.
    if (TTreePull::Active()) {
        TTreePull::Record(TFact{FACT_SYNC, S.Proc, S.User, S.Handle, Handle, Data});
        return;
    }
    // Inline: the callback sees the position at its byte, and what it sets
    // acts from there.
    FPosPub.store(Pos, std::memory_order_release);
    GuardedCall("Sync", [&] { S.Proc(S.Handle, Handle, Data, S.User); });
    if (!Freed)
        TakeParams();
}

void TChannel::FireSyncs(quint32 Type, quint32 Data)
{
    // A round number instead of a copy of the list: a callback may add or
    // remove syncs, and each sync is called at most once per round.
    const quint64 round = ++FSyncRound;
    size_t i = 0;
    while (i < FSyncs.size() && !Freed) {
        TSync& s = FSyncs[i];
        if (s.Type != Type || s.Round == round) {
            ++i;
            continue;
        }
        s.Round = round;
        // The callback may add syncs and move the list in memory, after which s would refer to
        // nothing.
        const TSync copy = s;
        if (copy.OneTime) {
            FSyncs.erase(FSyncs.begin() + qsizetype(i));
            ++FSyncGen;
        }
        // Taken after the one-time sync has been erased, so that only changes made during the call
        // restart the walk.
        const quint64 gen = FSyncGen;
        Deliver(copy, Data);
        if (FSyncGen != gen)
            i = 0; // changed by the callback: walk again, skipping those seen
        else if (!copy.OneTime)
            ++i;
    }
}

void TChannel::FirePosSyncs()
{
    size_t i = 0;
    while (i < FSyncs.size() && !Freed) {
        TSync& s = FSyncs[i];
        // Reached or, on a clock of the source's own, passed.
        if (s.Type != SYNC_POS || !s.Armed || s.Frame > Pos) {
            ++i;
            continue;
        }
        // Disarmed before the call, so that a new walk does not fire it again; RearmPosSyncs makes
        // it ready once more.
        s.Armed = false;
        const TSync copy = s;
        if (copy.OneTime) {
            FSyncs.erase(FSyncs.begin() + qsizetype(i));
            ++FSyncGen;
        }
        const quint64 gen = FSyncGen;
        Deliver(copy, 0);
        if (FSyncGen != gen)
            i = 0; // disarmed ones are skipped on the new walk
        else if (!copy.OneTime)
            ++i;
    }
}

// Only syncs strictly ahead count, as FirePosSyncs deals with those at Pos. The answer -1 for none
// also fails the callers' test against Pos.
qint64 TChannel::NextSyncFrame() const
{
    qint64 next = -1;
    for (const TSync& s : FSyncs)
        if (s.Type == SYNC_POS && s.Armed && s.Frame > Pos && (next < 0 || s.Frame < next))
            next = s.Frame;
    return next;
}

// Uses the current Pos, so that has to be set first. A sync exactly at Pos is armed and fires at
// the start of the next pull.
void TChannel::RearmPosSyncs()
{
    for (TSync& s : FSyncs)
        if (s.Type == SYNC_POS)
            s.Armed = s.Frame >= Pos;
}

// ---- Registry ----

THandle NewHandle()
{
    THandle h;
    do {
        // When the counter wraps round, 0 is passed over, because a handle of 0 stands for none,
        // as in InMixer.
        h = GNextHandle.fetch_add(1) + 1;
    } while (h == 0);
    return h;
}

void RegisterChannel(const TChannelPtr& C)
{
    TRegistry& r = Registry();
    std::unique_lock g(r.Lock);
    r.Channels[C->Handle] = C;
}

TChannelPtr FindChannel(THandle Handle)
{
    TRegistry& r = Registry();
    std::shared_lock g(r.Lock);
    auto it = r.Channels.find(Handle);
    return it == r.Channels.end() ? nullptr : it->second;
}

TChannelPtr UnregisterChannel(THandle Handle)
{
    TRegistry& r = Registry();
    std::unique_lock g(r.Lock);
    auto it = r.Channels.find(Handle);
    if (it == r.Channels.end())
        return nullptr;
    TChannelPtr c = it->second;
    r.Channels.erase(it);
    return c;
}

// Returns shared pointers taken under the lock, so the caller can work on the channels after the
// registry is free again.
std::vector<TChannelPtr> ChannelsOfDevice(int Device)
{
    TRegistry& r = Registry();
    std::shared_lock g(r.Lock);
    std::vector<TChannelPtr> out;
    for (const auto& [h, c] : r.Channels)
        if (c->Device == Device)
            out.push_back(c);
    return out;
}

// Only the call that really frees the channel returns true. The handle leaves the registry first,
// so new lookups miss it. Released sources are freed after this channel's lock is dropped, each
// under its own, and the recursion follows them down through nested mixers.
bool FreeChannelNow(const TChannelPtr& C)
{
    std::vector<TChannelPtr> after;
    {
        std::lock_guard g(C->Lock);
        if (C->Freed)
            return false;
        UnregisterChannel(C->Handle);
        C->FreeNow(after);
    }
    for (const TChannelPtr& s : after)
        FreeChannelNow(s);
    return true;
}

} // namespace svaudio::detail

namespace svaudio {

// Applies to the calling thread only, whose reads ask for it through ReadAborted; null switches it
// off.
void SetThreadReadAbort(const std::atomic<bool>* Flag)
{
    detail::tlsReadAbort = Flag;
}

} // namespace svaudio
