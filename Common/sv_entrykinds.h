#pragma once

// What kind a playlist entry is, the parameters written into entry texts,
// the media extensions the system accepts, and the file type of an entry.
//
// An entry (TPlaylistEntry::Filename) is either the path of a media file or
// the text of a special entry: a pause, DTMF tones, spoken text, a time
// announcement, a teaser, a container, a comment, an hour marker, a command,
// a line input, a track-list source or an internet stream. This unit is the
// one place that decides which.
//
// Prefix, suffix, extension and keyword tests ignore case. Whole paths
// compare by file-name identity (FileNameKey in Utils/nv_utils.h), which is
// case-sensitive here. The name part is the text after the last "/" or "\"
// (entries written on other systems keep "\"); the extension is the name
// part's text from its last dot, the dot included.
//
// Every test is total: an empty or odd text gives false, 0 or an empty text.
//
// Thread rules: every function may be called on any thread. The extension
// lists are built on first use behind a static local. GetFileTypeIndex,
// IsNonMusicFileType and IsVoiceTrack read the current profile and the
// player settings without a lock (they are written only during start-up).

#include "Utils/nv_types.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

struct TPlaylistEntry;

// ---- Entry kinds ----

// "http://", "https://", "ftp://" or "mms://" at the very start.
bool IsURL(const QString& Entry);
// 1, 2 or 3 when the name part starts with "line.in", "line2.in" or
// "line3.in"; 0 otherwise, and 0 for a name with a media extension
// ("line.in session.mp3" is a track).
int GetLineInIndex(const QString& Entry);
bool IsLineIn(const QString& Entry);
// ".m3u" or ".m3u8".
bool IsPlaylistFile(const QString& Entry);
// Extension in VideoFileExts().
bool IsVideoFile(const QString& Entry);
// ".cda".
bool IsCDTrack(const QString& Entry);
// Starts with "beep.".
bool IsBeepEntry(const QString& Entry);
// The entry or its name part starts with "pause " (the blank included);
// never a name with a media extension ("Pause here.mp3" is a track).
bool IsPauseEntry(const QString& Entry);
// "teaser=", "container=", ".comment", ".hourmarker", "dtmf=", "tts=",
// "saytime=".
bool IsTeaserEntry(const QString& Entry);
bool IsContainerEntry(const QString& Entry);
bool IsCommentEntry(const QString& Entry);
bool IsHourMarkerEntry(const QString& Entry);
bool IsDTMFEntry(const QString& Entry);
bool IsTTSEntry(const QString& Entry);
bool IsSayTimeEntry(const QString& Entry);
// Extension ".command" and not a container.
bool IsCommandFile(const QString& Entry);
// A player command line (GetCommandCode of Common/sv_playlistcmd.h is not
// 0); never a name with a media extension.
bool IsCommandEntry(const QString& Entry);

// A track-list source: a folder or library name followed by "*" and one or
// two upper-case hexadecimal digits, optionally followed by "|" and more
// text ("/music/rock*04|Rock").
bool IsTrackListEntry(const QString& Entry);
// The option bits after the last "*" (before the last "|"); 0 when no "*"
// stands among the last three characters or the digits do not parse.
int GetTrackListOptions(const QString& Entry);
// Option bit: subfolders are included.
constexpr int TL_OPT_SUBFOLDERS = 4;
// The text before the last "*" (before the last "|"); empty when no "*"
// stands among the last three characters.
QString GetTrackListSource(const QString& Entry);

// Any of the kinds above except playlist, video and CD files: URL, command
// line, command file, track-list source, time announcement, line input,
// pause, spoken text, DTMF, teaser, comment, hour marker, container, beep.
bool IsSpecialEntry(const QString& Entry);

// ---- Entry parameters ----

// 1-based position of the last SubStr in S; 0 when absent.
int LastPos(const QString& SubStr, const QString& S);
// The word after the last blank: "#n" gives n seconds, a plain n gives n
// minutes, in ms; 0 without a blank or when the word is no whole number.
qint64 GetEntryTimeParam(const QString& Entry);
// The text before the last blank, trimmed (the whole entry without a
// blank). With Normalize the whole entry is parsed as a URL and rebuilt
// without user name and password (for display; the trailing word stays);
// an entry that does not parse gives the text before the last blank.
QString GetStreamURL(const QString& Entry, bool Normalize);
// The word before the last word is "podcast".
bool IsPodcastEntry(const QString& Entry);
// The text after "dtmf=", upper-cased by the default locale.
QString GetDTMFSequence(const QString& Entry);
// The text after the first ";" (after the first four characters without a
// ";"). With ExpandTime, case-sensitively and in this order: "%M" long month
// name, "%D" day, "%dw" long day name, "%hp" 12-hour clock hour, "%h" hour,
// "%m" minute, "%s" second of DT, names by the default locale, numbers
// without leading zeros.
QString GetTTSText(const QString& Entry, bool ExpandTime, TDateTime DT);

// ---- Names for display ----

// Artist and title from a file name: a URL gives no artist and
// GetStreamURL(FileName, true) as the title. Otherwise the name part without
// its extension is split at the first occurrence of the first separator of
// " - ", "_-_", "-", " _ ", "_ ", " _", "_", " – ", " –", "– ", "–" that
// occurs; without one the whole name is the artist. Both parts then get
// "%20" and "_" as blanks, double blanks reduced, and are trimmed.
void ArtistTitleFromFileName(const QString& FileName, QString& Artist, QString& Title);
// For a URL: a non-empty StreamTitle goes through ArtistTitleFromFileName;
// else no artist and HiddenURLText (HideURL) or GetStreamURL(FileName, true)
// as the title. With HideURL FileName itself becomes HiddenURLText. Other
// entries: ArtistTitleFromFileName.
void ArtistTitleFromEntry(QString& FileName, QString& Artist, QString& Title, const QString& StreamTitle,
                          bool HideURL, const QString& HiddenURLText);
// A URL as it is; else the name part (KeepPath: the whole path) without its
// extension.
QString GetDisplayFileName(const QString& FileName, bool KeepPath);

// ---- Media types ----

// Extensions without the dot, lower case, in the order the open dialogs
// show them. Supported = audio, then video, then "cmd".
const QStringList& AudioFileExts();
const QStringList& VideoFileExts();
const QStringList& SupportedFileExts();
// Ext with its leading dot (".MP3"); case is ignored.
bool IsSupportedFileExt(const QString& Ext);
// The name has a supported extension (a track, not a special entry).
bool HasMediaFileExt(const QString& Entry);
// A folder-listing predicate (TPathPredicate of Utils/nv_utils.h): the
// entry's extension is supported.
bool SupportedFileFilter(const QFileInfo& SearchRec);
// Open-dialog filter: "wav/mp3/...|*.wav;*.mp3;...".
QString GetSupportedFilesFilter();

// ---- File types of the current profile ----

// The index (2 or more) of the profile's file type that the entry belongs
// to, Default when none matches or no profile is loaded. A type whose
// absolute FileTypeFolders folder holds the file wins outright; otherwise
// the type with the longest identifier found in the entry's identifier (or,
// without one, its title) wins, the earlier type on equal length.
int GetFileTypeIndex(const QString& FileName, const QString& Title, const QString& Identifier, int Default);
// Index >= 2, a valid index, and that type is no music type.
bool IsNonMusicFileType(int Index);
// The file lies directly in the voice-tracks folder, or (with a profile
// that has voice-track types) the item's file type is a voice-track type.
// Item must not be null.
bool IsVoiceTrack(const QString& FileName, const TPlaylistEntry* Item);

// ---- Paths ----

// An absolute Linux path ("/..."), or one of the Windows forms that stored
// files may hold: "\\server\share..." or "D:..." (at least three
// characters).
bool IsAbsolutePath(const QString& P);
// Path lies in Folder or below it, comparing whole path components after
// both are made absolute and clean: "/music/Ads/x" is under "/music/Ads",
// "/music/Ads2" is not. A folder is under itself. Case-sensitive.
bool PathIsUnder(const QString& Path, const QString& Folder);
