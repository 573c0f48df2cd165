#pragma once

// What the programs' window tests share: a temporary portable program
// folder (the data folder is the program folder) with the staged tag
// library, pictures and help pages, over which a program's settings
// start-up runs, and the recording message-box sink.

#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace svtest {

class ProgramFolderTest : public TempDirTest {
protected:
    void TearDown() override
    {
        StopProgram();
        if (FSinkInstalled)
            SetMessageBoxSink(FPreviousSink);
        FSinkInstalled = false;
        TempDirTest::TearDown();
    }

    QString AppFolder() const { return Path(QStringLiteral("app")) + QLatin1Char('/'); }

    // The sink, the program folder and the settings start-up of AProgram
    // (its file name in the program folder) with its language file.
    void StartProgram(const QString& AProgram, const QString& ALangFile)
    {
        if (!FSinkInstalled)
            FPreviousSink = SetMessageBoxSink(&Sink);
        FSinkInstalled = true;
        QDir().mkpath(AppFolder());
        // The tag library is loaded from the program folder.
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"),
                    AppFolder() + QStringLiteral("libsonvero_taglib.so"));
        // The pictures and the help pages as the program folder has them.
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Icons"), AppFolder() + QStringLiteral("Icons"));
        QDir().mkpath(AppFolder() + QStringLiteral("Lang/En"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help"), AppFolder() + QStringLiteral("Lang/En/help"));
        TSVTags::InstallTagSettingsHooks();
        InitSettings(AppFolder(), {AppFolder() + AProgram}, ALangFile);
        InitTagEditor(0, false);
        FStarted = true;
    }

    void StopProgram()
    {
        if (!FStarted)
            return;
        DoneTagEdit();
        DoneSettings();
        FStarted = false;
    }

    TFakeMessageBoxSink Sink;

private:
    TMessageBoxSink* FPreviousSink = nullptr;
    bool FSinkInstalled = false;
    bool FStarted = false;
};

} // namespace svtest
