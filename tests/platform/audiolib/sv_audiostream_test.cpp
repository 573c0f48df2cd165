// Custom, push and dummy streams; syncs, DSPs, the volume attribute and its
// slides on the sample clock; devices and threads.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace svaudio;

namespace {

// A mono float stream whose frame i holds the value i (or Constant).
struct TRamp {
    // Frame number of the next frame to give, which is also its sample value. It carries over from
    // one call to the next, so a gap or a repeat between pulls shows up as a wrong value.
    qint64 Next = 0;
    qint64 End = -1; // frames; -1 endless
    // Any value from 0 up replaces the ramp, so a constant of 0 gives silence. A negative one, as
    // by default, selects the ramp.
    float Constant = -1;
    int Calls = 0;
    bool Throw = false;
};

// Length is in bytes and a frame is one 4-byte float. The result is the number of bytes written
// with STREAMPROC_END or'ed in once End is reached. With Next at 2000 and End at 2500, a request
// of 4000 bytes fills 500 frames and returns 2000 | STREAMPROC_END.
quint32 RampProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* r = static_cast<TRamp*>(User);
    ++r->Calls;
    // Throws before the buffer is touched, so a failing call delivers no data at all.
    if (r->Throw)
        throw std::runtime_error("stream procedure failed");
    auto* f = static_cast<float*>(Buffer);
    quint32 i = 0;
    // Next advances for a constant stream too, so End limits both kinds.
    for (; i < Length / 4 && (r->End < 0 || r->Next < r->End); ++i, ++r->Next)
        f[i] = r->Constant >= 0 ? r->Constant : float(r->Next);
    // The end flag goes out together with the last frames, not with a later empty call. An endless
    // stream (End below 0) never sets it.
    return i * 4 | (r->End >= 0 && r->Next >= r->End ? STREAMPROC_END : 0);
}

// FOpen holds the handles that are freed after each test. A test that frees a stream itself keeps
// it out of the list or clears the list.
class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }
    // Runs after the locals of the test body are gone. A stream with a SYNC_FREE sync that writes
    // to a local therefore has to be freed inside the body, not here.
    void TearDown() override
    {
        for (THandle h : FOpen)
            StreamFree(h);
    }
    // The stream keeps a pointer to R, so R must live as long as the stream is pulled. At the
    // default rate of 1000 Hz one frame lasts one millisecond, which keeps the times in the tests
    // easy to read.
    THandle Ramp(TRamp& R, quint32 Freq = 1000)
    {
        const THandle h = StreamCreate(Freq, 1, STREAM_DECODE | SAMPLE_FLOAT, &RampProc, &R);
        EXPECT_NE(h, 0u);
        FOpen.push_back(h);
        return h;
    }
    // Counts 4 bytes to a frame, so it suits mono float streams only. The result is cut to the
    // frames that arrived; nothing available (0) and an error or the end (-1) both give an empty
    // vector.
    std::vector<float> Pull(THandle H, int Frames)
    {
        std::vector<float> v(size_t(std::max(Frames, 1)));
        const int r = ChannelGetData(H, v.data(), quint32(Frames * 4));
        v.resize(r > 0 ? size_t(r / 4) : 0);
        return v;
    }
    std::vector<THandle> FOpen;
};

TEST_F(AudioStreamTest, CustomStreamGivesItsProceduresDataUntilTheEnd)
{
    TRamp r;
    // Three pulls of 1000 frames then give 1000, 1000 and 500, so the last one is cut short by the
    // end.
    r.End = 2500;
    const THandle h = Ramp(r);
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, info));
    EXPECT_EQ(info.ctype, CTYPE_STREAM);
    EXPECT_EQ(info.freq, 1000u);
    // The procedure alone decides when the stream ends, so there is no length to report: the call
    // gives -1 and sets an error.
    EXPECT_EQ(ChannelGetLength(h, POS_BYTE), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_NOTAVAIL);

    std::vector<float> all;
    for (int i = 0; i < 3; ++i) {
        // Still playing before the third pull: 2000 frames are out and the procedure has not yet
        // reported its end.
        EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
        const std::vector<float> b = Pull(h, 1000);
        all.insert(all.end(), b.begin(), b.end());
    }
    ASSERT_EQ(all.size(), 2500u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], float(i));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), 2500 * 4);
    // After the end a pull gives -1 with ERROR_ENDED, not 0 bytes.
    EXPECT_EQ(ChannelGetData(h, all.data(), 400), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);
    EXPECT_FALSE(ChannelSetPosition(h, 0, POS_BYTE));
}

// The counter is a plain int, so this suits only syncs that fire on the test's own thread;
// CountAtomic serves the threaded test.
void Count(THandle, THandle, quint32, void* User)
{
    ++*static_cast<int*>(User);
}

void Throwing(THandle, THandle, quint32, void*)
{
    throw std::runtime_error("sync failed");
}

// Throws an int on purpose: a handler for std::exception alone would not catch it.
void ThrowingDsp(THandle, THandle, void*, quint32, void*)
{
    throw 42;
}

TEST_F(AudioStreamTest, CallbacksThatThrowAreContained)
{
    TRamp r;
    const THandle h = Ramp(r);
    int after = 0;
    // Both syncs sit at frame 100 and the throwing one is set first, so the second only counts if
    // the exception did not end the round of syncs.
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 100 * 4, &Throwing, nullptr), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 100 * 4, &Count, &after), 0u);
    ASSERT_NE(ChannelSetDSP(h, &ThrowingDsp, nullptr, 0), 0u);
    const std::vector<float> b = Pull(h, 300);
    ASSERT_EQ(b.size(), 300u);
    // The DSP threw before changing anything, so the ramp arrives unaltered, also beyond the sync
    // at frame 100.
    EXPECT_EQ(b[299], 299.0f);
    EXPECT_EQ(after, 1); // the next sync still ran

    // A stream procedure that throws ends its stream; its END sync runs.
    TRamp bad;
    bad.Throw = true;
    const THandle e = Ramp(bad);
    int ends = 0;
    ASSERT_NE(ChannelSetSync(e, SYNC_END, 0, &Count, &ends), 0u);
    // The temporary vector lives until the end of the full expression, so its 10 floats (40 bytes)
    // stay valid during the call. The very first pull already reports the end, as the procedure
    // delivered nothing.
    EXPECT_EQ(ChannelGetData(e, std::vector<float>(10).data(), 40), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ChannelIsActive(e), ACTIVE_STOPPED);
}

TEST_F(AudioStreamTest, PushStreamGivesWhatWasPutAndStallsInBetween)
{
    const THandle h = StreamCreate(1000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    // A put of no bytes only asks how much is queued.
    EXPECT_EQ(StreamPutData(h, nullptr, 0), 0u);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STALLED);

    std::vector<float> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(i);
    // The result is the total now queued, not the amount taken: 1600 bytes after this put, 1600 +
    // 400 = 2000 after the next.
    EXPECT_EQ(StreamPutData(h, data.data(), 400 * 4), 1600u);
    EXPECT_EQ(StreamPutData(h, data.data() + 400, 100 * 4), 2000u);
    EXPECT_EQ(StreamPutData(h, nullptr, 0), 2000u);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);

    std::vector<float> out(1000);
    // A stereo float frame is 8 bytes, so 1204 bytes hold 150 whole frames, or 1200 bytes.
    EXPECT_EQ(ChannelGetData(h, out.data(), 1204), 1200); // whole frames only
    // Continues 300 floats (1200 bytes) into the buffer and gets the remaining 2000 - 1200 = 800
    // bytes, although 4000 were asked for.
    EXPECT_EQ(ChannelGetData(h, out.data() + 300, 4000), 800);
    EXPECT_EQ(std::memcmp(out.data(), data.data(), 500 * 4), 0);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STALLED);
    EXPECT_EQ(ChannelGetData(h, out.data(), 4000), 0); // nothing now, not the end

    // The end flag travels in the length argument beside the byte count. The queue was empty, so
    // the total is just these 400 bytes.
    EXPECT_EQ(StreamPutData(h, data.data() + 500, (100 * 4) | STREAMPROC_END), 400u);
    EXPECT_EQ(ChannelGetData(h, out.data(), 4000), 400);
    EXPECT_EQ(out[0], 500.0f);
    // Stopped, not stalled as at the earlier empty queue, because the end was flagged with the
    // last data.
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(ChannelGetData(h, out.data(), 4000), -1);
    // A put after the end is refused; the failure value is all bits set, since 0 is a valid queue
    // size.
    EXPECT_EQ(StreamPutData(h, data.data(), 8), 0xFFFFFFFFu);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);

    // Only push streams take data.
    TRamp r;
    EXPECT_EQ(StreamPutData(Ramp(r), data.data(), 8), 0xFFFFFFFFu);
    EXPECT_EQ(ErrorGetCode(), ERROR_NOTAVAIL);
}

// The three lists grow together, one entry for each DSP call, so the same index in each describes
// the same call.
struct TDspLog {
    std::vector<int> Order;
    std::vector<float> FirstSample;
    std::vector<quint32> Lengths;
};

// Log is shared by the DSPs of a test and not owned.
struct TDspUser {
    TDspLog* Log;
    int Id;
    float Factor;
};

// Notes the first sample before scaling the block, so each entry shows what the DSPs before it
// left behind. It reads f[0] without a check and so needs at least one float.
void LoggingDsp(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    auto* u = static_cast<TDspUser*>(User);
    auto* f = static_cast<float*>(Buffer);
    u->Log->Order.push_back(u->Id);
    u->Log->FirstSample.push_back(f[0]);
    u->Log->Lengths.push_back(Length);
    for (quint32 i = 0; i < Length / 4; ++i)
        f[i] *= u->Factor;
}

TEST_F(AudioStreamTest, DspsRunHighestPriorityFirstBeforeTheVolume)
{
    TRamp r;
    r.Constant = 1.0f;
    const THandle h = Ramp(r);
    TDspLog log;
    TDspUser a{&log, 1, 2.0f}, b{&log, 2, 3.0f}, c{&log, 3, 1.0f}, d{&log, 4, 1.0f};
    // The DSPs are set in the order c, a, d, b, with priorities 5, 10, -1, 10, so the order of
    // setting alone cannot give the expected a, b, c, d.
    ASSERT_NE(ChannelSetDSP(h, &LoggingDsp, &c, 5), 0u);
    ASSERT_NE(ChannelSetDSP(h, &LoggingDsp, &a, 10), 0u);
    const THandle last = ChannelSetDSP(h, &LoggingDsp, &d, -1);
    ASSERT_NE(ChannelSetDSP(h, &LoggingDsp, &b, 10), 0u); // after the other 10
    ASSERT_TRUE(ChannelSetAttribute(h, ATTRIB_VOL, 0.5f));

    const std::vector<float> out = Pull(h, 100);
    EXPECT_EQ(log.Order, (std::vector<int>{1, 2, 3, 4}));
    // Traced through the factors: 1 goes in, 1 x 2 = 2 reaches b, 2 x 3 = 6 reaches c, and c
    // leaves 6 for d. Even the last DSP sees 6 and not 3, so the volume comes after them all.
    EXPECT_EQ(log.FirstSample, (std::vector<float>{1.0f, 2.0f, 6.0f, 6.0f}));
    EXPECT_EQ(log.Lengths, (std::vector<quint32>(4, 400)));
    EXPECT_EQ(out[99], 3.0f); // 1 x 2 x 3, then the volume of 0.5

    // Assigned in place: the DSPs hold pointers to this very object.
    log = TDspLog();
    ASSERT_TRUE(ChannelRemoveDSP(h, last));
    EXPECT_FALSE(ChannelRemoveDSP(h, last));
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    Pull(h, 10);
    EXPECT_EQ(log.Order, (std::vector<int>{1, 2, 3}));
}

// Reports the byte length through User and halves the block as floats, whatever format the channel
// has.
void HalveDsp(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    *static_cast<quint32*>(User) = Length;
    auto* f = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 4; ++i)
        f[i] *= 0.5f;
}

// Even samples are 16384 and odd ones -16384, which on a stereo stream puts one value on the left
// and the other on the right. It fills every request and never ends.
quint32 Square16(THandle, void* Buffer, quint32 Length, void*)
{
    auto* s = static_cast<qint16*>(Buffer);
    for (quint32 i = 0; i < Length / 2; ++i)
        s[i] = qint16(i % 2 ? -16384 : 16384);
    return Length;
}

TEST_F(AudioStreamTest, FloatDspOptionHandsFloatsToDspsOf16BitChannels)
{
    const THandle h = StreamCreate(8000, 2, STREAM_DECODE, &Square16, nullptr);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    quint32 seen = 0;
    ASSERT_NE(ChannelSetDSP(h, &HalveDsp, &seen, 0), 0u);
    // 200 samples are 100 stereo frames, or 400 bytes.
    qint16 out[200];
    for (const bool floatDsp : {false, true}) {
        ASSERT_TRUE(SetConfig(CONFIG_FLOATDSP, floatDsp ? 1 : 0));
        if (!floatDsp) {
            // The DSP treats 16-bit data as floats: only the length is checked.
            ASSERT_EQ(ChannelGetData(h, out, 400), 400);
            EXPECT_EQ(seen, 400u);
            continue;
        }
        ASSERT_EQ(ChannelGetData(h, out, 400), 400);
        // The DSP gets 200 x 4 = 800 bytes while the caller still receives 400 bytes of 16-bit
        // data, so the conversion goes both ways: 16384 comes back as 8192.
        EXPECT_EQ(seen, 800u); // 200 samples as floats
        EXPECT_EQ(out[0], 8192);
        EXPECT_EQ(out[1], -8192);
    }
    // The option is set without naming a channel, so it is put back for the tests that follow.
    SetConfig(CONFIG_FLOATDSP, 0);
    EXPECT_EQ(GetConfig(CONFIG_FLOATDSP), 0u);
}

// A dummy stream has no source of its own: the buffer passed to the pull is both input and output.
TEST_F(AudioStreamTest, DummyStreamRunsItsDspsOverTheCallersData)
{
    const THandle h = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    quint32 seen = 0;
    ASSERT_NE(ChannelSetDSP(h, &HalveDsp, &seen, 0), 0u);
    std::vector<float> data(64, 0.8f);
    EXPECT_EQ(ChannelGetData(h, data.data(), 256), 256);
    EXPECT_EQ(seen, 256u);
    EXPECT_FLOAT_EQ(data[63], 0.4f);
}

// Seen gets one entry for each time the sync fires, so its size also tells how often that was.
struct TPosProbe {
    std::vector<qint64> Seen;
    bool Mute = false;
};

// Asks for the position and sets the volume from inside the callback, so the library has to accept
// calls on a channel during that channel's own pull.
void AtPosition(THandle, THandle Channel, quint32, void* User)
{
    auto* p = static_cast<TPosProbe*>(User);
    p->Seen.push_back(ChannelGetPosition(Channel, POS_BYTE));
    if (p->Mute)
        ChannelSetAttribute(Channel, ATTRIB_VOL, 0.0f);
}

TEST_F(AudioStreamTest, PositionSyncSplitsThePullAtItsByte)
{
    TRamp r;
    r.Constant = 1.0f;
    const THandle h = Ramp(r);
    TPosProbe start, mid, odd;
    mid.Mute = true;
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 0, &AtPosition, &start), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_MIXTIME, 1234 * 4, &AtPosition, &mid), 0u);
    // Byte 8003 is the last byte of frame 2000, which covers bytes 8000 to 8003, so the sync is
    // expected at 8000.
    ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_ONETIME, 2000 * 4 + 3, &AtPosition, &odd), 0u);

    const std::vector<float> out = Pull(h, 3000); // one pull across all three
    ASSERT_EQ(out.size(), 3000u);
    EXPECT_EQ(start.Seen, (std::vector<qint64>{0}));
    EXPECT_EQ(mid.Seen, (std::vector<qint64>{1234 * 4}));
    EXPECT_EQ(odd.Seen, (std::vector<qint64>{2000 * 4})); // within the frame: at its start
    // What the sync did acts from its byte on.
    EXPECT_EQ(out[1233], 1.0f);
    // Frame 1234 is the first one muted and 1233 the last at full volume, so the pull was divided
    // exactly there although the caller asked for 3000 frames at once.
    EXPECT_EQ(out[1234], 0.0f);
    Pull(h, 3000);
    EXPECT_EQ(mid.Seen.size(), 1u); // each position once
}

TEST_F(AudioStreamTest, SyncsOfAFileStreamAtTheRightByte)
{
    QTemporaryDir dir;
    const QString wav = svtest::MakeToneWav(dir.path());
    const THandle h = StreamCreateFile(wav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    const qint64 len = ChannelGetLength(h, POS_BYTE);
    TPosProbe pos, end;
    int setpos = 0, freed = 0;
    const qint64 at = ChannelSeconds2Bytes(h, 1.25);
    const THandle ps = ChannelSetSync(h, SYNC_POS, at, &AtPosition, &pos);
    ASSERT_NE(ChannelSetSync(h, SYNC_END, 0, &AtPosition, &end), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_SETPOS, 0, &Count, &setpos), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_FREE, 0, &Count, &freed), 0u);

    svtest::PullAll(h, 100000);
    EXPECT_EQ(pos.Seen, (std::vector<qint64>{at}));
    EXPECT_EQ(end.Seen, (std::vector<qint64>{len}));

    // Back before it: the position sync fires again; past it: it does not.
    ASSERT_TRUE(ChannelSetPosition(h, at - 800, POS_BYTE));
    // Starts 800 bytes before the sync and plays across it, which adds the second entry.
    svtest::PullAll(h, 100000);
    ASSERT_TRUE(ChannelSetPosition(h, at + 8, POS_BYTE));
    svtest::PullAll(h, 100000);
    EXPECT_EQ(pos.Seen, (std::vector<qint64>{at, at}));
    // Three passes reached the end, the first one and one after each seek. The SYNC_END sync stays
    // set and fires each time.
    EXPECT_EQ(end.Seen, (std::vector<qint64>{len, len, len}));
    EXPECT_EQ(setpos, 2);

    ASSERT_TRUE(ChannelRemoveSync(h, ps));
    EXPECT_FALSE(ChannelRemoveSync(h, ps));
    // Freed here while the local counter still exists, because the SYNC_FREE sync writes to it.
    ASSERT_TRUE(StreamFree(h));
    // The handle is gone, so TearDown must not free it again.
    FOpen.clear();
    EXPECT_EQ(freed, 1);
}

void FreeOwnStream(THandle, THandle Channel, quint32, void* User)
{
    *static_cast<bool*>(User) = StreamFree(Channel);
}

TEST_F(AudioStreamTest, SyncMayFreeItsOwnStreamDuringThePull)
{
    TRamp r;
    // Not made through Ramp, as the callback frees the stream and it must not end up in FOpen.
    const THandle h = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, &RampProc, &r);
    ASSERT_NE(h, 0u);
    bool freed = false;
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 500 * 4, &FreeOwnStream, &freed), 0u);
    std::vector<float> out(1000);
    // The pull returns the 500 frames before the sync, although the handle died halfway through
    // it. Only the next pull fails.
    EXPECT_EQ(ChannelGetData(h, out.data(), 4000), 500 * 4);
    EXPECT_TRUE(freed);
    EXPECT_EQ(ChannelGetData(h, out.data(), 4000), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
}

TEST_F(AudioStreamTest, VolumeSlidesOnTheSampleClock)
{
    TRamp r;
    r.Constant = 1.0f;
    const THandle h = Ramp(r); // 1000 Hz: one frame a millisecond
    int slides = 0;
    ASSERT_NE(ChannelSetSync(h, SYNC_SLIDE, 0, &Count, &slides), 0u);
    ASSERT_TRUE(ChannelSetAttribute(h, ATTRIB_VOL, 0.0f));
    // 100 ms at 1000 Hz are 100 frames, so the volume rises by 0.01 a frame.
    ASSERT_TRUE(ChannelSlideAttribute(h, ATTRIB_VOL, 1.0f, 100));
    EXPECT_TRUE(ChannelIsSliding(h, ATTRIB_VOL));
    EXPECT_TRUE(ChannelIsSliding(h, 0));
    EXPECT_FALSE(ChannelIsSliding(h, ATTRIB_PAN));

    // No pull, no progress, however long it takes.
    float v = -1;
    ASSERT_TRUE(ChannelGetAttribute(h, ATTRIB_VOL, v));
    EXPECT_EQ(v, 0.0f);

    std::vector<float> out = Pull(h, 30);
    for (int j = 0; j < 30; ++j)
        ASSERT_FLOAT_EQ(out[size_t(j)], float(j) / 100) << j;
    ASSERT_TRUE(ChannelGetAttribute(h, ATTRIB_VOL, v));
    // The value reported is that of the last frame given, number 29, not of the one to come.
    EXPECT_FLOAT_EQ(v, 0.29f);
    out = Pull(h, 100);
    // The slide continues where the first pull left it: index j here is frame j + 30, so the
    // target is reached at index 70, and exactly.
    for (int j = 0; j < 70; ++j)
        ASSERT_FLOAT_EQ(out[size_t(j)], float(j + 30) / 100) << j;
    EXPECT_EQ(out[70], 1.0f);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_FALSE(ChannelIsSliding(h, ATTRIB_VOL));
    EXPECT_EQ(slides, 1);

    // A slide of 0 ms sets the value at once; a fixed value ends a slide.
    ASSERT_TRUE(ChannelSlideAttribute(h, ATTRIB_VOL, 0.25f, 0));
    EXPECT_FALSE(ChannelIsSliding(h, ATTRIB_VOL));
    EXPECT_EQ(Pull(h, 1)[0], 0.25f);
    ASSERT_TRUE(ChannelSlideAttribute(h, ATTRIB_VOL, 1.0f, 1000));
    ASSERT_TRUE(ChannelSetAttribute(h, ATTRIB_VOL, 0.5f));
    // Attribute 0 asks about a slide of any attribute.
    EXPECT_FALSE(ChannelIsSliding(h, 0));
    EXPECT_EQ(Pull(h, 1)[0], 0.5f);
    EXPECT_FALSE(ChannelSetAttribute(h, ATTRIB_VOL, -1.0f));
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLPARAM);
    // The frequency of this stream cannot be changed, and the refused call leaves the old value in
    // place.
    EXPECT_FALSE(ChannelSetAttribute(h, ATTRIB_FREQ, 8000.0f));
    ASSERT_TRUE(ChannelGetAttribute(h, ATTRIB_FREQ, v));
    EXPECT_EQ(v, 1000.0f);
}

TEST_F(AudioStreamTest, DeviceAndLastErrorArePerThread)
{
    EXPECT_EQ(GetDevice(), 0);
    EXPECT_FALSE(SetDevice(100000));
    EXPECT_EQ(ErrorGetCode(), ERROR_DEVICE);
    // The new thread must start with ERROR_OK although this one has just failed, since the last
    // error belongs to the thread.
    std::thread t([] {
        // A thread that chose nothing uses the lowest initialized device.
        EXPECT_EQ(ErrorGetCode(), ERROR_OK);
        EXPECT_EQ(GetDevice(), 0);
        TDeviceInfo info;
        EXPECT_TRUE(GetDeviceInfo(0, info));
        EXPECT_TRUE(info.flags & DEVICE_INIT);
        // The device itself is shared, so initializing it from a second thread is refused; only
        // the choice of device and the last error are per thread.
        EXPECT_FALSE(Init(0, 44100, 0));
        EXPECT_EQ(ErrorGetCode(), ERROR_ALREADY);
    });
    t.join();
    // The other thread's ERROR_ALREADY has not replaced this thread's error.
    EXPECT_EQ(ErrorGetCode(), ERROR_DEVICE);
}

TEST_F(AudioStreamTest, FreeingTheDeviceFreesItsStreams)
{
    TRamp r;
    // Kept out of FOpen, because freeing the device is what frees this stream.
    const THandle h = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, &RampProc, &r);
    int freed = 0;
    ASSERT_NE(ChannelSetSync(h, SYNC_FREE, 0, &Count, &freed), 0u);
    ASSERT_TRUE(Free());
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(ChannelGetData(h, std::vector<float>(4).data(), 16), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    EXPECT_EQ(StreamCreate(1000, 1, STREAM_DECODE, &RampProc, &r), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_INIT);
    // An existing device that is not initialized cannot be chosen either, which differs from the
    // ERROR_DEVICE for number 100000.
    EXPECT_FALSE(SetDevice(0));
    EXPECT_EQ(ErrorGetCode(), ERROR_INIT);
    // Leaves the device initialized again, as the test found it.
    EXPECT_TRUE(Init(0, 44100, 0));
}

// Atomic because the callbacks run on several pulling threads at once.
struct TSum {
    std::atomic<int> Syncs{0};
};

void CountAtomic(THandle, THandle, quint32, void* User)
{
    ++static_cast<TSum*>(User)->Syncs;
}

// Adds to the same counter as the syncs, so the total at the end of the test has a lower bound but
// no exact value.
void CountingDsp(THandle, THandle, void*, quint32, void* User)
{
    ++static_cast<TSum*>(User)->Syncs;
}

TEST_F(AudioStreamTest, ChannelsArePulledConcurrentlyWhileOthersChangeThem)
{
    constexpr int kThreads = 4;
    TRamp ramps[kThreads];
    THandle h[kThreads];
    TSum sum;
    for (int i = 0; i < kThreads; ++i) {
        ramps[i].End = 200000;
        h[i] = Ramp(ramps[i], 44100);
        // The last position is frame 150000 of 200000, so all ten syncs of a channel lie inside
        // its stream and must fire.
        for (int k = 1; k <= 10; ++k)
            ChannelSetSync(h[i], SYNC_POS, qint64(k) * 15000 * 4, &CountAtomic, &sum);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> pullers;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, since the loop changes it while the threads run.
        pullers.emplace_back([&, i] {
            std::vector<float> buf(1024);
            // 4096 bytes fill the 1024 floats. The loop ends on -1 as well as on 0.
            while (ChannelGetData(h[i], buf.data(), 4096) > 0) {
            }
        });
    }
    // Meanwhile: attributes, DSPs and syncs come and go on the same channels.
    std::thread changer([&] {
        while (!done) {
            for (THandle c : h) {
                ChannelSetAttribute(c, ATTRIB_VOL, 0.5f);
                const THandle d = ChannelSetDSP(c, &CountingDsp, &sum, 1);
                const THandle s = ChannelSetSync(c, SYNC_END, 0, &CountAtomic, &sum);
                ChannelRemoveDSP(c, d);
                ChannelRemoveSync(c, s);
                ChannelGetPosition(c, POS_BYTE);
            }
        }
    });
    // The pullers are joined before done is set, so changes go on until the last stream has ended.
    // Joining the changer first would wait forever.
    for (auto& t : pullers)
        t.join();
    done = true;
    changer.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(ChannelGetPosition(h[i], POS_BYTE), 200000 * 4);
    // 4 channels with 10 position syncs each make at least 40; the passing DSPs and END syncs may
    // add more.
    EXPECT_GE(sum.Syncs.load(), kThreads * 10);
}

} // namespace

namespace {

// Carries the tempo stream's handle so that the callback can ask for its position without relying
// on the channel it is given.
struct TSyncAt {
    std::vector<qint64> Positions; // of the tempo stream when each fired
    THandle Tempo = 0;
};

void NoteTempoSync(THandle, THandle, quint32, void* User)
{
    auto* s = static_cast<TSyncAt*>(User);
    s->Positions.push_back(ChannelGetPosition(s->Tempo, POS_BYTE));
}

} // namespace

TEST_F(AudioStreamTest, TempoStreamCountsItsSourcesTimeAndGivesFewerFrames)
{
    // Ten seconds at 8 kHz, mono.
    TRamp r;
    r.End = 80000;
    r.Constant = 0.25f;
    // Not added to FOpen: FX_FREESOURCE hands it to the tempo stream.
    const THandle src = StreamCreate(8000, 1, STREAM_DECODE | SAMPLE_FLOAT, &RampProc, &r);
    ASSERT_NE(src, 0u);
    const THandle tempo = TempoCreate(src, STREAM_DECODE | FX_FREESOURCE);
    ASSERT_NE(tempo, 0u);
    // The source is the tempo stream's now.
    const THandle mixer = Mixer_StreamCreate(8000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    FOpen.push_back(mixer);
    EXPECT_FALSE(Mixer_StreamAddChannel(mixer, src, 0));
    EXPECT_EQ(ErrorGetCode(), ERROR_ALREADY);
    EXPECT_EQ(TempoCreate(src, STREAM_DECODE), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_ALREADY);

    struct TBad {
        float Percent;
        int Error;
    } bad[] = {{-96, ERROR_ILLPARAM}, {5001, ERROR_ILLPARAM}};
    // Both values lie just outside the accepted range, one at each end.
    for (const TBad& b : bad) {
        EXPECT_FALSE(ChannelSetAttribute(tempo, ATTRIB_TEMPO, b.Percent)) << b.Percent;
        EXPECT_EQ(ErrorGetCode(), b.Error);
    }
    EXPECT_FALSE(ChannelSetAttribute(mixer, ATTRIB_TEMPO, 10));
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLTYPE);
    // 25 percent faster is 1.25 times the speed: 80000 source frames come out as 80000 / 1.25 =
    // 64000, or eight seconds.
    ASSERT_TRUE(ChannelSetAttribute(tempo, ATTRIB_TEMPO, 25));
    float value = 0;
    ASSERT_TRUE(ChannelGetAttribute(tempo, ATTRIB_TEMPO, value));
    EXPECT_EQ(value, 25);

    // A sync at 5 s of the source fires there, after 4 s of play.
    TSyncAt at;
    at.Tempo = tempo;
    // The byte position counts source time: frame 40000 is 5 s in, reached after 40000 / 1.25 =
    // 32000 frames of output.
    ASSERT_NE(ChannelSetSync(tempo, SYNC_POS, 40000 * 4, &NoteTempoSync, &at), 0u);
    std::vector<float> first = Pull(tempo, 32000);
    ASSERT_EQ(first.size(), 32000u);
    // The tempo stream's position runs in source frames, so it reads about 40000 after 32000 were
    // pulled. The tolerance leaves room for rounding.
    EXPECT_NEAR(double(ChannelGetPosition(tempo, POS_BYTE)) / 4, 40000, 2);
    // The rest: eight seconds in all; the sync fires as the next pull starts.
    qint64 total = qint64(first.size());
    for (;;) {
        const std::vector<float> more = Pull(tempo, 4096);
        if (more.empty())
            break;
        total += qint64(more.size());
    }
    EXPECT_NEAR(double(total), 64000, 8);
    ASSERT_EQ(at.Positions.size(), 1u);
    EXPECT_NEAR(double(at.Positions[0]) / 4, 40000, 2);
    EXPECT_EQ(ChannelIsActive(tempo), ACTIVE_STOPPED);
    // At the end the position is the source's full length exactly, not an estimate from the
    // output.
    EXPECT_EQ(ChannelGetPosition(tempo, POS_BYTE), 80000 * 4);
    // Freed with it.
    ASSERT_TRUE(StreamFree(tempo));
    // The source's handle must already be invalid, so a second free fails.
    EXPECT_FALSE(StreamFree(src));
}
