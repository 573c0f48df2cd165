// The file and database work of the track operations, without a window:
// moves that never replace a file and never leave the database behind,
// copies, the trash and the user tags.

#include "librova/core/lv_trackops.h"

#include "Common/database/sv_trackdb.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_fileflags.h"
#include "tests/librova/lv_testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using lvtest::SetImmutable;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// Tests share one library, created by the first Track() call, and a list of files whose immutable
// flag has to come off again before the fixture is torn down.
class TrackOpsCoreTest : public LibrovaTest {
protected:
    void TearDown() override
    {
        // The flags are cleared before the base class tears down, because Linux refuses to unlink
        // or rename an immutable file, so no clean-up of the test folder could remove it.
        for (const QString& f : Immutable)
            SetImmutable(f, false);
        LibrovaTest::TearDown();
    }

    // A one-second WAV at Path(rel), in library Lib; its path.
    QString Track(const QString& rel)
    {
        const QString fn = Path(rel);
        QDir().mkpath(QFileInfo(fn).absolutePath());
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a method that returns a QString.
        EXPECT_TRUE(lvtest::WriteWav(fn, 1.0, 8000, 1, lvtest::Sine(440, 0.1, 8000), true));
        // Lib stays -1 until the first track is made; later calls add to the same library, so
        // Members() sees all of a test's tracks.
        if (Lib == -1) {
            EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Music"), Lib));
        }
        // GetTrackId with true makes a row for an unknown name, while with false it only looks the
        // name up and gives -1 if there is none.
        EXPECT_TRUE(dmSQLite->LibraryAddTrack(Lib, dmSQLite->GetTrackId(fn, true), fn));
        return fn;
    }

    QStringList Members() const
    {
        QList<TLibraryTrack> list;
        dmSQLite->LibrarySelect(Lib, list);
        QStringList out;
        for (const TLibraryTrack& t : list)
            out << t.FN;
        // Sorted, so that comparisons do not depend on the order in which the database returns the
        // rows.
        out.sort();
        return out;
    }

    qint32 Lib = -1;
    // A test appends a file here as soon as its flag is set, so TearDown() clears it even when a
    // later check ends the test early.
    QStringList Immutable;
};

TEST_F(TrackOpsCoreTest, AMoveNeverReplacesAFileAndTakesTheDatabaseAlongOrPutsTheFileBack)
{
    const QString a = Track(QStringLiteral("m/a.wav"));
    const QByteArray bytes = ReadFileBytes(a);
    // The row's id is kept to show later that a move renames this same row rather than making a
    // new one.
    const qint64 id = dmSQLite->GetTrackId(a, false);

    // The same name: nothing to do.
    EXPECT_EQ(MoveTrackFile(a, a).Result, TTrackMoveResult::Moved);

    // An existing target stays as it was.
    WriteFileBytes(Path("m/b.wav"), "the other file");
    TTrackMove r = MoveTrackFile(a, Path("m/b.wav"));
    EXPECT_EQ(r.Result, TTrackMoveResult::NotMoved);
    // This is the C library's text for EEXIST.
    EXPECT_EQ(r.Error, QStringLiteral("File exists"));
    EXPECT_EQ(ReadFileBytes(Path("m/b.wav")), QByteArray("the other file"));
    EXPECT_EQ(dmSQLite->GetTrackId(a, false), id);

    // A file the database does not know is not moved.
    WriteFileBytes(Path("m/loose.wav"), "loose");
    // The target name is free, so the refusal can come only from the source having no track row.
    EXPECT_EQ(MoveTrackFile(Path("m/loose.wav"), Path("m/elsewhere.wav")).Result, TTrackMoveResult::NotMoved);
    EXPECT_TRUE(QFileInfo::exists(Path("m/loose.wav")));

    // Another track row holds the new name already (its file is gone), so
    // the database cannot follow: the file goes back.
    ASSERT_NE(dmSQLite->GetTrackId(Path("m/taken.wav"), true), -1);
    r = MoveTrackFile(a, Path("m/taken.wav"));
    // MovedBack, unlike NotMoved, says that the file had reached the new name and was returned. In
    // both cases the old path is still the valid one.
    EXPECT_EQ(r.Result, TTrackMoveResult::MovedBack);
    EXPECT_EQ(ReadFileBytes(a), bytes);
    EXPECT_FALSE(QFileInfo::exists(Path("m/taken.wav")));
    EXPECT_EQ(Members(), QStringList{a});

    // A move that works renames the track in every library.
    qint32 other = -1;
    ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Other"), other));
    // The second library refers to the same row id, so one rename of the row has to show up in
    // both libraries.
    ASSERT_TRUE(dmSQLite->LibraryAddTrack(other, id, a));
    r = MoveTrackFile(a, Path("m/renamed.wav"));
    EXPECT_EQ(r.Result, TTrackMoveResult::Moved) << r.Error.toStdString();
    EXPECT_EQ(ReadFileBytes(Path("m/renamed.wav")), bytes);
    EXPECT_EQ(dmSQLite->GetTrackId(Path("m/renamed.wav"), false), id);
    EXPECT_EQ(Members(), QStringList{Path("m/renamed.wav")});
    QList<TLibraryTrack> inOther;
    dmSQLite->LibrarySelect(other, inOther);
    // ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(inOther.size(), 1);
    EXPECT_EQ(inOther[0].FN, Path("m/renamed.wav"));
}

// With the sidecar kinds the track's points travel with a renamed or moved
// file; a later file of the old name starts without them, also when the
// sidecar could not follow because one of the new name was there.
TEST_F(TrackOpsCoreTest, TheSidecarFollowsTheFileOrIsRemoved)
{
    for (const TAddInfoStorageType kind : {aiFile, aiFileSubdir}) {
        SCOPED_TRACE(kind == aiFile ? "beside the file" : "in the .svdata folder");
        // The storage kind is chosen before any file is made, since the reads, the writes and the
        // sidecar names below all depend on it.
        InitTagEdit(kind, TrackDatabaseParams(*SystemIni));
        // Each kind gets a folder of its own, so files and sidecars left by the first pass cannot
        // meet those of the second.
        const QString dir = kind == aiFile ? QStringLiteral("side/") : QStringLiteral("sub/");
        struct TCase {
            const char* Label;
            QString FromName, ToName;
            bool StaleSidecarAtTarget;
            // Both are filled in by the loop, because Track() has to write the file at the moment
            // its case runs.
            QString From, To;
        };
        TCase cases[] = {
            {"rename", dir + "a.wav", dir + "b.wav", false, {}, {}},
            {"move to a folder", dir + "c.wav", dir + "moved/c.wav", false, {}, {}},
            {"a sidecar of the new name is there", dir + "d.wav", dir + "e.wav", true, {}, {}},
        };
        for (TCase& c : cases) {
            SCOPED_TRACE(c.Label);
            c.From = Track(c.FromName);
            c.To = Path(c.ToName);
            // Track() makes only the source folder, so for "moved/c.wav" the target folder has to
            // be created here before the move.
            QDir().mkpath(QFileInfo(c.To).absolutePath());
            TPlaylistEntry T;
            // ReadTrackInfo returns a set of bits, and trAdd stands for the additional
            // information. The bit is set even for a fresh track without a sidecar, which then
            // reads as defaults.
            ASSERT_TRUE(ReadTrackInfo(c.From, T, toAddInfoOnly, nullptr) & trAdd);
            // 1234 and -2.5 differ from the defaults -1 and 0.0, so the checks below can tell
            // points that travelled from points that were never set.
            T.CueIn = 1234;
            T.Level = -2.5;
            ASSERT_TRUE(WriteTrackInfo(c.From, T, toAddInfoOnly) & trAdd);
            ASSERT_TRUE(QFileInfo::exists(GetSidecarFileName(c.From)));
            if (c.StaleSidecarAtTarget) {
                // With aiFileSubdir the sidecar lies in a subfolder that need not exist yet beside
                // the target, so it is made before the stale file is written.
                QDir().mkpath(QFileInfo(GetSidecarFileName(c.To)).absolutePath());
                WriteFileBytes(GetSidecarFileName(c.To), "stale");
            }

            const TTrackMove r = MoveTrackFile(c.From, c.To);
            ASSERT_EQ(r.Result, TTrackMoveResult::Moved) << r.Error.toStdString();
            // The old sidecar must be gone in all three cases. Where a stale one blocks the new
            // name, the move still counts as Moved and the old sidecar is deleted instead of
            // renamed.
            EXPECT_FALSE(QFileInfo::exists(GetSidecarFileName(c.From)));
            if (!c.StaleSidecarAtTarget) {
                TPlaylistEntry moved;
                ASSERT_TRUE(ReadTrackInfo(c.To, moved, toAddInfoOnly, nullptr) & trAdd);
                EXPECT_EQ(moved.CueIn, 1234);
                EXPECT_EQ(moved.Level, -2.5);
            }
            // A new file of the old name.
            Track(c.FromName);
            TPlaylistEntry fresh;
            ASSERT_TRUE(ReadTrackInfo(c.From, fresh, toAddInfoOnly, nullptr) & trAdd);
            EXPECT_EQ(fresh.CueIn, -1);
            EXPECT_EQ(fresh.Level, 0.0);
        }
    }
}

TEST_F(TrackOpsCoreTest, AMoveToAnotherFileSystemCopiesThenRemoves)
{
    // On Linux /dev/shm is normally a tmpfs of its own. A rename across file systems fails with
    // EXDEV, so the move has to copy the bytes and then delete the source.
    QTemporaryDir shm(QStringLiteral("/dev/shm/lvmove-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    const QString a = Track(QStringLiteral("m/a.wav"));
    const QByteArray bytes = ReadFileBytes(a);
    const qint64 id = dmSQLite->GetTrackId(a, false);
    const QString target = PathInFolder(shm.path(), a);
    EXPECT_EQ(target, shm.filePath(QStringLiteral("a.wav")));
    // A trailing slash on the folder must not end up as a double slash, since the database finds
    // tracks by their path text.
    EXPECT_EQ(PathInFolder(shm.path() + QLatin1Char('/'), a), target);

    const TTrackMove r = MoveTrackFile(a, target);
    EXPECT_EQ(r.Result, TTrackMoveResult::Moved) << r.Error.toStdString();
    EXPECT_EQ(ReadFileBytes(target), bytes);
    EXPECT_FALSE(QFileInfo::exists(a));
    // The row keeps its id across the copy, so what refers to the track by id still finds it.
    EXPECT_EQ(dmSQLite->GetTrackId(target, false), id);
}

TEST_F(TrackOpsCoreTest, ACopyReplacesAFileOnlyWhenAskedAndLeavesTheDatabase)
{
    const QString a = Track(QStringLiteral("m/a.wav"));
    QDir().mkpath(Path("out"));
    WriteFileBytes(Path("out/a.wav"), "old");
    // A non-zero return means the copy failed; here the existing file is the reason, as replacing
    // was not allowed.
    EXPECT_NE(CopyTrackToFolder(a, Path("out"), false), 0);
    EXPECT_EQ(ReadFileBytes(Path("out/a.wav")), QByteArray("old"));
    EXPECT_EQ(CopyTrackToFolder(a, Path("out"), true), 0);
    EXPECT_EQ(ReadFileBytes(Path("out/a.wav")), ReadFileBytes(a));
    EXPECT_EQ(Members(), QStringList{a});
    // A copy gets no track row: the lookup without creating gives -1.
    EXPECT_EQ(dmSQLite->GetTrackId(Path("out/a.wav"), false), -1);
}

TEST_F(TrackOpsCoreTest, ATrashedFileLeavesTheLibraryAndOneThatStaysKeepsItsRow)
{
    const QString a = Track(QStringLiteral("m/a.wav"));
    const QString b = Track(QStringLiteral("m/b.wav"));
    const qint64 idA = dmSQLite->GetTrackId(a, false);
    const qint64 idB = dmSQLite->GetTrackId(b, false);
    const QByteArray bytes = ReadFileBytes(a);

    QString error;
    EXPECT_EQ(TrashTrack(Lib, idA, a, &error), TTrashResult::Trashed) << error.toStdString();
    // The freedesktop.org trash keeps its files in Trash/files below XDG_DATA_HOME. The variable
    // has to be set, because an unset one reads as empty and the path would start at the root.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/");
    EXPECT_EQ(ReadFileBytes(trash + QStringLiteral("a.wav")), bytes);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(Members(), QStringList{b});
    // Its stored information no longer counts.
    TPlaylistEntry T;
    // Starts as true, so the false checked below must have come from the call. The row itself
    // outlives the trashed file and is merely marked as no longer valid.
    bool valid = true;
    ASSERT_TRUE(dmSQLite->GetTrackParams(idA, T, valid));
    EXPECT_FALSE(valid);

    // Setting the flag takes support from the file system and, on Linux, a special privilege. The
    // checks on a.wav have run by now, so a skip leaves out only the refused case.
    if (!SetImmutable(b, true))
        GTEST_SKIP() << "this file system has no immutable flag";
    Immutable << b;
    EXPECT_EQ(TrashTrack(Lib, idB, b, &error), TTrashResult::NotTrashed);
    // This is the C library's text for EPERM, which the kernel gives when an immutable file is to
    // be renamed or deleted.
    EXPECT_EQ(error, QStringLiteral("Operation not permitted"));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_EQ(Members(), QStringList{b});
}

TEST(MergeTrackTags, SortedOnceEachKeepingTheSpellingThere)
{
    struct TCase {
        const char* Current;
        QStringList Chosen;
        bool Add;
        const char* Result;
    };
    // Tags are separated by tabs and compared without regard to case. "rock" is already there, so
    // adding "Rock" changes nothing and only Jazz comes in. "B\tb\ta" keeps the first spelling and
    // gives "a\tB", whereas a plain character order would put B first. The empty part between two
    // tabs is dropped, and adding nothing still sorts and cleans the list.
    const TCase cases[] = {
        {"", {"Rock", "Chill"}, true, "Chill\tRock"},
        {"rock\tAmbient", {"Rock", "Jazz"}, true, "Ambient\tJazz\trock"},
        {"B\tb\ta", {}, true, "a\tB"},
        {"Ambient\tJazz\trock", {"ROCK", "Pop"}, false, "Ambient\tJazz"},
        {"Ambient\t\tJazz", {"Jazz"}, false, "Ambient"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Current);
        EXPECT_EQ(MergeTrackTags(QString::fromUtf8(c.Current), c.Chosen, c.Add), QString::fromUtf8(c.Result));
    }
}

TEST_F(TrackOpsCoreTest, TagsAreAddedToAndRemovedFromTheAdditionalInformation)
{
    const QString a = Track(QStringLiteral("m/a.wav"));
    // Reads the stored record afresh on each call, so the checks see what was really written.
    auto tagsOf = [&a] {
        TPlaylistEntry T;
        ReadTrackInfo(a, T, toAddInfoOnly, nullptr);
        return T.TagsList;
    };
    ASSERT_EQ(UpdateTrackTags(a, {QStringLiteral("Rock"), QStringLiteral("chill")}, true), TTagUpdateResult::Written);
    EXPECT_EQ(tagsOf(), QStringLiteral("chill\tRock"));
    // "ROCK" takes out the stored "Rock", since removal ignores case too.
    ASSERT_EQ(UpdateTrackTags(a, {QStringLiteral("ROCK")}, false), TTagUpdateResult::Written);
    EXPECT_EQ(tagsOf(), QStringLiteral("chill"));
}

// The additional information cannot be read (the database that keeps it is
// out for a moment): the track is skipped, and its points, level, play count
// and history are not overwritten by an empty record with the chosen tags,
// although the database answers again by the time a write would come.
TEST_F(TrackOpsCoreTest, AddingTagsSkipsATrackWhoseInformationCannotBeRead)
{
    InitTagEdit(aiSQLite, TrackDatabaseParams(*SystemIni));
    const QString a = Track(QStringLiteral("m/a.wav"));
    TPlaylistEntry T;
    ASSERT_TRUE(ReadTrackInfo(a, T, toAddInfoOnly, nullptr) & trAdd);
    // Each value differs from that of an empty record, so a write that started from a failed read
    // would show in at least one of them.
    T.CueIn = 1200;
    T.Level = -4.5;
    T.PlayCount = 17;
    T.DateAdded = QStringLiteral("2020-01-02 03:04:05");
    T.LastPlayedHistory = QStringLiteral("2024-05-01 10:00:00");
    T.TagsList = QStringLiteral("Jazz");
    ASSERT_TRUE(WriteTrackInfo(a, T, toAddInfoOnly) & trAdd);
    // Both directions would alter the list if they were written: adding brings in Rock and
    // removing takes out Jazz. An unchanged "Jazz" therefore proves that no write took place.
    for (const bool add : {true, false}) {
        SCOPED_TRACE(add ? "add" : "remove");
        {
            // The outage lasts as long as this object, and the inner block ends it before the
            // record is read back.
            TAddInfoOutage outage(true);
            EXPECT_EQ(UpdateTrackTags(a, {QStringLiteral("Rock"), QStringLiteral("Jazz")}, add),
                      TTagUpdateResult::Unread);
        }
        TPlaylistEntry R;
        ASSERT_TRUE(ReadTrackInfo(a, R, toAddInfoOnly, nullptr) & trAdd);
        EXPECT_EQ(R.CueIn, 1200);
        EXPECT_EQ(R.Level, -4.5);
        EXPECT_EQ(R.PlayCount, 17);
        EXPECT_EQ(R.DateAdded, QStringLiteral("2020-01-02 03:04:05"));
        EXPECT_EQ(R.LastPlayedHistory, QStringLiteral("2024-05-01 10:00:00"));
        EXPECT_EQ(R.TagsList, QStringLiteral("Jazz"));
    }
}

} // namespace
