#pragma once

// Small stateless helpers of all programs: folders and files, the recycle
// bin, special folders, processes, text comparison and conversion, ISO
// date-time and duration texts, decibels, and the English texts of audio
// error codes. Failures come back as the result (false, 0, an empty text)
// unless a function says otherwise.
//
// Thread rules: every function may be called on any thread.
// DeleteFileToRecycleBin and ShellCopyMoveFile block until the file system is
// done.

#include "Utils/nv_types.h"
#include "platform/fs/sv_process.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>

class QBuffer;
class QIODevice;
class QLocale;

// ---- Files and folders ----

class EDirCopyException : public Exception {
public:
    using Exception::Exception;
};

// Copies the contents of Source into Dest (created with its parents), folders
// recursively. Every file goes through the checked writer
// (platform/fs/sv_atomicfile.h): a new copy beside the old file, renamed over
// it once complete, so a full disk or a kill never leaves an emptied or
// half-written file, and a file the copy cannot replace (another user's)
// stays as it was. With Overwrite false an existing destination file is
// kept, unless a copy that failed earlier left it empty (IsEmptyCopyOf);
// with Overwrite true it is replaced even when write-protected. A missing
// Source copies nothing and returns true. False when Dest cannot be created,
// lies inside Source, or any entry failed (the others are still copied).
// With RaiseOnError the first failure raises EDirCopyException
// "Code %d. Cannot copy "%s" to "%s"" (errno, source, destination) instead.
bool CopyDirectory(const QString& Source, const QString& Dest, bool Overwrite, bool RaiseOnError);
// Copies again every file below Source whose copy below Dest is empty while
// the original is not; copies that are missing stay missing. False when one
// of them could not be copied (the others still are).
bool RepairEmptyCopies(const QString& Source, const QString& Dest);
// Copy is a regular file of 0 bytes and Original a regular file with
// contents: what a copy that failed half way (a full disk, a kill, an
// emptied file it could not write) left behind.
bool IsEmptyCopyOf(const QString& Copy, const QString& Original);
// Both are regular files with the same bytes. Reads them (regular files
// only, never a FIFO); false when either cannot be read.
bool SameFileContents(const QString& A, const QString& B);

// The folder of a shell folder id (CSIDL_APPDATA = 26 etc., see
// platform/fs/sv_specialfolders.h) with a trailing '/'; empty when unknown.
QString GetSpecialFolder(int CSIDL);

// Filter for the listings below: gets each candidate entry.
using TPathPredicate = std::function<bool(const QFileInfo& Entry)>;

// Full paths of the folders below Path (all levels when Recursive; linked
// folders are listed, not entered), by name, accepted by Predicate when one
// is given. Empty for a missing or empty Path.
QStringList GetSubDirectories(const QString& Path, bool Recursive, const TPathPredicate& Predicate = {});

// Full paths of the files (not folders) below Path, and below its subfolders
// when Recursive, that Predicate accepts. Empty for a missing or empty Path.
QStringList ListFolderFiles(const QString& Path, bool Recursive, const TPathPredicate& Predicate = {});

// Size in bytes; 0 when the file cannot be opened for reading.
qint64 FileSizeByName(const QString& FileName);

// Last-write time in local time; 0 when the file is missing.
TDateTime GetFileModifiedTime(const QString& FileName);

// Moves a file or folder to the trash without any question, on a worker
// thread "DeleteWorkerThread" made for the call; the caller waits for it.
// 0 on success, else an errno value (ENOENT for a missing file).
int DeleteFileToRecycleBin(const QString& FileName);

// Func 1 = move, 2 = copy Source (file or folder) to Dest; when Dest is an
// existing folder, Source goes into it. Existing files are replaced and
// missing parent folders created without asking. Wnd is the owner window's
// id, kept for callers and not used. 0 on success, else an errno value.
constexpr int FO_MOVE = 1;
constexpr int FO_COPY = 2;
int ShellCopyMoveFile(const QString& Source, const QString& Dest, quintptr Wnd, int Func);

// A new buffer (open read-write, no parent; the caller owns it) holding the
// whole content of Source read from its beginning, positioned at its end.
// A closed Source is opened for reading and closed again. Null for null.
QBuffer* CopyToMemoryStream(QIODevice* Source);

// S without " * / : < > ? \ |.
QString StripInvalidFileNameChars(const QString& S);

// Key under which a whole path or file name is compared or stored ("is this
// the same file"): file-name identity follows the file system, so it is
// case-sensitive here. Extension and prefix tests stay case-insensitive and
// do not use it.
QString FileNameKey(const QString& FileName);
bool SameFileName(const QString& A, const QString& B);

// ---- Processes ----

// Starts Program with the argument list Args (no shell, nothing trimmed).
// Blank Program: nothing starts, empty result. Success: empty result, and the
// process object goes to *ProcessHandle when given. Failure: the system's
// message ("No such file or directory"); nothing is raised.
QString StartProcess(const QString& Program, const QStringList& Args, TProcessHandle* ProcessHandle = nullptr);

// StartProcess on a new self-freeing worker thread; returns at once, the
// result is dropped.
void StartProgramThrd(const QString& Program, const QStringList& Args);

// ---- Texts ----

// Converts S to the ANSI code page (Utils/nv_ansi.h) and copies at most
// MaxLen + 1 bytes into Buf; a zero byte follows only when the text is
// shorter. Buf must hold MaxLen + 1 bytes and be zeroed beforehand (the
// fields are fixed-width and zero-padded).
void StrToAnsiBuffer(const QString& S, char* Buf, int MaxLen);

// -1, 0 or 1 by the collation of the default locale (QLocale()), ignoring
// case and accents ("é" equals "E").
int CompareTextLinguistic(const QString& S1, const QString& S2);

// Natural order: digit runs compare as numbers, the rest ignoring case
// ("file2" < "file10"). Negative, 0 or positive.
int CompareTextLogical(const QString& S1, const QString& S2);

// Laying out a text for the screen costs its whole length however little
// of it fits, so controls get at most this many characters of a text (more
// than any screen's width can show).
constexpr qsizetype kDisplayChars = 1024;
// S for a control to show: unchanged up to kDisplayChars characters, else
// kDisplayChars of them with "\u2026" where the rest was (after them for
// Qt::ElideRight, in the middle between its start and its end for
// Qt::ElideMiddle, in front of them for Qt::ElideLeft). A surrogate pair is
// never split. The control then elides to its width as usual.
QString BoundForDisplay(const QString& S, Qt::TextElideMode Mode = Qt::ElideRight);
// The start of S that BoundForDisplay keeps with Qt::ElideRight, without the
// ellipsis: what a lookup that goes with a shown text looks at.
QString DisplayedStart(const QString& S);
// S is empty or all white space (QString::trimmed() would leave nothing),
// found without copying it.
bool IsBlankText(const QString& S);

// Removes the lines that are empty after trimming blanks and control
// characters.
void DeleteEmptyLines(QStringList& List);

// Value with Decimals decimals in ASCII digits, '-' for a negative value and
// the decimal separator of Locale (default: the user's), without grouping:
// a number that other programs read, in the user's own separator. Locales
// with their own digits or minus sign write only their separator here.
QString FormatLocaleDecimal(double Value, int Decimals, const QLocale& Locale);
QString FormatLocaleDecimal(double Value, int Decimals);

// Fisher-Yates shuffle in place with one process-wide generator.
void ShuffleStrings(QStringList& List);

// English text of an audio-library or system error code, "No description"
// for an unknown code; AppendCode adds " (code)".
QString BassErrorText(int Code, bool AppendCode);

// ---- Dates, times, durations ----

// "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd hh:nn" or "yyyy-mm-dd", whatever the
// locale. False (DT unchanged) for an empty or unparsable text.
bool TryParseDateTimeISO(const QString& S, TDateTime& DT);
// "yyyy-mm-dd hh:nn:ss", whatever the locale.
QString FormatDateTimeISO(TDateTime DT);
// An ISO text in the default locale's short date and short time format;
// empty when unparsable.
QString ISODateTimeToStr(const QString& S);
// An ISO text as the default locale's abbreviated month, a blank and the
// two-digit day ("Jan 02"); empty when unparsable.
QString ISODateToMonthDay(const QString& S);

// "1d 1:01:01" (with DaySuffix "d"), "1:01:01", "59:59" or with ForceHours
// "0:59:59"; "error" for a negative MS.
QString FormatDurationMS(qint64 MS, const QString& DaySuffix = QString(), bool ForceHours = false);
// "01:01.2" under an hour, else "1:02:03.9"; tenths truncated. A negative MS
// is formatted as its amount with a leading '-'.
QString FormatDurationTenths(qint64 MS);
// A track's length as the lists, reports and rulers show it: "mm:ss" below an
// hour, "h:mm:ss" from one on; "––:––" (two U+2013 around a colon) when the
// length is not known (0 or less).
QString FormatTrackLength(qint64 MS);

// Milliseconds of the monotonic clock.
qint64 GetTickCountMS();

// 10 ^ (dB / 20).
double DBToLinear(double dB);
