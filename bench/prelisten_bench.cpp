// Pre-listen of a long file of digital silence: the time from ShowPrelisten
// to a playing engine on output role 2 (a null sink stands in for the sound
// card). The silence scan of a 3-hour file decodes all of it; the window
// waits for it only briefly and starts. Goal: playing within 300 ms. For
// comparison the same start with a wait long enough for the whole scan.
//
// And the press that a user hears: from ShowPrelisten of a tone (no
// leading silence, the default 250 ms fade-in, role 2's default 75 ms
// buffer) to its first sound in what the output hands the device. Goal:
// 150 ms.

#include "Common/audio/audio_engine.h"
#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Utils/nv_messagebox.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace svaudio;

namespace {

QString gSilence, gTone;
int gSink = -1;
std::atomic<qint64> gFirstSoundNs{0};

// The device's thread: the first sample of the pre-listen's sink above -80 dBFS.
void FindFirstSound(int Device, const float* Out, quint32 Frames, quint32 Chans)
{
    if (Device != gSink || gFirstSoundNs.load(std::memory_order_relaxed) != 0)
        return;
    for (quint32 i = 0; i < Frames * Chans; ++i)
        if (std::fabs(Out[i]) > 1e-4f) {
            gFirstSoundNs.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            return;
        }
}

class TQuietBoxes : public TMessageBoxSink {
public:
    int Show(const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
        return IDNO;
    }
};

// ms from ShowPrelisten until the engine plays.
double StartMs()
{
    QElapsedTimer t;
    t.start();
    TPrelistenFrm* f = ShowPrelisten(gSilence, nullptr);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const bool playing = f && f->Player() && f->Player()->PlaybackState() == TPlaybackState::psPlay;
    if (!playing)
        std::fprintf(stderr, "the pre-listen did not start\n");
    if (f)
        f->DoClose();
    QApplication::processEvents();
    return playing ? ms : -1;
}

void BM_PrelistenStartOfThreeHoursOfSilence(benchmark::State& state)
{
    double worst = 0;
    for (auto _ : state) {
        const double ms = StartMs();
        worst = std::max(worst, ms);
        std::printf("  start: %.1f ms\n", ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    std::printf("pre-listen of 3 h of digital silence: playing after %.1f ms at worst (goal 300 ms)\n", worst);
}
BENCHMARK(BM_PrelistenStartOfThreeHoursOfSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ms from ShowPrelisten until the tone's first sound leaves the output.
double FirstSoundMs()
{
    gFirstSoundNs = 0;
    const qint64 start = std::chrono::steady_clock::now().time_since_epoch().count();
    TPrelistenFrm* f = ShowPrelisten(gTone, nullptr);
    QElapsedTimer t;
    t.start();
    while (gFirstSoundNs.load() == 0 && t.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 heard = gFirstSoundNs.load();
    if (f)
        f->DoClose();
    QApplication::processEvents();
    return heard ? double(heard - start) / 1e6 : -1;
}

void BM_PrelistenPressToFirstSound(benchmark::State& state)
{
    SetOutputProbe(&FindFirstSound);
    double worst = 0, sum = 0;
    int n = 0;
    for (auto _ : state) {
        const double ms = FirstSoundMs();
        worst = std::max(worst, ms);
        sum += ms;
        ++n;
        state.SetIterationTime(ms / 1000.0);
    }
    SetOutputProbe(nullptr);
    state.counters["worst_ms"] = worst;
    std::printf("pre-listen of a tone: first sound at the device after %.1f ms on average, %.1f ms at worst (goal "
                "150 ms)\n",
                n ? sum / n : 0.0, worst);
}
BENCHMARK(BM_PrelistenPressToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!Init(0, 44100, 0) && ErrorGetCode() != ERROR_ALREADY)
        return 1;
    SetConfig(CONFIG_FLOATDSP, 1);
    QTemporaryDir dir;
    gSilence = dir.path() + QStringLiteral("/silence.flac");
    // Three hours of digital silence; FLAC keeps the file small.
    gTone = dir.path() + QStringLiteral("/tone.wav");
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "10800",
                           "-c:a", "flac", gSilence}) != 0 ||
        QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                     "sine=frequency=440:sample_rate=44100:duration=5", "-ac", "2",
                                                     gTone}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the file\n");
        return 1;
    }

    TSystemIni ini;
    auto* out = ini.GetOutputDevice();
    while (out->Count() < 3)
        out->Add();
    TOutputDevice* d = out->GetItem(2);
    d->DevType = odMixer;
    d->Method = 0;
    gSink = AddSinkDevice(SINK_NULL, QString());
    d->DeviceID = QStringLiteral("sink:null");
    d->DeviceName2 = QStringLiteral("Sink: null");
    SetSoundDeviceEnumerator(LayerSoundDevices());
    TAudio audio(&ini, [](const QString&) {});
    Audio = &audio;
    TProfileStd profile;
    profile.CutSilence = true;
    Profile = &profile;
    TPlayerIni player;
    PlayerIni = &player;
    TPlayback playback(0, nullptr, [] { return 46000.0; });
    playback.SetPlayerSettings(&player);
    SetPrelistenPlayback(&playback);
    TQuietBoxes boxes;
    SetMessageBoxSink(&boxes);

    // The whole scan in place, once, for comparison.
    {
        TPlaylistEntry T;
        T.Filename = gSilence;
        auto e = playback.StreamManager().NewSimpleStream(gSilence, 0, 0);
        QElapsedTimer t;
        t.start();
        e->ScanTrack(T, true);
        std::printf("the silence scan of the same file in place: %.0f ms\n", double(t.nsecsElapsed()) / 1e6);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetPrelistenPlayback(nullptr);
    SetMessageBoxSink(nullptr);
    Audio = nullptr;
    Profile = nullptr;
    PlayerIni = nullptr;
    return 0;
}
