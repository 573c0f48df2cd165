#pragma once

// Import of the track list of an older XML database file: the file names of
// its Track elements become track records that the library manager adds like
// dropped files.
//
// Thread rules: a plain function, safe on any thread.

#include "Common/sv_basetypes.h"

#include <QString>

// For a file whose extension is ".xml" (any case): appends one entry per
// element named exactly "Track", in document order, with Filename = its
// "filename" attribute (empty without one). Every other field of these
// entries is zero or empty, TrackId and the cue points included, so only
// Filename carries meaning. Returns an empty text on success; when the file
// cannot be opened or is not well-formed XML, the reader's error text (with
// line and column for a parse error) and AList is left unchanged. Any other
// extension gives an empty text and adds nothing.
QString LoadLegacyXMLDatabase(const QString& FN, TPlaylistEntryArr& AList);
