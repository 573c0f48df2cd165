#include "platform/fs/sv_atomicfile.h"

#include "platform/fs/sv_filemove.h"

#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

// In a child that runs as nobody: each writer asked to replace root's file
// answers kOwnerNotKeptError; a file of nobody's own is replaced as ever.
int ReplaceAsNobody(const QString& rootsFile, const QString& source, const QString& ownFile)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 99;
    if (ReplaceFileContents(rootsFile, "nobody's") != kOwnerNotKeptError)
        return 1;
    if (CopyFileAtomically(source, rootsFile) != kOwnerNotKeptError)
        return 2;
    if (WriteFileReplacing(rootsFile, "nobody's") != kOwnerNotKeptError)
        return 3;
    TAtomicFileWriter w(rootsFile);
    if (w.Open() || w.Step() != TAtomicFileWriter::stOpen || !w.ErrorString().contains("owner"))
        return 4;
    if (ReplaceFileContents(ownFile, "new") != 0 || ReplaceFileContents(ownFile, "newer") != 0)
        return 5;
    return 0;
}

// In a folder that several users may change, a replace by rename would hand
// another user's file to whoever saves it: it is refused, and the file stays.
TEST_F(AtomicFileTest, AReplaceThatCannotKeepTheOwnerLeavesTheFileAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0777), 0);
    const QString file = Path("base.ini");
    WriteFileBytes(file, "root's");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    WriteFileBytes(Path("source"), "source");

    // The death tests fork: the child works on this test's folder.
    EXPECT_EXIT(::_exit(ReplaceAsNobody(file, Path("source"), Path("own.ini"))), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileBytes(file), QByteArray("root's"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(ReadFileBytes(Path("own.ini")), QByteArray("newer"));
    EXPECT_THAT(Names(Path()), ElementsAre("base.ini", "own.ini", "source"));
}

} // namespace
