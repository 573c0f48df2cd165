// Automatic gain on synthetic level steps, and the prescan's starting gain.

#include "Common/audio/audio_autoamp.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace svaudio;

namespace {

class TFakeEngine final : public TAutoAmpHost {
public:
    THandle AutoAmpChannel() const override { return Chan; }
    bool HasReplayGain() const override { return ReplayGain; }
    THandle Chan = 0;
    bool ReplayGain = false;
};

class AutoAmpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svtest::InitNoSound();
        // A mono push stream at 1000 Hz: a window of 0.01 s is about 10 samples.
        FEngine.Chan = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        FAmp.Preset = FX_AUTOAMPPRESET{0.5f, 0.01f, 0.01f, 0.01f};
        FAmp.Update();
    }
    void TearDown() override
    {
        FAmp.Delete();
        StreamFree(FEngine.Chan);
    }
    std::vector<float> Run(const std::vector<float>& In)
    {
        StreamPutData(FEngine.Chan, In.data(), quint32(In.size() * 4));
        std::vector<float> out(In.size());
        EXPECT_EQ(ChannelGetData(FEngine.Chan, out.data(), quint32(out.size() * 4)), int(out.size() * 4));
        return out;
    }
    TFakeEngine FEngine;
    TAutoAmp FAmp{&FEngine};
};

TEST_F(AutoAmpTest, LoudInputIsClampedAndLowersTheGainPerSample)
{
    FAmp.Add();
    ASSERT_TRUE(FAmp.IsAutoAmp());
    EXPECT_EQ(FAmp.StateData().delay_b, 39); // Trunc(4000 bytes x 0.01f): a hair under 40
    const std::vector<float> out = Run({1.0f, -1.0f, 1.0f});
    // First sample: gain 1 -> out 1.0 (at the target or above): clamped, gain -= 0.01 * 2 * 1 / 0.5.
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -0.96f);
    // Second: out -0.96 (below 1, still at or above the target): gain -= 0.04 * 0.96.
    const float g2 = 0.96f - 0.04f * 0.96f;
    EXPECT_FLOAT_EQ(out[2], g2);
    EXPECT_NEAR(FAmp.StateData().multiplier, g2 - 0.04f * g2, 1e-6);
}

TEST_F(AutoAmpTest, WindowEndsDecideHowTheGainRises)
{
    FAmp.Add();
    // Digital silence: while quiet has not passed the window, each window end sets the gain to 1.
    {
        AUTOAMPSTUFF s = FAmp.StateData();
        EXPECT_EQ(s.multiplier, 1.0f);
    }
    Run(std::vector<float>(10, 0.0f));
    EXPECT_EQ(FAmp.StateData().multiplier, 1.0f);
    EXPECT_EQ(FAmp.StateData().count, 0);
    // A quiet input for longer than the window (in samples): towards 1 at ten times the rate.
    FAmp.Prescan(QStringLiteral("/nonexistent/file.wav")); // unreadable: gain 1.0
    Run({0.6f, 0.6f}); // above the target: gain falls
    const float before = FAmp.StateData().multiplier;
    ASSERT_LT(before, 1.0f);
    Run(std::vector<float>(30, 0.001f)); // 30 quiet samples: windows end at 10, 20, 30
    // At 10 quiet is 10 (not past the window of 10 samples): high-based rise; then drift.
    const float m = FAmp.StateData().multiplier;
    EXPECT_GT(m, before);
    EXPECT_LE(m, TAutoAmp::kMaxMultiplier);
}

TEST_F(AutoAmpTest, TheGainIsBoundedAndReplayGainTracksAreLeftAlone)
{
    FAmp.Preset = FX_AUTOAMPPRESET{0.5f, 0.0f, 0.5f, 0.01f};
    FAmp.Update();
    FAmp.Add();
    // A faint signal: rate * target / high = 0.5 * 0.5 / 0.001 each window; bounded.
    const std::vector<float> out = Run(std::vector<float>(100, 0.001f));
    EXPECT_EQ(FAmp.StateData().multiplier, TAutoAmp::kMaxMultiplier);
    EXPECT_FLOAT_EQ(out.back(), 0.001f * TAutoAmp::kMaxMultiplier);
    FAmp.Delete();
    EXPECT_FALSE(FAmp.IsAutoAmp());

    TFakeEngine rg;
    rg.Chan = FEngine.Chan;
    rg.ReplayGain = true;
    TAutoAmp other(&rg);
    other.Add();
    EXPECT_FALSE(other.IsAutoAmp());
}

TEST(PrescanGainTest, StartingGainFromThePeakAfterTwentySeconds)
{
    svtest::InitNoSound();
    QTemporaryDir dir;
    struct TCase {
        const char* Name;
        const char* Ext;
        double Peak; // of the 10 s after 20 s
        double Seconds;
        double Expected;
    } cases[] = {
        {"WAV, peak 0.05: 20 clamped to 14", "wav", 0.05, 32, 14.0},
        {"FLAC, peak 0.5", "flac", 0.5, 32, 2.0},
        {"WAV shorter than 20 s", "wav", 0.5, 15, 1.0},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        // Loud before 20 s (it must not count), then a tone of the given peak.
        const QString f = dir.path() + "/p." + tc.Ext;
        const double loudFor = std::min(tc.Seconds, 20.0);
        const QString loud = dir.path() + "/loud.wav", tone = dir.path() + "/tone.wav";
        ASSERT_TRUE(svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", loud, "synth",
                                            QString::number(loudFor), "sine", "300", "vol", "0.9"}));
        QStringList parts{"-D", loud};
        if (tc.Seconds > 20) {
            ASSERT_TRUE(svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth",
                                                QString::number(tc.Seconds - 20), "sine", "440", "vol",
                                                QString::number(tc.Peak)}));
            parts << tone;
        }
        ASSERT_TRUE(svtest::RunTool("sox", parts << f));
        EXPECT_NEAR(PrescanGain(f), tc.Expected, tc.Expected * 0.01);
    }
    EXPECT_EQ(PrescanGain(dir.path() + "/missing.wav"), 1.0);
}

} // namespace
