/*
 * Rebuilds a menu from the visible columns of a tree: the old entries go first, then each column
 * gets a new one, marked with kColumnEntry so that the next call can recognise it.
 */
#include "Common/forms/sv_accessibility.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>

namespace {
// Marks the entries FillColumnsMenu made, so a refill deletes them.
constexpr char kColumnEntry[] = "svColumnEntry";
} // namespace

void FillColumnsMenu(QTreeView* tree, QMenu* menuItem, const std::function<void(QAction* item)>& onClick,
                     QObject* owner)
{
    if (!menuItem)
        return;
    menuItem->menuAction()->setVisible(true);
    const QList<QAction*> old = menuItem->actions();
    for (QAction* a : old) {
        menuItem->removeAction(a);
        // An entry made for another owner does not have the menu as its parent, so only the mark
        // identifies it. Foreign entries are taken off the menu but not deleted.
        if (a->property(kColumnEntry).toBool() || a->parent() == menuItem)
            delete a;
    }
    // Without a model the menu stays visible but empty.
    if (!tree || !tree->model())
        return;
    QHeaderView* header = tree->header();
    QAbstractItemModel* model = tree->model();
    for (int col = 0; col < header->count(); ++col) {
        if (header->isSectionHidden(col))
            continue;
        auto* a = new QAction(model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString(),
                              owner ? owner : menuItem);
        a->setData(col);
        a->setProperty(kColumnEntry, true);
        if (onClick)
            QObject::connect(a, &QAction::triggered, a, [a, onClick] { onClick(a); });
        menuItem->addAction(a);
    }
}
