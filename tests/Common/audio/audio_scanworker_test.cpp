#include "Common/audio/audio_scanworker.h"

#include "Utils/nv_thread.h"
#include "tests/support/sv_testenv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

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
