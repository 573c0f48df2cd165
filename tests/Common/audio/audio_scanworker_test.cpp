#include "Common/audio/audio_scanworker.h"

#include "Utils/nv_thread.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_densemidi.h"
#include "tests/support/sv_testenv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// A scan stuck where no abort reaches it (a file open on a stalled share).
TTrackScanJob StuckJob(int AMs, std::atomic<int>* AFinished)
{
    return [AMs, AFinished](const std::atomic<bool>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
        ++*AFinished;
        TTrackScanData d;
        d.start_sec = 1;
        return d;
    };
}

} // namespace

TEST(BackgroundScan, GivingUpAStuckScanNeverWaitsForIt)
{
    std::atomic<int> finished{0};
    int late = 0;
    QElapsedTimer t;
    {
        TBackgroundScan scan;
        scan.OnLateResult = [&](const TTrackScanData&) { ++late; };
        TTrackScanData data;
        EXPECT_FALSE(scan.Start(StuckJob(1500, &finished), 50, data));
        EXPECT_TRUE(scan.Pending());
        // Stepping on: the next start gives up the stuck scan at once.
        t.start();
        EXPECT_FALSE(scan.Start(StuckJob(1500, &finished), 0, data));
        EXPECT_LT(t.elapsed(), 100);
        // Closing: the same.
        t.restart();
        scan.Cancel();
    }
    EXPECT_LT(t.elapsed(), 100);
    // The abandoned scans run out on their own and tell nobody.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return finished == 2; }, 10000));
    EXPECT_TRUE(WaitForSelfFreeingThreads(10000));
    svtest::PumpEventsUntil([] { return false; }, 100);
    EXPECT_EQ(late, 0);
}

TEST(BackgroundScan, AScanThatEndsLateIsDeliveredOnce)
{
    std::atomic<int> finished{0};
    TBackgroundScan scan;
    std::vector<double> late;
    scan.OnLateResult = [&](const TTrackScanData& d) { late.push_back(d.start_sec); };
    TTrackScanData data;
    EXPECT_FALSE(scan.Start(StuckJob(200, &finished), 0, data));
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !late.empty(); }, 10000));
    EXPECT_EQ(late, std::vector<double>{1});
    EXPECT_FALSE(scan.Pending());
    EXPECT_TRUE(scan.Start(StuckJob(0, &finished), 5000, data));
    EXPECT_EQ(data.start_sec, 1);
    EXPECT_EQ(late.size(), 1u);
}

// A scan whose one read of a file takes many seconds (a MIDI file that
// starts a million notes at once) ends soon after it is given up, instead
// of running that read out at a full core.
TEST(BackgroundScan, AReadThatTakesLongEndsSoonAfterTheCancel)
{
    if (svaudio::MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    svtest::InitNoSound();
    QTemporaryDir dir;
    const QString file = dir.path() + "/dense.mid";
    svtest::WriteFileBytes(file, svtest::DenseMidiBytes(1000000));
    std::atomic<bool> reading{false}, returned{false};
    TBackgroundScan scan;
    TTrackScanData data;
    const bool ended = scan.Start(
        [file, &reading, &returned](const std::atomic<bool>&) {
            using namespace svaudio;
            const THandle h = StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
            std::vector<float> buf(0x40000 / 4);
            reading = true;
            if (h)
                ChannelGetData(h, buf.data(), 0x40000);
            returned = true;
            StreamFree(h);
            return TTrackScanData();
        },
        0, data);
    EXPECT_FALSE(ended);
    // The open parses a million notes: slow under the sanitizers on a loaded machine.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return reading.load(); }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scan.Cancel();
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return returned.load(); }, 15000));
    EXPECT_LT(t.elapsed(), 5000) << "the read of some seconds was not cut short";
    EXPECT_TRUE(WaitForSelfFreeingThreads(10000));
}
