#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_quitonsignal.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_programend.h"
#include "Utils/nv_types.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/cvmain.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    InstallWidgetMessageBoxSink();
    InstallAccessibleNames();
    InstallScreenDpiProvider();
    // The end of the desktop session closes the window as the user would:
    // nothing of the track is saved, the settings are.
    QuitOnTerminateSignal(&app);

    TSVTags::InstallTagSettingsHooks();
    try {
        InitSettings(QCoreApplication::applicationDirPath(), app.arguments(), QStringLiteral("lang.ini"));
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
        return 1;
    }
    ClipvaneIni = new TClipvaneIni;
    ClipvaneIni->Read(false, UsrDir);

    int rc = 0;
    {
        auto frm = std::make_unique<TForm2>(app.arguments());
        try {
            InitTagEditor(0, true);
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
        if (const QString problem = TrackDatabaseProblemText(); !problem.isEmpty())
            MyMessageBox(problem, QStringLiteral("Database error"), MB_ICONWARNING);
        TdmCommon dmCommon;
        frm->show();
        rc = app.exec();
    }
    // The window saved the settings when it closed. Workers that free
    // themselves may still be finishing a job; they use the tag editor and
    // the audio layer, which go next.
    WaitForWorkersAtEnd(5000);
    delete ClipvaneIni;
    ClipvaneIni = nullptr;
    DoneTagEdit();
    DoneSettings();
    return rc;
}
