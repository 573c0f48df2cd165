/*
 * Turns a fatal signal into a text report and then lets that signal end the process. Set-up stores
 * the report file name, the callback and the previous signal actions in one static state object,
 * which CrashHandler reads later on whichever thread failed. The handler gets its text from
 * BuildCrashReport, passes it to the file, standard error and the callback in that order, and
 * finishes in EndWithSignal. An atomic flag sends a second fatal signal straight to that last
 * step. Uninstalling, or the destruction of the state at exit, puts the previous actions back.
 */
#include "platform/crash/sv_crashreport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));
constexpr int kMaxFrames = 128;

struct TCrashState {
    // A fatal signal after the statics have gone (a sanitizer's report at
    // the very end of the program) must meet the previous handlers, not a
    // handler over this freed state and its freed stack.
    ~TCrashState()
    {
        // Previous holds saved actions only after an install; writing it back without one would
        // overwrite handlers that others have set.
        if (!Installed)
            return;
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &Previous[i], nullptr);
        // The kernel still holds the address of AltStack, whose memory is freed right after this
        // body, so the registration has to go first.
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }

    bool Installed = false;
    struct sigaction Previous[kSignalCount];
    // Encoded once outside the handler, so the handler needs no conversion.
    std::string ReportFile;
    TCrashReportCallback Callback;
    std::vector<char> AltStack;
};

TCrashState& State()
{
    static TCrashState s;
    return s;
}

std::atomic<bool> InHandler{false};

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A result of 0 ends the loop too, since retrying without progress could spin for ever
        // inside the handler.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

void WriteReportFile(const QByteArray& text)
{
    const std::string& file = State().ReportFile;
    if (file.empty())
        return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, text.constData(), size_t(text.size()));
    ::close(fd);
}

void EndWithSignal(int sig)
{
    // Back to the default action and re-raise, so the process ends the way
    // the signal would have ended it (exit status, core dump).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The kernel blocks a signal while its handler runs, so without this the raise below would
    // stay pending and not end the process here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Reached only if raise() returns; gives the status a shell shows for a signal death, such as
    // 128 + 11 = 139 for SIGSEGV.
    _exit(128 + sig);
}

void CrashHandler(int sig, siginfo_t* info, void* /*context*/)
{
    // exchange() returns the old value: the first signal sees false and goes on, while a crash
    // inside the report code, or on another thread meanwhile, sees true and ends the process.
    if (InHandler.exchange(true))
        EndWithSignal(sig);

    static const char kHeader[] = "\nFatal signal; writing the crash report\n";
    WriteAll(STDERR_FILENO, kHeader, sizeof(kHeader) - 1);

    const void* addr = nullptr;
    // si_addr has a meaning for these four signals; for an abort() the same bytes of the union
    // hold other data, so the address stays null.
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE))
        addr = info->si_addr;

    try {
        const QString report = BuildCrashReport(sig, addr);
        const QByteArray bytes = report.toUtf8();
        WriteReportFile(bytes);
        WriteAll(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
        if (State().Callback)
            State().Callback(report);
    } catch (...) {
        // The report is best effort; the process ends either way.
    }
    EndWithSignal(sig);
}

} // namespace

QString CrashSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

QString BuildCrashReport(int signalNumber, const void* faultAddress)
{
    QStringList lines;
    QString program;
    if (QCoreApplication::instance())
        program = QCoreApplication::applicationFilePath();
    lines << QStringLiteral("Crash report");
    if (!program.isEmpty())
        lines << QStringLiteral("Program: %1").arg(program);
    const char* description = strsignal(signalNumber);
    lines << QStringLiteral("Signal: %1 (%2) %3")
                 .arg(CrashSignalName(signalNumber))
                 .arg(signalNumber)
                 .arg(QString::fromLocal8Bit(description ? description : ""));
    // An access through a null pointer faults at address 0, so its report has no Address line.
    if (faultAddress)
        lines << QStringLiteral("Address: 0x%1").arg(quintptr(faultAddress), 0, 16);
    lines << QStringLiteral("Process: %1, thread: %2").arg(qint64(getpid())).arg(qint64(syscall(SYS_gettid)));
    lines << QStringLiteral("Time: %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    lines << QString();
    lines << QStringLiteral("Backtrace:");

    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // The result is one malloc'ed block holding both the pointers and the strings, hence the
    // single free() below. It is null when memory runs out; the loop then prints raw addresses.
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        const QString sym = symbols ? QString::fromLocal8Bit(symbols[i])
                                    : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16);
        lines << QStringLiteral("  #%1 %2").arg(i, 2).arg(sym);
    }
    free(symbols);
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

void SetCrashReportFile(const QString& reportFile)
{
    State().ReportFile = reportFile.toLocal8Bit().toStdString();
}

void SetCrashReportCallback(TCrashReportCallback callback)
{
    State().Callback = std::move(callback);
}

void InstallCrashHandler(const QString& reportFile)
{
    TCrashState& s = State();
    // Stands before the Installed check, so a repeated call with a name still changes the report
    // file.
    if (!reportFile.isEmpty())
        SetCrashReportFile(reportFile);
    // A second pass would save CrashHandler itself in Previous, and uninstalling would then
    // restore it instead of the original handlers.
    if (s.Installed)
        return;

    // Warm up backtrace(): its first call may load libgcc, which must not
    // happen for the first time inside the handler.
    void* warm[2];
    backtrace(warm, 2);

    s.AltStack.resize(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t ss {};
    ss.ss_sp = s.AltStack.data();
    ss.ss_size = s.AltStack.size();
    sigaltstack(&ss, nullptr);

    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = CrashHandler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &s.Previous[i]);
    }
    s.Installed = true;
}

void UninstallCrashHandler()
{
    TCrashState& s = State();
    if (!s.Installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &s.Previous[i], nullptr);
    s.Installed = false;
}

bool CrashHandlerInstalled()
{
    return State().Installed;
}
