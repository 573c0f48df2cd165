/*
 * Checks the three ways a message box request can go. On the main thread it reaches the installed
 * sink at once and the sink's answer comes back. From a worker it is queued, the call returns -1,
 * and the sink sees it when the main thread handles events. Without a sink the text goes to stderr
 * and the answer is IDOK. The sink is one global setting, so each test puts the former one back.
 */
#include "Utils/nv_messagebox.h"

#include "Utils/nv_thread.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <thread>

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    // The former sink is kept and restored in TearDown, while sink_ still exists; otherwise the
    // global pointer would outlive the fixture's sink.
    void SetUp() override { previous_ = SetMessageBoxSink(&sink_); }
    void TearDown() override { SetMessageBoxSink(previous_); }

    // Answers IDNO unless told otherwise, so the IDYES in the first test can come only from the
    // sink.
    svtest::TFakeMessageBoxSink sink_{IDNO};
    TMessageBoxSink* previous_ = nullptr;
};

TEST_F(MessageBoxTest, MainThreadShowsAtOnceAndReturnsTheButton)
{
    sink_.Answer = IDYES;
    EXPECT_EQ(MyMessageBox("Delete?", "Confirm", MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(sink_.Boxes.size(), 1u);
    EXPECT_EQ(sink_.Boxes[0].Text, "Delete?");
    EXPECT_EQ(sink_.Boxes[0].Caption, "Confirm");
    EXPECT_EQ(sink_.Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);

    ShowErrorMessage("Disk full");
    ASSERT_EQ(sink_.Boxes.size(), 2u);
    EXPECT_EQ(sink_.Boxes[1].Caption, "Error");
    EXPECT_EQ(sink_.Boxes[1].Flags, MB_ICONERROR);
}

TEST_F(MessageBoxTest, WorkerThreadQueuesToMainThreadAndReturnsMinusOne)
{
    std::promise<int> result;
    std::future<int> resultFuture = result.get_future();
    std::thread worker([&result] {
        // The caller's texts die right after the call; the box must not need them.
        QString text = QStringLiteral("Analysis failed: %1").arg(QStringLiteral("a.mp3"));
        QString caption = QStringLiteral("Warning");
        const int r = MyMessageBox(text, caption, MB_OK | MB_ICONWARNING);
        text.fill(QLatin1Char('x'));
        caption.clear();
        result.set_value(r);
    });

    // The main thread runs no events here: a worker that waited for the box
    // would never get its answer.
    const bool returned = resultFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Reached with false only if the worker is blocked. Handling events then lets its box be
    // answered, so that join() can end and the test fails instead of hanging.
    if (!returned)
        svtest::PumpEventsUntil([&] { return !sink_.Boxes.empty(); }, 10000);
    worker.join();
    ASSERT_TRUE(returned) << "MyMessageBox blocked its worker thread";
    EXPECT_EQ(resultFuture.get(), -1);
    // The worker has finished, yet nothing was shown, because no events have run on this thread
    // since.
    EXPECT_TRUE(sink_.Boxes.empty());

    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !sink_.Boxes.empty(); }, 30000));
    // One more round of events, so a box queued twice would be caught by the count.
    QCoreApplication::processEvents();
    ASSERT_EQ(sink_.Boxes.size(), 1u);
    EXPECT_TRUE(sink_.Boxes[0].OnMainThread);
    EXPECT_EQ(sink_.Boxes[0].Text, "Analysis failed: a.mp3");
    EXPECT_EQ(sink_.Boxes[0].Caption, "Warning");
    EXPECT_EQ(sink_.Boxes[0].Flags, MB_OK | MB_ICONWARNING);
}

TEST(MessageBoxNoSinkTest, WritesToStderrAndAnswersOk)
{
    TMessageBoxSink* previous = SetMessageBoxSink(nullptr);
    testing::internal::CaptureStderr();
    // Offers Cancel as well, to show that the unattended answer is IDOK.
    const int r = MyMessageBox("Cannot open tracks.db", "Error", MB_OKCANCEL | MB_ICONERROR);
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before the checks, so a failure cannot leave the sink unset.
    SetMessageBoxSink(previous);
    EXPECT_EQ(r, IDOK);
    EXPECT_NE(err.find("Cannot open tracks.db"), std::string::npos) << err;
}

} // namespace
