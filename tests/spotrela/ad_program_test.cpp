// Spotrela's own program, started from a program folder of its own and
// closed through its window as a user does it.

#include "spotrela/core/ad_settings.h"
#include "tests/support/sv_testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

#include <memory>

namespace {

// An X server of its own (Xvfb) with a window manager on it (openbox), both
// from Debian. Ready() is false, with Why() saying so, when either cannot be
// started here.
class TWindowManagerDisplay {
public:
    TWindowManagerDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString wm = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        FXprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        if (xvfb.isEmpty() || wm.isEmpty() || FXprop.isEmpty()) {
            FWhy = "Xvfb, openbox or xprop is not installed (./sonvero deps installs them)";
            return;
        }
        // -displayfd writes the display's number once the server takes clients.
        FServer.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        QByteArray number;
        for (QDeadlineTimer deadline(15000); !number.endsWith('\n') && !deadline.hasExpired();)
            if (FServer.waitForReadyRead(200))
                number += FServer.readAllStandardOutput();
        if (!number.endsWith('\n')) {
            FWhy = "Xvfb did not start";
            return;
        }
        FDisplay = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), FDisplay);
        FWm.setProcessEnvironment(env);
        FWm.start(wm, {QStringLiteral("--sm-disable")});
        // The manager is up once it has published its check window.
        for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(100))
            if (ManagerRuns()) {
                FReady = true;
                return;
            }
        FWhy = "openbox did not start on " + FDisplay.toStdString();
    }

    ~TWindowManagerDisplay()
    {
        for (QProcess* p : {&FWm, &FServer})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
    }

    bool Ready() const { return FReady; }
    const std::string& Why() const { return FWhy; }
    const QString& Display() const { return FDisplay; }

private:
    bool ManagerRuns()
    {
        if (FWm.state() == QProcess::NotRunning)
            return false;
        QProcess p;
        p.start(FXprop, {QStringLiteral("-display"), FDisplay, QStringLiteral("-root"),
                         QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return p.waitForFinished(5000) && p.readAllStandardOutput().contains("window id");
    }

    QProcess FServer, FWm;
    QString FXprop, FDisplay;
    std::string FWhy;
    bool FReady = false;
};

QString RectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class AdProgram : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        App = svtest::MakeProgramFolder(QStringLiteral(SONVERO_STAGE_DIR), Path(QStringLiteral("app")),
                                        QStringLiteral("spotrela"));
        svtest::WriteFileBytes(App + QStringLiteral("uid.ini"), "[Settings]\nUID=test\n");
        Data = Path(QStringLiteral("xdg/data/Sonvero/Sonvero_test/"));
        QDir().mkpath(Data);
    }

    QString SettingsFile() const { return Data + QStringLiteral("spotrela.ini"); }

    // Starts the program with env added to the test's environment and lets
    // the stand-in window manager close its main window afterMs after it
    // was shown; true when the program ended by itself.
    bool RunAndClose(const QProcessEnvironment& env, int afterMs, QByteArray* err = nullptr)
    {
        QProcess p;
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert(env);
        all.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SONVERO_QTPLUGIN_DIR));
        all.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("svclosewindows:%1").arg(afterMs));
        p.setProcessEnvironment(all);
        p.start(App + QStringLiteral("spotrela"), {});
        EXPECT_TRUE(p.waitForStarted(10000));
        // Start-up takes long in a sanitizer build on a loaded machine.
        const bool ended = p.waitForFinished(90000);
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        if (err)
            *err = p.readAllStandardError();
        return ended && p.exitStatus() == QProcess::NormalExit;
    }

    // Starts the program on the offscreen platform with the stand-in
    // keyboard reading Script; false when its window did not come up.
    bool StartWithScript(QProcess& p)
    {
        Script = Path(QStringLiteral("keys.txt"));
        svtest::WriteFileBytes(Script, "wait-enabled btAdd\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SONVERO_QTPLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("svremotekeys:") + Script);
        p.setProcessEnvironment(env);
        p.start(App + QStringLiteral("spotrela"), {});
        return p.waitForStarted(10000) && WaitFor("done wait-enabled btAdd", p);
    }

    // Appends a line to the script.
    void Run(const QByteArray& line)
    {
        svtest::WriteFileBytes(Script, svtest::ReadFileBytes(Script) + line + '\n');
    }

    // Waits until the stand-in keyboard has written a line that starts with
    // prefix (start-up takes long in a sanitizer build on a loaded machine).
    bool WaitFor(const QByteArray& prefix, const QProcess& p, int ms = 90000)
    {
        return svtest::PumpEventsUntil(
            [&] {
                for (const QByteArray& line : svtest::ReadFileBytes(Script + QStringLiteral(".out")).split('\n'))
                    if (line.startsWith(prefix))
                        return true;
                return p.state() == QProcess::NotRunning;
            },
            ms) &&
               p.state() == QProcess::Running;
    }

    QString App, Data, Script;
};

// The end of the desktop session (SIGTERM) closes the window as Close does,
// but asks nothing, as nobody is there to answer: an ad just added, which
// the player has not been sent, is saved, and the program ends.
TEST_F(AdProgram, TheEndOfTheSessionSavesTheAdsWithoutAsking)
{
    {
        TSpotrelaIni s;
        s.FirstRun = false;
        ASSERT_TRUE(s.Save(SettingsFile()));
    }
    QProcess p;
    ASSERT_TRUE(StartWithScript(p)) << p.readAllStandardError().toStdString();
    Run("click btAdd");
    Run("click btOk");
    Run("wait-gone btOk");
    ASSERT_TRUE(WaitFor("done wait-gone btOk", p)) << p.readAllStandardError().toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(20000);
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    const std::string err = p.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "still running 20 s after SIGTERM\n" << err;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(p.exitCode(), 0) << err;
    TSpotrelaIni saved;
    ASSERT_TRUE(saved.Read(SettingsFile()));
    EXPECT_EQ(saved.GetAdTracks()->Count(), 1);
}

// A save that fails at the end of the session does what a failed save at
// Close does: the window says so and stays open with what it holds, also
// past the time in which an ending program is otherwise ended.
TEST_F(AdProgram, AFailedSaveAtTheEndOfTheSessionKeepsTheWindowAndSaysSo)
{
    {
        TSpotrelaIni s;
        s.FirstRun = false;
        ASSERT_TRUE(s.Save(SettingsFile()));
    }
    QProcess p;
    ASSERT_TRUE(StartWithScript(p)) << p.readAllStandardError().toStdString();
    // The settings file cannot be replaced by a folder's name.
    ASSERT_TRUE(QFile::remove(SettingsFile()));
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));
    ::kill(pid_t(p.processId()), SIGTERM);
    bool told = false;
    for (int i = 0; i < 100 && !told && p.state() == QProcess::Running; ++i) {
        Run("boxes");
        svtest::PumpEventsUntil([] { return false; }, 200);
        told = svtest::ReadFileBytes(Script + QStringLiteral(".out")).contains("so that the changes are not lost");
    }
    EXPECT_TRUE(told) << svtest::ReadFileBytes(Script + QStringLiteral(".out")).toStdString();
    // Longer than the 5 s in which an ending program is ended.
    EXPECT_FALSE(p.waitForFinished(7000)) << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(10000);
}

// Under a window manager the frame's size is known only some time after the
// window is mapped; the placement stored at closing is the one given back at
// the next start, so the window stays where the user left it.
TEST_F(AdProgram, TheWindowStaysWhereItWasClosedUnderAWindowManager)
{
    TWindowManagerDisplay display;
    if (!display.Ready())
        GTEST_SKIP() << display.Why();
    const QRect placed(100, 120, 800, 560);
    {
        TSpotrelaIni s;
        s.FirstRun = false;
        s.State = 0;
        s.X = placed.x();
        s.Y = placed.y();
        s.W = placed.width();
        s.H = placed.height();
        ASSERT_TRUE(s.Save(SettingsFile()));
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), display.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Under xcb Qt asks for the session bus, which is not there: no bus is
    // started for the display, and the buffer libdbus keeps of the attempt
    // is the system library's, not a leak of ours.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + Path(QStringLiteral("no-bus")));
    svtest::WriteFileBytes(Path(QStringLiteral("lsan.supp")), "leak:libdbus-1.so\n");
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + Path(QStringLiteral("lsan.supp")));
    for (int start = 0; start < 3; ++start) {
        QByteArray err;
        ASSERT_TRUE(RunAndClose(env, 1500, &err)) << start << err.toStdString();
        TSpotrelaIni s;
        s.Read(SettingsFile());
        EXPECT_EQ(s.State, 0) << start;
        EXPECT_EQ(RectText(QRect(s.X, s.Y, s.W, s.H)), RectText(placed)) << start << err.toStdString();
    }
}

} // namespace
