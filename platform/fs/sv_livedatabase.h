#pragma once

// The database files our open connections use. A backup, an export or a
// copy that named one of them as its target would replace the file under the
// connection (SQLite then writes into an unlinked file, and the other
// programs open the new file beside the old -wal and -shm files), so every
// writer of this folder that replaces, copies or moves onto a file refuses
// such a target with kLiveDatabaseError before it writes anything.
//
// A target is the same file as a database, or one of its "-wal", "-shm" and
// "-journal" files, when both exist with the same device and inode (a hard
// link, a symbolic link, another spelling of the path); where either does
// not exist yet, when their canonical paths (the folder resolved, the name
// as given) are equal.
//
// Thread rules: any thread; the list has its own lock.

#include <QString>

// The error the writers give for such a target (beside the errno values and
// the codes of sv_filemove.h).
constexpr int kLiveDatabaseError = 0x10002;

// An SQLite connection opens and closes dbFile; each open counts until its
// close.
void AddLiveDatabase(const QString& dbFile);
void RemoveLiveDatabase(const QString& dbFile);

// path is dbFile or one of its -wal, -shm or -journal files.
bool IsFileOfDatabase(const QString& path, const QString& dbFile);
// path is a file of a database that a connection of this process has open.
// Looks with stat only: opening and closing any descriptor of such a file
// would drop the POSIX locks that SQLite holds for the whole process.
bool IsLiveDatabaseFile(const QString& path);
// The same by name alone, without touching the file system (a listing that
// must not wait on a share): absolutePath spells the database's path, its
// folder's canonical path, or either with one of the working suffixes.
bool IsLiveDatabaseName(const QString& absolutePath);
// A target that some connection, ours or another program's, may be using:
// a file of ours as above, or a file with a "-wal", "-shm" or "-journal"
// file beside it, or such a working file of an existing database. Stat only,
// so it is safe on our own files as well.
bool IsDatabaseFileInUse(const QString& path);
// "The file is the open track database or one of its working files".
QString LiveDatabaseErrorText();
