#pragma once

// Changing a stored file so that a full disk, a failing device or a killed
// process never leaves it half written.
//
// TReplaceFile writes the new contents into a temporary file in the target's
// own folder (symbolic links followed), gives that file the target's owner,
// group, permissions, extended attributes and access time, checks every
// write, fsyncs it, renames it over the target and fsyncs the folder. Until
// the rename the target is not touched; on any failure the temporary file is
// removed and the caller gets the reason. A target whose owner or group the
// new file cannot take (only root or the owner may give a file away) is
// refused before anything is written, rather than changing hands.
//
// TPatchFile changes a file in place: bytes written at given offsets and a
// new length. The bytes it overwrites are read first; on any failure they are
// put back and the old length restored, so the file ends byte-identical.
// Meant for changes that leave most of a file where it is (a tag that fits
// its old space).
//
// Plain C++ over POSIX without Qt: the tag library uses it as well. Paths are
// the file system's bytes. Error texts are English sentences ending without a
// full stop, with the system's reason after a colon.
//
// Thread rules: an object belongs to one thread; callers serialise changes of
// the same file.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The system calls that write. Tests give the writers a subclass that fails
// chosen calls; every other caller uses System().
class TFileSyscalls {
public:
    virtual ~TFileSyscalls() = default;
    virtual ssize_t Write(int fd, const void* buf, size_t n);
    virtual ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos);
    virtual int Fsync(int fd);
    virtual int Ftruncate(int fd, off_t length);
    virtual int Rename(const char* from, const char* to);
    static TFileSyscalls& System();
};

class TReplaceFile {
public:
    explicit TReplaceFile(std::string path, TFileSyscalls& sys = TFileSyscalls::System());
    // Removes the temporary file unless Commit renamed it.
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile&) = delete;
    TReplaceFile& operator=(const TReplaceFile&) = delete;

    // Creates the temporary file. A target that exists lends it its owner,
    // group, mode, extended attributes and access time (a new target gets
    // mode 0666 less the umask). With seen (the target as the caller found
    // it before reading it), Commit refuses when the target was changed or
    // replaced since, and the access time is the one seen.
    bool Open(std::string* err, const struct stat* seen = nullptr);
    bool Write(std::string_view data, std::string* err);
    // len bytes of the descriptor fd from pos on (the old file, for one).
    bool CopyFrom(int fd, off_t pos, off_t len, std::string* err);
    // fsync, close, rename over the target, fsync the folder. False before
    // the rename: the target is as it was. False after it (Renamed() true):
    // the new contents are in place but the folder could not be synced.
    bool Commit(std::string* err);
    bool Renamed() const { return FRenamed; }
    // By default Commit answers to the calling thread's save Cancel
    // (platform/fs/sv_savecancel.h) right before the rename; a file that
    // only helps a save (a recovery record) opts out.
    void KeepOutOfSaveCancel() { FSaveGated = false; }

    // The file that is replaced (after following links) and the temporary
    // one; valid after Open.
    const std::string& TargetPath() const { return FTarget; }
    const std::string& TempPath() const { return FTemp; }

private:
    bool CopyMetadata(const struct stat& src, std::string* err);
    void Discard();

    std::string FPath;
    TFileSyscalls& FSys;
    std::string FTarget;
    std::string FTemp;
    int FFd = -1;
    bool FTargetExisted = false;
    bool FRequireUnchanged = false;
    struct stat FTargetStat {};
    struct stat FSeen {};
    bool FRenamed = false;
    bool FSaveGated = true;
};

class TPatchFile {
public:
    // fd: open for reading and writing; the object does not close it.
    explicit TPatchFile(int fd, TFileSyscalls& sys = TFileSyscalls::System());
    TPatchFile(const TPatchFile&) = delete;
    TPatchFile& operator=(const TPatchFile&) = delete;

    // Queues data to be written at pos (copied). Writes must not overlap.
    void Write(off_t pos, std::string_view data);
    // Queues the file's new length; without it the length only grows to the
    // end of the last write.
    void SetLength(off_t length);
    // Writes what grows the file first, then what overwrites, then cuts and
    // fsyncs. On failure restores the overwritten bytes and the old length
    // (the error says so when even that failed).
    bool Apply(std::string* err);
    // After a failed Apply: the old contents could not all be put back.
    bool LeftChanged() const { return FLeftChanged; }

private:
    struct TChunk {
        off_t Pos;
        std::string Data;
    };
    bool WriteChunk(off_t pos, std::string_view data, std::string* err);

    int FFd;
    TFileSyscalls& FSys;
    std::vector<TChunk> FChunks;
    off_t FLength = -1;
    bool FLeftChanged = false;
};

// Replaces everything from pos on in an open file (fd, named path) by tail:
// the tag at the end of an audio file, rewritten in place because copying the
// audio for every tag change would cost a full copy per track. Before a byte
// of the old tail changes, a record of the rewrite (the new tail and where it
// goes, the file's identity, the bytes in front of pos, and hashes of the old
// tail in the pieces a kill can tear it into) is made durable beside the
// file (TailRewriteRecordPath, written through TReplaceFile) and named in
// the index of pending records (SetTailRewriteIndexFolder); then TPatchFile
// writes, cuts and syncs; then the record and its index entry go. A failure
// puts the old tail back (and removes the record); a crash leaves the
// record, which CompleteTailRewrite (called by every reader and writer of
// such a file first) and CompletePendingTailRewrites (at every start of our
// programs) finish. The rewrite holds fd's flock, so that no other process
// of ours replays the record meanwhile. A file that cannot take the record
// (a full disk, a read-only folder) is not touched. A Cancel of the calling
// thread's save (platform/fs/sv_savecancel.h) that comes before the file is
// touched removes the record again and leaves the file as it was. False
// with *err on failure.
bool RewriteFileTail(int fd, const std::string& path, off_t pos, std::string_view tail, std::string* err,
                     TFileSyscalls& sys = TFileSyscalls::System());
// Finishes a rewrite of path's tail that a crash cut short, when a record for
// it is there: the record's tail is written at its place when the file is
// still the one it names (same inode, the bytes in front of the tail
// unchanged; not the device number, which a FUSE or network mount changes
// at each mount) and still holds the old tail or the torn state that the
// rewrite left. Then the record is removed; a record that no longer fits the
// file (another writer wrote its tag since, or replaced the file) or is
// damaged is removed unused, with a line in FileCareLog. A file that cannot
// be opened for writing now, or that a writer of ours holds, keeps its
// record for a later call; a file by the record's name that is not ours is
// left alone. Costs one failed open when there is no record.
void CompleteTailRewrite(const std::string& path);
// ".<name>.sv-tail" in the file's folder (a long name shortened, with a hash
// of the whole name).
std::string TailRewriteRecordPath(const std::string& path);
// The file name a record's name stands for; empty when it is no record's
// name or stands for a shortened long name.
std::string TailRewriteFileOfRecord(std::string_view recordName);

// The folder of the index of pending records ("<data folder>TailRewrites/",
// set once at start; empty: no index). Each entry names the file of a
// record that may be pending.
void SetTailRewriteIndexFolder(const std::string& folder);
// Completes the record of every file that the index names, as
// CompleteTailRewrite does, and drops the entries whose record is gone. Each
// record is completed on a worker and waited for up to recordWaitMs, all of
// them together up to totalWaitMs: a file on a share that does not answer
// never holds a start. Such a record is finished by its worker once the
// share answers, or at a later start. The number of records still pending
// (a file that cannot be written now, or that does not answer), each with a
// line in FileCareLog.
constexpr int kTailRecordWaitMs = 2000;
constexpr int kTailRecordsWaitMs = 5000;
int CompletePendingTailRewrites(int recordWaitMs = kTailRecordWaitMs, int totalWaitMs = kTailRecordsWaitMs);
// Tests: called with the file's path before a record is replayed; a hook
// that waits stands for a share that does not answer.
void SetTailReplayHook(void (*hook)(const std::string& path));

// A record's contents. Exposed for the fuzz targets.
struct TTailRewriteRecord {
    uint64_t Dev = 0; // where the record was made; not compared, a remount changes it
    uint64_t Ino = 0;
    int64_t Pos = 0;
    int64_t OldEnd = 0; // the file's length before the rewrite
    std::string_view Guard;
    std::string_view Tail;
    std::vector<uint64_t> OldPieces;
};
// The record a rewrite of fd's tail from pos on by tail keeps; false (errno
// set, EINVAL for a pos beyond the end) when fd cannot be read.
bool MakeTailRewriteRecord(int fd, off_t pos, std::string_view tail, std::string* record);
// False for bytes that are no whole, sealed record of the current version.
bool ParseTailRewriteRecord(std::string_view data, TTailRewriteRecord* rec);
// A record's body with the check sum that ends every record.
std::string SealTailRewriteRecord(std::string body);

// Reads exactly len bytes at pos, going on after short reads and EINTR;
// false on an error or an early end (errno 0 then).
bool ReadFullyAt(int fd, void* buf, size_t len, off_t pos);
// "<what>: <strerror(errno)>".
std::string SystemErrorText(std::string_view what, int code);
