#pragma once

// The outputs of a program: the no-sound device, one output per role on
// the device the system settings name, fed from a decode mixer the caller
// passes; the microphone and line-input consumers.
//
// Devices: method 0 (and method 1 on the default device) opens the audio
// layer's device by index and plays a split of the mixer there; method 1
// on another device gives the role a mixer of its own at the role's rate,
// fed by a decode split, played on that device; method 2 plays a split with
// a volume effect on a JACK device. All three are PortAudio outputs (or our
// sinks); -1 opens nothing. Each role keeps its own BufSize, and plays on
// the device channels its settings name (the speaker flags; on JACK the
// pair Chan1/Chan2); a device opens with as many channels as the roles set
// to it use. The output volume follows the Lg curve on every method. A lost device (the layer's notification) is
// handed to the main thread and to every TAudio of the program; every role
// on it is reported, and the main and monitor roles are opened again after
// a delay, and again until the device is back.
//
// Threads: everything but the device notification belongs to the main
// thread; the output table is guarded by a read/write lock so Outputs()
// may be read from any thread.

#include "Common/com_systemini.h"
#include "Common/sv_basetypes.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class TNvInput;
class TPlayerIni;

using TErrorReportCallback = std::function<void(const QString&)>;

struct TSplitter {
    quint32 Handle = 0;
    quint32 Splitter = 0;
    quint32 VolFX = 0;
    quint32 InitResult = 0;
    int Volume = 100;
    // Drops what the split stream Handle has buffered.
    void BufferReset() const;
};
using TSplitterArray = std::vector<TSplitter>;

QString GetOutputRoleName(int ARole);
// The device lists of the audio layer for TSoundDevice::DeviceIdx: method 0
// the layer's outputs (and recording devices), method 1 the outputs then
// the recording devices, method 2 the JACK outputs (JACK inputs for a
// recording device). TAudio installs it when
// no other enumerator is.
const TSoundDeviceEnumerator* LayerSoundDevices();
// The layer's output device, and recording device, of the AIndex-th JACK
// output and input (the ASIO method's lists); -1 for none.
int JackOutputDevice(int AIndex);
int JackRecordingDevice(int AIndex);
// Raises EAudioException when the layer's last error is neither OK nor ALREADY.
void CheckBassError(const QString& AContext);
// The layer decodes every format itself: there are no input plug-ins to
// load. What the MIDI plug-in's loading did stays: a "ChoriumRevA.SF2" in
// AFolder becomes the MIDI sound font (else the system's General MIDI one
// plays).
void LoadBassPlugins(const QString& AFolder, bool AKeepList);

class TAudio : public TInputManager {
public:
    TAudio(TSystemIni* ASystemIni, TErrorReportCallback AReportErrorCb);
    ~TAudio() override;
    TAudio(const TAudio&) = delete;
    TAudio& operator=(const TAudio&) = delete;

    void InitMixer();
    void SetMainDSP();
    void AddLPF();
    void AddHPF();
    void UpdateMixerFlags();
    void InitOutput(int AOutDev, quint32 AMixer);
    void FreeOutput(int AOutDev);
    // Opens the mixer-fed roles again (all for -1), each on the mixer it
    // was last opened with (the main mixer for one never opened).
    void InitMainOutputs(int AOutDev);
    void SetVolume(int AOutDev, int AVolume);
    void ResetDeviceBuffer(int AOutDev);
    // Runs AStart, which starts a sound in the mixer that role AOutDev plays,
    // so that the device gets that sound next: the role's channel holds
    // still meanwhile and then drops what it had buffered ahead (the lead of
    // silence, or the end of what played before), and nothing of the new
    // sound is lost. A press of the pre-listen is heard at once, not after
    // the role's buffer.
    void StartHeardAtOnce(int AOutDev, const std::function<void()>& AStart);
    TSplitterArray Outputs() const;

    void InitInputs();
    void InitMic(int AMicIdx, int AMicDev);
    void InitLine(int ALineIdx, int ALineDev);
    void FreeMic(int AMicIdx);
    TNvInput* GetMic(int Idx) const;
    TNvInput* GetLine(int Idx) const;
    QObject* GetLineInput(qint32 AInputIdx) override;
    QObject* GetMicInput(qint32 AInputIdx) override;

    quint32 MainMixer() const { return FMainMixer; }
    quint32 MusicMixer() const { return FMusicMixer; }
    quint32 MicMixer() const { return FMicMixer; }
    quint32 MainMixerDSPChan() const { return FMainMixerDSPChan; }
    TSystemIni* SystemIni() const { return FSystemIni; }
    // Player settings for the filters (the global ones when not set).
    TPlayerIni* PlayerSettings = nullptr;

    // A lost output device (the layer's device index; ADisabled: the device
    // is gone, else it failed): on the main thread.
    void DeviceLost(int ADevice, bool ADisabled = false);
    // The delays before a lost main or monitor output is opened again: a
    // failed device at once, a device that is gone after it had time to
    // come back. An open that fails is tried again after ReinitDisabledDelayMs
    // until the device is back (or the program opens or closes the role).
    int ReinitDelayMs = 10;
    int ReinitDisabledDelayMs = 5000;

private:
    int OpenRegular(int Role, TOutputDevice* D, quint32 Mixer, int Device);
    int OpenDedicated(int Role, TOutputDevice* D, quint32 Mixer, int Device);
    int OpenJack(int Role, TOutputDevice* D, quint32 Mixer, int Device);
    bool IsRegularOutput(int Method, TOutputDevType DevType, bool IsDefault) const;
    // The layer's device a role's settings name; -1 for none.
    int LayerDeviceOf(const TOutputDevice* D) const;
    // Opens Device for role D unless it is open: at the role's rate and
    // buffer, with the channels that every role set to it plays on.
    void OpenDevice(TOutputDevice* D, int Device);
    void SizeTable();
    void ReportError(const QString& Text) const;
    static void MainDspProc(quint32, quint32, void* Buffer, quint32 Length, void* User);

    quint32 FMainMixer = 0, FMicMixerSplit = 0, FMusicMixer = 0, FMicMixer = 0;
    TSystemIni* FSystemIni;
    quint32 FMainDSP = 0, FMainDSPChan = 0, FMainMixerDSPChan = 0;
    qint64 FMixerStart = 0;
    quint32 FLPF = 0, FHPF = 0;
    bool FDefaultSystemIni = false;
    std::vector<std::unique_ptr<TNvInput>> FMics, FLineIns;
    TSplitterArray FOutputs;
    std::vector<int> FOpenDevice; // per role: the layer's device it plays on, -1 none
    std::vector<quint32> FRoleMixer; // per role: the mixer it was opened with (0: the main mixer)
    mutable std::shared_mutex FSplitterLock;
    bool FDestroying = false;
    // Per role: the re-open waiting for it (0: none), and whether one runs now.
    std::vector<quint64> FReopen;
    quint64 FReopenSerial = 0;
    bool FReopening = false;
    // Opens ARole again after ADelayMs unless AToken is no longer its re-open.
    void ScheduleReopen(int ARole, quint64 AToken, int ADelayMs, bool ASayFailure);
    TErrorReportCallback FReportError;
};

// The program's one TAudio (set by the program that creates it).
extern TAudio* Audio;
