/*
 * Generates signals whose edges, tempo and loudness are known, writes them as audio files and
 * compares what the measuring functions return with those numbers. The first group calls
 * DetectPoints, MeasureBPM and MeasureLoudness directly, with settings that depend on the globals
 * Profile and SystemIni, so the fixture clears and restores both. The second group runs the same
 * measurements through TTrackAnalysis, whose results come back as signals marked with the number
 * given to BeginLoad. Those tests have to pump events before a result can be seen.
 */
#include "clipvane/core/cv_detect.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/support/sv_testenv.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace {

using svtest::PumpEventsUntil;
using svtest::RunProgram;

constexpr int kRate = 44100;

// sox without dither, so the padding stays digital silence.
bool Sox(const QStringList& args)
{
    // Starts as a failure, so a run that never sets the exit code is not taken for success.
    int rc = -1;
    RunProgram(QStringLiteral("sox"), QStringList{QStringLiteral("-D")} + args, &rc);
    return rc == 0;
}

// Each test starts with Profile and SystemIni null, so settings left by another test cannot change
// a measurement. A test that needs one of them points the global at an object of its own.
class DetectTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        savedProfile = Profile;
        Profile = nullptr;
        savedSystem = SystemIni;
        SystemIni = nullptr;
    }
    void TearDown() override
    {
        // A test may leave these globals pointing at a local object, which is gone once the test
        // body returns. Restoring them here keeps later code from following a dangling pointer.
        Profile = savedProfile;
        SystemIni = savedSystem;
        TempDirTest::TearDown();
    }

    // Pink noise of noiseSec padded with lead and tail seconds of silence.
    QString PaddedPinkNoise(double noiseSec, double lead, double tail)
    {
        // sox takes its arguments in order: no input file, then the output format and name, then
        // the effects. The pad effect comes last, so it adds its silence around the finished noise
        // and the file lasts lead + noiseSec + tail.
        const QString fn = Path("pink.wav");
        EXPECT_TRUE(Sox({QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
                         QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), fn,
                         QStringLiteral("synth"), QString::number(noiseSec), QStringLiteral("pinknoise"),
                         QStringLiteral("vol"), QStringLiteral("0.5"), QStringLiteral("pad"), QString::number(lead),
                         QString::number(tail)}));
        return fn;
    }

    // A 440 Hz tone at -6 dBFS that ends tailSec before the end of a file
    // of totalSec; the tail holds noise at -40 dBFS (a dithered fade, a
    // noise floor), so only a real level finds where the tone ends.
    QString ToneWithNoiseTail(double totalSec, double tailSec)
    {
        const QString fn = Path("tone.wav");
        const double toneEnd = totalSec - tailSec;
        // The lambda captures by copy and its captures are const, so the generator sits behind a
        // shared pointer to let its state advance between samples. The fixed seed gives the same
        // noise on each run.
        auto noise = std::make_shared<std::mt19937>(7);
        const lvtest::TSignal tone = lvtest::Sine(440, 0.5, kRate);
        EXPECT_TRUE(lvtest::WriteWav(fn, totalSec, kRate, 2, [=](qint64 f, int c) {
            const double t = double(f) / kRate;
            if (t < toneEnd)
                return tone(f, c);
            return float(std::uniform_real_distribution<double>(-0.01, 0.01)(*noise));
        }));
        return fn;
    }

    TProfileStd* savedProfile = nullptr;
    TSystemIni* savedSystem = nullptr;
};

TEST_F(DetectTest, FindsWhereSoundBeginsAndEndsInPaddedPinkNoise)
{
    // 2.5 s of silence, 194.5 s of noise and 3.0 s of silence make 200 s. The sound therefore ends
    // at 2.5 + 194.5 = 197 s.
    const QString fn = PaddedPinkNoise(194.5, 2.5, 3.0);
    const TDetectedPoints p = DetectPoints(fn, CurrentDetectSettings(0));
    ASSERT_TRUE(p.Valid);
    EXPECT_NEAR(p.Scan.length_sec, 200.0, 0.001);
    // The scanner steps 25 ms back from the first loud sample.
    EXPECT_GE(p.StartSec, 2.47);
    // The step back gives about 2.5 - 0.025 = 2.475 s. The lower bound leaves 5 ms of slack, and
    // the upper one rejects a start inside the sound.
    EXPECT_LE(p.StartSec, 2.5);
    EXPECT_NEAR(p.EndSec, 197.0, 0.01);
}

TEST_F(DetectTest, MixPointUsesTheProfilesGeneralThreshold)
{
    const QString fn = ToneWithNoiseTail(20.0, 1.234);
    TProfileStd profile;
    Profile = &profile;
    const TDetectSettings s = CurrentDetectSettings(0);
    // -14 dB is a linear level of about 0.2, which lies between the tone's peak of 0.5 and the
    // tail's 0.01. That gap is what lets the scan pass over the noise and stop at the tone.
    EXPECT_NEAR(s.MixThreshold, std::pow(10.0, -14.0 / 20.0), 1e-9);
    const TDetectedPoints p = DetectPoints(fn, s);
    ASSERT_TRUE(p.Valid);
    // The mix point is counted back from the end of the file, so it equals the length of the tail
    // and not 20 - 1.234.
    EXPECT_NEAR(p.MixSec, 1.234, 0.003);

    // A threshold of 0 would put the mix point at the last sample of the
    // noise tail.
    TDetectSettings zero = s;
    zero.MixThreshold = 0;
    EXPECT_LT(DetectPoints(fn, zero).MixSec, 0.01);

    // The profile's value is the one taken.
    (*profile.GetFileTypes())[1]->MixPointThreshold = 0.001;
    // The settings are built anew on each call, so the changed profile shows at once. The value is
    // a linear level and is taken over without conversion from dB.
    EXPECT_DOUBLE_EQ(CurrentDetectSettings(0).MixThreshold, 0.001);
}

TEST_F(DetectTest, AFileThatDoesNotOpenGivesNoPoints)
{
    // These bytes exist on disk but hold no audio, while missing.wav is never created. Both must
    // lead to the same invalid result.
    svtest::WriteFileBytes(Path("broken.mp3"), QByteArray(5000, 'x'));
    for (const QString& fn : {Path("missing.wav"), Path("broken.mp3")}) {
        const TDetectedPoints p = DetectPoints(fn, CurrentDetectSettings(0));
        EXPECT_FALSE(p.Valid) << fn.toStdString();
    }
}

TEST_F(DetectTest, TempoOfAClickTrackAndOfOneTooShort)
{
    struct Case {
        double Seconds;
        double Expected;
    };
    // Too short a track is an answer and not a failure: at 59 s Res is -1 while Error stays 0. At
    // 75 s the 120 clicks per minute must come out exactly.
    for (const Case c : {Case{75, 120}, Case{59, -1}}) {
        const QString fn = Path(QStringLiteral("clicks%1.wav").arg(c.Seconds));
        ASSERT_TRUE(lvtest::WriteWav(fn, c.Seconds, kRate, 1, lvtest::Clicks(120, kRate), true));
        const TMeasureResult r = MeasureBPM(fn);
        EXPECT_EQ(r.Res, c.Expected) << c.Seconds << " s";
        EXPECT_EQ(r.Error, 0);
    }
}

TEST_F(DetectTest, LoudnessGainMatchesFfmpegsIntegratedLoudness)
{
    const QString fn = Path("sine.wav");
    ASSERT_TRUE(lvtest::WriteWav(fn, 20, kRate, 2, lvtest::Sine(1000, 0.25, kRate)));
    const double I = lvtest::FfmpegLoudness(fn);
    ASSERT_FALSE(std::isnan(I));
    // The sine measures roughly -12 LUFS, so one target asks for a gain of about +3 dB and the
    // other for about -11 dB. Both signs of Res are covered that way.
    for (const double target : {-9.0, -23.0}) {
        const TMeasureResult r = MeasureLoudness(fn, CurrentLoudnessSettings(target));
        ASSERT_EQ(r.Error, 0);
        // Res is the negated gain; the slider shows the gain in tenths of a dB.
        EXPECT_NEAR(-r.Res, target - I, 0.1);
        // Slider and expected value are rounded separately, so they may differ by one step of 0.1
        // dB.
        EXPECT_NEAR(LoudnessSliderPosition(r.Res), std::lround(10 * (target - I)), 1);
    }
}

TEST_F(DetectTest, NormalizeGivesAMonoTrackTheLevelOfItsStereoCopy)
{
    // Loudness adds up the power of the channels, so one channel alone reads about 3 dB lower than
    // the same signal in two. The gains can agree only if the mono file is measured as if it
    // played on both sides.
    ASSERT_TRUE(lvtest::WriteWav(Path("mono.wav"), 10, kRate, 1, lvtest::Sine(1000, 0.25, kRate)));
    ASSERT_TRUE(lvtest::WriteWav(Path("stereo.wav"), 10, kRate, 2, lvtest::Sine(1000, 0.25, kRate)));
    const TMeasureResult mono = MeasureLoudness(Path("mono.wav"), CurrentLoudnessSettings(-9.0));
    const TMeasureResult stereo = MeasureLoudness(Path("stereo.wav"), CurrentLoudnessSettings(-9.0));
    ASSERT_EQ(mono.Error, 0);
    ASSERT_EQ(stereo.Error, 0);
    EXPECT_NEAR(mono.Res, stereo.Res, 0.05);
}

TEST_F(DetectTest, LoudnessFailuresReportAnError)
{
    const QString fn = Path("sine.wav");
    ASSERT_TRUE(lvtest::WriteWav(fn, 5, kRate, 2, lvtest::Sine(1000, 0.25, kRate)));
    TSystemIni ini;
    ini.NormalizeType = 2; // no such mode
    SystemIni = &ini;
    TMeasureResult r = MeasureLoudness(fn, CurrentLoudnessSettings(-9));
    EXPECT_EQ(r.Error, 1);
    EXPECT_EQ(r.Res, 0);
    ini.NormalizeType = 0x100; // the low byte counts: loudness
    EXPECT_EQ(MeasureLoudness(fn, CurrentLoudnessSettings(-9)).Error, 0);
    // Back to no ini, so the error expected below comes from the silent file and not from the
    // mode.
    SystemIni = nullptr;

    ASSERT_TRUE(lvtest::WriteWav(Path("silence.wav"), 5, kRate, 2, lvtest::Silence()));
    // Silence has no loudness from which a gain could be worked out. The result is an error with
    // Res 0, so a caller that ignored Error would change nothing.
    r = MeasureLoudness(Path("silence.wav"), CurrentLoudnessSettings(-9));
    EXPECT_EQ(r.Error, 1);
    EXPECT_EQ(r.Res, 0);
}

// ---- The workers ----

class AnalysisTest : public DetectTest {
protected:
    void SetUp() override
    {
        DetectTest::SetUp();
        // The short file sounds from 0.5 to 2.0 s and is measured quickly. The long one is there
        // to keep a worker busy while a test loads another track or stops the analysis.
        ASSERT_TRUE(lvtest::WriteWav(Path("short.wav"), 3, kRate, 2, lvtest::Gated(0.5, 2.0, kRate)));
        ASSERT_TRUE(lvtest::WriteWav(Path("long.wav"), 120, kRate, 2, lvtest::Gated(1.0, 119.0, kRate), true));
    }
    // Belongs to the test's thread, so its results get through when that thread pumps events.
    TTrackAnalysis analysis;
};

TEST_F(AnalysisTest, ResultsArriveOnTheOwnersThreadWithTheirLoad)
{
    QSignalSpy points(&analysis, &TTrackAnalysis::PointsDetected);
    QSignalSpy bpm(&analysis, &TTrackAnalysis::BPMMeasured);
    QSignalSpy loudness(&analysis, &TTrackAnalysis::LoudnessMeasured);
    const quint64 g = 7;
    // The number is set before the starts, and each result carries it as its first argument. A
    // receiver can tell from it which track the result belongs to.
    analysis.BeginLoad(g);
    analysis.StartDetection(Path("short.wav"), CurrentDetectSettings(0));
    analysis.StartBPM(Path("short.wav"));
    analysis.StartLoudness(Path("short.wav"), CurrentLoudnessSettings(-9));
    // Checked before any events are pumped, while the results are still to be delivered.
    EXPECT_TRUE(analysis.Running(TAnalysisKind::Detection));
    EXPECT_TRUE(analysis.Running(TAnalysisKind::BPM));
    EXPECT_TRUE(analysis.Running(TAnalysisKind::Loudness));
    // The workers may finish in any order, so the three signals are counted together.
    ASSERT_TRUE(PumpEventsUntil([&] { return points.size() + bpm.size() + loudness.size() == 3; }, 20000));

    EXPECT_EQ(points[0][0].toULongLong(), g);
    const auto p = points[0][1].value<TDetectedPoints>();
    EXPECT_TRUE(p.Valid);
    // The gate opens at 0.5 s and the scanner steps back 25 ms, which gives 0.475 s.
    EXPECT_NEAR(p.StartSec, 0.475, 0.01);
    EXPECT_NEAR(p.EndSec, 2.0, 0.01);
    EXPECT_EQ(bpm[0][0].toULongLong(), g);
    EXPECT_EQ(bpm[0][1].toDouble(), -1.0) << "3 s is too short for a tempo";
    EXPECT_EQ(bpm[0][2].toInt(), 0);
    EXPECT_EQ(loudness[0][2].toInt(), 0);
    EXPECT_GT(loudness[0][1].toDouble(), 0.0) << "a -6 dBFS tone is turned down to -9 LUFS: Res is the negated gain";
    for (const auto k : {TAnalysisKind::Detection, TAnalysisKind::BPM, TAnalysisKind::Loudness})
        EXPECT_FALSE(analysis.Running(k));
}

TEST_F(AnalysisTest, ANewLoadDropsTheResultsOfTheOneBefore)
{
    QSignalSpy points(&analysis, &TTrackAnalysis::PointsDetected);
    QSignalSpy loudness(&analysis, &TTrackAnalysis::LoudnessMeasured);
    QSignalSpy running(&analysis, &TTrackAnalysis::RunningChanged);

    // Still measuring when the next track loads.
    analysis.BeginLoad(1);
    analysis.StartLoudness(Path("long.wav"), CurrentLoudnessSettings(-9));
    // Finished and already queued when the next track loads.
    analysis.StartDetection(Path("short.wav"), CurrentDetectSettings(0));
    // Sleeping does not run the event loop. The short detection can finish here, but its result
    // stays in the queue until after the next BeginLoad, which is the case under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Drops the changes reported by the starts, so the count below belongs to BeginLoad alone.
    running.clear();
    const quint64 g2 = 2;
    analysis.BeginLoad(g2);
    EXPECT_EQ(running.size(), 1) << "the buttons of the stopped measurements come back";
    EXPECT_FALSE(analysis.Running(TAnalysisKind::Loudness));

    analysis.StartDetection(Path("long.wav"), CurrentDetectSettings(0));
    ASSERT_TRUE(PumpEventsUntil([&] { return points.size() == 1; }, 30000));
    EXPECT_EQ(points[0][0].toULongLong(), g2);
    // 1.0 - 0.025 = 0.975 s. The short file's queued result would have shown 0.475 s here.
    EXPECT_NEAR(points[0][1].value<TDetectedPoints>().StartSec, 0.975, 0.01) << "the new track's points";
    // The condition is never true, so this pumps events for the full 300 ms and gives a late
    // result from the first load the chance to show up.
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(points.size(), 1);
    EXPECT_TRUE(loudness.isEmpty());
}

TEST_F(AnalysisTest, StopAllDeliversNothingOfWhatRan)
{
    QSignalSpy loudness(&analysis, &TTrackAnalysis::LoudnessMeasured);
    analysis.BeginLoad(1);
    analysis.StartLoudness(Path("long.wav"), CurrentLoudnessSettings(-9));
    analysis.StopAll(TTrackAnalysis::StopWaitMs);
    // Events are pumped after the stop, because a result that was already queued would not reach
    // the spy without it.
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(loudness.isEmpty());
    EXPECT_FALSE(analysis.Running(TAnalysisKind::Loudness));
}

} // namespace
