// The job frame: workers over chunks, progress and completion texts, the
// error list, Stop, and a job's Remove question.

#include "librova/forms/fr_jobs.h"
#include "librova/forms/fr_process.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/lv_testenv.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> gBlocked{0};

// "bad*" files report a read error, "throw*" files throw, "block*" files
// wait until the worker is stopped.
class TFakeWorker : public TScanThreadBase {
protected:
    void ProcessFile(int Index) override
    {
        const QString& fn = FL[Index];
        if (fn.startsWith(QStringLiteral("throw")))
            throw std::runtime_error("step failed");
        if (fn.startsWith(QStringLiteral("bad")))
            ReportResult(false, fn, QStringLiteral("read error"));
        if (fn.startsWith(QStringLiteral("block"))) {
            ++gBlocked;
            while (!Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

class ProcessFrameTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        gBlocked = 0;
        Frame.SetTracks(&Tracks);
    }

    void StartFake() { Frame.Start([] { return new TFakeWorker; }); }

    // Lets the workers finish and their errors arrive, then one timer tick.
    void FinishRun()
    {
        ASSERT_TRUE(svtest::PumpEventsUntil([this] { return Frame.Processed() == Frame.JobSize(); }));
        QCoreApplication::processEvents();
        Frame.Timer1Timer();
    }

    QStringList Tracks;
    TProcessFr Frame;
};

} // namespace

TEST_F(ProcessFrameTest, AnEmptyJobCompletesWithZeroFiles)
{
    StartFake();
    EXPECT_EQ(Frame.WorkerCount(), 1);
    EXPECT_FALSE(Frame.Button1->isEnabled());
    EXPECT_TRUE(Frame.Button2->isEnabled());
    FinishRun();
    EXPECT_TRUE(Frame.Done());
    EXPECT_EQ(Frame.Label2->text(), QStringLiteral("Operation completed. 0 files processed. "));
    EXPECT_TRUE(Frame.btViewErrors->isHidden());
    EXPECT_TRUE(Frame.Button1->isEnabled());
}

TEST_F(ProcessFrameTest, ErrorsAndAThrowingStepAreListedAndTheRunCompletes)
{
    Tracks = {QStringLiteral("a"), QStringLiteral("bad1"), QStringLiteral("throw1"), QStringLiteral("d")};
    StartFake();
    FinishRun();
    EXPECT_TRUE(Frame.Done());
    EXPECT_EQ(Frame.Label2->text(),
              QStringLiteral("Operation completed. 4 files processed. 2 errors. bad1: read error (and 1 more)"));
    EXPECT_FALSE(Frame.btViewErrors->isHidden());
    EXPECT_EQ(Frame.ErrorLogText(), QStringLiteral("bad1\nread error\n\nthrow1\nstep failed\n"));

    // The next run starts with an empty list.
    Tracks = {QStringLiteral("a")};
    Frame.Reset();
    StartFake();
    FinishRun();
    EXPECT_EQ(Frame.Label2->text(), QStringLiteral("Operation completed. 1 files processed. "));
    EXPECT_TRUE(Frame.Errors().isEmpty());
}

TEST_F(ProcessFrameTest, LargeJobsSpreadOverEveryLogicalProcessor)
{
    for (int i = 0; i < 50; ++i)
        Tracks << QStringLiteral("f%1").arg(i);
    StartFake();
    EXPECT_EQ(Frame.WorkerCount(), LogicalProcessorCount());
    int files = 0;
    for (TScanThreadBase* w : Frame.Workers())
        files += int(w->FL.size());
    EXPECT_EQ(files, 50);
    FinishRun();
    EXPECT_EQ(Frame.Label2->text(), QStringLiteral("Operation completed. 50 files processed. "));
}

TEST_F(ProcessFrameTest, StopLeavesTheRunShortAndTheFrameIdle)
{
    Tracks = {QStringLiteral("a"), QStringLiteral("block"), QStringLiteral("c")};
    StartFake();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return gBlocked.load() == 1; }));
    Frame.Timer1Timer();
    EXPECT_EQ(Frame.Label2->text(), QStringLiteral("Scanning file 1 of 3 (33%)"));
    Frame.Button2Click();
    EXPECT_TRUE(Frame.Label2->isHidden());
    EXPECT_TRUE(Frame.Button1->isEnabled());
    EXPECT_FALSE(Frame.Button2->isEnabled());
    EXPECT_FALSE(Frame.Done());
    EXPECT_EQ(Frame.WorkerCount(), 0);
    // The stopped worker ends in the background without counting the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Frame.Processed(), 1);
}

// A worker that is not of this run (one of a stopped run finishing its file
// late, say) counts into its own run's counter, never into this run's.
TEST_F(ProcessFrameTest, AWorkerOfAnotherRunNeverCountsIntoThisRun)
{
    Tracks = {QStringLiteral("block")};
    StartFake();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return gBlocked.load() == 1; }));
    TFakeWorker late;
    late.FL = {QStringLiteral("x"), QStringLiteral("y")};
    late.Start();
    late.WaitFor();
    Frame.Timer1Timer();
    EXPECT_EQ(Frame.Label2->text(), QStringLiteral("Scanning file 0 of 1 (0%)"));
    EXPECT_FALSE(Frame.Done());
    Frame.Button2Click();
}

// Only one analysis job runs at a time.
TEST_F(ProcessFrameTest, WhileOneJobRunsNoOtherFrameStarts)
{
    Tracks = {QStringLiteral("a"), QStringLiteral("block"), QStringLiteral("c")};
    QStringList otherTracks{QStringLiteral("x")};
    TProcessFr other;
    other.SetTracks(&otherTracks);
    StartFake();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return gBlocked.load() == 1; }));
    EXPECT_FALSE(other.Button1->isEnabled());
    EXPECT_FALSE(other.Start([] { return new TFakeWorker; }));
    EXPECT_EQ(other.WorkerCount(), 0);
    EXPECT_EQ(Frame.JobSize(), 3);
    // A frame made meanwhile cannot start either, not even by a click from code.
    TBPMScanFr bpm;
    bpm.SetTracks(&otherTracks);
    EXPECT_FALSE(bpm.Button1->isEnabled());
    bpm.Button1Click();
    EXPECT_EQ(bpm.WorkerCount(), 0);
    EXPECT_FALSE(bpm.Done());

    // Stop frees the counters for the others.
    Frame.Button2Click();
    EXPECT_TRUE(other.Button1->isEnabled());
    EXPECT_TRUE(bpm.Button1->isEnabled());
    ASSERT_TRUE(other.Start([] { return new TFakeWorker; }));
    EXPECT_FALSE(Frame.Button1->isEnabled());
    // So does a completed run.
    ASSERT_TRUE(svtest::PumpEventsUntil([&other] { return other.Processed() == 1; }));
    QCoreApplication::processEvents();
    other.Timer1Timer();
    EXPECT_EQ(other.Label2->text(), QStringLiteral("Operation completed. 1 files processed. "));
    EXPECT_TRUE(Frame.Button1->isEnabled());
    EXPECT_TRUE(bpm.Button1->isEnabled());
}

TEST_F(ProcessFrameTest, RemoveAnsweredNoRunsNothingAndMarksTheFrameDone)
{
    TBPMScanFr bpm;
    bpm.SetTracks(&Tracks);
    bpm.chRemove->setChecked(true);
    Sink.Replies = {IDNO};
    bpm.Button1Click();
    EXPECT_TRUE(bpm.Done());
    EXPECT_EQ(bpm.WorkerCount(), 0);
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text,
              QStringLiteral("This operation will delete BPM tag from all selected files. Continue?"));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete BPM"));
    EXPECT_EQ(Sink.Boxes[0].Flags, MB_YESNO | MB_ICONWARNING);
}
