/*
 * Checks how positions are read and set in milliseconds, how fades move the volume, and how the
 * level and volume DSP callbacks scale samples. No clock is involved: pulling frames from a
 * decoding stream is what moves its position and its fades on. Most streams deliver the constant
 * 1, so a pulled sample is the gain itself. Handles put into FOpen are freed by the teardown.
 */
#include "Common/audio/audio_basshelper.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace svaudio;

namespace {

using svtest::Ones;

class BassHelperTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }
    void TearDown() override
    {
        for (THandle h : FOpen)
            StreamFree(h);
    }
    // Mono floats of value 1 at Freq.
    THandle Ones(quint32 Freq)
    {
        const THandle h = StreamCreate(Freq, 1, STREAM_DECODE | SAMPLE_FLOAT, &::Ones, nullptr);
        EXPECT_NE(h, 0u);
        FOpen.push_back(h);
        return h;
    }
    std::vector<float> Pull(THandle H, int Frames)
    {
        std::vector<float> v(static_cast<size_t>(Frames));
        EXPECT_EQ(ChannelGetData(H, v.data(), quint32(Frames * 4)), Frames * 4);
        return v;
    }
    std::vector<THandle> FOpen;
};

TEST_F(BassHelperTest, PositionRoundsToTheNearestMillisecondHalvesToEven)
{
    // 2000 Hz: a frame is half a millisecond.
    const THandle h = Ones(2000);
    // 3 frames are 1.5 ms and give 2, 5 are 2.5 ms and also give 2, 2001 are 1000.5 ms and give
    // 1000. Rounding halves up would give 3 and 1001 for the last two.
    const struct {
        int Frames; // pulled in total
        int Ms;
    } cases[] = {{0, 0}, {3, 2}, {5, 2}, {7, 4}, {8, 4}, {2001, 1000}};
    int pulled = 0;
    // Frames is a running total, so the rows must ascend; only the difference is pulled.
    for (const auto& c : cases) {
        if (c.Frames > pulled)
            Pull(h, c.Frames - pulled);
        pulled = c.Frames;
        EXPECT_EQ(TBassHelper::GetPlaybackPos(h), c.Ms) << c.Frames << " frames";
    }
    // A stream without a length, and no stream at all.
    EXPECT_EQ(TBassHelper::GetPlaybackLen(h), -1);
    EXPECT_EQ(TBassHelper::GetPlaybackPos(0), -1);
    EXPECT_EQ(TBassHelper::GetPlaybackLen(987654), -1);
    TBassHelper::SetPlaybackPos(987654, 100); // nothing happens
}

TEST_F(BassHelperTest, LengthAndSeekOfAFileInMilliseconds)
{
    QTemporaryDir dir;
    const THandle h = StreamCreateFile(svtest::MakeToneWav(dir.path()), 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    EXPECT_EQ(TBassHelper::GetPlaybackLen(h), 2200);
    for (const int ms : {1234, 300, 0, 2199}) {
        TBassHelper::SetPlaybackPos(h, ms);
        EXPECT_EQ(TBassHelper::GetPlaybackPos(h), ms);
        EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), ChannelSeconds2Bytes(h, ms / 1000.0));
    }
    // The expected 2199 is the last seek of the loop above, so the order of its values matters.
    TBassHelper::SetPlaybackPos(h, 5000); // past the end: stays
    EXPECT_EQ(TBassHelper::GetPlaybackPos(h), 2199);
}

TEST_F(BassHelperTest, FadesSlideTheVolumeOverTheirTime)
{
    const THandle h = Ones(1000);
    // At 1000 Hz a frame is 1 ms, so the index is the time: 50 of 100 ms gives 0.5, later 10 of 40
    // ms gives 1 - 10/40 = 0.75. Pulling 120 frames completes this fade before the next starts.
    TBassHelper::FadeIn(h, 100);
    std::vector<float> v = Pull(h, 120);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[50], 0.5f);
    EXPECT_EQ(v[100], 1.0f);

    TBassHelper::FadeOut(h, 40);
    v = Pull(h, 50);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[10], 0.75f);
    EXPECT_EQ(v[40], 0.0f);

    // 0 ms: the end volume at once.
    TBassHelper::FadeIn(h, 0);
    EXPECT_EQ(Pull(h, 1)[0], 1.0f);
    TBassHelper::FadeOut(h, 0);
    EXPECT_EQ(Pull(h, 1)[0], 0.0f);
    EXPECT_FALSE(ChannelIsSliding(h, ATTRIB_VOL));
}

TEST_F(BassHelperTest, LevelAndVolumeDspsScaleByTheValueTheyPointTo)
{
    const THandle h = Ones(1000);
    double levelDb = -6.0;
    int percent = 50;
    // The callbacks read these locals through their addresses, so both must live as long as the
    // stream is pulled.
    ASSERT_NE(ChannelSetDSP(h, &LevelDSPProc, &levelDb, 2), 0u);
    ASSERT_NE(ChannelSetDSP(h, &VolumeDSPProc, &percent, 1), 0u);
    EXPECT_NEAR(Pull(h, 10)[9], 0.5 * std::pow(10.0, -6.0 / 20), 1e-6);
    // A change acts from the next block.
    levelDb = 0;
    percent = 100;
    EXPECT_FLOAT_EQ(Pull(h, 10)[0], 1.0f);
    levelDb = 20;
    percent = 0;
    EXPECT_EQ(Pull(h, 10)[0], 0.0f);
    // 20 dB is a factor of 10 and 25 percent a quarter, hence 2.5: float samples are not clipped
    // at 1.
    percent = 25;
    EXPECT_NEAR(Pull(h, 10)[0], 2.5, 1e-5);
    // No user value: the data stays as it is.
    float buf[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    LevelDSPProc(0, 0, buf, 16, nullptr);
    VolumeDSPProc(0, 0, buf, 16, nullptr);
    EXPECT_EQ(buf[3], 0.5f);
}

} // namespace
