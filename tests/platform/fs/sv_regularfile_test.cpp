/*
 * Checks that opening a file for reading succeeds only when the path leads to a regular file,
 * directly or through a link. One table of paths, built in the test's own folder, drives both the
 * descriptor overload and the QFile overload of OpenRegularFile, so the two must agree on what
 * they accept and on how they tell a wrong kind of file from a missing one. Modes without read
 * access are tried apart from the table.
 */
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_regularfile.h"

#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_testenv.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

class RegularFileTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        Regular = Path("track.mp3");
        svtest::WriteFileBytes(Regular, "ID3 bytes");
        ASSERT_TRUE(QDir().mkpath(Path("folder.mp3")));
    }

    struct TCase {
        QString Kind;
        QString Path;
        bool Opens;
        bool NotRegular;  // refused for what it is, not for being missing
    };

    std::vector<TCase> Cases()
    {
        std::vector<TCase> cases{{"regular file", Regular, true, false},
                                 {"link to a regular file", svtest::LinkTo(Regular, Path("link.mp3")), true, false},
                                 {"folder", Path("folder.mp3"), false, true},
                                 {"device", "/dev/null", false, true},
                                 {"missing", Path("missing.mp3"), false, false}};
        // A dangling link counts as missing: following it finds nothing, so there is no wrong kind
        // of file to report.
        for (const svtest::TOddFile& o : svtest::MakeOddFiles(Path(), ".mp3"))
            cases.push_back({o.Kind, o.Path, false, QString(o.Kind) != "dangling link"});
        return cases;
    }

    QString Regular;
};

// Every case returns at once: a FIFO without a writer would block an open
// without O_NONBLOCK for good, so a fault shows as a hang.
TEST_F(RegularFileTest, DescriptorOpenTakesOnlyRegularFiles)
{
    for (const TCase& c : Cases()) {
        for (int access : {O_RDONLY, O_RDWR}) {
            SCOPED_TRACE(c.Kind.toStdString() + (access == O_RDWR ? " read-write" : " read-only"));
            // Starts as the opposite of the expected answer, so a call that never sets it fails
            // the check below.
            bool notRegular = !c.NotRegular;
            const int fd = OpenRegularFile(QFile::encodeName(c.Path).constData(), access, &notRegular);
            EXPECT_EQ(fd >= 0, c.Opens);
            EXPECT_EQ(notRegular, c.NotRegular);
            if (fd < 0)
                continue;
            // Back to blocking reads, close-on-exec kept, the bytes there.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, access);
            char buf[16] = {};
            // All 9 bytes of "ID3 bytes" must come, which also shows that the open left the offset
            // at the start.
            EXPECT_EQ(::read(fd, buf, sizeof buf), 9);
            ::close(fd);
        }
    }
    EXPECT_EQ(OpenRegularFile(QFile::encodeName(Regular).constData(), O_WRONLY), -1) << "write-only is no read";
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(RegularFileTest, QFileOpenReadsThroughTheDescriptorOrSaysWhy)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Kind.toStdString());
        QFile f(c.Path);
        QString err;
        EXPECT_EQ(OpenRegularFile(f, QIODevice::ReadOnly, &err), c.Opens);
        if (c.Opens) {
            EXPECT_EQ(f.readAll(), QByteArray("ID3 bytes"));
            EXPECT_EQ(f.size(), 9);
            EXPECT_TRUE(err.isEmpty());
        } else {
            EXPECT_FALSE(f.isOpen());
            // Compared in both directions: a missing file must give some other text, which the
            // next check requires not to be empty.
            EXPECT_EQ(err == NotRegularFileText(), c.NotRegular) << err.toStdString();
            EXPECT_FALSE(err.isEmpty());
        }
        EXPECT_EQ(IsRegularFile(c.Path), c.Opens);
    }

    // Read-write: seek, write, resize and flush go to the file.
    QFile f(Regular);
    ASSERT_TRUE(OpenRegularFile(f, QIODevice::ReadWrite | QIODevice::Unbuffered));
    ASSERT_TRUE(f.seek(4));
    EXPECT_EQ(f.write("tail"), 4);
    // "ID3 bytes" with "tail" written at 4 is "ID3 tails"; cutting it to 8 bytes drops the old
    // "s".
    EXPECT_TRUE(f.resize(8));
    f.close();
    EXPECT_EQ(svtest::ReadFileBytes(Regular), QByteArray("ID3 tail"));

    // A mode that could create or truncate is refused before anything opens.
    QFile w(Path("new.mp3"));
    EXPECT_FALSE(OpenRegularFile(w, QIODevice::WriteOnly));
    EXPECT_FALSE(QFile::exists(Path("new.mp3")));
}

} // namespace
