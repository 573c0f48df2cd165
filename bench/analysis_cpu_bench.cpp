// CPU seconds per file of every analysis of the suite, each on its own and
// as its callers run it: the loudness level (alone, with the peak limit, and
// by sample peak), the tempo, Clipvane's point detection after a load
// (silence at both ends and the mix point), the playback engine's full track
// scan (silence, mix point and mix start), Librova's check of a track and
// the four waveform slices of Clipvane read one after another. The files are
// 3-minute tracks (44.1 kHz stereo) as MP3 at 192 kbit/s and as FLAC: 1 s
// of silence, pink noise that fades out over its last 10 s, 2 s of
// silence. Each kind is copied to a set of files that the benchmark goes
// through in turn, so every call opens another file. The files are made
// once (a fixed noise seed) and kept in the temporary folder, so that two
// builds are timed on the same files.
//
// The figure to read is the CPU column (the process's CPU time per file,
// all threads), which holds on a machine shared with other work.

#include "Common/audio/audio_trackscanner.h"
#include "Common/audio/sv_bpm.h"
#include "Common/audio/sv_normalize.h"
#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "clipvane/core/cv_detect.h"
#include "clipvane/core/trackreadthrd.h"
#include "librova/core/thrd_validate.h"
#include "platform/audiolib/sv_audiolib.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr int FilesPerKind = 8;

struct TKind {
    const char* Name;
    const char* Ext;
    QStringList Codec;
};

const TKind Kinds[] = {
    {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"flac", "flac", {"-c:a", "flac"}},
};

QString WorkDir()
{
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/sonvero_bench/analysis");
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

const QStringList& Files(const TKind& Kind)
{
    static std::map<std::string, QStringList> made;
    auto it = made.find(Kind.Name);
    if (it != made.end())
        return it->second;
    const QString dir = WorkDir();
    const QString first = dir + "/" + Kind.Name + "_0." + Kind.Ext;
    if (!QFile::exists(first)) {
        std::fprintf(stderr, "making %s (once) ...\n", qPrintable(first));
        const QString part = first + ".part." + Kind.Ext;
        const int rc = QProcess::execute(
            QStringLiteral("ffmpeg"),
            QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                        "anoisesrc=d=177:c=pink:a=1.0:r=44100:seed=7,afade=t=out:st=167:d=10,adelay=1s:all=1,"
                        "apad=pad_dur=2",
                        "-ac", "2"} +
                Kind.Codec + QStringList{part});
        if (rc != 0 || !QFile::rename(part, first))
            std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(first));
    }
    QStringList list{first};
    for (int i = 1; i < FilesPerKind; ++i) {
        list << dir + "/" + Kind.Name + "_" + QString::number(i) + "." + Kind.Ext;
        if (!QFile::exists(list.back()))
            QFile::copy(first, list.back());
    }
    return made[Kind.Name] = list;
}

using TAnalysis = std::function<double(const QString& FN)>;

void BM_Analysis(benchmark::State& State, const TKind& Kind, const TAnalysis& Analysis)
{
    const QStringList& files = Files(Kind);
    qsizetype i = 0;
    double result = 0;
    for (auto _ : State) {
        result = Analysis(files[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) % files.size();
    }
    State.counters["result"] = result;
    State.SetLabel("per file");
}

double Loudness(const QString& FN, bool Limit)
{
    SetNormalizePeakLimit(Limit);
    double gain = 0;
    CalcLevelR128(FN, -9.0, gain, nullptr);
    return gain;
}

const struct {
    const char* Name;
    TAnalysis Run;
} Analyses[] = {
    {"loudness", [](const QString& FN) { return Loudness(FN, false); }},
    {"loudness_peaklimit", [](const QString& FN) { return Loudness(FN, true); }},
    {"peak",
     [](const QString& FN) {
         double gain = 0;
         CalcLevelPeak(FN, -1.0, gain, nullptr);
         return gain;
     }},
    {"tempo",
     [](const QString& FN) {
         int bpm = 0;
         DetectBPM(FN, bpm, nullptr);
         return double(bpm);
     }},
    {"clipvane_detection", [](const QString& FN) { return DetectPoints(FN, TDetectSettings()).MixSec; }},
    {"engine_trackscan",
     [](const QString& FN) {
         TTrackScanner sc(0.0177827941, 0.0070794578438, 0, 0.19952623, false, 0, 0.63095734);
         return double(sc.Scan(FN, stSilence | stMix | stMixStart).DetectedMixPoint);
     }},
    {"librova_check", [](const QString& FN) { return double(ValidateFile(FN, 5, nullptr).size()); }},
    {"waveform_4_slices",
     [](const QString& FN) {
         double max = 0;
         for (int s = 0; s < kWaveformSlices; ++s)
             max = std::max(max, double(ReadWaveformSlice(FN, s).MaxFileData));
         return max;
     }},
};

void Register()
{
    for (const TKind& k : Kinds)
        for (const auto& a : Analyses)
            benchmark::RegisterBenchmark((std::string("BM_Analysis/") + a.Name + "/" + k.Name).c_str(), BM_Analysis,
                                         k, a.Run)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->MinTime(2.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The check reads each track's tags too: a program folder and data
    // folder of the bench's own.
    QTemporaryDir work;
    const QString appDir = work.path() + "/app/";
    QDir().mkpath(appDir + "Lang/En");
    QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"), appDir + "libsonvero_taglib.so");
    qputenv("XDG_DATA_HOME", (work.path() + "/data").toUtf8());
    TSVTags::InstallTagSettingsHooks();
    InitSettings(appDir, {appDir + "bench"}, QStringLiteral("lang_b.ini"));
    InitTagEditor(0, false);
    svaudio::Init(0, 44100, 0);

    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DoneTagEdit();
    DoneSettings();
    return 0;
}
