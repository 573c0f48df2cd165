// What killed writers leave beside a file: cleaned by the names only our
// writers make, never while a writer holds the file, never another
// program's file.

#include "platform/fs/sv_leftovers.h"

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_safereplace.h"

#include "tests/platform/fs/sv_filecarenotes.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using svtest::gNotes;
using svtest::NoteLine;

class LeftoversTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        gNotes.clear();
        SetFileCareLog(NoteLine);
    }
    void TearDown() override
    {
        SetFileCareLog(nullptr);
        TempDirTest::TearDown();
    }

    // A file that has rested for a minute, as an old file would.
    QString Rested(const QString& name, const QByteArray& bytes = "partial copy")
    {
        const QString path = Path(name);
        svtest::WriteFileBytes(path, bytes);
        const struct timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        return path;
    }

    // The temporary file of a writer in a child process that was killed in
    // the middle of its write of folder/name.
    QString KilledWritersCopy(const QString& folder, const QString& name)
    {
        const QString before = Names(folder).join('/');
        const pid_t pid = ::fork();
        if (pid == 0) {
            TReplaceFile r(QFile::encodeName(folder + "/" + name).toStdString());
            std::string err;
            if (r.Open(&err) && r.Write(std::string(1 << 20, 'x'), &err))
                ::_exit(9); // no destructor: the copy stays, as after a kill
            ::_exit(1);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        for (const QString& n : Names(folder))
            if (!before.split('/').contains(n))
                return folder + "/" + n;
        ADD_FAILURE() << "the killed writer left nothing";
        return QString();
    }

    QStringList Names(const QString& folder) const
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("xdg")); // the fixture's own
        names.sort();
        return names;
    }
};

TEST_F(LeftoversTest, OnlyTheCopiesOfWritersThatAreGoneGo)
{
    const QString killed = KilledWritersCopy(Path(), "song.mp3");
    ASSERT_FALSE(killed.isEmpty());
    EXPECT_TRUE(IsWriteLeftoverName(QFileInfo(killed).fileName().toStdString()));
    // Ours, but the writer is at it: it holds the lock.
    std::string held;
    const int heldFd = CreateWriteTemp(Path().toStdString(), "other.mp3", 0600, &held);
    ASSERT_GE(heldFd, 0);
    // Ours, unlocked, of a process that runs (this one) and just made: a
    // writer between closing its copy and renaming it.
    std::string fresh;
    const int freshFd = CreateWriteTemp(Path().toStdString(), "fresh.mp3", 0600, &fresh);
    ASSERT_GE(freshFd, 0);
    ::close(freshFd);
    // Not ours: names of other programs and users, made by mkstemp and the
    // like, our old patterns, and a name of ours that another file forged.
    const QString forged = QFileInfo(killed).fileName().chopped(1) + (killed.endsWith('a') ? "b" : "a");
    const QStringList foreign = {"holiday.jpg.tmp-a1b2c3", "notes.tmp-ABCDEF", ".mix.sv-backup01",
                                 ".song.mp3.sv-a1b2c3d4", "base.ini.tmp-Ab12Cd", ".tmp-Zz9Yy8", forged};
    for (const QString& name : foreign)
        Rested(name);
    QDir().mkpath(killed + ".folder");

    EXPECT_EQ(RemoveWriteLeftovers(Path().toStdString()), 1);
    EXPECT_FALSE(QFile::exists(killed));
    for (const QString& name : foreign)
        EXPECT_TRUE(QFile::exists(Path(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(held)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(fresh)));
    EXPECT_TRUE(QFileInfo(killed + ".folder").isDir());
    ASSERT_EQ(gNotes.size(), 1u);
    EXPECT_NE(gNotes[0].find(killed.toStdString()), std::string::npos) << gNotes[0];
    ::close(heldFd);
}

// The next write into a folder cleans it, through either writer, also when
// this process has written there before.
TEST_F(LeftoversTest, EveryNextWriteIntoAFolderCleansIt)
{
    for (const bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "settings writer" : "tag writer");
        const QString folder = Path(atomic ? "settings" : "music");
        QDir().mkpath(folder);
        auto write = [&] {
            if (atomic) {
                TAtomicFileWriter w(folder + "/spotrela.ini");
                ASSERT_TRUE(w.Open() && w.Write(QByteArray("new")) && w.Commit());
            } else {
                TReplaceFile r((folder + "/b.mp3").toStdString());
                std::string err;
                ASSERT_TRUE(r.Open(&err) && r.Write("audio", &err) && r.Commit(&err)) << err;
            }
        };
        for (int round = 0; round < 2; ++round) {
            const QString leftover = KilledWritersCopy(folder, atomic ? "spotrela.ini" : "a.mp3");
            write();
            EXPECT_FALSE(QFile::exists(leftover)) << round;
        }
        EXPECT_EQ(Names(folder), QStringList{atomic ? "spotrela.ini" : "b.mp3"});
    }
}

// A record of a tail rewrite whose file is gone is dropped by the clean-up.
TEST_F(LeftoversTest, ARecordOfAFileThatIsGoneIsDropped)
{
    Rested(".gone.mp3.sv-tail", "SVTAIL2 record");
    RemoveWriteLeftovers(Path().toStdString());
    EXPECT_TRUE(Names(Path()).isEmpty()) << Names(Path()).join(' ').toStdString();
}

} // namespace
