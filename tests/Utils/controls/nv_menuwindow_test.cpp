#include "Utils/controls/nv_menuwindow.h"

#include "tests/support/sv_accessibilitywalk.h"

#include <QAccessible>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class TMenuDialog : public QDialog, public TNvMenuWindow {};

// A dialog with a drop-down button: its menu hangs from the dialog's
// accessible node, after its controls, named by the button; Qt's own
// answers for the dialog stay.
TEST(MenuWindow, ListsItsPopupMenusAfterItsControls)
{
    TMenuDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* browse = new QPushButton(QStringLiteral("Browse"), &dialog);
    layout->addWidget(browse);
    auto* menu = new QMenu(&dialog);
    menu->addAction(QStringLiteral("Select file..."));
    // A submenu is reached through its item, not from the window.
    menu->addMenu(new QMenu(QStringLiteral("Recent"), &dialog));
    TNvMenuWindow::NameMenuAfter(menu, browse);
    dialog.show();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&dialog);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    ASSERT_EQ(iface->childCount(), 2);
    EXPECT_EQ(iface->child(0)->object(), browse);
    QAccessibleInterface* listed = iface->child(1);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->object(), menu);
    EXPECT_EQ(listed->role(), QAccessible::PopupMenu);
    EXPECT_EQ(listed->text(QAccessible::Name), QStringLiteral("Browse"));
    EXPECT_EQ(iface->indexOfChild(listed), 1);
    EXPECT_EQ(iface->indexOfChild(iface->child(0)), 0);
    EXPECT_EQ(svtest::MenuFaults(&dialog), QStringList());

    // A menu made later is listed at once, one deleted is gone.
    auto* late = new QMenu(&dialog);
    late->setAccessibleName(QStringLiteral("Later"));
    EXPECT_EQ(iface->childCount(), 3);
    delete late;
    EXPECT_EQ(iface->childCount(), 2);
}

class TMenuMain : public QMainWindow, public TNvMenuWindow {};

// The walk opens each menu as a user does (one that fills itself then is
// read full) and finds what a screen reader would miss: a menu outside
// the tree, a menu or item without a name, a key inside a name, an item
// that shows a key in its caption or has a shortcut but tells none.
TEST(AccessibilityWalkTest, FindsTheFaultsOfEveryMenu)
{
    const auto faultsOf = [](auto& window) {
        QStringList faults = svtest::MenuFaults(&window);
        faults.sort();
        return faults;
    };

    QMainWindow plain;
    QMenu* file = plain.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Save"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    file->addAction(QStringLiteral("Print (Ctrl+P)"));
    file->addAction(QStringLiteral("Close\tCtrl+W"));
    file->addAction(QStringLiteral("Open (recent)"));
    file->addSeparator();
    file->addAction(QStringLiteral("Hidden"))->setVisible(false);
    QMenu* recent = file->addMenu(QStringLiteral("Recent"));
    QObject::connect(recent, &QMenu::aboutToShow, recent, [recent] {
        if (recent->isEmpty())
            recent->addAction(QString());
    });
    auto* rowMenu = new QMenu(&plain);
    rowMenu->setObjectName(QStringLiteral("rowMenu"));
    rowMenu->addAction(QStringLiteral("Delete"));
    plain.show();
    EXPECT_EQ(faultsOf(plain), QStringList({
                                   "menu 'File' item 1 \"Print (Ctrl+P)\" tells the key \"\", not Ctrl+P",
                                   "menu 'File' item 2 \"Close\tCtrl+W\" speaks its key in its name",
                                   "menu 'Recent' item 0 \"\" has no name",
                                   "menu 'rowMenu' is not in the window's accessible tree",
                               }));

    // The menu window reaches its pop-up; unnamed, it is a fault of its own.
    TMenuMain listing;
    auto* popup = new QMenu(&listing);
    popup->setObjectName(QStringLiteral("popup"));
    QAction* zoom = popup->addAction(QStringLiteral("Zoom In (Ctrl+Plus)"));
    listing.show();
    EXPECT_EQ(faultsOf(listing), QStringList({
                                     "menu 'popup' has no name",
                                     "menu 'popup' item 0 \"Zoom In (Ctrl+Plus)\" tells the key \"\", not Ctrl++",
                                 }));
    popup->setAccessibleName(QStringLiteral("Waveform"));
    zoom->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    EXPECT_EQ(faultsOf(listing), QStringList());
    EXPECT_FALSE(popup->isVisible()) << "the walk closes what it opens";
}

} // namespace
