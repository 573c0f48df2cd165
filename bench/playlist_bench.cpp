// The playlist model with 10,000 entries: inserting them in one batch, and
// evaluating the next track on that playlist in its slowest situations.

#include "Common/audio/audio_nexttrack.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "tests/Common/audio/audio_fakeplayback.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kEntries = 10000;

QString PlaylistText(const QString& folder)
{
    QString text = QStringLiteral("#EXTM3U\n");
    for (int i = 0; i < kEntries; ++i)
        text += QStringLiteral("#EXTINF:180,Artist %1 - Title %1\n%2/Artist %1 - Title %1.mp3\n").arg(i).arg(folder);
    return text;
}

void BM_InsertTenThousandInOneBatch(benchmark::State& state)
{
    const QString text = PlaylistText(QStringLiteral("/music"));
    svtest::TFakePlayback host;
    for (auto _ : state) {
        state.PauseTiming();
        auto playlist = std::make_unique<TPlaylist>();
        playlist->SetPlayback(&host);
        host.Current = playlist.get();
        TPlaylistAddParams params;
        params.PlaylistDirectInput = true;
        state.ResumeTiming();
        benchmark::DoNotOptimize(playlist->InsertTracks(text, params));
        state.PauseTiming();
        host.Current = nullptr;
        playlist.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_InsertTenThousandInOneBatch)->Unit(benchmark::kMillisecond);

// The next-track evaluation on a 10,000-entry playlist:
//   0 in order from the middle
//   1 shuffle (a new weighted pick over all entries each time)
//   2 from the first track past 9,998 comments to the last one
//   3 file-type rules: every later entry's type must not follow the
//     current one's, so the walk tests and passes all of them
void BM_EvaluateNextTrack(benchmark::State& state)
{
    const int mode = int(state.range(0));
    TProfileStd profile;
    TFileTypesArray* types = profile.FileTypes;
    types->Clear();
    types->Add()->Name = QStringLiteral("Reserve");
    types->Add()->Name = QStringLiteral("General");
    TPlFileType* ads = types->Add();
    ads->Name = QStringLiteral("Ads");
    ads->FileTypeFolders = QStringLiteral("/ads");
    TPlFileType* music = types->Add();
    music->Name = QStringLiteral("Music");
    music->FileTypeFolders = QStringLiteral("/music");
    if (mode == 3) {
        music->SkipAfterFileTypes = true;
        music->SkipFTList = {QStringLiteral("Ads")};
    }
    TProfileStd* savedProfile = Profile;
    Profile = &profile;

    svtest::TFakePlayback host;
    host.Types = types;
    TPlaylist playlist;
    playlist.SetPlayback(&host);
    host.Current = &playlist;
    {
        TPlaylistAddParams params;
        params.PlaylistDirectInput = true;
        QString text = QStringLiteral("#EXTM3U\n");
        for (int i = 0; i < kEntries; ++i) {
            if (mode == 2 && i > 0 && i < kEntries - 1)
                text += QStringLiteral("/notes/Note %1.comment\n").arg(i);
            else if (mode == 3 && i == kEntries / 2)
                text += QStringLiteral("/ads/Spot.mp3\n");
            else
                text += QStringLiteral("/music/Track %1.mp3\n").arg(i);
        }
        playlist.InsertTracks(text, params);
    }
    playlist.SetCurrentTrack(playlist.GetPlaylistItem(mode == 2 ? 0 : kEntries / 2));
    host.Options_.SetOptions(false, mode == 1, false, false);

    for (auto _ : state) {
        host.Choice.RandomTrack().Index = -1;
        host.Choice.Invalidate();
        host.Choice.EvaluateNextTrack();
        benchmark::DoNotOptimize(host.NextTrack());
        host.Log.clear();
    }
    state.SetLabel(mode == 0 ? "in order" : mode == 1 ? "shuffle" : mode == 2 ? "past comments" : "file-type rules");
    host.Current = nullptr;
    Profile = savedProfile;
}
BENCHMARK(BM_EvaluateNextTrack)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
