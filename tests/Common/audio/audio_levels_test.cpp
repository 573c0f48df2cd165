// Stream levels, volume sliders on the sample clock, the music bed.

#include "Common/audio/audio_levels.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace svaudio;

namespace {

// Checks how separate gain levels become one sample factor, how a volume slider follows the clock
// it is given, and how fades change the samples of a music bed. Time is in the tests' hands: they
// set a variable or pull samples from a decoding channel, so the expected positions can be worked
// out exactly. A slider advanced on the main thread reports at once, but an update from another
// thread is queued, so those tests run the event loop before they look at the result.
TEST(PreampValuesTest, SampleMultiplierFollowsTheLevelTable)
{
    // Levels are in dB and add up, and the sum is clamped before it becomes 10^(dB/20): 30 + 20 +
    // 10 = 60 counts as 50. Volume is a percentage multiplied on afterwards, so 200 with a gain of
    // -6 gives 2 x 0.501, about 1.002. Some levels silence by themselves: gain -31 gives 0
    // although file type 40 would lift the sum to 9.
    struct TCase {
        const char* Name;
        std::vector<std::pair<int, double>> Set;
        bool Mute;
        double Expected;
    } cases[] = {
        {"all zero, volume 100", {}, false, 1.0},
        {"gain 6 dB", {{TPreampValues::lvGain, 6}}, false, std::pow(10.0, 6 / 20.0)},
        {"sum +60 clamped to +50",
         {{TPreampValues::lvFileType, 30}, {TPreampValues::lvTagLevel, 20}, {TPreampValues::lvGain2, 10}},
         false,
         std::pow(10.0, 50 / 20.0)},
        {"sum -70 clamped to -60", {{TPreampValues::lvReplayGain, -40}, {TPreampValues::lvSegueLevel, -30}}, false,
         std::pow(10.0, -60 / 20.0)},
        {"gain -31 silences", {{TPreampValues::lvGain, -31}, {TPreampValues::lvFileType, 40}}, false, 0.0},
        {"mic -50 silences", {{TPreampValues::lvMic, -50}}, false, 0.0},
        {"mute silences", {{TPreampValues::lvGain, 3}}, true, 0.0},
        {"volume 50 halves", {{TPreampValues::lvVolume, 50}}, false, 0.5},
        {"volume is not a level", {{TPreampValues::lvVolume, 200}, {TPreampValues::lvGain, -6}}, false,
         2 * std::pow(10.0, -6 / 20.0)},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        // A new object for each case, so no level carries over from the one before.
        TPreampValues p;
        for (const auto& [i, v] : tc.Set)
            p.SetValue(i, v);
        p.SetMute(tc.Mute);
        EXPECT_DOUBLE_EQ(p.GetSampleMultiplier(), tc.Expected);
    }
    TPreampValues p;
    EXPECT_EQ(p.GetSampleMultiplier(), 1.0); // exactly: the level DSP then leaves samples alone
}

TEST(PreampValuesTest, WritesReportChangesAndSumsAreAsTheyShouldBe)
{
    TPreampValues p;
    int changes = 0;
    p.OnChange = [&](TPreampValues* s) {
        EXPECT_EQ(s, &p);
        ++changes;
    };
    // Seven different values, so a level that is left out or swapped shows in the sum or in the
    // string below.
    p.SetValue(TPreampValues::lvGain, 1);
    p.SetValue(TPreampValues::lvMic, 2);
    p.SetValue(TPreampValues::lvReplayGain, 3);
    p.SetValue(TPreampValues::lvTagLevel, 4);
    p.SetValue(TPreampValues::lvSegueLevel, 5);
    p.SetValue(TPreampValues::lvGain2, 6);
    p.SetValue(TPreampValues::lvFileType, 7);
    p.SetValue(9, 100); // no such level: nothing, no report
    p.SetMute(true);    // no report
    EXPECT_EQ(changes, 7);
    EXPECT_EQ(p.GetValue(9), 0.0);
    EXPECT_EQ(p.GetValue(-1), 0.0);
    // 1 + 2 + ... + 7 = 28. The volume of 100, which the string below does show, is not part of
    // it.
    EXPECT_EQ(p.GetLevel(), 28.0);
    EXPECT_EQ(p.GetLevelForMixed(), -12.0);
    EXPECT_EQ(p.GetLevelStr(), QStringLiteral("G1/M2/F7/R3/T4/S5/g6/V100"));
    EXPECT_TRUE(p.Mute());
}

TEST(VolumeSliderTest, MovesOnItsClockAndEndsExactlyOnTheTarget)
{
    std::atomic<double> clock{10.0};
    TVolumeSlider s([&] { return clock.load(); });
    std::vector<double> reported;
    s.OnSliderUpdate = [&](TVolumeSlider* v) { reported.push_back(v->Position()); };

    // The clock counts seconds, the duration is in milliseconds. At 10.5, a quarter of the 2000 ms
    // has passed: -20 + 20 x 0.25 = -15.
    s.StartSlider(-20, 0, 2000);
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(s.Position(), -20.0);
    clock = 10.5;
    s.DoAdvanceSlider();
    EXPECT_DOUBLE_EQ(s.Position(), -15.0);
    clock = 12.5; // past its time
    s.DoAdvanceSlider();
    EXPECT_EQ(s.Position(), 0.0);
    EXPECT_FALSE(s.Active());
    s.DoAdvanceSlider(); // inactive: nothing more reported
    // The start value -20 is set without a report, and reaching the target is reported once.
    EXPECT_EQ(reported, (std::vector<double>{-15.0, 0.0}));

    // Falling.
    s.StartSlider(100, 40, 1000);
    // This slide began at 12.5, so half of its 1000 ms is over: 100 - 60 x 0.5 = 70.
    clock = 13.0;
    s.DoAdvanceSlider();
    EXPECT_DOUBLE_EQ(s.Position(), 70.0);
    // Equal start and target: inactive at that value.
    s.StartSlider(5, 5, 1000);
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(s.Position(), 5.0);
    // Duration 0: the next update jumps to the target and reports it.
    reported.clear();
    s.StartSlider(0, 1, 0);
    EXPECT_TRUE(s.Active());
    s.DoAdvanceSlider();
    EXPECT_EQ(s.Position(), 1.0);
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(reported, (std::vector<double>{1.0}));
}

using svtest::Ones;

TEST(VolumeSliderTest, AdvanceFromAnotherThreadReportsOnTheMainThreadOnTheChannelsClock)
{
    svtest::InitNoSound();
    // At 1000 Hz mono, one frame is 1 ms and 4 bytes, so the 1000 bytes pulled below move the
    // channel's clock by 250 ms and the slider to 25 of 100.
    const THandle h = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, &Ones, nullptr);
    TVolumeSlider s(TVolumeSlider::ChannelClock(h));
    std::vector<std::pair<double, bool>> reported;
    s.OnSliderUpdate = [&](TVolumeSlider* v) {
        reported.push_back({v->Position(), QThread::currentThread() == QCoreApplication::instance()->thread()});
    };
    s.StartSlider(0, 100, 1000);
    std::vector<float> buf(250);
    ChannelGetData(h, buf.data(), 1000); // 250 ms of the channel, however long that took
    s.Advance();
    QElapsedTimer t;
    t.start();
    // The report needs this thread's event loop. The vector has no lock; the flag stored with each
    // position confirms that the handler ran on this thread.
    while (reported.empty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_DOUBLE_EQ(reported[0].first, 25.0);
    EXPECT_TRUE(reported[0].second);
    StreamFree(h);
}

// An update queued to the main thread by a slider that is gone before the
// main thread gets to it is dropped: the handler would be handed a
// destroyed slider.
TEST(VolumeSliderTest, UpdateQueuedByASliderThatIsGoneIsDropped)
{
    double clock = 0;
    int calls = 0;
    auto s = std::make_unique<TVolumeSlider>([&] { return clock; });
    s->OnSliderUpdate = [&](TVolumeSlider* v) {
        ++calls;
        v->Position();
    };
    s->StartSlider(0, 100, 1000);
    clock = 0.5;
    // The join makes sure the update has been made before the slider is destroyed, and also lets
    // clock be a plain double.
    std::thread([&] { s->DoAdvanceSlider(); }).join(); // queued, not run yet
    s.reset();
    // Gives a queued update every chance to run; without this, calls would be 0 even if nothing
    // had been dropped.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, 0);
}

TEST(PlaybackBedTest, FadesSlideTheBedChannel)
{
    svtest::InitNoSound();
    TPlaybackBed bed;
    bed.Chan = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, &Ones, nullptr);
    // The fade in starts from silence, so the constant 1 of the source shows the volume itself in
    // each sample.
    ChannelSetAttribute(bed.Chan, ATTRIB_VOL, 0);
    bed.FadeIn(100);
    std::vector<float> buf(200);
    // 800 bytes are 200 frames, or 200 ms. The fade covers the first 100, so frame 50 is halfway
    // at 0.5 and frame 150 is at full level.
    ASSERT_EQ(ChannelGetData(bed.Chan, buf.data(), 800), 800);
    EXPECT_NEAR(buf[50], 0.5f, 0.01f);
    EXPECT_EQ(buf[150], 1.0f);
    // With a length of 0 there is no ramp: the very next sample is already silent.
    bed.FadeOut(0);
    ASSERT_EQ(ChannelGetData(bed.Chan, buf.data(), 4), 4);
    EXPECT_EQ(buf[0], 0.0f);
    StreamFree(bed.Chan);
}

} // namespace
