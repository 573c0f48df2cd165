/*
 * Runs the track database object through identifiers, stored track information, the tag cache,
 * nested transactions, pings and reconnects, and then through files and servers that fail.
 * TrackDbTest repeats its cases on SQLite and MariaDB, while the later fixtures each keep to one
 * engine. Cases act through the object's own operations and check the outcome through a second
 * connection or through the texts its error sink received. After a failed ping the order matters:
 * the reconnect has to finish and another ping has to succeed before operations work again. Some
 * cases change process-wide state, such as dmSQLite, UsrDir or the expected-database flag, and put
 * it back.
 */
#include "Common/com_paths.h"
#include "Common/database/sv_databaselog.h"
#include "Common/database/sv_dbtracks.h"
#include "Common/database/sv_trackdb.h"
#include "Utils/nv_utils.h"
#include "tests/Common/database/sv_dbtestenv.h"
#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_livedatabase.h"
#include "tests/librova/lv_fileflags.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_stuckdbopen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using svtest::DbEngineTest;

namespace {

// A record with every field that tracks2 holds set to a non-default value.
TPlaylistEntry FullRecord()
{
    // The numbers all differ from one another, so two columns swapped in a query would show up in
    // the comparison.
    TPlaylistEntry T;
    T.BPM = QStringLiteral("128");
    T.Rating = 5;
    T.Gender = 2;
    T.Language = QStringLiteral("Français");
    T.DateLastPlayed = QStringLiteral("2024-05-06 07:08:09");
    T.PlayCount = 42;
    T.Intro = 1000;
    T.Outro = 2000;
    T.CueIn = 10;
    T.CueOut = 200000;
    T.FadeIn = 20;
    T.FadeOut = 199000;
    T.MixPoint = 190000;
    T.HookIn = 30000;
    T.HookOut = 45000;
    // This value is exact in binary, so it can come back from a floating-point column unchanged.
    T.Level = -3.25;
    T.Identifier = QStringLiteral("ID-7");
    T.DisableSong = true;
    T.StartDate = QStringLiteral("2024-01-01");
    T.EndDate = QStringLiteral("2024-12-31");
    // Gives "field 1 ✓" to "field 5 ✓": distinct texts reveal a wrong field order, and the check
    // mark reveals a lost character encoding.
    for (int i = 0; i < 5; ++i)
        T.SVField[size_t(i)] = QStringLiteral("field %1 ✓").arg(i + 1);
    T.VoiceIns = 3;
    T.VoiceInsParams = QStringLiteral("/v/a.wav|1|100|0|0|0");
    T.DateAdded = QStringLiteral("2023-03-03");
    T.TagsList = QStringLiteral("rock\tslow");
    T.LastPlayedHistory = QStringLiteral("2024-05-06 07:08:09;2024-05-01 01:02:03");
    T.MixStart = 185000;
    return T;
}

// Compares the fields that FullRecord() sets and leaves out tags, Duration and TrackId, which
// differ by design. A newly stored field has to be added in both places, or its loss goes
// unnoticed. EXPECT instead of ASSERT lets one run list every difference.
void ExpectSameStoredFields(const TPlaylistEntry& a, const TPlaylistEntry& b)
{
    EXPECT_EQ(a.BPM, b.BPM);
    EXPECT_EQ(a.Rating, b.Rating);
    EXPECT_EQ(a.Gender, b.Gender);
    EXPECT_EQ(a.Language, b.Language);
    EXPECT_EQ(a.DateLastPlayed, b.DateLastPlayed);
    EXPECT_EQ(a.PlayCount, b.PlayCount);
    EXPECT_EQ(a.Intro, b.Intro);
    EXPECT_EQ(a.Outro, b.Outro);
    EXPECT_EQ(a.CueIn, b.CueIn);
    EXPECT_EQ(a.CueOut, b.CueOut);
    EXPECT_EQ(a.FadeIn, b.FadeIn);
    EXPECT_EQ(a.FadeOut, b.FadeOut);
    EXPECT_EQ(a.MixPoint, b.MixPoint);
    EXPECT_EQ(a.HookIn, b.HookIn);
    EXPECT_EQ(a.HookOut, b.HookOut);
    EXPECT_DOUBLE_EQ(a.Level, b.Level);
    EXPECT_EQ(a.Identifier, b.Identifier);
    EXPECT_EQ(a.DisableSong, b.DisableSong);
    EXPECT_EQ(a.StartDate, b.StartDate);
    EXPECT_EQ(a.EndDate, b.EndDate);
    EXPECT_EQ(a.SVField, b.SVField);
    EXPECT_EQ(a.VoiceIns, b.VoiceIns);
    EXPECT_EQ(a.VoiceInsParams, b.VoiceInsParams);
    EXPECT_EQ(a.DateAdded, b.DateAdded);
    EXPECT_EQ(a.TagsList, b.TagsList);
    EXPECT_EQ(a.LastPlayedHistory, b.LastPlayedHistory);
    EXPECT_EQ(a.MixStart, b.MixStart);
}

TPlaylistEntry Tags()
{
    // Duration stays at its default here, so a test can tell that storing tags does not store a
    // length. The accents and the line break in Lyrics must survive the trip too.
    TPlaylistEntry T;
    T.Title = QStringLiteral("Tïtle");
    T.Artist = QStringLiteral("Ärtist");
    T.Album = QStringLiteral("Album");
    T.Year = QStringLiteral("1999");
    T.Comment = QStringLiteral("comment");
    T.Genre = QStringLiteral("Pop");
    T.ReplayGain_T = QStringLiteral("-6.5 dB");
    T.ReplayGain_A = QStringLiteral("-7.0 dB");
    T.Publisher = QStringLiteral("Label");
    T.AlbumArtist = QStringLiteral("Various");
    T.Composer = QStringLiteral("Composer");
    T.Copyright = QStringLiteral("(c) 1999");
    T.TrackNumber = QStringLiteral("3/12");
    T.Lyrics = QStringLiteral("la la\nla");
    return T;
}

class TrackDbTest : public svtest::ConnectedDbTest {
protected:
    // An existing audio file (its contents do not matter here).
    QString MakeFile(const QString& name)
    {
        // The cache weighs its stored times against the file's modification time, so the cache
        // tests need a file that really exists.
        const QString fn = Path(name);
        svtest::WriteFileBytes(fn, "audio");
        return fn;
    }

    // A library as the library operations make it: a row and its table.
    qint64 MakeLibrary(TDbConnection& c, const QString& name)
    {
        // The new row's id names the library's table: id 3 goes with library_3. The table can
        // therefore be created only after the insert.
        TDbQuery q(c, QStringLiteral("INSERT INTO libraries (name) VALUES (:n)"));
        q.Bind(QStringLiteral("n"), name);
        q.Execute();
        const qint64 id = q.LastInsertId();
        c.Exec(QStringLiteral("CREATE TABLE library_%1 (id %2, track_id INT UNIQUE, fn TEXT)").arg(id).arg(AutoKey()));
        return id;
    }
    void AddToLibrary(TDbConnection& c, qint64 lib, qint64 trackId, const QString& fn)
    {
        // A table name cannot be a bound parameter, so the library id is put into the text while
        // the values are bound.
        TDbQuery q(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:t, :f)").arg(lib));
        q.Bind(QStringLiteral("t"), trackId);
        q.Bind(QStringLiteral("f"), fn);
        q.Execute();
    }
    void SetTagInfo(TDbConnection& c, qint64 id, const QString& assignments, double value)
    {
        // The assignments go into the statement as they are and must use :v, which may occur more
        // than once: "modified_tag=:v, modified_len=:v" gives both columns the same value.
        TDbQuery q(c, QStringLiteral("UPDATE taginfo SET %1 WHERE track_id=:id").arg(assignments));
        q.Bind(QStringLiteral("v"), value);
        q.Bind(QStringLiteral("id"), id);
        q.Execute();
    }

};

TEST_P(TrackDbTest, TrackIdIsOneRowPerFileNameKey)
{
    const QString fn = QStringLiteral("/Music/Ä/A.mp3");
    const qint64 id = db_->GetTrackId(fn, true);
    ASSERT_GT(id, 0);
    // Asking again, with or without leave to create, finds the row made first and adds none.
    EXPECT_EQ(db_->GetTrackId(fn, true), id);
    EXPECT_EQ(db_->GetTrackId(fn, false), id);
    // What comes back is the key form of the name, so callers must compare with FileNameKey() and
    // not with the text they passed in.
    EXPECT_EQ(db_->GetTrackFN(id), FileNameKey(fn));
    // File names are case-sensitive here: another case is another file.
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/music/ä/a.MP3"), false), -1);
    const qint64 other = db_->GetTrackId(QStringLiteral("/music/ä/a.MP3"), true);
    EXPECT_GT(other, 0);
    EXPECT_NE(other, id);
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/Music/unknown.mp3"), false), -1);
    // An id far above the two just made stands for one that no row has; the answer is an empty
    // name, not an error.
    EXPECT_TRUE(db_->GetTrackFN(id + 1000).isEmpty());
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();
}

TEST_P(TrackDbTest, StoredInformationRoundTripsAndFollowsTheValidMark)
{
    const QString fn = QStringLiteral("/m/track.mp3");
    const qint64 id = db_->GetTrackId(fn, true);
    ASSERT_GT(id, 0);

    // A row made only for its identifier holds no information.
    TPlaylistEntry untouched = FullRecord();
    // Title is no stored field and the rest differs from the defaults, so the comparison below
    // shows that a row without valid information leaves the caller's record alone.
    untouched.Title = QStringLiteral("keep");
    TPlaylistEntry T = untouched;
    // Starts as true so that the false expected below must have been written by the call.
    bool valid = true;
    EXPECT_TRUE(db_->GetTrackParams(id, T, valid));
    // The two results mean different things: the return value says that the row was read, valid
    // says whether it holds information.
    EXPECT_FALSE(valid);
    EXPECT_TRUE(T == untouched);

    const TPlaylistEntry full = FullRecord();
    EXPECT_TRUE(db_->SetTrackParams(id, full));
    // MariaDB by default counts changed rows, not matched ones, so a repeated write of equal
    // values could look like a write that found no row.
    EXPECT_TRUE(db_->SetTrackParams(id, full)) << "unchanged values still count as the one row written";
    TPlaylistEntry read;
    EXPECT_TRUE(db_->GetTrackParams(id, read, valid));
    EXPECT_TRUE(valid);
    ExpectSameStoredFields(read, full);
    EXPECT_EQ(read.TrackId, id);
    EXPECT_TRUE(read.Title.isEmpty()) << "tags are not part of the row";

    EXPECT_FALSE(db_->SetTrackParams(-1, full));
    EXPECT_FALSE(db_->SetTrackParams(id + 1000, full)) << "never creates a row";

    // Deleting the parameters clears the valid mark but keeps the row: reading by the same id
    // still succeeds, now with valid false. A name without a row counts as done as well.
    EXPECT_TRUE(db_->DelTrackParams(fn));
    EXPECT_TRUE(db_->GetTrackParams(id, T, valid));
    EXPECT_FALSE(valid);
    EXPECT_TRUE(db_->DelTrackParams(QStringLiteral("/m/nothing.mp3")));
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();
}

TEST_P(TrackDbTest, EmptyOrUnconvertibleValuesReadAsDefaults)
{
    const qint64 id = db_->GetTrackId(QStringLiteral("/m/odd.mp3"), true);
    {
        // A second connection writes what the object itself would not, and the block closes it
        // again before the object reads.
        auto c = OpenDirect();
        TDbQuery q(*c, QStringLiteral("UPDATE tracks2 SET valid=1, hookin='x', hookout='', voiceins='12', "
                                      "cuein=NULL, rating=NULL, bpm=NULL WHERE track_id=:id"));
        q.Bind(QStringLiteral("id"), id);
        q.Execute();
    }
    // Begins with a full record so that each default must really be written over an old value;
    // CueIn, for example, goes from 10 to -1.
    TPlaylistEntry T = FullRecord();
    bool valid = false;
    ASSERT_TRUE(db_->GetTrackParams(id, T, valid));
    EXPECT_TRUE(valid);
    // A text that is no number and an empty text both give -1, as a NULL position does, while '12'
    // is converted to 12. Rating falls back to 0 instead.
    EXPECT_EQ(T.HookIn, -1);
    EXPECT_EQ(T.HookOut, -1);
    EXPECT_EQ(T.VoiceIns, 12);
    EXPECT_EQ(T.CueIn, -1);
    // The update did not touch this column: a row made for its identifier alone has no mix start
    // either.
    EXPECT_EQ(T.MixStart, -1);
    EXPECT_EQ(T.Rating, 0);
    EXPECT_TRUE(T.BPM.isEmpty());
    EXPECT_FALSE(T.DisableSong);
}

TEST_P(TrackDbTest, RenameMovesTheNameInTracksAndEveryLibrary)
{
    const QString a = QStringLiteral("/m/A.mp3"), b = QStringLiteral("/m/B.mp3");
    const qint64 idA = db_->GetTrackId(a, true), idB = db_->GetTrackId(b, true);
    auto c = OpenDirect();
    // The first library gets track A alone, the second gets both tracks. B's row in the second
    // shows that a rename picks rows by track and does not rewrite the whole table.
    const qint64 lib1 = MakeLibrary(*c, QStringLiteral("one")), lib2 = MakeLibrary(*c, QStringLiteral("two"));
    AddToLibrary(*c, lib1, idA, a);
    AddToLibrary(*c, lib2, idA, a);
    AddToLibrary(*c, lib2, idB, b);
    const QString libFn = QStringLiteral("SELECT fn FROM library_%1 WHERE track_id=%2");

    const QString moved = QStringLiteral("/m/New Name.mp3");
    db_->RenameTrack(a, moved);
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();
    // The id stays with the track while its name changes, so whatever refers to the id remains
    // attached.
    EXPECT_EQ(db_->GetTrackId(moved, false), idA);
    EXPECT_EQ(db_->GetTrackId(a, false), -1);
    EXPECT_EQ(QueryText(*c, libFn.arg(lib1).arg(idA)), moved);
    EXPECT_EQ(QueryText(*c, libFn.arg(lib2).arg(idA)), moved);
    EXPECT_EQ(QueryText(*c, libFn.arg(lib2).arg(idB)), b);

    // Onto a name another track holds: nothing changes, the error is reported.
    db_->RenameTrack(moved, b);
    // Exactly one error, which also says that the successful rename before it reported nothing.
    ASSERT_EQ(log_.Errors().size(), 1);
    EXPECT_TRUE(log_.Errors()[0].endsWith(QStringLiteral("/Exec/RenameTrack)"))) << log_.Errors()[0].toStdString();
    EXPECT_EQ(db_->GetTrackId(moved, false), idA);
    EXPECT_EQ(db_->GetTrackId(b, false), idB);
    // The library rows are checked as well because they must change together with the track row or
    // not at all; a rename done halfway would leave the two disagreeing.
    EXPECT_EQ(QueryText(*c, libFn.arg(lib1).arg(idA)), moved);
    EXPECT_EQ(QueryText(*c, libFn.arg(lib2).arg(idB)), b);

    // An unknown name does nothing.
    db_->RenameTrack(QStringLiteral("/m/none.mp3"), QStringLiteral("/m/x.mp3"));
    // The target name of a rename that found no source must not be created as a row.
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/m/x.mp3"), false), -1);
}

TEST_P(TrackDbTest, CopyTrackCopiesValidInformationToTheNewName)
{
    const QString a = QStringLiteral("/m/a.mp3"), b = QStringLiteral("/m/b.mp3");
    const qint64 idA = db_->GetTrackId(a, true);
    ASSERT_TRUE(db_->SetTrackParams(idA, FullRecord()));
    // The target has no row yet, so the copy has to create its identifier before it can store
    // anything under it.
    db_->CopyTrack(a, b);
    const qint64 idB = db_->GetTrackId(b, false);
    ASSERT_NE(idB, -1);
    TPlaylistEntry T;
    bool valid = false;
    ASSERT_TRUE(db_->GetTrackParams(idB, T, valid));
    EXPECT_TRUE(valid);
    ExpectSameStoredFields(T, FullRecord());
}

TEST_P(TrackDbTest, CacheKeepsTagAndLengthPartsApart)
{
    const QString fn = MakeFile(QStringLiteral("song.mp3"));
    const TPlaylistEntry tags = Tags();
    // An id of -1 means that the caller does not know it, and the cache finds or creates it from
    // the file name.
    db_->CacheSet(fn, -1, tags, crTag);
    const qint64 id = db_->GetTrackId(fn, false);
    ASSERT_NE(id, -1) << "CacheSet creates the identifier";

    TPlaylistEntry T;
    EXPECT_EQ(db_->CacheGet(fn, -1, T), TCacheItem(crTag));
    EXPECT_EQ(T.Title, tags.Title);
    EXPECT_EQ(T.Artist, tags.Artist);
    EXPECT_EQ(T.ReplayGain_A, tags.ReplayGain_A);
    EXPECT_EQ(T.Publisher, tags.Publisher);
    EXPECT_EQ(T.AlbumArtist, tags.AlbumArtist);
    EXPECT_EQ(T.Composer, tags.Composer);
    EXPECT_EQ(T.Copyright, tags.Copyright);
    EXPECT_EQ(T.TrackNumber, tags.TrackNumber);
    EXPECT_EQ(T.Lyrics, tags.Lyrics);
    // The row exists but has no length, so the duration stays 0 and crLength is missing from the
    // returned parts.
    EXPECT_EQ(T.Duration, 0);

    TPlaylistEntry len;
    len.Duration = 183456;
    // Storing the length now, with the known id, must add to the row and not replace the tags
    // already in it: the next read returns both parts.
    db_->CacheSet(fn, id, len, crLength);
    TPlaylistEntry both;
    EXPECT_EQ(db_->CacheGet(fn, id, both), TCacheItem(crTag | crLength));
    EXPECT_EQ(both.Duration, 183456);
    qint64 duration = 0;
    // DurationCacheGet() works through this global pointer, which owns nothing here. It is cleared
    // again before db_ goes away, and with a null pointer the function returns false.
    dmSQLite = db_.get();
    EXPECT_TRUE(DurationCacheGet(fn, duration, -1));
    EXPECT_EQ(duration, 183456);
    dmSQLite = nullptr;
    EXPECT_FALSE(DurationCacheGet(fn, duration, -1));

    auto c = OpenDirect();
    // Two parts at once, or a length of 0, write nothing.
    const QString other = MakeFile(QStringLiteral("other.mp3"));
    // The tag and length parts are written one at a time. Asking for both stores neither, although
    // the identifier is still created, so taginfo keeps the single row of the first file.
    TPlaylistEntry tagsAndLength = tags;
    tagsAndLength.Duration = 5000;
    db_->CacheSet(other, -1, tagsAndLength, crTag | crLength);
    TPlaylistEntry zero;
    db_->CacheSet(other, -1, zero, crLength);
    EXPECT_NE(db_->GetTrackId(other, false), -1);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM taginfo")), 1);

    // A stored length of 0 sets Duration but is no length; a row with only a
    // length is no tag.
    SetTagInfo(*c, id, QStringLiteral("length=:v"), 0);
    // The 77 shows that the field is overwritten with the stored 0 even though the result does not
    // list a length.
    TPlaylistEntry z;
    z.Duration = 77;
    EXPECT_EQ(db_->CacheGet(fn, id, z), TCacheItem(crTag));
    EXPECT_EQ(z.Duration, 0);
    // Clearing the title alone is enough to lose the tag part, although the artist and the other
    // tag columns are still filled. The same call sets the length to 900, so that part alone is
    // reported.
    SetTagInfo(*c, id, QStringLiteral("title=NULL, length=:v"), 900);
    TPlaylistEntry lengthOnly;
    EXPECT_EQ(db_->CacheGet(fn, id, lengthOnly), TCacheItem(crLength));
    EXPECT_TRUE(lengthOnly.Title.isEmpty());

    // The purge empties the whole table, for every file and for both parts.
    db_->CachePurge();
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM taginfo")), 0);
    EXPECT_EQ(db_->CacheGet(fn, id, T), TCacheItem());
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();
}

TEST_P(TrackDbTest, CachedPartsCountOnlyWithinTenSecondsOfTheFileTime)
{
    const QString fn = MakeFile(QStringLiteral("fresh.mp3"));
    TPlaylistEntry T = Tags();
    T.Duration = 1000;
    // Two calls, because one call with both parts would write nothing.
    db_->CacheSet(fn, -1, T, crTag);
    db_->CacheSet(fn, -1, T, crLength);
    const qint64 id = db_->GetTrackId(fn, false);
    const TDateTime fileTime = GetFileModifiedTime(fn);
    ASSERT_GT(fileTime, 0);
    auto c = OpenDirect();

    // Each row gives how many seconds older than the file the stored time is, whether validation
    // is off, and whether the cached parts should then be used.
    struct TCase {
        double StoredSecondsBeforeFile;
        bool Skip;
        bool Fresh;
    };
    // The limit itself is outside: 9.999 seconds older is fresh, 10 is not. A stored time later
    // than the file's (-60) is fresh, and with validation off even an hour makes no difference.
    const TCase cases[] = {
        {0, false, true}, {9, false, true}, {9.999, false, true}, {10, false, false},
        {11, false, false}, {3600, false, false}, {-60, false, true}, {3600, true, true},
    };
    for (const TCase& k : cases) {
        // The times count in days, so 11 seconds become 11 / 86400, about 0.000127.
        const double stored = fileTime - k.StoredSecondsBeforeFile / 86400.0;
        SetTagInfo(*c, id, QStringLiteral("modified_tag=:v, modified_len=:v"), stored);
        db_->SetSkipCacheValidation(k.Skip);
        TPlaylistEntry got;
        const TCacheItem expected = k.Fresh ? TCacheItem(crTag | crLength) : TCacheItem();
        EXPECT_EQ(db_->CacheGet(fn, id, got), expected) << k.StoredSecondsBeforeFile << " s, skip " << k.Skip;
    }
    // Validation has to be on again here, otherwise the last case would pass because of the switch
    // and not because the file is missing.
    db_->SetSkipCacheValidation(false);

    // A missing file has the time 0: whatever was stored counts as fresh.
    SetTagInfo(*c, id, QStringLiteral("modified_tag=:v, modified_len=:v"), fileTime - 1.0);
    // The stored time is a whole day older than the file's, which would be stale if the file were
    // still there. Removing the file is what makes it count.
    ASSERT_TRUE(QFile::remove(fn));
    TPlaylistEntry got;
    EXPECT_EQ(db_->CacheGet(fn, id, got), TCacheItem(crTag | crLength));
}

TEST_P(TrackDbTest, CacheIsSkippedWhileAnotherThreadHoldsTheLock)
{
    const QString fn = MakeFile(QStringLiteral("busy.mp3"));
    db_->CacheSet(fn, -1, Tags(), crTag);

    // One promise tells that the other thread has the lock, the other tells it when to let go, so
    // the test depends on no sleeping.
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard l(db_->Lock());
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait the read below could get the lock first and find the tags.
    locked.get_future().wait();
    TPlaylistEntry T;
    // The lock is released only further down, so a cache read that waited for it would hang the
    // test instead of failing it.
    EXPECT_EQ(db_->CacheGet(fn, -1, T), TCacheItem());
    EXPECT_TRUE(T.Title.isEmpty());
    TPlaylistEntry len;
    len.Duration = 4242;
    db_->CacheSet(fn, -1, len, crLength);
    release.set_value();
    holder.join();

    TPlaylistEntry after;
    EXPECT_EQ(db_->CacheGet(fn, -1, after), TCacheItem(crTag)) << "the length was not stored";
    // The owning thread itself is not kept out (the lock is re-entrant).
    std::lock_guard l(db_->Lock());
    EXPECT_EQ(db_->CacheGet(fn, -1, after), TCacheItem(crTag));
}

TEST_P(TrackDbTest, ErrorTextNamesCodeAndLabelAndBecomesLastDatabaseError)
{
    const qint64 idA = db_->GetTrackId(QStringLiteral("/m/a.mp3"), true);
    db_->GetTrackId(QStringLiteral("/m/b.mp3"), true);
    // Renaming onto a name in use breaks the unique key on both engines, which gives a predictable
    // error to look at.
    db_->RenameTrack(QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"));
    ASSERT_EQ(log_.Errors().size(), 1);
    const QString text = log_.Errors()[0];
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(.+) \\((\\d+)/Exec/RenameTrack\\)$")).match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(2).toInt(), IsSQLite() ? 19 : 1062);  // unique constraint / duplicate key
    EXPECT_EQ(LastDatabaseError(), text);

    // Connection events are information: they reach the sink but are no error.
    db_->Disconnect();
    // The id in brackets is that of the connection being closed, also in the second text, which is
    // sent after the close.
    EXPECT_EQ(log_.Infos(), (QStringList{QStringLiteral("Disconnect [cid=1]"), QStringLiteral("Disconnected [cid=1]")}));
    EXPECT_EQ(LastDatabaseError(), text);
    // Closed: operations do nothing and report nothing.
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/m/a.mp3"), false), -1);
    EXPECT_EQ(log_.Errors().size(), 1);
    (void)idA;
}

TEST_P(TrackDbTest, NestedOperationIsASavepointWhoseFailureRollsBackOnlyItsPart)
{
    db_->ExecuteInTransaction(
        [&] {
            // This track is written before the inner operation fails and outer2 after it. Both
            // have to remain, which shows that the outer transaction survives and can still be
            // used.
            EXPECT_NE(db_->GetTrackId(QStringLiteral("/m/outer1.mp3"), true), -1);
            db_->ExecuteInTransaction(
                [&] {
                    // Inserted before the failing statement, so there is something for the inner
                    // rollback to undo.
                    db_->LookupTrackId(QStringLiteral("/m/inner.mp3"), true);
                    TDbQuery bad(*db_->Connection(), QStringLiteral("INSERT INTO nosuchtable (x) VALUES (1)"));
                    // The database error is reported under the inner label and goes no further, so
                    // the outer callback carries on with its next line.
                    bad.Execute();
                },
                QStringLiteral("Inner"));
            EXPECT_NE(db_->GetTrackId(QStringLiteral("/m/outer2.mp3"), true), -1);
        },
        QStringLiteral("Outer"));
    // One report for the whole run: the outer operation succeeds and does not repeat the inner
    // error.
    ASSERT_EQ(log_.Errors().size(), 1);
    EXPECT_TRUE(log_.Errors()[0].endsWith(QStringLiteral("/Exec/Inner)"))) << log_.Errors()[0].toStdString();
    EXPECT_NE(db_->GetTrackId(QStringLiteral("/m/outer1.mp3"), false), -1);
    EXPECT_NE(db_->GetTrackId(QStringLiteral("/m/outer2.mp3"), false), -1);
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/m/inner.mp3"), false), -1);
}

TEST_P(TrackDbTest, OtherExceptionsRollBackAndReachTheCaller)
{
    EXPECT_THROW(db_->ExecuteInTransaction(
                     [&] {
                         // The insert gives the rollback something to remove. An exception that is
                         // no database error is passed on to the caller afterwards and does not go
                         // to the sink.
                         db_->LookupTrackId(QStringLiteral("/m/a.mp3"), true);
                         throw std::runtime_error("callback failed");
                     },
                     QStringLiteral("Callback")),
                 std::runtime_error);
    EXPECT_EQ(db_->GetTrackId(QStringLiteral("/m/a.mp3"), false), -1);
    EXPECT_TRUE(log_.Errors().isEmpty());
}

TEST_P(TrackDbTest, OperationsAreSkippedFromAFailedPingUntilAGoodOne)
{
    const QString fn = MakeFile(QStringLiteral("p.mp3"));
    const qint64 id = db_->GetTrackId(fn, true);
    ASSERT_NE(id, -1);
    // With the connection closed the ping has nothing to reach. The log is cleared next so that
    // the exact list below starts at the ping.
    db_->Disconnect();
    log_.Clear();

    db_->PingDatabase();
    EXPECT_FALSE(db_->PingResult());
    // The reconnect runs apart from the ping call, which is why its end has to be awaited before
    // the log is compared.
    ASSERT_TRUE(db_->WaitForReconnects(60000));
    // The connection id rises with each connect that succeeds, so the first two texts still carry
    // 1 and the last carries 2.
    EXPECT_EQ(log_.Infos(), (QStringList{QStringLiteral("Ping failed; reconnecting [cid=1]"),
                                         QStringLiteral("Connecting [cid=1]"), QStringLiteral("Connected [cid=2]")}));
    EXPECT_EQ(db_->ConnectId(), 2);

    // Reconnected, yet skipped until the next ping succeeds.
    TPlaylistEntry T;
    bool valid = true;
    // Each operation returns its "nothing done" value here, and none of them reports an error;
    // callers cannot tell this from an unknown track by the value alone.
    EXPECT_EQ(db_->GetTrackId(fn, false), -1);
    EXPECT_FALSE(db_->GetTrackParams(id, T, valid));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(db_->SetTrackParams(id, FullRecord()));
    EXPECT_FALSE(db_->DelTrackParams(fn));
    db_->CacheSet(fn, id, Tags(), crTag);
    EXPECT_EQ(db_->CacheGet(fn, id, T), TCacheItem());
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();

    // This ping reaches the new connection and sets the result to true, which is what lets
    // operations through again.
    db_->PingDatabase();
    EXPECT_TRUE(db_->PingResult());
    // The same id comes back, so the reconnect went to the same database and not to a fresh one.
    EXPECT_EQ(db_->GetTrackId(fn, false), id);
    db_->CacheSet(fn, id, Tags(), crTag);
    EXPECT_EQ(db_->CacheGet(fn, id, T), TCacheItem(crTag));
}

INSTANTIATE_TEST_SUITE_P(Engines, TrackDbTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);

// ---- Without a connection ----

TEST(TrackDbUnconnected, OperationsReturnTheirDefaultsWithoutAReport)
{
    // A new object has no connection: its ping result is false, its connection id 0, and even a
    // call that may create a row returns the default without sending anything to the sink.
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    EXPECT_FALSE(db.PingResult());
    EXPECT_EQ(db.ConnectId(), 0);
    TPlaylistEntry T;
    bool valid = true;
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), true), -1);
    EXPECT_TRUE(db.GetTrackFN(1).isEmpty());
    EXPECT_FALSE(db.GetTrackParams(1, T, valid));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(db.SetTrackParams(1, T));
    EXPECT_FALSE(db.DelTrackParams(QStringLiteral("/m/a.mp3")));
    db.RenameTrack(QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"));
    db.CacheSet(QStringLiteral("/m/a.mp3"), -1, T, crTag);
    EXPECT_EQ(db.CacheGet(QStringLiteral("/m/a.mp3"), -1, T), TCacheItem());
    db.CachePurge();
    EXPECT_TRUE(log.Items.empty());
}

TEST(TrackDbErrorText, EveryEngineEntryGivesOnePartJoinedDirectly)
{
    // Entries are joined without a separator, and each repeats the label behind its own code.
    const EDatabaseError two(QList<TDbErrorEntry>{{QStringLiteral("first"), 1}, {QStringLiteral("second"), 2067}});
    EXPECT_EQ(TdmSQLite::DatabaseErrorText(two, QStringLiteral("Exec/X")),
              QStringLiteral("first (1/Exec/X)second (2067/Exec/X)"));
    // An error made from plain text has no engine code, so the label "Connect" does not appear and
    // the text is returned as it is.
    EXPECT_EQ(TdmSQLite::DatabaseErrorText(EDatabaseError(QStringLiteral("Database not connected(1)")),
                                           QStringLiteral("Connect")),
              QStringLiteral("Database not connected(1)"));

    // The engine's message may quote a file name or a value with "%n".
    const EDatabaseError quoted(QList<TDbErrorEntry>{{QStringLiteral("no such table: x%2y"), 1},
                                                     {QStringLiteral("unable to open /m/%1 and %6/%20"), 14}});
    // Filling the text with one arg() call after another would take the "%2" of a message for the
    // next place to fill. The percent signs have to come out as they went in, in the label too.
    EXPECT_EQ(TdmSQLite::DatabaseErrorText(quoted, QStringLiteral("Exec/%3")),
              QStringLiteral("no such table: x%2y (1/Exec/%3)unable to open /m/%1 and %6/%20 (14/Exec/%3)"));
}

// ---- SQLite only ----

class TrackDbSQLiteTest : public svtest::TempDirTest {};

TEST_F(TrackDbSQLiteTest, ConnectEventsAndAnotherFileAfterDisconnect)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    const QString first = Path(QStringLiteral("first.db")), second = Path(QStringLiteral("second.db"));
    db.Connect(first);
    ASSERT_TRUE(db.PingResult());
    EXPECT_EQ(log.Infos(), (QStringList{QStringLiteral("Connecting [cid=0]"), QStringLiteral("Connected [cid=1]")}));
    const qint64 id = db.GetTrackId(QStringLiteral("/m/a.mp3"), true);

    // While open, a connect keeps the open connection.
    db.Connect(second);
    // The old id is still found and the connection id has not moved, so the second path was
    // ignored while the first file was open.
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), false), id);
    EXPECT_EQ(db.ConnectId(), 1);

    // Closed, a connect goes to the file it names.
    db.Disconnect();
    db.Connect(second);
    ASSERT_TRUE(db.PingResult());
    // The id goes on counting across files. The track of the first file is unknown here, which
    // shows that the second database really is another one.
    EXPECT_EQ(db.ConnectId(), 2);
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), false), -1);
    EXPECT_EQ(db.DBPath(), second);
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_TRUE(log.Errors().isEmpty());
}

TEST_F(TrackDbSQLiteTest, FailedConnectReportsAndLeavesOperationsOff)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    // SQLite can create a file but not the folders above it, so this open has to fail.
    db.Connect(Path(QStringLiteral("no/such/folder/tracks.db")));
    EXPECT_FALSE(db.PingResult());
    ASSERT_EQ(log.Errors().size(), 1);
    EXPECT_TRUE(log.Errors()[0].endsWith(QStringLiteral("/Connect)"))) << log.Errors()[0].toStdString();
    // A call that may create a row is refused as well, and the error count stays at 1 because
    // skipped operations are silent.
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), true), -1);
    EXPECT_EQ(log.Errors().size(), 1);
}

TEST_F(TrackDbSQLiteTest, IgnoreAccentsTakesEffectAtConnect)
{
    TdmSQLite db;
    // Set before Connect() because the open connection takes the option at that moment.
    db.SetSQLiteIgnoreAccents(true);
    db.Connect(Path(QStringLiteral("tracks.db")));
    ASSERT_TRUE(db.PingResult());
    qint64 like = -1;
    db.ExecuteInTransaction(
        [&] {
            // Matches only if both the accent and the capital letter are ignored: É must equal e.
            // SQLite's built-in LIKE folds the case of ASCII letters alone and would give 0.
            TDbQuery q(*db.Connection(), QStringLiteral("SELECT 'Émile' LIKE '%emi%'"));
            like = q.Open() ? q.AsInt64(0, -1) : -1;
        },
        QStringLiteral("Like"));
    EXPECT_EQ(like, 1);
}

TEST_F(TrackDbSQLiteTest, DatabaseLogAppendsEveryReportedText)
{
    const QString saved = UsrDir;
    // The log file is looked for under this global folder, so it points to the temporary one
    // during the test and is set back afterwards.
    UsrDir = Path() + QLatin1Char('/');
    TdmSQLite db;
    db.SetOnError(DatabaseLogSink);
    db.Connect(Path(QStringLiteral("no/such/folder/tracks.db")));
    // The log is closed before it is read, so that what was written is in the file.
    CloseDatabaseLog();
    const QString log = QString::fromUtf8(svtest::ReadFileBytes(DatabaseLogFileName(UsrDir)));
    UsrDir = saved;
    EXPECT_TRUE(log.contains(QStringLiteral("Connecting [cid=0]"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("/Connect)"))) << log.toStdString();
    // Without the multiline option ^ matches at the very start of the text, so the file has to
    // begin with a date in brackets.
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d "),
                                                 QRegularExpression::NoPatternOption)));
}

// A database whose folder (a share, a drive) or file goes away while it is
// open: nothing is written into the file that is gone, the operations stop
// with a report, nothing makes a new file in its place, and once the file is
// back the ping brings the database back.
class TrackDbGoneTest : public svtest::TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    // The database lies in a subfolder so that the folder can vanish as a share would, while the
    // temporary folder and the backup in it remain.
    QString File() const { return Path(QStringLiteral("share/tracks.db")); }
    void RemoveDatabase()
    {
        // The parameter chooses between losing the whole folder and losing just the database. An
        // ASSERT in here ends this helper, not the test that called it.
        if (GetParam()) {
            ASSERT_TRUE(QDir(Path(QStringLiteral("share"))).removeRecursively());
        } else {
            // SQLite keeps part of an open database in the -wal and -shm files, so they go
            // together with the main file.
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(File() + QLatin1String(suffix));
            ASSERT_FALSE(QFile::exists(File()));
        }
    }
};

TEST_P(TrackDbGoneTest, OperationsStopUntilTheFileIsBackAndNothingIsCreatedMeanwhile)
{
    // Message boxes raised during the test go to this sink and not to the one installed before.
    svtest::TFakeMessageBoxSink boxes;
    TMessageBoxSink* previousSink = SetMessageBoxSink(&boxes);
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("share"))));
    db.Connect(File());
    qint32 kept = -1;
    ASSERT_TRUE(db.LibraryCreate(QStringLiteral("Kept"), kept));
    // The copy is taken while the file is still there. It later plays the file that comes back,
    // with "Kept" in it.
    ASSERT_TRUE(db.DatabaseBackup(Path(QStringLiteral("saved.db"))));

    RemoveDatabase();
    qint32 lost = -1;
    // On Linux a removed file can still be written through an open handle, so without a check of
    // its own the object would report success for data nobody can find again.
    EXPECT_FALSE(db.LibraryCreate(QStringLiteral("Lost"), lost));
    EXPECT_FALSE(db.PingResult());
    EXPECT_TRUE(db.ConnectionLost());
    EXPECT_TRUE(log.Infos().contains(QStringLiteral("Lost [cid=1]"))) << log.Infos().join('\n').toStdString();
    ASSERT_FALSE(log.Errors().isEmpty());
    EXPECT_TRUE(log.Errors().constLast().contains(File())) << log.Errors().constLast().toStdString();
    QList<TLibraryListItem> list;
    EXPECT_FALSE(db.LibraryGetList(list));

    // The ping notices it too, and its reconnect, like a check of the
    // database, makes no new file where the old one was.
    db.PingDatabase();
    // The reconnect has to have run its course before the file is looked for; otherwise the check
    // could come too early to see a new one.
    ASSERT_TRUE(db.WaitForReconnects(30000));
    EXPECT_FALSE(db.DatabaseCheck());
    EXPECT_FALSE(QFile::exists(File()));
    EXPECT_FALSE(db.PingResult());

    // The share comes back.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("share"))));
    ASSERT_TRUE(QFile::copy(Path(QStringLiteral("saved.db")), File()));
    // It takes two pings: this one fails and starts the reconnect, and the one after the wait
    // finds the new connection and turns the operations on.
    db.PingDatabase();
    ASSERT_TRUE(db.WaitForReconnects(30000));
    db.PingDatabase();
    ASSERT_TRUE(db.PingResult());
    ASSERT_TRUE(db.LibraryGetList(list));
    ASSERT_EQ(list.size(), 1);
    // The one library left is the one made before the loss, under its old id; "Lost" reached no
    // file.
    EXPECT_EQ(list[0].Id, kept);
    EXPECT_TRUE(db.LibraryCreate(QStringLiteral("After"), lost));
    SetMessageBoxSink(previousSink);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackDbGoneTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "FolderRemoved" : "FileRemoved"); });

// Where the program knows a database was in use, or this object had the
// file open, a missing or empty (0 bytes: a failed copy, a sync tool) file
// is not made a new database: the connect fails and says why, until the
// user chooses a new one.
class TrackDbNotMadeAnewTest : public svtest::TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Empty() const { return GetParam(); }
    // The same steps must give a different reason for each kind of loss, so the expected value
    // follows the parameter.
    TConnectFailure Failure() const { return Empty() ? TConnectFailure::FileEmpty : TConnectFailure::FileMissing; }
    // The database gone or emptied, as it would be found.
    void Lose(const QString& file) const
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(suffix));
        // SQLite takes a file of 0 bytes for a new, empty database, which is why this case needs
        // watching as much as the missing file.
        if (Empty())
            svtest::WriteFileBytes(file, QByteArray());
    }
    void ExpectUntouched(const QString& file) const
    {
        // Neither case may change on disk: the missing file stays missing, and the empty one stays
        // at 0 bytes.
        EXPECT_EQ(QFileInfo::exists(file), Empty());
        if (Empty())
            EXPECT_EQ(QFileInfo(file).size(), 0);
    }
};

TEST_P(TrackDbNotMadeAnewTest, OnlyWhenNoneWasInUse)
{
    // The flag is process-wide, so a destructor clears it on every way out, a failed ASSERT
    // included, and later tests start without it.
    struct TExpected {
        ~TExpected() { SetTrackDatabaseExpected(false); }
    } reset;
    const QString file = Path(QStringLiteral("share/tracks.db"));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("share"))));
    Lose(file);
    {
        TdmSQLite db;
        SetTrackDatabaseExpected(true);
        // This object has not opened the file before, so the refusal can come from the flag alone.
        db.Connect(file);
        EXPECT_FALSE(db.PingResult());
        EXPECT_EQ(db.ConnectFailure(), Failure());
        EXPECT_EQ(db.SQLiteFileMissing(), !Empty());
        ExpectUntouched(file);

        // The second argument is the user's choice of a new database: the same path is now
        // accepted although the flag is still set.
        db.Connect(file, true);
        ASSERT_TRUE(db.PingResult());
        EXPECT_EQ(db.ConnectFailure(), TConnectFailure::None);
        EXPECT_TRUE(db.ConnectFailureText().isEmpty());
        EXPECT_GT(QFileInfo(file).size(), 0);
    }
    // With the flag off, the refusals further down must rest on what the second object remembers:
    // it had this file open itself.
    SetTrackDatabaseExpected(false);
    TdmSQLite db;
    db.Connect(file);
    ASSERT_TRUE(db.PingResult());
    qint32 id = -1;
    ASSERT_TRUE(db.LibraryCreate(QStringLiteral("Kept"), id));
    // A reconnect of this object, and a connect to the file it had open.
    db.Disconnect();
    Lose(file);
    // A reconnect takes a path of its own through the object, so it is tried apart from Connect()
    // and must leave the file alone as well.
    db.ConnectDatabase();
    EXPECT_FALSE(db.Connection()->IsOpen());
    ExpectUntouched(file);
    db.Connect(file);
    EXPECT_FALSE(db.PingResult());
    EXPECT_EQ(db.ConnectFailure(), Failure());
    ExpectUntouched(file);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackDbNotMadeAnewTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "EmptyFile" : "MissingFile"); });

// An open of a file on a share that does not answer (its process stopped,
// a dead server) ends the connect within the open's wait, and the reconnect
// of the ping too; the user learns which file does not answer, and the open
// that finishes later leaves nothing open.
TEST_F(TrackDbSQLiteTest, AFileThatDoesNotAnswerEndsTheConnectWithinItsWait)
{
    svtest::TStuckDatabaseOpen stuck;
    svtest::TStuckShare& share = stuck.Share();
    const QString file = Path(QStringLiteral("share/tracks.db"));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("share"))));
    {
        TdmSQLite made;
        // The database is made and closed before opens begin to stick, so the later failure cannot
        // be blamed on a missing file.
        made.Connect(file);
        ASSERT_TRUE(made.PingResult());
    }
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    // A short wait keeps the test quick; the stuck open itself does not end until the share is
    // released.
    db.SetOpenWaitMs(300);
    stuck.Stick();

    db.Connect(file);
    // One open was started and not repeated, so a single stuck call is left behind.
    EXPECT_EQ(share.Entered(), 1);
    EXPECT_FALSE(db.PingResult());
    EXPECT_EQ(db.ConnectFailure(), TConnectFailure::NotAnswering);
    EXPECT_TRUE(db.ConnectFailureText().contains(QStringLiteral("\"") + file + QStringLiteral("\" does not answer")))
        << db.ConnectFailureText().toStdString();
    ASSERT_EQ(log.Errors().size(), 1);
    EXPECT_TRUE(log.Errors()[0].contains(file)) << log.Errors()[0].toStdString();

    // The open goes on alone; once the share answers it closes what it
    // opened.
    share.Release();
    // The late open must have finished before the next line can tell whether it closed its file.
    ASSERT_TRUE(WaitForLateWork(30000));
    EXPECT_FALSE(IsLiveDatabaseFile(file));

    // Opens that answer are not held to the short wait (a loaded machine).
    db.SetOpenWaitMs(SQLiteOpenWaitMs);
    db.Connect(file);
    ASSERT_TRUE(db.PingResult());
    EXPECT_TRUE(db.ConnectFailureText().isEmpty());

    // The reconnect of a ping does not wait longer either (it holds the
    // object's lock meanwhile).
    share.Reset();
    db.SetOpenWaitMs(300);
    db.Disconnect();
    db.PingDatabase();
    // Limited by far less than a hung share would take: the share is released only after this wait
    // has returned.
    EXPECT_TRUE(db.WaitForReconnects(15000));
    EXPECT_EQ(share.Entered(), 1);
    share.Release();
    ASSERT_TRUE(WaitForLateWork(30000));
    db.SetOpenWaitMs(SQLiteOpenWaitMs);
    db.PingDatabase();
    ASSERT_TRUE(db.WaitForReconnects(30000));
    db.PingDatabase();
    EXPECT_TRUE(db.PingResult());
}

// A file the engine refuses: the reason, in words, beside the engine's.
TEST_F(TrackDbSQLiteTest, AFileTheEngineRefusesGivesTheReason)
{
    const QString good = Path(QStringLiteral("good.db"));
    {
        TdmSQLite made;
        made.Connect(good);
        ASSERT_TRUE(made.PingResult());
        qint32 id = -1;
        // The libraries make the file grow past 8192 bytes, so there are pages behind the first
        // one to damage.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(made.LibraryCreate(QStringLiteral("Library %1").arg(i), id));
    }
    // Read after the object is gone, when a clean close has left everything in the main file. The
    // first 4096 bytes keep the header, so the engine accepts the file and fails on what follows.
    // The filler changes with the position: 0xA5 at offset 4096, 0xA4 at 4097.
    QByteArray damaged = svtest::ReadFileBytes(good);
    ASSERT_GT(damaged.size(), 8192);
    // Every page after the first: the schema's tables point into garbage.
    for (qsizetype i = 4096; i < damaged.size(); ++i)
        damaged[i] = char(0xA5 ^ (i & 0x3F));
    const struct {
        const char* Name;
        QByteArray Bytes;
        // Only the beginning of the reason, up to the engine's quoted message; startsWith() below
        // leaves the rest of the text open.
        const char* Reason;
    } cases[] = {
        {"not a database", QByteArray(8192, 'x'), "the file is not a database (\"file is not a database"},
        {"damaged", damaged, "the file is damaged (\"database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("%1.db").arg(QString::fromLatin1(c.Name).replace(u' ', u'_')));
        svtest::WriteFileBytes(file, c.Bytes);
        TdmSQLite db;
        db.Connect(file);
        EXPECT_FALSE(db.PingResult());
        EXPECT_EQ(db.ConnectFailure(), TConnectFailure::Error);
        EXPECT_TRUE(db.ConnectFailureText().startsWith(QStringLiteral("The track database \"") + file +
                                                       QStringLiteral("\" cannot be used: ") +
                                                       QLatin1String(c.Reason)))
            << db.ConnectFailureText().toStdString();
        // A refused file must stay byte for byte as it was, so that it can still be rescued by
        // other means.
        EXPECT_EQ(svtest::ReadFileBytes(file), c.Bytes);
    }
}

// A new database on a full disk: the reason says so.
TEST_F(TrackDbSQLiteTest, ANewDatabaseOnAFullDiskGivesTheReason)
{
    svtest::TSmallTmpfs disk;
    // Mounting may not be possible on the machine at hand, so the test is skipped with the reason
    // and not failed.
    if (!disk.Mount(Path(QStringLiteral("disk")), 256 * 1024))
        GTEST_SKIP() << disk.WhyNot().toStdString();
    // Filled before the connect, so that the file can perhaps be named but has no room for its
    // first pages.
    disk.Fill();
    TdmSQLite db;
    db.Connect(disk.Path(QStringLiteral("tracks.db")));
    EXPECT_FALSE(db.PingResult());
    EXPECT_EQ(db.ConnectFailure(), TConnectFailure::Error);
    EXPECT_TRUE(db.ConnectFailureText().startsWith(QStringLiteral("The track database \"") +
                                                   disk.Path(QStringLiteral("tracks.db")) +
                                                   QStringLiteral("\" cannot be used: its disk is full")))
        << db.ConnectFailureText().toStdString();
}

// A database that only can be read, with no -wal or -shm file left (what a
// clean close leaves) in a folder where none can be made: it is read as it
// is, and never changed. (As root, only the immutable flag makes a file or
// folder refuse writes.)
TEST_F(TrackDbSQLiteTest, AReadOnlyFileInAReadOnlyFolderIsOpenedForReading)
{
    const QString folder = Path(QStringLiteral("ro"));
    const QString file = folder + QStringLiteral("/tracks.db");
    ASSERT_TRUE(QDir().mkpath(folder));
    qint32 id = -1;
    {
        TdmSQLite made;
        made.Connect(file);
        ASSERT_TRUE(made.LibraryCreate(QStringLiteral("Archive"), id));
    }
    // Both files must be gone before the folder is locked, because this is the state under test: a
    // reader could not create them afterwards.
    ASSERT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
    ASSERT_FALSE(QFile::exists(file + QStringLiteral("-shm")));
    const QByteArray before = svtest::ReadFileBytes(file);
    const bool root = ::geteuid() == 0;
    // Gives write access back on every way out, the skip included, because the temporary folder
    // could not be removed otherwise. It is set up before anything is locked, so a lock done
    // halfway is undone too.
    struct TUnlock {
        QString Folder, File;
        bool Root;
        ~TUnlock()
        {
            if (Root) {
                lvtest::SetImmutable(Folder, false);
                lvtest::SetImmutable(File, false);
            } else {
                QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QFile::setPermissions(File, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
        }
    } unlock{folder, file, root};
    if (root) {
        // The file comes first: once the folder is immutable too, both are sealed. If the first
        // call fails, the second is not tried.
        if (!lvtest::SetImmutable(file, true) || !lvtest::SetImmutable(folder, true))
            GTEST_SKIP() << "the file system has no immutable flag";
    } else {
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // Reading and entering the folder stay allowed; just creating or removing entries is
        // refused.
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    }

    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    // Set around the connect alone, as if the program knew this database from before. A file that
    // can only be read must not be mistaken for a missing one.
    SetTrackDatabaseExpected(true);
    db.Connect(file);
    SetTrackDatabaseExpected(false);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
    EXPECT_TRUE(db.ReadOnly());
    QList<TLibraryListItem> list;
    ASSERT_TRUE(db.LibraryGetList(list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Id, id);
    qint32 other = -1;
    // A write is refused although the connection counts as good, so callers cannot take a good
    // ping as leave to write.
    EXPECT_FALSE(db.LibraryCreate(QStringLiteral("Other"), other));
    db.Disconnect();
    // Compared after the disconnect, because closing could write too. The folder list shows that
    // no -wal or -shm file was left.
    EXPECT_EQ(svtest::ReadFileBytes(file), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("tracks.db")});
}

// ---- MariaDB only ----

class TrackDbMariaDbTest : public DbEngineTest {};

TEST_P(TrackDbMariaDbTest, LostServerConnectionIsNoticedAndReconnected)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ConnectObject(db);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
    const qint64 id = db.GetTrackId(QStringLiteral("/m/a.mp3"), true);
    qint64 serverId = -1;
    db.ExecuteInTransaction(
        [&] {
            // The server's own number for this connection, needed to end it from outside; it has
            // nothing to do with the cid in the log.
            TDbQuery q(*db.Connection(), QStringLiteral("SELECT CONNECTION_ID()"));
            serverId = q.Open() ? q.AsInt64(0, -1) : -1;
        },
        QStringLiteral("Id"));
    ASSERT_GT(serverId, 0);
    {
        // A second connection does the killing, so the object learns nothing of it until its next
        // operation.
        auto admin = OpenDirect();
        admin->Exec(QStringLiteral("KILL %1").arg(serverId));
    }
    log.Clear();
    // The first operation after the loss fails and gives -1 for a track that does exist; the
    // report and the "Lost" text tell it apart from an unknown track.
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), false), -1);
    ASSERT_EQ(log.Errors().size(), 1);
    EXPECT_TRUE(log.Errors()[0].endsWith(QStringLiteral("/Exec/GetTrackId)"))) << log.Errors()[0].toStdString();
    EXPECT_EQ(log.Infos(), QStringList{QStringLiteral("Lost [cid=1]")});

    // The first ping finds the connection dead and starts the reconnect; the one after the wait
    // confirms the new connection.
    db.PingDatabase();
    EXPECT_FALSE(db.PingResult());
    ASSERT_TRUE(db.WaitForReconnects(60000));
    EXPECT_TRUE(log.Infos().contains(QStringLiteral("Ping failed; reconnecting [cid=1]")));
    EXPECT_TRUE(log.Infos().contains(QStringLiteral("Connected [cid=2]"))) << log.Infos().join('\n').toStdString();
    db.PingDatabase();
    EXPECT_TRUE(db.PingResult());
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/a.mp3"), false), id);
}

TEST_P(TrackDbMariaDbTest, TestConnectChecksTheLoginOnly)
{
    TdmSQLite db;
    // The old text shows that a successful test clears the message and does not just leave it.
    QString err = QStringLiteral("stale");
    // The database does not exist and the result is still true, so success here does not mean that
    // Connect() with the same values will work.
    EXPECT_TRUE(db.TestConnect(maria_.HostPort(), maria_.User, maria_.Pass, QStringLiteral("no_such_db"), err));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_FALSE(db.TestConnect(maria_.HostPort(), maria_.User, maria_.Pass + QStringLiteral("x"), dbName_, err));
    EXPECT_TRUE(err.contains(QStringLiteral("Access denied"))) << err.toStdString();
    EXPECT_FALSE(db.PingResult()) << "the main connection is untouched";
}

TEST_P(TrackDbMariaDbTest, WrongPasswordFailsTheConnect)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    db.Connect(maria_.HostPort(), maria_.User, maria_.Pass + QStringLiteral("x"), dbName_);
    EXPECT_FALSE(db.PingResult());
    ASSERT_EQ(log.Errors().size(), 1);
    // 1045 is the server's code for a denied login; the label has no "Exec/" because no operation
    // was running.
    EXPECT_TRUE(log.Errors()[0].endsWith(QStringLiteral("(1045/Connect)"))) << log.Errors()[0].toStdString();
    EXPECT_TRUE(db.IsMySql());
}

// An account that may only read the database connects and is told apart:
// the libraries can be viewed, and a write is refused by the server.
TEST_P(TrackDbMariaDbTest, AnAccountThatMayOnlyReadConnectsAsReadOnly)
{
    qint32 id = -1;
    {
        TdmSQLite owner;
        ConnectObject(owner);
        ASSERT_TRUE(owner.PingResult());
        // The owner's connection is the counterpart: without it, a ReadOnly() that is true for
        // every server would pass.
        EXPECT_FALSE(owner.ReadOnly());
        ASSERT_TRUE(owner.LibraryCreate(QStringLiteral("Archive"), id));
    }
    const QString reader = dbName_ + QStringLiteral("_ro"), password = QStringLiteral("only-reads");
    auto admin = OpenDirect();
    // The "%" after the @ lets the account log in from any host. It is followed by a quote and not
    // a digit, so arg() leaves it alone.
    const QString account = QStringLiteral("'%1'@'%'").arg(reader);
    admin->Exec(QStringLiteral("CREATE USER %1 IDENTIFIED BY '%2'").arg(account, password));
    // Accounts belong to the server and would outlive the test's database. This guard is declared
    // after admin and so is destroyed first, while the connection it refers to is still open.
    struct TDropUser {
        TDbConnection& Admin;
        QString Account;
        ~TDropUser() { Admin.Exec(QStringLiteral("DROP USER IF EXISTS ") + Account); }
    } drop{*admin, account};
    // SELECT alone is granted, so the connect must manage without creating or altering a table.
    admin->Exec(QStringLiteral("GRANT SELECT ON %1.* TO %2").arg(QuoteMariaDbIdentifier(dbName_), account));

    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    db.Connect(maria_.HostPort(), reader, password, dbName_);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
    EXPECT_TRUE(db.ReadOnly());
    qint32 other = -1;
    EXPECT_FALSE(db.LibraryCreate(QStringLiteral("Other"), other));
}

INSTANTIATE_TEST_SUITE_P(Server, TrackDbMariaDbTest, ::testing::Values(TDbEngine::MariaDB), svtest::EngineName);

} // namespace

namespace {

TEST_F(TrackDbSQLiteTest, CacheReadsWhileAnotherProgramHoldsTheWriteLock)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    const QString file = Path(QStringLiteral("tracks.db"));
    db.Connect(file);
    const QString fn = Path(QStringLiteral("a.mp3"));
    svtest::WriteFileBytes(fn, "audio");
    TPlaylistEntry tags;
    tags.Title = QStringLiteral("T");
    db.CacheSet(fn, -1, tags, crTag);

    // Another connection (as another program would) is writing.
    auto other = TDbConnection::CreateSQLite({file});
    // Opened on the same file but outside the object, so the object's own lock plays no part and
    // just the file's locking is tested.
    other->Open();
    TDbTransaction writing(*other);
    // Sets the column to itself: nothing changes, but the write lock is taken and held while the
    // transaction lasts.
    other->Exec(QStringLiteral("UPDATE version SET ver=ver"));

    TPlaylistEntry T;
    EXPECT_EQ(db.CacheGet(fn, -1, T), TCacheItem(crTag));
    EXPECT_EQ(T.Title, QStringLiteral("T"));
    EXPECT_TRUE(log.Errors().isEmpty()) << log.Errors().join('\n').toStdString();
}

// Looking a track up (its id, also where a missing row would be made, and
// its name) takes no write lock: it answers at once while another program
// writes.
TEST_F(TrackDbSQLiteTest, TrackLookupsAnswerWhileAnotherProgramHoldsTheWriteLock)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    const QString file = Path(QStringLiteral("tracks.db"));
    db.Connect(file);
    const QString fn = Path(QStringLiteral("a.mp3"));
    // The row must be there before the lock is taken, since making it would need that very lock.
    const qint64 id = db.GetTrackId(fn, true);
    ASSERT_NE(id, -1);

    auto other = TDbConnection::CreateSQLite({file});
    other->Open();
    other->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    QElapsedTimer clock;
    clock.start();
    // Leave to create must not lead to a write lock up front: the row is looked for first, and
    // here it is found.
    EXPECT_EQ(db.GetTrackId(fn, true), id);
    EXPECT_EQ(db.GetTrackId(fn, false), id);
    EXPECT_EQ(db.GetTrackFN(id), TrackNameKey(fn));
    // A lookup that waited for the lock would use up the whole busy time-out, so half of it
    // separates the two cases with room for a slow machine.
    EXPECT_LT(clock.elapsed(), SQLiteBusyTimeoutMs / 2);
    other->Exec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(log.Errors().isEmpty()) << log.Errors().join('\n').toStdString();
}

// The tag cache is optional: while another program holds the write lock, a
// cache write (the grid's, on the main thread) is skipped at once without a
// report; one that must not leave old tags behind waits for the lock.
TEST_F(TrackDbSQLiteTest, CacheWriteSkipsWhileAnotherProgramWritesUnlessItMustWait)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    const QString file = Path(QStringLiteral("tracks.db"));
    db.Connect(file);
    const QString fn = Path(QStringLiteral("a.mp3"));
    svtest::WriteFileBytes(fn, "audio");
    // Made beforehand, so that the cache write below is the sole step that needs the write lock.
    const qint64 id = db.GetTrackId(fn, true);
    TPlaylistEntry tags;
    tags.Title = QStringLiteral("T");

    auto other = TDbConnection::CreateSQLite({file});
    other->Open();
    other->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    std::atomic<bool> released{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Set before the COMMIT: whoever gets the write lock afterwards is sure to see true, while
        // a write that returns early still sees false.
        released = true;
        other->Exec(QStringLiteral("COMMIT"));
    });
    db.CacheSet(fn, id, tags, crTag);
    EXPECT_FALSE(released.load()) << "the cache write waited for the other program";
    TPlaylistEntry T;
    // The skipped write stored nothing, so the tags found at the end can come from the second
    // write alone.
    EXPECT_EQ(db.CacheGet(fn, id, T), TCacheItem());

    // The final true makes this write wait. It returns after the other program's commit, which the
    // flag on the next line confirms.
    db.CacheSet(fn, id, tags, crTag, GetFileModifiedTime(fn), true);
    EXPECT_TRUE(released.load());
    release.join();
    EXPECT_EQ(db.CacheGet(fn, id, T), TCacheItem(crTag));
    EXPECT_EQ(T.Title, QStringLiteral("T"));
    EXPECT_TRUE(log.Errors().isEmpty()) << log.Errors().join('\n').toStdString();
}

// A worker's write that meets another program's write lock waits for it in
// the worker's own way (TWriteLockWait) instead of failing after the busy
// time-out, and leaves the object's lock meanwhile, so that the other
// threads read at once; given up, the write fails and stores nothing.
TEST_F(TrackDbSQLiteTest, AWorkersWriteWaitsForAnotherProgramsLockWithoutHoldingTheObject)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    const QString file = Path(QStringLiteral("tracks.db"));
    db.Connect(file);
    const qint64 id = db.GetTrackId(Path(QStringLiteral("a.mp3")), true);
    ASSERT_NE(id, -1);
    auto other = TDbConnection::CreateSQLite({file});
    other->Open();
    // Gives -1 while the row holds no valid information, so an untouched row differs from a stored
    // rating of 0.
    auto rating = [&] {
        TPlaylistEntry T;
        bool valid = false;
        EXPECT_TRUE(db.GetTrackParams(id, T, valid));
        return valid ? T.Rating : -1;
    };

    // The order matters: the first round waits the lock out and stores 5, and the second tries to
    // store 3, gives up and must leave that 5.
    for (const bool giveUp : {false, true}) {
        SCOPED_TRACE(giveUp ? "given up" : "lock ends");
        other->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        std::atomic<int> waits{0};
        std::atomic<bool> stop{false};
        // Plain and not atomic, because it is read after the join; it starts as true so that the
        // failed write has to set it to false.
        bool written = true;
        std::thread worker([&] {
            // Created on the worker's own thread around its write. The callback is asked again and
            // again during the wait, and returning false gives the write up.
            const TWriteLockWait wait(
                [&] {
                    ++waits;
                    return !stop.load();
                },
                10);
            TPlaylistEntry T;
            T.Rating = giveUp ? 3 : 5;
            written = db.SetTrackParams(id, T);
        });
        QElapsedTimer clock;
        clock.start();
        // Three calls prove that the worker is in its wait and not on its way there. The time
        // limit ends the loop if the callback is not called.
        while (waits.load() < 3 && clock.elapsed() < SQLiteBusyTimeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(waits.load(), 3);
        clock.restart();
        // Read while the worker still waits: the first round finds no information yet (-1), the
        // second finds the 5 of the first round.
        EXPECT_EQ(rating(), giveUp ? 5 : -1);
        EXPECT_LT(clock.elapsed(), SQLiteBusyTimeoutMs / 4) << "the read waited for the worker";
        // The two ways for the wait to end: the callback says stop while the lock is still held,
        // or the lock goes away and the write gets through.
        if (giveUp)
            stop = true;
        else
            other->Exec(QStringLiteral("COMMIT"));
        worker.join();
        // The lock outlasts the given-up write, so it is released after the join and the next read
        // meets no open transaction.
        if (giveUp)
            other->Exec(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(written, !giveUp);
        EXPECT_EQ(rating(), 5);
        // The log runs on over both rounds: a wait that ends well reports nothing, and giving up
        // adds one error.
        EXPECT_EQ(log.Errors().size(), giveUp ? 1 : 0) << log.Errors().join('\n').toStdString();
    }
}

} // namespace
