#include "Common/audio/audio_duration.h"
#include "Common/com_paths.h"
#include "Common/database/sv_tagsetup.h"
#include "platform/audiolib/sv_audioheader.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_oddfiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// 1 s of silence then 2.3 s of loud noise: 3.3 s at 44.1 kHz stereo. The
// quiet start makes a header-less VBR MP3's bit-rate estimate far too long.
class DurationFiles {
public:
    static DurationFiles& Get()
    {
        static DurationFiles f;
        return f;
    }
    QString Dir() const { return FDir.path(); }
    QString Wav;

private:
    DurationFiles()
    {
        Wav = FDir.path() + "/src.wav";
        svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", Wav, "synth", "2.3", "whitenoise",
                                "gain", "-6", "pad", "1", "0"});
    }
    QTemporaryDir FDir;
};

double DecodedSeconds(const QString& File, int Rate, int Chans)
{
    return double(svtest::FfmpegF32(File).size()) / Chans / Rate;
}

// Container duration as ffprobe reports it.
double FfprobeFormatDuration(const QString& File)
{
    QByteArray out;
    svtest::RunTool("ffprobe",
                    {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", File},
                    &out);
    return out.trimmed().toDouble();
}

class DurationTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }
    void TearDown() override { SetMediaDurationHooks(nullptr, nullptr); }
};

struct TFormatCase {
    const char* Name;
    QStringList Codec;
    // Judged by ffprobe's duration, or (false) by the length of ffmpeg's
    // decode where ffprobe only estimates.
    bool ByFfprobe;
    double ToleranceMS;
};

class DurationFormatTest : public DurationTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(DurationFormatTest, AgreesWithTheIndependentReading)
{
    const TFormatCase& c = GetParam();
    auto& files = DurationFiles::Get();
    const QString f = svtest::Encode(files.Wav, files.Dir(), c.Name, c.Codec);
    ASSERT_TRUE(QFile::exists(f));
    const double expected = c.ByFfprobe ? svtest::FfprobeDuration(f) : DecodedSeconds(f, 44100, 2);
    ASSERT_GT(expected, 3.0);
    EXPECT_NEAR(double(GetMediaDuration(f, -1)), expected * 1000.0, c.ToleranceMS) << c.Name;
}

// Lossy encoders add delay and padding that ffprobe counts and the decode
// drops (up to a frame or two); lossless formats agree to the ms.
INSTANTIATE_TEST_SUITE_P(
    Formats, DurationFormatTest,
    ::testing::Values(TFormatCase{"a.wav", {"-c:a", "pcm_s16le"}, true, 1.0},
                      TFormatCase{"a.flac", {"-c:a", "flac"}, true, 1.0},
                      TFormatCase{"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true, 60.0},
                      TFormatCase{"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "0"}, true, 60.0},
                      TFormatCase{"vbr-noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0"}, false, 1.0},
                      TFormatCase{"a.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, true, 30.0},
                      TFormatCase{"a.m4a", {"-c:a", "aac", "-b:a", "96k"}, true, 30.0}),
    [](const auto& Info) {
        QString n = QString::fromLatin1(Info.param.Name);
        return n.replace('.', '_').replace('-', '_').toStdString();
    });

// Bytes a fixture is changed by after encoding.
using TMangle = void (*)(QByteArray& Bytes);

struct TStatedCase {
    const char* Name;
    QStringList Codec;
    bool Stated;  // the header states the length the decode stream gives
    TMangle Mangle = nullptr;
};

class StatedLengthTest : public DurationTest, public ::testing::WithParamInterface<TStatedCase> {};

// Where a header states the length, the length is taken from it; it must be
// the decode stream's to the sample, and so the measured ms are the same as
// the decode stream's for every format.
TEST_P(StatedLengthTest, IsTheDecodeStreamsLength)
{
    const TStatedCase& c = GetParam();
    auto& files = DurationFiles::Get();
    const QString f = svtest::Encode(files.Wav, files.Dir(), c.Name, c.Codec);
    ASSERT_TRUE(QFile::exists(f));
    if (c.Mangle) {
        QByteArray b = svtest::ReadFileBytes(f);
        c.Mangle(b);
        svtest::WriteFileBytes(f, b);
    }
    const qint64 decoded = DecodeStreamDuration(f);
    ASSERT_GT(decoded, 0);
    EXPECT_EQ(MeasureMediaDuration(f), decoded);

    svaudio::TStatedLength stated;
    ASSERT_EQ(svaudio::ReadStatedLength(f, stated), c.Stated);
    if (!c.Stated)
        return;
    const svaudio::THandle h = OpenExactLengthStream(f, svaudio::STREAM_DECODE | svaudio::SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    svaudio::TChannelInfo info;
    ASSERT_TRUE(svaudio::ChannelGetInfo(h, info));
    EXPECT_EQ(stated.Rate, int(info.freq));
    EXPECT_EQ(stated.Frames, svaudio::ChannelGetLength(h, svaudio::POS_BYTE) / (qint64(info.chans) * 4));
    svaudio::StreamFree(h);
}

void CutInHalf(QByteArray& B)
{
    B.truncate(B.size() / 2);
}

// The data chunk's size is the last 4 bytes before "data" + 8 of a file
// whose data chunk is the last one.
void DataSizeZero(QByteArray& B)
{
    const qsizetype d = B.lastIndexOf("data");
    B.replace(d + 4, 4, QByteArray(4, '\0'));
}

void DataSizeUnknown(QByteArray& B)
{
    const qsizetype d = B.lastIndexOf("data");
    B.replace(d + 4, 4, QByteArray(4, '\xFF'));
}

void NoLameTag(QByteArray& B)
{
    for (const char* name : {"LAME", "Lavf", "Lavc"})
        for (qsizetype at = B.indexOf(name); at >= 0 && at < 4096; at = B.indexOf(name, at + 4))
            B.replace(at, 4, "XXXX");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StatedLengthTest,
    ::testing::Values(
        TStatedCase{"s16.wav", {"-c:a", "pcm_s16le"}, true},
        TStatedCase{"u8mono.wav", {"-c:a", "pcm_u8", "-ac", "1", "-ar", "22050"}, true},
        TStatedCase{"s24.wav", {"-c:a", "pcm_s24le", "-ar", "48000"}, true},  // WAVE_FORMAT_EXTENSIBLE
        TStatedCase{"s32.wav", {"-c:a", "pcm_s32le"}, true},
        TStatedCase{"f32.wav", {"-c:a", "pcm_f32le"}, true},
        TStatedCase{"f64.wav", {"-c:a", "pcm_f64le", "-ac", "1"}, true},
        TStatedCase{"tagged.wav", {"-c:a", "pcm_s16le", "-metadata", "title=Tagged", "-metadata", "artist=A"}, true},
        TStatedCase{"adpcm.wav", {"-c:a", "adpcm_ms"}, false},
        TStatedCase{"cut.wav", {"-c:a", "pcm_s16le"}, false, &CutInHalf},
        TStatedCase{"open-ended.wav", {"-c:a", "pcm_s16le"}, false, &DataSizeZero},
        TStatedCase{"unknown-size.wav", {"-c:a", "pcm_s16le"}, false, &DataSizeUnknown},
        TStatedCase{"a.flac", {"-c:a", "flac"}, true},
        TStatedCase{"hires.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000", "-ac", "1"}, true},
        TStatedCase{"tagged.flac", {"-c:a", "flac", "-metadata", "title=Tagged"}, true},
        TStatedCase{"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true},
        TStatedCase{"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "0"}, true},
        TStatedCase{"mono22k.mp3", {"-c:a", "libmp3lame", "-ac", "1", "-ar", "22050", "-q:a", "4"}, true},
        TStatedCase{"8k.mp3", {"-c:a", "libmp3lame", "-ar", "8000", "-b:a", "16k"}, true},
        TStatedCase{"id3.mp3",
                    {"-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=Tagged", "-metadata",
                     "comment=" + QString(3000, u'c')},
                    true},
        TStatedCase{"cut.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, true, &CutInHalf},
        TStatedCase{"nolame.mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}, true, &NoLameTag},
        TStatedCase{"noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0"}, false},
        TStatedCase{"a.mp2", {"-c:a", "mp2", "-b:a", "192k"}, false},
        TStatedCase{"a.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, false},
        TStatedCase{"a.opus", {"-c:a", "libopus", "-b:a", "64k"}, false},
        TStatedCase{"a.m4a", {"-c:a", "aac", "-b:a", "96k"}, false},
        TStatedCase{"a.aiff", {"-c:a", "pcm_s16be"}, false},
        TStatedCase{"a.wv", {"-c:a", "wavpack"}, false}),
    [](const auto& Info) {
        QString n = QString::fromLatin1(Info.param.Name);
        return n.replace('.', '_').replace('-', '_').toStdString();
    });

std::atomic<int> gDecoderReads{0};

void CountDecoderRead(const char*)
{
    ++gDecoderReads;
}

// A WAV, a FLAC and an MP3 with a frame count are measured by their header
// alone: no demuxer reads them.
TEST_F(DurationTest, StatedLengthsOpenNoDecodeStream)
{
    auto& files = DurationFiles::Get();
    const QString flac = svtest::Encode(files.Wav, files.Dir(), "probe.flac", {"-c:a", "flac"});
    const QString mp3 = svtest::Encode(files.Wav, files.Dir(), "probe.mp3", {"-c:a", "libmp3lame", "-q:a", "4"});
    svaudio::SetFileReadProbe(&CountDecoderRead);
    for (const QString& f : {files.Wav, flac, mp3}) {
        gDecoderReads = 0;
        EXPECT_GT(MeasureMediaDuration(f), 3000) << f.toStdString();
        EXPECT_EQ(gDecoderReads.load(), 0) << f.toStdString();
    }
    gDecoderReads = 0;
    const QString m4a = svtest::Encode(files.Wav, files.Dir(), "probe.m4a", {"-c:a", "aac"});
    EXPECT_GT(MeasureMediaDuration(m4a), 3000);
    EXPECT_GT(gDecoderReads.load(), 0) << "the others through the decode stream";
    svaudio::SetFileReadProbe(nullptr);
}

TEST_F(DurationTest, RoundsToTheNearestMillisecond)
{
    auto& files = DurationFiles::Get();
    // 145530 frames: 3.2999999... s in binary, which truncation made 3299.
    EXPECT_EQ(GetMediaDuration(files.Wav, -1), 3300);

    const struct {
        double Sec;
        qint64 MS;
    } cases[] = {{3.3, 3300}, {0.0004, 0}, {0.0006, 1}, {179.9996, 180000}, {-1.0, 0}, {std::nan(""), 0},
                 {INFINITY, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SecondsToDurationMS(c.Sec), c.MS) << c.Sec;
}

TEST_F(DurationTest, VideoFilesAreMeasuredByTheirContainer)
{
    QTemporaryDir dir;
    const QString withSound = dir.path() + "/clip.mp4";
    const QString silent = dir.path() + "/silent.mp4";
    ASSERT_TRUE(svtest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                           "-f", "lavfi", "-i", "sine=f=440", "-t", "2.5", "-c:v", "mpeg4", "-c:a",
                                           "aac", withSound}));
    // No audio track: the audio layer cannot open it, the probe can.
    ASSERT_TRUE(svtest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                           "-t", "1.5", "-c:v", "mpeg4", silent}));
    for (const QString& f : {withSound, silent}) {
        const double expected = FfprobeFormatDuration(f);
        ASSERT_GT(expected, 1.0);
        EXPECT_NEAR(double(GetMediaDuration(f, -1)), expected * 1000.0, 1.0) << f.toStdString();
    }
}

// libvlc is loaded once per process, so this runs in a child process of its
// own: a stand-in libvlc in the program folder's plug-in folder answers
// 123456 ms, or fails to parse ("noparse") so that FFmpeg's probe answers.
// The stand-in aborts when asked to play.
TEST_F(DurationTest, VideoFilesGoThroughLibvlcOfThePluginFolder)
{
    QTemporaryDir dir;
    const QString clip = dir.path() + "/clip.mp4";
    const QString noparse = dir.path() + "/noparse.mp4";
    ASSERT_TRUE(svtest::RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                           "-t", "1.5", "-c:v", "mpeg4", clip}));
    ASSERT_TRUE(QFile::copy(clip, noparse));
    const qint64 probed = std::llround(FfprobeFormatDuration(clip) * 1000.0);
    ASSERT_GT(probed, 1000);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AppDir = QStringLiteral(SV_FAKE_VLC_APPDIR);
            const bool ok = GetMediaDuration(clip, -1) == 123456 && GetMediaDuration(noparse, -1) == probed &&
                            GetMediaDuration(clip, -1) == 123456;
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DurationTest, SpecialEntriesGiveTheirTimeParameter)
{
    const struct {
        const char* Entry;
        qint64 MS;
    } cases[] = {
        {"http://127.0.0.1:1/stream #30", 30000}, // a URL the audio layer cannot open
        {"https://127.0.0.1:1/live 2", 120000},
        {"pause #5", 5000},
        {"line.in #90", 90000},
        {"line2.in 1", 60000},
        {"dtmf=123", 0},         // no time parameter for other kinds
        {"http://127.0.0.1:1/x", 0}, // no time word
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMediaDuration(QString::fromUtf8(c.Entry), -1), c.MS) << c.Entry;
}

TEST_F(DurationTest, FilesThatCannotBeMeasuredGiveZero)
{
    QTemporaryDir dir;
    const QString garbage = dir.path() + "/garbage.mp3";
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString folder = dir.path() + "/folder.wav";
    ASSERT_TRUE(QDir().mkpath(folder));
    // A valid header and no samples: the stream opens with no length.
    const QString empty = dir.path() + "/empty.wav";
    {
        // RIFF header of 16-bit stereo PCM at 44.1 kHz with a data chunk of 0 bytes.
        const unsigned char hdr[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0,
                                       16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
    }
    const QString brokenVideo = dir.path() + "/broken.mp4";
    {
        QFile f(brokenVideo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, '\0'));
    }
    for (const QString& f : {dir.path() + "/missing.mp3", dir.path() + "/missing.mp4", garbage, folder, empty,
                             brokenVideo, QString()})
        EXPECT_EQ(GetMediaDuration(f, -1), 0) << f.toStdString();
}

// Audio and video names (the video path hands the name to libvlc or
// FFmpeg's probe) that are no regular files give 0 at once; a FIFO without a
// writer would otherwise block the measurement for good. A link is measured
// as its target.
TEST_F(DurationTest, NamesThatAreNoRegularFilesGiveZeroAtOnce)
{
    QTemporaryDir dir;
    for (const QString ext : {".mp3", ".mp4"}) {
        for (const svtest::TOddFile& o : svtest::MakeOddFiles(dir.path(), ext, "odd" + ext.mid(1)))
            EXPECT_EQ(GetMediaDuration(o.Path, -1), 0) << o.Kind << " " << ext.toStdString();
    }
    const QString& wav = DurationFiles::Get().Wav;
    EXPECT_EQ(GetMediaDuration(svtest::LinkTo(wav, dir.path() + "/link.wav"), -1), 3300);
}

// A track cache as the database gives it: a map from file name to duration,
// counting what reaches it.
struct FakeCache {
    static inline QHash<QString, qint64> Map;
    static inline int Gets = 0;
    static inline int Stores = 0;
    static inline qint64 LastTrackId = 0;
    static inline qint64 LastStored = -1;

    static void Reset()
    {
        Map.clear();
        Gets = Stores = 0;
        LastTrackId = 0;
        LastStored = -1;
    }
    static bool Get(const QString& FN, qint64& ADuration, qint64 ATrackId)
    {
        ++Gets;
        LastTrackId = ATrackId;
        const auto it = Map.constFind(FN);
        if (it == Map.constEnd())
            return false;
        ADuration = *it;
        return true;
    }
    static bool Store(const QString& FN, qint64& ADuration, qint64 ATrackId)
    {
        ++Stores;
        LastTrackId = ATrackId;
        LastStored = ADuration;
        if (ADuration != 0)
            Map.insert(FN, ADuration);
        return false;
    }
};

TEST_F(DurationTest, HooksCacheMeasuredDurations)
{
    FakeCache::Reset();
    SetMediaDurationHooks(&FakeCache::Get, &FakeCache::Store);
    QTemporaryDir dir;
    const QString f = dir.path() + "/t.wav";
    ASSERT_TRUE(QFile::copy(DurationFiles::Get().Wav, f));

    EXPECT_EQ(GetMediaDuration(f, 42), 3300);
    EXPECT_EQ(FakeCache::Gets, 1);
    EXPECT_EQ(FakeCache::Stores, 1);
    EXPECT_EQ(FakeCache::LastStored, 3300);
    EXPECT_EQ(FakeCache::LastTrackId, 42);

    // A hit measures nothing (no store), even when the file is gone.
    ASSERT_TRUE(QFile::remove(f));
    EXPECT_EQ(GetMediaDuration(f, 42), 3300);
    EXPECT_EQ(FakeCache::Gets, 2);
    EXPECT_EQ(FakeCache::Stores, 1);

    // A miss of a missing file: measured as 0, and the store hook hears it.
    EXPECT_EQ(GetMediaDuration(dir.path() + "/none.wav", -1), 0);
    EXPECT_EQ(FakeCache::Stores, 2);
    EXPECT_EQ(FakeCache::LastStored, 0);
    EXPECT_EQ(FakeCache::LastTrackId, -1);
}

TEST_F(DurationTest, EitherHookMayBeMissing)
{
    FakeCache::Reset();
    const QString f = DurationFiles::Get().Wav;
    SetMediaDurationHooks(nullptr, &FakeCache::Store);
    EXPECT_EQ(GetMediaDuration(f, 1), 3300);
    EXPECT_EQ(FakeCache::Stores, 1);

    FakeCache::Map.insert(f, 777);
    SetMediaDurationHooks(&FakeCache::Get, nullptr);
    EXPECT_EQ(GetMediaDuration(f, 1), 777);
    EXPECT_EQ(GetMediaDuration(DurationFiles::Get().Dir() + "/none.wav", 1), 0);
    EXPECT_EQ(FakeCache::Stores, 1);

    SetMediaDurationHooks(nullptr, nullptr);
    EXPECT_EQ(GetMediaDuration(f, 1), 3300);
    EXPECT_EQ(FakeCache::Gets, 2);
}

TEST_F(DurationTest, HooksRegisteredByTheTagSetUpAreUsed)
{
    FakeCache::Reset();
    const QString f = DurationFiles::Get().Wav;
    FakeCache::Map.insert(f, 4242);
    // What InitTagEditor does with the track database's hooks.
    SetMediaDurationHooks(TMediaDurationHooks{&FakeCache::Get, &FakeCache::Store});
    EXPECT_EQ(GetMediaDuration(f, 5), 4242);
    EXPECT_EQ(FakeCache::Gets, 1);
    EXPECT_EQ(GetMediaDuration(DurationFiles::Get().Dir() + "/none.wav", 5), 0);
    EXPECT_EQ(FakeCache::Stores, 1);

    // Set here directly afterwards: these win.
    SetMediaDurationHooks(nullptr, nullptr);
    EXPECT_EQ(GetMediaDuration(f, 5), 3300);
    EXPECT_EQ(FakeCache::Gets, 2);

    SetMediaDurationHooks(TMediaDurationHooks{});
}

// A header that claims more than a day (an MP3's Xing frame count of 2^31:
// 15,582 h) gives a day, as a MIDI file's length is bounded, and the cache
// is told so: the value is not cut to 32 bits on its way to the database
// (it was stored as 73:02:37).
TEST_F(DurationTest, AClaimBeyondADayGivesADay)
{
    auto& files = DurationFiles::Get();
    const QString f =
        svtest::Encode(files.Wav, files.Dir(), "claims_years.mp3", {"-c:a", "libmp3lame", "-q:a", "4"});
    QByteArray b = svtest::ReadFileBytes(f);
    qsizetype x = b.indexOf("Xing");
    if (x < 0)
        x = b.indexOf("Info");
    ASSERT_GE(x, 0);
    ASSERT_TRUE(b[x + 7] & 1); // the frame count is there
    b.replace(x + 8, 4, QByteArray("\x80\x00\x00\x00", 4));
    svtest::WriteFileBytes(f, b);

    FakeCache::Reset();
    SetMediaDurationHooks(&FakeCache::Get, &FakeCache::Store);
    EXPECT_EQ(GetMediaDuration(f, 7), 24 * 3600 * 1000);
    EXPECT_EQ(FakeCache::LastStored, 24 * 3600 * 1000);
    EXPECT_EQ(MeasureMediaDuration(f), 24 * 3600 * 1000);
}

TEST_F(DurationTest, ThreadsMeasureConcurrently)
{
    auto& files = DurationFiles::Get();
    const QString mp3 = svtest::Encode(files.Wav, files.Dir(), "threads.mp3", {"-c:a", "libmp3lame", "-q:a", "4"});
    const qint64 wavMS = GetMediaDuration(files.Wav, -1);
    const qint64 mp3MS = GetMediaDuration(mp3, -1);
    std::vector<qint64> got(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = GetMediaDuration(i % 2 ? mp3 : files.Wav, -1); });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i % 2 ? mp3MS : wavMS) << i;
}

} // namespace
