#include "platform/fs/sv_livedatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <sys/stat.h>

namespace {

std::mutex gLock;
QHash<QString, int> gOpen;  // database file -> open connections

// The path with its folder resolved; the name as given, so a file that does
// not exist yet still has one.
QString CanonicalPath(const QString& path)
{
    const QFileInfo fi(path);
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? fi.absolutePath() : folder) + QLatin1Char('/') + fi.fileName();
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return CanonicalPath(a) == CanonicalPath(b);
}

} // namespace

void AddLiveDatabase(const QString& dbFile)
{
    if (dbFile.isEmpty())
        return;
    std::lock_guard l(gLock);
    ++gOpen[dbFile];
}

void RemoveLiveDatabase(const QString& dbFile)
{
    std::lock_guard l(gLock);
    const auto it = gOpen.find(dbFile);
    if (it != gOpen.end() && --*it <= 0)
        gOpen.erase(it);
}

bool IsFileOfDatabase(const QString& path, const QString& dbFile)
{
    if (path.isEmpty() || dbFile.isEmpty())
        return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (SameFile(path, dbFile + QLatin1String(suffix)))
            return true;
    return false;
}

bool IsLiveDatabaseFile(const QString& path)
{
    QStringList open;
    {
        std::lock_guard l(gLock);
        open = gOpen.keys();
    }
    for (const QString& db : open)
        if (IsFileOfDatabase(path, db))
            return true;
    return false;
}

QString LiveDatabaseErrorText()
{
    return QStringLiteral("The file is the open track database or one of its working files");
}
