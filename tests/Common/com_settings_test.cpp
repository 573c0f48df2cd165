#include "Common/com_settings.h"

#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_styles.h"
#include "Common/com_systemini.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_utils.h"
#include "tests/Common/com_settingstestenv.h"
#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>


#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// A program folder as the build stages it, in a temporary home.
class SettingsStartTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        App = Path("app/");
        WriteFileBytes(App + "Presets/Default.prf", "preset");
        WriteFileBytes(App + "Style/Light.svstyle", "app light");
        WriteFileBytes(App + "Style/Dark.svstyle", "app dark");
        WriteFileBytes(App + "Style/Custom.svstyle", "app custom");
        WriteFileBytes(App + "Templates/report.htm", "template");
        WriteFileBytes(App + "line.in", "app line");
        WriteFileBytes(App + "textconversion-example.txt", "app conversion");
        WriteFileBytes(App + "Lang/En/lang.ini", "[Strings]\ns31=Really?\ns46='A\tB'\n");
    }

    void TearDown() override
    {
        DoneSettings();
        SettingsStartHooks = {};
        svtest::TempDirTest::TearDown();
    }

    void WriteUid(const QByteArray& text) { WriteFileBytes(App + "uid.ini", text); }

    bool Start(const QStringList& extraArgs = {})
    {
        DoneSettings();
        return InitSettings(App, QStringList{App + "librova"} + extraArgs, "lang_b.ini");
    }

    QString DataHome() const { return Path("xdg/data/"); }
    QString Bytes(const QString& file) const { return QString::fromUtf8(ReadFileBytes(file)); }

    QString App;
};

TEST_F(SettingsStartTest, FirstAndSecondStartPrepareTheDataFolder)
{
    WriteUid("[Settings]\nUID=dev\n");
    ASSERT_TRUE(Start()) << StartupErrorText.toStdString();

    const QString usr = DataHome() + "Sonvero/Sonvero_dev/";
    EXPECT_EQ(AppDir, App);
    EXPECT_EQ(UsrDir, usr);
    EXPECT_EQ(InstallId, "dev");
    for (const char* dir : {"Profile", "Log", "VoiceTracks", "Presets", "Style", "Templates"})
        EXPECT_TRUE(QFileInfo(usr + dir).isDir()) << dir;
    // One voice-track folder, the one the setting names.
    EXPECT_EQ(GetVoiceTracksFolder(), usr + "VoiceTracks");
    EXPECT_EQ(QDir(usr).entryList({"Voice*"}, QDir::Dirs, QDir::IgnoreCase).size(), 1);
    EXPECT_EQ(Bytes(usr + "Presets/Default.prf"), "preset");
    EXPECT_EQ(Bytes(usr + "Style/Custom.svstyle"), "app custom");
    EXPECT_EQ(Bytes(usr + "line.in"), "app line");
    EXPECT_FALSE(QFileInfo::exists(usr + "line2.in"));
    EXPECT_EQ(Bytes(usr + "Templates/report.htm"), "template");
    EXPECT_EQ(LastProfileFile, usr + "Profile/lastprofile.ini");
    EXPECT_EQ(RunProfileFile, usr + "Profile/run.ini");
    EXPECT_EQ(ResumePlaybackFile, usr + "Profile/resumeplayback.ini");
    ASSERT_NE(PlayerIni, nullptr);
    ASSERT_NE(SystemIni, nullptr);
    EXPECT_FALSE(QFileInfo::exists(usr + "Log/librova_log.txt"));  // no errors, no log

    // The user changes the data folder's copies; the program folder gets a
    // new preset and a second line-input file.
    WriteFileBytes(usr + "Presets/Default.prf", "user preset");
    WriteFileBytes(usr + "line.in", "user line");
    WriteFileBytes(usr + "Style/Light.svstyle", "user light");
    WriteFileBytes(usr + "Style/Custom.svstyle", "user custom");
    WriteFileBytes(usr + "textconversion-example.txt", "user conversion");
    QFile::remove(usr + "Templates/report.htm");
    WriteFileBytes(App + "Presets/New.prf", "new preset");
    WriteFileBytes(App + "line2.in", "app line2");
    QFile::remove(App + "Style/Dark.svstyle");
    WriteFileBytes(usr + "Style/Dark.svstyle", "user dark");

    ASSERT_TRUE(Start());
    EXPECT_EQ(UsrDir, usr);
    EXPECT_FALSE(QFileInfo::exists(usr + "Presets/New.prf"));       // presets only on the first start
    EXPECT_EQ(Bytes(usr + "Presets/Default.prf"), "user preset");
    EXPECT_EQ(Bytes(usr + "line.in"), "user line");                 // only when missing
    EXPECT_EQ(Bytes(usr + "line2.in"), "app line2");
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light");     // built-in styles always replaced
    EXPECT_EQ(Bytes(usr + "Style/Dark.svstyle"), "user dark");      // ... but never by nothing
    EXPECT_EQ(Bytes(usr + "Style/Custom.svstyle"), "user custom");  // other files kept
    EXPECT_EQ(Bytes(usr + "Templates/report.htm"), "template");     // missing files again
    EXPECT_EQ(Bytes(usr + "textconversion-example.txt"), "app conversion");
}

// Files of the folder (below it, all levels) besides the given ones: what a
// copy left beside them.
QStringList Leftovers(const QString& folder, const QStringList& known)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(folder).relativeFilePath(it.next());
        if (!known.contains(rel))
            found << rel;
    }
    return found;
}

// A start in a child that runs as nobody, in a data folder whose files root
// owns and everybody may write (a folder a group shares). The exit code
// says whether the start ran.
int StartAsNobody(const QString& app)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 99;
    DoneSettings();
    return InitSettings(app, QStringList{app + "librova"}, "lang_b.ini") ? 0 : 1;
}

// A start by a user who does not own the data folder's files, in a folder
// the users share: a built-in style that is already the shipped one is not
// written at all, and one the user cannot replace stays as it was, never
// emptied.
TEST_F(SettingsStartTest, AStartByAnotherUserOfASharedDataFolderEmptiesNoFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    WriteUid("[Settings]\nUID=dev\n");
    ASSERT_TRUE(Start()) << StartupErrorText.toStdString();
    const QString usr = UsrDir;
    DoneSettings();
    for (const QString& path : {Path(), DataHome() + "Sonvero/", usr, usr + "Style", usr + "Log", usr + "Templates"})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0) << path.toStdString();
    QDirIterator files(usr, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        ASSERT_EQ(::chmod(QFile::encodeName(files.next()).constData(), 0666), 0);
    // An update of the program brings a new Light style.
    WriteFileBytes(App + "Style/Light.svstyle", "app light, updated");
    struct stat dark {};
    ASSERT_EQ(::stat(QFile::encodeName(usr + "Style/Dark.svstyle").constData(), &dark), 0);

    EXPECT_EXIT(::_exit(StartAsNobody(App)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light");
    EXPECT_EQ(Bytes(usr + "Style/Dark.svstyle"), "app dark");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(usr + "Style/Dark.svstyle").constData(), &after), 0);
    EXPECT_EQ(after.st_ino, dark.st_ino) << "a style that was the shipped one was written again";
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(Bytes(usr + "textconversion-example.txt"), "app conversion");
    EXPECT_EQ(Leftovers(usr + "Style", {"Light.svstyle", "Dark.svstyle", "Custom.svstyle"}), QStringList());

    // The owner's next start brings the update.
    ASSERT_TRUE(Start());
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light, updated");
}

// A start on a full disk writes no empty or half-written copy: a built-in
// style it cannot replace keeps its old contents, a template it cannot copy
// stays missing. Files that a failed copy of an earlier start left empty (a
// line input, a template, a preset) are copied again at the next start that
// has room.
TEST_F(SettingsStartTest, StartUpCopiesOnAFullDiskLeaveNoEmptyFileAndTheNextStartRepairsThem)
{
    svtest::TSmallTmpfs disk;
    if (!disk.Mount(DataHome(), 4 * 1024 * 1024))
        GTEST_SKIP() << disk.WhyNot().toStdString();
    WriteUid("[Settings]\nUID=dev\n");
    WriteFileBytes(App + "line2.in", "app line2");
    ASSERT_TRUE(Start()) << StartupErrorText.toStdString();
    const QString usr = UsrDir;
    DoneSettings();
    for (const char* emptied : {"line.in", "Templates/report.htm", "Presets/Default.prf"})
        WriteFileBytes(usr + emptied, QByteArray());
    WriteFileBytes(App + "Style/Light.svstyle", "app light, updated");
    WriteFileBytes(App + "Templates/new.htm", "new template");
    WriteFileBytes(App + "textconversion-example.txt", "app conversion, updated");
    disk.Fill();

    Start();
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light");
    EXPECT_FALSE(QFileInfo::exists(usr + "Templates/new.htm"));
    EXPECT_EQ(Bytes(usr + "textconversion-example.txt"), "app conversion");
    EXPECT_EQ(Bytes(usr + "line2.in"), "app line2");
    DoneSettings();
    const QStringList known = Leftovers(usr, {});
    for (const QString& f : known)
        EXPECT_FALSE(QFileInfo(usr + f).fileName().startsWith('.')) << "left beside: " << f.toStdString();

    ASSERT_TRUE(QFile::remove(disk.Path("filler")));
    Start();
    EXPECT_EQ(Bytes(usr + "line.in"), "app line");
    EXPECT_EQ(Bytes(usr + "Templates/report.htm"), "template");
    EXPECT_EQ(Bytes(usr + "Presets/Default.prf"), "preset");
    EXPECT_EQ(Bytes(usr + "Templates/new.htm"), "new template");
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light, updated");
    EXPECT_EQ(Bytes(usr + "textconversion-example.txt"), "app conversion, updated");
}

TEST_F(SettingsStartTest, WithoutUidTheProgramFolderIsTheDataFolder)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(UsrDir, App);
    EXPECT_EQ(InstallId, "");
    EXPECT_FALSE(QFileInfo::exists(App + "Profile"));
    EXPECT_FALSE(QFileInfo::exists(App + "Log"));
    EXPECT_TRUE(QDir(DataHome()).isEmpty());
}

TEST_F(SettingsStartTest, UidValuesAndFolderWord)
{
    const struct {
        const char* uid;
        const char* args;
        const char* dataFolder;  // below the data home; empty: the program folder
        bool error;
    } cases[] = {
        {"[Settings]\nUID=123\nAllusers=a\n", "", "Sonvero/Sonvero_123/", false},  // "a" is per user
        {"[settings]\nuid=Studio_B-2\n", "", "Sonvero/Sonvero_Studio_B-2/", false},
        {"[Settings]\nUID=../../etc\n", "", "", true},
        {"[Settings]\nUID=a b\n", "", "", true},
        {"[Settings]\nUID=st\xC3\xBC" "dio\n", "", "", true},
        {"[Setup]\nUID=dev\n", "", "", false},  // the UID belongs in [Settings]
        {"[Settings]\nUID=dev\n", "-murmelin", "Sonvero/Murmelin_dev/", false},
        {"[Settings]\nUID=dev\n", "-Murmelin", "Sonvero/Sonvero_dev/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        QDir(DataHome()).removeRecursively();
        QDir().mkpath(DataHome());
        WriteUid(c.uid);
        const QStringList args = *c.args ? QStringList{QString::fromLatin1(c.args)} : QStringList{};
        EXPECT_EQ(Start(args), !c.error);
        const QString expected = *c.dataFolder ? DataHome() + c.dataFolder : App;
        EXPECT_EQ(UsrDir, expected);
        EXPECT_EQ(!StartupErrorText.isEmpty(), c.error) << StartupErrorText.toStdString();
        if (c.error) {
            EXPECT_TRUE(StartupErrorText.contains("uid.ini"));
        }
        if (QString::fromLatin1(c.args) == "-murmelin") {
            EXPECT_TRUE(QFileInfo(UsrDir).isDir());
            EXPECT_FALSE(QFileInfo::exists(UsrDir + "Profile"));  // only the folder itself
        }
    }
}

TEST_F(SettingsStartTest, FailedTreeCopyIsRecordedAndLogged)
{
    WriteUid("[Settings]\nUID=dev\n");
    // A file where the copy needs a folder makes both tree copies fail.
    const QString usr = DataHome() + "Sonvero/Sonvero_dev/";
    WriteFileBytes(App + "Presets/Sub/a.prf", "x");
    WriteFileBytes(usr + "Presets/Sub", "in the way");
    WriteFileBytes(App + "Templates/Sub/t.htm", "x");
    WriteFileBytes(usr + "Templates/Sub", "in the way");

    EXPECT_FALSE(Start());
    EXPECT_TRUE(StartupErrorText.startsWith("Init error: ")) << StartupErrorText.toStdString();
    const QString log = GetProgramLogFile();
    EXPECT_EQ(log, usr + "Log/librova_log.txt");
    const QString text = Bytes(log);
    EXPECT_TRUE(text.contains("Profile init error: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Init error: "));
    // Start-up went on: the settings exist and the styles were copied.
    EXPECT_NE(SystemIni, nullptr);
    EXPECT_EQ(Bytes(usr + "Style/Light.svstyle"), "app light");
}

// The system settings name the track database: with a damaged system.ini
// the start goes on only with the values of a backup that parses.
TEST_F(SettingsStartTest, DamagedSystemIniIsRestoredOrStopsTheStart)
{
    WriteUid("[Settings]\nUID=dev\n");
    const QString usr = DataHome() + "Sonvero/Sonvero_dev/";
    const QByteArray good = "object TSystemIni\n  SQLitePathDedicated = True\nend\n";
    const QByteArray cut = "object TSystemIni\n  SQLitePathDedicated = Tr";
    WriteFileBytes(usr + "system.ini", cut);
    WriteFileBytes(usr + "system.ini.bak", good);

    ASSERT_TRUE(Start()) << StartupErrorText.toStdString();
    EXPECT_TRUE(SystemIni->SQLitePathDedicated);
    // The player's file is read from its backup, never written.
    EXPECT_EQ(ReadFileBytes(usr + "system.ini"), cut);
    EXPECT_EQ(ReadFileBytes(usr + "system.ini.damaged"), cut);
    EXPECT_TRUE(Bytes(usr + "Log/librova_log.txt").contains("values were taken from " + usr + "system.ini.bak"));
    EXPECT_TRUE(Bytes(usr + "Log/librova_log.txt").contains("The file is the player's and is left as it is."));

    // Without a usable backup the defaults would open the shared tracks.db.
    WriteFileBytes(usr + "system.ini", cut);
    WriteFileBytes(usr + "system.ini.bak", "garbage");
    try {
        Start();
        ADD_FAILURE() << "the start went on with default system settings";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("The system settings file " + usr + "system.ini cannot be read"))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("kept as " + usr + "system.ini.damaged")) << e.Message().toStdString();
    }
    EXPECT_EQ(ReadFileBytes(usr + "system.ini"), cut);
    EXPECT_EQ(ReadFileBytes(usr + "system.ini.bak"), QByteArray("garbage"));
    EXPECT_TRUE(Bytes(usr + "Log/librova_log.txt").contains("The program does not start with default settings"));
}

// The player writes its files in place. One that it has only half written
// when our start-up reads it must still be the file it goes on writing: a
// restore that renamed the backup over it would leave the player writing
// into a file that no longer has a name.
TEST_F(SettingsStartTest, APlayersFileCaughtHalfWrittenIsReadFromItsBackupAndLeftToThePlayer)
{
    WriteUid("[Settings]\nUID=dev\n");
    const QString usr = DataHome() + "Sonvero/Sonvero_dev/";
    const struct {
        const char* File;
        QByteArray Old;
        QByteArray New;
        const char* Key;
        int OldValue;
    } files[] = {
        {"player.ini", "object TPlayerIni\n  TrackListSelectTimeout = 1000\nend\n",
         "object TPlayerIni\n  TrackListSelectTimeout = 7000\n  VoiceTracksFolder = '\\VT2\\'\nend\n",
         "TrackListSelectTimeout", 1000},
        {"system.ini", "object TSystemIni\n  ValidationMinSilenceAmt = 11\nend\n",
         "object TSystemIni\n  ValidationMinSilenceAmt = 22\n  SQLitePathDedicated = True\nend\n",
         "ValidationMinSilenceAmt", 11},
    };
    for (const auto& f : files) {
        for (const qsizetype written : {qsizetype(0), f.New.size() / 2}) {
            SCOPED_TRACE(std::string(f.File) + (written ? ", half written" : ", just truncated"));
            const QString file = usr + f.File;
            WriteFileBytes(file + ".bak", f.Old);
            // The player's write: truncated, part of the text, ...
            WriteFileBytes(file, QByteArray());
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, f.New.constData(), size_t(written)), ssize_t(written));

            ASSERT_TRUE(Start()) << StartupErrorText.toStdString();
            QObject* read = QString(f.File) == "player.ini" ? static_cast<QObject*>(PlayerIni) : SystemIni;
            EXPECT_EQ(read->property(f.Key).toInt(), f.OldValue);

            // ... and the rest, through the same descriptor.
            const qsizetype rest = f.New.size() - written;
            ASSERT_EQ(::write(fd, f.New.constData() + written, size_t(rest)), ssize_t(rest));
            ::close(fd);
            EXPECT_EQ(ReadFileBytes(file), f.New);
            EXPECT_EQ(ReadFileBytes(file + ".bak"), f.Old);
            QFile::remove(file);
            QFile::remove(file + ".damaged");
        }
    }
}

TEST_F(SettingsStartTest, LastProfileName)
{
    WriteUid("[Settings]\nUID=dev\n");
    ASSERT_TRUE(Start());
    const QString profileDir = UsrDir + "Profile/";

    ReadLastProfileName();
    EXPECT_EQ(CurrentProfileFile, profileDir + "Default.prf");

    const struct {
        const char* stored;
        const char* file;
    } cases[] = {
        {"C:\\x\\My.prf", "My.prf"},
        {"/home/u/Other.prf", "Other.prf"},
        {"Plain.prf", "Plain.prf"},
        {"..", "Default.prf"},
        {"", "Default.prf"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(LastProfileFile, QByteArray("[LastProfile]\nLastProfileName=") + c.stored + "\n");
        ReadLastProfileName();
        EXPECT_EQ(CurrentProfileFile, profileDir + c.file) << c.stored;
    }

    // An empty file, a FIFO in its place or a missing one: the player's
    // backup is read instead, and the player's file left alone.
    WriteFileBytes(LastProfileFile + ".bak", "[LastProfile]\nLastProfileName=Backup.prf\n");
    WriteFileBytes(LastProfileFile, "");
    ReadLastProfileName();
    EXPECT_EQ(CurrentProfileFile, profileDir + "Backup.prf");
    EXPECT_EQ(ReadFileBytes(LastProfileFile), QByteArray());
    QFile::remove(LastProfileFile);
    ASSERT_EQ(::mkfifo(QFile::encodeName(LastProfileFile).constData(), 0644), 0);
    CurrentProfileFile.clear();
    ReadLastProfileName();
    EXPECT_EQ(CurrentProfileFile, profileDir + "Backup.prf");
    EXPECT_FALSE(QFileInfo(LastProfileFile).isFile());
    QFile::remove(LastProfileFile);
    CurrentProfileFile.clear();
    ReadLastProfileName();
    EXPECT_EQ(CurrentProfileFile, profileDir + "Backup.prf");
    EXPECT_FALSE(QFileInfo::exists(LastProfileFile));

    // An unreadable file leaves the value as it was.
    QFile::remove(LastProfileFile);
    QFile::remove(LastProfileFile + ".bak");
    QDir().mkpath(LastProfileFile);
    ReadLastProfileName();
    EXPECT_EQ(CurrentProfileFile, profileDir + "Backup.prf");
}

TEST_F(SettingsStartTest, PathRules)
{
    WriteUid("[Settings]\nUID=dev\n");
    ASSERT_TRUE(Start());
    const QString usr = UsrDir;
    const struct {
        const char* in;
        QString out;
    } cases[] = {
        {"\\Report\\", usr + "Report"},
        {"\\Temp\\artwork_%N.jpg", usr + "Temp/artwork_%N.jpg"},
        {"\\nowplaying.txt", usr + "nowplaying.txt"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"D:\\VT\\", "D:\\VT"},
        {"/srv/voice/", "/srv/voice"},
        {"/", "/"},
        {"\\", ""},
        {"relative/", "relative"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandDataFolderPath(QString::fromLatin1(c.in)), c.out) << c.in;

    PlayerIni->VoiceTracksFolder = "/mnt/vt/";
    EXPECT_EQ(GetVoiceTracksFolder(), "/mnt/vt");

    EXPECT_EQ(GetGenreListFile(), usr + "genre.lst");
    EXPECT_EQ(GetLanguageListFile(), usr + "language.lst");
    EXPECT_EQ(GetCustomFieldsListFile(), usr + "customfields.lst");
    EXPECT_EQ(GetTagsListFile(), usr + "tagslist.lst");
    EXPECT_EQ(GetWindowPosFile(), usr + "windowpos.ini");
    EXPECT_EQ(GetTrackDatabaseFile(true), DataHome() + "Sonvero/tracks.db");

    EXPECT_FALSE(QFileInfo::exists(usr + "Temp"));
    EXPECT_EQ(GetTempPlaylistFile(), usr + "Temp/LVTemp.m3u8");
    EXPECT_TRUE(QFileInfo(usr + "Temp").isDir());

    EXPECT_EQ(GetLangFileName(""), App + "Lang/En/lang_b.ini");
    EXPECT_EQ(GetLangFileName("lang.ini"), App + "Lang/En/lang.ini");
    EXPECT_EQ(GetHelpFileName(), App + "Lang/En/help.chm");
}

TEST_F(SettingsStartTest, CustomFieldNames)
{
    WriteUid("[Settings]\nUID=dev\n");
    ASSERT_TRUE(Start());
    EXPECT_TRUE(LoadCustomFieldsList().isEmpty());
    WriteFileBytes(GetCustomFieldsListFile(), "Mood\r\n\r\nEnergy\n  \nTempo\nEra\n\t\nVoice\nSixth\nSeventh\n");
    EXPECT_EQ(LoadCustomFieldsList(), QStringList({"Mood", "Energy", "Tempo", "Era", "Voice"}));
}

TEST_F(SettingsStartTest, MessageTableLanguageAndHooks)
{
    WriteUid("[Settings]\nUID=dev\n");
    QString posFile;
    bool gotInitForm = false;
    QByteArray agent;
    SettingsStartHooks.SetTagFormsPosFile = [&](const QString& f) { posFile = f; };
    SettingsStartHooks.SetTagFormInitCallback = [&](const std::function<void(QObject*)>& cb) {
        gotInitForm = static_cast<bool>(cb);
    };
    SettingsStartHooks.SetStreamUserAgent = [&](const char* ua) { agent = ua; };

    ASSERT_TRUE(Start());
    EXPECT_EQ(LangString(31), "Really?");
    EXPECT_EQ(LangString(46), "A\nB");
    EXPECT_EQ(LangString(30), "Not found.");
    EXPECT_EQ(posFile, UsrDir + "windowpos.ini");
    EXPECT_TRUE(gotInitForm);
    EXPECT_EQ(agent, "Sonvero");
    EXPECT_EQ(StreamUserAgentAnsi, "Sonvero");
    EXPECT_EQ(LangFileName, "lang_b.ini");

    DoneSettings();
    EXPECT_EQ(SystemIni, nullptr);
    EXPECT_EQ(PlayerIni, nullptr);
    EXPECT_EQ(LangString(31), "");
    EXPECT_EQ(UsrDir, "");
}

TEST_F(SettingsStartTest, BadLanguageNamesAreRejected)
{
    WriteUid("[Settings]\nUID=dev\n");
    WriteFileBytes(App + "setup.ini", "[Setup]\nLanguage=../En\n");
    EXPECT_FALSE(Start());
    EXPECT_TRUE(StartupErrorText.contains("setup.ini"));
    EXPECT_EQ(GetLangFileName("lang.ini"), App + "Lang/En/lang.ini");
}

// The program folder as the build stages it: what a new data folder gets
// from the files we ship, and what a new profile there starts with.
class ShippedFilesStartTest : public svtest::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        App = Path("app/");
        const QString stage = QStringLiteral(SONVERO_STAGE_DIR "/");
        for (const char* dir : {"Style", "Presets"})
            ASSERT_TRUE(CopyDirectory(stage + dir, App + dir, false, false)) << dir;
        for (const char* file : {"line.in", "line2.in"})
            ASSERT_TRUE(QFile::copy(stage + file, App + file)) << file;
        WriteFileBytes(App + "uid.ini", "[Settings]\nUID=dev\n");
        ASSERT_TRUE(InitSettings(App, {App + "librova"}, "lang_b.ini")) << StartupErrorText.toStdString();
        ASSERT_EQ(UsrDir, Path("xdg/data/Sonvero/Sonvero_dev/"));
    }

    void TearDown() override
    {
        DoneSettings();
        DataFolderTest::TearDown();
    }

    // Every file below dir, relative to it, with its bytes.
    static QMap<QString, QByteArray> FilesBelow(const QString& dir)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files.insert(QDir(dir).relativeFilePath(file), ReadFileBytes(file));
        }
        return files;
    }

    QString App;
};

const char* const kBuiltInStyles[] = {"Light", "Dark", "Flat", "Black"};

TEST_F(ShippedFilesStartTest, NewDataFolderGetsTheStylesPresetsAndLineInputs)
{
    for (const char* style : kBuiltInStyles) {
        const QByteArray shipped = ReadFileBytes(TSVStyle::GetFN(App, style));
        EXPECT_FALSE(shipped.isEmpty()) << style;
        EXPECT_EQ(ReadFileBytes(TSVStyle::GetFN(UsrDir, style)), shipped) << style;
    }
    const QMap<QString, QByteArray> presets = FilesBelow(App + "Presets");
    EXPECT_FALSE(presets.isEmpty());
    EXPECT_EQ(FilesBelow(UsrDir + "Presets"), presets);
    for (const char* file : {"line.in", "line2.in"}) {
        const QByteArray shipped = ReadFileBytes(App + file);
        // The player shows a line input by the ID3v1 record at its end.
        EXPECT_TRUE(shipped.size() >= 128 && shipped.mid(shipped.size() - 128, 3) == "TAG") << file;
        EXPECT_EQ(ReadFileBytes(UsrDir + file), shipped) << file;
    }
}

TEST_F(ShippedFilesStartTest, EachBuiltInStyleGivesEveryColourAndItsTextReadsOnItsBackgrounds)
{
    // Set in no style file: a colour left at this was not in the file.
    constexpr TColor kUnset = TColor(0x0D0E0F);
    for (const char* name : kBuiltInStyles) {
        SCOPED_TRACE(name);
        TSVStyle style(UsrDir);
        const QMetaObject* meta = style.metaObject();
        QStringList colours, fonts;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            const int info = meta->indexOfClassInfo(QByteArray("kind:") + p.name());
            if (info >= 0 && qstrcmp(meta->classInfo(info).value(), "color") == 0) {
                colours << QString::fromLatin1(p.name());
                style.setProperty(p.name(), int(kUnset));
            } else if (p.metaType() == QMetaType::fromType<TFontSetting>()) {
                fonts << QString::fromLatin1(p.name());
                TFontSetting font = p.read(&style).value<TFontSetting>();
                font.Color = kUnset;
                p.write(&style, QVariant::fromValue(font));
            }
        }
        ASSERT_FALSE(colours.isEmpty());
        ASSERT_FALSE(fonts.isEmpty());

        ASSERT_TRUE(style.Read(name));
        for (const QString& c : colours) {
            const TColor value = TColor(style.property(qPrintable(c)).toInt());
            EXPECT_NE(value, kUnset) << c.toStdString();
            EXPECT_NE(value, clNone) << c.toStdString();
        }
        for (const QString& f : fonts)
            EXPECT_NE(style.property(qPrintable(f)).value<TFontSetting>().Color, kUnset) << f.toStdString();

        // Lists, playlists, tabs and windows: each text on each background.
        const std::pair<const char*, TColor> texts[] = {
            {"MainFont", style.MainFont.Color},       {"PlayingFont", style.PlayingFont.Color},
            {"PlayedFont", style.PlayedFont.Color},   {"WindowFont", style.WindowFont.Color},
            {"AuxFont", style.AuxFont.Color},         {"CountersFont", style.CountersFont.Color},
            {"CartWallFont", style.CartWallFont.Color},
        };
        const std::pair<const char*, TColor> backgrounds[] = {
            {"PlaylistBg", style.PlaylistBg},
            {"PlaylistSelectionColor", style.PlaylistSelectionColor},
            {"SelectionColorLists", style.SelectionColorLists},
            {"PlayingBackground", style.PlayingBackground},
            {"PlayedBackground", style.PlayedBackground},
            {"WindowColor", style.WindowColor},
            {"TabsColor", style.TabsColor},
            {"TabsActivePlaylistColor", style.TabsActivePlaylistColor},
            {"ListsColor", style.ListsColor},
        };
        for (const auto& [textName, text] : texts)
            for (const auto& [backName, back] : backgrounds)
                EXPECT_GE(ColorContrast(text, back), 4.5) << textName << " on " << backName;
        // The previous, current and next track panels.
        EXPECT_GE(ColorContrast(style.PrevTrackFont.Color, style.PrevTrackColor), 4.5);
        EXPECT_GE(ColorContrast(style.CurTrackFont.Color, style.CurTrackColor), 4.5);
        EXPECT_GE(ColorContrast(style.NextTrackFont.Color, style.NextTrackColor), 4.5);
    }
}

TEST_F(ShippedFilesStartTest, NewProfileOfANewDataFolderTakesTheFlatStyle)
{
    ASSERT_TRUE(SystemIni->FirstRun);  // no system.ini yet
    TSVStyle flat(UsrDir);
    ASSERT_TRUE(flat.Read("Flat"));
    TProfileStd profile;
    EXPECT_EQ(profile.CurrentStyleName, "Flat");
    EXPECT_EQ(profile.MainFont, flat.MainFont);
    EXPECT_EQ(profile.WindowFont, flat.WindowFont);
    EXPECT_EQ(profile.PlayingFont, flat.PlayingFont);
    EXPECT_EQ(profile.PlaylistBg, flat.PlaylistBg);
    EXPECT_EQ(profile.PlayingBg, flat.PlayingBackground);
    EXPECT_EQ(profile.WindowColor, flat.WindowColor);
    EXPECT_EQ(profile.ListsColor, flat.ListsColor);
    EXPECT_EQ(profile.TabsColor, flat.TabsColor);
    EXPECT_EQ(profile.WindowStyle, SystemStyleName);
}

}  // namespace
