/*
 * Remembers one folder by path, device and inode, and later tells whether that path still leads to
 * the same folder. NoteDataFolder fills the shared record; CheckDataFolder compares it with a
 * fresh stat, and MakeFolderPath asks that check before creating anything. While nothing is noted,
 * every path passes.
 */
#include "platform/fs/sv_datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <mutex>

namespace {

struct TNoted {
    std::mutex Lock;
    QString Folder; // clean, absolute, ending with '/'
    dev_t Dev = 0;
    ino_t Ino = 0;
};

TNoted& Noted()
{
    static TNoted noted;
    return noted;
}

QString CleanFolder(const QString& path)
{
    // The closing slash keeps the prefix test in CheckDataFolder to whole names: /data/ does not
    // match /database/, but does match itself. Symbolic links are not resolved.
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!clean.endsWith(QLatin1Char('/')))
        clean += QLatin1Char('/');
    return clean;
}

} // namespace

void NoteDataFolder(const QString& folder)
{
    TNoted& noted = Noted();
    struct stat st {};
    const bool known = !folder.isEmpty() && ::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
                       S_ISDIR(st.st_mode);
    std::lock_guard l(noted.Lock);
    // A folder that stat cannot reach is forgotten like an empty one.
    noted.Folder = known ? CleanFolder(folder) : QString();
    noted.Dev = st.st_dev;
    noted.Ino = st.st_ino;
}

int CheckDataFolder(const QString& path)
{
    TNoted& noted = Noted();
    QString folder;
    dev_t dev = 0;
    ino_t ino = 0;
    {
        // Copied out so that the stat below, which may block on a dead share, runs without the
        // lock.
        std::lock_guard l(noted.Lock);
        folder = noted.Folder;
        dev = noted.Dev;
        ino = noted.Ino;
    }
    if (folder.isEmpty() || !CleanFolder(path).startsWith(folder))
        return 0;
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev &&
        st.st_ino == ino)
        return 0;
    return kDataFolderChangedError;
}

QString DataFolderChangedErrorText()
{
    QString folder;
    {
        std::lock_guard l(Noted().Lock);
        folder = Noted().Folder;
    }
    return QStringLiteral("The data folder ") + folder +
           QStringLiteral(" is no longer the one the program started with (its drive or network share went away, "
                          "or it was replaced); nothing is saved there until the program starts again");
}

bool MakeFolderPath(const QString& folder)
{
    return CheckDataFolder(folder) == 0 && QDir().mkpath(folder);
}
