#include "platform/audiolib/sv_audiodevice.h"

#include "platform/audiolib/sv_audiojack.h"
#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audioreadahead.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <pthread.h>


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

// An ALSA device of a sound card ("... (hw:N,M)") whose card is no longer
// there (pulled out, its driver gone).
bool CardGone(PaDeviceIndex I)
{
    const QString name = PaName(I);
    const int at = name.indexOf(QLatin1String("(hw:"));
    if (at < 0)
        return false;
    bool ok = false;
    const int card = name.mid(at + 4).section(QLatin1Char(','), 0, 0).toInt(&ok);
    return ok && snd_card_load(card) != 1;
}

std::atomic<TRenderProbe> GProbeBefore{nullptr}, GProbeAfter{nullptr};
std::atomic<TOutputProbe> GOutputProbe{nullptr};

// ---- Backends ----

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
        FThreadsBefore = ProcessThreads();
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
        FPrepared = false; // each start has a callback thread of its own
        FCallbackThread = 0;
        FStarted = FStream && Pa_StartStream(FStream) == paNoError;
        // Not here: the caller may hold the feeder's lock.
        if (FStarted && !FRaiser.joinable())
            FRaiser = std::thread([this] { RaiseStreamThreads(); });
        return FStarted ? ERROR_OK : ERROR_DRIVER;
    }
    void Stop() override
    {
        if (FRaiser.joinable())
            FRaiser.join();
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
    quint32 Lost() const override
    {
        if (!FStream || !FStarted)
            return 0;
        // A stream that stopped calling back for 3 s has lost its device.
        const auto beat = Clock::time_point(Clock::duration(FBeat.load()));
        if (Pa_IsStreamActive(FStream) == 1 && Clock::now() - beat <= std::chrono::seconds(3))
            return 0;
        return CardGone(FIndex) ? DEVICE_NOTIFY_DISABLED : DEVICE_NOTIFY_LOST;
    }
    double LatencyMs() const override { return FLatencyMs; }

private:
    // What carries the stream to the device runs real-time where the system
    // allows it, as our feeder does: PortAudio's callback thread (which runs
    // at normal priority unless asked) and the thread that ALSA's pulse
    // plug-in started with the stream (its mainloop, "threaded-ml"). Under
    // load those starve, not the feeder: the ring is full while the sound
    // breaks up.
    void RaiseStreamThreads()
    {
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (FCallbackThread.load() == 0 && Clock::now() < until && Pa_IsStreamActive(FStream) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (long t : ProcessThreads()) {
            const bool fresh = std::find(FThreadsBefore.begin(), FThreadsBefore.end(), t) == FThreadsBefore.end();
            if (t == FCallbackThread.load() || (fresh && ThreadName(t) == "threaded-ml"))
                RequestRealTimeSchedulingOf(t);
        }
    }

    static int Callback(const void*, void* Out, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User)
    {
        auto* self = static_cast<TPaOutput*>(User);
        if (!self->FPrepared) {
            PrepareAudioThread();
            self->FCallbackThread = CurrentThreadId();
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
    std::atomic<long> FCallbackThread{0};
    std::vector<long> FThreadsBefore; // the process's threads before the stream was opened
    std::thread FRaiser;
};

// Plays on a JACK server as a client of its own: a port for each channel,
// each connected to the device's playback port of that channel once
// something plays there.
class TJackOutput final : public TOutputBackend {
public:
    TJackOutput(QString Name, QStringList Targets) : FName(std::move(Name)), FTargets(std::move(Targets)) {}
    ~TJackOutput() override { Close(); }

    int Open(const TBackendFormat& F, TRender Render, void* User) override
    {
        FRender = Render;
        FUser = User;
        FChans = F.Chans;
        FFreq = F.Freq;
        FScratch.assign(size_t(kMaxFrames * F.Chans), 0.0f);
        return FClient.Open(FName, true, int(F.Chans), F.Freq,
                            [this](float* const* Buffers, quint32 Frames) { Process(Buffers, Frames); });
    }
    int Start() override { return FClient.Start(); }
    void Stop() override { FClient.Stop(); }
    void Close() override { FClient.Close(); }
    quint32 Lost() const override
    {
        if (FClient.Ended())
            return DEVICE_NOTIFY_DISABLED;
        return FClient.Dropped() ? DEVICE_NOTIFY_LOST : 0;
    }
    double LatencyMs() const override { return FClient.PeriodFrames() * 1000.0 / FFreq; }
    void UseChannels(int Left, int Right) override
    {
        for (int ch : {Left, Right})
            if (ch >= 0 && ch < FTargets.size() && ch < int(FChans))
                FClient.Connect(ch, FTargets[ch]);
    }

private:
    static constexpr quint32 kMaxFrames = 4096;
    void Process(float* const* Buffers, quint32 Frames)
    {
        for (quint32 done = 0; done < Frames;) {
            const quint32 n = std::min(Frames - done, kMaxFrames);
            FRender(FUser, FScratch.data(), n);
            for (quint32 k = 0; k < FChans; ++k)
                for (quint32 f = 0; f < n; ++f)
                    Buffers[k][done + f] = FScratch[size_t(f * FChans + k)];
            done += n;
        }
    }
    QString FName;
    QStringList FTargets;
    TJackClient FClient;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    quint32 FChans = 2, FFreq = 48000;
    std::vector<float> FScratch;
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
    quint32 Lost() const override { return FLost; }
    double LatencyMs() const override { return kBlock * 1000.0 / FFreq; }
    std::atomic<quint32> FLost{0};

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
    quint32 Lost() const override { return FLost; }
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
    std::atomic<quint32> FLost{0};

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
    qint64 Done = 0;    // frames of the feeder's current block mixed from it
    bool Ended = false; // its source ended and the converter gave its last frames
    // What it added to the device's output, by device frame: [HistFrom,
    // HistTo) on the device channels HistLeft/HistRight, two values a frame
    // (the second unused on a mono route), in a ring as long as the
    // output's. A restart takes that out of what is not played yet, and
    // nothing of the other channels.
    std::vector<float> Hist;
    qint64 HistFrom = 0, HistTo = 0;
    int HistLeft = 0, HistRight = 1;
    // After a restart: the stretch of the ring played ahead that its new
    // audio fills first, before the feeder's block ([BackFrom, BackTo)).
    qint64 BackFrom = 0, BackTo = 0;
};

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
        TellBadSamples(true);
        std::lock_guard g(FPlayLock);
        FPlaying.clear();
    }
    TOutputBackend* Backend() const { return FBackend.get(); }
    // Not under FPlayLock: connecting takes a round trip to a server.
    void UseChannels(int Left, int Right)
    {
        std::lock_guard g(FUseLock);
        FBackend->UseChannels(Left, Right);
    }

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
        std::vector<float> history(size_t(FRingFrames) * 2);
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
                p.Hist = std::move(history);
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
    quint64 NonFinite() const { return FNonFinite.load(); }
    quint64 Clipped() const { return FClipped.load(); }
    double LatencyMs() const { return FBackend->LatencyMs(); }
    quint32 Freq() const { return FFreq; }
    quint32 Chans() const { return FChans; }
    quint32 BufferMs() const { return FBufferMs.load(); }
    qint64 Buffered() const { return FWrite.load() - FRead.load(); }
    // A restarted channel's new audio has still to go into the ring.
    bool BackfillPending() const { return FBackfillPending.load(); }

private:
    static void RenderThunk(void* User, float* Out, quint32 Frames) { static_cast<TOutputDev*>(User)->Render(Out, Frames); }

    // The device's thread: copy from the ring, nothing else.
    void Render(float* Out, quint32 Frames) noexcept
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
        FRead.store(read + done, std::memory_order_release);
        if (const TOutputProbe p = GOutputProbe.load(std::memory_order_relaxed))
            p(FIndex, Out, Frames, FChans);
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

    // The feeder: waits up to Us for a wake; a wait that blocked counts as
    // its pause (FBusySince).
    void Sleep(qint64 Us)
    {
        std::unique_lock w(FWakeLock);
        if (!FWoken && FRun) {
            FWake.wait_for(w, std::chrono::microseconds(Us), [this] { return FWoken || !FRun; });
            FBusySince = Clock::now();
        }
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

    // FPlayLock held, the block mixed: it goes into the ring, where the
    // callback finds it.
    void PublishBlock()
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

    // The first frame of the ring that a restart may change: beyond what
    // the device's callback may be copying now, with 3 ms to spare. A sink
    // on its caller's clock plays nothing while its caller restarts.
    qint64 SafeFrame() const
    {
        const qint64 read = FRead.load(std::memory_order_acquire);
        if (!FBackend->RealTime())
            return read;
        return read + FLargestCallback.load(std::memory_order_relaxed) + qint64(FFreq) * 3 / 1000;
    }

    // The ring's samples that the callback may be reading (below FWrite).
    static void AddShared(float& Sample, float V)
    {
        std::atomic_ref<float> s(Sample);
        s.store(s.load(std::memory_order_relaxed) + V, std::memory_order_relaxed);
    }

    // FPlayLock held (the feeder is between two calls of MixBlock): takes
    // P's audio out of what is not played yet, the ring from SafeFrame on
    // and the block under way, and has its new audio fill that stretch of
    // the ring before the block.
    void RestartPlaying(TPlaying& P)
    {
        P.Rs.Reset();
        P.Ended = false;
        const qint64 write = FWrite.load(std::memory_order_relaxed);
        const qint64 safe = SafeFrame();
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

    // FPlayLock held: the history of P goes on at Frame on the route it
    // plays on now (a gap or another route starts it anew).
    void GoOnHistory(TPlaying& P, qint64 Frame, int Left, int Right) const
    {
        if (P.HistTo != Frame || P.HistLeft != Left || P.HistRight != Right) {
            P.HistFrom = P.HistTo = Frame;
            P.HistLeft = Left;
            P.HistRight = Right;
        }
    }

    // FPlayLock held: P gives nothing to [HistTo, To).
    void SilentHistory(TPlaying& P, qint64 To) const
    {
        for (qint64 f = P.HistTo; f < To; ++f) {
            float* h = &P.Hist[size_t(f % FRingFrames) * 2];
            h[0] = h[1] = 0;
        }
        P.HistTo = std::max(P.HistTo, To);
        P.HistFrom = std::max(P.HistFrom, P.HistTo - FRingFrames);
    }

    // FPlayLock held: the Frames frames of FOut (stereo, converted) that P
    // gives from device frame Frame on, panned and routed to Left/Right
    // (Right -1: mono on Left); Put(frame index, device channel, value)
    // adds a value; the history keeps them.
    template <class F>
    void Give(TPlaying& P, qint64 Frame, qint64 Frames, int Left, int Right, F&& Put) const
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

    // FPlayLock held: up to Frames frames of P, converted, each piece in
    // FOut handed to Take(offset, frames). Stops early when a source is
    // busy (Busy) or has nothing right now; P.Ended once its last frames
    // are out.
    template <class F>
    qint64 Produce(TPlaying& P, qint64 Frames, bool& Busy, F&& Take)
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
                P.Rs.Drain();
                P.Ended = true;
            } else if (n <= 0) {
                Busy = TakePullBusy(); // a source below was busy, or it has nothing right now
                break;
            }
        }
        return at;
    }

    // FPlayLock held: a restarted channel's new audio into the ring played
    // ahead, as far as the callback has not come. False while its source
    // is busy (Busy): the rest is tried again.
    bool FillBack(TPlaying& P, bool& Busy)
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

    // The restarted channels' new audio, while the ring needs no block.
    // Pending until all of it is in (a sink waits for that).
    void FillBackAll()
    {
        TTreePull tree;
        std::lock_guard g(FPlayLock);
        // A busy source is waited for while the ring still plays: what the
        // callback passes meanwhile only starts the new audio later in it.
        SetPullDeadline(BlockDeadline(Buffered()));
        bool left = false;
        for (TPlaying& p : FPlaying) {
            bool busy = false;
            if (p.BackTo > p.BackFrom && p.C->PlayState == ACTIVE_PLAYING && !FillBack(p, busy))
                left = true;
        }
        ClearPullDeadline();
        FBackfillPending = left;
    }

    // Mixes what is still missing of the block from every playing channel
    // and publishes it once complete. False when a channel was busy before
    // Deadline: the block is not done and is finished by a later call;
    // from Deadline on a busy channel gives silence for the rest of the
    // block.
    bool MixBlock(qint64 Block, Clock::time_point Deadline)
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
            if (p.BackTo <= p.BackFrom || FillBack(p, busy)) {
                const qint64 start = at;
                at += Produce(p, Block - start, busy, [&](qint64 At, qint64 Frames) {
                    const qint64 from = start + At;
                    Give(p, write + from, Frames, left, right,
                         [&](qint64 F, int Ch, float V) { FMix[size_t((from + F) * FChans + Ch)] += V; });
                });
            }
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

    static void NotifyLost(int Device, quint32 How);

    // The feeder (or the closing thread once it ended): what the output
    // made of bad samples since the log last told, at most every 10 s.
    void TellBadSamples(bool Now)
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

    int FIndex;
    std::unique_ptr<TOutputBackend> FBackend;
    const quint32 FFreq, FChans, FOwnBufferMs;
    std::vector<float> FRing;
    qint64 FRingFrames = 0;
    std::atomic<qint64> FWrite{0}, FRead{0};
    std::atomic<qint64> FLargestCallback{0};
    std::atomic<quint64> FUnderruns{0};
    // Samples that were not finite (played as silence) and beyond full
    // scale (clipped), and how many of them the log has told.
    std::atomic<quint64> FNonFinite{0}, FClipped{0};
    quint64 FToldNonFinite = 0, FToldClipped = 0;
    Clock::time_point FToldAt{};
    std::atomic<quint32> FBufferMs{0};
    std::atomic<bool> FRun{false}, FStopped{false};
    // The feeder: when it last blocked.
    Clock::time_point FBusySince{};
    std::thread FFeeder;
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWoken = false;
    std::mutex FPlayLock, FUseLock;
    std::vector<TPlaying> FPlaying;
    // The feeder's block under way (FBlockPending set under FPlayLock).
    qint64 FBlock = 0;
    bool FBlockPending = false;
    // A restarted channel's new audio has still to go into the ring.
    std::atomic<bool> FBackfillPending{false};
    std::vector<float> FMix, FOut, FSrc;
    std::vector<quint8> FRaw;
};

// ---- Device table ----

enum class TKind { NoSound, Default, Pa, Jack, NullSink, WavSink };

struct TSlot {
    TKind Kind = TKind::NoSound;
    PaDeviceIndex Pa = paNoDevice;
    QString Path; // WAV sink
    quint32 SinkChans = 2; // the most channels a sink plays
    quint32 OnlyFreq = 0;  // a sink that takes this rate only (0: any)
    bool Absent = false;   // a sink that does not open now
    TJackDevice Jack;      // a JACK device: the server's client and its playback ports
    QString ClientName;    // what a client of a sound server is called (JACK)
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
        // JACK's devices are ours (below): PortAudio's client is one for the
        // whole process, named once, and does not come back with the server.
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (api && api->type == paJACK)
            continue;
        TSlot s;
        s.Kind = TKind::Pa;
        s.Pa = i;
        T.Slots.push_back(s);
    }
    std::vector<TJackDevice> outputs, inputs;
    ListJackDevices(outputs, inputs);
    for (TJackDevice& d : outputs) {
        TSlot s;
        s.Kind = TKind::Jack;
        s.Jack = std::move(d);
        T.Slots.push_back(s);
    }
}

// Lock held: the JACK server's devices as Outputs lists them now (a server
// that started, ended or came back since the table was built). A known
// device keeps its index and takes its ports now (none while it is not
// there); a new one is appended.
void TakeJackDevices(TTable& T, std::vector<TJackDevice> Outputs)
{
    for (TSlot& s : T.Slots) {
        if (s.Kind != TKind::Jack)
            continue;
        auto it = std::find_if(Outputs.begin(), Outputs.end(),
                               [&](const TJackDevice& D) { return D.Client == s.Jack.Client; });
        s.Jack.Ports = it == Outputs.end() ? QStringList() : it->Ports;
        if (it != Outputs.end())
            Outputs.erase(it);
    }
    for (TJackDevice& d : Outputs) {
        TSlot s;
        s.Kind = TKind::Jack;
        s.Jack = std::move(d);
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
    case TKind::Jack:
        return quint32(S.Jack.Ports.size());
    case TKind::NullSink:
    case TKind::WavSink:
        return S.SinkChans;
    default:
        return 0;
    }
}

// Lock held: the rate S opens at when Freq is asked for: Freq where it
// takes it, else its own rate (0 when it takes neither).
quint32 OwnRate(const TSlot& S, quint32 Freq, quint32 Chans)
{
    if (S.Kind == TKind::NullSink || S.Kind == TKind::WavSink)
        return S.OnlyFreq ? S.OnlyFreq : Freq;
    if (S.Kind == TKind::Jack) {
        const quint32 server = JackServerRate();
        return server ? server : Freq; // no server: the open says so
    }
    const PaDeviceIndex d = S.Kind == TKind::Default ? PaDevices().DefaultOut : S.Pa;
    const PaDeviceInfo* info = d == paNoDevice ? nullptr : Pa_GetDeviceInfo(d);
    if (!info)
        return Freq;
    PaStreamParameters p{};
    p.device = d;
    p.channelCount = int(Chans);
    p.sampleFormat = paFloat32;
    p.suggestedLatency = info->defaultHighOutputLatency;
    if (Pa_IsFormatSupported(nullptr, &p, Freq) == paFormatIsSupported)
        return Freq;
    const quint32 own = quint32(std::lround(info->defaultSampleRate));
    return own >= 8000 && Pa_IsFormatSupported(nullptr, &p, own) == paFormatIsSupported ? own : 0;
}

std::shared_ptr<TOutputDev> DevOf(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    return s && s->Init ? s->Dev : nullptr;
}

void TOutputDev::NotifyLost(int Device, quint32 How)
{
    TDeviceNotifyProc proc;
    void* user;
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        proc = t.Notify;
        user = t.NotifyUser;
    }
    qCWarning(lcAudioLib, "output device %d lost (%s)", Device, How == DEVICE_NOTIFY_DISABLED ? "gone" : "failed");
    if (proc)
        GuardedCall("Device notification", [&] { proc(Device, How, user); });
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
    case TKind::Jack:
        Info.name = s->Jack.Client;
        Info.driver = JackDriverPrefix() + s->Jack.Client;
        Info.flags = DEVICE_ENABLED;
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
    if (s->Absent)
        return ERROR_DEVICE;
    if (s->Kind == TKind::Jack) {
        // Its ports as the server has them now: it may have started, ended
        // or come back since the list was read (not under the lock: a
        // round trip to the server).
        g.unlock();
        std::vector<TJackDevice> outputs, inputs;
        ListJackDevices(outputs, inputs);
        g.lock();
        TakeJackDevices(t, std::move(outputs));
        s = SlotOf(t, Device);
        if (s->Init)
            return ERROR_ALREADY;
        if (s->Jack.Ports.isEmpty())
            return ERROR_DEVICE;
    }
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
    // A device that does not take the rate asked for opens at its own: the
    // feeder converts every channel to it anyway.
    if (const quint32 own = OwnRate(*s, s->Freq, Chans); own != s->Freq) {
        if (own == 0)
            return ERROR_FREQ;
        qCInfo(lcAudioLib, "output device %d does not take %u Hz; it opens at its own %u Hz", Device, s->Freq, own);
        s->Freq = own;
    }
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
    case TKind::Jack:
        backend = std::make_unique<TJackOutput>(s->ClientName.isEmpty() ? QCoreApplication::applicationName() : s->ClientName,
                                                s->Jack.Ports);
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
        while ((dev->Buffered() < N || dev->BackfillPending()) && Clock::now() < until) {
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

bool SinkSetLost(int Device, quint32 How)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s || !s->Init)
        return false;
    std::atomic<quint32>* lost = s->Wav ? &s->Wav->FLost : s->Null ? &s->Null->FLost : nullptr;
    if (!lost)
        return false;
    *lost = How == DEVICE_NOTIFY_DISABLED ? DEVICE_NOTIFY_DISABLED : DEVICE_NOTIFY_LOST;
    return true;
}

namespace {

// A sink's slot, for the tests' settings of it.
template <class F>
bool WithSink(int Device, F&& Set)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s || (s->Kind != TKind::NullSink && s->Kind != TKind::WavSink))
        return false;
    Set(*s);
    return true;
}

} // namespace

bool SinkSetAbsent(int Device, bool Absent)
{
    return WithSink(Device, [&](TSlot& S) { S.Absent = Absent; });
}

bool SinkSetOnlyFreq(int Device, quint32 Freq)
{
    return WithSink(Device, [&](TSlot& S) { S.OnlyFreq = Freq; });
}

void SetOutputProbe(TOutputProbe Probe)
{
    GOutputProbe = Probe;
}

void SetRenderProbe(TRenderProbe Before, TRenderProbe After)
{
    GProbeBefore = Before;
    GProbeAfter = After;
}

void RefreshDeviceList()
{
    std::vector<TJackDevice> outputs, inputs;
    ListJackDevices(outputs, inputs);
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        if (t.Built)
            TakeJackDevices(t, outputs);
        else
            Build(t);
    }
    RefreshRecordingDevices(inputs);
}

bool SetDeviceClientName(int Device, const QString& Name)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s)
        return false;
    s->ClientName = Name;
    return true;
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
    Info.nonFinite = dev->NonFinite();
    Info.clipped = dev->Clipped();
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
    dev->UseChannels(Left, Right);
    SetLastError(ERROR_OK);
    return true;
}

quint64 DeviceUnderruns(int Device)
{
    const auto dev = DevOf(Device);
    return dev ? dev->Underruns() : 0;
}

} // namespace svaudio
