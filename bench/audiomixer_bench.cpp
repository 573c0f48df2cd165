// The mixer half of the audio layer under load.
// 1. Output callbacks during a 10-minute render of a decode mixer (two
//    looping FLAC files, 44.1 kHz into 48 kHz) played on a sink, while other
//    threads seek, slide volumes and add and remove syncs: the longest
//    callback and the allocations made inside callbacks (a counting
//    allocator over malloc and operator new). Goal: below 1 ms, 0.
// 2. Mixing throughput: 8 stereo 44.1 kHz sources resampled into a 48 kHz
//    mixer, each with a 4-node envelope, and an equaliser and a compressor
//    on the mix, pulled as a decoding channel, with the allocations made
//    by the pulls. Goal: at least 200x real time on one core, 0.
// 3. Rate conversion, 44.1 <-> 48 kHz, on sines through a mixer: the level
//    at 18 and 20 kHz, SINAD at 1, 10 and 15 kHz, the image (up) or alias
//    (down) of a tone beyond 22.05 kHz, and the CPU time of one converted
//    stereo stream. Goals: within 0.1 dB, at least 120 dB, below -120 dB.

#include "platform/audiolib/sv_audiolib.h"
#include "bench/sv_countingalloc.h"
#include "tests/support/sv_sinefit.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace svaudio;
using svbench::tlsAllocs;
using svbench::tlsCounting;

// ---- Callback probe ----

thread_local Clock::time_point tlsStart;
thread_local quint64 tlsAllocsAtStart = 0;
std::atomic<qint64> GMaxCallbackNs{0};

void KeepMax(std::atomic<qint64>& Max, qint64 V)
{
    qint64 old = Max.load();
    while (V > old && !Max.compare_exchange_weak(old, V)) {
    }
}
std::atomic<quint64> GCallbacks{0}, GCallbackAllocs{0};

void ProbeBefore()
{
    tlsAllocsAtStart = tlsAllocs;
    tlsCounting = true;
    tlsStart = Clock::now();
}

void ProbeAfter()
{
    const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - tlsStart).count();
    tlsCounting = false;
    GCallbackAllocs += tlsAllocs - tlsAllocsAtStart;
    ++GCallbacks;
    KeepMax(GMaxCallbackNs, ns);

}

QString MakeFlac(const QString& Dir, const char* Name, int Seconds)
{
    const QString f = Dir + "/" + Name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(Seconds) +
                            ":c=pink:a=0.2:r=44100' -ac 2 -c:a flac '" + f.toStdString() + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(f));
    return f;
}

void Nop(THandle, THandle, quint32, void*) {}

void BM_CallbackDuringTenMinuteRender(benchmark::State& State)
{
    QTemporaryDir dir;
    const QString a = MakeFlac(dir.path(), "a.flac", 60), b = MakeFlac(dir.path(), "b.flac", 45);
    Init(0, 48000, 0);
    SetDevice(0);
    SetConfig(CONFIG_BUFFER, 100);
    const int sink = AddSinkDevice(SINK_WAV, QString()); // renders without a file
    if (!Init(sink, 48000, 0)) {
        State.SkipWithError("the sink did not open");
        return;
    }
    SetDevice(0);
    const THandle mixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    const THandle fa = StreamCreateFile(a, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | SAMPLE_LOOP);
    const THandle fb = StreamCreateFile(b, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | SAMPLE_LOOP);
    Mixer_StreamAddChannel(mixer, fa, 0);
    Mixer_StreamAddChannel(mixer, fb, 0);
    SetDevice(sink);
    const THandle split = Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr);
    ChannelPlay(split, true);

    std::atomic<bool> stop{false};
    std::atomic<quint64> seeks{0}, slides{0}, syncs{0};
    std::vector<std::thread> others;
    others.emplace_back([&] { // seeks, back to back with short pauses
        std::mt19937 rng(1);
        const qint64 len = ChannelGetLength(fa, POS_BYTE);
        while (!stop) {
            ChannelSetPosition(fa, qint64(rng() % quint64(len / 8)) * 8, POS_BYTE);
            ++seeks;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    others.emplace_back([&] { // volume slides on a source and on the split
        bool up = false;
        while (!stop) {
            ChannelSlideAttribute(fb, ATTRIB_VOL, up ? 1.0f : 0.2f, 300);
            ChannelSetAttribute(split, ATTRIB_VOL, up ? 1.0f : 0.8f);
            up = !up;
            ++slides;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    others.emplace_back([&] { // syncs set and removed while playing
        std::mt19937 rng(2);
        while (!stop) {
            const THandle s = ChannelSetSync(fb, SYNC_POS, qint64(rng() % 1000000) * 8, &Nop, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ChannelRemoveSync(fb, s);
            ++syncs;
        }
    });

    // The callback thread runs at real-time priority, as an output's does
    // (where allowed), so a busy machine's other work does not preempt it.
    sched_param prio{};
    prio.sched_priority = 50;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &prio) == 0;
    SetRenderProbe(&ProbeBefore, &ProbeAfter);
    const quint32 total = 48000 * 600;
    double seconds = 0;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        for (quint32 done = 0; done < total; done += 48000)
            SinkRender(sink, 48000);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        State.SetIterationTime(seconds);
    }
    SetRenderProbe(nullptr, nullptr);
    prio.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &prio);
    stop = true;
    for (auto& t : others)
        t.join();
    const double maxMs = double(GMaxCallbackNs.load()) / 1e6;
    const double allocsPerCallback = double(GCallbackAllocs.load()) / double(std::max<quint64>(1, GCallbacks.load()));
    State.counters["max_callback_ms"] = maxMs;
    State.counters["allocs_per_callback"] = allocsPerCallback;
    State.counters["underruns"] = double(DeviceUnderruns(sink));
    std::printf("10-minute render in %.1f s: %llu callbacks (%s), longest %.3f ms, %llu "
                "allocations in callbacks (%.3f per callback), %llu underruns; meanwhile %llu seeks, %llu slides, "
                "%llu syncs set and removed\n",
                seconds, (unsigned long long)GCallbacks.load(), realtime ? "real-time priority" : "normal priority",
                maxMs, (unsigned long long)GCallbackAllocs.load(),
                allocsPerCallback, (unsigned long long)DeviceUnderruns(sink), (unsigned long long)seeks.load(),
                (unsigned long long)slides.load(), (unsigned long long)syncs.load());
    SetDevice(sink);
    Free();
    SetDevice(0);
    StreamFree(mixer);
    StreamFree(fa);
    StreamFree(fb);
}

// ---- Throughput ----

struct TNoise {
    std::vector<float> Data; // 1 s, stereo
    size_t At = 0;
};

quint32 NoiseProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* n = static_cast<TNoise*>(User);
    auto* out = static_cast<float*>(Buffer);
    size_t want = Length / 4, done = 0;
    while (done < want) {
        const size_t k = std::min(want - done, n->Data.size() - n->At);
        std::memcpy(out + done, n->Data.data() + n->At, k * 4);
        done += k;
        n->At = (n->At + k) % n->Data.size();
    }
    return Length;
}

void BM_MixEightSources(benchmark::State& State)
{
    Init(0, 48000, 0);
    SetDevice(0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    std::vector<TNoise> noise(8);
    for (TNoise& n : noise) {
        n.Data.resize(44100 * 2);
        for (float& v : n.Data)
            v = dist(rng);
    }
    const THandle mixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    for (TNoise& n : noise) {
        const THandle h = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &NoiseProc, &n);
        Mixer_StreamAddChannel(mixer, h, STREAM_AUTOFREE);
        const qint64 s = 48000 * 8;
        const TMixerNode env[4] = {{0, 0.0f}, {s * 5, 1.0f}, {s * 50, 1.0f}, {s * 60, 0.2f}};
        Mixer_ChannelSetEnvelope(h, MIXER_ENV_VOL, env, 4);
    }
    const THandle eq = ChannelSetFX(mixer, FX_PEAKEQ, 10);
    for (int b = 0; b < 10; ++b) {
        TFXPeakEq band;
        band.lBand = b;
        band.fCenter = 31.25f * float(1 << b);
        band.fBandwidth = 1;
        band.fGain = float(b % 3) - 1;
        FXSetParameters(eq, &band);
    }
    const THandle comp = ChannelSetFX(mixer, FX_COMPRESSOR2, 5);
    TFXCompressor2 c;
    c.fThreshold = -12;
    c.fRatio = 3;
    FXSetParameters(comp, &c);
    std::vector<float> buf(4096 * 2);
    const qint64 seconds = 60;
    // The thread's first pull makes its queue of sync facts, as an output's
    // feeder does before it starts.
    ChannelGetData(mixer, buf.data(), quint32(buf.size() * 4));
    quint64 pulls = 0;
    tlsAllocs = 0;
    for (auto _ : State) {
        for (qint64 done = 0; done < 48000 * seconds; done += 4096, ++pulls) {
            tlsCounting = true;
            benchmark::DoNotOptimize(ChannelGetData(mixer, buf.data(), quint32(buf.size() * 4)));
            tlsCounting = false;
        }
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(seconds) * double(State.iterations()), benchmark::Counter::kIsRate);
    State.counters["allocs_per_pull"] = double(tlsAllocs) / double(std::max<quint64>(1, pulls));
    StreamFree(mixer);
}

// ---- Rate conversion ----

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct TSineSource {
    double Freq;
    double Rate;
    qint64 N = 0;
};

quint32 SineSourceProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* s = static_cast<TSineSource*>(User);
    auto* f = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i, ++s->N)
        f[2 * i] = f[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * s->Freq * double(s->N) / s->Rate));
    return Length;
}

// Seconds of a 0.5 sine of Freq at From, through a mixer at To (Freq 0:
// noise from a table, which costs next to nothing to make); *PullCpu: the
// CPU time of the pulls alone.
std::vector<float> Converted(quint32 From, quint32 To, double Freq, double Seconds, double* PullCpu = nullptr)
{
    TSineSource src{Freq, double(From)};
    TNoise noise;
    noise.Data.resize(size_t(From) * 2);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& v : noise.Data)
        v = Freq > 0 ? 0.0f : dist(rng);
    const THandle mixer = Mixer_StreamCreate(To, 2, STREAM_DECODE | SAMPLE_FLOAT);
    const THandle h = Freq > 0 ? StreamCreate(From, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineSourceProc, &src)
                               : StreamCreate(From, 2, STREAM_DECODE | SAMPLE_FLOAT, &NoiseProc, &noise);
    Mixer_StreamAddChannel(mixer, h, STREAM_AUTOFREE);
    std::vector<float> out(size_t(double(To) * Seconds) * 2);
    const double t0 = ThreadCpuSeconds();
    for (size_t done = 0; done < out.size();) {
        const quint32 want = quint32(std::min<size_t>(out.size() - done, 8192)) * 4;
        const int got = ChannelGetData(mixer, out.data() + done, want);
        if (got <= 0)
            break;
        done += size_t(got) / 4;
    }
    if (PullCpu)
        *PullCpu = ThreadCpuSeconds() - t0;
    StreamFree(mixer);
    return out;
}

void BM_RateConversion(benchmark::State& State)
{
    Init(0, 48000, 0);
    SetDevice(0);
    const quint32 from = quint32(State.range(0)), to = quint32(State.range(1));
    const double beyond = from < to ? 21000 : 23000; // its image or alias lies at 44.1 kHz minus it
    double cpu = 0;
    for (auto _ : State) {
        double pull = 0;
        benchmark::DoNotOptimize(Converted(from, to, 0, 60, &pull).data());
        State.SetIterationTime(pull);
        cpu += pull;
    }
    State.counters["x_realtime_cpu"] = 60.0 * double(State.iterations()) / cpu;
    auto fit = [&](double Freq, double At) {
        const std::vector<float> x = Converted(from, to, Freq, 1.5);
        return svtest::FitSine(x, 2, 0, long(to) / 4, long(to), At, to);
    };
    const double at18 = svtest::Db(fit(18000, 18000).Amp / 0.5), at20 = svtest::Db(fit(20000, 20000).Amp / 0.5);
    const double s1 = fit(1000, 1000).SinadDb(), s10 = fit(10000, 10000).SinadDb(), s15 = fit(15000, 15000).SinadDb();
    const double image = svtest::Db(fit(beyond, 44100 - beyond).Amp / 0.5);
    State.counters["dB_at_18k"] = at18;
    State.counters["dB_at_20k"] = at20;
    State.counters["SINAD_1k"] = s1;
    State.counters["SINAD_10k"] = s10;
    State.counters["SINAD_15k"] = s15;
    State.counters[from < to ? "image_dB" : "alias_dB"] = image;
    std::printf("%u -> %u Hz: %+.3f dB at 18 kHz, %+.3f dB at 20 kHz; SINAD %.1f / %.1f / %.1f dB at 1 / 10 / 15 kHz; "
                "%s of %.0f Hz at %.0f Hz: %.1f dB\n",
                from, to, at18, at20, s1, s10, s15, from < to ? "image" : "alias", beyond, 44100 - beyond, image);
}

BENCHMARK(BM_CallbackDuringTenMinuteRender)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixEightSources)->Iterations(3)->Unit(benchmark::kMillisecond);
// Iteration time: the CPU time of pulling 60 s of one converted stereo stream.
BENCHMARK(BM_RateConversion)->Args({44100, 48000})->Args({48000, 44100})->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
