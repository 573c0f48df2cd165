#include "Common/database/sv_databaselog.h"

#include "Common/com_paths.h"
#include "Utils/nv_log.h"

#include <memory>
#include <mutex>

namespace {

std::mutex gLogLock;
std::unique_ptr<TLog> gLog;

} // namespace

QString DatabaseLogFileName(const QString& dataDir)
{
    return dataDir + QStringLiteral("Log/databaselog.txt");
}

void DatabaseLogSink(QObject*, const QString& AError, TErrorNotificationEventType)
{
    // Without a data folder there is no log folder: the message would land in
    // whatever folder the process happens to run in.
    if (UsrDir.isEmpty())
        return;
    std::lock_guard lock(gLogLock);
    if (!gLog)
        gLog = std::make_unique<TLog>(DatabaseLogFileName(UsrDir), 3);
    gLog->Log(AError);
}

void CloseDatabaseLog()
{
    std::unique_ptr<TLog> log;
    {
        std::lock_guard lock(gLogLock);
        log = std::move(gLog);
    }
    if (log)
        log->Close();
}
