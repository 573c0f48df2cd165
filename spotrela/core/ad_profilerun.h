#pragma once

// The export run over every profile, one unit for the headless run and the
// export dialog: the default profile first, then each profile file of the
// profile folder in name order. For each profile:
//
//   1. its file name must be one a profile can have (IsValidProfileName);
//   2. its settings must be its own: the file exists, and it or its backup
//      could be applied through the shared loader (TSpotrelaIni::Load).
//      Defaults never stand in for a profile that cannot be read, since
//      their export would replace the player's playlists and events. The
//      default profile that cannot be read stops the whole run (its export
//      comes first and tells the player to clear its schedule); another
//      profile is left out;
//   3. no two profiles of one run export into the same work folder: the
//      second would replace what the first just wrote (resolved, symbolic
//      links followed). The later profile is left out;
//   4. its export (the default profile's with the update event, the others'
//      without), then, locally, the player's notice, or, remotely, the
//      upload to the address of its settings, with the export lock held
//      from the export to the end of the upload. The first notice that
//      reaches the player, and the first archive the remote player accepts,
//      carry the clear flag: the default profile's, or the next profile's
//      when the default profile's export failed.
// Every step that touches the current profile or the process's current
// settings object runs on the main thread (RunInMainThread): each profile's
// settings object is current for the time of its export, and the one that
// was current before the run is current again afterwards.
//
// Every problem is written to the export log and handed to the run's
// Report; nothing here opens a box. The texts start with "Settings error: ",
// "Export error: ", "Player notification error: ", "Remote export error: "
// or, for notices, "Settings: " (the values came from a backup) and
// "Export warning: " (an ad left out).
//
// Thread rules: RunExportOverProfiles on the main thread (the headless run)
// or on one worker thread (the export dialog) while the main thread runs
// its event loop; ReadProfileForExport on the thread that owns the settings
// object (the main thread); TRunWorkFolders belongs to the run's thread.

#include "Common/com_settingsfile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class TSpotrelaIni;

// What a read of the settings file AFile did, for the user: empty when the
// file was read as it is or does not exist; otherwise what could not be
// read, whether the backup's values are used and where a damaged file is
// kept.
QString SettingsReadReport(const QString& AFile, const TSettingsReadResult& R);

// "the default profile" or "the profile "<name>"" (AName empty: the
// default profile), with "The" at the start of a sentence.
QString ProfileLabel(const QString& AName, bool ASentenceStart = false);

struct TProfileForExport {
    // False: the profile is not exported; Error says why.
    bool Usable = false;
    QString Error;
    // The values came from the backup (Usable); says so.
    QString Notice;
};

// Reads the settings file of the profile AProfile (empty: the default
// profile) into S, a new settings object; the second form reads the current
// profile's (GetCurrentSettingsFileName).
TProfileForExport ReadProfileForExport(TSpotrelaIni& S, const QString& AProfile);
TProfileForExport ReadProfileForExport(TSpotrelaIni& S);

// The folder a stored WorkFolder names, as one folder has one name: resolved
// (ResolveWorkFolder), with symbolic links followed as far as it exists,
// ending in "/". Empty for an empty value.
QString WorkFolderIdentity(const QString& AStored);

// The work folders (ResolveWorkFolder's form) that this data folder exports
// into: the default profile's and every profile's of the profile folder,
// each read from its file or, where that cannot be read, its backup, or
// the default work folder for a default profile without a file. Reads the
// data folder only and changes nothing there. Main thread.
QStringList DataFolderWorkFolders();

// The work folders the profiles of one run have exported into.
class TRunWorkFolders {
public:
    // True when no other profile of the run claimed the work folder of S;
    // it is then AProfile's (empty: the default profile). False with
    // *AError naming the folder and both profiles. With AStop the folder is
    // looked up on a worker that is waited for until AStop is true (false,
    // the error saying the export was cancelled).
    bool Claim(const TSpotrelaIni& S, const QString& AProfile, QString* AError,
               const std::function<bool()>& AStop = {});

private:
    QHash<QString, QString> FOwners; // resolved folder -> profile name
};

struct TExportRunOptions {
    // Each profile's export is sent to the remote player named in its
    // settings instead of being announced to the local player.
    bool Remote = false;
    // Local: the player is told of each events file.
    bool Notify = false;
    // The export options block of the default profile (CreateUpdateEvent,
    // ExportEvents, UpdateEventPeriod and the remote settings) applies to
    // every profile, as the export dialog sets it; otherwise each profile
    // uses its own.
    bool DefaultOptionsForAll = false;
    // Remote: after the first profile that is not sent, the later ones are
    // exported but not sent.
    bool StopSendingAfterFailure = false;
    // ExportAds's Owner: 0 for the headless run on the main thread.
    quintptr Owner = 0;
    // Once the default profile's settings are read, before the first export
    // (the headless run sets up the track database here).
    std::function<void()> BeforeExports;
    // What the run meets, as it meets it: AError for what failed, else a
    // notice (settings taken from a backup, an ad left out).
    std::function<void(const QString& AText, bool AError)> Report;
    // The export of a profile starts (its ProfileLabel).
    std::function<void(const QString& ALabel)> Progress;
    // Asked on the run's thread: true once the run is to stop. No later
    // profile is exported, and the waits of the export on its work folder
    // end (TExport::Cancelled); the run's Errors say it was cancelled. Any
    // thread may turn it true.
    std::function<bool()> Cancelled;
};

struct TExportRunResult {
    // The default profile could be read: the run went on to export.
    bool Started = false;
    // The playlists of the exports that succeeded, and each one's work
    // folder (with "/"), in the order exported.
    int Playlists = 0;
    QStringList Folders;
    // Every problem text, in the order met.
    QStringList Errors;
    // Every notice (settings taken from a backup, ads left out of an
    // export), in the order met.
    QStringList Notices;
    // Remote: the reason the first profile was not sent; empty when every
    // profile was.
    QString SendError;

    bool Ok() const { return Started && Errors.isEmpty(); }
};

TExportRunResult RunExportOverProfiles(const TExportRunOptions& AOptions);
