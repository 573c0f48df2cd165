#include "platform/audiolib/sv_audiodevice.h"

#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audioreadahead.h"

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
        if (Pa_Initialize() != paNoError) {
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

    int Open(quint32 Freq, quint32 Chans, TRender Render, void* User) override
    {
        FRender = Render;
        FUser = User;
        FChans = Chans;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(FIndex);
        if (!info)
            return ERROR_DEVICE;
        PaStreamParameters p{};
        p.device = FIndex;
        p.channelCount = int(Chans);
        p.sampleFormat = paFloat32;
        p.suggestedLatency = info->defaultLowOutputLatency;
        if (Pa_IsFormatSupported(nullptr, &p, Freq) != paFormatIsSupported)
            return ERROR_FREQ;
        if (Pa_OpenStream(&FStream, nullptr, &p, Freq, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
            paNoError) {
            FStream = nullptr;
            return ERROR_DRIVER;
        }
        return ERROR_OK;
    }
    int Start() override
    {
        FStarted = FStream && Pa_StartStream(FStream) == paNoError;
        FBeat = Clock::now().time_since_epoch().count();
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
    quint32 FChans = 2;
    bool FStarted = false;
    bool FPrepared = false;
    std::atomic<Clock::rep> FBeat{0};
};

// Consumes in real time, 256 frames at a time, on its own thread.
class TNullSink final : public TOutputBackend {
public:
    ~TNullSink() override { Close(); }
    int Open(quint32 Freq, quint32 Chans, TRender Render, void* User) override
    {
        FFreq = Freq;
        FChans = Chans;
        FRender = Render;
        FUser = User;
        FBuf.assign(size_t(256 * Chans), 0.0f);
        return ERROR_OK;
    }
    int Start() override
    {
        if (FThread.joinable())
            return ERROR_OK;
        FRun = true;
        FThread = std::thread([this] {
            PrepareAudioThread();
            auto next = Clock::now();
            const auto block = std::chrono::nanoseconds(qint64(256) * 1000000000 / FFreq);
            while (FRun) {
                if (!FLost)
                    FRender(FUser, FBuf.data(), 256);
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
    std::atomic<bool> FLost{false};

private:
    quint32 FFreq = 44100, FChans = 2;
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
    int Open(quint32 Freq, quint32 Chans, TRender Render, void* User) override
    {
        FFreq = Freq;
        FChans = Chans;
        FRender = Render;
        FUser = User;
        FBuf.assign(size_t(256 * Chans), 0.0f);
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
};

constexpr qint64 kRingSeconds = 6;
constexpr qint64 kFeedMaxBlock = 4096;

class TOutputDev {
public:
    TOutputDev(int Index, std::unique_ptr<TOutputBackend> Backend, quint32 Freq)
        : FIndex(Index), FBackend(std::move(Backend)), FFreq(Freq)
    {
        FRingFrames = qint64(Freq) * kRingSeconds;
        FRing.assign(size_t(FRingFrames * kChans), 0.0f);
        FMix.assign(size_t(kFeedMaxBlock * kChans), 0.0f);
        FOut.assign(size_t(kFeedMaxBlock * kChans), 0.0f);
        FRaw.assign(size_t(kFeedMaxBlock * 8 * TMixerSource::kMaxChans * 4), 0);
        FSrc.assign(size_t(kFeedMaxBlock * 8 * TMixerSource::kMaxChans), 0.0f);
        FPlaying.reserve(32);
    }
    ~TOutputDev() { Close(); }

    int Open()
    {
        const int err = FBackend->Open(FFreq, kChans, &RenderThunk, this);
        if (err != ERROR_OK)
            return err;
        FRun = true;
        FFeeder = std::thread([this] { Feed(); });
        return FBackend->Start();
    }
    void Close()
    {
        FRun = false;
        if (FFeeder.joinable())
            FFeeder.join();
        FBackend->Close();
        std::lock_guard g(FPlayLock);
        FPlaying.clear();
    }
    TOutputBackend* Backend() const { return FBackend.get(); }

    int Play(const TChannelPtr& C, bool Restart)
    {
        std::lock_guard g(FPlayLock);
        auto it = std::find_if(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C == C; });
        if (it == FPlaying.end()) {
            if (C->Format.Freq > FFreq * 8 || C->Format.Freq * 16 < FFreq || C->Format.Chans > 8)
                return ERROR_FORMAT;
            TPlaying p;
            p.C = C;
            p.Rs.Setup(C->Format.Freq, FFreq, kChans, kFeedMaxBlock);
            {
                std::lock_guard cg(C->Lock);
                C->Reserve(kFeedMaxBlock * 8);
            }
            FPlaying.push_back(std::move(p));
        } else if (Restart) {
            it->Rs.Reset();
        }
        if (Restart)
            FFlushTo.store(FWrite.load()); // the callback drops what is buffered
        if (FStopped.exchange(false))
            FBackend->Start();
        return ERROR_OK;
    }
    void Forget(const TChannel* C)
    {
        std::lock_guard g(FPlayLock);
        FPlaying.erase(std::remove_if(FPlaying.begin(), FPlaying.end(), [&](const TPlaying& p) { return p.C.get() == C; }),
                       FPlaying.end());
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
    quint64 Underruns() const { return FUnderruns.load(); }
    quint32 Freq() const { return FFreq; }
    qint64 Buffered() const { return FWrite.load() - std::max(FRead.load(), FFlushTo.load()); }

    static constexpr quint32 kChans = 2;

private:
    static void RenderThunk(void* User, float* Out, quint32 Frames) { static_cast<TOutputDev*>(User)->Render(Out, Frames); }

    // The device's thread: copy from the ring, nothing else.
    void Render(float* Out, quint32 Frames) noexcept
    {
        if (const TRenderProbe p = GProbeBefore.load(std::memory_order_relaxed))
            p();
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
            std::memcpy(Out + done * kChans, FRing.data() + at * kChans, size_t(k * kChans) * sizeof(float));
            done += k;
        }
        if (done < Frames) {
            std::memset(Out + done * kChans, 0, size_t((Frames - done) * kChans) * sizeof(float));
            FUnderruns.fetch_add(1, std::memory_order_relaxed);
        }
        FRead.store(read + done, std::memory_order_release);
        if (const TRenderProbe p = GProbeAfter.load(std::memory_order_relaxed))
            p();
    }

    void Feed()
    {
        TTreePull::PrepareThread();
        if (FBackend->RealTime())
            MarkRealTimePuller();
        bool lostTold = false;
        while (FRun) {
            if (!lostTold && FBackend->Lost()) {
                lostTold = true;
                NotifyLost(FIndex);
            }
            const qint64 period = std::clamp<qint64>(qint64(GetConfig(CONFIG_UPDATEPERIOD)), 5, 100);
            const qint64 block = std::min(kFeedMaxBlock, qint64(FFreq) * period / 1000);
            const qint64 target = std::clamp<qint64>(qint64(FFreq) * GetConfig(CONFIG_BUFFER) / 1000, block,
                                                     FRingFrames - block);
            const qint64 fill = FWrite.load() - std::max(FRead.load(), FFlushTo.load());
            if (fill + block > target || FStopped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(1, period / 4)));
                continue;
            }
            try {
                MixBlock(block);
            } catch (...) {
                std::fill_n(FMix.data(), size_t(block * kChans), 0.0f);
                qCWarning(lcAudioLib, "an output's block failed; silence played");
            }
            const qint64 write = FWrite.load(std::memory_order_relaxed);
            qint64 done = 0;
            while (done < block) {
                const qint64 at = (write + done) % FRingFrames;
                const qint64 k = std::min(block - done, FRingFrames - at);
                std::memcpy(FRing.data() + at * kChans, FMix.data() + done * kChans, size_t(k * kChans) * sizeof(float));
                done += k;
            }
            FWrite.store(write + block, std::memory_order_release);
        }
    }

    void MixBlock(qint64 Block)
    {
        TTreePull tree; // syncs of everything played are delivered after the block
        std::lock_guard g(FPlayLock);
        std::fill_n(FMix.data(), size_t(Block * kChans), 0.0f);
        for (size_t i = 0; i < FPlaying.size();) {
            TPlaying& p = FPlaying[i];
            TChannel& c = *p.C;
            if (c.PlayState != ACTIVE_PLAYING) {
                ++i;
                continue;
            }
            bool ended = false;
            qint64 at = 0;
            const int sc = int(c.Format.Chans);
            while (at < Block) {
                const qint64 got = p.Rs.Produce(FOut.data(), Block - at);
                if (got > 0) {
                    const float pan = c.Pan();
                    const float l = std::min(1.0f, 1.0f - pan), r = std::min(1.0f, 1.0f + pan);
                    float* mix = FMix.data() + at * kChans;
                    for (qint64 f = 0; f < got; ++f) {
                        mix[f * 2] += FOut[size_t(f * 2)] * l;
                        mix[f * 2 + 1] += FOut[size_t(f * 2 + 1)] * r;
                    }
                    at += got;
                    continue;
                }
                if (ended)
                    break;
                const qint64 need = std::min(p.Rs.InputNeeded(Block - at), qint64(FSrc.size()) / sc);
                float* space = p.Rs.InputSpace(need);
                if (!space || need <= 0 || !c.TryLockPull())
                    break;
                int err = ERROR_OK;
                const qint64 n = c.Pull(FRaw.data(), need, err);
                const bool srcEnded = n < 0 || c.Ended;
                c.Lock.unlock();
                if (n > 0) {
                    ToFloats(FRaw.data(), c.Format.Bps, FSrc.data(), n * sc);
                    for (qint64 f = 0; f < n; ++f)
                        for (quint32 k = 0; k < kChans; ++k)
                            space[f * kChans + k] = FSrc[size_t(f * sc + (sc == 1 ? 0 : int(k) % sc))];
                    p.Rs.Commit(n);
                }
                if (srcEnded) {
                    p.Rs.Drain();
                    ended = true;
                } else if (n <= 0) {
                    break; // nothing right now: silence for the rest
                }
            }
            if (ended && at < Block) {
                c.PlayState = ACTIVE_STOPPED;
                if (c.Flags & STREAM_AUTOFREE)
                    TTreePull::Record(TFact{FACT_FREE, nullptr, nullptr, 0, c.Handle, 0});
                FPlaying.erase(FPlaying.begin() + qsizetype(i));
                continue;
            }
            ++i;
        }
    }

    static void NotifyLost(int Device);

    int FIndex;
    std::unique_ptr<TOutputBackend> FBackend;
    quint32 FFreq;
    std::vector<float> FRing;
    qint64 FRingFrames = 0;
    std::atomic<qint64> FWrite{0}, FRead{0}, FFlushTo{0};
    std::atomic<quint64> FUnderruns{0};
    std::atomic<bool> FRun{false}, FStopped{false};
    std::thread FFeeder;
    std::mutex FPlayLock;
    std::vector<TPlaying> FPlaying;
    std::vector<float> FMix, FOut, FSrc;
    std::vector<quint8> FRaw;
};

// ---- Device table ----

enum class TKind { NoSound, Default, Pa, NullSink, WavSink };

struct TSlot {
    TKind Kind = TKind::NoSound;
    PaDeviceIndex Pa = paNoDevice;
    QString Path; // WAV sink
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
        Info.driver = QStringLiteral("sink:null");
        Info.flags = DEVICE_ENABLED;
        break;
    case TKind::WavSink:
        Info.name = QStringLiteral("Sink: WAV");
        Info.driver = QStringLiteral("sink:wav:") + s->Path;
        Info.flags = DEVICE_ENABLED;
        break;
    }
    if (s->Init)
        Info.flags |= DEVICE_INIT;
    return true;
}

int DeviceInit(int Device, quint32 Freq)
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
    auto dev = std::make_shared<TOutputDev>(Device, std::move(backend), s->Freq);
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

int AddSinkDevice(quint32 Kind, const QString& Path)
{
    if (Kind != SINK_NULL && Kind != SINK_WAV)
        return -1;
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    Build(t);
    TSlot s;
    s.Kind = Kind == SINK_NULL ? TKind::NullSink : TKind::WavSink;
    s.Path = Path;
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
    const qint64 want = std::min<qint64>(Frames, qint64(dev->Freq()) * GetConfig(CONFIG_BUFFER) / 1000);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (dev->Buffered() < want && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    quint32 left = Frames;
    while (left > 0) {
        const quint32 n = std::min<quint32>(left, 1024);
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (dev->Buffered() < n && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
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

quint64 DeviceUnderruns(int Device)
{
    const auto dev = DevOf(Device);
    return dev ? dev->Underruns() : 0;
}

} // namespace svaudio
