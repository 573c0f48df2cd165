// Library queries on SQLite at library size: one library of 100,000 tracks
// with tags, cue points and user tags, read as the library grid reads it
// (the built filter query, ids and file names plus the playable length).
// At the end the sort and the one-field filter are given as multiples of the
// unfiltered select, from the medians of the real time (goals: the sort
// within 1.5x, the filter within 1.0x).

#include "Common/database/sv_dblibraries.h"
#include "Common/database/sv_trackdb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kTracks = 100000;

const char* const kWords[] = {"Émile", "night", "Rock", "blue", "Zoë", "river", "Ångström", "love", "dance", "storm"};

// Member order matters: Db is destroyed before Dir, so the database is closed before its folder is
// removed.
struct TLibraryFixture {
    QTemporaryDir Dir;
    TdmSQLite Db;
    qint32 LibraryId = -1;

    TLibraryFixture()
    {
        Db.Connect(Dir.filePath(QStringLiteral("tracks.db")));
        // Has to precede the fill, which writes to the table library_<LibraryId>.
        Db.LibraryCreate(QStringLiteral("Bench"), LibraryId);
        // One transaction for the fill: the benchmark is about reading.
        Db.ExecuteInTransaction(
            [&] {
                TDbConnection& c = *Db.Connection();
                // Each track gets three rows under one id, in tracks2, taginfo and the library's
                // own table, the last repeating the file name.
                for (int i = 1; i <= kTracks; ++i) {
                    TDbQuery tq(c,
                                QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid, cuein, cueout, disablesong, "
                                               "tagslist) VALUES (:id, :fn, 1, :cin, :cout, :dis, :tags)"));
                    const QString fn =
                        QStringLiteral("/music/artist %1/album %2/track %3.mp3").arg(QString::number(i % 997), QString::number(i % 89), QString::number(i));
                    tq.Bind(QStringLiteral("id"), qint64(i));
                    tq.Bind(QStringLiteral("fn"), fn);
                    // Every third track has a cue-in and every fifth a cue-out, so rows with
                    // neither, one or both (track 15) all occur.
                    tq.Bind(QStringLiteral("cin"), qint64(i % 3 ? -1 : 1200));
                    tq.Bind(QStringLiteral("cout"), qint64(i % 5 ? -1 : 170000));
                    tq.Bind(QStringLiteral("dis"), qint64(i % 50 == 0));
                    // Three quarters, 75,000 tracks, carry Live. Of the 2,000 disabled ones, 1,000
                    // (50, 150, 250 ...) are among them, which leaves 74,000 that are both tagged
                    // Live and not disabled.
                    tq.Bind(QStringLiteral("tags"), i % 4 ? QStringLiteral("Pop\tLive") : QStringLiteral("Rock"));
                    tq.Execute();

                    TDbQuery iq(c,
                                QStringLiteral("INSERT INTO taginfo (track_id, artist, title, album, length) "
                                               "VALUES (:id, :artist, :title, :album, :len)"));
                    iq.Bind(QStringLiteral("id"), qint64(i));
                    // The last two digits of i pick the two words: track 10 is "Émile night artist
                    // 10", and so every hundredth track after it starts with "Émile night", 1,000
                    // in all. The text filter benchmark looks for these words; change them
                    // together.
                    iq.Bind(QStringLiteral("artist"),
                            QStringLiteral("%1 %2 artist %3")
                                .arg(QString::fromUtf8(kWords[i % 10]), QString::fromUtf8(kWords[(i / 10) % 10]))
                                .arg(i % 997));
                    // The word changes every seven tracks, so title order follows neither the ids
                    // nor the artists: track 10 is "night song 10".
                    iq.Bind(QStringLiteral("title"),
                            QStringLiteral("%1 song %2").arg(QString::fromUtf8(kWords[(i / 7) % 10])).arg(i));
                    iq.Bind(QStringLiteral("album"), QStringLiteral("album %1").arg(i % 89));
                    // Spreads the lengths over 120000 to 359999 without a random source, so each
                    // run fills the same data; track 1 gets 127919. The largest product,
                    // 791,900,000, still fits an int.
                    iq.Bind(QStringLiteral("len"), qint64(120000 + (i * 7919) % 240000));
                    iq.Execute();

                    TDbQuery lq(
                        c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(LibraryId));
                    lq.Bind(QStringLiteral("id"), qint64(i));
                    lq.Bind(QStringLiteral("fn"), fn);
                    lq.Execute();
                }
            },
            QStringLiteral("Fill"));
    }
};

std::unique_ptr<TLibraryFixture> gFixture;

// The query text is built once, before the loop, so only LibrarySelect is timed. The rows counter
// holds the result size of the last iteration, which shows whether a filter matched what the
// fixture holds.
void RunQuery(benchmark::State& state, const TLibraryBuildQueryParams& p, const QString& order)
{
    TdmSQLite& db = gFixture->Db;
    const QString q = db.LibraryBuildQuery(p) + (order.isEmpty() ? QString() : QLatin1Char(' ') + order);
    QList<TLibraryTrack> rows;
    qint64 total = 0;
    for (auto _ : state) {
        if (!db.LibrarySelect(q, rows, p, total))
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rows.size());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_LibrarySelectNoFilter(benchmark::State& state)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = gFixture->LibraryId;
    RunQuery(state, p, QString());
}

void BM_LibrarySelectTextFilter(benchmark::State& state)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = gFixture->LibraryId;
    // In lower case on purpose of the test data: the stored word is "Émile", so a match depends on
    // the query ignoring case beyond ASCII too.
    p.ArtistTitle = QStringLiteral("émile night");
    RunQuery(state, p, QString());
}

void BM_LibrarySelectOrderByNoCaseAcc(benchmark::State& state)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = gFixture->LibraryId;
    RunQuery(state, p, LibraryOrderByClause(QStringLiteral("artist"), true, false));
}

void BM_LibrarySelectTagsEnabledOrderByTitle(benchmark::State& state)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = gFixture->LibraryId;
    p.TagsString = QStringLiteral("Live");
    p.Enabled = true;
    RunQuery(state, p, LibraryOrderByClause(QStringLiteral("title"), true, true));
}

// Medians of five runs, so that one disturbed run does not decide a ratio.
BENCHMARK(BM_LibrarySelectNoFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibrarySelectTextFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibrarySelectOrderByNoCaseAcc)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibrarySelectTagsEnabledOrderByTitle)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

// The console output plus each benchmark's real time per iteration.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Keeps only the median that the library adds after the repetitions; single runs and the
        // other aggregates are passed over. The key is the bare function name, without the
        // min_time and repeats suffixes of the full run name, so PrintRatio can look it up by the
        // function's name. Without Repetitions there would be no median and no ratio.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                Times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }

    // Prints nothing if either median is absent, as when a command-line filter left that benchmark
    // out. Both times must be in the same unit, which holds while all benchmarks use milliseconds:
    // 300 against 200 gives 1.50x, and a ratio equal to the goal counts as ok.
    void PrintRatio(const char* what, const std::string& name, double goal) const
    {
        const auto base = Times.find("BM_LibrarySelectNoFilter");
        const auto it = Times.find(name);
        if (base == Times.end() || it == Times.end() || base->second <= 0)
            return;
        const double ratio = it->second / base->second;
        std::printf("%s: %.2fx the unfiltered select (median of 5; goal: within %.1fx) %s\n", what, ratio, goal,
                    ratio <= goal ? "ok" : "MISSED");
    }

    std::map<std::string, double> Times;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Comes before the fixture, so that a flag such as --help ends the program without filling
    // 100,000 tracks first.
    benchmark::Initialize(&argc, argv);
    // Filled once, outside the timing, and shared by the benchmarks, which only select from it.
    gFixture = std::make_unique<TLibraryFixture>();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Sort by artist (NOCASEACC)", "BM_LibrarySelectOrderByNoCaseAcc", 1.5);
    reporter.PrintRatio("One-field text filter", "BM_LibrarySelectTextFilter", 1.0);
    benchmark::Shutdown();
    // Closes the database and removes its folder while app still exists; left to itself, the
    // global would be destroyed only after main returns.
    gFixture.reset();
    return 0;
}
