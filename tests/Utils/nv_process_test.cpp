/*
 * Runs real programs to check how they are started, waited for and ended. StartProcess returns an
 * error text, empty when there is none, and fills a handle; TProcess::Start returns the handle
 * itself and can report an error number. The handle then gives the exit code or the ending signal
 * and can be waited on from several threads at once. Other tests check that arguments pass without
 * a shell reading them, that open descriptors stay behind, and that StartProgramThrd works without
 * a handle.
 */
#include "Utils/nv_utils.h"
#include "platform/fs/sv_process.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kProcessWaitMs = 60000;

class ProcessTest : public svtest::TempDirTest {};

TEST_F(ProcessTest, BlankProgramStartsNothing)
{
    for (const QString& program : {QString(), QStringLiteral("   ")}) {
        TProcessHandle handle;
        // A blank name counts as nothing to do, not as an error: the text is empty and the handle
        // stays null. A caller therefore cannot take an empty text as proof that a process exists.
        EXPECT_EQ(StartProcess(program, {}, &handle), QString());
        EXPECT_FALSE(handle);
    }
}

TEST_F(ProcessTest, MissingProgramGivesTheSystemMessage)
{
    // One name is a full path and the other has to be searched for on PATH; both must end in the
    // same message.
    for (const QString& program :
         {Path("no-such-program"), QStringLiteral("sonvero-no-such-program-on-path")}) {
        TProcessHandle handle;
        EXPECT_EQ(StartProcess(program, {QStringLiteral("x")}, &handle), QStringLiteral("No such file or directory"))
            << program.toStdString();
        EXPECT_FALSE(handle);
    }
    int code = 0;
    QString text;
    // This form signals failure by a null handle and gives the error number through the last
    // argument.
    EXPECT_FALSE(TProcess::Start(Path("no-such-program"), {}, &text, &code));
    EXPECT_EQ(code, ENOENT);
}

// Every argument reaches the program as one argv element, whatever it holds,
// and a program path with blanks, quotes and ';' is only a path.
TEST_F(ProcessTest, ArgumentsArriveUnchanged)
{
    // The link gives /bin/sh a name that a shell would split into two commands.
    const QString program = Path("my \"prog\"; touch pwned");
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), program));
    const QString out = Path("out.txt");
    // If a shell read any of these, "touch pwned" would leave a file behind. The empty string is
    // there because it must survive as an argument of its own.
    const QStringList args = {QStringLiteral("a b"),       QStringLiteral("\"quoted\""),
                              QStringLiteral("x; touch pwned"), QStringLiteral("$(touch pwned)"),
                              QStringLiteral("'single'"),  QString(),
                              QString::fromUtf8("\xC3\xA9t\xC3\xA9")};
    // sh -c SCRIPT NAME ARGS...: the script prints each of "$@" on a line.
    QStringList shArgs = {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$@\" > \"$0\""), out};
    // With sh -c the first word after the script becomes $0, here the output path, so "$@" holds
    // exactly args.
    shArgs += args;

    TProcessHandle handle;
    ASSERT_EQ(StartProcess(program, shArgs, &handle), QString());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->Wait(kProcessWaitMs));
    EXPECT_EQ(handle->ExitCode(), 0);
    // Seven arguments give seven lines, the empty one among them as a blank line.
    EXPECT_EQ(QString::fromUtf8(svtest::ReadFileBytes(out)), args.join('\n') + '\n');
    EXPECT_FALSE(QFileInfo::exists(Path("pwned")));
    // The child may run in the current folder instead of the test's own, so a stray file is looked
    // for in both.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));
}

TEST_F(ProcessTest, ExitCodeOfAFinishedProgram)
{
    TProcessHandle handle;
    ASSERT_EQ(StartProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, &handle),
              QString());
    ASSERT_TRUE(handle->Wait(kProcessWaitMs));
    EXPECT_TRUE(handle->HasExited());
    EXPECT_EQ(handle->ExitCode(), 3);
    // A normal exit has no signal; ExitCode() and ExitSignal() tell the two kinds of ending apart.
    EXPECT_EQ(handle->ExitSignal(), 0);
    // Once reaped, the pid may belong to someone else: no more signals.
    EXPECT_FALSE(handle->Terminate());
    EXPECT_FALSE(handle->Kill());
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateFromAnotherThreadEndsIt)
{
    TProcessHandle handle = TProcess::Start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->Wait(50));
    // A wait of 0 only asks for the state and returns at once.
    EXPECT_FALSE(handle->Wait(0));
    EXPECT_FALSE(handle->HasExited());
    // -1 stands for "no exit code", both while the program runs and, further down, after a signal
    // ended it.
    EXPECT_EQ(handle->ExitCode(), -1);

    // Several threads wait without limit while another one terminates.
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (handle->Wait())
                ++ended;
        });
    std::atomic<bool> terminated{false};
    // Joined before the waiters, so terminated is set by the time it is read. The request must get
    // through although three threads are inside Wait().
    std::thread([&] { terminated = handle->Terminate(); }).join();
    for (auto& w : waiters)
        w.join();

    EXPECT_TRUE(terminated.load());
    EXPECT_EQ(ended.load(), 3);
    EXPECT_TRUE(handle->Wait(0));
    // A program ended by a signal has no exit code of its own, so the signal is the thing to look
    // at.
    EXPECT_EQ(handle->ExitSignal(), SIGTERM);
    EXPECT_EQ(handle->ExitCode(), -1);
    EXPECT_FALSE(handle->Terminate());
}

TEST_F(ProcessTest, DescriptorsAreNotInherited)
{
    // Opened without close-on-exec on purpose: the start itself must not
    // pass it on.
    const int held = ::open(QFile::encodeName(Path("held.txt")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    const QString out = Path("fds.txt");
    // The shell writes where each of its descriptors points.
    TProcessHandle handle;
    // $$ is the shell's own pid, so the links under /proc name whatever it holds open. An
    // inherited descriptor would show up as a path ending in held.txt.
    ASSERT_EQ(StartProcess(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("readlink /proc/$$/fd/* > \"$0\""), out}, &handle),
              QString());
    ASSERT_TRUE(handle->Wait(kProcessWaitMs));
    ::close(held);
    EXPECT_FALSE(svtest::ReadFileBytes(out).contains("held.txt")) << svtest::ReadFileBytes(out).constData();
}

TEST_F(ProcessTest, StartProgramThrdRunsTheProgramInTheBackground)
{
    const QString out = Path("thrd.txt");
    StartProgramThrd(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran > \"$0\""), out});
    // The call gives back neither handle nor result, so the file is the evidence. Its content is
    // compared, not its existence, because the shell creates it empty before echo writes.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return svtest::ReadFileBytes(out) == "ran\n"; }, kProcessWaitMs));
    // A missing program on the worker is dropped quietly.
    StartProgramThrd(Path("missing"), {});
}

} // namespace
