/*
 * Turns filter records into SQL over track libraries, runs it, and keeps the libraries themselves,
 * each a row in `libraries` plus a table named after its id. A caller gets query text from
 * LibraryBuildQuery, may append a clause from LibraryOrderByClause, and hands the text back with
 * the same record to LibrarySelect, which builds the text again and refuses one that differs.
 * Filter texts travel as bound parameters, while table names, sort keys and numbers are written
 * into the statement after a check or conversion. On SQLite a sort by one collated key is done in
 * memory on byte keys instead of by the engine.
 */
#include "Common/database/sv_dblibraries.h"

#include "Common/database/sv_dbcollation.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_inifile.h"
#include "platform/fs/sv_datafolder.h"

#include <QDir>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// ---- Filter record and text pieces ----

void TLibraryBuildQueryParams::Init()
{
    // -1 makes BuildLibraryQuery read from TempTableName, so after Init a valid temporary table
    // name, a library id or -2 (the union of the libraries) has to be set before a query can be
    // built.
    LibraryId = -1;
    Artist.clear();
    Title.clear();
    ArtistTitle.clear();
    ArtistTitleFilename.clear();
    Album.clear();
    Genre.clear();
    Year.clear();
    Comment.clear();
    Duration.clear();
    Filename.clear();
    TagsString.clear();
    Intro.clear();
}

// Makes a filter text literal for a LIKE with ESCAPE '|', the form LikeCondition writes for MySQL:
// 50%_A|b becomes 50|%|_a||b, so the percent sign and underscore match themselves.
QString EscapeLikeValue(const QString& AText)
{
    QString s = AText;
    // The escape character first, so the escapes added below stay single.
    s.replace(QLatin1Char('|'), QLatin1String("||"));
    s.replace(QLatin1Char('%'), QLatin1String("|%"));
    s.replace(QLatin1Char('_'), QLatin1String("|_"));
    return s.toLower();
}

// AColumn goes between backticks, so a qualified column is passed with its inner backticks alone:
// T`.`fn comes out as `T`.`fn`. An empty AParam reuses the column name as the parameter name,
// which gives LCASE_CONTAINS(`album`, :album) for album; a qualified column would make no valid
// parameter name and needs its own.
QString LikeCondition(const QString& AColumn, bool AMySql, const QString& AParam)
{
    const QString param = AParam.isEmpty() ? AColumn : AParam;
    // One call per value that lowers only the start of the text and
    // searches it (kTextCompareChars, as the collation does): a LIKE over
    // LCASE(SUBSTR(...)) made two texts per row and column first, which cost
    // a one-field filter more than the rows it spared.
    if (!AMySql)
        return QStringLiteral("LCASE_CONTAINS(`%1`, :%2)").arg(AColumn, param);
    // tracks2.fn is a case-sensitive key there (utf8mb4_bin); the filter
    // compares it as the other texts.
    const QString collate =
        AColumn == QLatin1String("T`.`fn") ? QStringLiteral(" COLLATE utf8mb4_unicode_ci") : QString();
    // The wildcards stand in the SQL and not in the bound value, so the value may hold nothing but
    // escaped text. The escape character has to stay the one EscapeLikeValue uses.
    return QStringLiteral("`%1`%2 LIKE CONCAT('%', :%3, '%') ESCAPE '|'").arg(AColumn, collate, param);
}

// Must be called with the same AMySql as LikeCondition. The SQLite condition has no escape
// character, so an escaped value would be searched for with its bars in it.
QString LikeOperand(const QString& AText, bool AMySql)
{
    return AMySql ? EscapeLikeValue(AText) : AText.toLower();
}

// Gives seconds: "3:25" is 3 * 60 + 25 = 205, "205" is 205 and ":30" is 30. The part after the
// colon is not limited to 59, so "1:90" gives 150. Text without a number gives 0, which the caller
// can't tell from a real zero.
int ParseMinutesSeconds(const QString& AText)
{
    const qsizetype colon = AText.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return AText.trimmed().toInt();
    // toInt gives 0 for what is not a number.
    return AText.left(colon).trimmed().toInt() * 60 + AText.mid(colon + 1).trimmed().toInt();
}

// A table name can't be a bound parameter and is pasted into the statement, so this check has to
// come before any SQL is made from a name that a caller supplied. It asks for a letter or
// underscore first and at most 64 characters in all.
bool IsPlainTableName(const QString& AName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return re.match(AName).hasMatch();
}

namespace {

// The sort keys of the library grid by column; the track-number key
// depends on the engine.
struct TSortKey {
    // Grid column number as LibrarySortKey receives it.
    int Column;
    // SQL text placed in ORDER BY as it stands, which is why the file name key brings its own
    // backticks.
    const char* Key;
};

// This table is both the lookup for LibrarySortKey and, through AllSortKeys, the list of keys that
// the clause checks accept, so a new entry takes effect in both. Columns 1 and 37 are missing
// because their key depends on a setting or the engine; 11, 30 and 31 have no key and can't be
// sorted by.
const TSortKey kSortKeys[] = {
    {0, "artist"},       {2, "album"},     {3, "year"},         {4, "genre"},      {5, "comment"},    {6, "len2"},
    {7, "`T`.`fn`"},     {8, "dateadded"}, {9, "lastplayed"},   {10, "playcount"}, {12, "startdate"}, {13, "enddate"},
    {14, "tagslist"},    {15, "level"},    {16, "disablesong"}, {17, "intro"},     {18, "outro"},     {19, "hookin"},
    {20, "hookout"},     {21, "voiceins"}, {22, "rating"},      {23, "field1"},    {24, "field2"},    {25, "field3"},
    {26, "field4"},      {27, "field5"},   {28, "bpm"},         {29, "gender"},    {32, "language"},  {33, "publisher"},
    {34, "albumartist"}, {35, "composer"}, {36, "copyright"},   {38, "lyrics"},
};

const char* const kTitleKey = "title";
// The one entry made of two keys. A collation or direction written after it applies to the title
// alone, so SQLiteSortKeyOrderBy treats it apart from the rest.
const char* const kArtistTitleKey = "artist, title";
// The cast compares as numbers, so track 10 comes after track 9 and not after track 1.
const char* const kTrackNumberMySql = "CAST(tracknumber AS SIGNED)";
const char* const kTrackNumberSQLite = "CAST(tracknumber AS INTEGER)";

// Holds the casts of both engines, so a clause is judged without knowing which engine will run it.
QStringList AllSortKeys()
{
    QStringList keys;
    for (const TSortKey& k : kSortKeys)
        keys << QString::fromLatin1(k.Key);
    keys << QString::fromLatin1(kTitleKey) << QString::fromLatin1(kArtistTitleKey)
         << QString::fromLatin1(kTrackNumberMySql) << QString::fromLatin1(kTrackNumberSQLite);
    return keys;
}

// The comparison is exact, including case and spaces. That is enough here because
// LibraryOrderByClause gets its keys from LibrarySortKey; finished clauses go through the looser
// pattern in IsLibraryOrderByClause.
bool IsSortKey(const QString& AKey)
{
    static const QStringList keys = AllSortKeys();
    return keys.contains(AKey);
}

} // namespace

// Column 6 gives len2, the computed length column of the filter query. A column without a key
// gives an empty string, which LibraryOrderByClause turns into an empty clause, so the query then
// runs unsorted.
QString LibrarySortKey(int AColumn, bool ATitleSortArtist, bool AMySql)
{
    if (AColumn == 1)
        return QString::fromLatin1(ATitleSortArtist ? kArtistTitleKey : kTitleKey);
    if (AColumn == 37)
        return QString::fromLatin1(AMySql ? kTrackNumberMySql : kTrackNumberSQLite);
    for (const TSortKey& k : kSortKeys)
        if (k.Column == AColumn)
            return QString::fromLatin1(k.Key);
    return QString();
}

// Writes the clause for one of the fixed keys and returns nothing for another text, so the key
// can't bring in other SQL. For album with both flags set the result is "ORDER BY album  COLLATE
// NOCASEACC DESC"; the double space is harmless because the patterns that read it back accept any
// run of spaces.
QString LibraryOrderByClause(const QString& AKey, bool ANoCaseAcc, bool ADescending)
{
    if (!IsSortKey(AKey))
        return QString();
    QString s = QStringLiteral("ORDER BY %1 ").arg(AKey);
    if (ANoCaseAcc)
        s += QStringLiteral(" COLLATE NOCASEACC ");
    s += ADescending ? QStringLiteral("DESC") : QStringLiteral("ASC");
    return s;
}

// Accepts an empty text as "no sorting" and otherwise a whole clause with one of the fixed keys.
// LibrarySelect uses it on whatever follows the rebuilt query text, so a form added to
// LibraryOrderByClause must be added here too or its queries are refused.
bool IsLibraryOrderByClause(const QString& AText)
{
    static const QRegularExpression re = [] {
        QStringList alternatives;
        // The keys hold characters with a meaning in a pattern, such as the brackets of the casts,
        // and are escaped. escape() writes a space as backslash and space, which is swapped for
        // \s+ so that different spacing in "artist, title" still passes.
        for (const QString& k : AllSortKeys())
            alternatives << QRegularExpression::escape(k).replace(QStringLiteral("\\ "), QStringLiteral("\\s+"));
        return QRegularExpression(
            QStringLiteral("^\\s*ORDER\\s+BY\\s+(?:%1)(?:\\s+COLLATE\\s+NOCASEACC)?\\s+(?:ASC|DESC)\\s*$")
                .arg(alternatives.join(QLatin1Char('|'))));
    }();
    return AText.trimmed().isEmpty() || re.match(AText).hasMatch();
}

// Replaces the collation by a key function, so rows are ordered by computed key values: "ORDER BY
// album  COLLATE NOCASEACC DESC" becomes "ORDER BY NOCASEACC_KEY(album) DESC". A clause without
// the collation, one that isn't accepted, or a connection setup without the key function gets its
// text back unchanged. SingleSortKey depends on the exact spacing written here.
QString SQLiteSortKeyOrderBy(const QString& AClause)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*ORDER\\s+BY\\s+(.+?)\\s+COLLATE\\s+NOCASEACC\\s+(ASC|DESC)\\s*$"));
    static const QRegularExpression artistTitle(QStringLiteral("^artist\\s*,\\s*title$"));
    const QRegularExpressionMatch m = re.match(AClause);
    // The pattern above takes any text as the key, so the check against the fixed keys is needed
    // before that text is put into a new clause.
    if (!m.hasMatch() || !IsLibraryOrderByClause(AClause) || !NoCaseAccSortKeysAvailable())
        return AClause;
    const QString key = m.captured(1);
    const QString dir = m.captured(2);
    // These keys are numbers, to which a text collation doesn't apply, so the clause can stay as
    // it is.
    if (key == QLatin1String("len2") || key.startsWith(QLatin1String("CAST(")))
        return AClause;
    // Only the title is collated there; the artist keeps the plain order.
    if (artistTitle.match(key).hasMatch())
        return QStringLiteral("ORDER BY artist, NOCASEACC_KEY(title) ") + dir;
    return QStringLiteral("ORDER BY NOCASEACC_KEY(") + key + QStringLiteral(") ") + dir;
}

// ---- Query text ----

namespace {

// Holds the place of the FROM source until the union of the libraries is put in. The filter texts
// are bound and not part of the statement, so the replacement can't hit one of them.
const char* const kAllLibrariesMarker = "__ALL_LIBRARIES_PLACEHOLDER__";

// A built filter query and the values of its parameters.
struct TBuiltQuery {
    // Stays empty when no query could be built, which happens for a temporary table name that
    // isn't plain.
    QString Sql;
    // Parameter names without the colon. A name is listed once even where the statement uses it
    // several times, as the artist filter does.
    QList<QPair<QString, QString>> Binds;
};

// Id 7 gives library_7. The id is an integer, so the name needs no check.
QString LibraryTable(qint32 AId)
{
    return QStringLiteral("library_%1").arg(AId);
}

// The playable length. Cue columns that hold nothing (a row made only for
// its id) count as not set, as the row readers take them; a member without
// a tracks2 row has none.
const char* const kLen2 = "CASE WHEN T.track_id IS NULL THEN NULL "
                          "WHEN COALESCE(T.cueout, -1) = -1 AND COALESCE(T.cuein, -1) = -1 THEN I.length "
                          "WHEN COALESCE(T.cueout, -1) = -1 THEN I.length - T.cuein "
                          "WHEN COALESCE(T.cuein, -1) = -1 THEN T.cueout "
                          "ELSE T.cueout - T.cuein END";

// AExtraColumn, when given, is selected after len2.
TBuiltQuery BuildLibraryQuery(const TLibraryBuildQueryParams& P, bool AMySql, const QList<TLibraryListItem>& ALibraries,
                              const QString& AExtraColumn = QString())
{
    // LibraryId picks the source: -2 the union of all libraries in ALibraries, -1 the temporary
    // table, another value that library's own table. The text must depend on nothing but the
    // arguments, because LibrarySelect builds it a second time and compares it with the text the
    // caller brings. Changing the order or spacing of the conditions is fine as long as both calls
    // go through here.
    TBuiltQuery b;
    QString source;
    if (P.LibraryId == -2) {
        source = QString::fromLatin1(kAllLibrariesMarker);
    } else if (P.LibraryId == -1) {
        if (!IsPlainTableName(P.TempTableName))
            return b;
        source = P.TempTableName;
    } else {
        source = LibraryTable(P.LibraryId);
    }

    // The outer backticks are missing because LikeCondition adds them.
    const QString fn = QStringLiteral("T`.`fn");
    auto like = [&](const QString& column, const QString& param) { return LikeCondition(column, AMySql, param); };
    // Value and condition are prepared for the same engine, since both lambdas use AMySql.
    auto bindLike = [&](const QString& param, const QString& value) {
        b.Binds.append({param, LikeOperand(value, AMySql)});
    };
    QStringList conds;

    // A track whose artist and title are both empty strings is searched by its file name instead,
    // so the artist "abba" also finds an untagged "abba - live.mp3". Once either tag is filled,
    // the file name no longer counts. Both tests share the parameter :artist, which is bound once.
    if (!P.Artist.isEmpty()) {
        conds << QStringLiteral("( %1 OR ((`artist` = '') AND (`title` = '') AND (%2)) )")
                     .arg(like(QStringLiteral("artist"), QStringLiteral("artist")), like(fn, QStringLiteral("artist")));
        bindLike(QStringLiteral("artist"), P.Artist);
    }
    if (!P.Title.isEmpty()) {
        conds << QStringLiteral("( %1 OR ((`artist` = '') AND (`title` = '') AND (%2)) )")
                     .arg(like(QStringLiteral("title"), QStringLiteral("title")), like(fn, QStringLiteral("title")));
        bindLike(QStringLiteral("title"), P.Title);
    }
    // One text is looked for in title or artist. The file name takes part for untagged tracks
    // alone, unlike the next filter, where it counts for every track.
    if (!P.ArtistTitle.isEmpty()) {
        const QString p = QStringLiteral("artisttitle");
        conds << QStringLiteral("( %1 OR %2 OR ((`artist` = '') AND (`title` = '') AND (%3)) )")
                     .arg(like(QStringLiteral("title"), p), like(QStringLiteral("artist"), p), like(fn, p));
        bindLike(p, P.ArtistTitle);
    }
    if (!P.ArtistTitleFilename.isEmpty()) {
        const QString p = QStringLiteral("artisttitlefilename");
        conds << QStringLiteral("( %1 OR %2 OR %3 )")
                     .arg(like(QStringLiteral("title"), p), like(QStringLiteral("artist"), p), like(fn, p));
        bindLike(p, P.ArtistTitleFilename);
    }
    // A row that never had its information written holds NULL: not disabled.
    if (P.Enabled)
        conds << QStringLiteral("COALESCE(`disablesong`, 0) = 0");
    // Each column name serves as its parameter name too, so a name in this list mustn't be used as
    // a parameter by another filter.
    const QPair<QString, const QString*> texts[] = {
        {QStringLiteral("album"), &P.Album},       {QStringLiteral("year"), &P.Year},
        {QStringLiteral("genre"), &P.Genre},       {QStringLiteral("comment"), &P.Comment},
        {QStringLiteral("language"), &P.Language},
    };
    for (const auto& [column, value] : texts) {
        if (value->isEmpty())
            continue;
        conds << like(column, column);
        bindLike(column, *value);
    }
    // The number is written into the text, so nothing is bound. Text that isn't an integer, such
    // as "12x", compares with -2; the condition isn't dropped, which would show the whole library
    // for a mistyped value.
    if (!P.BPM.isEmpty()) {
        bool ok = false;
        const int bpm = P.BPM.toInt(&ok);
        conds << QStringLiteral("`bpm` = %1").arg(ok ? bpm : -2);
    }
    if (!P.Filename.isEmpty()) {
        conds << like(fn, QStringLiteral("fn"));
        bindLike(QStringLiteral("fn"), P.Filename);
    }
    if (!P.Duration.isEmpty()) {
        // The typed time has whole seconds and the column milliseconds, so a window of one second
        // is searched: "3:25" is 205 seconds and gives BETWEEN 205000 AND 206000, both ends
        // included. qint64 keeps the multiplication from overflowing.
        const qint64 s = ParseMinutesSeconds(P.Duration);
        conds << QStringLiteral("`length` BETWEEN %1 AND %2").arg(s * 1000).arg(s * 1000 + 1000);
    }
    if (!P.Intro.isEmpty()) {
        // The same one-second window as for the duration: "0:12" gives 12000 to 13000.
        const qint64 s = ParseMinutesSeconds(P.Intro);
        conds << QStringLiteral("`intro` BETWEEN %1 AND %2").arg(s * 1000).arg(s * 1000 + 1000);
    }

    // Tags match only as whole items of the track's TAB-framed list. No
    // tags at all (NULL) is an empty list, which lacks every tag.
    const QString trackTags = AMySql ? QStringLiteral("CONCAT(CHAR(9), COALESCE(T.tagslist, ''), CHAR(9))")
                                     : QStringLiteral("CHAR(9) || COALESCE(T.tagslist, '') || CHAR(9)");
    // The TABs around the tag are what makes it a whole item: Rock is found in the framed list TAB
    // Pop TAB Rock TAB, but not in TAB Rockabilly TAB. The frame added to the track's list lets
    // its first and last tags match as well.
    auto tagPattern = [&](const QString& param) {
        return AMySql ? QStringLiteral("CONCAT('%', CHAR(9), :%1, CHAR(9), '%')").arg(param)
                      : QStringLiteral("'%' || CHAR(9) || :%1 || CHAR(9) || '%'").arg(param);
    };
    // Adds one condition per tag, and all conditions are joined by AND: a track needs every
    // included tag and must lack every excluded one. A blank list adds nothing.
    auto tagConditions = [&](const QString& list, const char* op, const char* prefix) {
        if (list.trimmed().isEmpty())
            return;
        const QStringList items = list.split(QLatin1Char('\t'));
        for (qsizetype i = 0; i < items.size(); ++i) {
            // The index keeps the names apart, as in tag_include_0 and tag_include_1, and the
            // prefix keeps both lists apart, so each tag has its own bound value.
            const QString param = QString::fromLatin1(prefix) + QString::number(i);
            conds << QStringLiteral("%1 %2 %3").arg(trackTags, QString::fromLatin1(op), tagPattern(param));
            b.Binds.append({param, items[i]});
        }
    };
    tagConditions(P.TagsString, "LIKE", "tag_include_");
    tagConditions(P.ExcludeTagsString, "NOT LIKE", "tag_exclude_");

    // The LEFT JOINs keep members that have no row in tracks2 or taginfo. LibrarySelect reads by
    // position: track_id 0, fn 1, len2 2 and the extra column 3, so the order is fixed. WHERE TRUE
    // lets each condition start with AND, also the first.
    QString sql = QStringLiteral("SELECT L.track_id, L.fn, %1 AS len2%2 FROM %3 L "
                                 "LEFT JOIN tracks2 T ON T.track_id = L.track_id "
                                 "LEFT JOIN taginfo I ON I.track_id = L.track_id WHERE TRUE ")
                      .arg(QString::fromLatin1(kLen2),
                           AExtraColumn.isEmpty() ? QString() : QStringLiteral(", ") + AExtraColumn, source);
    for (const QString& c : conds)
        sql += QStringLiteral(" AND ") + c;

    // UNION drops equal rows, so a track held by two libraries under the same file name is listed
    // once; under two different file names it is listed twice.
    if (P.LibraryId == -2) {
        QStringList parts;
        for (const TLibraryListItem& lib : ALibraries)
            parts << QStringLiteral("SELECT track_id, fn FROM %1 ").arg(LibraryTable(lib.Id));
        sql.replace(QString::fromLatin1(kAllLibrariesMarker),
                    QStringLiteral(" (") + parts.join(QStringLiteral(" UNION ")) + QStringLiteral(") "));
    }
    b.Sql = sql;
    return b;
}

// ---- Sorting by one collated key after the query ----

// A grid sort by one collated key runs the query unsorted with the key as a
// fourth column and sorts the rows here: the engine's sorter moves each
// whole row through its runs and compares records field by field, which
// cost as much as the query itself on a large library.

// The key's bytes of a row in one buffer for all rows, and the row's place
// in the query's order.
struct TSortItem {
    quint64 Chunk = 0; // the 8 key bytes at the depth being sorted, zero-padded
    // Start of the row's key in the shared buffer. With 32 bits, the keys of all rows together
    // have to stay below 4 GiB.
    quint32 Offset = 0;
    quint32 Len = 0;
    // Settles the order of equal keys and finds the row again after sorting.
    quint32 Row = 0;
    // Needed because of the zero padding: the keys "ab" and "ab" plus a zero byte give the same
    // Chunk and differ only in their lengths, 2 and 3.
    quint8 ChunkLen = 0; // key bytes in Chunk
    bool More = false;   // key bytes after Chunk
};

// Appends bytes that order (bytewise, the shorter first) as the engine
// orders values of NOCASEACC_KEY(x): NULL first, then numbers by value
// (integers and reals compared exactly), then BLOBs bytewise (the keys of
// texts are BLOBs).
void AppendOrderBytes(const QVariant& v, QByteArray& out)
{
    static_assert(std::numeric_limits<long double>::digits >= 64,
                  "every 64-bit integer and every double must be exact in a long double");
    // The first byte is the kind of value: 00 for NULL, 01 for a number, 02 for a BLOB. It settles
    // the order between kinds before any content is compared.
    if (v.isNull()) {
        out.append('\x00');
        return;
    }
    if (v.typeId() == QMetaType::QByteArray) {
        out.append('\x02');
        out.append(v.toByteArray());
        return;
    }
    const long double x = v.typeId() == QMetaType::Double ? static_cast<long double>(v.toDouble())
                                                           : static_cast<long double>(v.toLongLong());
    // The second byte orders the groups of numbers: 7E minus infinity, 7F negative, 80 zero, 81
    // positive, 82 plus infinity. Zero and the infinities end here because they have no usable
    // exponent and mantissa; minus zero equals zero and gets the same bytes.
    out.append('\x01');
    if (x == 0) {
        out.append('\x80');
        return;
    }
    if (std::isinf(x)) {
        out.append(x > 0 ? '\x82' : '\x7E');
        return;
    }
    // Sign, then the binary exponent, then the 64 mantissa bits; all of it
    // inverted for a negative number, so a larger magnitude sorts first.
    int exponent = 0;
    // frexp gives a mantissa from 0.5 up to but not including 1, so scaled by 64 bits its top bit
    // is set and a larger exponent means a larger number. 6 is 0.75 * 2^3: the exponent is stored
    // as 8003 and the mantissa as C0 and seven zero bytes. -6 stores the inverted bytes 7F FC and
    // 3F followed by seven FF.
    const long double mantissa = std::frexp(std::fabs(x), &exponent);
    const bool negative = x < 0;
    const auto bits = static_cast<quint64>(std::ldexp(mantissa, 64));
    // The offset keeps small numbers in order without a sign: 0.25 is 0.5 * 2^-1 and gives 7FFF,
    // which is below the 8003 of 6.
    const auto biased = static_cast<quint16>(exponent + 0x8000);
    auto put = [&](quint64 value, int bytes) {
        // The highest byte goes first, as a bytewise comparison needs it.
        for (int i = bytes - 1; i >= 0; --i) {
            const auto b = quint8(value >> (8 * i));
            out.append(char(negative ? quint8(~b) : b));
        }
    };
    out.append(negative ? '\x7F' : '\x81');
    put(biased, 2);
    put(bits, 8);
}

// Packs the next 8 key bytes with the first one highest, so comparing two chunks as numbers is
// comparing their bytes. "ab" at depth 0 gives 6162000000000000 in hex with ChunkLen 2. A key of
// 10 bytes has More set at depth 0, then ChunkLen 2 and no More at depth 8.
void LoadChunk(TSortItem& it, const char* bytes, quint32 depth)
{
    // Tested before the subtraction, which would wrap round to a huge unsigned number for a key
    // that ends at or before this depth.
    const quint32 n = it.Len > depth ? std::min<quint32>(it.Len - depth, 8) : 0;
    quint64 chunk = 0;
    for (quint32 i = 0; i < n; ++i)
        chunk |= quint64(quint8(bytes[it.Offset + depth + i])) << (56 - 8 * i);
    it.Chunk = chunk;
    it.ChunkLen = quint8(n);
    it.More = it.Len > depth + 8;
}

// Equal chunks without More mean equal keys; with More they mean that the next 8 bytes have to
// decide.
bool SameChunk(const TSortItem& a, const TSortItem& b)
{
    return a.Chunk == b.Chunk && a.ChunkLen == b.ChunkLen && a.More == b.More;
}

// Sorts [first, last), whose keys agree in their first depth bytes, by the
// rest of the keys (8 bytes at a time), rows of equal keys in query order.
void SortItems(TSortItem* first, TSortItem* last, const char* bytes, quint32 depth, bool descending)
{
    // The range must hold at least one item, since *first is read below. LibrarySelect checks this
    // for the whole list, and the recursion passes groups of two or more.
    for (;;) {
        // The chunks still belong to the depth of the calling level or the previous round, so they
        // are loaded again before anything is compared.
        for (TSortItem* it = first; it != last; ++it)
            LoadChunk(*it, bytes, depth);
        // A prefix that all share (file names in one folder) is passed over
        // without sorting.
        if (!std::all_of(first, last, [&](const TSortItem& it) { return SameChunk(it, *first); }))
            break;
        // All keys are equal and at their end, so the query order is all that is left. It isn't
        // reversed for a descending sort.
        if (!first->More) {
            std::sort(first, last, [](const TSortItem& a, const TSortItem& b) { return a.Row < b.Row; });
            return;
        }
        depth += 8;
    }
    // Equal chunks are decided by length because of the padding, and two full chunks by More: a
    // key that ends after these 8 bytes comes before one that goes on.
    auto keyLess = [](const TSortItem& a, const TSortItem& b) {
        if (a.Chunk != b.Chunk)
            return a.Chunk < b.Chunk;
        if (a.ChunkLen != b.ChunkLen)
            return a.ChunkLen < b.ChunkLen;
        return a.More < b.More;
    };
    // std::sort doesn't keep equal items in place, so Row is compared last. The direction is
    // applied to the keys alone, which leaves rows of equal keys in query order both ways.
    std::sort(first, last, [&](const TSortItem& a, const TSortItem& b) {
        if (keyLess(a, b))
            return !descending;
        if (keyLess(b, a))
            return descending;
        return a.Row < b.Row;
    });
    // Items with the same chunk now stand next to each other, and a group is sorted further only
    // when its keys go on. The end of the group is found before the recursion, which overwrites
    // the chunks of its items.
    for (TSortItem* group = first; group != last;) {
        TSortItem* end = group + 1;
        while (end != last && SameChunk(*end, *group))
            ++end;
        if (end - group > 1 && group->More)
            SortItems(group, end, bytes, depth + 8, descending);
        group = end;
    }
}

// The collated key expression and the direction of a clause that
// SQLiteSortKeyOrderBy made of a single key; an empty expression otherwise.
std::pair<QString, bool> SingleSortKey(const QString& ARunClause)
{
    // "ORDER BY NOCASEACC_KEY(album) DESC" gives NOCASEACC_KEY(album) and true. The artist and
    // title clause begins with the plain artist and doesn't match, so that sort stays with the
    // engine.
    static const QRegularExpression re(QStringLiteral("^ORDER BY (NOCASEACC_KEY\\(.+\\)) (ASC|DESC)$"));
    const QRegularExpressionMatch m = re.match(ARunClause);
    if (!m.hasMatch())
        return {QString(), false};
    return {m.captured(1), m.captured(2) == QLatin1String("DESC")};
}


// An engine-style error of our own, so that the report carries the label.
[[noreturn]] void Refuse(const QString& AText)
{
    // Thrown from inside a database callback, this skips the line that sets the result to true, so
    // the method returns its failure value.
    throw EDatabaseError(QList<TDbErrorEntry>{{AText, 0}});
}

void CheckTableName(const QString& AName)
{
    if (!IsPlainTableName(AName))
        Refuse(QStringLiteral("Invalid table name"));
}

// Appends to AList and runs on the connection of the caller, within its transaction. The order by
// name also fixes the order of the union parts, so the same libraries give the same query text
// each time.
void ReadLibraryList(TDbConnection& conn, QList<TLibraryListItem>& AList)
{
    TDbQuery q(conn, QStringLiteral("SELECT id, name FROM libraries ORDER BY name ASC"));
    q.Execute();
    while (q.Next())
        AList.append({qint32(q.AsInt64(0, -1)), q.AsText(1)});
}

} // namespace

// ---- Libraries ----

bool TdmSQLite::LibraryCreate(const QString& AName, qint32& AId)
{
    // An empty name is refused before the database is touched. Otherwise the row is inserted, its
    // id read back by name, and the table named after that id created; AId is set once all three
    // steps are done.
    AId = -1;
    if (AName.isEmpty())
        return false;
    bool result = false;
    ExecuteInTransaction(
        [&] {
            {
                TDbQuery q(*FConn, QStringLiteral("INSERT INTO libraries (name) VALUES (:name)"));
                q.Bind(QStringLiteral("name"), AName);
                q.Execute();
            }
            qint32 id = -1;
            {
                TDbQuery q(*FConn, QStringLiteral("SELECT id FROM libraries WHERE name=:name"));
                q.Bind(QStringLiteral("name"), AName);
                if (!q.Open())
                    Refuse(QStringLiteral("Not inserted"));
                id = qint32(q.AsInt64(0, -1));
            }
            const bool mysql = IsMySqlLocked();
            // The UNIQUE track_id lets a library hold a track once. SQLite numbers an INTEGER
            // PRIMARY KEY by itself, while MariaDB has to be told with AUTO_INCREMENT.
            const QString sql =
                QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY%2, track_id INT UNIQUE, fn TEXT)")
                    .arg(LibraryTable(id), mysql ? QStringLiteral(" AUTO_INCREMENT") : QString());
            try {
                FConn->Exec(sql);
            } catch (const EDatabaseError&) {
                // MariaDB committed the row before the table change; without
                // its table the row would be a library that cannot be used.
                if (mysql) {
                    // A failure of this clean-up is dropped, so that the rethrow below passes on
                    // the error of the CREATE and not a later one.
                    try {
                        TDbQuery q(*FConn, QStringLiteral("DELETE FROM libraries WHERE id=:id"));
                        q.Bind(QStringLiteral("id"), qint64(id));
                        q.Execute();
                    } catch (const EDatabaseError&) {
                    }
                }
                throw;
            }
            AId = id;
            result = true;
        },
        QStringLiteral("LibraryCreate"));
    if (!result)
        AId = -1;
    // Called after a failure too; just the empty name returns before it.
    ArmLibraryChange();
    return result;
}

// The table is named after the id, so a new name touches nothing but the row. An id that doesn't
// exist changes no row and still gives true.
bool TdmSQLite::LibraryRename(qint32 AId, const QString& ANewName)
{
    if (ANewName.isEmpty())
        return false;
    bool result = false;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(*FConn, QStringLiteral("UPDATE libraries SET name=:name WHERE id=:id"));
            q.Bind(QStringLiteral("name"), ANewName);
            q.Bind(QStringLiteral("id"), qint64(AId));
            q.Execute();
            result = true;
        },
        QStringLiteral("LibraryRename"));
    ArmLibraryChange();
    return result;
}

bool TdmSQLite::LibraryDelete(qint32 AId)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            // The row goes first: MariaDB commits it at the DROP, so a DROP
            // that fails leaves an unused table, never a library without one.
            {
                TDbQuery q(*FConn, QStringLiteral("DELETE FROM libraries WHERE id=:id"));
                q.Bind(QStringLiteral("id"), qint64(AId));
                q.Execute();
            }
            // There is no IF EXISTS, so a library whose table is missing makes the whole call fail
            // and return false.
            FConn->Exec(QStringLiteral("DROP TABLE %1").arg(LibraryTable(AId)));
            result = true;
        },
        QStringLiteral("LibraryDelete"));
    ArmLibraryChange();
    return result;
}

// Removes the members and keeps the library's row and table, so its id stays valid.
bool TdmSQLite::LibraryClear(qint32 ALibraryId)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            FConn->Exec(QStringLiteral("DELETE FROM %1").arg(LibraryTable(ALibraryId)));
            result = true;
        },
        QStringLiteral("LibraryClear"));
    ArmLibraryChange();
    return result;
}

// The list is handed over even when reading failed and may then be incomplete, so the return value
// has to be checked.
bool TdmSQLite::LibraryGetList(QList<TLibraryListItem>& ALibraryList)
{
    ALibraryList.clear();
    QList<TLibraryListItem> list;
    bool read = false;
    ExecuteInTransaction(
        [&] {
            ReadLibraryList(*FConn, list);
            read = true;
        },
        QStringLiteral("LibraryGetList"), true);
    ALibraryList = list;
    return read;
}

// Ignores case and returns the first match in name order. -1 means not found as well as not read;
// AFailed, which may be null, tells them apart. In a filter record -1 means the temporary table,
// so the result has to be checked before it is used as a LibraryId.
qint32 TdmSQLite::LibraryGetIdByName(const QString& AName, bool* AFailed)
{
    QList<TLibraryListItem> list;
    const bool read = LibraryGetList(list);
    if (AFailed)
        *AFailed = !read;
    for (const TLibraryListItem& lib : list)
        if (lib.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return lib.Id;
    return -1;
}

// InsertIgnore supplies the start of the statement for the engine in use, so the text here begins
// with INTO. True says that the statement ran, not that a row was added.
bool TdmSQLite::LibraryAddTrack(qint32 ALibraryId, qint64 ATrackId, const QString& AFN)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(
                *FConn,
                InsertIgnore(*FConn)
                    + QStringLiteral("INTO %1 (track_id, fn) VALUES (:track_id, :fn)").arg(LibraryTable(ALibraryId)));
            q.Bind(QStringLiteral("track_id"), ATrackId);
            q.Bind(QStringLiteral("fn"), AFN);
            q.Execute();
            result = true;
        },
        QStringLiteral("LibraryAddTrack"));
    ArmLibraryChange();
    return result;
}

// A track that isn't in the library is no error: nothing is deleted and the result is true.
bool TdmSQLite::LibraryDeleteTrack(qint32 ALibraryId, qint64 ATrack)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(*FConn, QStringLiteral("DELETE FROM %1 WHERE track_id=:track_id").arg(LibraryTable(ALibraryId)));
            q.Bind(QStringLiteral("track_id"), ATrack);
            q.Execute();
            result = true;
        },
        QStringLiteral("LibraryDeleteTrack"));
    ArmLibraryChange();
    return result;
}

// Puts the ids into a temporary table and deletes with one statement, in one transaction of its
// own instead of through ExecuteInTransaction. An empty list leaves the temporary table empty,
// deletes nothing and returns true.
bool TdmSQLite::LibraryDeleteTracks(qint32 ALibraryId, const QList<qint64>& ATracks)
{
    bool result = false;
    if (PingResult()) {
        std::unique_lock lock(CS);
        // Tested under the lock, since the connection may have changed between the ping and this
        // point.
        if (FConn && FConn->IsOpen()) {
            try {
                const std::unique_ptr<TDbTransaction> tx = BeginWrite(lock);
                // The name is the same for each call, which works because LibraryCreateTempTable
                // empties a table left by an earlier one.
                const QString temp = QStringLiteral("delete_temp_ids");
                QList<TLibraryTrack> ids;
                ids.reserve(ATracks.size());
                for (qint64 id : ATracks)
                    ids.append({id, QString()});
                // Nested operations: their own failures are reported and
                // leave the temporary table empty, so nothing is deleted.
                if (!LibraryCreateTempTable(temp) || !LibraryTempTableInsert(temp, ids))
                    Refuse(QStringLiteral("Temporary table not filled"));
                FConn->Exec(QStringLiteral("DELETE FROM %1 WHERE track_id IN (SELECT t.track_id FROM %2 t)")
                                .arg(LibraryTable(ALibraryId), temp));
                // An exception thrown before this line destroys the transaction without a commit.
                tx->Commit();
                result = true;
            } catch (const EDatabaseError&) {
                ReportDatabaseError(QStringLiteral("LibraryDeleteTracks"));
            }
        }
    }
    ArmLibraryChange();
    return result;
}

bool TdmSQLite::LibrarySelect(qint32 ALibraryId, QList<TLibraryTrack>& AList)
{
    AList.clear();
    bool result = false;
    QList<TLibraryTrack> list;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(*FConn, QStringLiteral("SELECT track_id, fn FROM %1 L").arg(LibraryTable(ALibraryId)));
            q.Execute();
            while (q.Next())
                list.append({q.AsInt64(0, -1), q.AsText(1)});
            result = true;
        },
        QStringLiteral("LibrarySelect/Id"), true);
    // Rows read before a failure are not handed over; AList then stays empty.
    if (result)
        AList = list;
    return result;
}

// Runs a filter query that was built from AParams, with or without a sort clause, and adds up the
// playable lengths. The values are bound here from AParams, as the text holds just their names. An
// empty AQuery returns false before ATotalLen is set.
bool TdmSQLite::LibrarySelect(const QString& AQuery, QList<TLibraryTrack>& AList,
                              const TLibraryBuildQueryParams& AParams, qint64& ATotalLen)
{
    AList.clear();
    if (AQuery.isEmpty())
        return false;
    ATotalLen = 0;
    bool result = false;
    QList<TLibraryTrack> list;
    qint64 total = 0;
    ExecuteInTransaction(
        [&] {
            // The text must be what the parameters build, followed at most
            // by a sort clause of the fixed keys; anything else would be SQL
            // from outside.
            QList<TLibraryListItem> libraries;
            // Read in the same transaction as the query. If a library was added, removed or
            // renamed since the text was built, the union may come out differently and the query
            // is refused; the caller then has to build it again.
            if (AParams.LibraryId == -2)
                ReadLibraryList(*FConn, libraries);
            const TBuiltQuery built = BuildLibraryQuery(AParams, IsMySqlLocked(), libraries);
            // The empty text is tested first because every string starts with it. What follows the
            // rebuilt text must be a sort clause or blank.
            if (built.Sql.isEmpty() || !AQuery.startsWith(built.Sql)
                || !IsLibraryOrderByClause(AQuery.mid(built.Sql.size())))
                Refuse(QStringLiteral("Query not built from its parameters"));
            const bool mysql = IsMySqlLocked();
            const QString order = AQuery.mid(built.Sql.size());
            const QString run = mysql ? order : SQLiteSortKeyOrderBy(order);
            const auto [sortKey, descending] = SingleSortKey(run);
            if (!sortKey.isEmpty()) {
                // Built again with the key as the last column and no ORDER BY. The engine flag can
                // be false because a key is found only when the clause was rewritten for SQLite,
                // and the extra column adds no parameter, so the values of the first build fit.
                TDbQuery q(*FConn, BuildLibraryQuery(AParams, false, libraries, sortKey).Sql);
                for (const auto& [name, value] : built.Binds)
                    q.Bind(name, value);
                q.Execute();
                QList<TLibraryTrack> rows;
                QByteArray keys;
                std::vector<TSortItem> items;
                while (q.Next()) {
                    rows.append({q.AsInt64(0, -1), q.AsText(1)});
                    // A member without a known length has NULL here and adds 0.
                    total += q.AsInt64(2, 0);
                    TSortItem it;
                    // The offset is taken before the key is appended and the length after it, so
                    // both describe exactly the bytes of this row.
                    it.Offset = quint32(keys.size());
                    AppendOrderBytes(q.Value(3), keys);
                    it.Len = quint32(keys.size()) - it.Offset;
                    it.Row = quint32(items.size());
                    items.push_back(it);
                }
                if (!items.empty())
                    SortItems(items.data(), items.data() + items.size(), keys.constData(), 0, descending);
                list.reserve(rows.size());
                // Each row number occurs once among the items, so moving the row out is allowed.
                for (const TSortItem& it : items)
                    list.append(std::move(rows[it.Row]));
                result = true;
                return;
            }
            // MariaDB gets the text as it came; SQLite gets the rebuilt text with the clause that
            // may have been rewritten.
            TDbQuery q(*FConn, mysql ? AQuery : built.Sql + QLatin1Char(' ') + run);
            for (const auto& [name, value] : built.Binds)
                q.Bind(name, value);
            q.Execute();
            while (q.Next()) {
                list.append({q.AsInt64(0, -1), q.AsText(1)});
                total += q.AsInt64(2, 0);
            }
            result = true;
        },
        QStringLiteral("LibrarySelect/Q"), true);
    // After a failure the caller has an empty list and a total of 0, not the rows read so far.
    if (result) {
        AList = list;
        ATotalLen = total;
    }
    return result;
}

// Calls ACallback for each member while the query is still open and the transaction runs. Entries
// passed on before a failure can't be taken back, so false means that the receiver may have an
// incomplete library.
bool TdmSQLite::LibrarySelect(qint32 ALibraryId, const TLibrarySelectCallback& ACallback)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            // The values are read by position below, so this column order and the order of the
            // lists there have to change together. The id comes from tracks2 and not from the
            // library, so a member without a row there gets -1.
            TDbQuery q(
                *FConn,
                QStringLiteral("SELECT L.fn, T.track_id, I.title, I.artist, I.album, I.year, I.comment, I.genre, "
                               "T.dateadded, T.bpm, T.language, T.lastplayed, T.identifier, T.startdate, "
                               "T.enddate, T.tagslist, T.field1, T.field2, T.field3, T.field4, T.field5, "
                               "I.length, T.rating, T.gender, T.playcount, T.cuein, T.cueout, T.fadein, "
                               "T.fadeout, T.mixpoint, T.hookin, T.hookout "
                               "FROM %1 L LEFT JOIN tracks2 T ON T.track_id = L.track_id "
                               "LEFT JOIN taginfo I ON I.track_id = L.track_id")
                    .arg(LibraryTable(ALibraryId)));
            q.Execute();
            while (q.Next()) {
                // Empty values give the empty record's own: 0 for counts,
                // -1 ("not set") for points and the id.
                TPlaylistEntry T;
                int i = 0;
                T.Filename = q.AsText(i++);
                T.TrackId = q.AsInt64(i++, -1);
                for (QString* text :
                     {&T.Title, &T.Artist, &T.Album, &T.Year, &T.Comment, &T.Genre, &T.DateAdded, &T.BPM, &T.Language,
                      &T.DateLastPlayed, &T.Identifier, &T.StartDate, &T.EndDate, &T.TagsList})
                    *text = q.AsText(i++);
                // Takes one column per element, so SVField must have as many elements as field
                // columns are selected; otherwise all later values would shift.
                for (QString& field : T.SVField)
                    field = q.AsText(i++);
                for (qint32* value : {&T.Duration, &T.Rating, &T.Gender, &T.PlayCount})
                    *value = qint32(q.AsInt64(i++, 0));
                for (qint32* point : {&T.CueIn, &T.CueOut, &T.FadeIn, &T.FadeOut, &T.MixPoint, &T.HookIn, &T.HookOut})
                    *point = qint32(q.AsInt64(i++, -1));
                ACallback(T);
            }
            result = true;
        },
        QStringLiteral("LibrarySelect/Cb"), true);
    return result;
}

// A failure and an empty tracks2 both give an empty list, and the caller can't tell which it was.
QList<TLibraryTrack> TdmSQLite::LibrarySelectAllTracks()
{
    QList<TLibraryTrack> list;
    bool ok = false;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(*FConn, QStringLiteral("SELECT track_id, fn FROM tracks2"));
            q.Execute();
            while (q.Next())
                list.append({q.AsInt64(0, -1), q.AsText(1)});
            ok = true;
        },
        QStringLiteral("LibrarySelAll"), true);
    return ok ? list : QList<TLibraryTrack>();
}

// Returns the text without its values, so it can be run only together with the same AParams, as
// LibrarySelect does. The text is empty for an invalid temporary table name.
QString TdmSQLite::LibraryBuildQuery(const TLibraryBuildQueryParams& AParams)
{
    QList<TLibraryListItem> libraries;
    if (AParams.LibraryId == -2)
        LibraryGetList(libraries);
    return BuildLibraryQuery(AParams, IsMySql(), libraries).Sql;
}

// Makes a table with the columns the filter query needs from its source, so its name can serve as
// TempTableName with LibraryId -1. IF NOT EXISTS keeps a table from earlier use with its rows,
// hence the DELETE after it.
bool TdmSQLite::LibraryCreateTempTable(const QString& AName)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            CheckTableName(AName);
            FConn->Exec(
                QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS %1 (track_id INTEGER PRIMARY KEY, fn TEXT)")
                    .arg(AName));
            FConn->Exec(QStringLiteral("DELETE FROM %1").arg(AName));
            result = true;
        },
        QStringLiteral("LibraryCrtTmp"));
    return result;
}

// Adds to what the table holds; LibraryCreateTempTable has to run first to create or empty it. An
// empty AValues runs no insert and gives true, provided the name is valid.
bool TdmSQLite::LibraryTempTableInsert(const QString& ATable, const QList<TLibraryTrack>& AValues)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            CheckTableName(ATable);
            const QString sql = InsertIgnore(*FConn)
                + QStringLiteral("INTO %1 (track_id, fn) VALUES (:track_id, :fn)").arg(ATable);
            // One use per row: the connection keeps the statement prepared,
            // and each use starts from a reset statement.
            for (const TLibraryTrack& t : AValues) {
                TDbQuery q(*FConn, sql);
                q.Bind(QStringLiteral("track_id"), t.TrackId);
                q.Bind(QStringLiteral("fn"), t.FN);
                q.Execute();
            }
            result = true;
        },
        QStringLiteral("LibraryTempIns"));
    return result;
}

// Adds up the full lengths from taginfo, without regard to cue points, so the sum can differ from
// the total of LibrarySelect. Members without a taginfo row are left out. -1 stands for a failure
// and for the library id -1; an empty library gives 0, because the SUM is then NULL.
qint64 TdmSQLite::LibraryGetDuration(qint32 ALibraryId, const QString& ACondition)
{
    qint64 result = -1;
    if (ALibraryId == -1)
        return result;
    ExecuteInTransaction(
        [&] {
            // Only "every member": a condition text from outside would be SQL
            // pasted into the statement.
            const QString c = ACondition.trimmed();
            // Nothing, "1=1" and "TRUE" in any case are accepted, and even these don't get into
            // the statement, which has its own condition.
            if (!c.isEmpty() && c != QLatin1String("1=1") && c.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) != 0)
                Refuse(QStringLiteral("Condition not accepted"));
            TDbQuery q(*FConn,
                       QStringLiteral("SELECT SUM(T.length) FROM taginfo T INNER JOIN %1 L "
                                      "ON T.track_id=L.track_id WHERE 1=1")
                           .arg(LibraryTable(ALibraryId)));
            result = q.Open() ? q.AsInt64(0, 0) : 0;
        },
        QStringLiteral("LibraryGetDuration"), true);
    return result;
}

// Counts the rows of the table that have a taginfo row. 0 can also mean that the query failed or
// the name was refused.
qint32 TdmSQLite::LibraryCheckCache(const QString& ATable)
{
    qint32 result = 0;
    ExecuteInTransaction(
        [&] {
            CheckTableName(ATable);
            TDbQuery q(
                *FConn,
                QStringLiteral("SELECT count(*) FROM %1 T, taginfo I WHERE T.track_id = I.track_id").arg(ATable));
            result = q.Open() ? qint32(q.AsInt64(0, 0)) : 0;
        },
        QStringLiteral("LibraryCheckCache"), true);
    return result;
}

// Takes the value from a small ini file in the data folder and not from the database. -1 means
// that the file couldn't be loaded; 0 means no data folder or no number stored.
qint64 TdmSQLite::LibraryGetLastModified()
{
    const QString dir = UserDir();
    // Without a data folder the name would be relative to wherever the
    // program runs.
    if (dir.isEmpty())
        return 0;
    const QString temp = QDir(dir).filePath(QStringLiteral("Temp"));
    MakeFolderPath(temp);
    const TMemIniFile ini(QDir(temp).filePath(QStringLiteral("library.tmp")));
    if (ini.LoadFailed())
        return -1;
    bool ok = false;
    // A missing entry reads as an empty text, which isn't a number, so ok is false and the result
    // 0.
    const qint64 value =
        ini.ReadString(QStringLiteral("Modified"), QStringLiteral("Value"), QString()).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}
