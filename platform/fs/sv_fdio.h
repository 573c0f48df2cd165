#pragma once

#include <cstddef>

// Writes all size bytes to the descriptor, going on after short writes and
// EINTR. False on any other failure (errno says why).
bool WriteAllToFd(int fd, const void* data, size_t size);
