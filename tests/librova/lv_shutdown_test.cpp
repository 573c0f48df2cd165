// Librova started as a user starts it: its own process on a program folder of
// its own, closed through its window.

#include "Common/com_baseini.h"
#include "Common/com_systemini.h"
#include "platform/winmsg/sv_winmsg.h"
#include "tests/support/sv_testenv.h"
#include "tests/support/sv_playersfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace {

class LibrovaProgramTest : public svtest::TempDirTest {
protected:
    QString MakeProgramFolder()
    {
        return svtest::MakeProgramFolder(QStringLiteral(SONVERO_STAGE_DIR), Path(QStringLiteral("app")),
                                         QStringLiteral("librova"));
    }
};

// With the tag helper on, the helper client keeps a pipe server thread and a
// message window; both must be gone before the process can end.
TEST_F(LibrovaProgramTest, ExitsAfterItsWindowClosesWithTheTagHelperOn)
{
    const QString app = MakeProgramFolder();
    {
        TSystemIni ini;
        ini.TagReadHelper = true;
        svtest::WritePlayersFile(&ini, app + QStringLiteral("system.ini"));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SONVERO_QTPLUGIN_DIR));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("svclosewindows:300"));
    p.setProcessEnvironment(env);  // the fixture's XDG folders included
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(app + QStringLiteral("librova"), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Start-up takes long in a sanitizer build; the end after the close
    // must not.
    QByteArray out;
    for (int waited = 0; !out.contains("closing") && p.state() == QProcess::Running && waited < 80000;
         waited += 200) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    const bool ended = p.waitForFinished(20000);
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // The window was shown and closed, with the helper client's pipe up.
    EXPECT_TRUE(out.contains("runtime: sonvero_pipe_")) << out.toStdString() << err.toStdString();
    ASSERT_TRUE(out.contains("closing")) << out.toStdString() << err.toStdString();
    ASSERT_TRUE(ended) << "still running 20 s after its window was closed\n" << err.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // An orderly end takes down what it published for other programs.
    EXPECT_TRUE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/sonvero"))
                    .entryList({QStringLiteral("sonvero_pipe_*")}, QDir::System)
                    .isEmpty());
}

// The end of the desktop session (SIGTERM; SIGINT from a terminal's Ctrl+C)
// closes the window as Close does: the settings are saved, the column
// layout and the volume of the session included, and the program ends.
TEST_F(LibrovaProgramTest, TheEndOfTheSessionSavesTheSettings)
{
    const QString app = MakeProgramFolder();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        for (const char* file : {"base.ini", "base.ini.bak", "windowpos.ini"})
            QFile::remove(app + QLatin1String(file));
        {
            TBaseIni ini;
            ini.LastVolume = 37;
            ASSERT_TRUE(ini.Save(app));
            QFile::remove(app + QStringLiteral("base.ini.bak"));
        }
        ASSERT_FALSE(svtest::ReadFileBytes(app + QStringLiteral("base.ini")).contains("Width"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(app + QStringLiteral("librova"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Its window is up (start-up takes long in a sanitizer build).
        ASSERT_TRUE(svtest::PumpEventsUntil(
            [&] { return FindProcessWindow(p.processId(), QStringLiteral("TLibraryFrm")) != 0; }, 80000))
            << p.readAllStandardError().toStdString();
        ::kill(pid_t(p.processId()), signal);
        const bool ended = p.waitForFinished(20000);
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        const std::string err = p.readAllStandardError().toStdString();
        ASSERT_TRUE(ended) << "still running 20 s after the signal\n" << err;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(p.exitCode(), 0) << err;
        TBaseIni saved;
        ASSERT_TRUE(saved.Read(true, app));
        EXPECT_EQ(saved.LastVolume, 37);
        EXPECT_GT(saved.GetListColumns()->Count(), 0) << "the grid's columns";
        EXPECT_TRUE(QFile::exists(app + QStringLiteral("base.ini.bak")));
        EXPECT_TRUE(svtest::ReadFileBytes(app + QStringLiteral("windowpos.ini")).contains("Librova"));
    }
}

} // namespace
