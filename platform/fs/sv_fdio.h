#pragma once

#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

// Plain POSIX, no Qt: the tag library links this unit too.

// Writes all size bytes to the descriptor, going on after short writes and
// EINTR. False on any other failure (errno says why).
bool WriteAllToFd(int fd, const void* data, size_t size);

// The same at offset pos, leaving the descriptor's offset alone. A write
// that makes no progress fails with ENOSPC.
bool PWriteAllToFd(int fd, const void* data, size_t size, off_t pos);

// Opens a file that comes from outside (a track, a playlist, a tag file) the
// one way every reader does: the open itself never waits (O_NONBLOCK, so a
// FIFO without a writer or a device cannot hang the caller), the open
// descriptor must be a regular file (a link is followed), and only then is
// O_NONBLOCK cleared. accessMode: O_RDONLY or O_RDWR; never creates a file.
// The descriptor is close-on-exec; *st (when given) gets its attributes.
// -1 on failure with errno set; when the name is no regular file (FIFO,
// socket, device, folder) *notRegular (when given) becomes true and errno is
// EINVAL (EISDIR for a folder).
// A file that the refusal below names is not opened at all: EBUSY.
int OpenRegularFile(const char* path, int accessMode, bool* notRegular = nullptr, struct stat* st = nullptr);

// Files that no reader of ours may open: the open track database and its
// working files (platform/fs/sv_livedatabase.h sets this once a database is
// open), because closing any descriptor of them drops the POSIX locks that
// SQLite holds for the whole process. The refusal gets the file's stat and
// must not open anything itself. Any thread.
using TOpenRefusal = bool (*)(const struct stat& st);
void SetOpenRefusal(TOpenRefusal refusal);
// True when path names such a file (one stat while a refusal is set).
bool IsOpenRefused(const char* path);
