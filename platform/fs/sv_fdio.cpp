/*
 * Writes whole buffers to descriptors, and hands out descriptors only for regular files.
 * OpenRegularFile asks IsOpenRefused first, then opens without blocking, checks the open
 * descriptor and makes it blocking again before returning it; the caller must close it. The
 * refusal is one atomic pointer shared by all threads, and until it is set no path is refused.
 */
#include "platform/fs/sv_fdio.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<TOpenRefusal> gRefusal{nullptr};

} // namespace

void SetOpenRefusal(TOpenRefusal refusal)
{
    gRefusal.store(refusal);
}

bool IsOpenRefused(const char* path)
{
    // Loaded once, so the pointer tested is the pointer called even if SetOpenRefusal runs
    // meanwhile. A path that stat cannot reach is not refused.
    const TOpenRefusal refusal = gRefusal.load();
    struct stat st {};
    return refusal && path && ::stat(path, &st) == 0 && refusal(st);
}

bool WriteAllToFd(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PWriteAllToFd(int fd, const void* data, size_t size, off_t pos)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so a stale value would otherwise reach the caller.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        // After 4 of 10 bytes at pos 100, the next round writes 6 bytes at 104.
        p += n;
        pos += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int OpenRegularFile(const char* path, int accessMode, bool* notRegular, struct stat* statOut)
{
    if (notRegular)
        *notRegular = false;
    if (!path || (accessMode != O_RDONLY && accessMode != O_RDWR)) {
        errno = EINVAL;
        return -1;
    }
    if (IsOpenRefused(path)) {
        errno = EBUSY;
        return -1;
    }
    // O_NOCTTY: a terminal device must not become our controlling terminal
    // on the way to being refused.
    int fd;
    do
        fd = ::open(path, accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket, or a folder opened for writing, fails before fstat
        // could tell what it is.
        const int e = errno;
        struct stat st {};
        if (notRegular && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
            *notRegular = true;
        errno = e;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (notRegular)
            *notRegular = true;
        // Only a read-only open gets a folder this far; O_RDWR on one has failed above.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and kept.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (statOut)
        *statOut = st;
    return fd;
}
