// The waveform of a long show: how long until the cue editor has the peaks
// of a 3-hour 192 kbps MP3 ready (four slice readers, joined), against one
// plain decode of the same file by ffmpeg on one thread
// (ffmpeg -threads 1 -i f -f null -), in the same run, with the peak memory
// of this process. Goal: ready within 0.4x of ffmpeg's time on 4 or more
// logical processors, peak RSS at most 600 MB.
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

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

bool Run(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Ten minutes of pink noise under a slow swell, encoded once, then copied
// 18 times into one stream (the muxer writes the frame count of the whole).
QString MakeShow()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/sonvero_bench");
    QDir().mkpath(dir);
    const QString show = dir + QStringLiteral("/show_3h_192k.mp3");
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
    for (int i = 0; i < 18; ++i)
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
    const double ratio = oursSec / ffmpegSec;
    std::printf("file              %s (%.0f s of audio, %zu peaks)\n", qPrintable(file), seconds, data.FileData.size());
    std::printf("logical cores     %d (readers at once: %d), load average %.1f at the start\n", cores,
                TWaveformReaders::ConcurrentReaders(), load[0]);
    std::printf("ffmpeg -threads 1 decode to null: %8.2f s   (CPU %.2f s)\n", ffmpegSec, ffmpegCpu);
    std::printf("waveform ready (4 slices, join): %8.2f s   = %.2fx of ffmpeg (goal <= 0.40x on 4+ cores)%s\n",
                oursSec, ratio, cores >= 4 ? (ratio <= 0.4 ? "  met" : "  NOT met") : "  (fewer than 4 cores)");
    std::printf("                  CPU %.2f s over %.2f s of wall time: %.1f cores busy on average\n", oursCpu, oursSec,
                oursCpu / oursSec);
    std::printf("peak RSS          %8.1f MB (%.1f MB before the read; goal <= 600 MB)%s\n", rss, rssBefore,
                rss <= 600 ? "  met" : "  NOT met");
    return 0;
}
