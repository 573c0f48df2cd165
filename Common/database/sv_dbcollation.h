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

#include <QString>

struct sqlite3;

// Negative, 0 or positive as "NOCASEACC" orders a and b: "émile" equals
// "EMILE", "track 9" sorts before "track 10".
int CompareNoCaseAcc(const QString& a, const QString& b);

// s decomposed, without its combining marks, case-folded ("Émile" ->
// "emile").
QString FoldForMatch(const QString& s);

// The two-argument LIKE of the track database. A leading "%" of the pattern
// means "ends with", a trailing one "starts with", both "contains", none
// "equals"; the tests ignore case and accents. "_" and a "%" inside the
// pattern are ordinary characters.
bool AccentInsensitiveLike(const QString& pattern, const QString& value);

// Registers on db: the collation NOCASEACC, the scalar function LCASE(x)
// (Unicode lower case; NULL stays NULL) and, with replaceLike, the function
// like(pattern, value) above, which SQLite then uses for "x LIKE y" without
// ESCAPE (the three-argument form stays the engine's own). Raises
// EDatabaseError when the engine refuses.
void RegisterSQLiteTextFunctions(sqlite3* db, bool replaceLike);
