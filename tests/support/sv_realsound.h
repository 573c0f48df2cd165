#pragma once

// A private PulseAudio server for the tests and benchmarks that play through
// a real sound server: started in a runtime folder of its own with two null
// sinks, "ours" (the default sink, which PortAudio's ALSA "pulse" device
// plays to) and "ref" (for paplay), recorded from the sinks' monitors with
// parec, stopped by its pid. The calling process reaches it through
// PULSE_SERVER, which Start sets; start it before anything in the process
// opens PortAudio, since PortAudio lists its devices once.
//
// And the readings of a recorded tone: where it starts, its level and
// frequency, and its silent gaps.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace svtest {

class TPulseServer {
public:
    static constexpr int kRate = 44100;

    TPulseServer() = default;
    TPulseServer(const TPulseServer&) = delete;
    TPulseServer& operator=(const TPulseServer&) = delete;
    ~TPulseServer() { Stop(); }

    // False with Error() saying why when the server cannot start here.
    bool Start()
    {
        if (!FDir.isValid())
            return Fail(QStringLiteral("no temporary folder"));
        for (const char* tool : {"pulseaudio", "pactl", "parec", "paplay"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return Fail(QStringLiteral("%1 is not installed (packages pulseaudio, pulseaudio-utils)").arg(tool));
        const QString runtime = FDir.path() + "/rt", home = FDir.path() + "/home";
        QDir().mkpath(runtime);
        QDir().mkpath(home);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("HOME", home);
        env.remove("PULSE_SERVER");
        FServer.setProcessEnvironment(env);
        FServer.setProcessChannelMode(QProcess::MergedChannels);
        FServer.setStandardOutputFile(FDir.path() + "/server.log");
        const QString sink = QStringLiteral("module-null-sink rate=%1 channels=2 format=float32le sink_name=").arg(kRate);
        FServer.start("pulseaudio", {"--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--disable-shm=yes", "--log-target=stderr",
                                     "--load=module-native-protocol-unix auth-anonymous=1", "--load=" + sink + "ours",
                                     "--load=" + sink + "ref"});
        if (!FServer.waitForStarted(10000))
            return Fail(QStringLiteral("pulseaudio does not start: ") + FServer.errorString());
        FAddress = "unix:" + runtime + "/pulse/native";
        qputenv("PULSE_SERVER", FAddress.toUtf8());
        QElapsedTimer t;
        t.start();
        while (!Tool("pactl", {"info"})) {
            if (FServer.state() == QProcess::NotRunning || t.elapsed() > 15000)
                return Fail(QStringLiteral("pulseaudio did not come up: ") + Log());
            QThread::msleep(100);
        }
        if (!Tool("pactl", {"set-default-sink", "ours"}))
            return Fail(QStringLiteral("pactl set-default-sink failed"));
        return true;
    }
    void Stop()
    {
        StopRecordings();
        if (FServer.state() != QProcess::NotRunning) {
            FServer.terminate();
            if (!FServer.waitForFinished(5000)) {
                FServer.kill();
                FServer.waitForFinished(2000);
            }
        }
        if (!FAddress.isEmpty())
            qunsetenv("PULSE_SERVER");
        FAddress.clear();
    }
    QString Error() const { return FError; }
    QString Log() const
    {
        QFile f(FDir.path() + "/server.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }
    QString Folder() const { return FDir.path(); }
    qint64 Pid() const { return FServer.processId(); }

    // Starts recording the monitor of Sink into File (float32le, stereo, kRate).
    bool StartRecording(const QString& Sink, const QString& File)
    {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(File);
        p->start("parec", {"--device=" + Sink + ".monitor", "--format=float32le", "--channels=2",
                           QStringLiteral("--rate=%1").arg(kRate), "--raw", "--latency-msec=20"});
        if (!p->waitForStarted(5000))
            return false;
        FRecorders.push_back(std::move(p));
        return true;
    }
    void StopRecordings()
    {
        for (auto& p : FRecorders) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
        FRecorders.clear();
    }
    // Starts paplay of File on Sink; the caller waits for it.
    std::unique_ptr<QProcess> Play(const QString& File, const QString& Sink) const
    {
        auto p = std::make_unique<QProcess>();
        p->start("paplay", {"--device=" + Sink, File});
        p->waitForStarted(5000);
        return p;
    }
    // Whether the sink's monitor has a recorder that has written something.
    static bool Recording(const QString& File) { return QFileInfo(File).size() > 0; }

private:
    bool Fail(const QString& Why)
    {
        FError = Why;
        return false;
    }
    static bool Tool(const QString& Program, const QStringList& Args)
    {
        QProcess p;
        p.start(Program, Args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir FDir;
    QProcess FServer;
    QString FAddress, FError;
    std::vector<std::unique_ptr<QProcess>> FRecorders;
};

// A recording as interleaved stereo floats.
inline std::vector<float> ReadFloats(const QString& File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    std::vector<float> v(size_t(b.size()) / 8 * 2);
    std::memcpy(v.data(), b.constData(), v.size() * 4);
    return v;
}

// The left channel of a recorded tone: where it is loud, how loud and at
// what frequency a stretch of it is, and the silent gaps inside it.
struct TToneRecording {
    std::vector<float> L;
    qint64 Start = -1, End = -1; // first and one past the last frame above Threshold

    TToneRecording(const std::vector<float>& Stereo, float Threshold)
    {
        L.resize(Stereo.size() / 2);
        for (size_t i = 0; i < L.size(); ++i)
            L[i] = Stereo[i * 2];
        for (qint64 i = 0; i < qint64(L.size()); ++i)
            if (std::abs(L[size_t(i)]) > Threshold) {
                if (Start < 0)
                    Start = i;
                End = i + 1;
            }
    }
    bool Found() const { return Start >= 0; }
    // The amplitude of Freq over [From, From + Len) (Goertzel).
    double Level(qint64 From, qint64 Len, double Freq, double Rate) const
    {
        const double w = 2 * M_PI * Freq / Rate;
        double re = 0, im = 0;
        for (qint64 i = 0; i < Len && From + i < qint64(L.size()); ++i) {
            re += L[size_t(From + i)] * std::cos(w * double(i));
            im -= L[size_t(From + i)] * std::sin(w * double(i));
        }
        return 2 * std::sqrt(re * re + im * im) / double(Len);
    }
    // The frequency over [From, From + Len) from its rising zero crossings.
    double Frequency(qint64 From, qint64 Len, double Rate) const
    {
        double first = -1, last = -1;
        int n = 0;
        for (qint64 i = From + 1; i < From + Len && i < qint64(L.size()); ++i) {
            const float a = L[size_t(i - 1)], b = L[size_t(i)];
            if (a < 0 && b >= 0) {
                const double at = double(i - 1) + double(a / (a - b));
                if (first < 0)
                    first = at;
                last = at;
                ++n;
            }
        }
        return n > 1 ? (n - 1) * Rate / (last - first) : 0;
    }
    // Stretches of at least MinFrames frames quieter than Quiet between
    // Start and End: the dropouts of a tone that never rests that long.
    int Gaps(float Quiet, int MinFrames) const
    {
        int gaps = 0, run = 0;
        for (qint64 i = Start; i >= 0 && i < End; ++i) {
            run = std::abs(L[size_t(i)]) < Quiet ? run + 1 : 0;
            if (run == MinFrames)
                ++gaps;
        }
        return gaps;
    }
};

} // namespace svtest
