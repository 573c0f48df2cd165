#include "platform/fs/sv_atomicfile.h"

#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;
using ::testing::ElementsAre;

namespace {

class AtomicFileTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        SetFileFaultHook({});
        TempDirTest::TearDown();
    }
    // Every name in the folder, hidden ones too: no temporary may stay.
    QStringList Names(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

struct TFault {
    TAtomicFileWriter::TStep Step;
    int Errno;
};

// Each failing step before the rename leaves the old file byte-identical,
// reports the step's errno and removes the temporary.
TEST_F(AtomicFileTest, FailureBeforeTheRenameKeepsTheOldFile)
{
    const TFault faults[] = {
        {TAtomicFileWriter::stOpen, EACCES},
        {TAtomicFileWriter::stWrite, ENOSPC},
        {TAtomicFileWriter::stWrite, EDQUOT},
        {TAtomicFileWriter::stSync, EIO},
        {TAtomicFileWriter::stRename, EXDEV},
    };
    const QString file = Path("settings.ini");
    const QByteArray old("old contents\n");
    // Bigger than one block, so the write goes out before Commit.
    const QByteArray fresh(200 * 1024, 'n');
    for (const TFault& f : faults) {
        WriteFileBytes(file, old);
        SetFileFaultHook([f](TAtomicFileWriter::TStep step) { return step == f.Step ? f.Errno : 0; });
        TAtomicFileWriter w(file);
        w.Write(fresh);
        EXPECT_FALSE(w.Commit()) << f.Step;
        EXPECT_EQ(w.Error(), f.Errno) << f.Step;
        EXPECT_EQ(w.Step(), f.Step);
        EXPECT_FALSE(w.ErrorString().isEmpty());
        EXPECT_EQ(ReadFileBytes(file), old) << f.Step;
        EXPECT_THAT(Names(Path()), ElementsAre("settings.ini")) << f.Step;
    }
}

TEST_F(AtomicFileTest, FailedFolderSyncIsReportedAfterTheNewContentsAreInPlace)
{
    const QString file = Path("a.ini");
    WriteFileBytes(file, "old");
    SetFileFaultHook([](TAtomicFileWriter::TStep step) { return step == TAtomicFileWriter::stSyncFolder ? EIO : 0; });
    EXPECT_EQ(ReplaceFileContents(file, "new"), EIO);
    EXPECT_EQ(ReadFileBytes(file), QByteArray("new"));
    EXPECT_THAT(Names(Path()), ElementsAre("a.ini"));
}

TEST_F(AtomicFileTest, WritesInPiecesKeepModeAndReplaceThroughALink)
{
    const QString real = Path("real.ini");
    WriteFileBytes(real, "old");
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(real, Path("link.ini")));

    TAtomicFileWriter w(Path("link.ini"));
    QByteArray expected;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray piece = QByteArray::number(i) + ',';
        ASSERT_TRUE(w.Write(piece));
        expected += piece;
    }
    ASSERT_TRUE(w.Commit()) << w.ErrorString().toStdString();
    EXPECT_EQ(ReadFileBytes(real), expected);
    EXPECT_TRUE(QFileInfo(Path("link.ini")).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A new file gets the umask's mode, an empty commit an empty file.
    const mode_t mask = ::umask(022);
    TAtomicFileWriter empty(Path("new.ini"));
    ASSERT_TRUE(empty.Commit());
    ::umask(mask);
    ASSERT_EQ(::stat(QFile::encodeName(Path("new.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(AtomicFileTest, CopyFailuresLeaveTheDestination)
{
    const QString dst = Path("dst.bak");
    WriteFileBytes(dst, "backup");
    EXPECT_EQ(CopyFileAtomically(Path("missing"), dst), ENOENT);
    QDir().mkpath(Path("folder"));
    EXPECT_EQ(CopyFileAtomically(Path("folder"), dst), EISDIR);
    WriteFileBytes(Path("src"), "source");
    EXPECT_EQ(CopyFileAtomically(Path("src"), Path("folder")), EISDIR);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("backup"));

    EXPECT_EQ(CopyFileAtomically(Path("src"), dst), 0);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("source"));
    EXPECT_THAT(Names(Path()), ElementsAre("dst.bak", "src"));
}

// The real thing: a full file system, not an injected error.
TEST_F(AtomicFileTest, FullDiskKeepsTheOldFileAndReportsNoSpace)
{
    svtest::TSmallTmpfs fs;
    if (!fs.Mount(Path("disk"), 1024 * 1024))
        GTEST_SKIP() << fs.WhyNot().toStdString();
    const QString file = fs.Path(QStringLiteral("base.ini"));
    const QByteArray old(3000, 'o');
    WriteFileBytes(file, old);
    WriteFileBytes(file + ".bak", old);
    fs.Fill(8192);

    EXPECT_EQ(ReplaceFileContents(file, QByteArray(64 * 1024, 'n')), ENOSPC);
    EXPECT_EQ(CopyFileAtomically(Path("disk/filler"), file + ".bak"), ENOSPC);
    EXPECT_EQ(ReadFileBytes(file), old);
    EXPECT_EQ(ReadFileBytes(file + ".bak"), old);
    EXPECT_THAT(Names(Path("disk")), ElementsAre("base.ini", "base.ini.bak", "filler"));

    // What fits still goes through.
    EXPECT_EQ(ReplaceFileContents(file, "small"), 0);
    EXPECT_EQ(ReadFileBytes(file), QByteArray("small"));
}

} // namespace
