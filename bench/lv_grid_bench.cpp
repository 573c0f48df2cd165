// The library grid at library size: the drag of a selection of 100,000 rows
// (the model makes the file URLs of the selected rows, each row once, in row
// order, from one index per row and column of the selection).

#include "librova/forms/lv_grid.h"

#include <QCoreApplication>
#include <QMimeData>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_DragOfSelectedRows(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TLibraryModel model;
    QList<TLibraryTrack> tracks;
    tracks.reserve(rows);
    for (int i = 0; i < rows; ++i)
        tracks.append({qint64(i + 1), QStringLiteral("/music/%1/track %2.mp3").arg(i % 977).arg(i)});
    model.SetTracks(tracks);
    // A full-row selection hands one index per visible cell of the row; two
    // columns are enough to have duplicates of every row.
    QModelIndexList indexes;
    indexes.reserve(rows * 2);
    for (int i = rows - 1; i >= 0; --i) {
        indexes.append(model.index(i, 0));
        indexes.append(model.index(i, 1));
    }
    for (auto _ : state) {
        std::unique_ptr<QMimeData> mime(model.mimeData(indexes));
        benchmark::DoNotOptimize(mime.get());
    }
    state.counters["rows"] = rows;
}

BENCHMARK(BM_DragOfSelectedRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
