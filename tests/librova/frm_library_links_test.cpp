// Librova and the other programs: the tracks handed to a stand-in player,
// the preview state passed on, the cue editor (the staged Clipvane, driven
// through the stand-in keyboard) walking the grid and its end re-reading the
// rows, and the scheduled library update's request taken apart by the
// stand-in player.

#include "tests/librova/lv_windowfixture.h"
#include "tests/support/sv_playersfiles.h"

#include "Common/com_baseini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/sv_editorlink.h"
#include "Common/sv_playerlink.h"
#include "librova/core/lv_clipvane.h"
#include "librova/forms/frm_scheduleupdate.h"
#include "librova/forms/frm_toplayer.h"
#include "librova/forms/frm_validate.h"
#include "Utils/nv_thread.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

class LibrovaLinksTest : public lvtest::LibraryWindowTest {
protected:
    void TearDown() override
    {
        Player.reset();
        TakeChangedFiles();
        LibraryWindowTest::TearDown();
    }

    void StartPlayer(const QStringList& extra = {})
    {
        Player = std::make_unique<lvtest::TStandInPlayer>();
        ASSERT_TRUE(Player->Start(Path(QString()), extra));
    }

    // Pumps until the box with that text part was shown.
    bool WaitForBox(const QString& textPart, int ms = 15000)
    {
        return svtest::PumpEventsUntil([&] { return Sink.Saw(textPart); }, ms);
    }

    // Marks every row's record (reading it first), so a record read again
    // afterwards is told from the kept one.
    void MarkRecords()
    {
        for (int i = 0; i < Grid()->Model()->Count(); ++i) {
            Grid()->Model()->EnsureEntry(i);
            Grid()->Model()->Node(i)->Entry->Comment = QStringLiteral("kept");
        }
    }
    // The row's record was freed (and maybe read again by a repaint).
    bool Fresh(int row) const
    {
        const TLibraryNode* node = Grid()->Model()->Node(row);
        return !node->Entry || node->Entry->Comment != QLatin1String("kept");
    }

    std::unique_ptr<lvtest::TStandInPlayer> Player;
};

// ---------------------------------------------------------------------------
// Send to player

TEST_F(LibrovaLinksTest, TheInsertPositionDialogTakesOnlyItsFourPositions)
{
    TToPlayerFrm frm;
    // 0 and 1: the end of the playlist; others leave the choice as it is.
    const struct {
        int Set;
        int Expected;
    } cases[] = {{3, 3}, {0, 1}, {4, 4}, {7, 4}, {1, 1}, {2, 2}, {-1, 2}};
    for (const auto& c : cases) {
        frm.SetInsPos(c.Set);
        EXPECT_EQ(frm.InsPos(), c.Expected) << c.Set;
    }
    if (const QString dir = qEnvironmentVariable("SV_SHOT_DIR"); !dir.isEmpty()) {
        frm.show();
        frm.grab().save(dir + QStringLiteral("/librova_toplayer.png"));
        frm.hide();
    }
    frm.RadioButton2->setAutoExclusive(false);
    frm.RadioButton2->setChecked(false);
    EXPECT_EQ(frm.InsPos(), 0) << "none checked";

    // Escape closes on its release, without OK.
    TToPlayerFrm shown;
    shown.show();
    QTest::keyPress(&shown, Qt::Key_Escape);
    EXPECT_TRUE(shown.isVisible());
    QTest::keyRelease(&shown, Qt::Key_Escape);
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(shown.result(), QDialog::Rejected);
}

TEST_F(LibrovaLinksTest, SendToPlayerWritesThePlaylistBeforeTheHandOver)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")});
    StartPlayer({QStringLiteral("--handover-file"), GetTempPlaylistFile()});
    BaseIni->SPPos = 2;
    int offered = -1;
    Frm->Dialogs().ToPlayer = [&](QWidget*, int& insPos) {
        offered = insPos;
        insPos = 3;
        return true;
    };
    SelectRows({0, 2});
    Frm->ToPlayer1->trigger();
    Frm->PlayerLink().Flush();
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(BaseIni->SPPos, 3);
    EXPECT_EQ(Player->Lines("msg 0x806A").size(), 1);
    EXPECT_EQ(Player->Lines("msg 0x8069"), QList<QByteArray>{"msg 0x8069 wparam 1 lparam 3"});
    // The player found the whole playlist while it handled the message.
    EXPECT_EQ(Player->Lines("handover"),
              QList<QByteArray>{"handover lines 3 first #EXTM3U last " + RowFiles()[2].toUtf8()});
    svtest::PumpEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

// A slow player still gets each selection: the second command does not
// touch the hand-over file before the player has taken the first.
TEST_F(LibrovaLinksTest, QuickHandOversEachReachThePlayerWithTheirOwnSelection)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")});
    StartPlayer({QStringLiteral("--handover-file"), GetTempPlaylistFile(), QStringLiteral("--delay-ms"),
                 QStringLiteral("400")});
    Frm->Dialogs().ToPlayer = [](QWidget*, int&) { return true; };
    const QStringList rows = RowFiles();
    SelectRows({0});
    Frm->ToPlayer1Click();
    SelectRows({1, 2});
    Frm->ToPlayer1Click();
    Frm->PlayerLink().Flush();
    EXPECT_EQ(Player->Lines("handover"),
              (QList<QByteArray>{"handover lines 2 first #EXTM3U last " + rows[0].toUtf8(),
                                 "handover lines 3 first #EXTM3U last " + rows[2].toUtf8()}));

    // A hand-over file that cannot be written: the user is told, nothing is sent.
    QFile::remove(GetTempPlaylistFile());
    ASSERT_TRUE(QDir().mkpath(GetTempPlaylistFile() + QStringLiteral("/blocked")));
    Frm->ToPlayer1Click();
    Frm->PlayerLink().Flush();
    ASSERT_TRUE(WaitForBox(QStringLiteral("Unable to save temp playlist: ")));
    EXPECT_EQ(Player->Lines("msg 0x8069").size(), 2);
}

TEST_F(LibrovaLinksTest, APlayerThatIsNotReadyGetsNothingAndTheUserIsTold)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav")});
    Frm->Dialogs().ToPlayer = [](QWidget*, int& insPos) {
        insPos = 4;
        return true;
    };
    SelectRows({0});

    // No player window at all.
    PlayerWnd = 0;
    Frm->ToPlayer1Click();
    Frm->PlayerLink().Flush();
    ASSERT_TRUE(WaitForBox(QStringLiteral("not running or not ready")));

    // A player with another answer to the ping.
    Sink.Boxes.clear();
    StartPlayer({QStringLiteral("--ready-answer"), QStringLiteral("1")});
    Frm->ToPlayer1Click();
    Frm->PlayerLink().Flush();
    ASSERT_TRUE(WaitForBox(QStringLiteral("not running or not ready")));
    EXPECT_EQ(Sink.Boxes.first().Caption, QStringLiteral("Send to player"));
    EXPECT_EQ(Player->Lines("msg 0x806A").size(), 1);
    EXPECT_TRUE(Player->Lines("msg 0x8069").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(GetTempPlaylistFile())) << "the playlist was written all the same";
    EXPECT_EQ(BaseIni->SPPos, 4);
}

TEST_F(LibrovaLinksTest, APlayerThatHangsIsWaitedForOnlySoLongAndTheUserIsTold)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav")});
    StartPlayer({QStringLiteral("--no-answer-to"), QStringLiteral("0x8069")});
    Frm->Dialogs().ToPlayer = [](QWidget*, int&) { return true; };
    SelectRows({0});
    Frm->ToPlayer1Click();
    EXPECT_TRUE(Frm->isEnabled()) << "the window does not wait for the player";
    Frm->PlayerLink().Flush();
    // The player may still add the tracks: the user is told not to send them twice.
    ASSERT_TRUE(WaitForBox(QStringLiteral("has not confirmed the tracks within 5 seconds. They may still arrive")));
    EXPECT_EQ(Player->Lines("msg 0x8069").size(), 1);
}

TEST_F(LibrovaLinksTest, WithoutASelectionOrAfterEscapeNothingIsWrittenOrSent)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav")});
    StartPlayer();
    bool asked = false;
    Frm->Dialogs().ToPlayer = [&](QWidget*, int& insPos) {
        asked = true;
        insPos = 4;
        return false;
    };
    SelectRows({});
    Frm->ToPlayer1Click();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("No items selected")));
    SelectRows({0});
    BaseIni->SPPos = 2;
    Frm->ToPlayer1Click();
    Frm->PlayerLink().Flush();
    EXPECT_TRUE(asked);
    EXPECT_EQ(BaseIni->SPPos, 2);
    EXPECT_FALSE(QFileInfo::exists(GetTempPlaylistFile()));
    EXPECT_TRUE(Player->Lines("msg").isEmpty());
}

TEST_F(LibrovaLinksTest, ThePreviewStateIsPassedOnAndAPlayerThatMissesItIsOnlyLogged)
{
    Open();
    StartPlayer();
    // As the editor sends it: answered at once, passed on without a ping.
    EXPECT_EQ(SendMessage(Frm->WindowHandle(), WM_PREVIEW_STATE, 1, 0), 0);
    Frm->PlayerLink().Flush();
    EXPECT_EQ(Player->Lines("msg"), QList<QByteArray>{"msg 0x80E7 wparam 1 lparam 0"});

    // Nobody to take it: no box, a line in the program's log.
    PlayerWnd = 0;
    SendMessage(Frm->WindowHandle(), WM_PREVIEW_STATE, 0, 0);
    Frm->TogglePlaylistMute();
    Frm->PlayerLink().Flush();
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    const QByteArray log = svtest::ReadFileBytes(GetProgramLogFile());
    EXPECT_TRUE(log.contains("The player did not take 0x80E7 (wParam 0, lParam 0)")) << log.constData();
    EXPECT_TRUE(log.contains("The player is not ready; not sent: 0x80E7 (wParam 0, lParam 0)")) << log.constData();
}

// An editor killed while its preview plays ends without "stopped": its end
// unmutes the player; an editor that said "stopped" itself gets none more.
TEST_F(LibrovaLinksTest, AnEditorThatEndsWhileItsPreviewPlaysHasThePlayerUnmuted)
{
    Open();
    StartPlayer();
    SendMessage(Frm->WindowHandle(), WM_PREVIEW_STATE, 0, 0);
    Frm->WMEditorClosed(0);
    Frm->PlayerLink().Flush();
    EXPECT_EQ(Player->Lines("msg"),
              (QList<QByteArray>{"msg 0x80E7 wparam 0 lparam 0", "msg 0x80E7 wparam 1 lparam 0"}));

    SendMessage(Frm->WindowHandle(), WM_PREVIEW_STATE, 0, 0);
    SendMessage(Frm->WindowHandle(), WM_PREVIEW_STATE, 1, 0);
    Frm->WMEditorClosed(0);
    Frm->WMEditorClosed(0);
    Frm->PlayerLink().Flush();
    EXPECT_EQ(Player->Lines("msg").size(), 4);
}

// ---------------------------------------------------------------------------
// The cue editor: the grid's side, with an editor window of the test's own

class EditorLinkTest : public LibrovaLinksTest {
protected:
    void SetUp() override
    {
        LibrovaLinksTest::SetUp();
        // Records without touching files: what each row's read gives.
        SetLibraryRecordReader([](qint64, TPlaylistEntry& T) { T.Title = QStringLiteral("read"); });
        Editor = std::make_unique<TMsgWindow>(QStringLiteral("TForm2"), [this](UINT msg, WPARAM, LPARAM l) {
            if (msg == WM_COPYDATA)
                Packets << CopyDataBytes(l);
            else if (msg == WM_NOMORETRACKS)
                ++NoMore;
            return LRESULT(0);
        });
    }

    void TearDown() override
    {
        Editor.reset();
        SetLibraryRecordReader(nullptr);
        LibrovaLinksTest::TearDown();
    }

    void SetRows(const QStringList& files)
    {
        QList<TLibraryTrack> tracks;
        for (int i = 0; i < files.size(); ++i)
            tracks.append({qint64(i + 1), files[i]});
        Grid()->Model()->SetTracks(tracks);
    }

    // Asks as the editor does and pumps until the answer came.
    void Navigate(int direction)
    {
        const qsizetype before = Packets.size() + NoMore;
        PostMessage(Frm->WindowHandle(), WM_NEXTPREVREQUEST, WPARAM(qintptr(direction)), LPARAM(Editor->Handle()));
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Packets.size() + NoMore > before; }));
    }

    std::unique_ptr<TMsgWindow> Editor;
    QList<QByteArray> Packets;
    int NoMore = 0;
};

TEST_F(EditorLinkTest, NextAndPreviousWalkTheGridFromTheFirstSelectedRow)
{
    Open();
    SetRows({QStringLiteral("/m/a.mp3"), QStringLiteral("/m/\u00e9t\u00e9.mp3"), QStringLiteral("/m/c.mp3")});
    SelectRows({0, 2});
    Navigate(1);
    ASSERT_EQ(Packets.size(), 1);
    QByteArray expected;
    ASSERT_TRUE(BuildTrackPacket(QStringLiteral("/m/\u00e9t\u00e9.mp3"), expected));
    EXPECT_EQ(Packets[0], expected);
    EXPECT_EQ(Packets[0].size(), 2050);
    EXPECT_EQ(Packets[0].left(8), QByteArray("/\0m\0/\0\xe9\0", 8));
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{1});
    EXPECT_NE(Grid()->Model()->Node(1)->Entry, nullptr) << "the target's record is read on the way";

    Navigate(-1);
    ASSERT_EQ(Packets.size(), 2);
    EXPECT_EQ(TrackPacketPath(Packets[1]), QStringLiteral("/m/a.mp3"));
    Navigate(-1);
    EXPECT_EQ(NoMore, 1) << "nothing before the first row";
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{0});
    Navigate(0);
    EXPECT_EQ(NoMore, 2) << "direction 0 asks for nothing";
    EXPECT_EQ(TakeChangedFiles(), (QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/\u00e9t\u00e9.mp3"),
                                               QStringLiteral("/m/\u00e9t\u00e9.mp3"), QStringLiteral("/m/a.mp3"),
                                               QStringLiteral("/m/a.mp3")}));
}

TEST_F(EditorLinkTest, APathLongerThanThePacketIsRefusedNeverCut)
{
    Open();
    const QString fits = QStringLiteral("/") + QString(1024, QLatin1Char('f'));
    const QString tooLong = QStringLiteral("/") + QString(1025, QLatin1Char('l'));
    SetRows({QStringLiteral("/m/a.mp3"), fits, tooLong});
    SelectRows({0});
    Navigate(1);
    ASSERT_EQ(Packets.size(), 1);
    EXPECT_EQ(TrackPacketPath(Packets[0]), fits) << "1025 units fill the packet";
    Navigate(1);
    EXPECT_EQ(Packets.size(), 1);
    EXPECT_EQ(NoMore, 1) << "the editor gets its buttons back";
    EXPECT_TRUE(Sink.Saw(QStringLiteral("too long to hand to Clipvane")));
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{1}) << "the selection stays";
}

TEST_F(EditorLinkTest, TheEditorsEndReReadsTheChangedRowsAndTheRowItWasStartedFor)
{
    Open();
    SetRows({QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"), QStringLiteral("/m/B.mp3"),
             QStringLiteral("/m/c.mp3")});
    MarkRecords();
    AddChangedFile(QStringLiteral("/m/b.mp3"));
    AddChangedFile(QStringLiteral("/m/b.mp3"));
    const qint64 opened = Grid()->Model()->Node(3)->RowId;
    PostMessage(Frm->WindowHandle(), WM_EDITORCLOSED, WPARAM(opened), 0);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Fresh(3); }));
    EXPECT_FALSE(Fresh(0));
    EXPECT_TRUE(Fresh(1));
    // File names are compared as the file system does: another case is
    // another file.
    EXPECT_FALSE(Fresh(2));
    EXPECT_TRUE(TakeChangedFiles().isEmpty());

    // A reload makes new rows: the old row id matches none of them.
    SetRows({QStringLiteral("/m/c.mp3")});
    MarkRecords();
    Frm->WMEditorClosed(opened);
    EXPECT_FALSE(Fresh(0));
}

// An editor still open when Librova's window closes goes on alone: the
// program's end waits for no thread of it, and nothing is posted to the
// window that is gone.
TEST_F(LibrovaLinksTest, AnEditorStillOpenHoldsNothingUpWhenTheWindowCloses)
{
    // A stand-in editor that stays open and says who it is.
    const QString pidFile = Path(QStringLiteral("editor.pid"));
    {
        QFile f(ClipvaneProgram());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\necho $$ > \"") + QFile::encodeName(pidFile) + "\"\nexec sleep 60\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav")});
    SelectRows({0});
    Frm->Clipvane1->trigger();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !svtest::ReadFileBytes(pidFile).trimmed().isEmpty(); }, 10000));
    const pid_t editor = pid_t(svtest::ReadFileBytes(pidFile).trimmed().toInt());
    ASSERT_TRUE(WaitForSelfFreeingThreads(10000)) << "whatever else ran has ended";

    Frm->close();
    EXPECT_TRUE(WaitForSelfFreeingThreads(0)) << "no thread of the open editor is waited for";
    EXPECT_EQ(::kill(editor, 0), 0) << "the editor goes on";
    Frm.reset();
    ::kill(editor, SIGKILL);
    svtest::PumpEventsUntil([] { return false; }, 300);
}

TEST_F(LibrovaLinksTest, AnEditorThatCannotStartIsReportedFromTheGridAndTheCheckWindow)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav")});
    ASSERT_FALSE(QFileInfo::exists(ClipvaneProgram()));
    SelectRows({0});
    Frm->Clipvane1->trigger();
    EXPECT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("Error starting Clipvane.")));

    // The check window's item asks the main window for the editor.
    Sink.Boxes.clear();
    QTimer::singleShot(0, Frm.get(), [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* check = qobject_cast<TValidateFrm*>(w)) {
                auto* item = new QTreeWidgetItem(check->ListView1, {QStringLiteral("a.wav"), QStringLiteral("/m/"),
                                                                    QStringLiteral("x"), QStringLiteral("/m/a.wav")});
                check->ListView1->setCurrentItem(item);
                check->findChild<QAction*>(QStringLiteral("Clipvane1"))->trigger();
                check->reject();
            }
    });
    Frm->Checkmusictracks1->trigger();
    EXPECT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("Error starting Clipvane.")));
}

// ---------------------------------------------------------------------------
// The cue editor: the staged Clipvane as Librova starts it

class ClipvaneChildTest : public LibrovaLinksTest {
protected:
    void SetUp() override
    {
        LibrovaLinksTest::SetUp();
        // The program takes its folder from its own path: a link or a copy
        // in the test's program folder.
        const QByteArray from = QFile::encodeName(QStringLiteral(SONVERO_STAGE_DIR "/clipvane"));
        const QByteArray to = QFile::encodeName(ClipvaneProgram());
        if (::link(from.constData(), to.constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), ClipvaneProgram()));
        }
        // No preview output, so no box waits at the editor's start.
        while (SystemIni->OutputDevice->Count() < 3)
            SystemIni->OutputDevice->Add();
        SystemIni->OutputDevice->GetItem(2)->Method = -1;
        svtest::WritePlayersFile(SystemIni, UsrDir + QStringLiteral("system.ini"));
        Script = Path(QStringLiteral("keys.txt"));
        svtest::WriteFileBytes(Script, QByteArray());
        FSavedPluginPath = qgetenv("QT_PLUGIN_PATH");
        qputenv("QT_PLUGIN_PATH", SONVERO_QTPLUGIN_DIR);
        qputenv("QT_QPA_GENERIC_PLUGINS", ("svremotekeys:" + Script).toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void TearDown() override
    {
        // An editor of ours that a failed test left open.
        for (const TWindowEntry& w : RegisteredWindows())
            if (w.ClassName == QLatin1String("TForm2") && w.ProcessId != ::getpid())
                ::kill(pid_t(w.ProcessId), SIGKILL);
        qputenv("QT_PLUGIN_PATH", FSavedPluginPath);
        qunsetenv("QT_QPA_GENERIC_PLUGINS");
        LibrovaLinksTest::TearDown();
    }

    // Appends script lines for the editor's keyboard.
    void Keys(const QStringList& lines)
    {
        QFile f(Script);
        ASSERT_TRUE(f.open(QIODevice::Append));
        for (const QString& l : lines)
            f.write(l.toUtf8() + '\n');
    }

    QList<QByteArray> Out(const QByteArray& prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : svtest::ReadFileBytes(Script + QStringLiteral(".out")).split('\n'))
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    QString Script;

private:
    QByteArray FSavedPluginPath;
};

TEST_F(ClipvaneChildTest, TheEditorWalksTheGridAndItsEndReReadsTheRows)
{
    Open();
    OpenLibraryWith(QStringLiteral("Lib"), {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")});
    const QString profile = Path(QStringLiteral("Test profile.xml"));
    svtest::WritePlayersFile(Profile, profile, false);
    ProfileName = profile;
    SelectRows({0});
    const qint64 rowA = Grid()->Model()->Node(0)->RowId;
    Frm->Clipvane1->trigger();

    // Next, then twice Previous: b, a, and nothing before a.
    Keys({QStringLiteral("wait-enabled Button20"), QStringLiteral("key PageDown"), QStringLiteral("wait-enabled Button20"),
          QStringLiteral("title"), QStringLiteral("key PageUp"), QStringLiteral("wait-enabled Button20"),
          QStringLiteral("title"), QStringLiteral("key PageUp"), QStringLiteral("wait-enabled Button20"),
          QStringLiteral("title")});
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Out("title").size() == 3; }, 90000))
        << svtest::ReadFileBytes(Script + QStringLiteral(".out")).constData();
    EXPECT_EQ(Out("title"), (QList<QByteArray>{"title Sonvero Clipvane - [b.wav]", "title Sonvero Clipvane - [a.wav]",
                                               "title Sonvero Clipvane - [a.wav]"}))
        << svtest::ReadFileBytes(Script + QStringLiteral(".out")).constData();
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{0});

    // Started from an argument list: the names went as they are.
    QByteArray cmdline;
    for (const TWindowEntry& w : RegisteredWindows())
        if (w.ClassName == QLatin1String("TForm2") && w.ProcessId != ::getpid())
            cmdline = svtest::ReadFileBytes(QStringLiteral("/proc/%1/cmdline").arg(w.ProcessId));
    EXPECT_EQ(cmdline, QFile::encodeName(ClipvaneProgram()) + '\0' + QFile::encodeName(RowFiles()[0]) + '\0' +
                           "--profile=" + QFile::encodeName(profile) + '\0' + "--handle=-" +
                           QByteArray::number(qulonglong(Frm->WindowHandle())) + '\0');

    // The editor's end has the records of a and b read again, not c's.
    MarkRecords();
    Keys({QStringLiteral("close")});
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Fresh(0) && Fresh(1); }, 30000));
    EXPECT_FALSE(Fresh(2));
    EXPECT_EQ(Grid()->Model()->Node(0)->RowId, rowA);
}

// ---------------------------------------------------------------------------
// Scheduled library update

class ScheduleUpdateTest : public LibrovaLinksTest {
protected:
    void SetUp() override
    {
        LibrovaLinksTest::SetUp();
        BaseIni = new TBaseIni;
        svtest::WriteFileBytes(GetTagsListFile(), "Rock\r\nNew\r\n");
    }
    void TearDown() override
    {
        Frm2.reset();
        delete BaseIni;
        BaseIni = nullptr;
        LibrovaLinksTest::TearDown();
    }

    TScheduleUpdateFrm* Show(const QString& library)
    {
        Frm2 = std::make_unique<TScheduleUpdateFrm>(library, Link);
        Frm2->show();
        return Frm2.get();
    }

    TPlayerMessageQueue Link;
    std::unique_ptr<TScheduleUpdateFrm> Frm2;
};

TEST_F(ScheduleUpdateTest, ThePlayerGetsTheRequestByteForByteAndTheChoicesAreKept)
{
    StartPlayer();
    BaseIni->AUDays = QStringLiteral("101");
    BaseIni->AUTime = 23.5 / 24;
    BaseIni->AUFolders = QStringLiteral("/m/Rock\r\n /m/Pop ");
    BaseIni->AUNormalize = true;
    BaseIni->AUBPM = true;
    TScheduleUpdateFrm* f = Show(QStringLiteral("Rock"));
    EXPECT_TRUE(f->uTarget->isEnabled());
    EXPECT_FALSE(f->uMixThreshold->isEnabled());
    EXPECT_EQ(f->DateTimePicker1->time(), QTime(23, 30));
    f->Button2->click();
    EXPECT_FALSE(f->Button2->isEnabled()) << "one request at a time";
    Link.Flush();
    ASSERT_TRUE(WaitForBox(QStringLiteral("successfully scheduled")));
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Automatic library update successfully scheduled. Event added "
                                                     "to Sonvero scheduler under \"LibraryUpdate-Rock\" name."));
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Success"));
    EXPECT_TRUE(f->Button2->isEnabled());
    const QList<QByteArray> sent = Player->Lines("copydata kind 0x80D0");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].contains(" bytes 4120 ")) << sent[0].constData();
    EXPECT_EQ(Player->Lines("schedule"),
              QList<QByteArray>{"schedule days 1011111 byte7 0 time 0.979166666667 zeros ok tail ok command "
                                "makelibrary <normalize:-9.0;skip|bpm> \"Rock\"|\"/m/Rock\"|\"/m/Pop\""});

    // A picture of the dialog for a person to look at.
    if (const QString dir = qEnvironmentVariable("SV_SHOT_DIR"); !dir.isEmpty())
        f->grab().save(dir + QStringLiteral("/librova_scheduleupdate.png"));

    // Closed any way, the dialog keeps the choices.
    f->cb[6]->setChecked(false);
    f->chMix->setChecked(true);
    f->uMixThreshold->setValue(-20.0);
    f->reject();
    EXPECT_EQ(BaseIni->AUDays, QStringLiteral("1011110"));
    EXPECT_EQ(BaseIni->AUFolders, QStringLiteral("/m/Rock\r\n /m/Pop "));
    EXPECT_TRUE(BaseIni->AUMix);
    EXPECT_DOUBLE_EQ(BaseIni->MixThreshold, -20.0);
    EXPECT_DOUBLE_EQ(BaseIni->AUTime, 23.5 / 24);
}

TEST_F(ScheduleUpdateTest, EveryFailureEndsInItsMessage)
{
    const QString failed = QStringLiteral("An error occurred while scheduling automatic library update.");
    // No folders: nothing goes to the player.
    StartPlayer({QStringLiteral("--schedule-answer"), QStringLiteral("0")});
    TScheduleUpdateFrm* f = Show(QStringLiteral("Rock"));
    f->Button2Click();
    EXPECT_TRUE(Sink.Saw(QStringLiteral("No source folders are specified.")));
    // A folder the command cannot carry.
    f->Memo1->setPlainText(QStringLiteral("/m/a|b"));
    f->Button2Click();
    EXPECT_TRUE(Sink.Saw(QStringLiteral("/m/a|b")));
    Link.Flush();
    EXPECT_TRUE(Player->Lines("copydata").isEmpty());
    // One empty line is a folder; the player says no.
    f->Memo1->setPlainText(QStringLiteral("\n"));
    f->Button2Click();
    Link.Flush();
    ASSERT_TRUE(WaitForBox(failed));
    EXPECT_EQ(Player->Lines("schedule").size(), 1);
    EXPECT_TRUE(Player->Lines("schedule").first().endsWith("command makelibrary \"Rock\"|\"\""));
    // Librova started without the player's window.
    Sink.Boxes.clear();
    PlayerWnd = 0;
    f->Button2Click();
    Link.Flush();
    ASSERT_TRUE(WaitForBox(failed));
    // A player that hangs on the request.
    Sink.Boxes.clear();
    Player.reset();
    StartPlayer({QStringLiteral("--no-answer-to"), QStringLiteral("0x80D0")});
    f->Button2Click();
    Link.Flush();
    ASSERT_TRUE(WaitForBox(QStringLiteral("has not confirmed the library update within 5 seconds. It may still "
                                          "be scheduled")));
    EXPECT_FALSE(Sink.Saw(failed)) << "a slow player is no failure";
    EXPECT_EQ(Sink.Boxes.last().Flags & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_TRUE(f->Button2->isEnabled());
}

TEST_F(ScheduleUpdateTest, TheFolderButtonsAddAFolderAndRemoveTheCaretsLine)
{
    BaseIni->AUFolders = QStringLiteral("/m/a\r\n/m/b\r\n/m/c");
    TScheduleUpdateFrm* f = Show(QStringLiteral("Rock"));
    f->SelectFolder = [](QString& dir) {
        dir = QStringLiteral("/m/new");
        return true;
    };
    f->BitBtn8->click();
    EXPECT_EQ(f->Memo1->toPlainText(), QStringLiteral("/m/a\n/m/b\n/m/c\n/m/new"));
    for (const int line : {1, 0}) {
        QTextCursor c(f->Memo1->document()->findBlockByNumber(line));
        f->Memo1->setTextCursor(c);
        f->BitBtn9->click();
    }
    EXPECT_EQ(f->Memo1->toPlainText(), QStringLiteral("/m/c\n/m/new"));
    f->accept();
    EXPECT_EQ(BaseIni->AUFolders, QStringLiteral("/m/c\r\n/m/new"));
}

} // namespace
