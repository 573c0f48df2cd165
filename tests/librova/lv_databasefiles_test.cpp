// Our programs never open the track database or its working files outside
// SQLite: closing any descriptor of them drops the POSIX locks that SQLite
// holds for the whole process, and another program's connection then
// deletes the -wal and -shm files under us. Each path that lists, reads,
// copies or cleans a folder that holds the database runs here, then an
// outside connection opens and closes the database, and the -wal must still
// be there and our next write must reach that outside connection.

#include "tests/librova/lv_testenv.h"
#include "tests/support/sv_modaltest.h"

#include "Common/database/sv_legacyimport.h"
#include "Common/database/sv_m3u.h"
#include "Utils/nv_utils.h"
#include "librova/core/lv_dbbackup.h"
#include "librova/forms/frm_library.h"
#include "platform/fs/sv_filemove.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_livedatabase.h"
#include "platform/fs/sv_regularfile.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <memory>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// sqlite3's own program: a connection of another process.
QString Outside(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {db, sql});
    if (!p.waitForFinished(20000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Waits until the modal file dialog is up, shows folder in it as a user
// does (navigating there and typing its path, which the completer lists),
// lets its model gather the listing, and cancels it.
void BrowseThenCancel(const QString& folder)
{
    svtest::WhenModalShows<QFileDialog>([folder](QFileDialog* dlg) {
        auto* model = dlg->findChild<QFileSystemModel*>();
        // Shared: the model may still answer after this lambda has returned.
        const auto loaded = std::make_shared<bool>(false);
        if (model)
            QObject::connect(model, &QFileSystemModel::directoryLoaded, dlg,
                             [loaded, folder](const QString& path) { *loaded = *loaded || path == folder; });
        dlg->setDirectory(folder);
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            QTest::keyClicks(edit, folder + QStringLiteral("/tr"));
        svtest::PumpEventsUntil([&] { return *loaded; }, 10000);
        // The types and icons come from the model's worker after the listing.
        QTest::qWait(1500);
        dlg->reject();
    });
}

class DatabaseFilesTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        Db = dmSQLite->DBPath();
        ASSERT_FALSE(Db.isEmpty());
        qint32 id = -1;
        ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("before"), id));
        ASSERT_TRUE(QFileInfo::exists(Db + QStringLiteral("-wal")));
    }

    // After a path ran: another program's connection comes and goes, and
    // the database is still one file that both write.
    void ExpectStillShared(const char* label)
    {
        SCOPED_TRACE(label);
        EXPECT_EQ(Outside(Db, QStringLiteral("SELECT count(*) FROM libraries WHERE name='before'")),
                  QStringLiteral("1"));
        EXPECT_TRUE(QFileInfo::exists(Db + QStringLiteral("-wal")));
        EXPECT_TRUE(QFileInfo::exists(Db + QStringLiteral("-shm")));
        const QString name = QStringLiteral("after ") + QLatin1String(label);
        qint32 id = -1;
        ASSERT_TRUE(dmSQLite->LibraryCreate(name, id));
        EXPECT_EQ(Outside(Db, QStringLiteral("SELECT name FROM libraries WHERE name='") + name + QLatin1Char('\'')),
                  name);
    }

    QString Db;
};

// Each path runs on a database of its own: once the locks are gone the two
// programs write two databases, whatever runs next.
using TDatabasePath = void (*)(const QString& db);

struct TPathCase {
    const char* Name;
    TDatabasePath Run;
};

QString FolderOf(const QString& db)
{
    return QFileInfo(db).absolutePath();
}

const TPathCase kPaths[] = {
    // Each file dialog, shown on the database's folder.
    {"BackupDialog",
     [](const QString& db) {
         BrowseThenCancel(FolderOf(db));
         TLibraryFrmDialogs::Standard().SaveFileName(nullptr, QStringLiteral("Database Files|*.db"),
                                                     QStringLiteral("db"));
     }},
    {"ImportDialog",
     [](const QString& db) {
         BrowseThenCancel(FolderOf(db));
         TLibraryFrmDialogs::Standard().OpenFileName(nullptr, QStringLiteral("All|*"), QStringLiteral("m3u"));
     }},
    {"AddFileDialog",
     [](const QString& db) {
         BrowseThenCancel(FolderOf(db));
         TLibraryFrmDialogs::Standard().OpenFileNames(nullptr, QStringLiteral("All|*"));
     }},
    {"AddFolderDialog",
     [](const QString& db) {
         BrowseThenCancel(FolderOf(db));
         TLibraryFrmDialogs::Standard().SelectFolders(nullptr, QString());
     }},
    {"MoveToFolderDialog",
     [](const QString& db) {
         BrowseThenCancel(FolderOf(db));
         QString dir;
         TLibraryFrmDialogs::Standard().SelectFolder(nullptr, dir);
     }},
    // Readers of outside files, given the database's files by name.
    {"PlaylistImport",
     [](const QString& db) {
         TPlaylistEntryArr entries;
         EXPECT_LE(LoadM3UPlaylistFile(db, entries), 0);
         EXPECT_TRUE(entries.isEmpty());
     }},
    {"LegacyImport",
     [](const QString& db) {
         TPlaylistEntryArr entries;
         LoadLegacyXMLDatabase(db, entries);
         EXPECT_TRUE(entries.isEmpty());
     }},
    {"Reader",
     [](const QString& db) {
         QFile f(db + QStringLiteral("-shm"));
         QString error;
         EXPECT_FALSE(OpenRegularFile(f, QIODevice::ReadOnly, &error));
         EXPECT_EQ(error, LiveDatabaseErrorText());
     }},
    {"FileSize", [](const QString& db) { EXPECT_GT(FileSizeByName(db), 0); }},
    // Copies and moves that would read it to copy it.
    {"Copy",
     [](const QString& db) {
         const QString copy = FolderOf(db) + QStringLiteral("/copy.bin");
         EXPECT_EQ(CopyFileChecked(db, copy, true), kLiveDatabaseError);
         EXPECT_FALSE(QFileInfo::exists(copy));
     }},
    {"Move",
     [](const QString& db) {
         EXPECT_EQ(MoveFileNoReplace(db, FolderOf(db) + QStringLiteral("/moved.bin")),
                   kLiveDatabaseError);
     }},
    // A name that only our writers give, as a hard link to the database:
    // the leftover cleaner must not even open it to look.
    {"LeftoverCleaner",
     [](const QString& db) {
         std::string made;
         const int fd = CreateWriteTemp(QFile::encodeName(FolderOf(db)).toStdString(), "tracks.db", 0600, &made);
         ASSERT_GE(fd, 0);
         ::unlink(made.c_str());
         ::close(fd);
         ASSERT_EQ(::link(QFile::encodeName(db).constData(), made.c_str()), 0);
         RemoveWriteLeftovers(QFile::encodeName(FolderOf(db)).toStdString());
         EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(QByteArray::fromStdString(made))));
     }},
    {"BackupBesideIt",
     [](const QString& db) {
         EXPECT_TRUE(BackupDatabaseTo(FolderOf(db) + QStringLiteral("/backup.db"),
                                      [](const QString& f) { return dmSQLite->DatabaseBackup(f); }));
     }},
};

class DatabasePathTest : public DatabaseFilesTest, public ::testing::WithParamInterface<TPathCase> {};

TEST_P(DatabasePathTest, LeavesTheDatabaseSharedWithOtherPrograms)
{
    GetParam().Run(Db);
    ExpectStillShared(GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Paths, DatabasePathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
