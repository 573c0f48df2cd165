#include "Common/database/sv_dbmaintenance.h"

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_dbschema.h"
#include "Common/database/sv_offlinevolumes.h"
#include "Common/database/sv_trackdb.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_livedatabase.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

namespace {

EDatabaseError SQLiteHandleError(sqlite3* db, int rc)
{
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return EDatabaseError(QList<TDbErrorEntry>{{msg, rc & 0xff}});
}

// A raw handle of our own for the backup, closed with the holder.
struct TSQLiteHandle {
    sqlite3* Db = nullptr;
    ~TSQLiteHandle() { sqlite3_close_v2(Db); }

    void Open(const QString& AFileName, int AFlags)
    {
        const int rc = sqlite3_open_v2(AFileName.toUtf8().constData(), &Db, AFlags, nullptr);
        if (rc != SQLITE_OK)
            throw SQLiteHandleError(Db, rc);
        sqlite3_busy_timeout(Db, SQLiteBusyTimeoutMs);
    }
};

// Copies the main database of ASource over the main database of ADest.
void RunOnlineBackup(sqlite3* ADest, sqlite3* ASource)
{
    sqlite3_backup* b = sqlite3_backup_init(ADest, "main", ASource, "main");
    if (!b)
        throw SQLiteHandleError(ADest, sqlite3_errcode(ADest));
    int rc = SQLITE_OK;
    // The busy handler does not cover the backup's own steps: retry a
    // while (as long as the busy wait of a connection) when the source is
    // being written.
    for (int tries = 0; tries < 100; ++tries) {
        rc = sqlite3_backup_step(b, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(100);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw SQLiteHandleError(ADest, rc);
}

bool SameFile(const QString& A, const QString& B)
{
    const QFileInfo a(A), b(B);
    if (a.exists() && b.exists())
        return a.canonicalFilePath() == b.canonicalFilePath();
    return a.absoluteFilePath() == b.absoluteFilePath();
}

} // namespace

// ---- Clean-up ----

TTracksCleanupResult TdmSQLite::TracksCleanup(const TCleanupCallback& CB, qint32 ALibraryId, TTrackFileCheck* ACheck)
{
    TTracksCleanupResult result;
    if (!PingResult())
        return result;

    const QString temp = QStringLiteral("cleanup_table");
    auto finish = [&] {
        if (CB)
            CB(101.0f);
        ArmLibraryChange();
    };
    try {
        // 1. The rows, read under the lock.
        QList<TLibraryTrack> rows;
        bool read = false;
        {
            std::lock_guard lock(CS);
            if (FConn && FConn->IsOpen()) {
                try {
                    TDbTransaction tx(*FConn, true);
                    TDbQuery q(*FConn, QStringLiteral("SELECT fn, track_id FROM tracks2"));
                    q.Execute();
                    while (q.Next())
                        rows.append({q.AsInt64(1, -1), q.AsText(0)});
                    read = true;
                } catch (const EDatabaseError&) {
                    ReportDatabaseError(QStringLiteral("Cleanup"));
                }
            }
        }

        // 2. The files, tested without the lock: a slow share must not
        // stop every other database user.
        std::unique_ptr<TTrackFileCheck> ownCheck;
        if (!ACheck && !rows.isEmpty()) {
            ownCheck = std::make_unique<TTrackFileCheck>();
            ACheck = ownCheck.get();
        }
        QList<TLibraryTrack> missing;
        const qsizetype n = rows.size();
        for (qsizetype i = 0; i < n; ++i) {
            switch (ACheck->Check(rows[i].FN)) {
            case TTrackFileState::Missing:
                missing.append(rows[i]);
                break;
            case TTrackFileState::Offline:
                result.Spared.append(rows[i].FN);
                break;
            case TTrackFileState::Present:
                break;
            }
            if (CB)
                CB(float(double(i) / double(n) * 75.0));
        }

        // 3. The removal, under the lock, of the rows that still name the
        // file that was tested.
        if (read && !missing.isEmpty()) {
            std::unique_lock lock(CS);
            if (FConn && FConn->IsOpen()) {
                try {
                    const std::unique_ptr<TDbTransaction> tx = BeginWrite(lock);
                    if (!LibraryCreateTempTable(temp) || !LibraryTempTableInsert(temp, missing))
                        throw EDatabaseError(QList<TDbErrorEntry>{{QStringLiteral("Temporary table not filled"), 0}});
                    // A row renamed or made anew meanwhile names another file.
                    FConn->Exec(QStringLiteral("DELETE FROM %1 WHERE NOT EXISTS (SELECT 1 FROM tracks2 x "
                                               "WHERE x.track_id = %1.track_id AND x.fn = %1.fn%2)")
                                    .arg(temp, IsMySqlLocked() ? QStringLiteral(" COLLATE utf8mb4_bin") : QString()));
                    int count = 0;
                    {
                        TDbQuery q(*FConn, QStringLiteral("SELECT count(*) FROM %1").arg(temp));
                        count = q.Open() ? int(q.AsInt64(0, 0)) : 0;
                    }
                    for (const QString& table : {QStringLiteral("tracks2"), QStringLiteral("taginfo"),
                                                 QStringLiteral("library_%1").arg(ALibraryId)})
                        FConn->Exec(QStringLiteral("DELETE FROM %1 WHERE track_id IN (SELECT t.track_id FROM %2 t)")
                                        .arg(table, temp));
                    tx->Commit();
                    result.Removed = count;
                } catch (const EDatabaseError&) {
                    ReportDatabaseError(QStringLiteral("Cleanup"));
                }
            }
        }

        // 4. Compacting, outside any transaction; MariaDB has no VACUUM.
        if (read) {
            std::unique_lock lock(CS);
            if (FConn && FConn->IsOpen() && FConn->IsSQLite() && FConn->TransactionDepth() == 0) {
                try {
                    // It needs the write lock as a write does, and waits
                    // for it in the same way.
                    StartWrite(lock, [this] { FConn->Exec(QStringLiteral("VACUUM")); }, {}, 100, nullptr);
                } catch (const EDatabaseError&) {
                    ReportDatabaseError(QStringLiteral("Cleanup"));
                }
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return result;
}

// ---- Validation, backup, restore ----

bool TdmSQLite::DatabaseCheck()
{
    std::lock_guard lock(CS);
    if (FDBPath.isEmpty() || IsMySqlLocked())
        return false;
    const bool wasOpen = FConn && FConn->IsOpen();
    CloseConnection();
    bool result = false;
    try {
        // A file that went away is not checked into a new, empty one.
        TSQLiteParams params{FDBPath};
        params.CreateIfMissing = false;
        std::unique_ptr<TDbConnection> check = TDbConnection::CreateSQLite(params);
        check->Open();
        check->Exec(QStringLiteral("VACUUM"));
        check->Exec(QStringLiteral("ANALYZE"));
        TDbQuery q(*check, QStringLiteral("PRAGMA integrity_check"));
        result = q.Open() && q.AsText(0) == QLatin1String("ok");
    } catch (const EDatabaseError& e) {
        MyMessageBox(QStringLiteral("Unable to optimize database. Please ensure that all programs using the database "
                                    "are closed. Error: %1 (%2)")
                         .arg(e.Message(), QStringLiteral("EDatabaseError")),
                     QStringLiteral("Error"), MB_ICONWARNING);
        result = false;
    }
    // Left closed, every later operation would be skipped without a word.
    if (wasOpen)
        ConnectDatabase();
    return result;
}

bool TdmSQLite::DatabaseBackup(const QString& ADestFilename)
{
    std::lock_guard lock(CS);
    // Never onto a file that this database or another connection uses.
    if (FDBPath.isEmpty() || IsMySqlLocked() || ADestFilename.isEmpty() || IsFileOfDatabase(ADestFilename, FDBPath) ||
        IsDatabaseFileInUse(ADestFilename))
        return false;
    try {
        TSQLiteHandle source, dest;
        sqlite3* src = FConn && FConn->IsOpen() ? static_cast<sqlite3*>(FConn->SQLiteHandle()) : nullptr;
        if (!src) {
            source.Open(FDBPath, SQLITE_OPEN_READONLY);
            src = source.Db;
        }
        dest.Open(ADestFilename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        RunOnlineBackup(dest.Db, src);
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

bool TdmSQLite::DatabaseRestore(const QString& ASrcFilename)
{
    std::lock_guard lock(CS);
    if (FDBPath.isEmpty() || IsMySqlLocked() || !QFileInfo(ASrcFilename).isFile() || SameFile(ASrcFilename, FDBPath))
        return false;
    try {
        TSQLiteHandle source, dest;
        source.Open(ASrcFilename, SQLITE_OPEN_READONLY);
        const bool open = FConn && FConn->IsOpen();
        // Into the main connection itself, so that it reads the restored
        // content at once.
        sqlite3* dst = open ? static_cast<sqlite3*>(FConn->SQLiteHandle()) : nullptr;
        if (!dst) {
            dest.Open(FDBPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            dst = dest.Db;
        }
        RunOnlineBackup(dst, source.Db);
        // An older backup gets the current schema.
        if (open)
            ::CheckSchemaVersion(*FConn);
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

// ---- Settings and version ----

QString TdmSQLite::CheckDBParams()
{
    std::lock_guard lock(CS);
    if (!FConn || !FConn->IsOpen() || IsMySqlLocked())
        return QString();
    static const char* const kPragmas[][2] = {
        {"read_uncommitted", "read_uncommitted="},
        {"synchronous", "synchronous="},
        {"locking_mode", "locking_mode="},
        {"journal_mode", "journal="},
        {"page_size", "page_size="},
        {"encoding", "encoding="},
        {"auto_vacuum", "auto_vacuum="},
        {"busy_timeout", "busy_timeout="},
    };
    try {
        QString result;
        for (const auto& p : kPragmas) {
            TDbQuery q(*FConn, QStringLiteral("PRAGMA ") + QString::fromLatin1(p[0]));
            result += QString::fromLatin1(p[1]) + (q.Open() ? q.AsText(0) : QString()) + QStringLiteral("\r\n");
        }
        return result;
    } catch (const EDatabaseError&) {
        ReportDatabaseError(QStringLiteral("CheckDBParams"));
        return QString();
    }
}

QString TdmSQLite::GetSQLiteVersion()
{
    std::lock_guard lock(CS);
    if (FConn && FConn->IsOpen() && FConn->IsSQLite()) {
        TDbQuery q(*FConn, QStringLiteral("SELECT sqlite_version() as V;"));
        return q.Open() ? q.AsText(0) : QString();
    }
    // The library linked into the program is the one the connection uses.
    return QString::fromUtf8(sqlite3_libversion());
}
