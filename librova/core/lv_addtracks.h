#pragma once

// Adding files to a library and importing track lists into it: the core
// behind "Add file...", "Add folder...", drops, "Import..." and the import
// from another library. No widgets here: progress and stopping go through a
// callback, so the main window puts its progress window behind it and the
// benchmark runs the very same path without one.
//
// Speed: AddFiles works in chunks, and never holds the database while it
// reads or writes a file. For each chunk it first does the file work that
// the database steps need (whether each file is there and its time), then
// the database steps of all files in one batch (TAddBatch,
// Common/database/sv_trackdb.h: the database object's lock and one outer
// transaction, the per-file operations becoming savepoints): the track ids,
// the valid cache parts, the stored rows. Then, with no database lock held,
// the files are read (tags, additional information), the record is stamped
// and its additional information written to the file's stream or sidecar,
// and durations are measured; then a second batch stores what was read and
// written, the durations and the library rows. The database steps and the
// file work of different chunks run at the same time: while a pool of
// worker threads (one per core unless TAddBatchLimits::Threads says
// otherwise) reads a chunk's files, the calling thread stores the chunk
// before it and prepares the chunk after it, then joins in the reading. The database steps run in file order, so the result is
// that of adding the files one after the other (a file named twice in a
// chunk is worked on by one thread, in list order; a chunk that names a file
// of the chunk before it starts once that one has ended). The calls into the
// tag library still run one at a time (its binding's lock), so the tag reads
// are the part that does not spread over the cores. The store's locks of a
// chunk's files are held across the chunk (Common/database/sv_trackinfo.h,
// TTrackInfoBatch); a chunk takes them while the chunk before it still holds
// its own only when they are free, so two adds never wait for each other in
// a ring. A chunk is sized from the time per file to last about
// TAddBatchLimits::MaxMs (at most MaxFiles files). When a batch does not
// commit, the files of its chunk count as not added and the error goes to
// the database log.
//
// Another program holding the database's write lock (the player, a tool)
// makes a batch wait: with a progress callback, the add tries again every
// WaitStepMs, calling the callback with WaitingForDatabase at each step, as
// long as the lock lasts or until the callback says stop; no file is dropped
// because of a lock that ends. The wait holds no lock of the database
// object's, so other threads use the database meanwhile; and a chunk first
// waits for the write lock before it takes the store's locks of its files,
// so that a wait at its start holds none of them. Without a callback a batch
// waits as every other write of the thread does (the thread's
// TWriteLockWait, else the connection's busy time-out once).
//
// Thread rules: the functions block on the file system and the database
// (and on a busy database as long as the callback lets them wait), so the
// window runs AddFiles on a worker thread of its own. Any thread works while
// the global database object (dmSQLite) exists. The progress callback runs on
// the calling thread between chunks and while waiting, with no lock of the
// database object held; the workers may be reading the next chunk's files
// meanwhile.

#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <functional>
#include <memory>

// Which kinds of media file AddTrack lets through (the base settings
// IncludeAudio and IncludeVideo).
struct TAddTrackTypes {
    bool IncludeAudio = true;
    bool IncludeVideo = false;

    // The base settings' values; the defaults while there are none.
    static TAddTrackTypes FromSettings();
};

// The type filter of AddTrack on FN's extension: with IncludeAudio off only
// video files pass, with IncludeVideo off no video file passes, and the
// extension must be a supported one ("cmd" included).
bool AddTrackTypeAllowed(const QString& FN, const TAddTrackTypes& ATypes);

// Adds one file to library ALibraryId, on its own (each step its own
// transaction): the type filter, the track id (ATrackId, or for -1 found or
// created by file name), one read of tags and additional information, the
// date added stamped and the BPM taken from the tag when they are empty, the
// duration measured into the cache unless it was cached, then the library
// row. True when the library accepted the file (also when it was a member
// already). A file that cannot be read is still added with an empty record;
// a name with a line break is refused like a filtered type.
bool AddTrack(qint32 ALibraryId, const QString& FN, const TAddTrackTypes& ATypes, qint64 ATrackId = -1);

struct TAddTracksProgress {
    int Done = 0;    // files handled so far
    int Total = 0;   // files in the list
    int Added = 0;   // accepted by the library (and committed)
    int Failed = 0;  // refused, without an id, or lost with a failed batch
    QString FileName;  // the last file handled
    // Another program holds the database's write lock and the add waits for
    // it (the counts are those of the files handled before).
    bool WaitingForDatabase = false;
};

// Called after each chunk; false stops the work (what was added stays). The
// chunk whose files are being read by then is read to its end and counts as
// not handled, like the files not yet begun: its files may have their date
// added stamped, but get no library row.
using TAddTracksProgressFunc = std::function<bool(const TAddTracksProgress&)>;

// A file that was not added, and why. Refusals by the type filter are
// counted as failed but not listed: they are what the user asked for.
struct TAddTrackFailure {
    QString FileName;
    QString Reason;
};

// The reasons AddFiles gives.
extern const QString AddReasonNameNotUtf8;         // "file name is not valid UTF-8"
extern const QString AddReasonNameLineBreak;       // "the file name holds a line break, which playlists cannot carry"
extern const QString AddReasonDatabaseUnreachable;  // "the database is not reachable"
extern const QString AddReasonDatabaseReadOnly;     // "the database can be read but not changed"

struct TAddTracksResult {
    int Added = 0;
    int Failed = 0;
    int Done = 0;
    bool Stopped = false;  // the callback asked to stop before the end
    QList<TAddTrackFailure> NotAdded;  // in list order
};

// The message that lists ANotAdded for the user (the first ones of a long
// list, then how many more, each name cut to what a screen can show); empty
// for an empty list.
QString NotAddedMessage(const QList<TAddTrackFailure>& ANotAdded);

struct TAddBatchLimits {
    int MaxFiles = 250;  // files per chunk (1: the callback after every file)
    int MaxMs = 100;     // work time per chunk
    int Threads = 0;     // threads for the file work (0: one per core)
    int WaitStepMs = 100;  // between tries while the database is busy
};

// Adds AFiles to library ALibraryId in list order, as AddTrack does for each,
// in chunks (see above). Files refused by the type filter, files without a
// track id, files the library refuses and the files of a chunk whose batch
// did not commit count as failed; all but the first are listed in NotAdded
// with the reason (the database not reachable, or its error). So are names
// that were not valid UTF-8 on disk (FileNameLostInDecoding) and names with
// a line break (PlaylistCannotCarry, librova/core/lv_settings.h), which are
// not looked at further. A database that can only be read
// (TdmSQLite::ReadOnly) takes none: the files are listed with that reason
// without being read or written. Stopped by the callback while waiting for a
// busy database, the files of the chunks in hand (the one being stored and
// the one being read) count as neither added nor failed (not in Done).
TAddTracksResult AddFiles(qint32 ALibraryId, const QStringList& AFiles, const TAddTrackTypes& ATypes,
                          const TAddTracksProgressFunc& AProgress = {}, const TAddBatchLimits& ALimits = {});

// ---- The ways in ----

// A folder as the user gave it, without a trailing "*".
QString CleanAddFolderPath(const QString& AFolder);
// What LastDir becomes after adding AFolder: its path up to and including
// the last separator (the parent folder of the added one).
QString AddFolderLastDir(const QString& AFolder);
// Every supported file below AFolder (trailing "*" removed), subfolders
// included: the progress window's folder search (SearchSupportedFiles), run
// on the calling thread. Blocks on the file system.
QStringList ListFilesToAdd(const QString& AFolder);

// The file names of a track list: a legacy XML list for ".xml" (any case; a
// parse error gives what was read before it, or nothing), else an M3U or
// M3U8 playlist. Empty when the file cannot be read.
QStringList ReadImportList(const QString& FN);
// The file names of library ASourceLibraryId's members; empty on failure.
QStringList LibraryFileNames(qint32 ASourceLibraryId);

// Dropped or picked names in drop order: existing folders into AFolders,
// everything else into AFiles.
void SplitDroppedPaths(const QStringList& ANames, QStringList& AFolders, QStringList& AFiles);

// The progress window's titles: "Added: %d %s" with "unable to add: %d" once
// something failed, and "Processed: %d of %d".
QString AddFilesProgressTitle(int AAdded, int AFailed);
QString ImportProgressTitle(int ADone, int ATotal);
// The title while the add waits for another program's write lock.
QString DatabaseBusyProgressTitle();
