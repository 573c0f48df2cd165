/*
 * Scales pixel values and font heights by the DPI of the current monitor. The scaling functions
 * ask GetMonitorDPI, which takes the answer from the provider or from a cache timed by the UI
 * clock, and then round with integer arithmetic. Provider, clock and cache are plain globals
 * shared by all callers, so replacing the provider also empties the cache.
 */
#include "Utils/nv_dpi.h"

#include <QHash>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

class TDefaultDpiProvider : public TDpiProvider {
public:
    TMonitorId CurrentMonitor() override { return 0; }
    int MonitorDPI(TMonitorId) override { return 96; }
    int ScreenDPI() override { return 96; }
};

TDefaultDpiProvider GDefaultProvider;
TDpiProvider* GProvider = &GDefaultProvider;
TTickClock GClock;

QHash<TMonitorId, int> GDpiCache;
qint64 GLastQueryTick = 0;

qint64 SteadyTick()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr qint64 DpiCacheMs = 30000;

// num / den (den > 0) to nearest, halves to even.
qint64 DivRoundHalfEven(qint64 num, qint64 den)
{
    // Flooring makes the remainder non-negative, so one tie test serves both signs. 5 / 2 stays 2
    // and 7 / 2 becomes 4; -5 / 2 floors to -3 with remainder 1, a tie on an odd quotient, and
    // becomes -2.
    qint64 q = num / den;
    qint64 r = num % den;
    if (r < 0) { // floor division
        --q;
        r += den;
    }
    const qint64 twice = 2 * r;
    if (twice > den || (twice == den && (q & 1) != 0))
        ++q;
    return q;
}

int ClampToInt(qint64 v)
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), v, qint64(std::numeric_limits<int>::max())));
}

} // namespace

TDpiProvider* SetDpiProvider(TDpiProvider* provider)
{
    // The built-in provider is reported as null, so the result can be passed back later to restore
    // the earlier state.
    TDpiProvider* previous = GProvider == &GDefaultProvider ? nullptr : GProvider;
    GProvider = provider ? provider : &GDefaultProvider;
    ClearDpiCache();
    return previous;
}

void SetUiTickClock(TTickClock clock)
{
    GClock = std::move(clock);
}

qint64 UiTickCount()
{
    return GClock ? GClock() : SteadyTick();
}

void ClearDpiCache()
{
    GDpiCache.clear();
    GLastQueryTick = 0;
}

int GetMonitorDPI()
{
    const TMonitorId monitor = GProvider->CurrentMonitor();
    // Without a monitor there is no key to cache under, so the provider is asked each time.
    if (monitor == 0)
        return GProvider->ScreenDPI();
    const qint64 now = UiTickCount();
    const qint64 elapsed = now - GLastQueryTick;
    // A clock that went backwards counts as expired.
    if (elapsed >= 0 && elapsed <= DpiCacheMs) {
        auto it = GDpiCache.constFind(monitor);
        if (it != GDpiCache.constEnd())
            return it.value();
    }
    const int dpi = GProvider->MonitorDPI(monitor);
    GDpiCache.insert(monitor, dpi);
    GLastQueryTick = now;
    return dpi;
}

int MulDivRound(int value, int toDpi, int fromDpi)
{
    if (fromDpi <= 0)
        return value;
    // Widening before the product avoids int overflow. For 30 from 96 to 120 DPI, 3600 / 96 = 37.5
    // gives 38.
    return ClampToInt(DivRoundHalfEven(qint64(value) * toDpi, fromDpi));
}

int ScaleByDPI(int value)
{
    return MulDivRound(value, GetMonitorDPI(), 96);
}

int ScaleByDPIFactor(int value, double factor)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const double scaled = std::nearbyint(double(ScaleByDPI(value)) * factor);
    // The negated comparisons also catch NaN, which becomes the minimum; converting it or an
    // out-of-range double to int would be undefined.
    if (!(scaled > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(scaled < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int(scaled);
}

void ScaleFonts(const QList<int*>& fontHeights, int fromDpi)
{
    // Heights are overwritten, so a second call with the same fromDpi scales them again. Negative
    // heights keep their sign: -11 from 96 to 144 DPI gives -16.
    const int dpi = GetMonitorDPI();
    if (fromDpi <= 0 || fromDpi == dpi)
        return;
    for (int* height : fontHeights) {
        if (height)
            *height = MulDivRound(*height, dpi, fromDpi);
    }
}
