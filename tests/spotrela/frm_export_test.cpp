/*
 * Runs the export dialog TExportFrm from button click to result message, against real settings
 * files, work folders, a separate player process and a local HTTP server. The tests write the
 * profiles first, then open the main window, then build the dialog on it, because the dialog takes
 * its options from the settings and its checkboxes from whether a player is there. RunClick and
 * RemoteRunClick return while the run is still going, so each test pumps events until Working() is
 * false before it judges anything. The outcome is read from the last message, the recorded message
 * boxes, the files on disk and, for a local player, its log.
 */
#include "platform/fs/sv_deadline.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/forms/frm_export.h"
#include "tests/spotrela/ad_formsenv.h"
#include "tests/support/sv_stuckshare.h"
#include "tests/support/sv_testhttpserver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using adtest::AddAd;

namespace {

// One "adsnotify" line of the player's log. A field absent from the line parses as 0, so -1 is
// seen only in a notice that was not filled from the log.
struct TNotice {
    int Flag = -1;
    QString Path;
    int Missing = -1; // playlists the events file names that were not there
};

class AdExportDialog : public adformstest::AdWindowTest {
protected:
    // The process is killed and waited for before the base class tears down, so it is gone by the
    // time the fixture is. PlayerWnd is cleared because the handle belongs to a window of that
    // process and would otherwise outlive it.
    void TearDown() override
    {
        if (Player.state() != QProcess::NotRunning) {
            Player.kill();
            Player.waitForFinished(5000);
        }
        PlayerWnd = 0;
        AdWindowTest::TearDown();
    }

    // The default profile and two saved ones, each with one ad at Sunday
    // 08:00 and a work folder of its own.
    void WriteProfiles()
    {
        const QString wav = Path(QStringLiteral("audio/spot.wav"));
        adformstest::WriteShortWav(wav, 500);
        // The default profile is changed only in S, in memory, while the other two are saved to
        // files. A test that needs the default's file on disk saves or damages it itself.
        AddAd(*S, QStringLiteral("default"), {wav}, {{1, 8, 0}});
        S->WorkFolder = Path(QStringLiteral("work/default/"));
        QDir().mkpath(GetProfileFolder());
        for (const char* name : {"evening", "night"}) {
            TSpotrelaIni p;
            p.FirstRun = false;
            // The hours and minutes come from S so that 08:00 is a slot in these profiles just as
            // in the default one.
            p.SHours = S->SHours;
            p.SMinutes = S->SMinutes;
            p.WorkFolder = Path(QStringLiteral("work/") + QString::fromLatin1(name) + QLatin1Char('/'));
            AddAd(p, QString::fromLatin1(name), {wav}, {{1, 8, 0}});
            // An ASSERT in a helper returns from the helper only; the test body goes on, with the
            // failure recorded.
            ASSERT_TRUE(p.Save(GetProfileFileName(QString::fromLatin1(name))));
        }
    }

    // Starts the player process and sets PlayerWnd from the handle it writes to a file. Call it
    // before Open() and before the dialog is built, as the dialog's player options depend on it.
    // The extra options are appended after the fixed ones.
    void StartPlayer(const QStringList& extra = {})
    {
        const QString handleFile = Path(QStringLiteral("player.handle"));
        Player.start(QStringLiteral(SV_STANDIN_PLAYER),
                     QStringList{QStringLiteral("--log"), Path(QStringLiteral("player.log")),
                                 QStringLiteral("--handle-file"), handleFile, QStringLiteral("--lifetime-s"),
                                 QStringLiteral("120")} +
                         extra);
        ASSERT_TRUE(Player.waitForStarted(5000));
        // The closing newline marks the handle as completely written; without that check a
        // half-written number could be read.
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return svtest::ReadFileBytes(handleFile).endsWith('\n'); }, 10000));
        PlayerWnd = HWND(svtest::ReadFileBytes(handleFile).trimmed().toLongLong());
    }

    // Reads the log anew on each call and returns the notices in the order they were logged. Lines
    // are cut at single spaces and words 2, 6 and 10, counted from 0, are taken: "adsnotify a 1 b
    // c d /w/Events.sdl e f g 0" gives Flag 1, that path and Missing 0. A space in the path would
    // shift the words after it, so the test folder's path must hold none.
    QList<TNotice> Notices() const
    {
        QList<TNotice> out;
        for (const QByteArray& line : svtest::ReadFileBytes(Path(QStringLiteral("player.log"))).split('\n')) {
            if (!line.startsWith("adsnotify"))
                continue;
            const QList<QByteArray> parts = line.split(' ');
            TNotice n;
            n.Flag = parts.value(2).toInt();
            n.Path = QString::fromUtf8(parts.value(6));
            n.Missing = parts.value(10).toInt();
            out << n;
        }
        return out;
    }

    // Stays NotRunning in tests that do not call StartPlayer, and TearDown then leaves it alone.
    QProcess Player;
};

TEST_F(AdExportDialog, LocalRunExportsEveryProfileAndNotifiesThePlayer)
{
    WriteProfiles();
    StartPlayer({QStringLiteral("--delay-ms"), QStringLiteral("300")});
    Open();
    Frm->GridToggleAt(1, 1); // nothing selected: no change
    Frm->Changed();
    TExportFrm f(Frm.get());
    f.show();
    // Enabled because a player was started; the next test checks the opposite.
    ASSERT_TRUE(f.CheckBox2->isEnabled());
    // setChecked does not emit clicked(), so the click handler is called by hand.
    f.CheckBox2->setChecked(true);
    f.CheckBox2Click();
    f.RunClick();
    EXPECT_TRUE(f.Working());
    EXPECT_TRUE(Frm->ExportRunning());
    // The main window closes after the run, not while it owns the settings.
    Frm->close();
    EXPECT_TRUE(Frm->isVisible());
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));

    const QList<TNotice> n = Notices();
    // One notice per profile, in run order: the default first, then evening and night. Only the
    // first carries flag 1.
    ASSERT_EQ(n.size(), 3);
    EXPECT_EQ(n[0].Flag, 1);
    EXPECT_EQ(n[1].Flag, 0);
    EXPECT_EQ(n[2].Flag, 0);
    for (const TNotice& x : n)
        EXPECT_EQ(x.Missing, 0);
    EXPECT_EQ(n[0].Path, Path(QStringLiteral("work/default/Events.sdl")));
    EXPECT_EQ(n[1].Path, Path(QStringLiteral("work/evening/Events.sdl")));
    EXPECT_EQ(n[2].Path, Path(QStringLiteral("work/night/Events.sdl")));
    EXPECT_EQ(f.LastMessage(),
              ExportCompletedText(3, {Path(QStringLiteral("work/default/")), Path(QStringLiteral("work/evening/")),
                                      Path(QStringLiteral("work/night/"))}));
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Completed"));
    EXPECT_EQ(f.result(), int(QDialog::Accepted));
    EXPECT_FALSE(Frm->ChangeFlag());
    EXPECT_FALSE(Frm->ExportRunning());
    // The current profile and settings object are the window's again.
    EXPECT_TRUE(IsDefaultProfile());
    // The run works through other profiles' settings, so the global pointer has to lead back to
    // the window's own object afterwards.
    EXPECT_EQ(SpotrelaIni, S);
    EXPECT_TRUE(SpotrelaIni->ExportEvents);
}

TEST_F(AdExportDialog, WithoutAPlayerNothingIsAnnouncedAndAFailedProfileIsNotCounted)
{
    WriteProfiles();
    // The night profile's work folder cannot be made.
    svtest::WriteFileBytes(Path(QStringLiteral("blocked")), "a file");
    TSpotrelaIni night;
    // The saved profile is read back first so that only its work folder changes and its ad stays.
    night.Read(GetProfileFileName(QStringLiteral("night")));
    // "blocked" is a plain file, so no folder can be made beneath it, whatever rights the test
    // runs with.
    night.WorkFolder = Path(QStringLiteral("blocked/night/"));
    ASSERT_TRUE(night.Save(GetProfileFileName(QStringLiteral("night"))));
    Open();
    TExportFrm f(Frm.get());
    f.show();
    EXPECT_FALSE(f.CheckBox2->isEnabled());
    EXPECT_FALSE(f.chCreateUpdateEvent->isEnabled());
    f.RunClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
    // One box says what was exported and what was not.
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, f.LastMessage());
    // The mask leaves only the icon bits, so the button flags do not matter to the comparison.
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_TRUE(f.LastMessage().contains(QStringLiteral("\r\nExport error: Cannot create the work folder ")))
        << f.LastMessage().toStdString();
    // Three profiles were tried, but the count and the folder list cover just the two that went
    // out.
    EXPECT_TRUE(f.LastMessage().contains(ExportCompletedText(2, {Path(QStringLiteral("work/default/")),
                                                                 Path(QStringLiteral("work/evening/"))})));
}

// A profile whose file cannot be read, one whose file name is refused and
// one that names a work folder another profile of the run exported into
// are left out, and the result says so: the run is the headless run's.
TEST_F(AdExportDialog, ProfilesThatCannotBeExportedOnTheirOwnAreNamedInTheResult)
{
    WriteProfiles();
    // The text breaks off after "Second = ", with neither a value nor an end, so it cannot be
    // parsed.
    svtest::WriteFileBytes(GetProfileFileName(QStringLiteral("broken")), "object TSpotrelaIni\n  Second = ");
    const QString refused = GetProfileFolder() + QStringLiteral("..adsprofile");
    // Unlike the broken file this object is complete, so the refusal comes from the file name and
    // not from the content.
    svtest::WriteFileBytes(refused, "object TSpotrelaIni\nend\n");
    TSpotrelaIni twin;
    ASSERT_TRUE(twin.Read(GetProfileFileName(QStringLiteral("night"))));
    // Written without the closing slash that evening's folder has. The expected message shows it
    // with one, so the two spellings must be recognised as the same folder.
    twin.WorkFolder = Path(QStringLiteral("work/evening"));
    ASSERT_TRUE(twin.Save(GetProfileFileName(QStringLiteral("twin"))));
    // The tab makes this one ad unusable, and the message shows it as \x09. The default profile
    // itself is still exported and counted.
    AddAd(*S, QStringLiteral("tabbed"), {QStringLiteral("/ads/x\t.wav")}, {{1, 8, 0}});
    Open();
    TExportFrm f(Frm.get());
    f.show();
    f.RunClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    const QString& m = f.LastMessage();
    EXPECT_FALSE(m.startsWith(QStringLiteral("Operation completed"))) << m.toStdString();
    // Five named profile files plus the default leave three exported: broken, the refused name and
    // twin drop out.
    EXPECT_TRUE(m.contains(ExportCompletedText(3, {Path(QStringLiteral("work/default/")),
                                                   Path(QStringLiteral("work/evening/")),
                                                   Path(QStringLiteral("work/night/"))})));
    // Also its last line says that not all went out.
    EXPECT_TRUE(m.endsWith(QStringLiteral("files.\r\n\r\nNot every profile was exported."))) << m.toStdString();
    // With a single folder the text also names the events file, built from the folder and
    // Events.sdl; the playlist count is separate from the number of folders.
    EXPECT_EQ(ExportCompletedText(2, {QStringLiteral("/w/")}),
              QStringLiteral("Operation completed. 2 playlists were saved to /w/ folder.\r\n\r\nEvents were saved to "
                             "/w/Events.sdl file."));
    for (const QString& part :
         {QStringLiteral("Settings error: The settings file ") + GetProfileFileName(QStringLiteral("broken")) +
              QStringLiteral(" cannot be read"),
          QStringLiteral("The profile \"broken\" is not exported."),
          QStringLiteral("Export warning: The ad \"tabbed\" is left out: its file name holds a control character: "
                         "/ads/x\\x09.wav"),
          QStringLiteral("Export error: the profile file name is not valid: ") + refused,
          QStringLiteral("Export error: The profile \"twin\" has the work folder ") +
              Path(QStringLiteral("work/evening/")) +
              QStringLiteral(", which the profile \"evening\" exported into in this run.")})
        EXPECT_TRUE(m.contains(part)) << part.toStdString();
    // The message box is not the only record: the same error has to reach the export log.
    const QStringList log = adtest::ExportLogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Export error: The profile \"twin\""));
    }));
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(SpotrelaIni, S);
}

// With another profile current, the options are the default profile's: a
// spotrela.ini whose values cannot be applied is said so, never written
// over with defaults, and the run stops before anything is exported.
TEST_F(AdExportDialog, DefaultSettingsThatCannotBeAppliedAreNeitherExportedNorSavedOver)
{
    WriteProfiles();
    S->FirstRun = false;
    // Evening becomes current next, so the default profile's options have to come from this file.
    ASSERT_TRUE(S->Save(GetSettingsFileName()));
    SetCurrentProfile(QStringLiteral("evening"));
    OpenAsStored();
    // The list opened by "<" is never closed, which makes the file unreadable.
    const QByteArray damaged = "object TSpotrelaIni\n  AdTracks = <\n";
    const struct {
        const char* Name;
        std::function<void()> Damage;
        QString Says;
    } cases[] = {
        {"damaged without a backup", [&] { svtest::WriteFileBytes(GetSettingsFileName(), damaged); },
         QStringLiteral(" cannot be read (")},
        {"missing", [] { QFile::remove(GetSettingsFileName()); }, QStringLiteral(" of the default profile does not exist.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A backup left by an earlier save would make this a different case from the one named.
        QFile::remove(GetSettingsFileName() + QStringLiteral(".bak"));
        c.Damage();
        // For the missing file this is empty, and the checks after the run use that to tell the
        // two cases apart.
        const QByteArray before = svtest::ReadFileBytes(GetSettingsFileName());
        Sink.Boxes.clear();
        // With the folder gone beforehand, its absence afterwards shows that the run exported
        // nothing.
        QDir(Path(QStringLiteral("work"))).removeRecursively();
        {
            TExportFrm f(Frm.get());
            f.show();
            // Showing the dialog is enough to raise the error, before any button is pressed.
            ASSERT_FALSE(Sink.Boxes.isEmpty());
            const QString why = QStringLiteral("Settings error: The settings file ") + GetSettingsFileName();
            EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(why + c.Says)) << Sink.Boxes[0].Text.toStdString();
            // Changes an option, so that a save would have something to write over the file.
            f.edRemotePort->setText(QStringLiteral("1234"));
            f.RunClick();
            EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
            EXPECT_TRUE(f.LastMessage().startsWith(why)) << f.LastMessage().toStdString();
            EXPECT_TRUE(f.LastMessage().contains(QStringLiteral("The export stops")));
            // Shown again so that closing by hand is tried as well, with the changed port still in
            // the field.
            f.show();
            f.close();
        }
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work"))));
        EXPECT_EQ(svtest::ReadFileBytes(GetSettingsFileName()), before);
        // The damaged file must still be there, and the missing one must not have been created.
        EXPECT_EQ(QFileInfo::exists(GetSettingsFileName()), !before.isEmpty());
        EXPECT_EQ(CurrentProfileName(), QStringLiteral("evening"));
    }
}

// The default profile current, its file unread: the window's defaults are
// neither saved over it by the dialog's options nor exported.
TEST_F(AdExportDialog, AnUnreadDefaultProfileIsNotSavedOverByTheOptions)
{
    WriteProfiles();
    const QByteArray damaged = "object TSpotrelaIni\n  AdTracks = <\n";
    svtest::WriteFileBytes(GetSettingsFileName(), damaged);
    OpenAsStored();
    // Opening the window may have reported the damaged file already; clearing makes box 0 the
    // dialog's own.
    Sink.Boxes.clear();
    {
        TExportFrm f(Frm.get());
        f.show();
        ASSERT_FALSE(Sink.Boxes.isEmpty());
        EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("Settings error: The settings file ") +
                                                  GetSettingsFileName()))
            << Sink.Boxes[0].Text.toStdString();
        f.edRemotePort->setText(QStringLiteral("1234"));
        f.RunClick();
        EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
        EXPECT_TRUE(f.LastMessage().contains(QStringLiteral("The export stops")));
        f.close();
    }
    EXPECT_EQ(svtest::ReadFileBytes(GetSettingsFileName()), damaged);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work"))));
    // Closing the main window is another point at which settings could be saved, so the bytes are
    // compared once more.
    Frm->close();
    EXPECT_EQ(svtest::ReadFileBytes(GetSettingsFileName()), damaged);
}

// A run whose work folder stops answering stops at Cancel, at Escape and
// when the window is closed, as soon as they are given: the dialog then
// closes with the result, and the player's files are as they were.
TEST_F(AdExportDialog, CancelStopsARunThatWaitsOnItsWorkFolder)
{
    WriteProfiles();
    Open();
    // Static, so that the hook can use it without a capture and a worker still blocked in it never
    // outlives it.
    static svtest::TStuckShare share;
    SetWorkFolderWorkHook([] { share.Enter(); });
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        share.Reset();
        TExportFrm f(Frm.get());
        f.show();
        f.RunClick();
        // Waits until the run is really held in the share, so that the cancel meets a blocked run
        // and not one that has yet to start.
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return share.Entered() > 0; }, 20000));
        EXPECT_FALSE(f.Button1->isEnabled());
        ASSERT_TRUE(f.Button2->isEnabled());
        if (how == 0)
            QTest::mouseClick(f.Button2, Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(&f, Qt::Key_Escape);
        else
            f.close();
        EXPECT_TRUE(f.isVisible()) << "open until the run has stopped";
        // A cancel already given cannot be given again.
        EXPECT_FALSE(f.Button2->isEnabled());
        // The share is still blocked here, so this passes only if the run ends without waiting for
        // it.
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 10000));
        EXPECT_TRUE(f.LastMessage().contains(ExportCancelledText())) << f.LastMessage().toStdString();
        EXPECT_FALSE(f.isVisible());
        share.Release();
        // The blocked work continues after Release and must finish before the file check and the
        // next round's Reset; otherwise a late write could go unnoticed.
        ASSERT_TRUE(WaitForLateWork(30000));
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/default/Events.sdl"))));
    }
    // The hook is global, so it is removed before other tests use work folders.
    SetWorkFolderWorkHook({});
    EXPECT_FALSE(Frm->ExportRunning());
}

TEST_F(AdExportDialog, RemoteRunSendsEachProfileAndAFailureKeepsTheDialogOpen)
{
    WriteProfiles();
    // Guards requests and failFrom, which both the server's handler and the test body use.
    std::mutex lock;
    int requests = 0;
    // Far above the three requests of a run, so at first none fails.
    int failFrom = 1000;
    svtest::TTestHttpServer server([&](const svtest::THttpTestRequest&) {
        std::lock_guard g(lock);
        ++requests;
        return requests >= failFrom ? svtest::HttpReply(500, "Internal Server Error", "disk full")
                                    : svtest::HttpReply(200, "OK", "thanks");
    });
    S->RemoteAddress = QStringLiteral("127.0.0.1");
    S->RemotePort = server.Port();
    Open();
    {
        TExportFrm f(Frm.get());
        f.show();
        f.chRemote->setChecked(true);
        f.chRemoteClick();
        EXPECT_FALSE(f.Button1->isEnabled());
        f.RemoteRunClick();
        EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
        EXPECT_EQ(f.LastMessage(), QStringLiteral("Ads exported successfully."));
        EXPECT_EQ(f.result(), int(QDialog::Accepted));
        std::lock_guard g(lock);
        EXPECT_EQ(requests, 3);
    }
    {
        std::lock_guard g(lock);
        requests = 0;
        // Request 1 gets 200 and request 2 gets 500. The run stops sending there, so the third
        // profile makes no request and the count ends at 2.
        failFrom = 2;
    }
    TExportFrm f(Frm.get());
    f.show();
    f.RemoteRunClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !f.Working(); }, 30000));
    // The text after the colon is the body of the server's reply, not its status line.
    EXPECT_TRUE(f.LastMessage().startsWith(QStringLiteral("Error exporting ads: disk full"))) << f.LastMessage().toStdString();
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Remote"));
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.result(), int(QDialog::Accepted));
    {
        // The third profile was exported but not sent.
        std::lock_guard g(lock);
        EXPECT_EQ(requests, 2);
    }
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("work/night/Events.sdl"))));
}

TEST_F(AdExportDialog, OptionsComeFromAndGoToTheDefaultProfile)
{
    // 30 is neither of the two periods offered, 60 and 1440 minutes. The list falls back to its
    // first item, and saving then stores 60.
    S->UpdateEventPeriod = 30;
    S->RemotePort = 1234;
    Open();
    TExportFrm f(Frm.get());
    f.show();
    EXPECT_EQ(f.cbUpdatePeriod->currentIndex(), 0);
    EXPECT_EQ(f.edRemotePort->text(), QStringLiteral("1234"));
    // An empty port field is stored as 0, not left at the old 1234.
    f.edRemotePort->clear();
    f.SaveDialogOptions();
    const auto stored = Stored();
    EXPECT_EQ(stored->UpdateEventPeriod, 60);
    EXPECT_EQ(stored->RemotePort, 0);
}

// The two periods are translated like the settings dialog's own items.
TEST_F(AdExportDialog, ThePeriodItemsComeFromTheLanguageFile)
{
    // Set up before the dialog is built, which reads its captions from it. The quotes around the
    // second value are dropped when it is shown.
    const adformstest::TAdsLangFile lang("[Ads.Export.Captions]\nperiod0=Jede Stunde\nperiod1='Jeden Tag'\n");
    // 1440 minutes is one day, the second item, so the translated text must not disturb the choice
    // of index 1.
    S->UpdateEventPeriod = 1440;
    Open();
    TExportFrm f(Frm.get());
    f.show();
    EXPECT_EQ(f.cbUpdatePeriod->itemText(0), QStringLiteral("Jede Stunde"));
    EXPECT_EQ(f.cbUpdatePeriod->itemText(1), QStringLiteral("Jeden Tag"));
    EXPECT_EQ(f.cbUpdatePeriod->currentIndex(), 1);
}

} // namespace
