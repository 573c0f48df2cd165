#pragma once

// How a track record maps to its rows: the additional-information columns of
// tracks2 and the tag columns of taginfo. Every reader and writer of these
// rows goes through here, so adding a column is one edit.

#include <QJsonObject>
#include <QString>

#include <bitset>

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

// A set of the columns of a row family, one bit per column in the order of
// its column list.
using TTracks2Fields = std::bitset<31>;
using TTagInfoFields = std::bitset<14>;
// The tracks2 (taginfo tag) fields in which A and B differ.
TTracks2Fields ChangedTracks2Fields(const TPlaylistEntry& A, const TPlaylistEntry& B);
TTagInfoFields ChangedTagInfoFields(const TPlaylistEntry& A, const TPlaylistEntry& B);
// Copies only the fields in AFields.
void CopyTracks2Fields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo, const TTracks2Fields& AFields);
void CopyTagInfoFields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo, const TTagInfoFields& AFields);
// The fields in AFields as a JSON object keyed by column name, and back:
// FieldsFromJson sets the fields the object names (unknown keys and values
// of the wrong type are skipped) and answers which.
QJsonObject Tracks2FieldsToJson(const TPlaylistEntry& T, const TTracks2Fields& AFields);
QJsonObject TagInfoFieldsToJson(const TPlaylistEntry& T, const TTagInfoFields& AFields);
TTracks2Fields Tracks2FieldsFromJson(const QJsonObject& O, TPlaylistEntry& T);
TTagInfoFields TagInfoFieldsFromJson(const QJsonObject& O, TPlaylistEntry& T);

// The tag part of taginfo: "title, artist, ..., lyrics".
QString TagInfoTagColumnList(const QString& alias = QString());
QString TagInfoTagAssignments();
void BindTagInfoTags(TDbQuery& q, const TPlaylistEntry& T);
void ReadTagInfoTags(const TDbQuery& q, int first, TPlaylistEntry& T);
