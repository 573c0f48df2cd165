// Tag writes that must move the audio, on a full disk, at a file-size limit
// and in a process killed half-way: the file stays byte-identical and the
// write reports failure. Writes that fit stay in place; a moved file keeps
// its owner, mode, attributes and access time.

#include "Common/database/sv_taglibbinding.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace {

std::string Enc(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::stat(Enc(path).c_str(), &st);
    return st;
}

// Bigger than any tag padding: the tag no longer fits in front of the audio.
QByteArray BigPicture()
{
    return svtest::FakeJpeg(300 * 1000 + 1);
}

bool SaveBigPicture(const QString& fn)
{
    TTagLibTagger t;
    t.SetPicture(BigPicture());
    return t.SaveArtwork(fn);
}

bool SaveTitle(const QString& fn, const QString& title)
{
    TTagLibTagger t;
    if (!t.ReadFromFile(fn))
        return false;
    t.Title = title;
    return t.SaveToFile(fn);
}

// The formats whose tag sits before the audio, or whose save moves it.
const char* const kMovingFormats[] = {"mp3", "flac", "m4a", "ogg"};

class TagSafetyTest : public svtest::TagLibFileTest {
protected:
    QString CopyTo(const QString& dir, const char* ext)
    {
        const QString src = svtest::FixtureFile(QString::fromLatin1(ext));
        if (src.isEmpty())
            return QString();
        const QString dst = dir + "/track." + ext;
        QFile::remove(dst);
        return QFile::copy(src, dst) ? dst : QString();
    }

    // Files of the folder other than the track and the filler: a copy
    // left behind.
    static QStringList Leftovers(const QString& dir)
    {
        QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        names.removeIf([](const QString& n) { return n.startsWith("track.") || n == "filler" || n == "info.wav"; });
        return names;
    }
};

TEST_F(TagSafetyTest, FullDiskLeavesTheFileAsItWas)
{
    const svtest::TSmallDisk small(Path("small"));
    const QString disk = small.Dir();
    if (disk.isEmpty())
        GTEST_SKIP() << small.Why();
    for (const char* ext : kMovingFormats) {
        SCOPED_TRACE(ext);
        const QString fn = CopyTo(disk, ext);
        if (fn.isEmpty())
            continue;
        const QByteArray before = svtest::ReadFileBytes(fn);
        const QByteArray samples = svtest::DecodedSamplesMd5(fn);
        ASSERT_FALSE(samples.isEmpty());
        // Room for part of the copy only.
        small.FillUp(before.size() / 2);

        EXPECT_FALSE(SaveBigPicture(fn));
        EXPECT_EQ(svtest::ReadFileBytes(fn), before) << "the file changed";
        EXPECT_EQ(svtest::DecodedSamplesMd5(fn), samples);
        EXPECT_TRUE(Leftovers(disk).isEmpty()) << Leftovers(disk).join(' ').toStdString();
        small.Empty();
        QFile::remove(fn);
    }
}

TEST_F(TagSafetyTest, WriteThatFitsSucceedsInPlaceOnAFullDisk)
{
    const svtest::TSmallDisk small(Path("small"));
    const QString disk = small.Dir();
    if (disk.isEmpty())
        GTEST_SKIP() << small.Why();
    for (const char* ext : {"mp3", "flac"}) {
        SCOPED_TRACE(ext);
        const QString fn = CopyTo(disk, ext);
        ASSERT_FALSE(fn.isEmpty());
        // The first tag makes room (padding) for the ones after it.
        ASSERT_TRUE(SaveTitle(fn, "A first title of some length"));
        const QByteArray samples = svtest::DecodedSamplesMd5(fn);
        const ino_t inode = StatOf(fn).st_ino;
        small.FillUp(0);

        EXPECT_TRUE(SaveTitle(fn, "A later title of some length"));
        EXPECT_EQ(StatOf(fn).st_ino, inode) << "a tag that fits is written in place";
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.Title, QStringLiteral("A later title of some length"));
        EXPECT_EQ(svtest::DecodedSamplesMd5(fn), samples);
        small.Empty();
        QFile::remove(fn);
    }
}

// RLIMIT_FSIZE makes every write past the limit fail with EFBIG, the fault
// of a device that gives up half-way, without root.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = FSaved;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    struct rlimit FSaved {};
    void (*FOldHandler)(int) = nullptr;
};

TEST_F(TagSafetyTest, FailingWritesLeaveTheFileAsItWas)
{
    for (const char* ext : kMovingFormats) {
        SCOPED_TRACE(ext);
        const QString fn = CopyFixture(QString::fromLatin1(ext));
        if (fn.isEmpty())
            continue;
        const QByteArray before = svtest::ReadFileBytes(fn);
        const QByteArray samples = svtest::DecodedSamplesMd5(fn);
        bool ok;
        {
            const TFileSizeLimit limit(before.size() + 1000);
            ok = SaveBigPicture(fn);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(svtest::ReadFileBytes(fn), before) << "the file changed";
        EXPECT_EQ(svtest::DecodedSamplesMd5(fn), samples);
        EXPECT_TRUE(Leftovers(Path()).isEmpty()) << Leftovers(Path()).join(' ').toStdString();
    }
}

TEST_F(TagSafetyTest, ProcessKilledDuringTheWriteLeavesTheFileAsItWas)
{
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    const QByteArray before = svtest::ReadFileBytes(fn);
    const QByteArray samples = svtest::DecodedSamplesMd5(fn);
    // The death test forks: the child works on this test's file.
    EXPECT_EXIT(
        {
            struct rlimit limited {};
            ::getrlimit(RLIMIT_FSIZE, &limited);
            limited.rlim_cur = static_cast<rlim_t>(before.size() + 1000);
            std::signal(SIGXFSZ, SIG_DFL);
            ::setrlimit(RLIMIT_FSIZE, &limited);
            SaveBigPicture(fn);
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(svtest::ReadFileBytes(fn), before);
    EXPECT_EQ(svtest::DecodedSamplesMd5(fn), samples);
}

TEST_F(TagSafetyTest, MovedFileKeepsOwnerModeAttributesAndAccessTime)
{
    const bool root = ::geteuid() == 0;
    for (const char* ext : {"mp3", "wav"}) {
        SCOPED_TRACE(ext);
        QString fn = CopyFixture(QString::fromLatin1(ext));
        ASSERT_FALSE(fn.isEmpty());
        if (QString(ext) == "wav") {
            // An INFO list before the audio, as ffmpeg writes it: a longer
            // title moves the audio.
            fn = Path("info.wav");
            const svtest::TToolResult made = svtest::RunTool(
                "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", svtest::FixtureFile("wav"), "-metadata",
                           "title=Short", "-c", "copy", fn});
            ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
            ASSERT_LT(svtest::ReadFileBytes(fn).indexOf("LIST"), svtest::ReadFileBytes(fn).indexOf("data"));
        }
        const QByteArray samples = svtest::DecodedSamplesMd5(fn);
        // Read before the times are set: a read moves the access time on.
        TTagLibTagger t;
        ASSERT_TRUE(t.ReadFromFile(fn));

        const std::string p = Enc(fn);
        ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), 1234, 5678), 0);
        }
        const bool attrs = ::setxattr(p.c_str(), "user.sonveroinfo", "APE items", 9, 0) == 0;
        const struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        const struct stat before = StatOf(fn);
        // A new ID3v2 tag before the MPEG audio; WAV tags that TagLib moves
        // from before the audio to its end.
        t.Title = QString(5000, QLatin1Char('t'));
        ASSERT_TRUE(t.SaveToFile(fn));
        const struct stat after = StatOf(fn);

        EXPECT_NE(after.st_ino, before.st_ino) << "the tag did not fit: the file is a new copy";
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_atim.tv_sec, 1000000);
        EXPECT_NE(after.st_mtim.tv_sec, 2000000);
        if (root) {
            EXPECT_EQ(after.st_uid, 1234u);
            EXPECT_EQ(after.st_gid, 5678u);
        }
        if (attrs) {
            char buf[64];
            const ssize_t n = ::getxattr(p.c_str(), "user.sonveroinfo", buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "APE items");
        }
        EXPECT_EQ(svtest::DecodedSamplesMd5(fn), samples);
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.Title, t.Title);

        // A change that fits stays in the same file.
        ASSERT_TRUE(SaveTitle(fn, QString(5000, QLatin1Char('u'))));
        EXPECT_EQ(StatOf(fn).st_ino, after.st_ino);
        EXPECT_TRUE(Leftovers(Path()).isEmpty()) << Leftovers(Path()).join(' ').toStdString();
    }
}

TEST_F(TagSafetyTest, HardLinkedFileIsChangedForEveryName)
{
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    const QString other = Path("other name.mp3");
    ASSERT_EQ(::link(Enc(fn).c_str(), Enc(other).c_str()), 0);
    const QByteArray samples = svtest::DecodedSamplesMd5(fn);
    ASSERT_TRUE(SaveBigPicture(fn));
    EXPECT_EQ(StatOf(fn).st_ino, StatOf(other).st_ino);
    TTagLibTagger r;
    r.NeedPicture = true;
    ASSERT_TRUE(r.ReadFromFile(other));
    EXPECT_EQ(r.PictureData(), BigPicture());
    EXPECT_EQ(svtest::DecodedSamplesMd5(other), samples);
}

// In a child that runs as nobody: what WriteArtwork and WriteTag answer.
int WriteAsNobody(const QString& fn, bool bigPicture)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 99;
    return bigPicture ? (SaveBigPicture(fn) ? 1 : 0) : (SaveTitle(fn, "Nobody title") ? 0 : 1);
}

TEST_F(TagSafetyTest, CopyThatCannotKeepTheOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    // Root's file, writable by everyone, in a folder everyone may change.
    ASSERT_EQ(::chmod(Enc(Path()).c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Enc(fn).c_str(), 0666), 0);
    ASSERT_TRUE(SaveTitle(fn, "Root's title"));
    const QByteArray before = svtest::ReadFileBytes(fn);

    // The death tests fork: the child works on this test's file.
    EXPECT_EXIT(::_exit(WriteAsNobody(fn, true)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(svtest::ReadFileBytes(fn), before) << "a move would have given the file to nobody";
    EXPECT_EQ(StatOf(fn).st_uid, 0u);
    EXPECT_TRUE(Leftovers(Path()).isEmpty()) << Leftovers(Path()).join(' ').toStdString();

    // A change that fits (the same length here: TagLib gives back padding
    // beyond 1% of a file, which would move this small file's audio) needs no
    // copy, so the owner stays anyway.
    EXPECT_EXIT(::_exit(WriteAsNobody(fn, false)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(StatOf(fn).st_uid, 0u);
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("Nobody title"));
}

} // namespace
