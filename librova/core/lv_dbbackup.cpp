#include "librova/core/lv_dbbackup.h"

#include "Common/database/sv_trackdb.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_livedatabase.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

#include <unistd.h>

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
    if (IsFileOfDatabase(target, db) || IsDatabaseFileInUse(target)) {
        if (error)
            *error = LiveDatabaseErrorText() + QStringLiteral(": ") + target;
        return false;
    }
    // A temporary file of ours beside the target, so the final rename stays
    // on one file system; held open (and so locked against the leftover
    // cleaner) until it is in place or gone.
    const QFileInfo info(target);
    const QByteArray name = QFile::encodeName(info.fileName());
    std::string made;
    const int fd = CreateWriteTemp(QFile::encodeName(info.absolutePath()).toStdString(),
                                   std::string_view(name.constData(), size_t(name.size())), 0600, &made);
    if (fd < 0)
        return false;
    const QString temp = QFile::decodeName(QByteArray::fromStdString(made));
    bool ok = false;
    if (copy && copy(temp) && DatabaseFileIntact(temp)) {
        QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // rename() replaces the old file in one step.
        ok = std::rename(made.c_str(), QFile::encodeName(target).constData()) == 0;
    }
    if (!ok)
        QFile::remove(temp);
    ::close(fd);
    return ok;
}
