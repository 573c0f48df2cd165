#include "Common/com_helperprocess.h"

#include "tests/support/sv_testenv.h"

#include <QFile>

#include <atomic>
#include <memory>

#include <gmock/gmock.h>

#include <signal.h>

namespace {

const QString StandIn = QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player");

// The stand-in player plays the helper: it publishes a "TTagLibFrm" window
// and answers the ping with the value given.
class HelperProcessTest : public svtest::TempDirTest {
protected:
    // Extra arguments go last, so a test can add switches without disturbing the log, class and
    // ping settings.
    QStringList HelperArgs(const QString& pingAnswer = QStringLiteral("1"), QStringList extra = {}) const
    {
        return QStringList{QStringLiteral("--log"), Path("helper.log"), QStringLiteral("--class"),
                           QStringLiteral("TTagLibFrm"), QStringLiteral("--ready-answer"), pingAnswer} +
               extra;
    }

    std::unique_ptr<THelperProcess> Make(QStringList args, bool waitForWindow = true)
    {
        // The clock is a callback that reads FNow on each call, so a test can move time after
        // construction. It captures the fixture, which must therefore outlive the helper object.
        return std::make_unique<THelperProcess>(StandIn, args, waitForWindow, QStringLiteral("TTagLibFrm"),
                                                [this] { return FNow.load(); });
    }

    // Signal 0 delivers nothing and just tests whether the pid exists. An exited child that has
    // not been reaped still exists, so this turns true only after the reaping.
    static bool Gone(qint64 pid) { return kill(pid_t(pid), 0) != 0; }

    std::atomic<qint64> FNow{0};
};

TEST_F(HelperProcessTest, HandleReplacesWndHandleInEveryArgumentAndNothingStartsEarly)
{
    // The third argument contains the placeholder twice, to show that each occurrence is replaced,
    // not just the first or a whole-argument match.
    auto h = Make({QStringLiteral("--info"), QStringLiteral("WNDHANDLE"), QStringLiteral("a=WNDHANDLE;WNDHANDLE")});
    const QString wnd = QString::number(h->Wnd());
    EXPECT_THAT(h->Arguments(), ::testing::ElementsAre("--info", wnd, "a=" + wnd + ";" + wnd));
    EXPECT_EQ(h->HelperProcessId(), 0);
    EXPECT_EQ(h->HelperWnd(), 0u);
    EXPECT_TRUE(IsWindow(h->Wnd()));
}

TEST_F(HelperProcessTest, FirstCheckStartsTheHelperAtClockZeroAndLaterChecksPingIt)
{
    auto h = Make(HelperArgs());
    // The clock still reads 0 here, so the restart delay must not hold back the very first start.
    ASSERT_TRUE(h->CheckProcess());
    const qint64 pid = h->HelperProcessId();
    ASSERT_NE(pid, 0);
    // The lower-case class name shows that the window lookup ignores case.
    EXPECT_EQ(h->HelperWnd(), FindProcessWindow(pid, QStringLiteral("ttaglibfrm")));
    FNow = 100;
    EXPECT_TRUE(h->CheckProcess());
    EXPECT_EQ(h->HelperProcessId(), pid);
    const QStringList log = QString::fromUtf8(svtest::ReadFileBytes(Path("helper.log"))).split('\n', Qt::SkipEmptyParts);
    // One logged message for two checks: the check that started the helper found its window and
    // sent no ping, the second one pinged.
    EXPECT_THAT(log, ::testing::ElementsAre("msg 0x806A wparam 0 lparam 0"));
}

TEST_F(HelperProcessTest, DeadHelperIsRestartedOnceAfterFiveSeconds)
{
    auto h = Make(HelperArgs());
    ASSERT_TRUE(h->CheckProcess());
    const qint64 first = h->HelperProcessId();
    ASSERT_EQ(kill(pid_t(first), SIGKILL), 0);
    // The kill takes effect asynchronously. Waiting for the window to vanish makes sure the next
    // check meets a dead helper.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return FindProcessWindow(first, "TTagLibFrm") == 0; }, 20000));

    // The helper was started at 0 and the delay must be exceeded, not just reached: 5000 is still
    // refused, 5001 restarts. The failed checks in between do not push the moment back, and the
    // old pid stays reported until then.
    for (qint64 t : {1000, 4000, 5000}) {
        FNow = t;
        EXPECT_FALSE(h->CheckProcess()) << t;
        EXPECT_EQ(h->HelperProcessId(), first) << "restarted too early at " << t;
    }
    FNow = 5001;
    ASSERT_TRUE(h->CheckProcess());
    const qint64 second = h->HelperProcessId();
    EXPECT_NE(second, first);
    // One millisecond later the new helper answers its ping and keeps its pid, so there is no
    // second restart.
    FNow = 5002;
    EXPECT_TRUE(h->CheckProcess());
    EXPECT_EQ(h->HelperProcessId(), second);
}

TEST_F(HelperProcessTest, WrongPingAnswerCountsAsDead)
{
    // The helper lives and has its window, but answers 0. The starting check passes because it
    // looks for the window alone; the pings after it fail.
    auto h = Make(HelperArgs(QStringLiteral("0")));
    ASSERT_TRUE(h->CheckProcess()); // started and found
    const qint64 first = h->HelperProcessId();
    FNow = 1000;
    EXPECT_FALSE(h->CheckProcess());
    FNow = 2000;
    EXPECT_FALSE(h->CheckProcess());
    EXPECT_EQ(h->HelperProcessId(), first);
    FNow = 5001;
    EXPECT_TRUE(h->CheckProcess());
    EXPECT_NE(h->HelperProcessId(), first);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Gone(first); }, 20000)) << "the old helper must be ended";
}

TEST_F(HelperProcessTest, AnnouncementNamesTheHelperWindow)
{
    // The placeholder after "--announce" becomes the hidden window's handle, which tells the child
    // where to post its own window. With waiting switched off, that message is how the handle
    // becomes known.
    auto h = Make(HelperArgs(QStringLiteral("1"), {QStringLiteral("--announce"), QStringLiteral("WNDHANDLE")}),
                  false);
    int inits = 0;
    h->SetInitCallback([&](THelperProcess* sender) {
        EXPECT_EQ(sender, h.get());
        ++inits;
    });
    EXPECT_FALSE(h->CheckProcess()); // started, window not waited for
    ASSERT_NE(h->HelperProcessId(), 0);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return inits == 1; }, 30000));
    EXPECT_EQ(h->HelperWnd(), FindProcessWindow(h->HelperProcessId(), "TTagLibFrm"));
    FNow = 10;
    EXPECT_TRUE(h->CheckProcess());
}

TEST_F(HelperProcessTest, AnnouncementOfAForeignWindowIsIgnored)
{
    auto h = Make(HelperArgs());
    ASSERT_TRUE(h->CheckProcess());
    const HWND real = h->HelperWnd();
    // Same class name as the helper's window, but created by the test process, so the class name
    // alone cannot be what an announcement is judged by.
    TMsgWindow stranger(QStringLiteral("TTagLibFrm"), nullptr);
    ASSERT_TRUE(PostMessage(h->Wnd(), THelperProcess::HelperAnnounce, stranger.Handle(), 0));
    // The condition stays false on purpose: the full 200 ms give the posted message time to be
    // handled before the handle is compared.
    svtest::PumpEventsUntil([] { return false; }, 200);
    EXPECT_EQ(h->HelperWnd(), real);
}

TEST_F(HelperProcessTest, CopyDataToTheHiddenWindowReachesTheCallbackAndIsAnswered)
{
    auto h = Make(HelperArgs());
    LRESULT r = 0;
    // No helper has been started and no callback set, yet the hidden window answers 1.
    ASSERT_TRUE(SendCopyData(h->Wnd(), 77, 3, "ignored", 5000, &r));
    EXPECT_EQ(r, 1);
    QByteArray got;
    HWND from = 0;
    h->SetCopyDataCallback([&](HWND f, const COPYDATASTRUCT& cds) {
        from = f;
        // Copies the bytes at once, since lpData is valid only while the message is being handled.
        // cbData gives the length; stopping at the first zero byte would cut "a\0b" to "a".
        got = QByteArray(static_cast<const char*>(cds.lpData), int(cds.cbData));
    });
    ASSERT_TRUE(SendCopyData(h->Wnd(), 78, 3, QByteArray("a\0b", 3), 5000, &r));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(from, 78u);
    EXPECT_EQ(got, QByteArray("a\0b", 3));
}

TEST_F(HelperProcessTest, DestroyingTheOwnerEndsTheHelper)
{
    auto h = Make(HelperArgs());
    ASSERT_TRUE(h->CheckProcess());
    const qint64 pid = h->HelperProcessId();
    h.reset();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return Gone(pid); }, 20000));
}

TEST_F(HelperProcessTest, MissingProgramFailsQuietly)
{
    THelperProcess h(Path("no_such_helper"), {}, true, QStringLiteral("TTagLibFrm"), [this] { return FNow.load(); });
    EXPECT_FALSE(h.CheckProcess());
    EXPECT_EQ(h.HelperProcessId(), 0);
    // Past the five-second delay a new attempt is allowed, and it too fails with a plain false.
    FNow = 6000;
    EXPECT_FALSE(h.CheckProcess());
}

} // namespace
