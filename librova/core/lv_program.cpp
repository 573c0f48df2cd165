/*
 * Fills the shared start-up values from the command line, resolves profile names under UsrDir and
 * hands the crash handler a callback that saves its report there, so UsrDir has to be set before
 * these paths are built.
 */
#include "librova/core/lv_program.h"

#include "Common/com_settings.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_types.h"
#include "platform/crash/sv_crashreport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

qint64 PlayerWnd = 0;
QString ProfileName;
QString ClearListText = QStringLiteral("(clear)");

QString ProfileFilePath(const QString& name)
{
    // An empty name stays empty instead of becoming the Profile folder itself.
    if (name.isEmpty() || QFileInfo(name).isAbsolute())
        return name;
    return UsrDir + QStringLiteral("Profile/") + name;
}

void ParseCommandLine(const QStringList& args)
{
    PlayerWnd = 0;
    ProfileName.clear();
    const QString wndKey = QStringLiteral("-playerwnd=");
    const QString profileKey = QStringLiteral("-profile=");
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(wndKey)) {
            bool ok = false;
            // The 32-bit parse fails on 3000000000, which leaves 0, while a negative number keeps
            // its sign when widened.
            const qint32 v = a.mid(wndKey.size()).toInt(&ok);
            PlayerWnd = ok ? qint64(v) : 0;
        } else if (a.startsWith(profileKey)) {
            ProfileName = a.mid(profileKey.size());
        }
    }
    // A bare "-profile=" ends up here too, just like a missing one.
    if (ProfileName.isEmpty()) {
        ReadLastProfileName();
        ProfileName = CurrentProfileFile;
    }
}

void WriteBugReport(const QString& reportText)
{
    try {
        const QString name = UsrDir + QStringLiteral("bugreport_lv_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                             QStringLiteral(".txt");
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(AnsiEncode(reportText));
    } catch (...) {
    }
}

void InstallBugReport()
{
    InstallCrashHandler();
    SetCrashReportCallback(WriteBugReport);
}
