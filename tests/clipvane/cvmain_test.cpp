#include "clipvane/forms/cvmain.h"

#include "tests/clipvane/cv_windowfixture.h"
#include "tests/support/sv_accessibilitywalk.h"
#include "tests/support/sv_bindfs.h"
#include "tests/support/sv_stalltagger.h"
#include "tests/support/sv_stuckshare.h"

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/database/forms/frm_taglist_edit.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_usertags.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/frm_progress.h"
#include "Common/forms/sv_saveprogress.h"
#include "Utils/controls/nv_tbar.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_normalize.h"
#include "clipvane/core/cv_previewtests.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/frm_editvi.h"
#include "clipvane/forms/frmdates.h"
#include "clipvane/forms/nvtrack.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWheelEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>

namespace {

using svtest::PumpEventsUntil;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

using cvtest::kStandInCaller;

TEST(CallerLink, HandleOptionAndTrackPacket)
{
    const struct {
        const char* Value;
        HWND Wnd;
        qint64 Signed;
    } handles[] = {{"-1234", 1234, -1234}, {"1234", 1234, 1234}, {"abc", 0, 0}, {"", 0, 0}, {"12x", 0, 0},
                   {"-2147483647", 0x7FFFFFFF, -2147483647LL}};
    for (const auto& h : handles) {
        qint64 n = 99;
        EXPECT_EQ(ParseCallerHandle(QString::fromLatin1(h.Value), &n), h.Wnd) << h.Value;
        EXPECT_EQ(n, h.Signed) << h.Value;
    }

    const auto packet = [](const QString& path, int bytes) {
        QByteArray b(2050, '\0');
        for (int i = 0; i < std::min<int>(int(path.size()), 1025); ++i) {
            b[2 * i] = char(path[i].unicode() & 0xFF);
            b[2 * i + 1] = char(path[i].unicode() >> 8);
        }
        b.resize(bytes);
        return b;
    };
    EXPECT_EQ(TrackPacketPath(packet(QStringLiteral("/m/\u00e9t\u00e9.mp3"), 2050)), QStringLiteral("/m/\u00e9t\u00e9.mp3"));
    EXPECT_TRUE(TrackPacketPath(packet(QStringLiteral("/m/a.mp3"), 2048)).isEmpty());
    EXPECT_TRUE(TrackPacketPath(packet(QStringLiteral("/m/a.mp3"), 2052)).isEmpty());
    const QString full = QStringLiteral("/") + QString(1024, QLatin1Char('a'));
    EXPECT_EQ(TrackPacketPath(packet(full, 2050)), full);
    EXPECT_EQ(TrackPacketPath(packet(full + QStringLiteral("bcd"), 2050)), full);
}

using cvtest::MainWindowTest;
using cvtest::MissingDevice;

TEST_F(MainWindowTest, TheCallerHandsOverTracksOnRequest)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const QString second = Wav(QStringLiteral("second.wav"), 3.0);
    const HWND caller = StartCaller({QStringLiteral("path ") + second, QStringLiteral("units 1025"),
                                     QStringLiteral("end"), QStringLiteral("bytes 2048 ") + first});
    ASSERT_NE(caller, 0u);
    WriteFileBytes(Path(QStringLiteral("p.ini")), "");
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--profile=") + Path(QStringLiteral("p.ini")),
                                  QStringLiteral("--handle=-") + QString::number(caller)}));
    EXPECT_EQ(Frm->CallerWnd(), caller);
    EXPECT_TRUE(Frm->Button20->isVisible());
    EXPECT_EQ(Frm->Button20->text(), QStringLiteral("Next (PgDn)"));
    EXPECT_TRUE(Frm->AP->DataReady);
    const QByteArray self = QByteArray::number(qulonglong(Frm->Handle()));

    // Next and Prev stop the preview first, which the caller hears each
    // time; the requests and answers in between are these.
    const QByteArray stopped = "msg 0x80E7 wparam 1 lparam 0";
    const auto asked = [&] {
        QList<QByteArray> lines = CallerLog();
        lines.removeAll(stopped);
        return lines;
    };
    const auto waitAsked = [&](int n) { return PumpEventsUntil([&] { return asked().size() >= n; }, 10000); };

    // Next: the request, then the caller's packet loads its file.
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->Button20->click();
    EXPECT_FALSE(Frm->Button20->isEnabled());
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    EXPECT_EQ(Frm->FileName(), second);
    EXPECT_TRUE(Frm->Button20->isEnabled());
    ASSERT_TRUE(WaitForLogLines(3));
    // The stop goes out on the preview state's own worker.
    EXPECT_TRUE(CallerLog().contains(stopped));
    EXPECT_EQ(asked()[0], "msg 0x80D4 wparam 1 lparam " + self);
    EXPECT_EQ(asked()[1], "copydata sent 1");
    EXPECT_EQ(Frm->AP->FileLen, 3 * 8000 * 2 * 4);

    // PgUp, whichever control has the focus: a path of all 1025 units and no
    // 0 unit is taken whole; there is no such file, so the view stays empty
    // and says so.
    QTest::keyClick(Frm->edFilename, Qt::Key_PageUp);
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 2; }, 20000));
    ASSERT_TRUE(waitAsked(4));
    EXPECT_EQ(asked()[2], "msg 0x80D4 wparam -1 lparam " + self);
    EXPECT_EQ(Frm->FileName().size(), 1025);
    EXPECT_FALSE(Frm->AP->DataReady);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("cannot be read")));
    EXPECT_TRUE(Frm->Button21->isEnabled());

    // No track follows: the buttons come back, the file stays.
    const QString before = Frm->FileName();
    Frm->Button20->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->Button20->isEnabled(); }, 10000));
    EXPECT_EQ(Frm->FileName(), before);

    // The preview state goes to the caller, which answers within the limit.
    EXPECT_TRUE(Frm->SendPreviewState(0));
    ASSERT_TRUE(waitAsked(7));
    EXPECT_EQ(asked()[6], "msg 0x80E7 wparam 0 lparam 0");

    // A 2048-byte packet is not a track: nothing loads and the request stays
    // open, so PgDn does nothing until the caller answers.
    Frm->Button20->click();
    ASSERT_TRUE(waitAsked(9));
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(Frm->FileName(), before);
    EXPECT_FALSE(Frm->Button20->isEnabled());
    QTest::keyClick(Frm.get(), Qt::Key_PageDown);
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(asked().size(), 9) << CallerLog().join('|').constData();
}

TEST_F(MainWindowTest, ASaveBeforeTheHandedOverTrackLoadsWritesTheShownValuesIntoTheirOwnFile)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const QString second = Wav(QStringLiteral("second.wav"), 3.0);
    const HWND caller = StartCaller({QStringLiteral("path ") + second});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->SetPointMs(cpStart, 1500);

    // A save in the event-loop pass between the hand-over and its load.
    struct TSaveBeforeLoad : QObject {
        TForm2* F = nullptr;
        int Saves = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == kOwnMessageEventType && Saves == 0) {
                ++Saves;
                F->SaveTrack();
            }
            return false;
        }
    } saver;
    saver.F = Frm.get();
    Frm->installEventFilter(&saver);
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->Button20->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    Frm->removeEventFilter(&saver);
    EXPECT_EQ(saver.Saves, 1);
    EXPECT_EQ(Frm->FileName(), second);

    TPlaylistEntry back;
    ReadTrackInfo(first, back, toAddInfo, nullptr);
    EXPECT_EQ(back.CueIn, 1500);
    back = TPlaylistEntry();
    ReadTrackInfo(second, back, toAddInfo, nullptr);
    EXPECT_EQ(back.CueIn, -1);
    EXPECT_EQ(Frm->PointMs(cpStart), -1);
}

// A caller that stops answering (stopped, not gone) never holds the window:
// the preview states wait for it on their own worker, of those that pile up
// it gets the last, and Next and Prev come back when no track arrives.
TEST_F(MainWindowTest, AHungCallerHoldsNothingAndGetsTheLastPreviewStateWhenItRunsAgain)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const HWND caller = StartCaller({QStringLiteral("none"), QStringLiteral("end")});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    const auto states = [&] {
        QList<QByteArray> lines = CallerLog();
        lines.removeIf([](const QByteArray& l) { return !l.startsWith("msg 0x80E7"); });
        return lines;
    };

    ASSERT_EQ(::kill(pid_t(Caller.processId()), SIGSTOP), 0);
    // Next stops the preview (a "stopped" for the caller) and asks it.
    Frm->Button20->click();
    EXPECT_FALSE(Frm->Button20->isEnabled());
    EXPECT_FALSE(Frm->Edit1->isEnabled());
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->Button20->isEnabled(); }, kNextPrevAnswerMs + 5000));
    EXPECT_EQ(Frm->FileName(), first);
    EXPECT_TRUE(Frm->Edit1->isEnabled()); // the edits come back with the buttons
    // The first of these waits for its time-out; the three behind it shrink
    // to the last.
    for (int state : {1, 0, 1, 0})
        EXPECT_TRUE(Frm->SendPreviewState(state));
    EXPECT_TRUE(Frm->FlushPreviewState(5000));
    ASSERT_EQ(::kill(pid_t(Caller.processId()), SIGCONT), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return states().size() >= 3; }, 10000));
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(states(), (QList<QByteArray>{"msg 0x80E7 wparam 1 lparam 0", "msg 0x80E7 wparam 1 lparam 0",
                                           "msg 0x80E7 wparam 0 lparam 0"}))
        << CallerLog().join('|').constData();
}

TEST_F(MainWindowTest, MessagesFromAnyOtherProgramThanTheCallerAreIgnored)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const QString other = Wav(QStringLiteral("other.wav"));
    const HWND caller = StartCaller({QStringLiteral("none")});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=") + QString::number(caller)}));
    Frm->Button20->click();
    ASSERT_TRUE(WaitForLogLines(1));
    ASSERT_FALSE(Frm->Button20->isEnabled());

    const QString self = QString::number(Frm->Handle());
    EXPECT_EQ(RunOnce({QStringLiteral("--send-to"), self, QStringLiteral("--path"), other}), 0);
    EXPECT_EQ(RunOnce({QStringLiteral("--post-to"), self, QStringLiteral("--msg"), QStringLiteral("0x80E4")}), 0);
    PumpEventsUntil([] { return false; }, 500);
    EXPECT_EQ(Frm->FileName(), first);
    EXPECT_FALSE(Frm->Button20->isEnabled());
}

TEST_F(MainWindowTest, ASaveThatStopsTheReadersLeavesTheTrackThatStaysWithItsWaveform)
{
    const QString first = Wav(QStringLiteral("long.wav"), 240.0);
    const HWND caller = StartCaller({QStringLiteral("end")});
    Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), first,
                                               QStringLiteral("--handle=-") + QString::number(caller)});
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->WaveformGeneration() >= 1; }, 10000));
    ParamsChanged = true;
    // Next saves, which stops the readers; the caller has no further track.
    Frm->Button20->click();
    ASSERT_TRUE(WaitForLogLines(2));
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 30000));
    EXPECT_TRUE(Frm->AP->DataReady);
    EXPECT_EQ(Frm->FileName(), first);
    // Next comes back with the caller's answer, which may reach the window
    // after the waveform on a slow machine.
    EXPECT_TRUE(PumpEventsUntil([&] { return Frm->Button20->isEnabled(); }, 10000));
}

TEST_F(MainWindowTest, WithoutACallerNextAndPrevAreHiddenAndTheKeysAskNobody)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const QString longProfile = Path(QStringLiteral("p")) + QString(600, QLatin1Char('x'));
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--profile=") + longProfile, QStringLiteral("--handle=abc")}));
    EXPECT_EQ(Frm->CallerWnd(), 0u);
    EXPECT_FALSE(Frm->Button20->isVisible());
    EXPECT_FALSE(Frm->Button21->isVisible());
    EXPECT_EQ(CurrentProfileFile, longProfile.left(500));
    EXPECT_FALSE(Frm->SendPreviewState(1));
    QTest::keyClick(Frm.get(), Qt::Key_PageDown);
    EXPECT_TRUE(Frm->Button20->isEnabled());
    EXPECT_EQ(Frm->FileName(), first);
    EXPECT_EQ(Frm->windowTitle(), QStringLiteral("Sonvero Clipvane - [first.wav]"));
    // The window's own preview controller exists from its creation on.
    EXPECT_NE(Frm->Playback(), nullptr);
}

TEST_F(MainWindowTest, ZoomFitsTheTrackAndStaysBetweenItsLimits)
{
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"), 20.0)}));
    const int view = Frm->ScrollBox1->viewport()->width();
    ASSERT_GT(view, 100);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, view / 20.0);
    EXPECT_EQ(Frm->AP->width(), int(20.0 * view / 20.0));

    Frm->ZoomStep(0, false);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, view / 20.0 * 1.05);
    EXPECT_EQ(Frm->AP->width(), int(20.0 * PixelsPerSecond));
    // With the cursor in view it keeps its place on the screen.
    Frm->AP->SetCursorPos(Frm->AP->FileLen / 2);
    QScrollBar* bar = Frm->ScrollBox1->horizontalScrollBar();
    bar->setValue(bar->maximum());
    const int column = Frm->AP->GetCursorPosPx() - bar->value();
    ASSERT_GE(column, 0);
    Frm->ZoomStep(0, false);
    EXPECT_NEAR(Frm->AP->GetCursorPosPx() - bar->value(), column, 1);
    Frm->ZoomStep(0, true);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, 1600.0); // a 32,000-pixel waveform
    Frm->ZoomStep(0, false);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, 1600.0);
    EXPECT_EQ(Frm->AP->width(), 32000);
    Frm->ZoomStep(1, true);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, view / 20.0);
    for (int i = 0; i < 400; ++i)
        Frm->ZoomStep(1, false);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, 0.01);
    // A resize of the window fits the track again.
    Frm->resize(Frm->width() + 40, Frm->height());
    PumpEventsUntil([&] { return PixelsPerSecond > 1; }, 3000);
    EXPECT_DOUBLE_EQ(PixelsPerSecond, Frm->ScrollBox1->viewport()->width() / 20.0);
}

// Space plays from the waveform: a zoom, whichever way, leaves the focus
// where it was.
TEST_F(MainWindowTest, ZoomingKeepsTheKeyboardFocus)
{
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"), 20.0)}));
    Frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    const auto wheel = [&] {
        const QPointF at(10, Frm->AP->height() / 2);
        QWheelEvent e(at, Frm->AP->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(Frm->AP, &e);
    };
    const struct {
        const char* Way;
        std::function<void()> Zoom;
    } ways[] = {
        {"wheel", wheel},
        {"Ctrl+Plus", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus, Qt::ControlModifier); }},
        {"Ctrl+Minus", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Minus, Qt::ControlModifier); }},
        {"zoom in button", [&] { QTest::mouseClick(Frm->btnZoomIn, Qt::LeftButton); }},
        {"zoom out button", [&] { QTest::mouseClick(Frm->btnZoomOut, Qt::LeftButton); }},
    };
    for (QWidget* focus : {static_cast<QWidget*>(Frm->AP), static_cast<QWidget*>(Frm->Edit1)}) {
        for (const auto& way : ways) {
            focus->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), focus);
            const double before = PixelsPerSecond;
            way.Zoom();
            EXPECT_NE(PixelsPerSecond, before) << way.Way;
            EXPECT_EQ(QApplication::focusWidget(), focus) << way.Way << " from " << qPrintable(focus->objectName());
        }
    }
}

// At the size it opens with, every control is usable and every caption
// whole, also once the length labels show.
TEST_F(MainWindowTest, TheDefaultSizeShowsEveryControlWhole)
{
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"), 20.0)}));
    ASSERT_EQ(Frm->size(), QSize(980, 600));
    EXPECT_GE(Frm->TagsList1->height(), Frm->TagsList1->sizeHint().height());
    for (QPushButton* b : Frm->TagsList1->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(Frm->TagsList1)) {
            EXPECT_GT(b->height(), 0) << qPrintable(b->text());
        }
    }
    Frm->SetPointMs(cpStart, 1000);
    Frm->SetPointMs(cpFadeIn, 3000);
    Frm->SetPointMs(cpFadeOut, 15000);
    Frm->SetPointMs(cpMix, 16000);
    Frm->SetPointMs(cpEnd, 19000);
    Frm->SetPointMs(cpHookIn, 4000);
    Frm->SetPointMs(cpHookOut, 6000);
    PumpEventsUntil([] { return false; }, 200);
    ASSERT_TRUE(Frm->PointRows[cpFadeOut].LengthLabel->isVisible());
    if (const char* dir = getenv("CV_SCREENSHOT_DIR"))
        Frm->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/clipvane_default_size.png"));
    for (const auto& row : Frm->PointRows)
        EXPECT_GE(row.Check->width(), row.Check->sizeHint().width()) << qPrintable(row.Check->text());
}

TEST_F(MainWindowTest, AFileThatCannotBeReadShowsNoInformationAndNoTimes)
{
    const QString bad = Path(QStringLiteral("bad.mp3"));
    WriteFileBytes(bad, QByteArray(4096, 'x'));
    ASSERT_NO_FATAL_FAILURE(Open({bad}));
    EXPECT_FALSE(Frm->AP->DataReady);
    EXPECT_TRUE(Frm->edInfo->text().isEmpty()) << qPrintable(Frm->edInfo->text());
    const QImage ruler = Frm->pbTimescale->grab().toImage();
    const QRgb background = ruler.pixel(0, ruler.height() - 1);
    int drawn = 0;
    for (int y = 0; y < ruler.height(); ++y)
        for (int x = 0; x < ruler.width(); ++x)
            drawn += ruler.pixel(x, y) != background;
    EXPECT_EQ(drawn, 0);
}

// A comment of one long line does not hold the window back: a bounded part
// shows, read-only, and the save of another field writes the comment whole.
TEST_F(MainWindowTest, ALongOneLineCommentShowsABoundedPartAndIsSavedWhole)
{
    const QString file = Wav(QStringLiteral("first.wav"));
    TPlaylistEntry e;
    ReadTrackInfo(file, e, toAddInfo, nullptr);
    const QString comment = QStringLiteral("0123456789").repeated(10000);
    e.Comment = comment;
    ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfo) & trTag);
    ASSERT_NO_FATAL_FAILURE(Open({file}));
    EXPECT_LT(Frm->Memo1->toPlainText().size(), comment.size() / 10);
    EXPECT_TRUE(Frm->Memo1->isReadOnly());
    Frm->Edit1->setFocus();
    QTest::keyClicks(Frm->Edit1, QStringLiteral("Long note"));
    Frm->Button2->click();
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Title, QStringLiteral("Long note"));
    EXPECT_EQ(back.Comment.size(), comment.size());
    EXPECT_TRUE(back.Comment == comment);
}

// The tag library's writes wait on a share that stops answering, before
// they begin or once they have changed the file.
svtest::TStuckShare gSaveShare;
std::atomic<bool> gSaveStallAfterWrite{false};

TProgressFrm* ShownProgressWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TProgressFrm*>(top); p && p->isVisible())
            return p;
    return nullptr;
}

// OK while the file's share does not answer: the window keeps answering,
// a progress window with Cancel opens, and its Cancel drops a save that has
// not changed the file (the window stays with the edit), or says that a
// save that has changed it goes on (it ends, and the window closes).
TEST_F(MainWindowTest, ASaveOnAStalledShareRunsBehindAProgressWindowThatCancels)
{
    for (const bool afterWrite : {false, true}) {
        SCOPED_TRACE(afterWrite ? "stuck after the tags were written" : "stuck before the tag write");
        Sink.Boxes.clear();
        gSaveShare.Reset();
        gSaveStallAfterWrite = afterWrite;
        const QString file = Wav(afterWrite ? QStringLiteral("after.wav") : QStringLiteral("before.wav"));
        TPlaylistEntry e;
        ReadTrackInfo(file, e, toAddInfo, nullptr);
        e.Title = QStringLiteral("Old title");
        ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfo) & trTag);
        ASSERT_NO_FATAL_FAILURE(Open({file}));
        Sink.Boxes.clear(); // the preview device's
        SetTrackInfoTaggerFactory(
            [] { return std::make_unique<svtest::TStallingTagger>(gSaveShare, gSaveStallAfterWrite); });
        Frm->Edit1->setFocus();
        Frm->Edit1->selectAll();
        QTest::keyClicks(Frm->Edit1, QStringLiteral("New title"));

        int step = 0;
        int ticksWhileStuck = 0;
        QElapsedTimer since;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (step == 0 && gSaveShare.Entered() > 0) {
                ++ticksWhileStuck;
                TProgressFrm* progress = ShownProgressWindow();
                if (!progress || !progress->btCancel->isVisible())
                    return;
                progress->btCancel->click();
                since.start();
                step = 1;
            } else if (step == 1) {
                const bool told = !Sink.Boxes.isEmpty();
                if ((!afterWrite && since.elapsed() > 300) || told || since.elapsed() > 20000) {
                    gSaveShare.Release();
                    step = 2;
                }
            }
        });
        user.start(20);
        Frm->Button2->click(); // OK
        user.stop();
        SetTrackInfoTaggerFactory(nullptr);
        ASSERT_EQ(step, 2);
        EXPECT_GT(ticksWhileStuck, 0);
        EXPECT_EQ(ShownProgressWindow(), nullptr);
        TPlaylistEntry back;
        ReadTrackInfo(file, back, toAddInfo, nullptr);
        if (afterWrite) {
            EXPECT_EQ(back.Title, QStringLiteral("New title"));
            ASSERT_EQ(Sink.Boxes.size(), 1);
            EXPECT_EQ(Sink.Boxes[0].Text, SaveGoesOnText(file));
            EXPECT_TRUE(PumpEventsUntil([&] { return !Frm->isVisible(); }, 5000));
        } else {
            EXPECT_EQ(back.Title, QStringLiteral("Old title"));
            EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Shown().join('|').toStdString();
            EXPECT_TRUE(Frm->isVisible());
            EXPECT_EQ(Frm->Edit1->text(), QStringLiteral("New title"));
            EXPECT_TRUE(TagsChanged);
        }
        Frm->close();
        Frm.reset();
    }
}

// The same on a real share that stops answering while the user presses OK:
// the window keeps handling its events, and Cancel drops the save.
TEST_F(MainWindowTest, ASaveOnAShareThatStopsAnsweringIsDroppedByItsCancel)
{
    QDir().mkpath(Path(QStringLiteral("src")));
    QDir().mkpath(Path(QStringLiteral("mnt")));
    svtest::TBindfsShare share;
    if (!share.Mount(Path(QStringLiteral("src")), Path(QStringLiteral("mnt"))))
        GTEST_SKIP() << share.WhyNot().toStdString();
    const QString file = Wav(QStringLiteral("mnt/track.wav"));
    ASSERT_NO_FATAL_FAILURE(Open({file}));
    Sink.Boxes.clear();
    Frm->Edit1->setFocus();
    QTest::keyClicks(Frm->Edit1, QStringLiteral("New title"));

    share.Stop();
    int step = 0;
    QElapsedTimer since;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (step == 0) {
            TProgressFrm* progress = ShownProgressWindow();
            if (!progress || !progress->btCancel->isVisible() || !svtest::HasThreadWaitingOnShare())
                return;
            progress->btCancel->click();
            since.start();
            step = 1;
        } else if (step == 1 && since.elapsed() > 300) {
            share.Continue();
            step = 2;
        }
    });
    user.start(20);
    Frm->Button2->click(); // OK
    user.stop();
    share.Continue();
    ASSERT_EQ(step, 2);
    EXPECT_TRUE(Frm->isVisible());
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Shown().join('|').toStdString();
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_NE(back.Title, QStringLiteral("New title"));
    Frm->close();
    Frm.reset();
}

// Every control a screen reader reaches has a name; the repeated buttons
// are named by their row; the waveform says where its cursor is, the volume
// is a slider; Tab goes row by row.
TEST_F(MainWindowTest, AScreenReaderCanNameEveryControl)
{
    // The custom fields show too, and the lists hold values, which must not
    // stand for their names.
    WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"), "Mood\nEnergy\n");
    const QString file = Wav(QStringLiteral("first.wav"), 20.0);
    TPlaylistEntry e;
    ReadTrackInfo(file, e, toAddInfo, nullptr);
    e.Rating = 3;
    e.Gender = 1;
    e.Language = QStringLiteral("English");
    ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfoOnly) & trAdd);
    ASSERT_NO_FATAL_FAILURE(Open({file}));
    Frm->cbGenre->setEditText(QStringLiteral("Pop"));
    Frm->cbFiletypeId->setCurrentIndex(1);
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->CustomFieldCount() == 2; }));
    EXPECT_EQ(svtest::SpokenNameFaultsOnEveryPage(Frm.get()), QStringList());

    const auto name = [](QWidget* w) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i ? i->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name(Frm->PointRows[cpStart].SetButton), QStringLiteral("Set Start"));
    EXPECT_EQ(name(Frm->PointRows[cpIntro].TestButton), QStringLiteral("Test Intro"));
    EXPECT_EQ(name(Frm->btnTest), QStringLiteral("Test Waveform"));
    EXPECT_EQ(name(Frm->PointRows[cpMixStart].Edit), QStringLiteral("Mix Start"));
    EXPECT_EQ(name(Frm->cbLanguage), QStringLiteral("Language"));
    EXPECT_EQ(name(Frm->ComboBox2), QStringLiteral("Rating"));
    EXPECT_EQ(name(Frm->ComboBox3), QStringLiteral("Gender"));
    EXPECT_EQ(name(Frm->cbGenre), QStringLiteral("Genre"));
    EXPECT_EQ(name(Frm->cbGenre->lineEdit()), QStringLiteral("Genre"));
    EXPECT_EQ(name(Frm->cbLanguage->lineEdit()), QStringLiteral("Language"));
    EXPECT_EQ(name(Frm->cbFiletypeId), QStringLiteral("File Type"));
    EXPECT_EQ(name(Frm->btnDetectBPM), QStringLiteral("Detect BPM"));
    EXPECT_EQ(name(Frm->btnNormalize), QStringLiteral("Detect Playback level"));
    EXPECT_EQ(name(Frm->TagsList1->AddButton()), QStringLiteral("Choose tags"));
    EXPECT_EQ(name(Frm->Edit5), QStringLiteral("BPM"));
    EXPECT_EQ(name(Frm->tbLevel), QStringLiteral("Playback level"));
    EXPECT_EQ(name(Frm->edCF[1]), QStringLiteral("Energy"));

    // The waveform's value is the cursor's time, in the value interface
    // that AT-SPI reads (seconds) and as text.
    QAccessibleInterface* wave = QAccessible::queryAccessibleInterface(Frm->AP);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->role(), QAccessible::Slider);
    Frm->AP->SetCursorPos(Frm->AP->BytesInSecond * 12 + Frm->AP->BytesInSecond / 2);
    EXPECT_EQ(wave->text(QAccessible::Value), QStringLiteral("00:12.5"));
    ASSERT_NE(wave->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(wave->valueInterface()->currentValue().toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(wave->valueInterface()->maximumValue().toDouble(), 20.0);
    wave->valueInterface()->setCurrentValue(3.0);
    EXPECT_EQ(Frm->AP->CursorPos(), Frm->AP->BytesInSecond * 3);

    QAccessibleInterface* volume = QAccessible::queryAccessibleInterface(Frm->tbVol);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->role(), QAccessible::Slider);
    EXPECT_EQ(volume->text(QAccessible::Name), QStringLiteral("Preview volume"));
    ASSERT_NE(volume->valueInterface(), nullptr);
    volume->valueInterface()->setCurrentValue(500);
    EXPECT_EQ(Frm->tbVol->Position(), 500);
    EXPECT_EQ(volume->valueInterface()->maximumValue().toInt(), 999);

    // Tab, pressed from the waveform on, reaches its Test and Stop, then
    // the rows' controls row by row: check box, edit, Set, Test.
    Frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    QList<QWidget*> rows = {Frm->btnTest, Frm->btnStop};
    QStringList rowNames = {Frm->btnTest->objectName(), Frm->btnStop->objectName()};
    for (const auto& row : Frm->PointRows) {
        rows << row.Check << row.Edit << row.SetButton << row.TestButton;
        rowNames << row.Check->objectName() << row.Edit->objectName() << row.SetButton->objectName()
                 << row.TestButton->objectName();
    }
    Frm->AP->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 200 && reached.size() < rows.size(); ++i) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        // A spin box's own edit has the focus for it.
        if (!rows.contains(w) && w->parentWidget() && w->parentWidget()->focusProxy() == w)
            w = w->parentWidget();
        if (rows.contains(w) && !reached.contains(w->objectName()))
            reached << w->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, rowNames);
}

// The window's dialogs, as the user opens them, name their controls too.
TEST_F(MainWindowTest, AScreenReaderCanNameEveryControlOfTheDialogs)
{
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"))}));
    const auto name = [](QWidget* w) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i ? i->text(QAccessible::Name) : QString();
    };
    // Lists that show a month and a day are still named by their labels.
    SeasonStart = QStringLiteral("2000-02-29");
    SeasonEnd = QStringLiteral("2000-04-30");
    TDatesFrm dates(Frm.get());
    TNormalizeFrm normalize(Frm.get());
    TVoiceInsertFrm voiceInsert(Frm.get());
    TQueryListFrm list(Frm.get());
    list.setWindowTitle(QStringLiteral("Genre list"));
    for (QDialog* dialog : std::initializer_list<QDialog*>{&dates, &normalize, &voiceInsert, &list}) {
        dialog->show();
        EXPECT_EQ(svtest::SpokenNameFaultsOnEveryPage(dialog), QStringList()) << qPrintable(dialog->objectName());
        dialog->hide();
    }
    // The list editors and the tag windows, as the window opens them: the
    // picker of the chips' button, and the new-tag and edit-tag window of
    // the picker.
    for (const char* button : {"cbGenreList", "cbLanguageList"}) {
        auto* dots = Frm->findChild<QPushButton*>(QLatin1String(button));
        ASSERT_NE(dots, nullptr) << button;
        EXPECT_EQ(svtest::ModalSpokenNameFaults<TQueryListFrm>([dots] { dots->click(); }), QStringList()) << button;
    }
    TSVTags::SaveSVTrackTags(GetTagsListFile(), {{QStringLiteral("Rock"), clRed}, {QStringLiteral("Chill"), clBlue}});
    Frm->TagsList1->SetTagsFN(GetTagsListFile());
    QStringList tagFaults;
    tagFaults << svtest::ModalSpokenNameFaults<TTagListEditFrm>(
        [&] { Frm->TagsList1->AddButton()->click(); },
        [&](TTagListEditFrm* picker) {
            tagFaults << svtest::ModalSpokenNameFaults<TEditTagFrm>([picker] { picker->btAdd->click(); });
            picker->LV->setCurrentRow(0);
            tagFaults << svtest::ModalSpokenNameFaults<TEditTagFrm>([picker] { picker->btEdit->click(); });
        });
    EXPECT_EQ(tagFaults, QStringList());
    EXPECT_EQ(name(dates.cbStartMonth), QStringLiteral("Start date month"));
    EXPECT_EQ(name(dates.cbEndDay), QStringLiteral("End date day"));
    EXPECT_EQ(name(normalize.edTarget), QStringLiteral("Target level"));
    EXPECT_EQ(name(voiceInsert.seProbability), QStringLiteral("Probability"));
    EXPECT_EQ(name(voiceInsert.tbLevel), QStringLiteral("Playback level"));
    EXPECT_EQ(name(voiceInsert.dtExpires), QStringLiteral("Do not play after"));
    EXPECT_EQ(name(voiceInsert.btnBrowse), QStringLiteral("Voice insert ..."));
    EXPECT_EQ(name(list.Memo1), QStringLiteral("Genre list"));
}

TEST_F(MainWindowTest, StylesSetTheirColoursAndUnknownNamesBecomeTheSystemStyle)
{
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"))}));
    Frm->ApplyStyle(QStringLiteral("carbon"));
    EXPECT_EQ(ClipvaneIni->Style, QStringLiteral("carbon"));
    EXPECT_EQ(Frm->AP->ColorBack, TColor(0x1E1E1E));
    EXPECT_EQ(Frm->AP->ColorLine, TColor(0x646405));
    EXPECT_EQ(Frm->AP->ColorCursor, TColor(0xAAAAAA));
    Frm->ApplyStyle(QStringLiteral("Amethyst Kamri"));
    EXPECT_EQ(Frm->AP->ColorBack, TColor(0xF0E6E6));
    Frm->ApplyStyle(QStringLiteral("No Such Style"));
    EXPECT_EQ(ClipvaneIni->Style, QStringLiteral("Windows"));
    EXPECT_EQ(Frm->AP->ColorBack, TColor(0xF8F8F8));
    EXPECT_EQ(Frm->AP->ColorLine, TColor(0x6D7104));
}

TEST_F(MainWindowTest, TheVolumeSliderKeepsThePreviewVolume)
{
    ClipvaneIni->CVVolume = 100;
    ASSERT_NO_FATAL_FAILURE(Open({Wav(QStringLiteral("first.wav"))}));
    EXPECT_EQ(Frm->tbVol->Position(), 999);
    EXPECT_EQ(ClipvaneIni->CVVolume, 99); // a stored 100 comes back as 99
    EXPECT_EQ(PreviewVolume, 99);
    Frm->tbVol->SetPosition(456);
    EXPECT_EQ(ClipvaneIni->CVVolume, 45);
    EXPECT_EQ(PreviewVolume, 45);
}

// The warning about a preview device that does not open comes once the
// window's event loop runs, and whenever the tests would refuse to play:
// an unplugged device is such a one.
TEST_F(MainWindowTest, AMissingPreviewDeviceIsReportedOnceTheEventLoopRuns)
{
    MissingDevice(SystemIni->GetOutputDevice()->GetItem(2));
    ASSERT_TRUE(TPreviewTests::PreviewDeviceReady());
    const auto warnings = [&] {
        return std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(),
                             [](const svtest::TRecordedBox& b) { return b.Caption == QStringLiteral("Preview device"); });
    };
    Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), Wav(QStringLiteral("first.wav"))});
    EXPECT_EQ(warnings(), 0);
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    ASSERT_EQ(warnings(), 1);
    EXPECT_TRUE(Sink.Saw(QStringLiteral(" Code: ")));
}

using cvtest::ProgramTest;

// The end of the desktop session ends the program, which writes its settings.
TEST_F(ProgramTest, TheProgramStartsFromItsFolderAndWritesItsSettingsAtTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartStaged(false));
    ::kill(pid_t(Program.processId()), SIGTERM);
    ASSERT_TRUE(Program.waitForFinished(20000));
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program.exitCode(), 0) << Program.readAllStandardError().constData();

    // Every key; the stored 100 comes back as 99, the style as the system's.
    EXPECT_EQ(ReadFileBytes(Data + QStringLiteral("clipvane.ini")), QByteArray("object TClipvaneIni\n"
                                                                              "  CVVolume = 99\n"
                                                                              "  Style = 'Windows'\n"
                                                                              "  LeftSize = 219\n"
                                                                              "  NormalizeTarget = -9.000000000000000000\n"
                                                                              "  NormalizeNoAsk = False\n"
                                                                              "end\n"));
    EXPECT_TRUE(QFile::exists(Data + QStringLiteral("clipvane.ini.bak")));
    EXPECT_TRUE(ReadFileBytes(Data + QStringLiteral("windowpos.ini")).contains("Clipvane"));
}

// The warning about a preview device that does not open waits for an
// answer; the end of the session does not.
TEST_F(ProgramTest, TheEndOfTheSessionEndsTheProgramWhileABoxWaits)
{
    ASSERT_NO_FATAL_FAILURE(StartStaged(true));
    // The box comes up once the event loop runs.
    PumpEventsUntil([] { return false; }, 1500);
    ASSERT_EQ(Program.state(), QProcess::Running);
    ::kill(pid_t(Program.processId()), SIGTERM);
    ASSERT_TRUE(Program.waitForFinished(10000)) << "still running 10 s after SIGTERM";
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program.exitCode(), 0) << Program.readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(Data + QStringLiteral("clipvane.ini")));
}

} // namespace
