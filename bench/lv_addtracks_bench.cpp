// Adding a folder of tagged files of broadcast length to a new library,
// without the window: the folder search of "Add folder..." (ListFilesToAdd)
// and AddFiles, the road a user takes. Reports files per second and the core
// count, for the batched AddFiles (file work on one thread per core), for it
// on one thread, and for AddTrack file by file (every step its own
// transaction); and, side by side on the same folder, beets' own import
// ("beet import -A", copying, writing and tagging off) in a throwaway
// configuration and library under the temporary folder. The last lines are
// the medians and the ratio.
//
// The files: a few tones of 3 to 5 minutes made by ffmpeg (32 kbps MP3 and
// mono FLAC), copied under new names with their own title, artist and album
// (written by python3-mutagen). The count is --files=N (or the environment
// variable LV_ADD_BENCH_FILES); 2,000 by default. The files are freshly
// written, so they are in the page cache.
//
// --make-folder=PATH makes the files below PATH/music and ends;
// --add-folder=PATH adds that folder once to a fresh library (with
// --threads=N on N threads), prints the figure and ends: a whole-process run
// to time from outside.

#include "librova/core/lv_addtracks.h"

#include "Common/audio/audio_duration.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"

#include <QCoreApplication>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Copies the bases to gFolder = ARoot/music (two levels of subfolders, 100
// files each) with their own tags: every fifth file a FLAC.
bool MakeFixtures(const QString& ARoot)
{
    const QString baseDir = ARoot + QStringLiteral("/bases");
    gFolder = ARoot + QStringLiteral("/music");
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
        // The folder is concatenated: a temporary path may hold "%1".
        const QString dst = gFolder + QStringLiteral("/artist %1/album %2/%3 - song %4.")
                                          .arg(i / 100 % 50)
                                          .arg(i / 10 % 10)
                                          .arg(i)
                                          .arg(i * 7919 % 10007) +
                            ext;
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

// Files per second of each run, by benchmark name, for the summary.
std::map<std::string, std::vector<double>> gRates;

void Report(benchmark::State& state, const std::string& key, int files, int added, qint64 ns)
{
    const double secs = double(ns) / 1e9;
    const double rate = secs > 0 ? files / secs : 0;
    state.counters["files"] = files;
    state.counters["added"] = added;
    state.counters["files_per_s"] = rate;
    state.counters["cores"] = QThread::idealThreadCount();
    gRates[key].push_back(rate);
    if (added != files)
        state.SkipWithError("not every file was added");
}

void AddFolderBatched(benchmark::State& state, const std::string& key, int threads)
{
    for (auto _ : state) {
        state.PauseTiming();
        TFreshLibrary lib;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const QStringList files = ListFilesToAdd(gFolder);
        TAddBatchLimits limits;
        limits.Threads = threads;
        const TAddTracksResult res = AddFiles(lib.Lib, files, TAddTrackTypes{}, {}, limits);
        const qint64 ns = t.nsecsElapsed();
        state.PauseTiming();
        Report(state, key, int(files.size()), res.Added, ns);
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

void BM_AddFolderBatched(benchmark::State& state)
{
    AddFolderBatched(state, "ours", 0);
}

void BM_AddFolderBatchedOneThread(benchmark::State& state)
{
    AddFolderBatched(state, "one thread", 1);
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
        Report(state, "file by file", int(files.size()), added, ns);
        state.ResumeTiming();
    }
}

// beets' import of the same folder into a library of its own, nothing
// copied, written or looked up.
void BM_BeetsImport(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString config = dir.filePath("config.yaml");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("no beets configuration");
            return;
        }
        f.write("directory: " + dir.filePath("lib").toUtf8() + "\nlibrary: " + dir.filePath("library.db").toUtf8() +
                "\nplugins: []\nimport:\n  copy: no\n  move: no\n  write: no\n  autotag: no\n  quiet: yes\n"
                "  resume: no\n  incremental: no\n  log: null\n");
        f.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BEETSDIR", dir.path());
        env.insert("HOME", dir.path());
        p.setProcessEnvironment(env);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        p.start("beet", {"-c", config, "import", "-A", "-C", "-W", "-q", gFolder});
        const bool ran = p.waitForStarted(30000) && p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit &&
                         p.exitCode() == 0;
        const qint64 ns = t.nsecsElapsed();
        state.PauseTiming();
        if (!ran) {
            state.SkipWithError("beet import failed (Debian package beets)");
            return;
        }
        // What beets holds: every file as an item.
        QProcess ls;
        ls.setProcessEnvironment(env);
        ls.start("beet", {"-c", config, "ls", "-f", "$path"});
        ls.waitForFinished(-1);
        const int items = int(ls.readAllStandardOutput().count('\n'));
        Report(state, "beets", int(ListFilesToAdd(gFolder).size()), items, ns);
        state.ResumeTiming();
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MedianOf(const std::string& key)
{
    const auto it = gRates.find(key);
    return it == gRates.end() ? 0 : Median(it->second);
}

// --add-folder: one add of a folder, for timing the whole process.
int AddFolderOnce(const QString& folder, int threads)
{
    TFreshLibrary lib;
    QElapsedTimer t;
    t.start();
    const QStringList files = ListFilesToAdd(folder);
    TAddBatchLimits limits;
    limits.Threads = threads;
    const TAddTracksResult res = AddFiles(lib.Lib, files, TAddTrackTypes{}, {}, limits);
    const double secs = double(t.nsecsElapsed()) / 1e9;
    std::printf("added %d of %lld files in %.3f s: %.0f files/s on %d cores\n", res.Added, qlonglong(files.size()),
                secs, secs > 0 ? files.size() / secs : 0.0, QThread::idealThreadCount());
    return res.Added == files.size() ? 0 : 1;
}

} // namespace

// Ours and beets' in turn, so that a drift of the machine's speed meets both.
BENCHMARK(BM_AddFolderBatched)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeetsImport)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddFolderBatchedOneThread)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddFolderFileByFile)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray env = qgetenv("LV_ADD_BENCH_FILES"); !env.isEmpty())
        gFileCount = env.toInt();
    // Our own option first; the rest goes to the benchmark library.
    std::vector<char*> rest;
    QString addFolder;
    QString makeFolder;
    int threads = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            gFileCount = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--add-folder=", 13) == 0)
            addFolder = QString::fromLocal8Bit(argv[i] + 13);
        else if (std::strncmp(argv[i], "--threads=", 10) == 0)
            threads = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--make-folder=", 14) == 0)
            makeFolder = QString::fromLocal8Bit(argv[i] + 14);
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

    if (!addFolder.isEmpty()) {
        const int rc = AddFolderOnce(addFolder, threads);
        FreeTagLoader();
        return rc;
    }

    std::fprintf(stderr, "making %d files...\n", gFileCount);
    QElapsedTimer t;
    t.start();
    if (makeFolder.isEmpty())
        gFixtureDir = new QTemporaryDir();
    if (!MakeFixtures(makeFolder.isEmpty() ? gFixtureDir->path() : makeFolder)) {
        std::fprintf(stderr, "could not make the fixtures\n");
        return 1;
    }
    std::fprintf(stderr, "made in %.1f s\n", t.elapsed() / 1000.0);
    if (!makeFolder.isEmpty()) {
        std::printf("%s\n", qPrintable(gFolder));
        FreeTagLoader();
        return 0;
    }

    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double ours = MedianOf("ours");
    const double one = MedianOf("one thread");
    const double beets = MedianOf("beets");
    std::printf("\nadding %d files, medians: %.0f files/s on %d cores (%.0f files/s on one thread); "
                "beet import -A: %.0f files/s\n",
                gFileCount, ours, QThread::idealThreadCount(), one, beets);
    if (ours > 0 && beets > 0)
        std::printf("ours / beets: %.2f\n", ours / beets);
    FreeTagLoader();
    delete gFixtureDir;
    return 0;
}
