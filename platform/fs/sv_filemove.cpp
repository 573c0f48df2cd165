#include "platform/fs/sv_filemove.h"

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_livedatabase.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlock = 1 << 20;

int LastError()
{
    return errno != 0 ? errno : EIO;
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int fd)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    // Closes now; the error of close counts for a file that was written.
    int Close()
    {
        const int fd = FFd;
        FFd = -1;
        return fd >= 0 && ::close(fd) != 0 ? LastError() : 0;
    }

private:
    int FFd;
};

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

bool NameTaken(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

// A rename or link is only safe once the folder's entry is on the disk.
void SyncFolder(const QByteArray& path)
{
    const int fd = ::open(ParentFolderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool IsNotSupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

// The "user." attributes of from onto to. A target without attribute
// support takes none; any other failure is an error.
int CopyUserAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0)
        return IsNotSupported(errno) ? 0 : LastError();
    QByteArray names(size, '\0');
    size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size < 0)
        return LastError();
    names.truncate(size);
    for (const QByteArray& name : names.split('\0')) {
        if (!name.startsWith("user."))
            continue;
        const ssize_t len = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (len < 0)
            return LastError();
        QByteArray value(len, '\0');
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (got < 0)
            return LastError();
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0) != 0)
            return IsNotSupported(errno) ? 0 : LastError();
    }
    return 0;
}

// Reads all of fd from offset 0 into the hash; -1 with errno on failure.
qint64 HashFile(int fd, QCryptographicHash& hash)
{
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), size_t(kBlock), off_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return total;
        hash.addData(QByteArrayView(block.constData(), n));
        total += n;
    }
}

// A new temporary file of ours for a write of path, open in out (and locked
// while out holds it, see sv_leftovers.h); temp gets its name.
int CreateTempFor(const QByteArray& path, TFd& out, QByteArray& temp)
{
    const QByteArray folder = ParentFolderOf(path);
    CleanFolderBeforeWrite(folder.toStdString());
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    std::string made;
    out.Reset(CreateWriteTemp(folder.toStdString(), std::string_view(name.constData(), size_t(name.size())), 0600,
                              &made));
    if (out.Get() < 0)
        return LastError();
    temp = QByteArray::fromStdString(made);
    return 0;
}

// Copies src into a new temporary file in dst's folder and checks the copy.
// temp gets its name and out keeps it open until it is in place; it is
// removed again on failure.
int CopyIntoTemp(const QByteArray& src, const QByteArray& dst, QByteArray& temp, TFd& out)
{
    bool notRegular = false;
    struct stat st;
    TFd in(OpenRegularFile(src.constData(), O_RDONLY, &notRegular, &st));
    if (in.Get() < 0)
        return notRegular ? kNotRegularFileError : LastError();

    if (const int err = CreateTempFor(dst, out, temp))
        return err;

    const int err = [&]() -> int {
        QCryptographicHash read(QCryptographicHash::Md5);
        QByteArray block(kBlock, Qt::Uninitialized);
        qint64 copied = 0;
        for (;;) {
            const ssize_t n = ::read(in.Get(), block.data(), size_t(kBlock));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return LastError();
            if (n == 0)
                break;
            read.addData(QByteArrayView(block.constData(), n));
            if (!WriteAllToFd(out.Get(), block.constData(), size_t(n)))
                return LastError();
            copied += n;
        }
        ::fchmod(out.Get(), st.st_mode & 07777);
        // Only root may give a file away; anyone else keeps the copy as their own.
        if (::fchown(out.Get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
            return LastError();
        if (const int e = CopyUserAttributes(in.Get(), out.Get()))
            return e;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.Get(), times) != 0)
            return LastError();
        if (::fsync(out.Get()) != 0)
            return LastError();

        struct stat now;
        if (::fstat(in.Get(), &now) != 0)
            return LastError();
        if (now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != st.st_mtim.tv_nsec || copied != st.st_size)
            return kSourceChangedError;

        // Read the copy back from the device, not from the cache that the
        // writes filled.
        ::posix_fadvise(out.Get(), 0, 0, POSIX_FADV_DONTNEED);
        QCryptographicHash written(QCryptographicHash::Md5);
        const qint64 back = HashFile(out.Get(), written);
        if (back < 0)
            return LastError();
        if (back != copied || written.result() != read.result())
            return EIO;
        return 0;
    }();
    if (err != 0) {
        ::unlink(temp.constData());
        temp.clear();
    }
    return err;
}

// Gives the checked temporary file the name dst without replacing anything.
int LinkNoReplace(const QByteArray& temp, const QByteArray& dst)
{
    if (::link(temp.constData(), dst.constData()) == 0) {
        ::unlink(temp.constData());
        return 0;
    }
    const int err = errno;
    if (err == EEXIST)
        return EEXIST;
    // File systems without hard links.
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && !IsNotSupported(errno))
        return LastError();
    if (NameTaken(dst))
        return EEXIST;
    return ::rename(temp.constData(), dst.constData()) == 0 ? 0 : LastError();
}

int CopyChecked(const QByteArray& src, const QByteArray& dst, bool replace)
{
    if (!replace && NameTaken(dst))
        return EEXIST;
    QByteArray temp;
    TFd out;
    if (const int err = CopyIntoTemp(src, dst, temp, out))
        return err;
    int err = 0;
    if (replace)
        err = ::rename(temp.constData(), dst.constData()) == 0 ? 0 : LastError();
    else
        err = LinkNoReplace(temp, dst);
    if (err != 0) {
        ::unlink(temp.constData());
        return err;
    }
    // Closed once in place (the copy was flushed and read back before), so
    // that the cleaner never finds it unlocked before.
    out.Close();
    SyncFolder(dst);
    return 0;
}

} // namespace

int WriteFileReplacing(const QString& fileName, const QByteArray& data)
{
    if (fileName.isEmpty())
        return EINVAL;
    TAtomicFileWriter w(fileName);
    w.Write(data);
    // The new contents are in place even when the folder could not be synced.
    if (w.Commit() || w.Step() == TAtomicFileWriter::stSyncFolder)
        return 0;
    return w.Error();
}

int CopyFileChecked(const QString& src, const QString& dst, bool replace)
{
    if (src.isEmpty())
        return ENOENT;
    if (dst.isEmpty())
        return EINVAL;
    const QByteArray from = Encoded(src);
    const QByteArray to = Encoded(dst);
    if (from == to)
        return EEXIST;
    // Reading the open database would drop SQLite's locks as well.
    if (IsDatabaseFileInUse(dst) || IsLiveDatabaseFile(src))
        return kLiveDatabaseError;
    return CopyChecked(from, to, replace);
}

int MoveFileNoReplace(const QString& src, const QString& dst)
{
    if (src.isEmpty())
        return ENOENT;
    if (dst.isEmpty())
        return EINVAL;
    const QByteArray from = Encoded(src);
    const QByteArray to = Encoded(dst);
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return LastError();
    if (from == to || NameTaken(to))
        return EEXIST;
    if (IsDatabaseFileInUse(dst) || IsLiveDatabaseFile(src))
        return kLiveDatabaseError;

    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        SyncFolder(to);
        SyncFolder(from);
        return 0;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || IsNotSupported(err)) {
        // No such rename here: a hard link refuses an existing name as well.
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) != 0) {
                err = LastError();
                ::unlink(to.constData());
                return err;
            }
            SyncFolder(to);
            SyncFolder(from);
            return 0;
        }
        err = errno;
        if (err != EXDEV) {
            if (err == EEXIST)
                return EEXIST;
            if (NameTaken(to))
                return EEXIST;
            return ::rename(from.constData(), to.constData()) == 0 ? 0 : LastError();
        }
    }
    if (err != EXDEV)
        return err;

    // Another file system: the checked copy first, the original goes last.
    if (const int copyErr = CopyChecked(from, to, false))
        return copyErr;
    if (::unlink(from.constData()) != 0) {
        err = LastError();
        ::unlink(to.constData());
        SyncFolder(to);
        return err;
    }
    SyncFolder(from);
    return 0;
}

QString FileMoveErrorText(int error)
{
    if (error == 0)
        return QString();
    if (error == kNotRegularFileError)
        return QStringLiteral("Not a regular file");
    if (error == kSourceChangedError)
        return QStringLiteral("The file changed while it was copied");
    return AtomicFileErrorText(error);
}
