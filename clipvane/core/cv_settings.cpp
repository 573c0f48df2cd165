/*
 * Builds the path of the settings file and passes this object to the shared settings loader and
 * writer, adjusting one value before a save.
 */
#include "clipvane/core/cv_settings.h"

#include "Common/com_settingsfile.h"

TClipvaneIni* ClipvaneIni = nullptr;

namespace {
// The smallest target that the file keeps apart from 0.
constexpr double kStoredZeroTarget = 5e-10;
} // namespace

TClipvaneIni::TClipvaneIni(QObject* parent) : QObject(parent) {}

QString TClipvaneIni::FileName(const QString& dataDir)
{
    QString dir = dataDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("clipvane.ini");
}

void TClipvaneIni::Read(bool silent, const QString& dataDir)
{
    LoadSettingsFile(this, FileName(dataDir), silent);
}

bool TClipvaneIni::Save(const QString& dataDir)
{
    // The member itself changes, not just the written text: after a save the object also holds
    // 5e-10, and a test for exactly 0 is false.
    if (NormalizeTarget == 0.0)
        NormalizeTarget = kStoredZeroTarget;
    return SaveSettingsObject(this, FileName(dataDir), [](const QString& error) {
        return QStringLiteral("Error saving file (clipvane.ini): ") + error + QStringLiteral(".");
    });
}
