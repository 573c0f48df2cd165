#pragma once

// Writing a library out: the export to a CSV table or an M3U playlist
// (SaveAsPlaylist) of a library's tracks or of a list of rows, and the print
// page made from the HTML template "Templates/PrintLibrova.htm" of the data
// folder (MakePrintPage). No widgets here: the main window hands over the
// rows of its grid and shows the page in the print window
// (librova/forms/lv_gridexport.h).
//
// Both files are written whole: the text is made first (the database's rows
// are turned into lines inside its read, which touches no file), then
// written in one replacement of the file (platform/fs/sv_filemove.h), so a
// failed export leaves an older file of that name as it was. A library that
// cannot be read is an error, never an empty file reported as written.
//
// Main thread only, unless a function says otherwise.

#include "Common/sv_basetypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// ---- Export ----

// A CSV value: bare, or in double quotes with inner quotes doubled when it
// holds a quote, a comma or any character from 1 to 32.
QString CsvValue(const QString& value);
// The header's 22 keys and a track's 22 values, joined by commas; fileName
// goes into the "filename" column. The level has one decimal: ASCII digits
// and '-' with the user's decimal separator (FormatLocaleDecimal).
QString CsvHeaderLine();
QString CsvTrackLine(const TPlaylistEntry& T, const QString& fileName);

// Whether fileName is written as CSV: its extension is ".csv" (any case).
// Every other name is written as an M3U playlist.
bool IsCsvExport(const QString& fileName);

// One row of an export: the file name, and for CSV the row's track record
// (owned by whoever holds the row; a row without one is left out of CSV).
struct TExportRow {
    QString FN;
    const TPlaylistEntry* Entry = nullptr;
};

// A file name with a line break (a Linux name may hold one) would stand on
// two lines of an M3U playlist, which the player reads as two bogus
// entries: such names are not added to a library and are left out of M3U
// playlists.
bool PlaylistCannotCarry(const QString& fileName);
// The message that names the files left out of a playlist; empty for none.
QString LeftOutOfPlaylistMessage(const QStringList& fileNames);

// Writes the tracks of library libraryId (in the database's order), or the
// rows in their order, into fileName: CSV when IsCsvExport, else an M3U
// playlist ("#EXTM3U" and one file name per line, names that
// PlaylistCannotCarry left out and listed in leftOut); a row's FN goes into
// CSV's "filename" column. UTF-8 with a byte-order mark, CR LF between
// lines, none after the last. False with errorText ("<message> [<kind>]")
// when the file could not be written or the library not be read.
bool SaveAsPlaylist(qint32 libraryId, const QString& fileName, QString& errorText, QStringList* leftOut = nullptr);
bool SaveAsPlaylist(const QList<TExportRow>& rows, const QString& fileName, QString& errorText,
                    QStringList* leftOut = nullptr);
// The M3U playlist of fileNames, in that order, written as SaveAsPlaylist
// writes one. Touches neither a window nor the database: any thread.
bool SaveM3UPlaylist(const QStringList& fileNames, const QString& fileName, QString& errorText,
                     QStringList* leftOut = nullptr);

// ---- Print ----

// The markers around the template's block for one track.
inline constexpr char kPrintItemStart[] = "<!--LIBRARYLISTITEMSTART-->";
inline constexpr char kPrintItemEnd[] = "<!--LIBRARYLISTITEMEND-->";

// The template's text as lines joined by CR LF with a final CR LF. Its
// encoding comes from its byte-order mark (UTF-8, UTF-16), else the ANSI
// code page. False with error when it cannot be read.
bool ReadPrintTemplate(const QString& fileName, QString& text, QString& error);

// The page: the template's head, one block per track of library libraryId
// (only those in filteredIds when given), in the database's order, and its
// tail, joined by CR LF with a final CR LF. In a block the title-format
// tokens take the track's values, HTML-escaped (and a '%' inside a value
// can start no token), and "%index" the running number from 1; each block is
// trimmed. False with error when the markers are missing or the library
// cannot be read.
bool BuildPrintPage(const QString& templateText, qint32 libraryId, const QList<qint64>* filteredIds,
                    QString& page, QString& error);

// Reads the template of the data folder and writes the page to
// "Temp/Library.htm" there; the page's file URL, or empty after an error was
// shown (MyMessageBox): "Template file not found!", or "Failed to create HTML
// file for playlist. Error: " and the reason.
QString MakePrintPage(qint32 libraryId, const QList<qint64>* filteredIds);
