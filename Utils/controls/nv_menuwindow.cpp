#include "Utils/controls/nv_menuwindow.h"

#include <QAccessibleWidget>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <mutex>

namespace {

// Qt's own answers for the window (its role, its controls as children), the
// pop-up menus after them. Only the window is kept: the menus are looked up
// at every call, so a menu made or deleted later is told as it is.
class TMenuWindowAccessible : public QAccessibleWidget {
public:
    explicit TMenuWindowAccessible(QWidget* w) : QAccessibleWidget(w, RoleOf(w)) {}

    int childCount() const override { return QAccessibleWidget::childCount() + int(Menus().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const QList<QMenu*> menus = Menus();
        return index - own < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index - own)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* c) const override
    {
        if (auto* menu = c ? qobject_cast<QMenu*>(c->object()) : nullptr) {
            const qsizetype at = Menus().indexOf(menu);
            if (at >= 0)
                return QAccessibleWidget::childCount() + int(at);
        }
        return QAccessibleWidget::indexOfChild(c);
    }

private:
    // The roles Qt gives these windows itself.
    static QAccessible::Role RoleOf(const QWidget* w)
    {
        if (qobject_cast<const QDialog*>(w))
            return QAccessible::Dialog;
        if (qobject_cast<const QMainWindow*>(w))
            return QAccessible::Window;
        return QAccessible::Client;
    }

    QList<QMenu*> Menus() const { return TNvMenuWindow::PopupMenusOf(widget()); }
};

QAccessibleInterface* MenuWindowFactory(const QString& /*key*/, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !w->isWindow() || !dynamic_cast<TNvMenuWindow*>(w))
        return nullptr;
    return new TMenuWindowAccessible(w);
}

// A menu bar's menus and submenus are reached through their items.
bool HeldByAMenu(QMenu* menu)
{
    for (QObject* o : menu->menuAction()->associatedObjects())
        if (qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o))
            return true;
    return false;
}

} // namespace

TNvMenuWindow::TNvMenuWindow()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&MenuWindowFactory); });
}

QList<QMenu*> TNvMenuWindow::PopupMenusOf(const QWidget* AWindow)
{
    QList<QMenu*> menus;
    if (!AWindow)
        return menus;
    for (QMenu* menu : AWindow->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        if (!HeldByAMenu(menu))
            menus << menu;
    return menus;
}

void TNvMenuWindow::NameMenuAfter(QMenu* AMenu, QWidget* AControl)
{
    QAccessibleInterface* control = AControl ? QAccessible::queryAccessibleInterface(AControl) : nullptr;
    if (AMenu && control)
        AMenu->setAccessibleName(control->text(QAccessible::Name));
}
