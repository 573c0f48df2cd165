/*
 * Replaces a file by building a new copy beside it and renaming that over the old one, so a reader
 * finds either the old contents or the new. The order is Open, then Write and CopyFrom as often as
 * needed, then Commit. Open resolves the target, creates the temporary file and carries over
 * owner, mode and extended attributes; Commit flushes, checks and renames. Until the rename the
 * target is not touched, and Discard, also run by the destructor, removes the temporary file. The
 * write and read loops near the top serve the in-place patching as well.
 */
#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_safereplace_internal.h"

#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_savecancel.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bounds the memory of CopyFrom: 2.5 MiB are copied as pieces of 1, 1 and 0.5 MiB.
constexpr size_t kCopyBuffer = 1024 * 1024;

bool WriteAll(TFileSyscalls& sys, int fd, const char* p, size_t n, int* code)
{
    while (n > 0) {
        const ssize_t w = sys.Write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno; it is reported as a full disk, since trying again could
        // loop forever.
        if (w <= 0) {
            *code = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The attributes whose loss loses data (ours, other programs' user data)
// or access rules; the kernel's and security modules' own may be refused
// to an ordinary user and are set by the system for a new file anyway.
bool MustCarry(const std::string& name)
{
    return name.rfind("user.", 0) == 0 || name.rfind("system.posix_acl_", 0) == 0;
}

// Asks for the size first and then reads the list. The list may grow between the two calls, which
// gives ERANGE and another attempt, up to 8 in all. A file system without attributes counts as an
// empty list, with *code 0.
std::vector<std::string> ListAttributes(const std::string& path, int* code)
{
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size <= 0) {
            *code = size < 0 && errno != ENOTSUP ? errno : 0;
            return names;
        }
        std::string buf(static_cast<size_t>(size), '\0');
        const ssize_t got = ::listxattr(path.c_str(), buf.data(), buf.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0) {
            *code = errno;
            return names;
        }
        // The names come one after another, each closed by a zero byte: "user.a" and "user.b" fill
        // 14 bytes and start at 0 and 7.
        for (size_t pos = 0; pos < static_cast<size_t>(got);) {
            const size_t end = buf.find('\0', pos);
            const size_t stop = end == std::string::npos ? static_cast<size_t>(got) : end;
            if (stop > pos)
                names.push_back(buf.substr(pos, stop - pos));
            pos = stop + 1;
        }
        *code = 0;
        return names;
    }
    *code = ERANGE;
    return names;
}

// Works like ListAttributes, with a fresh size for each attempt. An empty value is a success, and
// *code is set only on failure. The value may shrink between the two calls, so it is cut to the
// bytes really read.
bool ReadAttribute(const std::string& path, const std::string& name, std::string* value, int* code)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            *code = errno;
            return false;
        }
        value->assign(static_cast<size_t>(size), '\0');
        if (size == 0)
            return true;
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            *code = errno;
            return false;
        }
    }
    *code = ERANGE;
    return false;
}

} // namespace

namespace safereplace_internal {

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened
// as a folder path.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SetErr(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

bool PWriteAll(TFileSyscalls& sys, int fd, const char* p, size_t n, off_t pos, int* code)
{
    while (n > 0) {
        const ssize_t w = sys.PWrite(fd, p, n, pos);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            *code = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        pos += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace safereplace_internal

using namespace safereplace_internal;

std::string SystemErrorText(std::string_view what, int code)
{
    std::string s(what);
    s += ": ";
    s += std::strerror(code);
    return s;
}

bool ReadFullyAt(int fd, void* buf, size_t len, off_t pos)
{
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        const ssize_t n = ::pread(fd, p, len, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // pread reports the end of the file without an error, so errno 0 is how callers tell a
            // file that is too short from a failed read.
            if (n == 0)
                errno = 0;
            return false;
        }
        p += n;
        pos += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// ---- TFileSyscalls ----

ssize_t TFileSyscalls::Write(int fd, const void* buf, size_t n)
{
    // WriteAll and the other callers read errno right after a failure, so these wrappers must
    // leave it as the system call set it.
    return ::write(fd, buf, n);
}

ssize_t TFileSyscalls::PWrite(int fd, const void* buf, size_t n, off_t pos)
{
    return ::pwrite(fd, buf, n, pos);
}

int TFileSyscalls::Fsync(int fd)
{
    return ::fsync(fd);
}

int TFileSyscalls::Ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

int TFileSyscalls::Rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

TFileSyscalls& TFileSyscalls::System()
{
    static TFileSyscalls sys;
    return sys;
}

// ---- TReplaceFile ----

TReplaceFile::TReplaceFile(std::string path, TFileSyscalls& sys) : FPath(std::move(path)), FSys(sys) {}

TReplaceFile::~TReplaceFile()
{
    Discard();
}

// May be called repeatedly and in any state. After a successful rename the temporary name is no
// longer ours, so nothing is unlinked then.
void TReplaceFile::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FRenamed && !FTemp.empty())
        ::unlink(FTemp.c_str());
    FTemp.clear();
}

// Can be called again on the same object, which drops an unfinished copy first. Pass in seen the
// attributes taken before the old contents were read: Commit then refuses when the target has
// changed since that moment, even if the change came before Open. Without seen no such check is
// made.
bool TReplaceFile::Open(std::string* err, const struct stat* seen)
{
    Discard();
    FRenamed = false;
    FRequireUnchanged = seen != nullptr;
    // Renaming over a link would put a plain file in the link's place.
    if (char* real = ::realpath(FPath.c_str(), nullptr)) {
        FTarget = real;
        std::free(real);
        if (::stat(FTarget.c_str(), &FTargetStat) != 0) {
            SetErr(err, SystemErrorText("Unable to read the file's attributes", errno));
            return false;
        }
        // A rename would put a plain file in the place of a device or a FIFO.
        if (!S_ISREG(FTargetStat.st_mode)) {
            SetErr(err, "The file to replace is not a regular file");
            return false;
        }
        FTargetExisted = true;
        FSeen = seen ? *seen : FTargetStat;
    } else if (errno == ENOENT) {
        // realpath fails for a name that does not exist yet, so only the folder is resolved and
        // the name is added. The root gets no second slash: "/" and "a" give "/a".
        char* dir = ::realpath(FolderOf(FPath).c_str(), nullptr);
        if (!dir) {
            SetErr(err, SystemErrorText("Unable to find the folder of the file", errno));
            return false;
        }
        FTarget = std::string(dir) + (std::strcmp(dir, "/") == 0 ? "" : "/") + NameOf(FPath);
        std::free(dir);
        FTargetExisted = false;
    } else {
        SetErr(err, SystemErrorText("Unable to find the file", errno));
        return false;
    }

    // The temporary file goes into the folder of the resolved target, because rename cannot cross
    // file systems.
    const std::string folder = FolderOf(FTarget);
    CleanFolderBeforeWrite(folder);
    // 0666 less the umask, like any new file; an existing target's mode
    // replaces it below.
    FFd = CreateWriteTemp(folder, NameOf(FTarget), 0666, &FTemp);
    if (FFd < 0) {
        FTemp.clear();
        SetErr(err, SystemErrorText("Unable to create a temporary file in " + folder, errno));
        return false;
    }
    // This happens while the copy is still empty, so a refusal costs no writing and no contents
    // appear under the default mode.
    if (FTargetExisted && !CopyMetadata(FTargetStat, err)) {
        Discard();
        return false;
    }
    return true;
}

bool TReplaceFile::CopyMetadata(const struct stat& src, std::string* err)
{
    struct stat own {};
    if (::fstat(FFd, &own) != 0) {
        SetErr(err, SystemErrorText("Unable to read the temporary file's attributes", errno));
        return false;
    }
    // Changed only when different, so an ordinary user who saves a file of their own needs no
    // special rights. A refusal ends the save, since the rename would otherwise hand the file to
    // another owner or group.
    if ((own.st_uid != src.st_uid || own.st_gid != src.st_gid) && ::fchown(FFd, src.st_uid, src.st_gid) != 0) {
        SetErr(err, SystemErrorText("The new copy cannot keep the file's owner and group, so the file is "
                                    "left as it was",
                                    errno));
        return false;
    }
    // After fchown, which clears the set-id bits. Skipped when the mode is
    // already right: file systems without permissions (FAT) refuse changes.
    if ((own.st_mode & 07777) != (src.st_mode & 07777) && ::fchmod(FFd, src.st_mode & 07777) != 0) {
        SetErr(err, SystemErrorText("Unable to give the new copy the file's permissions", errno));
        return false;
    }
    int code = 0;
    const std::vector<std::string> names = ListAttributes(FTarget, &code);
    if (code != 0) {
        SetErr(err, SystemErrorText("Unable to list the file's extended attributes", code));
        return false;
    }
    // An attribute that cannot be read or set stops the save only when MustCarry names it: a
    // refused "user.comment" is an error, a refused "security.selinux" is passed over.
    for (const std::string& name : names) {
        std::string value;
        bool ok = ReadAttribute(FTarget, name, &value, &code);
        if (ok && ::fsetxattr(FFd, name.c_str(), value.data(), value.size(), 0) != 0) {
            ok = false;
            code = errno;
        }
        if (!ok && MustCarry(name)) {
            SetErr(err, SystemErrorText("Unable to carry over the extended attribute " + name, code));
            return false;
        }
    }
    return true;
}

// After a failure part of the data may already be in the copy and the descriptor stays open.
// Commit does not remember the failure, so the caller must stop at the first false.
bool TReplaceFile::Write(std::string_view data, std::string* err)
{
    if (FFd < 0) {
        SetErr(err, "The temporary file is not open");
        return false;
    }
    int code = 0;
    if (WriteAll(FSys, FFd, data.data(), data.size(), &code))
        return true;
    SetErr(err, SystemErrorText("Unable to write the new copy of the file", code));
    return false;
}

// Reads by position, which leaves the offset of fd alone, and appends where the last Write ended.
// The new file is therefore laid out in the order of the Write and CopyFrom calls.
bool TReplaceFile::CopyFrom(int fd, off_t pos, off_t len, std::string* err)
{
    std::string buf;
    while (len > 0) {
        const size_t n = static_cast<size_t>(std::min<off_t>(len, kCopyBuffer));
        buf.resize(n);
        if (!ReadFullyAt(fd, buf.data(), n, pos)) {
            SetErr(err, errno ? SystemErrorText("Unable to read the file", errno)
                              : std::string("The file became shorter while it was being copied"));
            return false;
        }
        if (!Write(buf, err))
            return false;
        pos += static_cast<off_t>(n);
        len -= static_cast<off_t>(n);
    }
    return true;
}

// False has two meanings. Before the rename, the target is as it was and the copy is gone; after
// it, the new contents are in place and only the flush of the folder failed. Either way the object
// needs a new Open before it can write again.
bool TReplaceFile::Commit(std::string* err)
{
    if (FFd < 0) {
        SetErr(err, "The temporary file is not open");
        return false;
    }
    // UTIME_OMIT leaves the modification time alone, so the file shows when its new contents were
    // written.
    if (FTargetExisted) {
        const struct timespec times[2] = {FSeen.st_atim, {0, UTIME_OMIT}};
        ::futimens(FFd, times);  // the access time is a courtesy, not data
    }
    // The contents must reach the disk before the name does; otherwise a crash after the rename
    // could leave the name on an incomplete file.
    if (FSys.Fsync(FFd) != 0) {
        SetErr(err, SystemErrorText("Unable to flush the new copy of the file to the disk", errno));
        Discard();
        return false;
    }
    const int fd = FFd;
    // Cleared before the close, because Linux frees the descriptor even when close reports an
    // error, and Discard must not close the number again.
    FFd = -1;
    if (::close(fd) != 0) {
        SetErr(err, SystemErrorText("Unable to close the new copy of the file", errno));
        Discard();
        return false;
    }
    if (FRequireUnchanged && FTargetExisted) {
        struct stat now {};
        // The change time as well: attributes set meanwhile would be lost.
        const bool same = ::stat(FTarget.c_str(), &now) == 0 && now.st_dev == FSeen.st_dev &&
                          now.st_ino == FSeen.st_ino && now.st_size == FSeen.st_size &&
                          now.st_mtim.tv_sec == FSeen.st_mtim.tv_sec && now.st_mtim.tv_nsec == FSeen.st_mtim.tv_nsec &&
                          now.st_ctim.tv_sec == FSeen.st_ctim.tv_sec && now.st_ctim.tv_nsec == FSeen.st_ctim.tv_nsec;
        if (!same) {
            SetErr(err, "The file was changed by another program while it was being saved");
            Discard();
            return false;
        }
    }
    // The last moment a Cancel of the user's can still drop the save.
    if (FSaveGated && !SaveMayChangeFile()) {
        SetErr(err, kSaveCancelledText);
        Discard();
        return false;
    }
    // Both names are in one folder, so the switch is a single step and the old file keeps its name
    // until then.
    if (FSys.Rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        SetErr(err, SystemErrorText("Unable to put the new copy in place of the file", errno));
        Discard();
        return false;
    }
    FRenamed = true;
    FTemp.clear();
    // The new name is an entry of the folder, and syncing the file alone does not guarantee that
    // this entry survives a crash.
    const int dir = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        SetErr(err, SystemErrorText("Unable to open the file's folder to flush it", errno));
        return false;
    }
    // Some file systems cannot sync a folder and say so with EINVAL.
    const bool synced = FSys.Fsync(dir) == 0 || errno == EINVAL;
    // Kept now, because the close may change errno.
    const int code = errno;
    ::close(dir);
    if (!synced) {
        SetErr(err, SystemErrorText("Unable to flush the file's folder to the disk", code));
        return false;
    }
    return true;
}
