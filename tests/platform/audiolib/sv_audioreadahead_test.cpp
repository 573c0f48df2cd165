// File streams read ahead (ASYNCFILE) whose decode is slow: a MIDI file
// that starts a million notes at its first tick. The open and a seek return
// without waiting for that decode, and the worker gives up its read soon
// after the stream is freed.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_densemidi.h"
#include "tests/support/sv_testenv.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <time.h>

using namespace svaudio;

namespace {

constexpr quint32 kFlags = UNICODE_NAME | STREAM_DECODE | SAMPLE_FLOAT | ASYNCFILE;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Processor time the process used over Ms of wall time, in cores.
double CoresUsedOver(int Ms)
{
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
    return (ProcessCpuSeconds() - before) * 1000.0 / Ms;
}

class AudioReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (MidiSoundFont().isEmpty())
            GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
        svtest::InitNoSound();
        FFile = FDir.path() + "/dense.mid";
        svtest::WriteFileBytes(FFile, svtest::DenseMidiBytes(1000000));
    }
    QTemporaryDir FDir;
    QString FFile;
};

TEST_F(AudioReadAheadTest, TheOpenAndASeekReturnWhileTheWorkerRendersTheFirstTick)
{
    const THandle h = StreamCreateFile(FFile, 0, 0, kFlags);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    // The render of the first tick (some seconds, far more on a loaded
    // machine) goes on after the open. A seek is handed over, not waited
    // for; it cuts the render short. The bounds are a fraction of the render.
    QElapsedTimer t;
    t.start();
    const qint64 target = ChannelSeconds2Bytes(h, 0.25);
    ASSERT_TRUE(ChannelSetPosition(h, target, POS_BYTE));
    EXPECT_LT(t.restart(), 2000);
    // A pull that is not real-time waits for the worker's seek.
    std::vector<float> buf(4096 * 2);
    EXPECT_EQ(ChannelGetData(h, buf.data(), quint32(buf.size() * 4)), int(buf.size() * 4));
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), target + qint64(buf.size() * 4));
    StreamFree(h);
}

// While the worker decodes the first chunk, after the open and after a
// seek, the stream is playing (starting), not stalled.
TEST_F(AudioReadAheadTest, AStreamWhoseFirstChunkIsUnderWayIsPlayingNotStalled)
{
    const THandle h = StreamCreateFile(FFile, 0, 0, kFlags);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 0.25), POS_BYTE));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    StreamFree(h);
}

TEST_F(AudioReadAheadTest, AFreedStreamsWorkerGivesUpItsLongReadSoon)
{
    const THandle h = StreamCreateFile(FFile, 0, 0, kFlags);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    // The worker is inside the first tick's render now (some seconds).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StreamFree(h);
    // Only this process's own processor time counts, so other load on the
    // machine does not keep it from going quiet; the render alone takes
    // about eight seconds on an idle machine.
    QElapsedTimer t;
    t.start();
    while (CoresUsedOver(200) > 0.2 && t.elapsed() < 20000) {
    }
    EXPECT_LT(t.elapsed(), 5000);
}

// The thread's own abort flag cuts a read of a stream decoded in place.
TEST_F(AudioReadAheadTest, AReadInPlaceEndsSoonAfterTheThreadsAbortFlag)
{
    const THandle h = StreamCreateFile(FFile, 0, 0, kFlags & ~ASYNCFILE);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    std::atomic<bool> abort{false};
    std::atomic<bool> returned{false};
    int got = 0;
    std::thread reader([&] {
        SetThreadReadAbort(&abort);
        std::vector<float> buf(0x40000 / 4);
        got = ChannelGetData(h, buf.data(), 0x40000);
        SetThreadReadAbort(nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abort = true;
    QElapsedTimer t;
    t.start();
    while (!returned && t.elapsed() < 15000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const qint64 ms = t.elapsed();
    reader.join();
    EXPECT_LT(ms, 1500);
    EXPECT_LT(got, 0x40000);
    StreamFree(h);
}

} // namespace
