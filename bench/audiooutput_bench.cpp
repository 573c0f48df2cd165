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
//    no more than paplay's. Skipped where no server can start. The third
//    Arg 0 puts the threads that carry the stream to the server back to
//    normal priority (as they ran before the output raised them): which
//    thread starves shows in the counters: the ring's underruns (the
//    feeder), the longest pause between two of PortAudio's callbacks, and
//    each thread's mean wait for a processor per wake-up (from schedstat).
//
//    Measured on the 8-core machine shared with other builds (load average
//    27 to 39 before the 8 busy processes), 60 s each, 75 ms buffer, in two
//    rounds (normal priority, then real-time, back to back); mean wait for
//    a processor per wake-up of the feeder / PortAudio's callback thread /
//    the pulse plug-in's thread, the longest pause between callbacks, ring
//    underruns, dropouts of ours and of paplay's:
//      normal:    0.8 / 974 / 264 us, 127 ms, 1, ours 4, paplay 0
//      real-time: 1.4 / 6.1 / 13 us,  297 ms, 3, ours 7, paplay 0
//      normal:    2.8 / 1061 / 283 us, 85 ms, 0, ours 1, paplay 0
//      real-time: 1.6 / 6.8 / 2.6 us,  63 ms, 0, ours 0, paplay 0
//    The feeder never waits: the threads that starve are PortAudio's
//    callback thread and the plug-in's, which the output now raises. The
//    stall left in the first real-time round came while both of them waited
//    a few microseconds: it is the server's side (its one thread at normal
//    priority waited up to 354 us a wake-up); paplay's stream rides it out
//    on the server's 2 s default buffer. 500 ms buffer, real-time: 0 and 0.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_floatwav.h"
#include "tests/support/sv_realsound.h"
#include "tests/support/sv_sinestream.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The thread of PortAudio's callback, and the longest pause between two callbacks.
std::atomic<long> GCallbackThread{0};
std::atomic<qint64> GLastCallbackNs{0}, GLongestPauseNs{0};

void CallbackProbe()
{
    if (GCallbackThread.load(std::memory_order_relaxed) == 0)
        GCallbackThread = long(syscall(SYS_gettid));
    const qint64 now = Clock::now().time_since_epoch().count();
    const qint64 last = GLastCallbackNs.exchange(now, std::memory_order_relaxed);
    if (last && now - last > GLongestPauseNs.load(std::memory_order_relaxed))
        GLongestPauseNs.store(now - last, std::memory_order_relaxed);
}

// One of the process's threads: what schedstat says of it (ns on a
// processor, ns waiting for one, wake-ups) and its policy.
struct TThreadStat {
    long Tid = 0;
    QByteArray Name;
    qint64 RunNs = 0, WaitNs = 0, Slices = 0;
    int Policy = 0;
};

// Of this process, or of the process Pid.
std::vector<TThreadStat> ThreadStats(qint64 Pid = 0)
{
    std::vector<TThreadStat> r;
    const QString tasks = Pid ? QStringLiteral("/proc/%1/task").arg(Pid) : QStringLiteral("/proc/self/task");
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        TThreadStat st;
        st.Tid = t.toLong();
        QFile comm(tasks + "/" + t + "/comm"), stat(tasks + "/" + t + "/schedstat");
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        st.Name = comm.readAll().trimmed();
        const QList<QByteArray> f = stat.readAll().simplified().split(' ');
        if (f.size() >= 3) {
            st.RunNs = f[0].toLongLong();
            st.WaitNs = f[1].toLongLong();
            st.Slices = f[2].toLongLong();
        }
        st.Policy = sched_getscheduler(pid_t(st.Tid)) & ~SCHED_RESET_ON_FORK;
        r.push_back(st);
    }
    return r;
}

// The threads that carry our stream: the feeder, PortAudio's callback
// thread, the pulse plug-in's mainloop.
enum TCarrier { kFeeder, kCallback, kPulse, kCarriers };
const char* const kCarrierNames[kCarriers] = {"feeder", "callback", "pulse_thread"};

int CarrierOf(const TThreadStat& T)
{
    if (T.Name == "sv-feeder")
        return kFeeder;
    if (T.Tid == GCallbackThread.load())
        return kCallback;
    if (T.Name == "threaded-ml")
        return kPulse;
    return -1;
}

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
        GCallbackThread = 0;
        GLongestPauseNs = 0;
        GLastCallbackNs = 0;
        SetRenderProbe(&CallbackProbe, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the output raised its threads meanwhile
        if (State.range(2) == 0) {
            sched_param normal{};
            for (const TThreadStat& t : ThreadStats())
                if (const int c = CarrierOf(t); c == kCallback || c == kPulse)
                    sched_setscheduler(pid_t(t.Tid), SCHED_OTHER, &normal);
        }
        const std::vector<TThreadStat> before = ThreadStats(), serverBefore = ThreadStats(server.Pid());
        const quint64 underruns = DeviceUnderruns(pulse);
        GLongestPauseNs = 0;
        const std::unique_ptr<QProcess> paplay = server.Play(file, "ref");
        ChannelPlay(split, true);
        paplay->waitForFinished((kSeconds + 30) * 1000);
        const std::vector<TThreadStat> after = ThreadStats(), serverAfter = ThreadStats(server.Pid());
        // The sound server's threads: the worst wait of one, and how many run real-time.
        double serverWorst = 0;
        int serverRealTime = 0;
        for (const TThreadStat& a : serverAfter) {
            serverRealTime += a.Policy == SCHED_FIFO || a.Policy == SCHED_RR;
            for (const TThreadStat& b : serverBefore)
                if (b.Tid == a.Tid && a.Slices > b.Slices)
                    serverWorst = std::max(serverWorst, double(a.WaitNs - b.WaitNs) / 1e3 / double(a.Slices - b.Slices));
        }
        State.counters["server_worst_wait_us_per_wakeup"] = serverWorst;
        State.counters["server_realtime_threads"] = serverRealTime;
        State.counters["server_threads"] = double(serverAfter.size());
        State.counters["ring_underruns"] = double(DeviceUnderruns(pulse) - underruns);
        State.counters["longest_callback_pause_ms"] = double(GLongestPauseNs.load()) / 1e6;
        SetRenderProbe(nullptr, nullptr);
        for (const TThreadStat& a : after) {
            const int c = CarrierOf(a);
            if (c < 0)
                continue;
            for (const TThreadStat& b : before)
                if (b.Tid == a.Tid && a.Slices > b.Slices) {
                    const std::string n = kCarrierNames[c];
                    State.counters[n + "_wait_us_per_wakeup"] =
                        double(a.WaitNs - b.WaitNs) / 1e3 / double(a.Slices - b.Slices);
                    State.counters[n + "_realtime"] = a.Policy == SCHED_FIFO || a.Policy == SCHED_RR;
                }
        }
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
    ->Args({0, 75, 1})
    ->Args({8, 75, 0})
    ->Args({8, 75, 1})
    ->Args({8, 500, 1})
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
