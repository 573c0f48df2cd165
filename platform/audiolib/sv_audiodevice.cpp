#include "platform/audiolib/sv_audiodevice.h"

#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audioreadahead.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <portaudio.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace svaudio {

quint32 GetConfig(quint32 Option);

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// ---- PortAudio's devices ----

struct TPaDevices {
    bool Ok = false;
    std::vector<PaDeviceIndex> Outputs; // library devices 2.. in this order
    std::vector<PaDeviceIndex> Inputs;  // recording devices 1.. in this order
    PaDeviceIndex DefaultOut = paNoDevice;
    PaDeviceIndex DefaultIn = paNoDevice;
};

const TPaDevices& PaDevices()
{
    static const TPaDevices d = [] {
        TPaDevices r;
        if (!StartPortAudio()) {
            qCWarning(lcAudioLib, "PortAudio could not start: no sound devices");
            return r;
        }
        r.Ok = true;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info)
                continue;
            if (info->maxOutputChannels > 0)
                r.Outputs.push_back(i);
            if (info->maxInputChannels > 0)
                r.Inputs.push_back(i);
        }
        r.DefaultOut = Pa_GetDefaultOutputDevice();
        r.DefaultIn = Pa_GetDefaultInputDevice();
        return r;
    }();
    return d;
}

QString PaName(PaDeviceIndex I)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(I);
    return info ? QString::fromUtf8(info->name) : QString();
}

QString PaDriver(PaDeviceIndex I)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(I);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return (api ? QString::fromUtf8(api->name) : QString()) + QLatin1Char(':') + PaName(I);
}

quint32 PaMaxChans(PaDeviceIndex I)
{
    const PaDeviceInfo* info = I == paNoDevice ? nullptr : Pa_GetDeviceInfo(I);
    return info ? quint32(std::max(0, info->maxOutputChannels)) : 0;
}

std::atomic<TRenderProbe> GProbeBefore{nullptr}, GProbeAfter{nullptr};

// ---- Backends ----

void PrepareAudioThread()
{
#if defined(__SSE__)
    // Denormals would make the filters' tails crawl.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

class TPaOutput final : public TOutputBackend {
public:
    explicit TPaOutput(PaDeviceIndex Index) : FIndex(Index) {}
    ~TPaOutput() override { Close(); }

    int Open(const TBackendFormat& F, TRender Render, void* User) override
    {
        FRender = Render;
        FUser = User;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(FIndex);
        if (!info)
            return ERROR_DEVICE;
        PaStreamParameters p{};
        p.device = FIndex;
        p.channelCount = int(F.Chans);
        p.sampleFormat = paFloat32;
        // The role's buffer, or more where the device cannot run safely on less.
        p.suggestedLatency = std::max(double(F.BufferMs) / 1000.0, info->defaultHighOutputLatency);
        if (Pa_IsFormatSupported(nullptr, &p, F.Freq) != paFormatIsSupported)
            return ERROR_FREQ;
        if (Pa_OpenStream(&FStream, nullptr, &p, F.Freq, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
            paNoError) {
            FStream = nullptr;
            return ERROR_DRIVER;
        }
        const PaStreamInfo* si = Pa_GetStreamInfo(FStream);
        FLatencyMs = si ? si->outputLatency * 1000.0 : 0.0;
        if (FLatencyMs + 0.5 < p.suggestedLatency * 1000.0)
            qCWarning(lcAudioLib, "output '%s' holds %.1f ms although %.1f ms were asked for", info->name, FLatencyMs,
                      p.suggestedLatency * 1000.0);
        else
            qCDebug(lcAudioLib, "output '%s' opened with %.1f ms of latency (%.1f ms asked for)", info->name,
                    FLatencyMs, p.suggestedLatency * 1000.0);
        return ERROR_OK;
    }
    int Start() override
    {
        // The beat first: the feeder may ask Lost as soon as FStarted is set.
        FBeat = Clock::now().time_since_epoch().count();
        FStarted = FStream && Pa_StartStream(FStream) == paNoError;
        return FStarted ? ERROR_OK : ERROR_DRIVER;
    }
    void Stop() override
    {
        if (FStream && FStarted)
            Pa_StopStream(FStream);
        FStarted = false;
    }
    void Close() override
    {
        Stop();
        if (FStream)
            Pa_CloseStream(FStream);
        FStream = nullptr;
    }
    bool Lost() const override
    {
        if (!FStream || !FStarted)
            return false;
        if (Pa_IsStreamActive(FStream) != 1)
            return true;
        // A stream that stopped calling back for 3 s has lost its device.
        const auto beat = Clock::time_point(Clock::duration(FBeat.load()));
        return Clock::now() - beat > std::chrono::seconds(3);
    }
    double LatencyMs() const override { return FLatencyMs; }

private:
    static int Callback(const void*, void* Out, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User)
    {
        auto* self = static_cast<TPaOutput*>(User);
        if (!self->FPrepared) {
            PrepareAudioThread();
            self->FPrepared = true;
        }
        self->FBeat.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        self->FRender(self->FUser, static_cast<float*>(Out), quint32(Frames));
        return paContinue;
    }

    PaDeviceIndex FIndex;
    PaStream* FStream = nullptr;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    double FLatencyMs = 0;
    // Set by Start and Stop, read by the feeder's Lost.
    std::atomic<bool> FStarted{false};
    bool FPrepared = false;
    std::atomic<Clock::rep> FBeat{0};
};

// Consumes in real time, 256 frames at a time, on its own thread.
class TNullSink final : public TOutputBackend {
public:
    ~TNullSink() override { Close(); }
    int Open(const TBackendFormat& F, TRender Render, void* User) override
    {
        FFreq = F.Freq;
        FRender = Render;
        FUser = User;
        FBuf.assign(size_t(kBlock * F.Chans), 0.0f);
        return ERROR_OK;
    }
    int Start() override
    {
        if (FThread.joinable())
            return ERROR_OK;
        FRun = true;
        FThread = std::thread([this] {
            PrepareAudioThread();
            RequestRealTimeScheduling(); // as a sound card's own thread would run
            auto next = Clock::now();
            const auto block = std::chrono::nanoseconds(qint64(kBlock) * 1000000000 / FFreq);
            while (FRun) {
                if (!FLost)
                    FRender(FUser, FBuf.data(), kBlock);
                next += block;
                std::this_thread::sleep_until(next);
            }
        });
        return ERROR_OK;
    }
    void Stop() override
    {
        FRun = false;
        if (FThread.joinable())
            FThread.join();
    }
    void Close() override { Stop(); }
    bool Lost() const override { return FLost; }
    double LatencyMs() const override { return kBlock * 1000.0 / FFreq; }
    std::atomic<bool> FLost{false};

private:
    static constexpr quint32 kBlock = 256;
    quint32 FFreq = 44100;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    std::vector<float> FBuf;
    std::atomic<bool> FRun{false};
    std::thread FThread;
};

// Records what it is asked to play into a WAV file (32-bit float).
class TWavSink final : public TOutputBackend {
public:
    explicit TWavSink(QString Path) : FPath(std::move(Path)) {}
    ~TWavSink() override { Close(); }
    int Open(const TBackendFormat& F, TRender Render, void* User) override
    {
        FFreq = F.Freq;
        FChans = F.Chans;
        FRender = Render;
        FUser = User;
        FBuf.assign(size_t(256 * FChans), 0.0f);
        FFrames = 0;
        if (FPath.isEmpty())
            return ERROR_OK; // renders without a file
        FFile = std::fopen(QFile::encodeName(FPath).constData(), "wb");
        if (!FFile)
            return ERROR_FILEOPEN;
        return WriteHeader() ? ERROR_OK : ERROR_FILEOPEN;
    }
    int Start() override
    {
        FStarted = true;
        return ERROR_OK;
    }
    void Stop() override { FStarted = false; }
    void Close() override
    {
        if (FFile) {
            WriteHeader();
            std::fclose(FFile);
        }
        FFile = nullptr;
    }
    bool Lost() const override { return FLost; }
    bool RealTime() const override { return false; }
    bool Started() const { return FStarted; }

    // Renders Frames into the file; false when the file cannot be written.
    bool Render(quint32 Frames)
    {
        if (FLost || (!FFile && !FPath.isEmpty()))
            return false;
        while (Frames > 0) {
            const quint32 n = std::min<quint32>(Frames, 256);
            FRender(FUser, FBuf.data(), n);
            if (FFile && std::fwrite(FBuf.data(), sizeof(float) * FChans, n, FFile) != n)
                return false;
            FFrames += n;
            Frames -= n;
        }
        return !FFile || WriteHeader();
    }
    std::atomic<bool> FLost{false};

private:
    bool WriteHeader()
    {
        auto put32 = [](quint8* P, quint32 V) { std::memcpy(P, &V, 4); };
        auto put16 = [](quint8* P, quint16 V) { std::memcpy(P, &V, 2); };
        quint8 h[44];
        const quint32 data = quint32(FFrames * FChans * 4);
        std::memcpy(h, "RIFF", 4);
        put32(h + 4, 36 + data);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 3); // IEEE float
        put16(h + 22, quint16(FChans));
        put32(h + 24, FFreq);
        put32(h + 28, FFreq * FChans * 4);
        put16(h + 32, quint16(FChans * 4));
        put16(h + 34, 32);
        std::memcpy(h + 36, "data", 4);
        put32(h + 40, data);
        const long end = std::ftell(FFile);
        return std::fseek(FFile, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, FFile) == 44 &&
               std::fseek(FFile, std::max(end, 44L), SEEK_SET) == 0 && std::fflush(FFile) == 0;
    }
    QString FPath;
    std::vector<float> FBuf;
    std::FILE* FFile = nullptr;
    quint32 FFreq = 44100, FChans = 2;
    qint64 FFrames = 0;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    bool FStarted = false;
};

// ---- Output devices ----

struct TPlaying {
    TChannelPtr C;
    TResampler Rs;
    qint64 Done = 0; // frames of the feeder's current block mixed from it
};

constexpr qint64 kRingSeconds = 6;
constexpr qint64 kFeedMaxBlock = 4096;
// The feeder's longest run without blocking: well within the 200 ms of
// real-time processor time that rtkit allows between blocking calls.
constexpr std::chrono::milliseconds kFeedMaxBusy{50};
// The feeder's converters work in stereo; the result is routed to the device's channels.
constexpr quint32 kSrcChans = 2;

class TOutputDev {
public:
    TOutputDev(int Index, std::unique_ptr<TOutputBackend> Backend, quint32 Freq, quint32 Chans, quint32 BufferMs)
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
    ~TOutputDev() { Close(); }

    int Open()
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
    void Close()
    {
        {
            std::lock_guard w(FWakeLock);
            FRun = false;
        }
        FWake.notify_all();
        if (FFeeder.joinable())
            FFeeder.join();
        FBackend->Close();
        std::lock_guard g(FPlayLock);
        FPlaying.clear();
    }
    TOutputBackend* Backend() const { return FBackend.get(); }

    int Play(const TChannelPtr& C, bool Restart)
    {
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
        {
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
                p.Done = FBlockPending ? FBlock : 0; // it joins with the next block
                {
                    std::lock_guard cg(C->Lock);
                    C->Reserve(kFeedMaxBlock * 8);
                }
                FPlaying.push_back(std::move(p));
                UpdateBufferMs();
            } else if (Restart) {
                it->Rs.Reset();
                if (FBlockPending)
                    it->Done = FBlock; // its new audio starts with the next block
            }
            if (Restart) {
                FFlushTo.store(FWrite.load()); // the callback drops what is buffered
                // The block under way holds audio from before the restart too.
                FDropPendingBlock = FBlockPending;
            }
            if (FStopped.exchange(false))
                FBackend->Start();
        }
        Wake();
        return ERROR_OK;
    }
    void Forget(const TChannel* C)
    {
        std::lock_guard g(FPlayLock);
        FPlaying.erase(std::remove_if(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C.get() == C; }),
                       FPlaying.end());
        UpdateBufferMs();
    }
    void StopOutput()
    {
        FStopped = true;
        FBackend->Stop();
        std::lock_guard g(FPlayLock);
        for (TPlaying& p : FPlaying)
            if (p.C->PlayState == ACTIVE_PLAYING)
                p.C->PlayState = ACTIVE_PAUSED;
    }
    bool RouteFits(int Left, int Right) const
    {
        return Left >= 0 && Left < int(FChans) && Right >= -1 && Right < int(FChans);
    }
    void Wake()
    {
        {
            std::lock_guard w(FWakeLock);
            FWoken = true;
        }
        FWake.notify_all();
    }
    quint64 Underruns() const { return FUnderruns.load(); }
    double LatencyMs() const { return FBackend->LatencyMs(); }
    quint32 Freq() const { return FFreq; }
    quint32 Chans() const { return FChans; }
    quint32 BufferMs() const { return FBufferMs.load(); }
    qint64 Buffered() const { return FWrite.load() - std::max(FRead.load(), FFlushTo.load()); }

private:
    static void RenderThunk(void* User, float* Out, quint32 Frames) { static_cast<TOutputDev*>(User)->Render(Out, Frames); }

    // The device's thread: copy from the ring, nothing else.
    void Render(float* Out, quint32 Frames) noexcept
    {
        if (const TRenderProbe p = GProbeBefore.load(std::memory_order_relaxed))
            p();
        if (qint64(Frames) > FLargestCallback.load(std::memory_order_relaxed))
            FLargestCallback.store(Frames, std::memory_order_relaxed);
        qint64 read = FRead.load(std::memory_order_relaxed);
        const qint64 flush = FFlushTo.load(std::memory_order_acquire);
        if (flush > read)
            read = flush;
        const qint64 write = FWrite.load(std::memory_order_acquire);
        const qint64 n = std::min<qint64>(Frames, write - read);
        qint64 done = 0;
        while (done < n) {
            const qint64 at = (read + done) % FRingFrames;
            const qint64 k = std::min(n - done, FRingFrames - at);
            std::memcpy(Out + done * FChans, FRing.data() + at * FChans, size_t(k * FChans) * sizeof(float));
            done += k;
        }
        if (done < Frames) {
            std::memset(Out + done * FChans, 0, size_t((Frames - done) * FChans) * sizeof(float));
            FUnderruns.fetch_add(1, std::memory_order_relaxed);
        }
        FRead.store(read + done, std::memory_order_release);
        if (const TRenderProbe p = GProbeAfter.load(std::memory_order_relaxed))
            p();
    }

    // FPlayLock held. The ring's lead is the largest buffer of what plays
    // here (the device's own while nothing does).
    void UpdateBufferMs()
    {
        quint32 ms = 0;
        for (const TPlaying& p : FPlaying)
            ms = std::max(ms, p.C->BufferMs);
        FBufferMs = ms ? ms : FOwnBufferMs;
    }

    qint64 BlockFrames() const
    {
        const qint64 period = std::clamp<qint64>(qint64(GetConfig(CONFIG_UPDATEPERIOD)), 5, 100);
        return std::min(kFeedMaxBlock, qint64(FFreq) * period / 1000);
    }
    qint64 TargetFrames(qint64 Block) const
    {
        return std::clamp<qint64>(qint64(FFreq) * FBufferMs.load() / 1000, Block, FRingFrames - Block);
    }

    void Sleep(qint64 Us)
    {
        std::unique_lock w(FWakeLock);
        FWake.wait_for(w, std::chrono::microseconds(Us), [this] { return FWoken || !FRun; });
        FWoken = false;
    }

    // Until when the feeder may wait for a busy source before this block:
    // while the ring still covers the device's next callbacks.
    Clock::time_point BlockDeadline(qint64 Fill) const
    {
        const auto now = Clock::now();
        if (!FBackend->RealTime())
            return now + std::chrono::seconds(1); // its clock waits for us
        const qint64 margin = FLargestCallback.load(std::memory_order_relaxed) + qint64(FFreq) * 3 / 1000;
        const qint64 slack = Fill - margin;
        return slack > 0 ? now + std::chrono::microseconds(slack * 1000000 / FFreq) : now;
    }

    void Feed()
    {
        TTreePull::PrepareThread();
        if (FBackend->RealTime()) {
            MarkRealTimePuller();
            RequestRealTimeScheduling();
        }
        bool lostTold = false;
        Clock::time_point deadline;
        // A real-time thread may use the processor only so long without
        // blocking (RLIMIT_RTTIME, which rtkit asks for: past it the process
        // is killed). A refill of a long buffer through heavy effects can
        // take longer, so it pauses now and then.
        Clock::time_point busySince = Clock::now();
        while (FRun) {
            if (Clock::now() - busySince > kFeedMaxBusy) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                busySince = Clock::now();
            }
            if (!lostTold && FBackend->Lost()) {
                lostTold = true;
                NotifyLost(FIndex);
            }
            const qint64 fill = Buffered();
            if (!FBlockPending) {
                const qint64 block = BlockFrames();
                const qint64 target = TargetFrames(block);
                if (fill >= target || FStopped) {
                    // Back when the ring has come down to its lead, within a quarter period.
                    const qint64 quarter = block * 250000 / FFreq;
                    const qint64 down = FStopped ? quarter : (fill - target) * 1000000 / FFreq;
                    Sleep(std::clamp<qint64>(down, 1000, std::max<qint64>(1000, quarter)));
                    busySince = Clock::now();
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
                std::fill_n(FMix.data(), size_t(FBlock * FChans), 0.0f);
                qCWarning(lcAudioLib, "an output's block failed; silence played");
            }
            ClearPullDeadline();
            if (!finished) {
                // A source is busy: try again in a moment, the ring plays on meanwhile.
                Sleep(200);
                busySince = Clock::now();
                continue;
            }
            const qint64 write = FWrite.load(std::memory_order_relaxed);
            qint64 done = 0;
            while (done < FBlock) {
                const qint64 at = (write + done) % FRingFrames;
                const qint64 k = std::min(FBlock - done, FRingFrames - at);
                std::memcpy(FRing.data() + at * FChans, FMix.data() + done * FChans,
                            size_t(k * FChans) * sizeof(float));
                done += k;
            }
            std::fill_n(FMix.data(), size_t(FBlock * FChans), 0.0f);
            // Published under the lock, so that a restart meanwhile either
            // flushes this block with the ring or has it dropped here.
            std::lock_guard g(FPlayLock);
            if (FDropPendingBlock)
                FDropPendingBlock = false;
            else
                FWrite.store(write + FBlock, std::memory_order_release);
            for (TPlaying& p : FPlaying)
                p.Done = 0;
            FBlockPending = false;
        }
    }

    // Adds Frames stereo frames of FOut, panned, at At of the block to the
    // device channels of the route.
    void AddRouted(qint64 At, qint64 Frames, float Pan, int Left, int Right)
    {
        if (Left < 0 || Left >= int(FChans) || Right >= int(FChans))
            return;
        const float l = std::min(1.0f, 1.0f - Pan), r = std::min(1.0f, 1.0f + Pan);
        float* mix = FMix.data() + At * FChans;
        const float* o = FOut.data();
        if (Right < 0) {
            for (qint64 f = 0; f < Frames; ++f)
                mix[f * FChans + Left] += 0.5f * (o[f * 2] * l + o[f * 2 + 1] * r);
            return;
        }
        for (qint64 f = 0; f < Frames; ++f) {
            mix[f * FChans + Left] += o[f * 2] * l;
            mix[f * FChans + Right] += o[f * 2 + 1] * r;
        }
    }

    // Mixes what is still missing of the block from every playing channel.
    // False when a channel was busy before Deadline: the block is not done
    // and is finished by a later call; from Deadline on a busy channel gives
    // silence for the rest of the block.
    bool MixBlock(qint64 Block, Clock::time_point Deadline)
    {
        TTreePull tree; // syncs of everything played are delivered after the block
        std::lock_guard g(FPlayLock);
        bool finished = true;
        for (size_t i = 0; i < FPlaying.size();) {
            TPlaying& p = FPlaying[i];
            TChannel& c = *p.C;
            if (c.PlayState != ACTIVE_PLAYING || p.Done >= Block) {
                ++i;
                continue;
            }
            bool ended = false, busy = false;
            qint64 at = p.Done;
            const int sc = int(c.Format.Chans);
            const int left = c.RouteLeft, right = c.RouteRight;
            TakePullBusy();
            while (at < Block) {
                const qint64 got = p.Rs.Produce(FOut.data(), Block - at);
                if (got > 0) {
                    AddRouted(at, got, c.Pan(), left, right);
                    at += got;
                    continue;
                }
                if (ended)
                    break;
                const qint64 need = std::min({p.Rs.InputNeeded(Block - at), qint64(FSrc.size()) / sc, kFeedMaxBlock * 8});
                float* space = p.Rs.InputSpace(need);
                if (!space || need <= 0)
                    break;
                if (!c.TryLockPull()) {
                    busy = true;
                    break;
                }
                int err = ERROR_OK;
                const qint64 n = c.Pull(FRaw.data(), need, err);
                const bool srcEnded = n < 0 || c.Ended;
                c.Lock.unlock();
                if (n > 0) {
                    ToFloats(FRaw.data(), c.Format.Bps, FSrc.data(), n * sc);
                    for (qint64 f = 0; f < n; ++f)
                        for (quint32 k = 0; k < kSrcChans; ++k)
                            space[f * kSrcChans + k] = FSrc[size_t(f * sc + (sc == 1 ? 0 : int(k) % sc))];
                    p.Rs.Commit(n);
                }
                if (srcEnded) {
                    p.Rs.Drain();
                    ended = true;
                } else if (n <= 0) {
                    busy = TakePullBusy(); // a source below was busy, or it has nothing right now
                    break;
                }
            }
            if (busy && Clock::now() < Deadline) {
                p.Done = at;
                finished = false;
                ++i;
                continue;
            }
            p.Done = Block; // what it did not give is silence
            if (ended && at < Block) {
                c.PlayState = ACTIVE_STOPPED;
                if (c.Flags & STREAM_AUTOFREE)
                    TTreePull::Record(TFact{FACT_FREE, nullptr, nullptr, 0, c.Handle, 0});
                FPlaying.erase(FPlaying.begin() + qsizetype(i));
                UpdateBufferMs();
                continue;
            }
            ++i;
        }
        return finished;
    }

    static void NotifyLost(int Device);

    int FIndex;
    std::unique_ptr<TOutputBackend> FBackend;
    const quint32 FFreq, FChans, FOwnBufferMs;
    std::vector<float> FRing;
    qint64 FRingFrames = 0;
    std::atomic<qint64> FWrite{0}, FRead{0}, FFlushTo{0};
    std::atomic<qint64> FLargestCallback{0};
    std::atomic<quint64> FUnderruns{0};
    std::atomic<quint32> FBufferMs{0};
    std::atomic<bool> FRun{false}, FStopped{false};
    std::thread FFeeder;
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWoken = false;
    std::mutex FPlayLock;
    std::vector<TPlaying> FPlaying;
    // The feeder's block under way (FBlockPending set under FPlayLock).
    qint64 FBlock = 0;
    bool FBlockPending = false;
    // A restart came while the block was under way (under FPlayLock).
    bool FDropPendingBlock = false;
    std::vector<float> FMix, FOut, FSrc;
    std::vector<quint8> FRaw;
};

// ---- Device table ----

enum class TKind { NoSound, Default, Pa, NullSink, WavSink };

struct TSlot {
    TKind Kind = TKind::NoSound;
    PaDeviceIndex Pa = paNoDevice;
    QString Path; // WAV sink
    quint32 SinkChans = 2; // the most channels a sink plays
    bool Init = false;
    quint32 Freq = 44100;
    std::shared_ptr<TOutputDev> Dev;
    TWavSink* Wav = nullptr;
    TNullSink* Null = nullptr;
};

struct TTable {
    std::mutex Lock;
    bool Built = false;
    std::vector<TSlot> Slots;
    TDeviceNotifyProc Notify = nullptr;
    void* NotifyUser = nullptr;
};

TTable& Table()
{
    static TTable t;
    return t;
}

// Lock held. Device 0 and 1 always exist; PortAudio's devices follow.
void Build(TTable& T)
{
    if (T.Built)
        return;
    T.Built = true;
    T.Slots.resize(2);
    T.Slots[0].Kind = TKind::NoSound;
    T.Slots[1].Kind = TKind::Default;
    for (PaDeviceIndex i : PaDevices().Outputs) {
        TSlot s;
        s.Kind = TKind::Pa;
        s.Pa = i;
        T.Slots.push_back(s);
    }
}

TSlot* SlotOf(TTable& T, int Device)
{
    if (Device == 0 && !T.Built) {
        // Device 0 needs no sound system: keep PortAudio asleep until an output is asked for.
        if (T.Slots.empty())
            T.Slots.resize(1);
        return &T.Slots[0];
    }
    Build(T);
    if (Device < 0 || size_t(Device) >= T.Slots.size())
        return nullptr;
    return &T.Slots[size_t(Device)];
}

// Lock held.
quint32 MaxChansOf(const TSlot& S)
{
    switch (S.Kind) {
    case TKind::Default:
        return PaMaxChans(PaDevices().DefaultOut);
    case TKind::Pa:
        return PaMaxChans(S.Pa);
    case TKind::NullSink:
    case TKind::WavSink:
        return S.SinkChans;
    default:
        return 0;
    }
}

std::shared_ptr<TOutputDev> DevOf(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    return s && s->Init ? s->Dev : nullptr;
}

void TOutputDev::NotifyLost(int Device)
{
    TDeviceNotifyProc proc;
    void* user;
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        proc = t.Notify;
        user = t.NotifyUser;
    }
    qCWarning(lcAudioLib, "output device %d lost", Device);
    if (proc)
        GuardedCall("Device notification", [&] { proc(Device, DEVICE_NOTIFY_LOST, user); });
}

} // namespace

bool DeviceExists(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    return SlotOf(t, Device) != nullptr;
}

bool DeviceIsInit(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    if (Device == 0)
        return !t.Slots.empty() && t.Slots[0].Init;
    const TSlot* s = SlotOf(t, Device);
    return s && s->Init;
}

bool DeviceInfoOf(int Device, TDeviceInfo& Info)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    const TSlot* s = SlotOf(t, Device);
    if (!s)
        return false;
    Info = TDeviceInfo();
    switch (s->Kind) {
    case TKind::NoSound:
        Info.name = QStringLiteral("No sound");
        Info.flags = DEVICE_ENABLED;
        break;
    case TKind::Default: {
        const PaDeviceIndex d = PaDevices().DefaultOut;
        Info.name = QStringLiteral("Default");
        Info.driver = d == paNoDevice ? QString() : PaDriver(d);
        Info.flags = d == paNoDevice ? 0 : DEVICE_ENABLED | DEVICE_DEFAULT;
        break;
    }
    case TKind::Pa:
        Info.name = PaName(s->Pa);
        Info.driver = PaDriver(s->Pa);
        Info.flags = DEVICE_ENABLED | (s->Pa == PaDevices().DefaultOut ? DEVICE_DEFAULT : 0);
        break;
    case TKind::NullSink:
        Info.name = QStringLiteral("Sink: null");
        Info.driver = s->Path.isEmpty() ? QStringLiteral("sink:null") : QStringLiteral("sink:null:") + s->Path;
        Info.flags = DEVICE_ENABLED;
        break;
    case TKind::WavSink:
        Info.name = QStringLiteral("Sink: WAV");
        Info.driver = QStringLiteral("sink:wav:") + s->Path;
        Info.flags = DEVICE_ENABLED;
        break;
    }
    Info.chans = MaxChansOf(*s);
    if (s->Init)
        Info.flags |= DEVICE_INIT;
    return true;
}

int DeviceInit(int Device, quint32 Freq, quint32 Chans)
{
    TTable& t = Table();
    std::unique_lock g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s)
        return ERROR_DEVICE;
    if (s->Init)
        return ERROR_ALREADY;
    s->Freq = Freq ? Freq : 44100;
    if (s->Kind == TKind::NoSound) {
        s->Init = true;
        return ERROR_OK;
    }
    if (s->Freq < 8000 || s->Freq > 384000)
        return ERROR_FREQ;
    Chans = Chans ? Chans : 2;
    if (Chans > MaxChansOf(*s))
        return ERROR_SPEAKER;
    std::unique_ptr<TOutputBackend> backend;
    s->Wav = nullptr;
    s->Null = nullptr;
    switch (s->Kind) {
    case TKind::Default:
        if (PaDevices().DefaultOut == paNoDevice)
            return ERROR_DEVICE;
        backend = std::make_unique<TPaOutput>(PaDevices().DefaultOut);
        break;
    case TKind::Pa:
        backend = std::make_unique<TPaOutput>(s->Pa);
        break;
    case TKind::NullSink: {
        auto n = std::make_unique<TNullSink>();
        s->Null = n.get();
        backend = std::move(n);
        break;
    }
    case TKind::WavSink: {
        auto w = std::make_unique<TWavSink>(s->Path);
        s->Wav = w.get();
        backend = std::move(w);
        break;
    }
    default:
        return ERROR_DEVICE;
    }
    auto dev = std::make_shared<TOutputDev>(Device, std::move(backend), s->Freq, Chans, OutputBufferMs(false));
    g.unlock(); // opening a sound card takes a while
    int err = dev->Open();
    if (err != ERROR_OK) {
        dev->Close();
        return err == ERROR_FILEOPEN ? ERROR_FILEOPEN : err;
    }
    g.lock();
    s = SlotOf(t, Device);
    s->Dev = dev;
    s->Init = true;
    return ERROR_OK;
}

void DeviceClose(int Device)
{
    std::shared_ptr<TOutputDev> dev;
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        TSlot* s = SlotOf(t, Device);
        if (!s)
            return;
        s->Init = false;
        dev = std::move(s->Dev);
        s->Wav = nullptr;
        s->Null = nullptr;
    }
    if (dev)
        dev->Close();
}

int DeviceStop(int Device)
{
    if (const auto dev = DevOf(Device))
        dev->StopOutput();
    return ERROR_OK;
}

quint32 DeviceFreq(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    const TSlot* s = SlotOf(t, Device);
    return s ? s->Freq : 0;
}

int DevicePlay(const TChannelPtr& C, bool Restart)
{
    const auto dev = DevOf(C->Device);
    if (!dev)
        return C->Device == 0 ? ERROR_OK : ERROR_INIT; // device 0 plays nothing
    C->PlayState = ACTIVE_PLAYING;
    return dev->Play(C, Restart);
}

quint32 OutputBufferMs(bool Say)
{
    const quint32 asked = std::clamp<quint32>(GetConfig(CONFIG_BUFFER), 10, 5000);
    const quint32 period = std::clamp<quint32>(GetConfig(CONFIG_UPDATEPERIOD), 5, 100);
    if (asked >= 2 * period)
        return asked;
    // Less would leave no room for the feeder's next block: it runs dry every period.
    if (Say)
        qCInfo(lcAudioLib, "an output buffer of %u ms is below two update periods; %u ms are used", asked, 2 * period);
    return 2 * period;
}

} // namespace detail

void SpeakerChannels(quint32 Flags, int& Left, int& Right)
{
    const int pair = int((Flags & SPEAKER_PAIR_MASK) >> 24);
    Left = (pair > 0 ? pair - 1 : 0) * 2;
    Right = Left + 1;
    if (Flags & SPEAKER_LEFT) {
        Right = -1;
    } else if (Flags & SPEAKER_RIGHT) {
        ++Left;
        Right = -1;
    }
}

namespace detail {

void DeviceStopChannel(const TChannelPtr& C)
{
    C->PlayState = ACTIVE_STOPPED;
}

void DeviceForget(TChannel* C)
{
    if (C->Device == 0 || (C->Flags & STREAM_DECODE))
        return;
    if (const auto dev = DevOf(C->Device))
        dev->Forget(C);
}

} // namespace detail

using namespace detail;

int AddSinkDevice(quint32 Kind, const QString& Path, quint32 Chans)
{
    if ((Kind != SINK_NULL && Kind != SINK_WAV) || Chans == 0 || Chans > 32)
        return -1;
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    Build(t);
    TSlot s;
    s.Kind = Kind == SINK_NULL ? TKind::NullSink : TKind::WavSink;
    s.Path = Path;
    s.SinkChans = Chans;
    t.Slots.push_back(s);
    return int(t.Slots.size()) - 1;
}

bool SinkRender(int Device, quint32 Frames)
{
    std::shared_ptr<TOutputDev> dev;
    TWavSink* wav = nullptr;
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        TSlot* s = SlotOf(t, Device);
        if (!s || s->Kind != TKind::WavSink)
            return false;
        if (!s->Init)
            return false;
        dev = s->Dev;
        wav = s->Wav;
    }
    // The sink's clock is the caller's: wait for the feeder to be ahead.
    const qint64 want = std::min<qint64>(Frames, qint64(dev->Freq()) * dev->BufferMs() / 1000);
    auto waitFor = [&](qint64 N) {
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (dev->Buffered() < N && Clock::now() < until) {
            dev->Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    waitFor(want);
    quint32 left = Frames;
    while (left > 0) {
        const quint32 n = std::min<quint32>(left, 1024);
        waitFor(n);
        if (!wav->Render(n))
            return false;
        left -= n;
    }
    return true;
}

bool SinkSetLost(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s || !s->Init)
        return false;
    if (s->Wav)
        s->Wav->FLost = true;
    else if (s->Null)
        s->Null->FLost = true;
    else
        return false;
    return true;
}

void SetRenderProbe(TRenderProbe Before, TRenderProbe After)
{
    GProbeBefore = Before;
    GProbeAfter = After;
}

void SetDeviceNotify(TDeviceNotifyProc Proc, void* User)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    t.Notify = Proc;
    t.NotifyUser = User;
}

bool DeviceGetOutputInfo(int Device, TOutputInfo& Info)
{
    const auto dev = DevOf(Device);
    if (!dev) {
        SetLastError(ERROR_INIT);
        return false;
    }
    Info.chans = dev->Chans();
    Info.bufferMs = dev->BufferMs();
    Info.latencyMs = dev->LatencyMs();
    Info.bufferedMs = double(dev->Buffered()) * 1000.0 / dev->Freq();
    Info.underruns = dev->Underruns();
    SetLastError(ERROR_OK);
    return true;
}

bool ChannelSetDeviceChannels(THandle Handle, int Left, int Right)
{
    const TChannelPtr c = FindChannel(Handle);
    if (!c || c->Freed) {
        SetLastError(ERROR_HANDLE);
        return false;
    }
    if ((c->Flags & STREAM_DECODE) || c->Device <= 0) {
        SetLastError(ERROR_DECODE);
        return false;
    }
    const auto dev = DevOf(c->Device);
    if (!dev || !dev->RouteFits(Left, Right) || Left == Right) {
        SetLastError(dev ? ERROR_SPEAKER : ERROR_INIT);
        return false;
    }
    c->RouteLeft = Left;
    c->RouteRight = Right;
    SetLastError(ERROR_OK);
    return true;
}

quint64 DeviceUnderruns(int Device)
{
    const auto dev = DevOf(Device);
    return dev ? dev->Underruns() : 0;
}

} // namespace svaudio
