#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace svtest {

// Built with ThreadSanitizer: tests that it cannot follow skip, saying why.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Called by the test mains so that the process support of
// sv_tsanprocess.cpp is linked into every test program.
void LinkTestProcessSupport();

// Called by the test mains: with SONVERO_TEST_TIME_LIMIT=<seconds> set (ctest
// sets it), a test that runs longer ends the process, naming the test. The
// timer is a signal of the process's own (SIGRTMIN + 4).
void LimitEachTestsTime();

// Runs the main thread's event loop until pred() holds or the time runs out.
// Returns the last value of pred().
bool PumpEventsUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Runs a program (found on PATH) to its end and gives its standard output;
// *exitCode gets its exit code: 127 when it could not be started, -1 when
// it was killed or could not be forked. It runs with fork and exec, not
// QProcess: Qt 6.4 starts children with vfork, which ThreadSanitizer cannot
// follow (the calling thread's locks become invisible to it afterwards, and
// every later hand-over to a thread looks like a race).
QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode = nullptr);

// Whole file as bytes; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& data);

// A program folder of the staged files of stage (the build's program folder)
// in folder (created), portable (no
// uid.ini, no settings), so that a program started from it keeps its
// settings where the test puts them. The program itself is a hard link (a
// copy where links cannot be made): it takes its program folder from its own
// path. Gives folder with a trailing '/'.
QString MakeProgramFolder(const QString& stage, const QString& folder, const QString& program);

// A fresh temporary folder per test, removed afterwards. XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR point below it for the test's duration,
// so nothing a test does reaches the real user's folders.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString Path(const QString& relative = QString()) const;

    QTemporaryDir tempDir_;

private:
    QByteArray savedDataHome_, savedConfigHome_, savedRuntimeDir_;
};

} // namespace svtest
