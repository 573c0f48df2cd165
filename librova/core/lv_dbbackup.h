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
// A target that is the track database itself, one of its -wal, -shm and
// -journal files, a file of another database open in this process, or a
// database that another program's connection uses (its working files are
// there, IsDatabaseFileInUse) is refused before anything is written (the
// rename would swap the file under the open connections), with error saying
// so.
bool BackupDatabaseTo(const QString& target, const TDatabaseCopy& copy, QString* error = nullptr);

// SQLite's own integrity check on a database file, which becomes one
// self-contained file first (no write-ahead log beside it). Only a single
// "ok" answer is a pass.
bool DatabaseFileIntact(const QString& fileName);
