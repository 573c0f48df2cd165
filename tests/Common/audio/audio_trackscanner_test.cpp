#include "Common/audio/audio_trackscanner.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/platform/audiolib/sv_midifixtures.h"
#include "tests/support/sv_floatwav.h"

#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace svaudio;

namespace {

// Fixtures shared by the suite, made once with sox.
class ScanFiles {
public:
    static ScanFiles& Get()
    {
        static ScanFiles f;
        return f;
    }
    QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }
    QString Dir() const { return FDir.path(); }

    // 1 s silence, 5 s of a 440 Hz sine at -6 dBFS, 2 s silence; 44.1 kHz
    // stereo.
    QString Gaps;
    // 3 s of digital silence.
    QString Silent;
    // Noise from the first sample to the end, 2 s.
    QString Noise;
    // 180 s: 10 s silence, a tone to 175 s, 5 s silence; 8 kHz mono 16-bit
    // (2.88 MB, above the prescan limit).
    QString Long;
    // A loud tone for 5 s, then 70 s of a tone at -40 dBFS, then 2 s of
    // silence; 8 kHz mono.
    QString QuietTail;

private:
    ScanFiles()
    {
        Gaps = Path("gaps.wav");
        Sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", Gaps, "synth", "5", "sine", "440", "gain", "-6", "pad",
             "1", "2"});
        Silent = Path("silent.wav");
        Sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", Silent, "trim", "0", "3"});
        Noise = Path("noise.wav");
        Sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", Noise, "synth", "2", "whitenoise", "gain", "-3"});
        Long = Path("long.wav");
        Sox({"-D", "-n", "-r", "8000", "-c", "1", "-b", "16", Long, "synth", "165", "sine", "300", "gain", "-6",
             "pad", "10", "5"});
        const QString loud = Path("loud.wav"), quiet = Path("quiet.wav");
        Sox({"-D", "-n", "-r", "8000", "-c", "1", "-b", "16", loud, "synth", "5", "sine", "300", "gain", "-6"});
        Sox({"-D", "-n", "-r", "8000", "-c", "1", "-b", "16", quiet, "synth", "70", "sine", "300", "gain", "-40",
             "pad", "0", "2"});
        QuietTail = Path("quiettail.wav");
        Sox({"-D", loud, quiet, QuietTail});
    }
    static void Sox(const QStringList& Args) { svtest::RunTool("sox", Args); }
    QTemporaryDir FDir;
};

// ffmpeg's silencedetect over File at Noise (linear) with a minimum length
// of 10 ms: the first "silence_end" and the last "silence_start".
struct TSilenceDetect {
    double FirstEnd = -1;
    double LastStart = -1;
    // A file that ends in silence: where the decode ends.
    double LastEnd = -1;
};

TSilenceDetect FfmpegSilenceDetect(const QString& File, double Noise)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ffmpeg", {"-v", "info", "-nostats", "-i", File, "-af",
                       QString("silencedetect=noise=%1:d=0.01").arg(Noise, 0, 'g', 10), "-f", "null", "-"});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    TSilenceDetect r;
    static const QRegularExpression endRe(R"(silence_end: ([0-9.]+))"), startRe(R"(silence_start: ([0-9.]+))");
    auto ends = endRe.globalMatch(out);
    if (ends.hasNext())
        r.FirstEnd = ends.peekNext().captured(1).toDouble();
    while (ends.hasNext())
        r.LastEnd = ends.next().captured(1).toDouble();
    for (auto it = startRe.globalMatch(out); it.hasNext();)
        r.LastStart = it.next().captured(1).toDouble();
    return r;
}

class TrackScannerTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }
    static double BlockSec(int Rate, int Chans) { return double(TTrackScanner::BlockBytes) / (Rate * Chans * 4.0); }
};

TEST_F(TrackScannerTest, SilenceAgreesWithFfmpegSilenceDetect)
{
    const QString f = ScanFiles::Get().Gaps;
    for (double thr : {0.001, 0.01, 0.1}) {
        TTrackScanner sc(thr, thr, 0, thr, false, 0, thr);
        const TTrackScanData d = sc.Scan(f, stSilence | stMix | stMixStart);
        const TSilenceDetect ref = FfmpegSilenceDetect(f, thr);
        ASSERT_GT(ref.FirstEnd, 0) << thr;
        ASSERT_GT(ref.LastStart, 0) << thr;
        const double block = BlockSec(44100, 2);
        EXPECT_EQ(d.ScanError, 0);
        EXPECT_NEAR(d.length_sec, 8.0, 1e-9);
        EXPECT_EQ(d.length_bytes, 8 * 44100 * 8);
        EXPECT_EQ(d.PrescannedLength, d.length_bytes); // small file: always prescanned
        // The start is where the sound begins, less 25 ms.
        EXPECT_NEAR(d.start_sec + 0.025, ref.FirstEnd, block) << thr;
        EXPECT_NEAR(d.start_sec, 0.975, 0.005) << thr;
        EXPECT_EQ(d.start_bytes % 8, 0);
        EXPECT_NEAR(d.length_sec - d.end_sec, ref.LastStart, block) << thr;
        EXPECT_NEAR(d.end_sec, 2.0, 0.005) << thr;
        EXPECT_NEAR(double(d.DetectedMixPoint), 2000.0, 5.0) << thr;
        EXPECT_NEAR(double(d.DetectedMixStartPoint), 1000.0, 5.0) << thr;
    }
}

TEST_F(TrackScannerTest, MixStartDoesNotDependOnTheScansBefore)
{
    const QString f = ScanFiles::Get().Gaps;
    TTrackScanner alone(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    const qint64 ref = alone.Scan(f, stMixStart).DetectedMixStartPoint;
    EXPECT_NEAR(double(ref), 1000.0, 5.0);
    for (TTrackScanType t : {TTrackScanType(stSilence | stMixStart), TTrackScanType(stMix | stMixStart),
                             TTrackScanType(stSilence | stMix | stMixStart)}) {
        TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
        EXPECT_EQ(sc.Scan(f, t).DetectedMixStartPoint, ref) << int(t);
    }

    // A channel of the caller's, left near its end: the same answers.
    const THandle h = StreamCreateFile(f, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | STREAM_PRESCAN);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(ChannelSetPosition(h, ChannelGetLength(h, POS_BYTE) - 4096, POS_BYTE));
    {
        TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
        sc.SetChannel(h);
        const TTrackScanData d = sc.Scan(f, stSilence | stMixStart);
        EXPECT_EQ(d.DetectedMixStartPoint, ref);
        EXPECT_NEAR(d.start_sec, 0.975, 0.005);
        EXPECT_EQ(d.PrescannedLength, d.length_bytes);
    }
    // The scanner left the caller's channel open.
    EXPECT_TRUE(ChannelSetPosition(h, 0, POS_BYTE));
    EXPECT_TRUE(StreamFree(h));
}

TEST_F(TrackScannerTest, SilentAndFullFiles)
{
    auto& files = ScanFiles::Get();
    TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    const TTrackScanData silent = sc.Scan(files.Silent, stSilence | stMix | stMixStart);
    EXPECT_NEAR(silent.start_sec, 3.0 - 0.025, 1.0 / 44100); // 25 ms in whole frames
    EXPECT_EQ(silent.end_sec, 0.0);
    EXPECT_EQ(silent.end_bytes, 0);
    EXPECT_EQ(silent.DetectedMixPoint, 3000); // no sound: the whole file lies in the window
    EXPECT_EQ(silent.DetectedMixStartPoint, 3000);

    const TTrackScanData noise = sc.Scan(files.Noise, stSilence | stMix | stMixStart);
    EXPECT_EQ(noise.start_bytes, 0);
    EXPECT_EQ(noise.start_sec, 0.0);
    EXPECT_LT(noise.end_sec, 0.001);
    EXPECT_LE(noise.DetectedMixPoint, 1);
    EXPECT_EQ(noise.DetectedMixStartPoint, 0);
}

TEST_F(TrackScannerTest, GivenPointsAreKept)
{
    const QString f = ScanFiles::Get().Long;
    TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    sc.SetStartSec(0);
    sc.SetEndSec(170);
    const TTrackScanData d = sc.Scan(f, stSilence);
    EXPECT_EQ(d.start_sec, 0.0);
    EXPECT_EQ(d.start_bytes, -1);
    EXPECT_NEAR(d.end_sec, 10.0, 1e-9);
    EXPECT_EQ(d.end_bytes, -1);
    EXPECT_NEAR(d.length_sec, 180.0, 1e-9);

    // Only the end given: the start is measured, the end kept.
    sc.SetStartSec(-1);
    const TTrackScanData m = sc.Scan(f, stSilence | stMix);
    EXPECT_NEAR(m.start_sec, 9.975, 0.005);
    EXPECT_NEAR(m.end_sec, 10.0, 1e-9);
    EXPECT_EQ(m.end_bytes, -1);
    // The mix scan looks before the given end: the tone runs past 170 s.
    EXPECT_EQ(m.DetectedMixPoint, 10000);

    // An end point past the file leaves nothing to cut.
    sc.SetEndSec(200);
    EXPECT_EQ(sc.Scan(f, stSilence).end_sec, 0.0);
}

TEST_F(TrackScannerTest, LongFilesArePrescannedOnlyWhenAsked)
{
    const QString f = ScanFiles::Get().Long;
    for (bool prescan : {false, true}) {
        TTrackScanner sc(0.01, 0.01, 0, 0.01, prescan, 0, 0.01);
        const TTrackScanData d = sc.Scan(f, stSilence | stMix);
        EXPECT_EQ(d.PrescannedLength, prescan ? d.length_bytes : -1) << prescan;
        EXPECT_EQ(d.length_bytes, 180 * 8000 * 4);
        EXPECT_NEAR(d.start_sec, 9.975, 0.005) << prescan;
        EXPECT_NEAR(d.end_sec, 5.0, 0.005) << prescan;
        EXPECT_NEAR(double(d.DetectedMixPoint), 5000.0, 5.0) << prescan;
    }
}

TEST_F(TrackScannerTest, MissingFileGivesZeros)
{
    TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    sc.SetEndSec(170);
    const TTrackScanData d = sc.Scan(ScanFiles::Get().Path("missing.wav"), stSilence | stMix | stMixStart);
    EXPECT_EQ(d.start_sec, 0.0);
    EXPECT_EQ(d.end_sec, 0.0);
    EXPECT_EQ(d.start_bytes, 0);
    EXPECT_EQ(d.end_bytes, -1);
    EXPECT_EQ(d.length_bytes, 0);
    EXPECT_EQ(d.length_sec, 0.0);
    EXPECT_EQ(d.PrescannedLength, -1);
    EXPECT_EQ(d.DetectedMixPoint, -1);
    EXPECT_EQ(d.DetectedMixStartPoint, 0);
    EXPECT_EQ(d.ScanError, 0);
}

TEST_F(TrackScannerTest, MixPointWindowIsTheLastMinute)
{
    // The quiet tail lies below the mix threshold and above the end one.
    TTrackScanner sc(0.001, 0.001, 0, 0.1, false, 0, 0.1);
    const TTrackScanData d = sc.Scan(ScanFiles::Get().QuietTail, stSilence | stMix);
    EXPECT_NEAR(d.end_sec, 2.0, 0.005);
    EXPECT_NEAR(double(d.DetectedMixPoint), 62000.0, 2.0);

    // Without the silence scan the window ends at the file's end.
    const TTrackScanData m = sc.Scan(ScanFiles::Get().QuietTail, stMix);
    EXPECT_NEAR(double(m.DetectedMixPoint), 60000.0, 1.0);
}

TEST_F(TrackScannerTest, TheMixScanInTheEndScansWalkFindsWhatAWalkOfItsOwnFinds)
{
    // Asked together, the mix scan goes on in the end scan's walk back over
    // the tail (its blocks counted from the file's end); alone, with the
    // same end of sound given, it walks back from that end of sound. Both
    // must land on the same point, also when the point lies several blocks
    // further back or outside the window.
    auto& files = ScanFiles::Get();
    const struct {
        QString File;
        double Silence, Mix;
    } cases[] = {
        {files.Gaps, 0.01, 0.01},  {files.Gaps, 0.001, 0.45}, {files.Long, 0.01, 0.3},
        {files.QuietTail, 0.001, 0.1}, {files.Noise, 0.01, 0.5},
        // The quiet tail counts as silence but lies above the mix level:
        // the mix scan must not take it from the block where the end was
        // found.
        {files.QuietTail, 0.1, 0.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QFileInfo(c.File).fileName().toStdString() + " mix " + std::to_string(c.Mix));
        TTrackScanner together(c.Silence, c.Silence, 0, c.Mix, false, 0, 0);
        const TTrackScanData d = together.Scan(c.File, stSilence | stMix);
        ASSERT_EQ(d.ScanError, 0);
        ASSERT_GE(d.DetectedMixPoint, 0);
        TTrackScanner alone(c.Silence, c.Silence, 0, c.Mix, false, 0, 0);
        alone.SetEndSec(d.length_sec - d.end_sec);
        const TTrackScanData m = alone.Scan(c.File, stMix);
        EXPECT_EQ(m.ScanError, 0);
        EXPECT_EQ(m.DetectedMixPoint, d.DetectedMixPoint);
    }
}

TEST_F(TrackScannerTest, GainScalesEveryComparison)
{
    // The sine of the gaps file peaks at 0.5: above 0.6 only with gain. The
    // limit of -50..50 dB holds for the sum of the two gains given at
    // creation, and not for a later level.
    const struct {
        double ReplayGain, PlaybackLevel, Level;
        bool Loud;
    } cases[] = {
        {0, 0, 0, false},    {6, 0, 0, true},     {0, -6, 0, false},  {3, 3, 0, true},
        {100, -95, 0, true}, {-60, 0, 55, true},  {60, 0, -55, false}, {0, 0, 6, true},
    };
    for (const auto& c : cases) {
        TTrackScanner sc(0.6, 0.6, c.ReplayGain, 0.6, false, c.PlaybackLevel, 0.6);
        if (c.Level != 0)
            sc.SetLevel(c.Level);
        const TTrackScanData d = sc.Scan(ScanFiles::Get().Gaps, stSilence | stMixStart);
        if (c.Loud) {
            EXPECT_LT(d.start_sec, 1.0) << c.ReplayGain << " " << c.PlaybackLevel << " " << c.Level;
            EXPECT_NEAR(double(d.DetectedMixStartPoint), 1000.0, 5.0);
        } else {
            EXPECT_NEAR(d.start_sec, 8.0 - 0.025, 1.0 / 44100) << c.ReplayGain << " " << c.PlaybackLevel << " " << c.Level;
        }
    }
}

TEST_F(TrackScannerTest, HeaderLengthTooLongIsCorrected)
{
    auto& files = ScanFiles::Get();
    // A header-less VBR MP3 whose quiet first frame makes the header length
    // far too long: a stream opened without prescan cannot seek where that
    // length says the end is. The scan learns the real length instead of
    // reporting no silence.
    const QString src = files.Path("vbrsrc.wav");
    ASSERT_TRUE(svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", "4",
                                        "whitenoise", "gain", "-6", "pad", "1", "2"}));
    const QString mp3 = svtest::Encode(src, files.Dir(), "noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "0",
                                                                        "-write_xing", "0"});
    const double real = double(svtest::FfmpegF32(mp3).size()) / 2 / 44100;
    for (TTrackScanType t : {TTrackScanType(stSilence), TTrackScanType(stMix)}) {
        const THandle h = StreamCreateFile(mp3, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_NE(h, 0u);
        ASSERT_GT(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), real + 1.0);
        TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
        sc.SetChannel(h);
        const TTrackScanData d = sc.Scan(mp3, t);
        EXPECT_EQ(d.ScanError, 0) << int(t);
        EXPECT_NEAR(d.length_sec, real, 1e-6) << int(t);
        if (t == stSilence) {
            EXPECT_NEAR(d.start_sec, 1.0, 0.1);
            EXPECT_NEAR(d.end_sec, 2.0, 0.1);
        } else {
            EXPECT_NEAR(double(d.DetectedMixPoint), 2000.0, 100.0);
        }
        StreamFree(h);
    }
}

// The Xing header's frame count of an MP3 divided by two; false when the
// file has none.
bool HalveXingFrameCount(const QString& File)
{
    QByteArray b = svtest::ReadFileBytes(File);
    qsizetype i = b.indexOf("Xing");
    if (i < 0 || i > 65536)
        i = b.indexOf("Info");
    if (i < 0 || i > 65536 || i + 12 > b.size() || !(qFromBigEndian<quint32>(b.constData() + i + 4) & 1))
        return false;
    const quint32 frames = qFromBigEndian<quint32>(b.constData() + i + 8);
    qToBigEndian<quint32>(frames / 2, b.data() + i + 8);
    svtest::WriteFileBytes(File, b);
    return true;
}

// An MP3 over the prescan limit whose header gives a length that is too
// short: without a frame count the length is estimated from the first
// frames' bit rate, and a frame count can be wrong. The scan confirms the
// end and measures the end silence and mix point where they really are.
struct TShortHeaderCase {
    const char* Name;
    QStringList Codec;
    bool HalveFrameCount;
};

class ShortHeaderTest : public TrackScannerTest, public ::testing::WithParamInterface<TShortHeaderCase> {};

TEST_P(ShortHeaderTest, LengthIsConfirmedAtTheHeadersEnd)
{
    const TShortHeaderCase& c = GetParam();
    QTemporaryDir dir;
    // 220 s, about 4 MB: dense noise first, so that an estimate from the
    // first frames comes out short, then a tone, then 10 s of silence.
    const QString src = dir.path() + "/src.wav";
    ASSERT_TRUE(svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", "180",
                                        "whitenoise", "gain", "-6", ":", "synth", "30", "sine", "440", "gain",
                                        "-12", ":", "trim", "0", "10"}));
    const QString mp3 = svtest::Encode(src, dir.path(), QString(c.Name) + ".mp3",
                                       QStringList{"-c:a", "libmp3lame", "-q:a", "0"} + c.Codec);
    if (c.HalveFrameCount) {
        ASSERT_TRUE(HalveXingFrameCount(mp3));
    }
    ASSERT_GT(QFileInfo(mp3).size(), TTrackScanner::PrescanMaxFileSize);
    const TSilenceDetect ref = FfmpegSilenceDetect(mp3, 0.01);
    const double real = ref.LastEnd;
    ASSERT_NEAR(real, 220.0, 0.1);
    ASSERT_NEAR(ref.LastStart, 210.0, 0.1);
    {
        // What the header promises without a prescan.
        const THandle h = StreamCreateFile(mp3, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_NE(h, 0u);
        EXPECT_LT(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), real - 10.0);
        StreamFree(h);
    }
    TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    const TTrackScanData d = sc.Scan(mp3, stSilence | stMix);
    EXPECT_EQ(d.ScanError, 0);
    // Within one frame: with a wrong frame count ffmpeg's own decode keeps
    // the encoder's padding at the end.
    EXPECT_NEAR(d.length_sec, real, 0.026);
    EXPECT_EQ(d.PrescannedLength, d.length_bytes);
    EXPECT_NEAR(d.end_sec, real - ref.LastStart, 0.05);
    EXPECT_NEAR(double(d.DetectedMixPoint), (real - ref.LastStart) * 1000.0, 50.0);
}

INSTANTIATE_TEST_SUITE_P(Mp3, ShortHeaderTest,
                         ::testing::Values(TShortHeaderCase{"noxing", {"-write_xing", "0"}, false},
                                           TShortHeaderCase{"halfxing", {}, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

quint32 Zeros(THandle, void* Buffer, quint32 Length, void*)
{
    std::memset(Buffer, 0, Length);
    return Length;
}

void CountSeek(THandle, THandle, quint32, void* User)
{
    ++*static_cast<int*>(User);
}

// Every seek of a MIDI stream renders from the tick before its target, so a
// walk back over the tail that seeks for each block cost by the file's
// nominal length (minutes for an hour of tempo map): the scan reads it
// forwards once and finds what a scan of the same audio in a WAV file finds.
TEST_F(TrackScannerTest, AMidiFileIsScannedInOnePassForwards)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    using namespace svtest;
    // A piano phrase from 1 s to 3 s, the last note soft; then only a
    // tempo change each beat to 60 s.
    std::vector<TMidiEvent> ev{{0, MidiTempo(500000)}, {0, MidiProgram(0)}};
    for (int i = 0; i < 4; ++i)
        ev.insert(ev.end(), {{quint32(i ? 0 : 960), NoteOn(60 + 2 * i, i == 3 ? 20 : 110)}, {240, NoteOff(60 + 2 * i)}});
    for (int beat = 7; beat < 120; ++beat)
        ev.push_back({480, MidiTempo(beat % 2 ? 495000 : 500000)});
    const QString mid = ScanFiles::Get().Path("phrase.mid");
    WriteFileBytes(mid, MidiFile(480, {{ev, 0}}));
    const THandle render = StreamCreateFile(mid, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(render, 0u) << ErrorGetCode();
    const QString wav = ScanFiles::Get().Path("phrase.wav");
    WriteFileBytes(wav, FloatWavBytes(44100, 2, PullAll(render)));
    StreamFree(render);

    const struct {
        double Silence, Mix, EndSec;
    } cases[] = {{0.01, 0.01, -1}, {0.001, 0.3, -1}, {0.1, 0.005, -1}, {0.01, 0.01, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Silence) + " mix " + std::to_string(c.Mix) + " end " + std::to_string(c.EndSec));
        TTrackScanner ref(c.Silence, c.Silence, 0, c.Mix, false, 0, c.Silence);
        ref.SetEndSec(c.EndSec);
        const TTrackScanData w = ref.Scan(wav, stSilence | stMix | stMixStart);
        ASSERT_EQ(w.ScanError, 0);

        const THandle h = StreamCreateFile(mid, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_NE(h, 0u);
        int seeks = 0;
        ASSERT_NE(ChannelSetSync(h, SYNC_SETPOS, 0, &CountSeek, &seeks), 0u);
        TTrackScanner sc(c.Silence, c.Silence, 0, c.Mix, false, 0, c.Silence);
        sc.SetEndSec(c.EndSec);
        sc.SetChannel(h);
        const TTrackScanData d = sc.Scan(mid, stSilence | stMix | stMixStart);
        StreamFree(h);
        EXPECT_EQ(d.ScanError, 0);
        EXPECT_LE(seeks, 3); // to its start, and past what it knows is silence
        EXPECT_EQ(d.length_bytes, w.length_bytes);
        EXPECT_EQ(d.start_bytes, w.start_bytes);
        EXPECT_NEAR(d.end_sec, w.end_sec, 0.001);
        EXPECT_EQ(d.end_bytes, w.end_bytes);
        EXPECT_EQ(d.DetectedMixPoint, w.DetectedMixPoint);
        EXPECT_EQ(d.DetectedMixStartPoint, w.DetectedMixStartPoint);
        if (c.EndSec < 0) {
            EXPECT_GT(d.end_sec, 50.0);
        }
    }
}

TEST_F(TrackScannerTest, FailedSeekIsAnError)
{
    // A stream procedure's channel cannot seek: the scans that start from
    // the first sample report that instead of measuring from elsewhere.
    const THandle h = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &Zeros, nullptr);
    ASSERT_NE(h, 0u);
    TTrackScanner sc(0.01, 0.01, 0, 0.01, false, 0, 0.01);
    sc.SetChannel(h);
    for (TTrackScanType t : {TTrackScanType(stMixStart), TTrackScanType(stSilence)}) {
        const TTrackScanData d = sc.Scan(ScanFiles::Get().Gaps, t);
        EXPECT_NE(d.ScanError, 0) << int(t);
        EXPECT_EQ(d.DetectedMixStartPoint, 0);
        EXPECT_EQ(d.start_sec, 0.0);
        EXPECT_EQ(d.end_sec, 0.0);
    }
    StreamFree(h);
}

} // namespace
