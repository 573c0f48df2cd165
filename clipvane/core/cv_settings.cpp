#include "clipvane/core/cv_settings.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"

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
    if (NormalizeTarget == 0.0)
        NormalizeTarget = kStoredZeroTarget;
    QString error;
    try {
        const QString fileName = FileName(dataDir);
        SaveComponentToTextFile(this, fileName);
        BackupSettingsFile(fileName);
        return true;
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    MyMessageBox(QStringLiteral("Error saving file (clipvane.ini): ") + error + QStringLiteral("."),
                 QStringLiteral("Error"), MB_ICONERROR);
    return false;
}
