#pragma once

// Two kinds of style.
//
// A colour style (TSVStyle) is a named set of fonts and colours for the
// player's lists and windows, a ".svstyle" file of the data folder's "Style"
// folder. A profile can take over a style's values (ApplyStyleToProfile); the
// built-in styles "Light", "Dark", "Flat" and "Black" are refreshed in the
// data folder on every start.
//
// A window style is the name of a look of the programs' windows, the key the
// programs' style menus store ("Windows" is the desktop's own look). The
// names and their colours are registered here; Common/forms/com_formstyle.h
// turns them into a Qt style with a palette.
//
// Thread rules: main thread.

#include "Common/com_streamtypes.h"

#include <QList>
#include <QString>

class TProfile;

class TSVStyle : public QObject {
    Q_OBJECT
    // The player writes this file; the shared writer refuses it.
    Q_CLASSINFO("fileOwner", "player")
    Q_CLASSINFO("kind:PlaylistBg", "color")
    Q_CLASSINFO("kind:PlaylistSelectionColor", "color")
    Q_CLASSINFO("kind:SelectionColorLists", "color")
    Q_CLASSINFO("kind:PlayingBackground", "color")
    Q_CLASSINFO("kind:PlayedBackground", "color")
    Q_CLASSINFO("kind:WindowColor", "color")
    Q_CLASSINFO("kind:SplitterColor", "color")
    Q_CLASSINFO("kind:TabsColor", "color")
    Q_CLASSINFO("kind:TabsActivePlaylistColor", "color")
    Q_CLASSINFO("kind:ListsColor", "color")
    Q_CLASSINFO("kind:FrameColor", "color")
    Q_CLASSINFO("kind:PrevTrackColor", "color")
    Q_CLASSINFO("kind:CurTrackColor", "color")
    Q_CLASSINFO("kind:NextTrackColor", "color")
    Q_CLASSINFO("kind:NPWFColor", "color")
    Q_CLASSINFO("kind:NPSpectrumColor", "color")
    Q_CLASSINFO("kind:NPPlayedFillColor", "color")
    Q_CLASSINFO("kind:NPPlayedPosColor", "color")
    Q_PROPERTY(int PlaylistBg MEMBER PlaylistBg)
    Q_PROPERTY(int PlaylistSelectionColor MEMBER PlaylistSelectionColor)
    Q_PROPERTY(bool SelectionSystem MEMBER SelectionSystem)
    Q_PROPERTY(int SelectionColorLists MEMBER SelectionColorLists)
    Q_PROPERTY(bool SelectionSystemLists MEMBER SelectionSystemLists)
    Q_PROPERTY(TFontSetting MainFont MEMBER MainFont)
    Q_PROPERTY(TFontSetting PlayingFont MEMBER PlayingFont)
    Q_PROPERTY(int PlayingBackground MEMBER PlayingBackground)
    Q_PROPERTY(TFontSetting PlayedFont MEMBER PlayedFont)
    Q_PROPERTY(bool PlayedPriorityFT MEMBER PlayedPriorityFT)
    Q_PROPERTY(int PlayedBackground MEMBER PlayedBackground)
    Q_PROPERTY(int WindowColor MEMBER WindowColor)
    Q_PROPERTY(int SplitterColor MEMBER SplitterColor)
    Q_PROPERTY(int SecondaryFormScalePercent MEMBER SecondaryFormScalePercent)
    Q_PROPERTY(TFontSetting WindowFont MEMBER WindowFont)
    Q_PROPERTY(TFontSetting AuxFont MEMBER AuxFont)
    Q_PROPERTY(TFontSetting CountersFont MEMBER CountersFont)
    Q_PROPERTY(TFontSetting CartWallFont MEMBER CartWallFont)
    Q_PROPERTY(int TabsColor MEMBER TabsColor)
    Q_PROPERTY(int TabsActivePlaylistColor MEMBER TabsActivePlaylistColor)
    Q_PROPERTY(int ListsColor MEMBER ListsColor)
    Q_PROPERTY(int FrameColor MEMBER FrameColor)
    Q_PROPERTY(QString PlaybackButtonStyle MEMBER PlaybackButtonStyle)
    Q_PROPERTY(QString WindowStyle MEMBER WindowStyle)
    Q_PROPERTY(int PrevTrackColor MEMBER PrevTrackColor)
    Q_PROPERTY(int CurTrackColor MEMBER CurTrackColor)
    Q_PROPERTY(int NextTrackColor MEMBER NextTrackColor)
    Q_PROPERTY(TFontSetting PrevTrackFont MEMBER PrevTrackFont)
    Q_PROPERTY(TFontSetting CurTrackFont MEMBER CurTrackFont)
    Q_PROPERTY(TFontSetting NextTrackFont MEMBER NextTrackFont)
    Q_PROPERTY(int TabSize MEMBER TabSize)
    Q_PROPERTY(int IconSetIdx MEMBER IconSetIdx)
    Q_PROPERTY(int PlaylistIconSet MEMBER PlaylistIconSet)
    Q_PROPERTY(int NPWFColor MEMBER NPWFColor)
    Q_PROPERTY(int NPSpectrumColor MEMBER NPSpectrumColor)
    Q_PROPERTY(int NPPlayedFillColor MEMBER NPPlayedFillColor)
    Q_PROPERTY(int NPPlayedPosColor MEMBER NPPlayedPosColor)
    Q_PROPERTY(bool NPHidePlayedFill MEMBER NPHidePlayedFill)
    Q_PROPERTY(bool NPTitleOnTop MEMBER NPTitleOnTop)
    Q_PROPERTY(int SavedDPI MEMBER SavedDPI)

public:
    // userDir: the data folder (a trailing "/" is added when missing); the
    // style files lie in its "Style" folder.
    explicit TSVStyle(const QString& userDir, QObject* parent = nullptr);
    ~TSVStyle() override;

    // userDir + "Style/" + style + ".svstyle".
    static QString GetFN(const QString& userDir, const QString& style);

    // Loads the style file of that name, the player's, which is never
    // written here; then scales seven fonts (all but the three track fonts)
    // from SavedDPI to the monitor's DPI and sets SavedDPI. A file that is
    // empty, cannot be read or does not parse gives way to its backup in
    // memory when that parses (ReadPlayersSettingsFile of
    // Common/com_settingsfile.h); false when neither gave values (a missing
    // file too).
    bool Read(const QString& style);

    const QString& UserDir() const { return FUserDir; }

    TColor PlaylistBg = TColor(0xFFFFFF);
    TColor PlaylistSelectionColor = TColor(0xFFDAAC);
    bool SelectionSystem = true;
    TColor SelectionColorLists = TColor(0xFFDAAC);
    bool SelectionSystemLists = true;
    TFontSetting MainFont;
    TFontSetting PlayingFont;
    TColor PlayingBackground = clNone;
    TFontSetting PlayedFont;
    bool PlayedPriorityFT = false;
    TColor PlayedBackground = clNone;
    TColor WindowColor = TColor(0xE1E1E1);
    TColor SplitterColor = TColor(0xC7C7C7);
    int SecondaryFormScalePercent = 100;
    TFontSetting WindowFont;
    TFontSetting AuxFont;
    TFontSetting CountersFont;
    TFontSetting CartWallFont;
    TColor TabsColor = TColor(0xFFFFFF);
    TColor TabsActivePlaylistColor = clNone;
    TColor ListsColor = clWindow;
    TColor FrameColor = TColor(0x808080);
    QString PlaybackButtonStyle;
    QString WindowStyle;
    TColor PrevTrackColor = TColor(0x97CBFF);
    TColor CurTrackColor = TColor(0xB3FFB1);
    TColor NextTrackColor = TColor(0xC0F5EF);
    TFontSetting PrevTrackFont;
    TFontSetting CurTrackFont;
    TFontSetting NextTrackFont;
    int TabSize = 27;
    int IconSetIdx = 0;
    int PlaylistIconSet = 1;
    TColor NPWFColor = TColor(0xFFBE26);
    TColor NPSpectrumColor = TColor(0xB43232);
    TColor NPPlayedFillColor = TColor(0xFFFFFF);
    TColor NPPlayedPosColor = TColor(0x616161);
    bool NPHidePlayedFill = false;
    bool NPTitleOnTop = false;
    int SavedDPI = 96;

private:
    QString FUserDir;
};

// When UsrDir holds the style file of that name and it reads, the profile
// takes its fonts MainFont, AuxFont, CountersFont, PlayingFont, PlayedFont,
// WindowFont; PlayingBg / PlayedBg from PlayingBackground /
// PlayedBackground; PlaylistBg, WindowColor, SplitterColor, TabsColor,
// ListsColor, FrameColor, PlaybackButtonStyle, IconSetIdx, PlaylistIconSet
// and SavedDPI; and WindowStyle := "Windows" whatever the style holds. A
// missing file or a failed read changes nothing.
void ApplyStyleToProfile(TProfile* profile, const QString& styleName);

// ---------------------------------------------------------------------------
// Window styles

// The desktop's own look; also what an empty or unknown name becomes.
inline const QString SystemStyleName = QStringLiteral("Windows");

// The colours of a window style, 0x00BBGGRR.
struct TWindowStyleColors {
    TColor Window;        // window and dialog background
    TColor WindowText;
    TColor Base;          // lists, trees, grids and edits
    TColor AlternateBase;
    TColor Text;          // text on Base
    TColor Button;
    TColor ButtonText;
    TColor Highlight;
    TColor HighlightText;
    TColor ToolTipBase;
    TColor ToolTipText;
    TColor Link;
    TColor DisabledText;
};

struct TWindowStyle {
    QString Name; // the stored key, as the style menus set it
    bool Dark;
    TWindowStyleColors Colors;
};

// Every registered window style but "Windows", in a fixed order: each style
// name that the programs' style menus offer.
const QList<TWindowStyle>& RegisteredWindowStyles();

// The registered style of that name (without regard to case); null for
// "Windows" and for unknown names.
const TWindowStyle* FindWindowStyle(const QString& name);

// Empty gives "Windows"; a registered name (without regard to case) is
// returned as written; any other name gives "Windows".
QString ValidateStyleName(const QString& styleName);
