// Pre-listening in Spotrela: "Prelisten block" plays the selected block on
// output role 2 (our WAV sink stands in for the preview device) in block
// order and counts no play; the ad editor's Prelisten opens the shared
// pre-listen window on the ad's file; without the preview device the user
// gets one clear message and nothing hangs.

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "spotrela/forms/ad_dialogs.h"
#include "spotrela/forms/frm_adparams.h"
#include "spotrela/forms/frm_prelistenblock.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/spotrela/ad_formsenv.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>

using adtest::AddAd;
using namespace svaudio;

namespace {

constexpr quint32 kRate = 44100;

class AdPrelisten : public adformstest::AdWindowTest {
protected:
    void SetUp() override
    {
        AdWindowTest::SetUp();
        svtest::InitNoSound();
        SetSoundDeviceEnumerator(LayerSoundDevices());
        FSavedSystem = SystemIni;
        FSavedPlayer = PlayerIni;
        SystemIni = &System;
        PlayerIni = &Player;
        Player.Preload = false;
        System.PrelistenFadeIn = 0;
        System.PrelistenFadeOut = 0;
        SetRole2(false);
        // Track information in sidecar files, so a counted play would show;
        // tags through the staged tag library.
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"),
                    AppDir + QStringLiteral("libsonvero_taglib.so"));
        TDatabaseParams params;
        params.DBPath = Path(QStringLiteral("tracks.db"));
        params.UsrDir = UsrDir;
        InitTagEdit(aiFile, params);
        ResetLangStrings();
    }

    void TearDown() override
    {
        if (TPrelistenFrm* f = CurrentPrelisten())
            f->DoClose();
        Frm.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DoneTagEdit();
        SystemIni = FSavedSystem;
        PlayerIni = FSavedPlayer;
        SetDevice(0);
        SetSoundDeviceEnumerator(nullptr);
        AdWindowTest::TearDown();
    }

    // Output role 2 on a WAV sink, or on a device that does not exist.
    void SetRole2(bool AFails)
    {
        TOutputDevicesList* out = System.GetOutputDevice();
        while (out->Count() < 3)
            out->Add();
        TOutputDevice* d = out->GetItem(2);
        d->DevType = odMixer;
        d->Method = 0;
        d->SampleFreq = int(kRate);
        d->BufSize = 100;
        if (AFails) {
            d->DeviceID = QStringLiteral("sink:nothing");
            d->DeviceName2 = QStringLiteral("Nothing");
        } else {
            Recording = Path(QStringLiteral("role2.wav"));
            SinkDevice = AddSinkDevice(SINK_WAV, Recording);
            d->DeviceID = QStringLiteral("sink:wav:") + Recording;
            d->DeviceName2 = QStringLiteral("Sink: WAV");
        }
    }

    // A mono tone made by sox.
    QString Tone(const QString& AName, double ASec, int AFreq)
    {
        const QString f = Path(QStringLiteral("audio/") + AName);
        QDir().mkpath(Path(QStringLiteral("audio")));
        svtest::RunTool(QStringLiteral("sox"), {"-D", "-n", "-r", QString::number(kRate), "-c", "1", "-b", "16", f,
                                                "synth", QString::number(ASec), "sine", QString::number(AFreq),
                                                "gain", "-6"});
        return f;
    }

    // One step of the preview device: 10 ms rendered, then the engines'
    // events, the window's timers and a due next track handled.
    void RenderStep(TPrelistenBlockFrm* AFrm)
    {
        ASSERT_TRUE(SinkRender(SinkDevice, kRate / 100));
        QCoreApplication::processEvents();
        TPlaybackEngineBass::CheckQueuedEvents();
        if (AFrm->Playback() && AFrm->Playback()->NextTrackTimerActive())
            AFrm->Playback()->ProcessNextTrack();
        Rows << AFrm->PlayingRow();
    }

    // Steps after which a block that did not end by itself is closed: 200 s
    // of audio, far more than the block needs; but its next-track scans
    // and its closing timer run on the wall clock, which a loaded machine
    // stretches against the steps.
    static constexpr int kMaxSteps = 20000;

    // Clicks "Prelisten block" with the program's dialogs; while the modal
    // window is open, role 2 is rendered step by step.
    void PrelistenBlock()
    {
        InstallStandardDialogs(Frm.get());
        QTimer driver;
        driver.setInterval(0);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (auto* f = qobject_cast<TPrelistenBlockFrm*>(QApplication::activeModalWidget())) {
                Shown = f;
                if (Titles.isEmpty())
                    for (int r = 0; r < f->LV->model()->rowCount(); ++r)
                        Titles << f->LV->model()->index(r, 1).data().toString();
                for (int i = 0; f->Playlist() && i < f->Playlist()->Count(); ++i)
                    AnyPlayed |= f->Playlist()->GetPlaylistItem(i)->Played;
                RenderStep(f);
                if (Rows.size() > kMaxSteps)
                    f->reject();
            }
        });
        driver.start();
        Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
        Frm->UpdateBlockDisplay();
        Frm->findChild<QPushButton*>(QStringLiteral("btPrelistenBlock"))->click();
        driver.stop();
    }

    // The rows in the order they played (each once).
    QList<int> PlayOrder() const
    {
        QList<int> out;
        for (int r : Rows)
            if (r >= 0 && (out.isEmpty() || out.last() != r))
                out << r;
        return out;
    }

    // Amplitude of AFreq in the recording from AFromMs for 100 ms.
    static double Level(const std::vector<float>& ARec, double AFromMs, double AFreq)
    {
        const qint64 a = qint64(AFromMs * kRate / 1000), n = kRate / 10;
        double re = 0, im = 0;
        const double w = 2 * M_PI * AFreq / kRate;
        for (qint64 i = 0; i < n && size_t((a + i) * 2) < ARec.size(); ++i) {
            re += ARec[size_t((a + i) * 2)] * std::cos(w * double(i));
            im -= ARec[size_t((a + i) * 2)] * std::sin(w * double(i));
        }
        return 2 * std::sqrt(re * re + im * im) / double(n);
    }

    // The first time (ms, in 50 ms steps) at which AFreq sounds; -1 never.
    static double FirstSounds(const std::vector<float>& ARec, double AFreq)
    {
        for (double t = 0; (t + 100) * kRate / 1000 * 2 < ARec.size(); t += 50)
            if (Level(ARec, t, AFreq) > 0.15)
                return t;
        return -1;
    }

    int Boxes(const QString& ACaption) const
    {
        int n = 0;
        for (const svtest::TRecordedBox& b : Sink.Boxes)
            n += b.Caption == ACaption ? 1 : 0;
        return n;
    }

    TSystemIni System;
    TPlayerIni Player;
    QString Recording;
    int SinkDevice = -1;
    QList<int> Rows;
    QStringList Titles;
    bool AnyPlayed = false;
    QPointer<TPrelistenBlockFrm> Shown;

private:
    TSystemIni* FSavedSystem = nullptr;
    TPlayerIni* FSavedPlayer = nullptr;
};

TEST_F(AdPrelisten, TheBlockPlaysInBlockOrderOnRoleTwoAndCountsNoPlay)
{
    // Collection order a, b, c; the block plays by priority: b, c, a. The
    // profile's default file type fades each track in over 2.5 s and starts
    // the next 2.5 s before the end.
    const QString a = Tone(QStringLiteral("a660.wav"), 4.0, 660);
    const QString b = Tone(QStringLiteral("b440.wav"), 4.0, 440);
    const QString c = Tone(QStringLiteral("c550.wav"), 4.0, 550);
    AddAd(*S, QStringLiteral("a"), {a}, {{1, 8, 0}}, 29);
    AddAd(*S, QStringLiteral("b"), {b}, {{1, 8, 0}}, 9);
    AddAd(*S, QStringLiteral("none"), {}, {{1, 8, 0}}, 15);
    AddAd(*S, QStringLiteral("c"), {c}, {{1, 8, 0}}, 19);
    Open();
    ASSERT_NE(Frm->PrelistenController(), nullptr);
    EXPECT_EQ(PrelistenPlayback(), Frm->PrelistenController());

    PrelistenBlock();
    EXPECT_FALSE(Shown) << "the window closed itself after the last track, and is freed";
    EXPECT_LT(Rows.size(), kMaxSteps) << "the block ended by itself";
    EXPECT_EQ(Titles, (QStringList{b, c, a})) << "one row per ad with a track, in block order";
    EXPECT_EQ(PlayOrder(), (QList<int>{0, 1, 2})) << "each row bold while it plays";
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
    EXPECT_FALSE(AnyPlayed) << "a preview marks nothing played";

    const std::vector<float> rec = svtest::FfmpegF32(Recording);
    ASSERT_GT(rec.size(), size_t(kRate) * 2 * 6) << "the block's length was rendered";
    const double t440 = FirstSounds(rec, 440), t550 = FirstSounds(rec, 550), t660 = FirstSounds(rec, 660);
    ASSERT_GE(t440, 0);
    EXPECT_GT(t550, t440 + 1000) << "the second ad after the first";
    EXPECT_GT(t660, t550 + 1000) << "the third ad after the second";
    EXPECT_LT(Level(rec, t440 + 100, 550), 0.02) << "the second waits for the first's mix point";

    for (const QString& f : {a, b, c}) {
        TPlaylistEntry T;
        ReadTrackInfo(f, T, toAddInfo, nullptr);
        EXPECT_EQ(T.PlayCount, 0) << f.toStdString();
        EXPECT_TRUE(T.DateLastPlayed.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(GetSidecarFileName(f))) << "a preview writes nothing back";
    }
}

TEST_F(AdPrelisten, StopClosesTheWindowAndAnEmptyListClosesAtTheFirstTick)
{
    Open();
    {
        TPrelistenBlockFrm f(Frm.get());
        f.Tracks = QStringList{Tone(QStringLiteral("long.wav"), 5.0, 440), Tone(QStringLiteral("b.wav"), 1.0, 550)};
        ASSERT_TRUE(f.StartPlayback());
        f.show();
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Prelisten"));
        EXPECT_FALSE(f.Playback()->PlaycountUpdate());
        EXPECT_FALSE(f.Playback()->MarkAsPlayed());
        for (int i = 0; i < 20; ++i)
            RenderStep(&f);
        EXPECT_EQ(f.PlayingRow(), 0);
        EXPECT_EQ(f.LV->currentIndex().row(), 0) << "the playing row has the focus";
        EXPECT_TRUE(f.LV->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_FALSE(f.LV->model()->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
        f.Stop->click();
        EXPECT_FALSE(f.isVisible());
    }
    EXPECT_FALSE(SinkRender(SinkDevice, 100)) << "role 2 is closed with the window";

    TPrelistenBlockFrm f(Frm.get());
    ASSERT_TRUE(f.StartPlayback());
    f.show();
    EXPECT_EQ(f.LV->model()->rowCount(), 0);
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.isVisible(); }, 3000));
}

TEST_F(AdPrelisten, TheAdEditorPreListensTheAdsFileAndStepsThroughItsTracks)
{
    const QString one = Tone(QStringLiteral("one.wav"), 3.0, 440);
    const QString two = Tone(QStringLiteral("two.wav"), 3.0, 550);
    AddAd(*S, QStringLiteral("ad"), {one, two}, {});
    Open();
    auto f = std::make_unique<TAdParamsFrm>(Frm.get());
    f->A = SpotrelaIni->GetAdTracks()->GetItem(0)->GetValue();
    f->show();
    ASSERT_EQ(f->lTracks->count(), 2);
    f->lTracks->setCurrentRow(0);
    f->PrelistenClick();
    TPrelistenFrm* p = CurrentPrelisten();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FileName(), one);
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
    ASSERT_NE(p->Player(), nullptr);
    EXPECT_EQ(p->Player()->PlaybackState(), TPlaybackState::psPlay);
    p->Button5->click();
    EXPECT_EQ(p->FileName(), two);
    EXPECT_EQ(f->lTracks->currentRow(), 1) << "the entry playing is selected";

    // The pre-listen window goes with the editor whose list it steps
    // through.
    f.reset();
    EXPECT_EQ(CurrentPrelisten(), nullptr);
}

TEST_F(AdPrelisten, WithoutThePreviewDeviceOneClearMessageAndNothingHangs)
{
    SetRole2(true);
    AddAd(*S, QStringLiteral("a"), {Tone(QStringLiteral("a.wav"), 0.5, 440)}, {{1, 8, 0}});
    Open();
    InstallStandardDialogs(Frm.get());
    Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
    Frm->UpdateBlockDisplay();
    Frm->findChild<QPushButton*>(QStringLiteral("btPrelistenBlock"))->click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Preview device"));
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(LangString(35)));
    EXPECT_TRUE(Sink.Boxes[0].Flags & MB_HELP);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no window waits for a sound that never comes";

    // The ad editor's pre-listen says the same once, and the window goes.
    TAdParamsFrm editor(Frm.get());
    editor.A = SpotrelaIni->GetAdTracks()->GetItem(0)->GetValue();
    editor.show();
    editor.lTracks->setCurrentRow(0);
    editor.PrelistenClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([] { return CurrentPrelisten() == nullptr; }, 3000));
    EXPECT_EQ(Boxes(QStringLiteral("Preview device")), 2);
    EXPECT_EQ(Sink.Boxes.size(), 2);
}

TEST_F(AdPrelisten, BeforeTheWindowIsInitialisedTheEditorSaysPlaybackIsNotConfigured)
{
    ASSERT_EQ(PrelistenPlayback(), nullptr);
    TAdTrackPar a;
    a.AltTracks = QStringList{Tone(QStringLiteral("a.wav"), 0.5, 440)};
    TAdParamsFrm editor;
    editor.A = &a;
    editor.show();
    editor.lTracks->setCurrentRow(0);
    editor.PrelistenClick();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Playback is not configured."));
    EXPECT_EQ(CurrentPrelisten(), nullptr);
}

} // namespace
