#pragma once

// Spotrela's settings: one settings object (TSpotrelaIni) with every key and
// the ad list, stored as a component stream ("spotrela.ini" for the default
// profile, "Profile/Spotrela/<name>.adsprofile" for the others), Spotrela's
// own data folder, the profile names and paths, the player's message target
// and the single-instance lock.
//
// Data folder (InitDataFolder): UID of section [Settings] of the program
// folder's "uid.ini"; with one (letters, digits, "_" and "-" only, as the
// Foundation's rule accepts) it is <XDG data home>/Sonvero/Sonvero_<UID>/,
// created when missing; without one (or with a rejected one) it is the
// program folder. Unlike the Foundation's rule it never takes the all-users
// folder. The settings, the profiles, the instance lock, the export lock, the
// remote export's temporary files and the default work folder live here;
// the export log, the track-list cache and log and the work folders of new
// profiles live in the Foundation's data folder (UsrDir).
//
// Profile names become file names. ".", "..", names with a "/", "\" or a
// control character, and names that are empty once blanks and the
// characters " * / : < > ? \ | are stripped are refused (IsValidProfileName;
// GetProfileFileName gives "" for them), so no name can reach outside the
// profile folder or stand for the default profile by accident.
//
// The password of the remote export is a secret key (Common/com_secrets.h):
// the file holds it protected; an older file's clear value is read and
// written back protected on the next save.
//
// Single-instance lock: a QLockFile "~tmp_ad" in the data folder (a lock of
// a process that died is taken over; the file's existence proves nothing).
// When another instance holds it, the first published message target of
// class "TAdsMainFrm" whose process runs this same executable gets 0x82C4
// posted through the message layer.
//
// Thread rules: the globals are set on the main thread at start-up and read
// afterwards. The settings object has no lock: the main thread owns it; an
// export reads it while nothing else writes it.

#include "Common/com_lists.h"
#include "Common/com_settingsfile.h"
#include "Common/com_streamtypes.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_types.h"
#include "spotrela/core/ad_adtrack.h"

#include <QList>
#include <QString>
#include <QStringList>

class TSpotrelaIni : public QObject {
    Q_OBJECT
    Q_CLASSINFO("kind:ColorFontChecked", "color")
    Q_CLASSINFO("kind:ColorFontUnchecked", "color")
    Q_CLASSINFO("kind:ColorChecked", "color")
    Q_CLASSINFO("kind:ColorUnchecked", "color")
    Q_CLASSINFO("kind:RemotePassword", "secret")

    Q_PROPERTY(int Version MEMBER Version)
    Q_PROPERTY(QString ProfileReportName MEMBER ProfileReportName)
    Q_PROPERTY(QString InstanceName MEMBER InstanceName)
    Q_PROPERTY(QString SHours MEMBER SHours)
    Q_PROPERTY(QString SMinutes MEMBER SMinutes)
    Q_PROPERTY(int Second MEMBER Second)
    Q_PROPERTY(QStringList Ads MEMBER Ads)
    Q_PROPERTY(TAdTracks* AdTracks READ GetAdTracks)
    Q_PROPERTY(QString WorkFolder MEMBER WorkFolder)
    Q_PROPERTY(bool FirstRun MEMBER FirstRun)
    Q_PROPERTY(bool GenerateEmpty MEMBER GenerateEmpty)
    Q_PROPERTY(bool PackIntoContainer MEMBER PackIntoContainer)
    Q_PROPERTY(QString ContainerName MEMBER ContainerName)
    Q_PROPERTY(int SortColumn MEMBER SortColumn)
    Q_PROPERTY(int SortDirection MEMBER SortDirection)
    Q_PROPERTY(QStringList MinimizedGroups READ GetMinimizedGroups WRITE SetMinimizedGroups)
    Q_PROPERTY(int ColorFontChecked MEMBER ColorFontChecked)
    Q_PROPERTY(int ColorFontUnchecked MEMBER ColorFontUnchecked)
    Q_PROPERTY(int ColorChecked MEMBER ColorChecked)
    Q_PROPERTY(int ColorUnchecked MEMBER ColorUnchecked)
    Q_PROPERTY(QString CustomColors MEMBER CustomColors)
    Q_PROPERTY(bool EvImmediately MEMBER EvImmediately)
    Q_PROPERTY(bool EvQueue MEMBER EvQueue)
    Q_PROPERTY(bool EvDelPrev MEMBER EvDelPrev)
    Q_PROPERTY(bool EvClearMainPlaylist MEMBER EvClearMainPlaylist)
    Q_PROPERTY(bool EvAddToPlaylistEnd MEMBER EvAddToPlaylistEnd)
    Q_PROPERTY(bool EvShuffle MEMBER EvShuffle)
    Q_PROPERTY(bool EvDoNotDel MEMBER EvDoNotDel)
    Q_PROPERTY(bool EvOverlay MEMBER EvOverlay)
    Q_PROPERTY(bool EvOverrideRelay MEMBER EvOverrideRelay)
    Q_PROPERTY(bool EvPause MEMBER EvPause)
    Q_PROPERTY(int EvMusicLev MEMBER EvMusicLev)
    Q_PROPERTY(bool EvIsDTMF MEMBER EvIsDTMF)
    Q_PROPERTY(QString EvDTMFString MEMBER EvDTMFString)
    Q_PROPERTY(bool EvIsExitDTMF MEMBER EvIsExitDTMF)
    Q_PROPERTY(bool EvDTMFOnly MEMBER EvDTMFOnly)
    Q_PROPERTY(QString EvDTMFExitString MEMBER EvDTMFExitString)
    Q_PROPERTY(int EvFontColor MEMBER EvFontColor)
    Q_PROPERTY(int EvBackColor MEMBER EvBackColor)
    Q_PROPERTY(QString EvGroup MEMBER EvGroup)
    Q_PROPERTY(bool EvDoNotRunIfStopped MEMBER EvDoNotRunIfStopped)
    Q_PROPERTY(bool EvMaxTimeWaitOn MEMBER EvMaxTimeWaitOn)
    Q_PROPERTY(int EvMaxTimeWaitSec MEMBER EvMaxTimeWaitSec)
    Q_PROPERTY(int EvMaxTimeWaitAction MEMBER EvMaxTimeWaitAction)
    Q_PROPERTY(bool EvUseFillers MEMBER EvUseFillers)
    Q_PROPERTY(QString EvFillersSource MEMBER EvFillersSource)
    Q_PROPERTY(int EvFillerMaxAmount MEMBER EvFillerMaxAmount)
    Q_PROPERTY(bool EvFillersRecurse MEMBER EvFillersRecurse)
    Q_PROPERTY(bool EvFillerAllowMax MEMBER EvFillerAllowMax)
    Q_PROPERTY(bool EvStartEarlier MEMBER EvStartEarlier)
    Q_PROPERTY(int WarnBlockSec MEMBER WarnBlockSec)
    Q_PROPERTY(int WarnAdsCnt MEMBER WarnAdsCnt)
    Q_PROPERTY(int PlaylistFormat MEMBER PlaylistFormat)
    Q_PROPERTY(QString Style MEMBER Style)
    Q_PROPERTY(QString FileNameTemplate MEMBER FileNameTemplate)
    Q_PROPERTY(QString BlockIntro MEMBER BlockIntro)
    Q_PROPERTY(QString BlockOutro MEMBER BlockOutro)
    Q_PROPERTY(bool BlockOutroProcessTL MEMBER BlockOutroProcessTL)
    Q_PROPERTY(bool BlockIntroProcessTL MEMBER BlockIntroProcessTL)
    Q_PROPERTY(bool EmptyIntro MEMBER EmptyIntro)
    Q_PROPERTY(bool EmptyOutro MEMBER EmptyOutro)
    Q_PROPERTY(bool EmptySweeper MEMBER EmptySweeper)
    Q_PROPERTY(bool ExtendedPriorityRange MEMBER ExtendedPriorityRange)
    Q_PROPERTY(bool ShowAdCountInCells MEMBER ShowAdCountInCells)
    Q_PROPERTY(int DesiredBlockLength MEMBER DesiredBlockLength)
    Q_PROPERTY(QString SweeperFolder MEMBER SweeperFolder)
    Q_PROPERTY(bool UseSweepers MEMBER UseSweepers)
    Q_PROPERTY(int SweeperSelection MEMBER SweeperSelection)
    Q_PROPERTY(int SweeperMargin MEMBER SweeperMargin)
    Q_PROPERTY(int MaxSweepers MEMBER MaxSweepers)
    Q_PROPERTY(bool SweeperUseGapKiller MEMBER SweeperUseGapKiller)
    Q_PROPERTY(bool UseSeparators MEMBER UseSeparators)
    Q_PROPERTY(QString SeparatorsFolder MEMBER SeparatorsFolder)
    Q_PROPERTY(int SeparatorProbability MEMBER SeparatorProbability)
    Q_PROPERTY(bool ExportEvents MEMBER ExportEvents)
    Q_PROPERTY(bool CreateUpdateEvent MEMBER CreateUpdateEvent)
    Q_PROPERTY(QString UpdateEventGroup MEMBER UpdateEventGroup)
    Q_PROPERTY(int UpdateEventPeriod MEMBER UpdateEventPeriod)
    Q_PROPERTY(bool Remote MEMBER Remote)
    Q_PROPERTY(QString RemoteAddress MEMBER RemoteAddress)
    Q_PROPERTY(int RemotePort MEMBER RemotePort)
    Q_PROPERTY(QString RemotePassword MEMBER RemotePassword)
    Q_PROPERTY(bool RemoteExportAudio MEMBER RemoteExportAudio)
    Q_PROPERTY(int State MEMBER State)
    Q_PROPERTY(int X MEMBER X)
    Q_PROPERTY(int Y MEMBER Y)
    Q_PROPERTY(int W MEMBER W)
    Q_PROPERTY(int H MEMBER H)
    Q_PROPERTY(int PrelistenVol MEMBER PrelistenVol)
    Q_PROPERTY(QString TypeList MEMBER TypeList)
    Q_PROPERTY(TMyColumns* ListCols READ GetListCols)
    Q_PROPERTY(bool ResolveTypeConflicts MEMBER ResolveTypeConflicts)
    Q_PROPERTY(int ResolveTypeConflictAlgo MEMBER ResolveTypeConflictAlgo)

public:
    // The defaults; WorkFolder needs SpotrelaDir to be set first.
    explicit TSpotrelaIni(QObject* parent = nullptr);
    ~TSpotrelaIni() override;

    // A stamp that moves with every change of the settings or their ads, so
    // that what is derived from them (the export's active ads) is made anew.
    // Stamps are unique in the process: an object made where a deleted one
    // was never has one of its stamps. Load and Assign move it; whoever
    // changes the settings or an ad in place calls NoteChanged.
    quint64 ChangeStamp() const { return FChangeStamp; }
    void NoteChanged();

    TAdTracks* GetAdTracks() const { return FAdTracks; }
    TMyColumns* GetListCols() const { return FListCols; }
    QStringList GetMinimizedGroups() const { return FMinimizedGroups; }
    // Kept sorted without regard to case, duplicates dropped.
    void SetMinimizedGroups(const QStringList& groups);

    // Reads FN with the shared settings loader (LoadSettingsFile of
    // Common/com_settingsfile.h): a missing or empty file is restored from
    // FN + ".bak"; a file that cannot be read or does not parse gives way to
    // its backup when that parses (a damaged file is kept as
    // "FN.damaged" first and replaced by the backup); otherwise the defaults
    // stay. Unknown keys are skipped. When values were applied, every ad
    // without PriorityUpdated gets Priority := ExpandPriority(Priority) and
    // PriorityUpdated.
    TSettingsReadResult Load(const QString& FN);
    // Load; false when FN exists but neither it nor its backup could be
    // applied (the object then holds the defaults).
    bool Read(const QString& FN);
    // Writes FN, then copies it to FN + ".bak". A failure shows
    // "Error saving: <message>" (caption "Error") and returns false.
    bool Save(const QString& FN);
    // Save in two halves: the text on the object's thread, the writing (any
    // thread) with the same checks and backup. WriteSaved shows no box: it
    // returns the box's text ("Error saving: <message>"), empty on success.
    QByteArray SaveText() const;
    static QString WriteSaved(const QString& FN, const QByteArray& AText);

    // Copies every number, Boolean and text setting but Version and
    // FirstRun, and the ads (one by one); not Ads, ListCols or
    // MinimizedGroups. The target's FirstRun becomes false.
    void Assign(const TSpotrelaIni* Source);

    // Whether hour Idx (0..23) / minute Idx (0..59) has blocks; Set writes
    // the flag. All four first reset the flag text to all "0" when its
    // length is not exactly 24 (60).
    bool GetHours(int Idx);
    bool GetMinutes(int Idx);
    void SetHours(int Idx, bool Value);
    void SetMinutes(int Idx, bool Value);
    // The active hours and minutes as decimal texts, ascending.
    void GetHoursAndMinutesList(QStringList& HC, QStringList& MC);
    // The same as numbers.
    void GetHoursAndMinutes(QList<int>& Hours, QList<int>& Minutes);

    int Version = 0;
    QString ProfileReportName;
    QString InstanceName;
    QString SHours;
    QString SMinutes;
    int Second = 0;
    QStringList Ads;
    QString WorkFolder;
    bool FirstRun = true;
    bool GenerateEmpty = false;
    bool PackIntoContainer = false;
    QString ContainerName;
    int SortColumn = -1;
    int SortDirection = 0;
    TColor ColorFontChecked = clWindowText;
    TColor ColorFontUnchecked = clGray;
    TColor ColorChecked = clWindow;
    TColor ColorUnchecked = clWindow;
    QString CustomColors;
    bool EvImmediately = false;
    bool EvQueue = false;
    bool EvDelPrev = false;
    bool EvClearMainPlaylist = false;
    bool EvAddToPlaylistEnd = false;
    bool EvShuffle = false;
    bool EvDoNotDel = false;
    bool EvOverlay = false;
    bool EvOverrideRelay = false;
    bool EvPause = false;
    int EvMusicLev = 0;
    bool EvIsDTMF = false;
    QString EvDTMFString;
    bool EvIsExitDTMF = false;
    bool EvDTMFOnly = false;
    QString EvDTMFExitString;
    int EvFontColor = clWindowText;
    int EvBackColor = clWindow;
    QString EvGroup;
    bool EvDoNotRunIfStopped = false;
    bool EvMaxTimeWaitOn = false;
    int EvMaxTimeWaitSec = 0;
    int EvMaxTimeWaitAction = 0;
    bool EvUseFillers = false;
    QString EvFillersSource;
    int EvFillerMaxAmount = 120;
    bool EvFillersRecurse = true;
    bool EvFillerAllowMax = false;
    bool EvStartEarlier = false;
    int WarnBlockSec = 0;
    int WarnAdsCnt = 0;
    int PlaylistFormat = 1; // 0 ".m3u" in the ANSI code page, 1 ".m3u8" in UTF-8
    QString Style = QStringLiteral("Windows");
    QString FileNameTemplate = QStringLiteral("%n %d_%h-%m");
    QString BlockIntro;
    QString BlockOutro;
    bool BlockOutroProcessTL = false;
    bool BlockIntroProcessTL = false;
    bool EmptyIntro = false;
    bool EmptyOutro = false;
    bool EmptySweeper = false;
    bool ExtendedPriorityRange = false;
    bool ShowAdCountInCells = true;
    int DesiredBlockLength = 0; // seconds
    QString SweeperFolder;
    bool UseSweepers = false;
    int SweeperSelection = 0; // 0 best matching set, 1 one random sweeper
    int SweeperMargin = 2000; // ms
    int MaxSweepers = 2;
    bool SweeperUseGapKiller = false;
    bool UseSeparators = false;
    QString SeparatorsFolder;
    int SeparatorProbability = 100;
    bool ExportEvents = false;
    bool CreateUpdateEvent = false;
    QString UpdateEventGroup;
    int UpdateEventPeriod = 0; // minutes
    bool Remote = false;
    QString RemoteAddress;
    int RemotePort = 9000;
    QString RemotePassword; // clear in memory, protected in the file
    bool RemoteExportAudio = true;
    int State = -1;
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
    int PrelistenVol = 100;
    QString TypeList;
    bool ResolveTypeConflicts = true;
    int ResolveTypeConflictAlgo = 0; // 1 greedy, any other value the search

private:
    quint64 FChangeStamp;
    TAdTracks* FAdTracks;  // owned (child)
    TMyColumns* FListCols; // owned (child)
    QStringList FMinimizedGroups;
};

// ---- Globals ----

// The settings object of the current profile (null before start-up).
extern TSpotrelaIni* SpotrelaIni;
// Spotrela's data folder, with a trailing "/".
extern QString SpotrelaDir;
// The profile file extension.
extern const QString ProfileExt; // "adsprofile"
// The player's message target from "-player=" (0: none; every message then
// goes nowhere).
extern HWND PlayerWnd;

// SpotrelaDir from AppDir by the rule above.
void InitDataFolder();
// InitDataFolder, then a fresh global settings object with its defaults
// (not read). Main thread, after the Foundation's InitSettings.
void InitSpotrelaSettings();
// Frees the global settings object; releases the instance lock.
void DoneSpotrelaSettings();

QString GetSettingsFileName();                 // SpotrelaDir + "spotrela.ini"
QString GetProfileFolder();                    // SpotrelaDir + "Profile/Spotrela/"
// The profile folder + Name + ".adsprofile"; "" for a refused name.
QString GetProfileFileName(const QString& Name);
bool IsValidProfileName(const QString& Name);

// The current profile name; empty = the default profile.
void SetCurrentProfile(const QString& Name);
QString CurrentProfileName();
// The current name is empty or the main settings file's path (compared
// without case).
bool IsDefaultProfile();
// The main settings file for the default profile, else the profile's file
// ("" for a refused name).
QString GetCurrentSettingsFileName();

// ---- Single-instance lock ----

// Posted to the running instance's main window (both parameters 0): come to
// the front.
constexpr quint32 WM_ADS_ACTIVATE = 0x82C4;

// How long a second start waits for the first one's window.
constexpr int kInstanceWindowWaitMs = 10000;

// True when another instance holds the lock and this one must end; that
// instance was asked to come to the front (0x82C4), or a box said it could
// not be. A holder that has no window yet (it was started at the same
// moment) is waited for up to AWaitForWindowMs; the box is shown only when
// no window comes by then, and a holder that ends meanwhile leaves the lock
// to this start (false). A lock file that cannot be created shows "Unable
// to create the temp file." (caption "Spotrela") and gives false: the
// program runs without the lock.
bool AcquireInstanceLock(int AWaitForWindowMs = kInstanceWindowWaitMs);
// Releases the lock (the file goes with it).
void ReleaseInstanceLock();
// The message target of the instance that holds the lock: the first
// published target of class "TAdsMainFrm" in another process that runs this
// executable; 0 when there is none.
HWND FindPreviousInstance();
