#include "Common/database/sv_dbschema.h"

#include "Common/database/sv_dbconnection.h"

#include <QStringList>

namespace {

const char* const kUtf8mb4 = "convert to character set utf8mb4 collate utf8mb4_unicode_ci";

// tracks2 up to tagslist; lastplayedhistory and mixstart come by upgrade.
QString Tracks2Sql(bool sqlite)
{
    return QStringLiteral(
               "CREATE TABLE IF NOT EXISTS tracks2 (track_id INTEGER PRIMARY KEY%1, fn %2 UNIQUE NOT NULL, valid INT, "
               "bpm TEXT, rating INT, gender INT, language TEXT, lastplayed TEXT, playcount INT, intro INT, "
               "outro INT, cuein INT, cueout INT, fadein INT, fadeout INT, mixpoint INT, level DOUBLE, "
               "identifier TEXT, disablesong INT, startdate TEXT, enddate TEXT, hookin TEXT, hookout TEXT, "
               "voiceins TEXT, voiceinsparams TEXT, field1 TEXT, field2 TEXT, field3 TEXT, field4 TEXT, "
               "field5 TEXT, dateadded TEXT, tagslist TEXT)")
        .arg(sqlite ? QString() : QStringLiteral(" AUTO_INCREMENT"),
             sqlite ? QStringLiteral("TEXT") : QStringLiteral("VARCHAR(768)"));
}

const char* const kTagInfoSql =
    "CREATE TABLE IF NOT EXISTS taginfo (track_id INTEGER PRIMARY KEY, modified_tag DOUBLE, title TEXT, "
    "artist TEXT, album TEXT, year TEXT, comment TEXT, genre TEXT, replaygain_t TEXT, replaygain_a TEXT, "
    "modified_len DOUBLE, length INT)";

// The legacy table's columns that the step to version 7 carries over.
const char* const kLegacyTrackColumns =
    "fn, bpm, rating, gender, language, lastplayed, playcount, intro, outro, cuein, cueout, fadein, fadeout, "
    "mixpoint, hookin, hookout, level, identifier, disablesong, startdate, enddate, field1, field2, field3, "
    "field4, field5, voiceins, voiceinsparams, dateadded, tagslist";

void Exec(TDbConnection& conn, const QString& sql)
{
    conn.Exec(sql);
}

void Exec(TDbConnection& conn, const char* sql)
{
    conn.Exec(QString::fromLatin1(sql));
}

// Steps of databases older than this system alter tables that a damaged or
// hand-made database may lack; those steps then only move the version on.
void AlterIfExists(TDbConnection& conn, const char* table, const QString& sql)
{
    if (TableExists(conn, QString::fromLatin1(table)))
        conn.Exec(sql);
}

bool ColumnExists(TDbConnection& conn, const QString& table, const QString& column)
{
    TDbQuery q(conn, conn.IsSQLite()
                         ? QStringLiteral("SELECT count(*) FROM pragma_table_info(:t) WHERE name=:c")
                         : QStringLiteral("SELECT count(*) FROM information_schema.columns "
                                          "WHERE table_schema=DATABASE() AND table_name=:t AND column_name=:c"));
    q.Bind(QStringLiteral("t"), table);
    q.Bind(QStringLiteral("c"), column);
    return q.Open() && q.AsInt64(0, 0) > 0;
}

// MariaDB commits each table change on its own, so a step that failed
// half-way has some of its columns already: every step adds only what is
// missing and can run again cleanly.
void AddColumn(TDbConnection& conn, const char* table, const char* column, const char* type)
{
    const QString t = QString::fromLatin1(table), c = QString::fromLatin1(column);
    if (TableExists(conn, t) && !ColumnExists(conn, t, c))
        conn.Exec(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(t, c, QString::fromLatin1(type)));
}

bool TableHasRows(TDbConnection& conn, const char* table)
{
    TDbQuery q(conn, QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table)));
    return q.Open() && q.AsInt64(0, 0) > 0;
}

// One step: its statements and the new version in one transaction.
template <class F>
int Step(TDbConnection& conn, int newVersion, F&& body)
{
    TDbTransaction tx(conn);
    body();
    WriteSchemaVersion(conn, newVersion);
    tx.Commit();
    return newVersion;
}

} // namespace

int ReadSchemaVersion(TDbConnection& conn)
{
    // Only when missing: an account that may only read the database is
    // refused even a CREATE TABLE IF NOT EXISTS.
    if (!TableExists(conn, QStringLiteral("version")))
        Exec(conn, "CREATE TABLE IF NOT EXISTS version (ver INT)");
    {
        TDbQuery q(conn, QStringLiteral("SELECT ver FROM version"));
        if (q.Open())
            return int(q.AsInt64(0, 0));
    }
    WriteSchemaVersion(conn, 0);
    return 0;
}

void WriteSchemaVersion(TDbConnection& conn, int version)
{
    Exec(conn, "DELETE FROM version");
    TDbQuery q(conn, QStringLiteral("INSERT INTO version (ver) VALUES (:v)"));
    q.Bind(QStringLiteral("v"), version);
    q.Execute();
}

void CheckSchemaVersion(TDbConnection& conn)
{
    const int version = ReadSchemaVersion(conn);
    if (version < CurrentSchemaVersion)
        UpgradeSchema(conn, version);
}

bool TableExists(TDbConnection& conn, const QString& name)
{
    TDbQuery q(conn, conn.IsSQLite()
                         ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=:n")
                         : QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                          "WHERE table_schema=DATABASE() AND table_name=:n"));
    q.Bind(QStringLiteral("n"), name);
    return q.Open() && q.AsInt64(0, 0) == 1;
}

void CreateTagInfoTable(TDbConnection& conn)
{
    if (conn.IsSQLite()) {
        Exec(conn, QString::fromLatin1(kTagInfoSql) + QStringLiteral(" WITHOUT ROWID"));
    } else {
        Exec(conn, kTagInfoSql);
        Exec(conn, QStringLiteral("ALTER TABLE taginfo ") + QString::fromLatin1(kUtf8mb4));
    }
}

void CreateTracks2Table(TDbConnection& conn)
{
    const bool sqlite = conn.IsSQLite();
    Exec(conn, Tracks2Sql(sqlite));
    if (!sqlite) {
        Exec(conn, QStringLiteral("ALTER TABLE tracks2 ") + QString::fromLatin1(kUtf8mb4));
        // File names are keys compared as the file system does (case and
        // accents count); the table's unicode_ci collation would merge
        // "A.mp3" with "a.mp3".
        Exec(conn, "ALTER TABLE tracks2 MODIFY fn VARCHAR(768) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL");
    }
}

void CreateLibrariesTable(TDbConnection& conn)
{
    Exec(conn, conn.IsSQLite()
                   ? "CREATE TABLE IF NOT EXISTS libraries (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)"
                   : "CREATE TABLE IF NOT EXISTS libraries (id INTEGER PRIMARY KEY AUTO_INCREMENT, "
                     "name VARCHAR(255) UNIQUE NOT NULL)");
}

void UpgradeSchema(TDbConnection& conn, int version)
{
    const bool sqlite = conn.IsSQLite();
    int v = version == 0 ? 6 : version;

    if (v == 1)
        v = Step(conn, 2, [&] { AddColumn(conn, "tracks", "dateadded", "TEXT"); });
    if (v == 2)
        v = Step(conn, 3, [&] {
            if (sqlite)
                return;
            for (const char* table : {"cache2", "tracks"}) {
                const QString t = QString::fromLatin1(table);
                AlterIfExists(conn, table, QStringLiteral("ALTER TABLE %1 MODIFY fn VARCHAR(768) NOT NULL").arg(t));
                AlterIfExists(conn, table, QStringLiteral("ALTER TABLE %1 %2").arg(t, QString::fromLatin1(kUtf8mb4)));
            }
        });
    if (v == 3)
        v = Step(conn, 4, [&] {
            AddColumn(conn, "cache2", "replaygain_t", "TEXT");
            AddColumn(conn, "cache2", "replaygain_a", "TEXT");
        });
    if (v == 4)
        v = Step(conn, 5, [&] { AddColumn(conn, "cache2", "modified_len", "DOUBLE"); });
    if (v == 5)
        v = Step(conn, 6, [&] { AddColumn(conn, "tracks", "tagslist", "TEXT"); });
    if (v == 6)
        v = Step(conn, 7, [&] {
            Exec(conn, "DROP TABLE IF EXISTS cache");
            Exec(conn, "DROP TABLE IF EXISTS cache2");
            CreateTagInfoTable(conn);
            CreateTracks2Table(conn);
            // A database whose version row went missing reaches this step
            // with its tracks already in tracks2: those rows are kept, and
            // the legacy table is carried over only into empty tables.
            if (TableExists(conn, QStringLiteral("tracks")) && !TableHasRows(conn, "tracks2")
                && !TableHasRows(conn, "taginfo")) {
                const QString cols = QString::fromLatin1(kLegacyTrackColumns);
                Exec(conn, QStringLiteral("INSERT INTO tracks2 (%1) SELECT %1 FROM tracks WHERE playcount IS NOT NULL")
                               .arg(cols));
                Exec(conn, "UPDATE tracks2 SET valid=1");
            }
            CreateLibrariesTable(conn);
        });
    if (v == 7)
        v = Step(conn, 8, [&] { AddColumn(conn, "tracks2", "lastplayedhistory", "TEXT"); });
    if (v == 8 || v == 9)
        v = Step(conn, 10, [&] { AddColumn(conn, "tracks2", "mixstart", "INT"); });
    if (v == 10)
        v = Step(conn, 11, [&] {
            Exec(conn, "UPDATE taginfo SET modified_tag=0");
            for (const char* col : {"publisher", "albumartist", "composer", "copyright", "tracknumber", "lyrics"})
                AddColumn(conn, "taginfo", col, "TEXT");
        });
}

bool WritesRefused(TDbConnection& conn)
{
    if (conn.IsSQLite())
        return false;
    // A write that changes no row still needs the right to write, and a
    // server in read-only mode refuses it all the same.
    constexpr int kTableAccessDenied = 1142, kReadOnlyServer = 1290, kReadOnlyTransaction = 1792;
    try {
        Exec(conn, "UPDATE version SET ver = ver WHERE 1 = 0");
    } catch (const EDatabaseError& e) {
        const int code = e.NativeCode();
        if (code == kTableAccessDenied || code == kReadOnlyServer || code == kReadOnlyTransaction)
            return true;
        throw;
    }
    return false;
}
