/*
 * Turns the stored look of a profile (colour numbers, fonts, column lists) into Qt objects and
 * puts them on widgets, the application or a header view. ApplyStyle makes Fusion the application
 * style and gives it a palette built from the registered colours. The name it leaves in
 * ActiveStyle() answers ActiveStyleName and StyleServicesEnabled, while GetStyleColor reads the
 * application palette itself. SaveTreeColumns and RestoreTreeColumns are counterparts that meet in
 * TMyColumns, and both measure hidden sections through SectionWidth.
 */
#include "Common/forms/com_formstyle.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_styles.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_colors.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeView>
#include <QWidget>

#include <cmath>
#include <memory>
#include <vector>

QString ScreenFontFamily(const QString& storedFamily)
{
    // The player's files name the Windows UI fonts; where they are not
    // installed the desktop's sans font stands in. The stored name is kept.
    static const QStringList windowsUiFonts{QStringLiteral("Segoe UI"), QStringLiteral("Tahoma")};
    // Only these two names are ever replaced. Another family that is not installed is returned as
    // it is and left to Qt's font matching.
    const bool windowsUiFont = windowsUiFonts.contains(storedFamily, Qt::CaseInsensitive);
    if (windowsUiFont && !QFontDatabase::hasFamily(storedFamily))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return storedFamily;
}

QFont FontFromSetting(const TFontSetting& font)
{
    QFont result(ScreenFontFamily(font.Name));
    // The sign is dropped, so -12 and 12 both give 12 pixels. A height of 0 sets no size, because
    // setPixelSize takes only values above zero.
    const int pixels = std::abs(font.Height);
    if (pixels > 0)
        result.setPixelSize(pixels);
    result.setBold(font.Style & fsBold);
    result.setItalic(font.Style & fsItalic);
    result.setUnderline(font.Style & fsUnderline);
    result.setStrikeOut(font.Style & fsStrikeOut);
    return result;
}

QColor QColorFromTColor(TColor color)
{
    // Red sits in the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
    const TColor rgb = ColorToRGB(color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

TColor TColorFromQColor(const QColor& color)
{
    // The alpha channel is dropped, so a translucent colour comes back opaque.
    return RGB(color.red(), color.green(), color.blue());
}

void ApplySecondaryFormStyle(QWidget* form)
{
    if (!Profile || !form)
        return;
    QFont font = FontFromSetting(Profile->AuxFont);
    const int percent = Profile->SecondaryFormScalePercent;
    // pixelSize() is -1 for a font without a pixel size (stored height 0); then only the window is
    // scaled. At 125 percent, 12 pixels become 15 and 11 become 14 (13.75 rounded). Percentages
    // below 100 shrink nothing.
    if (percent > 100 && font.pixelSize() > 0)
        font.setPixelSize(int(std::lround(font.pixelSize() * percent / 100.0)));
    SetFormFont(form, font);
    // The current size is the base, so every call scales again: at 150 percent 400 x 300 becomes
    // 600 x 450, and 900 x 675 after a second call. Call it once per window.
    if (percent > 100)
        form->resize(form->size() * (percent / 100.0));
}

void InitFormFont(QWidget* form)
{
    SetFormDefaultFont(form);
}

void FillFileTypeList(QComboBox* combo, const TProfileStd* profile)
{
    // Clearing and refilling move the current index; with the signals blocked no handler of the
    // combo runs on a half-filled list.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QString(), QString());
    combo->setItemData(0, QStringLiteral("Music"), Qt::ToolTipRole);
    combo->setItemData(0, QStringLiteral("Music"), Qt::AccessibleTextRole);
    if (!profile)
        return;
    const TColor back = profile->PlaylistBg;
    const TColor text = profile->MainFont.Color;
    const TFileTypesArray* types = profile->GetFileTypes();
    // Line k stands for type entry k + 1. A type's text colour chosen for a
    // light list gives way to the list's text on a dark style's background.
    for (int i = 1; i < types->Count(); ++i) {
        const TPlFileType* ft = types->GetItem(i);
        if (i > 1)
            combo->addItem(ft->Name, ft->Id);
        const int line = i - 1;
        const TColor lineBack = TColor(ft->BackColor) != clNone ? TColor(ft->BackColor) : back;
        combo->setItemData(line, QColorFromTColor(lineBack), Qt::BackgroundRole);
        combo->setItemData(line, QColorFromTColor(ReadableTextColor(lineBack, {TColor(ft->Color), text})),
                           Qt::ForegroundRole);
    }
    if (types->Count() < 2) {
        combo->setItemData(0, QColorFromTColor(back), Qt::BackgroundRole);
        combo->setItemData(0, QColorFromTColor(ReadableTextColor(back, {text})), Qt::ForegroundRole);
    }
}

// --- Window styles -----------------------------------------------------------

namespace {

// Returned by reference: ApplyStyle writes the name through the same function the readers use.
QString& ActiveStyle()
{
    static QString name = SystemStyleName;
    return name;
}

QPalette PaletteFromColors(const TWindowStyleColors& c)
{
    const QColor window = QColorFromTColor(c.Window);
    const QColor button = QColorFromTColor(c.Button);
    const QColor disabled = QColorFromTColor(c.DisabledText);
    // The constructor takes window text, button, light, dark, mid, text, bright text, base and
    // window, in this order. The factors are percentages of brightness: a button value of 240
    // gives 150 with darker(160) and 200 with darker(120).
    QPalette p(QColorFromTColor(c.ButtonText), button, button.lighter(130), button.darker(160), button.darker(120),
               QColorFromTColor(c.Text), QColor(Qt::white), QColorFromTColor(c.Base), window);
    p.setColor(QPalette::WindowText, QColorFromTColor(c.WindowText));
    p.setColor(QPalette::AlternateBase, QColorFromTColor(c.AlternateBase));
    p.setColor(QPalette::Highlight, QColorFromTColor(c.Highlight));
    p.setColor(QPalette::HighlightedText, QColorFromTColor(c.HighlightText));
    p.setColor(QPalette::ToolTipBase, QColorFromTColor(c.ToolTipBase));
    p.setColor(QPalette::ToolTipText, QColorFromTColor(c.ToolTipText));
    p.setColor(QPalette::Link, QColorFromTColor(c.Link));
    p.setColor(QPalette::LinkVisited, QColorFromTColor(c.Link).darker(120));
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x55, 0x55));
    p.setColor(QPalette::Shadow, button.darker(300));
    // setColor without a group writes all groups, so the disabled colours must come after the
    // lines above or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, button.darker(110));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return p;
}

// Keeps a Fusion style that is already running, since setting a new one makes Qt delete the old
// style and restyle the widgets. The application owns the result; it is null when Qt cannot create
// Fusion.
QStyle* FusionStyle()
{
    QStyle* current = QApplication::style();
    if (current && current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        return current;
    return QApplication::setStyle(QStringLiteral("Fusion"));
}

} // namespace

QPalette StylePalette(const QString& styleName)
{
    if (const TWindowStyle* style = FindWindowStyle(styleName))
        return PaletteFromColors(style->Colors);
    // With a QApplication running, asking for this palette also makes Fusion the application
    // style, through FusionStyle.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (QStyle* fusion = FusionStyle())
            return fusion->standardPalette();
    }
    // Without a QApplication a temporary style supplies the palette, which is returned by value
    // before the style is deleted.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
}

bool ApplyStyle(QString& styleName)
{
    // Written back to the caller's string, also when one of the early returns below is taken.
    styleName = ValidateStyleName(styleName);
    const bool system = styleName == SystemStyleName;
    // Without a QApplication neither the palette nor ActiveStyle() changes, and only the plain
    // look counts as success.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return system;
    QStyle* fusion = FusionStyle();
    if (!fusion)
        return system;
    if (system) {
        QApplication::setPalette(fusion->standardPalette());
        ActiveStyle() = SystemStyleName;
        return true;
    }
    // The pointer is used unchecked: this relies on ValidateStyleName giving either
    // SystemStyleName or a name FindWindowStyle knows.
    const TWindowStyle* style = FindWindowStyle(styleName);
    QApplication::setPalette(PaletteFromColors(style->Colors));
    ActiveStyle() = style->Name;
    return true;
}

QString ActiveStyleName()
{
    return ActiveStyle();
}

bool StyleServicesEnabled()
{
    return ActiveStyle() != SystemStyleName;
}

TColor GetStyleColor(TStyleElement element)
{
    // Taken from the palette and not from the registered colours, so the plain look has an answer
    // too.
    const QPalette palette = QApplication::palette();
    switch (element) {
    case TStyleElement::ListView:
    case TStyleElement::TreeView:
    case TStyleElement::Edit: return TColorFromQColor(palette.color(QPalette::Base));
    case TStyleElement::Window: return TColorFromQColor(palette.color(QPalette::Window));
    case TStyleElement::ButtonNormal: return TColorFromQColor(palette.color(QPalette::Button));
    }
    return TColorFromQColor(palette.color(QPalette::Window));
}

void CheckStyleMenu(QMenu* menu, const QString& styleName)
{
    if (!menu)
        return;
    const QList<QAction*> actions = menu->actions();
    if (actions.isEmpty())
        return;
    // setChecked emits toggled but not triggered, so a handler connected to triggered does not run
    // while the ticks are set.
    for (QAction* a : actions) {
        if (!a->isSeparator())
            a->setCheckable(true);
        a->setChecked(false);
    }
    if (styleName.isEmpty() || styleName == SystemStyleName) {
        actions.first()->setChecked(true);
        return;
    }
    for (int i = 1; i < actions.size(); ++i) {
        QAction* a = actions[i];
        if (a->isSeparator())
            continue;
        // text() returns a copy, so the menu keeps its mnemonic; "&Dark" is compared as "Dark".
        const QString caption = a->text().remove(QLatin1Char('&'));
        const QString key = a->data().toString();
        if (caption.compare(styleName, Qt::CaseInsensitive) == 0
            || (!key.isEmpty() && key.compare(styleName, Qt::CaseInsensitive) == 0)) {
            a->setChecked(true);
            return;
        }
    }
}

// --- Column layouts ----------------------------------------------------------

namespace {

// QHeaderView answers 0 for a hidden section; its own width is kept inside
// and comes back when the section is shown. Showing and hiding it again with
// the header's signals blocked reads it without the view noticing.
int SectionWidth(QHeaderView* header, int logical)
{
    if (!header->isSectionHidden(logical))
        return header->sectionSize(logical);
    const QSignalBlocker blocker(header);
    header->setSectionHidden(logical, false);
    const int width = header->sectionSize(logical);
    header->setSectionHidden(logical, true);
    return width;
}

} // namespace

void SaveTreeColumns(QHeaderView* header, TMyColumns* columns)
{
    if (!header || !columns)
        return;
    // The item index is the section's logical index and Pos holds the display order: sections A,
    // B, C shown as C, A, B are stored with Pos 1, 2, 0.
    columns->Clear();
    for (int i = 0; i < header->count(); ++i) {
        TMyColumn* c = columns->Add();
        c->Width = SectionWidth(header, i);
        c->Pos = header->visualIndex(i);
        c->Visible = !header->isSectionHidden(i);
    }
}

void RestoreTreeColumns(QHeaderView* header, TMyColumns* columns)
{
    if (!header || !columns)
        return;
    const int count = header->count();
    if (columns->Count() > count)
        return;
    // With 5 stored items and 7 sections, sections 5 and 6 are added at positions 5 and 6, behind
    // the stored ones.
    while (columns->Count() < count) {
        const int i = columns->Count();
        TMyColumn* c = columns->Add();
        c->Visible = !header->isSectionHidden(i);
        c->Width = SectionWidth(header, i);
        c->Pos = i;
    }

    // The layout turned around: index is the display position, value the section, -1 a free place.
    // Pos 1, 2, 0 gives 2, 0, 1. Since count items must fill count different places, no -1 is left
    // after the loop and the code below can index without a check. The header is still untouched
    // when a bad Pos returns.
    std::vector<int> logicalAt(size_t(count), -1);
    for (int i = 0; i < count; ++i) {
        const int pos = columns->GetItem(i)->Pos;
        if (pos < 0 || pos >= count || logicalAt[size_t(pos)] >= 0)
            return;
        logicalAt[size_t(pos)] = i;
    }

    for (int i = 0; i < count; ++i)
        header->setSectionHidden(i, !columns->GetItem(i)->Visible);
    // Going from left to right, the places before pos are final. The wanted section is at pos or
    // to its right, so a move shifts only sections not yet placed.
    for (int pos = 0; pos < count; ++pos) {
        const int from = header->visualIndex(logicalAt[size_t(pos)]);
        if (from != pos)
            header->moveSection(from, pos);
    }
    // A hidden section keeps the width for when it is shown again.
    for (int i = 0; i < count; ++i)
        header->resizeSection(i, columns->GetItem(i)->Width);

    if (auto* tree = qobject_cast<QTreeView*>(header->parentWidget())) {
        // The tree draws its expanders in the column of the tree position; in a hidden column they
        // could not be seen.
        int main = 0;
        for (int pos = 0; pos < count; ++pos) {
            if (!header->isSectionHidden(logicalAt[size_t(pos)])) {
                main = logicalAt[size_t(pos)];
                break;
            }
        }
        if (tree->header() == header)
            tree->setTreePosition(main);
    }
}

void InstallProfileScreenSize()
{
    // A function is handed over, not a size, so the screen is looked up when the function is
    // called. Without a screen it gives an invalid QSize (-1 x -1).
    SetProfileScreenSize([] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->size() : QSize();
    });
}
