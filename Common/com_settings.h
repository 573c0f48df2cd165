#pragma once

// Start-up of every program: the program folder and the data folder, the
// process-wide settings objects, the message table, and the path rules the
// rest of the system uses.
//
// Each program's main() calls InitSettings before anything else and
// DoneSettings at its end. Nothing here runs by static initialisation.
//
// Data folder (SetupDataFolder, run by InitSettings):
//   - uid.ini of the program folder, section [Settings]: UID names the
//     installation, Allusers=A (exactly) selects the all-users folder. A UID
//     with other characters than letters, digits, "_" and "-" is rejected.
//   - No UID: the program folder is the data folder (portable installation;
//     nothing is created or copied).
//   - Otherwise <XDG data home>/Sonvero/Sonvero_<UID>/ (per user) or
//     /var/lib/Sonvero/Sonvero_<UID>/ (all users); with "-murmelin" as the
//     first argument the last folder is Murmelin_<UID> and only it is made.
//   - First start (no Profile folder): Profile, Log and VoiceTracks are made
//     and Presets is copied from the program folder. Every start copies the
//     missing files of Style and Templates, line.in and line2.in when
//     missing, and replaces the four built-in styles and
//     textconversion-example.txt.
// A failed folder-tree copy or a rejected value does not stop the start: the
// message goes to StartupErrorText and to "Log/<program>_log.txt" of the data
// folder.
//
// Thread rules: InitSettings, DoneSettings and ReadLastProfileName on the main
// thread. Everything they set is written during start-up (CurrentProfileFile
// and Profile later by the main window) and only read afterwards, from any
// thread, without a lock.

#include "Common/com_paths.h"  // AppDir, UsrDir

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class TPlayerIni;
class TSystemIni;
class TProfileStd;

// UID of uid.ini; empty for a portable installation.
extern QString InstallId;
// The files of the data folder's "Profile" folder; only the last-profile
// file is read by the three programs.
extern QString RunProfileFile;       // Profile/run.ini
extern QString LastProfileFile;      // Profile/lastprofile.ini
extern QString ResumePlaybackFile;   // Profile/resumeplayback.ini
// The current profile file; set by ReadLastProfileName, empty until then.
extern QString CurrentProfileFile;
// The program's own language file name ("lang_b.ini", "lang_ads.ini",
// "lang.ini"); InitSettings sets it. A caller may switch it for a moment and
// set it back (main thread).
extern QString LangFileName;
// Created and read by InitSettings, freed by DoneSettings.
extern TPlayerIni* PlayerIni;
extern TSystemIni* SystemIni;
// The current profile: created by a program's main window, owned by it; null
// until then.
extern TProfileStd* Profile;
// The user's locale starts the week on Monday (the weekday numbers of the
// date macros follow it).
extern bool WeekStartsOnMonday;
// Empty, or the last start-up error (failed folder copy, rejected value).
extern QString StartupErrorText;
// StreamUserAgent of the system settings in the ANSI code page, kept for the
// life of the process: the audio engine is handed a pointer to it.
extern QByteArray StreamUserAgentAnsi;
// The station time offset (StationTimeOffset) lives with the player settings
// (Common/com_playerini.h).

// Start-up steps of later units. InitSettings calls each hook that is set
// (set them before InitSettings); it does not depend on them.
struct TSettingsStartHooks {
    // Gets the tag forms' position file ("windowpos.ini" of the data folder).
    std::function<void(const QString& posFile)> SetTagFormsPosFile;
    // Gets the tag forms' start hook (TranslateTagsListForm).
    std::function<void(const std::function<void(QObject* form)>& initForm)> SetTagFormInitCallback;
    // Gets the network user agent of the audio engine's internet streams;
    // the pointer stays valid for the life of the process.
    std::function<void(const char* userAgent)> SetStreamUserAgent;
};
extern TSettingsStartHooks SettingsStartHooks;

// The whole start-up, in this order: AppDir := appDir with a trailing "/";
// LangFileName := langFileName; the data folder; the profile paths; the
// player settings and the system settings (each created and read); the
// screen-reader flag of the application object; the message table; the
// week start; the hooks above. args are the command line with the program
// first (its base name names the log "Log/<program>_log.txt").
// True when no start-up error was recorded (StartupErrorText empty).
// Exceptions that the settings reads let pass reach the caller. A system.ini
// that exists but that neither it nor its backup can be applied stops the
// start: the error is logged and raised as Exception (the defaults could
// open another track database).
bool InitSettings(const QString& appDir, const QStringList& args, const QString& langFileName);
// Frees the system and player settings (in that order), clears the message
// table and the path variables. Profile is not touched. Safe without
// InitSettings.
void DoneSettings();

// Sets InstallId and UsrDir and prepares the data folder (see above); part
// of InitSettings.
void SetupDataFolder(const QStringList& args);
// Sets the three Profile paths from UsrDir; part of InitSettings.
void InitProfilePaths();

// Reads Profile/lastprofile.ini, the player's file, which is never written
// here: when it is missing, empty or unreadable, its backup is read instead
// (in memory). Then CurrentProfileFile := UsrDir + "Profile/" + the
// file-name part of [LastProfile] LastProfileName (default and for an empty
// name "Default.prf"). When neither can be read, CurrentProfileFile stays
// unchanged. Raises nothing.
void ReadLastProfileName();

// A stored path that begins with a single "\" ("\Report\") lies in the data
// folder; any other path (absolute, "\\server\share", "D:\VT") is used as it
// is. One trailing "/" or "\" is removed from the result.
QString ExpandDataFolderPath(const QString& path);

// The player setting VoiceTracksFolder through ExpandDataFolderPath.
QString GetVoiceTracksFolder();

// UsrDir + "genre.lst", "language.lst", "customfields.lst", "tagslist.lst".
QString GetGenreListFile();
QString GetLanguageListFile();
QString GetCustomFieldsListFile();
QString GetTagsListFile();

// The names of the five custom fields: the lines of customfields.lst (empty
// when missing) without the lines that are blank, at most the first 5.
QStringList LoadCustomFieldsList();
inline QStringList LoadCustomFieldNames() { return LoadCustomFieldsList(); }

// UsrDir + "Temp/LVTemp.m3u8", the playlist handed to the player; makes the
// Temp folder first.
QString GetTempPlaylistFile();

// UsrDir + "windowpos.ini", the saved positions of the tag forms.
QString GetWindowPosFile();

// UsrDir + "Log/<program>_log.txt": where start-up errors and other errors
// without a window to show them go.
QString GetProgramLogFile();
// Appends one stamped line to GetProgramLogFile(), or to stderr while there is
// no data folder. Never raises. Any thread (calls are serialised).
void AppendToProgramLog(const QString& text);

// The language folder AppDir + "Lang/" + LangDir + "/" (LangDir of the system
// settings; "En" before they exist or when the value is not a plain folder
// name) + fileName, or + LangFileName when fileName is empty.
QString GetLangFileName(const QString& fileName);
// The language folder's "help.chm" (its pages are HTML files beside it).
QString GetHelpFileName();

// Letters, digits, "_" and "-" only, not empty: a value that may become a
// folder name.
bool IsSafeFolderWord(const QString& s);
