#pragma once

// The track database object: the one way the programs reach the track
// database, an SQLite file or a database on a MariaDB/MySQL server.
//
// Contract of every public operation (unless it says otherwise):
//   - it takes the object's one re-entrant lock for its whole work, so any
//     thread may call it and an operation may call another;
//   - it runs as one transaction; a call made while a transaction of this
//     object is open on the same thread becomes a savepoint, whose failure
//     rolls back that part only;
//   - while PingResult() is false (before the first connect, after a failed
//     connect or ping) it does nothing and returns its default;
//   - a database error is reported to the error sink with the operation's
//     label ("%s (%d/%s)": message, native code, label) and swallowed; the
//     operation returns its default (false, -1, empty). Other exceptions
//     (a caller's callback) roll back and reach the caller.
// CacheGet and CacheSet only try the lock and skip the cache when it is busy;
// CacheSet also skips while another program holds the write lock. Every
// other write that meets another program's write lock waits the connection's
// busy time-out, or, on a thread with a TWriteLockWait, as that says.
//
// The error sink is called on the thread that met the error, possibly under
// the lock: it must be thread-safe and must not call back into the object.

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_dblibraries.h"
#include "Common/database/sv_dbmaintenance.h"
#include "Common/sv_basetypes.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Receives every database error as ntError and every connection event as
// ntInfo; Sender is the object.
using TErrorNotificationEvent =
    std::function<void(QObject* Sender, const QString& AError, TErrorNotificationEventType AType)>;

// The parts of the tag cache a call asks for or found.
enum TCacheItemPart { crTag = 0x1, crLength = 0x2 };
Q_DECLARE_FLAGS(TCacheItem, TCacheItemPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCacheItem)

// A cached part counts while the file's last-write time is less than this
// after the time stored with it (10 s as a day fraction).
constexpr double CacheValidityWindow = 1.0 / 8640.0;

class TTrackFileCheck;

// How long a connect or reconnect waits for an SQLite file to answer: its
// folder may be on a share that stops answering, where an open blocks in the
// kernel until the share is back.
constexpr int SQLiteOpenWaitMs = 10000;

// Why the last connect failed.
enum class TConnectFailure {
    None,
    FileMissing,  // the SQLite file is not there and was not to be created
    FileEmpty,    // the SQLite file is empty (0 bytes) and was not to be made new
    NotAnswering, // the SQLite file did not answer within the open's wait
    Error,        // the engine or the server refused (the reason in the text)
};

// While one lives on a thread, a write of the database object's on that
// thread that finds another connection (another program) holding the write
// lock at its start does not fail after the connection's busy time-out: it
// leaves the object's lock, so that the other threads use the database
// meanwhile, sleeps AWaitStepMs, calls AWhileBusy and tries again, as long
// as the lock lasts and AWhileBusy answers true. Answered false, the write
// fails with the busy error, reported as any error; a stop that AWhileBusy
// tells holds even when the lock ended during the pause. Nothing of a write
// runs before its start, so nothing of it runs twice or half. Inside a
// transaction the thread has open the write lock is held already: nothing
// to wait for. For a worker whose writes cannot run in one transaction
// (through the track-information store, between file work): AWhileBusy
// says that it waits and whether it may go on. The newest one of a thread
// counts. MariaDB has no such lock: nothing changes there.
class TWriteLockWait {
public:
    explicit TWriteLockWait(std::function<bool()> AWhileBusy, int AWaitStepMs = 100);
    ~TWriteLockWait();
    TWriteLockWait(const TWriteLockWait&) = delete;
    TWriteLockWait& operator=(const TWriteLockWait&) = delete;

    // The calling thread's newest, or null.
    static const TWriteLockWait* Current();
    const std::function<bool()>& WhileBusy() const { return FWhileBusy; }
    int WaitStepMs() const { return FWaitStepMs; }

private:
    std::function<bool()> FWhileBusy;
    int FWaitStepMs;
    const TWriteLockWait* FPrevious;
};

class TdmSQLite : public QObject {
    Q_OBJECT

public:
    explicit TdmSQLite(QObject* AOwner = nullptr);
    // Stops the ping, waits for a running reconnect, closes the connection.
    ~TdmSQLite() override;

    // ---- Connection ----

    // Opens the SQLite file ADBPath and brings its schema up to date. An
    // open connection is kept as it is. A missing or empty (0 bytes) file is
    // made a new database, unless this object had it open before or
    // TrackDatabaseExpected() is set: then the connect fails and
    // ConnectFailure() tells why. The open runs on a thread of its own and
    // is waited for OpenWaitMs() at most; a file that does not answer by
    // then fails the connect (NotAnswering), and its open finishes alone
    // and is closed. A failure is reported with the label "Connect" and
    // leaves PingResult() false; it is not raised.
    void Connect(const QString& ADBPath);
    // The same; ACreateMissing decides whether a missing or empty file is
    // made a new database (the user's answer once told about it).
    void Connect(const QString& ADBPath, bool ACreateMissing);
    // Logs in to the server AHost ("host" on port 3306, or "host:port"),
    // creates the database ADBName when missing, selects it and brings its
    // schema up to date; starts the 15 s ping. Failures as above.
    void Connect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName);
    // A trial login on a connection of its own (no lock, the main connection
    // untouched). ADBName is not used: the database is created at connect.
    bool TestConnect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName,
                     QString& Err);
    // Closes the connection; nothing else changes.
    void Disconnect();

    // The ping tick (every 15 s on the main thread while a server is used,
    // and while an SQLite file is gone from where it was opened; callable
    // directly). A failed test statement, or an SQLite file that is gone,
    // sends "Ping failed; reconnecting [cid=%d]", starts ConnectDatabase on a
    // worker thread and sets PingResult() false; a good one sets it true (and
    // ends the SQLite ticks).
    void PingDatabase();
    // Reopens the connection, re-creates and selects the server database,
    // checks the schema; an SQLite file that is not there is not made anew.
    // Errors are reported as "ConnectDatabase". Leaves PingResult() alone.
    void ConnectDatabase();
    // Waits until reconnect threads started by PingDatabase() have ended;
    // true when none is left.
    bool WaitForReconnects(int timeoutMs);

    // ---- Properties ----

    void SetOnError(TErrorNotificationEvent value);
    TErrorNotificationEvent OnError() const;
    bool PingResult() const { return FPingResult.load(); }
    // True when there is no open connection, or the server went away since
    // it was opened (the ping has not noticed yet). Takes the lock.
    bool ConnectionLost();
    QString PingLastError() const;
    // Why the last connect failed; None after one that succeeded.
    TConnectFailure ConnectFailure() const { return FConnectFailure.load(); }
    // The last SQLite connect failed because the file is not there and was
    // not to be created.
    bool SQLiteFileMissing() const { return ConnectFailure() == TConnectFailure::FileMissing; }
    // For the user: why the last connect failed, naming the file or the
    // server; empty when it did not fail.
    QString ConnectFailureText() const;
    // The longest wait for an SQLite file's open (SQLiteOpenWaitMs unless
    // set); any thread.
    int OpenWaitMs() const { return FOpenWaitMs.load(); }
    void SetOpenWaitMs(int value) { FOpenWaitMs = value; }
    // The database can be read but not changed: the SQLite file was opened
    // read-only (the file or its file system refuses writes), or the MariaDB
    // account or server refuses writes. Takes the lock.
    bool ReadOnly();
    // Successful opens so far; part of every connection message.
    int ConnectId() const { return FConnectId.load(); }
    QString UserDir() const;
    void SetUserDir(const QString& value);
    bool SkipCacheValidation() const { return FSkipCacheValidation.load(); }
    void SetSkipCacheValidation(bool value) { FSkipCacheValidation = value; }
    // Takes effect at the next SQLite connect.
    bool SQLiteIgnoreAccents() const { return FSQLiteIgnoreAccents.load(); }
    void SetSQLiteIgnoreAccents(bool value) { FSQLiteIgnoreAccents = value; }
    bool IsMySql();
    QString DBPath() const;
    QString DBName() const;

    // ---- Track rows and tag cache ----

    // The identifier of a file (by its file-name key), creating the row when
    // asked; -1 when unknown or on failure. Only the making of a row takes
    // the write lock. Label "GetTrackId".
    qint64 GetTrackId(const QString& AFN, bool ACreateIfNotExists);
    // The stored file-name key of an identifier; empty when unknown. Takes
    // no write lock.
    QString GetTrackFN(qint64 AId);
    // Reads the stored information into T when the row is valid (AValid).
    // No transaction. True when the query ran, also without a valid row.
    bool GetTrackParams(qint64 ATrackId, TPlaylistEntry& T, bool& AValid);
    // Writes T into the existing row ATrackId and marks it valid; true when
    // exactly one row changed. Never creates a row. Without AWaitForLock it
    // gives up (false, without a word) while another connection (another
    // program) holds the write lock, instead of waiting for it.
    bool SetTrackParams(qint64 ATrackId, const TPlaylistEntry& T, bool AWaitForLock = true);
    // Marks the file's row as not valid; true when the statement ran.
    bool DelTrackParams(const QString& FN);
    // Moves a track's name in tracks2 (as the key of NewFN) and in every
    // library table (as given). A name another row holds rolls everything
    // back and is reported.
    void RenameTrack(const QString& FN, const QString& NewFN);
    // Copies FN's valid stored information to NewFN's row (created when
    // missing). Not used by the programs.
    void CopyTrack(const QString& FN, const QString& NewFN);

    // The cached parts of FN (TrackID -1: looked up by name) that are still
    // valid, copied into T. Skipped (empty result) when the lock is busy.
    TCacheItem CacheGet(const QString& FN, qint64 TrackID, TPlaylistEntry& T);
    // The same with the file's last-write time (0 for a missing file) taken
    // by the caller, so that nothing touches the file under the lock.
    TCacheItem CacheGet(const QString& FN, qint64 TrackID, TPlaylistEntry& T, TDateTime AFileTime);
    // Stores one part, [crTag] or [crLength] (a length above 0), with the
    // file's current last-write time; TrackId -1 looks up or creates the
    // row. Skipped when the lock is busy, and without a word while another
    // connection (another program) holds the write lock.
    void CacheSet(const QString& FN, qint64 TrackId, const TPlaylistEntry& T, TCacheItem Item);
    // The same with the file's last-write time taken by the caller; with
    // AWaitForLock it waits for the lock, and for another connection's, as
    // every write does, instead: a writer that changed the file's tags must
    // not leave the old ones in the cache, where a read within the validity
    // window would take them.
    void CacheSet(const QString& FN, qint64 TrackId, const TPlaylistEntry& T, TCacheItem Item, TDateTime AFileTime,
                  bool AWaitForLock = false);
    // Empties the cache. Label "CachePurge".
    void CachePurge();

    // ---- Libraries (sv_dblibraries.cpp) ----
    //
    // A library is a row of `libraries` and its member table library_<id>
    // (id, track_id UNIQUE, fn). Table names are made from the integer id
    // only; temporary table names must be plain identifiers (letters,
    // digits, '_'), anything else is refused and reported. Every operation
    // that changes a library arms the library-change timer.

    // Inserts the name and creates its table; AId := the new id (-1 first and
    // on failure). An empty or duplicate name gives false. "LibraryCreate".
    bool LibraryCreate(const QString& AName, qint32& AId);
    // An empty or duplicate name gives false. "LibraryRename".
    bool LibraryRename(qint32 AId, const QString& ANewName);
    // Removes the row, then drops the table. "LibraryDelete".
    bool LibraryDelete(qint32 AId);
    // Removes every member. "LibraryClear".
    bool LibraryClear(qint32 ALibraryId);
    // Every library {Id, Name} ordered by name; ALibraryList is emptied
    // first. False when the list could not be read (not connected, a
    // database error). "LibraryGetList".
    bool LibraryGetList(QList<TLibraryListItem>& ALibraryList);
    // The id of the first library (by name order) whose name equals AName
    // ignoring case; -1 when none, and also when the list could not be read
    // (*AFailed, when given, tells the two apart).
    qint32 LibraryGetIdByName(const QString& AName, bool* AFailed = nullptr);
    // Adds the member unless the track is one already (also true then).
    // "LibraryAddTrack".
    bool LibraryAddTrack(qint32 ALibraryId, qint64 ATrackId, const QString& AFN);
    // "LibraryDeleteTrack".
    bool LibraryDeleteTrack(qint32 ALibraryId, qint64 ATrack);
    // Removes the members ATracks in one transaction (through the temporary
    // table delete_temp_ids). Errors are reported as "LibraryDeleteTracks".
    bool LibraryDeleteTracks(qint32 ALibraryId, const QList<qint64>& ATracks);
    // The members (track_id, fn) of a library; AList is emptied first.
    // "LibrarySelect/Id".
    bool LibrarySelect(qint32 ALibraryId, QList<TLibraryTrack>& AList);
    // Runs a filter query into AList and sums the rows' len2 into
    // ATotalLen. AQuery must be LibraryBuildQuery(AParams), optionally
    // followed by one ORDER BY clause of LibraryOrderByClause's form; any
    // other text is refused (reported, false) and never reaches the engine.
    // An empty AQuery gives false and leaves ATotalLen alone; a refused or
    // failed query gives false, an empty list and ATotalLen 0.
    // "LibrarySelect/Q".
    bool LibrarySelect(const QString& AQuery, QList<TLibraryTrack>& AList, const TLibraryBuildQueryParams& AParams,
                       qint64& ATotalLen);
    // Hands every member, joined with its tracks2 and taginfo rows, to
    // ACallback, in no particular order. True when every row was handed
    // over; an exception of ACallback rolls back and reaches the caller.
    // The callback runs under the object's lock: it must not wait for
    // another thread that uses the database. "LibrarySelect/Cb".
    bool LibrarySelect(qint32 ALibraryId, const TLibrarySelectCallback& ACallback);
    // (track_id, fn) of every tracks2 row. "LibrarySelAll".
    QList<TLibraryTrack> LibrarySelectAllTracks();
    // The filter query text for AParams (columns track_id, fn, len2). Runs
    // nothing except LibraryGetList for LibraryId -2. Empty for a temporary
    // table name that is no plain identifier.
    QString LibraryBuildQuery(const TLibraryBuildQueryParams& AParams);
    // Creates the connection's temporary table AName (track_id, fn) when
    // missing and empties it. "LibraryCrtTmp".
    bool LibraryCreateTempTable(const QString& AName);
    // Inserts every (track_id, fn) of AValues into the temporary table,
    // ignoring ids it holds. "LibraryTempIns".
    bool LibraryTempTableInsert(const QString& ATable, const QList<TLibraryTrack>& AValues);
    // The sum of the members' cached lengths (ms); 0 for none, -1 for
    // ALibraryId -1 and on failure. ACondition may only be empty, "1=1" or
    // "TRUE" (every member); other text is refused and reported.
    // "LibraryGetDuration".
    qint64 LibraryGetDuration(qint32 ALibraryId, const QString& ACondition = QString());
    // How many rows of the table ATable have a taginfo row.
    // "LibraryCheckCache".
    qint32 LibraryCheckCache(const QString& ATable);
    // Value of [Modified] in UserDir/Temp/library.tmp; 0 when missing, -1
    // when the file cannot be read. Creates UserDir/Temp.
    qint64 LibraryGetLastModified();

    // ---- Maintenance (sv_dbmaintenance.cpp) ----

    // Removes the tracks2, taginfo and library_<ALibraryId> rows of files
    // that are missing, then compacts an SQLite file. Whether a file is
    // missing or only offline (its volume unmounted, its share not
    // answering) is ACheck's answer (a check of the system's mount table and
    // folder tree when null, Common/database/sv_offlinevolumes.h); offline
    // tracks keep their rows and are counted as spared. The files are tested
    // before the lock is taken; only the removal holds it. CB gets
    // row / rows x 75 after each tested row and 101 at the end (also after an
    // error), on the calling thread. Removed is 0 when the removal failed.
    // Skipped (nothing, no progress) while PingResult() is false. Blocks on
    // the file system; meant for a worker thread. Errors are reported as
    // "Cleanup".
    TTracksCleanupResult TracksCleanup(const TCleanupCallback& CB, qint32 ALibraryId,
                                       TTrackFileCheck* ACheck = nullptr);
    // SQLite only: closes the main connection, compacts, analyses and checks
    // the file on a connection of its own, then reopens the main connection
    // (when it was open). True when the integrity check answers "ok". A
    // database error shows the system's message box and gives false.
    bool DatabaseCheck();
    // SQLite only: copies the database into ADestFilename with the online
    // backup. False on a database error, under MariaDB, and for the
    // database's own file, its -wal, -shm and -journal files and those of
    // any database open in this process (platform/fs/sv_livedatabase.h).
    bool DatabaseBackup(const QString& ADestFilename);
    // SQLite only: copies ASrcFilename over the open database and brings its
    // schema up to date; from then on the object reads the restored content.
    bool DatabaseRestore(const QString& ASrcFilename);
    // "read_uncommitted=...\r\n" and seven more lines of SQLite settings;
    // empty under MariaDB or on a database error ("CheckDBParams").
    QString CheckDBParams();
    // The SQLite library's version text.
    QString GetSQLiteVersion();

    // ---- Schema (under the lock) ----

    void CheckSchemaVersion();
    void UpgradeSchema(int AVersion);
    bool TableExists(const QString& AName);
    void CreateTagInfoTable();
    void CreateTracks2Table();

    // ---- For the table-family units ----

    // Runs AProc in a transaction (a savepoint when nested) under the lock;
    // see the contract above. ALabel follows "Exec/" in reports. AReadOnly
    // (SQLite): the transaction takes no write lock, so a reader never waits
    // for another program's writer.
    void ExecuteInTransaction(const std::function<void()>& AProc, const QString& ALabel, bool AReadOnly = false);
    // With the lock held through ALock: the writing transaction of an
    // operation (a savepoint inside one the thread has open). A write lock
    // of another connection at the start of an outermost one is waited for
    // as TWriteLockWait says, with AWhileBusy or else the thread's
    // TWriteLockWait, ALock left during each wait; with neither, the
    // connection's busy time-out. Raises EDatabaseError when it cannot
    // start (the busy error when AWhileBusy gave up, and then *AGaveUp is
    // true); ALock holds the lock again whenever it returns or raises.
    std::unique_ptr<TDbTransaction> BeginWrite(std::unique_lock<std::recursive_mutex>& ALock,
                                               const std::function<bool()>& AWhileBusy = {}, int AWaitStepMs = 100,
                                               bool* AGaveUp = nullptr);
    // BeginWrite, or with AWaitForLock false one that gives way at once to
    // another program's write lock (the busy error), for writes that may be
    // skipped (a cache, a refreshed copy).
    std::unique_ptr<TDbTransaction> BeginWriteOrGiveWay(std::unique_lock<std::recursive_mutex>& ALock,
                                                        bool AWaitForLock);
    // Turns the exception being handled into one text and sends it to the
    // sink as ntError; nothing outside a handler.
    void ReportDatabaseError(const QString& ALabel);
    // The report text of a database error: "%s (%d/%s)" per engine entry,
    // joined with nothing between; the message alone without entries.
    static QString DatabaseErrorText(const EDatabaseError& E, const QString& ALabel);
    // The open connection; only while holding Lock(). Null before the
    // first connect.
    TDbConnection* Connection() const { return FConn.get(); }
    std::recursive_mutex& Lock() { return CS; }
    // Inside the caller's transaction: the identifier for the key of AFN,
    // inserting the row when ACreate; -1 when missing.
    qint64 LookupTrackId(const QString& AFN, bool ACreate);
    // (Re)starts the 100 ms library-change timer; any thread. When it fires,
    // LibraryChanged() is emitted once for all changes meanwhile.
    void ArmLibraryChange();

signals:
    // On the object's thread, 100 ms after the last library change.
    void LibraryChanged();
    // On the object's thread, when PingResult() changed: false after a
    // failed connect or ping, true again after the one that succeeds.
    void ReachableChanged(bool AReachable);

private:
    void Notify(const QString& AText, TErrorNotificationEventType AType);
    void SetPingResult(bool value);
    void OpenConnection();
    // Under the lock: a new SQLite connection to AParams opened within
    // OpenWaitMs() (see Connect) takes FConn's place; raises EDatabaseError.
    void OpenSQLiteConnection(const TSQLiteParams& AParams);
    // Under the lock: the failure of a connect, from the error being handled.
    void NoteConnectFailure();
    void ResetConnectFailure();
    void CloseConnection();
    void CreateMySqlDatabase(const QString& AName);
    void StartPingTimer();
    void StopPingTimer();
    void StartReconnect();
    bool IsMySqlLocked() const;
    // BeginWrite's waiting: runs AStart (which either starts a write or
    // raises) until it does not meet another connection's write lock.
    void StartWrite(std::unique_lock<std::recursive_mutex>& ALock, const std::function<void()>& AStart,
                    const std::function<bool()>& AWhileBusy, int AWaitStepMs, bool* AGaveUp);
    // An SQLite file gone from where it was opened: the operations stop
    // until the ping finds it there again.
    void SQLiteFileLost();

    // The lock; re-entrant for its owning thread. Guards FConn and the
    // connection state.
    mutable std::recursive_mutex CS;
    std::unique_ptr<TDbConnection> FConn;
    QString FDBName;
    QString FDBPath;
    // SQLite files this object has had open.
    QStringList FOpenedFiles;
    // Where the SQLite connection goes (a reconnect reopens it there).
    TSQLiteParams FSQLiteParams;

    // Any thread.
    std::atomic<int> FConnectId{0};
    std::atomic<bool> FPingResult{false};
    std::atomic<bool> FInPingTimer{false};
    std::atomic<bool> FSkipCacheValidation{false};
    std::atomic<bool> FSQLiteIgnoreAccents{false};
    std::atomic<TConnectFailure> FConnectFailure{TConnectFailure::None};
    std::atomic<int> FOpenWaitMs{SQLiteOpenWaitMs};
    bool FWritesRefused = false; // under CS: MariaDB refused a write at the connect

    // Under FPropLock.
    mutable std::mutex FPropLock;
    TErrorNotificationEvent FOnError;
    QString FPingLastError;
    QString FConnectFailureText;
    QString FUserDir;

    // Running reconnect threads, under FReconnectLock.
    std::mutex FReconnectLock;
    std::condition_variable FReconnectDone;
    int FReconnects = 0;

    // Owner thread (the main thread).
    QTimer tmrPing;
    QTimer tmrLibraryChange;
};

// The process's one instance; created and connected by the tag set-up, freed
// at program end. Null until then.
extern TdmSQLite* dmSQLite;

// Set before the tag set-up connects when the program knows that an SQLite
// track database was in use (Librova: a library was open at its last close).
// A missing file is then not created silently where the old one was (a
// drive or share that is not there now): the connect fails with
// SQLiteFileMissing(), and the program asks. DoneTagEdit clears it. Any
// thread.
void SetTrackDatabaseExpected(bool AExpected);
bool TrackDatabaseExpected();

// The media-duration hooks over the global object: the cached length of FN
// (ATrackId -1 when not known) and storing a measured length. DurationCacheSet
// always answers false. False / nothing while there is no global object.
bool DurationCacheGet(const QString& FN, qint64& ADuration, qint64 ATrackId);
bool DurationCacheSet(const QString& FN, qint64& ADuration, qint64 ATrackId);

// The text of the last error the database object reported since start
// (connection events do not count); empty when none. Any thread.
QString LastDatabaseError();

// ---- Waits for a busy database of a batch of writes ----

// One batch on the database object: its lock, then one outer transaction on
// its connection (a savepoint when the thread has one open already). Inactive
// (nothing held, Commit true) while there is no connected database object.
// Never open one around calls into the track-information store.
class TAddBatch {
public:
    // Called, with no lock held, while another connection holds the write
    // lock; false gives up. Null: the thread's TWriteLockWait
    // (Common/database/sv_trackdb.h), else the connection's busy time-out,
    // once.
    using TWhileBusy = std::function<bool()>;

    // With AWhileBusy the start tries again every AWaitStepMs for as long as
    // the database is busy and AWhileBusy answers true
    // (TdmSQLite::BeginWrite).
    explicit TAddBatch(const TWhileBusy& AWhileBusy = {}, int AWaitStepMs = 100);
    // Rolls back unless Commit succeeded, then leaves the lock.
    ~TAddBatch();
    TAddBatch(const TAddBatch&) = delete;
    TAddBatch& operator=(const TAddBatch&) = delete;

    // Commits and leaves the lock; false (error reported to the database
    // object's sink as "AddBatch") when the commit or the start failed.
    bool Commit();
    bool Active() const;
    // AWhileBusy said stop: nothing is held and nothing may run in the batch.
    bool GaveUp() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Waits, as a batch with AWhileBusy does, until another program's write lock
// has ended, and leaves the database free again at once: for work that may
// not run inside a batch (calls into the track-information store, file work)
// and then takes its own transactions. False when AWhileBusy gave up. A lock
// that another program takes after it is met as every write meets one: as
// the thread's TWriteLockWait says, else with the connection's busy
// time-out.
bool WaitForDatabaseWrite(const TAddBatch::TWhileBusy& AWhileBusy, int AWaitStepMs = 100);

enum class TWriteBatchResult {
    Done,          // AWork ran and what it changed is committed
    GaveUp,        // AWhileBusy said stop: AWork did not run
    NotCommitted,  // the batch's commit failed ("AddBatch"): nothing of AWork stays
};

// Runs AWork, database operations only (never the track-information store),
// in one batch taken with AWhileBusy: none of them then meets another
// program's write lock, each still fails (and reports) on its own. Under
// MariaDB, which has no such lock and whose table changes commit what came
// before them, AWork runs as it is.
TWriteBatchResult RunInWriteBatch(const TAddBatch::TWhileBusy& AWhileBusy, const std::function<void()>& AWork,
                                  int AWaitStepMs = 100);
