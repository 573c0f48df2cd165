/*
 * Tests the receive cycle of TPipeServer, which reads a named pipe on its own thread. StartReceive
 * opens one receive, WaitForData waits for a client to connect, write and close, and Data then
 * holds the bytes; another message needs another StartReceive. Clients are TPipeWriter objects on
 * their own threads, so the test can wait while they write. The later tests cover what must not be
 * delivered: unfinished, late or foreign messages, and a pipe that cannot be created.
 */
#include "Common/com_pipeserver.h"

#include "platform/winmsg/sv_localsock.h"
#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Writes pieces to the pipe from its own thread, pausing between them, and
// keeps the pipe open holdMs before closing its end.
class TPipeWriter {
public:
    TPipeWriter(const QString& name, QList<QByteArray> pieces, int pauseMs = 30, int holdMs = 0)
    {
        // Name and pieces are captured by copy because the constructor's arguments may be gone
        // while the thread runs. Starting it in the body, not the initializer list, matters too:
        // FCancel and FDone are declared after FThread and would not be initialized yet.
        FThread = std::thread([=, this] {
            QLocalSocket s;
            s.connectToServer(PipePath(name));
            if (!s.waitForConnected(10000))
                return;
            for (const QByteArray& p : pieces) {
                s.write(p);
                // This thread runs no event loop, so the blocking waits are what actually move the
                // data.
                s.waitForBytesWritten(10000);
                QThread::msleep(ulong(pauseMs));
            }
            // Holds the pipe in steps of 10 ms, so the destructor can cut a long hold short.
            for (int waited = 0; waited < holdMs && !FCancel; waited += 10)
                QThread::msleep(10);
            s.disconnectFromServer();
            // The socket may have closed at once, and then there is nothing left to wait for.
            if (s.state() != QLocalSocket::UnconnectedState)
                s.waitForDisconnected(10000);
            FDone = true;
        });
    }
    ~TPipeWriter()
    {
        // Cancelling shortens the hold alone; the join still waits for connecting, writing and
        // closing.
        FCancel = true;
        FThread.join();
    }
    bool Done() const { return FDone; }

private:
    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FDone{false};
};

// WaitForData keeps its 500 ms each time; a loaded machine may need several.
bool WaitPatiently(TPipeServer& ps, int rounds = 40)
{
    // Forty rounds of 500 ms allow about 20 seconds before giving up.
    for (int i = 0; i < rounds; ++i) {
        if (ps.WaitForData())
            return true;
    }
    return false;
}

class PipeServerTest : public svtest::TempDirTest {};

TEST_F(PipeServerTest, MessageIsEverythingBetweenConnectAndClose)
{
    TPipeServer ps(QStringLiteral("sonvero_pipe_1"));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(ps.StartReceive());
        const QByteArray tail = QByteArray::number(round);
        // The round number at the end shows that Data is replaced each time, not added to. Pieces
        // with a zero byte need explicit lengths: 4 + 5 + 5 gives the 14 bytes expected below.
        TPipeWriter w(ps.PipeName(), {QByteArray("one,"), QByteArray("\x00two,", 5), "three" + tail});
        ASSERT_TRUE(WaitPatiently(ps));
        EXPECT_EQ(ps.Data(), QByteArray("one,\x00two,three", 14) + tail);
    }
}

TEST_F(PipeServerTest, EmptyMessageArrivesEmpty)
{
    TPipeServer ps(QStringLiteral("sonvero_pipe_2"));
    ASSERT_TRUE(ps.StartReceive());
    // Connects and closes without writing, which still counts as a message.
    TPipeWriter w(ps.PipeName(), {});
    ASSERT_TRUE(WaitPatiently(ps));
    EXPECT_TRUE(ps.Data().isEmpty());
}

TEST_F(PipeServerTest, ClientHoldingThePipeOpenIsNotAMessageYetAndNeverTheNextOne)
{
    TPipeServer ps(QStringLiteral("sonvero_pipe_3"));
    ASSERT_TRUE(ps.StartReceive());
    auto slow = std::make_unique<TPipeWriter>(ps.PipeName(), QList<QByteArray>{"stale"}, 0, 1500);
    // The writer holds the pipe for 1500 ms, longer than one wait of 500 ms. Its bytes may have
    // arrived, but without the close there is no message.
    EXPECT_FALSE(ps.WaitForData());

    // A new receive drops the unfinished one.
    ASSERT_TRUE(ps.StartReceive());
    TPipeWriter fresh(ps.PipeName(), {"fresh"});
    ASSERT_TRUE(WaitPatiently(ps));
    EXPECT_EQ(ps.Data(), "fresh");
    // Ends the hold and joins, so the old client closes its end now. That late close must not
    // replace the data already received.
    slow.reset();
    EXPECT_EQ(ps.Data(), "fresh");
}

TEST_F(PipeServerTest, ClientBeforeTheReceiveIsTurnedAway)
{
    TPipeServer ps(QStringLiteral("sonvero_pipe_4"));
    ASSERT_TRUE(ps.StartReceive());
    {
        TPipeWriter first(ps.PipeName(), {"first"});
        ASSERT_TRUE(WaitPatiently(ps));
    }
    // Written while no receive is open: a late reply to an old request.
    TPipeWriter late(ps.PipeName(), {"late"});
    // Done is set only after a successful connect, so the late client has had its whole turn
    // before the next receive opens.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return late.Done(); }, 20000));
    ASSERT_TRUE(ps.StartReceive());
    EXPECT_FALSE(ps.WaitForData());
    TPipeWriter next(ps.PipeName(), {"next"});
    ASSERT_TRUE(WaitPatiently(ps));
    EXPECT_EQ(ps.Data(), "next");
}

TEST_F(PipeServerTest, OnlyTheAllowedProcessDelivers)
{
    TPipeServer ps(QStringLiteral("sonvero_pipe_5"));
    // The writers are threads of this process, so the connecting pid is getpid(); any other number
    // shuts them out.
    ps.SetAllowedClient(getpid() + 100000);
    ASSERT_TRUE(ps.StartReceive());
    {
        TPipeWriter other(ps.PipeName(), {"forged"});
        EXPECT_FALSE(WaitPatiently(ps, 3));
    }
    ps.SetAllowedClient(getpid());
    ASSERT_TRUE(ps.StartReceive());
    TPipeWriter ours(ps.PipeName(), {"ours"});
    ASSERT_TRUE(WaitPatiently(ps));
    EXPECT_EQ(ps.Data(), "ours");
}

TEST_F(PipeServerTest, WithoutAPipeEveryReceiveFails)
{
    // A runtime folder that cannot exist: the reader thread cannot start its pipe.
    svtest::WriteFileBytes(Path("notafolder"), "x");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path("notafolder")));
    TPipeServer ps(QStringLiteral("sonvero_pipe_6"));
    EXPECT_FALSE(ps.StartReceive());
    // With no pipe the wait reports no data. The failure itself ends the reader thread, and its
    // text is read after WaitFor has confirmed that end.
    EXPECT_FALSE(ps.WaitForData());
    ASSERT_TRUE(ps.WaitFor(10000));
    EXPECT_FALSE(ps.FatalExceptionText().isEmpty());
}

TEST_F(PipeServerTest, DestroyWhileWaitingForAClientEndsTheThread)
{
    auto ps = std::make_unique<TPipeServer>(QStringLiteral("sonvero_pipe_7"));
    ASSERT_TRUE(ps->StartReceive());
    // The reader is waiting for a client that will not come, so the destructor has to wake it
    // before it can join. The pipe's file must be gone afterwards.
    ps.reset(); // must not hang
    EXPECT_FALSE(QFile::exists(PipePath(QStringLiteral("sonvero_pipe_7"))));
}

} // namespace
