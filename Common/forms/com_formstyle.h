#pragma once

// The window side of styles and profiles: the font and scale of secondary
// windows, the window styles of the programs (a Qt style with a palette per
// registered style name, Common/com_styles.h), and carrying a column layout
// between a header view and its stored form (TMyColumns).
//
// Main thread only; ApplyStyle needs the QApplication.

#include "Common/com_lists.h"
#include "Common/com_streamtypes.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QComboBox;
class QHeaderView;
class QMenu;
class TProfileStd;
class QWidget;

// A stored font as a QFont: family, pixel size from the height (negative =
// pixel height, as the files hold it), bold, italic, underline, strike-out.
// The colour is not part of a QFont.
// The family to show for a stored font family: "Segoe UI" and "Tahoma" map to
// the desktop's default sans font when they are not installed.
QString ScreenFontFamily(const QString& storedFamily);
QFont FontFromSetting(const TFontSetting& font);

// 0x00BBGGRR and back; system colours are resolved first (ColorToRGB).
QColor QColorFromTColor(TColor color);
TColor TColorFromQColor(const QColor& color);

// For the programs' secondary windows when they are shown. With a current
// Profile: the form and its controls get the profile's AuxFont (SetFormFont);
// when SecondaryFormScalePercent is above 100, the font and the form's size
// are scaled by that percentage. Without a profile nothing happens.
void ApplySecondaryFormStyle(QWidget* form);

// The default user-interface font ("Segoe UI", 12 pixels scaled to the
// monitor) on the form and its controls (SetFormDefaultFont).
void InitFormFont(QWidget* form);

// Fills a file-type list as the tag editors show it: line 0 stands for the
// general type (entry 1, drawn without text, "Music" to a screen reader and
// as its hint), then one line per type of the profile from its third entry
// on, with the type's name; each line's data is its type's Id (empty for the
// general type). Every line is drawn in the profile's list colours (the
// playlist background and the main font's colour), replaced by its type's
// own background and text colours where those are set. Without a profile
// only line 0, in the list's own colours.
void FillFileTypeList(QComboBox* combo, const TProfileStd* profile);

// ---------------------------------------------------------------------------
// Window styles

// styleName := ValidateStyleName(styleName). "Windows" sets the plain look
// (Fusion with its standard palette) and returns true; a registered name sets
// Fusion with that style's palette and returns whether it could be set
// (false without a QApplication).
bool ApplyStyle(QString& styleName);

// The palette of a style name: a registered style's colours, or Fusion's
// standard palette for "Windows" and unknown names.
QPalette StylePalette(const QString& styleName);

// The registered name of the style ApplyStyle set last (as registered, not as
// the caller wrote it); "Windows" before any.
QString ActiveStyleName();
// A style other than "Windows" is active.
bool StyleServicesEnabled();

// Colours of the active style's elements, taken from the application palette.
enum class TStyleElement {
    ListView,     // lists and grids (Base)
    TreeView,     // trees (Base)
    Edit,         // edits and the tag chips (Base)
    Window,       // windows, the volume slider (Window)
    ButtonNormal, // a button at rest (Button)
};
TColor GetStyleColor(TStyleElement element);

// When the menu has entries: unticks all of them; for an empty name or
// "Windows" (exact) ticks entry 0; otherwise ticks the first entry from
// index 1 on whose text without "&" equals styleName without regard to case,
// or whose data() holds that name (for entries whose caption differs from
// the stored key). No entry is ticked when none matches. Entries become
// checkable.
void CheckStyleMenu(QMenu* menu, const QString& styleName);

// ---------------------------------------------------------------------------
// Column layouts

// Clears columns and adds one item per section in logical order: Width (a
// hidden section's width too), Pos := its visual index, Visible.
void SaveTreeColumns(QHeaderView* header, TMyColumns* columns);

// Applies a stored layout. Nothing happens when columns has more items than
// the header has sections. Missing items are appended from the header's
// current state (Pos := their own index), and the list keeps them even when
// the layout is then rejected. Nothing is applied unless every Pos lies in
// 0..count-1 and each position occurs exactly once. Otherwise visibility,
// then positions, then widths are set, and when the header belongs to a
// QTreeView, the first visible section (in display order; 0 when none is
// visible) becomes the tree's decorated column (treePosition).
void RestoreTreeColumns(QHeaderView* header, TMyColumns* columns);

// Installs the primary screen's size as the size new profiles take their main
// window size from (SetProfileScreenSize).
void InstallProfileScreenSize();
