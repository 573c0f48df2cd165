/*
 * Gives each row of a check list an accessible object of its own, so that assistive tools see the
 * rows as children of the list and can toggle or focus them. A factory wraps the list in a
 * QAccessibleWidget, whose child questions go back to the list's ItemInterface and RowOfInterface.
 * Those share FItemIds, which maps an item pointer to the id under which QAccessible keeps that
 * row's interface. The interfaces hold raw item pointers, so entries have to be dropped before
 * their items are deleted; the model's "about to" signals and the destructor do that.
 */
#include "Utils/controls/nv_checklist.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <mutex>

namespace {

class TCheckListItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TCheckListItemAccessible(TNvCheckList* list, QListWidgetItem* item)
        : FList(list)
        , FItem(item)
    {
    }

    // The list drops this interface before its item goes.
    bool isValid() const override { return FList && FList->row(FItem) >= 0; }
    // List widget items are no QObjects, so there is no object to give; this is why the interface
    // is registered by hand and found through FItemIds.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FList ? FList->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FList.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name: return FItem->text();
        case QAccessible::Description: return FItem->toolTip();
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = FList->visualItemRect(FItem);
        // visualItemRect is in viewport coordinates, while accessibility wants screen ones. With
        // the viewport's corner at (100, 200) on screen, an item at (0, 40) is reported at (100,
        // 240).
        return QRect(FList->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            // An interface that outlived its list or row reports only this flag and never touches
            // FItem.
            st.invalid = true;
            return st;
        }
        const Qt::ItemFlags flags = FItem->flags();
        st.disabled = !(flags & Qt::ItemIsEnabled);
        st.selectable = bool(flags & Qt::ItemIsSelectable);
        st.focusable = true;
        st.checkable = bool(flags & Qt::ItemIsUserCheckable);
        st.checked = FItem->checkState() == Qt::Checked;
        st.checkStateMixed = FItem->checkState() == Qt::PartiallyChecked;
        st.selected = FItem->isSelected();
        // The current item stays current when the focus leaves the list, so both conditions are
        // needed.
        st.focused = FList->currentItem() == FItem && FList->hasFocus();
        // A row scrolled out of view stays in the tree and is only marked invisible: in a viewport
        // 200 pixels high, an item whose top is at 240 does not intersect it.
        st.invisible = !FList->viewport()->rect().intersects(FList->visualItemRect(FItem));
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // QAccessible finds the actions only through this cast; without it Toggle and SetFocus
        // would not be offered.
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {toggleAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (!isValid())
            return;
        if (name == toggleAction())
            FList->ToggleItem(FItem);
        else if (name == setFocusAction())
            FList->setCurrentItem(FItem);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == toggleAction())
            return {QStringLiteral("Space")};
        return {};
    }

private:
    QPointer<TNvCheckList> FList;
    QListWidgetItem* FItem;
};

// The list itself: Qt's widget answers, with the items as its children.
class TCheckListAccessible : public QAccessibleWidget {
public:
    explicit TCheckListAccessible(TNvCheckList* list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }

    // Child indexes are row numbers, so count, child and indexOfChild have to agree on the list's
    // own order.
    int childCount() const override { return List()->count(); }
    QAccessibleInterface* child(int index) const override { return List()->ItemInterface(index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return List()->RowOfInterface(child); }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint p = List()->viewport()->mapFromGlobal(QPoint(x, y));
        QListWidgetItem* item = List()->itemAt(p);
        // A point below the last row hits no item and gives null.
        return item ? List()->ItemInterface(List()->row(item)) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        if (!List()->hasFocus() || !List()->currentItem())
            return nullptr;
        return List()->ItemInterface(List()->currentRow());
    }

private:
    // The cast holds because CheckListFactory makes this object only for a TNvCheckList.
    TNvCheckList* List() const { return static_cast<TNvCheckList*>(widget()); }
};

// QAccessible may ask a factory about any object. Null for a foreign one lets other factories, or
// Qt's own, answer for it.
QAccessibleInterface* CheckListFactory(const QString& /*key*/, QObject* object)
{
    if (auto* list = qobject_cast<TNvCheckList*>(object))
        return new TCheckListAccessible(list);
    return nullptr;
}

} // namespace

TNvCheckList::TNvCheckList(QWidget* parent)
    : QListWidget(parent)
{
    // Factories belong to the whole process, so only the first list installs this one.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&CheckListFactory); });
    // The signal comes while the rows still exist, so item(r) can still find the pointers whose
    // interfaces have to go.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { DropItemInterfaces(first, last); });
    // clear() resets the model instead of removing rows, so it needs its own connection.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, &TNvCheckList::DropAllItemInterfaces);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // With no assistive tool listening, this avoids making an interface for each changed item.
        if (!QAccessible::isActive())
            return;
        QAccessible::State changed;
        // The flag says which part of the state changed, not its new value: it is true for an
        // untick as well, and the reader then asks state() for the result.
        changed.checked = true;
        QAccessibleStateChangeEvent event(ItemInterface(row(item)), changed);
        QAccessible::updateAccessibility(&event);
    });
}

TNvCheckList::~TNvCheckList()
{
    // The list's base empties its model after this part is gone.
    model()->disconnect(this);
    disconnect(this, &QListWidget::itemChanged, this, nullptr);
    // QAccessible holds the interfaces, not this object, so they have to be deleted here while the
    // ids are still known.
    DropAllItemInterfaces();
}

void TNvCheckList::ToggleItem(QListWidgetItem* item)
{
    if (!item || !(item->flags() & Qt::ItemIsUserCheckable) || !(item->flags() & Qt::ItemIsEnabled))
        return;
    // A partially checked item becomes checked, as only Checked turns into Unchecked. The change
    // emits itemChanged, which tells the screen reader.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// Looks the item up in FItemIds first, so repeated questions about a row get the same object, even
// after the row number has shifted.
QAccessibleInterface* TNvCheckList::ItemInterface(int row) const
{
    QListWidgetItem* it = item(row);
    if (!it)
        return nullptr;
    auto found = FItemIds.constFind(it);
    if (found != FItemIds.constEnd())
        return QAccessible::accessibleInterface(found.value());
    QAccessibleInterface* iface = new TCheckListItemAccessible(const_cast<TNvCheckList*>(this), it);
    // Registering hands the interface to QAccessible; from here on it is deleted through its id,
    // not with delete.
    FItemIds.insert(it, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int TNvCheckList::RowOfInterface(const QAccessibleInterface* iface) const
{
    // Searches by pointer among the interfaces made so far, then asks for the item's present row,
    // since rows move when others are inserted or removed.
    for (auto it = FItemIds.constBegin(); it != FItemIds.constEnd(); ++it)
        if (QAccessible::accessibleInterface(it.value()) == iface)
            return row(it.key());
    return -1;
}

void TNvCheckList::DropItemInterfaces(int first, int last)
{
    // Both ends are included: first 2 and last 4 cover three rows. Rows nobody asked about have no
    // entry and are passed over.
    for (int r = first; r <= last; ++r)
        if (QListWidgetItem* it = item(r)) {
            const auto found = FItemIds.find(it);
            if (found != FItemIds.end()) {
                QAccessible::deleteAccessibleInterface(found.value());
                FItemIds.erase(found);
            }
        }
}

void TNvCheckList::DropAllItemInterfaces()
{
    for (const QAccessible::Id id : std::as_const(FItemIds))
        QAccessible::deleteAccessibleInterface(id);
    // The ids are dead after the loop, and a kept entry would make ItemInterface look up a deleted
    // interface.
    FItemIds.clear();
}
