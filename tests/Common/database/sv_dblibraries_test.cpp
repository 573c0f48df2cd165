/*
 * Checks how libraries of tracks are created, edited, filtered, sorted and read through TdmSQLite,
 * and the small text functions that their queries are made of. A filter test fills a
 * TLibraryBuildQueryParams, gets the SQL from LibraryBuildQuery, may append a sort clause, and
 * hands the text and the same parameters to LibrarySelect, which refuses a text that does not
 * belong to them. The fixture data live in tracks2, taginfo and one table per library, and the
 * expected lists and totals are worked out from that data. Failures are reported to a log instead
 * of thrown, so tests clear it before they count errors. The key-sorting comparison runs on SQLite
 * alone, and the last test uses an object that was never connected.
 */
#include "Common/database/sv_dblibraries.h"
#include "Common/database/sv_dbcollation.h"
#include "Common/database/sv_trackdb.h"
#include "tests/Common/database/sv_dbtestenv.h"

#include <QDir>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using svtest::DbEngineTest;

namespace {

// ---- Text pieces ----

TEST(LibraryQueryText, EscapeLikeValueEscapesTheEscapeCharacterAndLowerCases)
{
    // The escape character is '|' and goes before %, _ and itself.
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("50%_off")), QStringLiteral("50|%|_off"));
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("AC|DC")), QStringLiteral("ac||dc"));
    // The typed | becomes || and the typed % becomes |%, which makes |||% together. Were the | not
    // doubled, it would take the next character as escaped and drop out of the search.
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("|%")), QStringLiteral("|||%"));
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("ÉMILE")), QStringLiteral("émile"));
}

TEST(LibraryQueryText, ParseMinutesSecondsTakesMinutesSecondsOrSeconds)
{
    // Minutes count sixty: 3:05 is 3 * 60 + 5 = 185. A part that is not a number counts as 0, so
    // "2:x" keeps its 120 and "x:30" its 30; of "1:2:3" only the one minute remains.
    const struct {
        const char* Text;
        int Seconds;
    } cases[] = {{"3:05", 185}, {"185", 185},  {"abc", 0}, {"", 0},     {"x:30", 30},
                 {"2:x", 120},  {"1:2:3", 60}, {":", 0},   {"0:05", 5}, {" 4 ", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseMinutesSeconds(QString::fromUtf8(c.Text)), c.Seconds) << c.Text;
}

TEST(LibraryQueryText, OnlyFixedSortKeysMakeAnOrderClause)
{
    // The second argument asks for the SQLite form with the collation, the third for descending
    // order. The two spaces before COLLATE belong to the exact text that other functions
    // recognise.
    EXPECT_EQ(LibraryOrderByClause(QStringLiteral("artist"), true, false),
              QStringLiteral("ORDER BY artist  COLLATE NOCASEACC ASC"));
    EXPECT_EQ(LibraryOrderByClause(QStringLiteral("`T`.`fn`"), false, true), QStringLiteral("ORDER BY `T`.`fn` DESC"));
    // A sort key cannot be bound as a value, so it becomes part of the SQL. Only known keys are
    // let through, and any other text gives an empty clause, that is, no sorting.
    EXPECT_TRUE(LibraryOrderByClause(QStringLiteral("artist; DROP TABLE tracks2"), false, false).isEmpty());
    EXPECT_EQ(LibrarySortKey(1, true, false), QStringLiteral("artist, title"));
    // The last argument chooses the MySQL spelling of the cast, SIGNED; the SQLite form of the
    // same key says INTEGER.
    EXPECT_EQ(LibrarySortKey(37, false, true), QStringLiteral("CAST(tracknumber AS SIGNED)"));
    // A column without a key gives an empty text, which callers have to take as "cannot be
    // sorted".
    EXPECT_TRUE(LibrarySortKey(11, false, false).isEmpty());

    // Whatever LibrarySortKey offers has to pass through the builder and then be recognised by the
    // checker; a key added to one of them only would fail here. The column's parity alternates the
    // direction.
    for (int column = 0; column < 42; ++column) {
        const QString key = LibrarySortKey(column, column == 1, false);
        if (!key.isEmpty()) {
            EXPECT_TRUE(IsLibraryOrderByClause(LibraryOrderByClause(key, true, column % 2))) << column;
        }
    }
    EXPECT_TRUE(IsLibraryOrderByClause(QStringLiteral(" ")));
    // The checker wants the builder's exact form: a missing direction, another collation, a
    // subquery or anything after the direction is refused, while a blank text above counts as no
    // sorting.
    for (const char* bad : {"ORDER BY artist", "ORDER BY artist ASC; DELETE FROM tracks2", "ORDER BY (SELECT 1) ASC",
                            "ORDER BY artist COLLATE BINARY ASC", "LIMIT 1"})
        EXPECT_FALSE(IsLibraryOrderByClause(QString::fromUtf8(bad))) << bad;
}

TEST(LibraryQueryText, InitEmptiesTheTextFiltersOnly)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = 7;
    p.TempTableName = p.Artist = p.Title = p.ArtistTitle = p.ArtistTitleFilename = p.Album = p.Genre = p.Year =
        p.Comment = p.Duration = p.Filename = p.TagsString = p.ExcludeTagsString = p.Intro = p.BPM = p.Language =
            QStringLiteral("x");
    p.Enabled = true;
    // Init is not a full reset. The temporary table's name, the excluded tags, BPM, language and
    // the enabled flag survive it, so code that reuses an object has to set these itself.
    p.Init();
    EXPECT_EQ(p.LibraryId, -1);
    for (const QString* s : {&p.Artist, &p.Title, &p.ArtistTitle, &p.ArtistTitleFilename, &p.Album, &p.Genre, &p.Year,
                             &p.Comment, &p.Duration, &p.Filename, &p.TagsString, &p.Intro})
        EXPECT_TRUE(s->isEmpty());
    for (const QString* s : {&p.TempTableName, &p.ExcludeTagsString, &p.BPM, &p.Language})
        EXPECT_EQ(*s, QStringLiteral("x"));
    EXPECT_TRUE(p.Enabled);
}

// ---- On both engines ----

class LibraryDbTest : public svtest::ConnectedDbTest {
protected:
    // Runs sql with the values on the object's own connection.
    void Exec(const QString& sql, const QList<QPair<QString, QVariant>>& values = {})
    {
        db_->ExecuteInTransaction(
            [&] {
                TDbQuery q(*db_->Connection(), sql);
                // The variant's type chooses the binding: NULL, text, or a 64-bit integer for
                // everything else. A real number would lose its fraction here, which is why the
                // sorting test has a binder of its own.
                for (const auto& [name, v] : values) {
                    if (v.isNull())
                        q.BindNull(name);
                    else if (v.typeId() == QMetaType::QString)
                        q.Bind(name, v.toString());
                    else
                        q.Bind(name, v.toLongLong());
                }
                q.Execute();
            },
            QStringLiteral("Test"));
    }
    bool TableExists(const QString& name)
    {
        // The lock is taken here because TableExists works on the object's shared connection.
        std::lock_guard l(db_->Lock());
        return db_->TableExists(name);
    }

};

TEST_P(LibraryDbTest, CreateRenameListAndDeleteLibraries)
{
    int changed = 0;
    QObject::connect(db_.get(), &TdmSQLite::LibraryChanged, [&] { ++changed; });
    // The 99 makes visible that a failed creation writes -1 into the id instead of leaving the old
    // value.
    qint32 rock = -1, jazz = -1, dup = 99;
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Rock"), rock)) << Errors().toStdString();
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Jazz"), jazz));
    EXPECT_GT(rock, 0);
    EXPECT_NE(rock, jazz);
    EXPECT_TRUE(TableExists(QStringLiteral("library_%1").arg(rock)));

    // A duplicate name fails the unique name and leaves no table behind.
    EXPECT_FALSE(db_->LibraryCreate(QStringLiteral("Rock"), dup));
    EXPECT_EQ(dup, -1);
    ASSERT_EQ(log_.Errors().size(), 1);
    EXPECT_TRUE(log_.Errors()[0].endsWith(QStringLiteral("/Exec/LibraryCreate)"))) << Errors().toStdString();
    // The refused creation must not leave a half-made entry: still two rows, Rock and Jazz.
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM libraries")), 2);
    EXPECT_FALSE(db_->LibraryCreate(QString(), dup));
    EXPECT_EQ(dup, -1);

    // The stale entry shows that the list is replaced and not added to. The result is sorted by
    // name, so Jazz comes before Rock although it was created later.
    QList<TLibraryListItem> list{{5, QStringLiteral("stale")}};
    db_->LibraryGetList(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].Name, QStringLiteral("Jazz"));
    EXPECT_EQ(list[0].Id, jazz);
    EXPECT_EQ(list[1].Name, QStringLiteral("Rock"));
    // Lookup by name ignores case, and an unknown name gives -1.
    EXPECT_EQ(db_->LibraryGetIdByName(QStringLiteral("rock")), rock);
    EXPECT_EQ(db_->LibraryGetIdByName(QStringLiteral("Blues")), -1);

    EXPECT_TRUE(db_->LibraryRename(jazz, QStringLiteral("Blues")));
    EXPECT_EQ(db_->LibraryGetIdByName(QStringLiteral("BLUES")), jazz);
    log_.Clear();
    // Renaming to a name already in use fails and is reported once. The row keeps its former name,
    // as the lookup of Blues below confirms.
    EXPECT_FALSE(db_->LibraryRename(jazz, QStringLiteral("Rock")));
    EXPECT_EQ(log_.Errors().size(), 1);
    EXPECT_FALSE(db_->LibraryRename(jazz, QString()));
    EXPECT_EQ(db_->LibraryGetIdByName(QStringLiteral("Blues")), jazz);

    // Members: a track that is one already stays one row.
    EXPECT_TRUE(db_->LibraryAddTrack(rock, 10, QStringLiteral("/m/a.mp3")));
    // Adding a member a second time is a success without effect: three calls, two rows.
    EXPECT_TRUE(db_->LibraryAddTrack(rock, 10, QStringLiteral("/m/a.mp3")));
    EXPECT_TRUE(db_->LibraryAddTrack(rock, 11, QStringLiteral("/m/b.mp3")));
    QList<TLibraryTrack> members;
    ASSERT_TRUE(db_->LibrarySelect(rock, members));
    EXPECT_EQ(members.size(), 2);
    EXPECT_TRUE(db_->LibraryDeleteTrack(rock, 10));
    ASSERT_TRUE(db_->LibrarySelect(rock, members));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].TrackId, 11);
    EXPECT_EQ(members[0].FN, QStringLiteral("/m/b.mp3"));
    EXPECT_TRUE(db_->LibraryClear(rock));
    ASSERT_TRUE(db_->LibrarySelect(rock, members));
    EXPECT_TRUE(members.isEmpty());

    EXPECT_TRUE(db_->LibraryDelete(rock));
    EXPECT_FALSE(TableExists(QStringLiteral("library_%1").arg(rock)));
    EXPECT_EQ(db_->LibraryGetIdByName(QStringLiteral("Rock")), -1);
    log_.Clear();
    // The library is gone, so deleting, reading and adding all fail, with one report each, which
    // makes the three errors counted below.
    EXPECT_FALSE(db_->LibraryDelete(rock)) << "its table is gone";
    EXPECT_FALSE(db_->LibrarySelect(rock, members));
    EXPECT_FALSE(db_->LibraryAddTrack(rock, 1, QStringLiteral("/m/x.mp3")));
    EXPECT_EQ(log_.Errors().size(), 3);

    // The changes above come as one signal once the timer runs.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return changed > 0; }, 10000));
    // Many changes, one signal: they are gathered until a timer fires, and the timer needs the
    // event loop that the line above runs.
    EXPECT_EQ(changed, 1);
}

TEST_P(LibraryDbTest, DeleteTracksRemovesSeveralMembersInOneCall)
{
    qint32 lib = -1, other = -1;
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("L"), lib));
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("O"), other));
    for (qint64 id = 1; id <= 6; ++id) {
        db_->LibraryAddTrack(lib, id, QStringLiteral("/m/%1.mp3").arg(id));
        db_->LibraryAddTrack(other, id, QStringLiteral("/m/%1.mp3").arg(id));
    }
    // Three of the six members go. 99 is not a member, which is no error.
    EXPECT_TRUE(db_->LibraryDeleteTracks(lib, {2, 4, 5, 99}));
    QList<TLibraryTrack> rest;
    ASSERT_TRUE(db_->LibrarySelect(lib, rest));
    QSet<qint64> ids;
    for (const TLibraryTrack& t : rest)
        ids << t.TrackId;
    EXPECT_EQ(ids, (QSet<qint64>{1, 3, 6}));
    ASSERT_TRUE(db_->LibrarySelect(other, rest));
    EXPECT_EQ(rest.size(), 6) << "other libraries keep their members";

    // Again, on the same temporary table: it starts empty each time.
    EXPECT_TRUE(db_->LibraryDeleteTracks(lib, {}));
    // An empty list of ids is a success that removes nothing.
    ASSERT_TRUE(db_->LibrarySelect(lib, rest));
    EXPECT_EQ(rest.size(), 3);
    EXPECT_TRUE(db_->LibraryDeleteTracks(lib, {6}));
    ASSERT_TRUE(db_->LibrarySelect(lib, rest));
    EXPECT_EQ(rest.size(), 2);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();

    // There is no library table for this id, so the statement fails and the report carries the
    // operation's name at its end.
    EXPECT_FALSE(db_->LibraryDeleteTracks(lib + 100, {1}));
    ASSERT_EQ(log_.Errors().size(), 1);
    EXPECT_TRUE(log_.Errors()[0].endsWith(QStringLiteral("/LibraryDeleteTracks)"))) << Errors().toStdString();
}

TEST_P(LibraryDbTest, TemporaryTableNamesMustBePlainIdentifiers)
{
    // A table name cannot be bound like a value and has to be written into the SQL, so the
    // functions that take one check it first.
    EXPECT_TRUE(db_->LibraryCreateTempTable(QStringLiteral("sel_tmp")));
    EXPECT_TRUE(
        db_->LibraryTempTableInsert(QStringLiteral("sel_tmp"), {{1, QStringLiteral("/a")}, {1, QStringLiteral("/b")}}));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM sel_tmp")), 1) << "an id that is there is ignored";
    EXPECT_TRUE(db_->LibraryCreateTempTable(QStringLiteral("sel_tmp")));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM sel_tmp")), 0) << "made again, it starts empty";
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();

    // One name for each way to break the rule: a second statement, a space, no name, a leading
    // digit, and characters that begin a comment.
    for (const char* bad : {"x; DROP TABLE tracks2", "t t", "", "1abc", "tmp--"}) {
        log_.Clear();
        const QString name = QString::fromUtf8(bad);
        EXPECT_FALSE(db_->LibraryCreateTempTable(name)) << bad;
        EXPECT_FALSE(db_->LibraryTempTableInsert(name, {{1, QString()}})) << bad;
        // A refused name counts as 0 entries, the same answer as for an empty table; only the log
        // tells them apart.
        EXPECT_EQ(db_->LibraryCheckCache(name), 0) << bad;
        EXPECT_EQ(log_.Errors().size(), 3) << bad;
        TLibraryBuildQueryParams p;
        // An id of -1 chooses the temporary table as the source, so its name goes into the query,
        // and a bad one gives an empty text.
        p.LibraryId = -1;
        p.TempTableName = name;
        EXPECT_TRUE(db_->LibraryBuildQuery(p).isEmpty()) << bad;
    }
    EXPECT_TRUE(TableExists(QStringLiteral("tracks2")));
}

// ---- The fixture library and the filter table ----

// One member of the fixture. Tags: nullptr Artist = no taginfo row; a
// length of -2 = none. Params: false = a tracks2 row made only for its id;
// Id false = no tracks2 row at all.
struct TTrack {
    // A short name for the track in the expected lists; SetUp keeps a map from the file name back
    // to it.
    const char* Key;
    const char* FN;
    const char* Artist;
    const char* Title;
    const char* Album;
    const char* Year;
    const char* Genre;
    const char* Comment;
    // Milliseconds of the whole file. Filter totals count the playable part instead, from CueIn to
    // CueOut where these are set: tnt gives 210000 - 2000 = 208000.
    qint64 Length;
    // Milliseconds from the start of the file; -1 means not set, so playing starts at 0 or runs to
    // the end.
    qint32 CueIn, CueOut;
    // The items are separated by tabs, and a tag filter compares whole items.
    const char* Tags;
    bool Disabled;
    const char* BPM;
    // Milliseconds, whereas the filter is typed in seconds or m:ss; -1 means none.
    qint32 Intro;
    const char* Language;
    bool Params = true;
    bool Id = true;
};

// Several rows are near misses for one another. "500xoff" would match the search "50%_off" if %
// and _ worked as wildcards. "ACDC Tribute" would match "AC|DC" if the | were taken as an escape.
// The tag "Rocky" must not count as "Rock". The rows emile and anthem have empty tags, so their
// file names stand in for artist and title.
const TTrack kTracks[] = {
    {"waterloo", "/m/abba/Waterloo.mp3", "ABBA", "Waterloo", "Waterloo", "1974", "Pop", "", 165000, -1, -1,
     "Pop\tRetro", false, "147", 10000, "English"},
    {"queen_dq", "/m/abba/Dancing Queen.mp3", "ABBA", "Dancing Queen", "Arrival", "1976", "Pop", "hit", 231000, 1000,
     -1, "Pop\tLive", false, "100", -1, "English"},
    {"highway", "/m/acdc/Highway.mp3", "AC|DC", "Highway to Hell", "Highway to Hell", "1979", "Rock", "", 208000, -1,
     200000, "Rock\tLive\tSummer", false, "116", -1, "English"},
    {"tnt", "/m/acdc/TNT.mp3", "AC/DC", "T.N.T.", "High Voltage", "1975", "Rock", "", 214000, 2000, 210000, "Rocky",
     false, "", -1, "English"},
    {"sale", "/m/misc/sale.mp3", "50%_off", "Sale", "", "2001", "Dance", "", 185500, -1, -1, "", false, "", -1, ""},
    {"trap", "/m/misc/trap.mp3", "500xoff", "Trap", "", "2002", "Dance", "", 190000, -1, -1, "", false, "", -1, ""},
    {"emile", "/m/noname/Émile Track.mp3", "", "", "", "", "", "", 120000, -1, -1, "", false, "", -1, ""},
    {"anthem", "/m/noname/Rock Anthem.mp3", "", "", "", "", "", "", 150000, -1, -1, "", false, "", -1, ""},
    {"heroes", "/m/x/Heroes.mp3", "David Bowie", "Heroes", "Heroes", "1977", "Rock", "", 371000, -1, -1, "Rock", true,
     "112", 5500, "English"},
    {"idonly", "/m/x/id_only.mp3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -2, -1, -1, nullptr, false,
     nullptr, -1, nullptr, false},
    {"lenonly", "/m/x/length only.mp3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 60000, -1, -1, nullptr,
     false, nullptr, -1, nullptr, false},
    {"ghost", "/m/ghost.mp3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -2, -1, -1, nullptr, false, nullptr,
     -1, nullptr, false, false},
    {"piaf", "/m/y/Piaf - Rien.mp3", "Édith Piaf", "non, je ne regrette rien", "", "1960", "Chanson", "", 142000, -1,
     -1, "", false, "", -1, "Français"},
    {"bohemian", "/m/y/Bohemian.mp3", "Queen", "Bohemian Rhapsody", "A Night at the Opera", "1975", "Rock", "epic",
     354000, -1, -1, "Rock\tClassic", false, "72", -1, "English"},
    {"rockyou", "/m/y/We Will Rock You.mp3", "Queen", "We Will Rock You", "News of the World", "1977", "Rock", "",
     122000, -1, -1, "Live\tRock", false, "", -1, "English"},
    {"tribute", "/m/y/tribute.mp3", "ACDC Tribute", "Thunder", "", "2010", "Rock", "", 100000, -1, -1, "", false, "",
     -1, "English"},
    {"bonly", "/m/z/bonly.mp3", "Bonly", "B Song", "", "2011", "Pop", "", 90000, -1, -1, "", false, "", -1, ""},
};

QString S(const char* s)
{
    return QString::fromUtf8(s);
}

class LibraryQueryTest : public LibraryDbTest {
protected:
    void SetUp() override
    {
        LibraryDbTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("B"), libB_));
        ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("A"), libA_));
        // The track without a tracks2 row still needs an id for its library row, so it gets one
        // far from the generated ids.
        qint64 ghostId = 999999;
        for (const TTrack& t : kTracks) {
            qint64 id = ghostId;
            if (t.Id) {
                // The true asks for the row to be made if there is none; the tests later pass
                // false and only look the id up.
                id = db_->GetTrackId(S(t.FN), true);
                ASSERT_GT(id, 0);
            }
            if (t.Params) {
                TPlaylistEntry T;
                T.CueIn = t.CueIn;
                T.CueOut = t.CueOut;
                T.TagsList = S(t.Tags);
                T.DisableSong = t.Disabled;
                T.BPM = S(t.BPM);
                T.Intro = t.Intro;
                T.Language = S(t.Language);
                // Rating, fade-out and the first free field are the same kind of value for all
                // these tracks; the callback test reads them back.
                T.Rating = 3;
                T.FadeOut = 150000;
                T.SVField[0] = QStringLiteral("f1 ") + S(t.Key);
                ASSERT_TRUE(db_->SetTrackParams(id, T));
            }
            // No row at all and a row with empty columns are different cases for the queries. The
            // row is inserted bare and then filled in parts, so lenonly gets a length while its
            // artist and title stay unset.
            if (t.Artist || t.Length != -2) {
                Exec(QStringLiteral("INSERT INTO taginfo (track_id) VALUES (:id)"), {{"id", id}});
                if (t.Length != -2)
                    Exec(QStringLiteral("UPDATE taginfo SET length=:l WHERE track_id=:id"),
                         {{"l", t.Length}, {"id", id}});
                if (t.Artist)
                    Exec(QStringLiteral("UPDATE taginfo SET artist=:a, title=:t, album=:al, year=:y, genre=:g, "
                                        "comment=:c WHERE track_id=:id"),
                         {{"a", S(t.Artist)},
                          {"t", S(t.Title)},
                          {"al", S(t.Album)},
                          {"y", S(t.Year)},
                          {"g", S(t.Genre)},
                          {"c", S(t.Comment)},
                          {"id", id}});
            }
            // bonly belongs to library B alone and waterloo to both, so that reading all libraries
            // has one extra track to add and one duplicate to drop.
            const bool onlyB = QByteArray(t.Key) == "bonly";
            if (!onlyB) {
                ASSERT_TRUE(db_->LibraryAddTrack(libA_, id, S(t.FN)));
            }
            if (onlyB || QByteArray(t.Key) == "waterloo") {
                ASSERT_TRUE(db_->LibraryAddTrack(libB_, id, S(t.FN)));
            }
            keyByFn_[S(t.FN)] = S(t.Key);
        }
        // Some of the steps above do not check their result; a failure in them shows up here,
        // before any test body relies on the data.
        ASSERT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
    }

    // The keys of the rows, in order.
    QStringList Keys(const QList<TLibraryTrack>& rows)
    {
        QStringList keys;
        // A file name the fixture does not know appears as "?" plus the name, so an unexpected row
        // can be read off the failure message.
        for (const TLibraryTrack& r : rows)
            keys << keyByFn_.value(r.FN, QStringLiteral("?") + r.FN);
        return keys;
    }

    bool Select(const TLibraryBuildQueryParams& p, const QString& order, QStringList& keys, qint64& total)
    {
        // The same parameters build the text and go along with it into LibrarySelect, which checks
        // the one against the other. Changing p between the two calls would make the text a
        // refused one.
        const QString q = db_->LibraryBuildQuery(p);
        EXPECT_FALSE(q.isEmpty());
        QList<TLibraryTrack> rows;
        // Preset to a value no query gives, so a total that was never written cannot pass for a
        // result.
        total = -5;
        const bool ok = db_->LibrarySelect(order.isEmpty() ? q : q + QLatin1Char(' ') + order, rows, p, total);
        keys = Keys(rows);
        return ok;
    }

    qint32 libA_ = -1, libB_ = -1;
    QMap<QString, QString> keyByFn_;
};

// One filter and what it must find in library A. Set changes a fresh parameter object, Keys is
// compared without regard to order, and Total is the sum of the playable lengths in milliseconds.
struct TFilterCase {
    const char* Name;
    std::function<void(TLibraryBuildQueryParams&)> Set;
    QStringList Keys;
    qint64 Total;
};

// The whole fixture except bonly, which makes sixteen tracks.
const QStringList kAllOfA = {"waterloo", "queen_dq", "highway", "tnt",   "sale", "trap",     "emile",   "anthem",
                             "heroes",   "idonly",   "lenonly", "ghost", "piaf", "bohemian", "rockyou", "tribute"};
// The sum of the sixteen playable lengths; idonly and ghost have no length and add 0. Cases that
// leave tracks out subtract from it, such as the 371000 of the disabled heroes.
constexpr qint64 kTotalOfA = 2597500;

// Some cases prove a miss. "rock" as artist finds anthem by its file name but not rockyou, whose
// file name has the word too, because that track is tagged. "h_only" would find "length only.mp3"
// if the underscore were a wildcard. A duration that is not a number finds nothing, not the tracks
// without a length. 185500 ms is found as 3:05 because only whole seconds are compared.
const TFilterCase kFilterCases[] = {
    {"no filter", [](auto&) {}, kAllOfA, kTotalOfA},
    {"artist", [](auto& p) { p.Artist = "abba"; }, {"waterloo", "queen_dq"}, 395000},
    {"artist with the escape character", [](auto& p) { p.Artist = "AC|DC"; }, {"highway"}, 200000},
    {"artist with wildcards", [](auto& p) { p.Artist = "50%_off"; }, {"sale"}, 185500},
    {"artist in the file name of an untagged track", [](auto& p) { p.Artist = "ÉMILE"; }, {"emile"}, 120000},
    {"artist rock", [](auto& p) { p.Artist = "rock"; }, {"anthem"}, 150000},
    {"title", [](auto& p) { p.Title = "ROCK"; }, {"rockyou", "anthem"}, 272000},
    {"artist and title",
     [](auto& p) {
         // Both filters have to hold: Waterloo has the artist but not the title, which leaves one
         // track and its 231000 - 1000 = 230000.
         p.Artist = "abba";
         p.Title = "queen";
     },
     {"queen_dq"},
     230000},
    {"artist or title", [](auto& p) { p.ArtistTitle = "queen"; }, {"queen_dq", "bohemian", "rockyou"}, 706000},
    {"artist, title or file name", [](auto& p) { p.ArtistTitleFilename = "only"; }, {"idonly", "lenonly"}, 60000},
    {"album", [](auto& p) { p.Album = "OPERA"; }, {"bohemian"}, 354000},
    {"year",
     [](auto& p) { p.Year = "197"; },
     {"waterloo", "queen_dq", "highway", "tnt", "heroes", "bohemian", "rockyou"},
     1650000},
    {"genre, enabled only",
     [](auto& p) {
         // The genre alone would also find heroes. It is disabled, so the flag takes its 371000
         // off, and 984000 remain.
         p.Genre = "rock";
         p.Enabled = true;
     },
     {"highway", "tnt", "bohemian", "rockyou", "tribute"},
     984000},
    {"enabled only",
     [](auto& p) { p.Enabled = true; },
     {"waterloo", "queen_dq", "highway", "tnt", "sale", "trap", "emile", "anthem", "idonly", "lenonly", "ghost", "piaf",
      "bohemian", "rockyou", "tribute"},
     kTotalOfA - 371000},
    {"comment", [](auto& p) { p.Comment = "EPIC"; }, {"bohemian"}, 354000},
    {"language", [](auto& p) { p.Language = "FRANÇAIS"; }, {"piaf"}, 142000},
    {"bpm", [](auto& p) { p.BPM = "112"; }, {"heroes"}, 371000},
    {"bpm not a number", [](auto& p) { p.BPM = "fast"; }, {}, 0},
    {"file name", [](auto& p) { p.Filename = "ID_ONLY"; }, {"idonly"}, 0},
    {"file name with a literal underscore", [](auto& p) { p.Filename = "h_only"; }, {}, 0},
    {"duration m:ss", [](auto& p) { p.Duration = "3:05"; }, {"sale"}, 185500},
    {"duration seconds", [](auto& p) { p.Duration = "185"; }, {"sale"}, 185500},
    {"duration not a number", [](auto& p) { p.Duration = "abc"; }, {}, 0},
    {"intro m:ss", [](auto& p) { p.Intro = "0:05"; }, {"heroes"}, 371000},
    {"intro seconds", [](auto& p) { p.Intro = "10"; }, {"waterloo"}, 165000},
    {"tags all present", [](auto& p) { p.TagsString = "Rock\tLive"; }, {"highway", "rockyou"}, 322000},
    {"tag as a whole item",
     [](auto& p) { p.TagsString = "Rock"; },
     {"highway", "heroes", "bohemian", "rockyou"},
     1047000},
    {"tag included and excluded",
     [](auto& p) {
         // Four tracks carry Rock. Of these highway and rockyou also carry Live and drop out:
         // 1047000 - 200000 - 122000 = 725000.
         p.TagsString = "Rock";
         p.ExcludeTagsString = "Live";
     },
     {"heroes", "bohemian"},
     725000},
    {"tag excluded; untagged tracks stay",
     [](auto& p) { p.ExcludeTagsString = "Pop"; },
     {"highway", "tnt", "sale", "trap", "emile", "anthem", "heroes", "idonly", "lenonly", "ghost", "piaf", "bohemian",
      "rockyou", "tribute"},
     kTotalOfA - 395000},
    {"blank tag lists filter nothing",
     [](auto& p) {
         // Only separators and blanks, so no tag is left to ask for. Taken as an empty tag, the
         // first list would find nothing.
         p.TagsString = "\t ";
         p.ExcludeTagsString = "\t";
     },
     kAllOfA, kTotalOfA},
};

TEST_P(LibraryQueryTest, EveryFilterSelectsItsTracksAndTheirPlayableLength)
{
    for (const TFilterCase& c : kFilterCases) {
        TLibraryBuildQueryParams p;
        p.LibraryId = libA_;
        c.Set(p);
        QStringList keys;
        qint64 total = 0;
        EXPECT_TRUE(Select(p, QString(), keys, total)) << c.Name << ": " << Errors().toStdString();
        // The query has no sort clause here, so its row order is not defined; both lists are
        // sorted before they are compared.
        keys.sort();
        QStringList expected = c.Keys;
        expected.sort();
        EXPECT_EQ(keys, expected) << c.Name;
        EXPECT_EQ(total, c.Total) << c.Name;
    }
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
}

// On SQLite a text filter looks at the first kTextCompareChars characters of
// a text, as the collation does, so a comment of a megabyte costs a filter
// what a short one does; a MySQL server searches its own way.
TEST_P(LibraryQueryTest, TextFiltersOnSQLiteLookAtTheStartOfLongTexts)
{
    // A hundred characters short of the limit, so the first needle lies wholly within the part
    // that is searched.
    const QString pad(kTextCompareChars - 100, u'x');
    auto setComment = [&](const char* fn, const QString& comment) {
        Exec(QStringLiteral("UPDATE taginfo SET comment=:c WHERE track_id=:id"),
             {{"c", comment}, {"id", db_->GetTrackId(S(fn), false)}});
    };
    // Within a MySQL TEXT column.
    setComment("/m/x/Heroes.mp3", pad + u"Needle"_qs + QString(20000, u'y'));
    // Here the needle begins 19900 characters past the limit, so on SQLite this track is not
    // found, while MariaDB, which searches the whole text, lists both.
    setComment("/m/y/Bohemian.mp3", pad + QString(20000, u'y') + u"needle"_qs);
    TLibraryBuildQueryParams p;
    p.LibraryId = libA_;
    p.Comment = QStringLiteral("NEEDLE");
    QStringList keys;
    qint64 total = 0;
    ASSERT_TRUE(Select(p, QString(), keys, total)) << Errors().toStdString();
    keys.sort();
    EXPECT_EQ(keys, GetParam() == TDbEngine::SQLite ? QStringList{"heroes"} : (QStringList{"bohemian", "heroes"}));
}

TEST_P(LibraryQueryTest, AllLibrariesAndTemporaryTableSources)
{
    TLibraryBuildQueryParams p;
    // An id of -2 reads all libraries together, -1 a temporary table, and a real id one library.
    p.LibraryId = -2;
    QStringList keys;
    qint64 total = 0;
    ASSERT_TRUE(Select(p, QString(), keys, total)) << Errors().toStdString();
    keys.sort();
    QStringList expected = kAllOfA;
    expected << QStringLiteral("bonly");
    expected.sort();
    EXPECT_EQ(keys, expected) << "a track in both libraries is listed once";
    // Only bonly's 90000 is added to library A's total. Waterloo is a member of both, and its
    // 165000 must not count twice.
    EXPECT_EQ(total, kTotalOfA + 90000);
    p.Artist = QStringLiteral("bonly");
    ASSERT_TRUE(Select(p, QString(), keys, total));
    EXPECT_EQ(keys, QStringList{"bonly"});

    ASSERT_TRUE(db_->LibraryCreateTempTable(QStringLiteral("sel_tmp")));
    const qint64 w = db_->GetTrackId(QStringLiteral("/m/abba/Waterloo.mp3"), false);
    const qint64 h = db_->GetTrackId(QStringLiteral("/m/x/Heroes.mp3"), false);
    ASSERT_TRUE(db_->LibraryTempTableInsert(
        QStringLiteral("sel_tmp"),
        {{w, QStringLiteral("/m/abba/Waterloo.mp3")}, {h, QStringLiteral("/m/x/Heroes.mp3")}}));
    // Both tracks have a row in taginfo, so both are counted; the count for a whole library
    // further down shows the difference.
    EXPECT_EQ(db_->LibraryCheckCache(QStringLiteral("sel_tmp")), 2);
    TLibraryBuildQueryParams t;
    t.LibraryId = -1;
    t.TempTableName = QStringLiteral("sel_tmp");
    ASSERT_TRUE(Select(t, QString(), keys, total)) << Errors().toStdString();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"heroes", "waterloo"}));
    // 165000 for waterloo and 371000 for heroes, which is disabled but counts until the flag is
    // set below.
    EXPECT_EQ(total, 536000);
    t.Enabled = true;
    ASSERT_TRUE(Select(t, QString(), keys, total));
    EXPECT_EQ(keys, QStringList{"waterloo"});
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();

    // Without any library the union has nothing to read: a reported failure.
    ASSERT_TRUE(db_->LibraryDelete(libA_));
    ASSERT_TRUE(db_->LibraryDelete(libB_));
    // The old row and length show that a failed call clears both instead of leaving an earlier
    // result in place.
    QList<TLibraryTrack> rows{{1, QStringLiteral("stale")}};
    qint64 len = 5;
    EXPECT_FALSE(db_->LibrarySelect(db_->LibraryBuildQuery(p), rows, p, len));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(len, 0);
    EXPECT_EQ(log_.Errors().size(), 1);
}

TEST_P(LibraryQueryTest, SortClausesOfTheFixedKeys)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = libA_;
    // Keeps the eight tracks whose year contains 19 and drops the untagged ones, whose equal
    // titles would leave their order open.
    p.Year = QStringLiteral("19");
    const bool sqlite = IsSQLite();
    QStringList keys;
    qint64 total = 0;
    // Case and accents do not count: "non, ..." sorts among the N titles.
    const QStringList byTitle = {"bohemian", "queen_dq", "heroes", "highway", "piaf", "tnt", "waterloo", "rockyou"};
    ASSERT_TRUE(Select(p, LibraryOrderByClause(QStringLiteral("title"), sqlite, false), keys, total))
        << Errors().toStdString();
    EXPECT_EQ(keys, byTitle);
    ASSERT_TRUE(Select(p, LibraryOrderByClause(QStringLiteral("title"), sqlite, true), keys, total));
    // With no two titles equal, descending order is the exact reverse.
    QStringList reversed(byTitle.rbegin(), byTitle.rend());
    EXPECT_EQ(keys, reversed);

    // "artist, title": artists ascending, titles descending within each.
    p.Year = QStringLiteral("197");
    // The direction at the end of the clause applies to the title only. ABBA's Waterloo therefore
    // comes before Dancing Queen, while the artists still run from ABBA to Queen.
    ASSERT_TRUE(Select(p, LibraryOrderByClause(LibrarySortKey(1, true, !sqlite), sqlite, true), keys, total));
    EXPECT_EQ(keys, (QStringList{"waterloo", "queen_dq", "tnt", "highway", "heroes", "rockyou", "bohemian"}));

    ASSERT_TRUE(Select(p, LibraryOrderByClause(QStringLiteral("len2"), sqlite, false), keys, total));
    // Sorted as numbers by length, from rockyou with 122000 to heroes with 371000.
    EXPECT_EQ(keys, (QStringList{"rockyou", "waterloo", "highway", "tnt", "queen_dq", "bohemian", "heroes"}));
    EXPECT_EQ(total, 1650000);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
}

TEST_P(LibraryQueryTest, QueryTextFromElsewhereNeverRuns)
{
    TLibraryBuildQueryParams p;
    p.LibraryId = libA_;
    const QString built = db_->LibraryBuildQuery(p);
    TLibraryBuildQueryParams other = p;
    other.Artist = QStringLiteral("abba");
    // A text is accepted if it is what p builds, with a recognised sort clause or none. So the
    // fourth entry is refused too, although LibraryBuildQuery made it: it belongs to other
    // parameters. The others add something or were never built.
    const QString refused[] = {
        built + QStringLiteral("; DROP TABLE tracks2"),
        built + QStringLiteral(" AND 1=0"),
        built + QStringLiteral(" ORDER BY (SELECT count(*) FROM tracks2) ASC"),
        db_->LibraryBuildQuery(other),
        QStringLiteral("SELECT track_id, fn, 0 FROM tracks2"),
    };
    for (const QString& q : refused) {
        log_.Clear();
        QList<TLibraryTrack> rows{{1, QStringLiteral("stale")}};
        qint64 total = 7;
        // A refusal looks like a failed query to the caller: false, no rows, a total of 0 and one
        // report.
        EXPECT_FALSE(db_->LibrarySelect(q, rows, p, total)) << q.toStdString();
        EXPECT_TRUE(rows.isEmpty());
        EXPECT_EQ(total, 0);
        ASSERT_EQ(log_.Errors().size(), 1);
        EXPECT_TRUE(
            log_.Errors()[0].startsWith(QStringLiteral("Query not built from its parameters (0/Exec/LibrarySelect/Q)")))
            << Errors().toStdString();
    }
    EXPECT_TRUE(TableExists(QStringLiteral("tracks2")));

    // An empty text is no query: false, the total untouched.
    QList<TLibraryTrack> rows;
    qint64 total = 7;
    EXPECT_FALSE(db_->LibrarySelect(QString(), rows, p, total));
    EXPECT_EQ(total, 7);
}

TEST_P(LibraryQueryTest, CallbackGetsEveryMemberWithWhatTheDatabaseKeeps)
{
    QMap<QString, TPlaylistEntry> seen;
    // The callback is given one record per member. The record is copied into the map, so the
    // checks can run after the call has ended.
    ASSERT_TRUE(db_->LibrarySelect(libA_, [&](const TPlaylistEntry& T) { seen[keyByFn_.value(T.Filename)] = T; }))
        << Errors().toStdString();
    EXPECT_EQ(seen.size(), kAllOfA.size());

    const TPlaylistEntry dq = seen.value(QStringLiteral("queen_dq"));
    EXPECT_EQ(dq.Filename, QStringLiteral("/m/abba/Dancing Queen.mp3"));
    EXPECT_EQ(dq.TrackId, db_->GetTrackId(dq.Filename, false));
    EXPECT_EQ(dq.Artist, QStringLiteral("ABBA"));
    EXPECT_EQ(dq.Title, QStringLiteral("Dancing Queen"));
    EXPECT_EQ(dq.Album, QStringLiteral("Arrival"));
    EXPECT_EQ(dq.Comment, QStringLiteral("hit"));
    // The length of the whole file, not the playable 230000; the cue points come separately in the
    // record.
    EXPECT_EQ(dq.Duration, 231000);
    EXPECT_EQ(dq.CueIn, 1000);
    EXPECT_EQ(dq.CueOut, -1);
    EXPECT_EQ(dq.FadeOut, 150000);
    // SetUp never set a fade-in, so the record keeps its "not set" value, while the fade-out above
    // is the one that was stored.
    EXPECT_EQ(dq.FadeIn, -1);
    EXPECT_EQ(dq.Rating, 3);
    EXPECT_EQ(dq.BPM, QStringLiteral("100"));
    EXPECT_EQ(dq.TagsList, QStringLiteral("Pop\tLive"));
    EXPECT_EQ(dq.SVField[0], QStringLiteral("f1 queen_dq"));
    // The fixture stored 10000 for this track, so code that needs the intro cannot take it from
    // this callback.
    EXPECT_EQ(seen.value(QStringLiteral("waterloo")).Intro, -1) << "not read here";

    // A member without any row of its own: the empty record's values.
    const TPlaylistEntry ghost = seen.value(QStringLiteral("ghost"));
    EXPECT_EQ(ghost.Filename, QStringLiteral("/m/ghost.mp3"));
    // The library row does hold an id, but without a tracks2 row the record does not take it over.
    EXPECT_EQ(ghost.TrackId, -1);
    EXPECT_TRUE(ghost.Title.isEmpty());
    EXPECT_EQ(ghost.Duration, 0);
    EXPECT_EQ(ghost.Rating, 0);
    EXPECT_EQ(ghost.CueIn, -1);
    EXPECT_EQ(ghost.CueOut, -1);

    int calls = 0;
    // An exception thrown by the callback reaches the caller unchanged, ends the reading at the
    // third member, and is not logged as a database error.
    EXPECT_THROW(db_->LibrarySelect(libA_,
                                    [&](const TPlaylistEntry&) {
                                        if (++calls == 3)
                                            throw std::runtime_error("export failed");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
}

TEST_P(LibraryQueryTest, DurationsAllTracksAndCacheCount)
{
    // Whole file lengths this time, without regard to cue points: 15000 more than the filter
    // total, made of 1000 from queen_dq, 8000 from highway and 6000 from tnt.
    EXPECT_EQ(db_->LibraryGetDuration(libA_), 2612500);
    EXPECT_EQ(db_->LibraryGetDuration(libA_, QStringLiteral("1=1")), 2612500);
    EXPECT_EQ(db_->LibraryGetDuration(libB_), 165000 + 90000);
    EXPECT_EQ(db_->LibraryGetDuration(-1), -1);
    qint32 empty = -1;
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Empty"), empty));
    // An empty library has a length of 0; -1 is kept for a failure or an id that is no library.
    EXPECT_EQ(db_->LibraryGetDuration(empty), 0);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
    // The second argument is a condition that goes into the SQL as text. This one is refused with
    // -1 and a report, while the plain "1=1" above passes.
    EXPECT_EQ(db_->LibraryGetDuration(libA_, QStringLiteral("1=1 UNION SELECT 1")), -1);
    EXPECT_EQ(log_.Errors().size(), 1);

    // Sixteen members less the two without a taginfo row, idonly and ghost. lenonly counts, as it
    // has a row even though its names are unset.
    EXPECT_EQ(db_->LibraryCheckCache(QStringLiteral("library_%1").arg(libA_)), kAllOfA.size() - 2);
    const QList<TLibraryTrack> all = db_->LibrarySelectAllTracks();
    EXPECT_EQ(all.size(), qsizetype(std::size(kTracks)) - 1) << "every tracks2 row, the ghost has none";
}

// Library tables hold their own copy of the file name beside the track id. A rename has to change
// tracks2 and each library that contains the track, and waterloo is in both.
TEST_P(LibraryQueryTest, RenameTrackMovesTheNameInEveryLibrary)
{
    const QString from = QStringLiteral("/m/abba/Waterloo.mp3"), to = QStringLiteral("/m/abba/Waterloo (1974).mp3");
    const qint64 id = db_->GetTrackId(from, false);
    db_->RenameTrack(from, to);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
    // The id must survive the rename, since parameters, tags and library rows refer to the track
    // by it.
    EXPECT_EQ(db_->GetTrackId(to, false), id);
    for (qint32 lib : {libA_, libB_}) {
        QList<TLibraryTrack> rows;
        ASSERT_TRUE(db_->LibrarySelect(lib, rows));
        bool found = false;
        for (const TLibraryTrack& r : rows) {
            EXPECT_NE(r.FN, from);
            found = found || (r.TrackId == id && r.FN == to);
        }
        EXPECT_TRUE(found) << lib;
    }
}

TEST_P(LibraryDbTest, LastModifiedReadsTheTemporaryFile)
{
    db_->SetUserDir(Path() + QLatin1Char('/'));
    // Without the file the answer is 0, and the Temp directory exists afterwards, which the write
    // below needs.
    EXPECT_EQ(db_->LibraryGetLastModified(), 0);
    EXPECT_TRUE(QDir(Path(QStringLiteral("Temp"))).exists());
    svtest::WriteFileBytes(Path(QStringLiteral("Temp/library.tmp")), "[Modified]\r\nValue=1234567890123\r\n");
    // Thirteen digits do not fit into 32 bits, so the value has to be read as a 64-bit number.
    EXPECT_EQ(db_->LibraryGetLastModified(), 1234567890123);
}

// ---- Sorting by collation keys on SQLite ----

TEST(LibraryQueryText, CollatedSortKeysBecomeKeyFunctionCalls)
{
    // Clause is what the grid asks for and Run what SQLite is given. A clause is rewritten only
    // where a known text column carries the collation; the rest, down to the empty one, has to
    // come back letter for letter.
    const struct {
        const char* Clause;
        const char* Run;
    } cases[] = {
        {"ORDER BY artist  COLLATE NOCASEACC ASC", "ORDER BY NOCASEACC_KEY(artist) ASC"},
        {"ORDER BY `T`.`fn`  COLLATE NOCASEACC DESC", "ORDER BY NOCASEACC_KEY(`T`.`fn`) DESC"},
        // Only the title is collated; the artist keeps the plain order.
        {"ORDER BY artist, title  COLLATE NOCASEACC DESC", "ORDER BY artist, NOCASEACC_KEY(title) DESC"},
        // Always numbers: nothing to gain.
        {"ORDER BY len2  COLLATE NOCASEACC ASC", "ORDER BY len2  COLLATE NOCASEACC ASC"},
        {"ORDER BY CAST(tracknumber AS INTEGER)  COLLATE NOCASEACC ASC",
         "ORDER BY CAST(tracknumber AS INTEGER)  COLLATE NOCASEACC ASC"},
        {"ORDER BY artist ASC", "ORDER BY artist ASC"},
        {"", ""},
        {"ORDER BY (SELECT 1) COLLATE NOCASEACC ASC", "ORDER BY (SELECT 1) COLLATE NOCASEACC ASC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SQLiteSortKeyOrderBy(QString::fromUtf8(c.Clause)), QString::fromUtf8(c.Run)) << c.Clause;

    // The keys order as the collation does.
    const char* const texts[] = {"", "a", "A", "ä", "Émile", "emile", "EMILE 2", "emile 10", "ss", "ß", "Zoë", "zz"};
    for (const char* a : texts)
        for (const char* b : texts) {
            // Both comparisons promise only a sign, so they are cut to -1, 0 or 1 before they are
            // compared.
            const int byKey = qBound(-1, NoCaseAccSortKey(S(a)).compare(NoCaseAccSortKey(S(b))), 1);
            EXPECT_EQ(byKey, qBound(-1, CompareNoCaseAcc(S(a), S(b)), 1)) << a << " / " << b;
        }
}

// The library grid's sorts on a library with many ties (case and accent
// variants, equal values), empty texts, NULLs and numbers in text columns
// give exactly the rows, in exactly the order, of the collation itself.
// The sorter is kept small so that it spills to several runs.
class SortKeyOrderTest : public LibraryDbTest {};

TEST_P(SortKeyOrderTest, KeysSortAsTheCollationWithTiesInTheSameOrder)
{
    qint32 lib = -1;
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Sorted"), lib));
    // Twenty-four values, several of them equal under the collation, such as the first three. The
    // rows take them in turn, so 1200 rows hold each value about fifty times in a column, and the
    // order within ties matters everywhere.
    const QVariant words[] = {S("Émile"), S("emile"), S("EMILE"), S("emile 10"), S("Emile 9"), S("Zoë"), S("zoe"),
                              S(""),      QVariant(),  S("ß"),     S("ss"),       S("Ångström"), S("angstrom"),
                              S("10"),    S("9"),      S("b"),
                              // Numbers of both kinds, compared exactly with each other where a
                              // column keeps them: 2^53 as a real and 2^53 + 1 as an integer.
                              QVariant(2.5), QVariant(-0.5), QVariant(qint64(-7)), QVariant(9007199254740992.0),
                              QVariant(qint64(9007199254740993)), S("track 0010"), S("a-b"), S("a b")};
    constexpr int kRows = 1200;
    db_->ExecuteInTransaction(
        [&] {
            TDbConnection& c = *db_->Connection();
            // Adds real numbers to what the fixture's Exec can bind, so 2.5 and 2^53 reach the
            // column as reals.
            auto bind = [](TDbQuery& q, const QString& name, const QVariant& v) {
                if (v.isNull())
                    q.BindNull(name);
                else if (v.typeId() == QMetaType::QString)
                    q.Bind(name, v.toString());
                else if (v.typeId() == QMetaType::Double)
                    q.Bind(name, v.toDouble());
                else
                    q.Bind(name, v.toLongLong());
            };
            const int n = int(std::size(words));
            for (int i = 1; i <= kRows; ++i) {
                const QString fn = QStringLiteral("/m/%1/%2.mp3").arg(words[i % n].toString()).arg(i % 7);
                TDbQuery t(c, QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid, bpm, rating, language, "
                                             "playcount, hookin, field1, dateadded, tagslist) VALUES (:id, :fn, 1, "
                                             ":bpm, :rating, :lang, :pc, :hook, :f1, :added, :tags)"));
                t.Bind(QStringLiteral("id"), qint64(i));
                t.Bind(QStringLiteral("fn"), fn + QString::number(i));
                // Dividing i by a different number for each column makes the values change at
                // different speeds, so the columns do not simply sort alike.
                bind(t, QStringLiteral("bpm"), words[(i / 3) % n]);
                // A word in an integer column stays text there.
                bind(t, QStringLiteral("rating"), i % 11 ? QVariant(qint64(i % 5)) : words[i % n]);
                bind(t, QStringLiteral("lang"), words[(i / 5) % n]);
                bind(t, QStringLiteral("pc"), qint64(i % 4));
                bind(t, QStringLiteral("hook"), words[(i / 7) % n]);
                bind(t, QStringLiteral("f1"), words[(i / 2) % n]);
                bind(t, QStringLiteral("added"), words[(i / 11) % n]);
                bind(t, QStringLiteral("tags"), words[(i / 13) % n]);
                t.Execute();
                // Every ninth member has no tag row at all: NULL in every tag column.
                if (i % 9) {
                    TDbQuery g(c, QStringLiteral("INSERT INTO taginfo (track_id, artist, title, album, year, "
                                                 "genre, comment, length) VALUES (:id, :a, :t, :al, :y, :g, :c, :l)"));
                    g.Bind(QStringLiteral("id"), qint64(i));
                    bind(g, QStringLiteral("a"), words[i % n]);
                    bind(g, QStringLiteral("t"), words[(i * 7) % n]);
                    bind(g, QStringLiteral("al"), words[(i / 4) % n]);
                    bind(g, QStringLiteral("y"), words[(i * 3) % n]);
                    bind(g, QStringLiteral("g"), words[(i / 6) % n]);
                    bind(g, QStringLiteral("c"), words[(i * 5) % n]);
                    // Only seventeen different lengths, so numeric sorting has its ties as well.
                    g.Bind(QStringLiteral("l"), qint64(1000 + i % 17));
                    g.Execute();
                }
                // Not in id order, so the engine's scan order is not the ids'.
                TDbQuery l(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(lib));
                // 7919 shares no factor with 1200, so the products run through all remainders and
                // each id comes exactly once, in mixed order: i = 1 gives 720, i = 2 gives 239.
                l.Bind(QStringLiteral("id"), qint64((i * 7919) % kRows + 1));
                l.Bind(QStringLiteral("fn"), QString::number(i));
                l.Execute();
            }
        },
        QStringLiteral("Fill"));
    ASSERT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
    // BLOBs sort after every text; texts that are not UTF-8 go through the
    // engine's conversion as the collation sees them.
    Exec(QStringLiteral("UPDATE taginfo SET comment = X'0061' WHERE track_id % 13 = 0"));
    Exec(QStringLiteral("UPDATE taginfo SET album = CAST(X'61FF62' AS TEXT) WHERE track_id % 17 = 0"));
    // Leaves the column with three kinds of rows: a real number, an integer, and those with
    // remainder 2, which are not touched.
    Exec(QStringLiteral("UPDATE tracks2 SET level = 1.5 WHERE track_id % 3 = 0"));
    Exec(QStringLiteral("UPDATE tracks2 SET level = track_id WHERE track_id % 3 = 1"));
    // A positive value counts pages and holds for this connection only, so it has to be set on the
    // one that sorts.
    Exec(QStringLiteral("PRAGMA cache_size=12"));

    TLibraryBuildQueryParams p;
    p.LibraryId = lib;
    const QString built = db_->LibraryBuildQuery(p);
    // The collation itself, without the key function.
    auto direct = [&](const QString& clause) {
        // Runs the clause as it stands on the object's own connection. LibrarySelect would turn it
        // into key calls first, and the comparison would then test the keys against themselves.
        // The lock is needed because that connection is shared.
        QList<qint64> ids;
        std::lock_guard lock(db_->Lock());
        TDbQuery q(*db_->Connection(), built + QLatin1Char(' ') + clause);
        q.Execute();
        while (q.Next())
            ids << q.AsInt64(0, -1);
        return ids;
    };
    int keyed = 0;
    for (int column = 0; column < 42; ++column)
        for (bool titleArtist : {true, false}) {
            // The flag changes the key of column 1 only; the other columns would just be sorted
            // twice.
            if (column != 1 && !titleArtist)
                continue;
            const QString key = LibrarySortKey(column, titleArtist, false);
            if (key.isEmpty())
                continue;
            for (bool desc : {false, true}) {
                const QString clause = LibraryOrderByClause(key, true, desc);
                SCOPED_TRACE(clause.toStdString());
                // Counts the clauses that the rewriting changes, since equal results prove nothing
                // about keys if the clauses stay as they are.
                keyed += SQLiteSortKeyOrderBy(clause) != clause;
                QList<TLibraryTrack> rows;
                qint64 total = 0;
                ASSERT_TRUE(db_->LibrarySelect(built + QLatin1Char(' ') + clause, rows, p, total))
                    << Errors().toStdString();
                QList<qint64> ids;
                for (const TLibraryTrack& r : rows)
                    ids << r.TrackId;
                // Members without a tag row have to stay in the result, so the count is the full
                // 1200 for any sort column.
                ASSERT_EQ(ids.size(), kRows);
                // Ids are compared one by one, so rows with equal values also have to come in the
                // same order both ways.
                EXPECT_EQ(ids, direct(clause));
            }
        }
    // The text columns did go through the keys.
    EXPECT_GT(keyed, 40);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SQLite, SortKeyOrderTest, ::testing::Values(TDbEngine::SQLite), svtest::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, LibraryDbTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);
// GoogleTest does not pass an instantiation on to derived fixtures, so each class with its own
// TEST_P cases needs one, even where a base class already has it.
INSTANTIATE_TEST_SUITE_P(Engines, LibraryQueryTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);

TEST(LibraryDbUnconnected, OperationsReturnTheirDefaultsWithoutAReport)
{
    svtest::TSinkLog log;
    // Never connected, so the calls below have to stop before they touch a connection. Output
    // arguments are still reset: the id becomes -1 and the old list entry goes.
    TdmSQLite db;
    db.SetOnError(log.Sink());
    qint32 id = 5;
    EXPECT_FALSE(db.LibraryCreate(QStringLiteral("A"), id));
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(db.LibraryRename(1, QStringLiteral("B")));
    EXPECT_FALSE(db.LibraryDelete(1));
    EXPECT_FALSE(db.LibraryClear(1));
    QList<TLibraryListItem> list{{1, QStringLiteral("x")}};
    db.LibraryGetList(list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(db.LibraryGetIdByName(QStringLiteral("x")), -1);
    EXPECT_FALSE(db.LibraryAddTrack(1, 1, QStringLiteral("/a")));
    EXPECT_FALSE(db.LibraryDeleteTrack(1, 1));
    EXPECT_FALSE(db.LibraryDeleteTracks(1, {1}));
    QList<TLibraryTrack> rows;
    EXPECT_FALSE(db.LibrarySelect(1, rows));
    TLibraryBuildQueryParams p;
    p.LibraryId = 1;
    qint64 total = 9;
    EXPECT_FALSE(db.LibrarySelect(db.LibraryBuildQuery(p), rows, p, total));
    // An empty query text would have left the 9 in place, so this also shows that the query can be
    // built without a connection.
    EXPECT_EQ(total, 0);
    EXPECT_FALSE(db.LibrarySelect(1, [](const TPlaylistEntry&) {}));
    EXPECT_TRUE(db.LibrarySelectAllTracks().isEmpty());
    EXPECT_FALSE(db.LibraryCreateTempTable(QStringLiteral("t")));
    EXPECT_FALSE(db.LibraryTempTableInsert(QStringLiteral("t"), {}));
    EXPECT_EQ(db.LibraryGetDuration(1), -1);
    // The failure values differ by function: -1 for a duration, 0 for a count.
    EXPECT_EQ(db.LibraryCheckCache(QStringLiteral("t")), 0);
    // Being unconnected is not reported as an error, so a caller learns of it only from the return
    // values.
    EXPECT_TRUE(log.Items.empty());
}

} // namespace
