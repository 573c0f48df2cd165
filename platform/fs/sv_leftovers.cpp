#include "platform/fs/sv_leftovers.h"

#include "platform/fs/sv_safereplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

namespace {

// Longer than the moment between a writer's create and its lock.
constexpr time_t kMinAgeSeconds = 5;

bool AllAlnum(std::string_view s)
{
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool EndsWithCode(std::string_view name, std::string_view marker, size_t codeLen)
{
    if (name.size() < marker.size() + codeLen)
        return false;
    const size_t at = name.size() - codeLen - marker.size();
    return name.substr(at, marker.size()) == marker && AllAlnum(name.substr(at + marker.size()));
}

// Removes path when it is an unlocked regular file that has rested long
// enough; the name is checked again after the lock, so a file that a writer
// renamed into place meanwhile is never hit.
bool RemoveIfAbandoned(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st {};
    struct stat named {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::time(nullptr) - st.st_mtime >= kMinAgeSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

bool IsWriteLeftoverName(std::string_view name)
{
    // "." + at least one letter of the name + ".sv-" + 8.
    if (name.size() >= 14 && name[0] == '.' && EndsWithCode(name, ".sv-", 8))
        return true;
    return EndsWithCode(name, ".tmp-", 6);
}

int RemoveWriteLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        if (IsWriteLeftoverName(name)) {
            removed += RemoveIfAbandoned(prefix + std::string(name)) ? 1 : 0;
            continue;
        }
        // A record whose writer is gone is finished, or dropped when its file
        // is (a shortened long name waits for its file's next reader).
        const std::string file = TailRewriteFileOfRecord(name);
        struct stat st {};
        const std::string record = prefix + std::string(name);
        if (!file.empty() && ::lstat(record.c_str(), &st) == 0 && ::time(nullptr) - st.st_mtime >= kMinAgeSeconds)
            CompleteTailRewrite(prefix + file);
    }
    ::closedir(dir);
    return removed;
}

void RemoveWriteLeftoversOnce(const std::string& folder)
{
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard l(lock);
        if (!done.insert(folder).second)
            return;
    }
    RemoveWriteLeftovers(folder);
}

void MarkBeingWritten(int fd)
{
    ::flock(fd, LOCK_EX | LOCK_NB);
}
