// The files an open database uses are never the target of a replacing
// write, a copy or a move of ours, however the target is spelled.

#include "platform/fs/sv_livedatabase.h"

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_filemove.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

class LiveDatabaseTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        WriteFileBytes(Db, "database");
        WriteFileBytes(Db + QStringLiteral("-wal"), "log");
        WriteFileBytes(Source, "export");
        AddLiveDatabase(Db);
    }
    void TearDown() override
    {
        RemoveLiveDatabase(Db);
        svtest::TempDirTest::TearDown();
    }

    const QString Db = Path(QStringLiteral("tracks.db"));
    const QString Source = Path(QStringLiteral("source.m3u8"));
};

TEST_F(LiveDatabaseTest, EveryWriterRefusesEveryFileOfAnOpenDatabase)
{
    QDir().mkpath(Path(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(Db, Path(QStringLiteral("link.db"))));
    ASSERT_EQ(::link(QFile::encodeName(Db).constData(), QFile::encodeName(Path(QStringLiteral("hard.db"))).constData()),
              0);
    const QString targets[] = {Db,
                               Db + QStringLiteral("-wal"),
                               Db + QStringLiteral("-shm"),
                               Db + QStringLiteral("-journal"),
                               Path(QStringLiteral("sub/../tracks.db")),
                               Path(QStringLiteral("link.db")),
                               Path(QStringLiteral("hard.db"))};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_TRUE(IsLiveDatabaseFile(target));
        EXPECT_EQ(WriteFileReplacing(target, "new"), kLiveDatabaseError);
        EXPECT_EQ(ReplaceFileContents(target, "new"), kLiveDatabaseError);
        EXPECT_EQ(CopyFileAtomically(Source, target), kLiveDatabaseError);
        EXPECT_EQ(CopyFileChecked(Source, target, true), kLiveDatabaseError);
        const int moved = MoveFileNoReplace(Source, target);
        EXPECT_TRUE(moved == kLiveDatabaseError || moved == EEXIST) << moved;
        EXPECT_EQ(ReadFileBytes(Db), QByteArray("database"));
        EXPECT_EQ(ReadFileBytes(Db + QStringLiteral("-wal")), QByteArray("log"));
        EXPECT_EQ(ReadFileBytes(Source), QByteArray("export"));
        EXPECT_FALSE(QFile::exists(Db + QStringLiteral("-journal")));
    }
    EXPECT_EQ(FileMoveErrorText(kLiveDatabaseError), LiveDatabaseErrorText());
}

TEST_F(LiveDatabaseTest, OtherFilesAndClosedDatabasesAreWrittenAsEver)
{
    EXPECT_FALSE(IsLiveDatabaseFile(Path(QStringLiteral("tracks.db.bak"))));
    EXPECT_FALSE(IsLiveDatabaseFile(Path(QStringLiteral("other.db"))));
    EXPECT_EQ(WriteFileReplacing(Path(QStringLiteral("tracks.db.bak")), "copy"), 0);
    // Two connections to one file: it stays protected until both closed.
    AddLiveDatabase(Db);
    RemoveLiveDatabase(Db);
    EXPECT_TRUE(IsLiveDatabaseFile(Db));
    RemoveLiveDatabase(Db);
    EXPECT_FALSE(IsLiveDatabaseFile(Db));
    // Its log still there would be played into whatever file has its name.
    EXPECT_EQ(WriteFileReplacing(Db, "replaced"), kLiveDatabaseError);
    QFile::remove(Db + QStringLiteral("-wal"));
    EXPECT_EQ(WriteFileReplacing(Db, "replaced"), 0);
    AddLiveDatabase(Db);  // for TearDown
}

// A database of another program, not open here: its working files beside
// it say that a connection uses it (or that one was cut short and its log
// waits to be played back), and no writer of ours replaces it or them. The
// test looks with stat only, and other files are written as ever.
TEST_F(LiveDatabaseTest, ADatabaseInUseElsewhereIsKnownByItsWorkingFiles)
{
    const QString other = Path(QStringLiteral("other.db"));
    WriteFileBytes(other, "theirs");
    EXPECT_FALSE(IsDatabaseFileInUse(other));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        const QString working = other + QLatin1String(suffix);
        WriteFileBytes(working, "working");
        EXPECT_FALSE(IsLiveDatabaseFile(other));
        for (const QString& target : {other, working}) {
            EXPECT_TRUE(IsDatabaseFileInUse(target));
            EXPECT_EQ(WriteFileReplacing(target, "new"), kLiveDatabaseError);
            EXPECT_EQ(CopyFileChecked(Source, target, true), kLiveDatabaseError);
        }
        EXPECT_EQ(ReadFileBytes(other), QByteArray("theirs"));
        EXPECT_EQ(ReadFileBytes(working), QByteArray("working"));
        QFile::remove(working);
    }
    EXPECT_EQ(WriteFileReplacing(other, "ours"), 0);
    // A name that only looks like a working file, of no database.
    EXPECT_FALSE(IsDatabaseFileInUse(Path(QStringLiteral("notes.txt-wal"))));
}

// The listing of a file dialog asks by name only.
TEST_F(LiveDatabaseTest, TheOpenDatabaseIsKnownByNameWithoutLooking)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_TRUE(IsLiveDatabaseName(Db + QLatin1String(suffix))) << suffix;
    EXPECT_TRUE(IsLiveDatabaseName(QFileInfo(Db).canonicalFilePath()));
    EXPECT_FALSE(IsLiveDatabaseName(Db + QStringLiteral(".bak")));
    EXPECT_FALSE(IsLiveDatabaseName(Path(QStringLiteral("tracks.db2"))));
}

} // namespace
