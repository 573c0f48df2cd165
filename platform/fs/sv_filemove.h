#pragma once

// Moving and copying one file without replacing what the caller did not ask
// to replace, and without a moment in which the file is lost or half there.
//
// Copy (CopyFileChecked): the bytes go into a temporary file in the target's
// folder, every write checked; the copy is synced, read back and compared
// with what was read from the source (size and checksum), and the source
// must be unchanged (size, modification time) since the copy began. Only
// then does the copy take the target's name: with replace false by a hard
// link, which fails on an existing name (atomic), with replace true by a
// rename over it. Permission bits, owner and group (where allowed), times and
// the "user." extended attributes (the additional track information lives in
// one) travel with the bytes; a target file system without extended
// attributes takes the file without them. On any failure the temporary file
// is removed and an existing target is as it was.
//
// Move (MoveFileNoReplace): on one file system a single rename that refuses
// an existing target. Across file systems the checked copy above; the source
// is removed only once the copy is in place, and when the source cannot be
// removed the copy is taken back, so the file is never in both places.
//
// Sources whose bytes are copied are opened without blocking and must be
// regular files, so a FIFO or a device named like a track is refused.
//
// Thread rules: stateless; any thread. Blocks on the file system.

#include <QString>

// Errors of our own besides the errno values: a source that is no regular
// file, and a source that changed while it was copied; and a target that an
// open database uses (kLiveDatabaseError, platform/fs/sv_livedatabase.h),
// which every writer here refuses.
constexpr int kNotRegularFileError = 0x10000;
constexpr int kSourceChangedError = 0x10001;

// 0 on success, else an errno value or one of ours: EEXIST when
// dst exists (a dangling link counts), ENOENT for a missing src.
int MoveFileNoReplace(const QString& src, const QString& dst);

// 0 or an error as above. replace false: EEXIST when dst exists.
int CopyFileChecked(const QString& src, const QString& dst, bool replace);

// Replaces the whole contents of fileName with data through TAtomicFileWriter
// (platform/fs/sv_atomicfile.h): a temporary file in its folder, every write
// checked, fsync, then a rename over the old file and an fsync of the folder
// (whose failure is not reported here). On failure the old file is
// byte-identical and the temporary file gone. An existing file keeps its
// owner, group and permission bits, or is not replaced (kOwnerNotKeptError);
// a new one gets 0666 less the umask. 0 or an error as above.
int WriteFileReplacing(const QString& fileName, const QByteArray& data);

// The text of an error of these functions ("File exists", "Not a regular
// file", ...).
QString FileMoveErrorText(int error);
