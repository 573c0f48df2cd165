// Adding a folder of tagged files of broadcast length to a new library,
// without the window: the folder listing and AddFiles, the path that "Add
// folder..." and drops take. Reports files per second, for the batched
// AddFiles and, for comparison, for AddTrack file by file (every step its
// own transaction).
//
// The files: a few tones of 3 to 5 minutes made by ffmpeg (32 kbps MP3 and
// mono FLAC), copied under new names with their own title, artist and album
// (written by python3-mutagen). The count is --files=N (or the environment
// variable LV_ADD_BENCH_FILES); 2,000 by default, 10,000 is the target
// figure. The files are freshly written, so they are in the page cache.

#include "librova/forms/lv_addtracks.h"

#include "Common/audio/audio_duration.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int gFileCount = 2000;
QTemporaryDir* gFixtureDir = nullptr;
QString gFolder;

bool Run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

struct TBase {
    const char* Name;
    int Seconds;
    bool Flac;
};

const TBase kBases[] = {
    {"base1.mp3", 185, false}, {"base2.mp3", 242, false}, {"base3.mp3", 297, false}, {"base4.flac", 221, true},
};

// Copies the bases to gFolder (two levels of subfolders, 100 files each)
// with their own tags: every fifth file a FLAC.
bool MakeFixtures()
{
    gFixtureDir = new QTemporaryDir();
    const QString baseDir = gFixtureDir->filePath("bases");
    gFolder = gFixtureDir->filePath("music");
    QDir().mkpath(baseDir);
    for (const TBase& b : kBases) {
        QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=%3")
                                .arg(220 + b.Seconds)
                                .arg(b.Seconds)
                                .arg(b.Flac ? 22050 : 44100),
                            "-metadata", "title=Base", "-metadata", "artist=Base"};
        if (b.Flac)
            args << "-ac" << "1" << "-c:a" << "flac";
        else
            args << "-ac" << "2" << "-c:a" << "libmp3lame" << "-b:a" << "32k";
        args << QDir(baseDir).filePath(QString::fromUtf8(b.Name));
        if (!Run("ffmpeg", args))
            return false;
    }

    QByteArray plan;
    for (int i = 0; i < gFileCount; ++i) {
        const TBase& b = i % 5 == 4 ? kBases[3] : kBases[i % 3];
        const QString ext = b.Flac ? u"flac"_qs : u"mp3"_qs;
        const QString dst = QStringLiteral("%1/artist %2/album %3/%4 - song %5.%6")
                                .arg(gFolder)
                                .arg(i / 100 % 50)
                                .arg(i / 10 % 10)
                                .arg(i)
                                .arg(i * 7919 % 10007)
                                .arg(ext);
        QDir().mkpath(QFileInfo(dst).path());
        plan += QDir(baseDir).filePath(QString::fromUtf8(b.Name)).toUtf8() + '\t' + dst.toUtf8() + '\t' +
                QStringLiteral("Song %1\tArtist %2\tAlbum %3").arg(i).arg(i % 997).arg(i % 89).toUtf8() + '\n';
    }
    static const char* const kScript = R"PY(
import shutil, sys
try:
    import mutagen
except ImportError:
    mutagen = None
for line in sys.stdin.read().splitlines():
    src, dst, title, artist, album = line.split('\t')
    shutil.copyfile(src, dst)
    if mutagen:
        f = mutagen.File(dst, easy=True)
        f['title'] = title
        f['artist'] = artist
        f['album'] = album
        f.save()
print('tags written' if mutagen else 'mutagen missing: copies keep the base tags', file=sys.stderr)
)PY";
    return Run("/usr/bin/python3", {"-c", QString::fromUtf8(kScript)}, plan);
}

// A fresh data folder with a new database and one empty library.
struct TFreshLibrary {
    QTemporaryDir Dir;
    qint32 Lib = -1;

    TFreshLibrary()
    {
        TDatabaseParams params;
        params.DBPath = Dir.filePath("tracks.db");
        params.UsrDir = Dir.path() + u'/';
        InitTagEdit(aiSQLite, params);
        SetMediaDurationHooks(DurationCacheGet, DurationCacheSet);
        dmSQLite->LibraryCreate(QStringLiteral("Bench"), Lib);
    }

    ~TFreshLibrary()
    {
        SetMediaDurationHooks(nullptr, nullptr);
        DoneTagEdit();
    }
};

void Report(benchmark::State& state, int files, int added, qint64 ns)
{
    const double secs = double(ns) / 1e9;
    state.counters["files"] = files;
    state.counters["added"] = added;
    state.counters["files_per_s"] = secs > 0 ? files / secs : 0;
    if (added != files)
        state.SkipWithError("not every file was added");
}

void BM_AddFolderBatched(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TFreshLibrary lib;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const QStringList files = ListFilesToAdd(gFolder);
        const TAddTracksResult res = AddFiles(lib.Lib, files, TAddTrackTypes{});
        const qint64 ns = t.nsecsElapsed();
        state.PauseTiming();
        Report(state, int(files.size()), res.Added, ns);
        // What the grid will show: each copy's own tags and a cached length.
        int tagged = 0, timed = 0;
        dmSQLite->LibrarySelect(lib.Lib, [&](const TPlaylistEntry& e) {
            tagged += e.Title.startsWith(u"Song "_qs) ? 1 : 0;
            timed += e.Duration >= 180000 ? 1 : 0;
        });
        state.counters["tagged"] = tagged;
        state.counters["with_duration"] = timed;
        state.ResumeTiming();
    }
}

void BM_AddFolderFileByFile(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TFreshLibrary lib;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const QStringList files = ListFilesToAdd(gFolder);
        int added = 0;
        for (const QString& fn : files)
            added += AddTrack(lib.Lib, fn, TAddTrackTypes{}) ? 1 : 0;
        const qint64 ns = t.nsecsElapsed();
        state.PauseTiming();
        Report(state, int(files.size()), added, ns);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_AddFolderBatched)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddFolderFileByFile)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray env = qgetenv("LV_ADD_BENCH_FILES"); !env.isEmpty())
        gFileCount = env.toInt();
    // Our own option first; the rest goes to the benchmark library.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            gFileCount = std::atoi(argv[i] + 8);
        else
            rest.push_back(argv[i]);
    }
    if (gFileCount < 1)
        gFileCount = 1;
    int restc = int(rest.size());

    auto loader = std::make_unique<TTagLibLoader>(QStringLiteral(SONVERO_STAGE_DIR));
    if (!loader->LoadError().isEmpty()) {
        std::fprintf(stderr, "tag library: %s\n", qPrintable(loader->LoadError()));
        return 1;
    }
    SetTagLoader(std::move(loader));

    std::fprintf(stderr, "making %d files...\n", gFileCount);
    QElapsedTimer t;
    t.start();
    if (!MakeFixtures()) {
        std::fprintf(stderr, "could not make the fixtures\n");
        return 1;
    }
    std::fprintf(stderr, "made in %.1f s\n", t.elapsed() / 1000.0);

    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeTagLoader();
    delete gFixtureDir;
    return 0;
}
