/*
 * Checks how command texts map to numeric codes, how playback reports reach a sink, a message box
 * or the log, and how small track values are parsed, rounded and formatted. The command and value
 * checks are mainly tables of inputs and expected results run through one loop. The report checks
 * share a fixture that swaps global sinks and the user directory in, then puts the old ones back.
 * Reports raised on a worker thread are seen only once the main thread serves its event loop, so
 * those checks run the worker first and pump events afterwards.
 */
#include "Common/sv_playlistcmd.h"

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_messagebox.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Commands

namespace {

// Text is UTF-8 and Code is the expected result, where 0 means that the text is not a command.
struct TCommandCase {
    const char* Text;
    qint32 Code;
};

// One line per keyword row in table order, then the cases where the order,
// the exact matches, the quotes and the pause rule decide.
const TCommandCase kCommandCases[] = {
    {"stop", 1},
    {"next", 2},
    {"profile Morning", 4},
    {"setvol 80", 5},
    {"playrequestedsong", 29},
    {"playlist Morning show", 44},
    {"playfoo", 6},
    {"set news", 7},
    {"clr news", 7},
    {"load /music/list.m3u", 8},
    {"poweroff", 9},
    {"reboot", 10},
    {"clearplaylist", 12},
    {"getrandomplaylist rock", 13},
    {"fadeout", 14},
    {"generate", 16},
    {"pause", 17},
    {"connect", 18},
    {"disconnect", 19},
    {"scheduler on", 20},
    {"run /bin/true", 21},
    {"streamarchive on", 22},
    {"makelibrary x", 23},
    {"adsupdate", 24},
    {"createbackup now", 25},
    {"download http://x", 26},
    {"setencodersource 2", 27},
    {"silencedetector off", 28},
    {"getfile x", 30},
    {"weather 1", 31},
    {"series x", 32},
    {"send x", 33},
    {"setdtmfsource 1", 34},
    {"stopoverlays", 35},
    {"enablegroup a", 36},
    {"disablegroup a", 37},
    {"enablevo", 38},
    {"disablevo", 39},
    {"autointro on", 40},
    {"relaystart 1", 41},
    {"relaystop", 42},
    {"eqpreset pop", 43},
    {"resetplayedstate", 45},
    {"adsremote", 46},
    {"enableevent 3", 47},
    {"disableevent 3", 48},
    {"prev", 49},
    {"runevent 3", 50},
    {"setcasttitle Hello", 51},
    {"dsp 1", 52},
    {"songrequestclear", 53},
    {"renderplaylist x", 54},

    {"STOP", 1},
    {"\"STOP\"", 1},
    {"'stop'", 1},
    {"stop now", 0},
    {"\"stop'", 0},          // quotes of different kinds stay
    {"\"\"stop\"\"", 0},     // only one pair is removed
    {"\"", 0},
    {"\"\"", 0},
    {"", 0},
    {"pause 5", 0},          // a pause entry
    {"Pause #30", 0},
    {"pauseabc", 17},
    {"PLAYREQUESTEDSONG now", 29},
    {"playlist", 6},         // "playlist " needs its blank
    {"previous", 49},
    {"setvolume", 0},        // neither "setvol " nor "set "
    {"profile", 0},
    {"resetplayedstate now", 0},
    {"adsremote x", 0},
    {"dspx", 0},
    {" stop", 0},            // keywords stand at the first position
    {"nextsong", 2},
    {"/music/stop.mp3", 0},
    {"MA\u212AELIBRARY x", 0}, // the Kelvin sign is no "k"
};

} // namespace

// Rows whose keywords share a beginning show which one wins. "playlist Morning show" gives 44
// because of the blank after the keyword, while "playlist" alone falls through to the general
// "play" row and gives 6.
TEST(PlaylistCommands, CodeOfEveryKeywordAndItsEdges)
{
    for (const TCommandCase& c : kCommandCases) {
        // Decoding as UTF-8 matters for the Kelvin sign row: full Unicode case folding would turn
        // that sign into "k" and match "makelibrary", so the expected 0 holds only if such folding
        // is not used.
        const QString text = QString::fromUtf8(c.Text);
        EXPECT_EQ(GetCommandCode(text), c.Code) << c.Text;
    }
}

// The codes 3, 11 and 15 are gaps in the numbering. A new command must not take one of them, or
// this check fails as soon as its text is added to the table.
TEST(PlaylistCommands, UnusedCodesNeverComeBack)
{
    for (const TCommandCase& c : kCommandCases) {
        const qint32 code = GetCommandCode(QString::fromUtf8(c.Text));
        EXPECT_TRUE(code != 3 && code != 11 && code != 15) << c.Text;
    }
}

// ---------------------------------------------------------------------------
// Playback reports

namespace {

// One delivered report together with the thread it arrived on. The defaulted comparison lets whole
// vectors of reports be compared, so count, order, text, kind and thread are checked in one step.
struct TReport {
    QString Text;
    int Kind;
    bool OnMainThread;
    bool operator==(const TReport&) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to print readable
// values when a comparison fails.
void PrintTo(const TReport& r, std::ostream* os)
{
    *os << "{" << r.Text.toStdString() << ", " << r.Kind << (r.OnMainThread ? ", main" : ", worker") << "}";
}

// Stores what it receives instead of showing it. The mutex is needed because a wrong delivery
// would come in on the worker while the main thread reads the list.
class TRecordingReportSink : public TPlaybackReportSink {
public:
    void PlaybackReport(const QString& text, int kind) override
    {
        std::lock_guard lock(M);
        // The application object belongs to the main thread, so comparing with its thread tells
        // where the call came from. A QCoreApplication must therefore exist before a report is
        // delivered.
        Reports.push_back({text, kind, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
    // Returns a copy made under the lock, so the caller can look at it while further reports
    // arrive.
    std::vector<TReport> Snapshot()
    {
        std::lock_guard lock(M);
        return Reports;
    }

private:
    std::mutex M;
    std::vector<TReport> Reports;
};

// Keeps the global state of the reporting code separate for each test. SetUp saves the user
// directory and both sinks, and TearDown restores them in reverse order, with the base class set
// up first and torn down last.
class PlaybackReportTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        savedUsrDir_ = UsrDir;
        UsrDir = Path(QStringLiteral("data/"));
        previousBoxSink_ = SetMessageBoxSink(&boxes_);
        // The tests start without a report sink, which is the fallback case. Those that want the
        // recording sink install it themselves.
        previousReportSink_ = SetPlaybackReportSink(nullptr);
    }
    void TearDown() override
    {
        QCoreApplication::processEvents(); // nothing queued may reach the sinks after the test
        SetPlaybackReportSink(previousReportSink_);
        SetMessageBoxSink(previousBoxSink_);
        UsrDir = savedUsrDir_;
        TempDirTest::TearDown();
    }

    // Runs body on a worker and waits for it without serving the main
    // thread's event loop: a report that waited for the main thread would
    // never return.
    static bool RunOnWorker(const std::function<void()>& body)
    {
        // The task holds its own copy of body, so a worker that is still running after the timeout
        // does not depend on the caller's argument.
        std::packaged_task<void()> task(body);
        std::future<void> done = task.get_future();
        std::thread worker(std::move(task));
        // The future of a packaged_task does not block when it is destroyed, unlike one from
        // std::async, so a hanging body costs 60 seconds here and not the whole run.
        const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // A std::thread that is still joinable when destroyed ends the program. A finished worker
        // is joined, and one that hangs is detached so that the test can fail normally.
        if (returned)
            worker.join();
        else
            worker.detach();
        return returned;
    }

    TRecordingReportSink reports_;
    // Answers with IDOK and records the boxes, so no real dialog stops the run.
    svtest::TFakeMessageBoxSink boxes_{IDOK};
    QString savedUsrDir_;
    TMessageBoxSink* previousBoxSink_ = nullptr;
    TPlaybackReportSink* previousReportSink_ = nullptr;
};

} // namespace

TEST_F(PlaybackReportTest, OnTheMainThreadTheSinkGetsTheTextAtOnceWithoutLineBreaks)
{
    // On the main thread no events need to be pumped between the call and the check. CR and LF are
    // removed without a blank in their place, so "open\r\nstream" becomes "openstream".
    // ReportPlaybackError is the same as kind 0.
    SetPlaybackReportSink(&reports_);
    ReportPlayback(QStringLiteral("Cannot open\r\nstream\n"), 1);
    ReportPlaybackError(QStringLiteral("Failed"));
    EXPECT_EQ(reports_.Snapshot(),
              (std::vector<TReport>{{QStringLiteral("Cannot openstream"), 1, true},
                                    {QStringLiteral("Failed"), 0, true}}));
    EXPECT_TRUE(boxes_.Boxes.empty());
}

TEST_F(PlaybackReportTest, FromAWorkerItReturnsAtOnceAndArrivesOnceOnTheMainThreadInOrder)
{
    SetPlaybackReportSink(&reports_);
    ASSERT_TRUE(RunOnWorker([] {
        ReportPlayback(QStringLiteral("first\r\nline"), 3);
        for (int i = 0; i < 20; ++i)
            ReportPlayback(QString::number(i), 1);
        ReportPlayback(QStringLiteral("last"), 0);
    })) << "ReportPlayback waited for the main thread";
    // The main thread has not served its event loop yet, so a report found here could only have
    // been delivered directly on the worker.
    EXPECT_TRUE(reports_.Snapshot().empty()) << "delivered on the worker";

    // 22 is the first report, the 20 numbered ones and the last one.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return reports_.Snapshot().size() >= 22; }, 30000));
    // Pumps once more after the count is reached, so that a report delivered twice would show up
    // as an extra entry in the comparison below.
    QCoreApplication::processEvents();
    std::vector<TReport> expected{{QStringLiteral("firstline"), 3, true}};
    for (int i = 0; i < 20; ++i)
        expected.push_back({QString::number(i), 1, true});
    expected.push_back({QStringLiteral("last"), 0, true});
    EXPECT_EQ(reports_.Snapshot(), expected);
}

TEST_F(PlaybackReportTest, WithoutASinkAnErrorShowsTheMessageBox)
{
    ReportPlayback(QStringLiteral("Cannot play file"), 0);
    ASSERT_EQ(boxes_.Boxes.size(), 1u);
    EXPECT_EQ(boxes_.Boxes[0].Text, "Cannot play file");
    EXPECT_EQ(boxes_.Boxes[0].Caption, "Error");
    EXPECT_EQ(boxes_.Boxes[0].Flags, MB_ICONERROR);

    // The box for an error from a worker also has to wait for the main thread, hence the pumping
    // before the second box is read.
    ASSERT_TRUE(RunOnWorker([] { ReportPlaybackError(QStringLiteral("From a worker")); }));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return boxes_.Boxes.size() >= 2; }, 30000));
    EXPECT_EQ(boxes_.Boxes[1].Text, "From a worker");
    EXPECT_EQ(boxes_.Boxes[1].Caption, "Error");
}

TEST_F(PlaybackReportTest, WithoutASinkOtherKindsGoToTheProgramLogAndNeverRaise)
{
    EXPECT_NO_THROW(ReportPlayback(QStringLiteral("Option ignored:\r\ncrossfade"), 1));
    // No events are pumped between this call and reading the log, so for kinds other than 0 the
    // line must already be written when the worker returns.
    ASSERT_TRUE(RunOnWorker([] { ReportPlayback(QStringLiteral("Engine notice"), 7); }));
    const QString log = QString::fromUtf8(svtest::ReadFileBytes(GetProgramLogFile()));
    // The line break inside the text is removed as it is for a sink, and the CR LF found here is
    // the one that ends the log line.
    EXPECT_THAT(log.toStdString(), HasSubstr("Option ignored:crossfade\r\n"));
    EXPECT_THAT(log.toStdString(), HasSubstr("Engine notice\r\n"));
    EXPECT_TRUE(boxes_.Boxes.empty());
}

TEST_F(PlaybackReportTest, AReportQueuedWhenTheSinkGoesAwayFallsBack)
{
    SetPlaybackReportSink(&reports_);
    ASSERT_TRUE(RunOnWorker([] { ReportPlaybackError(QStringLiteral("late")); }));
    // The sink is removed while the report is still queued. The receiver must thus be chosen at
    // delivery and not when the report is made, or the report would go to a sink that its owner
    // has already withdrawn.
    SetPlaybackReportSink(nullptr);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !boxes_.Boxes.empty(); }, 30000));
    EXPECT_EQ(boxes_.Boxes[0].Text, "late");
    EXPECT_TRUE(reports_.Snapshot().empty());
}

// ---------------------------------------------------------------------------
// Track values

TEST(TrackValues, EntryReplayGainPicksTrackOrAlbumByKind)
{
    // Kind 1 prefers the track gain and kind 2 the album gain, and either takes the other when its
    // own is blank. Preamp is added to a gain that was found: -3.5 + 6 gives 2.5. With both blank
    // or another kind the result is false and gain becomes Default without Preamp.
    struct TCase {
        int Kind;
        const char* Track;
        const char* Album;
        int Preamp, Default;
        double Gain;
        bool Result;
    };
    const TCase cases[] = {
        {1, "", "-3.5 dB", 6, 0, 2.5, true},
        {1, "   ", "-3.5 dB", 0, 0, -3.5, true}, // blank counts as empty
        {1, "", "", 6, 7, 7, false},
        {1, "+1.20 dB", "-3.5 dB", 0, 0, 1.2, true},
        {2, "+1.20 dB", "-3.5 dB", 0, 0, -3.5, true},
        {2, "+1.20 dB", "", 1, 0, 2.2, true},
        {0, "+1.20 dB", "-3.5 dB", 0, 4, 4, false},
        {3, "+1.20 dB", "-3.5 dB", 0, -2, -2, false},
        {1, "loud", "", 2, 0, 2, true}, // unreadable counts as 0 dB
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Kind << " '" << c.Track << "' '" << c.Album << "'");
        TPlaylistEntry t;
        t.ReplayGain_T = QString::fromUtf8(c.Track);
        t.ReplayGain_A = QString::fromUtf8(c.Album);
        // A value that no row expects, so a call that leaves gain unwritten fails, also in the
        // rows that return false.
        double gain = -999;
        EXPECT_EQ(GetEntryReplayGain(t, c.Kind, c.Preamp, c.Default, gain), c.Result);
        EXPECT_DOUBLE_EQ(gain, c.Gain);
    }
}

TEST(TrackValues, ParseReplayGainIgnoresTheLocale)
{
    struct TCase {
        QString Text;
        double Value;
    };
    // Values are limited to -100 and 100, the unit is dropped in any of the listed spellings, and
    // reading ends at an embedded NUL. The length 8 in that row is needed, since the text would
    // otherwise end at the NUL before it reached the parser.
    const TCase cases[] = {
        {QStringLiteral("+12.00 dB"), 12},
        {QStringLiteral("-250"), -100},
        {QStringLiteral("250 dB"), 100},
        {QStringLiteral("-3.5DB"), -3.5},
        {QStringLiteral(" - 3.5 db "), -3.5},
        {QStringLiteral("-6.02 dBdb"), -6.02},
        {QString::fromUtf16(u"1.5\0junk", 8), 1.5},
        {QStringLiteral("3,5"), 0},
        {QStringLiteral("1,000"), 0},
        {QStringLiteral("dB"), 0},
        {QStringLiteral("loud"), 0},
        {QStringLiteral("inf"), 0},
        {QStringLiteral("nan"), 0},
        {QString(), 0},
    };
    // A default constructed QLocale takes over the current default, which is process-wide and has
    // to be put back for the tests that follow.
    const QLocale saved;
    // German uses the comma as decimal sign and the point for grouping, so a parser that followed
    // the locale would read "3,5" as 3.5 and misread "-3.5".
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German)}) {
        QLocale::setDefault(locale);
        for (const TCase& c : cases)
            EXPECT_DOUBLE_EQ(ParseReplayGain(c.Text), c.Value)
                << c.Text.toStdString() << " " << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

TEST(TrackValues, NormalizeBPMTextRoundsHalvesToEven)
{
    struct TCase {
        const char* Text;
        const char* Result;
    };
    // Comma and point both serve as decimal sign. Halves go to the even neighbour, 126.5 to 126
    // and 127.5 to 128. A result of 0, such as from "0.4", gives an empty text just like
    // unreadable input.
    const TCase cases[] = {
        {"127,6", "128"}, {"127.6", "128"}, {"126.5", "126"}, {"127.5", "128"}, {" 120 ", "120"},
        {"0", ""},        {"0.4", ""},      {"-0.4", ""},     {"fast", ""},     {"", ""},
        {"1,2,3", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NormalizeBPMText(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Result)) << c.Text;
}

TEST(TrackValues, CalcMixPointMovesByTheCutEnd)
{
    struct TCase {
        qint32 Mix, Detected, Length, CueOut, Result;
    };
    const qint32 maxInt = std::numeric_limits<qint32>::max();
    // A cue-out between 0 and Length shifts the mix point by the part cut off: 200000 - 190000 =
    // 10000, and 1000 + 10000 = 11000. The detected point wins only if it is later than that sum,
    // as 20000 is. In the last row the sum would overflow and stops at the largest value instead.
    const TCase cases[] = {
        {1000, 500, 200000, 190000, 11000},
        {1000, 500, 200000, 0, 1000},
        {1000, 500, 200000, -1, 1000},
        {1000, 500, 200000, 200000, 1000}, // a cue-out at the end cuts nothing
        {1000, 500, 200000, 250000, 1000},
        {1000, 20000, 200000, 190000, 20000},
        {maxInt - 5, 0, 100, 50, maxInt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CalcMixPoint(c.Mix, c.Detected, c.Length, c.CueOut), c.Result)
            << c.Mix << " " << c.Detected << " " << c.Length << " " << c.CueOut;
}

TEST(TrackValues, SecToMSRoundsHalvesToEven)
{
    EXPECT_EQ(SecToMS(1.5f), 1500);
    EXPECT_EQ(SecToMS(-2.25f), -2250);
    // 1/16 and 3/16 are exact in binary, so the products are true halves and the rounding rule
    // alone decides.
    EXPECT_EQ(SecToMS(0.0625f), 62);  // 62.5
    EXPECT_EQ(SecToMS(0.1875f), 188); // 187.5
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these inputs
    // need handling before the conversion: NaN gives 0 and the others stop at the limits.
    EXPECT_EQ(SecToMS(std::nanf("")), 0);
    EXPECT_EQ(SecToMS(1e10f), std::numeric_limits<qint32>::max());
    EXPECT_EQ(SecToMS(-1e10f), std::numeric_limits<qint32>::min());
}

TEST(TrackValues, AppendTimeAgoAgainstAFixedClock)
{
    // 2024-03-01 15:05
    const TDateTime now = QDate(1899, 12, 30).daysTo(QDate(2024, 3, 1)) + (15 * 60 + 5) / 1440.0;
    struct TCase {
        const char* Line;
        const char* Result;
    };
    // Units are cut off and not rounded, and a larger unit starts at two: 90 minutes stay minutes,
    // 120 become 2 hours, and 47 hours 59 minutes are still 47 hours. Lines without a valid
    // earlier date and time come back unchanged.
    const TCase cases[] = {
        {"2024-02-29 09:05", "2024-02-29 09:05 (30 hours)"},
        {"2024-02-27 15:05:00", "2024-02-27 15:05:00 (3 days)"},
        {"2024-03-01 13:35", "2024-03-01 13:35 (90 minutes)"},
        {"2024-02-28 15:06", "2024-02-28 15:06 (47 hours)"}, // one minute short of 2 days
        {"2024-03-01 13:05", "2024-03-01 13:05 (2 hours)"},
        {"2024-03-01 15:04:30", "2024-03-01 15:04:30 (0 minutes)"},
        {"2023-03-01 15:05", "2023-03-01 15:05 (366 days)"},
        {"2024-03-01 15:05", "2024-03-01 15:05"}, // not earlier
        {"2024-03-01 16:00", "2024-03-01 16:00"}, // future
        {"2024-02-30 10:00", "2024-02-30 10:00"}, // no such day
        {"played on air", "played on air"},
        {"2024-02-27", "2024-02-27"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(AppendTimeAgoAt(QString::fromUtf8(c.Line), QStringLiteral("days"), QStringLiteral("hours"),
                                  QStringLiteral("minutes"), now),
                  QString::fromUtf8(c.Result))
            << c.Line;
    }

    // Line breaks: CR LF stays CR LF, and no break follows the last line.
    EXPECT_EQ(AppendTimeAgoAt(QStringLiteral("2024-02-27 15:05\r\nnote\r\n2024-03-01 13:35\r\n"),
                              QStringLiteral("Tage"), QStringLiteral("Std."), QStringLiteral("Min."), now),
              QStringLiteral("2024-02-27 15:05 (3 Tage)\r\nnote\r\n2024-03-01 13:35 (90 Min.)"));
    // A plain LF stays LF as well, and the final break is dropped here too.
    EXPECT_EQ(AppendTimeAgoAt(QStringLiteral("note\n2024-02-29 09:05\n"), QStringLiteral("d"), QStringLiteral("h"),
                              QStringLiteral("m"), now),
              QStringLiteral("note\n2024-02-29 09:05 (30 h)"));
    // A word holding "%1" is taken as it is.
    EXPECT_EQ(AppendTimeAgoAt(QStringLiteral("2024-02-27 15:05"), QStringLiteral("%1d"), QStringLiteral("h"),
                              QStringLiteral("m"), now),
              QStringLiteral("2024-02-27 15:05 (3 %1d)"));
}

TEST(TrackValues, AppendTimeAgoUsesTheStationClock)
{
    // The text has no seconds, so the time lies up to a minute further back than three days. The
    // age is therefore never just under three days, which would be shown in hours or as 2 days.
    const QString threeDaysAgo = QDateTime::currentDateTime().addDays(-3).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    EXPECT_EQ(AppendTimeAgo(threeDaysAgo, QStringLiteral("days"), QStringLiteral("hours"), QStringLiteral("minutes")),
              threeDaysAgo + QStringLiteral(" (3 days)"));
}
