// One profile's export of a full week: 300 (or 3,000) ads with 50 marks
// each over the block times 06:00-21:30 at :00 and :30 (224 blocks, about 67
// or 670 ads a block), every ad with its own WAV file (measured once per
// export where fillers are on), written to a work folder on /tmp; type
// conflicts resolved by the search (ExportWeekWithoutSearch: not). The
// export runs on the calling thread only. Target: under 1 s, also at 3,000
// ads.
//
// The sweeper search on its own: n sweepers spread over 2 to 5 s, up to
// five per block with a margin of 10 s and a fill of 10 s; 300 of them fit
// in millions of ways.

#include "Common/audio/audio_duration.h"
#include "Common/com_paths.h"
#include "Common/database/sv_databaseparams.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/core/ad_sweeper.h"
#include "spotrela/core/ad_typeconflict.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

void WriteWav(const QString& path, int ms)
{
    const int rate = 44100;
    const quint32 bytes = quint32(qint64(rate) * ms / 1000) * 2;
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    // Quiet noise, as real audio is no run of zeros.
    QByteArray pcm(int(bytes), '\0');
    quint32 x = 12345;
    for (quint32 i = 0; i < bytes; i += 2) {
        x = x * 1664525u + 1013904223u;
        pcm[int(i)] = char(x >> 24);
        pcm[int(i) + 1] = char((x >> 16) & 0x0F);
    }
    QByteArray wav = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) + QByteArray("\x01\x00\x01\x00", 4) +
                     le32(rate) + le32(rate * 2) + QByteArray("\x02\x00\x10\x00", 4) + "data" + le32(bytes) + pcm;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(wav);
}

struct TWeek {
    QTemporaryDir Dir;
    std::unique_ptr<TSpotrelaIni> Settings;

    // fillers: 0 none, 1 separators and 20 sweepers, 2 the wide sweeper
    // folder. measured: whether the ads' files are measured, which gives
    // them their lengths of 10 s and up (3,000 of them are 17 GB); when not,
    // each is a short file, so that the set-up neither fills the disk nor
    // leaves gigabytes to write back for the export's sync.
    explicit TWeek(int fillers, int ads = 300, bool measured = true)
    {
        const QString root = Dir.path() + QLatin1Char('/');
        UsrDir = root + QStringLiteral("data/");
        SpotrelaDir = UsrDir;
        QDir().mkpath(UsrDir + QStringLiteral("Log"));
        QDir().mkpath(root + QStringLiteral("audio"));
        Settings = std::make_unique<TSpotrelaIni>();
        TSpotrelaIni& s = *Settings;
        s.WorkFolder = root + QStringLiteral("work/");
        s.SHours = QString(24, QLatin1Char('0'));
        for (int h = 6; h <= 21; ++h)
            s.SHours[h] = QLatin1Char('1');
        s.SMinutes = QString(60, QLatin1Char('0'));
        s.SMinutes[0] = s.SMinutes[30] = QLatin1Char('1');
        s.EvShuffle = true;
        if (fillers == 2) {
            // The wide sweeper folder: 300 short sweepers, five per block,
            // a margin of 10 s; blocks of about 17.5 minutes, which their
            // ads (about 17 minutes) fill to within a few seconds to a
            // minute.
            s.UseSweepers = true;
            s.SweeperFolder = root + QStringLiteral("sweep");
            s.DesiredBlockLength = 1050;
            s.MaxSweepers = 5;
            s.SweeperMargin = 10000;
            QDir().mkpath(s.SweeperFolder);
            for (int i = 0; i < 300; ++i)
                WriteWav(s.SweeperFolder + QStringLiteral("/sw%1.wav").arg(i), 2000 + 10 * i);
        } else if (fillers) {
            s.UseSeparators = true;
            s.SeparatorsFolder = root + QStringLiteral("sep");
            s.UseSweepers = true;
            s.SweeperFolder = root + QStringLiteral("sweep");
            s.DesiredBlockLength = 900;
            s.MaxSweepers = 3;
            QDir().mkpath(s.SeparatorsFolder);
            QDir().mkpath(s.SweeperFolder);
            for (int i = 0; i < 5; ++i)
                WriteWav(s.SeparatorsFolder + QStringLiteral("/sep%1.wav").arg(i), 300 + 100 * i);
            for (int i = 0; i < 20; ++i)
                WriteWav(s.SweeperFolder + QStringLiteral("/sw%1.wav").arg(i), 1000 + 450 * i);
        }

        std::vector<int> blocks(224);
        std::iota(blocks.begin(), blocks.end(), 0);
        std::mt19937 gen(42);
        const char* types[] = {"car", "bank", "food", "shop", "radio", "travel"};
        for (int a = 0; a < ads; ++a) {
            const QString file = root + QStringLiteral("audio/ad%1.wav").arg(a);
            WriteWav(file, measured ? 10000 + 37 * a : 100);
            TAdTrackPar* ad = s.GetAdTracks()->Add()->GetValue();
            ad->AltTracks = {file};
            ad->Priority = 9 + 10 * (a % 9);
            ad->PriorityUpdated = true;
            ad->AType = QLatin1String(types[a % 6]);
            std::shuffle(blocks.begin(), blocks.end(), gen);
            for (int m = 0; m < 50; ++m) {
                const int b = blocks[m];
                TMarkItem* item = ad->GetMarks()->Add();
                item->Day = b % 7 + 1;
                item->Hour = 6 + (b / 7) / 2;
                item->Minute = (b / 7) % 2 == 0 ? 0 : 30;
            }
        }
    }
};

// Arg "fillers": 1 separators and sweepers (only then is any file measured:
// every ad and separator, and the sweepers); 2 the wide sweeper folder.
// Arg "durations": 0 every export measures every file anew (the first
// export of a process on a new track database); 1 the durations this
// process measured before (a further export of the same files); 2 the
// track database's duration cache, warmed by one export, but nothing kept
// in the process (a new headless run). Arg "ads": 300 or 3000.
void RunExportWeek(benchmark::State& state, bool search)
{
    const int fillers = int(state.range(0));
    TWeek week(fillers, int(state.range(2)), fillers != 0);
    week.Settings->ResolveTypeConflicts = search;
    SetAdRandom(std::make_shared<TMTAdRandom>(7));
    const int durations = int(state.range(1));
    ClearDurationMemo();
    if (durations == 2) {
        TDatabaseParams p;
        p.DBPath = UsrDir + QStringLiteral("tracks.db");
        p.UsrDir = UsrDir;
        InitTagEdit(aiSQLite, p);
        SetMediaDurationHooks(DurationCacheGet, DurationCacheSet);
    }
    if (durations != 0)
        ExportAds(*week.Settings, 0, true, false);
    int playlists = 0;
    for (auto _ : state) {
        if (durations != 1)
            ClearDurationMemo();
        playlists = ExportAds(*week.Settings, 0, true, false);
        if (playlists != 224)
            state.SkipWithError("the export did not write 224 playlists");
    }
    state.counters["playlists"] = playlists;
    if (durations == 2) {
        SetMediaDurationHooks(nullptr, nullptr);
        DoneTagEdit();
    }
    ClearDurationMemo();
    SetAdRandom(nullptr);
    UsrDir.clear();
    SpotrelaDir.clear();
}

void ExportWeek(benchmark::State& state)
{
    RunExportWeek(state, true);
}

// What the rest of the export costs: the difference to ExportWeek is the
// type-conflict search.
void ExportWeekWithoutSearch(benchmark::State& state)
{
    RunExportWeek(state, false);
}

// What measuring the 300 ad files alone costs (the media-duration unit).
void MeasureAds(benchmark::State& state)
{
    TWeek week(0);
    for (auto _ : state) {
        qint64 total = 0;
        for (int i = 0; i < week.Settings->GetAdTracks()->Count(); ++i)
            total += GetMediaDuration(week.Settings->GetAdTracks()->GetItem(i)->GetValue()->AltTracks[0], -1);
        benchmark::DoNotOptimize(total);
    }
    UsrDir.clear();
    SpotrelaDir.clear();
}

// Arg "sweepers": n, of 2 to 5 s, searched as an export searches them.
// Counter: the sets recorded.
void SweeperSearchWide(benchmark::State& state)
{
    const int n = int(state.range(0));
    QVector<int> lengths;
    for (int i = 0; i < n; ++i)
        lengths << 2000 + i * 3000 / n;
    const int x = 10000 + 5 * 10000 / 4;
    qsizetype sets = 0;
    TMTAdRandom random(3);
    for (auto _ : state) {
        QList<QVector<int>> p;
        TSweeperSearch::SearchCombinations(lengths, x, 10000, 5, p, random);
        sets = p.size();
        benchmark::DoNotOptimize(p);
    }
    state.counters["sets"] = double(sets);
}

// Arg "ads": one block of n ads as the export week has them (six types,
// nine priorities, two types in each priority), in the order the export
// hands it over, resolved by the search.
void TypeConflictBlock(benchmark::State& state)
{
    const int n = int(state.range(0));
    const char* types[] = {"car", "bank", "food", "shop", "radio", "travel"};
    std::vector<std::unique_ptr<TAdTrackPar>> ads;
    for (int a = 0; a < n; ++a) {
        ads.push_back(std::make_unique<TAdTrackPar>());
        ads.back()->AType = QLatin1String(types[a % 6]);
        ads.back()->Priority = 9 + 10 * (a % 9);
    }
    std::mt19937 gen(42);
    std::shuffle(ads.begin(), ads.end(), gen);
    std::stable_sort(ads.begin(), ads.end(), [](const auto& x, const auto& y) { return x->Priority < y->Priority; });
    TMTAdRandom random(5);
    for (auto _ : state) {
        TBlock b(8, 0, 2);
        for (const auto& ad : ads)
            b.AddTrack(ad.get());
        TExport::TResolveTypeConflict(&b, random).Resolve(0);
        benchmark::DoNotOptimize(b.FAds);
    }
    // The draws of one resolution, counted once outside the timing.
    struct TCounting : TAdRandom {
        TMTAdRandom Gen{5};
        double Ints = 0, Doubles = 0;
        int Random(int ARange) override { return ++Ints, Gen.Random(ARange); }
        double RandomDouble() override { return ++Doubles, Gen.RandomDouble(); }
    } counting;
    TBlock b(8, 0, 2);
    for (const auto& ad : ads)
        b.AddTrack(ad.get());
    TExport::TResolveTypeConflict(&b, counting).Resolve(0);
    state.counters["int_draws"] = counting.Ints;
    state.counters["double_draws"] = counting.Doubles;
}

} // namespace

BENCHMARK(TypeConflictBlock)->ArgName("ads")->Arg(67)->Arg(670)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SweeperSearchWide)
    ->ArgName("sweepers")
    ->Arg(40)
    ->Arg(60)
    ->Arg(80)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(MeasureAds)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportWeek)
    ->ArgNames({"fillers", "durations", "ads"})
    ->Args({0, 0, 300})
    ->Args({1, 0, 300})
    ->Args({1, 1, 300})
    ->Args({1, 2, 300})
    ->Args({2, 1, 300})
    ->Args({0, 0, 3000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(ExportWeekWithoutSearch)
    ->ArgNames({"fillers", "durations", "ads"})
    ->Args({0, 0, 3000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
