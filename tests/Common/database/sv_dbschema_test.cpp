/*
 * Connects TdmSQLite to databases in different states and checks what the connect makes of the
 * schema, where an upgrade ends at version 11. A new SQLite file is inspected by Python; the cases
 * for both engines prepare a state with OpenDirect, MakeLegacy and SetVersion, close that
 * connection, let the object connect, and then look at the tables through a fresh direct
 * connection. The states cover legacy tables of versions 1 and 5, a lost version row, steps
 * interrupted half-way, versions that need no upgrade and a step that fails.
 */
#include "Common/database/sv_dbschema.h"
#include "Common/database/sv_trackdb.h"
#include "tests/Common/database/sv_dbtestenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using svtest::DbEngineTest;

namespace {

// The comparison is with the column list in table order, so a new column has to be entered at the
// position where the table really has it, not just anywhere.
const QStringList kTracks2Columns = {
    "track_id", "fn",         "valid",      "bpm",       "rating",   "gender",     "language",
    "lastplayed", "playcount", "intro",     "outro",     "cuein",    "cueout",     "fadein",
    "fadeout",  "mixpoint",   "level",      "identifier", "disablesong", "startdate", "enddate",
    "hookin",   "hookout",    "voiceins",   "voiceinsparams", "field1", "field2",   "field3",
    "field4",   "field5",     "dateadded",  "tagslist",  "lastplayedhistory", "mixstart"};

const QStringList kTagInfoColumns = {
    "track_id", "modified_tag", "title",     "artist",    "album",       "year",      "comment",
    "genre",    "replaygain_t", "replaygain_a", "modified_len", "length", "publisher", "albumartist",
    "composer", "copyright",    "tracknumber",  "lyrics"};

// Going through QVariant turns numbers into text as well, so the version 11 read as a JSON number
// becomes "11". A key that is absent, or not an array, gives an empty list.
QStringList ToStrings(const QJsonValue& v)
{
    QStringList r;
    for (const QJsonValue& x : v.toArray())
        r << x.toVariant().toString();
    return r;
}

// Reads the file with Python's own sqlite3 module, so the schema is not
// judged by our layer alone.
QJsonObject InspectWithPython(const QString& file)
{
    // The file name arrives as sys.argv[1]. "version" collects all rows, so a second row would
    // show up in the list; the SQL text of taginfo is fetched because table_info does not tell
    // whether a table is WITHOUT ROWID.
    const char* script = R"PY(
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
q = lambda s: [r[0] for r in c.execute(s)]
cols = lambda t: [r[1] for r in c.execute("pragma table_info(%s)" % t)]
print(json.dumps({
    "tables": sorted(q("select name from sqlite_master where type='table'")),
    "version": q("select ver from version"),
    "tracks2": cols("tracks2"), "taginfo": cols("taginfo"), "libraries": cols("libraries"),
    "taginfo_sql": q("select sql from sqlite_master where name='taginfo'")[0],
    "journal": q("pragma journal_mode")[0], "page_size": q("pragma page_size")[0],
}))
)PY";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // The wait gives up after 60 seconds. The failure is recorded without ending the test, as a
    // function with a return value cannot use ASSERT; the empty object then makes the caller's
    // comparisons fail too.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

class SchemaSQLiteTest : public svtest::TempDirTest {};

TEST_F(SchemaSQLiteTest, NewFileIsCreatedAtVersion11)
{
    const QString file = Path(QStringLiteral("tracks.db"));
    {
        // The block destroys db before Python opens the file, so the inspection sees a database
        // its writer has let go of.
        svtest::TSinkLog log;
        TdmSQLite db;
        db.SetOnError(log.Sink());
        db.Connect(file);
        ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
        EXPECT_TRUE(log.Errors().isEmpty());
    }
    const QJsonObject o = InspectWithPython(file);
    // No library table appears until a library is created, and an AUTOINCREMENT key would add
    // sqlite_sequence to this list.
    EXPECT_EQ(ToStrings(o["tables"]), (QStringList{"libraries", "taginfo", "tracks2", "version"}));
    EXPECT_EQ(ToStrings(o["version"]), QStringList{"11"});
    EXPECT_EQ(ToStrings(o["tracks2"]), kTracks2Columns);
    EXPECT_EQ(ToStrings(o["taginfo"]), kTagInfoColumns);
    EXPECT_EQ(ToStrings(o["libraries"]), (QStringList{"id", "name"}));
    EXPECT_TRUE(o["taginfo_sql"].toString().contains(QStringLiteral("WITHOUT ROWID")));
    EXPECT_EQ(o["journal"].toString(), QStringLiteral("wal"));
    EXPECT_EQ(o["page_size"].toInt(), 4096);
}

// ---- Both engines ----

class SchemaTest : public DbEngineTest {
protected:
    // Counts matching catalogue rows, with both names bound as parameters. A missing table gives 0
    // and so false, like a missing column; on MariaDB the search is limited to the database that c
    // has selected.
    bool ColumnExists(TDbConnection& c, const QString& table, const QString& column)
    {
        TDbQuery q(c, IsSQLite() ? QStringLiteral("SELECT count(*) FROM pragma_table_info(:t) WHERE name=:c")
                                 : QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                                                  "table_schema=DATABASE() AND table_name=:t AND column_name=:c"));
        q.Bind(QStringLiteral("t"), table);
        q.Bind(QStringLiteral("c"), column);
        return q.Open() && q.AsInt64(0, 0) == 1;
    }

    // Creates the table when it is missing, so a database that never had one can be given a
    // version. Nothing else changes, so the number and the real schema may disagree on purpose.
    void SetVersion(TDbConnection& c, int v)
    {
        c.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS version (ver INT)"));
        WriteSchemaVersion(c, v);
    }

    // The tables of an old database: tracks with the columns of version
    // `version`, cache2, cache.
    void MakeLegacy(TDbConnection& c, int version)
    {
        const QString fn = IsSQLite() ? QStringLiteral("TEXT") : QStringLiteral("VARCHAR(255) CHARACTER SET latin1");
        // With version 1 the second argument is empty and the table ends at field5; from 2 on
        // dateadded follows.
        c.Exec(QStringLiteral(
                   "CREATE TABLE tracks (fn %1 UNIQUE NOT NULL, bpm TEXT, rating INT, gender INT, language TEXT, "
                   "lastplayed TEXT, playcount INT, intro INT, outro INT, cuein INT, cueout INT, fadein INT, "
                   "fadeout INT, mixpoint INT, tracklen INT, level DOUBLE, identifier TEXT, disablesong INT, "
                   "startdate TEXT, enddate TEXT, rgtrack TEXT, rgalbum TEXT, hookin TEXT, hookout TEXT, "
                   "voiceins INT, voiceinsparams TEXT, field1 TEXT, field2 TEXT, field3 TEXT, field4 TEXT, "
                   "field5 TEXT%2)")
                   .arg(fn, version >= 2 ? QStringLiteral(", dateadded TEXT") : QString()));
        // Version 1 gets neither addition, 4 would get the replaygain columns, and 5 gets those
        // and modified_len.
        c.Exec(QStringLiteral("CREATE TABLE cache2 (fn %1 UNIQUE NOT NULL, modified DOUBLE NOT NULL, title TEXT, "
                              "artist TEXT, album TEXT, year TEXT, comment TEXT, genre TEXT, length INT%2%3)")
                   .arg(fn, version >= 4 ? QStringLiteral(", replaygain_t TEXT, replaygain_a TEXT") : QString(),
                        version >= 5 ? QStringLiteral(", modified_len DOUBLE") : QString()));
        c.Exec(QStringLiteral("CREATE TABLE cache (fn TEXT)"));
        c.Exec(QStringLiteral("INSERT INTO cache2 (fn, modified, title) VALUES ('/m/a.mp3', 1, 'A')"));
        SetVersion(c, version);
    }
};

TEST_P(SchemaTest, Version5DatabaseIsCarriedOverToTracks2)
{
    {
        auto c = OpenDirect();
        MakeLegacy(*c, 5);
        c->Exec(QStringLiteral(
            "INSERT INTO tracks (fn, bpm, rating, playcount, cuein, hookin, level, field3, voiceins, dateadded) "
            "VALUES ('/m/a.mp3', '120', 4, 3, 100, '500', 1.5, 'x', 7, '2020-01-02')"));
        // The three rows differ in their play count: 3, 0 and null. Zero counts as a value and is
        // copied; null is not.
        c->Exec(QStringLiteral("INSERT INTO tracks (fn, playcount) VALUES ('/m/b.mp3', 0)"));
        c->Exec(QStringLiteral("INSERT INTO tracks (fn, bpm) VALUES ('/m/c.mp3', '99')"));
    }
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ConnectObject(db);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();

    auto c = OpenDirect();
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), 11);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM version")), 1);
    EXPECT_TRUE(TableExists(*c, QStringLiteral("tracks")));
    // The rows are copied, not moved: the old table keeps all three, including the one that is
    // left behind, and even receives newer columns such as tagslist.
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks")), 3);
    EXPECT_TRUE(ColumnExists(*c, QStringLiteral("tracks"), QStringLiteral("tagslist")));
    EXPECT_FALSE(TableExists(*c, QStringLiteral("cache2")));
    EXPECT_FALSE(TableExists(*c, QStringLiteral("cache")));
    EXPECT_TRUE(TableExists(*c, QStringLiteral("libraries")));
    EXPECT_TRUE(ColumnExists(*c, QStringLiteral("taginfo"), QStringLiteral("lyrics")));
    EXPECT_TRUE(ColumnExists(*c, QStringLiteral("tracks2"), QStringLiteral("mixstart")));
    // The tag row that MakeLegacy put into cache2 is not carried over; the new tag table starts
    // empty.
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM taginfo")), 0);
    // The row with a null play count stays behind; every copied row is valid.
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2")), 2);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2 WHERE valid=1")), 2);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2 WHERE fn='/m/c.mp3'")), 0);

    TPlaylistEntry T;
    bool valid = false;
    const qint64 id = db.GetTrackId(QStringLiteral("/m/a.mp3"), false);
    ASSERT_NE(id, -1);
    ASSERT_TRUE(db.GetTrackParams(id, T, valid));
    ASSERT_TRUE(valid);
    EXPECT_EQ(T.BPM, QStringLiteral("120"));
    EXPECT_EQ(T.Rating, 4);
    EXPECT_EQ(T.PlayCount, 3);
    EXPECT_EQ(T.CueIn, 100);
    // cueout was never set in the old row, and null comes back as -1; mixstart, which the old
    // table did not have, ends the same way.
    EXPECT_EQ(T.CueOut, -1);
    EXPECT_EQ(T.HookIn, 500);
    EXPECT_DOUBLE_EQ(T.Level, 1.5);
    EXPECT_EQ(T.SVField[2], QStringLiteral("x"));
    EXPECT_EQ(T.VoiceIns, 7);
    EXPECT_EQ(T.DateAdded, QStringLiteral("2020-01-02"));
    EXPECT_EQ(T.MixStart, -1);
}

TEST_P(SchemaTest, Version1DatabaseRunsEveryStep)
{
    {
        auto c = OpenDirect();
        // Version 1 is below every threshold in MakeLegacy, so dateadded, the replaygain columns
        // and modified_len are all absent at the start.
        MakeLegacy(*c, 1);
        c->Exec(QStringLiteral("INSERT INTO tracks (fn, playcount) VALUES ('/m/a.mp3', 1)"));
    }
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ConnectObject(db);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
    auto c = OpenDirect();
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), 11);
    EXPECT_TRUE(ColumnExists(*c, QStringLiteral("tracks"), QStringLiteral("dateadded")));
    EXPECT_TRUE(ColumnExists(*c, QStringLiteral("tracks"), QStringLiteral("tagslist")));
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2 WHERE valid=1")), 1);
    if (!IsSQLite()) {
        // The server-only step: the legacy file names became VARCHAR(768) in utf8mb4.
        EXPECT_EQ(QueryText(*c, QStringLiteral("SELECT concat(character_maximum_length, ' ', character_set_name) "
                                               "FROM information_schema.columns WHERE table_schema=DATABASE() "
                                               "AND table_name='tracks' AND column_name='fn'")),
                  QStringLiteral("768 utf8mb4"));
    }
}

TEST_P(SchemaTest, MissingVersionRowKeepsTheTracksAlreadyInTracks2)
{
    qint64 id = -1;
    {
        TdmSQLite db;
        ConnectObject(db);
        ASSERT_TRUE(db.PingResult());
        id = db.GetTrackId(QStringLiteral("/m/kept.mp3"), true);
        ASSERT_NE(id, -1);
    }
    {
        // A legacy table is still there and the version row went missing.
        auto c = OpenDirect();
        // MakeLegacy writes version 5 first and the DELETE below then empties the table, so the
        // connect finds a version table without a row, next to both an old tracks and a filled
        // tracks2.
        MakeLegacy(*c, 5);
        c->Exec(QStringLiteral("INSERT INTO tracks (fn, playcount) VALUES ('/m/legacy.mp3', 1)"));
        c->Exec(QStringLiteral("DELETE FROM version"));
    }
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ConnectObject(db);
    ASSERT_TRUE(db.PingResult()) << log.Errors().join('\n').toStdString();
    // The same id shows that the row survived and was not added again; the library tables refer to
    // tracks by this id.
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/kept.mp3"), false), id);
    auto c = OpenDirect();
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), 11);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2")), 1);
}

TEST_P(SchemaTest, StepThatFailedHalfWayRunsAgainCleanly)
{
    // On MariaDB each ALTER commits on its own: a step that stopped half-way
    // leaves its columns behind while the version stays old.
    for (int halfDoneAt : {10, 9, 8, 7}) {
        {
            TdmSQLite db;
            ConnectObject(db);
            ASSERT_TRUE(db.PingResult());
        }
        {
            auto c = OpenDirect();
            // Only the number is lowered, the columns stay. From 10 just the step to 11 repeats;
            // from 7 everything after version 7 meets columns that already exist.
            SetVersion(*c, halfDoneAt);
        }
        svtest::TSinkLog log;
        TdmSQLite db;
        db.SetOnError(log.Sink());
        ConnectObject(db);
        EXPECT_TRUE(db.PingResult()) << halfDoneAt << ": " << log.Errors().join('\n').toStdString();
        auto c = OpenDirect();
        EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), 11) << halfDoneAt;
    }
}

TEST_P(SchemaTest, CurrentOrNewerVersionIsLeftAlone)
{
    for (int v : {11, 12}) {
        {
            auto c = OpenDirect();
            // The missing table is the tell-tale: had a creation or upgrade step rebuilt it, it
            // would be back after the connect. In the first round there is none to drop, hence IF
            // EXISTS.
            c->Exec(QStringLiteral("DROP TABLE IF EXISTS tracks2"));
            SetVersion(*c, v);
        }
        TdmSQLite db;
        ConnectObject(db);
        EXPECT_TRUE(db.PingResult());
        auto c = OpenDirect();
        // Version 12 is not lowered to 11, and connecting to it succeeds.
        EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), v);
        EXPECT_FALSE(TableExists(*c, QStringLiteral("tracks2"))) << v;
    }
}

TEST_P(SchemaTest, FailingStepKeepsTheVersionAndTheConnectFails)
{
    {
        TdmSQLite db;
        ConnectObject(db);
        ASSERT_TRUE(db.PingResult());
    }
    {
        // The step to 11 updates a table that is gone.
        auto c = OpenDirect();
        // With the number back at 10 a single step is due, and dropping taginfo makes just that
        // one fail.
        WriteSchemaVersion(*c, 10);
        c->Exec(QStringLiteral("DROP TABLE taginfo"));
    }
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    ConnectObject(db);
    EXPECT_FALSE(db.PingResult());
    const QStringList errors = log.Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("taginfo"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("/Connect)"))) << errors[0].toStdString();
    // The text given to the sink can also be fetched after the event.
    EXPECT_EQ(LastDatabaseError(), errors[0]);
    // Not used half-upgraded: operations are skipped.
    EXPECT_EQ(db.GetTrackId(QStringLiteral("/m/x.mp3"), true), -1);
    auto c = OpenDirect();
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT ver FROM version")), 10);
    EXPECT_EQ(QueryInt(*c, QStringLiteral("SELECT count(*) FROM tracks2")), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);

} // namespace
