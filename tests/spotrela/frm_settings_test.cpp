/*
 * Drives the settings window and its small dialogs without a user and checks where the values end
 * up. A test puts values in S or in a profile's file, gets the window from Shown(), edits its
 * controls and calls OkClick(), then compares S, the file read back through Stored() and the
 * message boxes caught in Sink. Values for the controls must be in S before Shown(), which returns
 * a window already filled. Hooks stand in for the sub-dialogs. Hours 8 and 9 and minutes 0 and 30,
 * which some tests count on, are already selected in S when a test begins.
 */
#include "spotrela/core/ad_playlist.h"
#include "spotrela/forms/frm_adsdialogs.h"
#include "spotrela/forms/frm_settings.h"
#include "tests/spotrela/ad_formsenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

class AdSettingsDialog : public adformstest::AdWindowTest {
protected:
    // The caller owns the window. Used as a temporary, it is destroyed at the end of that
    // statement.
    std::unique_ptr<TSettingsFrm> Shown()
    {
        auto f = std::make_unique<TSettingsFrm>();
        f->show();
        return f;
    }
};

TEST_F(AdSettingsDialog, ValuesRoundTrip)
{
    S->EvQueue = true;
    S->EvDelPrev = false;
    // Shown as minutes and a rest: 90 seconds become 1 and 30, and the 125 below become 2 and 5.
    S->EvMaxTimeWaitSec = 90;
    S->WarnBlockSec = 125;
    S->PlaylistFormat = 0;
    S->EvDoNotDel = true;
    {
        // Any other format is UTF-8.
        S->PlaylistFormat = 2;
        EXPECT_TRUE(Shown()->rbM3U8->isChecked());
        S->PlaylistFormat = 0;
    }
    auto f = Shown();
    // Index 3 goes with EvQueue. Index 1, chosen further down, sets EvClearMainPlaylist and turns
    // EvQueue off again.
    EXPECT_EQ(f->cbInsertPosition->currentIndex(), 3);
    EXPECT_EQ(f->uMaxTimeWaitMin->value(), 1);
    EXPECT_EQ(f->uMaxTimeWaitSec->value(), 30);
    EXPECT_EQ(f->UpDown1->value(), 2);
    EXPECT_EQ(f->UpDown2->value(), 5);
    EXPECT_TRUE(f->rbM3U->isChecked());
    EXPECT_EQ(f->cbInsertType->currentIndex(), 1);
    EXPECT_EQ(f->Label3->text(), QStringLiteral("Selected: 8, 9"));
    EXPECT_EQ(f->Label4->text(), QStringLiteral("Selected: 0, 30"));

    f->cbInsertPosition->setCurrentIndex(1);
    f->UpDown1->setValue(0);
    f->UpDown2->setValue(0);
    // With no minute left the label loses its colon as well as the list.
    for (int m = 0; m < 60; ++m)
        f->clMinutes->item(m)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(f->Label4->text(), QStringLiteral("Selected"));
    f->clHours->item(23)->setCheckState(Qt::Checked);
    f->edInstanceName->setText(QStringLiteral("Studio B"));
    ASSERT_TRUE(f->OkClick());
    EXPECT_TRUE(S->EvClearMainPlaylist);
    EXPECT_FALSE(S->EvQueue);
    EXPECT_EQ(S->WarnBlockSec, 0);
    // The wait's controls were not touched, so 1 * 60 + 30 has to give the 90 it started with.
    EXPECT_EQ(S->EvMaxTimeWaitSec, 90);
    EXPECT_TRUE(S->GetHours(23));
    EXPECT_FALSE(S->GetMinutes(0));
    // Saved to the current settings file.
    const auto stored = Stored();
    EXPECT_EQ(stored->InstanceName, QStringLiteral("Studio B"));
    EXPECT_TRUE(stored->EvClearMainPlaylist);
    EXPECT_EQ(stored->ProfileReportName, QStringLiteral("(Default)"));
}

TEST_F(AdSettingsDialog, TheReportNameBelongsToTheDefaultProfileOnly)
{
    SetCurrentProfile(QStringLiteral("night"));
    S->ProfileReportName = QStringLiteral("kept");
    auto f = Shown();
    // isHidden() reports that the field itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(f->edProfileName->isHidden());
    // A hidden field still takes text, so control and S now differ, and WriteControls() has to
    // skip the name while a named profile is current.
    f->edProfileName->setText(QStringLiteral("changed"));
    f->WriteControls();
    EXPECT_EQ(S->ProfileReportName, QStringLiteral("kept"));
    // The current profile is not part of S, so the test puts the default back itself.
    SetCurrentProfile(QString());
}

TEST_F(AdSettingsDialog, IntroKeptAfterCancelAndFillersWrittenOnOk)
{
    auto f = Shown();
    // Replaces the modal track dialog. The results go back through the reference parameters, and
    // returning true means the user accepted.
    f->Dialogs().SelectTrack = [](QWidget*, QString& entry, bool& tl) {
        entry = QStringLiteral("/ads/intro.wav");
        tl = true;
        return true;
    };
    f->IntroOutroClick(0);
    f->Dialogs().Fillers = [](QWidget*, QString& src, int& amount, bool& rec, bool& allow) {
        // The dialog is handed the current amount, not an empty start value.
        EXPECT_EQ(amount, 120);
        src = QStringLiteral("/fill");
        amount = 30;
        rec = false;
        allow = true;
        return true;
    };
    f->FillersClick();
    // Cancelling the window does not undo the sub-dialogs: what they accepted is already in S.
    f->reject();
    EXPECT_EQ(S->BlockIntro, QStringLiteral("/ads/intro.wav"));
    EXPECT_TRUE(S->BlockIntroProcessTL);
    EXPECT_EQ(S->EvFillersSource, QStringLiteral("/fill"));
    EXPECT_EQ(S->EvFillerMaxAmount, 30);
    EXPECT_TRUE(S->EvFillerAllowMax);
}

TEST_F(AdSettingsDialog, ProfilesSharingAWorkFolderKeepTheDialogOpen)
{
    // The default profile and "evening" name one folder in two spellings.
    S->WorkFolder = Path(QStringLiteral("Ads"));
    // The other profile is known to the window only through its file, so both sides of the
    // conflict are written to disk before OK.
    ASSERT_TRUE(S->Save(GetSettingsFileName()));
    QDir().mkpath(GetProfileFolder());
    TSpotrelaIni evening;
    evening.WorkFolder = Path(QStringLiteral("ads/"));
    ASSERT_TRUE(evening.Save(GetProfileFileName(QStringLiteral("evening"))));
    auto f = Shown();
    f->edInstanceName->setText(QStringLiteral("saved anyway"));
    // This conflict is found but does not stop the save: OkClick() returns false to keep the
    // window open, yet the new instance name is in the file.
    EXPECT_FALSE(f->OkClick());
    ASSERT_FALSE(Sink.Boxes.isEmpty());
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Work folder conflict"));
    EXPECT_EQ(Stored()->InstanceName, QStringLiteral("saved anyway"));

    // The same window now accepts, so the profile files are read again at each OK.
    evening.WorkFolder = Path(QStringLiteral("other"));
    ASSERT_TRUE(evening.Save(GetProfileFileName(QStringLiteral("evening"))));
    EXPECT_TRUE(f->OkClick());
}

TEST_F(AdSettingsDialog, ATemplateWithoutTheDayWarnsWhenAdsPlayOnSeveralDays)
{
    adtest::AddAd(*S, QStringLiteral("a"), {QStringLiteral("/a.wav")}, {{2, 8, 0}});
    const struct {
        const char* Template;
        QList<int> MoreDays; // further days of the ad's marks
        bool Warned;
    } cases[] = {
        {"%h%m", {}, false},       // one day: no name can clash
        {"%h%m", {3}, true},       // Monday and Tuesday share "0800"
        {"%%n_%h%m", {3}, true},   // "%%n" is text, no day
        {"%n_%h%m", {3, 4}, false},
        {"%d %h%m", {5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        // The ad lives in S across the cases, so the marks of the case before are removed down to
        // the first, Monday 08:00.
        TMarks* marks = S->GetAdTracks()->GetItem(0)->GetValue()->GetMarks();
        while (marks->Count() > 1)
            marks->Delete(1);
        for (int d : c.MoreDays) {
            TMarkItem* m = marks->Add();
            m->Day = d;
            m->Hour = 8;
        }
        auto f = Shown();
        f->edFilenameTmplt->setText(QString::fromUtf8(c.Template));
        // Cleared after the window is built, so that only boxes raised by OkClick() count.
        Sink.Boxes.clear();
        // A warning, never a refusal: the settings are stored.
        EXPECT_TRUE(f->OkClick());
        EXPECT_EQ(Stored()->FileNameTemplate, QString::fromUtf8(c.Template));
        const bool warned = !Sink.Boxes.isEmpty() && Sink.Boxes.first().Caption == QLatin1String("Playlist filename template");
        EXPECT_EQ(warned, c.Warned);
        if (warned) {
            EXPECT_TRUE(Sink.Boxes.first().Text.contains(QLatin1String("no week day (%n or %d)")));
        }
    }
}

TEST_F(AdSettingsDialog, SmallDialogs)
{
    // 185 seconds are 3 minutes and 5 seconds.
    S->DesiredBlockLength = 185;
    // 2 matches neither radio button, so both stay unchecked, and SaveTo() then stores 1: this
    // value does not survive a round trip.
    S->SweeperSelection = 2;
    TSweepersFrm sw;
    sw.LoadFrom(*S);
    EXPECT_EQ(sw.UpDown1->value(), 3);
    EXPECT_EQ(sw.UpDown2->value(), 5);
    EXPECT_FALSE(sw.RadioButton1->isChecked());
    EXPECT_FALSE(sw.RadioButton2->isChecked());
    sw.SaveTo(*S);
    EXPECT_EQ(S->DesiredBlockLength, 185);
    EXPECT_EQ(S->SweeperSelection, 1);

    // The three flags share one character after the star. Clearing only Recurse turns D into 9,
    // which as hex digits is 13 to 9, a difference of 4.
    const struct {
        bool Random, Recurse, Ignore;
        const char* Suffix;
    } entries[] = {{true, true, true, "*D"}, {false, false, false, "*0"}, {true, false, true, "*9"}};
    for (const auto& e : entries)
        EXPECT_EQ(TrackListEntry(QStringLiteral("/f"), e.Random, e.Recurse, e.Ignore),
                  QStringLiteral("/f") + QString::fromLatin1(e.Suffix));

    TfrmAddTrackList tl;
    // Without a source the dialog shows its message and leaves _res empty, which callers can take
    // as no result.
    tl.OkClick();
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Please select playlist/folder."));
    EXPECT_TRUE(tl._res.isEmpty());
    tl.Edit1->setText(QStringLiteral("/list.m3u"));
    tl.RadioButton2->setChecked(true);
    tl.CheckBox2->setChecked(false);
    tl.OkClick();
    EXPECT_EQ(tl._res, QStringLiteral("/list.m3u*0"));

    // A cancelled track list keeps the selection's entry; Clear empties it.
    TSelectTrackFrm st;
    st.Res = QStringLiteral("/intro.wav");
    st.show();
    // Returning false is a cancel, so the text that came from Res has to stay.
    st.RunTrackList = [](QWidget*, QString&) { return false; };
    st.TrackListClick();
    EXPECT_EQ(st.Edit1->text(), QStringLiteral("/intro.wav"));
    st.RunTrackList = [](QWidget*, QString& e) {
        e = QStringLiteral("/x*1");
        return true;
    };
    st.TrackListClick();
    EXPECT_EQ(st.Edit1->text(), QStringLiteral("/x*1"));
}

// A template the next export would refuse is refused at OK, with the
// export's words, and nothing is saved.
TEST_F(AdSettingsDialog, ATemplateTheExportRefusesIsRefusedAtOk)
{
    S->FileNameTemplate = QStringLiteral("%d_%h%m");
    ASSERT_TRUE(S->Save(GetSettingsFileName()));
    for (const char* bad : {"%h%", "%x %h", "../%n", ".spotrela-staging/%n"}) {
        SCOPED_TRACE(bad);
        const QString tmpl = QString::fromUtf8(bad);
        QString exportSays;
        try {
            // The expected words are taken from the export's own function instead of being
            // repeated here, so the dialog and the export cannot drift apart unnoticed.
            FormatPlaylistFileName(tmpl, 2, 8, 0, 1);
        } catch (const Exception& e) {
            exportSays = e.Message();
        }
        // Proves that the template really threw; otherwise the comparison below would have no
        // message to check.
        ASSERT_FALSE(exportSays.isEmpty());
        auto f = Shown();
        // Leaves the template's page first, so that index 0 below shows that OkClick() switched
        // back to it.
        f->SetPage(2);
        f->edFilenameTmplt->setText(tmpl);
        f->edInstanceName->setText(QStringLiteral("not saved"));
        Sink.Boxes.clear();
        EXPECT_FALSE(f->OkClick());
        ASSERT_EQ(Sink.Boxes.size(), 1);
        EXPECT_EQ(Sink.Boxes[0].Text, exportSays);
        EXPECT_EQ(f->PageControl1->currentIndex(), 0); // where the template is
        // Both the settings in memory and the file keep the old template, unlike the work folder
        // conflict, which saves.
        EXPECT_EQ(S->FileNameTemplate, QStringLiteral("%d_%h%m"));
        EXPECT_EQ(Stored()->FileNameTemplate, QStringLiteral("%d_%h%m"));
        EXPECT_TRUE(Stored()->InstanceName.isEmpty());
    }
    auto f = Shown();
    // A slash inside the template is accepted: the day becomes a folder and the time the file
    // name.
    f->edFilenameTmplt->setText(QStringLiteral("%n/%h%m"));
    EXPECT_TRUE(f->OkClick());
    EXPECT_EQ(Stored()->FileNameTemplate, QStringLiteral("%n/%h%m"));
}

// A template that gives two blocks of one day one name is refused at OK
// with the export's words for that clash; a day-less one only warns.
TEST_F(AdSettingsDialog, ATemplateThatNamesTwoBlocksOfOneDayAlikeIsRefusedAtOk)
{
    S->FileNameTemplate = QStringLiteral("%d_%h%m");
    ASSERT_TRUE(S->Save(GetSettingsFileName()));
    // The clashes come from the selected hours and minutes; no ad is added here. "%d %h" fails
    // because 08:00 and 08:30 share the hour. "%n" gives 7 for Sunday, hence "77", although the
    // marks count Monday as 2.
    const struct {
        const char* Template;
        const char* Says;
    } cases[] = {
        {"%n%n", "The blocks Sunday 08:00 and Sunday 08:30 get the same playlist name \"77.m3u8\"."},
        {" ", "The blocks Sunday 08:00 and Sunday 08:30 get the same playlist name \" .m3u8\"."},
        {"CON", "get the same playlist name \"CON.m3u8\"."},
        {"%d %h", "The blocks Sunday 08:00 and Sunday 08:30 get"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        auto f = Shown();
        f->edFilenameTmplt->setText(QString::fromUtf8(c.Template));
        Sink.Boxes.clear();
        EXPECT_FALSE(f->OkClick());
        ASSERT_EQ(Sink.Boxes.size(), 1);
        EXPECT_TRUE(Sink.Boxes[0].Text.contains(QString::fromUtf8(c.Says))) << Sink.Boxes[0].Text.toStdString();
        EXPECT_TRUE(Sink.Boxes[0].Text.endsWith(QLatin1String("for example with %h and %m for the time.")));
        EXPECT_EQ(Stored()->FileNameTemplate, QStringLiteral("%d_%h%m"));
    }
    // One block time a day: no two blocks of a day can share a name.
    auto f = Shown();
    // Leaves 08:00 as the only block time. The template refused above as "77" twice on Sunday now
    // gives one name a day and is stored.
    for (int i = 0; i < f->clMinutes->count(); ++i)
        f->clMinutes->item(i)->setCheckState(i == 0 ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < f->clHours->count(); ++i)
        f->clHours->item(i)->setCheckState(i == 8 ? Qt::Checked : Qt::Unchecked);
    f->edFilenameTmplt->setText(QStringLiteral("%n%n"));
    EXPECT_TRUE(f->OkClick());
    EXPECT_EQ(Stored()->FileNameTemplate, QStringLiteral("%n%n"));
}

} // namespace
