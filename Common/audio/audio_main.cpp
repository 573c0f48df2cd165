/*
 * Connects decode mixers to the output devices that the settings name for the program's roles, and
 * holds the microphone and line-input objects. InitMixer builds the mixer graph on device 0;
 * InitOutput then opens one role through OpenRegular, OpenDedicated or OpenJack, chosen by method,
 * and leaves the outcome in the role's InitResult. FreeOutput closes a role and frees its device
 * once no other role plays there. A device notification is queued to the main thread and ends in
 * DeviceLost, which closes the roles on the device and has ScheduleReopen bring the main and
 * monitor roles back. FSplitterLock guards the output table and is not held while the open helpers
 * call the layer.
 */
#include "Common/audio/audio_main.h"

#include "Common/audio/nvinput.h"
#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

TAudio* Audio = nullptr;

namespace {

using namespace svaudio;

TErrorReportCallback GErrorCallback;

// The device lists that settings look devices up in, from the layer's own.
class TLayerDevices final : public TSoundDeviceEnumerator {
public:
    bool GetDevice(TSoundMethod Method, bool Recording, int Index, TSoundDeviceInfo& Info) const override
    {
        TDeviceInfo d;
        switch (Method) {
        case smDirectSound:
            // Playback and recording devices are separate lists in the layer, so the same index
            // names a different device in each.
            if (Recording ? !RecordGetDeviceInfo(Index, d) : !GetDeviceInfo(Index, d))
                return false;
            Info.Id = d.driver;
            Info.Name = d.name;
            Info.IsInput = Recording;
            Info.Enabled = d.flags & DEVICE_ENABLED;
            return true;
        case smWASAPI: {
            // Every output device (the layer's index), then every recording device.
            const int outputs = OutputCount();
            // With 3 outputs, indexes 0 to 2 are outputs, and index 3 becomes recording device 0
            // by the subtraction below.
            const bool input = Index >= outputs;
            if (input ? !RecordGetDeviceInfo(Index - outputs, d) : !GetDeviceInfo(Index, d))
                return false;
            Info.Id = d.driver;
            Info.Name = d.name;
            Info.IsInput = input;
            Info.Enabled = d.flags & DEVICE_ENABLED;
            Info.Loopback = false;
            return true;
        }
        case smASIO: {
            // Inputs and outputs each in their own list, as the settings look them up.
            const int dev = Recording ? JackRecordingDevice(Index) : JackOutputDevice(Index);
            // dev is -1 when there is no JACK device at that position, and the test comes first so
            // that -1 is not passed on to the layer.
            if (dev < 0 || (Recording ? !RecordGetDeviceInfo(dev, d) : !GetDeviceInfo(dev, d)))
                return false;
            Info.Id = d.driver;
            Info.Name = d.name;
            Info.IsInput = Recording;
            return true;
        }
        }
        return false;
    }
    // Probes upward from 0 until the layer refuses an index, so it relies on the layer's indexes
    // having no gaps. It counts afresh at each call, which keeps the border between outputs and
    // inputs right after the device list changes.
    static int OutputCount()
    {
        TDeviceInfo d;
        int n = 0;
        while (GetDeviceInfo(n, d))
            ++n;
        return n;
    }
};

// PortAudio names its JACK host "JACK Audio Connection Kit".
bool IsJackDriver(const QString& Driver)
{
    return Driver.startsWith(QStringLiteral("JACK"));
}

// LayerSoundDevices and the TAudio constructor hand out its address, so it lives as long as the
// program.
TLayerDevices GLayerDevices;

// The device channels a role plays on: its speaker flags, or on JACK its
// channel pair (lower, higher); one channel, or both the same: mono there.
void RouteOf(const TOutputDevice* D, int& Left, int& Right)
{
    if (D->Method != 2) {
        SpeakerChannels(D->Speakers, Left, Right);
        return;
    }
    const int a = D->Chan1, b = D->Chan2;
    if (a < 0 || b < 0 || a == b) {
        // Chan1 = 3 with Chan2 = -1 gives Left 3; with both at -1 the 0 in the list makes it
        // channel 0. Right = -1 tells the callers that there is one channel.
        Left = std::max({a, b, 0});
        Right = -1;
    } else {
        // Chan1 = 5 with Chan2 = 2 gives Left 2 and Right 5, so the order in the settings does not
        // swap the sides.
        Left = std::min(a, b);
        Right = std::max(a, b);
    }
}

// The output volume in percent as a gain: linear, or with Lg that many dB
// below full (percent - 100 dB), 0 staying silent.
float OutputGain(int AVolume, bool Lg)
{
    // With Lg a volume of 80 gives 10^(-20/20) = 0.1, without it 0.8. Volume 0 skips the curve,
    // which would give 0.00001 instead of silence.
    if (Lg && AVolume != 0)
        return float(std::pow(10.0, (AVolume - 100) / 20.0));
    return float(AVolume) / 100;
}

// The program's TAudio objects (main thread), each with its serial, so a
// late notification never reaches one that is gone.
std::vector<std::pair<TAudio*, quint64>> GLiveAudio;
// Goes up with each TAudio created, so an object built at the address of a deleted one still
// differs from it by its serial.
quint64 GAudioSerial = 0;

// Calls Step on A when it is still alive.
template <class F>
void WhenAlive(TAudio* A, quint64 Serial, F&& Step)
{
    for (const auto& [a, serial] : GLiveAudio)
        if (a == A && serial == Serial) {
            // Returns right after Step, because Step can run program callbacks that change
            // GLiveAudio, and the loop must not go on over a changed list.
            Step();
            return;
        }
}

void DeviceNotify(int Device, quint32 Notify, void*)
{
    if (Notify != DEVICE_NOTIFY_LOST && Notify != DEVICE_NOTIFY_DISABLED)
        return;
    // Nothing of the outputs is touched here: the main thread takes it, for
    // every TAudio (each knows which of its roles played there).
    QueueInMainThread([Device, Notify] {
        // Works on a copy, as a DeviceLost call can lead to a TAudio being created or deleted;
        // WhenAlive checks each pair against the current list before the call.
        const auto live = GLiveAudio;
        for (const auto& [a, serial] : live)
            WhenAlive(a, serial, [&, a = a] { a->DeviceLost(Device, Notify == DEVICE_NOTIFY_DISABLED); });
    });
}

} // namespace

const TSoundDeviceEnumerator* LayerSoundDevices()
{
    return &GLayerDevices;
}

namespace {

// The AIndex-th JACK device of a list that Info reads from First on.
int NthJackDevice(bool (*Info)(int, TDeviceInfo&), int First, int AIndex)
{
    TDeviceInfo d;
    // k advances only on JACK devices, since the driver test comes first. With JACK devices at 2
    // and 4, AIndex 1 returns 4. A negative AIndex matches nothing, so the result is -1.
    for (int i = First, k = 0; Info(i, d); ++i)
        if (IsJackDriver(d.driver) && k++ == AIndex)
            return i;
    return -1;
}

} // namespace

// The search starts at 1 because output 0 is the no-sound device. A found device is therefore at
// least 1, and OpenJack counts on that when it refuses 0 and below.
int JackOutputDevice(int AIndex)
{
    return NthJackDevice(&GetDeviceInfo, 1, AIndex);
}

// Recording devices are searched from 0, so 0 is a real result here and only a negative value
// means none.
int JackRecordingDevice(int AIndex)
{
    return NthJackDevice(&RecordGetDeviceInfo, 0, AIndex);
}

QString GetOutputRoleName(int ARole)
{
    static const char* const names[] = {"Main", "Monitor", "Prelisten", "Jingles", "Cart", "AUX1", "AUX2"};
    if (ARole >= 0 && ARole < 7)
        return QString::fromLatin1(names[ARole]);
    // Roles beyond the seven named ones still get a readable name for reports and client names:
    // role 7 is "Device 7".
    return QStringLiteral("Device %1").arg(ARole);
}

void CheckBassError(const QString& AContext)
{
    // Reads the layer's last error, so the check has to follow the call it is meant for before
    // another layer call replaces the code.
    const int code = ErrorGetCode();
    // ERROR_ALREADY passes because opening something that is open already leaves it usable.
    if (code != ERROR_OK && code != ERROR_ALREADY)
        throw EAudioException(code, QStringLiteral("%d ") + AContext);
}

void LoadBassPlugins(const QString& AFolder, bool AKeepList)
{
    Q_UNUSED(AKeepList);
    const QString font = QDir(AFolder).filePath(QStringLiteral("ChoriumRevA.SF2"));
    SetMidiSoundFont(QFileInfo(font).isFile() ? font : QString());
}

void TSplitter::BufferReset() const
{
    Split_StreamReset(Handle);
}

TAudio::TAudio(TSystemIni* ASystemIni, TErrorReportCallback AReportErrorCb)
    : FSystemIni(ASystemIni), FReportError(std::move(AReportErrorCb))
{
    // Without settings from the caller the object creates its own, and FDefaultSystemIni tells the
    // destructor to delete them. Settings that were passed in stay the caller's.
    if (!FSystemIni) {
        FSystemIni = new TSystemIni();
        FDefaultSystemIni = true;
    }
    if (!SoundDeviceEnumerator())
        SetSoundDeviceEnumerator(&GLayerDevices);
    // Device 0 comes up first because the mixers and decode splits are created with it selected.
    // They then do not sit on an output device that FreeOutput may free.
    Init(0, quint32(FSystemIni->MixerFreq), 0);
    SetDevice(0);
    GErrorCallback = FReportError;
    // Library configuration: floating-point DSP, 20 ms blocks.
    SetConfig(CONFIG_FLOATDSP, 1);
    SetConfig(CONFIG_UPDATEPERIOD, 20);
    // Registered before the notification is installed, so that the first notification already
    // finds this object in the list.
    GLiveAudio.emplace_back(this, ++GAudioSerial);
    SetDeviceNotify(&DeviceNotify, nullptr);
}

TAudio::~TAudio()
{
    // Set before anything is taken down, so that a DeviceLost or a re-open step reaching this
    // object during destruction returns at once.
    FDestroying = true;
    GLiveAudio.erase(std::remove_if(GLiveAudio.begin(), GLiveAudio.end(), [this](const auto& L) { return L.first == this; }),
                     GLiveAudio.end());
    // The notification serves every TAudio in the list, so it is removed only with the last one.
    if (GLiveAudio.empty())
        SetDeviceNotify(nullptr, nullptr);
    FMics.clear();
    FLineIns.clear();
    for (quint32* m : {&FMainMixer, &FMicMixer, &FMusicMixer, &FMicMixerSplit, &FMainMixerDSPChan}) {
        if (*m)
            StreamFree(*m);
        *m = 0;
    }
    std::vector<int> devices;
    {
        // Under the lock the streams are freed and the device numbers are collected; the devices
        // themselves follow below, after the streams that play on them.
        std::unique_lock g(FSplitterLock);
        for (size_t i = 0; i < FOutputs.size(); ++i) {
            if (FOutputs[i].Splitter)
                StreamFree(FOutputs[i].Splitter);
            if (FOutputs[i].Handle)
                StreamFree(FOutputs[i].Handle);
            // Leaves out -1, which means no device, and the no-sound device 0.
            if (i < FOpenDevice.size() && FOpenDevice[i] > 0)
                devices.push_back(FOpenDevice[i]);
        }
        FOutputs.clear();
        FOpenDevice.clear();
    }
    // Free acts on the selected device, so it runs only when the selection worked. A device shared
    // by two roles is in the list twice, and the second round must not free whatever was selected
    // before.
    for (int d : devices)
        if (SetDevice(d))
            Free();
    SetDevice(0);
    if (Audio == this)
        Audio = nullptr;
    if (FDefaultSystemIni)
        delete FSystemIni;
}

void TAudio::ReportError(const QString& Text) const
{
    if (FReportError)
        FReportError(Text);
}

void TAudio::InitMixer()
{
    // Creates the graph on device 0, so that closing an output device does not take the mixers
    // with it.
    SetDevice(0);
    const quint32 freq = quint32(FSystemIni->MixerFreq);
    FMainMixer = Mixer_StreamCreate(freq, 2, STREAM_DECODE | SAMPLE_FLOAT);
    // With ProduceSilence the music mixer goes on delivering data when it has no source.
    // UpdateMixerFlags changes this later on the same handle.
    FMusicMixer =
        Mixer_StreamCreate(freq, 2, STREAM_DECODE | SAMPLE_FLOAT | (FSystemIni->ProduceSilence ? MIXER_NONSTOP : 0));
    FMicMixer = Mixer_StreamCreate(freq, 2, STREAM_DECODE | SAMPLE_FLOAT);
    // The microphones reach the main mixer through this split, so MicLocalMute silences just this
    // branch. FMicMixer itself keeps its level for whatever else reads it.
    FMicMixerSplit = Split_StreamCreate(FMicMixer, STREAM_DECODE | SAMPLE_FLOAT, nullptr);
    if (FSystemIni->MicLocalMute)
        ChannelSetAttribute(FMicMixerSplit, ATTRIB_VOL, 0);
    Mixer_StreamAddChannel(FMainMixer, FMicMixerSplit, 0);
    Mixer_StreamAddChannel(FMainMixer, FMusicMixer, 0);
    // This stream is not played. It carries effects, and MainDspProc sends the mix through it
    // block by block.
    FMainMixerDSPChan = StreamCreate(freq, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
    // Has to follow the creation of both mixers and the dummy stream: it sets its DSP on one of
    // the mixers, and the callback reads from the dummy stream.
    SetMainDSP();
    FMixerStart = QDateTime::currentMSecsSinceEpoch();
    // SwitchFilter adds an effect only when the handle is 0, so handles left from an earlier mixer
    // would keep the filters off the new one.
    FLPF = FHPF = 0;
    AddLPF();
    AddHPF();
}

void TAudio::MainDspProc(quint32, quint32, void* Buffer, quint32 Length, void* User)
{
    // The dummy stream's own effects and DSPs process the block in place.
    ChannelGetData(static_cast<TAudio*>(User)->FMainMixerDSPChan, Buffer, Length);
}

void TAudio::SetMainDSP()
{
    // FMainDSPChan still names the channel the old DSP was set on, so the DSP is removed before a
    // new channel is chosen. This lets the method be called again after the setting changes.
    if (FMainDSP)
        ChannelRemoveDSP(FMainDSPChan, FMainDSP);
    // On the music mixer the processing leaves the microphones out; on the main mixer, where the
    // microphone split joins in, it covers them too.
    FMainDSPChan = FSystemIni->SeparateMicAndMusicDSP ? FMusicMixer : FMainMixer;
    FMainDSP = FMainDSPChan ? ChannelSetDSP(FMainDSPChan, &MainDspProc, this, 2) : 0;
}

namespace {

// Brings a filter to the wanted state: adds the effect when it is on but missing, removes it when
// it is off, and writes the parameters as long as the effect exists. Calling it again with a new
// cut-off thus changes the filter in place. Fx belongs to the caller, and 0 means no filter.
void SwitchFilter(quint32 Mixer, quint32& Fx, bool On, int Filter, int CutOff)
{
    if (!Mixer)
        return;
    if (On && !Fx)
        Fx = ChannelSetFX(Mixer, FX_BQF, 900);
    else if (!On && Fx) {
        ChannelRemoveFX(Mixer, Fx);
        Fx = 0;
    }
    if (Fx) {
        TFXBqf p;
        p.lFilter = Filter;
        // A cut-off of 0 or less in the settings becomes 1, so the filter gets a positive
        // frequency.
        p.fCenter = float(std::max(CutOff, 1));
        p.fGain = 0;
        p.fBandwidth = 2.0f;
        p.fQ = 0;
        p.fS = 0;
        p.lChannel = FX_CHANALL;
        FXSetParameters(Fx, &p);
    }
}

} // namespace

// Also removes or updates the filter, following UseLPF, so it is the call to make after these
// settings change. With neither PlayerSettings nor PlayerIni set, the filter stays as it is.
void TAudio::AddLPF()
{
    const TPlayerIni* p = PlayerSettings ? PlayerSettings : PlayerIni;
    if (p)
        SwitchFilter(FMainMixer, FLPF, p->UseLPF, BQF_LOWPASS, p->LPFCutOffFreq);
}

// Keeps a handle of its own, so both filters can sit on the main mixer together and be switched
// separately.
void TAudio::AddHPF()
{
    const TPlayerIni* p = PlayerSettings ? PlayerSettings : PlayerIni;
    if (p)
        SwitchFilter(FMainMixer, FHPF, p->UseHPF, BQF_HIGHPASS, p->HPFCutOffFreq);
}

// The last argument limits the change to MIXER_NONSTOP, which leaves the mixer's other flags
// alone.
void TAudio::UpdateMixerFlags()
{
    // On the mixer itself: whoever holds its handle (an engine, a split)
    // keeps a live one.
    if (FMusicMixer)
        ChannelFlags(FMusicMixer, FSystemIni->ProduceSilence ? MIXER_NONSTOP : 0, MIXER_NONSTOP);
}

// Grows the four per-role tables together and does not shrink them, so a role index that fits one
// fits the others. The caller must hold FSplitterLock exclusively, because a resize moves the
// entries that Outputs() copies.
void TAudio::SizeTable()
{
    const size_t n = size_t(FSystemIni->OutputDevice->Count());
    if (FOutputs.size() < n) {
        FOutputs.resize(n);
        FOpenDevice.resize(n, -1);
        FRoleMixer.resize(n, 0);
        FReopen.resize(n, 0);
    }
}

bool TAudio::IsRegularOutput(int Method, TOutputDevType DevType, bool IsDefault) const
{
    // What remains for OpenDedicated is method 1 on a device other than the default, for a role
    // that is not odRegular. SetVolume repeats this rule to find the handle that carries the gain,
    // so change both together.
    return DevType == odRegular || Method == 0 || (Method == 1 && IsDefault);
}

int TAudio::LayerDeviceOf(const TOutputDevice* D) const
{
    // A JACK role's DeviceIdx is a position among JACK devices, so it is turned into the layer's
    // index before it can be compared with other roles.
    if (D->Method == 2)
        return JackOutputDevice(D->DeviceIdx());
    return D->Method == 0 || D->Method == 1 ? D->DeviceIdx() : -1;
}

void TAudio::OpenDevice(TOutputDevice* D, int Device)
{
    // What the role's channels are made with, and what the device opens at.
    SetConfig(CONFIG_BUFFER, quint32(std::max(D->BufSize, 10)));
    TDeviceInfo info;
    GetDeviceInfo(Device, info);
    CheckBassError(QString());
    // A device that another role opened keeps its rate and channel count. Just the buffer length
    // set above is still taken from this role.
    if (info.flags & DEVICE_INIT)
        return;
    // Every role set to this device plays on the channels it names; on a
    // sound server the device is the program's client with those roles.
    quint32 chans = 0;
    QStringList roles;
    for (int i = 0; i < FSystemIni->OutputDevice->Count(); ++i) {
        const TOutputDevice* o = FSystemIni->OutputDevice->GetItem(i);
        if (o->Method < 0 || LayerDeviceOf(o) != Device)
            continue;
        int l = 0, r = 0;
        RouteOf(o, l, r);
        // Channel numbers start at 0, so a JACK pair 2 and 5 needs a device opened with 6
        // channels.
        chans = std::max(chans, quint32(std::max(l, r) + 1));
        roles << GetOutputRoleName(i);
    }
    // Opens at least two channels where the device has them: a mono role on a stereo device gets
    // 2, on a one-channel device 1.
    chans = std::max(chans, std::min<quint32>(2, info.chans));
    // Given before Init, so that the name is in place when the device opens. Roles 0 and 2 make it
    // the program's name followed by Main+Prelisten.
    SetDeviceClientName(Device, QCoreApplication::applicationName() + QLatin1Char(' ') + roles.join(QLatin1Char('+')));
    Init(Device, quint32(D->SampleFreq), DEVICE_CHANNELS(chans));
    CheckBassError(QString());
}

// Failures of the layer leave as EAudioException, which InitOutput turns into the role's
// InitResult; the same holds for OpenDedicated and OpenJack.
int TAudio::OpenRegular(int Role, TOutputDevice* D, quint32 Mixer, int Device)
{
    OpenDevice(D, Device);
    SetDevice(Device);
    CheckBassError(QString());
    {
        std::unique_lock g(FSplitterLock);
        // Recorded before the stream is made, so that FreeOutput can release the device even when
        // a later step throws.
        FOpenDevice[size_t(Role)] = Device;
    }
    // The no-sound device needs no stream: the role counts as open with Handle 0.
    if (Device == 0)
        return ERROR_OK;
    const quint32 h = Split_StreamCreate(Mixer, (D->Speakers & SPEAKER_MASK) | SAMPLE_FLOAT, nullptr);
    CheckBassError(QString());
    {
        std::unique_lock g(FSplitterLock);
        // Stored before playing starts, so that a failing ChannelPlay leaves the stream where
        // FreeOutput finds it.
        FOutputs[size_t(Role)].Handle = h;
    }
    ChannelPlay(h, true);
    CheckBassError(QString());
    return ERROR_OK;
}

int TAudio::OpenDedicated(int Role, TOutputDevice* D, quint32 Mixer, int Device)
{
    TDeviceInfo info;
    if (!GetDeviceInfo(Device, info))
        throw EAudioException(-2); // an input device (or none) chosen as an output
    OpenDevice(D, Device);
    // The role's mixer plays, so it is made with its device selected. The split that feeds it is
    // merely decoded, and device 0 is selected again for it.
    SetDevice(Device);
    // The role's own mixer at the role's rate, fed by a decode split of the source.
    const quint32 mixer =
        Mixer_StreamCreate(quint32(D->SampleFreq), 2, SAMPLE_FLOAT | MIXER_NONSTOP | (D->Speakers & SPEAKER_MASK));
    CheckBassError(QString());
    SetDevice(0);
    const quint32 split = Split_StreamCreate(Mixer, STREAM_DECODE | SAMPLE_FLOAT, nullptr);
    CheckBassError(QString());
    {
        std::unique_lock g(FSplitterLock);
        // Here Handle is the mixer that plays and Splitter is its source, while OpenRegular leaves
        // Splitter at 0. SetVolume depends on this layout.
        FOutputs[size_t(Role)].Handle = mixer;
        FOutputs[size_t(Role)].Splitter = split;
        FOpenDevice[size_t(Role)] = Device;
    }
    Mixer_StreamAddChannel(mixer, split, 0);
    CheckBassError(QString());
    ChannelPlay(mixer, true);
    CheckBassError(QString());
    return ERROR_OK;
}

int TAudio::OpenJack(int Role, TOutputDevice* D, quint32 Mixer, int Device)
{
    if (Device <= 0)
        throw EAudioException(ERROR_DEVICE);
    OpenDevice(D, Device);
    SetDevice(Device);
    const quint32 split = Split_StreamCreate(Mixer, SAMPLE_FLOAT, nullptr);
    CheckBassError(QString());
    // A JACK role's volume is this effect, and SetVolume finds it through VolFX.
    const quint32 fx = ChannelSetFX(split, FX_VOLUME, 1);
    CheckBassError(QString());
    {
        std::unique_lock g(FSplitterLock);
        FOutputs[size_t(Role)].Handle = split;
        FOutputs[size_t(Role)].VolFX = fx;
        FOpenDevice[size_t(Role)] = Device;
    }
    int left = 0, right = 1;
    RouteOf(D, left, right);
    // Assigned before ChannelPlay, so that no sound comes out on other channels first. right is -1
    // for a mono role.
    ChannelSetDeviceChannels(split, left, right);
    CheckBassError(QString());
    ChannelPlay(split, true);
    CheckBassError(QString());
    return ERROR_OK;
}

// Layer errors do not leave this method; callers read InitResult through Outputs(), where 0 is
// success. An output the role already has is not closed here, so FreeOutput has to come first, as
// in InitMainOutputs.
void TAudio::InitOutput(int AOutDev, quint32 AMixer)
{
    {
        std::unique_lock g(FSplitterLock);
        SizeTable();
    }
    if (AOutDev < 0 || AOutDev >= FSystemIni->OutputDevice->Count())
        return;
    // FReopening is true just while ScheduleReopen makes its own attempt, whose token must
    // survive.
    if (!FReopening)
        FReopen[size_t(AOutDev)] = 0; // the program opens it itself
    TOutputDevice* d = FSystemIni->OutputDevice->GetItem(AOutDev);
    // The Prv fields hold what the role is opened with. FreeOutput tests them instead of the
    // current settings, which may have changed by then.
    d->PrvMethod = d->Method;
    d->PrvDeviceIdx = d->DeviceIdx();
    if (d->PrvDeviceIdx < 0 && d->Method >= 0 && d->Method <= 2) {
        // Not in the lists as they were read: a sound server (JACK) that
        // started after them may have it now.
        RefreshDeviceList();
        d->PrvDeviceIdx = d->DeviceIdx();
    }
    d->PrvDevType = d->DevType;
    d->PrvDeviceID = d->DeviceID;
    d->PrvChan1 = d->Chan1;
    d->PrvChan2 = d->Chan2;
    const quint32 mixer = AMixer ? AMixer : FMainMixer;
    {
        std::unique_lock g(FSplitterLock);
        // Keeps AMixer as passed, 0 included, so a later re-open of such a role takes the
        // FMainMixer of that moment.
        FRoleMixer[size_t(AOutDev)] = AMixer;
    }
    int result = ERROR_OK;
    try {
        if (d->Method < 0 || d->Method > 2) {
            result = ERROR_OK; // "none", or a method that opens nothing: no output, and that is fine
        } else if (d->PrvDeviceIdx < 0) {
            result = ERROR_DEVICE;
        } else if ((d->Method == 0 || d->Method == 1) && IsRegularOutput(d->Method, d->DevType, d->IsDefault())) {
            result = OpenRegular(AOutDev, d, mixer, d->PrvDeviceIdx);
        } else if (d->Method == 1) {
            result = OpenDedicated(AOutDev, d, mixer, d->PrvDeviceIdx);
        } else if (d->Method == 2) {
            result = OpenJack(AOutDev, d, mixer, JackOutputDevice(d->PrvDeviceIdx));
        }
    } catch (const EAudioException& e) {
        result = e.ErrCode;
    }
    // Done after a failure as well, since a failed open may have left the role's device selected.
    SetDevice(0);
    std::unique_lock g(FSplitterLock);
    FOutputs[size_t(AOutDev)].InitResult = quint32(result);
}

void TAudio::FreeOutput(int AOutDev)
{
    if (AOutDev < 0 || AOutDev >= FSystemIni->OutputDevice->Count())
        return;
    if (!FReopening && size_t(AOutDev) < FReopen.size())
        FReopen[size_t(AOutDev)] = 0; // the program closes it: no re-open
    TOutputDevice* d = FSystemIni->OutputDevice->GetItem(AOutDev);
    if ((d->PrvMethod != 0 && d->PrvMethod != 1 && d->PrvMethod != 2) || d->PrvDeviceIdx < 0)
        return;
    int device = -1;
    {
        std::unique_lock g(FSplitterLock);
        SizeTable();
        TSplitter& s = FOutputs[size_t(AOutDev)];
        // The feeding split goes before the mixer it feeds.
        if (s.Splitter)
            StreamFree(s.Splitter);
        if (s.Handle)
            StreamFree(s.Handle);
        // Volume is left out on purpose of this reset: ScheduleReopen applies it again once the
        // role is back.
        s.Handle = s.Splitter = s.VolFX = s.InitResult = 0;
        device = FOpenDevice[size_t(AOutDev)];
        // Cleared before the search, so that this role does not count as a user of the device.
        // With roles 0 and 1 on device 3, closing role 0 still finds role 1 there and leaves the
        // device open.
        FOpenDevice[size_t(AOutDev)] = -1;
        // Another role still playing on that device keeps it open.
        for (int dev : FOpenDevice)
            if (dev == device)
                device = -1;
    }
    if (device > 0 && SetDevice(device))
        Free();
    SetDevice(0);
}

void TAudio::InitMainOutputs(int AOutDev)
{
    Init(0, quint32(FSystemIni->MixerFreq), 0);
    {
        std::unique_lock g(FSplitterLock);
        SizeTable();
    }
    for (int i = 0; i < FSystemIni->OutputDevice->Count(); ++i) {
        if (AOutDev != -1 && i != AOutDev)
            continue;
        TOutputDevice* d = FSystemIni->OutputDevice->GetItem(i);
        // Roles of another type are neither closed nor opened here, even when AOutDev names them.
        if (d->DevType != odMixer)
            continue;
        FreeOutput(i);
        // Tested after FreeOutput, so a role whose settings changed to none or to the no-sound
        // device is still closed.
        if (d->Method == -1 || (d->Method == 0 && d->DeviceIdx() == 0))
            continue;
        quint32 mixer;
        {
            // Copies the handle out and lets go of the lock, because InitOutput takes the same
            // lock exclusively.
            std::shared_lock g(FSplitterLock);
            mixer = FRoleMixer[size_t(i)];
        }
        InitOutput(i, mixer);
    }
    SetDevice(0);
}

void TAudio::SetVolume(int AOutDev, int AVolume)
{
    if (AOutDev < 0 || AOutDev >= FSystemIni->OutputDevice->Count())
        return;
    TOutputDevice* d = FSystemIni->OutputDevice->GetItem(AOutDev);
    {
        std::shared_lock g(FSplitterLock);
        if (size_t(AOutDev) < FOutputs.size()) {
            const TSplitter& s = FOutputs[size_t(AOutDev)];
            const float gain = OutputGain(AVolume, FSystemIni->Lg);
            if (d->Method == 0 || d->Method == 1) {
                const bool dedicated = d->Method == 1 && d->DevType != odRegular && !d->IsDefault();
                // With a mixer of its own the role is turned down at the split that feeds it,
                // otherwise at the stream that plays.
                const quint32 h = dedicated ? s.Splitter : s.Handle;
                if (h)
                    ChannelSetAttribute(h, ATTRIB_VOL, gain);
            } else if (d->Method == 2 && s.VolFX) {
                TFXVolume v;
                v.lChannel = 0;
                v.fVolume = gain;
                FXSetParameters(s.VolFX, &v);
            }
        }
    }
    // The shared lock ended with the block above; asking for the exclusive one while holding it
    // would block forever. The percentage is stored even for a closed role, so that a re-open can
    // apply it.
    std::unique_lock g(FSplitterLock);
    SizeTable();
    FOutputs[size_t(AOutDev)].Volume = AVolume;
}

void TAudio::ResetDeviceBuffer(int AOutDev)
{
    // Takes a copy, so the lock is free again before ChannelPlay restarts the stream.
    const TSplitterArray outputs = Outputs();
    if (AOutDev >= 0 && size_t(AOutDev) < outputs.size() && outputs[size_t(AOutDev)].Handle)
        ChannelPlay(outputs[size_t(AOutDev)].Handle, true);
}

void TAudio::StartHeardAtOnce(int AOutDev, const std::function<void()>& AStart)
{
    const TSplitterArray outputs = Outputs();
    // 0 stands for a role without a playing stream; AStart then runs without the hold.
    const quint32 h = AOutDev >= 0 && size_t(AOutDev) < outputs.size() ? outputs[size_t(AOutDev)].Handle : 0;
    // Held, the output pulls nothing of the mixer until the sound is in it;
    // the restart then fills the output from the device's position on.
    if (h)
        ChannelStop(h);
    // An exception from AStart must not leave the output stopped, so it is restarted before the
    // exception goes on.
    try {
        AStart();
    } catch (...) {
        if (h)
            ChannelPlay(h, true);
        throw;
    }
    if (h)
        ChannelPlay(h, true);
}

TSplitterArray TAudio::Outputs() const
{
    std::shared_lock g(FSplitterLock);
    return FOutputs;
}

void TAudio::DeviceLost(int ADevice, bool ADisabled)
{
    if (FDestroying)
        return;
    // Collected before anything is closed, because FreeOutput clears the FOpenDevice entries
    // searched here.
    std::vector<int> roles;
    {
        std::shared_lock g(FSplitterLock);
        for (size_t i = 0; i < FOpenDevice.size(); ++i)
            if (FOpenDevice[i] == ADevice)
                roles.push_back(int(i));
    }
    TDeviceInfo info;
    GetDeviceInfo(ADevice, info);
    // Every role on the lost device, not only the first.
    for (int role : roles) {
        QString text = QStringLiteral("Playback device disconnected (%1). Sound processing stopped. ").arg(GetOutputRoleName(role));
        if (role == 0 || role == 1)
            text += QStringLiteral("Attempt to reinit device (") + info.name + QStringLiteral(").");
        ReportError(text);
    }
    // The device is gone for every role on it: close them all (and the
    // device with the last); the main and monitor roles open again.
    for (int role : roles) {
        // FreeOutput takes the lock itself and resets InitResult, so both the lock and the error
        // value come after it.
        FreeOutput(role);
        std::unique_lock g(FSplitterLock);
        FOutputs[size_t(role)].InitResult = quint32(ERROR_DEVICE);
    }
    // Runs after the closing loop, so the device is released before a re-open starts. The new
    // token cancels an older re-open of the same role. By default a failed device is tried after
    // 10 ms, a disabled one after 5000 ms.
    for (int role : roles)
        if (role == 0 || role == 1)
            ScheduleReopen(role, FReopen[size_t(role)] = ++FReopenSerial,
                           ADisabled ? ReinitDisabledDelayMs : ReinitDelayMs, true);
}

void TAudio::ScheduleReopen(int ARole, quint64 AToken, int ADelayMs, bool ASayFailure)
{
    // The delayed step carries the serial besides the pointer, so it does nothing when this object
    // is gone before the timer fires.
    quint64 serial = 0;
    for (const auto& [a, s] : GLiveAudio)
        if (a == this)
            serial = s;
    auto reopen = [this, serial, ARole, AToken, ASayFailure] {
        WhenAlive(this, serial, [&] {
            if (FDestroying || FReopen[size_t(ARole)] != AToken)
                return; // the program opened or closed the role meanwhile
            // Keeps FreeOutput and InitOutput from clearing the token, which a further attempt
            // still needs.
            FReopening = true;
            InitMainOutputs(ARole);
            FReopening = false;
            const TSplitter o = Outputs()[size_t(ARole)];
            if (o.InitResult == 0) {
                FReopen[size_t(ARole)] = 0;
                // The stream is new, so the volume stored for the role is applied to it again.
                SetVolume(ARole, o.Volume);
                return;
            }
            // Not back yet: said once, then tried again until it is.
            if (ASayFailure)
                ReportError(QStringLiteral("Unable to reinit device: ") + BassErrorText(int(o.InitResult), true));
            // Keeps the same token, so an open or close by the program ends the chain, and passes
            // false so that the failure is not reported again.
            ScheduleReopen(ARole, AToken, ReinitDisabledDelayMs, false);
        });
    };
    if (QCoreApplication::instance())
        QTimer::singleShot(ADelayMs, QCoreApplication::instance(), reopen);
    else
        reopen();
}

// ---- Inputs ----

void TAudio::InitInputs()
{
    // Microphone 0 uses input 0, and line inputs 0 to 2 use inputs 1 to 3.
    InitMic(0, 0);
    InitLine(0, 1);
    InitLine(1, 2);
    InitLine(2, 3);
}

namespace {

// Keeps an object already at Idx and changes just its device, so pointers from GetMic and GetLine
// stay good. Skipped positions are null: Idx 2 in an empty list leaves 0 and 1 empty.
void PutConsumer(std::vector<std::unique_ptr<TNvInput>>& List, int Idx, int Dev)
{
    if (Idx < 0)
        return;
    if (List.size() <= size_t(Idx))
        List.resize(size_t(Idx) + 1);
    if (!List[size_t(Idx)])
        List[size_t(Idx)] = std::make_unique<TNvInput>();
    List[size_t(Idx)]->SetInputIdx(Dev);
}

} // namespace

void TAudio::InitMic(int AMicIdx, int AMicDev)
{
    PutConsumer(FMics, AMicIdx, AMicDev);
}

void TAudio::InitLine(int ALineIdx, int ALineDev)
{
    PutConsumer(FLineIns, ALineIdx, ALineDev);
}

// Empties the slot without erasing it, so higher indexes keep their microphones. Pointers that
// GetMic gave out for this one must not be used afterwards.
void TAudio::FreeMic(int AMicIdx)
{
    if (AMicIdx >= 0 && size_t(AMicIdx) < FMics.size())
        FMics[size_t(AMicIdx)].reset();
}

// Gives null for an index out of range and for an empty slot. The list keeps ownership.
TNvInput* TAudio::GetMic(int Idx) const
{
    return Idx >= 0 && size_t(Idx) < FMics.size() ? FMics[size_t(Idx)].get() : nullptr;
}

TNvInput* TAudio::GetLine(int Idx) const
{
    return Idx >= 0 && size_t(Idx) < FLineIns.size() ? FLineIns[size_t(Idx)].get() : nullptr;
}

QObject* TAudio::GetLineInput(qint32 AInputIdx)
{
    return GetLine(AInputIdx);
}

QObject* TAudio::GetMicInput(qint32 AInputIdx)
{
    return GetMic(AInputIdx);
}
