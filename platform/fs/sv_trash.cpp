/*
 * Moves a path into the trash, trying the home trash first and Qt's own implementation second.
 * MoveToTrash makes the path absolute and compares device numbers of the source and the data home;
 * on a match it calls MoveToHomeTrash, and a -1 from there leads on to QFile::moveToTrash. In the
 * home trash the info record is written before the rename and unlinked if the rename fails.
 */
#include "platform/fs/sv_trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// -1: not moved here (another volume or a cross-mount rename), the caller
// falls back; otherwise 0 or an errno value.
int MoveToHomeTrash(const QString& absPath, const QString& trashDir)
{
    const QString filesDir = trashDir + "/files";
    const QString infoDir = trashDir + "/info";
    // The parent comes first in the list because mkdir creates a single level.
    for (const QString& d : {trashDir, filesDir, infoDir}) {
        if (::mkdir(QFile::encodeName(d).constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }

    const QFileInfo fi(absPath);
    const QString name = fi.fileName();
    const QString stem = fi.completeBaseName();
    const QString suffix = fi.suffix();
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absPath, "/") + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss").toLatin1() + "\n";

    // A taken name gets a number before its last suffix: "a.tar.gz" becomes "a.tar.2.gz", while
    // "notes" becomes "notes.2" and ".bashrc", whose stem is empty, ".bashrc.2".
    for (int n = 1; n < 100000; ++n) {
        QString candidate = name;
        if (n > 1)
            candidate = suffix.isEmpty() || stem.isEmpty()
                            ? QString("%1.%2").arg(name, QString::number(n))
                            : QString("%1.%2.%3").arg(stem, QString::number(n), suffix);
        const QByteArray target = QFile::encodeName(filesDir + '/' + candidate);
        struct stat st;
        // rename would silently replace an existing file, so an occupied target is skipped; lstat
        // also notices a dangling link there.
        if (::lstat(target.constData(), &st) == 0)
            continue;
        // The info file, created exclusively, reserves the name.
        const QByteArray infoPath = QFile::encodeName(infoDir + '/' + candidate + ".trashinfo");
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const ssize_t written = ::write(fd, info.constData(), info.size());
        // Saved at once, since close and unlink may overwrite errno.
        const int writeErr = errno;
        ::close(fd);
        if (written != info.size()) {
            ::unlink(infoPath.constData());
            // A short write sets no errno, hence EIO.
            return written < 0 ? writeErr : EIO;
        }
        if (::rename(QFile::encodeName(absPath).constData(), target.constData()) != 0) {
            const int err = errno;
            ::unlink(infoPath.constData());
            // Equal device numbers do not rule out EXDEV: bind mounts of one file system still
            // refuse a rename between them.
            return err == EXDEV ? -1 : err;
        }
        return 0;
    }
    return EEXIST;
}

} // namespace

int MoveToTrash(const QString& path)
{
    if (path.isEmpty())
        return ENOENT;
    // cleanPath also drops a trailing slash, without which fileName() would be empty for "dir/".
    const QString absPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat src;
    if (::lstat(QFile::encodeName(absPath).constData(), &src) != 0)
        return errno;

    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty() && QDir().mkpath(dataHome)) {
        struct stat home;
        if (::stat(QFile::encodeName(dataHome).constData(), &home) == 0 && home.st_dev == src.st_dev) {
            const int rc = MoveToHomeTrash(absPath, dataHome + "/Trash");
            // A real errno ends the attempt here; only -1 goes on to the fallback.
            if (rc >= 0)
                return rc;
        }
    }

    // Cleared so that a stale value from earlier calls is not reported as the reason.
    errno = 0;
    if (QFile::moveToTrash(absPath))
        return 0;
    return errno != 0 ? errno : EIO;
}
