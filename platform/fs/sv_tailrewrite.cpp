#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_safereplace_internal.h"

#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_savecancel.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

using namespace safereplace_internal;

// ---- Tail rewrites ----

namespace {

// Room for the dot and suffix of a record's name within NAME_MAX.
constexpr size_t kMaxBaseInRecordName = 200;
constexpr char kTailRecordMagic[8] = {'S', 'V', 'T', 'A', 'I', 'L', '2', '\0'};
// What every record of ours, of any version, begins with.
constexpr std::string_view kTailRecordFamily = "SVTAIL";
// The bytes in front of the tail that must still be there for a replay: a
// tag writer of another program that moved the audio changes them.
constexpr off_t kTailGuardBytes = 4096;
// A kill tears a write at page boundaries of the file: the old tail is
// hashed in such pieces, so that a half-done rewrite can be told from a tail
// that another writer wrote since.
constexpr off_t kTornUnit = 4096;
// Larger than any tail a record holds (a tag of at most 256 MiB and its
// ID3v1 part, and the hashes of the old one); a larger file with the
// record's name is not read.
constexpr off_t kMaxTailRecordSize = 300 * 1024 * 1024;
// A writer of another of our processes may hold a file this long.
constexpr int kTailLockWaitMs = 2000;
constexpr size_t kMaxIndexEntrySize = 8192;

std::mutex gIndexLock;
std::string gIndexFolder;

template <class T>
void Put(std::string& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads the fields of a record in order; any read past its end fails.
class TRecordReader {
public:
    explicit TRecordReader(std::string_view data) : FData(data) {}
    template <class T>
    bool Get(T& v)
    {
        if (FData.size() - FPos < sizeof v)
            return false;
        std::memcpy(&v, FData.data() + FPos, sizeof v);
        FPos += sizeof v;
        return true;
    }
    bool Bytes(uint64_t n, std::string_view& v)
    {
        if (FData.size() - FPos < n)
            return false;
        v = FData.substr(FPos, static_cast<size_t>(n));
        FPos += static_cast<size_t>(n);
        return true;
    }
    bool AtEnd() const { return FPos == FData.size(); }
    size_t Left() const { return FData.size() - FPos; }

private:
    std::string_view FData;
    size_t FPos = 0;
};

// The pieces [from, to) of the range a rewrite touches, from pos to the
// larger of the old and the new end, cut at every page boundary and at both
// ends.
std::vector<std::pair<off_t, off_t>> TornPieces(off_t pos, off_t oldEnd, off_t newEnd)
{
    std::vector<off_t> cuts{pos, oldEnd, newEnd};
    const off_t end = std::max(oldEnd, newEnd);
    for (off_t at = (pos / kTornUnit + 1) * kTornUnit; at < end; at += kTornUnit)
        cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::pair<off_t, off_t>> pieces;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        if (cuts[i] >= pos)
            pieces.emplace_back(cuts[i], cuts[i + 1]);
    return pieces;
}

// The bytes in front of pos that a record keeps.
bool ReadGuard(int fd, off_t pos, std::string& guard)
{
    const off_t from = std::max<off_t>(0, pos - kTailGuardBytes);
    guard.assign(static_cast<size_t>(pos - from), '\0');
    return guard.empty() || ReadFullyAt(fd, guard.data(), guard.size(), from);
}

bool ReadWholeRecord(const std::string& path, std::string& data)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTailRecordSize;
    if (ok) {
        data.assign(static_cast<size_t>(st.st_size), '\0');
        ok = data.empty() || ReadFullyAt(fd, data.data(), data.size(), 0);
    }
    ::close(fd);
    return ok;
}

bool IsOurRecord(std::string_view data)
{
    return data.substr(0, kTailRecordFamily.size()) == kTailRecordFamily;
}

void SyncFolderOf(const std::string& path)
{
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Holds fd's flock for a rewrite: other processes of ours leave a file
// alone while one of them rewrites its tail. Waits up to kTailLockWaitMs; a
// file system without flock goes without.
class TTailLock {
public:
    TTailLock(int fd, int waitMs) : FFd(fd)
    {
        for (int waited = 0;; waited += 20) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                FHeld = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                FUnsupported = true;
                return;
            }
            if (waited >= waitMs)
                return;
            ::usleep(20 * 1000);
        }
    }
    ~TTailLock()
    {
        if (FHeld)
            ::flock(FFd, LOCK_UN);
    }
    TTailLock(const TTailLock&) = delete;
    TTailLock& operator=(const TTailLock&) = delete;
    // Held, or nothing to hold on this file system.
    bool Ok() const { return FHeld || FUnsupported; }

private:
    int FFd;
    bool FHeld = false;
    bool FUnsupported = false;
};

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return path;
    std::string abs = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + path;
    std::free(cwd);
    return abs;
}

// The index entry that names path while a record of it may be pending;
// empty without an index folder.
std::string IndexEntryPath(const std::string& path)
{
    std::lock_guard l(gIndexLock);
    if (gIndexFolder.empty())
        return std::string();
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.pending", static_cast<unsigned long long>(Fnv1a(AbsolutePath(path))));
    return gIndexFolder + name;
}

// Not synced: after a kill the entry is there; after a power cut it may not
// be, and the record beside the file still waits for the file's next open.
void WriteIndexEntry(const std::string& entry, const std::string& path)
{
    if (entry.empty())
        return;
    ::mkdir(FolderOf(entry).c_str(), 0777);
    const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    const std::string abs = AbsolutePath(path);
    WriteAllToFd(fd, abs.data(), abs.size());
    ::close(fd);
}

void RemoveIndexEntry(const std::string& entry)
{
    if (!entry.empty())
        ::unlink(entry.c_str());
}

enum class TTailState { Old, Torn, Foreign };

// What path's file holds where the record's rewrite goes: the old tail the
// record replaced, a state that rewrite left (pieces of the new tail over
// pieces of the old one, a growth not written yet), or something else,
// which another writer made after the crash.
TTailState TailStateOf(int fd, off_t size, const TTailRewriteRecord& rec)
{
    const off_t pos = static_cast<off_t>(rec.Pos);
    const off_t oldEnd = static_cast<off_t>(rec.OldEnd);
    const off_t newEnd = pos + static_cast<off_t>(rec.Tail.size());
    if (size < std::min(oldEnd, newEnd) || size > std::max(oldEnd, newEnd))
        return TTailState::Foreign;
    bool allOld = size == oldEnd;
    size_t oldIndex = 0;
    std::string bytes;
    for (const auto& [from, to] : TornPieces(pos, oldEnd, newEnd)) {
        const bool oldPiece = to <= oldEnd;
        const size_t index = oldPiece ? oldIndex++ : 0;
        if (from >= size)
            break;
        const off_t end = std::min(to, size);
        bytes.resize(static_cast<size_t>(end - from));
        if (!ReadFullyAt(fd, bytes.data(), bytes.size(), from))
            return TTailState::Foreign;
        const bool isOld = oldPiece && end == to && index < rec.OldPieces.size() && Fnv1a(bytes) == rec.OldPieces[index];
        const bool isNew = end <= newEnd && rec.Tail.substr(static_cast<size_t>(from - pos), bytes.size()) == bytes;
        const bool unwritten =
            from >= oldEnd && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
        allOld = allOld && isOld;
        if (!isOld && !isNew && !unwritten)
            return TTailState::Foreign;
    }
    return allOld ? TTailState::Old : TTailState::Torn;
}

enum class TReplay { NoRecord, Done, Kept };

std::atomic<void (*)(const std::string&)> gReplayHook{nullptr};

// why: the reason a record is kept.
TReplay ReplayTailRecord(const std::string& path, std::string* why = nullptr)
{
    if (auto hook = gReplayHook.load())
        hook(path);
    const std::string recordPath = TailRewriteRecordPath(path);
    std::string data;
    if (!ReadWholeRecord(recordPath, data))
        return TReplay::NoRecord;
    if (!IsOurRecord(data)) {
        SetErr(why, "a file of another program has the name of its record");
        return TReplay::Kept; // not ours to touch
    }
    struct stat st {};
    const int fd = OpenRegularFile(path.c_str(), O_RDWR, nullptr, &st);
    if (fd < 0) {
        // Gone for good, or not writable now (kept for a later call).
        if (errno != ENOENT && errno != EINVAL && errno != EISDIR) {
            SetErr(why, SystemErrorText("the file cannot be opened for writing", errno));
            return TReplay::Kept;
        }
        ::unlink(recordPath.c_str());
        FileCareLog("Dropped the unfinished tag rewrite of " + path + ": the file is gone");
        return TReplay::Done;
    }
    TReplay result = TReplay::Done;
    {
        const TTailLock lock(fd, 0);
        TTailRewriteRecord rec;
        if (!lock.Ok()) {
            result = TReplay::Kept; // a writer of ours is at it now
            SetErr(why, "a program of ours is writing the file");
        } else if (!ReadWholeRecord(recordPath, data)) {
            result = TReplay::NoRecord; // finished meanwhile
        } else if (!ParseTailRewriteRecord(data, &rec)) {
            if (IsOurRecord(data)) {
                ::unlink(recordPath.c_str());
                FileCareLog("Dropped the unfinished tag rewrite of " + path + ": its record is damaged");
            } else {
                result = TReplay::Kept;
                SetErr(why, "a file of another program has the name of its record");
            }
        } else {
            std::string guard;
            // Not the device number: a FUSE or network mount gets a new one
            // at each mount, and the record must still finish its file
            // when the drive or share comes back.
            const bool sameFile = static_cast<uint64_t>(st.st_ino) == rec.Ino && rec.Pos <= st.st_size &&
                                  ReadGuard(fd, static_cast<off_t>(rec.Pos), guard) && guard == rec.Guard;
            const TTailState state = sameFile ? TailStateOf(fd, st.st_size, rec) : TTailState::Foreign;
            bool done = true;
            if (state != TTailState::Foreign) {
                TPatchFile patch(fd);
                patch.Write(static_cast<off_t>(rec.Pos), rec.Tail);
                patch.SetLength(static_cast<off_t>(rec.Pos) + static_cast<off_t>(rec.Tail.size()));
                std::string patchErr;
                done = patch.Apply(&patchErr);
                if (!done) {
                    result = TReplay::Kept;
                    SetErr(why, patchErr);
                }
            } else {
                FileCareLog("Dropped the unfinished tag rewrite of " + path +
                            (sameFile ? ": its tag was written again since" : ": the file was replaced or changed since"));
            }
            if (done) {
                ::unlink(recordPath.c_str());
                SyncFolderOf(recordPath);
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace

std::string SealTailRewriteRecord(std::string body)
{
    Put<uint64_t>(body, Fnv1a(body));
    return body;
}

bool MakeTailRewriteRecord(int fd, off_t pos, std::string_view tail, std::string* record)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (pos < 0 || pos > st.st_size) {
        errno = EINVAL;
        return false;
    }
    std::string guard;
    if (!ReadGuard(fd, pos, guard))
        return false;
    const off_t newEnd = pos + static_cast<off_t>(tail.size());
    std::vector<uint64_t> oldPieces;
    std::string bytes;
    for (const auto& [from, to] : TornPieces(pos, st.st_size, newEnd)) {
        if (to > st.st_size)
            break;
        bytes.resize(static_cast<size_t>(to - from));
        if (!ReadFullyAt(fd, bytes.data(), bytes.size(), from))
            return false;
        oldPieces.push_back(Fnv1a(bytes));
    }
    std::string r(kTailRecordMagic, sizeof kTailRecordMagic);
    Put<uint64_t>(r, st.st_dev);
    Put<uint64_t>(r, st.st_ino);
    Put<int64_t>(r, pos);
    Put<int64_t>(r, st.st_size);
    Put<uint64_t>(r, guard.size());
    r += guard;
    Put<uint64_t>(r, tail.size());
    r += tail;
    Put<uint64_t>(r, oldPieces.size());
    for (uint64_t h : oldPieces)
        Put<uint64_t>(r, h);
    *record = SealTailRewriteRecord(std::move(r));
    return true;
}

bool ParseTailRewriteRecord(std::string_view data, TTailRewriteRecord* rec)
{
    if (data.size() < sizeof kTailRecordMagic + sizeof(uint64_t) ||
        std::memcmp(data.data(), kTailRecordMagic, sizeof kTailRecordMagic) != 0)
        return false;
    const std::string_view body = data.substr(0, data.size() - sizeof(uint64_t));
    uint64_t seal = 0;
    std::memcpy(&seal, data.data() + body.size(), sizeof seal);
    if (seal != Fnv1a(body))
        return false;
    TRecordReader r(body.substr(sizeof kTailRecordMagic));
    uint64_t guardLen = 0, tailLen = 0, pieces = 0;
    if (!(r.Get(rec->Dev) && r.Get(rec->Ino) && r.Get(rec->Pos) && r.Get(rec->OldEnd) && r.Get(guardLen) &&
          r.Bytes(guardLen, rec->Guard) && r.Get(tailLen) && r.Bytes(tailLen, rec->Tail) && r.Get(pieces)))
        return false;
    // Offsets a file can have, and the hashes the old tail's length calls for.
    if (rec->Pos < 0 || rec->Pos > INT64_MAX / 2 || rec->OldEnd < rec->Pos ||
        rec->OldEnd - rec->Pos > kMaxTailRecordSize || (rec->OldEnd - rec->Pos) / kTornUnit > int64_t(pieces) ||
        static_cast<int64_t>(guardLen) > std::min<int64_t>(rec->Pos, kTailGuardBytes) ||
        tailLen > static_cast<uint64_t>(kMaxTailRecordSize) || pieces != r.Left() / sizeof(uint64_t) ||
        r.Left() % sizeof(uint64_t) != 0)
        return false;
    const off_t newEnd = static_cast<off_t>(rec->Pos) + static_cast<off_t>(tailLen);
    size_t expected = 0;
    for (const auto& piece : TornPieces(static_cast<off_t>(rec->Pos), static_cast<off_t>(rec->OldEnd), newEnd))
        expected += piece.second <= rec->OldEnd ? 1 : 0;
    if (pieces != expected)
        return false;
    rec->OldPieces.assign(static_cast<size_t>(pieces), 0);
    for (uint64_t& h : rec->OldPieces)
        r.Get(h);
    return r.AtEnd();
}

std::string TailRewriteRecordPath(const std::string& path)
{
    std::string name = NameOf(path);
    if (name.size() > kMaxBaseInRecordName) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        name = name.substr(0, kMaxBaseInRecordName) + "~" + hash;
    }
    const std::string folder = FolderOf(path);
    return (path.find('/') == std::string::npos ? std::string() : folder + "/") + "." + name + ".sv-tail";
}

std::string TailRewriteFileOfRecord(std::string_view recordName)
{
    constexpr std::string_view kSuffix = ".sv-tail";
    if (recordName.size() <= kSuffix.size() + 1 || recordName[0] != '.' ||
        recordName.substr(recordName.size() - kSuffix.size()) != kSuffix)
        return std::string();
    const std::string_view file = recordName.substr(1, recordName.size() - 1 - kSuffix.size());
    if (file.size() == kMaxBaseInRecordName + 17 && file[kMaxBaseInRecordName] == '~')
        return std::string();
    return std::string(file);
}

bool RewriteFileTail(int fd, const std::string& path, off_t pos, std::string_view tail, std::string* err,
                     TFileSyscalls& sys)
{
    // The record's own TReplaceFile cleans the folder before it writes.
    const TTailLock lock(fd, kTailLockWaitMs);
    if (!lock.Ok()) {
        SetErr(err, "The file is being written by another program of ours; try again");
        return false;
    }
    std::string record;
    if (!MakeTailRewriteRecord(fd, pos, tail, &record)) {
        SetErr(err, errno == EINVAL ? std::string("The tag's place lies beyond the end of the file")
                                    : SystemErrorText("Unable to read the file", errno ? errno : EIO));
        return false;
    }
    const std::string recordPath = TailRewriteRecordPath(path);
    {
        std::string found;
        if (ReadWholeRecord(recordPath, found) && !IsOurRecord(found)) {
            SetErr(err, "A file of another program has the name of the tag's recovery copy: " + recordPath);
            return false;
        }
    }
    const std::string entry = IndexEntryPath(path);
    WriteIndexEntry(entry, path);
    {
        TReplaceFile keep(recordPath, sys);
        // The record changes nothing of the file: a Cancel is answered
        // below, once it is durable and before the file is touched.
        keep.KeepOutOfSaveCancel();
        std::string recordErr;
        if (!keep.Open(&recordErr) || !keep.Write(record, &recordErr) || !keep.Commit(&recordErr)) {
            if (keep.Renamed())
                ::unlink(recordPath.c_str()); // in place but not surely durable: not relied on
            RemoveIndexEntry(entry);
            SetErr(err, "Unable to keep a recovery copy of the new tag beside the file (" + recordErr + ")");
            return false;
        }
    }
    if (!SaveMayChangeFile()) {
        ::unlink(recordPath.c_str());
        RemoveIndexEntry(entry);
        SetErr(err, kSaveCancelledText);
        return false;
    }
    TPatchFile patch(fd, sys);
    patch.Write(pos, tail);
    patch.SetLength(pos + static_cast<off_t>(tail.size()));
    std::string patchErr;
    const bool written = patch.Apply(&patchErr);
    // Failed with the old tail back in place: the record must not be
    // replayed later. Failed without: the record finishes it later.
    if (written || !patch.LeftChanged()) {
        ::unlink(recordPath.c_str());
        RemoveIndexEntry(entry);
    }
    if (!written)
        SetErr(err, patchErr);
    return written;
}

void CompleteTailRewrite(const std::string& path)
{
    ReplayTailRecord(path);
}

void SetTailRewriteIndexFolder(const std::string& folder)
{
    std::lock_guard l(gIndexLock);
    gIndexFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void SetTailReplayHook(void (*hook)(const std::string& path))
{
    gReplayHook.store(hook);
}

int CompletePendingTailRewrites(int recordWaitMs, int totalWaitMs)
{
    std::string folder;
    {
        std::lock_guard l(gIndexLock);
        folder = gIndexFolder;
    }
    if (folder.empty())
        return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    constexpr std::string_view kSuffix = ".pending";
    std::vector<std::string> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
            entries.push_back(folder + std::string(name));
    }
    ::closedir(dir);
    const auto start = std::chrono::steady_clock::now();
    int pending = 0;
    for (const std::string& entry : entries) {
        std::string path;
        const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                static_cast<size_t>(st.st_size) <= kMaxIndexEntrySize) {
                path.assign(static_cast<size_t>(st.st_size), '\0');
                if (!ReadFullyAt(fd, path.data(), path.size(), 0))
                    path.clear();
            }
            ::close(fd);
        }
        // An entry that names no absolute path is one that a kill cut short
        // while it was written: its record, if any, waits beside its file.
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
            ::unlink(entry.c_str());
            continue;
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const int left = totalWaitMs - static_cast<int>(spent.count());
        if (left <= 0) {
            ++pending;
            FileCareLog("Kept the unfinished tag rewrite of " + path +
                        " for a later start: the files before it took all the time a start may wait");
            continue;
        }
        // The file may lie on a share that does not answer: the record is
        // completed on a worker, which finishes it alone when the share
        // answers again (the entry goes then).
        struct TOutcome {
            TReplay Result = TReplay::Kept;
            std::string Why;
        };
        auto outcome = std::make_shared<TOutcome>();
        const bool inTime = RunWithDeadline(
            [entry, path, outcome] {
                outcome->Result = ReplayTailRecord(path, &outcome->Why);
                if (outcome->Result != TReplay::Kept)
                    ::unlink(entry.c_str());
            },
            std::min(recordWaitMs, left));
        if (!inTime) {
            ++pending;
            FileCareLog("Kept the unfinished tag rewrite of " + path +
                        " for a later start: the file does not answer (it is finished as soon as it does)");
        } else if (outcome->Result == TReplay::Kept) {
            ++pending;
            FileCareLog("Kept the unfinished tag rewrite of " + path + " for a later start: " + outcome->Why);
        }
    }
    return pending;
}
