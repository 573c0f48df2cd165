// The shared measurements: loudness and peak levels, BPM.

#include "Common/audio/sv_bpm.h"
#include "Common/audio/sv_normalize.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/support/sv_testenv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace lvtest;

namespace {

// Each signal is written on first use (ctest runs every test in a process of
// its own, so a test makes only what it reads).
class AnalysisFiles {
public:
    // The function-local static is built on the first call and lives until the process ends, so
    // the audio library is set up once and the folder outlasts all the tests that use it.
    static AnalysisFiles& Get()
    {
        static AnalysisFiles f;
        return f;
    }
    // Also serves for names that are never written, such as the missing file in the failure cases.
    QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }

    // A level of -23 dB is the amplitude 10^(-23/20), about 0.0708.
    QString Sine23() { return Make("sine23.wav", 20, 48000, 2, Sine(1000, std::pow(10.0, -23.0 / 20.0), 48000)); }
    // The same tone in one channel.
    QString MonoSine23() { return Make("mono23.wav", 20, 48000, 1, Sine(1000, std::pow(10.0, -23.0 / 20.0), 48000)); }
    // 1 kHz at 48 kHz lands a sample on every crest: the peak is exact.
    QString HalfPeak() { return Make("halfpeak.wav", 5, 48000, 2, Sine(1000, 0.5, 48000)); }
    QString Silent() { return Make("silent.wav", 5, 44100, 2, Silence()); }
    // A quiet tone with one loud sample: the loudness gain would lift that
    // sample far above full scale.
    QString Spiky()
    {
        const TSignal quiet = Sine(440, 0.01, 44100);
        // Frame 22050 is half a second in at 44100 Hz. The rest of the signal stays at 0.01, so
        // that one sample sets the peak but hardly affects the loudness.
        return Make("spiky.wav", 10, 44100, 1, [quiet](qint64 f, int c) { return f == 22050 ? 0.8f : quiet(f, c); });
    }
    QString Click90() { return Make("click90.wav", 90, 22050, 1, Clicks(120, 22050), true); }
    // Ten minutes, so that the file is longer than the stretch DetectBPM reads; the low rate keeps
    // it small.
    QString Click10min() { return Make("click600.wav", 600, 11025, 1, Clicks(120, 11025), true); }
    // Too short for DetectBPM, which gives no tempo for it.
    QString Click59() { return Make("click59.wav", 59, 22050, 1, Clicks(120, 22050), true); }

private:
    // The audio library has to be initialised before anything is measured. The constructor is
    // private, so a test can reach the files only through Get(), after this has run.
    AnalysisFiles() { svaudio::Init(0, 44100, 0); }
    QString Make(const char* Name, double Seconds, int Rate, int Chans, const TSignal& Sig, bool Pcm16 = false)
    {
        const QString f = Path(QString::fromLatin1(Name));
        // An existing file is used as it is, so a name must always stand for the same signal and
        // format.
        if (!QFile::exists(f))
            WriteWav(f, Seconds, Rate, Chans, Sig, Pcm16);
        return f;
    }
    QTemporaryDir FDir;
};

class AnalysisTest : public ::testing::Test {
protected:
    // The peak limit is a global setting, so it is switched off before and after each test and
    // cannot leak from one to the next.
    void SetUp() override { SetNormalizePeakLimit(false); }
    void TearDown() override { SetNormalizePeakLimit(false); }
    AnalysisFiles& F = AnalysisFiles::Get();
};

} // namespace

TEST_F(AnalysisTest, LoudnessOfAMinus23DbfsSineAgreesWithFfmpeg)
{
    double gain = 0;
    ASSERT_TRUE(CalcNormalizeLevel(F.Sine23(), -9.0, 0, gain, nullptr));
    // The gain is the target minus the measured loudness: -9 - (-23) = 14 dB. A 1 kHz tone at -23
    // dBFS in both channels measures about -23 LUFS.
    EXPECT_NEAR(gain, 14.0, 0.1);
    const double ffmpeg = FfmpegLoudness(F.Sine23());
    ASSERT_FALSE(std::isnan(ffmpeg));
    // Taking the gain from the target gives back the measured loudness, which is what ffmpeg
    // reports.
    EXPECT_NEAR(-9.0 - gain, ffmpeg, 0.15);
}

TEST_F(AnalysisTest, AMonoFileGetsTheGainOfTheSameToneInStereo)
{
    // The mixer plays a mono file at full level on both channels: it is as
    // loud as the stereo file, with or without the peak limit.
    for (bool limit : {false, true}) {
        SetNormalizePeakLimit(limit);
        double mono = 0, stereo = 0;
        ASSERT_TRUE(CalcLevelR128(F.MonoSine23(), -9.0, mono, nullptr));
        ASSERT_TRUE(CalcLevelR128(F.Sine23(), -9.0, stereo, nullptr));
        // One channel carries half the summed power of two, so a measurement that took the mono
        // file as it stands would ask for about 3 dB more gain.
        EXPECT_NEAR(mono, stereo, 0.05) << "limit " << limit;
    }
    double mono = 0;
    ASSERT_TRUE(CalcNormalizeLevel(F.MonoSine23(), -9.0, 0, mono, nullptr));
    const double ffmpeg = FfmpegLoudness(F.MonoSine23());
    ASSERT_FALSE(std::isnan(ffmpeg));
    EXPECT_NEAR(-9.0 - mono, ffmpeg, 0.15);
}

TEST_F(AnalysisTest, PeakMethodPutsThePeakAtTheTarget)
{
    double gain = 0;
    ASSERT_TRUE(CalcNormalizeLevel(F.HalfPeak(), -1.0, 1, gain, nullptr));
    // A peak of 0.5 is -6.0206 dBFS, so reaching -1 takes 5.0206 dB.
    EXPECT_NEAR(gain, 5.0206, 0.001);
}

TEST_F(AnalysisTest, PeakLimitCutsTheLoudnessGainToFullScale)
{
    double free = 0, limited = 0;
    ASSERT_TRUE(CalcLevelR128(F.Spiky(), -9.0, free, nullptr));
    SetNormalizePeakLimit(true);
    ASSERT_TRUE(CalcLevelR128(F.Spiky(), -9.0, limited, nullptr));
    // More than 20 dB is a factor above 10, which would lift the 0.8 sample beyond 8 times full
    // scale.
    EXPECT_GT(free, 20.0);
    // With the limit on, the gain is just what brings 0.8 to 1.0, about 1.94 dB.
    EXPECT_NEAR(limited, -20.0 * std::log10(0.8), 0.001);
}

TEST_F(AnalysisTest, FailuresLeaveTheGainAlone)
{
    struct TCase {
        const char* Name;
        QString File;
        quint8 Mode;
        TAnalysisFailure Expected;
    };
    // The unknown mode is tried on a file that can be measured, so the mode alone causes that
    // failure.
    const TCase cases[] = {
        {"silence, loudness", F.Silent(), 0, TAnalysisFailure::Silent},
        {"silence, peak", F.Silent(), 1, TAnalysisFailure::Silent},
        {"unknown mode", F.Sine23(), 2, TAnalysisFailure::Mode},
        {"missing file", F.Path("missing.wav"), 0, TAnalysisFailure::Open},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // 123.0 is no plausible result; finding it unchanged shows that the gain is written on
        // success only.
        double gain = 123.0;
        TAnalysisFailure failure = TAnalysisFailure::None;
        EXPECT_FALSE(CalcNormalizeLevel(c.File, -9.0, c.Mode, gain, nullptr, &failure));
        EXPECT_EQ(failure, c.Expected);
        EXPECT_EQ(gain, 123.0);
    }
}

TEST_F(AnalysisTest, AStoppedMeasurementGivesNoResult)
{
    for (quint8 mode : {0, 1}) {
        int asked = 0;
        double gain = 123.0;
        TAnalysisFailure failure = TAnalysisFailure::None;
        // The callback answers true to stop. It does so on the third call, and the count of
        // exactly 3 shows that it is not asked again afterwards.
        EXPECT_FALSE(CalcNormalizeLevel(F.Sine23(), -9.0, mode, gain, [&] { return ++asked == 3; }, &failure));
        EXPECT_EQ(failure, TAnalysisFailure::Aborted);
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(gain, 123.0);
    }
    int bpm = 7;
    EXPECT_FALSE(DetectBPM(F.Click90(), bpm, [] { return true; }));
    EXPECT_EQ(bpm, 7);
}

TEST_F(AnalysisTest, BpmOfClickTracks)
{
    int bpm = 0;
    ASSERT_TRUE(DetectBPM(F.Click90(), bpm, nullptr));
    EXPECT_EQ(bpm, 120);
    bpm = 0;
    // Read from 30 s to about 240 s only.
    int blocks = 0;
    // This callback never stops the work; it counts the blocks, being asked once for each.
    ASSERT_TRUE(DetectBPM(F.Click10min(), bpm, [&] { ++blocks; return false; }));
    EXPECT_EQ(bpm, 120);
    // 240 - 30 = 210 s at 11025 Hz are 2315250 frames, or 70.66 blocks of 32768. The last, partial
    // block counts as well, which makes 71.
    const int windowBlocks = int(std::ceil(210.0 * 11025 / 32768));
    EXPECT_EQ(blocks, windowBlocks);
    bpm = 7;
    TAnalysisFailure failure = TAnalysisFailure::None;
    EXPECT_FALSE(DetectBPM(F.Click59(), bpm, nullptr, &failure));
    EXPECT_EQ(bpm, 7);
    EXPECT_FALSE(DetectBPM(F.Silent(), bpm, nullptr));
}

TEST_F(AnalysisTest, BpmRoundsHalfToEven)
{
    // A half goes to the even neighbour, so 120.5 falls to 120 while 121.5 rises to 122.
    EXPECT_EQ(RoundBPM(120.5), 120);
    EXPECT_EQ(RoundBPM(121.5), 122);
    EXPECT_EQ(RoundBPM(119.4), 119);
}
