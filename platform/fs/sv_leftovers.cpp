#include "platform/fs/sv_leftovers.h"

#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_safereplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

// Longer than the moment between a writer closing its file and renaming it.
constexpr time_t kMinAgeSeconds = 5;
// Room for the marker within NAME_MAX.
constexpr size_t kMaxBaseInName = 200;
constexpr std::string_view kMarker = ".sv-";
constexpr size_t kRandomLen = 8;
constexpr size_t kCheckLen = 6;
constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kCharCount = sizeof kChars - 1;

std::atomic<TFileCareLog> gLog{nullptr};

// The six letters that tie a name's parts together.
std::string CheckCode(std::string_view base, std::string_view pid, std::string_view random)
{
    uint64_t h = kFnv1aBasis;
    for (std::string_view part : {std::string_view("sonvero write"), base, pid, random}) {
        h = Fnv1a(part, h);
        h = Fnv1a(std::string_view("\0", 1), h);
    }
    std::string code;
    for (size_t i = 0; i < kCheckLen; ++i) {
        code += kChars[h % kCharCount];
        h /= kCharCount;
    }
    return code;
}

std::string RandomPart()
{
    unsigned char raw[kRandomLen];
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // No randomness yet: the clock and the process; O_EXCL settles the rest.
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t v = static_cast<uint64_t>(ts.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(::getpid()) << 20 ^
                     static_cast<uint64_t>(ts.tv_sec);
        for (unsigned char& c : raw) {
            c = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
            v *= 0x9E3779B97F4A7C15ull;
        }
    }
    std::string s;
    for (unsigned char c : raw)
        s += kChars[c % kCharCount];
    return s;
}

bool AllOf(std::string_view s, bool (*pred)(char))
{
    for (char c : s)
        if (!pred(c))
            return false;
    return !s.empty();
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsCodeChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z');
}

// The writing process a leftover's name names; 0 when it is no such name.
pid_t WriterOf(std::string_view name)
{
    if (name.size() < 2 || name[0] != '.')
        return 0;
    const size_t at = name.rfind(kMarker);
    if (at == std::string_view::npos || at < 2)
        return 0;
    const std::string_view base = name.substr(1, at - 1);
    const std::string_view rest = name.substr(at + kMarker.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash > 10)
        return 0;
    const std::string_view pid = rest.substr(0, dash);
    const std::string_view code = rest.substr(dash + 1);
    if (!AllOf(pid, IsDigit) || code.size() != kRandomLen + kCheckLen || !AllOf(code, IsCodeChar) ||
        code.substr(kRandomLen) != CheckCode(base, pid, code.substr(0, kRandomLen)))
        return 0;
    const long long n = std::strtoll(std::string(pid).c_str(), nullptr, 10);
    return n > 0 && n <= INT32_MAX ? static_cast<pid_t>(n) : 0;
}

bool ProcessGone(pid_t pid)
{
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes path when it is an unlocked regular file whose writer is gone (or
// has left it alone long enough); the name is checked again under the lock,
// so a file that a writer renamed into place meanwhile is never hit.
bool RemoveIfAbandoned(const std::string& path, pid_t writer)
{
    // A link by such a name to the open database is never opened.
    if (IsOpenRefused(path.c_str()))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st {};
    struct stat named {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        (ProcessGone(writer) || ::time(nullptr) - st.st_ctime >= kMinAgeSeconds) &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    if (removed)
        FileCareLog("Removed " + path + " (" + std::to_string(static_cast<long long>(st.st_size)) +
                    " bytes), the unfinished copy of a write that was cut short");
    return removed;
}

struct TCleaned {
    int Removed = 0;
    // Files of ours left in place: a writer still at work, a record that
    // waits. The folder's time does not change when such a writer dies.
    int Kept = 0;
};

TCleaned CleanFolder(const std::string& folder)
{
    TCleaned r;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return r;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        if (const pid_t writer = WriterOf(name)) {
            if (RemoveIfAbandoned(prefix + std::string(name), writer))
                ++r.Removed;
            else
                ++r.Kept;
            continue;
        }
        // A record whose writer is gone is finished, or dropped when it no
        // longer fits its file (a shortened long name waits for its file's
        // next reader). A writer at work holds its file's lock, and the
        // record is then left alone.
        const std::string file = TailRewriteFileOfRecord(name);
        if (!file.empty()) {
            const std::string record = prefix + std::string(name);
            CompleteTailRewrite(prefix + file);
            struct stat st {};
            if (::lstat(record.c_str(), &st) == 0)
                ++r.Kept;
        }
    }
    ::closedir(dir);
    return r;
}

} // namespace

void SetFileCareLog(TFileCareLog log)
{
    gLog.store(log);
}

void FileCareLog(const std::string& line)
{
    if (const TFileCareLog log = gLog.load())
        log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

int CreateWriteTemp(const std::string& folder, std::string_view base, mode_t mode, std::string* path)
{
    const std::string_view shortBase = base.substr(0, kMaxBaseInName);
    const std::string pid = std::to_string(static_cast<long long>(::getpid()));
    int code = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string random = RandomPart();
        std::string name = folder;
        if (name.empty() || name.back() != '/')
            name += '/';
        name += '.';
        name += shortBase;
        name += kMarker;
        name += pid + '-' + random + CheckCode(shortBase, pid, random);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            code = errno;
            if (code == EEXIST)
                continue;
            break;
        }
        // A cleaner that found the file before the lock has it now, or has
        // removed it: this one is lost, take another name. (A file system
        // without flock writes without the lock.)
        struct stat own {};
        struct stat named {};
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR);
        if (locked && ::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
            own.st_ino == named.st_ino) {
            *path = std::move(name);
            return fd;
        }
        ::close(fd);
        code = EEXIST;
    }
    errno = code;
    return -1;
}

uint64_t Fnv1a(std::string_view data, uint64_t h)
{
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool IsWriteLeftoverName(std::string_view name)
{
    return WriterOf(name) != 0;
}

int RemoveWriteLeftovers(const std::string& folder)
{
    return CleanFolder(folder).Removed;
}

void CleanFolderBeforeWrite(const std::string& folder)
{
    struct TSeen {
        dev_t Dev;
        ino_t Ino;
        struct timespec MTime;
    };
    static std::mutex lock;
    static std::map<std::string, TSeen> seen;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return;
    {
        std::lock_guard l(lock);
        const auto it = seen.find(folder);
        if (it != seen.end() && it->second.Dev == st.st_dev && it->second.Ino == st.st_ino &&
            it->second.MTime.tv_sec == st.st_mtim.tv_sec && it->second.MTime.tv_nsec == st.st_mtim.tv_nsec)
            return;
    }
    const TCleaned cleaned = CleanFolder(folder);
    // Remembered only when nothing of ours was left and the folder's time is
    // surely past (a file created in the same tick of the clock would not
    // change it).
    if (cleaned.Kept > 0 || ::time(nullptr) - st.st_mtime < 2)
        return;
    std::lock_guard l(lock);
    if (seen.size() >= 1024)
        seen.clear();
    seen[folder] = TSeen{st.st_dev, st.st_ino, st.st_mtim};
}
