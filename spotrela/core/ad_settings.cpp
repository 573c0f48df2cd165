/*
 * Holds the program's global settings object, its data folder, the current profile and the lock
 * that lets a second start hand over to the running instance. InitSpotrelaSettings comes first,
 * because the settings file, the profile folder and the lock file are all named from the
 * SpotrelaDir it sets. Loading or assigning settings renews a change stamp, which marks data
 * derived from the earlier ads as out of date. DoneSpotrelaSettings gives the lock back and
 * deletes the object.
 */
#include "spotrela/core/ad_settings.h"

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_specialfolders.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaProperty>
#include <QThread>

#include <atomic>
#include <memory>

#include <cerrno>
#include <unistd.h>

TSpotrelaIni* SpotrelaIni = nullptr;
// File and folder names are appended directly, so it has to end with a slash.
QString SpotrelaDir;
const QString ProfileExt = QStringLiteral("adsprofile");
HWND PlayerWnd = 0;

namespace {

// Empty for the default profile; the path of the default settings file means the same, see
// IsDefaultProfile.
QString GCurrentProfile;
std::unique_ptr<QLockFile> GInstanceLock;

QString FlagText(int length)
{
    return QString(length, QLatin1Char('0'));
}

// A string of the wrong length is replaced by all zeros, so even a read can change the field: 23
// characters in SHours read as no hour chosen. An index out of range gives false.
bool GetFlag(QString& flags, int length, int idx)
{
    if (flags.size() != length)
        flags = FlagText(length);
    return idx >= 0 && idx < length && flags[idx] == QLatin1Char('1');
}

void SetFlag(QString& flags, int length, int idx, bool value)
{
    if (flags.size() != length)
        flags = FlagText(length);
    if (idx >= 0 && idx < length)
        flags[idx] = value ? QLatin1Char('1') : QLatin1Char('0');
}

// Gives an empty string when the process has ended or its link cannot be resolved.
QString ExecutableOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

} // namespace

// ---------------------------------------------------------------------------

namespace {

// Settings objects live on several threads (an export thread reads profiles).
std::atomic<quint64> GLastChangeStamp{0};

// The increment is atomic, so objects on different threads never get the same stamp.
quint64 NextChangeStamp()
{
    return ++GLastChangeStamp;
}

} // namespace

// SpotrelaDir is read at construction, so an object made before InitDataFolder keeps a WorkFolder
// without the data folder in front.
TSpotrelaIni::TSpotrelaIni(QObject* parent)
    : QObject(parent), WorkFolder(SpotrelaDir + QStringLiteral("AdPlaylists/")), FChangeStamp(NextChangeStamp()),
      FAdTracks(new TAdTracks(this)), FListCols(new TMyColumns(this))
{
}

TSpotrelaIni::~TSpotrelaIni() = default;

void TSpotrelaIni::NoteChanged()
{
    FChangeStamp = NextChangeStamp();
}

void TSpotrelaIni::SetMinimizedGroups(const QStringList& groups)
{
    FMinimizedGroups = SortedCaseInsensitiveUnique(groups);
}

TSettingsReadResult TSpotrelaIni::Load(const QString& FN)
{
    // The ads are read anew: nothing derived from the ones that go stays.
    NoteChanged();
    // The callers say a failed restore in their own message, with what the
    // load gave: a box of the loader's first would claim defaults that an
    // export never uses.
    const TSettingsReadResult result = LoadSettingsFile(this, FN, TRestoreFailure::Result);
    if (result.FileUnusable)
        return result;
    for (int i = 0; i < FAdTracks->Count(); ++i) {
        TAdTrackPar* ad = FAdTracks->GetItem(i)->GetValue();
        // The flag keeps the conversion to a single pass: an ad that carries it keeps its
        // Priority, since expanding a value twice could change it again.
        if (!ad->PriorityUpdated) {
            ad->Priority = ExpandPriority(ad->Priority);
            ad->PriorityUpdated = true;
        }
    }
    return result;
}

bool TSpotrelaIni::Read(const QString& FN)
{
    return !Load(FN).FileUnusable;
}

namespace {

QString SaveErrorText(const QString& AError)
{
    return QStringLiteral("Error saving: ") + AError;
}

} // namespace

bool TSpotrelaIni::Save(const QString& FN)
{
    return SaveSettingsObject(this, FN, SaveErrorText);
}

// Together with WriteSaved this splits Save in two: the text is a snapshot of the object, and
// writing it later no longer needs the object's values.
QByteArray TSpotrelaIni::SaveText() const
{
    return ComponentToText(this);
}

QString TSpotrelaIni::WriteSaved(const QString& FN, const QByteArray& AText)
{
    const QString error = WriteSettingsText(AText, FN);
    return error.isEmpty() ? QString() : SaveErrorText(error);
}

void TSpotrelaIni::Assign(const TSpotrelaIni* Source)
{
    // Assigning an object to itself would clear FAdTracks below before anything was copied from
    // it.
    if (!Source || Source == this)
        return;
    const QMetaObject* mo = metaObject();
    // Starting after QObject's own properties leaves objectName alone.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const QLatin1StringView name(p.name());
        if (name == QLatin1String("Version") || name == QLatin1String("FirstRun"))
            continue;
        // Only plain values are copied through the properties. Writing an owned object's pointer
        // would make two settings objects share it, so the ads are copied one by one below. A new
        // property of another type needs its own copy step.
        switch (p.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Bool:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QString:
            p.write(this, p.read(Source));
            break;
        default:
            break; // lists and owned objects
        }
    }
    NoteChanged();
    FAdTracks->Clear();
    for (int i = 0; i < Source->FAdTracks->Count(); ++i)
        FAdTracks->Add()->SetValue(Source->FAdTracks->GetItem(i)->GetValue());
    FirstRun = false;
}

bool TSpotrelaIni::GetHours(int Idx)
{
    return GetFlag(SHours, 24, Idx);
}

bool TSpotrelaIni::GetMinutes(int Idx)
{
    return GetFlag(SMinutes, 60, Idx);
}

void TSpotrelaIni::SetHours(int Idx, bool Value)
{
    SetFlag(SHours, 24, Idx, Value);
}

void TSpotrelaIni::SetMinutes(int Idx, bool Value)
{
    SetFlag(SMinutes, 60, Idx, Value);
}

// Both lists come out in ascending order: ones at positions 8 and 17 of SHours give 8, 17.
void TSpotrelaIni::GetHoursAndMinutes(QList<int>& Hours, QList<int>& Minutes)
{
    Hours.clear();
    Minutes.clear();
    for (int h = 0; h < 24; ++h) {
        if (GetHours(h))
            Hours.append(h);
    }
    for (int m = 0; m < 60; ++m) {
        if (GetMinutes(m))
            Minutes.append(m);
    }
}

void TSpotrelaIni::GetHoursAndMinutesList(QStringList& HC, QStringList& MC)
{
    QList<int> hours, minutes;
    GetHoursAndMinutes(hours, minutes);
    HC.clear();
    MC.clear();
    for (int h : hours)
        HC.append(QString::number(h));
    for (int m : minutes)
        MC.append(QString::number(m));
}

// ---------------------------------------------------------------------------

void InitDataFolder()
{
    const TMemIniFile uid(AppDir + QStringLiteral("uid.ini"));
    const QString id = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString());
    const QString base = SpecialFolderPath(CSIDL_APPDATA);
    // The Foundation's rule rejects the same UIDs (and says so in its log).
    if (id.isEmpty() || !IsSafeFolderWord(id) || base.isEmpty()) {
        // Without a usable UID or application data folder, the settings live beside the program.
        SpotrelaDir = AppDir;
        return;
    }
    SpotrelaDir = base + QStringLiteral("Sonvero/Sonvero_") + id + QLatin1Char('/');
    QDir().mkpath(SpotrelaDir);
}

void InitSpotrelaSettings()
{
    // Must come before the constructor, which builds WorkFolder from SpotrelaDir. A repeated call
    // replaces the object, so pointers to the earlier one become invalid.
    InitDataFolder();
    delete SpotrelaIni;
    SpotrelaIni = new TSpotrelaIni();
}

void DoneSpotrelaSettings()
{
    ReleaseInstanceLock();
    delete SpotrelaIni;
    SpotrelaIni = nullptr;
}

QString GetSettingsFileName()
{
    return SpotrelaDir + QStringLiteral("spotrela.ini");
}

QString GetProfileFolder()
{
    return SpotrelaDir + QStringLiteral("Profile/Spotrela/");
}

bool IsValidProfileName(const QString& Name)
{
    if (Name == QLatin1String(".") || Name == QLatin1String(".."))
        return false;
    // A separator would make the name point into another folder once it is joined to the profile
    // folder.
    for (QChar c : Name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    // Refuses an empty name and one with nothing left but spaces after stripping. The stripped
    // form serves this test only; the file name uses Name unchanged.
    return !StripInvalidFileNameChars(Name).trimmed().isEmpty();
}

// Returns an empty string for a name that is not valid, so callers have to test for it before
// opening a file.
QString GetProfileFileName(const QString& Name)
{
    if (!IsValidProfileName(Name))
        return QString();
    return GetProfileFolder() + Name + QLatin1Char('.') + ProfileExt;
}

void SetCurrentProfile(const QString& Name)
{
    GCurrentProfile = Name;
}

QString CurrentProfileName()
{
    return GCurrentProfile;
}

bool IsDefaultProfile()
{
    return GCurrentProfile.isEmpty() || GCurrentProfile.compare(GetSettingsFileName(), Qt::CaseInsensitive) == 0;
}

QString GetCurrentSettingsFileName()
{
    return IsDefaultProfile() ? GetSettingsFileName() : GetProfileFileName(GCurrentProfile);
}

// ---------------------------------------------------------------------------

HWND FindPreviousInstance()
{
    const QString self = ExecutableOf(qint64(getpid()));
    if (self.isEmpty())
        return 0;
    // The class name alone could match a copy started from another folder, so the executables are
    // compared too. This process's own window is skipped.
    for (const TWindowEntry& w : RegisteredWindows()) {
        if (w.ClassName != QLatin1String("TAdsMainFrm") || w.ProcessId == qint64(getpid()))
            continue;
        if (SameFileName(ExecutableOf(w.ProcessId), self))
            return w.Handle;
    }
    return 0;
}

// True tells the caller that another instance holds the lock, whether or not it could be
// activated; false means go on starting. False also covers a lock file that could not be created,
// in which case the program runs without a lock.
bool AcquireInstanceLock(int AWaitForWindowMs)
{
    // A second call must not try the file again: it would find this process's own lock and take it
    // for another instance.
    if (GInstanceLock)
        return false;
    auto lock = std::make_unique<QLockFile>(SpotrelaDir + QStringLiteral("~tmp_ad"));
    // Only a dead holder makes a lock stale, never its age: the first
    // instance may run for months.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        GInstanceLock = std::move(lock);
        return false;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        MyMessageBox(QStringLiteral("Unable to create the temp file."), QStringLiteral("Spotrela"), MB_ICONERROR);
        return false;
    }
    // Two starts at once (a double click): the holder takes the lock some
    // time before its window exists. Wait for the window, or for the lock
    // should the holder end meanwhile.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const HWND previous = FindPreviousInstance();
        if (previous != 0 && PostMessage(previous, WM_ADS_ACTIVATE, 0, 0))
            return true;
        // Tested after the attempt, so a wait of 0 still tries once. With 200 the window is looked
        // for about every 50 ms until 200 ms have passed.
        if (waited.elapsed() >= AWaitForWindowMs)
            break;
        QThread::msleep(50);
        // Succeeds when the holder ended during the wait; this process then becomes the first
        // instance.
        if (lock->tryLock(0)) {
            GInstanceLock = std::move(lock);
            return false;
        }
    }
    MyMessageBox(QStringLiteral("Unable to activate the previous instance. If the problem continues, please "
                                "reboot your PC."),
                 QStringLiteral("Spotrela"), MB_ICONERROR);
    return true;
}

// Does nothing when no lock is held, so DoneSpotrelaSettings can call it in either case.
void ReleaseInstanceLock()
{
    if (GInstanceLock) {
        GInstanceLock->unlock();
        GInstanceLock.reset();
    }
}
