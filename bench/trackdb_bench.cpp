// Track rows on SQLite at library size: 100,000 track ids created, looked up
// and given their row, one operation per transaction as the programs do.

#include "Common/database/sv_trackdb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Each of the three timed loops makes this many calls.
constexpr int kTracks = 100000;

// The track number keeps each path unique while folders repeat: 1000 gives artist 3, album 21,
// track 1000. The same number gives the same path, so the second loop asks for what the first
// created.
QString TrackFile(int i)
{
    return QStringLiteral("/music/library/artist %1/album %2/track %3.mp3").arg(QString::number(i % 997), QString::number(i % 89), QString::number(i));
}

void BM_TrackIdsAndRows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the database, so it is destroyed after it and the folder outlives the
        // open file.
        QTemporaryDir dir;
        TdmSQLite db;
        db.Connect(dir.filePath(QStringLiteral("tracks.db")));
        state.ResumeTiming();

        for (int i = 0; i < kTracks; ++i)
            benchmark::DoNotOptimize(db.GetTrackId(TrackFile(i), true));
        for (int i = 0; i < kTracks; ++i)
            benchmark::DoNotOptimize(db.GetTrackId(TrackFile(i), false));
        TPlaylistEntry T;
        T.BPM = QStringLiteral("120");
        T.CueIn = 250;
        T.MixPoint = 5000;
        // Counts on a new database numbering its tracks from 1 in order of creation.
        for (int i = 0; i < kTracks; ++i)
            db.SetTrackParams(i + 1, T);
    }
    // Three loops of 100000 make 300000 operations an iteration, which kIsRate divides by the
    // time.
    state.counters["ops/s"] = benchmark::Counter(3.0 * kTracks * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackIdsAndRows)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
