#pragma once

// The database log: every text the track database object sends to its error
// sink, appended to "Log/databaselog.txt" below the data folder (UsrDir) with
// a date and time prefix, UTF-8, kept below 3 MiB by moving it aside to
// databaselog_prv.txt. The log is created with the first text.
//
// Threads: DatabaseLogSink from any thread (it only queues the line).
// CloseDatabaseLog from the owner at program end (or a test), not while
// another thread may log.

#include "Common/sv_basetypes.h"

#include <QString>

class QObject;

// A TErrorNotificationEvent for TdmSQLite::SetOnError.
void DatabaseLogSink(QObject* Sender, const QString& AError, TErrorNotificationEventType AType);

// Writes what is queued and closes the log; the next text opens it again
// (below the UsrDir of that moment).
void CloseDatabaseLog();

// The log's file name below dataDir.
QString DatabaseLogFileName(const QString& dataDir);
