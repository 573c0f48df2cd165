// "Backup database..." without the window: a backup replaces the previous
// one only when it is complete and sound, and leaves nothing behind.

#include "librova/core/lv_dbbackup.h"

#include "Common/database/sv_trackdb.h"
#include "tests/librova/lv_testenv.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>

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

} // namespace
