#pragma once

// Fixture of the settings-class tests: a temporary data folder as UsrDir, a
// monitor of chosen DPI and a message box that records instead of showing.

#include "Common/com_paths.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"

#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_fixeddpi.h"
#include "tests/support/sv_testenv.h"

#include <QStringList>

namespace svtest {

class DataFolderTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        savedUsrDir_ = UsrDir;
        UsrDir = Path() + QLatin1Char('/');
        previousDpi_ = SetDpiProvider(&dpi_);
        previousSink_ = SetMessageBoxSink(&messages_);
    }
    void TearDown() override
    {
        SetMessageBoxSink(previousSink_);
        SetDpiProvider(previousDpi_);
        UsrDir = savedUsrDir_;
        TempDirTest::TearDown();
    }
    // The monitor's DPI from now on (the DPI cache is cleared).
    void AtDpi(int dpi)
    {
        dpi_.Dpi = dpi;
        ClearDpiCache();
    }

    TFixedDpiProvider dpi_;
    TFakeMessageBoxSink messages_{IDOK};

private:
    QString savedUsrDir_;
    TDpiProvider* previousDpi_ = nullptr;
    TMessageBoxSink* previousSink_ = nullptr;
};

} // namespace svtest
