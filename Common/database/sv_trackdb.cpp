/*
 * Holds the connection to the track database, a SQLite file or a MariaDB server, and keeps it
 * usable: it connects, checks the schema, pings, and reconnects on a worker thread after a loss.
 * Work on the connection is done under the recursive lock CS; texts and callbacks that others read
 * meanwhile have FPropLock. BeginWrite starts write transactions and can leave CS between tries
 * while the database is busy; ExecuteInTransaction and the batches build on it. A failed connect
 * leaves a kind and a text, and while the ping result is false those two start no transaction.
 */
#include "Common/database/sv_trackdb.h"

#include "Common/database/sv_dbschema.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"
#include "platform/fs/sv_deadline.h"

#include <QMetaObject>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

TdmSQLite* dmSQLite = nullptr;

namespace {

std::mutex gLastErrorLock;
QString gLastError;
std::atomic<bool> gTrackDatabaseExpected{false};
thread_local const TWriteLockWait* tWriteLockWait = nullptr;

// "host", "host:port" or "[v6]:port".
void SplitHostPort(const QString& text, QString& host, unsigned& port)
{
    host = text.trimmed();
    port = 3306;
    // Host and port are parted only when the tail is a port from 1 to 65535; otherwise the whole
    // text stays the host with port 3306. "db:3307" gives db and 3307, "[::1]:3307" gives ::1 and
    // 3307. A bare "::1" has another colon left of the last one and so stays whole, as does
    // "db:70000".
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return;
    const QString left = host.left(colon);
    bool ok = false;
    const unsigned p = host.mid(colon + 1).toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return;
    if (left.startsWith(QLatin1Char('[')) && left.endsWith(QLatin1Char(']'))) {
        host = left.mid(1, left.size() - 2);
        port = p;
    } else if (!left.contains(QLatin1Char(':'))) {
        host = left;
        port = p;
    }
}

TMariaDbParams MariaDbParams(const QString& AHost, const QString& AUser, const QString& APass)
{
    TMariaDbParams p;
    SplitHostPort(AHost, p.Host, p.Port);
    p.User = AUser;
    p.Password = APass;
    return p;
}

} // namespace

TWriteLockWait::TWriteLockWait(std::function<bool()> AWhileBusy, int AWaitStepMs)
    : FWhileBusy(std::move(AWhileBusy)),
      FWaitStepMs(AWaitStepMs),
      FPrevious(tWriteLockWait)
{
    // Waits nest on a thread: the newest one counts, and its destructor puts the previous one
    // back. They must therefore end in the reverse order of their making, on the thread that made
    // them.
    tWriteLockWait = this;
}

TWriteLockWait::~TWriteLockWait()
{
    tWriteLockWait = FPrevious;
}

const TWriteLockWait* TWriteLockWait::Current()
{
    return tWriteLockWait;
}

void SetTrackDatabaseExpected(bool AExpected)
{
    gTrackDatabaseExpected = AExpected;
}

bool TrackDatabaseExpected()
{
    return gTrackDatabaseExpected.load();
}

QString LastDatabaseError()
{
    std::lock_guard lock(gLastErrorLock);
    return gLastError;
}

TdmSQLite::TdmSQLite(QObject* AOwner)
    : QObject(AOwner)
{
    tmrPing.setInterval(15000);
    connect(&tmrPing, &QTimer::timeout, this, &TdmSQLite::PingDatabase);
    // Each ArmLibraryChange starts the single shot afresh, so a burst of changes ends in one
    // LibraryChanged, 100 ms after the last of them.
    tmrLibraryChange.setInterval(100);
    tmrLibraryChange.setSingleShot(true);
    connect(&tmrLibraryChange, &QTimer::timeout, this, &TdmSQLite::LibraryChanged);
}

TdmSQLite::~TdmSQLite()
{
    tmrPing.stop();
    tmrLibraryChange.stop();
    // A reconnect thread works on this object; it must end first.
    {
        // Waits without CS, because the reconnect thread needs CS to come to its end.
        std::unique_lock lock(FReconnectLock);
        FReconnectDone.wait(lock, [this] { return FReconnects == 0; });
    }
    std::lock_guard lock(CS);
    if (FConn)
        FConn->Close();
    FConn.reset();
}

// ---- Properties ----

void TdmSQLite::SetOnError(TErrorNotificationEvent value)
{
    std::lock_guard lock(FPropLock);
    FOnError = std::move(value);
}

TErrorNotificationEvent TdmSQLite::OnError() const
{
    std::lock_guard lock(FPropLock);
    return FOnError;
}

QString TdmSQLite::PingLastError() const
{
    std::lock_guard lock(FPropLock);
    return FPingLastError;
}

QString TdmSQLite::UserDir() const
{
    std::lock_guard lock(FPropLock);
    return FUserDir;
}

void TdmSQLite::SetUserDir(const QString& value)
{
    std::lock_guard lock(FPropLock);
    FUserDir = value;
}

QString TdmSQLite::DBPath() const
{
    std::lock_guard lock(CS);
    return FDBPath;
}

QString TdmSQLite::DBName() const
{
    std::lock_guard lock(CS);
    return FDBName;
}

bool TdmSQLite::IsMySql()
{
    std::lock_guard lock(CS);
    return IsMySqlLocked();
}

bool TdmSQLite::IsMySqlLocked() const
{
    // The caller holds CS. Without a connection the answer is false, the same as for SQLite.
    return FConn && FConn->Engine() == TDbEngine::MariaDB;
}

void TdmSQLite::SetPingResult(bool value)
{
    // Only a change of the value is announced; setting the same value again emits nothing.
    if (FPingResult.exchange(value) == value)
        return;
    // Always queued: it may be set under the lock, and receivers go back to
    // the database.
    PostToThread(this, [this, value] { emit ReachableChanged(value); });
}

bool TdmSQLite::ReadOnly()
{
    std::lock_guard lock(CS);
    // A closed connection does not count as read-only. FWritesRefused adds what the server connect
    // found out about the account, which the connection itself does not tell.
    return FConn && FConn->IsOpen() && (FConn->ReadOnly() || FWritesRefused);
}

bool TdmSQLite::ConnectionLost()
{
    std::lock_guard lock(CS);
    return !FConn || !FConn->IsOpen() || FConn->Lost();
}

// ---- Reports ----

void TdmSQLite::Notify(const QString& AText, TErrorNotificationEventType AType)
{
    // Only errors are kept for LastDatabaseError, one text for the whole program; information goes
    // to the callback alone.
    if (AType == ntError) {
        std::lock_guard lock(gLastErrorLock);
        gLastError = AText;
    }
    // A copy is called, so the callback runs without FPropLock and may set OnError itself. CS may
    // still be held by the caller.
    const TErrorNotificationEvent sink = OnError();
    if (sink)
        sink(this, AText, AType);
}

QString TdmSQLite::DatabaseErrorText(const EDatabaseError& E, const QString& ALabel)
{
    // Each entry gets its native code and the label, and entries follow one another without a
    // separator: code 5 under the label "Connect" gives "database is locked (5/Connect)".
    if (E.Entries().isEmpty())
        return E.Message();
    QString text;
    for (const TDbErrorEntry& e : E.Entries())
        text += e.Message + QStringLiteral(" (") + QString::number(e.NativeCode) + QLatin1Char('/') + ALabel +
                QLatin1Char(')');
    return text;
}

void TdmSQLite::ReportDatabaseError(const QString& ALabel)
{
    // To be called from a catch block: the text is taken from the exception being handled, and
    // outside of one nothing is reported.
    const std::exception_ptr ep = std::current_exception();
    if (!ep)
        return;
    QString text;
    try {
        std::rethrow_exception(ep);
    } catch (const EDatabaseError& e) {
        text = DatabaseErrorText(e, ALabel);
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    Notify(text, ntError);
}

// ---- Connection ----

void TdmSQLite::OpenConnection()
{
    Notify(QStringLiteral("Connecting [cid=%1]").arg(ConnectId()), ntInfo);
    FConn->Open();
    // Counted only after a successful open, so one connect shows two numbers in the notes, for
    // example "Connecting [cid=3]" and then "Connected [cid=4]".
    ++FConnectId;
    Notify(QStringLiteral("Connected [cid=%1]").arg(ConnectId()), ntInfo);
}

void TdmSQLite::OpenSQLiteConnection(const TSQLiteParams& AParams)
{
    // What the open and its late end share; the open may outlive this call
    // and this object.
    struct TPending {
        std::mutex Lock;
        std::unique_ptr<TDbConnection> Conn;
        bool Abandoned = false;
    };
    auto pending = std::make_shared<TPending>();
    Notify(QStringLiteral("Connecting [cid=%1]").arg(ConnectId()), ntInfo);
    const int waitMs = OpenWaitMs();
    // Connect and ConnectDatabase hold CS during this wait, so waitMs also limits how long a
    // silent share keeps other threads from the database.
    const bool inTime = RunWithDeadline(
        [pending, AParams] {
            std::unique_ptr<TDbConnection> conn = TDbConnection::CreateSQLite(AParams);
            conn->Open();
            {
                // The first read of the file, where a share that does not
                // answer would hold the schema check.
                TDbQuery q(*conn, QStringLiteral("SELECT count(*) FROM sqlite_master"));
                q.Open();
            }
            std::lock_guard l(pending->Lock);
            // Given up: closed here, once the file answers.
            if (!pending->Abandoned)
                pending->Conn = std::move(conn);
        },
        waitMs);
    std::unique_ptr<TDbConnection> conn;
    {
        std::lock_guard l(pending->Lock);
        // Flag and hand-over are under the same lock, so the connection has exactly one taker:
        // this call, or the late open, which then closes it. An open that finished between the
        // deadline and this point is still used, since conn is then set.
        pending->Abandoned = true;
        conn = std::move(pending->Conn);
    }
    if (!inTime && !conn) {
        // Noted before the throw, so that NoteConnectFailure in the caller's handler keeps this
        // kind instead of the general Error.
        FConnectFailure = TConnectFailure::NotAnswering;
        throw EDatabaseError(QStringLiteral("The database file did not answer within %1 s: ").arg(waitMs / 1000.0) +
                             AParams.Database);
    }
    FConn = std::move(conn);
    FConn->OnLost = [this] { SQLiteFileLost(); };
    ++FConnectId;
    Notify(QStringLiteral("Connected [cid=%1]").arg(ConnectId()), ntInfo);
}

void TdmSQLite::NoteConnectFailure()
{
    QString reason;
    try {
        // Raises the exception being handled once more to sort it by type. The function may be
        // called only inside a catch block; without a current exception this statement ends the
        // program.
        throw;
    } catch (const EDatabaseFileRefused& e) {
        // The text stays empty for these two kinds, because TrackDatabaseProblemText words them
        // itself from the kind and DBPath.
        FConnectFailure = e.Kind() == EDatabaseFileRefused::Missing ? TConnectFailure::FileMissing
                                                                    : TConnectFailure::FileEmpty;
    } catch (const EDatabaseError& e) {
        if (FConnectFailure != TConnectFailure::NotAnswering)
            FConnectFailure = TConnectFailure::Error;
        const bool sqlite = !FConn || FConn->IsSQLite();
        const QString where = sqlite ? QStringLiteral("The track database \"") + FDBPath + QStringLiteral("\"")
                                     : QStringLiteral("The database server");
        if (FConnectFailure == TConnectFailure::NotAnswering) {
            reason = where + QStringLiteral(" does not answer (no reply within %1 s): its folder may be on a drive "
                                            "or network share that has stopped answering.")
                                 .arg(OpenWaitMs() / 1000.0);
        } else {
            // Explained for SQLite only, since a server's codes have other meanings.
            // SQLITE_CORRUPT, for example, gives: cannot be used: the file is damaged ("database
            // disk image is malformed"). Any other code leaves the message of the database alone.
            QString why;
            if (sqlite) {
                switch (e.NativeCode()) {
                case SQLITE_NOTADB: why = QStringLiteral("the file is not a database"); break;
                case SQLITE_CORRUPT: why = QStringLiteral("the file is damaged"); break;
                case SQLITE_FULL: why = QStringLiteral("its disk is full"); break;
                case SQLITE_IOERR: why = QStringLiteral("its disk or share could not be read or written"); break;
                default: break;
                }
            }
            reason = where + QStringLiteral(" cannot be used: ") +
                     (why.isEmpty() ? e.Message() : why + QStringLiteral(" (\"") + e.Message() + QStringLiteral("\")")) +
                     QLatin1Char('.');
        }
    }
    // The text has FPropLock rather than CS, so it can be read while another thread works on the
    // database.
    std::lock_guard plock(FPropLock);
    FConnectFailureText = reason;
}

QString TdmSQLite::ConnectFailureText() const
{
    std::lock_guard plock(FPropLock);
    return FConnectFailureText;
}

void TdmSQLite::CloseConnection()
{
    if (!FConn || !FConn->IsOpen())
        return;
    Notify(QStringLiteral("Disconnect [cid=%1]").arg(ConnectId()), ntInfo);
    FConn->Close();
    Notify(QStringLiteral("Disconnected [cid=%1]").arg(ConnectId()), ntInfo);
}

void TdmSQLite::StartPingTimer()
{
    // A QTimer may be started only on its own thread, and a statement on a worker can be the one
    // that notices the loss.
    RunOnThreadOf(this, [this] { tmrPing.start(); });
}

void TdmSQLite::StopPingTimer()
{
    RunOnThreadOf(this, [this] { tmrPing.stop(); });
}

void TdmSQLite::ArmLibraryChange()
{
    // Queued when called from a worker: the timer belongs to the owner thread.
    RunOnThreadOf(this, [this] { tmrLibraryChange.start(); });
}

void TdmSQLite::Connect(const QString& ADBPath)
{
    bool usedBefore = false;
    {
        std::lock_guard lock(CS);
        usedBefore = FOpenedFiles.contains(ADBPath);
    }
    // Only a path this object has not opened yet may be made new, and only while no database is
    // expected. A file that was open before and has gone is not replaced by an empty one.
    Connect(ADBPath, !usedBefore && !TrackDatabaseExpected());
}

void TdmSQLite::Connect(const QString& ADBPath, bool ACreateMissing)
{
    StopPingTimer();
    std::lock_guard lock(CS);
    // Clears the result of an earlier try; a NotAnswering left from it would otherwise outlast the
    // check in NoteConnectFailure.
    ResetConnectFailure();
    FWritesRefused = false;
    try {
        FDBPath = ADBPath;
        // An open connection is kept and only its schema is checked again, so Disconnect must come
        // first when another file is wanted.
        if (!FConn || !FConn->IsOpen()) {
            // A closed connection is made anew for this file, so a connect
            // to another file really uses that file.
            TSQLiteParams params{ADBPath, SQLiteIgnoreAccents()};
            params.CreateIfMissing = ACreateMissing;
            // Kept for ConnectDatabase, which opens the same file again after a loss.
            FSQLiteParams = params;
            // Closed until the open succeeds, as after a failed one.
            FConn = TDbConnection::CreateSQLite(params);
            OpenSQLiteConnection(params);
            if (!FOpenedFiles.contains(ADBPath))
                FOpenedFiles << ADBPath;
        }
        if (!FConn->IsOpen())
            throw EDatabaseError(QStringLiteral("Database not connected(1)"));
        CheckSchemaVersion();
        // Set only after the schema check, because ExecuteInTransaction and TAddBatch take a true
        // result as leave to work on the tables.
        SetPingResult(true);
        std::lock_guard plock(FPropLock);
        FPingLastError.clear();
    } catch (const EDatabaseError&) {
        SetPingResult(false);
        NoteConnectFailure();
        ReportDatabaseError(QStringLiteral("Connect"));
    }
}

void TdmSQLite::SQLiteFileLost()
{
    // Called under the lock by the statement that noticed it.
    Notify(QStringLiteral("Lost [cid=%1]").arg(ConnectId()), ntInfo);
    SetPingResult(false);
    // Without a server there is no ping; while the file is gone, one looks
    // for it to come back.
    StartPingTimer();
}

void TdmSQLite::Connect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName)
{
    // Started before the outcome is known: when the server cannot be reached now, the pings go on
    // trying to reconnect.
    StartPingTimer();
    std::lock_guard lock(CS);
    ResetConnectFailure();
    FWritesRefused = false;
    try {
        FDBName = ADBName;
        if (!FConn || !FConn->IsOpen()) {
            FConn = TDbConnection::CreateMariaDb(MariaDbParams(AHost, AUser, APass));
            // A lost server is only noted here; the running ping finds the loss and starts the
            // reconnect.
            FConn->OnLost = [this] { Notify(QStringLiteral("Lost [cid=%1]").arg(ConnectId()), ntInfo); };
            OpenConnection();
        }
        if (!FConn->IsOpen())
            throw EDatabaseError(QStringLiteral("Database not connected(2)"));
        // The schema check works on the selected database, so selecting or creating it comes
        // first.
        CreateMySqlDatabase(ADBName);
        CheckSchemaVersion();
        FWritesRefused = WritesRefused(*FConn);
        SetPingResult(true);
        std::lock_guard plock(FPropLock);
        FPingLastError.clear();
    } catch (const EDatabaseError&) {
        SetPingResult(false);
        NoteConnectFailure();
        ReportDatabaseError(QStringLiteral("Connect"));
    }
}

void TdmSQLite::ResetConnectFailure()
{
    FConnectFailure = TConnectFailure::None;
    std::lock_guard plock(FPropLock);
    FConnectFailureText.clear();
}

void TdmSQLite::CreateMySqlDatabase(const QString& AName)
{
    // An existing database is only selected: an account that may only read
    // it is refused even a CREATE DATABASE IF NOT EXISTS.
    constexpr int kUnknownDatabase = 1049;
    try {
        FConn->SelectDatabase(AName);
        return;
    } catch (const EDatabaseError& e) {
        // Only a database that does not exist leads on to creating one; a refused access or a
        // broken connection goes to the caller.
        if (e.NativeCode() != kUnknownDatabase)
            throw;
    }
    // The name can only be quoted, not bound: an identifier.
    FConn->Exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
                    .arg(QuoteMariaDbIdentifier(AName)));
    FConn->SelectDatabase(AName);
}

bool TdmSQLite::TestConnect(const QString& AHost, const QString& AUser, const QString& APass, const QString&,
                            QString& Err)
{
    Err.clear();
    try {
        // A connection of its own, so the live one and CS stay untouched and failures go to Err
        // instead of the callback. The database name is not used: only the host and the account
        // are tried.
        std::unique_ptr<TDbConnection> test = TDbConnection::CreateMariaDb(MariaDbParams(AHost, AUser, APass));
        test->Open();
        test->Close();
        return true;
    } catch (const Exception& e) {
        Err = e.Message();
    } catch (const std::exception& e) {
        Err = QString::fromUtf8(e.what());
    }
    return false;
}

void TdmSQLite::Disconnect()
{
    std::lock_guard lock(CS);
    CloseConnection();
}

void TdmSQLite::PingDatabase()
{
    // A ping that is still running makes a second one return at once; the guard object below
    // clears the flag on every way out, exceptions included.
    if (FInPingTimer.exchange(true))
        return;
    struct TReset {
        std::atomic<bool>& Flag;
        ~TReset() { Flag = false; }
    } reset{FInPingTimer};

    try {
        std::unique_lock lock(CS);
        bool ok = false;
        try {
            if (FConn) {
                TDbQuery q(*FConn, QStringLiteral("SELECT ver FROM version"));
                if (q.Open())
                    q.AsInt64(0, 0);
                // A file that is gone still answers from its open handle.
                ok = !FConn->FileGone();
            }
        } catch (const EDatabaseError&) {
            ok = false;
        }
        // ok is true only when FConn exists, so the pointer needs no check of its own here.
        if (ok && FConn->IsOpen()) {
            const bool server = IsMySqlLocked();
            lock.unlock();
            // A SQLite file is pinged only while it is lost, so its first good answer ends the
            // pings; a server is pinged on.
            if (!server)
                StopPingTimer();
            SetPingResult(true);
            return;
        }
        Notify(QStringLiteral("Ping failed; reconnecting [cid=%1]").arg(ConnectId()), ntInfo);
        SetPingResult(false);
        // The new thread gets CS only when this call has left it. ConnectDatabase does not set the
        // ping result itself: after a good reconnect it is the next ping, up to 15 s later, that
        // turns it true.
        StartReconnect();
    } catch (const std::exception& e) {
        SetPingResult(false);
        std::lock_guard plock(FPropLock);
        FPingLastError = QString::fromUtf8(e.what());
    }
}

void TdmSQLite::StartReconnect()
{
    {
        std::lock_guard lock(FReconnectLock);
        // Counted before the thread starts, so a destructor or WaitForReconnects that runs right
        // afterwards cannot miss it.
        ++FReconnects;
    }
    auto done = [this] {
        // The notification is given under the lock on purpose. Once the count is 0 and the lock is
        // free, the destructor may go on and destroy the condition variable, so nothing may touch
        // it after that.
        std::lock_guard lock(FReconnectLock);
        --FReconnects;
        FReconnectDone.notify_all();
    };
    try {
        TNvThread::CreateAnonymousThread([this, done] {
            try {
                ConnectDatabase();
            } catch (...) {
                done();
                throw;
            }
            // The last touch of this object on the thread.
            done();
        })->Start();
    } catch (...) {
        // No thread runs, so the count is taken back here; otherwise the destructor would wait for
        // ever.
        done();
        throw;
    }
}

bool TdmSQLite::WaitForReconnects(int timeoutMs)
{
    // False means the time ran out with a reconnect still at work; with none running the answer is
    // true at once.
    std::unique_lock lock(FReconnectLock);
    // system_clock: its timed wait is one ThreadSanitizer understands.
    return FReconnectDone.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs),
                                     [this] { return FReconnects == 0; });
}

void TdmSQLite::ConnectDatabase()
{
    std::lock_guard lock(CS);
    try {
        if (!FConn)
            throw EDatabaseError(QStringLiteral("Database not connected(3)"));
        CloseConnection();
        if (FConn->IsSQLite()) {
            // Never a new database where the one that was open went away or
            // was emptied; and a share that does not answer holds the
            // reconnect (and the lock) no longer than a connect.
            TSQLiteParams params = FSQLiteParams;
            params.CreateIfMissing = false;
            OpenSQLiteConnection(params);
        } else {
            OpenConnection();
        }
        if (!FConn->IsOpen())
            throw EDatabaseError(QStringLiteral("Database not connected(3)"));
        // The database is selected again for the reopened connection, before the schema check
        // needs it.
        if (IsMySqlLocked())
            CreateMySqlDatabase(FDBName);
        CheckSchemaVersion();
    } catch (const EDatabaseError&) {
        // The ping result stays false after a failure, and the next ping starts another try.
        ReportDatabaseError(QStringLiteral("ConnectDatabase"));
    }
}

// ---- Transactions ----

void TdmSQLite::StartWrite(std::unique_lock<std::recursive_mutex>& ALock, const std::function<void()>& AStart,
                           const std::function<bool()>& AWhileBusy, int AWaitStepMs, bool* AGaveUp)
{
    const TWriteLockWait* threadWait = TWriteLockWait::Current();
    // A callback given with the call comes before the thread's TWriteLockWait. With neither,
    // AStart is tried once with the connection's usual busy waiting and its error goes to the
    // caller.
    const std::function<bool()>* whileBusy = AWhileBusy ? &AWhileBusy : threadWait ? &threadWait->WhileBusy() : nullptr;
    // The pause comes from the same source as the callback, so a step passed without a callback
    // does not change the thread's own wait.
    const int step = AWhileBusy || !threadWait ? AWaitStepMs : threadWait->WaitStepMs();
    for (;;) {
        // The connection may have been closed or made anew while the lock
        // was left.
        if (!FConn || !FConn->IsOpen())
            throw EDatabaseError(QStringLiteral("Database not connected"));
        // Inside the thread's own transaction the write lock is held
        // already, and the lock cannot be left.
        const bool wait = whileBusy && FConn->TransactionDepth() == 0;
        try {
            // The waiting is done below, without the lock, so that the
            // others get the database between the tries.
            std::optional<TNoBusyWait> noWait;
            if (wait)
                noWait.emplace(*FConn);
            AStart();
            return;
        } catch (const EDatabaseError& e) {
            // Only a busy database is tried again; another error, or one inside an outer
            // transaction, goes straight to the caller.
            if (!wait || !FConn->IsBusyError(e))
                throw;
            // Asked after the pause, right before the next try: a stop
            // meanwhile holds even when the lock has ended by then.
            ALock.unlock();
            // At least 1 ms, so a step of 0 still gives the others a turn. That works only when
            // ALock is the thread's sole hold on CS: a second hold of the recursive lock would
            // keep them out.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, step)));
            const bool goOn = (*whileBusy)();
            // Taken again before either way on, because the next try needs it and the callers
            // expect to hold it when this returns or throws.
            ALock.lock();
            if (!goOn) {
                // Tells a stop by the callback from a real failure, since both reach the caller as
                // a database error.
                if (AGaveUp)
                    *AGaveUp = true;
                throw;
            }
        }
    }
}

std::unique_ptr<TDbTransaction> TdmSQLite::BeginWrite(std::unique_lock<std::recursive_mutex>& ALock,
                                                      const std::function<bool()>& AWhileBusy, int AWaitStepMs,
                                                      bool* AGaveUp)
{
    std::unique_ptr<TDbTransaction> tx;
    // The transaction object is made inside the try, so a busy start leaves tx null and the next
    // round begins anew.
    StartWrite(ALock, [&] { tx = std::make_unique<TDbTransaction>(*FConn); }, AWhileBusy, AWaitStepMs, AGaveUp);
    return tx;
}

std::unique_ptr<TDbTransaction> TdmSQLite::BeginWriteOrGiveWay(std::unique_lock<std::recursive_mutex>& ALock,
                                                               bool AWaitForLock)
{
    if (AWaitForLock)
        return BeginWrite(ALock);
    // One try without any waiting: a busy database raises at once. The guard covers just the start
    // of the transaction and ends with this call. The caller holds CS and has a connection.
    const TNoBusyWait noWait(*FConn);
    return std::make_unique<TDbTransaction>(*FConn);
}

void TdmSQLite::ExecuteInTransaction(const std::function<void()>& AProc, const QString& ALabel, bool AReadOnly)
{
    // While the database is not reachable AProc is not run and nothing is reported, so a caller
    // that must know has to look at PingResult itself.
    if (!PingResult())
        return;
    std::unique_lock lock(CS);
    if (!FConn || !FConn->IsOpen())
        return;
    try {
        const std::unique_ptr<TDbTransaction> tx =
            AReadOnly ? std::make_unique<TDbTransaction>(*FConn, true) : BeginWrite(lock);
        // An exception here skips the Commit, and the transaction is rolled back as tx goes.
        // Database errors are then reported and end here; others go on to the caller.
        AProc();
        tx->Commit();
    } catch (const EDatabaseError&) {
        ReportDatabaseError(QStringLiteral("Exec/") + ALabel);
    }
}

// ---- Schema ----

void TdmSQLite::CheckSchemaVersion()
{
    // Connect and ConnectDatabase already hold CS when they come here, which works because the
    // lock is recursive.
    std::lock_guard lock(CS);
    if (!FConn)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    ::CheckSchemaVersion(*FConn);
}

void TdmSQLite::UpgradeSchema(int AVersion)
{
    std::lock_guard lock(CS);
    if (!FConn)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    ::UpgradeSchema(*FConn, AVersion);
}

bool TdmSQLite::TableExists(const QString& AName)
{
    std::lock_guard lock(CS);
    if (!FConn)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    return ::TableExists(*FConn, AName);
}

void TdmSQLite::CreateTagInfoTable()
{
    std::lock_guard lock(CS);
    if (!FConn)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    ::CreateTagInfoTable(*FConn);
}

void TdmSQLite::CreateTracks2Table()
{
    std::lock_guard lock(CS);
    if (!FConn)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    ::CreateTracks2Table(*FConn);
}

// ---- Batch ----

struct TAddBatch::TImpl {
    TdmSQLite* Db = nullptr;
    std::unique_lock<std::recursive_mutex> Lock;
    // Declared after Lock and so destroyed before it: a rollback still runs under the lock.
    std::unique_ptr<TDbTransaction> Tx;
    bool GaveUp = false;
};

TAddBatch::TAddBatch(const TWhileBusy& AWhileBusy, int AWaitStepMs)
    : F(std::make_unique<TImpl>())
{
    TdmSQLite* db = dmSQLite;
    if (!db || !db->PingResult())
        return;
    F->Db = db;
    // Held from here until Commit or the destructor, so no other thread's statements get into the
    // batch's transaction. Another thread that needs CS waits as long as the batch lives.
    F->Lock = std::unique_lock(db->Lock());
    TDbConnection* conn = db->Connection();
    if (!conn || !conn->IsOpen()) {
        F->Lock.unlock();
        return;
    }
    try {
        F->Tx = db->BeginWrite(F->Lock, AWhileBusy, AWaitStepMs, &F->GaveUp);
    } catch (const EDatabaseError&) {
        // Otherwise the files run in transactions of their own, which tell
        // their own results: the batch stays inactive and Commit answers
        // true.
        if (!F->GaveUp)
            db->ReportDatabaseError(QStringLiteral("AddBatch"));
    }
    // An inactive batch keeps no lock, so other threads are not held up by work that runs in its
    // own transactions.
    if (!F->Tx)
        F->Lock.unlock();
}

TAddBatch::~TAddBatch()
{
    // The rollback of an uncommitted batch needs the connection, so it comes before the lock is
    // let go.
    F->Tx.reset();
    if (F->Lock.owns_lock())
        F->Lock.unlock();
}

bool TAddBatch::Active() const
{
    return F->Tx != nullptr;
}

bool TAddBatch::GaveUp() const
{
    return F->GaveUp;
}

bool TAddBatch::Commit()
{
    bool ok = true;
    if (F->Tx) {
        try {
            F->Tx->Commit();
        } catch (const EDatabaseError&) {
            F->Db->ReportDatabaseError(QStringLiteral("AddBatch"));
            ok = false;
        }
        // Rolls back what a failed commit left open.
        F->Tx.reset();
    }
    if (F->Lock.owns_lock())
        F->Lock.unlock();
    return ok;
}

bool WaitForDatabaseWrite(const TAddBatch::TWhileBusy& AWhileBusy, int AWaitStepMs)
{
    // Starts an empty write transaction and ends it at once. True reserves nothing: another writer
    // may come in right afterwards. It is also the answer when there is no usable database or the
    // start failed for a reason other than giving up.
    TAddBatch probe(AWhileBusy, AWaitStepMs);
    if (probe.GaveUp())
        return false;
    probe.Commit();
    return true;
}

TWriteBatchResult RunInWriteBatch(const TAddBatch::TWhileBusy& AWhileBusy, const std::function<void()>& AWork,
                                  int AWaitStepMs)
{
    // Without a database, or on a server, the work runs with no common transaction and AWhileBusy
    // is not asked by this function.
    if (!dmSQLite || dmSQLite->IsMySql()) {
        AWork();
        return TWriteBatchResult::Done;
    }
    TAddBatch batch(AWhileBusy, AWaitStepMs);
    // None of AWork has run at this point, so the caller can repeat the whole call later.
    if (batch.GaveUp())
        return TWriteBatchResult::GaveUp;
    AWork();
    // An inactive batch commits as true, so Done then says only that AWork has run; its own
    // transactions report their errors themselves. NotCommitted means the batch's changes were
    // rolled back.
    return batch.Commit() ? TWriteBatchResult::Done : TWriteBatchResult::NotCommitted;
}
