// The pre-listen window offscreen, with output role 2 on our WAV sink: what
// it plays is rendered into the sink's file and read back. Message boxes
// are intercepted; the mute callbacks are fakes that record their calls.

#include "Common/audio/forms/frm_prelisten.h"

#include "Common/audio/audio_engine.h"
#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_floatwav.h"
#include "tests/support/sv_previewsink.h"
#include "tests/support/sv_realsound.h"
#include "tests/support/sv_testenv.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace svaudio;

namespace {

// Used for the generated files and for role 2's WAV sink alike, so a frame number stands for the
// same time in both.
constexpr quint32 kRate = 44100;

// Writes Sec seconds of stereo float sine at amplitude 0.3, the level the later thresholds are set
// against. A Freq of 0 or less gives silence. The path comes back so that a call can stand
// directly as the argument of ShowPrelisten.
QString WriteTone(const QString& Path, double Sec, double Freq)
{
    const auto sine = [Freq](qint64 i) {
        return Freq > 0 ? 0.3f * float(std::sin(2 * M_PI * Freq * double(i) / kRate)) : 0.f;
    };
    svtest::WriteFileBytes(Path, svtest::FloatWavBytes(kRate, 2, qint64(std::llround(Sec * kRate)), sine));
    return Path;
}

// Correlates the left channel with one frequency and scales by 2 / Len, so a steady sine yields
// its own amplitude, about 0.3 for WriteTone's. From and Len count stereo frames, hence the index
// times 2. If X ends early the sum stops but is still divided by the whole Len, so missing sound
// lowers the result; Len must not be 0.
double Goertzel(const std::vector<float>& X, qint64 From, qint64 Len, double Freq)
{
    double re = 0, im = 0;
    const double w = 2 * M_PI * Freq / kRate;
    for (qint64 i = 0; i < Len && size_t((From + i) * 2) < X.size(); ++i) {
        re += X[size_t((From + i) * 2)] * std::cos(w * double(i));
        im -= X[size_t((From + i) * 2)] * std::sin(w * double(i));
    }
    return 2 * std::sqrt(re * re + im * im) / double(Len);
}

// A track list the window can step through. Current follows the last index that was found, and the
// bool argument has no effect.
class TFakeEnum : public IPrelistenTrackEnum {
public:
    QStringList Files;
    int Current = 0;
    QString GetTrack(int& AIndex, bool) override
    {
        // An index off either end gives an empty name and leaves Current as it was;
        // StepsThroughTheEnumeratorAndClosesPastTheEnd relies on this to make the window close.
        if (AIndex < 0 || AIndex >= Files.size())
            return QString();
        Current = AIndex;
        return Files[AIndex];
    }
    int GetCurrentIndex() override { return Current; }
};

// Puts its own audio, profile, player settings, playback, device list and box sink in place of the
// global ones for each test. Whatever SetUp points a global at, TearDown must restore or clear
// before the object goes.
class PrelistenTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        // The base comes first because the sink's path is taken from its temporary directory.
        TempDirTest::SetUp();
        svtest::InitNoSound();
        SetConfig(CONFIG_FLOATDSP, 1);
        SetSoundDeviceEnumerator(LayerSoundDevices());
        wav = Path("role2.wav");
        // The sink device has to exist before role 2 is routed to it, and both are done before
        // TAudio receives the settings.
        sinkDevice = AddSinkDevice(SINK_WAV, wav);
        svtest::RouteRoleTwoToWavSink(ini, wav, int(kRate));
        // Without fades the tone has its full level from the start, so measured onset and level do
        // not depend on a ramp.
        ini.PrelistenFadeIn = 0;
        ini.PrelistenFadeOut = 0;
        audio = std::make_unique<TAudio>(&ini, [](const QString&) {});
        Audio = audio.get();

        savedProfile = Profile;
        profile = std::make_unique<TProfileStd>();
        // With the permission given here, the callbacks alone decide whether the tests see the
        // mute box.
        profile->AllowPrelistenMutePlaylist = true;
        // At 100 the file's amplitude reaches the sink unchanged, which the level checks count on.
        profile->RearVolume = 100;
        Profile = profile.get();
        savedPlayer = PlayerIni;
        player = std::make_unique<TPlayerIni>();
        PlayerIni = player.get();

        playback = std::make_unique<TPlayback>(0, nullptr, [] { return 46000.0; });
        playback->SetPlayerSettings(player.get());
        SetPrelistenPlayback(playback.get());
        SetPrelistenCallbacks({}, {}, {}, {});
        previousSink = SetMessageBoxSink(&boxes);
        ResetLangStrings();
    }

    // The window is closed first, while the callbacks, the playback and Audio still exist, because
    // closing can call the mute toggle. Next the callbacks and the playback pointer are cleared,
    // and only then are playback and audio destroyed. The profile and player objects live on until
    // the fixture's members go, when no global points at them.
    void TearDown() override
    {
        CloseCurrent();
        SetMessageBoxSink(previousSink);
        SetPrelistenCallbacks({}, {}, {}, {});
        SetPrelistenPlayback(nullptr);
        playback.reset();
        audio.reset();
        Audio = nullptr;
        PlayerIni = savedPlayer;
        Profile = savedProfile;
        SetDevice(0);
        SetSoundDeviceEnumerator(nullptr);
        TempDirTest::TearDown();
    }

    void CloseCurrent()
    {
        // The predicate below is never true, so the pump simply runs the event loop for 20 ms,
        // giving a closed window time to finish.
        if (TPrelistenFrm* f = CurrentPrelisten())
            f->DoClose();
        svtest::PumpEventsUntil([] { return false; }, 20);
    }
    // Gives up after 3 s and returns false, so a window that stays open fails the test instead of
    // hanging it.
    static bool WaitClosed() { return svtest::PumpEventsUntil([] { return CurrentPrelisten() == nullptr; }, 3000); }

    // The fakes of the main window's playlist mute.
    void InstallPlaylistMute()
    {
        // The first callback reports the state and the third flips it; the two left empty keep the
        // monitor's mute box hidden. Counting the calls lets a test tell "never touched" from
        // "toggled twice", which leave muted the same.
        SetPrelistenCallbacks([this] { return muted; }, {}, [this] {
            muted = !muted;
            ++toggles;
        }, {});
    }

    QString wav;
    int sinkDevice = -1;
    // Declared before audio, which is given its address, so that it is also destroyed after it.
    TSystemIni ini;
    std::unique_ptr<TAudio> audio;
    TProfileStd* savedProfile = nullptr;
    std::unique_ptr<TProfileStd> profile;
    TPlayerIni* savedPlayer = nullptr;
    std::unique_ptr<TPlayerIni> player;
    std::unique_ptr<TPlayback> playback;
    // Answers No unless a test changes Answer, and keeps each box for inspection.
    svtest::TFakeMessageBoxSink boxes{IDNO};
    TMessageBoxSink* previousSink = nullptr;
    bool muted = false;
    int toggles = 0;
};

TEST_F(PrelistenTest, PlaysTheFileOnTheSinkOfRoleTwo)
{
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a440.wav"), 3.0, 440), nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Monitor"));
    EXPECT_TRUE(boxes.Boxes.empty());
    ASSERT_NE(f->Player(), nullptr);
    EXPECT_EQ(f->Player()->PlaybackState(), TPlaybackState::psPlay);
    EXPECT_FALSE(f->Button5->isVisible()) << "no enumerator, no stepping";
    EXPECT_FALSE(f->chMutePlaylist->isVisible()) << "no callbacks, no mute box";

    ASSERT_TRUE(SinkRender(sinkDevice, kRate)); // one second of role 2
    f->DoClose();
    ASSERT_TRUE(WaitClosed());
    const std::vector<float> rec = svtest::FfmpegF32(wav);
    // The samples are interleaved, two floats to a frame: one second is 88200 floats.
    ASSERT_GE(rec.size(), size_t(kRate) * 2);
    // The window runs from 0.5 s to 0.75 s, 11025 frames, in which 440 Hz makes 110 whole cycles.
    // About 0.3 is expected; the check at 550 Hz shows that it is this tone and not just any
    // noise.
    EXPECT_GT(Goertzel(rec, kRate / 2, kRate / 4, 440), 0.2);
    EXPECT_LT(Goertzel(rec, kRate / 2, kRate / 4, 550), 0.02);
}

// The press is heard at once: the tone starts at the device's position,
// not after the silence that the output held ahead (its 300 ms buffer).
TEST_F(PrelistenTest, APressIsHeardAtOnceNotAfterTheOutputsBuffer)
{
    // The settings object is the one TAudio was given, and the change is made before the window
    // opens.
    ini.GetOutputDevice()->GetItem(2)->BufSize = 300;
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a440.wav"), 3.0, 440), nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(SinkRender(sinkDevice, kRate / 2));
    f->DoClose();
    ASSERT_TRUE(WaitClosed());
    const std::vector<float> rec = svtest::FfmpegF32(wav);
    // Half a second is 22050 frames, which is kRate floats.
    ASSERT_GE(rec.size(), size_t(kRate));
    // The sine starts at exactly 0, but its second frame is already 0.3 * sin(2 * pi * 440 /
    // 44100), about 0.019, so the limit of 0.01 finds the onset within a frame or so.
    const auto first = std::find_if(rec.begin(), rec.end(), [](float v) { return std::fabs(v) > 0.01f; });
    ASSERT_NE(first, rec.end());
    // The iterator distance counts floats; halved it is a frame. Float 2646 would be frame 1323,
    // exactly 30 ms and already too late.
    const double ms = double((first - rec.begin()) / 2) * 1000.0 / kRate;
    EXPECT_LT(ms, 30.0);
    // Whole from there: its first half second is the tone throughout.
    const qint64 at = (first - rec.begin()) / 2;
    // Measuring starts 10 ms after the onset. Even for an onset just under 30 ms the window ends
    // near frame 12790, inside the 22050 rendered.
    EXPECT_GT(Goertzel(rec, at + kRate / 100, kRate / 4, 440), 0.2);
}

// The title label is handed at most what a control shows of a text: a label
// lays out all of it at every paint.
TEST_F(PrelistenTest, TheTitleLabelGetsOnlyTheStartOfALongTitle)
{
    // The title becomes the path itself, so a long path is enough to make a long title.
    profile->TitleFormat = QStringLiteral("%path");
    QString dir = Path("deep");
    // Sixteen levels of 200 characters make over 3200 in all, while each single name stays below
    // the usual limit of 255 for a file name.
    for (int i = 0; i < 16; ++i)
        dir += QLatin1Char('/') + QString(200, QChar(u'a' + i));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = WriteTone(dir + QStringLiteral("/t.wav"), 1.0, 440);
    // Guards the test itself: with a shorter path nothing would be cut and the checks below would
    // prove nothing.
    ASSERT_GT(file.size(), kDisplayChars);
    TPrelistenFrm* f = ShowPrelisten(file, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->lbTrackTitle->text(), BoundForDisplay(file));
    // Fixes the length on its own, since the line above only compares with the same helper.
    EXPECT_EQ(f->lbTrackTitle->text().size(), kDisplayChars + 1);
}

TEST_F(PrelistenTest, AScanThatTakesLongerStartsFirstAndMovesToTheSoundLater)
{
    // 1.5 s of digital silence, then a tone.
    const qint64 half = qint64(1.5 * kRate);
    // The samples start after a 44 byte header and take 8 bytes a frame (two floats). 1.5 s is
    // 66150 frames, so 529200 bytes are zeroed.
    QByteArray tone = svtest::ReadFileBytes(WriteTone(Path("tone.wav"), 3.0, 440));
    std::memset(tone.data() + 44, 0, size_t(half * 8));
    svtest::WriteFileBytes(Path("late.wav"), tone);
    // A static value that outlasts the window, so it is put back right after the call, before an
    // ASSERT could leave the test. With 0 the window does not wait for the scan before it starts.
    TPrelistenFrm::ScanWaitMs = 0;
    TPrelistenFrm* f = ShowPrelisten(Path("late.wav"), nullptr);
    TPrelistenFrm::ScanWaitMs = 100;
    ASSERT_NE(f->Player(), nullptr);
    EXPECT_EQ(f->Player()->PlaybackState(), TPlaybackState::psPlay) << "playing before the scan ended";
    // The sound begins at 1500 ms. The mark may lie up to 100 ms before that but not after it,
    // which would cut into the tone.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return f->Player()->GetTimeMark(tmCueIn) > 1400; }, 5000));
    EXPECT_LE(f->Player()->GetTimeMark(tmCueIn), 1500);
    EXPECT_GE(f->Player()->GetPlaybackPos(), f->Player()->GetTimeMark(tmCueIn) - 2) << "it went on where sound begins";
}

TEST_F(PrelistenTest, VolumeAndSeekActOnThePlayer)
{
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a.wav"), 10.0, 440), nullptr);
    // One change of the slider must reach the label, the stored profile and the player's preamp
    // without any event being pumped.
    f->tbVolume->setValue(50);
    EXPECT_EQ(f->Label1->text(), QStringLiteral("50"));
    EXPECT_EQ(profile->RearVolume, 50);
    EXPECT_EQ(f->Player()->Preamp().Volume(), 50);
    f->tbVolume->OnMouseRight(f->tbVolume);
    EXPECT_EQ(f->tbVolume->value(), 100);

    f->resize(400, f->height());
    // SeekAt takes a pixel position on the bar. The middle of 10 s is 5000 ms; since a pixel is
    // worth 10000 / width ms, the window is first made wide enough for the 50 ms allowed below.
    f->SeekAt(f->pb->width() / 2);
    // Playing goes on after the seek, so the position may be a little past it
    // on a busy machine.
    const auto pos = f->Player()->GetPlaybackPos();
    EXPECT_GE(pos, 4950);
    EXPECT_LT(pos, 5500);
    // The bar counts in thousandths of the file: 5000 of 10000 ms is 500, and 3 steps are 30 ms.
    EXPECT_NEAR(f->pb->value(), 500, 3);
}

TEST_F(PrelistenTest, StepsThroughTheEnumeratorAndClosesPastTheEnd)
{
    TFakeEnum list;
    for (int i = 0; i < 3; ++i)
        list.Files << WriteTone(Path(QStringLiteral("t%1.wav").arg(i)), 5.0, 440 + 110 * i);
    // Opening at index 1 shows as "[2]", because the title counts from 1.
    list.Current = 1;
    TPrelistenFrm* f = ShowPrelisten(list.Files[1], &list);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("[2] t1.wav"));
    EXPECT_TRUE(f->Button5->isVisible());
    f->Button5->click();
    EXPECT_EQ(f->FileName(), list.Files[2]);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("[3] t2.wav"));
    EXPECT_EQ(f->Player()->FN(), list.Files[2]);
    // From index 2 the two clicks lead to 1 and then 0. The third asks for a track before the
    // first, which the fake answers with an empty name.
    f->Button6->click();
    f->Button6->click();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("[1] t0.wav"));
    f->Button6->click();
    EXPECT_TRUE(WaitClosed()) << "no track before the first: the window closes";
}

TEST_F(PrelistenTest, AutoNextStepsAfterTheSeconds)
{
    TFakeEnum list;
    for (int i = 0; i < 2; ++i)
        list.Files << WriteTone(Path(QStringLiteral("t%1.wav").arg(i)), 5.0, 440);
    TPrelistenFrm* f = ShowPrelisten(list.Files[0], &list);
    // The seconds are set before the box is checked, so the count starts with the short value.
    f->nbNext->setValue(1);
    EXPECT_EQ(profile->RearNextSec, 1);
    f->CheckBox1->setChecked(true);
    // The files last 5 s and the wait ends at 3 s, so reaching the end of the file cannot be what
    // caused the step.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return f->Index() == 1; }, 3000));
    EXPECT_EQ(f->FileName(), list.Files[1]);
}

TEST_F(PrelistenTest, TheMuteBoxMutesThePlaylistAndTheCloseRestoresIt)
{
    InstallPlaylistMute();
    player->MutePlaybackOnPrelisten = true;
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a.wav"), 5.0, 440), nullptr);
    EXPECT_TRUE(f->chMutePlaylist->isVisible());
    EXPECT_FALSE(f->chMuteMonitor->isVisible());
    EXPECT_TRUE(f->chMutePlaylist->isChecked());
    EXPECT_TRUE(muted);
    EXPECT_EQ(toggles, 1);
    // The count goes 1 on opening, 2 for this click, 3 for the next one and 4 on closing.
    f->chMutePlaylist->click();
    EXPECT_FALSE(muted);
    EXPECT_FALSE(player->MutePlaybackOnPrelisten) << "the box's state goes to the setting";
    f->chMutePlaylist->click();
    EXPECT_TRUE(muted);
    f->DoClose();
    // Checked without pumping events: the sound has to be back when DoClose returns.
    EXPECT_FALSE(muted) << "closing restores the sound";
    EXPECT_EQ(toggles, 4);
    ASSERT_TRUE(WaitClosed());

    // Muted before the window opened: it stays muted afterwards.
    muted = true;
    // Counting starts anew. The callback only flips the state, so a single call, on opening or on
    // closing, would unmute what the user had muted.
    toggles = 0;
    f = ShowPrelisten(WriteTone(Path("b.wav"), 5.0, 440), nullptr);
    EXPECT_EQ(toggles, 0);
    f->DoClose();
    EXPECT_TRUE(muted);
    EXPECT_EQ(toggles, 0);
}

TEST_F(PrelistenTest, ARoleThatFailsToOpenShowsThePreviewDeviceBoxOnce)
{
    // No device has this name, so opening role 2 fails although the rest of the fixture is intact.
    ini.GetOutputDevice()->GetItem(2)->DeviceID = QStringLiteral("sink:nothing");
    ini.GetOutputDevice()->GetItem(2)->DeviceName2 = QStringLiteral("Nothing");
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a.wav"), 1.0, 440), nullptr);
    // Kept in a variable because the failure text may only look into f while the window is still
    // there; once it has closed, -1 is printed instead.
    const bool closed = WaitClosed();
    ASSERT_TRUE(closed) << boxes.Boxes.size() << " " << (closed ? -1 : int(f->Player() != nullptr))
                        << " " << Audio->Outputs()[2].InitResult;
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Preview device"));
    EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(LangString(35)));
    EXPECT_TRUE(boxes.Boxes[0].Text.contains(QStringLiteral(" Code: ")));
    EXPECT_TRUE(boxes.Boxes[0].Flags & MB_HELP);
    // Flags holds buttons, icon and help bit together, so the icon's bits are masked out before
    // comparing.
    EXPECT_EQ(boxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
}

// A pre-listen role whose method opens nothing plays nowhere, without a box,
// also beside another role with such a method.
TEST_F(PrelistenTest, ARoleWhoseMethodOpensNothingPlaysWithoutABox)
{
    for (int role : {0, 2}) {
        TOutputDevice* d = ini.GetOutputDevice()->GetItem(role);
        d->DevType = odMixer;
        d->Method = 3;
    }
    TPrelistenFrm* f = ShowPrelisten(WriteTone(Path("a.wav"), 3.0, 440), nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(boxes.Boxes.empty()) << (boxes.Boxes.empty() ? std::string() : boxes.Boxes[0].Text.toStdString());
    ASSERT_NE(CurrentPrelisten(), nullptr);
    ASSERT_NE(f->Player(), nullptr);
    EXPECT_EQ(f->Player()->PlaybackState(), TPlaybackState::psPlay);
    // Not opening anything on purpose must not be recorded as an error of the role.
    EXPECT_EQ(Audio->Outputs()[2].InitResult, 0u);
    f->DoClose();
    EXPECT_TRUE(WaitClosed());
}

TEST_F(PrelistenTest, AFileThatCannotPlayAsksToOpenTheSettings)
{
    // Either answer must lead to one box and a closed window. The box list is cleared each round
    // because it would otherwise add up.
    for (const int answer : {IDNO, IDYES}) {
        boxes.Boxes.clear();
        boxes.Answer = answer;
        ShowPrelisten(Path("missing.wav"), nullptr);
        ASSERT_TRUE(WaitClosed());
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
        EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Error playing file (code ")));
        // The code must have been filled in, not left as the placeholder.
        EXPECT_FALSE(boxes.Boxes[0].Text.contains(QStringLiteral("%d")));
        EXPECT_EQ(boxes.Boxes[0].Flags & MB_TYPEMASK, MB_YESNO);
    }
}

TEST_F(PrelistenTest, WithoutAPlaybackControllerNothingOpens)
{
    SetPrelistenPlayback(nullptr);
    try {
        // The file is never written, so the expected message shows that the missing controller is
        // noticed before the file matters.
        ShowPrelisten(Path("a.wav"), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Playback is not configured."));
    }
    EXPECT_EQ(CurrentPrelisten(), nullptr);
}

TEST_F(PrelistenTest, OpeningAnotherWindowClosesTheFirst)
{
    InstallPlaylistMute();
    player->MutePlaybackOnPrelisten = true;
    TPrelistenFrm* first = ShowPrelisten(WriteTone(Path("a.wav"), 5.0, 440), nullptr);
    EXPECT_TRUE(muted);
    TPrelistenFrm* second = ShowPrelisten(WriteTone(Path("b.wav"), 5.0, 550), nullptr);
    // Reading first here depends on a closed window being destroyed later, not inside the second
    // ShowPrelisten.
    EXPECT_TRUE(first->Closed());
    EXPECT_EQ(CurrentPrelisten(), second);
    EXPECT_TRUE(muted) << "the first restored the sound, the second muted again";
    // Muted by the first, restored as it closes, muted by the second.
    EXPECT_EQ(toggles, 3);
}

// Role 2 on PortAudio's ALSA "pulse" device of a private PulseAudio server,
// whose null sink's monitor is recorded while paplay plays the same file on
// a second null sink: our path judged beside the sound server's own client.
class PrelistenRealSoundTest : public PrelistenTest {
protected:
    void SetUp() override
    {
        // Before PortAudio first looks: it lists the server's devices once.
        if (!server.Start())
            GTEST_SKIP() << "no PulseAudio server can start here: " << server.Error().toStdString();
        started = true;
        PrelistenTest::SetUp();
        TDeviceInfo info;
        // The loop ends at the first index without a device. It leaves info on another entry than
        // the match, so info is read again below.
        for (int d = 2; GetDeviceInfo(d, info); ++d)
            if (info.name == QStringLiteral("pulse") && info.driver.startsWith(QStringLiteral("ALSA")))
                pulse = d;
        ASSERT_GE(pulse, 0) << "PortAudio lists no ALSA pulse device: is libasound2-plugins installed?";
        GetDeviceInfo(pulse, info);
        // Replaces the WAV sink that the base fixture gave role 2; the latency checks in the test
        // refer to the 75 ms set here.
        TOutputDevice* d = ini.GetOutputDevice()->GetItem(2);
        d->DeviceID = info.driver;
        d->DeviceName2 = info.name;
        d->SampleFreq = svtest::TPulseServer::kRate;
        d->BufSize = 75;
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skip in SetUp too; without this check the base would take
        // down what was never set up.
        if (!started)
            return;
        // The window and the audio output go before the server they are connected to.
        PrelistenTest::TearDown();
        server.Stop();
    }
    svtest::TPulseServer server;
    bool started = false;
    int pulse = -1;
};

TEST_F(PrelistenRealSoundTest, ATonePlaysThroughPulseAudioAsTrueAndAsWholeAsPaplaysOwn)
{
    // 1 kHz for 4 s, then 3 kHz for 4 s, at 0.3, in a 44.1 kHz file.
    constexpr double kAmp = 0.3, kPart = 4.0;
    const auto tone = [](qint64 i) {
        const double t = double(i) / kRate;
        // At 4 s both sines have made whole cycles, 4000 and 12000, so the change of tone brings
        // no jump in the signal.
        return float(kAmp * std::sin(2 * M_PI * (t < kPart ? 1000 : 3000) * t));
    };
    const QString file = Path("tones.wav");
    svtest::WriteFileBytes(file, svtest::FloatWavBytes(kRate, 2, qint64(2 * kPart * kRate), tone));
    const QString ours = Path("ours.f32"), ref = Path("ref.f32");
    ASSERT_TRUE(server.StartRecording("ours", ours));
    ASSERT_TRUE(server.StartRecording("ref", ref));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return svtest::TPulseServer::Recording(ours); }, 5000))
        << server.Log().toStdString();
    const std::unique_ptr<QProcess> paplay = server.Play(file, "ref");
    ASSERT_NE(ShowPrelisten(file, nullptr), nullptr);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().Text.toStdString();
    // The device holds at least the role's buffer, and the ring that much again.
    TOutputInfo out;
    ASSERT_TRUE(DeviceGetOutputInfo(pulse, out));
    EXPECT_GE(out.latencyMs, 74.5);
    EXPECT_EQ(out.bufferMs, 75u);
    // The window closes itself at the end of the file.
    EXPECT_TRUE(svtest::PumpEventsUntil(
        [&] { return CurrentPrelisten() == nullptr && paplay->state() == QProcess::NotRunning; }, 30000));
    // Half a second more lets what the server still holds reach the recordings before they stop.
    svtest::PumpEventsUntil([] { return false; }, 500);
    server.StopRecordings();

    const svtest::TToneRecording a(svtest::ReadFloats(ours), 0.05f), b(svtest::ReadFloats(ref), 0.05f);
    ASSERT_TRUE(a.Found()) << "nothing of ours reached the sink";
    ASSERT_TRUE(b.Found()) << "paplay's tone did not reach its sink";
    EXPECT_GT(a.End - a.Start, qint64(7.5 * kRate));
    // Each tone at its frequency and within 0.5 dB of what the volume settings give (100 %: the file's).
    for (const auto& [from, freq] : {std::pair{0.5, 1000.0}, std::pair{kPart + 0.5, 3000.0}}) {
        // Each window starts 0.5 s into its part and lasts 2 s (0.5 to 2.5 s and 4.5 to 6.5 s),
        // clear of the onset, the change of tone and the end.
        const qint64 at = a.Start + qint64(from * kRate), len = 2 * kRate;
        EXPECT_NEAR(a.Frequency(at, len, kRate), freq, freq * 0.001) << freq;
        // With kAmp at 0.3, 0.5 dB either way allows levels from about 0.283 to 0.318.
        EXPECT_NEAR(20 * std::log10(a.Level(at, len, freq, kRate) / kAmp), 0.0, 0.5) << freq;
    }
    // Dropouts of 1 ms or more: no more than paplay had at the same time (one more allowed).
    const int ourGaps = a.Gaps(0.01f, 44), refGaps = b.Gaps(0.01f, 44);
    EXPECT_LE(ourGaps, refGaps + 1) << "ours " << ourGaps << ", paplay " << refGaps;
}

} // namespace
