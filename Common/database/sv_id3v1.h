#pragma once

// The 128-byte ID3v1 record at the end of a file and the genre table. The
// line-input pseudo files ("line.in", "line2.in", "line3.in") carry their
// display data in such a record.
//
// Text fields are bytes of the system ANSI code page (Utils/nv_ansi.h),
// zero-ended only when shorter than the field.
//
// Thread rules: plain functions, safe on any thread; WriteID3v1 may show a
// message box, which MyMessageBox queues to the main thread.

#include <QString>

#include <array>

struct TPlaylistEntry;

struct TID3v1Rec {
    char Header[3];   // "TAG"
    char Title[30];
    char Artist[30];
    char Album[30];
    char Year[4];
    char Comment[30];
    unsigned char Genre;  // index into ID3v1Genres; 255 = none
};
static_assert(sizeof(TID3v1Rec) == 128, "the ID3v1 record is 128 bytes");

constexpr int kID3v1GenreCount = 148;
constexpr unsigned char kID3v1NoGenre = 255;

// The ID3v1 genre list (0 to 79) with its common extension (80 to 147).
extern const std::array<const char*, kID3v1GenreCount> ID3v1Genres;

// The table's name for index; empty for an index outside 0 to 147.
QString ID3v1GenreName(int index);
// First index whose name equals genre (trimmed, any case); 255 when none.
unsigned char ID3v1GenreIndex(const QString& genre);

// Zeroes Rec; when FileName exists and holds at least 128 bytes, its last 128
// bytes are read into Rec. True when they begin with "TAG".
bool ReadID3v1(const QString& FileName, TID3v1Rec& Rec);

// Makes Rec the file's ID3v1 tag: a "TAG" record replaces the file's tag or
// is appended; any other record removes the file's tag (a file without one
// stays unchanged). A missing file shows "Error: file %s not found!", a
// read-only file that cannot be made writable "Access denied: %s" (caption
// "TagEdit"). False on those, when the file cannot be opened, or when a
// write fails.
bool WriteID3v1(const QString& FileName, const TID3v1Rec& Rec);

// After a successful read: Title, Artist, Album, Comment and Year up to the
// first zero byte and trimmed; Genre from the table for an index of 0 to 147,
// left as it is otherwise.
void ID3v1ToEntry(const TID3v1Rec& Rec, TPlaylistEntry& T);
// A "TAG" record from the entry: 30-byte fields (4 for the year) cut to fit,
// the genre index from the table or 255.
TID3v1Rec EntryToID3v1(const TPlaylistEntry& T);
