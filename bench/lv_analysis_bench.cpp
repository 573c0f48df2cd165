// Files per second of Librova's analysis jobs, side by side in one run, on
// generated 3-minute files (44.1 kHz stereo MP3):
//   - ffmpeg's own loudness meter, one process per file, one thread
//     (ffmpeg -threads 1 -i f -af ebur128=framelog=verbose -f null -; this
//     ffmpeg takes a log level name there, and "verbose" keeps the frame log
//     out of the default output, as "quiet" does in later versions);
//   - our loudness job on one worker and on every logical processor;
//   - the BPM, silence, mix point and Mix Start jobs the same way.
// Every job runs through its real workers and the track-information store
// (SQLite), as the Process Tracks dialog runs it. CPU seconds per file are
// printed beside the rates: on a machine shared with other work (and with
// the scheduler's per-session groups) the wall-clock scaling shows the
// share the process got, the CPU figures whether the job itself scales.
//
// Usage: lv_analysis_bench [files per core, default 4]

#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "librova/core/thrd_process.h"
#include "librova/core/thrd_scanjobs.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using TFactory = std::function<TScanThreadBase*()>;

// CPU seconds this process has used so far (all threads).
double CpuSeconds(int Who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(Who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per file of the last RunJob: equal figures for one and for N
// workers mean the job itself does not serialize, whatever else loads the
// machine.
double gCpuPerFile = 0;

// Seconds for the job over Files on T workers.
double RunJob(const TFactory& Factory, const QStringList& Files, int T)
{
    const auto processed = std::make_shared<std::atomic<qint32>>(0);
    std::vector<std::unique_ptr<TScanThreadBase>> workers;
    for (const auto& [first, last] : ChunkBounds(int(Files.size()), T)) {
        workers.emplace_back(Factory());
        workers.back()->FProcessed = processed;
        for (int i = first; i <= last; ++i)
            workers.back()->FL << Files[i];
        workers.back()->FOnError = [](TScanThreadBase*, const QString& FN, const QString& Err) {
            std::fprintf(stderr, "error: %s: %s\n", qPrintable(FN), qPrintable(Err));
        };
    }
    QElapsedTimer t;
    const double cpu = CpuSeconds();
    t.start();
    for (auto& w : workers)
        w->Start();
    for (auto& w : workers)
        w->WaitFor();
    const double s = t.nsecsElapsed() / 1e9;
    gCpuPerFile = (CpuSeconds() - cpu) / std::max<qsizetype>(1, Files.size());
    if (processed->load() != Files.size())
        std::fprintf(stderr, "only %d of %d files counted\n", processed->load(), int(Files.size()));
    return s;
}

// CPU seconds per file of the last RunFfmpeg (the ffmpeg processes').
double gFfmpegCpuPerFile = 0;

double RunFfmpeg(const QStringList& Files)
{
    QElapsedTimer t;
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    t.start();
    for (const QString& f : Files) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-threads"), QStringLiteral("1"),
                                           QStringLiteral("-i"), f, QStringLiteral("-af"),
                                           QStringLiteral("ebur128=framelog=verbose"), QStringLiteral("-f"),
                                           QStringLiteral("null"), QStringLiteral("-")});
        p.waitForFinished(-1);
    }
    gFfmpegCpuPerFile = (CpuSeconds(RUSAGE_CHILDREN) - cpu) / std::max<qsizetype>(1, Files.size());
    return t.nsecsElapsed() / 1e9;
}

struct TRun {
    double Sec = 0;
    double CpuPerFile = 0;
};

TRun Timed(const TFactory& Factory, const QStringList& Files, int T)
{
    const double s = RunJob(Factory, Files, T);
    return {s, gCpuPerFile};
}

void Report(const char* Name, int Files, const TRun& One, const TRun& All, int Cores)
{
    const double one = Files / One.Sec, all = Files / All.Sec;
    std::printf("%-18s 1 worker: %7.2f files/s   %2d workers: %7.2f files/s   scaling %.2fx (%.2f of %d)   "
                "cpu s/file %.3f vs %.3f\n",
                Name, one, Cores, all, all / one, all / one / Cores, Cores, One.CpuPerFile, All.CpuPerFile);
}

QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int perCore = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    const int cores = LogicalProcessorCount();

    QTemporaryDir dir;
    const QString appDir = dir.path() + "/app/";
    QDir().mkpath(appDir + "Lang/En");
    QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"), appDir + "libsonvero_taglib.so");
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    TSVTags::InstallTagSettingsHooks();
    InitSettings(appDir, {appDir + "librova"}, QStringLiteral("lang_b.ini"));
    InitTagEditor(0, false);
    svaudio::Init(0, 44100, 0);

    const QString first = dir.path() + "/track_0.mp3";
    std::fprintf(stderr, "making 3-minute files ...\n");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("anoisesrc=d=180:c=pink:a=0.3:r=44100,volume='0.6+0.4*sin(2*PI*t/7)':eval=frame"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=f=220:d=180:r=44100"), QStringLiteral("-filter_complex"),
                       QStringLiteral("[0][1]amerge=inputs=2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                       QStringLiteral("-b:a"), QStringLiteral("192k"), first});
    const int n = perCore * cores;
    QStringList files{first};
    for (int i = 1; i < n; ++i) {
        files << dir.path() + QStringLiteral("/track_%1.mp3").arg(i);
        QFile::copy(first, files.back());
    }
    // Every file gets its track row once, so the runs time the jobs alone.
    for (const QString& f : files) {
        TPlaylistEntry T;
        ReadTrackInfo(f, T, toAddInfoOnly, nullptr);
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%d files of 3 minutes (MP3 192 kbit/s), %d logical processors, load average %s\n", n, cores,
                qPrintable(LoadAverage()));
    const double ffmpegSec = RunFfmpeg(files);
    const double ffmpegRate = n / ffmpegSec;
    std::printf("%-18s 1 process at a time: %7.2f files/s   cpu s/file %.3f\n", "ffmpeg ebur128", ffmpegRate,
                gFfmpegCpuPerFile);

    const TFactory loudness = [] {
        auto* w = new TNormalizeScanThread;
        w->Target = -9.0;
        return w;
    };
    const TRun l1 = Timed(loudness, files, 1), lN = Timed(loudness, files, cores);
    Report("loudness job", n, l1, lN, cores);
    std::printf("%-18s one worker / ffmpeg: %.2fx by wall time, %.2fx by CPU time (goal 1.2x); %d workers / one: "
                "%.2fx (goal %.1fx)\n",
                "", (n / l1.Sec) / ffmpegRate, gFfmpegCpuPerFile / l1.CpuPerFile, cores, l1.Sec / lN.Sec,
                0.8 * cores);

    const struct {
        const char* Name;
        TFactory Factory;
    } jobs[] = {
        {"BPM job", [] { return new TBPMScanThread; }},
        {"silence trim job", [] { return new TSilenceScanThread; }},
        {"mix point job", [] { return new TMixScanThread; }},
        {"Mix Start job", [] { return new TMixStartScanThread; }},
    };
    for (const auto& j : jobs)
        Report(j.Name, n, Timed(j.Factory, files, 1), Timed(j.Factory, files, cores), cores);

    DoneTagEdit();
    DoneSettings();
    return 0;
}
