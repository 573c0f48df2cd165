#pragma once

// A profile: one named working configuration of the suite's player (fonts,
// colours, window layout, playlist tabs and column layouts, cart panels, hot
// keys, automatic jingles) and, above all, the file types that decide how
// tracks mix, fade and are skipped. A profile is a ".prf" file of the data
// folder's "Profile" folder, one component stream (Common/com_settingsfile.h).
//
// Three layers: TProfileSettings (what the audio engine reads), TProfile
// (everything else, reading and saving) and TProfileStd (jingles and time
// stretch), the class the programs create. The shared code reaches the
// current one through Profile (Common/com_settings.h).
//
// Colours are 0x00BBGGRR (Utils/nv_colors.h); clNone (0x1FFFFFFF) is the
// "no own colour" marker that the files hold for unset colours.
//
// Fonts are stored with the DPI they were saved at (SavedDPI); creation,
// every read and every save rescale them to the monitor's DPI
// (ScaleProfileFonts), so a profile written at one DPI opens with the same
// visual size at another.
//
// Thread rules: created, read and saved on the main thread; afterwards the
// plain fields are read from any thread without a lock.

#include "Common/com_lists.h"
#include "Common/com_streamtypes.h"

#include <QSize>
#include <QStringList>

#include <functional>

// ---------------------------------------------------------------------------
// File types

// A file type: a category of tracks with its mix, fade and skip rules. Item 0
// of a profile's list is the reserve type, item 1 the general type (tracks
// that match no other type); identifiers are searched from index 2 on.
class TPlFileType : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:Color", "color")
    Q_CLASSINFO("kind:BackColor", "color")
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QString Id MEMBER Id)
    Q_PROPERTY(int Color MEMBER Color)
    Q_PROPERTY(int BackColor MEMBER BackColor)
    Q_PROPERTY(int Amp MEMBER Amp)
    Q_PROPERTY(float Mix MEMBER Mix)
    Q_PROPERTY(float FadeOut MEMBER FadeOut)
    Q_PROPERTY(float FadeIn MEMBER FadeIn)
    Q_PROPERTY(bool IsMix MEMBER IsMix)
    Q_PROPERTY(bool IsFadeOut MEMBER IsFadeOut)
    Q_PROPERTY(bool IsFadeIn MEMBER IsFadeIn)
    Q_PROPERTY(bool DoNotSendTitle MEMBER DoNotSendTitle)
    Q_PROPERTY(bool IncludeInReport MEMBER IncludeInReport)
    Q_PROPERTY(bool MixPointDetect MEMBER MixPointDetect)
    Q_PROPERTY(double MixPointThreshold MEMBER MixPointThreshold)
    Q_PROPERTY(bool StartFadeoutOnMix MEMBER StartFadeoutOnMix)
    Q_PROPERTY(bool DoNotMix MEMBER DoNotMix)
    Q_PROPERTY(float OverrideMix MEMBER OverrideMix)
    Q_PROPERTY(bool CustomTitleFormat MEMBER CustomTitleFormat)
    Q_PROPERTY(QString CustomTitleFormatStr MEMBER CustomTitleFormatStr)
    Q_PROPERTY(bool VoiceTrack MEMBER VoiceTrack)
    Q_PROPERTY(bool MusicTrack MEMBER MusicTrack)
    Q_PROPERTY(bool UseBed MEMBER UseBed)
    Q_PROPERTY(QString BedFilename MEMBER BedFilename)
    Q_PROPERTY(int BedLevel MEMBER BedLevel)
    Q_PROPERTY(bool SkipAfterScheduled MEMBER SkipAfterScheduled)
    Q_PROPERTY(bool SkipAfterFileTypes MEMBER SkipAfterFileTypes)
    Q_PROPERTY(QStringList SkipFTList MEMBER SkipFTList)
    Q_PROPERTY(bool SkipBeforeFileTypes MEMBER SkipBeforeFileTypes)
    Q_PROPERTY(QStringList SkipBeforeFTList MEMBER SkipBeforeFTList)
    Q_PROPERTY(bool DoNotUpdatePlaycount MEMBER DoNotUpdatePlaycount)
    Q_PROPERTY(int IdentSearch MEMBER IdentSearch)
    Q_PROPERTY(QString FileTypeFolders MEMBER FileTypeFolders)
    Q_PROPERTY(bool NoDSP MEMBER NoDSP)
    Q_PROPERTY(bool SetArtwork MEMBER SetArtwork)
    Q_PROPERTY(QString SetArtworkFN MEMBER SetArtworkFN)

public:
    using TCollectionItem::TCollectionItem;

    // Copies the mix, fade, title, bed and skip-after rules (Amp, Mix,
    // FadeOut, FadeIn, IsMix, IsFadeOut, IsFadeIn, DoNotSendTitle,
    // IncludeInReport, MixPointDetect, StartFadeoutOnMix, DoNotMix,
    // OverrideMix, CustomTitleFormat, CustomTitleFormatStr, VoiceTrack,
    // MusicTrack, UseBed, BedFilename, BedLevel, SkipAfterScheduled,
    // SkipAfterFileTypes, SkipFTList, IdentSearch, FileTypeFolders). dest
    // keeps its Name, Id, colours, MixPointThreshold, skip-before rule,
    // DoNotUpdatePlaycount, NoDSP and artwork settings.
    void AssignTo(TPlFileType* dest) const;

    QString Name; // shown name
    QString Id;   // identifier
    TColor Color = clNone;     // text colour of entries of this type
    TColor BackColor = clNone; // their background
    int Amp = 0;
    // Seconds; used when IsMix, IsFadeOut, IsFadeIn are on.
    float Mix = 0;
    float FadeOut = 0;
    float FadeIn = 0;
    bool IsMix = false;
    bool IsFadeOut = false;
    bool IsFadeIn = false;
    bool DoNotSendTitle = false;
    bool IncludeInReport = true;
    bool MixPointDetect = false;
    double MixPointThreshold = 0.19952623149688797; // -14 dB as amplitude
    bool StartFadeoutOnMix = false;
    bool DoNotMix = false;
    float OverrideMix = 0;
    bool CustomTitleFormat = false;
    QString CustomTitleFormatStr;
    bool VoiceTrack = false;
    bool MusicTrack = false;
    bool UseBed = false;
    QString BedFilename;
    int BedLevel = 0;
    bool SkipAfterScheduled = false;
    bool SkipAfterFileTypes = false;
    QStringList SkipFTList; // identifiers, compared without regard to case
    bool SkipBeforeFileTypes = false;
    QStringList SkipBeforeFTList; // identifiers, compared without regard to case
    bool DoNotUpdatePlaycount = false;
    int IdentSearch = 0;
    QString FileTypeFolders;
    bool NoDSP = false;
    bool SetArtwork = false;
    QString SetArtworkFN;
};

class TFileTypesArray : public TItemCollection<TPlFileType> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // value's AssignTo rules go to the item at index.
    void SetItem(int index, const TPlFileType* value);
};

// ---------------------------------------------------------------------------
// Profile layers

class TProfileSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool DoNotCrossfadeShortTracks MEMBER DoNotCrossfadeShortTracks)
    Q_PROPERTY(int ShortTrackDuration MEMBER ShortTrackDuration)
    Q_PROPERTY(bool CutSilence MEMBER CutSilence)
    Q_PROPERTY(bool HideStreamURL READ GetHideStreamURL WRITE SetHideStreamURL)
    Q_PROPERTY(bool IncludeStreamNameInTitle MEMBER IncludeStreamNameInTitle)
    Q_PROPERTY(bool AutoRemoveStop MEMBER AutoRemoveStop)
    Q_PROPERTY(bool Break1 MEMBER Break1)

public:
    explicit TProfileSettings(QObject* parent = nullptr);
    ~TProfileSettings() override;

    bool GetHideStreamURL() const { return FHideStreamURL; }
    void SetHideStreamURL(bool value) { FHideStreamURL = value; }

    bool DoNotCrossfadeShortTracks = false;
    int ShortTrackDuration = 45; // seconds
    bool CutSilence = true;
    bool IncludeStreamNameInTitle = false;
    bool AutoRemoveStop = false;
    bool Break1 = false;

private:
    bool FHideStreamURL = true;
};

// The screen size a new profile sizes its main window from (FormWidth,
// FormHeight). Core has no screens: the default answers an empty size, which
// gives the minimum 800 x 700; the window target installs one over the
// primary screen (InstallProfileScreenSize in Common/forms/com_formstyle.h).
// Main thread only.
using TScreenSizeFunc = std::function<QSize()>;
void SetProfileScreenSize(TScreenSizeFunc func);
QSize ProfileScreenSize();

class TProfile : public TProfileSettings {
    Q_OBJECT
    // The player writes this file; the shared writer refuses it.
    Q_CLASSINFO("fileOwner", "player")
    Q_CLASSINFO("default:ScheduleShowFilters", "False")
    Q_CLASSINFO("default:ScheduleFilterEnabledEvents", "False")
    Q_CLASSINFO("kind:PlayingBg", "color")
    Q_CLASSINFO("kind:PlayedBg", "color")
    Q_CLASSINFO("kind:PlaylistBg", "color")
    Q_CLASSINFO("kind:ClockFontColor", "color")
    Q_CLASSINFO("kind:HourFontColor", "color")
    Q_CLASSINFO("kind:WindowColor", "color")
    Q_CLASSINFO("kind:SplitterColor", "color")
    Q_CLASSINFO("kind:FrameColor", "color")
    Q_CLASSINFO("kind:PrevTrackColor", "color")
    Q_CLASSINFO("kind:CurTrackColor", "color")
    Q_CLASSINFO("kind:NextTrackColor", "color")
    Q_CLASSINFO("kind:TabsColor", "color")
    Q_CLASSINFO("kind:TabsActivePlaylistColor", "color")
    Q_CLASSINFO("kind:ListsColor", "color")
    Q_CLASSINFO("kind:NPWFColor", "color")
    Q_CLASSINFO("kind:NPSpectrumColor", "color")
    Q_CLASSINFO("kind:NPPlayedFillColor", "color")
    Q_CLASSINFO("kind:NPPlayedPosColor", "color")
    Q_CLASSINFO("kind:SelectionColor", "color")
    Q_CLASSINFO("kind:SelectionColorLists", "color")
    Q_PROPERTY(TCartPanelSet* CartPanelSet READ GetCartPanelSet)
    Q_PROPERTY(TCartPanelSet* CartPanelSetZ2 READ GetCartPanelSetZ2)
    Q_PROPERTY(TCartPanelSet* CartPanelSetZ3 READ GetCartPanelSetZ3)
    Q_PROPERTY(TCartPanelSet* CartPanelSetZD READ GetCartPanelSetZD)
    Q_PROPERTY(TCartPanelSet* CartPanelSetZL READ GetCartPanelSetZL)
    Q_PROPERTY(QString ExplorerPath MEMBER ExplorerPath)
    Q_PROPERTY(bool ShowQuickAccessFolders MEMBER ShowQuickAccessFolders)
    Q_PROPERTY(QStringList QuickAccessFolders MEMBER QuickAccessFolders)
    Q_PROPERTY(TFontSetting MainFont MEMBER MainFont)
    Q_PROPERTY(TFontSetting PlayingFont MEMBER PlayingFont)
    Q_PROPERTY(int PlayingBg MEMBER PlayingBg)
    Q_PROPERTY(TFontSetting PlayedFont MEMBER PlayedFont)
    Q_PROPERTY(int PlayedBg MEMBER PlayedBg)
    Q_PROPERTY(bool PlayedPriorityFT MEMBER PlayedPriorityFT)
    Q_PROPERTY(TFontSetting NotesFont MEMBER NotesFont)
    Q_PROPERTY(TFontSetting WindowFont MEMBER WindowFont)
    Q_PROPERTY(TFontSetting CountersFont MEMBER CountersFont)
    Q_PROPERTY(TFontSetting AuxFont MEMBER AuxFont)
    Q_PROPERTY(int Gain MEMBER Gain)
    Q_PROPERTY(QString CrossfadeLastPreset MEMBER CrossfadeLastPreset)
    Q_PROPERTY(QString AdditionalFX MEMBER AdditionalFX)
    Q_PROPERTY(bool QOn MEMBER QOn)
    Q_PROPERTY(int QInterval MEMBER QInterval)
    Q_PROPERTY(int QAction MEMBER QAction)
    Q_PROPERTY(QString QList READ GetQList WRITE SetQList)
    Q_PROPERTY(bool QLoadAuxWhenEmpty MEMBER QLoadAuxWhenEmpty)
    Q_PROPERTY(double QThreshold MEMBER QThreshold)
    Q_PROPERTY(bool QShuffleAux MEMBER QShuffleAux)
    Q_PROPERTY(TMyColumns* Col_Master READ GetCol_Master)
    Q_PROPERTY(TMyColumns* Col_Schedule READ GetCol_Schedule)
    Q_PROPERTY(TMyColumns* Col_FindResult READ GetCol_FindResult)
    Q_PROPERTY(TMyColumns* Col_Explorer READ GetCol_Explorer)
    Q_PROPERTY(TMyColumns* Col_Report READ GetCol_Report)
    Q_PROPERTY(TPlaylistTabs* PlaylistTabs READ GetPlaylistTabs)
    Q_PROPERTY(int LastPlaylistTabIndex MEMBER LastPlaylistTabIndex)
    Q_PROPERTY(QString BrowserHistory MEMBER BrowserHistory)
    Q_PROPERTY(TPlaylistTabs* Zone2Tabs READ GetZone2Tabs)
    Q_PROPERTY(int Zone2TabIndex MEMBER Zone2TabIndex)
    Q_PROPERTY(TPlaylistTabs* Zone3Tabs READ GetZone3Tabs)
    Q_PROPERTY(int Zone3TabIndex MEMBER Zone3TabIndex)
    Q_PROPERTY(TPlaylistTabs* ZoneDTabs READ GetZoneDTabs)
    Q_PROPERTY(int ZoneDTabIndex MEMBER ZoneDTabIndex)
    Q_PROPERTY(TPlaylistTabs* ZoneLTabs READ GetZoneLTabs)
    Q_PROPERTY(TIntegerArr* HotKeys READ GetHotKeys)
    Q_PROPERTY(TIntegerArr* HotKeysGlobal READ GetHotKeysGlobal)
    Q_PROPERTY(bool Taskbar_btn MEMBER Taskbar_btn)
    Q_PROPERTY(bool AutoAmpUsePrescan MEMBER AutoAmpUsePrescan)
    Q_PROPERTY(bool VisOn MEMBER VisOn)
    Q_PROPERTY(bool CenterList MEMBER CenterList)
    Q_PROPERTY(bool ShowCurrentTrackInTI MEMBER ShowCurrentTrackInTI)
    Q_PROPERTY(bool SelectionFollowsPlayback MEMBER SelectionFollowsPlayback)
    Q_PROPERTY(bool NotesReadTag MEMBER NotesReadTag)
    Q_PROPERTY(bool DisableRptOnNext MEMBER DisableRptOnNext)
    Q_PROPERTY(int MuteLevel MEMBER MuteLevel)
    Q_PROPERTY(int CloseBtn MEMBER CloseBtn)
    Q_PROPERTY(bool AllowSort MEMBER AllowSort)
    Q_PROPERTY(bool AllowScheduleSort MEMBER AllowScheduleSort)
    Q_PROPERTY(int ScheduleSortColumn MEMBER ScheduleSortColumn)
    Q_PROPERTY(int ScheduleSortDirection MEMBER ScheduleSortDirection)
    Q_PROPERTY(int RearVolume MEMBER RearVolume)
    Q_PROPERTY(int RearNextSec MEMBER RearNextSec)
    Q_PROPERTY(bool CanChangeTrackPos MEMBER CanChangeTrackPos)
    Q_PROPERTY(int PlaylistBg MEMBER PlaylistBg)
    Q_PROPERTY(int ClockFontColor MEMBER ClockFontColor)
    Q_PROPERTY(int HourFontColor MEMBER HourFontColor)
    Q_PROPERTY(int WindowColor MEMBER WindowColor)
    Q_PROPERTY(int SplitterColor MEMBER SplitterColor)
    Q_PROPERTY(bool btnShuffle MEMBER btnShuffle)
    Q_PROPERTY(bool btnRepeat MEMBER btnRepeat)
    Q_PROPERTY(bool btnBreak MEMBER btnBreak)
    Q_PROPERTY(bool btnRepeatList MEMBER btnRepeatList)
    Q_PROPERTY(bool btnManual MEMBER btnManual)
    Q_PROPERTY(bool btnSchedulerOn MEMBER btnSchedulerOn)
    Q_PROPERTY(bool AllowPrelistenMutePlaylist MEMBER AllowPrelistenMutePlaylist)
    Q_PROPERTY(bool ctrVolume MEMBER ctrVolume)
    Q_PROPERTY(bool AutoSavePrf MEMBER AutoSavePrf)
    Q_PROPERTY(int Volume MEMBER Volume)
    Q_PROPERTY(bool MutePressed MEMBER MutePressed)
    Q_PROPERTY(int FormWidth MEMBER FormWidth)
    Q_PROPERTY(int FormHeight MEMBER FormHeight)
    Q_PROPERTY(int FormTop MEMBER FormTop)
    Q_PROPERTY(int FormLeft MEMBER FormLeft)
    Q_PROPERTY(bool FormFullScreen MEMBER FormFullScreen)
    Q_PROPERTY(double NPPanelProp0 MEMBER NPPanelProp0)
    Q_PROPERTY(double NPPanelProp1 MEMBER NPPanelProp1)
    Q_PROPERTY(bool btRepeat MEMBER btRepeat)
    Q_PROPERTY(bool btBreak MEMBER btBreak)
    Q_PROPERTY(bool btShuffle MEMBER btShuffle)
    Q_PROPERTY(bool btRepeatList MEMBER btRepeatList)
    Q_PROPERTY(int ScheduleFadeTime MEMBER ScheduleFadeTime)
    Q_PROPERTY(int OverlayFadeIn MEMBER OverlayFadeIn)
    Q_PROPERTY(int OverlayFadeOut MEMBER OverlayFadeOut)
    Q_PROPERTY(int MuteFadeTime MEMBER MuteFadeTime)
    Q_PROPERTY(bool ForceClock24h MEMBER ForceClock24h)
    Q_PROPERTY(int MainWindowInfo MEMBER MainWindowInfo)
    Q_PROPERTY(int WeatherUnit MEMBER WeatherUnit)
    Q_PROPERTY(int LastSearchIndex MEMBER LastSearchIndex)
    Q_PROPERTY(int LastSearchDirection MEMBER LastSearchDirection)
    Q_PROPERTY(int LastSearchBaseId MEMBER LastSearchBaseId)
    Q_PROPERTY(bool SearchReadAddInfo MEMBER SearchReadAddInfo)
    Q_PROPERTY(QString SearchFolder MEMBER SearchFolder)
    Q_PROPERTY(int ScheduleAnnounceTime MEMBER ScheduleAnnounceTime)
    Q_PROPERTY(int ScheduleFlashInterval MEMBER ScheduleFlashInterval)
    Q_PROPERTY(int PanningPos MEMBER PanningPos)
    Q_PROPERTY(bool ShowLeftTab MEMBER ShowLeftTab)
    Q_PROPERTY(bool ShowCenterPanel MEMBER ShowCenterPanel)
    Q_PROPERTY(bool ShowInformation MEMBER ShowInformation)
    Q_PROPERTY(bool MicPushToTalk MEMBER MicPushToTalk)
    Q_PROPERTY(QString LastTimeFolder MEMBER LastTimeFolder)
    Q_PROPERTY(int PlaylistItemSpacing MEMBER PlaylistItemSpacing)
    Q_PROPERTY(int SchedulerItemSpacing MEMBER SchedulerItemSpacing)
    Q_PROPERTY(int SearchItemSpacing MEMBER SearchItemSpacing)
    Q_PROPERTY(QString PlaybackButtonStyle MEMBER PlaybackButtonStyle)
    Q_PROPERTY(QString WindowStyle MEMBER WindowStyle)
    Q_PROPERTY(bool RememberPlaylistFilenames MEMBER RememberPlaylistFilenames)
    Q_PROPERTY(QString CartWallSaveDir READ StoredCartWallSaveDir WRITE SetCartWallSaveDir)
    Q_PROPERTY(int LeftTabIdx MEMBER LeftTabIdx)
    Q_PROPERTY(int FrameColor MEMBER FrameColor)
    Q_PROPERTY(int LevelMeterMax MEMBER LevelMeterMax)
    Q_PROPERTY(bool LevelMeterRMS MEMBER LevelMeterRMS)
    Q_PROPERTY(int PrevTrackColor MEMBER PrevTrackColor)
    Q_PROPERTY(int CurTrackColor MEMBER CurTrackColor)
    Q_PROPERTY(int NextTrackColor MEMBER NextTrackColor)
    Q_PROPERTY(TFontSetting PrevTrackFont MEMBER PrevTrackFont)
    Q_PROPERTY(TFontSetting CurTrackFont MEMBER CurTrackFont)
    Q_PROPERTY(TFontSetting NextTrackFont MEMBER NextTrackFont)
    Q_PROPERTY(bool PlaylistGrid MEMBER PlaylistGrid)
    Q_PROPERTY(bool PlaylistGridHorz MEMBER PlaylistGridHorz)
    Q_PROPERTY(bool ContinuousStartTime MEMBER ContinuousStartTime)
    Q_PROPERTY(TFontSetting CartWallFont MEMBER CartWallFont)
    Q_PROPERTY(int IconScalePercent MEMBER IconScalePercent)
    Q_PROPERTY(int PlaylistIconScalePercent MEMBER PlaylistIconScalePercent)
    Q_PROPERTY(bool NextTrackAfterMicOff MEMBER NextTrackAfterMicOff)
    Q_PROPERTY(int NowPlayingBarTrackTitle MEMBER NowPlayingBarTrackTitle)
    Q_PROPERTY(bool EncoderStatsIndividualEncodersChart MEMBER EncoderStatsIndividualEncodersChart)
    Q_PROPERTY(bool VUMeterNearPlaylist MEMBER VUMeterNearPlaylist)
    Q_PROPERTY(bool EOIsFilterName MEMBER EOIsFilterName)
    Q_PROPERTY(QString EOFilterName MEMBER EOFilterName)
    Q_PROPERTY(bool EOIsFilterAction MEMBER EOIsFilterAction)
    Q_PROPERTY(QString EOFilterAction MEMBER EOFilterAction)
    Q_PROPERTY(int EOFilterGroupsType MEMBER EOFilterGroupsType)
    Q_PROPERTY(QString EOFilterGroups MEMBER EOFilterGroups)
    Q_PROPERTY(bool MixdownCuesheet MEMBER MixdownCuesheet)
    Q_PROPERTY(bool MixdownCuesheetExcludeFT MEMBER MixdownCuesheetExcludeFT)
    Q_PROPERTY(QString MixdownCuesheetExcludeFTList MEMBER MixdownCuesheetExcludeFTList)
    Q_PROPERTY(int SecondaryFormScalePercent MEMBER SecondaryFormScalePercent)
    Q_PROPERTY(int MainLogFilter MEMBER MainLogFilter)
    Q_PROPERTY(int MainLogFileType MEMBER MainLogFileType)
    Q_PROPERTY(QString enc_command MEMBER enc_command)
    Q_PROPERTY(QString enc_outdir MEMBER enc_outdir)
    Q_PROPERTY(QString enc_ext MEMBER enc_ext)
    Q_PROPERTY(QString enc_prsname MEMBER enc_prsname)
    Q_PROPERTY(int enc_prsindex MEMBER enc_prsindex)
    Q_PROPERTY(bool enc_showparamwnd MEMBER enc_showparamwnd)
    Q_PROPERTY(TFileTypesArray* FileTypes READ GetFileTypes)
    Q_PROPERTY(QString UrlHistory MEMBER UrlHistory)
    Q_PROPERTY(QString TitleHistory MEMBER TitleHistory)
    Q_PROPERTY(bool ScheduleState MEMBER ScheduleState)
    Q_PROPERTY(bool SchedulerSuspended MEMBER SchedulerSuspended)
    Q_PROPERTY(bool SchedulerManual MEMBER SchedulerManual)
    Q_PROPERTY(int Sz_Width MEMBER Sz_Width)
    Q_PROPERTY(int Sz_Height MEMBER Sz_Height)
    Q_PROPERTY(int Sz_HeightM MEMBER Sz_HeightM)
    Q_PROPERTY(QString CustomLogoPath MEMBER CustomLogoPath)
    Q_PROPERTY(int FnPlaylistColType MEMBER FnPlaylistColType)
    Q_PROPERTY(QString PlaylistSavePath MEMBER PlaylistSavePath)
    Q_PROPERTY(QString SettingsBackupPath MEMBER SettingsBackupPath)
    Q_PROPERTY(QString TitleFormat MEMBER TitleFormat)
    Q_PROPERTY(bool ShowStatusBar MEMBER ShowStatusBar)
    Q_PROPERTY(bool ShowToolBar MEMBER ShowToolBar)
    Q_PROPERTY(bool ToolbarJingleButtons MEMBER ToolbarJingleButtons)
    Q_PROPERTY(bool ToolbarModuleButtons MEMBER ToolbarModuleButtons)
    Q_PROPERTY(bool ToolbarZoneButtons MEMBER ToolbarZoneButtons)
    Q_PROPERTY(bool ToolbarClipboardButtons MEMBER ToolbarClipboardButtons)
    Q_PROPERTY(bool ToolbarTrackInsButtons MEMBER ToolbarTrackInsButtons)
    Q_PROPERTY(int PlayButtonFunction MEMBER PlayButtonFunction)
    Q_PROPERTY(int PlaylistDoubleClickFunction MEMBER PlaylistDoubleClickFunction)
    Q_PROPERTY(int OtherListsDoubleClickFunction MEMBER OtherListsDoubleClickFunction)
    Q_PROPERTY(int WorkZones MEMBER WorkZones)
    Q_PROPERTY(bool WorkZoneD MEMBER WorkZoneD)
    Q_PROPERTY(int WorkZone2Size MEMBER WorkZone2Size)
    Q_PROPERTY(int WorkZone3Size MEMBER WorkZone3Size)
    Q_PROPERTY(bool ExplorerSearchBar MEMBER ExplorerSearchBar)
    Q_PROPERTY(int TabsColor MEMBER TabsColor)
    Q_PROPERTY(int TabsActivePlaylistColor MEMBER TabsActivePlaylistColor)
    Q_PROPERTY(int TabSize MEMBER TabSize)
    Q_PROPERTY(int ListsColor MEMBER ListsColor)
    Q_PROPERTY(int NPWFColor MEMBER NPWFColor)
    Q_PROPERTY(int NPSpectrumColor MEMBER NPSpectrumColor)
    Q_PROPERTY(int NPPlayedFillColor MEMBER NPPlayedFillColor)
    Q_PROPERTY(int NPPlayedPosColor MEMBER NPPlayedPosColor)
    Q_PROPERTY(bool NPHidePlayedFill MEMBER NPHidePlayedFill)
    Q_PROPERTY(bool NPTitleOnTop MEMBER NPTitleOnTop)
    Q_PROPERTY(QString CurrentStyleName MEMBER CurrentStyleName)
    Q_PROPERTY(int IconSetIdx MEMBER IconSetIdx)
    Q_PROPERTY(int PlaylistIconSet MEMBER PlaylistIconSet)
    Q_PROPERTY(int NowPlayingViewStyle MEMBER NowPlayingViewStyle)
    Q_PROPERTY(TAutoJingles* AutoJingles READ GetAutoJingles)
    Q_PROPERTY(bool AutoJinglesEnabled MEMBER AutoJinglesEnabled)
    Q_PROPERTY(int AutoJingleCheckOrder MEMBER AutoJingleCheckOrder)
    Q_PROPERTY(bool DoNotCrossfadeInManual MEMBER DoNotCrossfadeInManual)
    Q_PROPERTY(int StopFadeDuration MEMBER StopFadeDuration)
    Q_PROPERTY(int NextTrackFadeOut MEMBER NextTrackFadeOut)
    Q_PROPERTY(int CPPlaylistFadeOut MEMBER CPPlaylistFadeOut)
    Q_PROPERTY(int CPPlaylistFadeIn MEMBER CPPlaylistFadeIn)
    Q_PROPERTY(int CPFadeOut MEMBER CPFadeOut)
    Q_PROPERTY(int CPFadeIn MEMBER CPFadeIn)
    Q_PROPERTY(int CPPlaylistVol MEMBER CPPlaylistVol)
    Q_PROPERTY(bool CPGapKiller MEMBER CPGapKiller)
    Q_PROPERTY(int CPDelayStart MEMBER CPDelayStart)
    Q_PROPERTY(bool DoNotStartEventsWhenMicOn MEMBER DoNotStartEventsWhenMicOn)
    Q_PROPERTY(bool SendOverlayEventsTitlesWhenPaused MEMBER SendOverlayEventsTitlesWhenPaused)
    Q_PROPERTY(bool MuteMonitorWhenMicOn MEMBER MuteMonitorWhenMicOn)
    Q_PROPERTY(bool SkipNextRunChecked MEMBER SkipNextRunChecked)
    Q_PROPERTY(QString CartCustomColors MEMBER CartCustomColors)
    Q_PROPERTY(int FlashFinishingTrackMs MEMBER FlashFinishingTrackMs)
    Q_PROPERTY(int FlashFinishingExcludeMs MEMBER FlashFinishingExcludeMs)
    Q_PROPERTY(bool BeepBeforeTrackEnd MEMBER BeepBeforeTrackEnd)
    Q_PROPERTY(int BeepVolume MEMBER BeepVolume)
    Q_PROPERTY(QStringList AuxPlaylistHistory MEMBER AuxPlaylistHistory)
    Q_PROPERTY(QStringList PlaylistHistory MEMBER PlaylistHistory)
    Q_PROPERTY(int SelectionColor MEMBER SelectionColor)
    Q_PROPERTY(bool SelectionSystem MEMBER SelectionSystem)
    Q_PROPERTY(int SelectionColorLists MEMBER SelectionColorLists)
    Q_PROPERTY(bool SelectionSystemLists MEMBER SelectionSystemLists)
    Q_PROPERTY(bool DonotStartEventsWhenPaused MEMBER DonotStartEventsWhenPaused)
    Q_PROPERTY(bool DoNotStartEventsWhenPlaylistStopped MEMBER DoNotStartEventsWhenPlaylistStopped)
    Q_PROPERTY(bool ShowDuplicates MEMBER ShowDuplicates)
    Q_PROPERTY(bool ShowNonexistent MEMBER ShowNonexistent)
    Q_PROPERTY(QString TeaserLast MEMBER TeaserLast)
    Q_PROPERTY(bool ShowSchedulerGroups MEMBER ShowSchedulerGroups)
    Q_PROPERTY(bool ScheduleShowFilters MEMBER ScheduleShowFilters)
    Q_PROPERTY(bool ScheduleFilterEnabledEvents MEMBER ScheduleFilterEnabledEvents)
    Q_PROPERTY(QString ScheduleFilterDays MEMBER ScheduleFilterDays)
    Q_PROPERTY(QStringList ScheduleMinGroups READ GetScheduleMinGroups WRITE SetScheduleMinGroups)
    Q_PROPERTY(int StatPeriodIndex MEMBER StatPeriodIndex)
    Q_PROPERTY(int SavedDPI MEMBER SavedDPI)
    Q_PROPERTY(bool AutoCheckUpdates MEMBER AutoCheckUpdates)
    Q_PROPERTY(QStringList CustomColors MEMBER CustomColors)
    Q_PROPERTY(bool SyncManualWithBreak MEMBER SyncManualWithBreak)
public:
    // The defaults; fonts scaled to the monitor's DPI at the end. When the
    // system settings say FirstRun, the style "Flat" is applied
    // (ApplyStyleToProfile) and CurrentStyleName := "Flat".
    explicit TProfile(QObject* parent = nullptr);
    ~TProfile() override;

    // Loads the profile file fileName, the player's, which is never written
    // here; then ScaleProfileFonts, EnsureHotKeys and makes sure there are
    // at least two file types. A collection listed with items in the file
    // replaces the defaults, an empty one keeps them. A file that is empty,
    // cannot be read or does not parse gives way to its backup in memory
    // when that parses (ReadPlayersSettingsFile of
    // Common/com_settingsfile.h); false, silently, when neither gave values
    // (a missing file too).
    bool Read(const QString& fileName);

    // Appends the default types 4 to 10 (Time Announcement ... Hour Marker)
    // in order; with checkExists only those whose identifier FileTypeExists
    // does not find.
    void AddDefaultFileTypes(bool checkExists);
    // An item from index 2 on has the identifier id (case-insensitive).
    bool FileTypeExists(const QString& id) const;
    // The 11 fonts from SavedDPI to the monitor's DPI; SavedDPI := that DPI.
    void ScaleProfileFonts();
    // Appends hot keys until there are 18, each with its slot's default.
    void EnsureHotKeys();

    // The stored cart-wall folder (a stored "\..." path lies in the data
    // folder); when none is stored, the data folder's "Presets/Cart/", which
    // is created (with missing parents) on every such call.
    QString GetCartWallSaveDir() const;
    QString StoredCartWallSaveDir() const { return FCartWallSaveDir; }
    void SetCartWallSaveDir(const QString& value) { FCartWallSaveDir = value; }

    QString GetQList() const { return FQList; }
    void SetQList(const QString& value) { FQList = value; }

    const QStringList& GetScheduleMinGroups() const { return ScheduleMinGroups; }
    // Kept sorted, duplicates ignored, without regard to case.
    void SetScheduleMinGroups(const QStringList& value);

    // The number of hot-key slots of the player and each slot's default.
    static constexpr int HotKeyCount = 18;
    static int DefaultHotKey(int index);

    TCartPanelSet* GetCartPanelSet() const { return CartPanelSet; }
    TCartPanelSet* GetCartPanelSetZ2() const { return CartPanelSetZ2; }
    TCartPanelSet* GetCartPanelSetZ3() const { return CartPanelSetZ3; }
    TCartPanelSet* GetCartPanelSetZD() const { return CartPanelSetZD; }
    TCartPanelSet* GetCartPanelSetZL() const { return CartPanelSetZL; }
    TMyColumns* GetCol_Master() const { return Col_Master; }
    TMyColumns* GetCol_Schedule() const { return Col_Schedule; }
    TMyColumns* GetCol_FindResult() const { return Col_FindResult; }
    TMyColumns* GetCol_Explorer() const { return Col_Explorer; }
    TMyColumns* GetCol_Report() const { return Col_Report; }
    TPlaylistTabs* GetPlaylistTabs() const { return PlaylistTabs; }
    TPlaylistTabs* GetZone2Tabs() const { return Zone2Tabs; }
    TPlaylistTabs* GetZone3Tabs() const { return Zone3Tabs; }
    TPlaylistTabs* GetZoneDTabs() const { return ZoneDTabs; }
    TPlaylistTabs* GetZoneLTabs() const { return ZoneLTabs; }
    TIntegerArr* GetHotKeys() const { return HotKeys; }
    TIntegerArr* GetHotKeysGlobal() const { return HotKeysGlobal; }
    TFileTypesArray* GetFileTypes() const { return FileTypes; }
    TAutoJingles* GetAutoJingles() const { return AutoJingles; }
    TCartPanelSet* CartPanelSet; // owned
    TCartPanelSet* CartPanelSetZ2; // owned
    TCartPanelSet* CartPanelSetZ3; // owned
    TCartPanelSet* CartPanelSetZD; // owned
    TCartPanelSet* CartPanelSetZL; // owned
    QString ExplorerPath;
    bool ShowQuickAccessFolders = false;
    QStringList QuickAccessFolders;
    TFontSetting MainFont;
    TFontSetting PlayingFont;
    TColor PlayingBg = clNone;
    TFontSetting PlayedFont;
    TColor PlayedBg = clNone;
    bool PlayedPriorityFT = false;
    TFontSetting NotesFont;
    TFontSetting WindowFont;
    TFontSetting CountersFont;
    TFontSetting AuxFont;
    int Gain = 0;
    QString CrossfadeLastPreset = QStringLiteral("Default");
    QString AdditionalFX;
    bool QOn = false;
    int QInterval = 120;
    int QAction = 1;
    // QList is kept as FQList (the name would hide Qt's QList inside the class).
    bool QLoadAuxWhenEmpty = true;
    double QThreshold = 0.000316227766;
    bool QShuffleAux = false;
    TMyColumns* Col_Master; // owned
    TMyColumns* Col_Schedule; // owned
    TMyColumns* Col_FindResult; // owned
    TMyColumns* Col_Explorer; // owned
    TMyColumns* Col_Report; // owned
    TPlaylistTabs* PlaylistTabs; // owned
    int LastPlaylistTabIndex = 0;
    QString BrowserHistory;
    TPlaylistTabs* Zone2Tabs; // owned
    int Zone2TabIndex = 0;
    TPlaylistTabs* Zone3Tabs; // owned
    int Zone3TabIndex = 0;
    TPlaylistTabs* ZoneDTabs; // owned
    int ZoneDTabIndex = 0;
    TPlaylistTabs* ZoneLTabs; // owned
    TIntegerArr* HotKeys; // owned; one key per slot of the player, at least HotKeyCount after a read
    TIntegerArr* HotKeysGlobal; // owned; the same slots, system-wide keys
    bool Taskbar_btn = true;
    bool AutoAmpUsePrescan = true;
    bool VisOn = true;
    bool CenterList = true;
    bool ShowCurrentTrackInTI = true;
    bool SelectionFollowsPlayback = false;
    bool NotesReadTag = true;
    bool DisableRptOnNext = false;
    int MuteLevel = -30;
    int CloseBtn = 1;
    bool AllowSort = false;
    bool AllowScheduleSort = true;
    int ScheduleSortColumn = -1;
    int ScheduleSortDirection = 0;
    int RearVolume = 100;
    int RearNextSec = 10;
    bool CanChangeTrackPos = true;
    TColor PlaylistBg = TColor(0xFFFFFF);
    TColor ClockFontColor = clBlack;
    TColor HourFontColor = TColor(0x808000);
    TColor WindowColor = TColor(0xE1E1E1);
    TColor SplitterColor = TColor(0xC7C7C7);
    bool btnShuffle = true;
    bool btnRepeat = true;
    bool btnBreak = true;
    bool btnRepeatList = true;
    bool btnManual = true;
    bool btnSchedulerOn = true;
    bool AllowPrelistenMutePlaylist = true;
    bool ctrVolume = true;
    bool AutoSavePrf = true;
    int Volume = 1000;
    bool MutePressed = false;
    int FormWidth = 0;
    int FormHeight = 0;
    int FormTop = -1;
    int FormLeft = -1;
    bool FormFullScreen = false;
    double NPPanelProp0 = 0.3;
    double NPPanelProp1 = 0.3;
    bool btRepeat = false;
    bool btBreak = false;
    bool btShuffle = false;
    bool btRepeatList = false;
    int ScheduleFadeTime = 600;
    int OverlayFadeIn = 300;
    int OverlayFadeOut = 400;
    int MuteFadeTime = 1000;
    bool ForceClock24h = false;
    int MainWindowInfo = 0;
    int WeatherUnit = 0;
    int LastSearchIndex = 0;
    int LastSearchDirection = 1;
    int LastSearchBaseId = 0;
    bool SearchReadAddInfo = false;
    QString SearchFolder;
    int ScheduleAnnounceTime = 10;
    int ScheduleFlashInterval = 1000;
    int PanningPos = 0;
    bool ShowLeftTab = true;
    bool ShowCenterPanel = false;
    bool ShowInformation = true;
    bool MicPushToTalk = false;
    QString LastTimeFolder;
    int PlaylistItemSpacing = 8;
    int SchedulerItemSpacing = 6;
    int SearchItemSpacing = 4;
    QString PlaybackButtonStyle;
    QString WindowStyle;
    bool RememberPlaylistFilenames = false;
    int LeftTabIdx = 0;
    TColor FrameColor = TColor(0x808080);
    int LevelMeterMax = 0;
    bool LevelMeterRMS = false;
    TColor PrevTrackColor = TColor(0x97CBFF);
    TColor CurTrackColor = TColor(0xB3FFB1);
    TColor NextTrackColor = TColor(0xC0F5EF);
    TFontSetting PrevTrackFont;
    TFontSetting CurTrackFont;
    TFontSetting NextTrackFont;
    bool PlaylistGrid = false;
    bool PlaylistGridHorz = false;
    bool ContinuousStartTime = false;
    TFontSetting CartWallFont;
    int IconScalePercent = 110;
    int PlaylistIconScalePercent = 110;
    bool NextTrackAfterMicOff = false;
    int NowPlayingBarTrackTitle = 0;
    bool EncoderStatsIndividualEncodersChart = false;
    bool VUMeterNearPlaylist = false;
    bool EOIsFilterName = false;
    QString EOFilterName;
    bool EOIsFilterAction = false;
    QString EOFilterAction;
    int EOFilterGroupsType = 0;
    QString EOFilterGroups;
    bool MixdownCuesheet = true;
    bool MixdownCuesheetExcludeFT = false;
    QString MixdownCuesheetExcludeFTList;
    int SecondaryFormScalePercent = 100;
    int MainLogFilter = 0;
    int MainLogFileType = -1;
    QString enc_command;
    QString enc_outdir; // the data folder's "Temp/Encoder" by default
    QString enc_ext;
    QString enc_prsname;
    int enc_prsindex = 0;
    bool enc_showparamwnd = true;
    TFileTypesArray* FileTypes; // owned; 0 reserve, 1 general, then the identified types
    QString UrlHistory;
    QString TitleHistory;
    bool ScheduleState = true;
    bool SchedulerSuspended = false;
    bool SchedulerManual = false;
    int Sz_Width = 0;
    int Sz_Height = 0;
    int Sz_HeightM = -1;
    QString CustomLogoPath;
    int FnPlaylistColType = 0;
    QString PlaylistSavePath;
    QString SettingsBackupPath;
    QString TitleFormat = QStringLiteral("%artist - %title");
    bool ShowStatusBar = true;
    bool ShowToolBar = true;
    bool ToolbarJingleButtons = true;
    bool ToolbarModuleButtons = true;
    bool ToolbarZoneButtons = true;
    bool ToolbarClipboardButtons = true;
    bool ToolbarTrackInsButtons = true;
    int PlayButtonFunction = 0;
    int PlaylistDoubleClickFunction = 1;
    int OtherListsDoubleClickFunction = 1;
    int WorkZones = 1;
    bool WorkZoneD = false;
    int WorkZone2Size = 0;
    int WorkZone3Size = 0;
    bool ExplorerSearchBar = false;
    TColor TabsColor = TColor(0xFFFFFF);
    TColor TabsActivePlaylistColor = clNone;
    int TabSize = 27;
    TColor ListsColor = clWindow;
    TColor NPWFColor = TColor(0xFFBE26);
    TColor NPSpectrumColor = TColor(0xB43232);
    TColor NPPlayedFillColor = TColor(0xFFFFFF);
    TColor NPPlayedPosColor = TColor(0x616161);
    bool NPHidePlayedFill = false;
    bool NPTitleOnTop = false;
    QString CurrentStyleName;
    int IconSetIdx = 0;
    int PlaylistIconSet = 1;
    int NowPlayingViewStyle = 0;
    TAutoJingles* AutoJingles; // owned
    bool AutoJinglesEnabled = true;
    int AutoJingleCheckOrder = 0;
    bool DoNotCrossfadeInManual = false;
    int StopFadeDuration = 1000;
    int NextTrackFadeOut = 1500;
    int CPPlaylistFadeOut = 100;
    int CPPlaylistFadeIn = 1000;
    int CPFadeOut = 400;
    int CPFadeIn = 300;
    int CPPlaylistVol = 25;
    bool CPGapKiller = false;
    int CPDelayStart = 0;
    bool DoNotStartEventsWhenMicOn = false;
    bool SendOverlayEventsTitlesWhenPaused = false;
    bool MuteMonitorWhenMicOn = false;
    bool SkipNextRunChecked = false;
    QString CartCustomColors;
    int FlashFinishingTrackMs = 0;
    int FlashFinishingExcludeMs = 0;
    bool BeepBeforeTrackEnd = false;
    int BeepVolume = 75;
    QStringList AuxPlaylistHistory; // compared without regard to case (IndexOfText)
    QStringList PlaylistHistory; // compared without regard to case (IndexOfText)
    TColor SelectionColor = TColor(0xFFDAAC);
    bool SelectionSystem = true;
    TColor SelectionColorLists = TColor(0xFFDAAC);
    bool SelectionSystemLists = true;
    bool DonotStartEventsWhenPaused = true;
    bool DoNotStartEventsWhenPlaylistStopped = false;
    bool ShowDuplicates = false;
    bool ShowNonexistent = false;
    QString TeaserLast;
    bool ShowSchedulerGroups = true;
    bool ScheduleShowFilters = false;
    bool ScheduleFilterEnabledEvents = false;
    QString ScheduleFilterDays;
    int StatPeriodIndex = 0;
    int SavedDPI = 96; // the DPI the fonts are stored at
    bool AutoCheckUpdates = true;
    QStringList CustomColors;
    bool SyncManualWithBreak = false;

private:
    QString FQList;
    QString FCartWallSaveDir;
    QStringList ScheduleMinGroups;
};

class TProfileStd : public TProfile {
    Q_OBJECT
    Q_PROPERTY(TStringArr* Jingles READ GetJingles)
    Q_PROPERTY(int JinglVolume MEMBER JinglVolume)
    Q_PROPERTY(int JVol MEMBER JVol)
    Q_PROPERTY(int JingleFadeIn MEMBER JingleFadeIn)
    Q_PROPERTY(int JingleFadeOut MEMBER JingleFadeOut)
    Q_PROPERTY(bool JingleOnlyOne MEMBER JingleOnlyOne)
    Q_PROPERTY(bool TimeStretch MEMBER TimeStretch)
    Q_PROPERTY(int TimeStretchMin MEMBER TimeStretchMin)
    Q_PROPERTY(int TimeStretchMax MEMBER TimeStretchMax)

public:
    // TProfile's defaults, then 10 empty jingle entries.
    explicit TProfileStd(QObject* parent = nullptr);
    ~TProfileStd() override;

    TStringArr* GetJingles() const { return Jingles; }

    TStringArr* Jingles; // owned
    int JinglVolume = 100;
    int JVol = 25;
    int JingleFadeIn = 0;
    int JingleFadeOut = 0;
    bool JingleOnlyOne = false;
    bool TimeStretch = false;
    int TimeStretchMin = -4;
    int TimeStretchMax = 4;
};
