#pragma once

// The main window's tests: the window for a command line, shown until its
// first waveform, and the stand-in caller with a script, whose log says what
// the window told it.

#include "tests/clipvane/cv_testenv.h"
#include "tests/support/sv_playersfiles.h"

#include "Common/com_systemini.h"
#include "platform/winmsg/sv_winmsg.h"
#include "clipvane/forms/cvmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

namespace cvtest {

using svtest::PumpEventsUntil;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

const QString kStandInCaller = QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_caller");
const QString kClipvane = QStringLiteral(SONVERO_STAGE_DIR "/clipvane");

// A preview device that is set but not there (unplugged).
inline void MissingDevice(TOutputDevice* device)
{
    device->Method = 0;
    device->DeviceID = QStringLiteral("{no such device}");
    device->DeviceName2 = QStringLiteral("No such device");
}

class MainWindowTest : public cvtest::ClipvaneTest {
protected:
    void TearDown() override
    {
        if (Frm) {
            Frm->close();
            Frm.reset();
        }
        if (Caller.state() != QProcess::NotRunning) {
            Caller.kill();
            Caller.waitForFinished(5000);
        }
        cvtest::ClipvaneTest::TearDown();
    }

    QString Wav(const QString& name, double seconds = 2.0)
    {
        const QString path = Path(name);
        EXPECT_TRUE(cvtest::MakeFloatWav(path, QStringLiteral("'0.5*sin(2*PI*220*t)'|'0.25'"), 8000, seconds));
        return path;
    }

    // Shows the window for args and waits for its first waveform.
    void Open(const QStringList& args)
    {
        Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane")} + args);
        QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
        Frm->show();
        ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    }

    // Starts the stand-in caller with a script and more options; its
    // window's handle.
    HWND StartCaller(const QStringList& script, const QStringList& options = {})
    {
        WriteFileBytes(Path(QStringLiteral("script.txt")), script.join(QLatin1Char('\n')).toUtf8());
        Caller.start(kStandInCaller, QStringList{QStringLiteral("--log"), Path(QStringLiteral("caller.log")),
                                                 QStringLiteral("--handle-file"), Path(QStringLiteral("caller.hwnd")),
                                                 QStringLiteral("--script"), Path(QStringLiteral("script.txt")),
                                                 QStringLiteral("--lifetime-s"), QStringLiteral("60")} +
                                         options);
        EXPECT_TRUE(PumpEventsUntil([&] { return QFile::exists(Path(QStringLiteral("caller.hwnd"))); }, 10000));
        return HWND(ReadFileBytes(Path(QStringLiteral("caller.hwnd"))).trimmed().toULongLong());
    }

    QList<QByteArray> CallerLog() const
    {
        QList<QByteArray> lines = ReadFileBytes(Path(QStringLiteral("caller.log"))).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    bool WaitForLogLines(int n) const
    {
        return PumpEventsUntil([&] { return CallerLog().size() >= n; }, 10000);
    }

    int RunOnce(const QStringList& args)
    {
        // The window answers on this thread, so the wait keeps it running.
        QProcess p;
        p.start(kStandInCaller, args);
        if (!p.waitForStarted(10000) || !PumpEventsUntil([&] { return p.state() == QProcess::NotRunning; }, 10000))
            return -1;
        return p.exitCode();
    }

    std::unique_ptr<TForm2> Frm;
    QProcess Caller;
};

// The staged program in a program folder of its own, started as a caller
// starts it.
class ProgramTest : public MainWindowTest {
protected:
    // previewDevice false: no preview output, so that no box waits for an
    // answer at start; true: a preview device that is set but missing, so
    // that the warning waits on any machine.
    // extra: more of the program's environment (it runs on the offscreen
    // platform unless env says otherwise).
    void StartStaged(bool previewDevice, const QProcessEnvironment& extra = {}, double seconds = 2.0)
    {
        const QString prog = Path(QStringLiteral("prog")) + QLatin1Char('/');
        QDir().mkpath(prog);
        ASSERT_TRUE(QFile::copy(kClipvane, prog + QStringLiteral("clipvane")));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"),
                    prog + QStringLiteral("libsonvero_taglib.so"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Icons"), prog + QStringLiteral("Icons"));
        WriteFileBytes(prog + QStringLiteral("uid.ini"), "[Settings]\nUID=cvtest\n");
        Data = Path(QStringLiteral("xdg")) + QStringLiteral("/Sonvero/Sonvero_cvtest/");
        const QString wav = Wav(QStringLiteral("first.wav"), seconds);
        {
            TSystemIni sys;
            sys.Read(Data);
            TOutputDevice* preview = sys.GetOutputDevice()->GetItem(2);
            if (previewDevice)
                MissingDevice(preview);
            else
                preview->Method = -1;
            QDir().mkpath(Data);
            svtest::WritePlayersFile(&sys, Data + QStringLiteral("system.ini"));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("xdg")));
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        Program.setProcessEnvironment(env);
        Program.start(prog + QStringLiteral("clipvane"), {wav, QStringLiteral("--handle=-77")});
        ASSERT_TRUE(Program.waitForStarted(10000));
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return FindProcessWindow(Program.processId(), QStringLiteral("TForm2")) != 0; }, 30000))
            << Program.readAllStandardError().constData();
    }

    void TearDown() override
    {
        if (Program.state() != QProcess::NotRunning) {
            Program.kill();
            Program.waitForFinished(5000);
        }
        MainWindowTest::TearDown();
    }

    QString Data;
    QProcess Program;
};

} // namespace cvtest
