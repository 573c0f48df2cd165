#pragma once

// Text expanders that turn a track record or an entry text into what is
// shown or played: title formats ("%artist - %title"), the display name of
// any playlist entry, the date macros of dated file names ("news_?yyyy?mm?dd
// .mp3"), "?any" file masks and the weather macros of the data folder's
// "Temp/weather.ini" (which this system only reads).
//
// Thread rules: the expanders run on the calling thread, any thread. The
// weather file is read on every call whose text holds a weather macro;
// nothing is cached. The show name is read under its own lock. The clock and
// the listener-count source are installed at start-up (or by a test) on the
// main thread before any expander runs, and only read afterwards.

#include "Utils/nv_types.h"

#include <QString>

#include <functional>

struct TPlaylistEntry;

// ---- Clock and sources ----

// The station time the expanders use (date tokens, date macros with DT 0,
// spoken-text times). Default: NowStationTime (Common/com_playerini.h).
// An empty function restores the default.
using TStationClockFunc = std::function<TDateTime()>;
void SetTitleFormatClock(TStationClockFunc Clock);
TDateTime TitleFormatNow();

// The current listener count shown by "%listeners"; the program installs
// the broadcast statistics' GetListenerCount. Default: 0. An empty
// function restores the default.
using TListenerCountFunc = std::function<int()>;
void SetListenerCountSource(TListenerCountFunc Source);

// The current show name of "%showname"; nothing in these programs sets it,
// so it is empty.
QString GetShowName();

// ---- Title formats ----

// Flags of FormatPlaylistEntry.
constexpr int FPE_URLENCODE = 1;    // values percent-encoded for use in a URL
constexpr int FPE_NOFALLBACK = 2;   // no artist/title from the file name
constexpr int FPE_WEATHER = 4;      // "%" weather macros expanded too

// Format with every token replaced, case-sensitively, longer tokens first:
// tags (%artist %title %albumartist %album %year %len %comment %genre
// %lyrics %composer %publisher %copyright %rating %filename_ext %filename
// %seconds %playcount %bpm %listeners %path %showname %user1..%user5), then
// with FPE_WEATHER the "%" weather macros, then the station date and time
// (%yyyy %yy %mm %m %dd %d %hh %hp %h %nn %ss %ampm). With "%ampm" in the
// text %hh and %h show the 12-hour clock. Tag values go through the URL
// encoder with FPE_URLENCODE; dates, times and the listener count never.
// Without FPE_NOFALLBACK a record without artist and title takes both from
// its file name. The result is not trimmed.
QString FormatPlaylistEntry(const QString& Format, const TPlaylistEntry& T, int Flags);

// The text shown for any playlist entry, special entries included. An empty
// TitleFormat means the profile's TitleFormat. The result has blanks and
// "-" removed from both ends. The programs pass Raw false.
QString GetEntryDisplayName(const TPlaylistEntry& T, const QString& TitleFormat, bool Raw);

// ---- Date macros and file masks ----

// The dated file name of S for the macro date DT (the station time when DT
// is 0; with Preloading and the player's Preload on, PreloadTime ms later):
// weather macros with "?", offsets "?-<n><unit>" / "?+<n><unit>" (units y m
// d h n, lower case; an unknown unit moves nothing, every offset is removed),
// then ?yyyy ?yy ?mm ?dd ?hp ?hh ?nn ?wk (ISO week) ?dw/?wd (weekday 01-07
// from Monday or Sunday by WeekStartsOnMonday), any case; finally "?any"
// picks a file (MatchFileMask). With AllowNoEval a text holding "?noeval"
// only loses every "?noeval".
QString ExpandDateMacros(const QString& S, bool AllowNoEval, bool Preloading, TDateTime DT);

// Path with "?any" (any case) standing for any text in its name part: the
// folder's first file (by name) whose name contains the name part with
// anything in place of each "?any" (other characters literal, case-
// sensitive); without one, Path with every "?any" removed. Reads the folder.
QString MatchFileMask(const QString& Path);

// S with each weather macro written with MacroChar ("?" or "%") replaced,
// without regard to case, by its value from "Temp/weather.ini" of the data
// folder (lines "?name=value"; a missing line gives an empty text). No file:
// S unchanged. An unreadable file gives "error" for "?" and S for "%".
// A text without any weather macro never touches the file.
QString ExpandWeatherMacros(const QString& S, QChar MacroChar);
