// File streams: decoded samples against ffmpeg's own decode, lengths against
// ffprobe, exact seeking, channel information, the byte range, looping and
// the error codes of files that cannot be played.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/platform/audiolib/sv_midifixtures.h"
#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_streamfixtures.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace svaudio;

namespace {

constexpr quint32 kFloatDecode = UNICODE_NAME | STREAM_DECODE | SAMPLE_FLOAT;

// What the decode of a fixture is compared with.
enum class TRef {
    FfmpegCount,  // ffmpeg's decode: same samples, same count
    ProbeLength,  // MP4 edit list: ffprobe's duration (ffmpeg's command line keeps the last frame whole)
};
// What the length without a prescan is compared with.
enum class THeader {
    Probe,        // ffprobe's duration, to the frame
    DecodeCount,  // the decoded count: ffprobe counts the encoder's delay and padding that decoding drops
    Estimate,     // estimated from the bit rate: within 2 % of ffprobe's estimate
};

struct TFormatCase {
    const char* Name;
    const char* File;
    quint32 CType;
    bool Lossless;
    TRef Ref;
    THeader Header;
};

const TFormatCase kFormats[] = {
    {"wav", "tone.wav", CTYPE_STREAM_WAV_PCM, true, TRef::FfmpegCount, THeader::Probe},
    {"flac", "tone.flac", CTYPE_STREAM_FLAC, true, TRef::FfmpegCount, THeader::Probe},
    {"mp3cbr", "cbr.mp3", CTYPE_STREAM_MP3, false, TRef::FfmpegCount, THeader::DecodeCount},
    {"mp3vbr", "vbr.mp3", CTYPE_STREAM_MP3, false, TRef::FfmpegCount, THeader::DecodeCount},
    {"mp3vbrNoXing", "vbr_noxing.mp3", CTYPE_STREAM_MP3, false, TRef::FfmpegCount, THeader::Estimate},
    {"ogg", "tone.ogg", CTYPE_STREAM_VORBIS, false, TRef::FfmpegCount, THeader::Probe},
    {"opus", "tone.opus", CTYPE_STREAM_OPUS, false, TRef::FfmpegCount, THeader::DecodeCount},
    {"m4a", "tone.m4a", CTYPE_STREAM_MP4, false, TRef::ProbeLength, THeader::Probe},
    {"mp4video", "video.mp4", CTYPE_STREAM_MP4, false, TRef::ProbeLength, THeader::Probe},
};

// One folder of fixtures for the whole executable.
class Fixtures {
public:
    static Fixtures& Get()
    {
        static Fixtures f;
        return f;
    }
    QString Path(const QString& Name) const { return Dir.path() + "/" + Name; }

private:
    Fixtures()
    {
        const QString d = Dir.path();
        const QString wav = svtest::MakeToneWav(d);
        svtest::Encode(wav, d, "tone.flac", {"-c:a", "flac"});
        svtest::Encode(wav, d, "cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
        svtest::Encode(wav, d, "vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"});
        svtest::Encode(wav, d, "vbr_noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"});
        svtest::Encode(wav, d, "tone.ogg", {"-c:a", "libvorbis", "-q:a", "4"});
        svtest::Encode(wav, d, "tone.opus", {"-c:a", "libopus", "-b:a", "96k"});
        svtest::Encode(wav, d, "tone.m4a", {"-c:a", "aac", "-b:a", "128k"});
        svtest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25:duration=2.2", "-i", wav, "-c:v", "mpeg4",
                                   "-c:a", "aac", "-shortest", d + "/video.mp4"});
        svtest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4", d + "/noaudio.mp4"});
        svtest::RunTool("sox", {"-D", "-n", "-r", "48000", "-c", "1", "-b", "16", d + "/mono48k.flac", "synth",
                                "0.8", "sine", "1000", "gain", "-12"});
    }
    QTemporaryDir Dir;
};

class AudioFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Fixtures::Get(); }
    void SetUp() override { svtest::InitNoSound(); }
    void TearDown() override
    {
        for (THandle h : FOpen)
            StreamFree(h);
    }
    THandle Open(const QString& Name, quint32 Flags = kFloatDecode, quint64 Offset = 0, quint64 Length = 0)
    {
        const THandle h = StreamCreateFile(Fixtures::Get().Path(Name), Offset, Length, Flags);
        if (h)
            FOpen.push_back(h);
        return h;
    }
    std::vector<THandle> FOpen;
};

class AudioFormatTest : public AudioFileTest, public ::testing::WithParamInterface<TFormatCase> {};

double MaxDiff(const std::vector<float>& A, const std::vector<float>& B, size_t From, size_t Count)
{
    double d = 0;
    for (size_t i = From; i < From + Count && i < A.size() && i < B.size(); ++i)
        d = std::max(d, double(std::fabs(A[i] - B[i])));
    return d;
}

TEST_P(AudioFormatTest, DecodesWhatFfmpegDecodesWithTheRightLengths)
{
    const TFormatCase& c = GetParam();
    const QString file = Fixtures::Get().Path(c.File);
    const THandle h = Open(c.File);
    ASSERT_NE(h, 0u) << ErrorGetCode();

    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, info));
    EXPECT_EQ(info.ctype, c.CType);
    EXPECT_EQ(info.freq, c.CType == CTYPE_STREAM_OPUS ? 48000u : 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_TRUE(info.flags & SAMPLE_FLOAT);
    EXPECT_EQ(info.filename, file);
    const qint64 frameBytes = 8;
    const double rate = info.freq;

    const qint64 header = ChannelGetLength(h, POS_BYTE);
    ASSERT_GT(header, 0);
    EXPECT_EQ(header % frameBytes, 0);

    const std::vector<float> ours = svtest::PullAll(h);
    const std::vector<float> ref = svtest::FfmpegF32(file);
    ASSERT_FALSE(ref.empty());
    const qint64 decodedBytes = qint64(ours.size()) * 4;
    const double probe = svtest::FfprobeDuration(file);

    if (c.Ref == TRef::FfmpegCount)
        EXPECT_EQ(ours.size(), ref.size());
    else
        EXPECT_EQ(decodedBytes, qint64(std::llround(probe * rate)) * frameBytes);
    const size_t common = std::min(ours.size(), ref.size());
    if (c.Lossless)
        EXPECT_EQ(std::memcmp(ours.data(), ref.data(), common * 4), 0);
    else
        EXPECT_LE(MaxDiff(ours, ref, 0, common), 1e-4);

    switch (c.Header) {
    case THeader::Probe:
        EXPECT_EQ(header, qint64(std::llround(probe * rate)) * frameBytes);
        break;
    case THeader::DecodeCount:
        EXPECT_EQ(header, decodedBytes);
        EXPECT_GT(probe * rate * frameBytes, double(decodedBytes)); // the padding ffprobe counts
        break;
    case THeader::Estimate:
        EXPECT_NEAR(double(header), probe * rate * frameBytes, 0.02 * probe * rate * frameBytes);
        break;
    }
    // Decoded to the end: the length is the exact one, and so is the position.
    EXPECT_EQ(ChannelGetLength(h, POS_BYTE), decodedBytes);
    EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), decodedBytes);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(ChannelGetData(h, std::vector<float>(16).data(), 64), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);

    // With a prescan the exact length is known before any decoding.
    const THandle p = Open(c.File, kFloatDecode | STREAM_PRESCAN);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(ChannelGetLength(p, POS_BYTE), decodedBytes);
    EXPECT_EQ(ChannelGetPosition(p, POS_BYTE), 0);
    const std::vector<float> again = svtest::PullAll(p, 8192);
    ASSERT_EQ(again.size(), ours.size());
    EXPECT_EQ(std::memcmp(again.data(), ours.data(), ours.size() * 4), 0);
}

TEST_P(AudioFormatTest, ExactSeekGivesTheSamplesOfALinearDecode)
{
    const TFormatCase& c = GetParam();
    const THandle lin = Open(c.File);
    ASSERT_NE(lin, 0u);
    const std::vector<float> linear = svtest::PullAll(lin);
    const qint64 frames = qint64(linear.size()) / 2;
    ASSERT_GT(frames, 60000);

    // Backwards, far forwards, near forwards, the very start, the last frames.
    const qint64 targets[] = {frames / 2, frames / 5, frames * 4 / 5, frames * 4 / 5 + 3001, 0, 7, frames - 100};
    // Decoding ahead on a worker gives the same samples.
    for (const quint32 extra : {0u, quint32(STREAM_PRESCAN), quint32(ASYNCFILE)}) {
        const THandle h = Open(c.File, kFloatDecode | extra);
        ASSERT_NE(h, 0u);
        std::vector<float> buf(8192);
        ASSERT_GT(ChannelGetData(h, buf.data(), 4096), 0);
        for (const qint64 t : targets) {
            SCOPED_TRACE(testing::Message() << "flags " << extra << ", frame " << t);
            ASSERT_TRUE(ChannelSetPosition(h, t * 8, POS_BYTE | POS_SCAN)) << ErrorGetCode();
            EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), t * 8);
            const int r = ChannelGetData(h, buf.data(), quint32(buf.size() * 4));
            const qint64 want = std::min<qint64>(4096, frames - t);
            ASSERT_EQ(r, want * 8);
            EXPECT_EQ(std::memcmp(buf.data(), linear.data() + t * 2, size_t(r)), 0);
        }
        // Past the end is refused; exactly the end is the end.
        EXPECT_FALSE(ChannelSetPosition(h, (frames + 1) * 8, POS_BYTE));
        EXPECT_EQ(ErrorGetCode(), ERROR_POSITION);
        ASSERT_TRUE(ChannelSetPosition(h, frames * 8, POS_BYTE));
        EXPECT_EQ(ChannelGetData(h, buf.data(), 64), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFormatTest, ::testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<TFormatCase>& i) { return std::string(i.param.Name); });

TEST_F(AudioFileTest, ToneAndSilenceLieWhereTheyWereMade)
{
    const THandle h = Open("tone.flac");
    ASSERT_NE(h, 0u);
    const std::vector<float> s = svtest::PullAll(h);
    ASSERT_EQ(s.size(), size_t(2.2 * 44100) * 2);
    const auto loud = [](float v) { return std::fabs(v) > 0.001f; };
    const size_t first = size_t(std::find_if(s.begin(), s.end(), loud) - s.begin());
    const size_t last = size_t(s.rend() - std::find_if(s.rbegin(), s.rend(), loud));
    EXPECT_NEAR(double(first / 2) / 44100, 0.5, 0.001);
    EXPECT_NEAR(double(last / 2) / 44100, 1.5, 0.001);
    const float peak = std::fabs(*std::max_element(s.begin(), s.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    }));
    EXPECT_NEAR(peak, 0.501, 0.002); // -6 dBFS
    EXPECT_EQ(s[0], 0.0f);
}

TEST_F(AudioFileTest, KeepsTheFilesRateAndChannelsInEachSampleFormat)
{
    const QString file = Fixtures::Get().Path("mono48k.flac");
    const THandle f = Open("mono48k.flac");
    ASSERT_NE(f, 0u);
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(f, info));
    EXPECT_EQ(info.freq, 48000u);
    EXPECT_EQ(info.chans, 1u);
    EXPECT_EQ(info.origres, 16u);
    EXPECT_EQ(ChannelGetLength(f, POS_BYTE), qint64(0.8 * 48000) * 4);
    EXPECT_EQ(ChannelSeconds2Bytes(f, 1.0), 48000 * 4);

    // Without SAMPLE_FLOAT: 16-bit, the same as ffmpeg's s16le.
    const THandle s16 = Open("mono48k.flac", STREAM_DECODE);
    ASSERT_NE(s16, 0u);
    EXPECT_EQ(ChannelGetLength(s16, POS_BYTE), qint64(0.8 * 48000) * 2);
    QByteArray ref;
    svtest::RunTool("ffmpeg", {"-v", "error", "-i", file, "-f", "s16le", "-"}, &ref);
    QByteArray ours(ref.size() + 64, '\0');
    const int got = ChannelGetData(s16, ours.data(), quint32(ours.size()));
    ASSERT_EQ(got, ref.size());
    EXPECT_EQ(ours.left(got), ref);

    // The same data asked for as floats.
    ASSERT_TRUE(ChannelSetPosition(s16, 0, POS_BYTE));
    std::vector<float> fl(1000);
    ASSERT_EQ(ChannelGetData(s16, fl.data(), 4000 | DATA_FLOAT), 4000);
    qint16 first[1000];
    std::memcpy(first, ref.constData(), sizeof first);
    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ(fl[size_t(i)], first[i] / 32768.0f) << i;

    // Mixed down to mono.
    const THandle mono = Open("tone.wav", kFloatDecode | SAMPLE_MONO);
    ASSERT_NE(mono, 0u);
    ASSERT_TRUE(ChannelGetInfo(mono, info));
    EXPECT_EQ(info.chans, 1u);
    EXPECT_EQ(ChannelGetLength(mono, POS_BYTE), qint64(2.2 * 44100) * 4);
}

TEST_F(AudioFileTest, OffsetAndLengthLimitTheBytesRead)
{
    // A FLAC and a WAV file one after the other in one file.
    const QByteArray flac = svtest::ReadFileBytes(Fixtures::Get().Path("mono48k.flac"));
    const QByteArray wav = svtest::ReadFileBytes(Fixtures::Get().Path("tone.wav"));
    ASSERT_FALSE(flac.isEmpty());
    ASSERT_FALSE(wav.isEmpty());
    svtest::WriteFileBytes(Fixtures::Get().Path("joined.bin"), flac + wav);

    const THandle first = Open("joined.bin", kFloatDecode, 0, quint64(flac.size()));
    ASSERT_NE(first, 0u) << ErrorGetCode();
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(first, info));
    EXPECT_EQ(info.freq, 48000u);
    EXPECT_EQ(svtest::PullAll(first).size(), size_t(0.8 * 48000));
    EXPECT_EQ(StreamGetFilePosition(first, FILEPOS_SIZE), flac.size());

    const THandle second = Open("joined.bin", kFloatDecode, quint64(flac.size()), 0);
    ASSERT_NE(second, 0u) << ErrorGetCode();
    ASSERT_TRUE(ChannelGetInfo(second, info));
    EXPECT_EQ(info.ctype, CTYPE_STREAM_WAV_PCM);
    const std::vector<float> all = svtest::PullAll(second);
    EXPECT_EQ(all.size(), size_t(2.2 * 44100) * 2);
    EXPECT_EQ(StreamGetFilePosition(second, FILEPOS_CURRENT), wav.size());

    // The first second of the WAV's data only: 44 bytes of header + 1 s of
    // 16-bit stereo.
    const THandle cut = Open("tone.wav", kFloatDecode, 0, 44 + 44100 * 4);
    ASSERT_NE(cut, 0u);
    const std::vector<float> part = svtest::PullAll(cut);
    ASSERT_EQ(part.size(), size_t(44100) * 2);
    EXPECT_EQ(std::memcmp(part.data(), all.data(), part.size() * 4), 0);
}

struct TSyncCounter {
    int Ends = 0;
    std::vector<qint64> PositionsAtEnd;
};

void CountEnd(THandle, THandle Channel, quint32, void* User)
{
    auto* c = static_cast<TSyncCounter*>(User);
    ++c->Ends;
    c->PositionsAtEnd.push_back(ChannelGetPosition(Channel, POS_BYTE));
}

TEST_F(AudioFileTest, LoopFlagRestartsAtTheStart)
{
    const THandle ref = Open("tone.flac");
    const std::vector<float> once = svtest::PullAll(ref);
    const size_t n = once.size();

    const THandle h = Open("tone.flac", kFloatDecode | SAMPLE_LOOP);
    ASSERT_NE(h, 0u);
    TSyncCounter counter;
    ASSERT_NE(ChannelSetSync(h, SYNC_END | SYNC_MIXTIME, 0, &CountEnd, &counter), 0u);
    std::vector<float> buf(n * 5 / 2);
    // One pull across two ends.
    ASSERT_EQ(ChannelGetData(h, buf.data(), quint32(buf.size() * 4)), int(buf.size() * 4));
    EXPECT_EQ(std::memcmp(buf.data(), once.data(), n * 4), 0);
    EXPECT_EQ(std::memcmp(buf.data() + n, once.data(), n * 4), 0);
    EXPECT_EQ(std::memcmp(buf.data() + 2 * n, once.data(), (buf.size() - 2 * n) * 4), 0);
    EXPECT_EQ(counter.Ends, 2);
    EXPECT_EQ(counter.PositionsAtEnd, (std::vector<qint64>{qint64(n) * 4, qint64(n) * 4}));
    EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), qint64(buf.size() - 2 * n) * 4);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);

    // Taking the flag away lets the channel end.
    EXPECT_EQ(ChannelFlags(h, 0, SAMPLE_LOOP) & SAMPLE_LOOP, 0u);
    svtest::PullAll(h);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(counter.Ends, 3);
}

namespace {

// A file read that hangs once armed (a stalled network share): any read, or
// only one on another thread than the arming one (the read-ahead worker's).
std::atomic<int> GStallMs{0};
std::atomic<bool> GStalled{false};
std::thread::id GStallNotOn;
void StallOnce(const char*)
{
    if (GStallNotOn != std::thread::id() && std::this_thread::get_id() == GStallNotOn)
        return;
    if (const int ms = GStallMs.exchange(0); ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        GStalled = true;
    }
}

// Runs of silence in a played sine after it began: each is a gap.
struct TGapCounter {
    bool Started = false;
    int Run = 0;
    std::atomic<int> Gaps{0};
};
void FindGaps(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    auto* g = static_cast<TGapCounter*>(User);
    const auto* f = static_cast<const float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i) {
        const bool quiet = std::fabs(f[2 * i]) < 1e-4f;
        g->Started |= !quiet;
        g->Run = quiet ? g->Run + 1 : 0;
        if (g->Started && g->Run == 16)
            ++g->Gaps;
    }
}

// A file read ahead through a mixer played in real time on the null sink,
// its output BufferMs ahead; Arm runs before the file opens, During while it
// plays (from 100 ms on). The gaps in what the mixer gave, the output's
// underruns during During and where the file got to.
struct TReadAheadPlay {
    int Gaps = 0;
    quint64 Underruns = 0;
    double Seconds = 0;
};
template <class FArm, class FDuring>
TReadAheadPlay PlayReadAhead(const QString& File, quint32 BufferMs, FArm&& Arm, FDuring&& During)
{
    TReadAheadPlay r;
    SetConfig(CONFIG_BUFFER, BufferMs);
    const int sink = AddSinkDevice(SINK_NULL, QString());
    EXPECT_TRUE(Init(sink, 44100, 0));
    SetDevice(0);
    const THandle mixer = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    SetFileReadProbe(&StallOnce);
    Arm();
    const THandle file = StreamCreateFile(File, 0, 0, kFloatDecode | ASYNCFILE);
    EXPECT_NE(file, 0u);
    EXPECT_TRUE(Mixer_StreamAddChannel(mixer, file, 0));
    TGapCounter gaps;
    EXPECT_NE(ChannelSetDSP(mixer, &FindGaps, &gaps, 0), 0u);
    SetDevice(sink);
    const THandle split = Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr);
    // From the start: what the output had buffered is dropped, and it fills
    // its ring again at once.
    EXPECT_TRUE(ChannelPlay(split, true));
    // Underruns count once the feeder has been round once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const quint64 underruns = DeviceUnderruns(sink);
    During();
    SetFileReadProbe(nullptr);
    r.Underruns = DeviceUnderruns(sink) - underruns;
    r.Gaps = gaps.Gaps.load();
    r.Seconds = ChannelBytes2Seconds(file, ChannelGetPosition(file, POS_BYTE));
    Free();
    SetDevice(0);
    StreamFree(mixer);
    StreamFree(file);
    SetConfig(CONFIG_BUFFER, 500);
    return r;
}

QString MakeSine(const QString& Dir, const QString& Name, int Seconds)
{
    const QString f = Dir + "/" + Name;
    svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", f, "synth", QString::number(Seconds),
                            "sine", "1000", "gain", "-6"});
    return f;
}

std::atomic<int> GReadsOnPuller{0};
std::thread::id GPuller;
void CountReadsOnPuller(const char*)
{
    if (std::this_thread::get_id() == GPuller)
        ++GReadsOnPuller;
}

} // namespace

// A looping file read ahead (a music bed) loops in its worker: the pull
// across its ends reads nothing from the file (a stalled share would stall
// the output's feeder there), and the passes follow each other exactly.
TEST_F(AudioFileTest, ALoopingFileReadAheadLoopsInItsWorker)
{
    QTemporaryDir dir;
    const QString file = MakeSine(dir.path(), "bed.wav", 1);
    const THandle ref = StreamCreateFile(file, 0, 0, kFloatDecode);
    ASSERT_NE(ref, 0u);
    FOpen.push_back(ref);
    const std::vector<float> once = svtest::PullAll(ref);
    const THandle h = StreamCreateFile(file, 0, 0, kFloatDecode | ASYNCFILE | SAMPLE_LOOP);
    ASSERT_NE(h, 0u);
    FOpen.push_back(h);
    TSyncCounter counter;
    ASSERT_NE(ChannelSetSync(h, SYNC_END | SYNC_MIXTIME, 0, &CountEnd, &counter), 0u);
    GPuller = std::this_thread::get_id();
    GReadsOnPuller = 0;
    SetFileReadProbe(&CountReadsOnPuller);
    std::vector<float> all;
    std::vector<float> buf(4410 * 2);
    while (all.size() < once.size() * 4) {
        // Paced a little, as an output pulls, so the worker keeps ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int got = ChannelGetData(h, buf.data(), quint32(buf.size() * 4));
        ASSERT_GT(got, 0);
        all.insert(all.end(), buf.begin(), buf.begin() + got / 4);
    }
    SetFileReadProbe(nullptr);
    EXPECT_EQ(GReadsOnPuller.load(), 0);
    EXPECT_EQ(counter.Ends, 4);
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_EQ(std::memcmp(all.data() + pass * once.size(), once.data(), once.size() * 4), 0) << pass;
    // Without the flag it ends at the end of the pass it is in.
    EXPECT_EQ(ChannelFlags(h, 0, SAMPLE_LOOP) & SAMPLE_LOOP, 0u);
    svtest::PullAll(h);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

namespace {

} // namespace

TEST_F(AudioFileTest, AFileReadThatStallsASecondLeavesNoGapWhileTheRingLasts)
{
    QTemporaryDir dir;
    const TReadAheadPlay r = PlayReadAhead(
        MakeSine(dir.path(), "long.flac", 8), 500, [] { GStallNotOn = {}; },
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            GStallMs = 1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        });
    EXPECT_TRUE(GStalled.exchange(false));
    EXPECT_EQ(r.Underruns, 0u);
    EXPECT_EQ(r.Gaps, 0);
    EXPECT_GT(r.Seconds, 3.5); // it went on playing through the stall
}

// An output that starts fills its ring (2 s here) at once, beyond what the
// opening decoded and what the decoder had read (64 kB: 0.37 s of this
// WAV); a worker whose next read comes late (a busy machine, a slow share)
// is waited for while that ring still covers the device.
TEST_F(AudioFileTest, AReadAheadWorkerThatComesLateIsWaitedForWhileTheOutputsRingLasts)
{
    QTemporaryDir dir;
    const TReadAheadPlay r = PlayReadAhead(
        MakeSine(dir.path(), "tone.wav", 4), 2000,
        [] {
            GStallNotOn = std::this_thread::get_id();
            GStallMs = 250;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1400)); });
    GStallNotOn = {};
    EXPECT_TRUE(GStalled.exchange(false));
    EXPECT_EQ(r.Underruns, 0u);
    EXPECT_EQ(r.Gaps, 0);
}

namespace {

// One second of A4 (MIDI note 69) on the piano, at 120 beats a minute.
QByteArray OneNoteMidi()
{
    const QByteArray track("\x00\xC0\x00" "\x00\x90\x45\x64" "\x87\x40\x80\x45\x40" "\x00\xFF\x2F\x00", 16);
    QByteArray smf("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
    smf += QByteArray("MTrk\x00\x00\x00", 7) + char(track.size()) + track;
    return smf;
}

QByteArray Le32(quint32 V)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((V >> (8 * i)) & 0xFF));
    return b;
}

} // namespace

TEST_F(AudioFileTest, MidiFilesPlayThroughTheGeneralMidiSoundFont)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    const QByteArray smf = OneNoteMidi();
    const QByteArray rmi = "RIFF" + Le32(quint32(12 + smf.size())) + "RMID" + "data" + Le32(quint32(smf.size())) + smf;
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {{"a.mid", smf}, {"b.midi", smf}, {"c.kar", smf}, {"d.rmi", rmi}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString f = dir.path() + "/" + c.Name;
        svtest::WriteFileBytes(f, c.Bytes);
        const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode | ASYNCFILE);
        ASSERT_NE(h, 0u) << ErrorGetCode();
        FOpen.push_back(h);
        TChannelInfo info;
        ASSERT_TRUE(ChannelGetInfo(h, info));
        EXPECT_EQ(info.ctype, CTYPE_STREAM_MIDI);
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 2u);
        // The file's second, to its end of track.
        EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), 1.0, 0.001);
        const std::vector<float> pcm = svtest::PullAll(h);
        EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 1.0, 0.001);
        const double a4 = svtest::Goertzel(pcm, 2, 0, 4410, 30000, 440, 44100);
        EXPECT_GT(a4, 0.005);
        EXPECT_GT(a4, 4 * svtest::Goertzel(pcm, 2, 0, 4410, 30000, 415.3, 44100));
        // A seek goes where it is asked, the length stays.
        ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 0.5), POS_BYTE));
        EXPECT_NEAR(double(svtest::PullAll(h).size()) / 2 / 44100, 0.5, 0.001);
    }

    // What is no MIDI, and MIDI without a sound font.
    const QString broken = dir.path() + "/broken.mid";
    svtest::WriteFileBytes(broken, smf.left(12));
    EXPECT_EQ(StreamCreateFile(broken, 0, 0, kFloatDecode), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
    SetMidiSoundFont(dir.path() + "/missing.sf2");
    EXPECT_EQ(StreamCreateFile(dir.path() + "/a.mid", 0, 0, kFloatDecode), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_NOTAVAIL);
    SetMidiSoundFont(QString());
}

namespace {

using svtest::MidiFile;
using svtest::NoteOff;
using svtest::NoteOn;
using svtest::MidiTempo;
const QByteArray kPiano("\xC0\x00", 2);

} // namespace

// The length is the file's own, from its tempo map to its end of track,
// found without playing it; a file that says it lasts for years opens at
// once with a bounded length (before, its open rendered the whole timeline).
TEST_F(AudioFileTest, AMidiFilesLengthComesFromItsTempoMap)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    const struct {
        const char* Name;
        QByteArray Bytes;
        double Seconds;
    } cases[] = {
        // One note, the end of track 59 s after it.
        {"late_end.mid", MidiFile(480, {{{{0, kPiano}, {0, NoteOn(69)}, {960, NoteOff(69)}}, 480 * 2 * 59}}), 60.0},
        // 960 ticks at 120 a minute, then 960 at 60 a minute, in a tempo track of its own.
        {"tempo_track.mid",
         MidiFile(480, {{{{0, MidiTempo(500000)}, {960, MidiTempo(1000000)}}, 0},
                        {{{0, kPiano}, {0, NoteOn(60)}, {1920, NoteOff(60)}}, 0}}),
         3.0},
        // Division 1, the slowest tempo, one note and the end after the largest delta:
        // 142 years by its tempo map, cut at a day.
        {"crafted.mid", MidiFile(1, {{{{0, MidiTempo(0xFFFFFF)}, {0, NoteOn(60)}, {1, NoteOff(60)}}, 0x0FFFFFFF}}),
         24 * 3600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString f = dir.path() + "/" + c.Name;
        svtest::WriteFileBytes(f, c.Bytes);
        const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode);
        ASSERT_NE(h, 0u) << ErrorGetCode();
        FOpen.push_back(h);
        EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), c.Seconds, 0.001);
        // Its last second plays from a seek that renders nothing before it.
        ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, c.Seconds - 1), POS_BYTE));
        EXPECT_NEAR(double(svtest::PullAll(h).size()) / 2 / 44100, 1.0, 0.001);
    }
}

// A seek starts the notes that come after the target on time, with the
// programs chosen before it; and MIDI plays at the level of other audio
// (a piano note at velocity 100 peaks at about -13 dBFS; FluidSynth's own
// gain left it at -27).
TEST_F(AudioFileTest, AMidiSeekPlaysTheNotesAfterItOnTimeAtFullLevel)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    const QString f = dir.path() + "/late.mid";
    // A flute (program 73), a short E at 0 and an A at 2 s.
    svtest::WriteFileBytes(f, MidiFile(480, {{{{0, QByteArray("\xC0\x49", 2)},
                                                {0, NoteOn(64)},
                                                {100, NoteOff(64)},
                                                {1820, NoteOn(69)},
                                                {960, NoteOff(69)}},
                                               0}}));
    const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    FOpen.push_back(h);
    ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.9), POS_BYTE));
    const std::vector<float> pcm = svtest::PullAll(h);
    ASSERT_EQ(pcm.size(), size_t(44100 * 11 / 10) * 2);
    size_t onset = 0;
    while (onset < pcm.size() / 2 && std::abs(pcm[onset * 2]) < 0.001f)
        ++onset;
    EXPECT_NEAR(double(onset) / 44100, 0.1, 0.01);
    EXPECT_GT(svtest::Goertzel(pcm, 2, 0, 44100 / 5, 22050, 440, 44100), 0.01);

    const QString one = dir.path() + "/one.mid";
    svtest::WriteFileBytes(one, OneNoteMidi());
    const THandle p = StreamCreateFile(one, 0, 0, kFloatDecode);
    ASSERT_NE(p, 0u) << ErrorGetCode();
    FOpen.push_back(p);
    float peak = 0;
    for (float v : svtest::PullAll(p))
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(20 * std::log10(peak), -16.0);
    EXPECT_LT(20 * std::log10(peak), -9.0);
}

namespace {

// The peak of F's whole render in dBFS, and the share of its samples beyond
// full scale.
std::pair<double, double> MidiPeak(const QString& F)
{
    const THandle h = StreamCreateFile(F, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    EXPECT_NE(h, 0u) << ErrorGetCode();
    if (!h)
        return {0, 0};
    const std::vector<float> pcm = svtest::PullAll(h);
    StreamFree(h);
    float peak = 0;
    size_t over = 0;
    for (float v : pcm) {
        peak = std::max(peak, std::abs(v));
        over += std::abs(v) > 1.0f;
    }
    return {20 * std::log10(std::max(peak, 1e-9f)), pcm.empty() ? 0.0 : double(over) / double(pcm.size())};
}

} // namespace

// A dense General MIDI arrangement plays below full scale (it peaked at
// +9 dBFS with a tenth of its samples clipped), a single piano line at the
// level of other audio, and a crafted chord of hundreds of notes within
// full scale.
TEST_F(AudioFileTest, MidiPlaysBelowFullScale)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    std::vector<std::pair<quint32, QByteArray>> chord{{0, QByteArray("\xC0\x13", 2)}};
    for (int chan = 0; chan < 16; ++chan) {
        if (chan == 9)
            continue;
        chord.push_back({0, svtest::MidiController(7, 127, chan)});
        for (int key = 30; key < 56; ++key)
            chord.push_back({0, NoteOn(key, 127, chan)});
    }
    // Few notes, so at full gain: one key on three channels of the loudest
    // lead, everything at full volume.
    std::vector<std::pair<quint32, QByteArray>> unison;
    for (int chan = 0; chan < 3; ++chan)
        for (const QByteArray& e : {svtest::MidiProgram(80, chan), svtest::MidiController(7, 127, chan),
                                    svtest::MidiController(11, 127, chan), NoteOn(60, 127, chan)})
            unison.push_back({0, e});
    const struct {
        const char* Name;
        QByteArray Bytes;
        double MinDb, MaxDb;
    } cases[] = {
        // Below where the guard begins to bend the samples (-0.9 dBFS).
        {"band.mid", svtest::DenseBandMidi(4), -12.0, -1.0},
        {"band_soft.mid", svtest::DenseBandMidi(4, 0.75), -18.0, -1.0},
        {"piano.mid", OneNoteMidi(), -16.0, -9.0},
        {"chord.mid", MidiFile(480, {{svtest::MidiTrackAt(chord), 480 * 4}}), -40.0, 0.0},
        {"unison.mid", MidiFile(480, {{svtest::MidiTrackAt(unison), 480 * 4}}), -40.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString f = dir.path() + "/" + c.Name;
        svtest::WriteFileBytes(f, c.Bytes);
        const auto [peak, over] = MidiPeak(f);
        EXPECT_GT(peak, c.MinDb);
        EXPECT_LE(peak, c.MaxDb);
        EXPECT_EQ(over, 0.0);
    }
}

// A file of 128 tracks or more plays every one of them (the synthesizer's
// player took no more than 127 and played such a file as silence), at the
// time each has its notes.
TEST_F(AudioFileTest, AMidiFileOfManyTracksPlaysEveryTrack)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    for (const int tracks : {3, 127, 128, 300}) {
        SCOPED_TRACE(tracks);
        // A tempo track, the note in the second track at 0.5 s and one more
        // in the last track at 1.5 s; the rest empty.
        std::vector<std::pair<std::vector<svtest::TMidiEvent>, quint32>> t(size_t(tracks), {{}, 0});
        t[0].first = {{0, MidiTempo(500000)}};
        t[1].first = {{0, kPiano}, {480, NoteOn(69)}, {240, NoteOff(69)}};
        t.back().first.insert(t.back().first.end(), {{1440, NoteOn(76)}, {240, NoteOff(76)}});
        const QString f = dir.path() + "/tracks" + QString::number(tracks) + ".mid";
        svtest::WriteFileBytes(f, MidiFile(480, t));
        const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode);
        ASSERT_NE(h, 0u) << ErrorGetCode();
        FOpen.push_back(h);
        EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), 1.75, 0.001);
        const std::vector<float> pcm = svtest::PullAll(h);
        size_t onset = 0;
        while (onset < pcm.size() / 2 && std::abs(pcm[onset * 2]) < 0.001f)
            ++onset;
        EXPECT_NEAR(double(onset) / 44100, 0.5, 0.01);
        ASSERT_GE(pcm.size(), size_t(44100 * 17 / 10) * 2);
        EXPECT_GT(svtest::Goertzel(pcm, 2, 0, 44100 * 55 / 100, 8820, 440, 44100), 0.005);
        EXPECT_GT(svtest::Goertzel(pcm, 2, 0, 44100 * 155 / 100, 6615, 659.26, 44100), 0.005);
    }
}

namespace {

// Peak in dBFS of the first Seconds that H gives from Sec on.
double PeakAfterSeek(THandle H, double Sec, double Seconds)
{
    EXPECT_TRUE(ChannelSetPosition(H, ChannelSeconds2Bytes(H, Sec), POS_BYTE));
    std::vector<float> pcm(size_t(44100 * Seconds) * 2);
    const int got = ChannelGetData(H, pcm.data(), quint32(pcm.size() * 4));
    float peak = 0;
    for (int i = 0; i < std::max(got, 0) / 4; ++i)
        peak = std::max(peak, std::abs(pcm[size_t(i)]));
    return 20 * std::log10(std::max(peak, 1e-9f));
}

} // namespace

// A seek into notes that sound across it plays them on (it played silence
// until the next note): an organ note held from 0 to 8 s, a piano note
// ended at 3 s while the sustain pedal holds it to 6 s, and a note that
// starts exactly at the target.
TEST_F(AudioFileTest, AMidiSeekIntoHeldNotesPlaysThem)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    const QString f = dir.path() + "/held.mid";
    // 120 a minute at division 480: 960 ticks a second.
    svtest::WriteFileBytes(
        f, MidiFile(480, {{svtest::MidiTrackAt({{0, svtest::MidiProgram(19, 0)},
                                                {0, NoteOn(60, 100, 0)},
                                                {8 * 960, NoteOff(60, 0)},
                                                {9 * 960, svtest::MidiProgram(0, 1)},
                                                {9 * 960, svtest::MidiController(64, 127, 1)},
                                                {9 * 960, NoteOn(64, 100, 1)},
                                                {12 * 960, NoteOff(64, 1)},
                                                {15 * 960, svtest::MidiController(64, 0, 1)},
                                                {17 * 960, NoteOn(67, 100, 0)},
                                                {18 * 960, NoteOff(67, 0)}}),
                           960}}));
    const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    FOpen.push_back(h);
    const double organ = PeakAfterSeek(h, 0, 1);
    ASSERT_GT(organ, -20.0);
    for (const double at : {0.001, 0.01, 2.0, 7.5}) {
        SCOPED_TRACE(at);
        EXPECT_GT(PeakAfterSeek(h, at, 0.4), organ - 6);
    }
    // After its end only the reverberation of what played before the seek
    // sounds on; the pedal holds the piano past its note's end until the
    // pedal is up.
    EXPECT_LT(PeakAfterSeek(h, 8.6, 0.3), organ - 18);
    const double piano = PeakAfterSeek(h, 9, 0.3);
    EXPECT_GT(PeakAfterSeek(h, 13, 0.3), piano - 20);
    EXPECT_LT(PeakAfterSeek(h, 16.5, 0.3), piano - 18);
    // A note at the target sounds once, as in a play from before it.
    const double linear = [&] {
        EXPECT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 16.9), POS_BYTE));
        std::vector<float> pcm(size_t(44100 * 0.4) * 2);
        ChannelGetData(h, pcm.data(), quint32(pcm.size() * 4));
        float peak = 0;
        for (size_t i = 4410 * 2; i < pcm.size(); ++i)
            peak = std::max(peak, std::abs(pcm[i]));
        return 20 * std::log10(std::max(peak, 1e-9f));
    }();
    EXPECT_NEAR(PeakAfterSeek(h, 17, 0.3), linear, 1.5);
}

// Ten minutes without an event are silence that is not rendered; the note
// after them starts on time, at a coarse division too, with the program
// chosen before.
TEST_F(AudioFileTest, ALongQuietStretchOfAMidiFilePlaysSilentAndTheNoteAfterItOnTime)
{
    if (MidiSoundFont().isEmpty())
        GTEST_SKIP() << "no General MIDI sound font (fluid-soundfont-gm)";
    QTemporaryDir dir;
    // Division 2 at 60 a minute: a tick is half a second.
    for (const int division : {480, 2}) {
        SCOPED_TRACE(division);
        const quint32 second = quint32(division);
        const QString f = dir.path() + "/quiet" + QString::number(division) + ".mid";
        svtest::WriteFileBytes(f, MidiFile(division, {{{{0, MidiTempo(1000000)},
                                                         {0, QByteArray("\xC0\x49", 2)},
                                                         {0, NoteOn(64)},
                                                         {second, NoteOff(64)},
                                                         {599 * second, NoteOn(69)},
                                                         {second, NoteOff(69)}},
                                                        second}}));
        const THandle h = StreamCreateFile(f, 0, 0, kFloatDecode);
        ASSERT_NE(h, 0u) << ErrorGetCode();
        FOpen.push_back(h);
        ASSERT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h, POS_BYTE)), 602.0, 0.001);
        std::vector<float> buf(44100 * 2);
        qint64 frames = 0, lastSound = -1, onset = -1;
        for (int got; (got = ChannelGetData(h, buf.data(), quint32(buf.size() * 4))) > 0;) {
            for (int i = 0; i < got / 8; ++i) {
                if (std::abs(buf[size_t(i) * 2]) < 0.001f)
                    continue;
                if (frames + i < 599 * 44100)
                    lastSound = frames + i;
                else if (onset < 0)
                    onset = frames + i;
            }
            frames += got / 8;
        }
        EXPECT_EQ(frames, 602 * 44100);
        EXPECT_LT(lastSound, 10 * 44100); // the first note and its tail
        // Where a play without the skip has it: FluidSynth's player rounds
        // to the nearest tick, so a note sounds half a tick early.
        EXPECT_NEAR(double(onset) / 44100, 600.0 - 0.5 / second, 0.01);
    }
}

TEST_F(AudioFileTest, FilesThatCannotBePlayedGiveTheLibrarysErrorCodes)
{
    const QString d = Fixtures::Get().Path("");
    svtest::WriteFileBytes(d + "garbage.mp3", QByteArray(20000, '\x5a'));
    svtest::WriteFileBytes(d + "empty.wav", QByteArray());
    QByteArray truncated = svtest::ReadFileBytes(d + "tone.flac").left(30);
    svtest::WriteFileBytes(d + "truncated.flac", truncated);
    QDir().mkpath(d + "folder.mp3");

    struct {
        const char* Name;
        int Code;
    } cases[] = {
        {"missing.mp3", ERROR_FILEOPEN}, {"folder.mp3", ERROR_FILEOPEN},   {"garbage.mp3", ERROR_FILEFORM},
        {"empty.wav", ERROR_FILEFORM},   {"truncated.flac", ERROR_FILEFORM}, {"noaudio.mp4", ERROR_NOTAUDIO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamCreateFile(d + c.Name, 0, 0, kFloatDecode), 0u) << c.Name;
        EXPECT_EQ(ErrorGetCode(), c.Code) << c.Name;
    }
    // An offset at or past the end has nothing to read.
    EXPECT_EQ(StreamCreateFile(d + "tone.wav", 1u << 30, 0, kFloatDecode), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
}

// A FIFO without a writer hangs a blocking open for good: a fault shows as
// a hang of this test.
TEST_F(AudioFileTest, NamesThatAreNoRegularFilesAreRefusedAtOnce)
{
    QTemporaryDir dir;
    for (const svtest::TOddFile& o : svtest::MakeOddFiles(dir.path(), ".mp3")) {
        EXPECT_EQ(StreamCreateFile(o.Path, 0, 0, kFloatDecode), 0u) << o.Kind;
        EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN) << o.Kind;
    }
    const THandle direct = Open("tone.wav");
    const THandle linked =
        StreamCreateFile(svtest::LinkTo(Fixtures::Get().Path("tone.wav"), dir.path() + "/link.wav"), 0, 0,
                         kFloatDecode);
    ASSERT_NE(direct, 0u);
    ASSERT_NE(linked, 0u);
    FOpen.push_back(linked);
    EXPECT_EQ(ChannelGetLength(linked, POS_BYTE), ChannelGetLength(direct, POS_BYTE));
}

TEST_F(AudioFileTest, HandlesAndCallsThatDoNotFit)
{
    std::vector<float> buf(64);
    EXPECT_EQ(ChannelGetData(0, buf.data(), 64), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    EXPECT_EQ(ChannelGetLength(12345, POS_BYTE), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    EXPECT_LT(ChannelBytes2Seconds(12345, 8), 0);

    const THandle h = Open("tone.wav");
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(ChannelPlay(h, false));
    EXPECT_EQ(ErrorGetCode(), ERROR_DECODE);
    EXPECT_EQ(ChannelGetData(h, buf.data(), 0x80000000 | 64), -1); // FFT requests are not served
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLTYPE);
    EXPECT_EQ(ChannelGetData(h, buf.data(), 7), 0); // less than a frame
    EXPECT_EQ(ErrorGetCode(), ERROR_OK);

    // Frame-aligned conversions.
    EXPECT_EQ(ChannelSeconds2Bytes(h, 0.3), 13230 * 8);
    EXPECT_EQ(ChannelSeconds2Bytes(h, 1.0 / 44100 * 0.5), 0);
    EXPECT_EQ(ChannelSeconds2Bytes(h, -1), -1);
    EXPECT_DOUBLE_EQ(ChannelBytes2Seconds(h, 44100 * 8), 1.0);
    EXPECT_DOUBLE_EQ(ChannelBytes2Seconds(h, 4), 0.5 / 44100);

    // A stopped decoding channel gives nothing until it is positioned again.
    ASSERT_TRUE(ChannelStop(h));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(ChannelGetData(h, buf.data(), 64), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);
    ASSERT_TRUE(ChannelSetPosition(h, 0, POS_BYTE));
    EXPECT_EQ(ChannelGetData(h, buf.data(), 64), 64);

    ASSERT_TRUE(StreamFree(h));
    FOpen.clear();
    EXPECT_FALSE(StreamFree(h));
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
}

} // namespace
