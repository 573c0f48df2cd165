/*
 * Starts a child with posix_spawnp and learns of its end by polling waitpid. Start hands out the
 * handle; Wait, HasExited, Terminate and Kill go through TryReapLocked, which collects the child
 * once and stores its status for ExitCode and ExitSignal. FLock guards FReaped and the status, and
 * the methods with Locked in their names expect the caller to hold it.
 */
#include "platform/fs/sv_process.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

QString SystemErrorText(int errorCode)
{
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be buf.
    const char* text = strerror_r(errorCode, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

TProcessHandle TProcess::Start(const QString& program, const QStringList& args, QString* errorText, int* errorCode)
{
    auto fail = [&](int err) -> TProcessHandle {
        if (errorText)
            *errorText = SystemErrorText(err);
        if (errorCode)
            *errorCode = err;
        return nullptr;
    };
    if (program.isEmpty())
        return fail(ENOENT);

    std::vector<QByteArray> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        storage.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    // These pointers lead into storage, which must stay alive and unchanged until posix_spawnp
    // returns.
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // No descriptor of ours leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Worker threads may block signals and the program may ignore SIGPIPE;
    // the child starts with neither.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Ignored signals stay ignored across exec, and an ignored SIGCHLD would make the child's own
    // waits for its children fail.
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error code itself, so errno is not consulted.
    if (rc != 0)
        return fail(rc);
    return TProcessHandle(new TProcess(pid));
}

TProcess::~TProcess()
{
    std::lock_guard lock(FLock);
    if (TryReapLocked())
        return;
    // The thread may outlive this object, so it gets a copy of the number and no access to the
    // members.
    const pid_t pid = FPid;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool TProcess::TryReapLocked()
{
    if (FReaped)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(FPid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    FReaped = true;
    if (r == FPid) {
        if (WIFEXITED(status))
            FExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            FExitSignal = WTERMSIG(status);
    }
    // r < 0 (ECHILD): someone else reaped it; the status is unknown.
    return true;
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 20 ms, and holds the lock only during a check, so
// another thread can still signal the child. With a timeout of 10 the sleeps are about 1, 2, 4 and
// 3, followed by a last check; 0 checks once without sleeping.
bool TProcess::Wait(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (TryReapLocked())
                return true;
        }
        if (timeoutMs >= 0) {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        } else {
            std::this_thread::sleep_for(pause);
        }
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool TProcess::HasExited()
{
    std::lock_guard lock(FLock);
    return TryReapLocked();
}

// Check and signal happen under one lock: an ended child keeps its number until it is reaped, so
// kill cannot reach a new process with the same one.
bool TProcess::SignalLocked(int sig)
{
    if (TryReapLocked())
        return false;
    return ::kill(FPid, sig) == 0;
}

bool TProcess::Terminate()
{
    std::lock_guard lock(FLock);
    return SignalLocked(SIGTERM);
}

bool TProcess::Kill()
{
    std::lock_guard lock(FLock);
    return SignalLocked(SIGKILL);
}

// Reads the stored status without polling, so an ended child still gives -1 until another call has
// reaped it. A child ended by a signal gives -1 too.
int TProcess::ExitCode() const
{
    std::lock_guard lock(FLock);
    return FReaped ? FExitCode : -1;
}

int TProcess::ExitSignal() const
{
    std::lock_guard lock(FLock);
    return FReaped ? FExitSignal : 0;
}
