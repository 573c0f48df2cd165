/*
 * Runs SQL on SQLite or MariaDB behind one connection and statement interface. A query takes a
 * prepared statement from the connection's cache, keyed by SQL text, binds values by name,
 * executes and steps through the rows; its destructor resets the statement and hands it back.
 * Transactions nest through a depth counter on the connection: level 1 is a real transaction,
 * deeper levels are savepoints. Opening a closed connection raises a generation number, by which a
 * transaction that outlives its session notices that it no longer applies. The connection must be
 * open before a query or transaction is made on it.
 */
#include "Common/database/sv_dbconnection.h"

#include "Common/database/sv_dbcollation.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_livedatabase.h"

#include <QUrl>

#include <mysql.h>
#include <errmsg.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

// ---- Errors and values ----

EDatabaseError::EDatabaseError(const QString& message)
    : Exception(message)
{
}

// Joins the messages with one space between them; an empty list gives an empty text.
static QString JoinMessages(const QList<TDbErrorEntry>& entries)
{
    QStringList parts;
    for (const TDbErrorEntry& e : entries)
        parts << e.Message;
    return parts.join(QLatin1Char(' '));
}

// The base class is initialized before FEntries, so JoinMessages still reads the full list before
// the move takes it.
EDatabaseError::EDatabaseError(QList<TDbErrorEntry> entries)
    : Exception(JoinMessages(entries)), FEntries(std::move(entries))
{
}

// The entry carries the code SQLite has for a file it cannot open, although the engine has not
// been called at this point.
EDatabaseFileRefused::EDatabaseFileRefused(TKind kind, const QString& file)
    : EDatabaseError(QList<TDbErrorEntry>{
          {(kind == Missing ? QStringLiteral("The database file is not there: ")
                            : QStringLiteral("The database file is empty (0 bytes): ")) +
               file,
           SQLITE_CANTOPEN}}),
      FKind(kind)
{
}

// NULL gives def. A floating value loses its fraction (2.9 becomes 2), and a text must be a whole
// number after trimming: " 42 " gives 42, but "4.5" and an empty text give def.
qint64 DbValueToInt64(const QVariant& v, qint64 def)
{
    if (v.isNull())
        return def;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong();
    case QMetaType::Double:
        return static_cast<qint64>(v.toDouble());
    default: {
        bool ok = false;
        const qint64 r = v.toString().trimmed().toLongLong(&ok);
        return ok ? r : def;
    }
    }
}

double DbValueToDouble(const QVariant& v, double def)
{
    if (v.isNull())
        return def;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toDouble();
    default: {
        bool ok = false;
        const double r = v.toString().trimmed().toDouble(&ok);
        return ok ? r : def;
    }
    }
}

// The text ends in a space, so the caller appends the rest of the statement ("INTO ...") directly.
QString InsertIgnore(const TDbConnection& conn)
{
    return conn.IsSQLite() ? QStringLiteral("INSERT OR IGNORE ") : QStringLiteral("INSERT IGNORE ");
}

// NULL becomes a null QString, which still tells it apart from an empty text by isNull().
QString DbValueToText(const QVariant& v)
{
    if (v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    // 17 significant digits are enough to read the same double back; the price is that 0.1 appears
    // as "0.10000000000000001".
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

// Turns a name into a quoted identifier that can be put into SQL text: a`b becomes `a``b`. The
// length is tested before the doubling, so added backticks do not count towards the 64.
QString QuoteMariaDbIdentifier(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || name.contains(QChar(0)))
        throw EDatabaseError(QStringLiteral("Invalid database name"));
    QString s = name;
    s.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + s + QLatin1Char('`');
}

// ---- Connection base ----

TDbConnection::TDbConnection(TDbEngine engine)
    : FEngine(engine)
{
}

TDbConnection::~TDbConnection() = default;

TDbStatement::~TDbStatement() = default;

// The counters change only after DoOpen has succeeded; a failed open leaves the generation as it
// was. Clearing FLostNoted lets OnLost fire once again for the new session.
void TDbConnection::Open()
{
    if (IsOpen())
        return;
    DoOpen();
    ++FGeneration;
    FLostNoted = false;
    FTxDepth = 0;
}

// Cached statements are destroyed before the handle they were prepared on. With FInUse emptied, a
// query that is still alive finds its statement missing there and does not touch it.
void TDbConnection::Close()
{
    FInUse.clear();
    FCache.clear();
    FTxDepth = 0;
    if (IsOpen())
        DoClose();
}

// The base versions do nothing: a SQLite connection ignores the choice of a database, a MariaDB
// connection ignores a busy timeout.
void TDbConnection::SelectDatabase(const QString&) {}

void TDbConnection::SetBusyTimeout(int) {}

bool TDbConnection::IsBusyError(const EDatabaseError&) const
{
    return false;
}

// Reports a lost session at most once per open. The flag is set before the callback, so a further
// failure inside OnLost does not call it again.
void TDbConnection::NoteLost()
{
    if (FLostNoted)
        return;
    FLostNoted = true;
    if (OnLost)
        OnLost();
}

// Hands out a statement for sql, from the cache where possible. The key is the exact text, so SQL
// with values written into it adds an entry for each variant, and entries stay until Close; bound
// parameters keep the cache small.
TDbStatement* TDbConnection::Checkout(const QString& sql, std::unique_ptr<TDbStatement>& temporary)
{
    if (!IsOpen())
        throw EDatabaseError(QStringLiteral("Database not connected"));
    auto it = FCache.find(sql);
    if (it != FCache.end()) {
        TDbStatement* s = it->second.get();
        if (!FInUse.count(s)) {
            FInUse.insert(s);
            return s;
        }
        // The same text used again while in use (a nested call): a
        // statement of its own for this use only.
        temporary = DoPrepare(sql);
        return temporary.get();
    }
    // Prepared before anything is stored, so a text the engine rejects leaves no cache entry. The
    // map owns the statement through a pointer, hence raw stays valid when other entries are
    // added.
    std::unique_ptr<TDbStatement> s = DoPrepare(sql);
    TDbStatement* raw = s.get();
    FCache.emplace(sql, std::move(s));
    FInUse.insert(raw);
    return raw;
}

void TDbConnection::Return(TDbStatement* stmt)
{
    FInUse.erase(stmt);
}

// ---- Query ----

TDbQuery::TDbQuery(TDbConnection& conn, const QString& sql)
    : FConn(conn), FStmt(conn.Checkout(sql, FTemporary))
{
}

// A temporary statement belongs to the query and is not listed in FInUse, so it is tested for
// separately.
TDbQuery::~TDbQuery()
{
    // The connection may have been closed (and its cache emptied) while the
    // query lived; then the statement is gone already.
    if (FTemporary || FConn.FInUse.count(FStmt)) {
        // The reset ends a read that was not run to its last row, which in SQLite would otherwise
        // keep its read lock, and drops the bound values so that the next user of the cached
        // statement starts from NULLs.
        FStmt->Reset();
        if (!FTemporary)
            FConn.Return(FStmt);
    }
}

void TDbQuery::Bind(const QString& name, qint64 value)
{
    FStmt->BindValue(name, QVariant(value));
}

void TDbQuery::Bind(const QString& name, double value)
{
    FStmt->BindValue(name, QVariant(value));
}

void TDbQuery::Bind(const QString& name, const QString& value)
{
    // A null QString is still a text: bind it as empty, not as NULL.
    FStmt->BindValue(name, QVariant(value.isNull() ? QString(QLatin1String("")) : value));
}

// An invalid QVariant is what both engines' statements send as SQL NULL.
void TDbQuery::BindNull(const QString& name)
{
    FStmt->BindValue(name, QVariant());
}

void TDbQuery::Execute()
{
    FStmt->Execute();
}

bool TDbQuery::Next()
{
    return FStmt->Next();
}

// Executes and moves to the first row; false means an empty result. The first row is already
// current afterwards, so a loop must read it before calling Next, or it is skipped.
bool TDbQuery::Open()
{
    FStmt->Execute();
    return FStmt->Next();
}

int TDbQuery::ColumnCount() const
{
    return FStmt->ColumnCount();
}

// Finds the first column of that name, ignoring case, or -1. Passing the -1 on is harmless: Value
// gives NULL for it in both engines, so AsInt64 gives its def. The search is linear, so look the
// index up once before a loop over many rows.
int TDbQuery::ColumnIndex(const QString& name) const
{
    for (int i = 0, n = FStmt->ColumnCount(); i < n; ++i)
        if (FStmt->ColumnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TDbQuery::Value(int i) const
{
    return FStmt->Value(i);
}

bool TDbQuery::IsNull(int i) const
{
    return FStmt->Value(i).isNull();
}

qint64 TDbQuery::AsInt64(int i, qint64 def) const
{
    return DbValueToInt64(FStmt->Value(i), def);
}

double TDbQuery::AsDouble(int i, double def) const
{
    return DbValueToDouble(FStmt->Value(i), def);
}

QString TDbQuery::AsText(int i) const
{
    return DbValueToText(FStmt->Value(i));
}

qint64 TDbQuery::RowsAffected() const
{
    return FStmt->RowsAffected();
}

qint64 TDbQuery::LastInsertId() const
{
    return FStmt->LastInsertId();
}

// ---- Transactions ----

TDbTransaction::TDbTransaction(TDbConnection& conn, bool readOnly)
    : FConn(conn), FLevel(conn.FTxDepth + 1), FGeneration(conn.FGeneration)
{
    // FLevel and FGeneration were taken from the connection in the initializers. If anything here
    // throws, the depth is unchanged and no destructor runs, so there is nothing to undo.
    if (!conn.IsOpen())
        throw EDatabaseError(QStringLiteral("Database not connected"));
    if (FLevel == 1) {
        // Checked for the outermost level only; savepoints rely on the check made when their
        // transaction began.
        conn.CheckStillThere();
        // BEGIN IMMEDIATE takes SQLite's write lock at once, so a busy database shows here and not
        // halfway through the work. A plain BEGIN takes no lock until the first read. readOnly
        // makes no difference for MariaDB or for a savepoint.
        conn.Exec(!conn.IsSQLite() ? QStringLiteral("START TRANSACTION")
                                   : (readOnly ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    } else {
        conn.Exec(QStringLiteral("SAVEPOINT ") + SavepointName());
    }
    conn.FTxDepth = FLevel;
}

// Leaving the scope without a successful Commit undoes the work. This includes a Commit that
// threw, since FDone is then still false.
TDbTransaction::~TDbTransaction()
{
    if (!FDone)
        Rollback();
}

// The name depends on the level alone, so begin, commit and rollback of one object agree on it.
// The first nested transaction has level 2 and is "sv_sp2".
QString TDbTransaction::SavepointName() const
{
    return QStringLiteral("sv_sp%1").arg(FLevel);
}

// Does nothing once the transaction has been committed or rolled back.
void TDbTransaction::Commit()
{
    if (FDone)
        return;
    // After a reconnect the transaction is gone with its old session; committing on the new one
    // could end a transaction that belongs to someone else.
    if (FGeneration != FConn.FGeneration || !FConn.IsOpen())
        throw EDatabaseError(QStringLiteral("Database not connected"));
    if (FLevel == 1) {
        // A SQLite error such as a full disk may have ended the transaction
        // already; committing then would report success for lost work.
        FConn.CheckTransactionAlive();
        FConn.Exec(QStringLiteral("COMMIT"));
    } else {
        FConn.CheckTransactionAlive();
        FConn.Exec(QStringLiteral("RELEASE SAVEPOINT ") + SavepointName());
    }
    // Reached only when the engine accepted the statement. After a failed COMMIT the caller may
    // try again, or the destructor rolls back.
    FDone = true;
    FConn.FTxDepth = FLevel - 1;
}

// FDone is set first, so this runs once whatever the engine answers.
void TDbTransaction::Rollback() noexcept
{
    FDone = true;
    // The old session took its work with it, and the depth now counts the transactions of a new
    // session, so neither is touched.
    if (FGeneration != FConn.FGeneration || !FConn.IsOpen())
        return;
    FConn.FTxDepth = FLevel - 1;
    // An exception leaving a noexcept function would end the program. ROLLBACK can fail quite
    // normally, for example when SQLite has already ended the transaction by itself.
    try {
        if (FLevel == 1) {
            FConn.Exec(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint standing; the RELEASE after
            // it removes the savepoint.
            FConn.Exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + SavepointName());
            FConn.Exec(QStringLiteral("RELEASE SAVEPOINT ") + SavepointName());
        }
    } catch (...) {
    }
}

// While this object lives, a locked SQLite database answers "busy" at once instead of waiting.
TNoBusyWait::TNoBusyWait(TDbConnection& conn)
    : FConn(conn)
{
    FConn.SetBusyTimeout(0);
}

TNoBusyWait::~TNoBusyWait()
{
    // Sets the standard timeout, not a remembered earlier one.
    FConn.SetBusyTimeout(SQLiteBusyTimeoutMs);
}

// ---- SQLite ----

namespace {

// Guards gOpenHook, which is process-wide and may be set while another thread opens a database.
std::mutex gOpenHookLock;
TSQLiteOpenHook gOpenHook;

// The hook is copied under the lock and called outside it, so a hook may open a database or set
// another hook without a deadlock.
void CallOpenHook(const QString& file)
{
    TSQLiteOpenHook hook;
    {
        std::lock_guard l(gOpenHookLock);
        hook = gOpenHook;
    }
    if (hook)
        hook(file);
}

// A database file that this process may not write, with no -wal, -shm or
// -journal file beside it and a folder where nobody can make one: no writer
// can start, so nothing changes while it is read. (A writer on another host
// of a share mounted read-only here would have made its -wal and -shm.)
bool NoWriterCanExist(const QByteArray& path)
{
    // Only ENOENT proves that a side file is absent. Any other error, such as a folder that may
    // not be searched, leaves it open, and the answer is then false.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        struct stat st {};
        if (::stat((path + suffix).constData(), &st) == 0 || errno != ENOENT)
            return false;
    }
    const QByteArray folder = ParentFolderOf(path);
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return false;
    // No write bit for owner, group or others: mode 0555 & 0222 is 0 and passes, while 0755 leaves
    // 0200 and the further tests decide.
    if ((st.st_mode & 0222) == 0)
        return true;
    struct statvfs vfs {};
    if (::statvfs(folder.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
        return true;
    // Last test: the folder's immutable attribute. A file system that does not know these flags
    // fails the ioctl, which counts as "not immutable".
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    ::close(fd);
    return immutable;
}

// Must be called before the next call on db, which may replace the message. The mask reduces an
// extended code to its primary one: SQLITE_BUSY_SNAPSHOT, 517, becomes 517 & 255 = 5, SQLITE_BUSY,
// so that IsBusyError recognizes it.
EDatabaseError SQLiteError(sqlite3* db, int rc)
{
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return EDatabaseError(QList<TDbErrorEntry>{{msg, rc & 0xff}});
}

// One prepared statement. Execute already makes the first step, so an INSERT takes effect without
// any Next, and a row found by that step is kept for the first Next. With two rows: Execute finds
// row 1, Next hands it out without stepping, the second Next steps to row 2, the third meets the
// end and returns false.
class TSQLiteStatement : public TDbStatement {
public:
    TSQLiteStatement(sqlite3* db, const QString& sql)
        : FDb(db)
    {
        const QByteArray text = sql.toUtf8();
        // The tail pointer is null, so only the first statement of the text is compiled.
        const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &FStmt, nullptr);
        if (rc != SQLITE_OK) {
            EDatabaseError e = SQLiteError(db, rc);
            sqlite3_finalize(FStmt);
            throw e;
        }
    }
    ~TSQLiteStatement() override { sqlite3_finalize(FStmt); }

    void BindValue(const QString& name, const QVariant& value) override
    {
        // Callers pass the name without its colon: "id" for ":id". Indexes start at 1, and 0 means
        // there is no such parameter. A name used several times in the SQL has one index, so one
        // call fills all its places.
        const int idx = sqlite3_bind_parameter_index(FStmt, (QLatin1Char(':') + name).toUtf8().constData());
        if (idx == 0)
            throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
        int rc;
        if (value.isNull()) {
            rc = sqlite3_bind_null(FStmt, idx);
        } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
            rc = sqlite3_bind_int64(FStmt, idx, value.toLongLong());
        } else if (value.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(FStmt, idx, value.toDouble());
        } else {
            const QString s = value.toString();
            // The length is in bytes, 6 for a text of three UTF-16 units. SQLITE_TRANSIENT makes
            // SQLite copy the text, because s is gone when this block ends.
            rc = sqlite3_bind_text16(FStmt, idx, s.utf16(), int(s.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw SQLiteError(FDb, rc);
    }

    // The reset allows a statement to be run again. It keeps the bindings, so a caller may change
    // one value and execute anew.
    void Execute() override
    {
        sqlite3_reset(FStmt);
        FHasRow = false;
        FPendingRow = false;
        FDone = false;
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW) {
            FPendingRow = true;
        } else if (rc == SQLITE_DONE) {
            FDone = true;
        } else {
            EDatabaseError e = SQLiteError(FDb, rc);
            sqlite3_reset(FStmt);
            throw e;
        }
        // SQLite keeps both numbers per connection, so they are saved before another statement
        // changes them. After a SELECT they still belong to an earlier INSERT, UPDATE or DELETE.
        FAffected = sqlite3_changes64(FDb);
        FInsertId = sqlite3_last_insert_rowid(FDb);
    }

    bool Next() override
    {
        if (FPendingRow) {
            FPendingRow = false;
            FHasRow = true;
            return true;
        }
        // Needed because sqlite3_step on a finished statement would run it again from the start.
        if (FDone) {
            FHasRow = false;
            return false;
        }
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW) {
            FHasRow = true;
            return true;
        }
        FHasRow = false;
        // Set for an error too: after the exception, a further Next returns false instead of
        // stepping again.
        FDone = true;
        if (rc != SQLITE_DONE)
            throw SQLiteError(FDb, rc);
        return false;
    }

    int ColumnCount() const override { return sqlite3_column_count(FStmt); }

    QString ColumnName(int i) const override { return QString::fromUtf8(sqlite3_column_name(FStmt, i)); }

    QVariant Value(int i) const override
    {
        // Before the first Next and after the last row there is no current row; like an index out
        // of range, this reads as NULL.
        if (!FHasRow || i < 0 || i >= sqlite3_column_count(FStmt))
            return QVariant();
        switch (sqlite3_column_type(FStmt, i)) {
        case SQLITE_INTEGER:
            return QVariant(qint64(sqlite3_column_int64(FStmt, i)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(FStmt, i));
        case SQLITE_TEXT: {
            // The text must be fetched before its byte count, since the fetch may convert it to
            // UTF-16 and the count refers to the converted form: 10 bytes are 5 units. The QString
            // takes a copy, as SQLite's buffer lasts only until the next step.
            const void* p = sqlite3_column_text16(FStmt, i);
            const int bytes = sqlite3_column_bytes16(FStmt, i);
            return QVariant(QString::fromUtf16(static_cast<const char16_t*>(p), bytes / 2));
        }
        case SQLITE_BLOB: {
            const void* p = sqlite3_column_blob(FStmt, i);
            return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(FStmt, i)));
        }
        default:
            return QVariant();
        }
    }

    qint64 RowsAffected() const override { return FAffected; }
    qint64 LastInsertId() const override { return FInsertId; }

    void Reset() override
    {
        sqlite3_reset(FStmt);
        // sqlite3_reset alone keeps the bound values.
        sqlite3_clear_bindings(FStmt);
        FHasRow = FPendingRow = FDone = false;
    }

private:
    // Borrowed from the connection; the statement never closes it.
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
    // True while Value may read a current row. FPendingRow marks a row that Execute found and Next
    // has not handed out yet, FDone a result that has come to its end.
    bool FHasRow = false;
    bool FPendingRow = false;
    bool FDone = false;
    qint64 FAffected = 0;
    qint64 FInsertId = 0;
};

class TSQLiteConnection : public TDbConnection {
public:
    explicit TSQLiteConnection(const TSQLiteParams& params)
        : TDbConnection(TDbEngine::SQLite), FParams(params)
    {
    }
    // Close must run here: in the base destructor the virtual DoClose of this class could no
    // longer be reached.
    ~TSQLiteConnection() override { Close(); }

    bool IsOpen() const override { return FDb != nullptr; }
    void* SQLiteHandle() const override { return FDb; }

    // sqlite3_db_readonly also answers -1 for an unknown database name, hence the comparison with
    // 1.
    bool ReadOnly() const override { return FDb && sqlite3_db_readonly(FDb, "main") == 1; }

    // Asks SQLite whether the file was moved, renamed or deleted since it was opened. If the
    // question itself fails, the file counts as present.
    bool FileGone() const override
    {
        int moved = 0;
        return FDb && sqlite3_file_control(FDb, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
    }

    void SetBusyTimeout(int ms) override
    {
        if (FDb)
            sqlite3_busy_timeout(FDb, ms);
    }

    bool IsBusyError(const EDatabaseError& e) const override { return e.NativeCode() == SQLITE_BUSY; }

    // BEGIN, COMMIT and the like run through a kept prepared statement; anything else goes to
    // sqlite3_exec, which accepts several statements in one text and here discards their rows.
    void Exec(const QString& sql) override
    {
        if (!FDb)
            throw EDatabaseError(QStringLiteral("Database not connected"));
        const QByteArray text = sql.toUtf8();
        if (sqlite3_stmt* stmt = TransactionStatement(text)) {
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                EDatabaseError error = SQLiteError(FDb, rc);
                sqlite3_reset(stmt);
                throw error;
            }
            // Without the reset the kept statement could not be relied on to start afresh at its
            // next use, and might stay active.
            sqlite3_reset(stmt);
            return;
        }
        const int rc = sqlite3_exec(FDb, text.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw SQLiteError(FDb, rc);
    }

protected:
    void DoOpen() override
    {
        // Runs before the file is examined, so the tests below see whatever the hook has done to
        // it.
        CallOpenHook(FParams.Database);
        const QByteArray path = FParams.Database.toUtf8();
        // Only until an open has succeeded: a file that vanishes later must not be replaced by a
        // new, empty database when the connection is opened again.
        const bool create = FParams.CreateIfMissing && !FOpenedOnce;
        struct stat st {};
        const bool exists = ::stat(path.constData(), &st) == 0;
        // errno is saved at once, before another call can change it. Errors other than ENOENT are
        // left for SQLite to report.
        const int statError = exists ? 0 : errno;
        if (!create && statError == ENOENT)
            throw EDatabaseFileRefused(EDatabaseFileRefused::Missing, FParams.Database);
        // SQLite takes a file of 0 bytes for a new database and would open it without complaint,
        // as if all tables had vanished.
        if (!create && exists && S_ISREG(st.st_mode) && st.st_size == 0)
            throw EDatabaseFileRefused(EDatabaseFileRefused::Empty, FParams.Database);
        QByteArray name = path;
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        // Opened for writing, a file that refuses it becomes a read-only
        // connection by itself; but one that cannot make its -shm file
        // reads nothing unless told that no writer exists.
        if (exists && ::access(path.constData(), W_OK) != 0 && NoWriterCanExist(path)) {
            // Encoding keeps "?", "#" and "%" in a path from being read as parts of the URI: "/a
            // b?.db" becomes "file:/a%20b%3F.db?immutable=1". With immutable=1 SQLite neither
            // locks the file nor looks for changes, which is correct only because NoWriterCanExist
            // has agreed.
            name = "file:" + QUrl::toPercentEncoding(FParams.Database, "/") + "?immutable=1";
            flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        }
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            // Even a failed open usually yields a handle. It holds the message, so the error is
            // built first, and then it has to be closed.
            EDatabaseError e = SQLiteError(db, rc);
            sqlite3_close(db);
            throw e;
        }
        FDb = db;
        try {
            sqlite3_busy_timeout(db, SQLiteBusyTimeoutMs);
            // page_size only takes effect on a new file, before its first
            // table; the switch to WAL writes the header, which a file that
            // can only be read keeps as it is.
            if (sqlite3_db_readonly(db, "main") != 1) {
                Exec(QStringLiteral("PRAGMA page_size=4096"));
                Exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            }
            // With WAL, NORMAL syncs at checkpoints and not at every commit: a power cut may lose
            // the latest commits but does not damage the database.
            Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            Exec(QStringLiteral("PRAGMA locking_mode=NORMAL"));
            RegisterSQLiteTextFunctions(db, FParams.IgnoreAccentsLike);
        } catch (...) {
            sqlite3_close(db);
            FDb = nullptr;
            throw;
        }
        // A first open that failed on the way does not get here and may still create the file next
        // time.
        FOpenedOnce = true;
        // No backup, export or copy of ours replaces it while it is open.
        AddLiveDatabase(FParams.Database);
    }

    // Called by Close after the cached statements are gone; the transaction statements are kept
    // apart from that cache and are finalized here.
    void DoClose() override
    {
        if (FDb)
            RemoveLiveDatabase(FParams.Database);
        for (const auto& [text, stmt] : FTransactionStatements)
            sqlite3_finalize(stmt);
        FTransactionStatements.clear();
        // Statements still held by a query finish later; _v2 waits for them.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }

    // Transactions and savepoints begin and end once per stored track: their
    // few texts are prepared once per connection instead of at every call.
    sqlite3_stmt* TransactionStatement(const QByteArray& text)
    {
        // Prefixes, matched with case: "BEGIN" also covers "BEGIN IMMEDIATE", and "ROLLBACK"
        // covers "ROLLBACK TO SAVEPOINT sv_sp2".
        static const char* const kKinds[] = {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT ", "RELEASE SAVEPOINT "};
        // A text with a semicolon may hold several statements, of which a prepare would take only
        // the first; null sends it to sqlite3_exec.
        if (text.contains(';') ||
            std::none_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return text.startsWith(k); }))
            return nullptr;
        if (auto it = FTransactionStatements.find(text); it != FTransactionStatements.end())
            return it->second;
        // The savepoint names are few (one per nesting level); anything past
        // that bound is run as it comes.
        if (FTransactionStatements.size() >= 32)
            return nullptr;
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare is not reported here. Exec then runs the text through sqlite3_exec,
        // which meets the same error and throws it.
        if (sqlite3_prepare_v2(FDb, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        FTransactionStatements.emplace(text, stmt);
        return stmt;
    }

    std::unique_ptr<TDbStatement> DoPrepare(const QString& sql) override
    {
        return std::make_unique<TSQLiteStatement>(FDb, sql);
    }

    void CheckTransactionAlive() override
    {
        // SQLite is in autocommit mode exactly when no transaction is open, so autocommit with a
        // depth above 0 means the engine ended the transaction on its own.
        if (TransactionDepth() > 0 && sqlite3_get_autocommit(FDb))
            throw EDatabaseError(QStringLiteral("The transaction was rolled back by the database engine"));
    }

    // On Linux a deleted file can still be written through its open handle, and the data is lost
    // at close. Testing before each outermost transaction stops such writes; OnLost is called
    // before the exception leaves.
    void CheckStillThere() override
    {
        if (!FileGone())
            return;
        NoteLost();
        throw EDatabaseError(QList<TDbErrorEntry>{
            {QStringLiteral("The database file is no longer there (its folder, drive or share went away): ") +
                 FParams.Database,
             SQLITE_CANTOPEN}});
    }

private:
    TSQLiteParams FParams;
    sqlite3* FDb = nullptr;
    // Owned here and finalized in DoClose. TDbTransaction uses four texts for the outermost level
    // and three for each savepoint level, so the limit of 32 covers nine nested levels: 4 + 9 * 3
    // = 31.
    std::map<QByteArray, sqlite3_stmt*> FTransactionStatements;
    bool FOpenedOnce = false;
};

// ---- MariaDB ----

bool IsLostCode(unsigned code)
{
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == 2055 /* lost, extended */;
}

// mysql_library_init is not thread-safe, and mysql_init would otherwise call it by itself, so it
// runs exactly once before the first connection is made.
void InitMariaDbLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// ":name" becomes "?"; names in the order of their places. Quoted texts,
// quoted identifiers and comments are copied as they are.
QString TranslateNamedParameters(const QString& sql, std::vector<QString>& names)
{
    // "a = :x AND b = ':y' OR c = :x" becomes "a = ? AND b = ':y' OR c = ?" with the names x, x: a
    // repeated name is listed once for each place.
    QString out;
    out.reserve(sql.size());
    const int n = int(sql.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            out += c;
            for (++i; i < n; ++i) {
                out += sql[i];
                // A backslash takes the next character with it, so the quote in 'it\'s' does not
                // end the text. Within backticks a backslash is an ordinary character.
                if (sql[i] == u'\\' && c != u'`' && i + 1 < n) {
                    out += sql[++i];
                } else if (sql[i] == c) {
                    // A doubled quote stands for the character itself and the text goes on. A
                    // quote that is never closed copies everything up to the end.
                    if (i + 1 < n && sql[i + 1] == c)
                        out += sql[++i];
                    else
                        break;
                }
            }
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            for (; i < n && sql[i] != u'\n'; ++i)
                out += sql[i];
            if (i < n)
                out += sql[i];
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int end = int(sql.indexOf(QLatin1String("*/"), i + 2));
            const int stop = end < 0 ? n : end + 2;
            out += sql.mid(i, stop - i);
            // One short of the stop, because the loop adds 1 before the next character.
            i = stop - 1;
        } else if (c == u':' && i + 1 < n && (sql[i + 1].isLetter() || sql[i + 1] == u'_')
                   && (i == 0 || sql[i - 1] != u':')) {
            // A name begins with a letter or underscore right after a single colon, so ":=",
            // "12:30" and "::" are copied unchanged.
            int j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == u'_'))
                ++j;
            names.push_back(sql.mid(i + 1, j - i - 1));
            out += QLatin1Char('?');
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

class TMariaDbConnection;

// One prepared statement on the server. Execute fetches the whole result into FRows, so Next and
// Value only move within memory and the session is free for other statements while rows are being
// read.
class TMariaDbStatement : public TDbStatement {
public:
    TMariaDbStatement(TMariaDbConnection& conn, MYSQL* my, const QString& sql);
    ~TMariaDbStatement() override
    {
        if (FStmt)
            mysql_stmt_close(FStmt);
    }

    void BindValue(const QString& name, const QVariant& value) override
    {
        bool found = false;
        // The search does not stop at the first hit: a name used several times has an entry for
        // each place, and all of them need the value.
        for (size_t i = 0; i < FNames.size(); ++i)
            if (FNames[i] == name) {
                FValues[i] = value;
                found = true;
            }
        if (!found)
            throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
    }

    void Execute() override;

    bool Next() override
    {
        // From -1 with two rows, FPos goes to 0, then 1, then 2. There it stays: Next keeps
        // returning false and Value gives NULL.
        if (FPos + 1 < qsizetype(FRows.size())) {
            ++FPos;
            return true;
        }
        FPos = qsizetype(FRows.size());
        return false;
    }

    int ColumnCount() const override { return int(FColumns.size()); }
    QString ColumnName(int i) const override { return i >= 0 && i < FColumns.size() ? FColumns[i] : QString(); }

    QVariant Value(int i) const override
    {
        if (FPos < 0 || FPos >= qsizetype(FRows.size()) || i < 0 || i >= FRows[FPos].size())
            return QVariant();
        return FRows[FPos][i];
    }

    qint64 RowsAffected() const override { return FAffected; }
    qint64 LastInsertId() const override { return FInsertId; }

    // Frees the rows held by a cached statement and sets the parameters back to NULL; the column
    // names stay until the next Execute.
    void Reset() override
    {
        FRows.clear();
        FPos = -1;
        for (QVariant& v : FValues)
            v = QVariant();
    }

private:
    EDatabaseError StmtError();
    void FetchResult(MYSQL_RES* meta);

    // Errors are made through the connection, so that a lost session is noticed there.
    TMariaDbConnection& FConn;
    MYSQL_STMT* FStmt = nullptr;
    std::vector<QString> FNames;
    // Parallel to FNames, one value for each "?" in the order of the places.
    std::vector<QVariant> FValues;
    QStringList FColumns;
    std::vector<QVariantList> FRows;
    qsizetype FPos = -1;
    qint64 FAffected = 0;
    qint64 FInsertId = 0;
};

class TMariaDbConnection : public TDbConnection {
public:
    explicit TMariaDbConnection(const TMariaDbParams& params)
        : TDbConnection(TDbEngine::MariaDB), FParams(params)
    {
        InitMariaDbLibrary();
    }
    ~TMariaDbConnection() override { Close(); }

    bool IsOpen() const override { return FMy != nullptr; }

    // Besides building the exception this notes a lost session, so failures on an open connection
    // should be reported through it.
    EDatabaseError Error(unsigned code, const char* msg)
    {
        if (IsLostCode(code))
            NoteLost();
        return EDatabaseError(QList<TDbErrorEntry>{{QString::fromUtf8(msg), int(code)}});
    }

    void Exec(const QString& sql) override
    {
        if (!FMy)
            throw EDatabaseError(QStringLiteral("Database not connected"));
        const QByteArray text = sql.toUtf8();
        if (mysql_real_query(FMy, text.constData(), text.size()) != 0)
            throw Error(mysql_errno(FMy), mysql_error(FMy));
        // Drain whatever the statement returned so the next one can run.
        if (MYSQL_RES* r = mysql_store_result(FMy))
            mysql_free_result(r);
    }

    void SelectDatabase(const QString& name) override
    {
        if (!FMy)
            throw EDatabaseError(QStringLiteral("Database not connected"));
        // The client call takes the bare name, not SQL, so the name must not be quoted.
        if (mysql_select_db(FMy, name.toUtf8().constData()) != 0)
            throw Error(mysql_errno(FMy), mysql_error(FMy));
    }

protected:
    void DoOpen() override
    {
        MYSQL* my = mysql_init(nullptr);
        if (!my)
            throw EDatabaseError(QStringLiteral("Out of memory for the database client"));
        // In seconds. The read limit also applies to statements: a server silent for longer makes
        // the call fail.
        unsigned timeout = 5;
        // Reconnecting behind our back would lose the open transaction, the prepared statements
        // and the session settings while FTxDepth and the cache still counted on them.
        my_bool reconnect = 0;
        mysql_options(my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(my, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_options(my, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        mysql_options(my, MYSQL_OPT_RECONNECT, &reconnect);
        mysql_options(my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const QByteArray host = FParams.Host.toUtf8(), user = FParams.User.toUtf8(),
                         pass = FParams.Password.toUtf8();
        // An empty host is passed as null, which means the local server. No database is chosen
        // yet; that is left to SelectDatabase. CLIENT_FOUND_ROWS counts matched rows, not changed
        // ones: an UPDATE that sets a row to the value it already has reports 1, not 0.
        if (!mysql_real_connect(my, host.isEmpty() ? nullptr : host.constData(), user.constData(),
                                pass.constData(), nullptr, FParams.Port, nullptr, CLIENT_FOUND_ROWS)) {
            // Built directly and not by Error: a connect that fails has lost no session, so OnLost
            // stays silent.
            EDatabaseError e(QList<TDbErrorEntry>{{QString::fromUtf8(mysql_error(my)), int(mysql_errno(my))}});
            mysql_close(my);
            throw e;
        }
        FMy = my;
        try {
            // Each statement then sees what others have committed by its start, instead of the
            // snapshot made by the first read of the transaction.
            Exec(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
        } catch (...) {
            DoClose();
            throw;
        }
    }

    void DoClose() override
    {
        mysql_close(FMy);
        FMy = nullptr;
    }

    std::unique_ptr<TDbStatement> DoPrepare(const QString& sql) override
    {
        return std::make_unique<TMariaDbStatement>(*this, FMy, sql);
    }

private:
    TMariaDbParams FParams;
    MYSQL* FMy = nullptr;
};

TMariaDbStatement::TMariaDbStatement(TMariaDbConnection& conn, MYSQL* my, const QString& sql)
    : FConn(conn)
{
    const QByteArray text = TranslateNamedParameters(sql, FNames).toUtf8();
    // A default QVariant is null, so a parameter that is never bound is sent as NULL.
    FValues.resize(FNames.size());
    FStmt = mysql_stmt_init(my);
    if (!FStmt)
        throw conn.Error(mysql_errno(my), mysql_error(my));
    if (mysql_stmt_prepare(FStmt, text.constData(), text.size()) != 0) {
        // The destructor does not run for a constructor that throws.
        EDatabaseError e = StmtError();
        mysql_stmt_close(FStmt);
        FStmt = nullptr;
        throw e;
    }
    // Makes mysql_stmt_store_result work out the longest value of each column, from which
    // FetchResult sizes its buffers.
    my_bool update = 1;
    mysql_stmt_attr_set(FStmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
}

EDatabaseError TMariaDbStatement::StmtError()
{
    return FConn.Error(mysql_stmt_errno(FStmt), mysql_stmt_error(FStmt));
}

void TMariaDbStatement::Execute()
{
    // Cleared first, so an Execute that fails does not leave the rows of an earlier run readable.
    FRows.clear();
    FColumns.clear();
    FPos = -1;
    mysql_stmt_free_result(FStmt);

    const size_t n = FNames.size();
    // The bindings point into the vectors below, so those get their full size at once and must
    // live until mysql_stmt_execute returns; a vector that grew would move its elements and leave
    // the pointers dangling.
    std::vector<MYSQL_BIND> binds(n);
    std::vector<long long> ints(n);
    std::vector<double> doubles(n);
    std::vector<QByteArray> texts(n);
    std::vector<unsigned long> lengths(n);
    for (size_t i = 0; i < n; ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        const QVariant& v = FValues[i];
        if (v.isNull()) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
            ints[i] = v.toLongLong();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
        } else if (v.typeId() == QMetaType::Double) {
            doubles[i] = v.toDouble();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
        } else {
            texts[i] = v.toString().toUtf8();
            lengths[i] = static_cast<unsigned long>(texts[i].size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts[i].data();
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        }
    }
    if (n > 0 && mysql_stmt_bind_param(FStmt, binds.data()) != 0)
        throw StmtError();
    if (mysql_stmt_execute(FStmt) != 0)
        throw StmtError();
    FAffected = qint64(mysql_stmt_affected_rows(FStmt));
    FInsertId = qint64(mysql_stmt_insert_id(FStmt));
    // A statement without a result set, such as an INSERT, has no metadata and leaves FRows empty.
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(FStmt)) {
        try {
            FetchResult(meta);
        } catch (...) {
            // FetchResult only reads meta, so it is freed here on both ways out.
            mysql_free_result(meta);
            mysql_stmt_free_result(FStmt);
            throw;
        }
        mysql_free_result(meta);
        mysql_stmt_free_result(FStmt);
    }
}

void TMariaDbStatement::FetchResult(MYSQL_RES* meta)
{
    // Has to come before the buffers are set up: it brings all rows to the client, and max_length
    // has no value until then.
    if (mysql_stmt_store_result(FStmt) != 0)
        throw StmtError();
    const unsigned cols = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    enum Kind { kInt, kDouble, kText, kBytes };
    std::vector<Kind> kinds(cols);
    std::vector<MYSQL_BIND> binds(cols);
    std::vector<long long> ints(cols);
    std::vector<double> doubles(cols);
    std::vector<QByteArray> buffers(cols);
    std::vector<unsigned long> lengths(cols);
    std::vector<my_bool> nulls(cols);
    for (unsigned i = 0; i < cols; ++i) {
        FColumns << QString::fromUtf8(fields[i].name);
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        b.is_null = &nulls[i];
        b.length = &lengths[i];
        switch (fields[i].type) {
        // Integers of all widths are fetched as 64 bits; the client library does the widening.
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            kinds[i] = kInt;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
            break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            kinds[i] = kDouble;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
            break;
        // Everything else, including decimals and dates, is asked for as text.
        default: {
            // The type alone does not tell bytes from text, since TEXT columns also arrive with
            // BLOB types; the character set number settles it.
            const bool binary = fields[i].charsetnr == 63
                && (fields[i].type == MYSQL_TYPE_BLOB || fields[i].type == MYSQL_TYPE_STRING
                    || fields[i].type == MYSQL_TYPE_VAR_STRING || fields[i].type == MYSQL_TYPE_TINY_BLOB
                    || fields[i].type == MYSQL_TYPE_MEDIUM_BLOB || fields[i].type == MYSQL_TYPE_LONG_BLOB);
            kinds[i] = binary ? kBytes : kText;
            // One byte more than the longest value, so the buffer is never of size 0: a longest
            // value of 12 bytes gives 13, a column of empty values 1.
            buffers[i].resize(qsizetype(fields[i].max_length) + 1);
            b.buffer_type = binary ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = buffers[i].data();
            b.buffer_length = static_cast<unsigned long>(buffers[i].size());
        }
        }
    }
    if (cols > 0 && mysql_stmt_bind_result(FStmt, binds.data()) != 0)
        throw StmtError();
    for (;;) {
        const int rc = mysql_stmt_fetch(FStmt);
        if (rc == MYSQL_NO_DATA)
            break;
        // 1 is an error. Any other result, truncation included, still delivers a row.
        if (rc == 1)
            throw StmtError();
        QVariantList row;
        row.reserve(cols);
        for (unsigned i = 0; i < cols; ++i) {
            // The buffers are reused from row to row, so for NULL they may still hold an earlier
            // value and must not be read.
            if (nulls[i]) {
                row << QVariant();
                continue;
            }
            switch (kinds[i]) {
            case kInt:
                row << QVariant(qint64(ints[i]));
                break;
            case kDouble:
                row << QVariant(doubles[i]);
                break;
            case kText:
                // lengths[i] is the full length of the value, which after a truncation exceeds the
                // buffer; the smaller of the two keeps the read inside it.
                row << QVariant(QString::fromUtf8(buffers[i].constData(),
                                                  qsizetype(std::min<unsigned long>(lengths[i], buffers[i].size()))));
                break;
            case kBytes:
                row << QVariant(QByteArray(buffers[i].constData(),
                                           qsizetype(std::min<unsigned long>(lengths[i], buffers[i].size()))));
                break;
            }
        }
        FRows.push_back(std::move(row));
    }
}

} // namespace

// Affects opens that start afterwards; an empty hook switches the call off.
void SetSQLiteOpenHook(TSQLiteOpenHook hook)
{
    std::lock_guard l(gOpenHookLock);
    gOpenHook = std::move(hook);
}

// Only makes the object; the file is not touched until Open, so a missing or empty file is
// reported there.
std::unique_ptr<TDbConnection> TDbConnection::CreateSQLite(const TSQLiteParams& params)
{
    return std::make_unique<TSQLiteConnection>(params);
}

// The client library is initialized here, but the server is first contacted in Open.
std::unique_ptr<TDbConnection> TDbConnection::CreateMariaDb(const TMariaDbParams& params)
{
    return std::make_unique<TMariaDbConnection>(params);
}
