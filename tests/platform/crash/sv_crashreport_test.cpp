#include "platform/crash/sv_crashreport.h"

#include "tests/support/sv_testenv.h"

#include <QFile>

#include <csignal>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Made before any test runs, so it goes after the crash handler's state at
// the program's end: an abort from here is a fatal signal after the statics.
bool GAbortAtExit = false;
struct TAbortAtExit {
    ~TAbortAtExit()
    {
        if (GAbortAtExit)
            std::abort();
    }
} GAbortGuard;

QString ReadText(const QString& path)
{
    return QString::fromUtf8(svtest::ReadFileBytes(path));
}

// Frames named in the backtrace must include the function that failed.
[[gnu::noinline]] void FailInNamedFrame(int sig)
{
    raise(sig);
}

struct TCrashCase {
    int Signal;
    const char* Name;
};

class CrashReportTest : public svtest::TempDirTest, public ::testing::WithParamInterface<TCrashCase> {};
using CrashReportEndTest = svtest::TempDirTest;

TEST_P(CrashReportTest, FatalSignalWritesReportAndCallsCallbackThenDies)
{
    // Forked in place: the child must write into this test's temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const TCrashCase c = GetParam();
    const QString reportFile = Path(QStringLiteral("report.txt"));
    const QString callbackFile = Path(QStringLiteral("callback.txt"));

    EXPECT_EXIT(
        {
            InstallCrashHandler(reportFile);
            SetCrashReportCallback([callbackFile](const QString& text) {
                QFile f(callbackFile);
                if (f.open(QIODevice::WriteOnly))
                    f.write(text.toUtf8());
            });
            FailInNamedFrame(c.Signal);
        },
        ::testing::KilledBySignal(c.Signal), "");

    const QString report = ReadText(reportFile);
    EXPECT_TRUE(report.contains(QStringLiteral("Signal: %1 (%2)").arg(QLatin1String(c.Name)).arg(c.Signal)))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Backtrace:")));
    EXPECT_TRUE(report.contains(QStringLiteral("  # 0 ")));
    // The callback gets the same complete text that went to the file.
    EXPECT_EQ(ReadText(callbackFile), report);
}

// A fatal signal at the very end, after the handler's state has gone (a
// sanitizer's leak report does that), ends the program as it would without
// the handler, instead of running the handler over freed memory.
TEST_F(CrashReportEndTest, AFatalSignalAfterTheStaticsHaveGoneEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString reportFile = Path(QStringLiteral("report.txt"));
    // The handler would say it writes a report, to a path it no longer has.
    EXPECT_EXIT(
        {
            InstallCrashHandler(reportFile);
            GAbortAtExit = true;
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::Not(::testing::HasSubstr("Fatal signal")));
    EXPECT_FALSE(QFile::exists(reportFile));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReportTest,
                         ::testing::Values(TCrashCase{SIGSEGV, "SIGSEGV"}, TCrashCase{SIGABRT, "SIGABRT"},
                                           TCrashCase{SIGFPE, "SIGFPE"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class CrashReportDirTest : public svtest::TempDirTest {};

TEST_F(CrashReportDirTest, ThrowingCallbackStillEndsWithTheSignalAndKeepsTheFile)
{
    // Forked in place: the child must write into this test's temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString reportFile = Path(QStringLiteral("report.txt"));
    EXPECT_EXIT(
        {
            InstallCrashHandler(reportFile);
            SetCrashReportCallback([](const QString&) { throw 42; });
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(ReadText(reportFile).contains(QStringLiteral("SIGSEGV")));
}

TEST_F(CrashReportDirTest, UnwritableReportFileStillCallsCallback)
{
    // Forked in place: the child must write into this test's temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString reportFile = Path(QStringLiteral("missing/folder/report.txt"));
    const QString callbackFile = Path(QStringLiteral("callback.txt"));
    EXPECT_EXIT(
        {
            InstallCrashHandler(reportFile);
            SetCrashReportCallback([callbackFile](const QString& text) {
                QFile f(callbackFile);
                if (f.open(QIODevice::WriteOnly))
                    f.write(text.toUtf8());
            });
            raise(SIGABRT);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_FALSE(QFile::exists(reportFile));
    EXPECT_TRUE(ReadText(callbackFile).contains(QStringLiteral("SIGABRT")));
}

TEST(CrashReport, InstallAndUninstallRestoreThePreviousHandler)
{
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    InstallCrashHandler();
    EXPECT_TRUE(CrashHandlerInstalled());
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(reinterpret_cast<void*>(during.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    UninstallCrashHandler();
    EXPECT_FALSE(CrashHandlerInstalled());
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
}

TEST(CrashReport, ReportNamesSignalAddressAndFrames)
{
    int x = 0;
    const QString r = BuildCrashReport(SIGBUS, &x);
    EXPECT_TRUE(r.contains(QStringLiteral("Signal: SIGBUS (%1)").arg(SIGBUS)));
    EXPECT_TRUE(r.contains(QStringLiteral("Address: 0x%1").arg(quintptr(&x), 0, 16)));
    EXPECT_TRUE(r.contains(QStringLiteral("Backtrace:\n  # 0 ")));
    EXPECT_EQ(CrashSignalName(77), QStringLiteral("signal 77"));
}

} // namespace
