/*
 * Sets up the system settings, reads the player's system.ini over them and turns them into what
 * the sound and database code needs. Constructors supply the defaults, then Read applies the file
 * and tops up the device lists. A sound device is stored by method, ID and name, and DeviceIdx
 * finds its present index by walking an enumerator. The track database is opened through an
 * installed hook, which must be set before InitTrackDatabase runs. The screen reader mode lives in
 * a bit of the application object's "Tag" property.
 */
#include "Common/com_systemini.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QVariant>

#include <atomic>

// --- Equalizer layout ------------------------------------------------------

// --- Sound devices ---------------------------------------------------------

namespace {

// Not owned: the installed enumerator must outlive its use. The atomic protects only the pointer,
// not the object behind it.
std::atomic<const TSoundDeviceEnumerator*> GSoundDeviceEnumerator{nullptr};

const QString DefaultDeviceID = QStringLiteral(":default");
const QString DecodeDeviceID = QStringLiteral(":decode");

bool SameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void SetSoundDeviceEnumerator(const TSoundDeviceEnumerator* enumerator)
{
    GSoundDeviceEnumerator = enumerator;
}

const TSoundDeviceEnumerator* SoundDeviceEnumerator()
{
    return GSoundDeviceEnumerator;
}

bool TSoundDevice::IsDefault() const
{
    return DeviceID == DefaultDeviceID;
}

void TSoundDevice::SetIsDefault(bool value)
{
    // False changes nothing, as it names no other device; the caller picks one by setting
    // DeviceID.
    if (value)
        DeviceID = DefaultDeviceID;
}

bool TSoundDevice::IsNoSound() const
{
    // Method -1 means no sound whatever the ID, while ":decode" counts only with method 0: the
    // constructor's entries with method 1 and ":decode" are not "no sound".
    return Method == -1 || (Method == 0 && DeviceID == DecodeDeviceID);
}

int TSoundDevice::DeviceIdx(const TSoundDeviceEnumerator* enumerator) const
{
    if (Method == smASIO)
        return Walk(enumerator, smASIO, -1);
    if (Method != smDirectSound && Method != smWASAPI)
        return -1;
    // Regular and unused outputs take the library's index even when their method is WASAPI. So
    // does the default device, whose index is fixed and needs no walk.
    if (DevType == odRegular || DevType == odNotUsed || Method == smDirectSound || IsDefault())
        return AudioLibraryLookup(enumerator);
    // The value for "not found" depends on the path: -3 for an input here, -2 for one in
    // AudioLibraryLookup, -1 for outputs. A test for -1 alone misses the inputs.
    return Walk(enumerator, smWASAPI, IsInput() ? -3 : -1);
}

int TSoundDevice::AudioLibraryLookup(const TSoundDeviceEnumerator* enumerator) const
{
    // The special IDs give fixed indices without the enumerator, so they work when it is null.
    // ":decode" is special for outputs only; an input with that ID is searched for like any other.
    if (IsInput()) {
        if (DeviceID == DefaultDeviceID)
            return 0;
        return Walk(enumerator, smDirectSound, -2);
    }
    if (DeviceID == DefaultDeviceID)
        return 1;
    if (DeviceID == DecodeDeviceID)
        return 0;
    return Walk(enumerator, smDirectSound, -1);
}

// A device matching both ID and name wins at once; otherwise the last
// name-only match, otherwise the first ID-only match.
int TSoundDevice::Walk(const TSoundDeviceEnumerator* enumerator, TSoundMethod method, int notFound) const
{
    if (!enumerator)
        return notFound;
    const bool input = IsInput();
    int result = notFound;
    bool found = false;
    TSoundDeviceInfo info;
    // The info is reset before each call, so a field that GetDevice leaves unset does not keep the
    // previous device's value. The first false ends the list.
    for (int i = 0; info = TSoundDeviceInfo(), enumerator->GetDevice(method, input, i, info); ++i) {
        // Skipped devices still count in i, because the result is the enumerator's own index.
        if (method == smWASAPI && (!info.Enabled || info.Loopback || info.IsInput != input))
            continue;
        const bool idMatch = SameText(DeviceID, info.Id);
        const bool nameMatch = SameText(DeviceName2, info.Name);
        if (idMatch && nameMatch)
            return i;
        // With an ID-only match at 0 and name-only matches at 1 and 3, the result goes 0, 1, 3. An
        // ID-only match at 4 would change nothing, since found is already set.
        if (nameMatch) {
            result = i;
            found = true;
        } else if (idMatch && !found) {
            result = i;
            found = true;
        }
    }
    return result;
}

TInputDevice::TInputDevice(QObject* parent)
    : TSoundDevice(parent)
{
    // A new input is off: IsNoSound holds for it until a method is set.
    Method = -1;
}

namespace {

template <class TDevice>
void CopyDeviceKeys(const TDevice* from, TDevice* to)
{
    if (!from || !to || from == to)
        return;
    const QMetaObject* meta = from->metaObject();
    // Starts after the properties TCollectionItem has from QObject, so the target keeps its
    // objectName. A new writable Q_PROPERTY of a device is copied without a change here; a plain
    // field is not.
    for (int i = TCollectionItem::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (prop.isWritable())
            prop.write(to, prop.read(from));
    }
}

} // namespace

void TOutputDevicesList::SetItem(int index, const TOutputDevice* value)
{
    CopyDeviceKeys(value, GetItem(index));
}

void TInputDevicesList::SetItem(int index, const TInputDevice* value)
{
    CopyDeviceKeys(value, GetItem(index));
}

// --- TSystemIniBase / TSystemIni -------------------------------------------

TSystemIniBase::TSystemIniBase(QObject* parent)
    : QObject(parent), EQBands(new TEQBands(this))
{
    for (int freq : {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 18000, 20000})
        EQBands->Add()->CenterFreq = freq;
}

namespace {

void AddOutput(TOutputDevicesList* list, TOutputDevType devType, int method, const QString& deviceID,
               int bufSize, int sampleFreq)
{
    TOutputDevice* d = list->Add();
    d->DevType = devType;
    d->Method = method;
    d->DeviceID = deviceID;
    d->BufSize = bufSize;
    d->SampleFreq = sampleFreq;
}

QString SystemIniFile(const QString& dataDir)
{
    QString dir = dataDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("system.ini");
}

// A language is a folder name below Lang; anything that could leave it is
// not one.
bool IsPlainFolderName(const QString& name)
{
    // The empty name must go too: it would lead to the Lang folder itself, which passes the isDir
    // check in GetLangDir.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

TSystemIni::TSystemIni(QObject* parent)
    : TSystemIniBase(parent), OutputDevice(new TOutputDevicesList(this)), Inputs(new TInputDevicesList(this))
{
    // The VST folder default is below the other platform's program-files
    // folder, which does not exist here: VSTFolder starts empty.

    AddOutput(OutputDevice, odMixer, 1, DefaultDeviceID, 75, MixerFreq);
    AddOutput(OutputDevice, odMixer, -1, QString(), 500, 48000);
    AddOutput(OutputDevice, odRegular, 1, DefaultDeviceID, 75, 48000);
    AddOutput(OutputDevice, odNotUsed, 1, DecodeDeviceID, 75, 48000);
    AddOutput(OutputDevice, odNotUsed, 1, DecodeDeviceID, 75, 48000);

    TInputDevice* first = Inputs->Add();
    first->Method = -2;
    first->KeepAlive = true;
    for (int i = 1; i < 4; ++i) {
        TInputDevice* in = Inputs->Add();
        in->Method = -1;
        in->Stereo = true;
    }
}

QString TSystemIni::GetLangDir() const
{
    // "/" marks a language not looked up yet; it can never be a result, as IsPlainFolderName
    // refuses slashes. The answer is then kept, so a later change of setup.ini is not seen by this
    // object.
    if (FLangDir == QLatin1String("/")) {
        FLangDir = QStringLiteral("En");
        // A file that cannot be read gives the default, like a missing one.
        const TMemIniFile setup(AppDir + QStringLiteral("setup.ini"));
        const QString lang = setup.LoadFailed()
            ? QStringLiteral("En")
            : setup.ReadString(QStringLiteral("Setup"), QStringLiteral("Language"), QStringLiteral("En"));
        if (IsPlainFolderName(lang) && QFileInfo(AppDir + QStringLiteral("Lang/") + lang).isDir())
            FLangDir = lang;
    }
    return FLangDir;
}

void TSystemIni::Read(const QString& dataDir)
{
    const TSettingsReadResult result = ReadPlayersSettingsFile(this, SystemIniFile(dataDir));
    ReadSuccessful = result.ReadSuccessful;
    ReadErrorText = result.ReadErrorText;
    FileUnusable = result.FileUnusable;
    DamagedCopy = result.DamagedCopy;

    // Runs even after a failed read, so at least seven outputs are there afterwards: the
    // constructor's five alone would gain two. Longer lists are not cut.
    while (OutputDevice->Count() < 7)
        AddOutput(OutputDevice, odRegular, 1, DecodeDeviceID, 75, 48000);
    while (Inputs->Count() < 4)
        Inputs->Add();

    // Only switches the mode on; a file without it does not clear a bit set earlier. It has no
    // effect before the application object exists.
    if (ScreenReaderMode)
        SetScreenReaderMode(true);
}

// --- Screen reader ---------------------------------------------------------

bool ScreenReaderModeOn()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && (app->property("Tag").toInt() & ScreenReaderTagBit) != 0;
}

void SetScreenReaderMode(bool on)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The tag is read, changed and written back so that its other bits survive. A property never
    // set reads as 0.
    int tag = app->property("Tag").toInt();
    tag = on ? (tag | ScreenReaderTagBit) : (tag & ~ScreenReaderTagBit);
    app->setProperty("Tag", tag);
}

// --- Track database --------------------------------------------------------

QString GetTrackDatabaseFile(bool inParent, const QString& dataDir)
{
    QString dir = dataDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    if (inParent) {
        QString withoutDelimiter = dir;
        // Without this the search would find the trailing slash and give the same folder.
        // "/home/u/data/" becomes "/home/u/data", then "/home/u/"; "data/" has no slash left and
        // gives an empty folder.
        withoutDelimiter.chop(1);
        const int slash = withoutDelimiter.lastIndexOf(QLatin1Char('/'));
        dir = slash >= 0 ? withoutDelimiter.left(slash + 1) : QString();
    }
    return dir + QStringLiteral("tracks.db");
}

TDatabaseParams TrackDatabaseParams(const TSystemIni& ini, const QString& dataDir)
{
    TDatabaseParams p;
    // Comes first, so that nothing it sets can overwrite the values below.
    p.Init();
    p.Host = ini.MySqlHost;
    p.User = ini.MySqlUser;
    p.Pass = ini.MySqlPass;
    p.Database = ini.MySqlDatabase;
    // The flag is inverted: without a dedicated path the database lies in the parent of the data
    // folder.
    p.DBPath = GetTrackDatabaseFile(!ini.SQLitePathDedicated, dataDir);
    p.UsrDir = dataDir;
    p.SkipCacheValidation = ini.SkipCacheValidation;
    p.SQLiteIgnoreAccents = ini.SQLiteIgnoreAccents;
    return p;
}

namespace {
TInitTagEditFn& InitTagEditHook()
{
    // Created on first use, so a hook can be installed even while other static objects are being
    // set up.
    static TInitTagEditFn hook;
    return hook;
}
} // namespace

void SetInitTagEditHook(TInitTagEditFn fn)
{
    InitTagEditHook() = std::move(fn);
}

void InitTrackDatabase(const TSystemIni& ini)
{
    const TInitTagEditFn& hook = InitTagEditHook();
    // Throws instead of returning, so the caller cannot go on as if the database were open.
    if (!hook)
        throw Exception(QStringLiteral("The track database cannot be opened: no tag set-up is installed."));
    hook(TrackDatabaseParams(ini), ini.AdditionalInfoStorage);
}
