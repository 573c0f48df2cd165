// One playback engine as the controller runs it: a 60 s file with a volume
// ramp running over all of it, a looping music bed in the engine's own
// mixer and the level DSP, joined to a 44.1 kHz decoding playback mixer
// that one thread pulls in blocks of 4096 frames (device 0, no output).
// Goal: at least 500x real time on one core.

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "tests/support/sv_floatwav.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <vector>

using namespace svaudio;

namespace {

constexpr quint32 kRate = 44100;
constexpr int kChans = 2;

// Fn gets the frame index, from which the callers work out their sine's phase. Rounding keeps the
// frame count whole: 60 s gives 2,646,000 frames. A file that can't be opened aborts the program,
// so no run times a missing track.
QString WriteWav(const QString& Path, double Sec, const std::function<float(qint64)>& Fn)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(svtest::FloatWavBytes(kRate, kChans, qint64(std::llround(Sec * kRate)), Fn));
    return Path;
}

// The least an engine can be hosted by: only the settings are real, the rest answers null, false
// or nothing. It is created before the loop, so it outlives each engine that is given its address.
class TBenchHost : public TEngineHost {
public:
    TPlayerSettings Player;
    const TPlayerSettings* PlayerSettings() override { return &Player; }
    HWND Wnd() override { return 0; }
    void PlaybackStateChanged(TPlaybackEngine*) override {}
    void DebugLog(const QString&) override {}
    TStreamLevels StreamLevels() override { return {}; }
    TPlaylist* CurrentPlaylist() override { return nullptr; }
    TVolumeSlider* VTSlider() override { return nullptr; }
    TMicrophoneBase* Microphone() override { return nullptr; }
    bool MixDown() override { return false; }
    bool VoicetrackNow() override { return false; }
    void DoReportEvent(const QString&, int) override {}
};

QTemporaryDir* gDir = nullptr;
QString gTrack, gBed;

void BM_EngineWithRampAndBed(benchmark::State& state)
{
    TBenchHost host;
    host.Player.CrossfadeCurve = csParabolaDown;
    host.Player.SmoothSeek = false;
    std::vector<float> buf(4096 * kChans);
    double rendered = 0, wall = 0;
    for (auto _ : state) {
        // The pull loop below has no length of its own and runs until the mixer stops delivering;
        // MIXER_END makes the mixer end with its sources instead of running on.
        const THandle mixer = Mixer_StreamCreate(kRate, kChans, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END);
        TPlaybackEngineFile engine(gTrack, mixer);
        engine.SetPlayback(&host);
        engine.InitPlayback();
        engine.SetTimeMark(tmFadeIn, 59000); // a ramp on every block
        engine.Bed().Enabled = true;
        engine.Bed().FN = gBed;
        engine.Bed().Level = -10;
        engine.Preamp().SetValue(TPreampValues::lvGain, -2);
        engine.Play();
        // The clock starts after Play, so building and setting up the engine stay out of
        // x_realtime, though the benchmark's own time per iteration includes them.
        const auto t0 = std::chrono::steady_clock::now();
        qint64 bytes = 0;
        for (;;) {
            // The length is in bytes: 8192 floats, 32768 bytes. An error (negative) ends the loop
            // just as the end of the stream does.
            const int r = ChannelGetData(mixer, buf.data(), quint32(buf.size() * 4));
            if (r <= 0)
                break;
            bytes += r;
            benchmark::DoNotOptimize(buf.data());
        }
        const auto t1 = std::chrono::steady_clock::now();
        wall += std::chrono::duration<double>(t1 - t0).count();
        // One second is 44100 * 2 * 4 = 352,800 bytes, so 21,168,000 bytes count as 60 s.
        rendered += double(bytes) / (kRate * kChans * 4);
        engine.Stop();
        StreamFree(mixer);
        // No event loop runs here, so events queued for this thread are delivered now, while the
        // engine still exists.
        QCoreApplication::processEvents();
    }
    state.counters["x_realtime"] = rendered / wall;
    std::printf("engine with ramp and bed: %.0fx real time (goal 500x)\n", rendered / wall);
}
// A fixed count makes the function run once; otherwise the library would call it again with
// growing counts, printing a ratio each time.
BENCHMARK(BM_EngineWithRampAndBed)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One core, as the goal says.
    cpu_set_t one;
    // Must come before Init: threads started from here on inherit this thread's affinity, so they
    // share the one core.
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    if (!Init(0, kRate, 0) && ErrorGetCode() != ERROR_ALREADY)
        return 1;
    SetConfig(CONFIG_FLOATDSP, 1);
    QTemporaryDir dir;
    gDir = &dir;
    gTrack = WriteWav(dir.path() + "/track.wav", 60,
                      [](qint64 i) { return 0.4f * float(std::sin(2 * M_PI * 440 * double(i) / kRate)); });
    gBed = WriteWav(dir.path() + "/bed.wav", 5,
                    [](qint64 i) { return 0.2f * float(std::sin(2 * M_PI * 110 * double(i) / kRate)); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
