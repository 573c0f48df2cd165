// Test processes under ThreadSanitizer: QProcess starts programs with a
// vfork-like clone (CLONE_VM | CLONE_VFORK). The child then runs in the
// parent's memory, and the sanitizer's runtime resets its thread state there
// as if in a forked child, so that afterwards it no longer sees the parent's
// synchronisation and reports races on every lock (a limit of the
// sanitizer's clone support). In these builds such a clone becomes a fork,
// which the sanitizer follows; QProcess copes with both (it falls back to
// fork where the kernel has no pidfd). Our own programs start processes with
// posix_spawn and need none of this.

#include "tests/support/sv_testenv.h"

#if defined(__SANITIZE_THREAD__)

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    int* parentTid = va_arg(ap, int*);
    void* tls = va_arg(ap, void*);
    int* childTid = va_arg(ap, int*);
    va_end(ap);
    constexpr int kVfork = CLONE_VM | CLONE_VFORK;
    constexpr int kKnown = kVfork | CLONE_PIDFD | CSIGNAL;
    if ((flags & kVfork) != kVfork || (flags & ~kKnown) != 0 || (flags & CSIGNAL) != SIGCHLD) {
        using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto next = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        return next(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD) && parentTid)
        *parentTid = int(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec, as CLONE_PIDFD gives it
    return pid;
}

#endif

namespace svtest {

void LinkTestProcessSupport() {}

} // namespace svtest
