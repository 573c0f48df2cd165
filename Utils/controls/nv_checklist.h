#pragma once

// A list of check boxes (a QListWidget whose items are checkable) that a
// screen reader can tick: each item answers QAccessible as a list item with
// its text, its checked state and the Toggle action, which ticks or unticks
// it as Space does. (Qt's own list items take Toggle for selecting.)
//
// Main thread only.

#include <QHash>
#include <QListWidget>
#include <QtGui/qaccessible.h>

class TNvCheckList : public QListWidget {
    Q_OBJECT
public:
    explicit TNvCheckList(QWidget* parent = nullptr);
    ~TNvCheckList() override;

    // Ticks an unticked item and unticks a ticked one.
    void ToggleItem(QListWidgetItem* item);

    // The accessible interface of the item in row (null outside the list);
    // made on the first question and kept while the item is in the list.
    QAccessibleInterface* ItemInterface(int row) const;
    // The row of an interface made by ItemInterface, else -1.
    int RowOfInterface(const QAccessibleInterface* iface) const;

private:
    void DropItemInterfaces(int first, int last);
    void DropAllItemInterfaces();

    mutable QHash<QListWidgetItem*, QAccessible::Id> FItemIds;
};
