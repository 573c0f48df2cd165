#pragma once

// The window tests' world: a temporary portable program folder (the data
// folder is the program folder) with the staged tag library and pictures,
// the settings start-up for Clipvane, its settings object, and a message-box
// sink that records every box.

#include "tests/clipvane/cv_wavfixture.h"
#include "tests/support/sv_windowtestenv.h"

#include "clipvane/core/cv_settings.h"

namespace cvtest {

class ClipvaneTest : public svtest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        svtest::ProgramFolderTest::SetUp();
        StartProgram(QStringLiteral("clipvane"), QStringLiteral("lang.ini"));
        ClipvaneIni = new TClipvaneIni;
        ClipvaneIni->Read(true, UsrDir);
    }

    void TearDown() override
    {
        delete ClipvaneIni;
        ClipvaneIni = nullptr;
        svtest::ProgramFolderTest::TearDown();
    }
};

} // namespace cvtest
