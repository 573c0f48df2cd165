/*
 * Sets the defaults, then loads and saves them as base.ini, keeping the font height and SavedDPI
 * in step: ScaleFont converts the height and updates the DPI together.
 */
#include "Common/com_baseini.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_dpi.h"

TBaseIni* BaseIni = nullptr;

TBaseIni::TBaseIni(QObject* parent)
    : QObject(parent), ListColumns(new TMyColumns(this))
{
    ListViewFont.Name = QStringLiteral("Segoe UI");
    ListViewFont.Height = -12;
    ScaleFont();
}

TBaseIni::~TBaseIni() = default;

QString TBaseIni::FileName(const QString& dataDir)
{
    QString dir = dataDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("base.ini");
}

void TBaseIni::ScaleFont()
{
    // SavedDPI must still hold the old value here: a height of -12 saved at 96 DPI becomes -18 on
    // a 144 DPI monitor.
    ScaleFonts({&ListViewFont.Height}, SavedDPI);
    SavedDPI = GetMonitorDPI();
}

bool TBaseIni::Read(bool silent, const QString& dataDir)
{
    if (!LoadSettingsFile(this, FileName(dataDir), silent).Applied())
        return false;
    // Loading may have replaced both the height and SavedDPI, so the conversion is done again.
    ScaleFont();
    return true;
}

bool TBaseIni::Save(const QString& dataDir)
{
    ScaleFont();
    SavedDPI = GetMonitorDPI();
    return SaveSettingsObject(this, FileName(dataDir), [](const QString& error) {
        return QStringLiteral("Error saving file (base.ini): %1.").arg(error);
    });
}

bool LibraryWasOpenAtLastClose(const QString& dataDir)
{
    TBaseIni ini;
    return PeekSettingsFile(&ini, TBaseIni::FileName(dataDir)).Applied() && ini.LastBaseId != -1;
}
