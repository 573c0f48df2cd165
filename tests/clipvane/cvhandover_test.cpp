// The window and its caller as the user meets them: the preview state the
// caller is left with, a track handed over while a dialog or a preview of
// the shown track is open, and a track that takes no edits while the next
// one is on its way.

#include "tests/clipvane/cv_windowfixture.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_previewsink.h"

#include "Common/audio/audio_main.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_editorlink.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_handoff.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/frm_editvi.h"
#include "clipvane/forms/frmdates.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {

using cvtest::MainWindowTest;
using svtest::PumpEventsUntil;

const QByteArray kStarted = "msg 0x80E7 wparam 0 lparam 0";
const QByteArray kStopped = "msg 0x80E7 wparam 1 lparam 0";

class HandOverTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        MainWindowTest::TearDown();
        SetSoundDeviceEnumerator(nullptr);
    }

    // Output role 2 plays into a WAV sink of the audio layer, so tests play.
    void PreviewToSink()
    {
        SetSoundDeviceEnumerator(LayerSoundDevices());
        const QString wav = Path(QStringLiteral("role2.wav"));
        svaudio::AddSinkDevice(svaudio::SINK_WAV, wav);
        svtest::RouteRoleTwoToWavSink(*SystemIni, wav, 8000);
    }

    // A track whose additional information holds a season, a voice insert
    // and a Start point of its own.
    QString Track(const QString& name, const QString& seasonStart, int cueIn, double seconds = 3.0)
    {
        const QString path = Wav(name, seconds);
        TPlaylistEntry e;
        ReadTrackInfo(path, e, toAddInfo, nullptr);
        e.StartDate = seasonStart;
        e.EndDate = QStringLiteral("2000-12-24");
        e.VoiceInsParams = name + QStringLiteral("|0|100|0.0|0|0.00000000");
        e.CueIn = cueIn;
        EXPECT_TRUE(WriteTrackInfo(path, e, toAddInfoOnly) & trAdd);
        return path;
    }

    static TPlaylistEntry Stored(const QString& path)
    {
        TPlaylistEntry e;
        ReadTrackInfo(path, e, toAddInfo, nullptr);
        return e;
    }

    QList<QByteArray> States() const
    {
        QList<QByteArray> lines = CallerLog();
        lines.removeIf([](const QByteArray& l) { return !l.startsWith("msg 0x80E7"); });
        return lines;
    }

    // Runs every 50 ms until it answers true or owner goes.
    static void Every50Ms(QObject* owner, std::function<bool()> step)
    {
        auto* timer = new QTimer(owner);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
            if (step()) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }
};

// A caller that takes "started" late (it mutes its player meanwhile) still
// hears the "stopped" of the stop and of the close after it, last.
TEST_F(HandOverTest, TheCallerIsLeftWithStoppedAfterAStartedItTookLate)
{
    PreviewToSink();
    const QString first = Wav(QStringLiteral("first.wav"), 4.0);
    const HWND caller = StartCaller({}, {QStringLiteral("--slow-start-ms"), QStringLiteral("1500")});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->btnTest->click();
    ASSERT_TRUE(Frm->PreviewPlaying());
    Frm->btnStop->click();
    Frm->close();
    Frm.reset();
    ASSERT_TRUE(PumpEventsUntil([&] { return States().size() >= 3; }, 10000)) << CallerLog().join('|').constData();
    PumpEventsUntil([] { return false; }, 300);
    const QList<QByteArray> states = States();
    EXPECT_EQ(states[1], kStarted);
    EXPECT_EQ(states.last(), kStopped) << CallerLog().join('|').constData();
}

// The caller answers Next after 2 s; the dates dialog, opened at once, is
// accepted after that: the new track keeps its own season.
TEST_F(HandOverTest, TheDatesOfTheTrackBeforeNextNeverGoToTheNextTrack)
{
    QObject steps; // the timer below ends with the test
    const QString first = Track(QStringLiteral("first.wav"), QStringLiteral("2000-01-10"), 500);
    const QString second = Track(QStringLiteral("second.wav"), QStringLiteral("2000-03-01"), 700);
    const HWND caller = StartCaller({QStringLiteral("after 2000 path ") + second});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->Button20->click();
    QTimer::singleShot(0, Frm.get(), [&] { Frm->btnDates->click(); });
    QElapsedTimer since;
    since.start();
    bool accepted = false;
    Every50Ms(&steps, [&] {
        auto* dates = qobject_cast<TDatesFrm*>(QApplication::activeModalWidget());
        if (since.elapsed() > 6000)
            return true;
        if (!dates || (Frm->FileName() != second && since.elapsed() < 3500))
            return false;
        dates->cbStartMonth->setCurrentIndex(7);
        dates->cbStartDay->setCurrentIndex(15);
        dates->accept();
        accepted = true;
        return true;
    });
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1 && !QApplication::activeModalWidget(); }, 20000));
    PumpEventsUntil([&] { return since.elapsed() > 4000; }, 5000);
    EXPECT_EQ(Frm->FileName(), second);
    Frm->Button2->click(); // OK
    EXPECT_EQ(Stored(second).StartDate, QStringLiteral("2000-03-01")) << "dialog accepted: " << accepted;
    EXPECT_EQ(Stored(first).StartDate, QStringLiteral("2000-01-10"));
}

// A caller of this process, whose window answers on a thread of its own
// (the window's preview states are sent to it from a worker and must not
// wait for the test's thread).
class TThreadCaller {
public:
    TThreadCaller()
    {
        FThread.start();
        FContext.moveToThread(&FThread);
        CallInThread(&FContext, [this] {
            FWnd = std::make_unique<TMsgWindow>(QStringLiteral("TTestCaller"),
                                                [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        });
    }
    ~TThreadCaller()
    {
        CallInThread(&FContext, [this] { FWnd.reset(); });
        FThread.quit();
        FThread.wait();
    }
    HWND Handle() const { return FWnd->Handle(); }

private:
    QThread FThread;
    QObject FContext;
    std::unique_ptr<TMsgWindow> FWnd;
};

// Whatever dialog of the shown track is open when the caller hands over a
// track, the track waits for it, and its answer stays with the track it was
// given for.
TEST_F(HandOverTest, AHandedOverTrackWaitsForTheOpenDialogWhoseAnswerStaysWithItsTrack)
{
    QObject steps; // the timers below end with the test
    TThreadCaller caller;
    TWidgetMessageBoxSink boxes;
    const struct {
        const char* Dialog;
        std::function<void(TForm2&)> Open;
        std::function<bool(QWidget*)> Answer; // false: not this dialog (yet)
    } cases[] = {
        {"dates",
         [](TForm2& f) { f.btnDates->click(); },
         [](QWidget* w) {
             auto* d = qobject_cast<TDatesFrm*>(w);
             if (!d)
                 return false;
             d->cbStartMonth->setCurrentIndex(7);
             d->accept();
             return true;
         }},
        {"voice insert",
         [](TForm2& f) { f.btnVoiceInsert->click(); },
         [](QWidget* w) {
             auto* d = qobject_cast<TVoiceInsertFrm*>(w);
             if (!d)
                 return false;
             d->edPath->setText(QStringLiteral("/voices/other.wav"));
             d->accept();
             return true;
         }},
        {"delete additional info",
         [](TForm2& f) { f.CheckBox1->click(); },
         [](QWidget* w) {
             auto* box = qobject_cast<QMessageBox*>(w);
             if (!box || !box->button(QMessageBox::Yes))
                 return false;
             box->button(QMessageBox::Yes)->click();
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dialog);
        const QString tag = QString::fromLatin1(c.Dialog).left(3);
        const QString first = Track(tag + QStringLiteral("1.wav"), QStringLiteral("2000-01-10"), 500);
        const QString second = Track(tag + QStringLiteral("2.wav"), QStringLiteral("2000-03-01"), 700);
        const TPlaylistEntry before = Stored(second);
        ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller.Handle())}));
        TMessageBoxSink* previous = SetMessageBoxSink(&boxes);
        QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
        QTimer::singleShot(0, Frm.get(), [&] { c.Open(*Frm); });
        QElapsedTimer since;
        since.start();
        bool handedOver = false, answered = false, asked = false;
        QString shownWhileOpen;
        Every50Ms(&steps, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!handedOver && modal && since.elapsed() > 300) {
                QByteArray packet;
                BuildTrackPacket(second, packet);
                LRESULT r = 0;
                EXPECT_TRUE(SendCopyData(Frm->Handle(), caller.Handle(), kTrackPacketKind, packet, 1000, &r));
                handedOver = true;
            }
            if (!answered && handedOver && since.elapsed() > 1500 && modal) {
                shownWhileOpen = Frm->FileName();
                answered = c.Answer(modal);
            } else if (answered && modal) {
                // An answer that changed the shown track: the next one asks
                // before it replaces it, and loads with No.
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (box && box->text().contains(QStringLiteral("The next track has arrived")) &&
                    box->button(QMessageBox::No)) {
                    box->button(QMessageBox::No)->click();
                    asked = true;
                }
            }
            return asked || since.elapsed() > 8000;
        });
        ASSERT_TRUE(PumpEventsUntil([&] { return answered && shown.count() >= 1; }, 20000));
        SetMessageBoxSink(previous);
        EXPECT_EQ(shownWhileOpen, first) << "the track waits for the dialog";
        EXPECT_EQ(Frm->FileName(), second);
        EXPECT_EQ(Frm->VoiceInsertParams(), before.VoiceInsParams);
        EXPECT_FALSE(Frm->CheckBox1->isChecked());
        Frm->Button2->click(); // OK
        const TPlaylistEntry after = Stored(second);
        EXPECT_EQ(after.StartDate, before.StartDate);
        EXPECT_EQ(after.VoiceInsParams, before.VoiceInsParams);
        EXPECT_EQ(after.CueIn, 700);
        Frm.reset();
    }
}

// A preview of the shown track stops when the next one loads: its cursor
// does not run on over the new waveform, and the caller hears the stop.
TEST_F(HandOverTest, ALoadStopsThePreviewOfTheTrackBefore)
{
    PreviewToSink();
    const QString first = Wav(QStringLiteral("first.wav"), 8.0);
    const QString second = Wav(QStringLiteral("second.wav"), 3.0);
    const HWND caller = StartCaller({QStringLiteral("path ") + second});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->btnTest->click();
    ASSERT_TRUE(Frm->PreviewPlaying());
    // The caller hands the track over unasked (another pick in its list),
    // here as its answer to a request that is not the window's own.
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    PostMessage(caller, WM_NEXTPREVREQUEST, 1, LPARAM(Frm->Handle()));
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    EXPECT_EQ(Frm->FileName(), second);
    EXPECT_FALSE(Frm->PreviewPlaying());
    EXPECT_EQ(Frm->AP->CursorPos(), 0);
    ASSERT_TRUE(Frm->FlushPreviewState(5000));
    ASSERT_TRUE(PumpEventsUntil([&] { return !States().isEmpty() && States().last() == kStopped; }, 5000))
        << CallerLog().join('|').constData();
}

// PgDn asks for the next track; until it comes (or the caller says there is
// none) the track's controls take no edits, and the status line says why.
TEST_F(HandOverTest, TheTrackTakesNoEditsWhileNextWaitsForTheCallersAnswer)
{
    const QString first = Track(QStringLiteral("first.wav"), QStringLiteral("2000-01-10"), 500);
    const QString second = Track(QStringLiteral("second.wav"), QStringLiteral("2000-03-01"), 700);
    const HWND caller =
        StartCaller({QStringLiteral("after 3000 path ") + second, QStringLiteral("after 1500 end")});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    EXPECT_TRUE(Frm->lbStatus->text().isEmpty());
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);

    Frm->Edit1->setFocus();
    QTest::keyClick(Frm->Edit1, Qt::Key_PageDown);
    EXPECT_FALSE(Frm->lbStatus->text().isEmpty());
    QTest::keyClicks(Frm->Edit1, QStringLiteral("typed"));
    QTest::keyClick(Frm.get(), Qt::Key_F3); // Set of Intro
    bool dialogOpened = false;
    QTimer::singleShot(300, Frm.get(), [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialogOpened = true;
            d->reject();
        }
    });
    Frm->btnDates->click();
    PumpEventsUntil([] { return false; }, 400);
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(Frm->Edit1->text(), QString());
    EXPECT_FALSE(Frm->PointChecked(cpIntro));
    EXPECT_FALSE(TagsChanged || ParamsChanged);

    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    EXPECT_EQ(Frm->FileName(), second);
    EXPECT_TRUE(Frm->lbStatus->text().isEmpty());
    QTest::keyClicks(Frm->Edit1, QStringLiteral("typed"));
    EXPECT_EQ(Frm->Edit1->text(), QStringLiteral("typed"));

    // No track follows: the edits come back with the buttons, on the same
    // track (which PgDn saved first).
    Frm->Button20->click();
    EXPECT_FALSE(Frm->Edit1->isEnabled());
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->Button20->isEnabled(); }, 10000));
    EXPECT_TRUE(Frm->Edit1->isEnabled());
    EXPECT_TRUE(Frm->lbStatus->text().isEmpty());
    EXPECT_EQ(Stored(second).Title, QStringLiteral("typed"));
}

// While Next waits, the waveform keeps the focus, but no key or click of
// the user plays, marks or moves the track that is about to go; Escape still
// closes the window.
TEST_F(HandOverTest, NoKeyActsOnTheTrackWhileNextWaitsForTheCaller)
{
    PreviewToSink();
    const QString first = Wav(QStringLiteral("first.wav"), 6.0);
    const QString second = Wav(QStringLiteral("second.wav"), 2.0);
    const HWND caller = StartCaller({QStringLiteral("after 8000 path ") + second});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    Frm->AP->setFocus();
    Frm->AP->SetCursorPos(Frm->AP->FileLen / 2);
    const qint64 cursor = Frm->AP->CursorPos();
    QTest::keyClick(Frm->AP, Qt::Key_PageDown);
    ASSERT_FALSE(Frm->Button20->isEnabled());
    const struct {
        const char* Name;
        std::function<void()> Do;
    } inputs[] = {
        {"Space", [&] { QTest::keyClick(Frm->AP, Qt::Key_Space); }},
        {"Alt+Space", [&] { QTest::keyClick(Frm->AP, Qt::Key_Space, Qt::AltModifier); }},
        {"F2 (Set Start)", [&] { QTest::keyClick(Frm->AP, Qt::Key_F2); }},
        {"Alt+F8 (Set Mix Start)", [&] { QTest::keyClick(Frm->AP, Qt::Key_F8, Qt::AltModifier); }},
        {"Shift+F5 (focus End)", [&] { QTest::keyClick(Frm->AP, Qt::Key_F5, Qt::ShiftModifier); }},
        {"Home", [&] { QTest::keyClick(Frm->AP, Qt::Key_Home); }},
        {"End", [&] { QTest::keyClick(Frm->AP, Qt::Key_End); }},
        {"double click", [&] { QTest::mouseDClick(Frm->AP, Qt::LeftButton, {}, QPoint(5, Frm->AP->height() / 2)); }},
        {"Test", [&] { Frm->btnTest->click(); }},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.Name);
        input.Do();
        PumpEventsUntil([] { return false; }, 100);
        EXPECT_FALSE(Frm->PreviewPlaying());
        EXPECT_EQ(Frm->AP->CursorPos(), cursor);
        EXPECT_EQ(QApplication::focusWidget(), Frm->AP);
        for (int i = 0; i < kCuePointCount; ++i)
            EXPECT_FALSE(Frm->PointChecked(i)) << i;
        EXPECT_FALSE(TagsChanged || ParamsChanged);
    }
    EXPECT_EQ(Frm->FileName(), first);
    QTest::keyClick(Frm->AP, Qt::Key_Escape);
    EXPECT_TRUE(PumpEventsUntil([&] { return !Frm->isVisible(); }, 5000));
}

// A track the caller hands over while the user edits (its answer came after
// the wait gave up, or unasked) never takes those edits along: an open list
// holds it as a dialog does, then the window asks. Cancel keeps editing the
// shown track; Yes saves the edits into it and loads the next one untouched.
TEST_F(HandOverTest, ALateTrackAsksFirstAndNeverCarriesTheEditsOfTheShownOne)
{
    const QString first = Track(QStringLiteral("first.wav"), QStringLiteral("2000-01-10"), 500);
    const QString second = Track(QStringLiteral("second.wav"), QStringLiteral("2000-03-01"), 700);
    const TPlaylistEntry secondBefore = Stored(second);
    const HWND caller = StartCaller({QStringLiteral("path ") + second, QStringLiteral("path ") + second});
    ASSERT_NO_FATAL_FAILURE(Open({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    Frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    svtest::TFakeMessageBoxSink boxes;
    boxes.Replies = {IDCANCEL, IDYES};
    TMessageBoxSink* previous = SetMessageBoxSink(&boxes);

    const QString title = QStringLiteral("New title after return");
    Frm->Edit1->setFocus();
    QTest::keyClicks(Frm->Edit1, title);
    Frm->AP->setFocus();
    QTest::keyClick(Frm.get(), Qt::Key_F2); // Set of Start
    ASSERT_TRUE(Frm->PointChecked(cpStart));
    Frm->ComboBox2->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    PostMessage(caller, WM_NEXTPREVREQUEST, 1, LPARAM(Frm->Handle()));
    PumpEventsUntil([] { return false; }, 1500);
    EXPECT_EQ(Frm->FileName(), first) << "the open list holds the track";
    EXPECT_TRUE(boxes.Boxes.isEmpty());
    QTest::keyClick(Frm->ComboBox2->view(), Qt::Key_Down);
    QTest::keyClick(Frm->ComboBox2->view(), Qt::Key_Return);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    const int rating = Frm->ComboBox2->currentIndex();
    ASSERT_TRUE(PumpEventsUntil([&] { return !boxes.Boxes.isEmpty(); }, 5000));
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(Frm->FileName(), first);
    EXPECT_EQ(Frm->Edit1->text(), title);
    EXPECT_TRUE(Frm->PointChecked(cpStart));
    EXPECT_TRUE(Frm->Edit1->isEnabled());
    EXPECT_TRUE(Frm->Button20->isEnabled());

    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    PostMessage(caller, WM_NEXTPREVREQUEST, 1, LPARAM(Frm->Handle()));
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    SetMessageBoxSink(previous);
    EXPECT_EQ(boxes.Boxes.size(), 2) << boxes.Shown().join('|').toStdString();
    EXPECT_EQ(Frm->FileName(), second);
    const TPlaylistEntry firstAfter = Stored(first);
    EXPECT_EQ(firstAfter.Title, title);
    EXPECT_EQ(firstAfter.Rating, rating);
    EXPECT_NE(firstAfter.CueIn, 500);
    const TPlaylistEntry secondAfter = Stored(second);
    EXPECT_EQ(secondAfter.Title, secondBefore.Title);
    EXPECT_EQ(secondAfter.Rating, secondBefore.Rating);
    EXPECT_EQ(secondAfter.CueIn, 700);
}

} // namespace
