// Pre-listening in Librova: the grid's gestures open the pre-listen window
// for the focused row, output role 2 plays it (our WAV sink stands in for
// the sound card), a role that cannot open is reported once and Librova
// goes on, and the playlist mute reaches a stand-in player in order.

#include "tests/librova/lv_windowfixture.h"

#include "Common/audio/audio_engine.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_systemini.h"
#include "Common/sv_playerlink.h"
#include "platform/fs/sv_process.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QCheckBox>
#include <QPushButton>
#include <QFileInfo>
#include <QHeaderView>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace svaudio;

namespace {

class LibrovaPrelistenTest : public lvtest::LibraryWindowTest {
protected:
    void TearDown() override
    {
        if (TPrelistenFrm* f = CurrentPrelisten())
            f->DoClose();
        Player.reset();
        LibraryWindowTest::TearDown();
    }

    // Output role 2 on a WAV sink (or, with AFails, on a device that does
    // not exist).
    void SetRole2(bool AFails)
    {
        while (SystemIni->OutputDevice->Count() < 3)
            SystemIni->OutputDevice->Add();
        TOutputDevice* d = SystemIni->OutputDevice->GetItem(2);
        d->DevType = odMixer;
        d->Method = 0;
        d->SampleFreq = 8000;
        d->BufSize = 100;
        if (AFails) {
            d->DeviceID = QStringLiteral("sink:nothing");
            d->DeviceName2 = QStringLiteral("Nothing");
        } else {
            Wav = Path("role2.wav");
            SinkDevice = AddSinkDevice(SINK_WAV, Wav);
            d->DeviceID = QStringLiteral("sink:wav:") + Wav;
            d->DeviceName2 = QStringLiteral("Sink: WAV");
        }
    }

    int Boxes(const QString& ACaption) const
    {
        int n = 0;
        for (const TRecordedBox& b : Sink.Boxes)
            n += b.Caption == ACaption ? 1 : 0;
        return n;
    }

    // Starts the stand-in player and points Librova at it.
    void StartPlayer(const QStringList& AExtra = {})
    {
        Player = std::make_unique<lvtest::TStandInPlayer>();
        ASSERT_TRUE(Player->Start(Path(QString()), AExtra));
    }

    // The wParams of the preview-state messages the player got, in order.
    QList<int> PreviewStates() const
    {
        QList<int> out;
        for (const QByteArray& line : Player->Lines("msg 0x80E7 wparam "))
            out << line.mid(18).split(' ').first().toInt();
        return out;
    }
    int Pings() const { return int(Player->Lines("msg 0x806A").size()); }

    QString Wav;
    int SinkDevice = -1;
    std::unique_ptr<lvtest::TStandInPlayer> Player;
};

TEST_F(LibrovaPrelistenTest, EnterPreListensTheRowOnRoleTwo)
{
    SetRole2(false);
    PlayerIni->MutePlaybackOnPrelistenSecondary = true;
    PlayerIni->MutePlaybackOnPrelisten = true;
    Open();
    Profile->AllowPrelistenMutePlaylist = true;
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ASSERT_EQ(Grid()->Model()->Count(), 2);

    // The play column is shown with its image.
    EXPECT_FALSE(Grid()->View()->header()->isSectionHidden(lcPrelisten));
    const QVariant image = Grid()->Model()->data(Grid()->Model()->index(0, lcPrelisten), Qt::DecorationRole);
    EXPECT_FALSE(image.value<QIcon>().isNull());
    EXPECT_TRUE(Frm->btPlay->isVisible());

    SelectRows({1});
    QTest::keyClick(Grid()->View(), Qt::Key_Return);
    TPrelistenFrm* f = CurrentPrelisten();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileName(), RowFiles()[1]);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("[2] b.wav"));
    EXPECT_TRUE(f->chMutePlaylist->isVisible()) << "the player asks for the playlist mute";
    EXPECT_TRUE(Frm->GetPlaylistMute());
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    EXPECT_EQ(Frm->PrelistenController()->PlaycountUpdate(), false);

    // Previous goes to the first row, which becomes the grid's selection.
    f->Button6->click();
    EXPECT_EQ(f->FileName(), RowFiles()[0]);
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{0});

    // A picture of the two windows for a person to look at (under a real
    // display server only).
    if (const QString dir = qEnvironmentVariable("SV_SHOT_DIR"); !dir.isEmpty()) {
        Frm->resize(900, 420);
        svtest::PumpEventsUntil([] { return false; }, 1500);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/librova_prelisten.png"));
    }
    ASSERT_TRUE(SinkRender(SinkDevice, 4000)); // half a second of role 2
    f->DoClose();
    EXPECT_FALSE(Frm->GetPlaylistMute()) << "the close gives the playlist its sound back";
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return CurrentPrelisten() == nullptr; }, 3000));
    const std::vector<float> rec = svtest::FfmpegF32(Wav);
    ASSERT_GE(rec.size(), 4000u);
    double sum = 0;
    for (size_t i = 1000; i < 4000; ++i)
        sum += double(rec[i]) * rec[i];
    EXPECT_GT(std::sqrt(sum / 3000), 0.01) << "the row's file was played on role 2";
}

TEST_F(LibrovaPrelistenTest, WithoutTheOutputDeviceTheMessageComesOnceAndLibrovaGoesOn)
{
    SetRole2(true);
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    SelectRows({0});
    Frm->Prelisten1->trigger();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return CurrentPrelisten() == nullptr; }, 3000));
    EXPECT_EQ(Boxes(QStringLiteral("Preview device")), 1);
    EXPECT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Flags & MB_HELP);

    // Librova goes on: the library reloads and a second try asks once again.
    Frm->Refresh();
    EXPECT_EQ(Grid()->Model()->Count(), 2);
    Frm->btPlay->click();
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return CurrentPrelisten() == nullptr; }, 3000));
    EXPECT_EQ(Boxes(QStringLiteral("Preview device")), 2);
}

TEST_F(LibrovaPrelistenTest, ThePlaylistMuteTellsAReadyPlayerInOrder)
{
    Open();
    StartPlayer();
    for (int i = 0; i < 3; ++i)
        Frm->TogglePlaylistMute();
    EXPECT_TRUE(Frm->GetPlaylistMute());
    Frm->PlayerLink().Flush();
    EXPECT_EQ(PreviewStates(), (QList<int>{0, 1, 0}));
    EXPECT_EQ(Pings(), 3);
}

TEST_F(LibrovaPrelistenTest, APlayerWithTheWrongAnswerIsToldNothing)
{
    Open();
    StartPlayer({QStringLiteral("--ready-answer"), QStringLiteral("1")});
    Frm->TogglePlaylistMute();
    Frm->TogglePlaylistMute();
    Frm->PlayerLink().Flush();
    EXPECT_EQ(Pings(), 2);
    EXPECT_TRUE(PreviewStates().isEmpty());
    EXPECT_FALSE(Frm->GetPlaylistMute()) << "the flag flips all the same";
}

} // namespace
