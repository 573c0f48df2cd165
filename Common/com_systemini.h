#pragma once

// The machine-level settings the suite's programs share with the player
// ("system.ini" of the data folder): sound devices of every output role and of
// the recording inputs, mixer rate, language folder, track database
// connection, tag switches, equalizer layout and VST folders, proxies and the
// screen-reader mode. The programs read the file and never write it.
//
// TSystemIniBase is what the DSP chain is written against; TSystemIni adds the
// rest. Every key is a Q_PROPERTY in file order, parent first.
//
// Thread rules: one process-wide TSystemIni is filled on the main thread at
// start-up; afterwards it is read from any thread (audio callbacks, workers)
// without a lock.

#include "Common/com_paths.h"
#include "Common/com_streamtypes.h"
#include "Common/database/sv_databaseparams.h"
#include "Common/sv_basetypes.h"

#include <QStringList>

#include <functional>

// --- Equalizer layout ------------------------------------------------------

class TEQBandsBand : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int CenterFreq MEMBER CenterFreq)

public:
    using TCollectionItem::TCollectionItem;

    int CenterFreq = 0; // Hz
};

class TEQBands : public TItemCollection<TEQBandsBand> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

// --- Sound devices ---------------------------------------------------------

namespace SvSoundEnums {
Q_NAMESPACE
enum TOutputDevType { odMixer, odRegular, odNotUsed };
Q_ENUM_NS(TOutputDevType)
} // namespace SvSoundEnums

using SvSoundEnums::TOutputDevType;
using enum SvSoundEnums::TOutputDevType;

// The device interfaces a setting's Method selects. On this platform they
// are the audio library's own device list (PulseAudio / the default host
// interface), ALSA and JACK.
enum TSoundMethod : int {
    smDirectSound = 0,
    smWASAPI = 1,
    smASIO = 2,
};

// One device as an interface enumerates it.
struct TSoundDeviceInfo {
    QString Id;   // driver string or identifier
    QString Name; // display name
    // Only the smWASAPI list tells these apart; the others list usable
    // devices of the asked direction only.
    bool Enabled = true;
    bool Loopback = false;
    bool IsInput = false;
};

// The devices of one interface, for DeviceIdx. The audio layer implements it;
// tests give a fake.
class TSoundDeviceEnumerator {
public:
    virtual ~TSoundDeviceEnumerator() = default;
    // Device index of method's list; false when the enumeration has ended.
    // smDirectSound: the audio library's playback (recording false) or
    // recording device list. smWASAPI: every device of both directions, with
    // Enabled, Loopback and IsInput set. smASIO: the drivers. Any thread.
    virtual bool GetDevice(TSoundMethod method, bool recording, int index, TSoundDeviceInfo& info) const = 0;
};

// The enumerator DeviceIdx uses when none is passed. Not owned; installed by
// the audio layer at start-up, before devices are opened. Without one every
// look-up walks an empty list.
void SetSoundDeviceEnumerator(const TSoundDeviceEnumerator* enumerator);
const TSoundDeviceEnumerator* SoundDeviceEnumerator();

// A device setting; base of TOutputDevice and TInputDevice.
class TSoundDevice : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("default:Chan1", "0")
    Q_CLASSINFO("default:Chan2", "0")
    Q_CLASSINFO("default:EventDriven", "False")
    Q_PROPERTY(SvSoundEnums::TOutputDevType DevType MEMBER DevType)
    Q_PROPERTY(int Method MEMBER Method)
    Q_PROPERTY(QString DeviceID MEMBER DeviceID)
    Q_PROPERTY(QString DeviceName2 MEMBER DeviceName2)
    Q_PROPERTY(int Chan1 MEMBER Chan1)
    Q_PROPERTY(int Chan2 MEMBER Chan2)
    Q_PROPERTY(QString Chan1Name MEMBER Chan1Name)
    Q_PROPERTY(QString Chan2Name MEMBER Chan2Name)
    Q_PROPERTY(bool EventDriven MEMBER EventDriven)

public:
    using TCollectionItem::TCollectionItem;

    // Method: 0 the audio library's devices, 1 WASAPI, 2 ASIO, -1 not used.
    TOutputDevType DevType = odMixer;
    int Method = 0;
    QString DeviceID;
    QString DeviceName2;
    int Chan1 = 0;
    int Chan2 = 0;
    QString Chan1Name;
    QString Chan2Name;
    bool EventDriven = false;

    // Not stored.
    QString DisplayName;

    virtual bool IsInput() const = 0;

    // The audio library's device index for this setting, or a negative value
    // when the device is not found (-1 outputs; -2 or -3 inputs, by look-up).
    int DeviceIdx() const { return DeviceIdx(SoundDeviceEnumerator()); }
    int DeviceIdx(const TSoundDeviceEnumerator* enumerator) const;

    // DeviceID is ":default" (case matters). Setting it only ever makes the
    // device the default one; false changes nothing.
    bool IsDefault() const;
    void SetIsDefault(bool value);
    // Method -1, or Method 0 with DeviceID ":decode".
    bool IsNoSound() const;

private:
    int AudioLibraryLookup(const TSoundDeviceEnumerator* enumerator) const;
    int Walk(const TSoundDeviceEnumerator* enumerator, TSoundMethod method, int notFound) const;
};

// An output role's device (0 main, 1 monitor, 2 pre-listen, 3 jingles, 4 cart,
// 5 and 6 auxiliary).
class TOutputDevice : public TSoundDevice {
    Q_OBJECT
    Q_CLASSINFO("default:Speakers", "0")
    Q_CLASSINFO("default:Exclusive", "False")
    Q_PROPERTY(int SampleFreq MEMBER SampleFreq)
    Q_PROPERTY(uint Speakers MEMBER Speakers)
    Q_PROPERTY(int BufSize MEMBER BufSize)
    Q_PROPERTY(bool Exclusive MEMBER Exclusive)

public:
    using TSoundDevice::TSoundDevice;

    bool IsInput() const override { return false; }

    int SampleFreq = 48000;
    uint Speakers = 0;
    int BufSize = 500;
    bool Exclusive = false;

    // Remembered when the output is opened, used when it is closed.
    int PrvMethod = -1;
    int PrvDeviceIdx = -1;
    int PrvChan1 = -1;
    int PrvChan2 = -1;
    TOutputDevType PrvDevType = odMixer;
    QString PrvDeviceID;
};

class TInputDevice : public TSoundDevice {
    Q_OBJECT
    Q_PROPERTY(int MixerSrc MEMBER MixerSrc)
    Q_PROPERTY(bool Stereo MEMBER Stereo)
    Q_PROPERTY(bool KeepAlive MEMBER KeepAlive)

public:
    explicit TInputDevice(QObject* parent = nullptr);

    bool IsInput() const override { return true; }

    int MixerSrc = 0;
    bool Stereo = false;
    bool KeepAlive = false;
};

class TOutputDevicesList : public TItemCollection<TOutputDevice> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // Copies value's keys into the item at index (value stays the caller's).
    void SetItem(int index, const TOutputDevice* value);
};

class TInputDevicesList : public TItemCollection<TInputDevice> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    void SetItem(int index, const TInputDevice* value);
};

// --- The settings ----------------------------------------------------------

class TSystemIniBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool AllowWinampPlugins MEMBER AllowWinampPlugins)
    Q_PROPERTY(bool AllowVstPlugins MEMBER AllowVstPlugins)
    Q_PROPERTY(QStringList VSTFolder MEMBER VSTFolder)
    Q_PROPERTY(QString VSTSkipSettings MEMBER VSTSkipSettings)
    Q_PROPERTY(int BandsNum MEMBER BandsNum)
    Q_PROPERTY(TEQBands* EQBands READ GetEQBands)
    Q_PROPERTY(float Bandwidth MEMBER Bandwidth)
    Q_PROPERTY(int EQRange MEMBER EQRange)

public:
    explicit TSystemIniBase(QObject* parent = nullptr);

    TEQBands* GetEQBands() const { return EQBands; }

    bool AllowWinampPlugins = false;
    bool AllowVstPlugins = false;
    QStringList VSTFolder;
    QString VSTSkipSettings;
    int BandsNum = 10;
    TEQBands* EQBands;
    float Bandwidth = 2.5f;
    int EQRange = 10;
};

class TSystemIni : public TSystemIniBase {
    Q_OBJECT
    // The player writes this file; the shared writer refuses it.
    Q_CLASSINFO("fileOwner", "player")
    Q_CLASSINFO("kind:MySqlPass", "secret")
    Q_PROPERTY(int Priority READ GetPriority WRITE SetPriority)
    Q_PROPERTY(bool Lg MEMBER Lg)
    Q_PROPERTY(QString LangDir READ GetLangDir WRITE SetLangDir)
    Q_PROPERTY(TOutputDevicesList* OutputDevice READ GetOutputDevice)
    Q_PROPERTY(int MixerFreq MEMBER MixerFreq)
    Q_PROPERTY(bool ProduceSilence MEMBER ProduceSilence)
    Q_PROPERTY(bool DisableMFCodecs MEMBER DisableMFCodecs)
    Q_PROPERTY(bool DeviceStallCheck MEMBER DeviceStallCheck)
    Q_PROPERTY(int InputWasapiBufSize MEMBER InputWasapiBufSize)
    Q_PROPERTY(int InputAsioBufSize MEMBER InputAsioBufSize)
    Q_PROPERTY(TInputDevicesList* Inputs READ GetInputs)
    Q_PROPERTY(bool SeparateMicAndMusicDSP MEMBER SeparateMicAndMusicDSP)
    Q_PROPERTY(int MicMusicVol MEMBER MicMusicVol)
    Q_PROPERTY(int MicMusicFade MEMBER MicMusicFade)
    Q_PROPERTY(int MicMusicFadeOut MEMBER MicMusicFadeOut)
    Q_PROPERTY(int MicPreamp MEMBER MicPreamp)
    Q_PROPERTY(bool MicLocalMute MEMBER MicLocalMute)
    Q_PROPERTY(bool MicSidechain MEMBER MicSidechain)
    Q_PROPERTY(double MicSidechainThreshold MEMBER MicSidechainThreshold)
    Q_PROPERTY(int MicSidechainAttack MEMBER MicSidechainAttack)
    Q_PROPERTY(int MicSidechainRelease MEMBER MicSidechainRelease)
    Q_PROPERTY(int MicSidechainFadeIn MEMBER MicSidechainFadeIn)
    Q_PROPERTY(int MicSidechainFadeOut MEMBER MicSidechainFadeOut)
    Q_PROPERTY(bool MicUseBed MEMBER MicUseBed)
    Q_PROPERTY(QString MicBedFN MEMBER MicBedFN)
    Q_PROPERTY(bool MicBedWhenNoMusicOnly MEMBER MicBedWhenNoMusicOnly)
    Q_PROPERTY(int MicBedLevel MEMBER MicBedLevel)
    Q_PROPERTY(int MicBedFadeIn MEMBER MicBedFadeIn)
    Q_PROPERTY(int MicBedFadeOut MEMBER MicBedFadeOut)
    Q_PROPERTY(bool RequireLogin MEMBER RequireLogin)
    Q_PROPERTY(bool DisableVisThread MEMBER DisableVisThread)
    Q_PROPERTY(bool FirstRun MEMBER FirstRun)
    Q_PROPERTY(QString InetStreamProxy MEMBER InetStreamProxy)
    Q_PROPERTY(QString BroadcastProxy MEMBER BroadcastProxy)
    Q_PROPERTY(QString Settings MEMBER Settings)
    Q_PROPERTY(bool ScreenReaderMode MEMBER ScreenReaderMode)
    Q_PROPERTY(bool ScreenReaderVSTTextUI MEMBER ScreenReaderVSTTextUI)
    Q_PROPERTY(bool DisableScreensaver MEMBER DisableScreensaver)
    Q_PROPERTY(QString StreamUserAgent MEMBER StreamUserAgent)
    Q_PROPERTY(SvEnums::TAddInfoStorageType AdditionalInfoStorage MEMBER AdditionalInfoStorage)
    Q_PROPERTY(QString MySqlHost MEMBER MySqlHost)
    Q_PROPERTY(QString MySqlUser MEMBER MySqlUser)
    Q_PROPERTY(QString MySqlPass MEMBER MySqlPass)
    Q_PROPERTY(QString MySqlDatabase MEMBER MySqlDatabase)
    Q_PROPERTY(bool SQLitePathDedicated MEMBER SQLitePathDedicated)
    Q_PROPERTY(bool IsWatchdog MEMBER IsWatchdog)
    Q_PROPERTY(QString MultipleArtistSeparator MEMBER MultipleArtistSeparator)
    Q_PROPERTY(bool SQLiteIgnoreAccents MEMBER SQLiteIgnoreAccents)
    Q_PROPERTY(bool EnableVideo MEMBER EnableVideo)
    Q_PROPERTY(bool DisableTags MEMBER DisableTags)
    Q_PROPERTY(int ValidationMinSilenceAmt MEMBER ValidationMinSilenceAmt)
    Q_PROPERTY(bool TagEditKeepModifiedTime MEMBER TagEditKeepModifiedTime)
    Q_PROPERTY(bool SkipCacheValidation MEMBER SkipCacheValidation)
    Q_PROPERTY(bool TagReadHelper MEMBER TagReadHelper)
    Q_PROPERTY(uint AnsiCodePage MEMBER AnsiCodePage)
    Q_PROPERTY(bool UseAPEv2TagForFlac MEMBER UseAPEv2TagForFlac)
    Q_PROPERTY(bool ReadCoverArtFromFolder MEMBER ReadCoverArtFromFolder)
    Q_PROPERTY(int NormalizeType MEMBER NormalizeType)
    Q_PROPERTY(bool NormalizePreventClipping MEMBER NormalizePreventClipping)
    Q_PROPERTY(bool PlaylistGeneratorPriorityLog MEMBER PlaylistGeneratorPriorityLog)
    Q_PROPERTY(int PrelistenFadeIn MEMBER PrelistenFadeIn)
    Q_PROPERTY(int PrelistenFadeOut MEMBER PrelistenFadeOut)

public:
    explicit TSystemIni(QObject* parent = nullptr);

    // Loads "system.ini" of dataDir, the player's file, which is never
    // written here. A collection the file gives with items replaces the
    // defaults. Then the output list is completed to 7 entries and the input
    // list to 4, and with ScreenReaderMode bit 0 of the application's "Tag"
    // property is set. A file that is empty, cannot be read or does not parse
    // gives way to its backup in memory when that parses
    // (ReadPlayersSettingsFile of Common/com_settingsfile.h); when neither
    // can be applied, FileUnusable is set and the defaults stay. A stream error that no backup made good
    // sets ReadSuccessful false; ReadErrorText holds the error. Main thread.
    void Read(const QString& dataDir = UsrDir);

    TOutputDevicesList* GetOutputDevice() const { return OutputDevice; }
    TInputDevicesList* GetInputs() const { return Inputs; }

    // A stored 3 or more reads as 2.
    int GetPriority() const { return FPriority >= 3 ? 2 : FPriority; }
    void SetPriority(int value) { FPriority = value; }
    bool Lg = false;
    // The language folder name. A stored "/" is resolved on first use (and
    // kept, so a later save writes it): "En", or the language that "setup.ini"
    // of AppDir names when AppDir/Lang/<it> exists. Main thread on first use.
    QString GetLangDir() const;
    void SetLangDir(const QString& value) { FLangDir = value; }
    TOutputDevicesList* OutputDevice;
    int MixerFreq = 48000;
    bool ProduceSilence = false;
    bool DisableMFCodecs = true;
    bool DeviceStallCheck = false;
    int InputWasapiBufSize = 20;
    int InputAsioBufSize = 0;
    TInputDevicesList* Inputs;
    bool SeparateMicAndMusicDSP = true;
    int MicMusicVol = -15;
    int MicMusicFade = 400;
    int MicMusicFadeOut = 400;
    int MicPreamp = 0;
    bool MicLocalMute = false;
    bool MicSidechain = false;
    double MicSidechainThreshold = -10.0;
    int MicSidechainAttack = 50;
    int MicSidechainRelease = 300;
    int MicSidechainFadeIn = 50;
    int MicSidechainFadeOut = 75;
    bool MicUseBed = false;
    QString MicBedFN;
    bool MicBedWhenNoMusicOnly = true;
    int MicBedLevel = 0;
    int MicBedFadeIn = 400;
    int MicBedFadeOut = 200;
    bool RequireLogin = false;
    bool DisableVisThread = false;
    bool FirstRun = true;
    QString InetStreamProxy;
    QString BroadcastProxy;
    QString Settings;
    bool ScreenReaderMode = false;
    bool ScreenReaderVSTTextUI = false;
    bool DisableScreensaver = true;
    QString StreamUserAgent = QStringLiteral("Sonvero");
    TAddInfoStorageType AdditionalInfoStorage = aiSQLite;
    QString MySqlHost;
    QString MySqlUser;
    QString MySqlPass;
    QString MySqlDatabase = QStringLiteral("sonvero");
    bool SQLitePathDedicated = false;
    bool IsWatchdog = false;
    QString MultipleArtistSeparator = QStringLiteral(", ");
    bool SQLiteIgnoreAccents = false;
    bool EnableVideo = true;
    bool DisableTags = false;
    int ValidationMinSilenceAmt = 5;
    bool TagEditKeepModifiedTime = false;
    bool SkipCacheValidation = false;
    bool TagReadHelper = false;
    uint AnsiCodePage = 0;
    bool UseAPEv2TagForFlac = false;
    bool ReadCoverArtFromFolder = false;
    int NormalizeType = 0;
    bool NormalizePreventClipping = false;
    bool PlaylistGeneratorPriorityLog = false;
    int PrelistenFadeIn = 250;
    int PrelistenFadeOut = 250;

    // Set by Read; not stored.
    bool ReadSuccessful = true;
    QString ReadErrorText;
    bool FileUnusable = false;
    QString DamagedCopy;

private:
    int FPriority = 2;
    mutable QString FLangDir = QStringLiteral("/");
};

// Bit 0 of the application object's "Tag" property: the shared controls and
// windows work in screen-reader mode. Any thread (after start-up).
constexpr int ScreenReaderTagBit = 1;
bool ScreenReaderModeOn();
void SetScreenReaderMode(bool on);

// "tracks.db" in dataDir, or with inParent in dataDir's parent folder (shared
// by every data folder below it).
QString GetTrackDatabaseFile(bool inParent, const QString& dataDir = UsrDir);

// The track database parameters the settings give: the MySQL keys (the clear
// password), the database file (in the parent folder unless
// SQLitePathDedicated), the data folder and the cache and accent switches.
TDatabaseParams TrackDatabaseParams(const TSystemIni& ini, const QString& dataDir = UsrDir);

// Opens the track database for the configured storage: the tag set-up
// installs this hook; InitTrackDatabase hands it the parameters above and
// AdditionalInfoStorage. Main thread.
using TInitTagEditFn = std::function<void(const TDatabaseParams&, TAddInfoStorageType)>;
void SetInitTagEditHook(TInitTagEditFn fn);
// Raises Exception when no hook is installed.
void InitTrackDatabase(const TSystemIni& ini);
