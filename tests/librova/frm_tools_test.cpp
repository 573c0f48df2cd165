// The Tools dialogs: check of music tracks with its file actions, and the
// clean-up dialog's messages.

#include "Common/com_settings.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_usertags.h"
#include "librova/core/thrd_validate.h"
#include "librova/forms/frm_cleanup.h"
#include "librova/forms/frm_validate.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_busydatabase.h"
#include "tests/librova/lv_testenv.h"
#include "tests/support/sv_smalltmpfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace lvtest;

namespace {

// Drives the track check and clean-up dialogs through their real slots and compares three things
// afterwards: the files on disk, the library's rows and the message boxes caught in Sink. The
// fixture makes one library, FLib, which its helpers and the dialogs share. Jobs run in the
// background, so a test clicks, pumps events until a button, a box or Running() shows the end, and
// reads results after that. File actions work on ticked list items, so CheckAll has to come before
// FileAction. The parameterised suite at the end runs the clean-up jobs against a database that
// another connection has locked.
class ToolsDialogTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        svaudio::Init(0, 44100, 0);
        EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Lib"), FLib));
    }
    // The path need not name a real file. Several tests add one that was never written, to get a
    // row without a file behind it.
    TLibraryTrack Add(const QString& FN)
    {
        const qint64 id = dmSQLite->GetTrackId(FN, true);
        EXPECT_TRUE(dmSQLite->LibraryAddTrack(FLib, id, FN));
        return {id, FN};
    }
    QStringList Members()
    {
        QList<TLibraryTrack> list;
        dmSQLite->LibrarySelect(FLib, list);
        QStringList r;
        for (const TLibraryTrack& t : list)
            r << t.FN;
        // Sorting makes the result independent of the order of the rows, so expected lists have to
        // be written in sorted order too, such as a.wav before gone.wav.
        r.sort();
        return r;
    }
    // Runs the check to its end and ticks every listed file.
    static void CheckAll(TValidateFrm& D)
    {
        // The click returns while the check still runs; Button1 becoming enabled again marks its
        // end. The ASSERT leaves this helper alone, and the calling test goes on after it.
        D.Button1Click();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return D.Button1->isEnabled(); }, 30000));
        for (int i = 0; i < D.ListView1->topLevelItemCount(); ++i)
            D.ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    qint32 FLib = -1;
};

} // namespace

TEST_F(ToolsDialogTest, MoveNeverOverwritesAndOnlyMovedTracksLeaveTheLibrary)
{
    QDir().mkpath(Path("src"));
    QDir().mkpath(Path("dest"));
    // The clash has b's file name but other content, so an overwrite would show in its bytes.
    const QString a = Path("src/a.wav"), b = Path("src/b.wav"), clash = Path("dest/b.wav");
    WriteWav(a, 1, 8000, 1, Sine(440, 0.5, 8000));
    WriteWav(b, 1, 8000, 1, Sine(440, 0.5, 8000));
    svtest::WriteFileBytes(clash, "keep me");
    TValidateFrm d({Add(a), Add(b)}, FLib);
    // Stands in for the folder picker, so the action runs without a user.
    d.SelectFolder = [this](QWidget*) { return Path("dest"); };
    CheckAll(d);
    EXPECT_EQ(d.Label4->text(), QStringLiteral("2"));
    // Action 2 moves the ticked files. Here a goes through and b meets its namesake, which gives
    // the 1 processed and 1 left alone of the message.
    d.FileAction(2);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(Path("dest/a.wav")));
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_EQ(svtest::ReadFileBytes(clash), QByteArray("keep me"));
    EXPECT_EQ(Members(), QStringList{b});
    // Exactly one box also shows that the check before it put up none.
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Completed. 1 items processed. 1 files were left alone: a file of "
                                                 "that name is in the folder already."));
    // The refused file stays listed, and the count follows the list.
    ASSERT_EQ(d.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(d.ListView1->topLevelItem(0)->text(3), b);
    EXPECT_EQ(d.Label4->text(), QStringLiteral("1"));
}

TEST_F(ToolsDialogTest, CopyLeavesTracksInTheLibraryAndDeleteFromLibraryRemovesThem)
{
    QDir().mkpath(Path("dest"));
    const QString a = Path("a.wav"), gone = Path("gone.wav");
    WriteWav(a, 1, 8000, 1, Sine(440, 0.5, 8000));
    TValidateFrm d({Add(a), Add(gone)}, FLib);
    d.SelectFolder = [this](QWidget*) { return Path("dest"); };
    CheckAll(d);
    // Action 3 copies. The row of a stays in the library, unlike after a move, yet a leaves the
    // dialog's list because it has been handled.
    d.FileAction(3);
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(Path("dest/a.wav")));
    EXPECT_EQ(Members(), (QStringList{a, gone}));
    // The missing file cannot be copied: it stays listed and counted as failed.
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Completed. 1 items processed. 1 files could not be handled."));
    EXPECT_EQ(d.Label4->text(), QStringLiteral("1"));
    // The list now holds just the missing file; ticking it again keeps the next action independent
    // of what a failed copy does to the tick.
    for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
        d.ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
    // Action 0 drops the library row and needs no file on disk, so it succeeds for the track that
    // could not be copied.
    d.FileAction(0);
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Completed. 1 items processed."));
    EXPECT_EQ(Members(), QStringList{a});
    EXPECT_EQ(d.Label4->text(), QStringLiteral("0"));
    // A new check counts nothing until it has ended.
    d.Button1Click();
    // Read before any events are pumped, while the new check cannot yet have reported its end.
    EXPECT_EQ(d.Label4->text(), QStringLiteral("n/a"));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return d.Button1->isEnabled(); }, 30000));
}

// A full disk on another file system: no partial file under the target
// name, the source stays whenever its copy is not complete, and a track
// leaves the library only after its file has moved.
TEST_F(ToolsDialogTest, CopyAndMoveToAFullDiskLeaveNoPartialFileAndKeepTheSource)
{
    svtest::TSmallTmpfs disk;
    // The disk's 262,144 bytes are too few for big but hold small twice, which is needed because
    // the copied small.wav is still there when the move runs. Where the disk cannot be mounted the
    // test is skipped.
    if (!disk.Mount(Path("disk"), 256 * 1024))
        GTEST_SKIP() << disk.WhyNot().toStdString();
    const QString big = Path("big.wav"), small = Path("small.wav");
    // About 440 KiB and 16 KiB, both without tags (so both are listed).
    WriteWav(big, 5, 22050, 2, Sine(440, 0.5, 22050), true);
    WriteWav(small, 1, 8000, 1, Sine(440, 0.5, 8000), true);
    // Taken before any action, because the move removes small and its copy still has to be
    // compared.
    const QByteArray bigBytes = svtest::ReadFileBytes(big), smallBytes = svtest::ReadFileBytes(small);
    QDir().mkpath(disk.Path(QStringLiteral("copy")));
    QDir().mkpath(disk.Path(QStringLiteral("move")));
    TValidateFrm d({Add(big), Add(small)}, FLib);
    CheckAll(d);
    ASSERT_EQ(d.ListView1->topLevelItemCount(), 2);

    d.SelectFolder = [&](QWidget*) { return disk.Path(QStringLiteral("copy")); };
    d.FileAction(3);
    // Hidden files are listed too, so a leftover under a dotted temporary name would fail the test
    // as well.
    EXPECT_EQ(QDir(disk.Path(QStringLiteral("copy"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("small.wav")});
    EXPECT_EQ(svtest::ReadFileBytes(disk.Path(QStringLiteral("copy/small.wav"))), smallBytes);
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Completed. 1 items processed. 1 files could not be handled."));

    // A handled file leaves the list: check again.
    CheckAll(d);
    ASSERT_EQ(d.ListView1->topLevelItemCount(), 2);
    // A second folder, so that small.wav from the copy does not count as a name clash.
    d.SelectFolder = [&](QWidget*) { return disk.Path(QStringLiteral("move")); };
    d.FileAction(2);
    EXPECT_EQ(QDir(disk.Path(QStringLiteral("move"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("small.wav")});
    EXPECT_EQ(svtest::ReadFileBytes(disk.Path(QStringLiteral("move/small.wav"))), smallBytes);
    EXPECT_FALSE(QFile::exists(small));
    // Comparing the bytes shows that the source is whole, which its mere existence would not.
    EXPECT_EQ(svtest::ReadFileBytes(big), bigBytes);
    EXPECT_EQ(Members(), QStringList{big});
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Completed. 1 items processed. 1 files could not be handled."));
}

TEST_F(ToolsDialogTest, TheReasonIsShownWholeAndThePathTakesTheRest)
{
    const QString untagged = Path("untagged.wav");
    WriteWav(untagged, 1, 8000, 1, Sine(440, 0.5, 8000));
    // One untagged and one missing file give two different reasons, and the column has to fit
    // both.
    TValidateFrm d({Add(untagged), Add(Path("gone.wav"))}, FLib);
    d.show();
    CheckAll(d);
    ASSERT_EQ(d.ListView1->topLevelItemCount(), 2);
    // Lets pending layout work finish, so that the widths below are those of the shown window.
    QCoreApplication::processEvents();
    const QHeaderView* h = d.ListView1->header();
    for (int i = 0; i < 2; ++i) {
        const QString reason = d.ListView1->topLevelItem(i)->text(2);
        EXPECT_GT(h->sectionSize(2), d.ListView1->fontMetrics().horizontalAdvance(reason)) << reason.toStdString();
    }
    // The four columns fill the viewport exactly, so a long path neither pushes the list wider nor
    // leaves a gap.
    EXPECT_EQ(h->sectionSize(0) + h->sectionSize(1) + h->sectionSize(2) + h->sectionSize(3),
              d.ListView1->viewport()->width());
    EXPECT_GT(h->sectionSize(3), 1);
}

TEST_F(ToolsDialogTest, TwentyTracksAreCheckedByFourWorkers)
{
    QList<TLibraryTrack> rows;
    // These rows never enter the database and no files are written; the check works from the rows
    // it is given.
    for (int i = 0; i < 20; ++i)
        rows.append({i, Path(QStringLiteral("missing%1.mp3").arg(i))});
    TValidateFrm d(rows, FLib);
    d.Button1Click();
    // Asked right after the click, before events are pumped and the workers can be reported as
    // finished.
    EXPECT_EQ(d.WorkerCount(), 4);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return d.Button1->isEnabled(); }, 30000));
    // All 20 files are missing, so each must be listed once, whichever worker took it.
    EXPECT_EQ(d.Label4->text(), QStringLiteral("20"));
}

TEST_F(ToolsDialogTest, CleanupReportsTheCountOnlyWhenTheDatabaseAnswered)
{
    const QString a = Path("a.wav");
    WriteWav(a, 1, 8000, 1, Silence());
    Add(a);
    {
        // The block destroys this dialog before the next case begins.
        TCleanupFrm d(FLib, ctNonExistent);
        d.btStartClick();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !Sink.Boxes.isEmpty(); }, 30000));
        EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Complete. 0 records removed."));
        EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Done"));
    }
    // A disk mounted by hand and now away leaves its empty mount point: its
    // tracks are kept and named.
    QDir().mkpath(Path("byhand"));
    const QString away = Path("byhand/Album/b.wav");
    WriteWav(away, 1, 8000, 1, Silence());
    Add(away);
    // Removes the album folder with its file but leaves byhand itself, now empty.
    QDir(Path("byhand/Album")).removeRecursively();
    // The wait below ends at the first box, so the box of the previous case has to go first.
    Sink.Boxes.clear();
    {
        TCleanupFrm d(FLib, ctNonExistent);
        d.btStartClick();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !Sink.Boxes.isEmpty(); }, 30000));
        EXPECT_EQ(Sink.Boxes[0].Text,
                  QStringLiteral("Complete. 0 records removed. 1 records of offline volumes were kept:\n") + away);
    }
    Sink.Boxes.clear();
    TdmSQLite* const connected = dmSQLite;
    // This object is never opened, which makes the job's database unreachable.
    TdmSQLite never;
    dmSQLite = &never;
    {
        TCleanupFrm d(FLib, ctNonExistent);
        d.btStartClick();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !Sink.Boxes.isEmpty(); }, 30000));
    }
    // Put back after the dialog is gone and before never is destroyed, so the global does not
    // outlive what it points to.
    dmSQLite = connected;
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("The database could not be reached. Nothing was removed."));
}

TEST_F(ToolsDialogTest, TagsCleanupRefusesAnEmptyVocabularyAndCompletesAnEmptyLibrary)
{
    TCleanupFrm d(FLib, ctTags);
    d.btStartClick();
    // The refusal comes within the click itself: no job is started and no events need pumping.
    EXPECT_FALSE(d.Running());
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("The tags list is empty or cannot be read. No tags were removed."));

    TSVTags::SaveSVTrackTags(GetTagsListFile(), {{QStringLiteral("Rock"), clWhite}});
    // The same dialog now starts, so the tags list is read at the click and not kept from the
    // dialog's creation.
    d.btStartClick();
    EXPECT_TRUE(d.Running());
    // The refusal's box is still in Sink, so the job's own message is the second.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Sink.Boxes.size() == 2; }, 30000));
    EXPECT_EQ(Sink.Boxes[1].Text, QStringLiteral("Complete."));
}

// Another program holds the database's write lock past the connection's busy
// time-out: a clean-up job waits for it with the dialog saying so, and does
// its work once the lock ends; Stop while it lasts leaves the library as it
// was.
class CleanupBusyTest : public ToolsDialogTest,
                        public ::testing::WithParamInterface<std::tuple<TCleanupType, TBusyDatabase::TEnd>> {
protected:
    static QString Tags(const QString& FN)
    {
        // A fresh entry for each read, so no tags from an earlier one can show through.
        TPlaylistEntry T;
        ReadTrackInfo(FN, T, toAddInfoOnly, nullptr);
        return T.TagsList;
    }
};

TEST_P(CleanupBusyTest, WaitsForTheLockAndStopLeavesTheLibrary)
{
    const auto [type, end] = GetParam();
    const QString kept = Path("kept.wav"), gone = Path("gone.wav");
    WriteWav(kept, 1, 8000, 1, Silence());
    Add(kept);
    Add(gone);
    TSVTags::SaveSVTrackTags(GetTagsListFile(), {{QStringLiteral("Rock"), clWhite}});
    TPlaylistEntry T;
    ReadTrackInfo(kept, T, toAddInfoOnly, nullptr);
    // Gone is missing from the saved vocabulary and Rock is in it, so the tags job should turn
    // "Gone\tRock" into "Rock".
    T.TagsList = QStringLiteral("Gone\tRock");
    ASSERT_TRUE(WriteTrackInfo(kept, T, toAddInfoOnly) & trAdd);

    TCleanupFrm d(FLib, type);
    // Takes the exclusive lock at once, so all rows and tags must be written before this line.
    TBusyDatabase busy;
    // Two seconds beyond the busy time-out, so the job cannot get through on SQLite's own waiting
    // alone. The value matters for Release; Cancel clicks after three sightings of the waiting
    // text.
    busy.HoldAtLeastMs = SQLiteBusyTimeoutMs + 2000;
    // The middle function may stay empty because forgetting is used by Retake alone, which this
    // suite does not run.
    const TBusyDatabase::TWaitingWindow window{
        [&] { return !d.lbWaiting->isHidden() && d.lbWaiting->text() == DatabaseBusyProgressTitle(); }, [] {},
        [&]() -> QAbstractButton* { return d.btStop; }};
    busy.Run(
        [&] {
            d.btStartClick();
            // The command has to pump events itself, since the timer that watches the window and
            // ends the wait runs on this thread.
            ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !d.Running(); }, 3 * SQLiteBusyTimeoutMs));
        },
        end, window);
    // After Stop the lock is still held and is given up here, before the library is read; after
    // Release this does nothing.
    busy.End();
    EXPECT_TRUE(busy.SawWaiting);
    EXPECT_TRUE(busy.CancelShown);
    // The gap is measured between timer ticks 20 ms apart. If the main thread itself waited for
    // the lock, it would grow towards the full time-out.
    EXPECT_LT(busy.LongestGap, SQLiteBusyTimeoutMs / 4);
    if (end == TBusyDatabase::TEnd::Cancel) {
        // The stopped job ends in the background.
        ASSERT_TRUE(WaitForSelfFreeingThreads(30000));
        EXPECT_TRUE(Sink.Boxes.isEmpty());
        EXPECT_EQ(Members(), (QStringList{gone, kept}));
        EXPECT_EQ(Tags(kept), QStringLiteral("Gone\tRock"));
        return;
    }
    ASSERT_EQ(Sink.Boxes.size(), 1);
    // Each job is judged by its own effect: one removes the row of gone.wav, the other strips the
    // unknown tag from kept.wav.
    if (type == ctNonExistent) {
        EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Complete. 1 records removed."));
        EXPECT_EQ(Members(), QStringList{kept});
    } else {
        EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Complete."));
        EXPECT_EQ(Tags(kept), QStringLiteral("Rock"));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CleanupBusyTest,
                         ::testing::Combine(::testing::Values(ctNonExistent, ctTags),
                                            ::testing::Values(TBusyDatabase::TEnd::Release,
                                                              TBusyDatabase::TEnd::Cancel)),
                         [](const auto& info) {
                             // Two jobs times two endings give four tests, with names such as
                             // NonExistentStopped and TagsLockEnds. The names must be unique and
                             // free of punctuation for gtest to accept them.
                             return std::string(std::get<0>(info.param) == ctNonExistent ? "NonExistent" : "Tags") +
                                    (std::get<1>(info.param) == TBusyDatabase::TEnd::Cancel ? "Stopped" : "LockEnds");
                         });
