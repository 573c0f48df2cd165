#pragma once

// The temporary files of our writers, and what a killed writer leaves.
//
// Every writer of ours that builds a new copy of a file beside it makes its
// temporary file through CreateWriteTemp: ".<name>.sv-<pid>-<code>", where
// pid is the writing process and code is eight random letters or digits and
// six that are a check over the rest of the name. No other program makes
// such a name by chance, so the cleaner removes files by these names only
// and leaves every other file alone (another program's "notes.tmp-ABCDEF" or
// ".mix.sv-backup01" included).
//
// The writer holds an exclusive flock on its file from before anyone else
// could see it until it is renamed into place or removed. A leftover is
// removed when nobody holds that lock and its writing process is gone; a
// file of a process that still runs (a writer between closing its file and
// renaming it, or a process that took a dead writer's number) only once it
// has not changed for a few seconds. A record of a tail rewrite
// (".<name>.sv-tail") is not thrown away but finished or dropped by
// CompleteTailRewrite. Every removal is noted through FileCareLog.
//
// Plain C++ over POSIX without Qt (the tag library links it). Paths are the
// file system's bytes. Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// Creates and locks a new temporary file in folder for a write of the file
// named base (a long name shortened), with the given mode less the umask.
// The descriptor (read and write, close-on-exec) and *path, or -1 with errno.
int CreateWriteTemp(const std::string& folder, std::string_view base, mode_t mode, std::string* path);

// True for a name that only CreateWriteTemp gives.
bool IsWriteLeftoverName(std::string_view name);

// FNV-1a over data, going on from h (the offset basis for a new hash): the
// names our writers derive from other names.
constexpr uint64_t kFnv1aBasis = 14695981039346656037ull;
uint64_t Fnv1a(std::string_view data, uint64_t h = kFnv1aBasis);

// Cleans folder (not its subfolders): the leftovers of writers that are
// gone, and the tail records whose writer is gone. The number of leftovers
// removed.
int RemoveWriteLeftovers(const std::string& folder);

// The writers call this before they write into a folder. Cleans it unless
// the folder has not changed since this process last cleaned it, so a run of
// in-place writes into one folder costs one stat each.
void CleanFolderBeforeWrite(const std::string& folder);

// Where the notes of this layer go (a removed leftover, a dropped record):
// the program's log once the program sets it, stderr before. Any thread.
using TFileCareLog = void (*)(const std::string& line);
void SetFileCareLog(TFileCareLog log);
void FileCareLog(const std::string& line);
