// The preview tests with output role 2 on our WAV sink: the sink plays only
// when the test renders, so every 50 ms step is rendered and then the
// timer's step runs, as the timer would. The test file says where it is in
// every sample: its left channel is a ramp of its position, its right one a
// constant, so the recording shows what was played and at which volume.

#include "clipvane/core/cv_previewtests.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Utils/nv_utils.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_testenv.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_previewsink.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace svaudio;

namespace {

constexpr int kPreviewRate = 44100;
constexpr double kFileSec = 10.0;
constexpr qint64 kFileMs = 10000;
constexpr float kRampTop = 0.9f; // the ramp's value at the end of the file
constexpr float kLevel = 0.5f;   // the right channel
constexpr quint32 kTickFrames = kPreviewRate * TPreviewTests::TimerMs / 1000;

class TFakeHost : public TPreviewHost {
public:
    QString File;
    std::array<qint64, 11> Points;
    qint64 Cursor = 0;
    int Volume = 100;
    // What the DSPs read.
    double LevelDb = 0;
    int PreviewVolume = 0;
    std::vector<int> States;
    QString Pos, Rest;

    TFakeHost() { Points.fill(-1); }
    QString PreviewFileName() override { return File; }
    qint64 PointPos(int index) override { return Points[size_t(index)]; }
    qint64 PreviewFileLenMs() override { return kFileMs; }
    qint64 WaveCursorBytes() override { return Cursor; }
    void SetWaveCursorBytes(qint64 bytes) override { Cursor = bytes; }
    int WaveBytesInSecond() override { return kPreviewRate * 4 * Channels; }
    qint64 WaveFileLen() override { return qint64(kFileSec * WaveBytesInSecond()); }
    int Channels = 2;
    QString VoiceInsParams() override { return VIParams; }
    QString VIParams;
    void ApplyPreviewVolume() override { PreviewVolume = Volume; }
    void PreviewStateChanged(int state) override { States.push_back(state); }
    void ShowPreviewTime(const QString& pos, const QString& rest) override
    {
        Pos = pos;
        Rest = rest;
    }
};

class PreviewTestsTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        svtest::InitNoSound();
        SetConfig(CONFIG_FLOATDSP, 1);
        SetSoundDeviceEnumerator(LayerSoundDevices());
        wav = Path("role2.wav");
        sinkDevice = AddSinkDevice(SINK_WAV, wav);
        svtest::RouteRoleTwoToWavSink(ini, wav, kPreviewRate);
        savedSystem = SystemIni;
        SystemIni = &ini;
        savedPlayer = PlayerIni;
        PlayerIni = &player;
        audio = std::make_unique<TAudio>(&ini, [this](const QString& text) { errors << text; });
        mixer = Mixer_StreamCreate(kPreviewRate, 2, STREAM_DECODE | SAMPLE_FLOAT);
        audio->InitOutput(2, mixer);
        playback = std::make_unique<TPlayback>(mixer, nullptr, [] { return 46000.0; });
        playback->SetPlayerSettings(&player);
        playback->SetPlaycountUpdate(false);
        playback->SetMarkAsPlayed(false);
        previousSink = SetMessageBoxSink(&boxes);
        ResetLangStrings();

        host.File = Path("ramp.wav");
        ASSERT_TRUE(lvtest::WriteWav(host.File, kFileSec, kPreviewRate, 2, [](qint64 f, int c) {
            return c == 0 ? float(double(f) / (kFileSec * kPreviewRate) * kRampTop) : kLevel;
        }));
        tests = std::make_unique<TPreviewTests>(host, *playback, audio.get(), mixer, &host.LevelDb,
                                                &host.PreviewVolume);
    }

    void TearDown() override
    {
        tests.reset();
        playback.reset();
        audio.reset();
        StreamFree(mixer);
        SetMessageBoxSink(previousSink);
        SystemIni = savedSystem;
        PlayerIni = savedPlayer;
        SetDevice(0);
        SetSoundDeviceEnumerator(nullptr);
        TempDirTest::TearDown();
    }

    // Renders ticks of 50 ms, each followed by the timer's step, until the
    // preview stops or count ticks have run; the position each step saw (it
    // moves the cursor there).
    std::vector<qint64> Run(int count)
    {
        std::vector<qint64> positions;
        for (int i = 0; i < count && tests->HasEngine(); ++i) {
            EXPECT_TRUE(SinkRender(sinkDevice, kTickFrames));
            tests->Tick();
            positions.push_back(host.Cursor * 1000 / host.WaveBytesInSecond());
        }
        return positions;
    }

    // What role 2 played from recorded frame from on: per frame the file
    // position in ms (from the ramp) and the volume (from the constant);
    // frames of silence are left out.
    struct TPlayed {
        std::vector<double> Ms, Volume;
    };
    TPlayed Played(size_t from = 0)
    {
        const std::vector<float> rec = svtest::FfmpegF32(wav);
        TPlayed p;
        for (size_t i = 2 * from; i + 1 < rec.size(); i += 2) {
            if (rec[i + 1] == 0.0f)
                continue;
            const double vol = rec[i + 1] / kLevel;
            p.Volume.push_back(vol);
            p.Ms.push_back(rec[i] / vol / kRampTop * kFileMs);
        }
        return p;
    }
    size_t RecordedFrames() { return svtest::FfmpegF32(wav).size() / 2; }

    QString wav;
    int sinkDevice = -1;
    TSystemIni ini;
    TSystemIni* savedSystem = nullptr;
    TPlayerIni player;
    TPlayerIni* savedPlayer = nullptr;
    std::unique_ptr<TAudio> audio;
    QStringList errors; // what the audio object reported
    THandle mixer = 0;
    std::unique_ptr<TPlayback> playback;
    TFakeMessageBoxSink boxes;
    TMessageBoxSink* previousSink = nullptr;
    TFakeHost host;
    std::unique_ptr<TPreviewTests> tests;
};

TEST_F(PreviewTestsTest, EndTestPlaysTheLastFiveSecondsAndStopsWithinOneTick)
{
    host.Points[3] = 8000;
    tests->PlayPoint(3, TPreviewTests::SeekToCursor);
    EXPECT_EQ(host.States, (std::vector<int>{1, 0}));
    const std::vector<qint64> pos = Run(200);
    ASSERT_FALSE(tests->HasEngine()) << "stopped at End";
    ASSERT_GE(pos.size(), 2u);
    EXPECT_GE(pos.front(), 3000);
    EXPECT_LT(pos[pos.size() - 2], 8000) << "the step before did not stop";
    EXPECT_GE(pos.back(), 8000);
    EXPECT_EQ(host.States, (std::vector<int>{1, 0, 1}));

    const TPlayed played = Played();
    ASSERT_FALSE(played.Ms.empty());
    EXPECT_NEAR(played.Ms.front(), 3000, 2);
    // What was buffered ahead is dropped at the stop: the sound ends at End
    // less the output buffer, never after End plus a tick.
    EXPECT_GT(played.Ms.back(), 7700);
    EXPECT_LT(played.Ms.back(), 8000 + TPreviewTests::TimerMs);
}

TEST_F(PreviewTestsTest, WhereEachTestStartsAndWhereItStops)
{
    struct Case {
        const char* Name;
        int Index;
        std::vector<std::pair<int, qint64>> Points;
        qint64 StartMs;
        qint64 StopMs; // -1: plays on to the end of the file
    };
    const std::vector<Case> cases = {
        {"End near the start begins at 0", 3, {{3, 3000}}, 0, 3000},
        {"Hook test stops at Hook Out", 7, {{7, 2000}, {8, 4000}}, 2000, 4000},
        {"Hook test without Hook Out plays on", 7, {{7, 2000}}, 2000, -1},
        {"Hook test without Hook Out stops at End", 7, {{7, 2000}, {3, 5000}}, 2000, 5000},
        {"Intro plays to End", 1, {{1, 1500}, {3, 4000}}, 1500, 4000},
        {"Mix after End plays through End", 5, {{5, 9000}, {3, 8000}}, 9000, -1},
        {"an unset point starts at the beginning", 1, {{3, 1000}}, 0, 1000},
        {"from the cursor", TPreviewTests::TestFromCursor, {{3, 7000}}, 6000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        host.Points.fill(-1);
        for (const auto& [index, ms] : c.Points)
            host.Points[size_t(index)] = ms;
        host.Cursor = 6 * kPreviewRate * 8;
        tests->PlayPoint(c.Index, TPreviewTests::SeekToCursor);
        ASSERT_TRUE(tests->HasEngine());
        const qint64 first = tests->PreviewPosMs();
        EXPECT_GE(first, c.StartMs);
        EXPECT_LT(first, c.StartMs + 300);
        // Up to 20 s of output: a busy machine's feeder may fall behind.
        const std::vector<qint64> pos = Run(400);
        if (c.StopMs < 0) {
            EXPECT_TRUE(tests->HasEngine()) << "a test that reaches the end keeps its engine";
            EXPECT_FALSE(tests->IsPreviewPlaying());
            // The cursor follows only while the channel plays: its last
            // place is the last tick before the end, later on a busy
            // machine whose feeder fell behind.
            EXPECT_GE(pos.back(), kFileMs - 300);
        } else {
            EXPECT_FALSE(tests->HasEngine());
            EXPECT_GE(pos.back(), c.StopMs);
            EXPECT_LT(pos.back(), c.StopMs + 300);
        }
        tests->StopPreview();
    }
}

TEST_F(PreviewTestsTest, FadeOutFallsLinearlyToTheEnd)
{
    host.Points[6] = 5000; // Fade Out 5 s before the end, no End
    tests->PlayPoint(6, TPreviewTests::SeekToCursor);
    EXPECT_TRUE(tests->FadedOut());
    Run(130);
    const TPlayed played = Played();
    ASSERT_GT(played.Ms.size(), size_t(4 * kPreviewRate));
    EXPECT_NEAR(played.Ms.front(), 5000, 2);
    // Volume 1 at the Fade Out point, 0 at the end of the file, a straight
    // line between.
    int checked = 0;
    for (size_t i = 0; i < played.Ms.size(); i += kPreviewRate / 4) {
        const double expected = 1.0 - (played.Ms[i] - 5000) / 5000.0;
        EXPECT_NEAR(played.Volume[i], expected, 0.01) << "at " << played.Ms[i] << " ms";
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

TEST_F(PreviewTestsTest, FadeInRisesFromStartAndUnsetFadesPlayAtFullVolume)
{
    struct Case {
        const char* Name;
        int Index;
        std::vector<std::pair<int, qint64>> Points;
        qint64 StartMs;
        double FadeMs; // 0: no fade, full volume from the first sample
    };
    const std::vector<Case> cases = {
        {"Fade In from Start", 4, {{0, 1000}, {4, 3000}}, 1000, 2000},
        {"Fade In without Start: one millisecond more", 4, {{4, 4000}}, 0, 4001},
        {"no Fade In: no fade-in", 4, {{0, 1000}}, 1000, 0},
        {"no Fade Out: from the start, no fade-out", 6, {{3, 2000}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        host.Points.fill(-1);
        for (const auto& [index, ms] : c.Points)
            host.Points[size_t(index)] = ms;
        // What the case before left in the output buffer plays out first.
        ASSERT_TRUE(SinkRender(sinkDevice, kPreviewRate / 2));
        const size_t from = RecordedFrames();
        tests->PlayPoint(c.Index, TPreviewTests::SeekToCursor);
        EXPECT_FALSE(tests->FadedOut());
        Run(20);
        tests->StopPreview();
        const TPlayed played = Played(from);
        ASSERT_GT(played.Ms.size(), size_t(kPreviewRate / 2));
        EXPECT_NEAR(played.Ms.front(), c.StartMs, 2);
        for (size_t i = 0; i < size_t(kPreviewRate / 2); i += kPreviewRate / 20) {
            const double elapsed = played.Ms[i] - c.StartMs;
            const double expected = c.FadeMs > 0 ? elapsed / c.FadeMs : 1.0;
            EXPECT_NEAR(played.Volume[i], expected, 0.01) << "at " << played.Ms[i] << " ms";
        }
    }
}

TEST_F(PreviewTestsTest, TheCallerHearsEveryStopAndStart)
{
    host.Points[0] = 1000;
    tests->PlayPoint(0, TPreviewTests::SeekToCursor);
    tests->PlayPoint(0, TPreviewTests::SeekToCursor);
    EXPECT_EQ(host.States, (std::vector<int>{1, 0, 1, 0}));
    tests->StopPreview();
    EXPECT_EQ(host.States.back(), 1);
    EXPECT_FALSE(tests->HasEngine());
}

TEST_F(PreviewTestsTest, TimerMovesTheCursorAndShowsTheTime)
{
    host.Points[1] = 2000;
    tests->PlayPoint(1, TPreviewTests::SeekToCursor);
    Run(10);
    // The output may pull more while the step runs.
    const qint64 before = tests->PreviewPosMs();
    tests->Tick();
    const qint64 after = tests->PreviewPosMs();
    const qint64 cursorMs = host.Cursor * 1000 / (kPreviewRate * 8);
    EXPECT_GE(cursorMs, before - 1);
    EXPECT_LE(cursorMs, after);
    bool shown = false;
    for (qint64 p = before; p <= after; ++p)
        shown = shown || (host.Pos == FormatDurationTenths(p) && host.Rest == FormatDurationTenths(kFileMs - p));
    EXPECT_TRUE(shown) << host.Pos.toStdString() << " - " << host.Rest.toStdString();
}

TEST_F(PreviewTestsTest, DoubleClickPlaysFromTheClickAndAClickWhilePlayingSeeks)
{
    host.Cursor = 4 * kPreviewRate * 8;
    tests->WaveformPressed(false);
    EXPECT_FALSE(tests->HasEngine()) << "a single click while idle only moves the cursor";
    tests->WaveformPressed(true);
    ASSERT_TRUE(tests->IsPreviewPlaying());
    EXPECT_GE(tests->PreviewPosMs(), 4000);
    EXPECT_LT(tests->PreviewPosMs(), 4300);

    host.Points[6] = 7000;
    Run(2);
    host.Cursor = 7 * kPreviewRate * 8;
    tests->WaveformPressed(false);
    EXPECT_GE(tests->PreviewPosMs(), 7000);
    EXPECT_LT(tests->PreviewPosMs(), 7300);
    tests->Tick();
    EXPECT_TRUE(tests->FadedOut()) << "past the Fade Out point";
    host.Cursor = 2 * kPreviewRate * 8;
    tests->WaveformPressed(false);
    EXPECT_FALSE(tests->FadedOut()) << "a click restores the volume";
}

TEST_F(PreviewTestsTest, AVoiceInsertOverAMonoTrackKeepsTheCursorInTheWaveformsBytes)
{
    // The voice insert makes the preview channel a stereo mixer; the cursor
    // and the clicks still count the mono file's bytes.
    host.File = Path("mono.wav");
    host.Channels = 1;
    ASSERT_TRUE(lvtest::WriteWav(host.File, kFileSec, kPreviewRate, 1, lvtest::Sine(440, 0.3, kPreviewRate)));
    const QString vo = Path("vo.wav");
    ASSERT_TRUE(lvtest::WriteWav(vo, 1, kPreviewRate, 1, lvtest::Sine(1000, 0.3, kPreviewRate)));
    TVIParams vi;
    vi.Path = vo;
    vi.Probability = 100;
    host.VIParams = VIParamsToStr(vi);
    host.Points[9] = 3000;
    host.Points[1] = 2000;
    tests->PlayPoint(1, TPreviewTests::SeekToCursor);
    ASSERT_NE(tests->PreviewChannel(), tests->DecodeChannel()) << "the voice insert plays through a mixer";
    Run(4);
    const qint64 before = tests->PreviewPosMs();
    tests->Tick();
    const qint64 cursorMs = host.Cursor * 1000 / (kPreviewRate * 4);
    EXPECT_GE(cursorMs, before - 1);
    EXPECT_LE(cursorMs, tests->PreviewPosMs());
    host.Cursor = 6 * kPreviewRate * 4;
    tests->WaveformPressed(false);
    EXPECT_GE(tests->PreviewPosMs(), 6000);
    EXPECT_LT(tests->PreviewPosMs(), 6300);
}

TEST_F(PreviewTestsTest, ALostPreviewDeviceIsReportedAndPlaysAgainOnceItIsBack)
{
    // The program's audio object is no global one here, as in Clipvane.
    tests->PlayPoint(TPreviewTests::TestFromCursor, TPreviewTests::NoSeek);
    Run(4);
    ASSERT_TRUE(SinkSetLost(sinkDevice, DEVICE_NOTIFY_DISABLED));
    QElapsedTimer t;
    t.start();
    while (errors.isEmpty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("Playback device disconnected (Prelisten). Sound processing stopped. "));
    tests->StopPreview();
    // The device is back: the next test plays on it (the sink records anew).
    tests->PlayPoint(TPreviewTests::TestFromCursor, TPreviewTests::NoSeek);
    Run(4);
    EXPECT_EQ(RecordedFrames(), 4 * kTickFrames);
    EXPECT_FALSE(Played().Ms.empty());
}

TEST_F(PreviewTestsTest, NoPreviewDeviceRefusesEveryTest)
{
    ini.GetOutputDevice()->GetItem(2)->Method = -1;
    EXPECT_FALSE(TPreviewTests::PreviewDeviceReady());
    tests->PlayPoint(0, TPreviewTests::SeekToCursor);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Preview device"));
    EXPECT_EQ(boxes.Boxes[0].Text, LangString(35));
    EXPECT_EQ(boxes.Boxes[0].Flags, MB_ICONWARNING | MB_HELP);
    EXPECT_FALSE(tests->HasEngine());
    EXPECT_EQ(host.States, (std::vector<int>{1})) << "nothing started";

    ini.GetOutputDevice()->GetItem(2)->Method = 0;
    ini.GetOutputDevice()->GetItem(2)->DeviceID = QStringLiteral(":decode"); // the no-sound device
    EXPECT_FALSE(TPreviewTests::PreviewDeviceReady());
}

TEST_F(PreviewTestsTest, AFileThatCannotBePlayedReportsOnce)
{
    host.File = Path("missing.wav");
    tests->PlayPoint(0, TPreviewTests::SeekToCursor);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_FALSE(tests->HasEngine());
    EXPECT_EQ(host.States, (std::vector<int>{1}));
}

} // namespace
