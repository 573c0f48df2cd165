/*
 * Replaces a file by filling a temporary beside it and renaming that over the target. Open
 * resolves and checks the target and creates the temporary, Write gathers bytes in a buffer that
 * FlushBuffer empties into the descriptor, and Commit flushes, syncs, closes and renames. The
 * first failure stays in FError and makes the later steps skip themselves, so a caller can run the
 * whole sequence and look at the result once. A process-wide hook, guarded by a mutex, can make a
 * step fail in place of its system call.
 */
#include "platform/fs/sv_atomicfile.h"

#include "platform/fs/sv_datafolder.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_livedatabase.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kBlockSize = 64 * 1024;

std::mutex gHookLock;
TFileFaultHook gHook;
std::atomic<bool> gHookSet{false};

// The flag spares writers the mutex while no hook is set; the hook is tested again under the lock
// because it may have been cleared in between. It runs with the lock held, so a hook must not call
// SetFileFaultHook or use a writer itself.
int InjectedFault(TAtomicFileWriter::TStep step)
{
    if (!gHookSet.load(std::memory_order_acquire))
        return 0;
    std::lock_guard lock(gHookLock);
    return gHook ? gHook(step) : 0;
}

// The process's umask without changing it (umask() would, for a moment, for
// every thread).
mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "Umask:" is six characters long, and the "0022" after it
                // parses to 18, which is 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

// The file a write to path really replaces: path itself, or what a symbolic
// link at path points at (also when that does not exist yet).
QByteArray ResolveTarget(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved))
        return QByteArray(resolved);
    // realpath() fails for a link whose target does not exist yet, so the link text is read
    // instead. A relative one counts from the link's folder: /a/link pointing at d/x.ini gives
    // /a/d/x.ini.
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), link, sizeof(link) - 1);
    if (n <= 0)
        return path;
    const QByteArray target(link, n);
    return target.startsWith('/') ? target : ParentFolderOf(path) + '/' + target;
}

} // namespace

TAtomicFileWriter::TAtomicFileWriter(const QString& fileName) : FFileName(fileName) {}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (!FCommitted)
        Discard();
}

bool TAtomicFileWriter::Fail(TStep step, int err)
{
    // Later errors, such as one from close() after a failed write, must not hide the first cause.
    // An err of 0 becomes EIO, so that a failure cannot look like success.
    if (FError == 0) {
        FError = err ? err : EIO;
        FStep = step;
    }
    return false;
}

bool TAtomicFileWriter::Open()
{
    // Repeated calls just report the state, which lets Write open on demand and CopyFileAtomically
    // use Open as its loop condition.
    if (FFd >= 0 || FError != 0)
        return FError == 0;
    if (FFileName.isEmpty())
        return Fail(stOpen, ENOENT);
    FTarget = ResolveTarget(QFile::encodeName(FFileName));
    if (IsDatabaseFileInUse(QFile::decodeName(FTarget)))
        return Fail(stOpen, kLiveDatabaseError);
    if (const int err = CheckDataFolder(QFile::decodeName(FTarget)))
        return Fail(stOpen, err);
    if (const int err = InjectedFault(stOpen))
        return Fail(stOpen, err);

    const QByteArray folder = ParentFolderOf(FTarget);
    CleanFolderBeforeWrite(folder.toStdString());
    // For a bare name lastIndexOf gives -1, so mid(0) takes the whole of it.
    const QByteArray name = FTarget.mid(FTarget.lastIndexOf('/') + 1);
    std::string temp;
    // Mode 0600 keeps other users out of the temporary until the final permissions are settled
    // below.
    const int fd = CreateWriteTemp(folder.toStdString(), std::string_view(name.constData(), size_t(name.size())),
                                   0600, &temp);
    if (fd < 0)
        return Fail(stOpen, errno);
    FTemp = QByteArray::fromStdString(temp);
    FFd = fd;

    struct stat st {};
    if (::stat(FTarget.constData(), &st) == 0) {
        // rename() would refuse to put a file over a folder anyway, but only in Commit, after all
        // the data had been written.
        if (S_ISDIR(st.st_mode)) {
            Discard();
            return Fail(stOpen, EISDIR);
        }
        if (!KeepOwnerAndMode(st)) {
            Discard();
            return Fail(stOpen, kOwnerNotKeptError);
        }
    } else {
        ::fchmod(FFd, 0666 & ~CurrentUmask());
    }
    return true;
}

bool TAtomicFileWriter::KeepOwnerAndMode(const struct stat& target)
{
    struct stat own {};
    if (::fstat(FFd, &own) != 0)
        return false;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(FFd, target.st_uid, target.st_gid) != 0)
        return false;
    // After fchown, which clears the set-id bits. Skipped when the mode is
    // already right: file systems without permissions (FAT) refuse changes.
    return (own.st_mode & 07777) == (target.st_mode & 07777) || ::fchmod(FFd, target.st_mode & 07777) == 0;
}

bool TAtomicFileWriter::FlushBuffer()
{
    if (FBuffer.isEmpty())
        return true;
    if (const int err = InjectedFault(stWrite))
        return Fail(stWrite, err);
    // Cleared so that a failure which sets no errno is reported as EIO and not as some older,
    // unrelated error.
    errno = 0;
    if (!WriteAllToFd(FFd, FBuffer.constData(), size_t(FBuffer.size())))
        return Fail(stWrite, errno ? errno : EIO);
    FBuffer.clear();
    return true;
}

bool TAtomicFileWriter::Write(const void* data, size_t size)
{
    if (FError != 0)
        return false;
    if (FFd < 0 && !Open())
        return false;
    const char* p = static_cast<const char*>(data);
    // The shortcut needs an empty buffer, otherwise this piece would reach the file ahead of bytes
    // given earlier.
    if (FBuffer.isEmpty() && size >= size_t(kBlockSize)) {
        // Large pieces go straight to the file.
        if (const int err = InjectedFault(stWrite))
            return Fail(stWrite, err);
        errno = 0;
        if (!WriteAllToFd(FFd, p, size))
            return Fail(stWrite, errno ? errno : EIO);
        return true;
    }
    while (size > 0) {
        // With 60 KiB buffered, a 100 KiB write fills the last 4 KiB and flushes, flushes another
        // 64 KiB and leaves 32 KiB waiting. A full buffer is flushed at once, so room is not 0
        // here.
        const size_t room = size_t(kBlockSize - FBuffer.size());
        const size_t n = size < room ? size : room;
        FBuffer.append(p, qsizetype(n));
        p += n;
        size -= n;
        if (FBuffer.size() >= kBlockSize && !FlushBuffer())
            return false;
    }
    return true;
}

bool TAtomicFileWriter::Commit()
{
    if (FCommitted)
        return true;
    if (FError == 0 && FFd < 0)
        Open(); // an empty file
    if (FError == 0)
        FlushBuffer();
    // The data must be on disk before the rename, or a crash could leave the target's name on a
    // file with missing contents.
    if (FError == 0) {
        if (const int err = InjectedFault(stSync))
            Fail(stSync, err);
        else if (::fsync(FFd) != 0)
            Fail(stSync, errno);
    }
    if (FFd >= 0) {
        // close() reports errors of writes the file system delayed (NFS).
        if (::close(FFd) != 0 && FError == 0)
            Fail(stSync, errno);
        // The descriptor is gone even when close() failed; a second close in Discard could hit a
        // number that has since been reused.
        FFd = -1;
    }
    if (FError == 0) {
        if (const int err = InjectedFault(stRename))
            Fail(stRename, err);
        else if (::rename(FTemp.constData(), FTarget.constData()) != 0)
            Fail(stRename, errno);
    }
    if (FError != 0) {
        Discard();
        return false;
    }
    // The temporary's name no longer exists, and from here a failure cannot be undone: a folder
    // sync error is reported, but the destructor must leave the new file alone.
    FTemp.clear();
    FCommitted = true;

    // The rename itself reaches the disk only with its folder.
    int err = InjectedFault(stSyncFolder);
    if (err == 0) {
        const int dir = ::open(ParentFolderOf(FTarget).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            err = errno;
        } else {
            // Some file systems cannot sync a folder; they keep renames anyway.
            if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
                err = errno;
            ::close(dir);
        }
    }
    if (err != 0)
        return Fail(stSyncFolder, err);
    return true;
}

void TAtomicFileWriter::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.isEmpty()) {
        ::unlink(FTemp.constData());
        FTemp.clear();
    }
    FBuffer.clear();
}

QString TAtomicFileWriter::ErrorString() const
{
    return AtomicFileErrorText(FError);
}

QByteArray ParentFolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QString AtomicFileErrorText(int err)
{
    if (err == 0)
        return QString();
    // The unit's own codes lie outside the errno range, so they are picked out before strerror()
    // sees them.
    if (err == kLiveDatabaseError)
        return LiveDatabaseErrorText();
    if (err == kDataFolderChangedError)
        return DataFolderChangedErrorText();
    if (err == kOwnerNotKeptError)
        return QStringLiteral("The new copy cannot keep the file's owner, group and permissions, so the file is "
                              "left as it was");
    return QString::fromLocal8Bit(std::strerror(err));
}

int ReplaceFileContents(const QString& fileName, const QByteArray& data)
{
    TAtomicFileWriter w(fileName);
    // Both results can be ignored because the writer keeps its first error. Empty data still opens
    // the temporary, so the target becomes an empty file.
    w.Write(data);
    w.Commit();
    return w.Error();
}

int CopyFileAtomically(const QString& src, const QString& dst)
{
    const int in = OpenRegularFile(QFile::encodeName(src).constData(), O_RDONLY);
    if (in < 0)
        return errno;
    int err = 0;
    TAtomicFileWriter w(dst);
    char buf[65536];
    // A failed Open ends the loop with err still 0; Commit then does no renaming and Error()
    // returns the cause. An empty source breaks out at the first read and gives an empty copy.
    while (w.Open()) {
        const ssize_t n = ::read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0 || !w.Write(buf, size_t(n)))
            break;
    }
    ::close(in);
    // After a read error the temporary holds just part of the source, and committing it would
    // replace dst with a truncated copy.
    if (err != 0) {
        w.Discard();
        return err;
    }
    w.Commit();
    return w.Error();
}

void SetFileFaultHook(TFileFaultHook hook)
{
    std::lock_guard lock(gHookLock);
    gHook = std::move(hook);
    // Stored after the hook itself, with release order, so a writer that sees true also finds the
    // hook in place. An empty hook turns the flag off again.
    gHookSet.store(bool(gHook), std::memory_order_release);
}
