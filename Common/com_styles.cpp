/*
 * Loads a player's colour style into an object that already holds full defaults, fits its fonts to
 * the monitor and copies part of it into a profile. The constructor sets the defaults, Read lays
 * the file's values over them, and ApplyStyleToProfile copies only after Read has succeeded.
 * Beside this stands a fixed table of window looks, searched by name. The two halves meet in
 * SystemStyleName, which an applied colour style gives the profile and which ValidateStyleName
 * returns for names the table lacks.
 */
#include "Common/com_styles.h"

#include "Common/com_paths.h"
#include "Common/com_profile.h"
#include "Common/com_settingsfile.h"
#include "Utils/nv_dpi.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString WithTrailingSlash(const QString& dir)
{
    // An empty folder stays empty: adding the slash would turn a relative path into one that
    // starts at the root.
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')))
        return dir;
    return dir + QLatin1Char('/');
}

TFontSetting BlackFont()
{
    TFontSetting font;
    font.Color = clBlack;
    return font;
}

// Bold and one point larger, the point size taken at the 96 DPI the style's
// defaults are designed for (-12 becomes -13).
TFontSetting TrackFont(const TFontSetting& base)
{
    TFontSetting font = base;
    font.Style |= fsBold;
    if (font.Height < 0) {
        // The step goes through points: 12 px is 9 pt, 9 + 1 = 10 pt, and 10 * 96 / 72 = 13.3
        // rounds to 13 px. The sign is taken off for the sum and put back after it.
        const int points = MulDivRound(-font.Height, 72, 96);
        font.Height = -MulDivRound(points + 1, 96, 72);
    } else if (font.Height > 0) {
        // A positive height grows by one point in pixels, 96 / 72 = 1.33 rounded to 1. Zero takes
        // neither branch and stays zero.
        font.Height += MulDivRound(1, 96, 72);
    }
    return font;
}

} // namespace

// --- TSVStyle ----------------------------------------------------------------

TSVStyle::TSVStyle(const QString& userDir, QObject* parent)
    : QObject(parent), FUserDir(WithTrailingSlash(userDir))
{
    MainFont = BlackFont();
    // This is a copy, so MainFont must be complete before it; a later change to MainFont does not
    // reach PlayingFont or PlayedFont.
    PlayingFont = MainFont;
    PlayingFont.Style |= fsBold;
    PlayingFont.Color = clNone;
    PlayedFont = MainFont;
    PlayedFont.Color = clNone;
    WindowFont = BlackFont();
    AuxFont = BlackFont();
    CountersFont = BlackFont();
    CartWallFont = WindowFont;
    // Taken from WindowFont's default height of -12, so the track fonts start bold at -13. They
    // are not derived again when Read brings in another WindowFont.
    PrevTrackFont = TrackFont(WindowFont);
    CurTrackFont = TrackFont(WindowFont);
    NextTrackFont = TrackFont(WindowFont);
}

TSVStyle::~TSVStyle() = default;

QString TSVStyle::GetFN(const QString& userDir, const QString& style)
{
    return WithTrailingSlash(userDir) + QStringLiteral("Style/") + style + QStringLiteral(".svstyle");
}

bool TSVStyle::Read(const QString& style)
{
    const QString fileName = GetFN(FUserDir, style);
    if (!ReadPlayersSettingsFile(this, fileName).Applied())
        return false;
    // The heights change in place, from the DPI they were saved at: -12 saved at 96 DPI becomes
    // -18 on a 144 DPI monitor.
    ScaleFonts({&MainFont.Height, &CountersFont.Height, &WindowFont.Height, &AuxFont.Height, &PlayingFont.Height,
                &PlayedFont.Height, &CartWallFont.Height},
               SavedDPI);
    // Must follow the scaling, which needs the old value. Heights and SavedDPI now agree again,
    // and ApplyStyleToProfile has to hand on both together.
    SavedDPI = GetMonitorDPI();
    return true;
}

void ApplyStyleToProfile(TProfile* profile, const QString& styleName)
{
    if (!profile || !QFileInfo::exists(TSVStyle::GetFN(UsrDir, styleName)))
        return;
    TSVStyle style(UsrDir);
    if (!style.Read(styleName))
        return;
    profile->MainFont = style.MainFont;
    profile->AuxFont = style.AuxFont;
    profile->CountersFont = style.CountersFont;
    profile->PlayingFont = style.PlayingFont;
    profile->PlayedFont = style.PlayedFont;
    profile->WindowFont = style.WindowFont;
    profile->PlayingBg = style.PlayingBackground;
    profile->PlayedBg = style.PlayedBackground;
    profile->PlaylistBg = style.PlaylistBg;
    profile->WindowColor = style.WindowColor;
    profile->SplitterColor = style.SplitterColor;
    profile->TabsColor = style.TabsColor;
    profile->ListsColor = style.ListsColor;
    profile->FrameColor = style.FrameColor;
    profile->PlaybackButtonStyle = style.PlaybackButtonStyle;
    profile->IconSetIdx = style.IconSetIdx;
    profile->PlaylistIconSet = style.PlaylistIconSet;
    profile->SavedDPI = style.SavedDPI;
    profile->WindowStyle = SystemStyleName;
}

// --- Window styles -----------------------------------------------------------

namespace {

constexpr TColor Hex(quint32 rrggbb)
{
    // The table is written red first, but TColor keeps red in the lowest byte: 0x0078D7 becomes
    // 0x00D77800.
    return RGB(int((rrggbb >> 16) & 0xFF), int((rrggbb >> 8) & 0xFF), int(rrggbb & 0xFF));
}

// Window, WindowText, Base, AlternateBase, Text, Button, ButtonText,
// Highlight, HighlightText, ToolTipBase, ToolTipText, Link, DisabledText;
// written as #RRGGBB for reading.
TWindowStyleColors Colors(quint32 window, quint32 windowText, quint32 base, quint32 alternateBase, quint32 text,
                          quint32 button, quint32 buttonText, quint32 highlight, quint32 highlightText,
                          quint32 toolTipBase, quint32 toolTipText, quint32 link, quint32 disabledText)
{
    // Filled by position, so this order must follow the fields of TWindowStyleColors. All the
    // arguments are plain numbers, and two swapped ones would still compile.
    return {Hex(window),        Hex(windowText), Hex(base),          Hex(alternateBase), Hex(text),
            Hex(button),        Hex(buttonText), Hex(highlight),     Hex(highlightText), Hex(toolTipBase),
            Hex(toolTipText),   Hex(link),       Hex(disabledText)};
}

// The Dark flag is set by hand, not worked out from the colours. Names must differ in more than
// case, as the lookup ignores it. After an entry is renamed, ValidateStyleName turns its old
// stored name into "Windows".
QList<TWindowStyle> MakeWindowStyles()
{
    // Librova: Aqua Light Slate, Carbon, Windows10 SlateGray, Windows10 Dark.
    // Spotrela adds Amethyst Kamri, Charcoal dark slate, Luna, Windows10 Blue,
    // Windows10 Green, Sapphire Kamri, Turquoise Gray. Clipvane uses a subset.
    return {
        {QStringLiteral("Aqua Light Slate"), false,
         Colors(0xE3E8ED, 0x1E2832, 0xF7F9FB, 0xEBF0F4, 0x1E2832, 0xD3DCE4, 0x1E2832, 0x5A7FA0, 0xFFFFFF, 0xF7F9FB,
                0x1E2832, 0x2F6496, 0x8A96A2)},
        {QStringLiteral("Carbon"), true,
         Colors(0x2B2B2B, 0xE0E0E0, 0x1E1E1E, 0x262626, 0xE0E0E0, 0x3A3A3A, 0xE8E8E8, 0x4A6E8A, 0xFFFFFF, 0x1E1E1E,
                0xE0E0E0, 0x7FB2E0, 0x7A7A7A)},
        {QStringLiteral("Windows10 SlateGray"), true,
         Colors(0x3A4550, 0xE6E9EC, 0x2E3740, 0x343E48, 0xE6E9EC, 0x46525E, 0xEEF0F2, 0x6A8CAA, 0xFFFFFF, 0x2E3740,
                0xE6E9EC, 0x9CC4E8, 0x8A96A2)},
        {QStringLiteral("Windows10 Dark"), true,
         Colors(0x202020, 0xF0F0F0, 0x191919, 0x232323, 0xF0F0F0, 0x333333, 0xF0F0F0, 0x0078D7, 0xFFFFFF, 0x191919,
                0xF0F0F0, 0x63B4FF, 0x7C7C7C)},
        {QStringLiteral("Amethyst Kamri"), false,
         Colors(0xE6E0EE, 0x2A1E36, 0xFAF8FC, 0xF0EBF5, 0x2A1E36, 0xD8CFE4, 0x2A1E36, 0x7B5BA6, 0xFFFFFF, 0xFAF8FC,
                0x2A1E36, 0x6A3FA0, 0x958AA2)},
        {QStringLiteral("Charcoal dark slate"), true,
         Colors(0x2F3437, 0xDCDFE1, 0x23272A, 0x2A2F32, 0xDCDFE1, 0x3C4246, 0xE4E6E8, 0x5F7F8F, 0xFFFFFF, 0x23272A,
                0xDCDFE1, 0x8DBED4, 0x7D8489)},
        {QStringLiteral("Luna"), false,
         Colors(0xECE9D8, 0x000000, 0xFFFFFF, 0xF5F3EA, 0x000000, 0xE3DFCB, 0x000000, 0x316AC5, 0xFFFFFF, 0xFFFFE1,
                0x000000, 0x0046D5, 0xA09D8E)},
        {QStringLiteral("Windows10 Blue"), true,
         Colors(0x1F3A5C, 0xEEF3F8, 0x17304D, 0x1C3656, 0xEEF3F8, 0x2A4A72, 0xEEF3F8, 0x3D8EDB, 0xFFFFFF, 0x17304D,
                0xEEF3F8, 0x8CC4FF, 0x7F93AB)},
        {QStringLiteral("Windows10 Green"), true,
         Colors(0x1F4A35, 0xEEF6F1, 0x173B2A, 0x1C4431, 0xEEF6F1, 0x2A5C43, 0xEEF6F1, 0x3DAE6E, 0xFFFFFF, 0x173B2A,
                0xEEF6F1, 0x8EE0B2, 0x7FA190)},
        {QStringLiteral("Sapphire Kamri"), false,
         Colors(0xDCE6F2, 0x14253A, 0xF5F8FC, 0xE9EFF7, 0x14253A, 0xC9D8EA, 0x14253A, 0x2F5F9E, 0xFFFFFF, 0xF5F8FC,
                0x14253A, 0x1F4F8E, 0x8393A6)},
        {QStringLiteral("Turquoise Gray"), false,
         Colors(0xE2E6E6, 0x1E2A2A, 0xF8FAFA, 0xEDF1F1, 0x1E2A2A, 0xD0D8D8, 0x1E2A2A, 0x2A9D9D, 0xFFFFFF, 0xF8FAFA,
                0x1E2A2A, 0x1D7A7A, 0x8A9696)},
    };
}

} // namespace

const QList<TWindowStyle>& RegisteredWindowStyles()
{
    // Built once, on the first call, and kept until the program ends, so the addresses
    // FindWindowStyle hands out stay valid.
    static const QList<TWindowStyle> styles = MakeWindowStyles();
    return styles;
}

const TWindowStyle* FindWindowStyle(const QString& name)
{
    for (const TWindowStyle& style : RegisteredWindowStyles()) {
        if (style.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &style;
    }
    return nullptr;
}

QString ValidateStyleName(const QString& styleName)
{
    // "Windows" is not in the table, so it takes this branch too, and "windows" comes out as
    // "Windows". A registered name keeps its spelling: "carbon" stays "carbon".
    if (styleName.isEmpty() || !FindWindowStyle(styleName))
        return SystemStyleName;
    return styleName;
}
