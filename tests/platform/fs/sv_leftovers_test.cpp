// What killed writers leave beside a file: cleaned by name, never while a
// writer holds it, never another program's file.

#include "platform/fs/sv_leftovers.h"

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_safereplace.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LeftoversTest : public svtest::TempDirTest {
protected:
    // A file that has rested for a minute, as a killed writer's would.
    QString Rested(const QString& name, const QByteArray& bytes = "partial copy")
    {
        const QString path = Path(name);
        svtest::WriteFileBytes(path, bytes);
        const struct timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        return path;
    }
    QStringList Names() const
    {
        QStringList names = QDir(Path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("xdg")); // the fixture's own
        names.sort();
        return names;
    }
};

TEST_F(LeftoversTest, OnlyOurAbandonedTemporaryFilesGo)
{
    // Ours, abandoned.
    Rested(".song.mp3.sv-a1b2c3d4");
    Rested("base.ini.tmp-Ab12Cd");
    Rested(".tmp-Zz9Yy8");
    // Ours, but a writer is still at it: it holds the lock, or it has just
    // created the file.
    const QString held = Rested(".other.mp3.sv-held0000");
    const int heldFd = ::open(QFile::encodeName(held).constData(), O_RDONLY);
    ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
    svtest::WriteFileBytes(Path(".fresh.mp3.sv-fresh000"), "just created");
    // Not ours: names of other programs and users.
    for (const char* name : {"song.mp3", ".song.mp3.sv-short", "notes.tmp-1", ".sv-a1b2c3d4", "x.tmp-ab!cde",
                             ".song.mp3.sv-a1b2c3d4e"})
        Rested(name);
    QDir().mkpath(Path(".folder.sv-a1b2c3d4"));

    EXPECT_EQ(RemoveWriteLeftovers(Path().toStdString()), 3);
    EXPECT_EQ(Names(), (QStringList{".folder.sv-a1b2c3d4", ".fresh.mp3.sv-fresh000", ".other.mp3.sv-held0000",
                                    ".song.mp3.sv-a1b2c3d4e", ".song.mp3.sv-short", ".sv-a1b2c3d4", "notes.tmp-1",
                                    "song.mp3", "x.tmp-ab!cde"}));
    ::close(heldFd);
}

// The next write into a folder cleans it, through either writer.
TEST_F(LeftoversTest, TheNextWriteIntoAFolderCleansIt)
{
    for (const bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "settings writer" : "tag writer");
        const QString folder = Path(atomic ? "settings" : "music");
        QDir().mkpath(folder);
        const QString leftover = Rested(QString(atomic ? "settings/spotrela.ini.tmp-Qw3rTy" : "music/.a.mp3.sv-0123abcd"),
                                        QByteArray(1 << 20, 'x'));
        if (atomic) {
            TAtomicFileWriter w(folder + "/spotrela.ini");
            ASSERT_TRUE(w.Open() && w.Write(QByteArray("new")) && w.Commit());
        } else {
            TReplaceFile r((folder + "/b.mp3").toStdString());
            std::string err;
            ASSERT_TRUE(r.Open(&err) && r.Write("audio", &err) && r.Commit(&err)) << err;
        }
        EXPECT_FALSE(QFile::exists(leftover));
    }
}

// A record of a tail rewrite whose file is gone is dropped by the clean-up.
TEST_F(LeftoversTest, ARecordOfAFileThatIsGoneIsDropped)
{
    Rested(".gone.mp3.sv-tail", "SVTAIL1 record");
    RemoveWriteLeftovers(Path().toStdString());
    EXPECT_TRUE(Names().isEmpty()) << Names().join(' ').toStdString();
}

} // namespace
