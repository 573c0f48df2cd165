#include "bench/sv_slowfolder.h"

#include <QByteArray>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

// The C library's declarations stay out of this unit: the stand-ins below
// define the same symbols.
struct stat;
struct stat64;
struct statx;

namespace svslow {

namespace {

std::atomic<bool> GArmed{false};
// Makes calls of Arm take turns. Wait does not take it, so a sleeping file call never holds up
// another thread.
std::mutex GLock;
QByteArray GPrefix; // under GLock while not armed; read-only while armed
std::atomic<int> GDelayMs{0};
pthread_t GArmingThread;
std::atomic<long> GGuiCalls{0};
std::atomic<long long> GGuiWaitMs{0};

// The path is compared byte by byte as the caller wrote it: with the prefix "/tmp/slow",
// "/tmp/slow/a.mp3" agrees in the first 9 bytes and waits, while a relative name for the same file
// does not. An empty prefix matches each path that is not null.
void Wait(const char* path)
{
    // The flag must be tested first: the acquire load pairs with the release store in Arm, and
    // without it the prefix and thread id read further on could be half written.
    if (!GArmed.load(std::memory_order_acquire) || !path ||
        std::strncmp(path, GPrefix.constData(), size_t(GPrefix.size())) != 0)
        return;
    const int ms = GDelayMs.load();
    if (pthread_equal(pthread_self(), GArmingThread)) {
        ++GGuiCalls;
        // Adds the delay asked for, not a measured time: three calls at 200 ms make 600.
        GGuiWaitMs += ms;
    }
    // usleep takes microseconds, so 250 ms becomes 250000.
    usleep(useconds_t(ms) * 1000);
}

template <class F>
F Real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Leaves the counts as they are; call ResetCounts as well to start a measurement from zero.
void Arm(const QString& AFolder, int ADelayMs)
{
    std::lock_guard lock(GLock);
    GPrefix = AFolder.toLocal8Bit();
    GDelayMs = ADelayMs;
    GArmingThread = pthread_self();
    // Has to stay the last store: a thread that sees true here also sees the prefix, the delay and
    // the thread id written before it.
    GArmed.store(true, std::memory_order_release);
}

// Calls that test the flag later go straight through; one that is already sleeping finishes its
// wait.
void Disarm()
{
    GArmed.store(false, std::memory_order_release);
}

long GuiThreadCalls()
{
    return GGuiCalls.load();
}

long long GuiThreadWaitMs()
{
    return GGuiWaitMs.load();
}

// The two counts are cleared one after the other, so a call on the arming thread must not run in
// between if they are to agree.
void ResetCounts()
{
    GGuiCalls = 0;
    GGuiWaitMs = 0;
}

} // namespace svslow

using svslow::Real;
using svslow::Wait;

extern "C" {

// The name serves both as the symbol defined and, as a string, as the one looked up, so it must be
// spelled exactly as the C library exports it. The static pointer is resolved on the first call of
// each function and kept.
#define SV_SLOW_PATH_CALL(ret, name, params, args, path)                                                         \
    ret name params                                                                                              \
    {                                                                                                            \
        static const auto real = Real<ret(*) params>(#name);                                                    \
        Wait(path);                                                                                              \
        return real args;                                                                                        \
    }

// The last macro argument picks the path to compare. For the calls that also take a directory
// descriptor, the descriptor is passed on but plays no part in the match.
SV_SLOW_PATH_CALL(int, stat, (const char* p, struct stat* b) noexcept, (p, b), p)
SV_SLOW_PATH_CALL(int, stat64, (const char* p, struct stat64* b) noexcept, (p, b), p)
SV_SLOW_PATH_CALL(int, lstat, (const char* p, struct stat* b) noexcept, (p, b), p)
SV_SLOW_PATH_CALL(int, lstat64, (const char* p, struct stat64* b) noexcept, (p, b), p)
SV_SLOW_PATH_CALL(int, fstatat, (int d, const char* p, struct stat* b, int f) noexcept, (d, p, b, f), p)
SV_SLOW_PATH_CALL(int, fstatat64, (int d, const char* p, struct stat64* b, int f) noexcept, (d, p, b, f), p)
SV_SLOW_PATH_CALL(int, statx, (int d, const char* p, int f, unsigned m, struct statx* b) noexcept,
                  (d, p, f, m, b), p)
SV_SLOW_PATH_CALL(FILE*, fopen, (const char* p, const char* m), (p, m), p)
SV_SLOW_PATH_CALL(FILE*, fopen64, (const char* p, const char* m), (p, m), p)
SV_SLOW_PATH_CALL(int, __open_2, (const char* p, int f), (p, f), p)
SV_SLOW_PATH_CALL(int, __open64_2, (const char* p, int f), (p, f), p)

#undef SV_SLOW_PATH_CALL

// open and openat read a mode only with O_CREAT or O_TMPFILE (the values of
// Linux on x86-64 and arm64: <fcntl.h> would declare the functions defined
// here).
namespace {
constexpr int kCreat = 0100;
// Has two bits set, so ModeOf compares against the whole value; a test for nonzero would also
// accept flags that share just one of them.
constexpr int kTmpFile = 020200000;

// Reading a variadic argument the caller did not pass is undefined, so the flags decide whether
// there is one. Without it the result is 0, which the real function ignores.
unsigned ModeOf(int flags, va_list ap)
{
    return (flags & kCreat) || (flags & kTmpFile) == kTmpFile ? va_arg(ap, unsigned) : 0u;
}
} // namespace

// The mode is taken out before the wait and always passed on as a third argument, since a variadic
// call cannot be forwarded as it came.
#define SV_SLOW_OPEN(name)                                                                                     \
    int name(const char* p, int f, ...)                                                                          \
    {                                                                                                            \
        static const auto real = Real<int (*)(const char*, int, ...)>(#name);                                    \
        va_list ap;                                                                                              \
        va_start(ap, f);                                                                                         \
        const unsigned mode = ModeOf(f, ap);                                                                     \
        va_end(ap);                                                                                              \
        Wait(p);                                                                                                 \
        return real(p, f, mode);                                                                                 \
    }

#define SV_SLOW_OPENAT(name)                                                                                   \
    int name(int d, const char* p, int f, ...)                                                                   \
    {                                                                                                            \
        static const auto real = Real<int (*)(int, const char*, int, ...)>(#name);                               \
        va_list ap;                                                                                              \
        va_start(ap, f);                                                                                         \
        const unsigned mode = ModeOf(f, ap);                                                                     \
        va_end(ap);                                                                                              \
        Wait(p);                                                                                                 \
        return real(d, p, f, mode);                                                                              \
    }

SV_SLOW_OPEN(open)
SV_SLOW_OPEN(open64)
SV_SLOW_OPENAT(openat)
SV_SLOW_OPENAT(openat64)

#undef SV_SLOW_OPEN
#undef SV_SLOW_OPENAT

} // extern "C"
