#pragma once

#include <cstddef>

#include <sys/types.h>

// Writes all size bytes to the descriptor, going on after short writes and
// EINTR. False on any other failure (errno says why).
bool WriteAllToFd(int fd, const void* data, size_t size);

// The same at offset pos, leaving the descriptor's offset alone. A write
// that makes no progress fails with ENOSPC.
bool PWriteAllToFd(int fd, const void* data, size_t size, off_t pos);
