// The Process Tracks dialog: the sequence of ticked jobs, a declined Remove
// question, Stop, and the settings it keeps.

#include "Common/com_baseini.h"
#include "Common/database/sv_trackinfo.h"
#include "librova/core/thrd_process.h"
#include "librova/forms/fr_jobs.h"
#include "librova/forms/frm_batch.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace lvtest;

namespace {

class BatchTest : public LibrovaTest {
protected:
    // Puts a fresh settings object in place of the global one, so a test's choices and what a
    // closing dialog stores stay within that test.
    void SetUp() override
    {
        LibrovaTest::SetUp();
        svaudio::Init(0, 44100, 0);
        FSavedBaseIni = BaseIni;
        FBaseIni = std::make_unique<TBaseIni>();
        BaseIni = FBaseIni.get();
    }
    void TearDown() override
    {
        // The old pointer goes back before the test's object is freed, so the global never names
        // freed memory.
        BaseIni = FSavedBaseIni;
        FBaseIni.reset();
        LibrovaTest::TearDown();
    }

    // A 70 s track: 2 s of silence, 120 BPM clicks, 3 s of silence.
    QString MakeTrack(const QString& Name)
    {
        const QString fn = Path(Name);
        const TSignal clicks = Clicks(120, 22050);
        // Frames 44100 up to 1477350 carry the clicks, which is second 2 up to 67. The start
        // marker is therefore expected near 2000 ms.
        WriteWav(fn, 70, 22050, 1, [clicks](qint64 f, int c) {
            return f >= 2 * 22050 && f < 67 * 22050 ? clicks(f, c) : 0.0f;
        }, true);
        return fn;
    }

    TPlaylistEntry Entry(const QString& FN)
    {
        TPlaylistEntry T;
        ReadTrackInfo(FN, T, toAddInfoOnly, nullptr);
        return T;
    }

    // The callback holds its own copy of Files, since the dialog may ask for the tracks long after
    // this function has returned.
    std::unique_ptr<TBatchFrm> Dialog(const QStringList& Files)
    {
        auto d = std::make_unique<TBatchFrm>([Files](QStringList& AList, bool) { AList << Files; });
        d->show();
        return d;
    }

    // Runs the sequence to its end with the real timers.
    static bool RunToEnd(TBatchFrm& D) { return svtest::PumpEventsUntil([&] { return D.Step() == -1; }, 60000); }

    TBaseIni* FSavedBaseIni = nullptr;
    std::unique_ptr<TBaseIni> FBaseIni;
};

} // namespace

TEST_F(BatchTest, StartAllRunsTheTickedJobsInPageOrder)
{
    const QString a = MakeTrack(QStringLiteral("a.wav"));
    // One character for each page in order, 1 for ticked. The 0 in fourth place leaves out page 3,
    // the BPM job, so the BPM field must stay empty at the end.
    BaseIni->BatchProcessChecked = QStringLiteral("11101");
    auto d = Dialog({a});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d->clbProcess->item(i)->checkState(), i == 3 ? Qt::Unchecked : Qt::Checked);
    d->Button1Click();
    EXPECT_FALSE(d->Button1->isEnabled());
    EXPECT_TRUE(d->Button2->isEnabled());
    EXPECT_FALSE(d->FrSilence->isEnabled());
    ASSERT_TRUE(RunToEnd(*d));
    EXPECT_TRUE(d->Button1->isEnabled());
    EXPECT_FALSE(d->Button2->isEnabled());
    const TPlaylistEntry t = Entry(a);
    EXPECT_NE(t.Level, 0.0);
    EXPECT_NEAR(t.CueIn, 2000, 50);
    EXPECT_GE(t.MixPoint, 0);
    EXPECT_GE(t.MixStart, 0);
    EXPECT_TRUE(t.BPM.trimmed().isEmpty());
    for (int i : {0, 1, 2, 4})
        EXPECT_EQ(d->Frame(i)->Label2->text(), QStringLiteral("Operation completed. 1 files processed. "));
}

TEST_F(BatchTest, NoTickedStepEndsAtTheFirstTick)
{
    BaseIni->BatchProcessChecked = QStringLiteral("00000");
    auto d = Dialog({});
    d->Button1Click();
    // The tick is called by hand, so the test does not wait for the real timer. With nothing
    // ticked it must set Step to -1 and stop the timer.
    d->Timer1Timer();
    EXPECT_EQ(d->Step(), -1);
    EXPECT_TRUE(d->Button1->isEnabled());
    EXPECT_FALSE(d->Timer1->isActive());
}

TEST_F(BatchTest, ADeclinedRemoveSkipsThatStepAndTheNextOneStarts)
{
    const QString a = MakeTrack(QStringLiteral("a.wav"));
    BaseIni->BatchProcessChecked = QStringLiteral("011");
    auto d = Dialog({a});
    d->FrSilence->chRemove->setChecked(true);
    // The answer has to be queued before the start, because the question comes up while the tick
    // is being handled.
    Sink.Replies = {IDNO};
    d->Button1Click();
    d->Timer1Timer();
    // Silence declined (done at once), so the same tick starts the mix job.
    EXPECT_EQ(d->Step(), 2);
    EXPECT_TRUE(d->FrSilence->Done());
    EXPECT_EQ(d->PC->currentIndex(), 2);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("delete Start and End markers")));
    ASSERT_TRUE(RunToEnd(*d));
    // No start marker was stored by the declined step, while the mix point shows that the step
    // after it really ran.
    EXPECT_EQ(Entry(a).CueIn, -1);
    EXPECT_GE(Entry(a).MixPoint, 0);
}

TEST_F(BatchTest, StopEndsTheRunningJobAndStoresNoPartialLevel)
{
    const QString longFile = Path("long.wav");
    // Five minutes of sound, so that the level job is still at work when Stop comes.
    WriteWav(longFile, 300, 22050, 1, Sine(440, 0.3, 22050), true);
    BaseIni->BatchProcessChecked = QStringLiteral("1");
    auto d = Dialog({longFile});
    d->Button1Click();
    EXPECT_TRUE(d->FrNormalize->Running());
    d->Button2Click();
    EXPECT_EQ(d->Step(), -1);
    EXPECT_FALSE(d->FrNormalize->Running());
    EXPECT_TRUE(d->FrNormalize->Label2->isHidden());
    EXPECT_TRUE(d->Button1->isEnabled());
    // The stopped worker ends in the background and writes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Entry(longFile).Level, 0.0);
    EXPECT_EQ(d->FrNormalize->Processed(), 0);
}

TEST_F(BatchTest, AJobStartedOnItsPageHoldsBackEveryOtherStart)
{
    const QString longFile = Path("long.wav");
    WriteWav(longFile, 300, 22050, 1, Sine(440, 0.3, 22050), true);
    auto d = Dialog({longFile});
    d->FrMix->Button1->click();
    ASSERT_TRUE(d->FrMix->Running());
    EXPECT_FALSE(d->Button1->isEnabled()) << "Start all";
    for (int i : {0, 1, 3, 4})
        EXPECT_FALSE(d->Frame(i)->Button1->isEnabled()) << i;
    // Called directly because click() does nothing on a disabled button; this way the frame's own
    // refusal is tested, and its job size must stay 0.
    d->FrNormalize->Button1Click();
    EXPECT_FALSE(d->FrNormalize->Running());
    EXPECT_EQ(d->FrMix->JobSize(), 1);
    EXPECT_EQ(d->FrNormalize->JobSize(), 0);

    d->FrMix->Button2->click();
    EXPECT_TRUE(d->Button1->isEnabled());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(d->Frame(i)->Button1->isEnabled()) << i;
}

TEST_F(BatchTest, ClosingStoresTheChoices)
{
    // Seven characters for five pages: the two extra ones are ignored on loading and gone after
    // saving. Page 0 stays ticked and page 4 is ticked below, which gives 10001.
    BaseIni->BatchProcessChecked = QStringLiteral("1000011");
    BaseIni->BatchPageIndex = 3;
    auto d = Dialog({});
    EXPECT_EQ(d->PC->currentIndex(), 3);
    d->clbProcess->item(4)->setCheckState(Qt::Checked);
    d->cbTracks->setCurrentIndex(1);
    d->PC->setCurrentIndex(2);
    // The settings are compared only after this call, as closing is what writes them; index 1 of
    // the track choice is stored as selected tracks only.
    d->Button3Click();
    EXPECT_EQ(BaseIni->BatchProcessChecked, QStringLiteral("10001"));
    EXPECT_TRUE(BaseIni->BatchProcessSelectedOnly);
    EXPECT_EQ(BaseIni->BatchPageIndex, 2);
}
