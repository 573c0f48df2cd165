// "Backup database..." without the window: a backup replaces the previous
// one only when it is complete and sound, and leaves nothing behind.

#include "librova/core/lv_dbbackup.h"

#include "Common/database/sv_trackdb.h"
#include "tests/librova/lv_testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// The library names in a database file, read by SQLite itself; empty when
// it cannot be read.
QStringList LibraryNames(const QString& file)
{
    QStringList names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM libraries", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
}

QStringList FilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class DatabaseBackupTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        qint32 id = -1;
        ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Backed up"), id));
        QDir().mkpath(Dir);
        WriteFileBytes(Target, QByteArray("previous backup"));
    }

    static bool Copy(const QString& fileName) { return dmSQLite->DatabaseBackup(fileName); }

    const QString Dir = Path(QStringLiteral("backups"));
    const QString Target = Dir + QStringLiteral("/tracks-backup.db");
};

TEST_F(DatabaseBackupTest, ASoundCopyReplacesThePreviousBackup)
{
    ASSERT_TRUE(BackupDatabaseTo(Target, Copy));
    EXPECT_EQ(LibraryNames(Target), QStringList{QStringLiteral("Backed up")});
    EXPECT_TRUE(DatabaseFileIntact(Target));
    EXPECT_FALSE(QFileInfo(Target).permissions().testAnyFlags(QFile::WriteGroup | QFile::WriteOther));
    EXPECT_EQ(FilesIn(Dir), QStringList{QStringLiteral("tracks-backup.db")});
}

TEST_F(DatabaseBackupTest, AFailedOrDamagedCopyLeavesThePreviousBackupAndNothingElse)
{
    struct TCase {
        const char* Label;
        bool Answer;  // what the copy reports after writing a cut-short file
    };
    for (const TCase c : {TCase{"reported failure", false}, TCase{"damaged copy", true}}) {
        SCOPED_TRACE(c.Label);
        const bool ok = BackupDatabaseTo(Target, [&](const QString& file) {
            // A new file beside the target, never the target itself.
            EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(Target).absolutePath());
            EXPECT_NE(QFileInfo(file).fileName(), QFileInfo(Target).fileName());
            WriteFileBytes(file, QByteArray("SQLite format 3\0 but cut short"));
            return c.Answer;
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(ReadFileBytes(Target), QByteArray("previous backup"));
        EXPECT_EQ(FilesIn(Dir), QStringList{QStringLiteral("tracks-backup.db")});
    }
    // A folder that is not there: no copy is even tried.
    bool copied = false;
    EXPECT_FALSE(BackupDatabaseTo(Path(QStringLiteral("no/such/folder/b.db")), [&](const QString&) {
        copied = true;
        return true;
    }));
    EXPECT_FALSE(copied);
    EXPECT_FALSE(DatabaseFileIntact(Target));
}

// A backup onto the live database or one of its working files would rename
// a new file over the one the open connection writes: every spelling of
// such a target is refused, nothing is written, and what the connection
// writes afterwards is still in the file that every other program opens.
TEST_F(DatabaseBackupTest, TheLiveDatabaseAndItsWorkingFilesAreRefusedAndNothingIsWritten)
{
    const QString db = dmSQLite->DBPath();
    ASSERT_FALSE(db.isEmpty());
    const QString folder = QFileInfo(db).absolutePath();
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(QFile::link(db, Path(QStringLiteral("link-to-tracks.db"))));
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(Path(QStringLiteral("hard.db"))).constData()),
              0);
    struct TCase {
        const char* Label;
        QString Target;
    };
    const TCase cases[] = {
        {"the database", db},
        {"its write-ahead log", db + QStringLiteral("-wal")},
        {"its shared-memory file", db + QStringLiteral("-shm")},
        {"its rollback journal (not there)", db + QStringLiteral("-journal")},
        {"another spelling of its path", folder + QStringLiteral("/sub/../") + QFileInfo(db).fileName()},
        {"a symbolic link to it", Path(QStringLiteral("link-to-tracks.db"))},
        {"a hard link to it", Path(QStringLiteral("hard.db"))},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const QByteArray before = ReadFileBytes(c.Target);
        QString error;
        bool copied = false;
        EXPECT_FALSE(BackupDatabaseTo(c.Target,
                                      [&](const QString& file) {
                                          copied = true;
                                          return Copy(file);
                                      },
                                      &error));
        EXPECT_FALSE(copied);
        EXPECT_TRUE(error.contains(QStringLiteral("open track database"))) << error.toStdString();
        EXPECT_FALSE(dmSQLite->DatabaseBackup(c.Target));
        if (!c.Target.endsWith(QStringLiteral("-wal")) && !c.Target.endsWith(QStringLiteral("-shm"))) {
            EXPECT_EQ(ReadFileBytes(c.Target), before);
        }
        EXPECT_TRUE(FilesIn(folder).filter(QStringLiteral(".tmp")).isEmpty());
        // The connection still writes the file the other programs read.
        const QString name = QStringLiteral("After %1").arg(++round);
        qint32 id = -1;
        ASSERT_TRUE(dmSQLite->LibraryCreate(name, id));
        EXPECT_TRUE(LibraryNames(db).contains(name));
    }
}

// Another Librova (another data folder) has its tracks.db open: a backup
// onto that file would swap it under the other program's connection. Its
// working files beside it say that it is in use, and the backup is refused
// as our own live file is; the other program's file is the same file with
// the same content afterwards.
TEST_F(DatabaseBackupTest, ADatabaseThatAnotherProgramHasOpenIsRefused)
{
    const QString other = Path(QStringLiteral("other/tracks.db"));
    QDir().mkpath(QFileInfo(other).absolutePath());
    // sqlite3's own program keeps its connection while its input is open.
    QProcess peer;
    peer.start(QStringLiteral("sqlite3"), {other});
    ASSERT_TRUE(peer.waitForStarted(10000));
    peer.write("PRAGMA journal_mode=WAL;\nCREATE TABLE libraries(name TEXT);\n"
               "INSERT INTO libraries VALUES('Theirs');\n");
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return QFileInfo::exists(other + QStringLiteral("-shm")); }, 20000));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &before), 0);

    for (const QString& target : {other, other + QStringLiteral("-wal")}) {
        SCOPED_TRACE(target.toStdString());
        QString error;
        bool copied = false;
        EXPECT_FALSE(BackupDatabaseTo(target,
                                      [&](const QString& file) {
                                          copied = true;
                                          return Copy(file);
                                      },
                                      &error));
        EXPECT_FALSE(copied);
        EXPECT_TRUE(error.contains(QStringLiteral("open track database"))) << error.toStdString();
        EXPECT_FALSE(dmSQLite->DatabaseBackup(target));
    }
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    peer.write("SELECT name FROM libraries;\n");
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(20000));
    EXPECT_TRUE(peer.readAllStandardOutput().contains("Theirs"));

    // Once the other program has closed it (its working files gone), the
    // file is an ordinary target again.
    ASSERT_FALSE(QFileInfo::exists(other + QStringLiteral("-wal")));
    EXPECT_TRUE(BackupDatabaseTo(other, Copy));
    EXPECT_EQ(LibraryNames(other), QStringList{QStringLiteral("Backed up")});
}

} // namespace
