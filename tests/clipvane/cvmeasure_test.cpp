// The window's measurements and preview tests end to end: the point
// detection after a load, the BPM and loudness buttons, a track loaded
// while a measurement runs, and a test played on output role 2 through our
// WAV sink.

#include "clipvane/forms/cvmain.h"

#include "tests/clipvane/cv_testenv.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include "Common/audio/audio_main.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Utils/controls/nv_tbar.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/nvtrack.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

namespace {

using svtest::PumpEventsUntil;
using svtest::RunProgram;

// The generated noise, clicks and ramp and the preview device all use this one rate, so a recorded
// sample can be turned back into a place in the source file without allowing for a rate
// conversion.
constexpr int kMeasureRate = 44100;

// Makes a stereo file of silence, noise and silence again: the noise runs from lead to lead +
// noiseSec, and the length is the sum of all three. With 14.5, 2.5 and 3.0 it starts at 2.5 s,
// ends at 17.0 s and the file is 20 s long. The -D switch turns off sox's automatic dither, which
// would put faint noise into the padding.
bool PinkNoise(const QString& path, double noiseSec, double lead, double tail)
{
    // Starting at -1 makes a run that never sets a return code count as failed.
    int rc = -1;
    RunProgram(QStringLiteral("sox"),
               {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kMeasureRate),
                QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path,
                QStringLiteral("synth"), QString::number(noiseSec), QStringLiteral("pinknoise"), QStringLiteral("vol"),
                QStringLiteral("0.5"), QStringLiteral("pad"), QString::number(lead), QString::number(tail)},
               &rc);
    return rc == 0;
}

class MeasureWindowTest : public cvtest::ClipvaneTest {
protected:
    void SetUp() override
    {
        cvtest::ClipvaneTest::SetUp();
        // The tag editor is shut down before the storage setting changes and started after it, so
        // it comes up with SQLite already chosen.
        DoneTagEdit();
        SystemIni->AdditionalInfoStorage = aiSQLite;
        InitTagEditor(0, false);
        SystemIni->GetOutputDevice()->GetItem(2)->Method = -1; // no preview device unless a test sets one
    }

    void TearDown() override
    {
        // The window goes before the base fixture is torn down. A test that failed before Open has
        // no window, hence the check.
        if (Frm) {
            Frm->close();
            Frm.reset();
        }
        cvtest::ClipvaneTest::TearDown();
    }

    void Open(const QString& file)
    {
        Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), file});
        // The spy is connected before the window is shown, so the signal cannot come before anyone
        // counts it. A failed ASSERT here leaves only this helper, which is why the tests wrap
        // Open in ASSERT_NO_FATAL_FAILURE.
        QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
        Frm->resize(1100, 700);
        Frm->show();
        ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 30000));
    }

    // The number in the row's edit, in seconds. A detected value appears here while the point
    // itself is still unset, so it can differ from PointMs, which then gives -1.
    double EditValue(int index) const { return Frm->PointRows[index].Edit->value(); }

    std::unique_ptr<TForm2> Frm;
};

TEST_F(MeasureWindowTest, DetectionFillsTheEditsOfUnsetPointsAndLeavesThemUnset)
{
    const QString file = Path(QStringLiteral("pink.wav"));
    ASSERT_TRUE(PinkNoise(file, 14.5, 2.5, 3.0));
    {
        TPlaylistEntry e;
        ReadTrackInfo(file, e, toAddInfo, nullptr);
        e.CueIn = 1000; // Start is set: the detection leaves it
        ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfoOnly) & trAdd);
    }
    ASSERT_NO_FATAL_FAILURE(Open(file));
    // The detection reports through the event loop some time after the waveform is shown, so the
    // test waits for a plausible End first and checks the exact value afterwards.
    ASSERT_TRUE(PumpEventsUntil([&] { return EditValue(cpEnd) > 16; }, 20000));
    // End is a position from the start, 2.5 + 14.5 = 17.0 s. Mix counts back from the end of the
    // file, 20.0 - 17.0 = 3.0 s.
    EXPECT_NEAR(EditValue(cpEnd), 17.0, 0.011);
    EXPECT_NEAR(EditValue(cpMix), 3.0, 0.1) << "the last noise above the General mix level";
    EXPECT_TRUE(Frm->PointChecked(cpStart));
    EXPECT_DOUBLE_EQ(EditValue(cpStart), 1.0);
    EXPECT_FALSE(Frm->PointChecked(cpEnd));
    EXPECT_FALSE(Frm->PointChecked(cpMix));
    EXPECT_EQ(Frm->PointMs(cpEnd), -1) << "no label for a detected point";
    EXPECT_FALSE(ParamsChanged);

    // Saved untouched, the detected points stay unset.
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry e;
    ASSERT_TRUE(ReadTrackInfo(file, e, toAddInfo, nullptr) & trAdd);
    EXPECT_EQ(e.CueIn, 1000);
    EXPECT_EQ(e.CueOut, -1);
    EXPECT_EQ(e.MixPoint, -1);

    // Ticked, End takes the detected value.
    Frm->PointRows[cpEnd].Check->click();
    EXPECT_NEAR(double(Frm->PointMs(cpEnd)), 17000.0, 11.0);
    if (const char* dir = getenv("CV_SCREENSHOT_DIR"))
        Frm->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/clipvane_detected.png"));
}

TEST_F(MeasureWindowTest, ATrackLoadedDuringTheMeasurementsGetsOnlyItsOwnResults)
{
    const QString first = Path(QStringLiteral("first.wav"));
    const QString second = Path(QStringLiteral("second.wav"));
    // The noise lies between 5 s and 75 s of an 80 s file. The click track's End is also past 70
    // s, so End cannot tell the two tracks apart; Start can, with 0 s against 5 s.
    ASSERT_TRUE(PinkNoise(first, 70.0, 5.0, 5.0));
    ASSERT_TRUE(lvtest::WriteWav(second, 75, kMeasureRate, 1, lvtest::Clicks(120, kMeasureRate), true));
    ASSERT_NO_FATAL_FAILURE(Open(first));
    ClipvaneIni->NormalizeNoAsk = true;
    Frm->btnDetectBPM->click();
    Frm->btnNormalize->click();
    EXPECT_FALSE(Frm->btnDetectBPM->isEnabled());
    EXPECT_FALSE(Frm->btnNormalize->isEnabled());
    const int level = Frm->tbLevel->value();

    // The next track loads before anything of the first was handed over.
    Frm->LoadTrack(second);
    // Checked without pumping events: LoadTrack itself has to release the buttons and the wait
    // cursor.
    EXPECT_TRUE(Frm->btnDetectBPM->isEnabled()) << "its measurement was stopped";
    EXPECT_TRUE(Frm->btnNormalize->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return EditValue(cpEnd) > 70; }, 20000));
    EXPECT_NEAR(EditValue(cpStart), 0.0, 0.03) << "the click track's own start, not the noise's 5 s";
    // The condition is never true, so this simply runs the event loop for 1.5 s and gives a late
    // result of the first track the chance to arrive before the values are checked again.
    PumpEventsUntil([] { return false; }, 1500);
    EXPECT_EQ(Frm->Edit5->text(), QString()) << "no tempo of the first track";
    EXPECT_EQ(Frm->tbLevel->value(), level) << "no level of the first track";
    EXPECT_NEAR(EditValue(cpStart), 0.0, 0.03);
}

TEST_F(MeasureWindowTest, DetectAndNormalizeShowTheirResults)
{
    const QString clicks = Path(QStringLiteral("clicks.wav"));
    ASSERT_TRUE(lvtest::WriteWav(clicks, 75, kMeasureRate, 1, lvtest::Clicks(120, kMeasureRate), true));
    // The reference loudness comes from ffmpeg, so the window's own measurement is not compared
    // with itself.
    const double I = lvtest::FfmpegLoudness(clicks);
    ASSERT_FALSE(std::isnan(I));
    ASSERT_NO_FATAL_FAILURE(Open(clicks));

    Frm->btnDetectBPM->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnDetectBPM->isEnabled(); }, 30000));
    EXPECT_EQ(Frm->Edit5->text(), QStringLiteral("120"));
    EXPECT_TRUE(ParamsChanged);

    ClipvaneIni->NormalizeNoAsk = true;
    ClipvaneIni->NormalizeTarget = -9.0;
    Frm->btnNormalize->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnNormalize->isEnabled(); }, 30000));
    // The slider counts tenths of a dB. A file at -20 LUFS needs -9 - (-20) = 11 dB, which is 110
    // on the slider; one step of difference is allowed.
    EXPECT_NEAR(Frm->tbLevel->value(), std::lround(10 * (-9.0 - I)), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A detection that finds no beat says so and keeps the stored tempo; its -1
// is taken only when the user accepts it.
TEST_F(MeasureWindowTest, ADetectionThatFindsNoBeatKeepsTheStoredTempoUnlessAccepted)
{
    const QString noise = Path(QStringLiteral("noise.wav"));
    ASSERT_TRUE(PinkNoise(noise, 5.0, 0.5, 0.5)); // too short for a tempo
    TPlaylistEntry e;
    ReadTrackInfo(noise, e, toAddInfo, nullptr);
    e.BPM = QStringLiteral("124");
    ASSERT_TRUE(WriteTrackInfo(noise, e, toAddInfoOnly) & trAdd);
    ASSERT_NO_FATAL_FAILURE(Open(noise));
    ASSERT_EQ(Frm->Edit5->text(), QStringLiteral("124"));
    // Boxes from opening the track are dropped, so the count below covers this detection alone.
    Sink.Boxes.clear();

    Frm->btnDetectBPM->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnDetectBPM->isEnabled(); }, 30000));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("No beat was found"))) << Sink.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("124")));
    EXPECT_EQ(Frm->Edit5->text(), QStringLiteral("124"));
    EXPECT_FALSE(ParamsChanged);

    // Replies holds the answer for the next question. The first detection ran without a Yes and
    // kept 124; this one accepts the -1.
    Sink.Replies = {IDYES};
    Frm->btnDetectBPM->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnDetectBPM->isEnabled(); }, 30000));
    EXPECT_EQ(Frm->Edit5->text(), QStringLiteral("-1"));
    EXPECT_TRUE(ParamsChanged);
}

TEST_F(MeasureWindowTest, EndTestPlaysOnThePreviewOutputWithTheLevelAndVolume)
{
    using namespace svaudio;
    // The WAV sink is set up as the preview device before the window opens, replacing the Method
    // of -1 from SetUp. The enumerator is global and is put back to null at the end of the test.
    SetSoundDeviceEnumerator(LayerSoundDevices());
    const QString wav = Path(QStringLiteral("role2.wav"));
    const int sink = AddSinkDevice(SINK_WAV, wav);
    TOutputDevice* d = SystemIni->GetOutputDevice()->GetItem(2);
    d->DevType = odMixer;
    d->Method = 0;
    d->DeviceID = QStringLiteral("sink:wav:") + wav;
    d->DeviceName2 = QStringLiteral("Sink: WAV");
    d->SampleFreq = kMeasureRate;
    d->BufSize = 100;
    // Left: where in the file, right: a constant.
    const QString file = Path(QStringLiteral("ramp.wav"));
    // The left channel rises from 0 to 0.9 over the 10 s, so its value tells the file position:
    // 0.27 is 3 s. The constant 0.5 on the right gives the gain and marks where the sound begins.
    ASSERT_TRUE(lvtest::WriteWav(file, 10, kMeasureRate, 2, [](qint64 f, int c) {
        return c == 0 ? float(double(f) / (10.0 * kMeasureRate) * 0.9) : 0.5f;
    }));
    ASSERT_NO_FATAL_FAILURE(Open(file));
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    Frm->SetPointMs(cpEnd, 8000);
    Frm->tbLevel->setValue(-60); // -6 dB
    Frm->PointRows[cpEnd].TestButton->click();
    EXPECT_TRUE(Frm->PreviewPlaying());
    ASSERT_TRUE(SinkRender(sink, kMeasureRate / 2));
    Frm->btnStop->click();
    EXPECT_FALSE(Frm->PreviewPlaying());
    SetSoundDeviceEnumerator(nullptr);

    const std::vector<float> rec = svtest::FfmpegF32(wav);
    // The recording is interleaved, left then right, so each step is two floats. The right channel
    // is never 0 in the source, so its first non-zero sample marks the first frame of the preview.
    size_t first = 0;
    while (first + 1 < rec.size() && rec[first + 1] == 0.0f)
        first += 2;
    ASSERT_LT(first + 1, rec.size());
    // Both gains multiply: -6 dB is about 0.501, and the volume slider's position divided by 10 is
    // a percentage.
    const double factor = std::pow(10.0, -6.0 / 20.0) * (Frm->tbVol->Position() / 10) / 100.0;
    EXPECT_NEAR(rec[first + 1], 0.5 * factor, 1e-4);
    // Without the gain and the 0.9, the left sample is the fraction of the 10 s file: 0.3 * 10000
    // = 3000 ms, which is End at 8000 ms less 5 s.
    EXPECT_NEAR(rec[first] / factor / 0.9 * 10000.0, 3000.0, 2.0) << "5 s before End";
}

} // namespace
