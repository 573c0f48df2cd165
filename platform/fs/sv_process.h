#pragma once

// A child program started from a program name and an argument list, never
// through a shell: quotes, blanks or ';' in an argument stay in that argument.
//
// Thread rules: every member may be called from any thread at the same time
// (one lock inside). The child is reaped exactly once, by whichever call sees
// it end first; terminating is refused once it was reaped, so a recycled pid
// is never signalled. Dropping the last reference to a running child does
// not end it: a detached waiter reaps it when it exits.

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include <sys/types.h>

class TProcess;
using TProcessHandle = std::shared_ptr<TProcess>;

class TProcess {
public:
    // Starts program (searched in PATH when it has no '/') with args as
    // argv[1..]. The child inherits the environment and the working folder but
    // no descriptor beyond stdin/stdout/stderr, and gets a clean signal mask.
    // On failure returns null; errorText gets the system's message ("No such
    // file or directory") and errorCode the errno value.
    static TProcessHandle Start(const QString& program, const QStringList& args, QString* errorText = nullptr,
                                int* errorCode = nullptr);

    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    pid_t Pid() const { return FPid; }

    // Waits for the child to end; timeoutMs < 0 waits without limit. True when
    // it has ended (and was reaped).
    bool Wait(int timeoutMs = -1);
    bool HasExited();

    // SIGTERM / SIGKILL. False when the child has already ended.
    bool Terminate();
    bool Kill();

    // The exit status once the child ended normally, else -1.
    int ExitCode() const;
    // The signal that ended the child, 0 when it exited normally or still runs.
    int ExitSignal() const;

private:
    explicit TProcess(pid_t pid) : FPid(pid) {}
    bool TryReapLocked();
    bool SignalLocked(int sig);

    const pid_t FPid;
    mutable std::mutex FLock;
    bool FReaped = false;
    int FExitCode = -1;
    int FExitSignal = 0;
};

// The system's text for an errno value.
QString SystemErrorText(int errorCode);
