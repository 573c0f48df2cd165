#pragma once

// "Backup database..." without the window: a copy of the track database
// that replaces an older backup only when it is complete and sound.
//
// Thread rules: blocks on the file system and on the copy (the database
// object's backup); the main window calls it on the main thread.

#include <QString>

#include <functional>

// The copy writes a whole database into the file it is given; true when it
// says it did (TdmSQLite::DatabaseBackup in the program).
using TDatabaseCopy = std::function<bool(const QString& fileName)>;

// copy goes to a new file beside target, which replaces target in one
// rename only once copy succeeded and the file passes DatabaseFileIntact.
// False otherwise, with target as it was and no file of ours left behind.
bool BackupDatabaseTo(const QString& target, const TDatabaseCopy& copy);

// SQLite's own integrity check on a database file, which becomes one
// self-contained file first (no write-ahead log beside it). Only a single
// "ok" answer is a pass.
bool DatabaseFileIntact(const QString& fileName);
