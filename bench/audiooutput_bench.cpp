// The outputs of the audio layer against what makes sound break up:
// 1. A 60 s sine through a decode mixer played by a split, while another
//    thread changes the mixer's sources every 3 ms and each change holds
//    the mixer's lock up to 2 ms (a source whose seek is slow): rendered
//    on the WAV sink (gaps in what it recorded) and played in real time on
//    the null sink (underruns). Arg 1: the changing mixer is itself a
//    source of the played one (the engine's mixer inside the music mixer).
//    Goal: 0 and 0, also on a busy machine.
// 2. Two outputs in real time on null sinks with their own buffers, the
//    first at Arg ms and the second at 300 ms, 10 s: the underruns of
//    each. Goal: 0 from 40 ms on.
// 3. A 60 s 1 kHz tone through a private PulseAudio server (PortAudio's
//    ALSA "pulse" device, our real-time feeder) while paplay plays the same
//    file on a second null sink, both monitors recorded, with the first Arg
//    busy processes beside and the second as the output's buffer (ms): the
//    dropouts (1 ms or more of silence) of ours and of paplay's. Goal: ours
//    no more than paplay's. Skipped where no server can start.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_floatwav.h"
#include "tests/support/sv_realsound.h"
#include "tests/support/sv_sinestream.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace svaudio;
using Clock = std::chrono::steady_clock;

constexpr quint32 kRate = 48000;

using svtest::SineProc;
using svtest::TSine;

void Hold(THandle, THandle, quint32, void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The source changes of the mixer (see the head of the file).
class TChurn {
public:
    TChurn(THandle Mixer, const QString& File) : FMixer(Mixer)
    {
        SetDevice(0);
        FSlow = StreamCreateFile(File, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ChannelSetSync(FSlow, SYNC_SETPOS, 0, &Hold, nullptr);
        FThreads.emplace_back([this] {
            while (!FStop) {
                ChannelSetPosition(FSlow, 0, POS_BYTE);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        FThreads.emplace_back([this] {
            SetDevice(0);
            while (!FStop) {
                const THandle quiet = StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
                Mixer_StreamAddChannel(FMixer, quiet, 0);
                Mixer_StreamAddChannel(FMixer, FSlow, MIXER_CHAN_PAUSE);
                Mixer_ChannelRemove(FSlow);
                Mixer_ChannelRemove(quiet);
                StreamFree(quiet);
                ++Changes;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    ~TChurn()
    {
        FStop = true;
        for (std::thread& t : FThreads)
            t.join();
        StreamFree(FSlow);
    }
    std::atomic<qint64> Changes{0};

private:
    THandle FMixer, FSlow = 0;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

// A 44.1 kHz float WAV of Seconds of a sine of Freq at 0.3.
QString WriteTone(const QString& File, int Seconds, double Freq)
{
    QFile f(File);
    if (f.open(QIODevice::WriteOnly))
        f.write(svtest::FloatWavBytes(44100, 2, qint64(Seconds) * 44100, [Freq](qint64 i) {
            return 0.3f * float(std::sin(2 * M_PI * Freq * double(i) / 44100));
        }));
    return File;
}

// Silent stretches of 64 frames or more in channel 0 of a sine of Amp.
int SilentStretches(const std::vector<float>& X, float Amp)
{
    int gaps = 0, run = 0;
    for (size_t i = 0; i < X.size() / 2; ++i) {
        run = std::abs(X[i * 2]) < Amp / 10 ? run + 1 : 0;
        if (run == 64)
            ++gaps;
    }
    return gaps;
}

// A sine mixer and its playing split on Device; with Inside, the sine's
// mixer (Mixer) is a source of the played one.
struct TPlayedMixer {
    TSine S;
    THandle Mixer = 0, Outer = 0, Source = 0, Split = 0;
    TPlayedMixer(int Device, bool Inside)
    {
        SetDevice(0);
        Mixer = Mixer_StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        Source = StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &S);
        Mixer_StreamAddChannel(Mixer, Source, 0);
        if (Inside) {
            Outer = Mixer_StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
            Mixer_StreamAddChannel(Outer, Mixer, 0);
        }
        SetDevice(Device);
        Split = Split_StreamCreate(Outer ? Outer : Mixer, SAMPLE_FLOAT, nullptr);
        ChannelPlay(Split, true);
    }
    ~TPlayedMixer()
    {
        StreamFree(Split);
        StreamFree(Outer);
        StreamFree(Mixer);
        StreamFree(Source);
    }
};

void BM_GapsWhileTheMixerChanges(benchmark::State& State)
{
    QTemporaryDir dir;
    const QString slow = WriteTone(dir.path() + "/slow.wav", 3, 440), wav = dir.path() + "/out.wav";
    Init(0, kRate, 0);
    SetConfig(CONFIG_UPDATEPERIOD, 20);
    SetConfig(CONFIG_BUFFER, 75);
    const int sink = AddSinkDevice(SINK_WAV, wav), null = AddSinkDevice(SINK_NULL, QString());
    for (auto _ : State) {
        // Rendered: the gaps in what the sink recorded.
        Init(sink, kRate, 0);
        qint64 changes = 0;
        {
            TPlayedMixer played(sink, State.range(0) != 0);
            TChurn churn(played.Mixer, slow);
            for (int i = 0; i < 600; ++i)
                SinkRender(sink, 4800);
            changes = churn.Changes;
        }
        SetDevice(sink);
        Free();
        SetDevice(0);
        const THandle rec = StreamCreateFile(wav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        std::vector<float> all(size_t(60) * kRate * 2);
        const int got = ChannelGetData(rec, all.data(), quint32(all.size() * 4));
        all.resize(got > 0 ? size_t(got) / 4 : 0);
        StreamFree(rec);
        // Real time: the underruns of the null sink over 10 s.
        Init(null, kRate, 0);
        quint64 underruns = 0;
        {
            TPlayedMixer played(null, State.range(0) != 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const quint64 before = DeviceUnderruns(null);
            TChurn churn(played.Mixer, slow);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            underruns = DeviceUnderruns(null) - before;
        }
        SetDevice(null);
        Free();
        SetDevice(0);
        State.counters["gaps_in_60s"] = SilentStretches(all, 0.5f);
        State.counters["null_sink_underruns_in_10s"] = double(underruns);
        State.counters["mixer_changes_while_rendering"] = double(changes);
    }
}
BENCHMARK(BM_GapsWhileTheMixerChanges)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_UnderrunsOfTwoOutputs(benchmark::State& State)
{
    Init(0, kRate, 0);
    SetConfig(CONFIG_UPDATEPERIOD, 20);
    const int a = AddSinkDevice(SINK_NULL, QString()), b = AddSinkDevice(SINK_NULL, QString());
    for (auto _ : State) {
        SetConfig(CONFIG_BUFFER, quint32(State.range(0)));
        Init(a, kRate, 0);
        auto first = std::make_unique<TPlayedMixer>(a, false);
        SetConfig(CONFIG_BUFFER, 300);
        Init(b, kRate, 0);
        auto second = std::make_unique<TPlayedMixer>(b, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const quint64 ua = DeviceUnderruns(a), ub = DeviceUnderruns(b);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        TOutputInfo ia, ib;
        DeviceGetOutputInfo(a, ia);
        DeviceGetOutputInfo(b, ib);
        State.counters["first_buffer_ms"] = ia.bufferMs;
        State.counters["first_underruns_in_10s"] = double(ia.underruns - ua);
        State.counters["second_buffer_ms"] = ib.bufferMs;
        State.counters["second_underruns_in_10s"] = double(ib.underruns - ub);
        first.reset();
        second.reset();
        for (int d : {a, b}) {
            SetDevice(d);
            Free();
        }
        SetDevice(0);
    }
}
BENCHMARK(BM_UnderrunsOfTwoOutputs)->Arg(20)->Arg(40)->Arg(75)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Runs Count processes that only burn the processor, until destroyed.
class TBusy {
public:
    explicit TBusy(int Count)
    {
        for (int i = 0; i < Count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start("sh", {"-c", "while :; do :; done"});
            p->waitForStarted(5000);
            FProcs.push_back(std::move(p));
        }
    }
    ~TBusy()
    {
        for (auto& p : FProcs) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> FProcs;
};

// Started in main, before anything opens PortAudio (it lists the devices once).
svtest::TPulseServer* GServer = nullptr;
bool GServerUp = false;

void BM_RealSoundGapsBesidePaplay(benchmark::State& State)
{
    if (!GServerUp) {
        State.SkipWithError(("no PulseAudio server: " + GServer->Error()).toStdString().c_str());
        return;
    }
    svtest::TPulseServer& server = *GServer;
    constexpr int kSeconds = 60;
    const QString file = server.Folder() + "/tone.wav", ours = server.Folder() + "/ours.f32",
                  ref = server.Folder() + "/ref.f32";
    WriteTone(file, kSeconds, 1000);
    Init(0, 44100, 0);
    int pulse = -1;
    TDeviceInfo info;
    for (int d = 2; GetDeviceInfo(d, info); ++d)
        if (info.name == QStringLiteral("pulse"))
            pulse = d;
    SetConfig(CONFIG_UPDATEPERIOD, 20);
    SetConfig(CONFIG_BUFFER, quint32(State.range(1))); // 75: the pre-listen role's default
    if (pulse < 0 || !Init(pulse, 44100, 0)) {
        const std::string why = "PortAudio's ALSA pulse device does not open (device " + std::to_string(pulse) +
                                ", error " + std::to_string(ErrorGetCode()) + ")";
        State.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : State) {
        TBusy busy(int(State.range(0)));
        server.StartRecording("ours", ours);
        server.StartRecording("ref", ref);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SetDevice(0);
        const THandle mixer = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        const THandle track = StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | ASYNCFILE);
        Mixer_StreamAddChannel(mixer, track, STREAM_AUTOFREE);
        SetDevice(pulse);
        const THandle split = Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr);
        const std::unique_ptr<QProcess> paplay = server.Play(file, "ref");
        ChannelPlay(split, true);
        paplay->waitForFinished((kSeconds + 30) * 1000);
        while (Mixer_StreamGetChannels(mixer, nullptr, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        server.StopRecordings();
        StreamFree(split);
        StreamFree(mixer);
        const svtest::TToneRecording a(svtest::ReadFloats(ours), 0.05f), b(svtest::ReadFloats(ref), 0.05f);
        State.counters["busy_processes"] = double(State.range(0));
        State.counters["buffer_ms"] = double(State.range(1));
        State.counters["our_gaps"] = a.Gaps(0.01f, 44);
        State.counters["paplay_gaps"] = b.Gaps(0.01f, 44);
        State.counters["our_seconds"] = double(a.End - a.Start) / 44100;
        State.counters["paplay_seconds"] = double(b.End - b.Start) / 44100;
        TOutputInfo oi;
        DeviceGetOutputInfo(pulse, oi);
        State.counters["device_latency_ms"] = oi.latencyMs;
    }
    SetDevice(pulse);
    Free();
    SetDevice(0);
}
BENCHMARK(BM_RealSoundGapsBesidePaplay)
    ->Args({0, 75})
    ->Args({8, 75})
    ->Args({8, 500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the processes and the system bus want one
    svtest::TPulseServer server;
    GServer = &server;
    GServerUp = server.Start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
