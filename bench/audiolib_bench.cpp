// File streams of the audio layer on the same 10-minute MP3 and FLAC files:
// 1. Decode throughput against FFmpeg's own command-line decoder, in the
//    same run: the layer's time (the benchmark's time), ffmpeg's time and
//    the ratio layer / ffmpeg (1.0 = as fast; the goal is at most 1.1).
// 2. What the pulling thread does during a whole render through a decode
//    mixer in 20 ms blocks, as an output's feeder pulls: its allocations and
//    file reads, with the file read and decoded ahead (ASYNCFILE: the goal
//    is 0 and 0) and decoded in place (the old way, for comparison).
// 3. A FLAC file played in real time on the null sink while one of its file
//    reads stalls for a second (a network share that hangs), read ahead
//    and, for comparison, decoded in place: the gaps in what the mixer gave
//    (16 frames or more of silence), the output's underruns and the
//    position reached. Goal, read ahead: 0 and 0 while the ring (3 s) lasts.
// 4. MIDI files: the time to open one (its length known) and to seek to its
//    middle, for a one-hour file (a note every half second) and for a small
//    crafted one whose tempo map says 142 years (division 1, the slowest
//    tempo, the end of track after the largest delta). Goal: well under a
//    second each, whatever the file says.

#include "platform/audiolib/sv_audiolib.h"
#include "bench/sv_countingalloc.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool Run(const std::string& Command)
{
    return std::system(Command.c_str()) == 0;
}

std::string Quote(const QString& S)
{
    QString q = S;
    q.replace("'", "'\\''");
    return "'" + q.toStdString() + "'";
}

// The 10-minute fixtures, made once: pink noise, stereo, 44.1 kHz.
const QString& Fixture(const std::string& Kind)
{
    static QTemporaryDir dir;
    static std::map<std::string, QString> files;
    auto it = files.find(Kind);
    if (it != files.end())
        return it->second;
    const QString f = dir.path() + "/ten_minutes." + QString::fromStdString(Kind);
    const std::string codec = Kind == "mp3" ? "-c:a libmp3lame -b:a 192k" : "-c:a flac";
    std::fprintf(stderr, "making %s ...\n", f.toUtf8().constData());
    if (!Run("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=600:c=pink:a=0.25:r=44100' -ac 2 " + codec + " " +
             Quote(f)))
        std::fprintf(stderr, "ffmpeg could not make %s\n", f.toUtf8().constData());
    return files[Kind] = f;
}

double Seconds(Clock::duration D)
{
    return std::chrono::duration<double>(D).count();
}

qint64 DecodeThroughLayer(const QString& File)
{
    using namespace svaudio;
    const THandle h = StreamCreateFile(File, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    if (!h)
        return -1;
    std::vector<float> buf(0x40000 / 4);
    qint64 total = 0;
    for (;;) {
        const int r = ChannelGetData(h, buf.data(), 0x40000);
        if (r <= 0)
            break;
        total += r;
    }
    StreamFree(h);
    return total;
}

void BM_Decode(benchmark::State& State, const std::string& Kind)
{
    const QString file = Fixture(Kind);
    svaudio::Init(0, 44100, 0);
    double layer = 0, ffmpeg = 0;
    qint64 bytes = 0;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        bytes = DecodeThroughLayer(file);
        const auto t1 = Clock::now();
        State.SetIterationTime(Seconds(t1 - t0));
        layer += Seconds(t1 - t0);

        State.PauseTiming();
        const auto f0 = Clock::now();
        Run("ffmpeg -v error -threads 1 -i " + Quote(file) + " -f null -");
        ffmpeg += Seconds(Clock::now() - f0);
        State.ResumeTiming();
    }
    if (bytes <= 0)
        State.SkipWithError("the layer decoded nothing");
    const double n = double(State.iterations());
    State.counters["layer_s"] = layer / n;
    State.counters["ffmpeg_s"] = ffmpeg / n;
    State.counters["ratio"] = ffmpeg > 0 ? layer / ffmpeg : 0;
    State.counters["x_realtime"] = 600.0 / (layer / n);
    State.SetBytesProcessed(qint64(double(bytes) * n));
    std::printf("%s: layer %.3f s, ffmpeg -threads 1 %.3f s, ratio %.3f\n", Kind.c_str(), layer / n, ffmpeg / n,
                ffmpeg > 0 ? layer / ffmpeg : 0.0);
}

QByteArray VarLen(quint32 V)
{
    QByteArray b(1, char(V & 0x7F));
    while (V >>= 7)
        b.prepend(char(0x80 | (V & 0x7F)));
    return b;
}

QByteArray Be(quint32 V, int N)
{
    QByteArray b;
    for (int i = N - 1; i >= 0; --i)
        b.append(char((V >> (8 * i)) & 0xFF));
    return b;
}

// One track of Events (already with their deltas) at Division, with a tempo.
QByteArray OneTrackMidi(int Division, quint32 MicrosPerQuarter, const QByteArray& Events, quint32 EndDelta)
{
    const QByteArray t = VarLen(0) + QByteArray("\xFF\x51\x03", 3) + Be(MicrosPerQuarter, 3) + Events +
                         VarLen(EndDelta) + QByteArray("\xFF\x2F\x00", 3);
    return "MThd" + Be(6, 4) + Be(0, 2) + Be(1, 2) + Be(quint32(Division), 2) + "MTrk" + Be(quint32(t.size()), 4) + t;
}

void BM_MidiOpenAndSeek(benchmark::State& State, bool Crafted)
{
    using namespace svaudio;
    QTemporaryDir dir;
    const QString file = dir.path() + (Crafted ? "/crafted.mid" : "/hour.mid");
    QByteArray smf;
    if (Crafted) {
        smf = OneTrackMidi(1, 0xFFFFFF, VarLen(0) + QByteArray("\x90\x3C\x64", 3) + VarLen(1) + QByteArray("\x80\x3C\x40", 3),
                           0x0FFFFFFF);
    } else {
        // A piano note every half second for an hour, at 120 a minute.
        QByteArray ev = VarLen(0) + QByteArray("\xC0\x00", 2);
        for (int i = 0; i < 7200; ++i)
            ev += VarLen(i ? 240 : 0) + QByteArray("\x90", 1) + char(48 + i % 24) + char(100) + VarLen(240) +
                  QByteArray("\x80", 1) + char(48 + i % 24) + char(64);
        smf = OneTrackMidi(480, 500000, ev, 0);
    }
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(smf) != smf.size()) {
        State.SkipWithError("cannot write the MIDI file");
        return;
    }
    f.close();
    Init(0, 44100, 0);
    double openMs = 0, seekMs = 0, seconds = 0;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        const THandle h = StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        const auto t1 = Clock::now();
        if (!h) {
            State.SkipWithError("no MIDI stream (is a General MIDI sound font installed?)");
            return;
        }
        const qint64 len = ChannelGetLength(h, POS_BYTE);
        seconds = ChannelBytes2Seconds(h, len);
        ChannelSetPosition(h, len / 2 / 8 * 8, POS_BYTE);
        const auto t2 = Clock::now();
        std::vector<float> buf(44100 * 2);
        ChannelGetData(h, buf.data(), quint32(buf.size() * 4));
        StreamFree(h);
        openMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        seekMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        State.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    State.counters["open_ms"] = openMs;
    State.counters["seek_to_middle_ms"] = seekMs;
    State.counters["length_s"] = seconds;
}

BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

thread_local quint64 tlsReads = 0;
void CountRead(const char*)
{
    if (svbench::tlsCounting)
        ++tlsReads;
}

void BM_PullingThreadDuringARender(benchmark::State& State, const std::string& Kind, bool Ahead)
{
    using namespace svaudio;
    const QString file = Fixture(Kind);
    Init(0, 44100, 0);
    SetDevice(0);
    SetFileReadProbe(&CountRead);
    quint64 allocs = 0, reads = 0, blocks = 0;
    std::vector<float> block(882 * 2); // 20 ms
    for (auto _ : State) {
        const THandle mixer = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END);
        const THandle h = StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | (Ahead ? ASYNCFILE : 0));
        if (!mixer || !h || !Mixer_StreamAddChannel(mixer, h, 0)) {
            State.SkipWithError("the stream did not open");
            break;
        }
        // The thread's first pull of a mixer makes its queue of sync facts
        // (an output's feeder makes it before it starts).
        ChannelGetData(mixer, block.data(), quint32(block.size() * 4));
        ++blocks;
        const quint64 a0 = svbench::tlsAllocs, r0 = tlsReads;
        svbench::tlsCounting = true;
        while (ChannelGetData(mixer, block.data(), quint32(block.size() * 4)) > 0)
            ++blocks;
        svbench::tlsCounting = false;
        allocs += svbench::tlsAllocs - a0;
        reads += tlsReads - r0;
        StreamFree(mixer);
        StreamFree(h);
    }
    SetFileReadProbe(nullptr);
    State.counters["blocks"] = double(blocks);
    State.counters["allocs"] = double(allocs);
    State.counters["file_reads"] = double(reads);
    State.counters["allocs_per_block"] = blocks ? double(allocs) / double(blocks) : 0;
    std::printf("%s %s: %llu blocks of 20 ms, %llu allocations, %llu file reads on the pulling thread\n",
                Kind.c_str(), Ahead ? "read ahead" : "decoded in place", (unsigned long long)blocks,
                (unsigned long long)allocs, (unsigned long long)reads);
}

// ---- A stalled file read ----

std::atomic<int> GStallMs{0};
void StallOnce(const char*)
{
    if (const int ms = GStallMs.exchange(0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct TGaps {
    bool Started = false;
    int Run = 0;
    qint64 Frames = 0;
    std::atomic<int> Gaps{0};
    std::atomic<qint64> FirstAt{-1}; // mixer frame of the first gap
};
void FindGaps(svaudio::THandle, svaudio::THandle, void* Buffer, quint32 Length, void* User)
{
    auto* g = static_cast<TGaps*>(User);
    const auto* f = static_cast<const float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i, ++g->Frames) {
        const bool quiet = std::fabs(f[2 * i]) < 1e-4f && std::fabs(f[2 * i + 1]) < 1e-4f;
        g->Started |= !quiet;
        g->Run = quiet ? g->Run + 1 : 0;
        if (g->Started && g->Run == 16 && ++g->Gaps == 1)
            g->FirstAt = g->Frames - 15;
    }
}

void BM_FileReadStall(benchmark::State& State)
{
    using namespace svaudio;
    const QString file = Fixture("flac");
    Init(0, 44100, 0);
    const int sink = AddSinkDevice(SINK_NULL, QString());
    if (!Init(sink, 44100, 0)) {
        State.SkipWithError("the null sink did not open");
        return;
    }
    int gapsSeen = 0;
    qint64 firstGap = -1;
    quint64 underruns = 0;
    double reached = 0;
    for (auto _ : State) {
        SetDevice(0);
        const THandle mixer = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        const bool ahead = State.range(1) != 0;
        const THandle h = StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | (ahead ? ASYNCFILE : 0));
        TGaps gaps;
        if (!mixer || !h || !Mixer_StreamAddChannel(mixer, h, 0) || !ChannelSetDSP(mixer, &FindGaps, &gaps, 0)) {
            State.SkipWithError("the stream did not open");
            break;
        }
        SetDevice(sink);
        const THandle split = Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr);
        ChannelPlay(split, true);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const quint64 before = DeviceUnderruns(sink);
        SetFileReadProbe(&StallOnce);
        GStallMs = int(State.range(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(State.range(0) + 2000));
        SetFileReadProbe(nullptr);
        underruns += DeviceUnderruns(sink) - before;
        gapsSeen += gaps.Gaps.load();
        if (firstGap < 0)
            firstGap = gaps.FirstAt.load();
        reached = ChannelBytes2Seconds(h, ChannelGetPosition(h, POS_BYTE));
        StreamFree(split);
        SetDevice(0);
        StreamFree(mixer);
        StreamFree(h);
    }
    State.counters["gaps"] = gapsSeen;
    State.counters["underruns"] = double(underruns);
    State.counters["position_s"] = reached;
    std::printf("a file read stalled %lld ms, %s: %d gaps (the first at %.3f s), %llu underruns, played to %.2f s of "
                "%.2f s\n",
                (long long)State.range(0), State.range(1) ? "read ahead" : "decoded in place", gapsSeen,
                double(firstGap) / 44100.0, (unsigned long long)underruns, reached,
                double(State.range(0) + 3000) / 1000.0);
    SetDevice(sink);
    Free();
    SetDevice(0);
}

BENCHMARK_CAPTURE(BM_PullingThreadDuringARender, mp3_ahead, std::string("mp3"), true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PullingThreadDuringARender, flac_ahead, std::string("flac"), true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PullingThreadDuringARender, mp3_in_place, std::string("mp3"), false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PullingThreadDuringARender, flac_in_place, std::string("flac"), false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiOpenAndSeek, one_hour, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiOpenAndSeek, crafted, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileReadStall)->Args({1000, 1})->Args({1000, 0})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
