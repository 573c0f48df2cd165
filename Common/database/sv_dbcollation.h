#pragma once

// Text comparison of the track database in place of the national-language
// functions: the collation "NOCASEACC" (ICU collator of the default locale at
// primary strength, digit runs compared as numbers) and the accent- and
// case-insensitive LIKE (decomposition with the marks removed, then case
// folding).
//
// Thread rules: the free functions may be called from any thread. The
// functions registered on a SQLite connection are called by that connection
// only.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <array>

struct sqlite3;

// Comparing and matching look at this many characters of a text at most
// (a surrogate pair at the end is left out whole), so that a text of a
// megabyte costs a query no more than a file name: the longest path a file
// system takes (4096 bytes) always fits. Texts equal in their first
// kTextCompareChars characters are equal to "NOCASEACC" and its keys; a
// match further on is not seen by the LIKE functions or the library filters.
constexpr qsizetype kTextCompareChars = 4096;

// Negative, 0 or positive as "NOCASEACC" orders a and b: "émile" equals
// "EMILE", "track 9" sorts before "track 10".
int CompareNoCaseAcc(const QString& a, const QString& b);

// s decomposed, without its combining marks, case-folded ("Émile" ->
// "emile").
QString FoldForMatch(const QString& s);

// The lower case of one code point as QString::toLower gives it: one code
// point, or two (then the second is not 0).
std::array<char32_t, 2> LowerCodePoint(char32_t c);

// The two-argument LIKE of the track database. A leading "%" of the pattern
// means "ends with", a trailing one "starts with", both "contains", none
// "equals"; the tests ignore case and accents. "_" and a "%" inside the
// pattern are ordinary characters.
bool AccentInsensitiveLike(const QString& pattern, const QString& value);

// The sort key of "NOCASEACC" for s: two keys compared bytewise (the
// shorter first when one is the start of the other) order as
// CompareNoCaseAcc orders their texts. Empty when no collator can be had.
QByteArray NoCaseAccSortKey(const QString& s);
// Whether the keys of plain ASCII texts in the default locale are put
// together without a collator call (the same keys, worked out faster); false
// where the locale's collator joins ASCII letters ("ch", "aa").
bool NoCaseAccKeysAsciiWithoutCollator();
// Whether the collator behind the keys can be opened (it falls back to the
// root locale, so in practice always).
bool NoCaseAccSortKeysAvailable();

// Registers on db: the collation NOCASEACC; the scalar function LCASE(x)
// (Unicode lower case; NULL stays NULL); LCASE_CONTAINS(x, p), 1 when the
// lower case of the first kTextCompareChars code points of x holds p as it
// stands (the caller lowers it), else 0, NULL when either is NULL: what
// "LCASE(SUBSTR(x, 1, kTextCompareChars)) LIKE '%p%'" gives with every
// character of p literal, without making the lowered text; NOCASEACC_KEY(x),
// which orders as "x COLLATE NOCASEACC" does but is worked out once per row:
// NULL and numbers stay as they are, a text becomes a BLOB of 0x01 and its
// sort key, a BLOB becomes 0x02 and its bytes (so texts stay above numbers
// and below BLOBs); and, with replaceLike, the function like(pattern, value)
// above, which SQLite then uses for "x LIKE y" without ESCAPE (the
// three-argument form stays the engine's own). Raises EDatabaseError when
// the engine refuses.
void RegisterSQLiteTextFunctions(sqlite3* db, bool replaceLike);
