/*
 * Mixes the playing channels into one ring of float frames that the device's callback drains. A
 * feeder thread converts, routes and adds them to FMix block by block, then publishes each block
 * by moving FWrite; Render copies from FRead on and takes no lock. FPlayLock guards the channel
 * list and the pending block between the feeder and the calling threads. Each channel keeps a
 * history of what it added, so a restart can take that out of the unplayed ring and fill the
 * stretch with new audio.
 */
#include "platform/audiolib/sv_audiodevice_internal.h"

#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audioreadahead.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pthread.h>

namespace svaudio {

quint32 GetConfig(quint32 Option);

namespace detail {

namespace {

std::atomic<TRenderProbe> GProbeBefore{nullptr}, GProbeAfter{nullptr};
std::atomic<TOutputProbe> GOutputProbe{nullptr};

constexpr qint64 kRingSeconds = 6;
constexpr qint64 kFeedMaxBlock = 4096;
// The feeder's longest run without blocking, checked between its steps (a
// piece of a refill, a block): a step of a source that costs nearly its
// real time adds at most one block's worth (kFeedMaxBlock), which keeps it
// well within the 200 ms of real-time processor time that rtkit allows
// between blocking calls, whatever the buffer.
constexpr std::chrono::milliseconds kFeedMaxBusy{20};
// The feeder's converters work in stereo; the result is routed to the device's channels.
constexpr quint32 kSrcChans = 2;

} // namespace

TOutputDev::TOutputDev(int Index, std::unique_ptr<TOutputBackend> Backend, quint32 Freq, quint32 Chans,
                       quint32 BufferMs)
    : FIndex(Index), FBackend(std::move(Backend)), FFreq(Freq), FChans(Chans), FOwnBufferMs(BufferMs)
{
    FRingFrames = qint64(Freq) * kRingSeconds;
    FRing.assign(size_t(FRingFrames * Chans), 0.0f);
    FMix.assign(size_t(kFeedMaxBlock * Chans), 0.0f);
    FOut.assign(size_t(kFeedMaxBlock * kSrcChans), 0.0f);
    FRaw.assign(size_t(kFeedMaxBlock * 8 * TMixerSource::kMaxChans * 4), 0);
    FSrc.assign(size_t(kFeedMaxBlock * 8 * TMixerSource::kMaxChans), 0.0f);
    FPlaying.reserve(32);
    FBufferMs = BufferMs;
}

int TOutputDev::Open()
{
    const int err = FBackend->Open(TBackendFormat{FFreq, FChans, FOwnBufferMs}, &RenderThunk, this);
    if (err != ERROR_OK)
        return err;
    FRun = true;
    FFeeder = std::thread([this] { Feed(); });
    // The device starts on a full ring, so its first callbacks do not run dry.
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (FBackend->RealTime() && Buffered() < TargetFrames(BlockFrames()) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FBackend->Start();
}

void TOutputDev::Close()
{
    {
        // Clearing FRun under the lock keeps the feeder from testing it in Sleep just before the
        // change and then missing the notification.
        std::lock_guard w(FWakeLock);
        FRun = false;
    }
    FWake.notify_all();
    if (FFeeder.joinable())
        FFeeder.join();
    FBackend->Close();
    TellBadSamples(true);
    std::lock_guard g(FPlayLock);
    FPlaying.clear();
}

void TOutputDev::UseChannels(int Left, int Right)
{
    std::lock_guard g(FUseLock);
    FBackend->UseChannels(Left, Right);
}

int TOutputDev::Play(const TChannelPtr& C, bool Restart)
{
    // At 48000 Hz this admits sources from 3000 to 384000 Hz with up to eight channels; the upper
    // rate matches the factor of 8 in the size of FRaw and FSrc.
    if (C->Format.Freq > FFreq * 8 || C->Format.Freq * 16 < FFreq || C->Format.Chans > 8)
        return ERROR_FORMAT;
    // A channel that is new here gets its converter made before the
    // feeder's lock is taken, so the feeder goes on meanwhile.
    TResampler converter;
    bool isNew = false;
    {
        std::lock_guard g(FPlayLock);
        isNew = std::none_of(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C == C; });
    }
    if (isNew && !converter.Setup(C->Format.Freq, FFreq, kSrcChans, kFeedMaxBlock))
        return ERROR_MEM;
    std::vector<float> history(size_t(FRingFrames) * 2);
    {
        // The list is searched again because the lock was released: the feeder may have dropped
        // the channel, or another call added it, since the first look.
        std::lock_guard g(FPlayLock);
        auto it = std::find_if(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C == C; });
        if (it == FPlaying.end()) {
            if (!RouteFits(C->RouteLeft, C->RouteRight))
                return ERROR_SPEAKER;
            if (!isNew && !converter.Setup(C->Format.Freq, FFreq, kSrcChans, kFeedMaxBlock))
                return ERROR_MEM; // it left meanwhile and comes again
            TPlaying p;
            p.C = C;
            p.Rs = std::move(converter);
            p.Hist = std::move(history);
            // Calling the pending block done makes MixBlock skip the channel until the next one;
            // with Restart, RestartPlaying sets this back to 0 so that it joins at once.
            p.Done = FBlockPending ? FBlock : 0; // it joins with the next block
            {
                std::lock_guard cg(C->Lock);
                C->Reserve(kFeedMaxBlock * 8);
            }
            FPlaying.push_back(std::move(p));
            UpdateBufferMs();
            // Started from its first frame: heard now, not after what is buffered.
            if (Restart)
                RestartPlaying(FPlaying.back());
        } else if (Restart) {
            RestartPlaying(*it);
        }
        if (FStopped.exchange(false))
            FBackend->Start();
    }
    if (isNew)
        UseChannels(C->RouteLeft, C->RouteRight);
    Wake();
    return ERROR_OK;
}

void TOutputDev::Forget(const TChannel* C)
{
    std::lock_guard g(FPlayLock);
    FPlaying.erase(std::remove_if(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C.get() == C; }),
                   FPlaying.end());
    UpdateBufferMs();
}

void TOutputDev::StopOutput()
{
    // Set before the backend stops, so the feeder opens no new block; one already pending is still
    // finished. The channels stay in the list and are only paused.
    FStopped = true;
    FBackend->Stop();
    std::lock_guard g(FPlayLock);
    for (TPlaying& p : FPlaying)
        if (p.C->PlayState == ACTIVE_PLAYING)
            p.C->PlayState = ACTIVE_PAUSED;
}

void TOutputDev::Wake()
{
    {
        std::lock_guard w(FWakeLock);
        FWoken = true;
    }
    FWake.notify_all();
}

void TOutputDev::RenderThunk(void* User, float* Out, quint32 Frames)
{
    static_cast<TOutputDev*>(User)->Render(Out, Frames);
}

// Runs on the backend's thread and must not wait, so it shares only atomics with the feeder. The
// acquire on FWrite pairs with the release in PublishBlock and makes the samples before it
// visible.
void TOutputDev::Render(float* Out, quint32 Frames) noexcept
{
    if (const TRenderProbe p = GProbeBefore.load(std::memory_order_relaxed))
        p();
    if (qint64(Frames) > FLargestCallback.load(std::memory_order_relaxed))
        FLargestCallback.store(Frames, std::memory_order_relaxed);
    const qint64 read = FRead.load(std::memory_order_relaxed);
    const qint64 write = FWrite.load(std::memory_order_acquire);
    const qint64 n = std::min<qint64>(Frames, write - read);
    qint64 done = 0;
    quint64 clipped = 0, silenced = 0;
    while (done < n) {
        const qint64 at = (read + done) % FRingFrames;
        const qint64 k = std::min(n - done, FRingFrames - at);
        float* out = Out + done * FChans;
        float* ring = FRing.data() + at * FChans;
        for (qint64 i = 0; i < k * qint64(FChans); ++i) {
            // A restart or a refill may be changing this sample at the same moment through
            // AddShared, so both sides use atomic access.
            float v = std::atomic_ref<float>(ring[i]).load(std::memory_order_relaxed);
            // The device gets finite samples within full scale only: a
            // sink of 16-bit samples would turn anything else into a
            // full-scale step.
            if (!(v >= -1.0f && v <= 1.0f)) {
                if (std::isfinite(v)) {
                    v = v > 0 ? 1.0f : -1.0f;
                    ++clipped;
                } else {
                    v = 0;
                    ++silenced;
                }
            }
            out[i] = v;
        }
        done += k;
    }
    if (clipped)
        FClipped.fetch_add(clipped, std::memory_order_relaxed);
    if (silenced)
        FNonFinite.fetch_add(silenced, std::memory_order_relaxed);
    if (done < Frames) {
        std::memset(Out + done * FChans, 0, size_t((Frames - done) * FChans) * sizeof(float));
        FUnderruns.fetch_add(1, std::memory_order_relaxed);
    }
    // FRead moves by what was given, not by Frames, so audio that came too late for this callback
    // is played by a later one instead of being skipped.
    FRead.store(read + done, std::memory_order_release);
    if (const TOutputProbe p = GOutputProbe.load(std::memory_order_relaxed))
        p(FIndex, Out, Frames, FChans);
    if (const TRenderProbe p = GProbeAfter.load(std::memory_order_relaxed))
        p();
}

// The longest buffer among the channels wins: with 100 and 500 ms the output holds 500. If none
// sets a length, the output's own counts. Callers hold FPlayLock.
void TOutputDev::UpdateBufferMs()
{
    quint32 ms = 0;
    for (const TPlaying& p : FPlaying)
        ms = std::max(ms, p.C->BufferMs);
    FBufferMs = ms ? ms : FOwnBufferMs;
}

qint64 TOutputDev::BlockFrames() const
{
    const qint64 period = std::clamp<qint64>(qint64(GetConfig(CONFIG_UPDATEPERIOD)), 5, 100);
    return std::min(kFeedMaxBlock, qint64(FFreq) * period / 1000);
}

// The upper bound leaves room for one more block, so publishing at a fill below the target cannot
// overwrite unread frames. At 48000 Hz and 500 ms the target is 24000.
qint64 TOutputDev::TargetFrames(qint64 Block) const
{
    return std::clamp<qint64>(qint64(FFreq) * FBufferMs.load() / 1000, Block, FRingFrames - Block);
}

void TOutputDev::Sleep(qint64 Us)
{
    // FWoken remembers a wake that came before the wait, so it is not lost. FBusySince is renewed
    // only after a real wait, as only that ends the busy run.
    std::unique_lock w(FWakeLock);
    if (!FWoken && FRun) {
        FWake.wait_for(w, std::chrono::microseconds(Us), [this] { return FWoken || !FRun; });
        FBusySince = Clock::now();
    }
    FWoken = false;
}

// The moment when the ring has only its margin left, the largest callback and 3 ms. With 4800
// frames at 48000 Hz and callbacks of 480, the margin is 624 and the slack 4176 frames, so 87 ms
// remain.
Clock::time_point TOutputDev::BlockDeadline(qint64 Fill) const
{
    const auto now = Clock::now();
    if (!FBackend->RealTime())
        return now + std::chrono::seconds(1); // its clock waits for us
    const qint64 margin = FLargestCallback.load(std::memory_order_relaxed) + qint64(FFreq) * 3 / 1000;
    const qint64 slack = Fill - margin;
    return slack > 0 ? now + std::chrono::microseconds(slack * 1000000 / FFreq) : now;
}

// Each round refills restarted channels, then sleeps if the ring holds its target, or else mixes.
// A pending block keeps its size and deadline over all retries, so a busy source cannot put it off
// for good.
void TOutputDev::Feed()
{
    pthread_setname_np(pthread_self(), "sv-feeder");
    TTreePull::PrepareThread();
    // What the mixers pulled here silence is counted as this output's.
    SetNonFiniteCounter(&FNonFinite);
    if (FBackend->RealTime()) {
        MarkRealTimePuller();
        RequestRealTimeScheduling();
    }
    bool lostTold = false;
    Clock::time_point deadline;
    // A real-time thread may use the processor only so long without
    // blocking (RLIMIT_RTTIME, which rtkit asks for: past it the process
    // is killed). A refill of a long buffer through heavy effects can
    // take longer, so it pauses now and then (a refill stops between
    // its pieces for that, see FillBack).
    FBusySince = Clock::now();
    while (FRun) {
        if (Clock::now() - FBusySince > kFeedMaxBusy) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            FBusySince = Clock::now();
        }
        TellBadSamples(false);
        if (!lostTold) {
            if (const quint32 how = FBackend->Lost()) {
                lostTold = true;
                NotifyLost(FIndex, how);
            }
        }
        if (FBackfillPending)
            FillBackAll();
        const qint64 fill = Buffered();
        if (!FBlockPending) {
            const qint64 block = BlockFrames();
            const qint64 target = TargetFrames(block);
            if (fill >= target || FStopped) {
                // Back when the ring has come down to its lead, within a
                // quarter period; at once for a restarted channel whose
                // source was busy.
                const qint64 quarter = block * 250000 / FFreq;
                const qint64 down = FStopped ? quarter : (fill - target) * 1000000 / FFreq;
                Sleep(FBackfillPending ? 200 : std::clamp<qint64>(down, 1000, std::max<qint64>(1000, quarter)));
                continue;
            }
            FBlock = block;
            deadline = BlockDeadline(fill);
            std::lock_guard g(FPlayLock);
            FBlockPending = true;
        }
        bool finished = true;
        SetPullDeadline(deadline);
        try {
            finished = MixBlock(FBlock, deadline);
        } catch (...) {
            qCWarning(lcAudioLib, "an output's block failed; silence played");
            // The exception released MixBlock's lock, so it is taken again here. Publishing
            // silence also clears the pending state, without which the same block would be tried
            // again.
            std::lock_guard g(FPlayLock);
            std::fill_n(FMix.data(), size_t(FBlock * FChans), 0.0f);
            PublishBlock();
        }
        ClearPullDeadline();
        if (!finished) {
            Sleep(200); // a source is busy: try again in a moment, the ring plays on meanwhile
        }
    }
}

// Needs FPlayLock held. FMix is cleared after copying because channels add to it, and FWrite moves
// only after the copy, so Render cannot reach frames that are not yet written.
void TOutputDev::PublishBlock()
{
    const qint64 write = FWrite.load(std::memory_order_relaxed);
    qint64 done = 0;
    while (done < FBlock) {
        const qint64 at = (write + done) % FRingFrames;
        const qint64 k = std::min(FBlock - done, FRingFrames - at);
        std::memcpy(FRing.data() + at * FChans, FMix.data() + done * FChans, size_t(k * FChans) * sizeof(float));
        done += k;
    }
    std::fill_n(FMix.data(), size_t(FBlock * FChans), 0.0f);
    FWrite.store(write + FBlock, std::memory_order_release);
    for (TPlaying& p : FPlaying)
        p.Done = 0;
    FBlockPending = false;
}

// The first frame that can still be changed before the callback reaches it: reading at 100000 with
// callbacks of 480 at 48000 Hz, it is 100624. A backend without real time gets no margin.
qint64 TOutputDev::SafeFrame() const
{
    const qint64 read = FRead.load(std::memory_order_acquire);
    if (!FBackend->RealTime())
        return read;
    return read + FLargestCallback.load(std::memory_order_relaxed) + qint64(FFreq) * 3 / 1000;
}

// The load and the store are separate steps, so there may be only one writer at a time; callers
// hold FPlayLock, and Render only reads.
void TOutputDev::AddShared(float& Sample, float V)
{
    std::atomic_ref<float> s(Sample);
    s.store(s.load(std::memory_order_relaxed) + V, std::memory_order_relaxed);
}

// Takes the channel's unheard audio out again and marks the stretch up to FWrite for filling. If
// frame 100624 is safe and FWrite is 124000, the recorded values from 100624 on are subtracted and
// 23376 frames are left to FillBack.
void TOutputDev::RestartPlaying(TPlaying& P)
{
    P.Rs.Reset();
    P.Ended = false;
    const qint64 write = FWrite.load(std::memory_order_relaxed);
    const qint64 safe = SafeFrame();
    // The recorded route counts here, not the channel's present one, as the samples went to those
    // device channels. A route that does not fit added nothing, so the loop is left empty.
    const int left = P.HistLeft, right = P.HistRight;
    const qint64 from = RouteFits(left, right) ? std::max(P.HistFrom, safe) : P.HistTo;
    for (qint64 f = from; f < P.HistTo; ++f) {
        const float* h = &P.Hist[size_t(f % FRingFrames) * 2];
        if (f < write) {
            float* frame = FRing.data() + (f % FRingFrames) * FChans;
            AddShared(frame[left], -h[0]);
            if (right >= 0)
                AddShared(frame[right], -h[1]);
        } else {
            float* frame = FMix.data() + (f - write) * FChans;
            frame[left] -= h[0];
            if (right >= 0)
                frame[right] -= h[1];
        }
    }
    P.BackFrom = std::min(safe, write);
    P.BackTo = write;
    P.HistFrom = P.HistTo = P.BackFrom;
    if (FBlockPending)
        P.Done = 0; // its part of the block is gone: mixed again after the stretch before it
    if (P.BackFrom < P.BackTo)
        FBackfillPending = true;
}

// The history is one unbroken run of frames with one route, so a gap or a new route starts it
// afresh at Frame.
void TOutputDev::GoOnHistory(TPlaying& P, qint64 Frame, int Left, int Right) const
{
    if (P.HistTo != Frame || P.HistLeft != Left || P.HistRight != Right) {
        P.HistFrom = P.HistTo = Frame;
        P.HistLeft = Left;
        P.HistRight = Right;
    }
}

// Zeros must be written because the slots are reused round the ring, and a later restart would
// subtract what an older pass left there.
void TOutputDev::SilentHistory(TPlaying& P, qint64 To) const
{
    for (qint64 f = P.HistTo; f < To; ++f) {
        float* h = &P.Hist[size_t(f % FRingFrames) * 2];
        h[0] = h[1] = 0;
    }
    P.HistTo = std::max(P.HistTo, To);
    P.HistFrom = std::max(P.HistFrom, P.HistTo - FRingFrames);
}

// Pans and routes frames from FOut, hands each value to Put and records the same value in the
// history, so a restart subtracts what was added. A pan of 0.5 gives a left gain of 0.5 and a
// right gain of 1.
template <class F>
void TOutputDev::Give(TPlaying& P, qint64 Frame, qint64 Frames, int Left, int Right, F&& Put) const
{
    GoOnHistory(P, Frame, Left, Right);
    const bool fits = RouteFits(Left, Right);
    const float pan = P.C->Pan();
    const float l = std::min(1.0f, 1.0f - pan), r = std::min(1.0f, 1.0f + pan);
    const float* o = FOut.data();
    for (qint64 f = 0; f < Frames; ++f) {
        float a = 0, b = 0;
        if (fits && Right < 0) {
            a = 0.5f * (o[f * 2] * l + o[f * 2 + 1] * r);
            Put(f, Left, a);
        } else if (fits) {
            a = o[f * 2] * l;
            b = o[f * 2 + 1] * r;
            Put(f, Left, a);
            Put(f, Right, b);
        }
        float* h = &P.Hist[size_t((Frame + f) % FRingFrames) * 2];
        h[0] = a;
        h[1] = b;
    }
    P.HistTo = Frame + Frames;
    P.HistFrom = std::max(P.HistFrom, P.HistTo - FRingFrames);
}

// Makes up to Frames output frames: the converter is emptied first, and the source is pulled only
// when it gives nothing. A short count with Busy set means try again later; otherwise the channel
// has ended or has nothing now.
template <class F>
qint64 TOutputDev::Produce(TPlaying& P, qint64 Frames, bool& Busy, F&& Take)
{
    TChannel& c = *P.C;
    const int sc = int(c.Format.Chans);
    qint64 at = 0;
    TakePullBusy();
    while (at < Frames) {
        const qint64 got = P.Rs.Produce(FOut.data(), Frames - at);
        if (got > 0) {
            Take(at, got);
            at += got;
            continue;
        }
        if (P.Ended)
            break;
        const qint64 need = std::min({P.Rs.InputNeeded(Frames - at), qint64(FSrc.size()) / sc, kFeedMaxBlock * 8});
        float* space = P.Rs.InputSpace(need);
        if (!space || need <= 0)
            break;
        // A lock held elsewhere counts as a busy source, because waiting for it would hold up the
        // other channels under FPlayLock.
        if (!c.TryLockPull()) {
            Busy = true;
            break;
        }
        int err = ERROR_OK;
        const qint64 n = c.Pull(FRaw.data(), need, err);
        const bool srcEnded = n < 0 || c.Ended;
        c.Lock.unlock();
        if (n > 0) {
            ToFloats(FRaw.data(), c.Format.Bps, FSrc.data(), n * sc);
            // Before the converter, which would spread them.
            SilenceNonFinite(FSrc.data(), n * sc);
            for (qint64 f = 0; f < n; ++f)
                for (quint32 k = 0; k < kSrcChans; ++k)
                    space[f * kSrcChans + k] = FSrc[size_t(f * sc + (sc == 1 ? 0 : int(k) % sc))];
            P.Rs.Commit(n);
        }
        if (srcEnded) {
            // After the drain the loop goes round again to fetch the converter's last frames; the
            // check of P.Ended leaves it when they are out.
            P.Rs.Drain();
            P.Ended = true;
        } else if (n <= 0) {
            Busy = TakePullBusy(); // a source below was busy, or it has nothing right now
            break;
        }
    }
    return at;
}

// Mixes new audio into frames the ring already holds, from BackFrom to BackTo. False means that it
// must be called again; BackFrom keeps the place.
bool TOutputDev::FillBack(TPlaying& P, bool& Busy)
{
    const int left = P.C->RouteLeft, right = P.C->RouteRight;
    while (P.BackFrom < P.BackTo) {
        if (Clock::now() - FBusySince > kFeedMaxBusy) {
            // Long enough without a pause: the rest after one, as for a
            // busy source.
            Busy = true;
            return false;
        }
        const qint64 safe = SafeFrame();
        if (P.BackFrom < safe) {
            // Played meanwhile: that part of it stays silent.
            GoOnHistory(P, P.BackFrom, left, right);
            P.BackFrom = std::min(safe, P.BackTo);
            SilentHistory(P, P.BackFrom);
            continue;
        }
        const qint64 from = P.BackFrom;
        const qint64 want = std::min<qint64>(P.BackTo - from, kFeedMaxBlock);
        const qint64 got = Produce(P, want, Busy, [&](qint64 At, qint64 Frames) {
            Give(P, from + At, Frames, left, right, [&](qint64 F, int Ch, float V) {
                AddShared(FRing[size_t(((from + At + F) % FRingFrames) * FChans + Ch)], V);
            });
        });
        P.BackFrom += got;
        if (got < want) {
            if (Busy)
                return false;
            // It ended, or has nothing now: silence up to the block.
            GoOnHistory(P, P.BackFrom, left, right);
            SilentHistory(P, P.BackTo);
            break;
        }
    }
    P.BackFrom = P.BackTo = 0;
    return true;
}

void TOutputDev::FillBackAll()
{
    // Made before the lock guard and so destroyed after it, with FPlayLock already released.
    TTreePull tree;
    std::lock_guard g(FPlayLock);
    // A busy source is waited for while the ring still plays: what the
    // callback passes meanwhile only starts the new audio later in it.
    SetPullDeadline(BlockDeadline(Buffered()));
    bool left = false;
    for (TPlaying& p : FPlaying) {
        bool busy = false;
        // A paused channel keeps its stretch without holding FBackfillPending; MixBlock fills it
        // when the channel plays again.
        if (p.BackTo > p.BackFrom && p.C->PlayState == ACTIVE_PLAYING && !FillBack(p, busy))
            left = true;
    }
    ClearPullDeadline();
    FBackfillPending = left;
}

// Adds the playing channels' shares of the block to FMix. If a source is busy before the deadline,
// its progress stays in Done and false is returned, so the next call goes on from there.
bool TOutputDev::MixBlock(qint64 Block, Clock::time_point Deadline)
{
    TTreePull tree; // syncs of everything played are delivered after the block
    std::lock_guard g(FPlayLock);
    const qint64 write = FWrite.load(std::memory_order_relaxed);
    bool finished = true;
    for (size_t i = 0; i < FPlaying.size();) {
        TPlaying& p = FPlaying[i];
        TChannel& c = *p.C;
        if (c.PlayState != ACTIVE_PLAYING || p.Done >= Block) {
            ++i;
            continue;
        }
        bool busy = false;
        qint64 at = p.Done;
        const int left = c.RouteLeft, right = c.RouteRight;
        // The stretch before the block comes first, since the source gives its audio in order and
        // the block's part must follow it.
        if (p.BackTo <= p.BackFrom || FillBack(p, busy)) {
            const qint64 start = at;
            at += Produce(p, Block - start, busy, [&](qint64 At, qint64 Frames) {
                const qint64 from = start + At;
                Give(p, write + from, Frames, left, right,
                     [&](qint64 F, int Ch, float V) { FMix[size_t((from + F) * FChans + Ch)] += V; });
            });
        }
        // Past the deadline a busy channel is treated like one with nothing to give, so a slow
        // source costs silence for itself and not a gap for all.
        if (busy && Clock::now() < Deadline) {
            p.Done = at;
            finished = false;
            ++i;
            continue;
        }
        // What it did not give is silence.
        p.BackFrom = p.BackTo = 0;
        GoOnHistory(p, write + at, left, right);
        SilentHistory(p, write + Block);
        p.Done = Block;
        // A source that ends after 200 of 480 frames leaves here, with 280 frames of silence; one
        // that ends exactly at 480 stays until the next block finds nothing.
        if (p.Ended && at < Block) {
            c.PlayState = ACTIVE_STOPPED;
            if (c.Flags & STREAM_AUTOFREE)
                TTreePull::Record(TFact{FACT_FREE, nullptr, nullptr, 0, c.Handle, 0});
            FPlaying.erase(FPlaying.begin() + qsizetype(i));
            UpdateBufferMs();
            continue;
        }
        ++i;
    }
    if (finished)
        PublishBlock();
    return finished;
}

// Render only counts; the warning is written here, on the feeder or after its end, with the
// numbers since the last report.
void TOutputDev::TellBadSamples(bool Now)
{
    const quint64 bad = FNonFinite.load(std::memory_order_relaxed);
    const quint64 clipped = FClipped.load(std::memory_order_relaxed);
    if (bad == FToldNonFinite && clipped == FToldClipped)
        return;
    const auto now = Clock::now();
    if (!Now && FToldAt != Clock::time_point{} && now - FToldAt < std::chrono::seconds(10))
        return;
    qCWarning(lcAudioLib,
              "output device %d: %llu samples that were not finite played as silence, %llu beyond full scale "
              "clipped",
              FIndex, static_cast<unsigned long long>(bad - FToldNonFinite),
              static_cast<unsigned long long>(clipped - FToldClipped));
    FToldNonFinite = bad;
    FToldClipped = clipped;
    FToldAt = now;
}

} // namespace detail

void SetOutputProbe(TOutputProbe Probe)
{
    detail::GOutputProbe = Probe;
}

// A callback running between the two stores may call one probe and not the other.
void SetRenderProbe(TRenderProbe Before, TRenderProbe After)
{
    detail::GProbeBefore = Before;
    detail::GProbeAfter = After;
}

} // namespace svaudio
