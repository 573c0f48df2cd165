#include "Utils/nv_programend.h"

#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"
#include "tests/support/sv_bindfs.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Once the windows have gone, a box that a worker asks for shows nowhere:
// it goes to stderr.
TEST(ProgramEndTest, AWorkersBoxAtTheEndIsNotShown)
{
    svtest::TFakeMessageBoxSink sink;
    TMessageBoxSink* previous = SetMessageBoxSink(&sink);
    TNvThread::CreateAnonymousThread([] {
        MyMessageBox(QStringLiteral("Too late"), QStringLiteral("Error"), MB_ICONERROR);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    })->Start();
    EXPECT_TRUE(WaitForWorkersAtEnd(10000));
    EXPECT_TRUE(sink.Boxes.isEmpty());
    EXPECT_EQ(MessageBoxSink(), nullptr);
    SetMessageBoxSink(previous);
}

class ProgramEndShareTest : public svtest::TempDirTest {};

// A worker stuck on a share that stopped answering does not keep the
// program from ending: the wait ends at its bound with the sink already
// gone, and the box the worker asks for once the share answers is not shown.
TEST_F(ProgramEndShareTest, AWorkerStuckOnAShareEndsTheWaitAtItsBound)
{
    svtest::TBindfsShare share;
    if (!share.Mount(Path("src"), Path("mnt")))
        GTEST_SKIP() << share.WhyNot().toStdString();
    svtest::WriteFileBytes(Path("src/track.txt"), "audio");
    const QString fn = Path("mnt/track.txt");
    svtest::TFakeMessageBoxSink sink;
    // Put back also when the test stops early: the worker outlives it then.
    struct TRestore {
        TMessageBoxSink* Previous;
        ~TRestore() { SetMessageBoxSink(Previous); }
    } restore{SetMessageBoxSink(&sink)};
    share.Stop();
    auto read = std::make_shared<std::atomic<bool>>(false);
    TNvThread::CreateAnonymousThread([fn, read] {
        QFile f(fn);
        *read = f.open(QIODevice::ReadOnly) && f.readAll() == "audio";
        MyMessageBox(QStringLiteral("Read after the end"), QStringLiteral("Error"), MB_ICONERROR);
    })->Start();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return svtest::HasThreadWaitingOnShare(); }, 10000));

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(WaitForWorkersAtEnd(300));
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(MessageBoxSink(), nullptr);

    share.Continue();
    EXPECT_TRUE(WaitForSelfFreeingThreads(30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(read->load());
    EXPECT_TRUE(sink.Boxes.isEmpty());
}

} // namespace
