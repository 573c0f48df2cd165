#pragma once

// How a track record maps to its rows: the additional-information columns of
// tracks2 and the tag columns of taginfo. Every reader and writer of these
// rows goes through here, so adding a column is one edit.

#include <QString>

class TDbQuery;
struct TPlaylistEntry;

// The file-name key under which tracks2 keeps a file (see FileNameKey).
QString TrackNameKey(const QString& FN);

// "bpm, rating, ..., mixstart", each prefixed by alias and "." when given.
QString Tracks2ColumnList(const QString& alias = QString());
// "bpm=:bpm, rating=:rating, ..." for an UPDATE.
QString Tracks2Assignments();
// Binds every column of Tracks2Assignments() from T.
void BindTracks2Row(TDbQuery& q, const TPlaylistEntry& T);
// Reads the columns of Tracks2ColumnList(), starting at result column
// first, into T; an empty or unconvertible value gives the field's default.
void ReadTracks2Row(const TDbQuery& q, int first, TPlaylistEntry& T);
// Copies the fields that tracks2 holds from AFrom to ATo; the others stay.
void CopyTracks2Fields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo);

// The tag part of taginfo: "title, artist, ..., lyrics".
QString TagInfoTagColumnList(const QString& alias = QString());
QString TagInfoTagAssignments();
void BindTagInfoTags(TDbQuery& q, const TPlaylistEntry& T);
void ReadTagInfoTags(const TDbQuery& q, int first, TPlaylistEntry& T);
