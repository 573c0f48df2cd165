#include "Common/com_settings.h"

#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_settingsfile.h"
#include "Common/com_systemini.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_log.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_datafolder.h"
#include "platform/fs/sv_specialfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <mutex>

QString InstallId;
QString RunProfileFile;
QString LastProfileFile;
QString ResumePlaybackFile;
QString CurrentProfileFile;
QString LangFileName;
TPlayerIni* PlayerIni = nullptr;
TSystemIni* SystemIni = nullptr;
TProfileStd* Profile = nullptr;
bool WeekStartsOnMonday = false;
QString StartupErrorText;
QByteArray StreamUserAgentAnsi;
TSettingsStartHooks SettingsStartHooks;

namespace {

// The maker's folder inside the application-data folder, the same for every
// program of the suite.
const char kMakerFolder[] = "Sonvero";
const char kDefaultLangDir[] = "En";

// Base name of the running program, for its log file.
QString GProgramName;
// Every start-up error of this start, for the log (StartupErrorText keeps the
// last one only).
QStringList GStartupErrors;

void AddStartupError(const QString& text)
{
    StartupErrorText = text;
    GStartupErrors.append(text);
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// A start-up copy of a shipped file, through the checked writer: a full disk,
// a kill or a file of another user's that cannot be replaced (a data folder
// a group shares) leaves the old file, or none, never an emptied one. Copy
// errors are ignored by every caller (the next start tries again); a missing
// source never removes the destination. Without replace an existing file is
// kept, unless a failed copy left it empty; with replace a file that holds
// the same bytes already is left alone, so that a start by a user who does
// not own it writes nothing.
void CopyFileIgnoringErrors(const QString& src, const QString& dst, bool replace)
{
    if (!QFileInfo(src).isFile())
        return;
    if (QFileInfo::exists(dst) && (replace ? SameFileContents(src, dst) : !IsEmptyCopyOf(dst, src)))
        return;
    CopyFileAtomically(src, dst);
}

// A folder tree copy that keeps files already present; only the folder-copy
// error is caught.
void CopyTree(const QString& name, const QString& errorPrefix)
{
    try {
        CopyDirectory(AppDir + name, UsrDir + name, false, true);
    } catch (const EDirCopyException& e) {
        AddStartupError(errorPrefix + e.Message());
    }
}

void WriteStartupErrorsToLog()
{
    if (GStartupErrors.isEmpty() || UsrDir.isEmpty())
        return;
    try {
        TLog log(GetProgramLogFile(), 1);
        for (const QString& e : GStartupErrors)
            log.Log(e);
        log.Close();
    } catch (const Exception&) {
        // Nowhere left to report it; the text stays in StartupErrorText.
    }
}

// setup.ini names the installer's language, which becomes a folder name; the
// system settings ignore a bad value, this says why.
void CheckSetupLanguage()
{
    const TMemIniFile setup(AppDir + QStringLiteral("setup.ini"));
    const QString lang = setup.ReadString(QStringLiteral("Setup"), QStringLiteral("Language"), QString());
    if (!lang.isEmpty() && !IsSafeFolderWord(lang))
        AddStartupError(QStringLiteral("Invalid language \"%1\" in setup.ini: only letters, digits, \"_\" and \"-\" "
                                       "are allowed. The default language is used.")
                            .arg(lang));
}

QString LangDirName()
{
    if (!SystemIni)
        return QString::fromLatin1(kDefaultLangDir);
    const QString dir = SystemIni->GetLangDir();
    return IsSafeFolderWord(dir) ? dir : QString::fromLatin1(kDefaultLangDir);
}

}  // namespace

bool IsSafeFolderWord(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        if (!ok)
            return false;
    }
    return true;
}

void SetupDataFolder(const QStringList& args)
{
    InstallId.clear();
    UsrDir.clear();

    // The player of the suite keeps its own rule; none of our programs has
    // that name.
    const QString exe = QFileInfo(args.value(0)).fileName();
    if (exe.compare(QLatin1String("vanterra.exe"), Qt::CaseInsensitive) == 0 ||
        exe.compare(QLatin1String("vanterra"), Qt::CaseInsensitive) == 0)
        return;

    const TMemIniFile uid(AppDir + QStringLiteral("uid.ini"));
    QString id = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString());
    const bool allUsers = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("Allusers"), QString()) ==
                          QLatin1String("A");
    if (!id.isEmpty() && !IsSafeFolderWord(id)) {
        AddStartupError(QStringLiteral("Invalid UID \"%1\" in uid.ini: only letters, digits, \"_\" and \"-\" are "
                                       "allowed. The program folder is used as the data folder.")
                            .arg(id));
        id.clear();
    }
    InstallId = id;

    const bool murmelin = args.size() > 1 && args[1] == QLatin1String("-murmelin");
    const QString word = murmelin ? QStringLiteral("Murmelin") : QStringLiteral("Sonvero");

    if (InstallId.isEmpty()) {
        UsrDir = AppDir;
        return;
    }

    const QString base = GetSpecialFolder(allUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA);
    if (base.isEmpty()) {
        AddStartupError(QStringLiteral("No application-data folder. The program folder is used as the data folder."));
        UsrDir = AppDir;
        return;
    }
    UsrDir = WithSlash(base) + QLatin1String(kMakerFolder) + QLatin1Char('/') + word + QLatin1Char('_') + InstallId +
             QLatin1Char('/');

    QDir dir;
    if (murmelin) {
        dir.mkpath(UsrDir);
        return;
    }

    if (!QFileInfo(UsrDir + QStringLiteral("Profile")).isDir()) {
        dir.mkpath(UsrDir);
        dir.mkpath(UsrDir + QStringLiteral("Profile"));
        dir.mkpath(UsrDir + QStringLiteral("Log"));
        // Spelled as the default of VoiceTracksFolder ("\VoiceTracks\"), so
        // the folder made here is the one the setting names.
        dir.mkpath(UsrDir + QStringLiteral("VoiceTracks"));
        CopyTree(QStringLiteral("Presets"), QStringLiteral("Profile init error: "));
    } else if (!RepairEmptyCopies(AppDir + QStringLiteral("Presets"), UsrDir + QStringLiteral("Presets"))) {
        // Presets are copied at the first start only; one that a failed copy
        // left empty then is copied again at every start until it works.
        AddStartupError(QStringLiteral("Init error: a preset that an earlier start left empty could not be copied "
                                       "again"));
    }

    CopyFileIgnoringErrors(AppDir + QStringLiteral("line.in"), UsrDir + QStringLiteral("line.in"), false);
    CopyFileIgnoringErrors(AppDir + QStringLiteral("line2.in"), UsrDir + QStringLiteral("line2.in"), false);
    CopyTree(QStringLiteral("Style"), QStringLiteral("Init error: "));
    for (const char* style : {"Light", "Dark", "Flat", "Black"}) {
        const QString rel = QStringLiteral("Style/%1.svstyle").arg(QLatin1String(style));
        CopyFileIgnoringErrors(AppDir + rel, UsrDir + rel, true);
    }
    CopyTree(QStringLiteral("Templates"), QStringLiteral("Init error: "));
    CopyFileIgnoringErrors(AppDir + QStringLiteral("textconversion-example.txt"),
                           UsrDir + QStringLiteral("textconversion-example.txt"), true);
}

void InitProfilePaths()
{
    RunProfileFile = UsrDir + QStringLiteral("Profile/run.ini");
    LastProfileFile = UsrDir + QStringLiteral("Profile/lastprofile.ini");
    ResumePlaybackFile = UsrDir + QStringLiteral("Profile/resumeplayback.ini");
}

bool InitSettings(const QString& appDir, const QStringList& args, const QString& langFileName)
{
    StartupErrorText.clear();
    GStartupErrors.clear();
    AppDir = WithSlash(QDir::cleanPath(QFileInfo(appDir.isEmpty() ? QStringLiteral(".") : appDir).absoluteFilePath()));
    LangFileName = langFileName;
    GProgramName = QFileInfo(args.value(0)).completeBaseName();

    // Settings classes are found by their meta-objects when a file is read;
    // there is nothing to register.
    SetupDataFolder(args);
    // Saves of this run go to this folder or nowhere.
    NoteDataFolder(UsrDir);
    InitProfilePaths();

    delete PlayerIni;
    PlayerIni = new TPlayerIni();
    PlayerIni->Read(UsrDir);

    delete SystemIni;
    SystemIni = new TSystemIni();
    SystemIni->Read(UsrDir);
    if (SystemIni->FileUnusable) {
        // The defaults would name another track database (or none): the user
        // must decide, not the program.
        const QString file = UsrDir + QStringLiteral("system.ini");
        QString text = QStringLiteral("The system settings file %1 cannot be read (%2), and its backup %1.bak is "
                                      "missing or damaged too. The program does not start with default settings, "
                                      "which could open another track database.")
                           .arg(file, SystemIni->ReadErrorText);
        if (!SystemIni->DamagedCopy.isEmpty())
            text += QStringLiteral(" A copy of the damaged file is kept as %1.").arg(SystemIni->DamagedCopy);
        text += QStringLiteral(" Restore the file, or remove it to start with the default settings.");
        AddStartupError(text);
        WriteStartupErrorsToLog();
        throw Exception(text);
    }
    if (SystemIni->ScreenReaderMode)
        SetScreenReaderMode(true);

    CheckSetupLanguage();
    if (!IsSafeFolderWord(SystemIni->GetLangDir()))
        AddStartupError(QStringLiteral("Invalid language folder \"%1\" in system.ini. The default language is used.")
                            .arg(SystemIni->GetLangDir()));
    LoadLangStrings();

    WeekStartsOnMonday = QLocale().firstDayOfWeek() == Qt::Monday;

    if (SettingsStartHooks.SetTagFormsPosFile)
        SettingsStartHooks.SetTagFormsPosFile(GetWindowPosFile());
    if (SettingsStartHooks.SetTagFormInitCallback)
        SettingsStartHooks.SetTagFormInitCallback(&TranslateTagsListForm);

    StreamUserAgentAnsi = AnsiEncode(SystemIni->StreamUserAgent);
    if (SettingsStartHooks.SetStreamUserAgent)
        SettingsStartHooks.SetStreamUserAgent(StreamUserAgentAnsi.constData());

    WriteStartupErrorsToLog();
    return StartupErrorText.isEmpty();
}

void DoneSettings()
{
    delete SystemIni;
    SystemIni = nullptr;
    delete PlayerIni;
    PlayerIni = nullptr;
    ClearLangStrings();
    InstallId.clear();
    RunProfileFile.clear();
    LastProfileFile.clear();
    ResumePlaybackFile.clear();
    CurrentProfileFile.clear();
    LangFileName.clear();
    AppDir.clear();
    UsrDir.clear();
    NoteDataFolder(QString());
    GProgramName.clear();
    GStartupErrors.clear();
    // StreamUserAgentAnsi stays: the audio engine may still hold its pointer.
}

void ReadLastProfileName()
{
    // The player's file: a missing, empty or unreadable one is read from its
    // backup in memory, never restored on disk.
    TMemIniFile ini(LastProfileFile);
    const QFileInfo info(LastProfileFile);
    if (ini.LoadFailed() || !info.exists() || info.size() == 0) {
        const QString backup = LastProfileFile + QStringLiteral(".bak");
        if (QFileInfo::exists(backup)) {
            const TMemIniFile fromBackup(backup);
            if (!fromBackup.LoadFailed())
                ini = fromBackup;
        }
    }
    if (ini.LoadFailed())
        return;
    QString value = ini.ReadString(QStringLiteral("LastProfile"), QStringLiteral("LastProfileName"),
                                   QStringLiteral("Default.prf"));
    // Only the file name counts, whichever separator a folder part uses.
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString name = value.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Default.prf");
    CurrentProfileFile = UsrDir + QStringLiteral("Profile/") + name;
}

QString ExpandDataFolderPath(const QString& path)
{
    QString result = path;
    if (path.size() >= 2 && path[0] == QLatin1Char('\\') && path[1] != QLatin1Char('\\'))
        result = ResolveDataPath(path, UsrDir);
    // The root folder keeps its only "/".
    if (result != QLatin1String("/") && (result.endsWith(QLatin1Char('/')) || result.endsWith(QLatin1Char('\\'))))
        result.chop(1);
    return result;
}

QString GetVoiceTracksFolder()
{
    // Before start-up: the setting's default.
    return ExpandDataFolderPath(PlayerIni ? PlayerIni->VoiceTracksFolder : QStringLiteral("\\VoiceTracks\\"));
}

QString GetGenreListFile()
{
    return UsrDir + QStringLiteral("genre.lst");
}

QString GetLanguageListFile()
{
    return UsrDir + QStringLiteral("language.lst");
}

QString GetCustomFieldsListFile()
{
    return UsrDir + QStringLiteral("customfields.lst");
}

QString GetTagsListFile()
{
    return UsrDir + QStringLiteral("tagslist.lst");
}

QStringList LoadCustomFieldsList()
{
    QStringList out;
    QFile f(GetCustomFieldsListFile());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString text = TMemIniFile::DecodeText(f.readAll());
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        out.append(line);
        if (out.size() == 5)
            break;
    }
    return out;
}

QString GetTempPlaylistFile()
{
    MakeFolderPath(UsrDir + QStringLiteral("Temp"));
    return UsrDir + QStringLiteral("Temp/LVTemp.m3u8");
}

QString GetWindowPosFile()
{
    return UsrDir + QStringLiteral("windowpos.ini");
}

QString GetProgramLogFile()
{
    const QString name = GProgramName.isEmpty() ? QStringLiteral("sonvero") : GProgramName;
    return UsrDir + QStringLiteral("Log/") + name + QStringLiteral("_log.txt");
}

void AppendToProgramLog(const QString& text)
{
    static std::mutex lock;
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (UsrDir.isEmpty()) {
        qWarning("%s", qUtf8Printable(line));
        return;
    }
    std::lock_guard guard(lock);
    try {
        TLog log(GetProgramLogFile(), 1);
        log.Log(line);
        log.Close();
    } catch (const Exception& e) {
        qWarning("%s (%s)", qUtf8Printable(line), qUtf8Printable(e.Message()));
    }
}

QString GetLangFileName(const QString& fileName)
{
    return AppDir + QStringLiteral("Lang/") + LangDirName() + QLatin1Char('/') +
           (fileName.isEmpty() ? LangFileName : fileName);
}

QString GetHelpFileName()
{
    return GetLangFileName(QStringLiteral("help.chm"));
}
