// One table of damaged files, run over every kind of settings file the
// three programs keep: each is read through the shared loader, so a
// damaged file is kept as "<file>.damaged", a backup that parses supplies
// the values (and is never overwritten by defaults), and without one the
// defaults stand. Our own files are restored on disk; the player's are
// never written. A file that cannot be read at all is left as it is.

#include "Common/com_baseini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Common/com_styles.h"
#include "Common/com_systemini.h"
#include "clipvane/core/cv_settings.h"
#include "spotrela/core/ad_settings.h"
#include "tests/Common/com_settingstestenv.h"
#include "tests/support/sv_playersfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

struct TFileKind {
    const char* Name;
    // The file, below the data folder.
    std::function<QString()> File;
    std::function<std::unique_ptr<QObject>()> Make;
    std::function<void(QObject*)> Read;
    std::function<bool(QObject*)> Save;
    // An integer key whose stored value tells the file's values from the
    // defaults.
    const char* Key;
    // The player writes the file; our programs never do.
    bool PlayersFile;
};

void PrintTo(const TFileKind& kind, std::ostream* os)
{
    *os << kind.Name;
}

template <class T>
T* As(QObject* o)
{
    return static_cast<T*>(o);
}

QString Data()
{
    return UsrDir;
}

// The player's files are written as the player would: the programs' writer
// refuses them (ThePlayersFilesAreRefusedByEveryWriter).
bool WritePlayersFile(const QObject* o, const QString& file)
{
    svtest::WritePlayersFile(o, file);
    return true;
}

const TFileKind kKinds[] = {
    {"BaseIni", [] { return Data() + "base.ini"; }, [] { return std::make_unique<TBaseIni>(); },
     [](QObject* o) { As<TBaseIni>(o)->Read(true, Data()); },
     [](QObject* o) { return As<TBaseIni>(o)->Save(Data()); }, "LastVolume", false},
    {"ClipvaneIni", [] { return Data() + "clipvane.ini"; }, [] { return std::make_unique<TClipvaneIni>(); },
     [](QObject* o) { As<TClipvaneIni>(o)->Read(false, Data()); },
     [](QObject* o) { return As<TClipvaneIni>(o)->Save(Data()); }, "CVVolume", false},
    {"SpotrelaIni", [] { return GetSettingsFileName(); }, [] { return std::make_unique<TSpotrelaIni>(); },
     [](QObject* o) { As<TSpotrelaIni>(o)->Load(GetSettingsFileName()); },
     [](QObject* o) { return As<TSpotrelaIni>(o)->Save(GetSettingsFileName()); }, "WarnAdsCnt", false},
    {"AdsProfile", [] { return GetProfileFileName("Evening"); }, [] { return std::make_unique<TSpotrelaIni>(); },
     [](QObject* o) { As<TSpotrelaIni>(o)->Load(GetProfileFileName("Evening")); },
     [](QObject* o) { return As<TSpotrelaIni>(o)->Save(GetProfileFileName("Evening")); }, "WarnAdsCnt", false},
    {"PlayerProfile", [] { return Data() + "Profile/Studio.prf"; }, [] { return std::make_unique<TProfileStd>(); },
     [](QObject* o) { As<TProfileStd>(o)->Read(Data() + "Profile/Studio.prf"); },
     [](QObject* o) { return WritePlayersFile(o, Data() + "Profile/Studio.prf"); }, "JVol", true},
    {"Style", [] { return TSVStyle::GetFN(Data(), "Night"); }, [] { return std::make_unique<TSVStyle>(Data()); },
     [](QObject* o) { As<TSVStyle>(o)->Read("Night"); }, [](QObject* o) { return WritePlayersFile(o, TSVStyle::GetFN(Data(), "Night")); },
     "PlaylistBg", true},
    {"SystemIni", [] { return Data() + "system.ini"; }, [] { return std::make_unique<TSystemIni>(); },
     [](QObject* o) { As<TSystemIni>(o)->Read(Data()); },
     [](QObject* o) { return WritePlayersFile(o, Data() + "system.ini"); }, "ValidationMinSilenceAmt", true},
};

struct TDamage {
    const char* Name;
    std::function<QByteArray(const QByteArray& good, const char* className)> Bytes;
};

const TDamage kDamages[] = {
    {"truncated", [](const QByteArray& good, const char*) { return good.left(good.size() / 2); }},
    {"garbage", [](const QByteArray&, const char*) { return QByteArray("\x00\xff\x13garbage\x01 = <<\n", 17); }},
    {"empty", [](const QByteArray&, const char*) { return QByteArray(); }},
    {"deeply nested",
     [](const QByteArray&, const char* className) {
         QByteArray text = QByteArray("object ") + className + "\n";
         for (int i = 0; i < 40; ++i)
             text += QByteArray(i * 2 + 2, ' ') + "object Sub: " + className + "\n";
         for (int i = 40; i >= 0; --i)
             text += QByteArray(i * 2, ' ') + "end\n";
         return text;
     }},
};

constexpr int kStored = 77;

class SettingsFileDamage : public svtest::DataFolderTest, public ::testing::WithParamInterface<TFileKind> {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        SpotrelaDir = UsrDir;
        QDir().mkpath(GetProfileFolder());
        QDir().mkpath(UsrDir + "Profile");
        QDir().mkpath(UsrDir + "Style");
    }
    void TearDown() override
    {
        SpotrelaDir.clear();
        DataFolderTest::TearDown();
    }

    int ReadValue(const TFileKind& kind)
    {
        auto o = kind.Make();
        kind.Read(o.get());
        return o->property(kind.Key).toInt();
    }
};

TEST_P(SettingsFileDamage, ADamagedFileIsKeptAndAGoodBackupWins)
{
    const TFileKind& kind = GetParam();
    const QString file = kind.File();
    const QString bak = file + ".bak";
    const int defaultValue = kind.Make()->property(kind.Key).toInt();
    ASSERT_NE(defaultValue, kStored);

    for (const TDamage& damage : kDamages) {
        for (const bool withBackup : {true, false}) {
            SCOPED_TRACE(std::string(damage.Name) + (withBackup ? ", good backup" : ", no backup"));
            for (const QString& f : QDir(QFileInfo(file).path()).entryList(QDir::Files))
                QFile::remove(QFileInfo(file).path() + "/" + f);
            {
                auto o = kind.Make();
                ASSERT_TRUE(o->setProperty(kind.Key, kStored));
                ASSERT_TRUE(kind.Save(o.get()));
            }
            const QByteArray good = ReadFileBytes(file);
            ASSERT_EQ(ReadFileBytes(bak), good);
            if (!withBackup)
                QFile::remove(bak);
            const QByteArray bytes = damage.Bytes(good, kind.Make()->metaObject()->className());
            WriteFileBytes(file, bytes);

            auto read = kind.Make();
            kind.Read(read.get());
            EXPECT_EQ(read->property(kind.Key).toInt(), withBackup ? kStored : defaultValue);
            if (!bytes.isEmpty()) {
                EXPECT_EQ(ReadFileBytes(file + ".damaged"), bytes);
            }
            if (withBackup) {
                // Our file is whole again, the player's as the player left
                // it; the backup is untouched. A save of what was read keeps
                // the values in both.
                EXPECT_EQ(ReadFileBytes(file), kind.PlayersFile ? bytes : good);
                EXPECT_EQ(ReadFileBytes(bak), good);
                EXPECT_EQ(ReadValue(kind), kStored);
                ASSERT_TRUE(kind.Save(read.get()));
                QFile::remove(file);
                EXPECT_EQ(ReadValue(kind), kStored) << "from the backup after a save";
            }
        }
    }
}

// A FIFO where the file should be is never waited on (an open without
// O_NONBLOCK would hang for good): it counts as damaged, so the backup gives
// the values, and it is left in place.
TEST_P(SettingsFileDamage, AFifoInTheFilesPlaceIsTakenForDamaged)
{
    const TFileKind& kind = GetParam();
    const QString file = kind.File();
    {
        auto o = kind.Make();
        ASSERT_TRUE(o->setProperty(kind.Key, kStored));
        ASSERT_TRUE(kind.Save(o.get()));
    }
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0644), 0);

    EXPECT_EQ(ReadValue(kind), kStored);
    EXPECT_TRUE(QFileInfo::exists(file) && !QFileInfo(file).isFile());
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(GetProgramLogFile())).contains(file + " could not be read"));
}

// In a child that runs as nobody: the file of root that it cannot read gives
// the defaults and is never replaced by them, and the box that says so
// comes once; a file of root that it can read is not given away by a save.
// The exit code tells which step went wrong.
int SaveAsNobody(const TFileKind& kind, svtest::TFakeMessageBoxSink& messages, int defaultValue)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 99;
    const QString file = kind.File();
    auto o = kind.Make();
    kind.Read(o.get());
    if (o->property(kind.Key).toInt() != defaultValue)
        return 1;
    if (kind.Save(o.get()) || messages.Texts().size() != 1 || !messages.Texts()[0].contains("cannot be saved to " + file))
        return 2;
    if (!kind.Save(o.get()) || messages.Texts().size() != 1)
        return 3; // said once a run
    return 0;
}

int SaveReadableAsNobody(const TFileKind& kind, svtest::TFakeMessageBoxSink& messages)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 99;
    auto o = kind.Make();
    kind.Read(o.get());
    if (o->property(kind.Key).toInt() != kStored)
        return 1;
    if (kind.Save(o.get()) || messages.Texts().size() != 1 || !messages.Texts()[0].contains("cannot keep the file's owner"))
        return 2;
    return 0;
}

TEST_P(SettingsFileDamage, AnotherUsersFileIsNeverReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    const TFileKind& kind = GetParam();
    if (kind.PlayersFile)
        GTEST_SKIP() << "the player's files are refused to every user (ThePlayersFilesAreRefusedByEveryWriter)";
    const QString file = kind.File();
    const int defaultValue = kind.Make()->property(kind.Key).toInt();
    {
        auto o = kind.Make();
        ASSERT_TRUE(o->setProperty(kind.Key, kStored));
        ASSERT_TRUE(kind.Save(o.get()));
    }
    ASSERT_TRUE(QFile::remove(file + ".bak"));
    const QByteArray stored = ReadFileBytes(file);
    for (QString folder = QFileInfo(file).path(); folder.startsWith(Path()); folder = QFileInfo(folder).path())
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const auto unchanged = [&] {
        EXPECT_EQ(ReadFileBytes(file), stored);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        // No backup made, no temporary left behind.
        const QStringList names = QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(names.filter(QFileInfo(file).fileName()), QStringList{QFileInfo(file).fileName()});
    };

    // Another user's base.ini that this user cannot read (mode 0600).
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_EXIT(::_exit(SaveAsNobody(kind, messages_, defaultValue)), ::testing::ExitedWithCode(0), "");
    unchanged();

    // One it can read and write (mode 0666), in a folder it may change.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    EXPECT_EXIT(::_exit(SaveReadableAsNobody(kind, messages_)), ::testing::ExitedWithCode(0), "");
    unchanged();
}

// Whatever a caller asks, the shared writer writes no file of the player:
// no object of the player's classes to any file, nothing to a file read as
// the player's, and no backup of it.
TEST_P(SettingsFileDamage, ThePlayersFilesAreRefusedByEveryWriter)
{
    const TFileKind& kind = GetParam();
    if (!kind.PlayersFile)
        GTEST_SKIP() << "one of our own files";
    const QString file = kind.File();
    auto o = kind.Make();
    ASSERT_TRUE(o->setProperty(kind.Key, kStored));
    ASSERT_TRUE(kind.Save(o.get()));
    ASSERT_TRUE(QFile::remove(file + ".bak"));
    const QByteArray stored = ReadFileBytes(file);
    kind.Read(o.get());

    const QString ours = Path("ours.ini");
    EXPECT_FALSE(SaveSettingsObject(o.get(), ours, {}));
    EXPECT_THROW(SaveComponentToTextFile(o.get(), ours), EStreamError);
    EXPECT_FALSE(QFileInfo::exists(ours));

    TBaseIni other;
    EXPECT_THROW(SaveComponentToTextFile(&other, file), EStreamError);
    EXPECT_TRUE(WriteSettingsText(ComponentToText(&other), file).contains("never written by this program"));
    EXPECT_FALSE(SaveSettingsObject(&other, file, {}));
    BackupSettingsFile(file);
    EXPECT_EQ(ReadFileBytes(file), stored);
    EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
    ASSERT_EQ(messages_.Texts().size(), 3);
    for (const QString& text : messages_.Texts())
        EXPECT_TRUE(text.contains("The player's settings are never written by this program")) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SettingsFileDamage, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<TFileKind>& info) { return std::string(info.param.Name); });

} // namespace
