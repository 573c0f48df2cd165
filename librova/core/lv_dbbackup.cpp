#include "librova/core/lv_dbbackup.h"

#include "Common/database/sv_trackdb.h"
#include "platform/fs/sv_livedatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cstdio>

bool DatabaseFileIntact(const QString& fileName)
{
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(fileName);
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        // A damaged file answers with one row per problem.
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            ok = rows == 1 && text && qstrcmp(text, "ok") == 0;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

bool BackupDatabaseTo(const QString& target, const TDatabaseCopy& copy, QString* error)
{
    const QString db = dmSQLite ? dmSQLite->DBPath() : QString();
    if (IsFileOfDatabase(target, db) || IsLiveDatabaseFile(target)) {
        if (error)
            *error = LiveDatabaseErrorText() + QStringLiteral(": ") + target;
        return false;
    }
    // A free name beside the target, so the final rename stays on one file
    // system.
    QString temp;
    {
        QTemporaryFile reserve(QFileInfo(target).absolutePath() + QStringLiteral("/.") +
                               QFileInfo(target).fileName() + QStringLiteral(".XXXXXX.tmp"));
        reserve.setAutoRemove(false);
        if (reserve.open()) {
            temp = reserve.fileName();
            reserve.close();
            QFile::remove(temp);
        }
    }
    if (temp.isEmpty())
        return false;
    bool ok = false;
    if (copy && copy(temp) && DatabaseFileIntact(temp)) {
        QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // rename() replaces the old file in one step.
        ok = std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
    }
    if (!ok)
        QFile::remove(temp);
    return ok;
}
