#pragma once

// A window whose pop-up menus (the drop-down of a button, the right-click
// menu of a control) a screen reader can reach. Qt leaves pop-ups out of the
// application's accessible tree and shows a closed one nowhere, so a menu
// that no menu bar holds is missing from the tree that a screen reader
// (AT-SPI) walks. A window of this kind lists those menus as children of
// its own, after its controls: each menu the window owns (a direct child
// QMenu) that no menu bar and no other menu holds. The menus are spoken by
// their accessible name (QWidget::setAccessibleName), commonly the control
// they open from; their items by their text and their shortcut.
//
// For plain windows, dialogs and main windows; main thread only.

#include <QList>

class QMenu;
class QWidget;

class TNvMenuWindow {
public:
    virtual ~TNvMenuWindow() = default;

    // The pop-up menus of AWindow that a screen reader reaches through it,
    // in their order of creation.
    static QList<QMenu*> PopupMenusOf(const QWidget* AWindow);

    // AMenu is spoken by the name a screen reader hears for AControl, the
    // control it opens from; call once the captions are final (translated).
    static void NameMenuAfter(QMenu* AMenu, QWidget* AControl);

protected:
    // Registers the window's accessible interface with QAccessible.
    TNvMenuWindow();
};
