/*
 * Checks window messaging between threads and between programs: sending, posting, copying data,
 * timeouts, the window registry and the identity of the sender. Messages go to a recording window,
 * a window run by its own thread, or a child program, and each test compares the returned value
 * with what the receiver noted. Child programs report their window handle through a file in the
 * test's folder, so a test must wait for that handle before it can send. Posted messages need the
 * event loop to run, while a send can complete without it, and several tests depend on that
 * difference in order.
 */
#include "platform/winmsg/sv_winmsg.h"

#include "platform/fs/sv_process.h"
#include "platform/winmsg/sv_localsock.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::ElementsAre;

namespace {

const QString StandInPlayer = QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player");
const QString PeerProgram = QStringLiteral(SV_WINMSG_PEER);

// One message as the window procedure saw it. For WM_COPYDATA the content is held in Packet and
// Kind and LParam stays 0, so the defaulted comparison looks at the bytes themselves and a test
// can write the expected record as a literal.
struct TRecorded {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    QByteArray Packet;
    quintptr Kind;
    bool operator==(const TRecorded&) const = default;
};

// A window that records what reaches it and answers with a fixed function.
class TRecordingWindow {
public:
    explicit TRecordingWindow(std::function<LRESULT(UINT, WPARAM, LPARAM)> answer = nullptr,
                              const QString& cls = QStringLiteral("TRecordingWindow"))
        : FAnswer(std::move(answer)), FWnd(cls, [this](UINT m, WPARAM w, LPARAM l) { return Proc(m, w, l); })
    {
    }
    HWND Handle() const { return FWnd.Handle(); }
    std::vector<TRecorded> Got() const
    {
        std::lock_guard lock(FLock);
        return FGot;
    }
    std::thread::id LastThread() const
    {
        std::lock_guard lock(FLock);
        return FThread;
    }

private:
    // Records first and answers second, so a message delivered while FAnswer is still running
    // lands after the one that caused it. The lock is released before FAnswer is called because
    // the mutex is not recursive: a nested delivery, or a call to Got() from the answer, would
    // otherwise block on its own thread.
    LRESULT Proc(UINT m, WPARAM w, LPARAM l)
    {
        {
            std::lock_guard lock(FLock);
            TRecorded r{m, w, m == WM_COPYDATA ? 0 : l, {}, 0};
            if (m == WM_COPYDATA) {
                // The packet is read out here, during the call, so that tests can look at it after
                // the procedure has returned.
                r.Packet = CopyDataBytes(l);
                r.Kind = CopyDataKind(l);
            }
            FGot.push_back(r);
            FThread = std::this_thread::get_id();
        }
        return FAnswer ? FAnswer(m, w, l) : 0;
    }

    std::function<LRESULT(UINT, WPARAM, LPARAM)> FAnswer;
    mutable std::mutex FLock;
    std::vector<TRecorded> FGot;
    std::thread::id FThread;
    // Declared last on purpose: the window is created after the mutex, the list and the answer
    // that Proc uses, and destroyed before them. Moved further up, it could call Proc on members
    // that do not exist yet or are already gone.
    TMsgWindow FWnd;
};

// A thread with an event loop that owns one window until it is stopped.
class TWindowThread {
public:
    // Returns only once the worker has stored a handle, with 0 meaning that the window is not
    // there yet, so Handle() is usable right after construction. The thread starts in the
    // constructor body, when both atomics are already initialised, although FThread is declared
    // before them.
    explicit TWindowThread(std::function<LRESULT(UINT, WPARAM, LPARAM)> answer)
    {
        FThread = std::thread([this, answer] {
            QEventLoop loop;
            TMsgWindow wnd(QStringLiteral("TWorkerWindow"), answer);
            FHandle = wnd.Handle();
            while (!FStop) {
                loop.processEvents(QEventLoop::AllEvents);
                QThread::msleep(2);
            }
        });
        while (FHandle == 0)
            QThread::msleep(1);
    }
    // The window is a local of the thread function, so it is destroyed on the thread that created
    // it, before join returns. The flag must be set first, or join would wait forever.
    ~TWindowThread()
    {
        FStop = true;
        FThread.join();
    }
    HWND Handle() const { return FHandle; }

private:
    std::thread FThread;
    std::atomic<HWND> FHandle{0};
    std::atomic<bool> FStop{false};
};

// Fills n bytes with a sequence that shows lost, moved or truncated bytes. It starts 11, 48, 85;
// at i = 7 the sum is 270, which wraps to 14. Since 37 is odd, all 256 values, zero included,
// occur before the sequence repeats.
QByteArray PatternBytes(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 37 + 11) & 0xFF);
    return b;
}

class WinMsgTest : public svtest::TempDirTest {
protected:
    // The children are ended and waited for before the base class tears down, so that none of them
    // is still using files in the test's folder at that point.
    void TearDown() override
    {
        for (auto& p : FChildren) {
            p->Kill();
            p->Wait(10000);
        }
        FChildren.clear();
        svtest::TempDirTest::TearDown();
    }

    // Starts a program that writes its handle to a file and returns the handle.
    HWND StartChild(const QString& program, QStringList args, const QString& handleFile)
    {
        auto p = TProcess::Start(program, args);
        EXPECT_TRUE(p) << program.toStdString();
        if (!p)
            return 0;
        // Kept before the wait, so that TearDown also ends a child that never reports a handle.
        FChildren.push_back(p);
        QString text;
        // Stops early when the child exits, instead of using up the 30 seconds. Empty or
        // non-numeric text converts to 0, so callers check for 0 to detect a failed start.
        svtest::PumpEventsUntil(
            [&] {
                text = QString::fromUtf8(svtest::ReadFileBytes(handleFile)).trimmed();
                return !text.isEmpty() || p->HasExited();
            },
            30000);
        return HWND(text.toULongLong());
    }

    // The handle file has a fixed name, as it does in StartPlayer. A second start of the same
    // program within one test would find the first one's file and return the old handle at once.
    HWND StartPeer() { return StartChild(PeerProgram, {Path("peer.handle")}, Path("peer.handle")); }

    HWND StartPlayer(QStringList extra = {})
    {
        QStringList args{QStringLiteral("--log"), Path("player.log"), QStringLiteral("--handle-file"),
                         Path("player.handle")};
        return StartChild(StandInPlayer, args + extra, Path("player.handle"));
    }

    // Skipping empty parts drops the piece after the final newline, so the size of the list is the
    // number of logged messages. A missing or empty log gives an empty list.
    QStringList PlayerLog() const
    {
        return QString::fromUtf8(svtest::ReadFileBytes(Path("player.log"))).split('\n', Qt::SkipEmptyParts);
    }

    std::vector<TProcessHandle> FChildren;
};

TEST_F(WinMsgTest, HandlesAreDistinctInRangeAndRegisteredWithProcessAndClass)
{
    std::vector<std::unique_ptr<TMsgWindow>> windows;
    for (int i = 0; i < 20; ++i)
        windows.push_back(std::make_unique<TMsgWindow>(QStringLiteral("TClass%1").arg(i), nullptr));
    std::set<HWND> seen;
    for (const auto& w : windows) {
        EXPECT_GE(w->Handle(), 1u);
        EXPECT_LE(w->Handle(), MaxWindowHandle);
        EXPECT_TRUE(w->Published());
        EXPECT_TRUE(IsWindow(w->Handle()));
        EXPECT_EQ(WindowProcessId(w->Handle()), getpid());
        seen.insert(w->Handle());
    }
    // The set drops duplicates, so equal sizes mean that no two windows share a handle.
    EXPECT_EQ(seen.size(), windows.size());

    const QList<TWindowEntry> reg = RegisteredWindows();
    EXPECT_EQ(reg.size(), 20);
    for (const TWindowEntry& e : reg) {
        EXPECT_TRUE(seen.count(e.Handle));
        EXPECT_EQ(e.ProcessId, getpid());
    }
    // The lower-case name must still find the window, and the whole name must match: TClass10 to
    // TClass19 are registered too and begin with the same text.
    EXPECT_EQ(FindProcessWindow(getpid(), QStringLiteral("tclass1")), windows[1]->Handle());
    EXPECT_EQ(FindProcessWindow(getpid(), QStringLiteral("TOther")), 0u);
    EXPECT_EQ(FindProcessWindow(getpid() + 1, QStringLiteral("TClass1")), 0u);

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(RuntimeFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(RuntimeFolder().startsWith(Path()));

    const HWND gone = windows[1]->Handle();
    // Erasing shifts the later windows down, so windows[1] is the TClass2 window from here on.
    windows.erase(windows.begin() + 1);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(RegisteredWindows().size(), 19);
    EXPECT_EQ(FindProcessWindow(getpid(), QStringLiteral("TClass1")), 0u);
    EXPECT_EQ(FindProcessWindow(getpid(), QStringLiteral("TClass2")), windows[1]->Handle());
}

TEST_F(WinMsgTest, RuntimeFolderWithOpenModeIsClosedToOthers)
{
    const QString folder = Path("xdg/runtime/sonvero");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mode given at creation is subject to the umask, so it is set explicitly. RuntimeFolder()
    // has to be called before the stat below, since that call is what narrows the mode to 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(RuntimeFolder(), folder);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WinMsgTest, SendOnOwnThreadIsDirectAndPostsFollowInOrder)
{
    // The answer combines both parameters, so swapped or lost values show: 4 and 2 give 42, 7 and
    // -3 give 67. The two posts are made before the sends yet must be recorded after them, at
    // positions 2 and 3.
    TRecordingWindow w([](UINT m, WPARAM wp, LPARAM lp) -> LRESULT { return m == 0x8001 ? LRESULT(wp) * 10 + lp : 0; });
    ASSERT_TRUE(PostMessage(w.Handle(), 0x8010, 1, 11));
    ASSERT_TRUE(PostMessage(w.Handle(), 0x8011, 2, -22));
    EXPECT_EQ(SendMessage(w.Handle(), 0x8001, 4, 2), 42);
    LRESULT r = 0;
    EXPECT_TRUE(SendMessageTimeout(w.Handle(), 0x8001, 7, -3, SMTO_BLOCK, 10, &r));
    EXPECT_EQ(r, 67);
    ASSERT_EQ(w.Got().size(), 2u); // posts wait for the event loop

    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return w.Got().size() == 4; }));
    const auto got = w.Got();
    EXPECT_EQ(got[2], (TRecorded{0x8010, 1, 11, {}, 0}));
    EXPECT_EQ(got[3], (TRecorded{0x8011, 2, -22, {}, 0}));
}

TEST_F(WinMsgTest, SendFromAnotherThreadRunsOnOwnerThreadAndReturnsResult)
{
    TRecordingWindow w([](UINT m, WPARAM wp, LPARAM) -> LRESULT { return m == 0x8002 ? LRESULT(wp) + 1 : -7; });
    std::atomic<int> done{0};
    std::vector<LRESULT> results(3, 0);
    std::thread worker([&] {
        results[0] = SendMessage(w.Handle(), 0x8002, 99, 0);
        results[1] = SendMessage(w.Handle(), 0x8003, 0, 0);
        // The length is given explicitly because the packet begins and ends with a zero byte;
        // taken as a C string it would be empty.
        const QByteArray packet("\x00\x01\xFFpacket\x00", 10);
        SendCopyData(w.Handle(), 1234, 0x8089, packet, 10000, &results[2]);
        done = 1;
    });
    // The main thread has to pump here, as the worker's sends wait for this thread to run the
    // procedure. The results are read after join, when the worker can no longer write them.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return done == 1; }, 20000));
    worker.join();
    EXPECT_THAT(results, ElementsAre(100, -7, -7));
    EXPECT_EQ(w.LastThread(), std::this_thread::get_id());
    const auto got = w.Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (TRecorded{WM_COPYDATA, 1234, 0, QByteArray("\x00\x01\xFFpacket\x00", 10), 0x8089}));
}

TEST_F(WinMsgTest, ThreadWaitingInSendServesSendsToItsOwnWindows)
{
    // The main thread sends to a worker's window; the worker's procedure sends
    // back to the main thread's window before answering.
    TRecordingWindow mine([](UINT, WPARAM wp, LPARAM) -> LRESULT { return LRESULT(wp) * 2; });
    const HWND mainWnd = mine.Handle();
    // While the main thread waits for 0x8020, the worker needs an answer from the main thread's
    // window. If waiting did not serve incoming sends, both would be stuck until a timeout. The
    // value shows the whole path: 20 is doubled to 40 by the main window, and the worker adds 1.
    TWindowThread worker([mainWnd](UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m != 0x8020)
            return 0;
        return SendMessage(mainWnd, 0x8021, wp, 0) + 1;
    });
    LRESULT r = 0;
    ASSERT_TRUE(SendMessageTimeout(worker.Handle(), 0x8020, 20, 0, SMTO_BLOCK, 20000, &r));
    EXPECT_EQ(r, 41);
    const auto got = mine.Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Msg, 0x8021u);
    EXPECT_EQ(mine.LastThread(), std::this_thread::get_id());
}

TEST_F(WinMsgTest, MessagesToMissingWindowsFail)
{
    HWND gone = 0;
    {
        TMsgWindow w(QStringLiteral("TGone"), nullptr);
        gone = w.Handle();
    }
    struct TCase {
        HWND Wnd;
        UINT Msg;
    } cases[] = {{0, 0x8000}, {gone, 0x8000}, {MaxWindowHandle + 1, 0x8000}};
    for (const TCase& c : cases) {
        // Preset to a value no case returns, so the check for 0 proves that a failed send
        // overwrites the result.
        LRESULT r = 77;
        EXPECT_FALSE(SendMessageTimeout(c.Wnd, c.Msg, 0, 0, SMTO_BLOCK, 1000, &r)) << c.Wnd;
        EXPECT_EQ(LastMessageError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(r, 0);
        EXPECT_FALSE(PostMessage(c.Wnd, c.Msg, 0, 0));
        EXPECT_EQ(SendMessage(c.Wnd, c.Msg, 0, 0), 0);
    }
    // The window exists, so the refusal can only come from posting WM_COPYDATA, and the error
    // differs from that of a missing window.
    TMsgWindow w(QStringLiteral("TLive"), nullptr);
    EXPECT_FALSE(PostMessage(w.Handle(), WM_COPYDATA, 0, 0)) << "copy data must be sent";
    EXPECT_EQ(LastMessageError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WinMsgTest, SendToWindowDestroyedBeforeItsThreadServesItFails)
{
    std::atomic<HWND> handle{0};
    std::atomic<bool> destroy{false};
    std::thread owner([&] {
        auto w = std::make_unique<TMsgWindow>(QStringLiteral("TDying"), nullptr);
        handle = w->Handle();
        while (!destroy)
            QThread::msleep(1); // no event loop: the send stays queued
        QThread::msleep(50);
        w.reset();
    });
    while (handle == 0)
        QThread::msleep(1);
    // Set before the send, because this thread then blocks in it. The owner's 50 ms pause gives
    // the send time to be queued first; the expected error is an invalid handle, not a timeout.
    destroy = true;
    LRESULT r = 5;
    EXPECT_FALSE(SendMessageTimeout(handle, 0x8000, 0, 0, SMTO_BLOCK, 30000, &r));
    EXPECT_EQ(LastMessageError(), ERROR_INVALID_WINDOW_HANDLE);
    owner.join();
}

TEST_F(WinMsgTest, CopyDataToAnotherProgramAndBackKeepsExactBytes)
{
    TRecordingWindow mine([](UINT m, WPARAM, LPARAM l) -> LRESULT {
        return m == WM_COPYDATA ? LRESULT(CopyDataBytes(l).size()) + 7 : 0;
    });
    const HWND peer = StartPeer();
    ASSERT_NE(peer, 0u);
    EXPECT_TRUE(IsWindow(peer));
    EXPECT_EQ(FindProcessWindow(WindowProcessId(peer), QStringLiteral("TWinMsgPeer")), peer);

    for (int size : {1, 2050, 4120, 300000}) {
        const QByteArray packet = PatternBytes(size);
        LRESULT r = 0;
        // The peer sends the reversed packet to this window from inside the call and returns that
        // send's result. The size plus 7 therefore comes from this window's own answer, passed
        // back through the peer: 2050 bytes give 2057.
        ASSERT_TRUE(SendCopyData(peer, mine.Handle(), 0x80D0, packet, 20000, &r)) << size;
        EXPECT_EQ(r, size + 7);
        const auto got = mine.Got();
        ASSERT_FALSE(got.empty());
        QByteArray reversed = packet;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(got.back().Kind, 0x80D1u);
        EXPECT_EQ(got.back().Packet, reversed) << size;
    }
}

TEST_F(WinMsgTest, NumbersAndPostsCrossProgramsUnchanged)
{
    TRecordingWindow mine;
    const HWND peer = StartPeer();
    ASSERT_NE(peer, 0u);
    struct TCase {
        WPARAM W;
        // The peer adds the two values. The cases cover a sum above the signed 32-bit range
        // (0x80000000), a negative one (1 and -2 give -1) and operands wider than 32 bits, which a
        // truncated transfer would change.
        LPARAM L;
    } cases[] = {{0, 0}, {0x7FFFFFFF, 1}, {1, -2}, {WPARAM(0x123456789ALL), LPARAM(-0x100000000LL)}};
    for (const TCase& c : cases) {
        LRESULT r = 0;
        ASSERT_TRUE(SendMessageTimeout(peer, 0x8100, c.W, c.L, SMTO_BLOCK, 20000, &r));
        EXPECT_EQ(r, LRESULT(c.W + WPARAM(c.L)));
    }
    EXPECT_EQ(SendMessage(peer, 0x8101, mine.Handle(), -99), 5);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !mine.Got().empty(); }, 20000));
    EXPECT_EQ(mine.Got()[0], (TRecorded{0x8102, 0, -99, {}, 0}));
    // A post brings back no result, so the peer's handling of it shows only through the message it
    // posts in return.
    EXPECT_TRUE(PostMessage(peer, 0x8101, mine.Handle(), 3));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return mine.Got().size() == 2; }, 20000));
    EXPECT_EQ(mine.Got()[1].LParam, 3);
}

TEST_F(WinMsgTest, ProgramThatEndedLeavesNoReachableWindow)
{
    const HWND peer = StartPeer();
    ASSERT_NE(peer, 0u);
    // The peer queues its quit for the event loop and then returns 1, so the answer arrives before
    // the program ends. The exit is awaited before the handle is tested.
    EXPECT_EQ(SendMessage(peer, 0x8103, 0, 0), 1);
    ASSERT_TRUE(FChildren.back()->Wait(20000));
    EXPECT_FALSE(IsWindow(peer));
    LRESULT r = 0;
    EXPECT_FALSE(SendMessageTimeout(peer, 0x8100, 1, 1, SMTO_BLOCK, 20000, &r));
    EXPECT_EQ(LastMessageError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WinMsgTest, KilledProgramsRegistryEntryIsDropped)
{
    const HWND peer = StartPeer();
    ASSERT_NE(peer, 0u);
    // Taken while the peer lives, because the lookup after its death must use the same process id
    // to show that the entry is gone.
    const qint64 pid = FChildren.back()->Pid();
    ASSERT_EQ(FindProcessWindow(pid, QStringLiteral("TWinMsgPeer")), peer);
    FChildren.back()->Kill();
    ASSERT_TRUE(FChildren.back()->Wait(20000));
    EXPECT_EQ(FindProcessWindow(pid, QStringLiteral("TWinMsgPeer")), 0u);
    EXPECT_FALSE(IsWindow(peer));
    LRESULT r = 0;
    EXPECT_FALSE(SendMessageTimeout(peer, 0x8100, 1, 1, SMTO_BLOCK, 20000, &r));
}

TEST_F(WinMsgTest, StandInPlayerAnswersAndRecordsEveryMessage)
{
    TMsgWindow mine(QStringLiteral("TSender"), nullptr);
    const HWND player = StartPlayer();
    ASSERT_NE(player, 0u);
    LRESULT r = 0;
    ASSERT_TRUE(SendMessageTimeout(player, 0x806A, 0, 0, SMTO_ABORTIFHUNG, 20000, &r));
    EXPECT_EQ(r, 0x5356);
    EXPECT_EQ(SendMessage(player, 0x8069, 1, 3), 0);
    ASSERT_TRUE(SendCopyData(player, mine.Handle(), 0x80D0, QByteArray("\x0a\x0b\x00\xff", 4), 20000, &r));
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(SendCopyData(player, mine.Handle(), 0x8089, QByteArray("ab"), 20000, &r));
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(PostMessage(player, 0x80E7, 1, 0));
    const QString w = QString::number(mine.Handle());
    // The last message was posted, so its log line may come after the call has returned. The sends
    // before it were already answered, and the log must list all five in the order they were
    // issued.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return PlayerLog().size() == 5; }, 20000));
    EXPECT_THAT(PlayerLog(), ElementsAre("msg 0x806A wparam 0 lparam 0", "msg 0x8069 wparam 1 lparam 3",
                                         "copydata kind 0x80D0 wparam " + w + " bytes 4 0a0b00ff",
                                         "copydata kind 0x8089 wparam " + w + " bytes 2 6162",
                                         "msg 0x80E7 wparam 1 lparam 0"));
}

TEST_F(WinMsgTest, HungPeerTimesOut)
{
    const HWND player = StartPlayer({QStringLiteral("--no-answer")});
    ASSERT_NE(player, 0u);
    LRESULT r = 9;
    EXPECT_FALSE(SendMessageTimeout(player, 0x806A, 0, 0, SMTO_ABORTIFHUNG, 300, &r));
    EXPECT_EQ(LastMessageError(), ERROR_TIMEOUT);
    EXPECT_EQ(r, 0);
    // Without a limit of its own the send still ends, with the default one.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(SendMessage(player, 0x8069, 1, 1), 0);
    EXPECT_EQ(LastMessageError(), ERROR_TIMEOUT);
    // The lower bound shows that the default limit was really waited out; 100 ms are allowed for
    // timer inaccuracy.
    EXPECT_GE(t.elapsed(), DefaultSendTimeoutMs - 100);
}

TEST_F(WinMsgTest, LateAnswerIsNotTakenForTheNextSend)
{
    const HWND player = StartPlayer({QStringLiteral("--delay-ms"), QStringLiteral("1500")});
    ASSERT_NE(player, 0u);
    LRESULT r = 0;
    // Gives up after 200 ms, while the player answers only after 1500 ms, so its answer is still
    // on the way when the next send starts. That send expects 0; a result of 0x5356 would mean it
    // had taken the earlier answer.
    EXPECT_FALSE(SendMessageTimeout(player, 0x806A, 0, 0, SMTO_BLOCK, 200, &r));
    // The late ping answer (0x5356) arrives while this send waits.
    ASSERT_TRUE(SendMessageTimeout(player, 0x8069, 1, 2, SMTO_BLOCK, 30000, &r));
    EXPECT_EQ(r, 0);
}

TEST(LocalSockTest, PeerCredentialsNameThisProcess)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both start with values other than those normally expected, so a call that left them
    // untouched would be noticed.
    pid_t pid = 0;
    uid_t uid = 1;
    EXPECT_TRUE(LocalPeerCredentials(fds[0], &pid, &uid));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(uid, getuid());
    EXPECT_TRUE(LocalPeerIsSameUser(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(LocalPeerCredentials(-1, &pid, &uid));
}

} // namespace

TEST_F(WinMsgTest, AWindowProcedureKnowsWhichProgramSentItsMessage)
{
    // Declared before the window, whose procedure writes to it by reference, so that it outlives
    // the window.
    QList<QPair<UINT, qint64>> seen;
    TMsgWindow mine(QStringLiteral("TListener"), [&seen](UINT msg, WPARAM, LPARAM) -> LRESULT {
        seen.append({msg, MessageSenderProcessId()});
        return 0;
    });
    EXPECT_EQ(MessageSenderProcessId(), 0);
    // Queued before the player starts, so this program's own message is seen first and the
    // player's 0x80E0 second. Outside a procedure the sender id is 0, which is checked both before
    // and after the deliveries.
    ASSERT_TRUE(PostMessage(mine.Handle(), 0x8001, 0, 0));
    const HWND player = StartPlayer({QStringLiteral("--announce"), QString::number(mine.Handle())});
    ASSERT_NE(player, 0u);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return seen.size() == 2; }, 20000));
    EXPECT_EQ(seen[0], qMakePair(UINT(0x8001), qint64(getpid())));
    EXPECT_EQ(seen[1].first, 0x80E0u);
    EXPECT_EQ(seen[1].second, WindowProcessId(player));
    EXPECT_NE(seen[1].second, qint64(getpid()));
    EXPECT_EQ(MessageSenderProcessId(), 0);
}
