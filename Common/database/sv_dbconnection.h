#pragma once

// Our thin connection layer over the sqlite3 C API and libmariadb: one
// interface for both engines with prepared statements bound by name, whole
// result sets, transactions and savepoints as guards, and the engine's own
// error texts and codes.
//
// SQL texts name their parameters ":name". Only values are bound; table
// names that vary are built from integers by the callers, never from text.
//
// Thread rules: a connection and everything taken from it belong to one
// caller at a time; the track database object serialises all use under its
// lock. Different connections may be used on different threads at once.

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <set>

enum class TDbEngine { SQLite, MariaDB };

// How long an SQLite statement waits for another connection's lock before it
// fails as busy.
constexpr int SQLiteBusyTimeoutMs = 10000;

struct TDbErrorEntry {
    QString Message;
    int NativeCode = 0;
};

// A failure of the database engine or of this layer. Engine failures carry
// one entry per engine message; this layer's own failures ("Database not
// connected(1)") carry none and only a message.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(const QString& message);
    explicit EDatabaseError(QList<TDbErrorEntry> entries);

    const QList<TDbErrorEntry>& Entries() const { return FEntries; }
    // The first entry's code; 0 without entries.
    int NativeCode() const { return FEntries.isEmpty() ? 0 : FEntries.first().NativeCode; }

private:
    QList<TDbErrorEntry> FEntries;
};

// An SQLite open that refused the file before the engine saw it, because no
// new database was to be made there and the file is not there, or is empty
// (0 bytes: a failed copy or a sync tool leaves one, and the engine would
// take it for a new database).
class EDatabaseFileRefused : public EDatabaseError {
public:
    enum TKind { Missing, Empty };
    EDatabaseFileRefused(TKind kind, const QString& file);
    TKind Kind() const { return FKind; }

private:
    TKind FKind;
};

// Where a SQLite connection goes.
struct TSQLiteParams {
    QString Database;  // the file
    // Replace the engine's two-argument LIKE by the accent- and
    // case-insensitive one (Common/database/sv_dbcollation.h).
    bool IgnoreAccentsLike = false;
    // Make the file when it is not there (or use it when it is empty). Only
    // the connection's first open does: a reopen never makes a new, empty
    // database where the one it had open went away or was emptied. Without
    // it such a file is refused with EDatabaseFileRefused.
    bool CreateIfMissing = true;
};

// Test seam: called with the file at the start of every SQLite open, on the
// opening thread, where a file on a share that stops answering holds the
// open. Empty: nothing.
using TSQLiteOpenHook = std::function<void(const QString& file)>;
void SetSQLiteOpenHook(TSQLiteOpenHook hook);

// Where a MariaDB connection goes. The database is chosen after the login
// (SelectDatabase), so the login alone can be tested.
struct TMariaDbParams {
    QString Host;
    unsigned Port = 3306;
    QString User;
    QString Password;
};

class TDbStatement;

// An open (or closed) connection to one database.
class TDbConnection {
public:
    virtual ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // A closed connection of that engine. Raises EDatabaseError when the
    // client library cannot be set up.
    static std::unique_ptr<TDbConnection> CreateSQLite(const TSQLiteParams& params);
    static std::unique_ptr<TDbConnection> CreateMariaDb(const TMariaDbParams& params);

    TDbEngine Engine() const { return FEngine; }
    bool IsSQLite() const { return FEngine == TDbEngine::SQLite; }

    // Opens with the parameters given at creation. An open connection is
    // left as it is. Raises EDatabaseError when the engine refuses.
    //   SQLite: write-ahead journal, synchronous normal, normal locking, busy
    //   wait 10000 ms, page size 4096 for a new file, LCASE() available. A
    //   file this process may not write is opened for reading only; where
    //   it has no -wal, -shm or -journal file and nobody can make one in its
    //   folder (no write permission for anyone there, an immutable folder, a
    //   read-only file system), no writer can exist and it is opened as
    //   immutable, since the engine cannot read it otherwise.
    //   MariaDB: utf8mb4, login/read/write time-outs of 5 s, read committed,
    //   no automatic reconnect, affected rows = matched rows.
    void Open();
    // Finalises every statement and closes. Never raises.
    void Close();
    virtual bool IsOpen() const = 0;

    // Runs one statement without parameters or results (DDL, USE etc.).
    virtual void Exec(const QString& sql) = 0;

    // MariaDB: selects the database the following statements use. SQLite:
    // nothing.
    virtual void SelectDatabase(const QString& name);

    // Called (on the calling thread) the first time after an open that the
    // engine says the server has gone away.
    std::function<void()> OnLost;

    // True once the engine said the server has gone away, until the next
    // open.
    bool Lost() const { return FLostNoted; }

    // The raw sqlite3 handle for collations and functions; null for MariaDB
    // or while closed.
    virtual void* SQLiteHandle() const { return nullptr; }

    // SQLite: the engine opened the file for reading only (the file or the
    // file system refuses writes, whatever the process's rights say). False
    // for MariaDB and while closed.
    virtual bool ReadOnly() const { return false; }
    // SQLite: the file that was opened is no longer at its path (removed,
    // renamed, its folder or share gone); what is written then reaches a
    // file nobody will open again. Looks at the path (one stat). False for
    // MariaDB and while closed.
    virtual bool FileGone() const { return false; }
    // SQLite: how long a statement waits for another connection's lock
    // before it fails as busy (SQLiteBusyTimeoutMs after an open; 0: no
    // wait). Nothing for MariaDB.
    virtual void SetBusyTimeout(int ms);
    // An error that only says another connection holds the lock (SQLite's
    // busy); trying again later may succeed.
    virtual bool IsBusyError(const EDatabaseError& e) const;

    // Open transaction levels: 0 outside, 1 in a transaction, more in
    // savepoints.
    int TransactionDepth() const { return FTxDepth; }

protected:
    explicit TDbConnection(TDbEngine engine);

    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;
    virtual std::unique_ptr<TDbStatement> DoPrepare(const QString& sql) = 0;
    // Raises EDatabaseError when the transaction the engine had is gone.
    virtual void CheckTransactionAlive() {}
    // Raises EDatabaseError (after NoteLost) when the database itself is
    // gone, before an outermost transaction starts.
    virtual void CheckStillThere() {}

    void NoteLost();

private:
    friend class TDbQuery;
    friend class TDbTransaction;

    TDbStatement* Checkout(const QString& sql, std::unique_ptr<TDbStatement>& temporary);
    void Return(TDbStatement* stmt);

    const TDbEngine FEngine;
    int FTxDepth = 0;
    // Counts opens, so that a guard taken before a close leaves a later
    // open alone.
    quint64 FGeneration = 0;
    bool FLostNoted = false;
    // Prepared once per open and reused; a statement in use is marked so
    // that a nested use of the same text prepares a temporary one.
    std::map<QString, std::unique_ptr<TDbStatement>> FCache;
    std::set<TDbStatement*> FInUse;
};

// A prepared statement of one engine. Used through TDbQuery.
class TDbStatement {
public:
    virtual ~TDbStatement();

    // Sets every occurrence of ":name"; raises EDatabaseError for a name the
    // text does not have. A null QVariant binds NULL.
    virtual void BindValue(const QString& name, const QVariant& value) = 0;
    // Runs the statement; a result set is fetched whole and positioned
    // before its first row.
    virtual void Execute() = 0;
    virtual bool Next() = 0;
    virtual int ColumnCount() const = 0;
    virtual QString ColumnName(int i) const = 0;
    // The current row's value: qint64, double, QString, QByteArray or null.
    virtual QVariant Value(int i) const = 0;
    virtual qint64 RowsAffected() const = 0;
    virtual qint64 LastInsertId() const = 0;
    // Drops the result and the bindings so the statement can be used again.
    virtual void Reset() = 0;
};

// One use of a prepared statement (taken from the connection's cache, given
// back in the destructor).
//
//   TDbQuery q(conn, "SELECT track_id FROM tracks2 WHERE fn=:fn");
//   q.Bind("fn", key);
//   q.Execute();
//   if (q.Next()) id = q.AsInt64(0, -1);
class TDbQuery {
public:
    // Raises EDatabaseError when the connection is closed or the text does
    // not prepare.
    TDbQuery(TDbConnection& conn, const QString& sql);
    ~TDbQuery();
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;

    void Bind(const QString& name, qint64 value);
    void Bind(const QString& name, int value) { Bind(name, qint64(value)); }
    void Bind(const QString& name, double value);
    void Bind(const QString& name, const QString& value);
    void Bind(const QString& name, const char* value) = delete;
    void Bind(const QString& name, bool value) = delete;
    void BindNull(const QString& name);

    void Execute();
    bool Next();
    // Execute() and Next(): true when there is a first row.
    bool Open();

    int ColumnCount() const;
    // Index of a result column by name (case-insensitive), -1 when absent.
    int ColumnIndex(const QString& name) const;
    QVariant Value(int i) const;
    bool IsNull(int i) const;
    // Readers with defaults: an empty value or one that does not convert
    // gives def.
    qint64 AsInt64(int i, qint64 def) const;
    double AsDouble(int i, double def) const;
    QString AsText(int i) const;

    qint64 RowsAffected() const;
    qint64 LastInsertId() const;

private:
    TDbConnection& FConn;
    std::unique_ptr<TDbStatement> FTemporary;
    TDbStatement* FStmt;
};

// A transaction, or a savepoint when one is open already. Rolls back in the
// destructor unless Commit() ran; a failing rollback is swallowed (the engine
// may have dropped the transaction itself).
//
// MariaDB commits implicitly before DDL; schema steps there are only as
// atomic as the server makes them.
class TDbTransaction {
public:
    // SQLite: a writing transaction takes the write lock at its start (and
    // waits for it up to the busy time-out), so it cannot fail half-way
    // because another process wrote meanwhile; readOnly takes none, so a
    // reader never waits for another process. An outermost transaction
    // first checks that the file is still where it was opened. Raises
    // EDatabaseError when the transaction cannot start.
    explicit TDbTransaction(TDbConnection& conn, bool readOnly = false);
    ~TDbTransaction();
    TDbTransaction(const TDbTransaction&) = delete;
    TDbTransaction& operator=(const TDbTransaction&) = delete;

    // Raises EDatabaseError when the engine refuses; the destructor then
    // rolls back.
    void Commit();

private:
    void Rollback() noexcept;
    QString SavepointName() const;

    TDbConnection& FConn;
    int FLevel;
    quint64 FGeneration;
    bool FDone = false;
};

// While it lives, the connection's statements fail at once as busy instead
// of waiting for another connection's lock (SQLite; nothing for MariaDB):
// for work that would rather skip or wait in its own way.
class TNoBusyWait {
public:
    explicit TNoBusyWait(TDbConnection& conn);
    ~TNoBusyWait();
    TNoBusyWait(const TNoBusyWait&) = delete;
    TNoBusyWait& operator=(const TNoBusyWait&) = delete;

private:
    TDbConnection& FConn;
};

// Value readers shared by the query and the row mappers.
qint64 DbValueToInt64(const QVariant& v, qint64 def);
double DbValueToDouble(const QVariant& v, double def);
QString DbValueToText(const QVariant& v);

// "INSERT OR IGNORE " on SQLite, "INSERT IGNORE " on MariaDB.
QString InsertIgnore(const TDbConnection& conn);

// `name` quoted as a MariaDB identifier. Raises EDatabaseError for an empty
// name or one with a NUL or longer than 64 characters.
QString QuoteMariaDbIdentifier(const QString& name);
