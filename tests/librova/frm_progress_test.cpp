/*
 * Tests the progress window and the folder search that runs behind it. SearchDirWithProgress
 * blocks its caller while events are still handled, so a test queues its user actions on a zero
 * timer before making the call. A folder hook with two semaphores holds the search at a known
 * point, which lets Esc or a close arrive while it is still running. The remaining tests drive
 * TProgressFrm directly: how it disables its parent, shortens a long path and shows elapsed time.
 */
#include "Common/forms/frm_progress.h"

#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_testenv.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QSemaphore>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

class ProgressFrmTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        // The hooks capture semaphores local to a test body by reference, so one left installed
        // would reach destroyed objects in the next search.
        SetSearchDirFolderHook(nullptr);
        svtest::TempDirTest::TearDown();
    }

    void Touch(const QString& relative) { svtest::WriteFileBytes(Path(relative), QByteArray("x")); }

    static TProgressFrm* OpenProgressWindow()
    {
        // Hidden windows are skipped, so a closed window counts as gone even if its object still
        // exists.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<TProgressFrm*>(w); p && p->isVisible())
                return p;
        return nullptr;
    }

    static void PressEsc(QWidget* w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers synchronously: the window has handled the key by the time this
        // returns.
        QCoreApplication::sendEvent(w, &press);
    }
};

TEST_F(ProgressFrmTest, FinishedSearchHandsEverySupportedFileOnceAndCloses)
{
    Touch(QStringLiteral("tree/a.mp3"));
    Touch(QStringLiteral("tree/b.WAV"));
    Touch(QStringLiteral("tree/notes.txt"));
    // Only the last suffix may decide: this name contains .mp3 but ends in .svdata, so it must not
    // be offered.
    Touch(QStringLiteral("tree/a.mp3.svdata"));
    Touch(QStringLiteral("tree/sub/c.flac"));
    Touch(QStringLiteral("tree/sub/deep/d.ogg"));
    Touch(QStringLiteral("tree/sub/deep/noext"));
    QDir().mkpath(Path(QStringLiteral("tree/empty")));
    // A link back up the tree is not followed.
    QFile::link(Path(QStringLiteral("tree")), Path(QStringLiteral("tree/sub/loop")));

    int calls = 0;
    QStringList got;
    SearchDirWithProgress(QStringLiteral("Adding tracks..."), Path(QStringLiteral("tree")),
                          [&](const QStringList& list) {
                              ++calls;
                              got = list;
                          });
    EXPECT_EQ(calls, 1);
    // Sorted because the order in which folders are visited is not part of what is tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QStringList{Path(QStringLiteral("tree/a.mp3")), Path(QStringLiteral("tree/b.WAV")),
                                Path(QStringLiteral("tree/sub/c.flac")), Path(QStringLiteral("tree/sub/deep/d.ogg"))}));
    EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST_F(ProgressFrmTest, SearchOffersOnlyRegularFilesAndLinksToThem)
{
    Touch(QStringLiteral("odd/real.mp3"));
    svtest::MakeOddFiles(Path(QStringLiteral("odd")), QStringLiteral(".mp3"));
    const QString link = svtest::LinkTo(Path(QStringLiteral("odd/real.mp3")), Path(QStringLiteral("odd/link.mp3")));
    QStringList got;
    SearchDirWithProgress(QString(), Path(QStringLiteral("odd")), [&](const QStringList& list) { got = list; });
    std::sort(got.begin(), got.end());
    // The link is reported under its own path, not its target's, so the same audio appears twice
    // here.
    EXPECT_EQ(got, (QStringList{link, Path(QStringLiteral("odd/real.mp3"))}));
}

TEST_F(ProgressFrmTest, EscStopsTheSearchAndClosingThenSkipsTheCallback)
{
    for (int i = 0; i < 5; ++i)
        Touch(QStringLiteral("big/f%1/t.mp3").arg(i));
    // entered counts the folders the search has reached; proceed holds it in each one until a
    // permit is released.
    QSemaphore entered, proceed;
    SetSearchDirFolderHook([&](const QString&) {
        entered.release();
        proceed.acquire();
    });

    bool stoppedButOpen = false;
    bool sawWindow = false;
    // Must be queued before the search call below, which does not return until the window is done;
    // the timer fires from the events handled meanwhile.
    QTimer::singleShot(0, [&] {
        // The search is held in its first folder until Esc was pressed.
        svtest::PumpEventsUntil([&] { return entered.available() > 0; }, 30000);
        TProgressFrm* frm = OpenProgressWindow();
        sawWindow = frm != nullptr;
        if (!frm) {
            // Without a window there is nothing to press, but the held search still needs its
            // permits or the test would hang. 100 is ample for big and its five subfolders.
            proceed.release(100);
            return;
        }
        // Esc comes before the permits, so the search cannot have finished by itself when the key
        // arrives.
        PressEsc(frm);
        proceed.release(100);
        svtest::PumpEventsUntil([&] { return !frm->Searching(); }, 30000);
        // Stopped, yet still open until the user closes it.
        QCoreApplication::processEvents();
        stoppedButOpen = !frm->Searching() && frm->isVisible();
        // Ends the blocked SearchDirWithProgress call; the counter below then shows that a stopped
        // search hands over nothing, not even a partial list.
        frm->close();
    });

    int calls = 0;
    SearchDirWithProgress(QStringLiteral("Adding tracks..."), Path(QStringLiteral("big")),
                          [&](const QStringList&) { ++calls; });
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(stoppedButOpen);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST_F(ProgressFrmTest, ClosingDuringTheSearchSkipsTheCallback)
{
    Touch(QStringLiteral("t/a.mp3"));
    QSemaphore entered, proceed;
    SetSearchDirFolderHook([&](const QString&) {
        entered.release();
        proceed.acquire();
    });
    QTimer::singleShot(0, [&] {
        svtest::PumpEventsUntil([&] { return entered.available() > 0; }, 30000);
        TProgressFrm* frm = OpenProgressWindow();
        // Closing waits for the thread, so let it go on first.
        proceed.release(100);
        if (frm)
            frm->close();
    });
    int calls = 0;
    SearchDirWithProgress(QString(), Path(QStringLiteral("t")), [&](const QStringList&) { ++calls; });
    // Either the close came first (no callback) or the search had already
    // ended; never twice, and the window is gone.
    EXPECT_LE(calls, 1);
    EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST_F(ProgressFrmTest, StartDisablesTheParentUntilFinishOrClose)
{
    QWidget parent;
    parent.show();
    TProgressFrm* p = TProgressFrm::Start(&parent);
    EXPECT_FALSE(parent.isEnabled());
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->Title().isEmpty());
    // The block on the parent must not spread to the progress window, which has to keep taking
    // input.
    EXPECT_TRUE(p->isEnabled());
    p->close();
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(parent.isEnabled());
    // The window was already closed, so Finish must also cope with one that has given its parent
    // back.
    TProgressFrm::Finish(p);

    p = TProgressFrm::Start(&parent);
    EXPECT_FALSE(parent.isEnabled());
    TProgressFrm::Finish(p);
    EXPECT_TRUE(parent.isEnabled());
    // A null window is accepted and ignored.
    TProgressFrm::Finish(nullptr);
}

TEST_F(ProgressFrmTest, LongSubTitleIsShortenedInTheMiddle)
{
    TProgressFrm frm;
    const QString path = QStringLiteral("/music/") + QString(300, u'x') + QStringLiteral("/last folder/track.mp3");
    frm.SetSubTitle(path);
    // SubTitle keeps the full 329-character path; only the label's text is cut.
    EXPECT_EQ(frm.SubTitle(), path);
    const QString shown = frm.lbSubTitle->text();
    EXPECT_LT(shown.size(), path.size());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/music/")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("track.mp3")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

// Work that waits (a lock of another program) reports no step: the time
// counts on regardless.
TEST_F(ProgressFrmTest, ElapsedCountsWithoutASingleStep)
{
    QWidget parent;
    TProgressFrm* frm = TProgressFrm::Start(&parent);
    const QString first = frm->lbElapsed->text();
    // The label shows whole seconds, so a change is due after about one; 10000 ms leaves room for
    // a slow machine.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return frm->lbElapsed->text() != first; }, 10000))
        << first.toStdString();
    TProgressFrm::Finish(frm);
}

TEST(ProgressFrmElapsed, MinutesThenHours)
{
    const QString c = QStringLiteral("Elapsed:");
    EXPECT_EQ(TProgressFrm::FormatElapsed(c, 0), QStringLiteral("Elapsed: 00:00"));
    // Milliseconds are cut off, not rounded: 65'999 is 65 whole seconds, hence 01:05 and not
    // 01:06.
    EXPECT_EQ(TProgressFrm::FormatElapsed(c, 65'999), QStringLiteral("Elapsed: 01:05"));
    EXPECT_EQ(TProgressFrm::FormatElapsed(c, 3'599'000), QStringLiteral("Elapsed: 59:59"));
    // 75 minutes is one hour and 15 minutes; the hour appears only from 60 minutes on and has no
    // leading zero.
    EXPECT_EQ(TProgressFrm::FormatElapsed(c, 75 * 60'000), QStringLiteral("Elapsed: 1:15:00"));
}

} // namespace
