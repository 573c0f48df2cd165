/*
 * Checks the thread class and the helpers around it: starting, stopping in the background, waiting
 * for threads that free themselves, and passing calls to the main thread. TSleeper provides a
 * worker with a known run time and counts its destructor, which shows when the object was freed.
 * The main-thread tests rely on this thread pumping events, since calls queued by a worker run
 * only then.
 */
#include "Utils/nv_thread.h"

#include "tests/support/sv_testenv.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs until terminated or until its own deadline; counts its deletion.
class TSleeper : public TNvThread {
public:
    // Nothing runs until Start(), which leaves the tests time to set FStopOnTerminate or
    // SetFreeOnTerminate() first.
    TSleeper(int runMs, std::atomic<int>* deleted) : TNvThread(true), FRunMs(runMs), FDeleted(deleted) {}
    ~TSleeper() override
    {
        // The count is atomic because the destructor may run on another thread than the one that
        // reads it; null means nobody counts.
        if (FDeleted)
            ++*FDeleted;
    }

protected:
    void Execute() override
    {
        QElapsedTimer t;
        t.start();
        // Unless FStopOnTerminate is set, a request to terminate is ignored and the full time is
        // used. That gives the tests a thread that does not stop when asked.
        while (t.elapsed() < FRunMs && !(FStopOnTerminate && Terminated()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

public:
    // A plain bool that the worker reads, so it has to be set before Start().
    bool FStopOnTerminate = false;

private:
    int FRunMs;
    std::atomic<int>* FDeleted;
};

TEST(NvThreadTest, SecondStartReportsTheThreadState)
{
    TSleeper t(0, nullptr);
    t.Start();
    // The thread is over before the second Start(), so the state values in the message are settled
    // and can be compared.
    t.WaitFor();
    try {
        t.Start();
        FAIL() << "a second Start must fail";
    } catch (const EThread& e) {
        const QString m = e.Message();
        // The number after LE= is left out of the check, and the handle is compared with the
        // object's own value because it differs from run to run.
        EXPECT_TRUE(m.startsWith(QStringLiteral("Thread start failed (F=1 Ex=0 LE="))) << m.toStdString();
        EXPECT_TRUE(m.endsWith(QStringLiteral(" SP=1 ST=1)"))) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral(" H=%1 ").arg(t.Handle()))) << m.toStdString();
    }
}

class TRefusingThread : public TNvThread {
public:
    TRefusingThread() : TNvThread(true) {}

protected:
    void Execute() override {}
    // Replaces the creation of the system thread and throws what std::thread throws when the
    // system has no resources left. Start() has to turn that into an EThread.
    std::thread CreateSystemThread(std::function<void()>) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST(NvThreadTest, RefusedStartCarriesTheSystemError)
{
    TRefusingThread t;
    try {
        t.Start();
        FAIL();
    } catch (const EThread& e) {
        // The error code's number, EAGAIN, must reach the text, and the handle and ST stay 0 since
        // nothing was started.
        EXPECT_EQ(e.Message(), QStringLiteral("Thread start failed (F=0 Ex=0 LE=%1 H=0 SP=1 ST=0)").arg(EAGAIN));
    }
}

TEST(NvThreadTest, AnonymousThreadRunsAndFreesItself)
{
    std::atomic<bool> ran{false};
    TNvThread* t = TNvThread::CreateAnonymousThread([&] { ran = true; });
    // The object frees itself when the body ends, so t must not be used after this line.
    t->Start();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return ran.load(); }));
}

TEST(StopThreadInBackgroundTest, NullIsIgnored)
{
    StopThreadInBackground(nullptr, 1000);
}

TEST(StopThreadInBackgroundTest, ZeroWaitReturnsAtOnceAndTheThreadIsStillFreed)
{
    std::atomic<int> deleted{0};
    auto* t = new TSleeper(300, &deleted);
    t->Start();
    QElapsedTimer timer;
    timer.start();
    StopThreadInBackground(t, 0);
    // The limit lies under the 300 ms run time, so a call that waited for the thread would fail
    // here.
    EXPECT_LT(timer.elapsed(), 250);
    EXPECT_EQ(deleted.load(), 0);
    // The object is freed later without help from the caller. Waiting for it also keeps deleted
    // alive until the destructor has counted.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return deleted.load() == 1; }, 10000));
}

TEST(StopThreadInBackgroundTest, WaitEndsWhenTheThreadEnds)
{
    std::atomic<int> deleted{0};
    auto* t = new TSleeper(100, &deleted);
    t->Start();
    QElapsedTimer timer;
    timer.start();
    StopThreadInBackground(t, 10000);
    // Returns once the thread is done (about 100 ms), far from the 10 s limit.
    EXPECT_LT(timer.elapsed(), 5000);
    // When the wait ends with the thread, the object is already freed on return.
    EXPECT_EQ(deleted.load(), 1);
}

TEST(StopThreadInBackgroundTest, TerminateFlagReachesTheBody)
{
    std::atomic<int> deleted{0};
    // The body would run 60 s and the wait gives up after 10 s, so a count of 1 right after the
    // call shows that the flag ended it.
    auto* t = new TSleeper(60000, &deleted);
    t->FStopOnTerminate = true;
    t->Start();
    StopThreadInBackground(t, 10000);
    EXPECT_EQ(deleted.load(), 1);
}

// Shutdown must not destroy what a self-freeing worker still uses: the wait
// covers the worker's destructor, lets a worker that needs the main thread
// finish, and gives up at its limit.
TEST(SelfFreeingThreadsTest, TheWaitEndsAfterTheirDestructors)
{
    std::atomic<int> deleted{0};
    auto* t = new TSleeper(150, &deleted);
    // Set before Start(), because the object belongs to itself from then on.
    t->SetFreeOnTerminate(true);
    t->Start();
    EXPECT_TRUE(WaitForSelfFreeingThreads(10000));
    EXPECT_EQ(deleted.load(), 1);
}

TEST(SelfFreeingThreadsTest, AWorkerThatNeedsTheMainThreadFinishesDuringTheWait)
{
    std::atomic<bool> ranOnMain{false};
    // The worker blocks until the main thread runs its call, while the main thread is inside the
    // wait. Unless the wait serves such calls, both stand still until the limit.
    TNvThread::CreateAnonymousThread([&] { RunInMainThread([&] { ranOnMain = IsMainThread(); }); })->Start();
    EXPECT_TRUE(WaitForSelfFreeingThreads(10000));
    EXPECT_TRUE(ranOnMain.load());
}

TEST(SelfFreeingThreadsTest, TheWaitIsBounded)
{
    std::atomic<bool> release{false};
    TNvThread::CreateAnonymousThread([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    })->Start();
    EXPECT_FALSE(WaitForSelfFreeingThreads(100));
    release = true;
    // Also needed for the test itself: the worker reads release by reference and must be gone
    // before that variable is.
    EXPECT_TRUE(WaitForSelfFreeingThreads(10000));
}

TEST(MainThreadTest, QueueOnTheMainThreadRunsBeforeReturning)
{
    ASSERT_TRUE(IsMainThread());
    bool ran = false;
    // No events are pumped here: on the main thread the call runs at once instead of being queued.
    QueueInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, QueuedCallsFromAWorkerRunOnTheMainThreadInOrder)
{
    // Needs no lock, because both the queued calls and the checks run on the main thread.
    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        for (int i = 0; i < 5; ++i)
            QueueInMainThread([&order, i] {
                EXPECT_TRUE(IsMainThread());
                order.push_back(i);
            });
        workerDone = true;
    });
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return workerDone && order.size() == 5; }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThreadTest, RunInMainThreadWaitsForTheMainThread)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        RunInMainThread([&] { ranOnMain = IsMainThread(); });
        // The call came back only after the main thread ran it.
        EXPECT_TRUE(ranOnMain.load());
        returned = true;
    });
    // Events must be pumped before join(): the worker waits for this thread, so joining first
    // would block both for good.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return returned.load(); }));
    worker.join();
}

} // namespace
