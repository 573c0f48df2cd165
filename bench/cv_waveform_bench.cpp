// The waveform of a long show: how long until the cue editor has the peaks
// of a 4-hour 192 kbps MP3 ready (four slice readers writing into one peak
// array), against one plain decode of the same file by ffmpeg on one thread
// (ffmpeg -threads 1 -i f -f null -), in the same run, side by side: wall
// and CPU time of each, the ratios, the free cores (logical cores less the
// load average) and the peak memory of this whole process.
// Then the staged cue editor itself opens the same show (offscreen, a data
// folder of its own): the peak resident memory of that whole process once
// its load is done (waveform and point detection) and it is idle.
// Goals: peak RSS at most 600 MB; ready within 0.4x of ffmpeg's wall time,
// which needs about (our CPU / ffmpeg's CPU) / 0.4 free cores.
//
//   cv_waveform_bench [--slices] [file]   (default: a generated show, kept
//       in the temporary folder for the next run; --slices first times each
//       slice alone)

#include "Common/audio/audio_duration.h"
#include "clipvane/core/trackreadthrd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool Run(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Ten minutes of pink noise under a slow swell, encoded once, then copied
// 24 times into one stream (the muxer writes the frame count of the whole).
QString MakeShow()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/sonvero_bench");
    QDir().mkpath(dir);
    const QString show = dir + QStringLiteral("/show_4h_192k.mp3");
    if (QFile::exists(show))
        return show;
    const QString part = dir + QStringLiteral("/part_10min.mp3");
    std::printf("making %s (once) ...\n", qPrintable(show));
    std::fflush(stdout);
    if (!Run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
              QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("anoisesrc=c=pink:a=0.4:d=600:r=44100,volume='0.6+0.4*sin(2*PI*t/37)':eval=frame"),
              QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("192k"), part}))
        return {};
    QFile list(dir + QStringLiteral("/parts.txt"));
    if (!list.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < 24; ++i)
        list.write("file '" + part.toUtf8() + "'\n");
    list.close();
    const QString tmp = show + QStringLiteral(".tmp.mp3");
    if (!Run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
              QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"),
              list.fileName(), QStringLiteral("-c"), QStringLiteral("copy"), tmp}) ||
        !QFile::rename(tmp, show))
        return {};
    return show;
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// CPU seconds (user and system) of a running process, from /proc.
std::optional<double> ProcessCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold blanks: state is the
    // first, utime the 12th and stime the 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory in MB (VmHWM), from /proc.
double ProcessPeakRssMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

struct TProgramRun {
    bool Done = false;
    double QuietAfterSec = 0; // until the load's work was done
    double CpuSec = 0;
    double PeakRssMb = 0;
};

// The staged cue editor opening file, in a program folder and a data folder
// of its own in the temporary folder, until it has worked and then stayed
// idle for two seconds (readers and point detection done); then it is told
// to end as a logout would.
TProgramRun RunCueEditor(const QString& file)
{
    TProgramRun run;
    const QString stage = QStringLiteral(SONVERO_STAGE_DIR "/");
    const QString root = QDir::tempPath() + QStringLiteral("/sonvero_bench/cueeditor");
    QDir(root).removeRecursively();
    const QString prog = root + QStringLiteral("/prog/");
    QDir().mkpath(prog);
    if (!QFile::copy(stage + QStringLiteral("clipvane"), prog + QStringLiteral("clipvane")))
        return run;
    for (const char* name : {"libsonvero_taglib.so", "Icons", "Lang"})
        QFile::link(stage + QLatin1String(name), prog + QLatin1String(name));
    QFile uid(prog + QStringLiteral("uid.ini"));
    if (!uid.open(QIODevice::WriteOnly) || uid.write("[Settings]\nUID=bench\n") < 0)
        return run;
    uid.close();
    // Its window handles are published in a runtime folder of its own.
    const QString runtime = root + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/xdg"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    t.start();
    p.start(prog + QStringLiteral("clipvane"), {file});
    if (!p.waitForStarted(10000))
        return run;
    const qint64 pid = p.processId();
    constexpr int kPollMs = 250;
    constexpr int kQuietPolls = 8;        // two seconds
    constexpr double kQuietCpuSec = 0.1;  // at most this much CPU in them
    constexpr double kWorkCpuSec = 1.0;   // the load has done real work
    std::vector<double> cpu;
    while (p.state() == QProcess::Running && t.elapsed() < 900000) {
        p.waitForFinished(kPollMs);
        const std::optional<double> now = ProcessCpuSeconds(pid);
        if (!now)
            break;
        cpu.push_back(*now);
        run.PeakRssMb = std::max(run.PeakRssMb, ProcessPeakRssMb(pid));
        if (cpu.size() > kQuietPolls && *now >= kWorkCpuSec &&
            *now - cpu[cpu.size() - 1 - kQuietPolls] <= kQuietCpuSec) {
            run.Done = true;
            run.QuietAfterSec = t.nsecsElapsed() / 1e9 - kQuietPolls * kPollMs / 1000.0;
            run.CpuSec = *now;
            break;
        }
    }
    if (p.state() == QProcess::Running) {
        ::kill(pid_t(pid), SIGTERM);
        if (!p.waitForFinished(10000))
            p.kill();
        p.waitForFinished(5000);
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool perSlice = argc > 1 && QByteArray(argv[1]) == "--slices";
    const QString file = argc > 1 + int(perSlice) ? QString::fromLocal8Bit(argv[1 + int(perSlice)]) : MakeShow();
    if (file.isEmpty() || !QFile::exists(file)) {
        std::fprintf(stderr, "no show to read\n");
        return 1;
    }
    const int cores = QThread::idealThreadCount();
    SelectNoSoundDevice();

    QElapsedTimer t;
    if (perSlice) {
        // Each slice alone on this thread: the seek to a slice's start and
        // its decode, without the others beside it.
        for (int i = 0; i < kWaveformSlices; ++i) {
            t.start();
            const TSliceResult r = ReadWaveformSlice(file, i);
            std::printf("slice %d alone: %6.2f s (%zu peaks)\n", i, t.nsecsElapsed() / 1e9, r.FileData.size());
        }
    }
    double load[1] = {0};
    getloadavg(load, 1);
    const double childCpu0 = CpuSeconds(RUSAGE_CHILDREN);
    t.start();
    if (!Run({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"),
              QStringLiteral("1"), QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("null"),
              QStringLiteral("-")})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const double ffmpegSec = t.nsecsElapsed() / 1e9;
    const double ffmpegCpu = CpuSeconds(RUSAGE_CHILDREN) - childCpu0;

    const double rssBefore = PeakRssMb();
    TWaveformReaders readers;
    TWaveformData data;
    bool done = false;
    quint64 generation = 0;
    QObject::connect(&readers, &TWaveformReaders::Ready, &app, [&](quint64 g) {
        done = readers.Take(g, data);
        app.quit();
    });
    const double selfCpu0 = CpuSeconds(RUSAGE_SELF);
    t.restart();
    generation = readers.Start(file);
    app.exec();
    const double oursSec = t.nsecsElapsed() / 1e9;
    const double oursCpu = CpuSeconds(RUSAGE_SELF) - selfCpu0;
    if (!done || !data.Opened) {
        std::fprintf(stderr, "the waveform of load %llu was not read\n", qulonglong(generation));
        return 1;
    }
    const double seconds = double(data.FileLen) / data.BytesInSecond;
    const double rss = PeakRssMb();
    const double wallRatio = oursSec / ffmpegSec;
    const double cpuRatio = oursCpu / ffmpegCpu;
    const double freeCores = std::max(0.0, cores - load[0]);
    const double coresNeeded = cpuRatio / 0.4;
    std::printf("file              %s (%.0f s of audio, %zu peaks, %.1f MB of peaks)\n", qPrintable(file), seconds,
                data.FileData.size(), data.FileData.size() * sizeof(qint16) / 1048576.0);
    std::printf("cores             %d logical, load average %.1f at the start: %.1f free (readers at once: %d)\n",
                cores, load[0], freeCores, TWaveformReaders::ConcurrentReaders());
    std::printf("                          wall s    CPU s\n");
    std::printf("ffmpeg -threads 1        %7.2f  %7.2f\n", ffmpegSec, ffmpegCpu);
    std::printf("waveform (4 readers)     %7.2f  %7.2f\n", oursSec, oursCpu);
    std::printf("ours / ffmpeg            %7.2fx %7.2fx\n", wallRatio, cpuRatio);
    std::printf("wall goal <= 0.40x: %s (needs about %.1f free cores at this CPU ratio; %.1f were free)\n",
                wallRatio <= 0.4 ? "met" : "NOT met", coresNeeded, freeCores);
    std::printf("peak RSS          %8.1f MB for this process (%.1f MB before the read; goal <= 600 MB): %s\n", rss,
                rssBefore, rss <= 600 ? "met" : "NOT met");
    std::fflush(stdout);

    const TProgramRun program = RunCueEditor(file);
    if (!program.Done) {
        std::fprintf(stderr, "the staged cue editor did not open the show\n");
        return 1;
    }
    std::printf("cue editor        %8.1f MB peak RSS of the whole program (goal <= 600 MB): %s; its load\n"
                "                  (waveform, point detection, window) done after %.1f s, %.1f s of CPU\n",
                program.PeakRssMb, program.PeakRssMb <= 600 ? "met" : "NOT met", program.QuietAfterSec,
                program.CpuSec);
    return 0;
}
