#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/database/sv_usertags.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSVTags::InstallTagSettingsHooks();
    const bool ok = InitSettings(QCoreApplication::applicationDirPath(), app.arguments(), QStringLiteral("lang_b.ini"));
    ReadLastProfileName();

    QTextStream out(stdout);
    out << "Librova start-up\n";
    out << "  program folder: " << AppDir << "\n";
    out << "  data folder:    " << UsrDir << "\n";
    out << "  language file:  " << GetLangFileName(QString()) << "\n";
    out << "  profile file:   " << CurrentProfileFile << "\n";
    if (!ok)
        out << "  start-up error: " << StartupErrorText << "\n";
    out << "The library window is not built yet; the shared core started and stopped cleanly.\n";
    out.flush();

    DoneSettings();
    return ok ? 0 : 1;
}
