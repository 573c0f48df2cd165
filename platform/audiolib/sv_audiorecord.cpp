// Recording devices: PortAudio inputs and fake capture devices. The
// device's callback only copies into a ring; a recording thread hands the
// blocks to the record procedure, so the procedure may lock and allocate.

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audiojack.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <portaudio.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace svaudio {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

// Indexes of the devices that can record, gathered once and kept for the life of the process;
// empty when PortAudio did not start.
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

// One recording: where its blocks go (the procedure, its handle and User) and whether it runs.
// Where they come from is up to the derived class. Each final class calls Stop in its own
// destructor, since its thread uses members that are gone by the time this one runs.
class TRecorder {
public:
    TRecorder(THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans)
        : FHandle(Handle), FProc(Proc), FUser(User), FFreq(Freq), FChans(Chans)
    {
    }
    virtual ~TRecorder() = default;
    virtual int Start() = 0;
    virtual void Stop() = 0;
    // Turns false by itself when the procedure asks to stop, before anybody calls Stop.
    bool Running() const { return FRunning; }

protected:
    // False when the procedure asks to stop.
    bool Hand(const float* Data, qint64 Frames)
    {
        // Stays false if the procedure never gets to return a value, so the recording ends then
        // too.
        bool go = false;
        // The length goes out in bytes: 480 stereo frames are 480 * 2 * 4 = 3840.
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

// A device's callback copies into a ring; a thread hands the blocks on.
class TRingRecorder : public TRecorder {
public:
    TRingRecorder(THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans)
        : TRecorder(Handle, Proc, User, Freq, Chans)
    {
        // Two seconds of sound, 96000 frames at 48000 Hz: so long may the procedure hold up the
        // thread before Push starts to drop frames.
        FRingFrames = qint64(Freq) * 2;
        FRing.assign(size_t(FRingFrames * Chans), 0.0f);
    }

protected:
    // FRunning is set before the thread exists, because Run ends at once when it finds it false.
    void StartThread()
    {
        FRunning = true;
        FThread = std::thread([this] { Run(); });
    }
    // The procedure runs on FThread and may stop its own recording. A thread cannot join itself,
    // so that case detaches.
    void StopThread()
    {
        FRunning = false;
        if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
            FThread.join();
        else if (FThread.joinable())
            FThread.detach();
    }
    // The device's thread: Frames frames, sample k of frame f from Sample(f, k).
    template <class F>
    void Push(qint64 Frames, F&& Sample)
    {
        // FWrite and FRead count frames since the start and never go back; only their remainder is
        // a place in the ring. With 96000 frames of ring, 96100 written and 200 read, 100 are
        // free, so of 256 new frames the first 100 are kept and go to places 100 to 199.
        const qint64 w = FWrite.load(std::memory_order_relaxed);
        const qint64 room = FRingFrames - (w - FRead.load(std::memory_order_acquire));
        const qint64 n = std::min(Frames, room); // a full ring drops the newest
        for (qint64 f = 0; f < n; ++f) {
            float* frame = FRing.data() + ((w + f) % FRingFrames) * FChans;
            for (quint32 k = 0; k < FChans; ++k)
                frame[k] = Sample(f, k);
        }
        // Released after the samples are in place, so that Run, which acquires FWrite, never sees
        // a count ahead of its data.
        FWrite.store(w + n, std::memory_order_release);
    }

private:
    void Run()
    {
        // Blocks of 10 ms: 480 frames at 48000 Hz, 220 at 22050 Hz. The lower bound keeps a rate
        // below 100 from giving an empty block.
        const qint64 block = std::max<qint64>(1, FFreq / 100);
        std::vector<float> buf(size_t(block * FChans));
        while (FRunning) {
            const qint64 r = FRead.load(std::memory_order_relaxed);
            // Only whole blocks are handed on; a shorter rest waits for more and is left behind
            // when the recording stops.
            if (FWrite.load(std::memory_order_acquire) - r < block) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // A block that crosses the ring's end is copied in two parts. At 22050 Hz the ring has
            // 44100 frames: the block at 44000 takes 100 frames from there and the other 120 from
            // place 0.
            for (qint64 done = 0; done < block;) {
                const qint64 at = (r + done) % FRingFrames;
                const qint64 k = std::min(block - done, FRingFrames - at);
                std::memcpy(buf.data() + done * FChans, FRing.data() + at * FChans, size_t(k * FChans) * sizeof(float));
                done += k;
            }
            // The frames are in buf by now, so their room goes back to the device's callback
            // before the procedure, which may be slow, is called.
            FRead.store(r + block, std::memory_order_release);
            if (!Hand(buf.data(), block))
                FRunning = false;
        }
    }
    std::vector<float> FRing;
    qint64 FRingFrames;
    std::atomic<qint64> FWrite{0}, FRead{0};
    std::thread FThread;
};

// The device channels a recording takes: Chans of them from First on, or
// First and Second (Second -1: Chans from First).
std::vector<int> PickChannels(quint32 Chans, int First, int Second)
{
    // Chans 2 with First 3 and Second 0 gives {3, 0}; with First 2 and Second -1 it gives {2, 3}.
    // A negative First starts at 0, and Second counts only for two channels.
    std::vector<int> pick;
    if (First >= 0 && Second >= 0 && Chans == 2)
        return {First, Second};
    for (quint32 k = 0; k < Chans; ++k)
        pick.push_back(std::max(First, 0) + int(k));
    return pick;
}

// Records from a PortAudio input. PortAudio delivers a device's channels from the first on, so the
// stream is opened up to the highest one picked and the callback leaves out the others.
class TPaRecorder final : public TRingRecorder {
public:
    // The base is built before FPick, so it still reads the size of Pick before the move empties
    // it.
    TPaRecorder(PaDeviceIndex Dev, THandle Handle, TRecordProc Proc, void* User, quint32 Freq, std::vector<int> Pick,
                quint32 BufferMs)
        : TRingRecorder(Handle, Proc, User, Freq, quint32(Pick.size())), FDev(Dev), FPick(std::move(Pick)),
          FBufferMs(BufferMs)
    {
        // For the picks {2, 3} the stream needs 4 channels. Pick must not be empty, as the largest
        // element is read.
        FDevChans = *std::max_element(FPick.begin(), FPick.end()) + 1;
    }
    ~TPaRecorder() override { Stop(); }
    int Start() override
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(FDev);
        if (!info)
            return ERROR_DEVICE;
        // Covers the picks as well: a channel beyond what the device has makes FDevChans too
        // large.
        if (FDevChans > info->maxInputChannels)
            return ERROR_FORMAT;
        PaStreamParameters p{};
        p.device = FDev;
        p.channelCount = FDevChans;
        p.sampleFormat = paFloat32;
        // Without a wish for a buffer the device's own low latency is taken.
        p.suggestedLatency = FBufferMs ? double(FBufferMs) / 1000.0 : info->defaultLowInputLatency;
        if (Pa_OpenStream(&FStream, &p, nullptr, FFreq, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
            paNoError)
            return ERROR_DRIVER;
        // The thread is there before the device delivers, so the ring is emptied from the first
        // block on.
        StartThread();
        if (Pa_StartStream(FStream) != paNoError) {
            // Undoes both steps: it closes the stream and joins the thread just started.
            Stop();
            return ERROR_DRIVER;
        }
        return ERROR_OK;
    }
    // The stream goes first, so nothing is pushed any more when the thread ends. A second call
    // finds no stream and no thread and does nothing, which the destructor relies on after an
    // explicit stop.
    void Stop() override
    {
        FRunning = false;
        if (FStream) {
            Pa_StopStream(FStream);
            Pa_CloseStream(FStream);
            FStream = nullptr;
        }
        StopThread();
    }

private:
    static int Callback(const void* In, void*, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User)
    {
        auto* self = static_cast<TPaRecorder*>(User);
        const auto* in = static_cast<const float*>(In);
        // Samples come interleaved: with 4 device channels and pick 2 as the first channel, frame
        // 1 is read from in[1 * 4 + 2], which is in[6].
        if (in)
            self->Push(qint64(Frames), [&](qint64 F, quint32 K) { return in[F * self->FDevChans + self->FPick[K]]; });
        return paContinue;
    }
    PaDeviceIndex FDev;
    std::vector<int> FPick;
    quint32 FBufferMs;
    // Channels in each frame the device delivers, which can be more than the FChans recorded.
    int FDevChans = 1;
    PaStream* FStream = nullptr;
};

// Records from a JACK server as a client of its own, with a port for each
// channel taken, connected only to the device's capture port of that channel.
class TJackRecorder final : public TRingRecorder {
public:
    TJackRecorder(TJackDevice Dev, THandle Handle, TRecordProc Proc, void* User, quint32 Freq, std::vector<int> Pick)
        : TRingRecorder(Handle, Proc, User, Freq, quint32(Pick.size())), FDev(std::move(Dev)), FPick(std::move(Pick))
    {
    }
    ~TJackRecorder() override { Stop(); }
    int Start() override
    {
        // Checked before the client is opened, because the picks index Ports further down.
        for (int ch : FPick)
            if (ch >= FDev.Ports.size())
                return ERROR_FORMAT;
        QString app = QCoreApplication::applicationName();
        const int err = FClient.Open((app.isEmpty() ? QStringLiteral("Sonvero") : app) + QStringLiteral(" Input"), false,
                                     int(FPick.size()), FFreq, [this](float* const* Buffers, quint32 Frames) {
                                         // JACK gives a buffer for each port instead of
                                         // interleaved frames, hence channel first, then frame.
                                         // The picking is already done by the connections, so
                                         // FPick is not needed here.
                                         Push(qint64(Frames), [&](qint64 F, quint32 K) { return Buffers[K][F]; });
                                     });
        if (err != ERROR_OK)
            return err;
        // The picks {3, 0} connect our port 0 to the device's fourth capture port and our port 1
        // to its first.
        for (size_t k = 0; k < FPick.size(); ++k)
            FClient.Connect(int(k), FDev.Ports[FPick[k]]);
        StartThread();
        if (FClient.Start() != ERROR_OK) {
            Stop();
            return ERROR_DRIVER;
        }
        return ERROR_OK;
    }
    // The same order as for PortAudio: first the source of the samples, then the thread that hands
    // them on.
    void Stop() override
    {
        FRunning = false;
        FClient.Close();
        StopThread();
    }

private:
    TJackDevice FDev;
    std::vector<int> FPick;
    TJackClient FClient;
};

// Captures what a decoding channel gives, as fast as it gives it.
class TFakeRecorder final : public TRecorder {
public:
    // Pick: the source's channels taken, in order; empty: the first Chans
    // of them (one: all of them mixed).
    TFakeRecorder(THandle Source, THandle Handle, TRecordProc Proc, void* User, quint32 Freq, quint32 Chans,
                  std::vector<int> Pick, quint32 SrcChans)
        : TRecorder(Handle, Proc, User, Freq, Chans), FSource(Source), FPick(std::move(Pick)), FSrcChans(SrcChans)
    {
    }
    ~TFakeRecorder() override { Stop(); }
    // There is no device callback to keep short, so there is no ring either: one thread both pulls
    // from the source and calls the procedure.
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
            // The length is in bytes, 4 for each float, with the flag for float data in the same
            // argument.
            const int r = ChannelGetData(FSource, in.data(), quint32(in.size() * 4) | DATA_FLOAT);
            if (r < 0)
                break; // the source ended or went away
            // Nothing there for now, unlike the end above: try again shortly.
            if (r == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // The source may give less than a block: 1920 bytes of stereo are 240 frames, and only
            // those are handed on.
            const qint64 frames = r / qint64(4 * FSrcChans);
            for (qint64 f = 0; f < frames; ++f) {
                for (quint32 c = 0; c < FChans; ++c) {
                    // Picks beyond the source's channels wrap around: pick 3 of a stereo source
                    // takes channel 1.
                    if (!FPick.empty()) {
                        out[size_t(f * FChans + c)] = in[size_t(f * FSrcChans + quint32(FPick[c]) % FSrcChans)];
                    } else if (FChans == 1 && FSrcChans > 1) {
                        // The mean, not the sum, so the mix is never louder than the loudest
                        // channel: 0.8 and 0.4 give 0.6.
                        float s = 0;
                        for (quint32 k = 0; k < FSrcChans; ++k)
                            s += in[size_t(f * FSrcChans + k)];
                        out[size_t(f)] = s / float(FSrcChans);
                    } else {
                        // A recording with more channels than the source repeats them: four from
                        // stereo are 0, 1, 0, 1.
                        out[size_t(f * FChans + c)] = in[size_t(f * FSrcChans + (c % FSrcChans))];
                    }
                }
            }
            if (!Hand(out.data(), frames))
                break;
        }
        // Also reached when the source ended, so Running tells the truth without a Stop.
        FRunning = false;
    }
    // A handle, not a pointer: the recording does not keep its source alive.
    THandle FSource;
    std::vector<int> FPick;
    quint32 FSrcChans;
    std::thread FThread;
};

// An entry of the device list; its place there is the device number callers use. It is fake, a
// JACK client or a PortAudio input; the default entry has none of these when there is no input to
// record from.
struct TRecDevice {
    bool Fake = false;
    PaDeviceIndex Pa = paNoDevice;
    bool IsJack = false;
    TJackDevice Jack; // a JACK device: the server's client and its capture ports (none while it is gone)
    THandle Source = 0;
    QString FakeName; // a fake device's name and driver; empty: "Fake capture N", "fake:N"
    // Set by RecordInit and cleared by RecordFree, for all threads; only the choice of the current
    // device belongs to a thread.
    bool Init = false;
};

// Lock guards all that follows. It is not recursive, so it must be free whenever a recorder is
// started or stopped, as the record procedure may call functions here that take it.
struct TRecState {
    std::mutex Lock;
    bool Built = false;
    std::vector<TRecDevice> Devices;
    // The device number and the recorder of each recording. The pointer is shared so that a
    // recorder can be stopped after the lock is released.
    std::map<THandle, std::pair<int, std::shared_ptr<TRecorder>>> Recordings;
};

TRecState& State()
{
    static TRecState s;
    return s;
}

// Lock held. Fills the list once: the default device at 0, then PortAudio's inputs, then JACK's.
// With PortAudio inputs 3 and 5 and one JACK client, these become devices 1, 2 and 3.
void BuildLocked(TRecState& S)
{
    if (S.Built)
        return;
    S.Built = true;
    const auto& inputs = PaInputs();
    TRecDevice def;
    // Entry 0 is there even without inputs, so that the numbers of the others do not depend on it.
    // PortAudio is asked for its default only when it gave any input.
    def.Pa = inputs.empty() ? paNoDevice : Pa_GetDefaultInputDevice();
    S.Devices.insert(S.Devices.begin(), def);
    int at = 1;
    for (PaDeviceIndex i : inputs) {
        // JACK's inputs are ours (below), as its outputs are.
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (api && api->type == paJACK)
            continue;
        TRecDevice d;
        d.Pa = i;
        S.Devices.insert(S.Devices.begin() + at++, d);
    }
    std::vector<TJackDevice> outputs, jackInputs;
    ListJackDevices(outputs, jackInputs);
    for (TJackDevice& j : jackInputs) {
        TRecDevice d;
        d.IsJack = true;
        d.Jack = std::move(j);
        S.Devices.insert(S.Devices.begin() + at++, d);
    }
}

// Lock held, the list built.
void TakeJackInputs(TRecState& S, std::vector<TJackDevice> Inputs)
{
    // Clients are matched by name. One that is gone keeps its entry and only loses its ports,
    // since threads and recordings hold device numbers that must not shift.
    for (TRecDevice& d : S.Devices) {
        if (!d.IsJack)
            continue;
        auto it = std::find_if(Inputs.begin(), Inputs.end(),
                               [&](const TJackDevice& J) { return J.Client == d.Jack.Client; });
        d.Jack.Ports = it == Inputs.end() ? QStringList() : it->Ports;
        // What is left in Inputs after the loop are clients not yet listed.
        if (it != Inputs.end())
            Inputs.erase(it);
    }
    for (TJackDevice& j : Inputs) {
        TRecDevice d;
        d.IsJack = true;
        d.Jack = std::move(j);
        // At the end, behind any fake devices, so the existing numbers stay.
        S.Devices.push_back(d);
    }
}

// The device this thread chose with RecordInit or RecordSetDevice; -1 before that.
thread_local int tlsRecDevice = -1;

} // namespace

// Returns the number of the new device. The list is built first, so fake devices come after the
// real ones found then.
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
    std::unique_lock g(s.Lock);
    BuildLocked(s);
    if (Device >= 0 && size_t(Device) < s.Devices.size() && s.Devices[size_t(Device)].IsJack) {
        // Its ports as the server has them now (not under the lock: a round
        // trip to the server).
        g.unlock();
        std::vector<TJackDevice> outputs, inputs;
        ListJackDevices(outputs, inputs);
        g.lock();
        TakeJackInputs(s, std::move(inputs));
    }
    // Tested only now, with the lock taken again, because the refresh may have added this device's
    // ports or taken them away. A device with no fake source, no PortAudio index and no ports has
    // nothing to record from.
    if (Device < 0 || size_t(Device) >= s.Devices.size() ||
        (!s.Devices[size_t(Device)].Fake && s.Devices[size_t(Device)].Pa == paNoDevice &&
         s.Devices[size_t(Device)].Jack.Ports.isEmpty())) {
        SetLastError(ERROR_DEVICE);
        return false;
    }
    // Set before the test for a second call: a thread that gets ERROR_ALREADY has this device as
    // its current one all the same.
    tlsRecDevice = Device;
    if (s.Devices[size_t(Device)].Init) {
        SetLastError(ERROR_ALREADY);
        return false;
    }
    s.Devices[size_t(Device)].Init = true;
    SetLastError(ERROR_OK);
    return true;
}

// Changes the current device of the calling thread only; the device must have been initialised, by
// whichever thread.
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
        const TChannelPtr src = FindChannel(d.Source);
        Info.flags = DEVICE_ENABLED;
        Info.chans = src ? src->Format.Chans : 0; // none once its source is gone
    } else if (d.IsJack) {
        Info.name = d.Jack.Client;
        Info.driver = JackDriverPrefix() + d.Jack.Client;
        Info.flags = DEVICE_ENABLED;
        Info.chans = quint32(d.Jack.Ports.size());
    } else if (const PaDeviceInfo* pi = d.Pa == paNoDevice ? nullptr : Pa_GetDeviceInfo(d.Pa)) {
        // Device 0 is called "Default", while its driver text below still names the real device
        // behind it.
        Info.name = Device == 0 ? QStringLiteral("Default") : QString::fromUtf8(pi->name);
        const PaHostApiInfo* api = Pa_GetHostApiInfo(pi->hostApi);
        Info.driver = (api ? QString::fromUtf8(api->name) : QString()) + QLatin1Char(':') + QString::fromUtf8(pi->name);
        Info.flags = DEVICE_ENABLED | (Device == 0 ? DEVICE_DEFAULT : 0);
        Info.chans = quint32(std::max(0, pi->maxInputChannels));
    } else {
        // No default input: the entry is listed, but without DEVICE_ENABLED.
        Info.name = QStringLiteral("Default");
    }
    if (d.Init)
        Info.flags |= DEVICE_INIT;
    SetLastError(ERROR_OK);
    return true;
}

// Starts a recording on the calling thread's device. A Freq or Chans of 0 takes what the device
// offers. Returns the handle of the recording, or 0 with the error set.
THandle RecordStart(quint32 Freq, quint32 Chans, quint32 Flags, TRecordProc Proc, void* User, int FirstChan,
                    int SecondChan, quint32 BufferMs)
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
        // Nothing is resampled here, so a fake device records only at its source's rate.
        if (freq != src->Format.Freq) {
            SetLastError(ERROR_FORMAT);
            return 0;
        }
    } else if (d.IsJack) {
        const quint32 server = JackServerRate();
        if (!server || d.Jack.Ports.isEmpty()) {
            SetLastError(ERROR_DEVICE);
            return 0;
        }
        // A JACK server runs at one rate for all its clients, so any other is refused.
        if (freq && freq != server) {
            SetLastError(ERROR_FORMAT);
            return 0;
        }
        freq = server;
        // At most stereo unless asked for more: 8 ports give 2 channels, a single port gives 1.
        if (!chans)
            chans = quint32(std::min<qsizetype>(2, d.Jack.Ports.size()));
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
    // The channel gives the handle a format and a play state that FindChannel can find; the
    // recorder itself is kept in Recordings.
    auto c = std::make_shared<TChannel>(h, -1, fmt, SAMPLE_FLOAT);
    c->Dummy = false;
    std::shared_ptr<TRecorder> rec;
    std::vector<int> pick = PickChannels(chans, FirstChan, SecondChan);
    // Without a FirstChan a fake device gets an empty pick, which lets it mix all source channels
    // when one is recorded; PickChannels would have given channel 0 alone.
    if (d.Fake)
        rec = std::make_shared<TFakeRecorder>(d.Source, h, Proc, User, freq, chans,
                                              FirstChan >= 0 ? std::move(pick) : std::vector<int>(), srcChans);
    else if (d.IsJack)
        rec = std::make_shared<TJackRecorder>(d.Jack, h, Proc, User, freq, std::move(pick));
    else
        rec = std::make_shared<TPaRecorder>(d.Pa, h, Proc, User, freq, std::move(pick), BufferMs);
    // Registered and listed before Start, because the procedure can be called with this handle
    // before RecordStart returns.
    RegisterChannel(c);
    s.Recordings[h] = {dev, rec};
    // Opening a device can take long, and the procedure may call back into functions that need the
    // lock.
    g.unlock();
    const int err = rec->Start();
    if (err != ERROR_OK) {
        // Takes back both entries, so a failed start leaves no handle behind.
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

// Before the first use there is no list to update. BuildLocked then asks the JACK server itself,
// and Inputs is not needed.
void RefreshRecordingDevices(std::vector<TJackDevice> Inputs)
{
    TRecState& s = State();
    std::lock_guard g(s.Lock);
    if (s.Built)
        TakeJackInputs(s, std::move(Inputs));
    else
        BuildLocked(s);
}

// ChannelStop and StreamFree of a recording; false when Handle is none.
bool RecordStopChannel(THandle Handle, bool Free)
{
    // Keeps the recorder alive once its entry is erased and the lock released.
    std::shared_ptr<TRecorder> rec;
    {
        TRecState& s = State();
        std::lock_guard g(s.Lock);
        auto it = s.Recordings.find(Handle);
        if (it == s.Recordings.end())
            return false;
        rec = it->second.second;
        // A mere stop keeps the entry, so RecordRunning still knows the handle.
        if (Free)
            s.Recordings.erase(it);
    }
    // Outside the lock: Stop joins the recording thread, whose procedure may just be waiting for
    // that lock, and both would wait for ever.
    rec->Stop();
    if (const TChannelPtr c = FindChannel(Handle))
        c->PlayState = ACTIVE_STOPPED;
    if (Free)
        UnregisterChannel(Handle);
    return true;
}

// False when Handle is no recording; Running is left as it was then.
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

// Gives up the calling thread's device and frees each recording on it, whichever thread started
// it.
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
        // Only collected here: RecordStopChannel takes the lock itself and erases from this map,
        // which would break the loop.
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
