#pragma once

// The library family of the track database: the filter of a library query,
// the text pieces its SQL is made of and the fixed sort keys of the library
// grid. The operations themselves are members of TdmSQLite
// (Common/database/sv_trackdb.h) and live in sv_dblibraries.cpp.
//
// Only values are bound as parameters. The SQL around them is built from
// integers (library ids, ranges), checked plain identifiers (temporary table
// names) and the fixed texts below; no text a user typed is pasted into it.
//
// The free functions are pure and may be called from any thread.

#include <QString>

#include <functional>

struct TPlaylistEntry;

// Receives one member of a library with what the database keeps for it.
using TLibrarySelectCallback = std::function<void(const TPlaylistEntry&)>;

// The filter of a library query. Every field but LibraryId and Enabled is
// text as the user typed it; an empty field filters nothing.
struct TLibraryBuildQueryParams {
    // A library id; -1 = the temporary table TempTableName; -2 = every
    // library.
    qint32 LibraryId = -1;
    QString TempTableName;
    // Searched in the artist, or in the file name of tracks whose artist and
    // title are both empty.
    QString Artist;
    // Searched in the title, with the same file-name rule.
    QString Title;
    // Searched in title or artist, with the same file-name rule.
    QString ArtistTitle;
    // Searched in title, artist or file name.
    QString ArtistTitleFilename;
    QString Album;
    QString Genre;
    QString Year;
    QString Comment;
    // "m:ss" or seconds: the cached length within that second.
    QString Duration;
    QString Filename;
    // TAB-separated user tags that must all be present / all be absent.
    QString TagsString;
    QString ExcludeTagsString;
    // "m:ss" or seconds: the intro within that second.
    QString Intro;
    // An integer tempo to match exactly.
    QString BPM;
    QString Language;
    // Only tracks that are not disabled.
    bool Enabled = false;

    // LibraryId := -1 and the text filters emptied; TempTableName,
    // ExcludeTagsString, BPM, Language and Enabled keep their values.
    void Init();
};

// The LIKE operand for a text filter on MariaDB: "|" becomes "||", "%"
// becomes "|%", "_" becomes "|_" (the escape character is "|"), then lower
// case.
QString EscapeLikeValue(const QString& AText);

// "contains :AParam" on the column AColumn (a bare column name, or "T`.`fn"
// for the track's file name), case-insensitive on both engines; on SQLite in
// the first kTextCompareChars characters (LCASE_CONTAINS,
// Common/database/sv_dbcollation.h). AParam defaults to AColumn. Its value
// is LikeOperand of the text typed.
QString LikeCondition(const QString& AColumn, bool AMySql, const QString& AParam = QString());
// The value bound for a LikeCondition: EscapeLikeValue on MariaDB, the
// lower case as it stands on SQLite.
QString LikeOperand(const QString& AText, bool AMySql);

// "m:ss" (each part 0 when not a number) or whole seconds (0 when not a
// number) as seconds.
int ParseMinutesSeconds(const QString& AText);

// Letters, digits and '_', not starting with a digit, at most 64
// characters: a name that may stand in SQL as it is.
bool IsPlainTableName(const QString& AName);

// The sort key of a library grid column (0 Artist ... 38 Lyrics); empty for
// a column without one. ATitleSortArtist sorts titles by artist first.
QString LibrarySortKey(int AColumn, bool ATitleSortArtist, bool AMySql);

// "ORDER BY <key> ASC|DESC", with " COLLATE NOCASEACC " after the key when
// ANoCaseAcc (SQLite only). Empty when AKey is not a sort key of the grid.
QString LibraryOrderByClause(const QString& AKey, bool ANoCaseAcc, bool ADescending);

// True for an empty or blank text and for a clause of LibraryOrderByClause's
// form (blanks between the words may vary).
bool IsLibraryOrderByClause(const QString& AText);

// The form in which SQLite runs a clause of LibraryOrderByClause: a text key
// with " COLLATE NOCASEACC " is sorted by NOCASEACC_KEY(key) instead
// (Common/database/sv_dbcollation.h), worked out once per row in place of a
// collator call per comparison. The rows come in the same order: the keys
// compare as the collation does and the engine's sort keeps ties in scan
// order either way. Keys that are always numbers, clauses without the
// collation and clauses of another form come back unchanged. The grid's
// query (TdmSQLite::LibrarySelect) sorts by a single such key itself, by the
// same keys and with ties in scan order too.
QString SQLiteSortKeyOrderBy(const QString& AClause);
