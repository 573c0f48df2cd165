#include "Utils/nv_programend.h"

#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"
#include "tests/support/sv_boxsink.h"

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

} // namespace
