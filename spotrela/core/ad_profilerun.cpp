/*
 * Exports the default profile and then the valid profile files, gathering counts, folders, notices
 * and errors in one result. Run has MakeCurrent load a settings object and make it current, has
 * TRunWorkFolders refuse a folder that is already taken, exports or sends the profile, and drops
 * the object before the next one. The default profile's object lives until the end, because its
 * options may be copied into the later ones. Settings objects are created, made current and
 * deleted inside RunInMainThread, so the loop itself may run on a worker thread.
 */
#include "spotrela/core/ad_profilerun.h"

#include "Utils/nv_thread.h"
#include "Utils/nv_uitext.h"
#include "platform/fs/sv_deadline.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_remote.h"
#include "spotrela/core/ad_settings.h"

#include <QDir>
#include <QFileInfo>

// The first case that fits gives the main sentence. Only the two cases of an unreadable file go on
// to the additions about the kept copy and the restore error; a restore error for a file that was
// not found is returned alone.
QString SettingsReadReport(const QString& AFile, const TSettingsReadResult& R)
{
    QString text;
    // File name and reason go into one arg call below, so a "%2" inside a file name is not taken
    // for a place marker.
    const QString file = VisibleControlChars(AFile);
    if (R.RestoredFromBackup)
        text = QStringLiteral("The settings file %1 could not be read (%2). The settings of its backup %1.bak are "
                              "used.")
                   .arg(file, R.ReadErrorText);
    else if (R.FileUnusable)
        text = QStringLiteral("The settings file %1 cannot be read (%2), and it has no backup that can be read.")
                   .arg(file, R.ReadErrorText);
    else if (!R.RestoreError.isEmpty() && !R.FileFound)
        return R.RestoreError;
    else
        return QString();
    if (!R.DamagedCopy.isEmpty())
        text += QStringLiteral(" The damaged file is kept as %1.").arg(VisibleControlChars(R.DamagedCopy));
    if (!R.RestoreError.isEmpty())
        text += QLatin1Char(' ') + R.RestoreError;
    return text;
}

QString ProfileLabel(const QString& AName, bool ASentenceStart)
{
    const QString the = ASentenceStart ? QStringLiteral("The") : QStringLiteral("the");
    return AName.isEmpty() ? the + QStringLiteral(" default profile")
                           : the + QStringLiteral(" profile \"%1\"").arg(VisibleControlChars(AName));
}

// Reads whichever profile is current, so the caller has to call SetCurrentProfile first, as
// MakeCurrent does.
TProfileForExport ReadProfileForExport(TSpotrelaIni& S)
{
    return ReadProfileForExport(S, IsDefaultProfile() ? QString() : CurrentProfileName());
}

// S has been through Load whatever the outcome, so the caller must look at Usable before it uses
// the values. Error is filled only when Usable is false, Notice only when it is true.
TProfileForExport ReadProfileForExport(TSpotrelaIni& S, const QString& AProfile)
{
    const QString file = AProfile.isEmpty() ? GetSettingsFileName() : GetProfileFileName(AProfile);
    const TSettingsReadResult r = S.Load(file);
    // The default profile's export comes first and tells the player to
    // clear its schedule: a run without it must not go on.
    const QString consequence = AProfile.isEmpty()
                                    ? QStringLiteral(" The export stops: nothing is written and the player is not "
                                                     "notified.")
                                    : QStringLiteral(" %1 is not exported.").arg(ProfileLabel(AProfile, true));
    TProfileForExport out;
    // Tested before FileUnusable, because SettingsReadReport has no sentence of its own for a file
    // that does not exist.
    if (!r.FileFound) {
        out.Error = QStringLiteral("Settings error: The settings file %1 of %2 does not exist.")
                        .arg(VisibleControlChars(file), ProfileLabel(AProfile)) +
                    (r.RestoreError.isEmpty() ? QString() : QLatin1Char(' ') + r.RestoreError) + consequence;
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

// Gives a text that can serve as a key for comparing folders, even before the folder is made. If
// /data is a link to /mnt/a and has no x in it, "/data/x/y" is split into "/data" and "/x/y" and
// becomes "/mnt/a/x/y/".
QString WorkFolderIdentity(const QString& AStored)
{
    const QString folder = ResolveWorkFolder(AStored);
    if (folder.isEmpty())
        return QString();
    // The part that exists, with its links followed, and the rest as named.
    QString existing = QDir::cleanPath(folder);
    QString rest;
    // canonicalFilePath gives nothing for a path that does not exist, so missing parts are moved
    // one by one from the end of existing to the front of rest. The loop ends at "/" at the
    // latest.
    while (!QFileInfo::exists(existing) && existing.size() > 1) {
        const qsizetype cut = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(cut) + rest;
        existing = cut > 0 ? existing.left(cut) : QStringLiteral("/");
    }
    // Empty when the path cannot be resolved, for instance because it vanished after the loop; the
    // unresolved text is then used.
    QString identity = QFileInfo(existing).canonicalFilePath();
    if (identity.isEmpty())
        identity = existing;
    // When only "/" exists, the joined text starts with two slashes, which cleanPath folds into
    // one.
    identity = QDir::cleanPath(identity + rest);
    return identity.endsWith(QLatin1Char('/')) ? identity : identity + QLatin1Char('/');
}

QStringList DataFolderWorkFolders()
{
    // The default profile's file comes first, so its folder leads the result.
    QStringList files{GetSettingsFileName()};
    for (const QString& file : GetPresetList(GetProfileFolder(), ProfileExt)) {
        if (IsValidProfileName(PresetName(file)))
            files << GetProfileFileName(PresetName(file));
    }
    QStringList folders;
    for (const QString& file : files) {
        // Read without the loader's repairs: nothing here may change the
        // data folder.
        TSpotrelaIni s;
        const bool found = QFileInfo::exists(file);
        // Only WorkFolder is taken from a backup. Without a backup, a missing file leaves the new
        // object's own WorkFolder in place, while a file that exists but cannot be read is
        // skipped.
        if (!found || !TryLoadComponentFromTextFile(&s, file)) {
            TSpotrelaIni backup;
            if (TryLoadComponentFromTextFile(&backup, file + QStringLiteral(".bak")))
                s.WorkFolder = backup.WorkFolder;
            else if (found)
                continue; // its folder is not known
        }
        const QString folder = ResolveWorkFolder(s.WorkFolder);
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

// Must be called before the export writes anything. A claim stays for the whole run, whether or
// not the export then succeeds; a refused or cancelled call adds none.
bool TRunWorkFolders::Claim(const TSpotrelaIni& S, const QString& AProfile, QString* AError,
                            const std::function<bool()>& AStop)
{
    const QString folder = ResolveWorkFolder(S.WorkFolder);
    if (folder.isEmpty())
        return true; // the export itself refuses it
    // The folder's name is looked up on the share itself.
    auto identity = std::make_shared<QString>();
    // The lambda owns a copy of the stored text and a share of the result, so a look-up that is
    // still running after Claim has given up waiting touches neither S nor this call's locals.
    const auto find = [identity, stored = S.WorkFolder] { *identity = WorkFolderIdentity(stored); };
    // Without AStop the look-up runs right here. With it, AStop is asked once beforehand, so a run
    // already cancelled does not start a look-up on a slow share.
    if (!AStop) {
        find();
    } else if (AStop() || !RunUntilStopped(find, AStop)) {
        if (AError)
            *AError = QStringLiteral("Export error: ") + ExportCancelledText();
        return false;
    }
    const QString key = *identity;
    const auto owner = FOwners.constFind(key);
    if (owner == FOwners.constEnd()) {
        FOwners.insert(key, AProfile);
        return true;
    }
    if (AError)
        *AError = QStringLiteral("Export error: %1 has the work folder %2, which %3 exported into in this run. %4 is "
                                 "not exported.")
                      .arg(ProfileLabel(AProfile, true), VisibleControlChars(folder), ProfileLabel(*owner),
                           ProfileLabel(AProfile, true));
    return false;
}

namespace {

// The options the export dialog sets for every profile.
void CopyExportOptions(const TSpotrelaIni& From, TSpotrelaIni& To)
{
    // WorkFolder is not copied: each profile keeps its own, and with one shared folder Claim would
    // refuse all but the first.
    To.CreateUpdateEvent = From.CreateUpdateEvent;
    To.ExportEvents = From.ExportEvents;
    To.UpdateEventPeriod = From.UpdateEventPeriod;
    To.RemoteAddress = From.RemoteAddress;
    To.RemotePort = From.RemotePort;
    To.RemotePassword = From.RemotePassword;
    To.RemoteExportAudio = From.RemoteExportAudio;
}

// One object serves one run. The folder claims and the two flags at the end carry what happened to
// one profile over to the next.
class TProfilesRun {
public:
    explicit TProfilesRun(const TExportRunOptions& AOptions) : O(AOptions) {}

    TExportRunResult Run()
    {
        // Both are noted before the first MakeCurrent, which replaces the current profile and the
        // global settings object.
        RunInMainThread([&] {
            FSavedProfile = IsDefaultProfile() ? QString() : CurrentProfileName();
            FSaved = SpotrelaIni;
        });
        // FMain is still null during this call, so MakeCurrent does not try to copy the default
        // profile's options into itself.
        FMain = MakeCurrent(QString());
        // With null the run ends here, already reported by MakeCurrent, and Started stays false,
        // so Ok() is false too.
        if (FMain) {
            R.Started = true;
            if (O.BeforeExports)
                O.BeforeExports();
            ExportProfile(*FMain, QString());
            // Named like a profile, but nothing a profile's settings can be
            // read from.
            for (const QString& other : GetPresetListOthers(GetProfileFolder(), ProfileExt))
                Fail(QStringLiteral("Settings error: %1 is not a file. %2 is not exported.")
                         .arg(VisibleControlChars(other), ProfileLabel(PresetName(other), true)));
            for (const QString& file : GetPresetList(GetProfileFolder(), ProfileExt)) {
                if (Cancelled())
                    break;
                const QString name = PresetName(file);
                if (!IsValidProfileName(name)) {
                    Fail(QStringLiteral("Export error: the profile file name is not valid: ") +
                         VisibleControlChars(file));
                    continue;
                }
                // Null means the profile was reported and its object deleted, so the loop just
                // goes on to the next one.
                if (TSpotrelaIni* s = MakeCurrent(name)) {
                    ExportProfile(*s, name);
                    Drop(s);
                }
            }
        }
        // Needed even when FMain is null, since MakeCurrent switches the profile before it knows
        // whether the settings can be read.
        RunInMainThread([&] {
            delete FMain;
            SetCurrentProfile(FSavedProfile);
            SpotrelaIni = FSaved;
        });
        return R;
    }

private:
    // AProfile's settings read into a new object, made current; null
    // (reported) when the profile is not exported: its settings cannot be
    // read, or another profile of the run exported into its work folder.
    TSpotrelaIni* MakeCurrent(const QString& AProfile)
    {
        TSpotrelaIni* s = nullptr;
        TProfileForExport read;
        RunInMainThread([&] {
            // Must come first: the one-argument ReadProfileForExport asks which profile is
            // current.
            SetCurrentProfile(AProfile);
            s = new TSpotrelaIni();
            read = ReadProfileForExport(*s);
            if (!read.Usable)
                return;
            SpotrelaIni = s;
            // Done after the load, so the default profile's options replace those just read from
            // this profile's file.
            if (FMain && O.DefaultOptionsForAll)
                CopyExportOptions(*FMain, *s);
        });
        if (!read.Notice.isEmpty())
            Say(read.Notice, false);
        QString error = read.Error;
        // Claim is asked only for settings that could be read, and it overwrites error only when
        // it refuses.
        if (read.Usable && FFolders.Claim(*s, AProfile, &error, O.Cancelled))
            return s;
        // Cancelled() has already recorded the cancel text, so Claim's identical error is not
        // passed to Fail as well.
        if (read.Usable && Cancelled()) {
            Drop(s);
            return nullptr;
        }
        Fail(error);
        Drop(s);
        return nullptr;
    }

    // Deleting and resetting the pointer happen in one main-thread call, so no other code of that
    // thread meets SpotrelaIni pointing to a deleted object. Between profiles the object from
    // before the run is current, not FMain.
    void Drop(TSpotrelaIni* S)
    {
        RunInMainThread([&] {
            delete S;
            SpotrelaIni = FSaved;
        });
    }

    void ExportProfile(TSpotrelaIni& S, const QString& AProfile)
    {
        // The empty name marks the default profile.
        const bool first = AProfile.isEmpty();
        if (O.Progress)
            O.Progress(ProfileLabel(AProfile));
        if (O.Remote) {
            SendProfile(S);
            return;
        }
        QString error;
        QStringList warnings;
        const int n =
            ExportAds(S, O.Owner, !first, false, &error, TPublishNotice{O.Notify, FClearPending}, &warnings, O.Cancelled);
        Warn(warnings);
        // A negative count means failure. After a cancel, Cancelled() records the text itself, so
        // the export's own error is added only for other causes.
        if (n < 0) {
            if (!Cancelled())
                Fail(error, false); // the export logged it
            return;
        }
        Exported(S, n);
        if (!O.Notify)
            return;
        bool sent = false;
        if (!NotifyPlayer(GetEventsFileName(S), FClearPending, &error, &sent))
            Fail(QStringLiteral("Player notification error: ") + error);
        // Follows sent and not the return value: once a notice has gone out, the clear flag is
        // used up even if the call reports an error.
        if (sent)
            FClearPending = false;
    }

    // The export and its upload in one section of the export lock, so no
    // other export replaces the files before they are sent.
    void SendProfile(TSpotrelaIni& S)
    {
        // Decided before the export, from what earlier profiles did. When false, this profile's
        // files are still written and counted, only the upload is left out.
        const bool send = !(FSendingStopped && O.StopSendingAfterFailure);
        try {
            // Taken inside the try, so an exception on taking the lock is reported for this
            // profile and the run goes on.
            TExportLock lock;
            QString error;
            QStringList warnings;
            const int n = ExportAds(S, O.Owner, true, true, &error, {}, &warnings, O.Cancelled);
            Warn(warnings);
            if (n < 0) {
                FSendingStopped = true;
                Fail(error, false);
                return;
            }
            Exported(S, n);
            if (!send)
                return;
            TRemoteExportSettings r;
            // Copied on the main thread, which owns S; the upload then works from r alone.
            RunInMainThread([&] { r = RemoteExportSettingsOf(S); });
            if (!ExportRemote(r, FClearPending, error)) {
                FSendingStopped = true;
                // Must precede Fail, which also calls NotSent: the first reason is the one kept,
                // and this one is without the "Remote export error: " prefix.
                NotSent(error);
                Fail(QStringLiteral("Remote export error: ") + error);
            } else {
                FClearPending = false;
            }
        } catch (const Exception& e) {
            FSendingStopped = true;
            Fail(QStringLiteral("Export error: ") + e.Message());
        }
    }

    // The run was cancelled: said once, the rest is left out.
    bool Cancelled()
    {
        if (!O.Cancelled || !O.Cancelled())
            return false;
        const QString text = QStringLiteral("Export error: ") + ExportCancelledText();
        // Asked at several points of the run, so the list of errors is searched to report the
        // cancel only once.
        if (!R.Errors.contains(text))
            Fail(text);
        return true;
    }

    // Called as soon as the files are written, so a profile whose notice or upload then fails is
    // counted too.
    void Exported(const TSpotrelaIni& S, int ACount)
    {
        R.Playlists += ACount;
        R.Folders << ResolveWorkFolder(S.WorkFolder);
    }

    void NotSent(const QString& AReason)
    {
        if (R.SendError.isEmpty())
            R.SendError = AReason;
    }

    // The export logged them.
    void Warn(const QStringList& AWarnings)
    {
        for (const QString& w : AWarnings)
            Say(w, false, false);
    }

    // Errors are put into R.Errors by Fail, so only notices are stored here. ALog is false for
    // texts the export has already logged.
    void Say(const QString& AText, bool AError, bool ALog = true)
    {
        if (!AError)
            R.Notices << AText;
        if (ALog)
            WriteExportLogLines({AText});
        if (O.Report)
            O.Report(AText, AError);
    }

    void Fail(const QString& AText, bool ALog = true)
    {
        R.Errors << AText;
        // In a remote run a failure of any step means that a profile was not sent properly, so it
        // may become SendError.
        if (O.Remote)
            NotSent(AText);
        Say(AText, true, ALog);
    }

    // Held by reference: the caller's options must outlive the run, which they do because
    // RunExportOverProfiles uses the object within one call.
    const TExportRunOptions& O;
    TExportRunResult R;
    TRunWorkFolders FFolders;
    QString FSavedProfile;
    TSpotrelaIni* FSaved = nullptr;
    TSpotrelaIni* FMain = nullptr; // the default profile's settings
    // An export or upload failed: the dialog sends no later profile.
    bool FSendingStopped = false;
    // No notice or archive has reached the player yet: the next one tells it
    // to clear its schedule. Normally the default profile's; when that
    // export fails, the player must still drop the old events of every
    // profile before it takes the new ones.
    bool FClearPending = true;
};

} // namespace

TExportRunResult RunExportOverProfiles(const TExportRunOptions& AOptions)
{
    return TProfilesRun(AOptions).Run();
}
