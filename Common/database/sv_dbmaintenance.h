#pragma once

// Maintenance of the track database as a whole: removing the rows of files
// that are gone, validating and compacting an SQLite file, the online backup
// and restore, and the engine's settings and version. The operations are
// members of TdmSQLite (Common/database/sv_trackdb.h) and live in
// sv_dbmaintenance.cpp.

#include <QStringList>

#include <functional>

// Progress of a clean-up in percent; called on the thread that runs it.
using TCleanupCallback = std::function<void(float APercent)>;

// What a clean-up did: the number of tracks whose rows it removed, and the
// files of the tracks that are missing but were spared because their volume
// is offline.
struct TTracksCleanupResult {
    int Removed = 0;
    QStringList Spared;
};
