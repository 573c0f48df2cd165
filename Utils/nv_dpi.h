#pragma once

// Monitor DPI and the scaling of pixel values and font heights by it.
//
// Main thread only; nothing here is locked. The DPI of the current monitor is
// cached per monitor with one shared time stamp: a value younger than 30 s
// (measured from the last query of any monitor) is answered from the cache.
//
// Core has no screens: a TDpiProvider says which monitor is current and what
// its DPI is. The default provider has no monitor and a 96 DPI screen; the
// window target installs one over QScreen (InstallScreenDpiProvider).

#include <QList>
#include <QtGlobal>

#include <functional>

// An opaque monitor identity; 0 means "no monitor".
using TMonitorId = quintptr;

class TDpiProvider {
public:
    virtual ~TDpiProvider() = default;
    // The main window's monitor, or the one nearest to the application window
    // when there is no main window yet; 0 when there is none.
    virtual TMonitorId CurrentMonitor() = 0;
    virtual int MonitorDPI(TMonitorId monitor) = 0;
    // Used when there is no current monitor.
    virtual int ScreenDPI() = 0;
};

// Not owned; nullptr returns to the 96 DPI default. Clears the DPI cache,
// since monitor identities belong to their provider. Returns the previous one
// (nullptr when the default was active).
TDpiProvider* SetDpiProvider(TDpiProvider* provider);

// Milliseconds of a monotonic clock; the time stamps of the UI helpers (the DPI
// cache, the pop-up menu guard) are read from it. Tests replace it; an empty
// function restores the steady clock.
using TTickClock = std::function<qint64()>;
void SetUiTickClock(TTickClock clock);
qint64 UiTickCount();

// Forgets every cached DPI value.
void ClearDpiCache();

int GetMonitorDPI();

// value × GetMonitorDPI() / 96: 64-bit product, division rounded to nearest
// with halves to even, clamped to the int range.
int ScaleByDPI(int value);

// ScaleByDPI(value) × factor, rounded to nearest, halves to even.
int ScaleByDPIFactor(int value, double factor);

// value × toDpi / fromDpi, rounded like ScaleByDPI; value itself when fromDpi
// is not positive.
int MulDivRound(int value, int toDpi, int fromDpi);

// Font heights stored at fromDpi (settings) are rescaled in place to the
// current monitor's DPI; nothing changes when the DPIs are equal or fromDpi is
// not positive. Null entries are skipped.
void ScaleFonts(const QList<int*>& fontHeights, int fromDpi);
