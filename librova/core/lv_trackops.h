#pragma once

// What Librova's track operations do to files and the track database, without
// widgets: the main window's commands (Delete from disk, Rename..., Move to
// folder..., Copy to folder..., Add tags...) call these for each row and do
// the asking and telling themselves.
//
// The file and its database entries never drift apart: a file is renamed or
// moved only when the database knows its track, and when the database
// rename then fails the file is moved back; a file that went to the trash
// leaves the library, one that did not stays.
//
// Thread rules: main thread (the database object and the track-information
// store may be called from any thread, but the callers are the window's
// commands). Blocks on the file system; no file work runs inside a database
// call.

#include <QString>
#include <QStringList>

#include <QtGlobal>

enum class TTrackMoveResult {
    Moved,        // the file and the database moved
    NotMoved,     // nothing changed (the target exists, the file system said no, no database)
    MovedBack,    // the database could not follow, so the file was moved back
    Drifted,      // the database could not follow and the file could not be moved back
};

struct TTrackMove {
    TTrackMoveResult Result = TTrackMoveResult::NotMoved;
    // Why it did not move (English, for the log and the messages), and the
    // file system's error when it refused the move (EEXIST: the target is
    // there), else 0.
    QString Error;
    int Code = 0;
};

// Renames or moves the track file FN to NewFN (never over an existing file;
// across file systems a checked copy and then the removal of FN) and renames
// the track in the track table and every library (TdmSQLite::RenameTrack),
// checked afterwards through the track's id; then its sidecar follows
// (MoveTrackInfoFiles), so that no later file of the old name takes up its
// points and level. NewFN equal to FN: Moved with nothing done.
TTrackMove MoveTrackFile(const QString& FN, const QString& NewFN);

// The path FN gets in folder: the folder, one separator and FN's name.
QString PathInFolder(const QString& folder, const QString& FN);

// Copies FN into folder under its own name; an existing file there is
// replaced only with overwrite. 0 or the error (platform/fs/sv_filemove.h).
int CopyTrackToFolder(const QString& FN, const QString& folder, bool overwrite);

enum class TTrashResult {
    Trashed,       // in the trash and out of the library
    NotTrashed,    // the file stays, and so does the row
    LibraryKept,   // in the trash, but the library row could not be removed
};

// Moves FN to the desktop's trash with its sidecar (TrashTrackInfoFiles) and
// marks its stored information invalid, so that no later file of that name
// takes up the track's information. 0 or the errno of the failed move of
// FN (nothing then changed).
int TrashTrackFile(const QString& FN);

// TrashTrackFile; when that worked, also removes the track from library
// ALibraryId. error gets the reason of a failure.
TTrashResult TrashTrack(qint32 ALibraryId, qint64 ATrackId, const QString& FN, QString* error = nullptr);

// The user tags current (TAB-separated) with chosen added (add) or removed:
// sorted without regard to case, each once; a tag already there keeps its
// spelling; empty entries dropped.
QString MergeTrackTags(const QString& current, const QStringList& chosen, bool add);

// A line of a box that lists files a command could not save: the file and,
// where known, why ("/music/a.mp3: There is not enough free space on the disk").
QString FailedFileLine(const QString& FN, const QString& reason);

enum class TTagUpdateResult {
    Written,   // the merged tags are stored
    Unread,    // the additional information could not be read: nothing was written
    NotSaved,  // the write did not store it
};

// Reads FN's additional information, merges its tags as above and writes the
// additional information back, all under the store's lock of FN, so the
// other fields keep what the file holds at that moment. A read that fails
// never becomes a write.
TTagUpdateResult UpdateTrackTags(const QString& FN, const QStringList& chosen, bool add);
