/*
 * Runs the file move, copy and replace functions on real files and checks both the returned error
 * number, 0 for success, and what is left on disk. A source file gets known bytes, mode, time and
 * attribute, and the same four are looked for at the target after a success. After a refusal or
 * failure the checks turn to the old contents and, in several places, to the exact list of names
 * in the folder. Two tests mount a small tmpfs for moves across file systems and for a full disk,
 * and skip themselves if the mount fails.
 */
#include "platform/fs/sv_filemove.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// The bytes are a temporary when used as Enc(x).constData(): the pointer is good for the call it
// is passed to and must not be kept.
QByteArray Enc(const QString& s)
{
    return QFile::encodeName(s);
}

// A missing attribute, a file system without attributes and a value longer than the buffer all
// give an empty array, so only a comparison with a non-empty value proves anything.
QByteArray UserAttr(const QString& path)
{
    char buf[256];
    const ssize_t n = ::getxattr(Enc(path).constData(), "user.sonveroinfo", buf, sizeof buf);
    return n < 0 ? QByteArray() : QByteArray(buf, n);
}

bool SetUserAttr(const QString& path, const QByteArray& value)
{
    // Flags of 0 create the attribute or replace an existing one.
    return ::setxattr(Enc(path).constData(), "user.sonveroinfo", value.constData(), size_t(value.size()), 0) == 0;
}

// Names in a folder besides the ones expected: left-over temporary files.
QStringList Entries(const QString& dir)
{
    // System makes QDir list FIFOs and dangling links too, and the order by name lets callers
    // compare with a fixed list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A tmpfs of its own below the test folder: another file system, and one
// that can be made too small for a copy. Needs root.
class TMountedTmpfs {
public:
    // Runs when the test body ends, before the fixture's TearDown. The lazy detach works even if
    // something on the mount is still open.
    ~TMountedTmpfs()
    {
        if (!FDir.isEmpty())
            ::umount2(Enc(FDir).constData(), MNT_DETACH);
    }
    bool Mount(const QString& dir, qint64 size)
    {
        QDir().mkpath(dir);
        // The size is in bytes: 256 * 1024 gives "size=262144,mode=0755".
        const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0755";
        if (::mount("tmpfs", Enc(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            FWhyNot = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // Set only after a successful mount, so the destructor never unmounts a folder that was
        // merely created.
        FDir = dir;
        return true;
    }
    QString WhyNot() const { return QStringLiteral("mounting a tmpfs failed: ") + FWhyNot; }

private:
    QString FDir;
    QString FWhyNot;
};

class FileMoveTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        QDir().mkpath(Path("a"));
        QDir().mkpath(Path("b"));
    }

    // A file with some bytes, an attribute, its own mode and an old time.
    QString MakeSource(const QString& relative, int bytes = 300000)
    {
        const QString fn = Path(relative);
        QByteArray data(bytes, Qt::Uninitialized);
        // Since 7 is odd, the pattern takes all 256 byte values before it repeats: 3, 10, 17 and
        // so on, with i = 36 giving 255 and i = 37 wrapping to 6.
        for (int i = 0; i < bytes; ++i)
            data[i] = char((i * 7 + 3) & 0xff);
        WriteFileBytes(fn, data);
        // The result is not checked here; if the attribute can't be set, the later comparison with
        // "cue=1234" fails.
        SetUserAttr(fn, "cue=1234");
        ::chmod(Enc(fn).constData(), 0640);
        // The times must be set after the write, which would otherwise move the modification time
        // to now.
        const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
        ::utimensat(AT_FDCWD, Enc(fn).constData(), times, 0);
        return fn;
    }

    // Bytes, mode, modification time and attribute arrived.
    static void ExpectSameFile(const QString& copy, const QByteArray& bytes)
    {
        EXPECT_EQ(ReadFileBytes(copy), bytes);
        struct stat st;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(::stat(Enc(copy).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(UserAttr(copy), QByteArray("cue=1234"));
    }
};

TEST_F(FileMoveTest, MoveOnOneFileSystemRefusesEveryExistingName)
{
    const QString src = MakeSource("a/song.mp3");
    const QByteArray bytes = ReadFileBytes(src);
    WriteFileBytes(Path("b/taken.mp3"), "other");
    // A check that follows links would take this name for free, as the target doesn't exist.
    ASSERT_EQ(::symlink("/nonexistent/target", Enc(Path("b/dangling.mp3")).constData()), 0);

    struct TCase {
        const char* Target;
        int Error;
    };
    // The third case is the source itself, where a plain rename() would report success without
    // doing anything.
    const TCase cases[] = {
        {"b/taken.mp3", EEXIST},
        {"b/dangling.mp3", EEXIST},
        {"a/song.mp3", EEXIST},
        {"missing/song.mp3", ENOENT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target);
        EXPECT_EQ(MoveFileNoReplace(src, Path(c.Target)), c.Error);
        // Each case moves the same source, so a refusal that lost it would also spoil the cases
        // after it.
        EXPECT_EQ(ReadFileBytes(src), bytes);
    }
    EXPECT_EQ(ReadFileBytes(Path("b/taken.mp3")), QByteArray("other"));
    EXPECT_TRUE(QFileInfo(Path("b/dangling.mp3")).isSymLink());

    EXPECT_EQ(MoveFileNoReplace(src, Path("b/song.mp3")), 0);
    EXPECT_FALSE(QFileInfo::exists(src));
    ExpectSameFile(Path("b/song.mp3"), bytes);
    EXPECT_EQ(MoveFileNoReplace(Path("a/none.mp3"), Path("b/none.mp3")), ENOENT);
}

TEST_F(FileMoveTest, MoveToAnotherFileSystemCopiesChecksAndOnlyThenRemoves)
{
    TMountedTmpfs other;
    if (!other.Mount(Path("other"), 4 * 1024 * 1024))
        GTEST_SKIP() << other.WhyNot().toStdString();
    const QString src = MakeSource("a/song.wav");
    const QByteArray bytes = ReadFileBytes(src);

    WriteFileBytes(Path("other/taken.wav"), "other");
    EXPECT_EQ(MoveFileNoReplace(src, Path("other/taken.wav")), EEXIST);
    EXPECT_EQ(ReadFileBytes(Path("other/taken.wav")), QByteArray("other"));
    EXPECT_EQ(ReadFileBytes(src), bytes);

    EXPECT_EQ(MoveFileNoReplace(src, Path("other/song.wav")), 0);
    EXPECT_FALSE(QFileInfo::exists(src));
    ExpectSameFile(Path("other/song.wav"), bytes);
    // The exact list also shows that no temporary copy stayed beside the moved file.
    EXPECT_EQ(Entries(Path("other")), (QStringList{"song.wav", "taken.wav"}));

    // And back again.
    EXPECT_EQ(MoveFileNoReplace(Path("other/song.wav"), Path("a/song.wav")), 0);
    ExpectSameFile(Path("a/song.wav"), bytes);
}

TEST_F(FileMoveTest, MoveOntoAFullFileSystemKeepsTheSourceAndLeavesNothing)
{
    TMountedTmpfs small;
    // A quarter of the 1 MiB source, yet enough for the small playlist written further down.
    if (!small.Mount(Path("small"), 256 * 1024))
        GTEST_SKIP() << small.WhyNot().toStdString();
    const QString src = MakeSource("a/big.flac", 1024 * 1024);
    const QByteArray bytes = ReadFileBytes(src);

    EXPECT_EQ(MoveFileNoReplace(src, Path("small/big.flac")), ENOSPC);
    EXPECT_EQ(ReadFileBytes(src), bytes);
    EXPECT_EQ(UserAttr(src), QByteArray("cue=1234"));
    EXPECT_TRUE(Entries(Path("small")).isEmpty()) << Entries(Path("small")).join(' ').toStdString();
    // Permission to replace makes no difference: the copy still does not fit, and no part of it
    // may stay.
    EXPECT_EQ(CopyFileChecked(src, Path("small/big.flac"), true), ENOSPC);
    EXPECT_TRUE(Entries(Path("small")).isEmpty());

    // A file replaced by contents that do not fit stays as it was.
    WriteFileBytes(Path("small/list.m3u8"), "#EXTM3U");
    ::chmod(Enc(Path("small/list.m3u8")).constData(), 0604);
    EXPECT_EQ(WriteFileReplacing(Path("small/list.m3u8"), bytes), ENOSPC);
    EXPECT_EQ(ReadFileBytes(Path("small/list.m3u8")), QByteArray("#EXTM3U"));
    EXPECT_EQ(Entries(Path("small")), QStringList{"list.m3u8"});
    // The same call succeeds once the contents fit, and the unusual mode 0604 shows that the old
    // file's mode was carried over rather than a default used.
    EXPECT_EQ(WriteFileReplacing(Path("small/list.m3u8"), "#EXTM3U\r\nx.mp3"), 0);
    EXPECT_EQ(ReadFileBytes(Path("small/list.m3u8")), QByteArray("#EXTM3U\r\nx.mp3"));
    struct stat st;
    ASSERT_EQ(::stat(Enc(Path("small/list.m3u8")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Entries(Path("small")), QStringList{"list.m3u8"});
}

TEST_F(FileMoveTest, CopyReplacesOnlyWhenAskedAndTakesOnlyRegularFiles)
{
    const QString src = MakeSource("a/song.ogg");
    const QByteArray bytes = ReadFileBytes(src);
    WriteFileBytes(Path("b/song.ogg"), "old copy");

    EXPECT_EQ(CopyFileChecked(src, Path("b/song.ogg"), false), EEXIST);
    EXPECT_EQ(ReadFileBytes(Path("b/song.ogg")), QByteArray("old copy"));
    EXPECT_EQ(CopyFileChecked(src, Path("b/song.ogg"), true), 0);
    ExpectSameFile(Path("b/song.ogg"), bytes);
    // With a free name the copy needs no permission to replace.
    EXPECT_EQ(CopyFileChecked(src, Path("b/new.ogg"), false), 0);
    ExpectSameFile(Path("b/new.ogg"), bytes);
    EXPECT_EQ(ReadFileBytes(src), bytes);
    EXPECT_EQ(Entries(Path("b")), (QStringList{"new.ogg", "song.ogg"}));

    // A FIFO named like a track would block a plain open for ever.
    ASSERT_EQ(::mkfifo(Enc(Path("a/pipe.mp3")).constData(), 0644), 0);
    EXPECT_EQ(CopyFileChecked(Path("a/pipe.mp3"), Path("b/pipe.mp3"), false), kNotRegularFileError);
    EXPECT_EQ(CopyFileChecked(Path("a"), Path("b/folder"), false), kNotRegularFileError);
    // Neither refusal may leave an empty target behind.
    EXPECT_EQ(Entries(Path("b")), (QStringList{"new.ogg", "song.ogg"}));
    // One function gives the text for both the special code and plain errno values.
    EXPECT_EQ(FileMoveErrorText(kNotRegularFileError), QStringLiteral("Not a regular file"));
    EXPECT_EQ(FileMoveErrorText(EEXIST), QStringLiteral("File exists"));
}

} // namespace
