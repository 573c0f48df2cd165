#pragma once

// The track-information store: the one path through which the programs read
// and write a file's ordinary tags, its cover picture and the additional
// information (points, level, dates, play history, rating, user tags and
// fields) into a TPlaylistEntry.
//
// Where the additional information lives is the storage kind given to
// InitTagEdit (the setting AdditionalInfoStorage):
//   aiAPE        an APE tag in the audio file, or, for .wav/.wave/.dff/.dsf
//                and .flac without ApeForFlac, in the file's extended
//                attribute "user.sonveroinfo" (the stream FN + ":sonveroinfo");
//   aiSQLite,
//   aiMySQL      the track database only;
//   aiFile       a sidecar FN + ".svdata" beside the file;
//   aiFileSubdir a sidecar <folder>/.svdata/<name>.svdata.
// The track database always receives a copy and caches ordinary tags. A
// read refreshes the copy (and the cache) only while no other program holds
// the database's write lock: it never waits for one.
//
// Reading when the stream or sidecar is missing (a plain copy, a move across
// file systems or an archive drops attributes), or when an audio file that
// keeps the information in its own APE tag has no APE tag at all: a valid
// database row for the track is taken as the additional information and
// nothing is overwritten; the next write recreates the stream, sidecar or
// tag.
//
// A write is one file's save (its tags, additional information and database
// row) and answers to the calling thread's save Cancel
// (platform/fs/sv_savecancel.h): cancelled before its first change it
// changes nothing, gives 0 and removes nothing (SaveDropped() is then true,
// LastTrackInfoWriteError says it was cancelled); once a part has changed
// the disk the rest follows, so that the file and the database agree.
//
// Thread rules: every function may be called from any thread except
// InitTagEdit and DoneTagEdit (main thread: they create and free the global
// database object). Each read and write holds the store's lock of its file
// for its whole run, so reads and writes of one file run one at a time
// across the process while different files are read and written at once;
// InitTagEdit and DoneTagEdit wait until no read or write runs
// (CleanupMetadataFiles walks folders without a lock: it only removes
// sidecars of files that are gone). Lock order: the store's locks first,
// then the tag library's (which may reach the tag helper's), or the
// database object's; nothing called under the store's locks calls back into
// the store, and callers must not call the store from inside a database
// callback (LibrarySelect) or a batch of the database's, which hold the
// database object's lock. Message boxes and playback reports are raised
// after the locks are left (MyMessageBox queues them to the main thread from
// workers).

#include "Common/database/sv_databaseparams.h"
#include "Common/sv_basetypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QIODevice;
class QBuffer;
class TTagger;

// Options of a read or write (the callers pass plain numbers).
using TTagEditOptions = quint8;
constexpr TTagEditOptions toAddInfo = 0x01;              // additional information as well
constexpr TTagEditOptions toAddInfoOnly = 0x02;          // additional information only
constexpr TTagEditOptions toKeepEntry = 0x04;            // reading does not reset the entry first
constexpr TTagEditOptions toDeleteAddInfo = 0x08;        // writing deletes the additional information
constexpr TTagEditOptions toShowErrors = 0x10;           // writing shows a box when the tags were not saved
constexpr TTagEditOptions toAddInfoFromDatabase = 0x20;  // reading takes the database copy

// What a read or write did.
using TTagEditResult = quint8;
constexpr TTagEditResult trTag = 0x01;     // ordinary tags read (written)
constexpr TTagEditResult trAdd = 0x02;     // additional information read (written where the settings keep it, or deleted)
constexpr TTagEditResult trLength = 0x04;  // the length came from the track cache
// Writing only: the additional information could not be stored in the file,
// stream or sidecar that the storage kind names (trAdd is then not set).
// A stream or sidecar that could not be written is removed, so that reads
// take the database copy, which is then written; when it cannot be removed
// either, or the tag lies inside the audio file, the database copy is left
// unchanged, so that the two still agree. Every such failure is logged.
constexpr TTagEditResult trAddNotStored = 0x08;
// Writing only, with trAddNotStored: the stream, sidecar or tag that holds
// the information could not be read (no permission, an I/O error), so it
// was left as it is, and the database copy too; nothing was written.
constexpr TTagEditResult trAddUnread = 0x10;

struct TTagEditorParams {
    QString NoCoverFN;  // the picture used when a track has none
    bool ApeForFlac = false;
    bool ReadCoverFromFolder = false;
    bool KeepModifiedTime = false;

    static TTagEditorParams Create(const QString& ANoCoverFN, bool AApeForFlac, bool AReadCoverFromFolder,
                                   bool AKeepModifiedTime)
    {
        return {ANoCoverFN, AApeForFlac, AReadCoverFromFolder, AKeepModifiedTime};
    }
};

// Remembers the kind, the data folder (AParams.UsrDir) and SkipCacheValidation;
// creates the global dmSQLite when there is none, points its error sink to
// the database log ("Log/databaselog.txt") and (re)connects it: the SQLite
// file DBPath for aiAPE, aiSQLite, aiFile and aiFileSubdir, the server for
// aiMySQL, nothing for aiNotSet. Switches the tag log on when the file
// "taglog" exists in UsrDir. May be called again with another kind. Main
// thread.
void InitTagEdit(TAddInfoStorageType AStorage, const TDatabaseParams& AParams);
// Program end and tests: frees the global database object, forgets the kind
// (reads and writes raise again) and closes the logs. Main thread.
void DoneTagEdit();
TAddInfoStorageType TagEditStorage();

void SetTagEditorParams(const TTagEditorParams& AParams);
TTagEditorParams TagEditorParams();

// Read and write cores. Raise Exception "AdditionalInfoStorage is not set."
// before InitTagEdit. Artwork (may be null) receives the track's picture:
// the embedded one, else a folder picture, else NoCoverFN.
// A special entry other than a line input, and a file that does not exist
// (with SkipCacheValidation off), give 0 with T reset (unless toKeepEntry)
// and T.Filename = FN.
TTagEditResult ReadTrackInfo(const QString& FN, TPlaylistEntry& T, TTagEditOptions Flags, QIODevice* Artwork);
// On T.Filename with a known track identifier.
TTagEditResult ReadTrackInfoById(qint64 ATrackId, TPlaylistEntry& T, TTagEditOptions Flags, QIODevice* Artwork);
TTagEditResult WriteTrackInfo(const QString& FN, const TPlaylistEntry& T, TTagEditOptions Flags);
TTagEditResult WriteTrackInfoById(qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags);

// A change of a record over a fresh read: gets the record as read and what
// the read gave, changes the fields its writer means to set, and answers the
// flags of the write (as WriteTrackInfo takes them), or nothing to leave the
// file alone. Runs under the store's lock of the file: it must not call the
// store, the database object or a window.
using TTrackInfoChange = std::function<std::optional<TTagEditOptions>(TPlaylistEntry& T, TTagEditResult read)>;

struct TTrackInfoUpdate {
    TTagEditResult Read = 0;     // what the read gave
    bool WriteTried = false;     // the change asked for a write
    TTagEditResult Written = 0;  // what the write gave
    QString WriteError;          // LastTrackInfoWriteError of the write
    QString TagWriteError;       // LastTagWriteError of the write
};

// Reads FN as ReadTrackInfo(FN, T, ReadFlags, nullptr) does (by ATrackId
// when it is not -1), hands the record to Change and writes what Change
// left, all under FN's lock of the store: no other read or write of FN in
// this process comes between the read and the write, so the fields a
// writer does not set keep what another writer stored a moment before.
// The way for every writer that changes some fields of a record.
//   - The read takes the tags from the file, never from the track cache.
//   - Of the additional information, only the fields Change changed are
//     written: each place that keeps it (the APE tag, stream or sidecar,
//     the database row where the database is the store) is read again at
//     the moment it is written, so a play count another program writes
//     while the tags are saved (a copy of a long file takes seconds) stays.
//   - A write of the tags and of the additional information is recorded in
//     the data folder ("PendingSaves/") before the first of them changes,
//     and the record goes when the write returns; after a kill between the
//     two, CompletePendingTrackInfoUpdate finishes it.
TTrackInfoUpdate UpdateTrackInfo(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change,
                                 qint64 ATrackId = -1);

struct TPendingUpdate {
    enum TState {
        None,       // no save of FN was cut short
        Completed,  // one was, and it is finished now
        Failed,     // one was, and it could not be finished (Error says why)
        Damaged,    // its record could not be read, and was removed
    };
    TState State = None;
    QString Error;
};

// Finishes a save of FN that a kill cut short between its two parts: reads
// FN again and writes the recorded fields, under FN's lock. A file that
// cannot be read now keeps its record for a later call; otherwise the
// record goes whatever the write gives. Costs one stat without a record.
TPendingUpdate CompletePendingTrackInfoUpdate(const QString& FN);
// What a window tells the user about such a save of FN (empty for None);
// Error: the box is an error, else information.
QString PendingUpdateText(const TPendingUpdate& APending, const QString& FN);

// Why the calling thread's last WriteTrackInfo, WriteTrackInfoById or UpdateTrackInfo did not
// store the additional information where the storage kind keeps it: what
// failed and the file it failed on ("Unable to ...: No space left on device
// (/music/a.mp3.svdata)"); empty after a write that stored it.
QString LastTrackInfoWriteError();

// Why the calling thread's last write of the same calls did not save the
// file's tags ("There is not enough free space on the disk", "The file was
// changed by another program while its tags were being saved"); empty after a
// write that saved them or did not ask to.
QString LastTagWriteError();

// The reason the calling thread's last write of the same calls failed, without
// the file's name, for a box that lists the file: the tags' reason, else the
// additional information's; empty when neither failed.
QString LastTrackWriteFailure();

// While one lives on a thread, a failed write of the additional
// information on that thread is not reported through ReportPlayback: the
// caller shows the reason (LastTrackInfoWriteError) in its own message. It
// is logged all the same.
class TTrackInfoReportsToCaller {
public:
    TTrackInfoReportsToCaller();
    ~TTrackInfoReportsToCaller();
    TTrackInfoReportsToCaller(const TTrackInfoReportsToCaller&) = delete;
    TTrackInfoReportsToCaller& operator=(const TTrackInfoReportsToCaller&) = delete;
};

// What became of a track's sidecar when its audio file moved.
enum class TSidecarMove {
    Nothing,  // the kind keeps no sidecar, or the track had none
    Moved,    // it is the moved file's sidecar now
    Removed,  // it could not follow (a file of that name is there), so it is gone
    Left,     // it could neither follow nor be removed (logged)
};

// After the audio file FN was moved to NewFN and the track database has
// followed: the sidecar of FN (kinds aiFile and aiFileSubdir) becomes the
// sidecar of NewFN, never over an existing file; when it cannot, it is
// removed, so that no later file named FN takes up its points and level (the
// database copy holds them for the moved file). The other kinds keep the
// information in the file itself or in the database: nothing to do. Holds
// the store's locks of both files.
TSidecarMove MoveTrackInfoFiles(const QString& FN, const QString& NewFN);

// After the audio file FN went to the trash: its sidecars (beside it and in
// ".svdata", whichever the kind, so that one left over from an earlier kind
// goes too) follow it there, so that no later file named FN takes up its
// points, play count and dates, and a file restored from the trash finds
// its sidecar back beside it. Holds the store's lock of FN. False when a
// sidecar stays (logged).
bool TrashTrackInfoFiles(const QString& FN);

// A new buffer (open, positioned at 0; the caller owns it) with the contents
// of NoCoverFN; null when none is set or it cannot be read.
QBuffer* LoadNoCoverArtwork();

// Appends a line to "Log/taglog.txt" of the data folder while the tag log is
// on. Any thread.
void TagLog(const QString& Text);
bool TagLogOn();

// Moves to the trash every sidecar (name ending exactly in ".svdata") below
// AFolder whose audio file is gone: its "BASEFN" item is a bare file name
// (no separator, not "." or "..") that matches, ignoring case, no file of the
// sidecar's folder or its parent, and the sidecar's own name without
// ".svdata" names no existing file there either. Sidecars without a usable
// BASEFN are kept. Blocks on the file system; returns the number moved.
int CleanupMetadataFiles(const QString& AFolder);

// Names the store uses; exposed for the tests and the conversion tools.
// The stream of FN for aiAPE (FN itself when the tag lives in the file).
QString GetAddInfoStreamName(const QString& FN);
// The sidecar of FN for the current kind (aiFileSubdir: in ".svdata").
QString GetSidecarFileName(const QString& FN);

// ---- Many files in steps ----
//
// For adding many files at once. Item i is the read ReadTrackInfoById(id, T,
// toAddInfo, nullptr) of file i, optionally followed by the write
// WriteTrackInfoById(id, T, toAddInfoOnly) of the record after the caller
// changed it, with the same results; but split into steps, so that the
// database steps of every item run inside one batch of the caller's (the
// database object's lock and one transaction) and the file steps outside
// it, on any threads:
//   1. Stat(i)            files: whether there is anything to read, its time
//   2. ReadDatabase(i)    database: the identifier, the valid cache parts and
//                         the stored row
//   3. ReadFiles(i)       files: the tags unless cached, the additional
//                         information; then the caller may change Entry(i)
//                         and call WriteFiles(i): the stream or sidecar
//   4. StoreDatabase(i)   database: the tag cache, the stored row, the
//                         database half of the write
// The steps of one item run in this order, on one thread at a time; the
// steps of different items may run at once on different threads. The object
// holds the store's locks of all its files from its creation to its end, so
// no other read or write of them comes in between: create it outside any
// batch of the database's, and call no other store function for its files
// while it lives. Raises Exception "AdditionalInfoStorage is not set." before
// InitTagEdit.
class TTrackInfoBatch {
public:
    explicit TTrackInfoBatch(const QStringList& AFiles);
    // Takes the store's locks only when none of them is held elsewhere (no
    // wait, so a caller that holds another batch's locks never waits in a
    // ring); the object is usable only when HoldsFiles() says so.
    TTrackInfoBatch(const QStringList& AFiles, std::try_to_lock_t);
    bool HoldsFiles() const;
    ~TTrackInfoBatch();
    TTrackInfoBatch(const TTrackInfoBatch&) = delete;
    TTrackInfoBatch& operator=(const TTrackInfoBatch&) = delete;

    int Count() const;
    void Stat(int i);
    // ATrackId -1: found or created by file name.
    void ReadDatabase(int i, qint64 ATrackId = -1);
    void ReadFiles(int i);
    // The record read (after ReadFiles); WriteFiles writes it as it is then.
    TPlaylistEntry& Entry(int i);
    // What the read gave (complete after ReadFiles).
    TTagEditResult ReadResult(int i) const;
    void WriteFiles(int i);
    void StoreDatabase(int i);
    // What the write gave (after StoreDatabase); 0 without WriteFiles.
    TTagEditResult WriteResult(int i) const;
    // -1 until ReadDatabase, and for a file with nothing to read.
    qint64 TrackId(int i) const;

private:
    void MakeItems(const QStringList& AFiles);
    struct TItem;
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Tests: the tagger the read and write cores create (null: TTagLibTagger).
using TTrackInfoTaggerFactory = std::function<std::unique_ptr<TTagger>()>;
void SetTrackInfoTaggerFactory(TTrackInfoTaggerFactory factory);
