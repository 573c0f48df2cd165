#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_quitonsignal.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_programend.h"
#include "Utils/nv_types.h"
#include "platform/crash/sv_crashreport.h"
#include "spotrela/core/ad_cmdline.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_dialogs.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

int RunWindow()
{
    int rc = 0;
    try {
        InitTagEditor(0, true);
    } catch (const Exception& e) {
        // Durations are then measured without the database's cache.
        ShowErrorMessage(e.Message());
    }
    if (const QString problem = TrackDatabaseProblemText(); !problem.isEmpty())
        MyMessageBox(problem, QStringLiteral("Database error"), MB_ICONWARNING);
    {
        auto frm = std::make_unique<TAdsMainFrm>();
        InstallStandardDialogs(frm.get());
        frm->show();
        rc = QApplication::exec();
    }
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The headless export runs from the player's scheduler, often without a
    // display.
    const TCommandLine commandLine = ParseCommandLine(args);
    const bool hidden = commandLine.Hidden;
    std::unique_ptr<QCoreApplication> app;
    if (hidden)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    if (!hidden) {
        InstallWidgetMessageBoxSink();
        InstallAccessibleNames();
        InstallScreenDpiProvider();
        // The end of the desktop session closes the window as Close does:
        // the ads are saved, or the window says why they could not be.
        QuitOnTerminateSignal(static_cast<QApplication*>(app.get()));
    }
    try {
        InitSettings(QCoreApplication::applicationDirPath(), app->arguments(), QStringLiteral("lang_ads.ini"));
    } catch (const Exception& e) {
        if (hidden)
            std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        else
            ShowErrorMessage(e.Message());
        return 1;
    }
    InstallCrashHandler(UsrDir + QStringLiteral("Log/spotrela_crash.txt"));
    InitSpotrelaSettings();
    // An export killed while it made its files current is finished before
    // anything reads or writes them, and the player it would have told is
    // told now.
    if (commandLine.PlayerGiven)
        PlayerWnd = HWND(commandLine.Player);
    CompletePendingPublishesAtStart();

    int rc = 0;
    if (!ProcessCommandLine(app->arguments(), &rc)) {
        if (!AcquireInstanceLock()) {
            if (!hidden)
                InstallProfileScreenSize();
            rc = RunWindow();
        }
    }
    // Export and duration workers that free themselves may still be finishing.
    WaitForWorkersAtEnd(5000);
    DoneTagEdit();
    DoneSpotrelaSettings();
    DoneSettings();
    return rc;
}
