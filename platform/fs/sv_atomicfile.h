#pragma once

// Safe replacement of a file's whole contents: every writer that replaces
// stored data (settings files, INI files, playlists, exports) goes through
// this unit.
//
// Contract
//   - The new bytes go to a temporary file in the target's folder (named
//     and locked as sv_leftovers.h says), in blocks of up to 64 KiB; every block write is
//     checked (short writes and EINTR are retried). Commit() writes the last
//     block, fsyncs the temporary, renames it over the target and fsyncs the
//     folder.
//   - Until the rename the target is not touched. Any failure before it
//     (full disk, quota, I/O error, failed fsync, failed rename) leaves the
//     target byte-identical, removes the temporary and reports the errno.
//   - The only failure after the rename is a failed fsync of the folder: the
//     new contents are then in place, but a crash could still lose the
//     rename. It is reported all the same (Step() says so).
//   - An existing target keeps its owner, group and permission bits. When
//     the new copy cannot take them (only root or the owner may give a file
//     away, and only to a group the process is in), Open() fails with
//     kOwnerNotKeptError before anything is written: in a folder that
//     several users share, a save must not hand another user's file to the
//     saver. A new target gets 0666 less the umask, as a plainly created
//     file would.
//   - A symbolic link as the target: the file it points at is replaced and
//     the link stays.
//
// Thread rules: one object per thread; the functions hold no shared state
// apart from the fault hook below, which tests set while no writer runs.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>

struct stat;

// An error of ours besides the errno values (numbered after those of
// platform/fs/sv_filemove.h and sv_livedatabase.h): the new copy cannot keep
// the target's owner, group or permissions.
constexpr int kOwnerNotKeptError = 0x10003;

// The text of an error of this unit: the system's text, or ours for
// kOwnerNotKeptError and kLiveDatabaseError.
QString AtomicFileErrorText(int err);

// The folder part of a local path: "." for a bare name, "/" for a name in
// the root.
QByteArray ParentFolderOf(const QByteArray& path);

class TAtomicFileWriter {
public:
    // The step that failed.
    enum TStep { stNone, stOpen, stWrite, stSync, stRename, stSyncFolder };

    explicit TAtomicFileWriter(const QString& fileName);
    // Discards the temporary unless Commit() succeeded.
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Creates the temporary file. False on failure (Error() says why).
    bool Open();
    // Appends bytes to the temporary. After the first failure every further
    // call fails at once, so a caller may check only Commit().
    bool Write(const void* data, size_t size);
    bool Write(const QByteArray& data) { return Write(data.constData(), size_t(data.size())); }
    // Syncs, renames over the target and syncs the folder. False when this
    // or any earlier step failed; the temporary is gone either way.
    bool Commit();
    // Drops the temporary; the target stays as it was.
    void Discard();

    const QString& FileName() const { return FFileName; }
    // errno of the first failure, 0 when none.
    int Error() const { return FError; }
    TStep Step() const { return FStep; }
    // The system's text for Error().
    QString ErrorString() const;

private:
    bool Fail(TStep step, int err);
    // Gives the open temporary the owner, group and mode of target.
    bool KeepOwnerAndMode(const struct stat& target);
    bool FlushBuffer();

    QString FFileName;
    QByteArray FTarget; // encoded path of the file really replaced
    QByteArray FTemp;
    QByteArray FBuffer;
    int FFd = -1;
    int FError = 0;
    TStep FStep = stNone;
    bool FCommitted = false;
};

// The whole contents in one call. 0 on success, else the errno of the
// failing step (the target then stays as it was; see the contract above).
int ReplaceFileContents(const QString& fileName, const QByteArray& data);

// Copies src over dst through TAtomicFileWriter. 0 or the errno of the
// failing step (reading src included); a folder as src gives EISDIR.
int CopyFileAtomically(const QString& src, const QString& dst);

// Test seam: called before each system call of the writer with the step it
// is about to take; a non-zero result fails that step with that errno as if
// the system had returned it. Empty: no faults.
using TFileFaultHook = std::function<int(TAtomicFileWriter::TStep step)>;
void SetFileFaultHook(TFileFaultHook hook);
