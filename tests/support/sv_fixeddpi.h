#pragma once

// A DPI provider for tests: every monitor, and the screen, at Dpi.

#include "Utils/nv_dpi.h"

namespace svtest {

class TFixedDpiProvider : public TDpiProvider {
public:
    explicit TFixedDpiProvider(int dpi = 96, TMonitorId monitor = 1) : Dpi(dpi), Monitor(monitor) {}
    TMonitorId CurrentMonitor() override { return Monitor; }
    int MonitorDPI(TMonitorId) override { return Dpi; }
    int ScreenDPI() override { return Dpi; }

    int Dpi;
    TMonitorId Monitor; // 0: none, the screen's DPI is asked for
};

} // namespace svtest
