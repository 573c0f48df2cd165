/*
 * Renders "dtmf=" entries into 16-bit mono samples and checks their length, pitch and envelope.
 * Render pulls a stream to its end; the tests then cut the result into slots of kKeySamples, one
 * for each key plus a silent one at the end. Pitch is found by comparing the power at the eight
 * DTMF frequencies, silence and ramps by the peak in a window.
 */
#include "Common/audio/audio_dtmf.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace svaudio;

namespace {

constexpr int kRate = 44100;
// 160 ms at 44100 Hz are 7056 samples, so 4 are added. The tone takes the first 120 ms of a slot,
// silence the rest.
constexpr int kKeySamples = 7060; // 160 ms and the few samples the phase edges add

// Power of Freq in S[From, From + Count).
double Goertzel(const std::vector<qint16>& S, int From, int Count, double Freq)
{
    const double w = 2 * std::numbers::pi * Freq / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = From; i < From + Count; ++i) {
        const double s = S[size_t(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Not divided by Count, so only powers from windows of equal length can be compared. The
    // window must lie inside S, as the loop has no bounds check.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

class DTMFTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }

    // The whole stream, pulled in blocks of Block bytes.
    std::vector<qint16> Render(const QString& Entry, quint32 Block = 4096)
    {
        const THandle h = CreateDTMFStream(Entry, STREAM_DECODE);
        EXPECT_NE(h, 0u);
        TChannelInfo info;
        EXPECT_TRUE(ChannelGetInfo(h, info));
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 1u);
        std::vector<qint16> all, buf(Block / 2);
        for (;;) {
            const int r = ChannelGetData(h, buf.data(), Block);
            if (r <= 0)
                break;
            // r counts bytes, two to a sample; the last block may be shorter than the buffer.
            all.insert(all.end(), buf.begin(), buf.begin() + r / 2);
        }
        EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
        EXPECT_TRUE(StreamFree(h));
        return all;
    }

    // The key pair with most power in a steady stretch.
    static std::pair<int, int> Strongest(const std::vector<qint16>& S, int From, int Count)
    {
        const int lows[] = {697, 770, 852, 941};
        const int highs[] = {1209, 1336, 1477, 1633};
        std::pair<int, int> best;
        // Starting below zero means that even pure silence yields a pair, 697 and 1209, the same
        // as key 1. Silent slots therefore have to be checked with PeakAbs.
        double bl = -1, bh = -1;
        for (int f : lows)
            if (double p = Goertzel(S, From, Count, f); p > bl)
                bl = p, best.first = f;
        for (int f : highs)
            if (double p = Goertzel(S, From, Count, f); p > bh)
                bh = p, best.second = f;
        return best;
    }

    static int PeakAbs(const std::vector<qint16>& S, int From, int Count)
    {
        int peak = 0;
        for (int i = From; i < From + Count && i < int(S.size()); ++i)
            peak = std::max(peak, std::abs(int(S[size_t(i)])));
        return peak;
    }
};

TEST_F(DTMFTest, KeyOneIs697And1209HzWithItsTiming)
{
    const std::vector<qint16> s = Render("dtmf=1");
    // One key and the silent slot after it, then the end: 0.32 s.
    ASSERT_EQ(int(s.size()), 2 * kKeySamples);

    // Whole samples per millisecond, 44 rather than 44.1, so offsets land slightly early. The
    // window from 25 ms for 70 ms still lies within the steady part, 20 to 100 ms.
    const int ms = kRate / 1000;
    const std::pair<int, int> key = Strongest(s, 25 * ms, 70 * ms);
    EXPECT_EQ(key, std::make_pair(697, 1209));
    const double onKey = Goertzel(s, 25 * ms, 70 * ms, 697);
    EXPECT_GT(onKey, 100 * Goertzel(s, 25 * ms, 70 * ms, 770));

    // 20 ms rising linearly, 80 ms steady, 20 ms falling, then silence.
    EXPECT_LT(PeakAbs(s, 0, 5 * ms), 24000 * 0.3);
    // The middle of the 20 ms rise, so about half of 24000; the tolerance allows for the slope and
    // for where the wave's peaks fall.
    EXPECT_NEAR(PeakAbs(s, 9 * ms, 2 * ms), 24000 * 0.5, 24000 * 0.1);
    EXPECT_GT(PeakAbs(s, 21 * ms, 78 * ms), 22000);
    EXPECT_LE(PeakAbs(s, 0, int(s.size())), 24000);
    EXPECT_NEAR(PeakAbs(s, 109 * ms, 2 * ms), 24000 * 0.5, 24000 * 0.1);
    EXPECT_EQ(PeakAbs(s, 121 * ms, int(s.size()) - 121 * ms), 0);
}

TEST_F(DTMFTest, EveryKeyPlaysItsPairInTurn)
{
    const QString keys = "123A456B789C*0#D";
    // 1000 bytes are 500 samples, which does not divide 7060, so blocks run across the borders
    // between keys.
    const std::vector<qint16> s = Render("dtmf=" + keys.toLower(), 1000); // a to d play as A to D
    ASSERT_EQ(int(s.size()), (keys.size() + 1) * kKeySamples);
    const int ms = kRate / 1000;
    for (int k = 0; k < keys.size(); ++k) {
        const TDTMFFrequencies f = GetDTMFFrequencies(char(keys[k].toLatin1()));
        EXPECT_EQ(Strongest(s, k * kKeySamples + 25 * ms, 70 * ms), std::make_pair(f.Low, f.High))
            << keys[k].toLatin1();
    }
}

TEST_F(DTMFTest, BlanksAndOtherCharactersAreSilentKeys)
{
    const std::vector<qint16> s = Render("dtmf=1 ,2");
    // Four characters and the closing slot. The blank and the comma fill slots 1 and 2, so key 2
    // starts at slot 3.
    ASSERT_EQ(int(s.size()), 5 * kKeySamples);
    EXPECT_EQ(PeakAbs(s, kKeySamples, 2 * kKeySamples), 0);
    const int ms = kRate / 1000;
    EXPECT_EQ(Strongest(s, 3 * kKeySamples + 25 * ms, 70 * ms), std::make_pair(697, 1336));

    for (const char c : {' ', ',', 'E', 'x', '\0'}) {
        const TDTMFFrequencies f = GetDTMFFrequencies(c);
        EXPECT_EQ(f.Low, 0);
        EXPECT_EQ(f.High, 0);
    }
}

TEST_F(DTMFTest, LongSequencesAreCutToTheKeyBuffer)
{
    const std::vector<qint16> s = Render("dtmf=" + QString(DTMF_MAX_KEYS + 50, '5'), 65536);
    EXPECT_EQ(int(s.size()), (DTMF_MAX_KEYS + 1) * kKeySamples);
    // The length does not depend on how the stream is pulled.
    EXPECT_EQ(Render("dtmf=15", 2).size(), Render("dtmf=15", 30000).size());
}

} // namespace
