/*
 * Compares the waveform peaks that the slice readers build with peaks worked out here from a
 * separate ffmpeg decode. A file is read in four slices, which are joined into one array with the
 * same number of slots per slice. With TWaveformReaders the slices are read on threads: Start
 * returns a load number, the Ready signal carries it, and Take hands out the result for that
 * number. Ready arrives through the event loop, so the tests pump events while they wait.
 */
#include "clipvane/core/trackreadthrd.h"

#include "tests/clipvane/cv_wavfixture.h"
#include "tests/support/sv_testenv.h"

#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace {

using svtest::PumpEventsUntil;
using cvtest::MakeFloatWav;
using cvtest::MakeToneAndCutCopy;
using svtest::RunProgram;

// The samples of path as ffmpeg decodes them, interleaved.
std::vector<float> DecodeWithFfmpeg(const QString& path)
{
    int rc = -1;
    const QByteArray raw = RunProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")},
                                      &rc);
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    // After a failed run the samples stay zero instead of taking over partial output.
    if (rc == 0)
        std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// Full scale 1.0 maps to 16384, which leaves room for levels up to nearly 2.0. Higher ones
// saturate: 2.5 would give 40960 and becomes 32767.
qint16 Peak(float m)
{
    const double v = double(m) * 16384.0;
    return v >= 32767 ? 32767 : qint16(v);
}

// The waveform as the readers must build it, from an independent decode:
// four slices starting at Round(L x i / 4) rounded down to whole frames and
// peak groups, groups of 8 samples counted from each slice's start, the
// same slot count for every slice.
TFileData ReferencePeaks(const std::vector<float>& s, int chans)
{
    // Lengths and starts are in bytes, at 4 bytes per float sample.
    const qint64 len = qint64(s.size()) * 4;
    // A start must fall on a whole frame and on a group of 8 samples (32 bytes). Stereo gives
    // lcm(8, 32) = 32, six channels lcm(24, 32) = 96.
    const qint64 a = std::lcm(qint64(4 * chans), qint64(32));
    qint64 starts[5];
    for (int i = 0; i < 4; ++i)
        starts[i] = qint64(std::nearbyint(double(len) * i / 4)) / a * a;
    // The last slice runs to the very end and takes whatever the rounding down left over.
    starts[4] = len;
    qint64 slotCount = qint64(std::nearbyint(double(len) / 4 / 4 / 8)) + 1;
    // Rounding the starts down can make the last slice outgrow the estimate. With 264648 bytes in
    // six channels the estimate is 2068 + 1 = 2069 slots, but the last slice starts at 198432 and
    // its 66216 bytes need 2070.
    for (int i = 0; i < 4; ++i)
        slotCount = std::max(slotCount, (starts[i + 1] - starts[i] + 31) / 32);
    // Slots that a slice doesn't fill stay 0.
    TFileData out(size_t(slotCount * 4), 0);
    for (int i = 0; i < 4; ++i) {
        qint64 slot = 0;
        // k counts interleaved samples, not frames, so one peak covers all channels together: 4
        // frames in stereo, 8 in mono.
        for (qint64 k = starts[i] / 4; k < starts[i + 1] / 4; k += 8, ++slot) {
            float m = 0;
            // The last group of a slice may be short and must not reach past the slice's end.
            for (qint64 j = k; j < std::min(k + 8, starts[i + 1] / 4); ++j)
                m = std::max(m, std::fabs(s[size_t(j)]));
            out[size_t(slotCount * i + slot)] = Peak(m);
        }
    }
    return out;
}

struct TWavCase {
    const char* Name;
    // One ffmpeg expression per channel, parted by "|".
    const char* Exprs;
    int Rate;
    double Seconds;
    // Must equal the number of expressions, since the reference takes its frame size from it.
    int Chans;
};

// Bursts at known times, levels above full scale (float files keep them),
// a burst on each side of the first slice border, odd lengths that leave a
// short last group, and frames that do not divide a peak group.
const TWavCase kWavCases[] = {
    {"StereoBursts",
     "'if(between(t,1,1.1),1.5*sin(2*PI*440*t),0)+if(between(t,6,6.05),0.5,0)'|'if(between(t,3,3.2),2.5,0)'", 44100, 10,
     2},
    {"MonoBorder", "'if(between(t,0.249,0.2499),0.9,0)+if(between(t,0.25,0.2509),0.7,0)'", 8000, 1.000625, 1},
    {"SixChannels", "'0.25'|'-0.5'|'1'|'0'|'0.125'|'if(gt(t,0.5),1.2,0)'", 11025, 1.0009, 6},
    {"Silent", "'0'", 22050, 2, 1},
};

class WaveformSliceTest : public svtest::TempDirTest, public ::testing::WithParamInterface<TWavCase> {};

TEST_P(WaveformSliceTest, PeaksOfTheFourSlicesEqualAReferenceFromAnIndependentDecode)
{
    const TWavCase& c = GetParam();
    const QString wav = Path(QStringLiteral("f.wav"));
    ASSERT_TRUE(MakeFloatWav(wav, QString::fromLatin1(c.Exprs), c.Rate, c.Seconds));
    const std::vector<float> samples = DecodeWithFfmpeg(wav);
    ASSERT_FALSE(samples.empty());
    const TFileData expected = ReferencePeaks(samples, c.Chans);

    std::vector<TSliceResult> slices;
    for (int i = 0; i < kWaveformSlices; ++i) {
        slices.push_back(ReadWaveformSlice(wav, i));
        ASSERT_TRUE(slices.back().Opened);
        // Each slice reports the length of the whole file, not its own share.
        EXPECT_EQ(slices.back().Len, qint64(samples.size()) * 4);
        EXPECT_EQ(slices.back().BytesInSecond, c.Rate * c.Chans * 4);
    }
    const TWaveformData joined = JoinWaveformSlices(slices);
    ASSERT_TRUE(joined.Opened);
    EXPECT_EQ(joined.FileData, expected);
    float maxAbs = 0;
    for (float v : samples)
        maxAbs = std::max(maxAbs, std::fabs(v));
    // The maximum is kept as a float and doesn't saturate as the peaks do. Silence gives 1 instead
    // of 0.
    EXPECT_FLOAT_EQ(joined.MaxFileData, maxAbs > 0 ? maxAbs : 1.0f);
    for (const TSliceResult& s : slices)
        EXPECT_TRUE(s.FileData.empty()) << "the join frees the slices' peaks";
}

TEST_P(WaveformSliceTest, TheReaderThreadsGiveTheSameWaveform)
{
    const TWavCase& c = GetParam();
    const QString wav = Path(QStringLiteral("f.wav"));
    ASSERT_TRUE(MakeFloatWav(wav, QString::fromLatin1(c.Exprs), c.Rate, c.Seconds));
    const TFileData expected = ReferencePeaks(DecodeWithFfmpeg(wav), c.Chans);

    TWaveformReaders readers;
    // The spy has to be connected before Start, or it could miss the message.
    QSignalSpy ready(&readers, &TWaveformReaders::Ready);
    const quint64 g = readers.Start(wav);
    ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() == 1; }, 30000));
    EXPECT_EQ(ready.at(0).at(0).toULongLong(), g);
    TWaveformData data;
    ASSERT_TRUE(readers.Take(g, data));
    EXPECT_EQ(data.FileData, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, WaveformSliceTest, ::testing::ValuesIn(kWavCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class WaveformReadersTest : public svtest::TempDirTest {};

TEST_F(WaveformReadersTest, PeakValuesFollowTheLevelAndSaturate)
{
    const QString wav = Path(QStringLiteral("levels.wav"));
    // Four 0.25 s steps of 1.0, 0.5, 2.5 and -1.0.
    ASSERT_TRUE(MakeFloatWav(wav, QStringLiteral("'if(lt(t,0.25),1,if(lt(t,0.5),0.5,if(lt(t,0.75),2.5,-1)))'"), 8000, 1));
    std::vector<TSliceResult> slices;
    for (int i = 0; i < kWaveformSlices; ++i)
        slices.push_back(ReadWaveformSlice(wav, i));
    const TWaveformData d = JoinWaveformSlices(slices);
    const size_t n = d.FileData.size() / 4;
    ASSERT_GT(n, 10u);
    // Slot 5 lies well inside its step, away from the borders.
    EXPECT_EQ(d.FileData[5], 16384);
    EXPECT_EQ(d.FileData[n + 5], 8192);
    EXPECT_EQ(d.FileData[2 * n + 5], 32767);
    // Peaks are absolute values, so -1.0 gives the same as 1.0.
    EXPECT_EQ(d.FileData[3 * n + 5], 16384);
    EXPECT_FLOAT_EQ(d.MaxFileData, 2.5f);
}

// A load that fails still ends with one message and a result that can be taken, so a caller
// waiting for Ready isn't left hanging. An empty file name behaves like a missing file.
TEST_F(WaveformReadersTest, AnUnreadableFileGivesNoPeaksAndExactlyOneReadyMessage)
{
    const QString bad = Path(QStringLiteral("text.wav"));
    svtest::WriteFileBytes(bad, "this is no audio");
    for (const QString& fn : {bad, Path(QStringLiteral("missing.mp3")), QString()}) {
        TWaveformReaders readers;
        QSignalSpy ready(&readers, &TWaveformReaders::Ready);
        const quint64 g = readers.Start(fn);
        ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() >= 1; }, 10000)) << fn.toStdString();
        // The condition is never true, so this pumps events for the full time and gives a surplus
        // message the chance to arrive.
        PumpEventsUntil([] { return false; }, 100);
        EXPECT_EQ(ready.count(), 1);
        TWaveformData data;
        ASSERT_TRUE(readers.Take(g, data));
        EXPECT_FALSE(data.Opened);
        EXPECT_TRUE(data.FileData.empty());
        EXPECT_EQ(data.FileLen, 0);
        EXPECT_EQ(data.BytesInSecond, 0);
    }
}

TEST_F(WaveformReadersTest, ANewLoadStopsTheEarlierReadersAndItsResultIsTheOnlyOneTaken)
{
    const QString longWav = Path(QStringLiteral("long.wav"));
    const QString shortWav = Path(QStringLiteral("short.wav"));
    // Two minutes of stereo keep the first load busy, so that the second Start comes while it is
    // still reading.
    ASSERT_TRUE(MakeFloatWav(longWav, QStringLiteral("'0.3*sin(2*PI*100*t)'|'0.3'"), 48000, 120));
    ASSERT_TRUE(MakeFloatWav(shortWav, QStringLiteral("'0.5'"), 8000, 1));

    TWaveformReaders readers;
    QSignalSpy ready(&readers, &TWaveformReaders::Ready);
    const quint64 first = readers.Start(longWav);
    const quint64 second = readers.Start(shortWav);
    EXPECT_GT(second, first);
    ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() >= 1; }, 30000));
    PumpEventsUntil([] { return false; }, 200);
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toULongLong(), second);
    TWaveformData data;
    // The number of an overtaken load no longer fetches anything.
    EXPECT_FALSE(readers.Take(first, data));
    ASSERT_TRUE(readers.Take(second, data));
    // 0.5 x 16384 = 8192, the level of the short file; the long one peaks at 0.3.
    EXPECT_EQ(data.FileData[1], 8192);
}

TEST_F(WaveformReadersTest, StoppedReadersSendNothing)
{
    const QString longWav = Path(QStringLiteral("long.wav"));
    ASSERT_TRUE(MakeFloatWav(longWav, QStringLiteral("'0.3*sin(2*PI*100*t)'|'0.3'"), 48000, 120));
    TWaveformReaders readers;
    QSignalSpy ready(&readers, &TWaveformReaders::Ready);
    const quint64 g = readers.Start(longWav);
    // Stop waits for the readers to end and returns true if they did so within the limit.
    EXPECT_TRUE(readers.Stop(5000));
    EXPECT_FALSE(readers.Running());
    // Leaves time for a message that was already queued when the readers stopped; none may come
    // through.
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(ready.count(), 0);
    TWaveformData data;
    EXPECT_FALSE(readers.Take(g, data));
}

// A reader that throws gives its decoding place back: loads after many
// failing ones still complete.
TEST_F(WaveformReadersTest, AReaderThatThrowsFreesItsDecodingPlace)
{
    const QString wav = Path(QStringLiteral("short.wav"));
    ASSERT_TRUE(MakeFloatWav(wav, QStringLiteral("'0.5'"), 8000, 1));
    TWaveformReaders readers;
    QSignalSpy ready(&readers, &TWaveformReaders::Ready);
    // Atomic because several reader threads may count at once.
    std::atomic<int> thrown{0};
    readers.SetSliceReader([&thrown](const QString&, int, int, const std::atomic<bool>*, const TPeakPlace&) -> TSliceResult {
        ++thrown;
        throw std::runtime_error("decoder failed");
    });
    for (int load = 1; load <= 3; ++load) {
        const quint64 g = readers.Start(wav);
        // The spy keeps counting over all loads, so load n is done at n messages.
        ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() >= load; }, 10000)) << "load " << load;
        TWaveformData data;
        ASSERT_TRUE(readers.Take(g, data));
        EXPECT_FALSE(data.Opened);
    }
    // Each slice calls the reader once per load, and a throw neither repeats a slice nor skips the
    // others: 3 x 4 = 12 calls.
    EXPECT_EQ(thrown.load(), 3 * kWaveformSlices);

    // With the real reader back, the same object must still complete a load, which it couldn't if
    // the 12 throws had kept their places.
    readers.SetSliceReader(&ReadWaveformSliceInto);
    const quint64 g = readers.Start(wav);
    ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() >= 4; }, 10000));
    TWaveformData data;
    ASSERT_TRUE(readers.Take(g, data));
    EXPECT_TRUE(data.Opened);
    EXPECT_EQ(data.FileData[1], 8192);
}

// A file whose header claims more than its data holds: its waveform ends
// where its audio does, with the header's length beside it. The whole file
// is read as before.
TEST_F(WaveformReadersTest, AFileCutShortOfItsHeaderEndsItsWaveformWhereItsAudioEnds)
{
    for (const auto& c : cvtest::kCutShortFormats) {
        SCOPED_TRACE(c.Ext);
        const QString ext = QString::fromLatin1(c.Ext);
        const QString whole = Path(QStringLiteral("whole.") + ext);
        const QString cut = Path(QStringLiteral("cut.") + ext);
        ASSERT_TRUE(MakeToneAndCutCopy(whole, cut, c.Codec));
        // Counted in float bytes, the unit of FileLen and HeaderLen, not in bytes of the encoded
        // file.
        const qint64 cutBytes = qint64(DecodeWithFfmpeg(cut).size()) * 4;
        ASSERT_GT(cutBytes, 0);
        // A few frames (0.3 s) short: whole, as an encoder's count off by a
        // little is.
        const QString nearlyWhole = Path(QStringLiteral("nearly.") + ext);
        const QByteArray bytes = svtest::ReadFileBytes(whole);
        svtest::WriteFileBytes(nearlyWhole, bytes.left(bytes.size() - bytes.size() * 15 / 1000));
        const QString files[] = {whole, cut, nearlyWhole};
        TWaveformData data[3];
        for (int i = 0; i < 3; ++i) {
            TWaveformReaders readers;
            QSignalSpy ready(&readers, &TWaveformReaders::Ready);
            const quint64 g = readers.Start(files[i]);
            ASSERT_TRUE(PumpEventsUntil([&] { return ready.count() == 1; }, 30000));
            ASSERT_TRUE(readers.Take(g, data[i]));
            ASSERT_TRUE(data[i].Opened);
        }
        const TWaveformData& w = data[0];
        EXPECT_FALSE(w.ShorterThanHeader());
        EXPECT_EQ(w.FileLen, w.HeaderLen);
        // The 8 is the frame size in bytes: two float channels.
        EXPECT_EQ(qint64(w.FileData.size()), kWaveformSlices * WaveformSlotsPerSlice(w.FileLen, 8));

        const TWaveformData& t = data[1];
        EXPECT_TRUE(t.ShorterThanHeader());
        EXPECT_EQ(t.HeaderLen, w.FileLen) << "the cut file's header still claims the whole length";
        // The decoders may differ slightly at the cut, so a tenth of a second is allowed.
        EXPECT_NEAR(double(t.FileLen), double(cutBytes), 0.1 * t.BytesInSecond);
        // One peak per 32 bytes of the audio that was found. The array isn't padded to the
        // header's length, where the missing part would show as silence.
        EXPECT_NEAR(double(t.FileData.size()), double(t.FileLen) / 32, 4);
        ASSERT_GT(t.FileData.size(), 8u);
        EXPECT_GT(*std::max_element(t.FileData.end() - 8, t.FileData.end()), 0) << "the peaks end with the audio";

        const TWaveformData& n = data[2];
        EXPECT_FALSE(n.ShorterThanHeader());
        // A shortfall this small is ignored, and the length stays that of the whole file.
        EXPECT_EQ(n.FileLen, w.FileLen);
        EXPECT_EQ(n.FileData.size(), w.FileData.size());
    }
}

TEST(WaveformSlices, StartsAreWholeFramesAndGroupsAndEverySliceHasRoomForItsPeaks)
{
    // The lengths include an empty file, a single frame of six channels and some that don't divide
    // evenly by four slices or by 32 bytes.
    for (const qint64 len : {0LL, 24LL, 96LL * 1001, 8LL * 44100 * 3 + 8, 24LL * 11025 + 48, 4LL * 10801}) {
        // Frame sizes of one, two and six float channels.
        for (const int frame : {4, 8, 24}) {
            if (len % frame != 0)
                continue;
            const qint64 slotCount = WaveformSlotsPerSlice(len, frame);
            EXPECT_GE(slotCount, qint64(std::nearbyint(double(len) / 128)) + 1);
            for (int i = 0; i < kWaveformSlices; ++i) {
                const qint64 s = WaveformSliceStart(len, frame, i);
                const qint64 e = WaveformSliceStart(len, frame, i + 1);
                EXPECT_EQ(s % frame, 0);
                EXPECT_EQ(s % 32, 0);
                // Slices may be empty: with 24 bytes the first four starts are all 0 and the last
                // slice holds everything.
                EXPECT_LE(s, e);
                EXPECT_LE((e - s + 31) / 32, slotCount);
            }
            // The index after the last slice gives the file's end, which is not rounded down. That
            // is why the checks above look at the start of a slice and not at its end.
            EXPECT_EQ(WaveformSliceStart(len, frame, kWaveformSlices), len);
        }
    }
    // One reader per processor thread, at least one and at most four, which is one per slice.
    EXPECT_EQ(TWaveformReaders::ConcurrentReaders(), std::min(4, std::max(1, QThread::idealThreadCount())));
}

} // namespace
