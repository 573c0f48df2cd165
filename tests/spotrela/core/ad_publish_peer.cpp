// An export in a Spotrela process of its own, killed at one step of its
// publish, for the tests of what the player finds afterwards.
//
//   ad_publish_peer <data folder> <settings file> <step> [clear | none]
//       exports the settings file into its work folder for a run that
//       notifies the player afterwards ("clear": with the clear flag;
//       "none": a run that notifies nobody);
//       prints the name of each publish step as it is reached and kills
//       itself (SIGKILL, no clean-up of any kind) at the step with that
//       number (1 = the first; 0 = never). Exits 0 after a successful
//       export, 1 after a failed one.

#include "Common/com_paths.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    SpotrelaDir = args[1];
    UsrDir = args[1];
    TSpotrelaIni settings;
    if (!settings.Read(args[2]))
        return 2;
    const int killAt = args[3].toInt();
    int step = 0;
    SetPublishStepHook([&](const QString& name) {
        std::printf("%s\n", name.toUtf8().constData());
        std::fflush(stdout);
        if (++step == killAt)
            ::kill(::getpid(), SIGKILL);
    });
    const QString how = args.value(4);
    const TPublishNotice notice{how != QLatin1String("none"), how == QLatin1String("clear")};
    return ExportAds(settings, 0, false, false, nullptr, notice) < 0 ? 1 : 0;
}
