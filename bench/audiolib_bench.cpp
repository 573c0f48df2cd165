// Decode throughput of the audio layer against FFmpeg's own command-line
// decoder on the same 10-minute files, in the same run. Reported per
// format: the layer's time (the benchmark's time), ffmpeg's time and the
// ratio layer / ffmpeg (1.0 = as fast; the goal is at most 1.1).

#include "platform/audiolib/sv_audiolib.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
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

BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
