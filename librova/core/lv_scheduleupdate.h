#pragma once

// The player's request that schedules a library update: the player is to
// rebuild a library by itself on chosen week days at a chosen time. Its
// "makelibrary" command names the processing options, the library name and
// the music folders; the command goes with the days and the time to the
// running player in one WM_COPYDATA request (kind 0x80D0, 4120 bytes).
//
// The player's command grammar has no escape: a name, folder or tag holding
// '"', '|', '<' or '>', and a tag holding ';' (the tags' separator), is
// refused, and so is a command longer than the request's field (2048 UTF-16
// units).
//
// Thread rules: plain functions of their arguments, any thread (the numbers
// follow the default locale of the moment).

#include <QByteArray>
#include <QString>
#include <QStringList>

constexpr quintptr kScheduleRequestKind = 0x80D0;
constexpr int kScheduleDays = 7;
constexpr int kScheduleRequestBytes = 4120;
constexpr int kScheduleCommandMaxUnits = 2048;

// The processing the player applies to the library's tracks.
struct TLibraryUpdateOptions {
    bool Normalize = false;
    double TargetLufs = -9.0;
    bool NormalizeSkip = true;
    bool Silence = false;
    bool SilenceSkip = true;
    bool Mix = false;
    double MixThreshold = -14.0;
    bool MixSkip = true;
    bool BPM = false;
    bool BPMSkip = false;
    bool MixStart = false;
    double MixStartThreshold = -4.0;
    bool MixStartSkip = true;
    bool AddTags = false;
    bool AddTagsOnlyNew = false;
    QStringList Tags;
};

// "makelibrary " + ("<" + the checked options' parts joined by "|" + "> ")
// + the quoted library name + ("|" + the quoted, trimmed folder) per folder.
// Numbers have one decimal in the user's locale. False with a message in
// error when a name, folder or tag holds a character the command cannot
// carry, or the command is longer than kScheduleCommandMaxUnits.
bool BuildLibraryUpdateCommand(const QString& ALibrary, const QStringList& AFolders,
                               const TLibraryUpdateOptions& AOptions, QString& ACommand, QString& AError);

// The 4120-byte request: seven '1'/'0' day flags (Sunday first), a zero
// byte, the start time as a little-endian double (fraction of a day), the
// command in UTF-16LE from offset 16, zeros to the end. ACommand must fit
// (kScheduleCommandMaxUnits).
QByteArray BuildScheduleRequest(const QString& ADays, double ATime, const QString& ACommand);

// AUDays as read: seven '1'/'0' characters, a shorter value padded with '1'.
QString ScheduleDaysFromSetting(const QString& AValue);
