/*
 * Checks the cache of monitor DPI values and the scaling functions built on it. A fake provider
 * supplies the values and counts how often it is asked, and now_ replaces the clock, so time
 * passes only when a test adds to it. Scaling reads through the same cache; that is why AtDpi()
 * clears it after changing the provider's value.
 */
#include "Utils/nv_dpi.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace {

class TFakeDpiProvider : public TDpiProvider {
public:
    TMonitorId CurrentMonitor() override { return Monitor; }
    int MonitorDPI(TMonitorId monitor) override
    {
        ++Queries[monitor];
        // An id that is not in the map is added with 0, so a test has to enter a new monitor
        // before using it.
        return Dpi[monitor];
    }
    int ScreenDPI() override { return ScreenDpi; }

    TMonitorId Monitor = 1;
    std::map<TMonitorId, int> Dpi{{1, 96}, {2, 144}};
    std::map<TMonitorId, int> Queries;
    int ScreenDpi = 120;
};

class DpiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiTickClock([this] { return now_; });
        SetDpiProvider(&provider_);
    }
    void TearDown() override
    {
        // The clock's lambda and the provider both refer to this fixture and would be left
        // dangling if they stayed installed.
        SetDpiProvider(nullptr);
        SetUiTickClock({});
    }
    void AtDpi(int dpi)
    {
        provider_.Dpi[1] = dpi;
        ClearDpiCache();
    }

    TFakeDpiProvider provider_;
    qint64 now_ = 1000000;
};

TEST_F(DpiTest, CacheIsKeptForThirtySecondsFromTheLastQuery)
{
    provider_.Dpi[1] = 120;
    EXPECT_EQ(GetMonitorDPI(), 120);
    EXPECT_EQ(provider_.Queries[1], 1);

    provider_.Dpi[1] = 144; // a change is not seen while the cache holds
    now_ += 10000;
    EXPECT_EQ(GetMonitorDPI(), 120);
    now_ += 20000; // exactly 30 s: still cached
    EXPECT_EQ(GetMonitorDPI(), 120);
    EXPECT_EQ(provider_.Queries[1], 1);

    // The read after 10 s came from the cache and did not restart the time, or the value would
    // still hold here, 21 s after it.
    now_ += 1000; // 31 s after the first query
    EXPECT_EQ(GetMonitorDPI(), 144);
    EXPECT_EQ(provider_.Queries[1], 2);
}

TEST_F(DpiTest, TimeStampIsSharedByAllMonitors)
{
    EXPECT_EQ(GetMonitorDPI(), 96); // monitor 1 at t0
    now_ += 20000;
    provider_.Monitor = 2;
    EXPECT_EQ(GetMonitorDPI(), 144); // not cached: queried, restarts the 30 s
    now_ += 20000;                   // 40 s after monitor 1's own query
    provider_.Monitor = 1;
    // One time stamp serves all monitors. It was renewed 20 s ago by monitor 2, so the value of
    // monitor 1 is still used at an age of 40 s.
    EXPECT_EQ(GetMonitorDPI(), 96);
    EXPECT_EQ(provider_.Queries[1], 1);
    EXPECT_EQ(provider_.Queries[2], 1);
}

TEST_F(DpiTest, NoMonitorUsesTheScreenDpi)
{
    provider_.Monitor = 0;
    // 120 is the screen's value and differs from both monitors' 96 and 144, so its source is
    // clear.
    EXPECT_EQ(GetMonitorDPI(), 120);
    EXPECT_TRUE(provider_.Queries.empty());
}

TEST_F(DpiTest, DefaultProviderIs96)
{
    SetDpiProvider(nullptr);
    EXPECT_EQ(GetMonitorDPI(), 96);
    EXPECT_EQ(ScaleByDPI(-12), -12);
}

TEST_F(DpiTest, ScaleByDPIRoundsHalvesToEven)
{
    struct Case {
        int Value, Dpi, Expected;
    };
    // The result is Value × Dpi / 96, with halves going to the even neighbour: 1 gives 1.5 and so
    // 2, 3 gives 4.5 and so 4. A result too large for int, as in the last row, stops at the
    // maximum instead of wrapping round.
    const Case cases[] = {
        {-12, 144, -18},
        {-12, 96, -12},
        {12, 120, 15},
        {1, 144, 2},   // 1.5
        {3, 144, 4},   // 4.5
        {-3, 144, -4}, // -4.5
        {5, 120, 6},   // 6.25
        {7, 120, 9},   // 8.75
        {0, 192, 0},
        {1000000000, 96, 1000000000}, // the product needs 64 bits
        {1000000000, 48, 500000000},
        {std::numeric_limits<int>::max(), 192, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        AtDpi(c.Dpi);
        EXPECT_EQ(ScaleByDPI(c.Value), c.Expected) << c.Value << " at " << c.Dpi;
    }
}

TEST_F(DpiTest, ScaleByDPIFactorRoundsTheProduct)
{
    AtDpi(144);
    EXPECT_EQ(ScaleByDPIFactor(10, 1.5), 22); // 15 × 1.5 = 22.5
    AtDpi(96);
    EXPECT_EQ(ScaleByDPIFactor(-12, 1.25), -15);
    EXPECT_EQ(ScaleByDPIFactor(7, 0.5), 4); // 3.5
}

TEST_F(DpiTest, ScaleFontsRescalesStoredHeights)
{
    AtDpi(144);
    int a = -12, b = -16, c = 9;
    // The heights are changed in place by the factor current / old DPI, here 144 / 96 = 1.5, and
    // keep their sign. A null entry is skipped.
    ScaleFonts({&a, nullptr, &b, &c}, 96);
    EXPECT_EQ(a, -18);
    EXPECT_EQ(b, -24);
    EXPECT_EQ(c, 14); // 13.5

    ScaleFonts({&a}, 144); // already at this DPI
    EXPECT_EQ(a, -18);
    // The old DPI is the divisor, so 0 can't be scaled from.
    ScaleFonts({&a}, 0); // unknown DPI: left as it is
    EXPECT_EQ(a, -18);
}

} // namespace
