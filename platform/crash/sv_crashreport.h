#pragma once

// The crash reporter: a handler for the fatal signals (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) that builds a report text with a backtrace, writes
// it to the report file, hands it to the program's callback and then lets the
// signal end the process as it would have without the handler (default
// action, so core dumps and the exit status stay as they were).
//
// The handler runs on the thread that failed; on the thread that installed it
// it runs on an alternate signal stack, so a stack overflow there is
// reported too. It allocates while it builds the text,
// which a broken heap may not survive; the report file is written first with
// plain system calls so the report is most likely to reach the disk. A second
// fatal signal while a report is being built ends the process at once.
//
// Thread rules: InstallCrashHandler, SetCrashReportFile and
// SetCrashReportCallback on the main thread at start-up, before worker
// threads exist. The callback is called on the failing thread: it must touch
// nothing but its own data, and an exception it throws is swallowed.

#include <QString>

#include <functional>

// Receives the full report text.
using TCrashReportCallback = std::function<void(const QString& reportText)>;

// Installs the handler for the fatal signals (again: no effect). reportFile
// may be empty (no file; the callback still runs).
void InstallCrashHandler(const QString& reportFile = QString());
// Restores the handlers that were in place before InstallCrashHandler.
void UninstallCrashHandler();
bool CrashHandlerInstalled();

void SetCrashReportFile(const QString& reportFile);
// Called once the complete report is built; an empty callback removes it.
void SetCrashReportCallback(TCrashReportCallback callback);

// The report text for a signal: a header with the program, the signal's name
// and number, the fault address (when not null), the process and thread ids
// and the time, then "Backtrace:" and one line per frame of the calling
// thread's stack (symbol names where the binary has them). Usable outside a
// handler too (tests, logs).
QString BuildCrashReport(int signalNumber, const void* faultAddress = nullptr);

// The signal's short name ("SIGSEGV"); "signal %d" for others.
QString CrashSignalName(int signalNumber);
