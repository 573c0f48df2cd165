#pragma once

// Helpers that the safe replace, the in-place patch and the tail rewrite
// share (platform/fs/sv_safereplace.h); not for use outside them.

#include "platform/fs/sv_safereplace.h"

#include <string>

namespace safereplace_internal {

// The folder of path ("." for a bare name, "/" for a file in the root) and
// its last component.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// *err = text when err is given.
void SetErr(std::string* err, std::string text);
// All n bytes at pos through sys, again after EINTR; false with *code (the
// errno, ENOSPC for a write of nothing) on failure.
bool PWriteAll(TFileSyscalls& sys, int fd, const char* p, size_t n, off_t pos, int* code);

} // namespace safereplace_internal
