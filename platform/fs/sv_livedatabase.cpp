#include "platform/fs/sv_livedatabase.h"

#include "platform/fs/sv_fdio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <sys/stat.h>

namespace {

constexpr const char* kSuffixes[] = {"", "-wal", "-shm", "-journal"};

struct TOpenDatabase {
    int Connections = 0;
    QString Canonical;  // the path with its folder resolved
    dev_t Device = 0;   // of its folder, where the working files live too
};

std::mutex gLock;
QHash<QString, TOpenDatabase> gOpen;  // database file -> its connections

// The path with its folder resolved; the name as given, so a file that does
// not exist yet still has one.
QString CanonicalPath(const QString& path)
{
    const QFileInfo fi(path);
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? fi.absolutePath() : folder) + QLatin1Char('/') + fi.fileName();
}

bool Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return CanonicalPath(a) == CanonicalPath(b);
}

// The guard of OpenRegularFile (sv_fdio.h): st is the file about to be
// opened.
bool IsLiveDatabaseStat(const struct stat& st)
{
    QStringList open;
    {
        std::lock_guard l(gLock);
        for (auto it = gOpen.cbegin(); it != gOpen.cend(); ++it)
            // Files on another device (tracks on a share) cost no more stats.
            if (it->Device == st.st_dev)
                open << it.key();
    }
    for (const QString& db : open)
        for (const char* suffix : kSuffixes) {
            struct stat own {};
            if (::stat(QFile::encodeName(db + QLatin1String(suffix)).constData(), &own) == 0 &&
                own.st_dev == st.st_dev && own.st_ino == st.st_ino)
                return true;
        }
    return false;
}

} // namespace

void AddLiveDatabase(const QString& dbFile)
{
    if (dbFile.isEmpty())
        return;
    TOpenDatabase added;
    added.Canonical = CanonicalPath(dbFile);
    struct stat st {};
    if (::stat(QFile::encodeName(QFileInfo(dbFile).absolutePath()).constData(), &st) == 0)
        added.Device = st.st_dev;
    {
        std::lock_guard l(gLock);
        TOpenDatabase& db = gOpen[dbFile];
        added.Connections = db.Connections + 1;
        db = added;
    }
    SetOpenRefusal(IsLiveDatabaseStat);
}

void RemoveLiveDatabase(const QString& dbFile)
{
    std::lock_guard l(gLock);
    const auto it = gOpen.find(dbFile);
    if (it != gOpen.end() && --it->Connections <= 0)
        gOpen.erase(it);
}

bool IsFileOfDatabase(const QString& path, const QString& dbFile)
{
    if (path.isEmpty() || dbFile.isEmpty())
        return false;
    for (const char* suffix : kSuffixes)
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

bool IsLiveDatabaseName(const QString& absolutePath)
{
    if (absolutePath.isEmpty())
        return false;
    std::lock_guard l(gLock);
    for (auto it = gOpen.cbegin(); it != gOpen.cend(); ++it)
        for (const char* suffix : kSuffixes)
            if (absolutePath == it.key() + QLatin1String(suffix) || absolutePath == it->Canonical + QLatin1String(suffix))
                return true;
    return false;
}

bool IsDatabaseFileInUse(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (IsLiveDatabaseFile(path))
        return true;
    // SQLite keeps these beside a database while a connection uses it (and a
    // crashed one leaves them, to be played back into whatever file then
    // has the database's name).
    for (const char* suffix : kSuffixes)
        if (*suffix && Exists(path + QLatin1String(suffix)))
            return true;
    for (const char* suffix : kSuffixes) {
        const QLatin1String s(suffix);
        if (*suffix && path.endsWith(s) && Exists(path.chopped(s.size())))
            return true;
    }
    return false;
}

QString LiveDatabaseErrorText()
{
    return QStringLiteral("The file is the open track database or one of its working files");
}
