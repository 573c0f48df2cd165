#pragma once

// The window tests' world: a temporary portable program folder (the data
// folder is the program folder) with the staged tag library and pictures,
// the settings start-up for Clipvane, its settings object, and a message-box
// sink that records every box.

#include "tests/librova/lv_testenv.h"
#include "tests/clipvane/cv_wavfixture.h"
#include "tests/support/sv_testenv.h"

#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_usertags.h"
#include "clipvane/core/cv_settings.h"

#include <QDir>
#include <QFile>

namespace cvtest {

class ClipvaneTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        FPreviousSink = SetMessageBoxSink(&Sink);
        QDir().mkpath(AppFolder());
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"),
                    AppFolder() + QStringLiteral("libsonvero_taglib.so"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Icons"), AppFolder() + QStringLiteral("Icons"));
        QDir().mkpath(AppFolder() + QStringLiteral("Lang/En"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help"), AppFolder() + QStringLiteral("Lang/En/help"));
        TSVTags::InstallTagSettingsHooks();
        InitSettings(AppFolder(), {AppFolder() + QStringLiteral("clipvane")}, QStringLiteral("lang.ini"));
        InitTagEditor(0, false);
        ClipvaneIni = new TClipvaneIni;
        ClipvaneIni->Read(true, UsrDir);
    }

    void TearDown() override
    {
        delete ClipvaneIni;
        ClipvaneIni = nullptr;
        DoneTagEdit();
        DoneSettings();
        SetMessageBoxSink(FPreviousSink);
        svtest::TempDirTest::TearDown();
    }

    QString AppFolder() const { return Path(QStringLiteral("app")) + QLatin1Char('/'); }

    TFakeMessageBoxSink Sink;

private:
    TMessageBoxSink* FPreviousSink = nullptr;
};

} // namespace cvtest
