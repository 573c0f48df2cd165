// The run of an analysis job without a window: the job held by one run at a
// time, completion only when every error has arrived, and the errors of a
// stopped run dropped.

#include "librova/core/lv_analysisrun.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> gGateOpen{false};
std::atomic<int> gAtGate{0};
std::atomic<int> gLateReports{0};

// "gate*" files wait until the gate opens or the worker is stopped; "bad*"
// files then report a read error.
class TGateWorker : public TScanThreadBase {
protected:
    void ProcessFile(int Index) override
    {
        const QString& fn = FL[Index];
        const bool gated = fn.startsWith(QStringLiteral("gate"));
        if (gated) {
            ++gAtGate;
            while (!gGateOpen && !Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fn.contains(QStringLiteral("bad")))
            ReportResult(false, fn, QStringLiteral("read error"));
        if (gated)
            ++gLateReports;
    }
};

TScanThreadBase* MakeWorker()
{
    return new TGateWorker;
}

// Waits without handling events, so that handed-over errors stay queued.
bool WaitWithoutEvents(const std::function<bool()>& pred)
{
    for (int i = 0; i < 5000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

class AnalysisRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gGateOpen = false;
        gAtGate = 0;
        gLateReports = 0;
    }
    void TearDown() override
    {
        gGateOpen = true;
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(AnalysisRunTest, ARunCompletesOnlyWhenEveryErrorHasArrived)
{
    TAnalysisRun run;
    const QStringList tracks = {QStringLiteral("a"), QStringLiteral("bad1"), QStringLiteral("bad2")};
    ASSERT_TRUE(run.Start(tracks, MakeWorker));
    EXPECT_TRUE(run.HoldsJob());
    EXPECT_EQ(run.JobSize(), 3);
    ASSERT_TRUE(WaitWithoutEvents([&] { return run.Processed() == 3; }));

    // Every file counted, the two errors still on their way.
    EXPECT_FALSE(run.TakeCompletion());
    EXPECT_TRUE(TAnalysisRun::JobRunning());
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return run.Errors().size() == 2; }));
    EXPECT_TRUE(run.TakeCompletion());
    EXPECT_FALSE(TAnalysisRun::JobRunning());
    EXPECT_EQ(run.ErrorLogText(), QStringLiteral("bad1\nread error\n\nbad2\nread error\n"));
}

TEST_F(AnalysisRunTest, TheErrorsAndCountsOfAStoppedRunNeverReachTheNextOne)
{
    TAnalysisRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("gate-bad")}, MakeWorker));
    ASSERT_TRUE(WaitWithoutEvents([] { return gAtGate.load() == 1; }));
    run.Stop();
    EXPECT_EQ(run.WorkerCount(), 0);
    EXPECT_FALSE(TAnalysisRun::JobRunning());

    // The stopped worker reports its error late, after the next run began.
    ASSERT_TRUE(run.Start({QStringLiteral("a")}, MakeWorker));
    ASSERT_TRUE(WaitWithoutEvents([] { return gLateReports.load() == 1; }));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return run.TakeCompletion(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.Errors().isEmpty());
    EXPECT_EQ(run.Processed(), 1);
    EXPECT_EQ(run.JobSize(), 1);
}

TEST_F(AnalysisRunTest, OneRunHoldsTheJobAtATime)
{
    auto first = std::make_unique<TAnalysisRun>();
    TAnalysisRun second;
    QList<bool> firstChanges;
    QObject::connect(first.get(), &TAnalysisRun::JobRunningChanged,
                     [&firstChanges](bool running) { firstChanges << running; });
    ASSERT_TRUE(first->Start({QStringLiteral("gate")}, MakeWorker));
    EXPECT_TRUE(second.OtherJobRunning());
    EXPECT_FALSE(second.Start({QStringLiteral("a")}, MakeWorker));
    EXPECT_EQ(second.WorkerCount(), 0);

    first->Stop();
    EXPECT_EQ(firstChanges, (QList<bool>{true, false}));

    // A run destroyed while it holds the job lets it go.
    ASSERT_TRUE(first->Start({QStringLiteral("gate")}, MakeWorker));
    first.reset();
    EXPECT_FALSE(TAnalysisRun::JobRunning());
    ASSERT_TRUE(second.Start({QStringLiteral("a")}, MakeWorker));
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return second.TakeCompletion(); }));
}
