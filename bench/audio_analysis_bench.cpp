// Analysis costs per file: GetMediaDuration (no cache hooks) and a full
// track-scanner run (silence, mix point, mix start), on generated files of
// 10 seconds and of broadcast length (5 minutes): low bit-rate mono MP3 in
// CBR, VBR with a Xing header and VBR without one (which is prescanned to
// learn its length), and FLAC. Each kind is copied to a set of files that the
// benchmark goes through in turn, so every call opens another file.
// The same scan on MIDI files, whose every seek renders from the tick before
// the target: a piano phrase in the first seconds and then only a tempo map
// (a tempo change each beat) to 10 minutes and to an hour, and a 44-byte
// crafted file whose end of track lies at the 24-hour cap (one note, division
// 1, the slowest tempo). Goal: a cost by what is rendered (well under a
// second for the crafted file), not by the nominal length.

#include "Common/audio/audio_duration.h"
#include "Common/audio/audio_trackscanner.h"
#include "platform/audiolib/sv_audiolib.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr int FilesPerKind = 25;

struct TKind {
    const char* Name;
    const char* Ext;
    const char* Codec;
};

const TKind Kinds[] = {
    {"mp3_cbr", "mp3", "-c:a libmp3lame -b:a 64k"},
    {"mp3_vbr_xing", "mp3", "-c:a libmp3lame -q:a 7"},
    {"mp3_vbr_noxing", "mp3", "-c:a libmp3lame -q:a 7 -write_xing 0"},
    {"flac", "flac", "-c:a flac"},
};

std::string Quote(const QString& S)
{
    QString q = S;
    q.replace("'", "'\\''");
    return "'" + q.toStdString() + "'";
}

// FilesPerKind copies of one file of Kind lasting Seconds: 1 s of silence,
// pink noise, 2 s of silence; 22.05 kHz mono.
const QStringList& Files(const TKind& Kind, int Seconds)
{
    static QTemporaryDir dir;
    static std::map<std::string, QStringList> made;
    const std::string key = std::string(Kind.Name) + "_" + std::to_string(Seconds);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QString first = dir.path() + "/" + QString::fromStdString(key) + "_0." + Kind.Ext;
    std::fprintf(stderr, "making %s ...\n", first.toUtf8().constData());
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(Seconds - 3) +
                            ":c=pink:a=0.25:r=22050,adelay=1s:all=1,apad=pad_dur=2' -ac 1 " + Kind.Codec + " " +
                            Quote(first);
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "ffmpeg could not make %s\n", first.toUtf8().constData());
    QStringList list{first};
    for (int i = 1; i < FilesPerKind; ++i) {
        const QString f = dir.path() + "/" + QString::fromStdString(key) + "_" + QString::number(i) + "." + Kind.Ext;
        QFile::copy(first, f);
        list << f;
    }
    return made[key] = list;
}

void BM_MediaDuration(benchmark::State& State, const TKind& Kind, int Seconds)
{
    svaudio::Init(0, 44100, 0);
    const QStringList& files = Files(Kind, Seconds);
    qsizetype i = 0;
    qint64 ms = 0;
    for (auto _ : State) {
        ms = GetMediaDuration(files[i], -1);
        benchmark::DoNotOptimize(ms);
        i = (i + 1) % files.size();
    }
    State.counters["duration_ms"] = double(ms);
    State.SetLabel("per file");
}

void BM_TrackScan(benchmark::State& State, const TKind& Kind, int Seconds)
{
    svaudio::Init(0, 44100, 0);
    const QStringList& files = Files(Kind, Seconds);
    qsizetype i = 0;
    TTrackScanData d;
    for (auto _ : State) {
        // The playback engine's settings: -40 dB silence, mix at -20 dB.
        TTrackScanner sc(0.01, 0.01, 0, 0.1, false, 0, 0.01);
        d = sc.Scan(files[i], stSilence | stMix | stMixStart);
        benchmark::DoNotOptimize(d);
        i = (i + 1) % files.size();
    }
    State.counters["start_s"] = d.start_sec;
    State.counters["end_s"] = d.end_sec;
    State.counters["mix_ms"] = double(d.DetectedMixPoint);
    State.SetLabel("per file, silence + mix + mix start");
}

QByteArray Be(quint32 V, int N)
{
    QByteArray b;
    for (int i = N - 1; i >= 0; --i)
        b.append(char((V >> (8 * i)) & 0xFF));
    return b;
}

QByteArray VarLen(quint32 V)
{
    QByteArray b(1, char(V & 0x7F));
    while (V >>= 7)
        b.prepend(char(0x80 | (V & 0x7F)));
    return b;
}

QByteArray OneTrackMidi(int Division, const QByteArray& Events, quint32 EndDelta)
{
    const QByteArray t = Events + VarLen(EndDelta) + QByteArray("\xFF\x2F\x00", 3);
    return "MThd" + Be(6, 4) + Be(0, 2) + Be(1, 2) + Be(quint32(Division), 2) + "MTrk" + Be(quint32(t.size()), 4) + t;
}

QByteArray TempoEvent(quint32 Delta, quint32 Micros)
{
    return VarLen(Delta) + QByteArray("\xFF\x51\x03", 3) + Be(Micros, 3);
}

// Minutes > 0: the phrase and the tempo map; 0: the crafted file.
QString MidiFile(int Minutes)
{
    static QTemporaryDir dir;
    const QString f = dir.path() + "/" + QString::number(Minutes) + ".mid";
    if (QFile::exists(f))
        return f;
    QByteArray smf;
    if (Minutes == 0) {
        smf = OneTrackMidi(1, TempoEvent(0, 0xFFFFFF) + VarLen(0) + QByteArray("\x90\x3C\x64", 3) + VarLen(1) +
                                  QByteArray("\x80\x3C\x40", 3),
                           0x0FFFFFFF);
    } else {
        QByteArray ev = TempoEvent(0, 500000) + VarLen(0) + QByteArray("\xC0\x00", 2);
        for (int i = 0; i < 8; ++i)
            ev += VarLen(0) + QByteArray("\x90", 1) + char(60 + i) + char(100) + VarLen(240) +
                  QByteArray("\x80", 1) + char(60 + i) + char(64);
        // Beats of 480 ticks at 120 a minute, alternating with 121.
        for (int beat = 8; beat < Minutes * 120; ++beat)
            ev += TempoEvent(beat == 8 ? 480 * 4 : 480, beat % 2 ? 495868 : 500000);
        smf = OneTrackMidi(480, ev, 0);
    }
    QFile out(f);
    if (!out.open(QIODevice::WriteOnly) || out.write(smf) != smf.size())
        return QString();
    return f;
}

void BM_TrackScanMidi(benchmark::State& State, int Minutes)
{
    svaudio::Init(0, 44100, 0);
    const QString file = MidiFile(Minutes);
    TTrackScanData d;
    for (auto _ : State) {
        TTrackScanner sc(0.01, 0.01, 0, 0.1, false, 0, 0.01);
        d = sc.Scan(file, stSilence | stMix | stMixStart);
        benchmark::DoNotOptimize(d);
    }
    if (d.length_bytes <= 0)
        State.SkipWithError("no MIDI stream (is a General MIDI sound font installed?)");
    State.counters["length_s"] = d.length_sec;
    State.counters["start_s"] = d.start_sec;
    State.counters["end_s"] = d.end_sec;
    State.counters["mix_ms"] = double(d.DetectedMixPoint);
    State.SetLabel("per file, silence + mix + mix start");
}

void Register()
{
    for (const TKind& k : Kinds) {
        for (int sec : {10, 300}) {
            const std::string suffix = std::string(k.Name) + (sec == 10 ? "/10s" : "/5min");
            benchmark::RegisterBenchmark(("BM_MediaDuration/" + suffix).c_str(), BM_MediaDuration, k, sec)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_TrackScan/" + suffix).c_str(), BM_TrackScan, k, sec)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const auto& [name, minutes] : {std::pair{"10min_tempo_map", 10}, {"1h_tempo_map", 60}, {"crafted_24h", 0}})
        benchmark::RegisterBenchmark((std::string("BM_TrackScanMidi/") + name).c_str(), BM_TrackScanMidi, minutes)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
