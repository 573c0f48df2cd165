// What the keyboard and the mouse wheel change in the main window: only the
// focused control takes the wheel (the tag panel scrolls instead), the
// window's keys act with the modifiers they are given for, Space in an edit
// does nothing, and one click is handled once.

#include "tests/clipvane/cv_windowfixture.h"

#include "Common/database/forms/frm_taglist_edit.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_editorlink.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_tbar.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_normalize.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/frm_editvi.h"
#include "clipvane/forms/frmdates.h"
#include "clipvane/forms/nvtrack.h"
#include "Utils/controls/nv_accessiblecontrols.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

using cvtest::MainWindowTest;
using svtest::PumpEventsUntil;

// One notch of the wheel over w, away from the user (up).
void WheelNotch(QWidget* w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// Calls Seen when the watched object gets an event of the type (main thread).
class TEventWatch : public QObject {
public:
    TEventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : FType(type)
        , FSeen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == FType)
            FSeen();
        return false;
    }

private:
    QEvent::Type FType;
    std::function<void()> FSeen;
};

class InputTest : public MainWindowTest {
protected:
    int PreviewDeviceBoxes() const
    {
        return int(std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(), [](const svtest::TRecordedBox& b) {
            return b.Caption == QStringLiteral("Preview device");
        }));
    }

    // No preview device: a test that starts says so in a box.
    void OpenActive(const QStringList& args)
    {
        SystemIni->GetOutputDevice()->GetItem(2)->Method = -1;
        ASSERT_NO_FATAL_FAILURE(Open(args));
        Frm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
    }
};

// A wheel over Rating, a point edit or the level slider with the focus
// elsewhere changes nothing (over the tag panel it scrolls the panel); with
// the focus in the control it changes its value.
TEST_F(InputTest, TheWheelChangesOnlyTheFocusedControl)
{
    const QString file = Wav(QStringLiteral("first.wav"), 20.0);
    TPlaylistEntry e;
    ReadTrackInfo(file, e, toAddInfo, nullptr);
    e.Rating = 4;
    e.Level = -2.5;
    ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfoOnly) & trAdd);
    ASSERT_NO_FATAL_FAILURE(OpenActive({file}));
    // Room for the tag panel to scroll.
    Frm->resize(Frm->width(), Frm->minimumHeight());
    PumpEventsUntil([] { return false; }, 200);
    QScrollBar* panel = Frm->ScrollBox2->verticalScrollBar();
    ASSERT_GT(panel->maximum(), 0);

    Frm->Edit1->setFocus();
    panel->setValue(panel->maximum());
    WheelNotch(Frm->ComboBox2);
    EXPECT_EQ(panel->value(), std::max(panel->maximum() - 120, 0)) << "the tag panel scrolls";
    for (QWidget* w : {static_cast<QWidget*>(Frm->ComboBox3), static_cast<QWidget*>(Frm->cbLanguage),
                       static_cast<QWidget*>(Frm->cbGenre), static_cast<QWidget*>(Frm->cbFiletypeId)})
        WheelNotch(w);
    WheelNotch(Frm->PointRows[cpIntro].Edit);
    WheelNotch(Frm->tbLevel);
    EXPECT_EQ(Frm->ComboBox2->currentIndex(), 4);
    EXPECT_FALSE(Frm->PointChecked(cpIntro));
    EXPECT_EQ(Frm->tbLevel->value(), -25);
    EXPECT_FALSE(TagsChanged || ParamsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Rating, 4);
    EXPECT_DOUBLE_EQ(back.Level, -2.5);
    EXPECT_EQ(back.Intro, -1);

    // The wheel gives no focus either; a focused list takes it.
    EXPECT_EQ(QApplication::focusWidget(), Frm->Edit1);
    Frm->ComboBox2->setFocus();
    WheelNotch(Frm->ComboBox2);
    EXPECT_EQ(Frm->ComboBox2->currentIndex(), 3);
}

// The window's dialogs, and the shared new-tag window, keep the rule: a
// list, number box or slider takes the wheel only when it has the focus.
TEST_F(InputTest, TheDialogsListsNumbersAndSlidersTakeTheWheelOnlyWhenFocused)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"))}));
    const auto valueOf = [](QWidget* w) {
        if (auto* c = qobject_cast<QComboBox*>(w))
            return QString::number(c->currentIndex());
        if (auto* b = qobject_cast<QAbstractSpinBox*>(w))
            return b->text();
        if (auto* s = qobject_cast<QSlider*>(w))
            return QString::number(s->value());
        return QString();
    };
    SeasonStart = QStringLiteral("2000-05-10");
    TDatesFrm dates(Frm.get());
    TNormalizeFrm normalize(Frm.get());
    TVoiceInsertFrm voiceInsert(Frm.get());
    voiceInsert.Input = QStringLiteral("/voices/a.wav|0|50|0.0|0|0.0");
    TEditTagFrm tag(Frm.get());
    tag.cbColor->SetSelectedColor(clBlue);
    const struct {
        QDialog* Dialog;
        QWidget* Control;
        QWidget* Elsewhere;
    } cases[] = {
        {&dates, dates.cbStartMonth, dates.cbEndMonth},
        {&normalize, normalize.edTarget, normalize.cbNoAsk},
        {&voiceInsert, voiceInsert.tbLevel, voiceInsert.edPath},
        {&voiceInsert, voiceInsert.seProbability, voiceInsert.edPath},
        {&tag, tag.cbColor, tag.edName},
    };
    for (const auto& c : cases) {
        c.Dialog->show();
        c.Dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.Dialog));
        c.Elsewhere->setFocus();
        const QString before = valueOf(c.Control);
        WheelNotch(c.Control);
        EXPECT_EQ(valueOf(c.Control), before) << qPrintable(c.Control->objectName());
        c.Control->setFocus();
        WheelNotch(c.Control);
        EXPECT_NE(valueOf(c.Control), before) << qPrintable(c.Control->objectName());
        c.Dialog->hide();
    }
}

// PgUp and PgDn act with no modifier or Alt only: Ctrl+PgDn asks the
// caller for nothing.
TEST_F(InputTest, NextAndPrevKeysActWithNoModifierOrAltOnly)
{
    const QString first = Wav(QStringLiteral("first.wav"));
    const HWND caller = StartCaller({QStringLiteral("end"), QStringLiteral("end")});
    ASSERT_NO_FATAL_FAILURE(OpenActive({first, QStringLiteral("--handle=-") + QString::number(caller)}));
    const auto requests = [&] {
        const QList<QByteArray> log = CallerLog();
        return int(std::count_if(log.begin(), log.end(), [](const QByteArray& l) { return l.startsWith("msg 0x80D4"); }));
    };
    Frm->Edit1->setFocus();
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                       Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)}) {
        QTest::keyClick(Frm->Edit1, Qt::Key_PageDown, mods);
        QTest::keyClick(Frm->Edit1, Qt::Key_PageUp, mods);
    }
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(Frm->Button20->isEnabled());

    QTest::keyClick(Frm->Edit1, Qt::Key_PageDown, Qt::AltModifier);
    ASSERT_TRUE(PumpEventsUntil([&] { return requests() == 1 && Frm->Button20->isEnabled(); }, 10000));
    QTest::keyClick(Frm->Edit1, Qt::Key_PageUp);
    ASSERT_TRUE(PumpEventsUntil([&] { return requests() == 2 && Frm->Button20->isEnabled(); }, 10000));
}

// F1 opens the help with no modifier or Alt only: Ctrl+F1 and Shift+F1 open
// nothing.
TEST_F(InputTest, TheHelpKeyActsWithNoModifierOrAltOnly)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"))}));
    QList<QUrl> opened;
    SetHtmlHelpOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // An opened page or the box that says why none could be.
    const auto helps = [&] {
        return int(opened.size() + std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(), [](const svtest::TRecordedBox& b) {
                       return b.Caption == QStringLiteral("Help");
                   }));
    };
    Frm->Edit1->setFocus();
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                       Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)})
        QTest::keyClick(Frm->Edit1, Qt::Key_F1, mods);
    EXPECT_EQ(helps(), 0);
    QTest::keyClick(Frm->Edit1, Qt::Key_F1);
    EXPECT_EQ(helps(), 1);
    QTest::keyClick(Frm->Edit1, Qt::Key_F1, Qt::AltModifier);
    EXPECT_EQ(helps(), 2);
    SetHtmlHelpOpener(nullptr);
    if (!opened.isEmpty()) {
        EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("clipvane.htm"))) << qPrintable(opened[0].toString());
    }
}

// The zoom keys act with Ctrl alone, as the other keys of the window take
// their own modifiers only.
TEST_F(InputTest, TheZoomKeysActWithCtrlAloneOnly)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"), 20.0)}));
    Frm->AP->setFocus();
    const double fit = PixelsPerSecond;
    for (Qt::Key key : {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Minus, Qt::Key_Asterisk}) {
        for (Qt::KeyboardModifiers mods :
             {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
              Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
              Qt::KeyboardModifiers(Qt::ControlModifier | Qt::MetaModifier)}) {
            QTest::keyClick(Frm->AP, key, mods);
            EXPECT_EQ(PixelsPerSecond, fit) << key << " with " << mods;
        }
    }
    QTest::keyClick(Frm->AP, Qt::Key_Plus, Qt::ControlModifier);
    const double zoomed = PixelsPerSecond;
    EXPECT_GT(zoomed, fit);
    QTest::keyClick(Frm->AP, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_LT(PixelsPerSecond, zoomed);
}

// A keyboard user going forward from the comment reaches the Rating, the
// points and OK, and the comment stays as it was; Ctrl+Tab enters a TAB.
TEST_F(InputTest, TabLeavesTheCommentAndReachesTheRestOfTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"))}));
    Frm->Memo1->setFocus();
    bool rating = false, point = false, ok = false;
    for (int i = 0; i < 200 && !ok; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        ASSERT_TRUE(f);
        ASSERT_NE(f, Frm->Memo1) << "Tab " << i + 1 << " stayed in the comment";
        rating = rating || f == Frm->ComboBox2;
        point = point || f == Frm->PointRows[cpStart].Edit || Frm->PointRows[cpStart].Edit->isAncestorOf(f);
        ok = f == Frm->Button2;
    }
    EXPECT_TRUE(rating && point && ok) << rating << point << ok;
    EXPECT_EQ(Frm->Memo1->Text(), QString());
    EXPECT_FALSE(TagsChanged);
    Frm->Memo1->setFocus();
    QTest::keyClick(Frm->Memo1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Frm->Memo1->Text(), QStringLiteral("\t"));
    EXPECT_TRUE(TagsChanged);
}

// Space does nothing in an edit, also a read-only one that passes the key
// on to its panel; on the waveform it starts a test (which finds no
// preview device here, and says so).
TEST_F(InputTest, SpaceInAnEditDoesNothingAndOnTheWaveformStartsATest)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"))}));
    ASSERT_TRUE(Frm->edPublisher->isReadOnly()); // a WAV file
    const int before = PreviewDeviceBoxes();
    for (QLineEdit* e : {Frm->edFilename, Frm->edInfo, Frm->edDates, Frm->edPublisher, Frm->Edit1}) {
        e->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), e);
        QTest::keyClick(e, Qt::Key_Space);
        EXPECT_EQ(PreviewDeviceBoxes(), before) << qPrintable(e->objectName());
    }
    Frm->AP->setFocus();
    QTest::keyClick(Frm->AP, Qt::Key_Space);
    EXPECT_EQ(PreviewDeviceBoxes(), before + 1);
}

// The window's filter sees each event once: a double click on the waveform
// starts one test.
TEST_F(InputTest, ADoubleClickOnTheWaveformStartsOneTest)
{
    ASSERT_NO_FATAL_FAILURE(OpenActive({Wav(QStringLiteral("first.wav"))}));
    const int before = PreviewDeviceBoxes();
    QTest::mouseDClick(Frm->AP, Qt::LeftButton, Qt::NoModifier, QPoint(20, Frm->AP->height() / 2));
    PumpEventsUntil([] { return false; }, 300);
    EXPECT_EQ(PreviewDeviceBoxes(), before + 1);
}

// Closing takes the window off the screen and writes the settings before it
// waits for anything: a waveform reader stuck on a share that does not
// answer finds the window gone and the settings written when it is told to
// stop (the end of the session ends the process 5 s later).
TEST_F(InputTest, ClosingHidesTheWindowAndWritesTheSettingsBeforeWaitingForAStuckReader)
{
    struct TStuck {
        std::atomic<bool> Release{false};
        std::atomic<int> Running{0};
        std::atomic<bool> Claimed{false};
        std::atomic<bool> Stopped{false};
        std::atomic<bool> Hidden{false};
        bool HiddenAtStop = false; // written before Stopped
        QByteArray IniAtStop;      // written before Stopped
    };
    auto stuck = std::make_shared<TStuck>();
    const QString ini = TClipvaneIni::FileName(UsrDir);
    Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), Wav(QStringLiteral("first.wav"))});
    Frm->WaveformReaders()->SetSliceReader([stuck, ini](const QString&, int, int, const std::atomic<bool>* stop,
                                                        const TPeakPlace&) {
        ++stuck->Running;
        while (!stop->load())
            QThread::msleep(5);
        if (!stuck->Claimed.exchange(true)) {
            stuck->IniAtStop = svtest::ReadFileBytes(ini);
            stuck->HiddenAtStop = stuck->Hidden.load();
            stuck->Stopped = true;
        }
        while (!stuck->Release.load())
            QThread::msleep(5);
        --stuck->Running;
        return TSliceResult();
    });
    TEventWatch hides(Frm.get(), QEvent::Hide, [stuck] { stuck->Hidden = true; });
    Frm->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return stuck->Running.load() > 0; }, 10000));
    Frm->tbVol->SetPosition(420);
    Frm->close();
    ASSERT_TRUE(PumpEventsUntil([&] { return stuck->Stopped.load(); }, 5000));
    EXPECT_TRUE(stuck->HiddenAtStop) << "the window stays on screen while the close waits";
    EXPECT_TRUE(stuck->IniAtStop.contains("CVVolume = 42")) << stuck->IniAtStop.constData();
    stuck->Release = true;
    Frm.reset();
    ASSERT_TRUE(PumpEventsUntil([&] { return stuck->Running.load() == 0; }, 10000));
}

} // namespace
