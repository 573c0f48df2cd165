#pragma once

// What a writer that was killed leaves beside the file it was replacing: the
// temporary copy of a TReplaceFile (".<name>.sv-" and 8 letters or digits),
// that of a TAtomicFileWriter ("<name>.tmp-" or ".tmp-" and 6 letters or
// digits), and the record of a tail rewrite (".<name>.sv-tail"), which is not
// thrown away but finished or dropped by CompleteTailRewrite.
//
// Every writer holds an exclusive flock on its temporary file while it
// writes. A leftover is removed only when nobody holds that lock and it has
// not changed for a few seconds (the moment between a writer creating its
// file and locking it), and only by these names, so another program's files
// and a writer still at work are left alone.
//
// Plain C++ over POSIX without Qt (the tag library links it). Paths are the
// file system's bytes. Thread-safe.

#include <string>
#include <string_view>

// True for a name that only our writers give their temporary files.
bool IsWriteLeftoverName(std::string_view name);

// Cleans folder (not its subfolders); the number of files removed.
int RemoveWriteLeftovers(const std::string& folder);

// The same, once per folder and process: the writers call it before their
// first write into a folder, so a folder costs one listing per run.
void RemoveWriteLeftoversOnce(const std::string& folder);

// Takes the lock that tells the cleaner the file is being written.
void MarkBeingWritten(int fd);
