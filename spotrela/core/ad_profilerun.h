#pragma once

// An export run over every profile (the headless run and the export
// dialog): the default profile first, then each profile file of the
// profile folder. What decides whether a profile is exported lives here, so
// that both runs follow the same rules:
//
//   - Its settings must be its own: the file exists, and it or its backup
//     could be applied (TSpotrelaIni::Load). Defaults never stand in for a
//     profile that cannot be read, since their export would replace the
//     player's playlists and events. The default profile that cannot be
//     read stops the whole run; another profile is skipped with an error.
//   - No two profiles of one run export into the same work folder: the
//     second would replace what the first just wrote (resolved, symbolic
//     links followed). The later profile is skipped with an error.
//
// The texts start with "Settings error: ", "Export error: " or, when the
// values came from a backup, "Settings: ", as the export log keeps them.
//
// Thread rules: ReadProfileForExport on the thread that owns the settings
// object (the main thread); TRunWorkFolders belongs to the run's thread.

#include "Common/com_settingsfile.h"

#include <QHash>
#include <QString>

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

// Reads the current profile's settings file (GetCurrentSettingsFileName)
// into S, a new settings object.
TProfileForExport ReadProfileForExport(TSpotrelaIni& S);

// The folder a stored WorkFolder names, as one folder has one name: resolved
// (ResolveWorkFolder), with symbolic links followed as far as it exists,
// ending in "/". Empty for an empty value.
QString WorkFolderIdentity(const QString& AStored);

// The work folders the profiles of one run have exported into.
class TRunWorkFolders {
public:
    // True when no other profile of the run claimed the work folder of S;
    // it is then AProfile's (empty: the default profile). False with
    // *AError naming the folder and both profiles.
    bool Claim(const TSpotrelaIni& S, const QString& AProfile, QString* AError);

private:
    QHash<QString, QString> FOwners; // resolved folder -> profile name
};
