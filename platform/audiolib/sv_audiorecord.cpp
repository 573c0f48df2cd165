// Recording devices: PortAudio inputs and fake capture devices. The
// device's callback only copies into a ring; a recording thread hands the
// blocks to the record procedure, so the procedure may lock and allocate.

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace svaudio {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<PaDeviceIndex>& PaInputs()
{
    static const std::vector<PaDeviceIndex> inputs = [] {
        std::vector<PaDeviceIndex> r;
        if (!StartPortAudio())
            return r;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
            if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i); info && info->maxInputChannels > 0)
                r.push_back(i);
        return r;
    }();
    return inputs;
}

class TRecorder {
public:
    TRecorder(THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans)
        : FHandle(Handle), FProc(Proc), FUser(User), FFreq(Freq), FChans(Chans)
    {
    }
    virtual ~TRecorder() = default;
    virtual int Start() = 0;
    virtual void Stop() = 0;
    bool Running() const { return FRunning; }

protected:
    // False when the procedure asks to stop.
    bool Hand(const float* Data, qint64 Frames)
    {
        bool go = false;
        GuardedCall("Record procedure",
                    [&] { go = FProc(FHandle, Data, quint32(Frames * FChans * sizeof(float)), FUser); });
        return go;
    }
    THandle FHandle;
    TRecordProc FProc;
    void* FUser;
    quint32 FFreq, FChans;
    std::atomic<bool> FRunning{false};
};

class TPaRecorder final : public TRecorder {
public:
    TPaRecorder(PaDeviceIndex Dev, THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans)
        : TRecorder(Handle, Proc, User, Freq, Chans), FDev(Dev)
    {
        FRingFrames = qint64(Freq) * 2;
        FRing.assign(size_t(FRingFrames * Chans), 0.0f);
    }
    ~TPaRecorder() override { Stop(); }
    int Start() override
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(FDev);
        if (!info)
            return ERROR_DEVICE;
        PaStreamParameters p{};
        p.device = FDev;
        p.channelCount = int(FChans);
        p.sampleFormat = paFloat32;
        p.suggestedLatency = info->defaultLowInputLatency;
        if (Pa_OpenStream(&FStream, &p, nullptr, FFreq, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
            paNoError)
            return ERROR_DRIVER;
        FRunning = true;
        FThread = std::thread([this] { Run(); });
        if (Pa_StartStream(FStream) != paNoError) {
            Stop();
            return ERROR_DRIVER;
        }
        return ERROR_OK;
    }
    void Stop() override
    {
        FRunning = false;
        if (FStream) {
            Pa_StopStream(FStream);
            Pa_CloseStream(FStream);
            FStream = nullptr;
        }
        if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
            FThread.join();
        else if (FThread.joinable())
            FThread.detach();
    }

private:
    static int Callback(const void* In, void*, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User)
    {
        auto* self = static_cast<TPaRecorder*>(User);
        const auto* in = static_cast<const float*>(In);
        const qint64 w = self->FWrite.load(std::memory_order_relaxed);
        const qint64 room = self->FRingFrames - (w - self->FRead.load(std::memory_order_acquire));
        const qint64 n = std::min<qint64>(qint64(Frames), room); // a full ring drops the newest
        for (qint64 done = 0; done < n && in;) {
            const qint64 at = (w + done) % self->FRingFrames;
            const qint64 k = std::min(n - done, self->FRingFrames - at);
            std::memcpy(self->FRing.data() + at * self->FChans, in + done * self->FChans,
                        size_t(k * self->FChans) * sizeof(float));
            done += k;
        }
        self->FWrite.store(w + n, std::memory_order_release);
        return paContinue;
    }
    void Run()
    {
        const qint64 block = std::max<qint64>(1, FFreq / 100);
        std::vector<float> buf(size_t(block * FChans));
        while (FRunning) {
            const qint64 r = FRead.load(std::memory_order_relaxed);
            if (FWrite.load(std::memory_order_acquire) - r < block) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (qint64 done = 0; done < block;) {
                const qint64 at = (r + done) % FRingFrames;
                const qint64 k = std::min(block - done, FRingFrames - at);
                std::memcpy(buf.data() + done * FChans, FRing.data() + at * FChans, size_t(k * FChans) * sizeof(float));
                done += k;
            }
            FRead.store(r + block, std::memory_order_release);
            if (!Hand(buf.data(), block))
                FRunning = false;
        }
    }
    PaDeviceIndex FDev;
    PaStream* FStream = nullptr;
    std::vector<float> FRing;
    qint64 FRingFrames;
    std::atomic<qint64> FWrite{0}, FRead{0};
    std::thread FThread;
};

// Captures what a decoding channel gives, as fast as it gives it.
class TFakeRecorder final : public TRecorder {
public:
    TFakeRecorder(THandle Source, THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans,
                  quint32 SrcChans)
        : TRecorder(Handle, Proc, User, Freq, Chans), FSource(Source), FSrcChans(SrcChans)
    {
    }
    ~TFakeRecorder() override { Stop(); }
    int Start() override
    {
        FRunning = true;
        FThread = std::thread([this] { Run(); });
        return ERROR_OK;
    }
    void Stop() override
    {
        FRunning = false;
        if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
            FThread.join();
        else if (FThread.joinable())
            FThread.detach();
    }

private:
    void Run()
    {
        const qint64 block = std::max<qint64>(1, FFreq / 100);
        std::vector<float> in(size_t(block * FSrcChans)), out(size_t(block * FChans));
        while (FRunning) {
            const int r = ChannelGetData(FSource, in.data(), quint32(in.size() * 4) | DATA_FLOAT);
            if (r < 0)
                break; // the source ended or went away
            if (r == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const qint64 frames = r / qint64(4 * FSrcChans);
            for (qint64 f = 0; f < frames; ++f) {
                for (quint32 c = 0; c < FChans; ++c) {
                    if (FChans == 1 && FSrcChans > 1) {
                        float s = 0;
                        for (quint32 k = 0; k < FSrcChans; ++k)
                            s += in[size_t(f * FSrcChans + k)];
                        out[size_t(f)] = s / float(FSrcChans);
                    } else {
                        out[size_t(f * FChans + c)] = in[size_t(f * FSrcChans + (c % FSrcChans))];
                    }
                }
            }
            if (!Hand(out.data(), frames))
                break;
        }
        FRunning = false;
    }
    THandle FSource;
    quint32 FSrcChans;
    std::thread FThread;
};

struct TRecDevice {
    bool Fake = false;
    PaDeviceIndex Pa = paNoDevice;
    THandle Source = 0;
    QString FakeName; // a fake device's name and driver; empty: "Fake capture N", "fake:N"
    bool Init = false;
};

struct TRecState {
    std::mutex Lock;
    bool Built = false;
    std::vector<TRecDevice> Devices;
    std::map<THandle, std::pair<int, std::shared_ptr<TRecorder>>> Recordings;
};

TRecState& State()
{
    static TRecState s;
    return s;
}

void BuildLocked(TRecState& S)
{
    if (S.Built)
        return;
    S.Built = true;
    const auto& inputs = PaInputs();
    TRecDevice def;
    def.Pa = inputs.empty() ? paNoDevice : Pa_GetDefaultInputDevice();
    S.Devices.insert(S.Devices.begin(), def);
    int at = 1;
    for (PaDeviceIndex i : inputs) {
        TRecDevice d;
        d.Pa = i;
        S.Devices.insert(S.Devices.begin() + at++, d);
    }
}

thread_local int tlsRecDevice = -1;

} // namespace

int AddFakeCaptureDevice(THandle Source, const QString& Name)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    BuildLocked(s);
    TRecDevice d;
    d.Fake = true;
    d.Source = Source;
    d.FakeName = Name;
    s.Devices.push_back(d);
    return int(s.Devices.size()) - 1;
}

bool RecordInit(int Device)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    BuildLocked(s);
    if (Device < 0 || size_t(Device) >= s.Devices.size() ||
        (!s.Devices[size_t(Device)].Fake && s.Devices[size_t(Device)].Pa == paNoDevice)) {
        SetLastError(ERROR_DEVICE);
        return false;
    }
    tlsRecDevice = Device;
    if (s.Devices[size_t(Device)].Init) {
        SetLastError(ERROR_ALREADY);
        return false;
    }
    s.Devices[size_t(Device)].Init = true;
    SetLastError(ERROR_OK);
    return true;
}

bool RecordSetDevice(int Device)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    BuildLocked(s);
    if (Device < 0 || size_t(Device) >= s.Devices.size()) {
        SetLastError(ERROR_DEVICE);
        return false;
    }
    if (!s.Devices[size_t(Device)].Init) {
        SetLastError(ERROR_INIT);
        return false;
    }
    tlsRecDevice = Device;
    SetLastError(ERROR_OK);
    return true;
}

int RecordGetDevice()
{
    if (tlsRecDevice < 0) {
        SetLastError(ERROR_INIT);
        return -1;
    }
    SetLastError(ERROR_OK);
    return tlsRecDevice;
}

bool RecordGetDeviceInfo(int Device, TDeviceInfo& Info)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    BuildLocked(s);
    if (Device < 0 || size_t(Device) >= s.Devices.size()) {
        SetLastError(ERROR_DEVICE);
        return false;
    }
    const TRecDevice& d = s.Devices[size_t(Device)];
    Info = TDeviceInfo();
    if (d.Fake) {
        Info.name = d.FakeName.isEmpty() ? QStringLiteral("Fake capture %1").arg(Device) : d.FakeName;
        Info.driver = d.FakeName.isEmpty() ? QStringLiteral("fake:%1").arg(Device) : d.FakeName;
        Info.flags = DEVICE_ENABLED;
    } else if (const PaDeviceInfo* pi = d.Pa == paNoDevice ? nullptr : Pa_GetDeviceInfo(d.Pa)) {
        Info.name = Device == 0 ? QStringLiteral("Default") : QString::fromUtf8(pi->name);
        const PaHostApiInfo* api = Pa_GetHostApiInfo(pi->hostApi);
        Info.driver = (api ? QString::fromUtf8(api->name) : QString()) + QLatin1Char(':') + QString::fromUtf8(pi->name);
        Info.flags = DEVICE_ENABLED | (Device == 0 ? DEVICE_DEFAULT : 0);
    } else {
        Info.name = QStringLiteral("Default");
    }
    if (d.Init)
        Info.flags |= DEVICE_INIT;
    SetLastError(ERROR_OK);
    return true;
}

THandle RecordStart(quint32 Freq, quint32 Chans, quint32 Flags, TRecordProc Proc, void* User)
{
    Q_UNUSED(Flags);
    if (!Proc) {
        SetLastError(ERROR_ILLPARAM);
        return 0;
    }
    TRecState& s = State();
    std::unique_lock g(s.Lock);
    BuildLocked(s);
    const int dev = tlsRecDevice;
    if (dev < 0 || size_t(dev) >= s.Devices.size() || !s.Devices[size_t(dev)].Init) {
        SetLastError(ERROR_INIT);
        return 0;
    }
    const TRecDevice d = s.Devices[size_t(dev)];
    quint32 freq = Freq, chans = Chans, srcChans = 0;
    if (d.Fake) {
        const TChannelPtr src = FindChannel(d.Source);
        if (!src) {
            SetLastError(ERROR_DEVICE);
            return 0;
        }
        if (!freq)
            freq = src->Format.Freq;
        if (!chans)
            chans = src->Format.Chans;
        srcChans = src->Format.Chans;
        if (freq != src->Format.Freq) {
            SetLastError(ERROR_FORMAT);
            return 0;
        }
    } else {
        const PaDeviceInfo* pi = Pa_GetDeviceInfo(d.Pa);
        if (!pi) {
            SetLastError(ERROR_DEVICE);
            return 0;
        }
        if (!freq)
            freq = quint32(pi->defaultSampleRate);
        if (!chans)
            chans = quint32(std::min(2, pi->maxInputChannels));
    }
    if (chans == 0 || chans > 8) {
        SetLastError(ERROR_FORMAT);
        return 0;
    }
    const THandle h = NewHandle();
    TFormat fmt;
    fmt.Freq = freq;
    fmt.Chans = chans;
    fmt.Bps = 4;
    auto c = std::make_shared<TChannel>(h, -1, fmt, SAMPLE_FLOAT);
    c->Dummy = false;
    std::shared_ptr<TRecorder> rec;
    if (d.Fake)
        rec = std::make_shared<TFakeRecorder>(d.Source, h, Proc, User, freq, chans, srcChans);
    else
        rec = std::make_shared<TPaRecorder>(d.Pa, h, Proc, User, freq, chans);
    RegisterChannel(c);
    s.Recordings[h] = {dev, rec};
    g.unlock();
    const int err = rec->Start();
    if (err != ERROR_OK) {
        g.lock();
        s.Recordings.erase(h);
        g.unlock();
        UnregisterChannel(h);
        SetLastError(err);
        return 0;
    }
    c->PlayState = ACTIVE_PLAYING;
    SetLastError(ERROR_OK);
    return h;
}

namespace detail {

// ChannelStop and StreamFree of a recording; false when Handle is none.
bool RecordStopChannel(THandle Handle, bool Free)
{
    std::shared_ptr<TRecorder> rec;
    {
        TRecState& s = State();
        std::lock_guard g(s.Lock);
        auto it = s.Recordings.find(Handle);
        if (it == s.Recordings.end())
            return false;
        rec = it->second.second;
        if (Free)
            s.Recordings.erase(it);
    }
    rec->Stop();
    if (const TChannelPtr c = FindChannel(Handle))
        c->PlayState = ACTIVE_STOPPED;
    if (Free)
        UnregisterChannel(Handle);
    return true;
}

bool RecordRunning(THandle Handle, bool& Running)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    auto it = s.Recordings.find(Handle);
    if (it == s.Recordings.end())
        return false;
    Running = it->second.second->Running();
    return true;
}

} // namespace detail

bool RecordFree()
{
    const int dev = tlsRecDevice;
    std::vector<THandle> mine;
    {
        TRecState& s = State();
        std::lock_guard g(s.Lock);
        if (dev < 0 || size_t(dev) >= s.Devices.size() || !s.Devices[size_t(dev)].Init) {
            SetLastError(ERROR_INIT);
            return false;
        }
        s.Devices[size_t(dev)].Init = false;
        for (const auto& [h, r] : s.Recordings)
            if (r.first == dev)
                mine.push_back(h);
    }
    for (THandle h : mine)
        RecordStopChannel(h, true);
    SetLastError(ERROR_OK);
    return true;
}

} // namespace svaudio
