#pragma once

// Reading M3U and M3U8 playlists into track records, listing a folder as a
// playlist and summing a playlist's durations. Writing playlists belongs to
// the programs that write them.
//
// Paths inside a playlist: a relative path is made absolute against the
// playlist's folder. Playlists written on the other platform hold Windows
// forms: "music\a.mp3" is relative (its '\' become '/'), "\music\a.mp3" is
// rooted at the playlist's drive (on Linux the file-system root), and
// "C:\x.mp3" or "\\server\share\x.mp3" are absolute and kept as written.
// A Linux path beginning with '/' is absolute.
//
// Thread rules: plain functions, safe on any thread. The entry-duration hook
// may be installed at any time; GetM3UDuration calls it on the caller's
// thread, so the hook must be safe on every thread that sums playlists.

#include "Common/sv_basetypes.h"

#include <QString>
#include <QStringList>

#include <functional>

// Text encodings a caller may name as the default of ReadTextFileLines.
enum class TTextEncoding { Ansi, UTF8, UTF16LE, UTF16BE };

// Files above this size are refused before they are read.
constexpr qint64 kMaxTextFileSize = 20 * 1024 * 1024;

// Results of ReadTextFileLines (and so of LoadM3UPlaylist).
constexpr int kTextFileOK = 0;
constexpr int kTextFileTooLarge = -1;
constexpr int kTextFileMissing = -2;
constexpr int kTextFileStreamError = -3;

// Loads a text file into Lines (replaced on success, unchanged on failure).
// Encoding: UTF-8 for a ".m3u8" file (any case), else DefaultEncoding; a
// byte-order mark (UTF-8, UTF-16 LE or BE) overrides both and is skipped.
// Bytes that do not decode in the chosen encoding give no lines (no error);
// a lone last byte of UTF-16 is dropped.
// NUL characters become U+0014; lines end at CR, LF or CR LF, and a final
// line break adds no empty line.
// Result kTextFileOK, kTextFileTooLarge (more than kMaxTextFileSize bytes),
// kTextFileMissing (no such file, or a folder) or kTextFileStreamError (also
// for a FIFO, a socket or a device, which are never read).
int ReadTextFileLines(const QString& FileName, TTextEncoding DefaultEncoding, QStringList& Lines);

// Splits a text into lines the way ReadTextFileLines does (without the NUL
// replacement).
QStringList SplitTextLines(const QString& Text);

// ASource is a playlist file (read with the ANSI code page unless it is
// ".m3u8" or has a byte-order mark) or, with AIsText, the playlist text
// itself. AEntries is replaced by one entry per line except "#EXTM3U":
// - "#EXTINF:<seconds>,<title>" sets Duration (ms) and Title of the entry
//   whose path is the next line; a duration that is not a number, negative or
//   too large counts as 0;
// - any other line (blank lines and other '#' directives too) is a path;
//   unless it is a URL, Artist and Title come from its file name.
// Every field not named above keeps its value of EmptyPlaylistEntry.
// Relative paths are made absolute against the playlist's folder (never in
// text mode, which has no folder), except for commands, comments, hour
// markers, playlist commands (IsPlaylistCommand) and track-list sources.
// Result kTextFileOK or the error of ReadTextFileLines, which leaves AEntries
// unchanged.
int LoadM3UPlaylist(const QString& ASource, TPlaylistEntryArr& AEntries, bool AIsText);
int LoadM3UPlaylistFile(const QString& FN, TPlaylistEntryArr& AEntries);

// Replaces AEntries by one entry per file of AFolder (not its subfolders, in
// the order the file system lists them) whose extension is supported:
// Filename = folder + '/' + name, Artist = the name without extension, the
// rest as in EmptyPlaylistEntry. Returns the number of entries (0 for a
// missing folder).
int LoadFolderAsPlaylist(const QString& AFolder, TPlaylistEntryArr& AEntries);

// Milliseconds of a playlist line that has no "#EXTINF:" line before it (a
// media file or a special entry, path already made absolute); 0 when unknown.
using TM3UEntryDurationHook = std::function<qint64(const QString& FileName)>;

// Installs the source of media durations for GetM3UDuration (the audio engine
// supplies one); an empty hook removes it.
void SetM3UEntryDurationHook(TM3UEntryDurationHook Hook);

// Total length in whole seconds of a playlist that starts with "#EXTM3U"
// (first line, trimmed); 0 for any other file or one that cannot be read.
// Each "#EXTINF:" line contributes its duration and its following line is
// skipped. Without a hook every other line counts 0; with one, each other
// line that is not blank, not a '#' directive and not itself a playlist file
// (no cycles) counts what the hook reports.
int GetM3UDuration(const QString& FN);

// True when S is not a URL and does not begin with '/' (an absolute Linux
// path) and either S is shorter than 2 characters, or its second character is
// not ':' and it does not begin with "\\".
bool IsRelativePlaylistPath(const QString& S);

// For S of 2 or more characters: makes S absolute against PlaylistFile.
// A Windows-form PlaylistFile ("D:\lists\x.m3u", "\\server\share\x.m3u")
// keeps the Windows rules: S beginning with '\' or '/' loses that character
// and gets the drive and '\' in front; any other S gets the playlist's folder
// with '\'. A Linux PlaylistFile: the '\' of S become '/'; S then beginning
// with '/' is rooted already, any other S gets the playlist's absolute folder
// and '/' in front.
void MakeAbsolutePlaylistPath(QString& S, const QString& PlaylistFile);

// The entry, in lower case, starts with "tts=", "saytime=", "dtmf=",
// "teaser=", "pause #", "container=" or "beep.".
bool IsPlaylistCommand(const QString& S);
