// Replacing and patching files: what the new file keeps of the old one, and
// that a failure at any system call leaves the old file byte-identical.

#include "platform/fs/sv_safereplace.h"

#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_savecancel.h"

#include "tests/platform/fs/sv_filecarenotes.h"
#include "tests/support/sv_bindfs.h"
#include "tests/support/sv_stuckshare.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fails calls of one kind from the nth on, count times (-1: for good).
class TFaultySyscalls final : public TFileSyscalls {
public:
    enum TCall { cWrite, cPWrite, cFsync, cFtruncate, cRename };

    TFaultySyscalls(TCall call, int nth, int code, int count = 1) : FCall(call), FNth(nth), FCode(code), FCount(count)
    {
    }

    ssize_t Write(int fd, const void* buf, size_t n) override
    {
        return Hit(cWrite) ? Fail() : TFileSyscalls::Write(fd, buf, n);
    }
    ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos) override
    {
        return Hit(cPWrite) ? Fail() : TFileSyscalls::PWrite(fd, buf, n, pos);
    }
    int Fsync(int fd) override { return Hit(cFsync) ? Fail() : TFileSyscalls::Fsync(fd); }
    int Ftruncate(int fd, off_t length) override
    {
        return Hit(cFtruncate) ? Fail() : TFileSyscalls::Ftruncate(fd, length);
    }
    int Rename(const char* from, const char* to) override
    {
        return Hit(cRename) ? Fail() : TFileSyscalls::Rename(from, to);
    }

private:
    bool Hit(TCall c)
    {
        if (c != FCall)
            return false;
        ++FSeen;
        return FSeen >= FNth && (FCount < 0 || FSeen < FNth + FCount);
    }
    int Fail()
    {
        errno = FCode;
        return -1;
    }

    TCall FCall;
    int FNth;
    int FCode;
    int FCount;
    int FSeen = 0;
};

std::string EncodedPath(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::stat(EncodedPath(path).c_str(), &st);
    return st;
}

std::string Xattr(const QString& path, const char* name)
{
    char buf[256];
    const ssize_t n = ::getxattr(EncodedPath(path).c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

class SafeReplaceTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("track.wav");
        svtest::WriteFileBytes(file_, old_);
    }

    // Files in the folder besides the ones the test made.
    QStringList Leftovers() const
    {
        QStringList names = QDir(Path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("track.wav"));
        names.removeAll(QStringLiteral("link.wav"));
        return names;
    }

    bool Replace(TFileSyscalls& sys, std::string* err, bool* renamed = nullptr)
    {
        TReplaceFile r(EncodedPath(file_), sys);
        const bool ok = r.Open(err) && r.Write("new ", err) && r.Write("contents", err) && r.Commit(err);
        if (renamed)
            *renamed = r.Renamed();
        return ok;
    }

    QString file_;
    const QByteArray old_ = QByteArray("old contents of the file, ") + QByteArray(5000, 'o');
};

TEST_F(SafeReplaceTest, NewFileKeepsOwnerModeAttributesAndAccessTime)
{
    const std::string p = EncodedPath(file_);
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    if (root) {
        ASSERT_EQ(::chown(p.c_str(), 1234, 5678), 0);
    }
    const bool attrs = ::setxattr(p.c_str(), "user.sonveroinfo", "APE items", 9, 0) == 0;
    if (attrs) {
        ASSERT_EQ(::setxattr(p.c_str(), "user.other", "x", 1, 0), 0);
    }
    const struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const struct stat before = StatOf(file_);
    // Through a link: the link stays a link and its target changes.
    ASSERT_EQ(::symlink(p.c_str(), EncodedPath(Path("link.wav")).c_str()), 0);

    std::string err;
    TReplaceFile r(EncodedPath(Path("link.wav")));
    ASSERT_TRUE(r.Open(&err)) << err;
    EXPECT_EQ(r.TargetPath(), p);
    ASSERT_TRUE(r.CopyFrom(::open(p.c_str(), O_RDONLY | O_CLOEXEC), 4, 8, &err)) << err;
    ASSERT_TRUE(r.Write(" and more", &err)) << err;
    ASSERT_TRUE(r.Commit(&err)) << err;

    // Before any read, which would move the access time on.
    const struct stat after = StatOf(file_);
    EXPECT_EQ(svtest::ReadFileBytes(file_), QByteArray("contents and more"));
    struct stat link {};
    ASSERT_EQ(::lstat(EncodedPath(Path("link.wav")).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_atim.tv_sec, 1000000);
    EXPECT_NE(after.st_mtim.tv_sec, 2000000) << "a new file has a new modification time";
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    if (attrs) {
        EXPECT_EQ(Xattr(file_, "user.sonveroinfo"), "APE items");
        EXPECT_EQ(Xattr(file_, "user.other"), "x");
    }
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
}

TEST_F(SafeReplaceTest, MissingTargetIsCreatedWithTheUsualMode)
{
    const QString fresh = Path("fresh.ini");
    const mode_t mask = ::umask(022);
    std::string err;
    TReplaceFile r(EncodedPath(fresh));
    const bool ok = r.Open(&err) && r.Write("[Settings]\n", &err) && r.Commit(&err);
    ::umask(mask);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(svtest::ReadFileBytes(fresh), QByteArray("[Settings]\n"));
    EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0644u);
}

TEST_F(SafeReplaceTest, AFailedStepLeavesTheOldFileAndNoTemporaryFile)
{
    const struct {
        TFaultySyscalls::TCall Call;
        int Nth;
        int Code;
        bool Renamed;  // the failure came after the new file was in place
    } cases[] = {
        {TFaultySyscalls::cWrite, 1, ENOSPC, false},
        {TFaultySyscalls::cWrite, 2, EFBIG, false},
        {TFaultySyscalls::cFsync, 1, EIO, false},
        {TFaultySyscalls::cRename, 1, EXDEV, false},
        {TFaultySyscalls::cFsync, 2, EIO, true},  // the folder's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Call) + "#" + std::to_string(c.Nth));
        svtest::WriteFileBytes(file_, old_);
        TFaultySyscalls sys(c.Call, c.Nth, c.Code);
        std::string err;
        bool renamed = true;
        EXPECT_FALSE(Replace(sys, &err, &renamed));
        EXPECT_EQ(renamed, c.Renamed);
        EXPECT_NE(err.find(std::strerror(c.Code)), std::string::npos) << err;
        EXPECT_EQ(svtest::ReadFileBytes(file_), c.Renamed ? QByteArray("new contents") : old_);
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    }
}

TEST_F(SafeReplaceTest, TargetChangedAfterOpenIsNotOverwritten)
{
    const std::string p = EncodedPath(file_);
    const struct {
        const char* What;
        std::function<bool()> Change;
    } cases[] = {
        {"contents", [&] { svtest::WriteFileBytes(file_, "another program's"); return true; }},
        // The new copy took the attributes at Open: a later one would be lost.
        {"attribute", [&] { return ::setxattr(p.c_str(), "user.sonveroinfo", "newer", 5, 0) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        svtest::WriteFileBytes(file_, old_);
        std::string err;
        TReplaceFile r(p);
        const struct stat seen = StatOf(file_);
        ASSERT_TRUE(r.Open(&err, &seen)) << err;
        ASSERT_TRUE(r.Write("ours", &err));
        if (!c.Change())
            continue;  // no user attributes here
        const QByteArray changed = svtest::ReadFileBytes(file_);
        EXPECT_FALSE(r.Commit(&err));
        EXPECT_EQ(svtest::ReadFileBytes(file_), changed);
        EXPECT_TRUE(Leftovers().isEmpty());
    }
}

class PatchFileTest : public SafeReplaceTest {
protected:
    bool Patch(TFileSyscalls& sys, std::string* err)
    {
        const int fd = ::open(EncodedPath(file_).c_str(), O_RDWR | O_CLOEXEC);
        TPatchFile p(fd, sys);
        p.Write(4, "NEW");                                        // overwrites
        p.Write(static_cast<off_t>(old_.size()) + 10, "tail");  // grows, past a gap
        const bool ok = p.Apply(err);
        ::close(fd);
        return ok;
    }
};

TEST_F(PatchFileTest, WritesGrowthOverwritesAndCuts)
{
    std::string err;
    ASSERT_TRUE(Patch(TFileSyscalls::System(), &err)) << err;
    QByteArray want = old_;
    want.replace(4, 3, "NEW");
    want += QByteArray(10, '\0') + "tail";
    EXPECT_EQ(svtest::ReadFileBytes(file_), want);

    const int fd = ::open(EncodedPath(file_).c_str(), O_RDWR | O_CLOEXEC);
    TPatchFile cut(fd);
    cut.Write(0, "o");
    cut.SetLength(20);
    ASSERT_TRUE(cut.Apply(&err)) << err;
    ::close(fd);
    EXPECT_EQ(svtest::ReadFileBytes(file_), want.left(20));
}

TEST_F(PatchFileTest, AFailedStepRestoresTheOldBytesAndLength)
{
    const struct {
        TFaultySyscalls::TCall Call;
        int Nth;
        int Code;
    } cases[] = {
        {TFaultySyscalls::cPWrite, 1, ENOSPC},  // the growth
        {TFaultySyscalls::cPWrite, 2, EIO},     // the overwrite, after the growth
        {TFaultySyscalls::cFsync, 1, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Call) + "#" + std::to_string(c.Nth));
        svtest::WriteFileBytes(file_, old_);
        TFaultySyscalls sys(c.Call, c.Nth, c.Code);
        std::string err;
        EXPECT_FALSE(Patch(sys, &err));
        EXPECT_NE(err.find(std::strerror(c.Code)), std::string::npos) << err;
        EXPECT_EQ(err.find("put back"), std::string::npos) << err;
        EXPECT_EQ(svtest::ReadFileBytes(file_), old_);
    }

    // A device that fails every write from the second on cannot take the
    // old bytes back either, and the error says so.
    svtest::WriteFileBytes(file_, old_);
    TFaultySyscalls dead(TFaultySyscalls::cPWrite, 2, EIO, -1);
    std::string err;
    EXPECT_FALSE(Patch(dead, &err));
    EXPECT_NE(err.find("could not be put back"), std::string::npos) << err;
}

// ---- Tail rewrites ----

using svtest::gNotes;
using svtest::NoteLine;

class TailRewriteTest : public SafeReplaceTest {
protected:
    static constexpr off_t kPos = 3000;

    void SetUp() override
    {
        SafeReplaceTest::SetUp();
        gNotes.clear();
        SetFileCareLog(NoteLine);
    }
    void TearDown() override
    {
        SetFileCareLog(nullptr);
        SetTailRewriteIndexFolder(std::string());
        SafeReplaceTest::TearDown();
    }

    std::string Path8() const { return EncodedPath(file_); }
    std::string Record() const { return TailRewriteRecordPath(Path8()); }
    QByteArray Expected() const { return old_.left(kPos) + tail_; }

    bool Rewrite(TFileSyscalls& sys, std::string* err)
    {
        const int fd = ::open(Path8().c_str(), O_RDWR | O_CLOEXEC);
        const bool ok = RewriteFileTail(fd, Path8(), kPos, tail_.toStdString(), err, sys);
        ::close(fd);
        return ok;
    }

    // Leaves the record of a rewrite whose process died at its nth positional
    // write: the first is the new tail's growth beyond the old end, or its
    // overwrite when it does not grow.
    void LeaveRecord(int dieAtPWrite = 1)
    {
        class TDieAtPWrite final : public TFileSyscalls {
        public:
            explicit TDieAtPWrite(int nth) : FNth(nth) {}
            ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos) override
            {
                if (++FSeen == FNth)
                    ::_exit(3);
                return TFileSyscalls::PWrite(fd, buf, n, pos);
            }

        private:
            int FNth;
            int FSeen = 0;
        };
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TDieAtPWrite sys(dieAtPWrite);
            std::string err;
            Rewrite(sys, &err);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        ASSERT_TRUE(QFile::exists(QString::fromStdString(Record())));
    }

    QByteArray tail_ = QByteArray("APETAG new tail ") + QByteArray(100, 't');
};

TEST_F(TailRewriteTest, RewritesInPlaceAndLeavesNothingBeside)
{
    std::string err;
    const ino_t ino = StatOf(file_).st_ino;
    ASSERT_TRUE(Rewrite(TFileSyscalls::System(), &err)) << err;
    EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
    EXPECT_EQ(StatOf(file_).st_ino, ino) << "the audio is rewritten in place, not copied";
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
}

TEST_F(TailRewriteTest, AFailureBeforeOrDuringTheRewriteLeavesTheOldFileAndNoRecord)
{
    const struct {
        TFaultySyscalls::TCall Call;
        int Nth;
        int Code;
    } cases[] = {
        {TFaultySyscalls::cWrite, 1, ENOSPC},  // the record
        {TFaultySyscalls::cRename, 1, EIO},    // the record into place
        {TFaultySyscalls::cPWrite, 1, ENOSPC}, // the new tail
        {TFaultySyscalls::cFtruncate, 1, EIO}, // the cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Call) + "#" + std::to_string(c.Nth));
        svtest::WriteFileBytes(file_, old_);
        TFaultySyscalls sys(c.Call, c.Nth, c.Code);
        std::string err;
        EXPECT_FALSE(Rewrite(sys, &err));
        EXPECT_NE(err.find(std::strerror(c.Code)), std::string::npos) << err;
        EXPECT_EQ(svtest::ReadFileBytes(file_), old_);
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    }
}

// The record of a rewrite that a crash cut short is replayed only onto the
// file it was made for, as that file still was in front of the tail, and
// only while the file holds the old tail or what the cut-short rewrite left:
// a tag that another writer wrote since stays.
TEST_F(TailRewriteTest, ARecordIsReplayedOntoItsOwnFileOnly)
{
    const QByteArray other = QByteArray("another program's file ") + QByteArray(4000, 'x');
    QByteArray movedAudio = old_;
    movedAudio[qsizetype(kPos - 1)] = '!';
    QByteArray torn = old_;
    torn.replace(qsizetype(kPos), tail_.size(), tail_);
    // A FUSE or network mount gives its files another device number at
    // each mount: the record keeps the one of the mount it was made on.
    const auto remounted = [&] {
        const QString record = QString::fromStdString(Record());
        std::string r = svtest::ReadFileBytes(record).toStdString();
        r.resize(r.size() - sizeof(uint64_t));
        uint64_t dev = 0;
        std::memcpy(&dev, r.data() + 8, sizeof dev);
        ++dev;
        std::memcpy(r.data() + 8, &dev, sizeof dev);
        svtest::WriteFileBytes(record, QByteArray::fromStdString(SealTailRewriteRecord(r)));
    };
    enum TOutcome { Replayed, Dropped, LeftAlone };
    const struct {
        const char* What;
        std::function<void()> Change;
        TOutcome Outcome;
    } cases[] = {
        {"unchanged", [] {}, Replayed},
        {"torn: the start of the new tail over the old one", [&] { svtest::WriteFileBytes(file_, torn); }, Replayed},
        {"finished but the record not yet removed", [&] { svtest::WriteFileBytes(file_, Expected()); }, Replayed},
        {"unchanged, on a mount with another device number", remounted, Replayed},
        {"torn, on a mount with another device number",
         [&] {
             remounted();
             svtest::WriteFileBytes(file_, torn);
         },
         Replayed},
        {"replaced by another file",
         [&] {
             const QString tmp = Path("other.tmp");
             svtest::WriteFileBytes(tmp, other);
             ASSERT_TRUE(::rename(EncodedPath(tmp).c_str(), Path8().c_str()) == 0);
         },
         Dropped},
        {"audio moved by another tag writer", [&] { svtest::WriteFileBytes(file_, movedAudio); }, Dropped},
        {"cut shorter than the tag's place", [&] { svtest::WriteFileBytes(file_, old_.left(100)); }, Dropped},
        {"tag rewritten in place by another writer",
         [&] { svtest::WriteFileBytes(file_, old_.left(kPos) + QByteArray(old_.size() - kPos, 'w')); }, Dropped},
        {"a shorter tag written by another writer",
         [&] { svtest::WriteFileBytes(file_, old_.left(kPos) + "APETAG by another tagger"); }, Dropped},
        {"a longer tag written by another writer",
         [&] { svtest::WriteFileBytes(file_, old_ + QByteArray(20, 'w')); }, Dropped},
        {"damaged record",
         [&] {
             QByteArray r = svtest::ReadFileBytes(QString::fromStdString(Record()));
             r[r.size() / 2] = char(r[r.size() / 2] ^ 0x5A);
             svtest::WriteFileBytes(QString::fromStdString(Record()), r);
         },
         Dropped},
        {"another program's file by the record's name",
         [&] { svtest::WriteFileBytes(QString::fromStdString(Record()), "not a record of ours"); }, LeftAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        svtest::WriteFileBytes(file_, old_);
        LeaveRecord();
        ASSERT_EQ(svtest::ReadFileBytes(file_), old_);
        c.Change();
        gNotes.clear();
        const QByteArray before = svtest::ReadFileBytes(file_);
        CompleteTailRewrite(Path8());
        EXPECT_EQ(svtest::ReadFileBytes(file_), c.Outcome == Replayed ? Expected() : before);
        EXPECT_EQ(QFile::exists(QString::fromStdString(Record())), c.Outcome == LeftAlone);
        EXPECT_EQ(gNotes.size(), c.Outcome == Dropped ? 1u : 0u) << "a dropped record says so in the log";
        // Replaying twice changes nothing.
        CompleteTailRewrite(Path8());
        EXPECT_EQ(svtest::ReadFileBytes(file_), c.Outcome == Replayed ? Expected() : before);
        QFile::remove(QString::fromStdString(Record()));
    }
}

// On a real share: a rewrite cut short on a bindfs mount is finished after
// the share was mounted again, which gave its files another device number.
TEST_F(TailRewriteTest, AnUnfinishedRewriteOnAShareIsFinishedAfterARemount)
{
    svtest::TBindfsShare share;
    if (!share.Mount(Path("src"), Path("mnt")))
        GTEST_SKIP() << share.WhyNot().toStdString();
    file_ = Path("mnt/track.wav");
    svtest::WriteFileBytes(file_, old_);
    const struct stat first = StatOf(file_);
    LeaveRecord();
    share.Unmount();
    // Another mount takes the number that was freed, as at a later boot.
    svtest::TBindfsShare other;
    ASSERT_TRUE(other.Mount(Path("other"), Path("othermnt"))) << other.WhyNot().toStdString();
    ASSERT_TRUE(share.Mount(Path("src"), Path("mnt"))) << share.WhyNot().toStdString();
    const struct stat again = StatOf(file_);
    ASSERT_EQ(again.st_ino, first.st_ino);
    if (again.st_dev == first.st_dev)
        GTEST_SKIP() << "the mount kept its device number";

    CompleteTailRewrite(Path8());
    EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Record())));
    EXPECT_TRUE(gNotes.empty()) << gNotes.front();
}

// A rewrite that grows the file, cut short after the growth or with the
// growth not yet written (zeros), is finished.
TEST_F(TailRewriteTest, ATornGrowthIsFinished)
{
    tail_ = QByteArray("APETAG a longer tail ") + QByteArray(6000, 'g');
    for (const bool zeros : {false, true}) {
        SCOPED_TRACE(zeros ? "growth not written" : "growth written, old tail not yet overwritten");
        svtest::WriteFileBytes(file_, old_);
        LeaveRecord(zeros ? 1 : 2);
        if (zeros)
            ASSERT_EQ(::truncate(Path8().c_str(), kPos + tail_.size()), 0);
        else
            ASSERT_EQ(svtest::ReadFileBytes(file_), old_ + Expected().mid(old_.size()));
        CompleteTailRewrite(Path8());
        EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Record())));
    }
}

// The index in the data folder names every file whose record may be
// pending; a start of any of our programs completes them all, except one
// that a writer of ours holds at that moment.
TEST_F(TailRewriteTest, PendingRecordsAreCompletedFromTheIndex)
{
    QDir().mkpath(Path("data"));
    const QString index = Path("data/TailRewrites");
    SetTailRewriteIndexFolder(EncodedPath(index));
    std::string err;
    ASSERT_TRUE(Rewrite(TFileSyscalls::System(), &err)) << err;
    EXPECT_TRUE(QDir(index).entryList(QDir::Files).isEmpty()) << "a finished rewrite leaves no entry";

    svtest::WriteFileBytes(file_, old_);
    LeaveRecord();
    ASSERT_EQ(QDir(index).entryList(QDir::Files).size(), 1);
    const int writer = ::open(Path8().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(CompletePendingTailRewrites(), 1);
    EXPECT_EQ(svtest::ReadFileBytes(file_), old_);
    EXPECT_EQ(QDir(index).entryList(QDir::Files).size(), 1);
    ::close(writer);

    EXPECT_EQ(CompletePendingTailRewrites(), 0);
    EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Record())));
    EXPECT_TRUE(QDir(index).entryList(QDir::Files).isEmpty());
}

// A record of a file on a share that does not answer never holds a start:
// the start goes on with the record kept and says so; the record's worker
// finishes it once the share answers.
TEST_F(TailRewriteTest, PendingRecordOnAShareThatDoesNotAnswerDoesNotHoldTheStart)
{
    static svtest::TStuckShare share;
    share.Reset();
    QDir().mkpath(Path("data"));
    const QString index = Path("data/TailRewrites");
    SetTailRewriteIndexFolder(EncodedPath(index));
    svtest::WriteFileBytes(file_, old_);
    LeaveRecord();
    SetTailReplayHook([](const std::string&) { share.Enter(); });

    EXPECT_EQ(CompletePendingTailRewrites(200, 1000), 1);
    EXPECT_EQ(share.Entered(), 1);
    EXPECT_EQ(svtest::ReadFileBytes(file_), old_) << "the start did not wait for the file";
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Record())));
    EXPECT_EQ(QDir(index).entryList(QDir::Files).size(), 1);
    ASSERT_EQ(svtest::gNotes.size(), 1u);
    EXPECT_NE(svtest::gNotes[0].find("Kept the unfinished tag rewrite of " + Path8() + " for a later start"),
              std::string::npos)
        << svtest::gNotes[0];

    share.Release();
    ASSERT_TRUE(WaitForLateWork(30000));
    SetTailReplayHook(nullptr);
    EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Record())));
    EXPECT_TRUE(QDir(index).entryList(QDir::Files).isEmpty());
}

// ---- Cancel ----

// Blocks the nth call of one kind in share (a share that stops answering
// there); every other call goes through.
class TStallingSyscalls final : public TFileSyscalls {
public:
    enum TCall { cWrite, cPWrite, cFsync };

    TStallingSyscalls(TCall call, int nth, svtest::TStuckShare& share) : FCall(call), FNth(nth), FShare(share) {}

    ssize_t Write(int fd, const void* buf, size_t n) override
    {
        Maybe(cWrite);
        return TFileSyscalls::Write(fd, buf, n);
    }
    ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos) override
    {
        Maybe(cPWrite);
        return TFileSyscalls::PWrite(fd, buf, n, pos);
    }
    int Fsync(int fd) override
    {
        Maybe(cFsync);
        return TFileSyscalls::Fsync(fd);
    }

private:
    void Maybe(TCall c)
    {
        if (c == FCall && ++FSeen == FNth)
            FShare.Enter();
    }

    TCall FCall;
    int FNth;
    svtest::TStuckShare& FShare;
    int FSeen = 0;
};

struct TCancelledSave {
    bool Saved = false;
    bool CancelTaken = false; // Cancel said the save would be dropped
    bool Dropped = false;     // SaveDropped() after the save
    std::string Err;
};

// Runs save as a worker's save of one file while share stalls it, cancels it
// there and lets the share answer again.
TCancelledSave CancelWhileStalled(svtest::TStuckShare& share, const std::function<bool(std::string*)>& save)
{
    share.Reset();
    TSaveCancel cancel;
    TCancelledSave r;
    std::thread worker([&] {
        const TSaveCancelScope scope(cancel);
        const TSaveFileScope file("track.wav");
        r.Saved = save(&r.Err);
        r.Dropped = SaveDropped();
    });
    for (int waited = 0; share.Entered() == 0 && waited < 20000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(share.Entered(), 1) << "the save never reached the stalled call";
    r.CancelTaken = cancel.Cancel();
    share.Release();
    worker.join();
    return r;
}

// A Cancel while the new copy's first write waits on the share: once the
// share answers, the copy is removed instead of renamed over the file.
TEST_F(SafeReplaceTest, ACancelWhileTheShareStallsDropsTheNewCopy)
{
    static svtest::TStuckShare share;
    TStallingSyscalls sys(TStallingSyscalls::cWrite, 1, share);
    const TCancelledSave r = CancelWhileStalled(share, [&](std::string* err) { return Replace(sys, err); });
    EXPECT_TRUE(r.CancelTaken);
    EXPECT_FALSE(r.Saved);
    EXPECT_TRUE(r.Dropped);
    EXPECT_EQ(r.Err, kSaveCancelledText);
    EXPECT_EQ(svtest::ReadFileBytes(file_), old_);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();

    // Outside any save's Cancel the same writer replaces the file.
    std::string err;
    ASSERT_TRUE(Replace(TFileSyscalls::System(), &err)) << err;
    EXPECT_EQ(svtest::ReadFileBytes(file_), QByteArray("new contents"));
}

// A Cancel that comes once the copy is in place (the folder's flush waits on
// the share) cannot drop it: the save says so and finishes.
TEST_F(SafeReplaceTest, ACancelAfterTheRenameLetsTheSaveFinish)
{
    static svtest::TStuckShare share;
    TStallingSyscalls sys(TStallingSyscalls::cFsync, 2, share);
    const TCancelledSave r = CancelWhileStalled(share, [&](std::string* err) { return Replace(sys, err); });
    EXPECT_FALSE(r.CancelTaken);
    EXPECT_TRUE(r.Saved) << r.Err;
    EXPECT_FALSE(r.Dropped);
    EXPECT_EQ(svtest::ReadFileBytes(file_), QByteArray("new contents"));
}

// A tail rewritten in place: a Cancel while its recovery record waits on the
// share removes the record again and leaves the file untouched; one that
// comes while the tail itself is written lets it finish.
TEST_F(TailRewriteTest, ACancelDropsTheRewriteUntilItsFirstWriteIntoTheFile)
{
    static svtest::TStuckShare share;
    {
        SCOPED_TRACE("stalled at the record");
        TStallingSyscalls sys(TStallingSyscalls::cWrite, 1, share);
        const TCancelledSave r = CancelWhileStalled(share, [&](std::string* err) { return Rewrite(sys, err); });
        EXPECT_TRUE(r.CancelTaken);
        EXPECT_FALSE(r.Saved);
        EXPECT_TRUE(r.Dropped);
        EXPECT_EQ(svtest::ReadFileBytes(file_), old_);
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    }
    {
        SCOPED_TRACE("stalled at the tail");
        svtest::WriteFileBytes(file_, old_);
        TStallingSyscalls sys(TStallingSyscalls::cPWrite, 1, share);
        const TCancelledSave r = CancelWhileStalled(share, [&](std::string* err) { return Rewrite(sys, err); });
        EXPECT_FALSE(r.CancelTaken);
        EXPECT_TRUE(r.Saved) << r.Err;
        EXPECT_EQ(svtest::ReadFileBytes(file_), Expected());
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    }
}

} // namespace
