/*
 * Keeps the process-wide table of output devices, in which a device number is an index into a list
 * of slots, and turns a slot into a running output. The table is filled at the first question that
 * needs it; JACK refreshes and added sinks only append, so a number keeps its meaning. DeviceInit
 * picks a backend for the slot's kind, opens it and stores the output; play, stop, route and info
 * calls then fetch that output through DevOf. One plain mutex guards the slots, while work on an
 * output is mostly done after it is released, on a shared pointer that keeps the output alive.
 */
#include "platform/audiolib/sv_audiodevice.h"

#include "platform/audiolib/sv_audiodevice_internal.h"
#include "platform/audiolib/sv_audiojack.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace svaudio {

quint32 GetConfig(quint32 Option);

namespace detail {

namespace {

// Default is slot 1 and names no fixed device: the code asks PaDevices().DefaultOut each time it
// needs one. NullSink and WavSink slots come from AddSinkDevice alone.
enum class TKind { NoSound, Default, Pa, Jack, NullSink, WavSink };

// Init and Dev go together except for device 0, which can be initialised but has no output, so
// DevOf gives null for it.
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
    // Wav and Null do not own: they point at the backend inside Dev and are to be used only while
    // Init is set.
    TWavSink* Wav = nullptr;
    TNullSink* Null = nullptr;
};

// Lock covers every member, the slots' contents included. Appending can move the slots in memory,
// so a TSlot pointer must be fetched again after the lock was let go.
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
    // Slot 0 may be there already, even initialised, when device 0 was used first; resize keeps it
    // as it is.
    T.Slots.resize(2);
    T.Slots[0].Kind = TKind::NoSound;
    T.Slots[1].Kind = TKind::Default;
    // Numbers follow this order: with three PortAudio outputs that are not JACK's, they become
    // devices 2 to 4 and the first JACK device becomes 5.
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
        // An empty port list makes MaxChansOf give 0 and DeviceInit answer ERROR_DEVICE until a
        // later listing brings the ports back.
        s.Jack.Ports = it == Outputs.end() ? QStringList() : it->Ports;
        // What was matched is taken out, so the loop below sees new clients only. With A known at
        // slot 3 as the last slot and a listing of A and B, A keeps 3 and B becomes 4.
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

// Lock held, and the pointer is good only as long as it stays held and no slot is appended. Null
// for a number outside the table; any number but 0 builds the table first.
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
        // The server dictates the rate, so the one asked for counts only when no server answers.
        const quint32 server = JackServerRate();
        return server ? server : Freq; // no server: the open says so
    }
    const PaDeviceIndex d = S.Kind == TKind::Default ? PaDevices().DefaultOut : S.Pa;
    const PaDeviceInfo* info = d == paNoDevice ? nullptr : Pa_GetDeviceInfo(d);
    // With no device to ask, the rate goes back unchanged, so this case is not mistaken for a
    // refused rate.
    if (!info)
        return Freq;
    PaStreamParameters p{};
    p.device = d;
    p.channelCount = int(Chans);
    p.sampleFormat = paFloat32;
    p.suggestedLatency = info->defaultHighOutputLatency;
    // The question includes the channel count: a rate passes only if the device takes it with that
    // many channels.
    if (Pa_IsFormatSupported(nullptr, &p, Freq) == paFormatIsSupported)
        return Freq;
    const quint32 own = quint32(std::lround(info->defaultSampleRate));
    // For example 96000 is asked of a device that takes only its default 48000: the result is
    // 48000. An own rate under 8000 is refused, in line with DeviceInit's lower limit.
    return own >= 8000 && Pa_IsFormatSupported(nullptr, &p, own) == paFormatIsSupported ? own : 0;
}

std::shared_ptr<TOutputDev> DevOf(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    // The caller shares ownership, so a DeviceClose on another thread cannot destroy the output
    // under it.
    return s && s->Init ? s->Dev : nullptr;
}

} // namespace

void TOutputDev::NotifyLost(int Device, quint32 How)
{
    TDeviceNotifyProc proc;
    void* user;
    {
        // The procedure and its user pointer are copied out and called without the lock: a
        // callback that calls back into the device functions would otherwise block on this mutex,
        // which is not recursive.
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        proc = t.Notify;
        user = t.NotifyUser;
    }
    qCWarning(lcAudioLib, "output device %d lost (%s)", Device, How == DEVICE_NOTIFY_DISABLED ? "gone" : "failed");
    if (proc)
        GuardedCall("Device notification", [&] { proc(Device, How, user); });
}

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
    // Answered without SlotOf, so that asking creates no slot.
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
        // The default entry is listed even when the system has no default output; it then lacks
        // DEVICE_ENABLED.
        Info.flags = d == paNoDevice ? 0 : DEVICE_ENABLED | DEVICE_DEFAULT;
        break;
    }
    case TKind::Pa:
        Info.name = PaName(s->Pa);
        Info.driver = PaDriver(s->Pa);
        // The default device's own entry carries DEVICE_DEFAULT as well, so two numbers can bear
        // that flag: 1 and this one.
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

// Init is set only after the output has opened, so a failed call leaves the device uninitialised
// and it can be tried again. The slot keeps the rate it really uses, for DeviceFreq.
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
        // TakeJackDevices may have appended slots and moved them, and another thread may have
        // initialised this one while the lock was free; hence the second look at Init.
        s = SlotOf(t, Device);
        if (s->Init)
            return ERROR_ALREADY;
        if (s->Jack.Ports.isEmpty())
            return ERROR_DEVICE;
    }
    s->Freq = Freq ? Freq : 44100;
    // Device 0 is done here, before the rate and channel checks: it accepts any values and gets no
    // backend.
    if (s->Kind == TKind::NoSound) {
        s->Init = true;
        return ERROR_OK;
    }
    if (s->Freq < 8000 || s->Freq > 384000)
        return ERROR_FREQ;
    // The default of two is checked like a request: 0 on a device with one channel gives
    // ERROR_SPEAKER.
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
    // At most one of these is set again below, and SinkSetLost tells the kinds of sink apart by
    // which one it is.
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
        // The plain pointer is taken before the move, after which the output owns the sink.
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
    // Sinks or JACK devices may have been appended during the open, so the old pointer may no
    // longer hold.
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
        // Once the output is out of the slot, DevOf gives null to new callers. Close then runs
        // without the table lock, which NotifyLost takes too. A device that is not open passes
        // through with nothing to close.
        dev = std::move(s->Dev);
        s->Wav = nullptr;
        s->Null = nullptr;
    }
    if (dev)
        dev->Close();
}

int DeviceStop(int Device)
{
    // No output means nothing to stop, which counts as success. The device stays initialised.
    if (const auto dev = DevOf(Device))
        dev->StopOutput();
    return ERROR_OK;
}

quint32 DeviceFreq(int Device)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    const TSlot* s = SlotOf(t, Device);
    // The rate in use, not the one asked for: 48000 after a request for 96000 that the device did
    // not take. A device never initialised says 44100, an unknown one 0.
    return s ? s->Freq : 0;
}

int DevicePlay(const TChannelPtr& C, bool Restart)
{
    const auto dev = DevOf(C->Device);
    if (!dev)
        return C->Device == 0 ? ERROR_OK : ERROR_INIT; // device 0 plays nothing
    // Set before Play, so that code reached from there already finds the channel playing.
    C->PlayState = ACTIVE_PLAYING;
    return dev->Play(C, Restart);
}

quint32 OutputBufferMs(bool Say)
{
    // Both settings are clamped first. A buffer of 100 ms with a period of 100 ms gives 200; 500
    // ms with the same period stays 500.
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
    // Pairs count from 1, and 0 is taken as the first. Pair 2 gives channels 2 and 3; with
    // SPEAKER_RIGHT it gives Left 3 and Right -1, which means mono on Left. SPEAKER_LEFT wins when
    // both flags are set.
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
    // Only the state changes; the output is not called, and the channel stays known to it until
    // DeviceForget.
    C->PlayState = ACTIVE_STOPPED;
}

void DeviceForget(TChannel* C)
{
    // Decoding channels and those of device 0 are not played by an output, so there is nothing to
    // forget.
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
    // Must come before the append: in an empty table the sink would land on index 0, which Build
    // then makes the no-sound device.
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
        // Holding dev keeps the sink behind wav alive once the lock is released.
        dev = s->Dev;
        wav = s->Wav;
    }
    // The sink's clock is the caller's: wait for the feeder to be ahead.
    const qint64 want = std::min<qint64>(Frames, qint64(dev->Freq()) * dev->BufferMs() / 1000);
    // Each wait has its own limit of two seconds. When it runs out, rendering goes on with what is
    // buffered instead of failing.
    auto waitFor = [&](qint64 N) {
        const auto until = Clock::now() + std::chrono::seconds(2);
        while ((dev->Buffered() < N || dev->BackfillPending()) && Clock::now() < until) {
            dev->Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // The first wait is for the whole request or a full buffer, whichever is less. At 48000 Hz
    // with 200 ms, a request for 20000 frames waits for 9600, then renders 19 blocks of 1024 and
    // one of 544.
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
    // Neither pointer is set for a sound card or JACK, which cannot be marked lost this way. The
    // table lock stays held through the store, so DeviceClose cannot take the sink away meanwhile.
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
    // Runs with the table lock held, so Set must not call anything that takes it.
    Set(*s);
    return true;
}

} // namespace

bool SinkSetAbsent(int Device, bool Absent)
{
    // Looked at by DeviceInit only; an output that is already open plays on.
    return WithSink(Device, [&](TSlot& S) { S.Absent = Absent; });
}

bool SinkSetOnlyFreq(int Device, quint32 Freq)
{
    // Takes effect at the next DeviceInit through OwnRate: a sink set to 48000 and asked for 44100
    // opens at 48000. 0 lifts the limit.
    return WithSink(Device, [&](TSlot& S) { S.OnlyFreq = Freq; });
}

void RefreshDeviceList()
{
    std::vector<TJackDevice> outputs, inputs;
    // Listed before the lock is taken, since it is a round trip to the server. PortAudio's slots
    // are not read again once the table is built.
    ListJackDevices(outputs, inputs);
    {
        TTable& t = Table();
        std::lock_guard g(t.Lock);
        if (t.Built)
            TakeJackDevices(t, outputs);
        else
            Build(t);
    }
    // Called after the table lock is released, with the inputs of the same listing.
    RefreshRecordingDevices(inputs);
}

bool SetDeviceClientName(int Device, const QString& Name)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TSlot* s = SlotOf(t, Device);
    if (!s)
        return false;
    // Used at the next DeviceInit of a JACK device; a client already open keeps its name. An empty
    // name goes back to the application's.
    s->ClientName = Name;
    return true;
}

void SetDeviceNotify(TDeviceNotifyProc Proc, void* User)
{
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    // Both change under one lock, so NotifyLost cannot pair a new procedure with the old user
    // pointer.
    t.Notify = Proc;
    t.NotifyUser = User;
}

bool DeviceGetOutputInfo(int Device, TOutputInfo& Info)
{
    const auto dev = DevOf(Device);
    // Device 0 ends here even when initialised, as it has no output to describe.
    if (!dev) {
        SetLastError(ERROR_INIT);
        return false;
    }
    Info.chans = dev->Chans();
    Info.bufferMs = dev->BufferMs();
    Info.latencyMs = dev->LatencyMs();
    // Frames to milliseconds: 9600 frames at 48000 Hz are 200 ms.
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
    // Mono is asked for with Right -1, not by naming one channel twice. ERROR_INIT means the
    // device is not open, ERROR_SPEAKER that the route does not suit it.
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
    // 0 also stands for a device that is not open, so it does not show that one is running.
    return dev ? dev->Underruns() : 0;
}

} // namespace svaudio
