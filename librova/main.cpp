#include "Common/com_settings.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_quitonsignal.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_programend.h"
#include "Utils/nv_types.h"
#include "librova/core/lv_program.h"
#include "librova/forms/frm_library.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallWidgetMessageBoxSink();
    InstallAccessibleNames();
    InstallScreenDpiProvider();
    // The end of the desktop session closes the window as Close does, with
    // its settings saved.
    QuitOnTerminateSignal(&app);

    // The tag forms' hooks must be in place before the settings start-up
    // hands them their files.
    TSVTags::InstallTagSettingsHooks();
    try {
        InitSettings(QCoreApplication::applicationDirPath(), app.arguments(), QStringLiteral("lang_b.ini"));
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
        return 1;
    }
    InstallProfileScreenSize();

    // The report goes to the data folder, which is known from here on.
    InstallBugReport();

    int rc = 0;
    {
        auto frm = std::make_unique<TLibraryFrm>();
        try {
            InitTagEditor(0, true);
        } catch (const Exception& e) {
            // The window reports the missing database when it is shown.
            ShowErrorMessage(e.Message());
        }
        TdmCommon dmCommon;
        frm->show();
        rc = app.exec();
    }
    // Workers that free themselves may still be finishing a job; they use the
    // tag editor and the audio layer, which go next.
    WaitForWorkersAtEnd(5000);
    DoneTagEdit();
    // The tag loader goes while the application object still exists: the
    // helper client's pipe server and message window need its event
    // machinery to stop, and exit handlers would come too late.
    FreeTagLoader();
    DoneSettings();
    return rc;
}
