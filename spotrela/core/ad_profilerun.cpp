#include "spotrela/core/ad_profilerun.h"

#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"

#include <QDir>
#include <QFileInfo>

QString SettingsReadReport(const QString& AFile, const TSettingsReadResult& R)
{
    QString text;
    if (R.RestoredFromBackup)
        text = QStringLiteral("The settings file %1 could not be read (%2). The settings of its backup %1.bak are "
                              "used.")
                   .arg(AFile, R.ReadErrorText);
    else if (R.FileUnusable)
        text = QStringLiteral("The settings file %1 cannot be read (%2), and it has no backup that can be read.")
                   .arg(AFile, R.ReadErrorText);
    else
        return QString();
    if (!R.DamagedCopy.isEmpty())
        text += QStringLiteral(" The damaged file is kept as %1.").arg(R.DamagedCopy);
    return text;
}

QString ProfileLabel(const QString& AName, bool ASentenceStart)
{
    const QString the = ASentenceStart ? QStringLiteral("The") : QStringLiteral("the");
    return AName.isEmpty() ? the + QStringLiteral(" default profile")
                           : the + QStringLiteral(" profile \"%1\"").arg(AName);
}

TProfileForExport ReadProfileForExport(TSpotrelaIni& S)
{
    const QString file = GetCurrentSettingsFileName();
    const QString profile = IsDefaultProfile() ? QString() : CurrentProfileName();
    const TSettingsReadResult r = S.Load(file);
    // The default profile's export comes first and tells the player to
    // clear its schedule: a run without it must not go on.
    const QString consequence = profile.isEmpty()
                                    ? QStringLiteral(" The export stops: nothing is written and the player is not "
                                                     "notified.")
                                    : QStringLiteral(" %1 is not exported.").arg(ProfileLabel(profile, true));
    TProfileForExport out;
    if (!r.FileFound) {
        out.Error = QStringLiteral("Settings error: The settings file %1 of %2 does not exist.")
                        .arg(file, ProfileLabel(profile)) +
                    consequence;
        return out;
    }
    if (r.FileUnusable) {
        out.Error = QStringLiteral("Settings error: ") + SettingsReadReport(file, r) + consequence;
        return out;
    }
    out.Usable = true;
    if (r.RestoredFromBackup)
        out.Notice = QStringLiteral("Settings: ") + SettingsReadReport(file, r);
    return out;
}

QString WorkFolderIdentity(const QString& AStored)
{
    const QString folder = ResolveWorkFolder(AStored);
    if (folder.isEmpty())
        return QString();
    // The part that exists, with its links followed, and the rest as named.
    QString existing = QDir::cleanPath(folder);
    QString rest;
    while (!QFileInfo::exists(existing) && existing.size() > 1) {
        const qsizetype cut = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(cut) + rest;
        existing = cut > 0 ? existing.left(cut) : QStringLiteral("/");
    }
    QString identity = QFileInfo(existing).canonicalFilePath();
    if (identity.isEmpty())
        identity = existing;
    identity = QDir::cleanPath(identity + rest);
    return identity.endsWith(QLatin1Char('/')) ? identity : identity + QLatin1Char('/');
}

bool TRunWorkFolders::Claim(const TSpotrelaIni& S, const QString& AProfile, QString* AError)
{
    const QString folder = ResolveWorkFolder(S.WorkFolder);
    if (folder.isEmpty())
        return true; // the export itself refuses it
    const QString key = WorkFolderIdentity(S.WorkFolder);
    const auto owner = FOwners.constFind(key);
    if (owner == FOwners.constEnd()) {
        FOwners.insert(key, AProfile);
        return true;
    }
    if (AError)
        *AError = QStringLiteral("Export error: %1 has the work folder %2, which %3 exported into in this run. %4 is "
                                 "not exported.")
                      .arg(ProfileLabel(AProfile, true), folder, ProfileLabel(*owner), ProfileLabel(AProfile, true));
    return false;
}
