#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Utils/nv_types.h"
#include "platform/crash/sv_crashreport.h"
#include "spotrela/core/ad_cmdline.h"
#include "spotrela/core/ad_settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        InitSettings(QCoreApplication::applicationDirPath(), app.arguments(), QStringLiteral("lang_ads.ini"));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    InstallCrashHandler(UsrDir + QStringLiteral("Log/spotrela_crash.txt"));
    InitSpotrelaSettings();

    int rc = 0;
    if (!ProcessCommandLine(app.arguments(), &rc)) {
        if (!AcquireInstanceLock()) {
            // The windows are a target of their own that this build does not
            // hold yet; only the headless export runs.
            std::fprintf(stderr, "Spotrela: the main window is not part of this build. "
                                 "Run \"spotrela -player=<handle> -hidden\" to export.\n");
            rc = 2;
        }
    }
    DoneTagEdit();
    DoneSpotrelaSettings();
    DoneSettings();
    return rc;
}
