#pragma once

// For screen-reader users, who cannot click a column header: the visible
// columns of a tree grid as menu entries, so sorting (or any other column
// action) can be offered through a menu. A window calls it when its column
// menu opens and ScreenReaderModeOn() (Common/com_systemini.h) holds.
//
// Main thread only.

#include <functional>

class QAction;
class QMenu;
class QObject;
class QTreeView;

// Makes menuItem (a sub-menu) visible, removes its entries, then appends one
// entry per visible column of tree's header in column-index order: the
// header text as text, the column index as data() (the tag; hidden columns
// leave gaps), onClick as its handler. The entries are owned by owner (the
// menu when owner is null); entries this function made before are deleted.
void FillColumnsMenu(QTreeView* tree, QMenu* menuItem, const std::function<void(QAction* item)>& onClick,
                     QObject* owner);
