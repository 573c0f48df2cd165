// Librova's program-wide values without a window: the command line, where
// a profile file lies, and the crash report's file.

#include "librova/core/lv_program.h"

#include "Common/com_settings.h"
#include "tests/librova/lv_testenv.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// One command line and what parsing it must yield. Args leaves out the program name, which the
// test puts in front. Label becomes part of the test's name, so it must be unique and made of
// letters and digits, without spaces.
struct TArgsCase {
    const char* Label;
    QStringList Args;
    // 0 stands both for a switch that is absent and for a value that is refused.
    qint64 Wnd;
    const char* Profile;  // null: the last used profile
};

class CommandLineTest : public LibrovaTest, public ::testing::WithParamInterface<TArgsCase> {};

TEST_P(CommandLineTest, ParsesPlayerWindowAndProfile)
{
    const TArgsCase c = GetParam();
    ParseCommandLine(QStringList{QStringLiteral("librova")} + c.Args);
    EXPECT_EQ(PlayerWnd, c.Wnd);
    // EXPECT_EQ on a null char pointer would not do here, so null selects the check against the
    // default path under UsrDir.
    if (c.Profile)
        EXPECT_EQ(ProfileName, QString::fromUtf8(c.Profile));
    else
        EXPECT_EQ(ProfileName, UsrDir + QStringLiteral("Profile/Default.prf"));
}

// A bad number gives 0 as a whole: "12ab" does not become 12, and 4294967296 (2^32, one past 32
// unsigned bits) is not cut down. Switches are case-sensitive, so "-PLAYERWND=7" leaves 0. When
// repeated, the last of each switch counts, here 2 and "/p/b.prf". An empty profile value acts
// like none.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(TArgsCase{"None", {}, 0, nullptr},
                      TArgsCase{"Number", {QStringLiteral("-playerwnd=123456")}, 123456, nullptr},
                      TArgsCase{"Negative", {QStringLiteral("-playerwnd=-42")}, -42, nullptr},
                      TArgsCase{"NotANumber", {QStringLiteral("-playerwnd=12ab")}, 0, nullptr},
                      TArgsCase{"TooLarge", {QStringLiteral("-playerwnd=4294967296")}, 0, nullptr},
                      TArgsCase{"Capitals", {QStringLiteral("-PLAYERWND=7"), QStringLiteral("-Profile=x.prf")}, 0,
                                nullptr},
                      TArgsCase{"LaterWins",
                                {QStringLiteral("-playerwnd=1"), QStringLiteral("-profile=a.prf"),
                                 QStringLiteral("-playerwnd=2"), QStringLiteral("-profile=/p/b.prf")},
                                2, "/p/b.prf"},
                      TArgsCase{"EmptyProfile", {QStringLiteral("-profile=")}, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.Label); });

class LibrovaProgramTest : public LibrovaTest {};

TEST_F(LibrovaProgramTest, AProfileWithoutAFolderLiesInTheProfileFolder)
{
    EXPECT_EQ(ProfileFilePath(QStringLiteral("Morning.prf")), UsrDir + QStringLiteral("Profile/Morning.prf"));
    EXPECT_EQ(ProfileFilePath(QStringLiteral("/p/b.prf")), QStringLiteral("/p/b.prf"));
    // An empty name stays empty instead of turning into the path of the profile folder itself.
    EXPECT_EQ(ProfileFilePath(QString()), QString());
}

TEST_F(LibrovaProgramTest, BugReportGoesToTheDataFolder)
{
    WriteBugReport(QStringLiteral("Crash report\nSignal: SIGSEGV (11)\n"));
    // The name carries digits that differ between runs, so the report is found by pattern.
    const QStringList reports = QDir(UsrDir).entryList({QStringLiteral("bugreport_lv_*.txt")}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    // The wildcard accepts anything between prefix and extension; this pins it to eight digits, a
    // hyphen and six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^bugreport_lv_\\d{8}-\\d{6}\\.txt$")).match(reports[0]).hasMatch());
    // The text must arrive byte for byte, with no header or extra line end.
    EXPECT_EQ(svtest::ReadFileBytes(UsrDir + reports[0]), QByteArray("Crash report\nSignal: SIGSEGV (11)\n"));
}

} // namespace
