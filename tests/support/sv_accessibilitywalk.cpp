#include "tests/support/sv_accessibilitywalk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace svtest {

namespace {

// Focusable to a screen reader: it answers "focusable" by its own policy,
// also when the keyboard focus goes on to its proxy (the strict walk; the
// plain one leaves such controls to their proxies).
bool TakesFocus(const QWidget* w, bool AStrict)
{
    return w->focusPolicy() != Qt::NoFocus && (AStrict || !w->focusProxy());
}

// The part of a compound control that takes the control's focus (a spin
// box's own edit) is spoken as that control. A tab widget's tab bar is
// spoken by its own name.
bool IsFocusProxyOfAncestor(const QWidget* w)
{
    if (qobject_cast<const QTabBar*>(w))
        return false;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->focusProxy() == w)
            return true;
    return false;
}

// Qt's accessibility speaks a spin box's (and a date edit's) own line as the
// box and shows it to no screen reader as a part of its own.
bool IsLineOfSpinBox(const QWidget* w)
{
    return w->objectName() == QLatin1String("qt_spinbox_lineedit");
}

// A caption made of signs ("+", "...", "-") tells a listener nothing of
// what the control does.
bool SaysAWord(const QString& name)
{
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

// A tab bar that speaks the text of its current tab names the page shown,
// not the row of tabs (Qt's own answer on Linux).
bool RepeatsCurrentTab(const QWidget* w, const QString& name)
{
    const auto* bar = qobject_cast<const QTabBar*>(w);
    return bar && bar->currentIndex() >= 0 && name == QString(bar->tabText(bar->currentIndex())).remove(QLatin1Char('&'));
}

// The viewport of a list or tree is the list itself to a screen reader.
bool IsViewportOfScrollArea(const QWidget* w)
{
    auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
}

// What a user of the window reaches: the window, and its controls that are
// shown with it, not those of windows of their own.
QList<QWidget*> Reachable(QWidget* AWindow)
{
    QList<QWidget*> out{AWindow};
    for (QWidget* w : AWindow->findChildren<QWidget*>())
        if (w->isVisibleTo(AWindow) && !w->isWindow())
            out << w;
    return out;
}

QString Describe(QWidget* w, QAccessibleInterface* iface)
{
    QString line = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        line += QLatin1String(" '") + w->objectName() + QLatin1Char('\'');
    if (iface)
        line += QLatin1String(" role ") + QString::number(int(iface->role()));
    const QString value = iface ? iface->text(QAccessible::Value) : QString();
    if (!value.isEmpty())
        line += QLatin1String(" value \"") + value.left(40) + QLatin1Char('"');
    line += QLatin1String(" in");
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        line += QLatin1Char(' ') + QString::fromLatin1(p->metaObject()->className());
        if (!p->objectName().isEmpty())
            line += QLatin1Char('\'') + p->objectName() + QLatin1Char('\'');
    }
    return line;
}

QStringList Unnamed(QWidget* AWindow, bool AStrict)
{
    QStringList unnamed;
    if (!AWindow)
        return unnamed;
    for (QWidget* w : Reachable(AWindow)) {
        if (!TakesFocus(w, AStrict) || IsFocusProxyOfAncestor(w) || IsLineOfSpinBox(w) || IsViewportOfScrollArea(w))
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const QString name = iface ? iface->text(QAccessible::Name).trimmed() : QString();
        const QString value = iface ? iface->text(QAccessible::Value).trimmed() : QString();
        if (w == AWindow && name.isEmpty() && !w->windowTitle().isEmpty())
            continue; // a window is spoken by its title
        // An item view answers its name as its value too.
        const bool repeatsValue = !value.isEmpty() && name == value && !qobject_cast<QAbstractItemView*>(w);
        if (name.isEmpty() || repeatsValue || !SaysAWord(name) || RepeatsCurrentTab(w, name))
            unnamed << Describe(w, iface);
    }
    return unnamed;
}

// A menu as the walk reaches it: through the window's accessible tree, with
// the name of the item that opens it when an item does.
struct TReachedMenu {
    QPointer<QMenu> Menu;
    QString ItemName;
};

// The menus that hang from w's accessible node: a pop-up menu, or a menu
// item (of a menu bar) that opens one.
void MenusBelow(QAccessibleInterface* iface, QList<TReachedMenu>& out)
{
    if (!iface || qobject_cast<QAbstractItemView*>(iface->object()))
        return; // a list's cells open no menu, and there can be many
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        if (!c)
            continue;
        if (auto* menu = qobject_cast<QMenu*>(c->object()))
            out.append({menu, QString()});
        else if (c->role() == QAccessible::MenuItem && c->childCount() > 0 && c->child(0))
            if (auto* menu = qobject_cast<QMenu*>(c->child(0)->object()))
                out.append({menu, c->text(QAccessible::Name)});
    }
}

// The key a menu item answers to: its action's shortcut, or the key that
// its caption shows at its end in parentheses, "(Ctrl+Plus)", "(F12)".
QKeySequence KeyOfItem(const QAction* action, const QString& caption)
{
    if (!action->shortcut().isEmpty())
        return action->shortcut();
    static const QRegularExpression keyAtEnd(QStringLiteral("\\(([^()\\s]+)\\)\\s*$"));
    const QRegularExpressionMatch m = keyAtEnd.match(caption);
    if (!m.hasMatch())
        return {};
    QString text = m.captured(1);
    text.replace(QStringLiteral("Plus"), QStringLiteral("+")).replace(QStringLiteral("Minus"), QStringLiteral("-"));
    const QKeySequence key = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Words in parentheses ("(recent)") name no key.
    if (key.count() != 1 || key[0].key() == Qt::Key_unknown)
        return {};
    return key;
}

// The menu by its name, else by its object name, else by its owner.
QString MenuLabel(const QMenu* menu, const QString& name)
{
    QString label = QLatin1String("menu '") + (name.isEmpty() ? menu->objectName() : name) + QLatin1Char('\'');
    if (name.isEmpty() && menu->objectName().isEmpty() && menu->parentWidget())
        label += QLatin1String(" of ") + QString::fromLatin1(menu->parentWidget()->metaObject()->className()) +
                 QLatin1String(" '") + menu->parentWidget()->objectName() + QLatin1Char('\'');
    return label;
}

bool HeldByAMenu(const QMenu* menu)
{
    for (const QObject* o : menu->menuAction()->associatedObjects())
        if (qobject_cast<const QMenu*>(o) || qobject_cast<const QMenuBar*>(o))
            return true;
    return false;
}

// Opens the menu as a user does (a menu may fill itself then), reads its
// items and closes it again; its submenus are added to pending.
QStringList WalkMenu(const TReachedMenu& reached, QList<TReachedMenu>& pending)
{
    QStringList faults;
    QMenu* menu = reached.Menu;
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    QAccessibleInterface* iface = menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    if (!iface)
        return faults;
    QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty())
        name = reached.ItemName.trimmed();
    const QString label = MenuLabel(menu, name);
    if (!SaysAWord(name))
        faults << label + QLatin1String(" has no name");
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* item = iface->child(i);
        auto* action = item ? qobject_cast<QAction*>(item->object()) : nullptr;
        if (!action || action->isSeparator() || !action->isVisible())
            continue;
        const QString itemName = item->text(QAccessible::Name);
        const QString where = label + QLatin1String(" item ") + QString::number(i) + QLatin1String(" \"") +
                              itemName + QLatin1Char('"');
        if (!SaysAWord(itemName))
            faults << where + QLatin1String(" has no name");
        if (itemName.contains(QLatin1Char('\t')))
            faults << where + QLatin1String(" speaks its key in its name");
        const QKeySequence key = KeyOfItem(action, itemName);
        const QKeySequence told =
            QKeySequence::fromString(item->text(QAccessible::Accelerator), QKeySequence::PortableText);
        if (!key.isEmpty() && told != key)
            faults << where + QLatin1String(" tells the key \"") + told.toString() + QLatin1String("\", not ") +
                          key.toString();
        if (QMenu* sub = action->menu())
            pending.append({sub, itemName});
    }
    if (menu)
        menu->hide();
    return faults;
}

} // namespace

QStringList MenuFaults(QWidget* AWindow)
{
    QStringList faults;
    if (!AWindow)
        return faults;
    QList<TReachedMenu> pending;
    for (QWidget* w : Reachable(AWindow))
        MenusBelow(QAccessible::queryAccessibleInterface(w), pending);
    QSet<QMenu*> walked;
    while (!pending.isEmpty()) {
        const TReachedMenu next = pending.takeFirst();
        if (!next.Menu || walked.contains(next.Menu))
            continue;
        walked.insert(next.Menu);
        faults << WalkMenu(next, pending);
    }
    // A submenu is reached through its item (or hidden with it), and a menu
    // bar's own overflow menu is Qt's to show.
    for (QMenu* menu : AWindow->findChildren<QMenu*>())
        if (!walked.contains(menu) && !HeldByAMenu(menu) && !qobject_cast<QMenuBar*>(menu->parentWidget()))
            faults << MenuLabel(menu, menu->title()) + QLatin1String(" is not in the window's accessible tree");
    return faults;
}

QStringList UnnamedFocusableControls(QWidget* AWindow)
{
    return Unnamed(AWindow, false);
}

QStringList SameNamedButtons(QWidget* AWindow)
{
    QStringList same;
    if (!AWindow)
        return same;
    // Buttons with buttons, number boxes with number boxes.
    QMap<std::pair<int, QString>, QList<QWidget*>> byName;
    for (QWidget* w : Reachable(AWindow)) {
        const int kind = qobject_cast<QAbstractButton*>(w) ? 1 : qobject_cast<QAbstractSpinBox*>(w) ? 2 : 0;
        if (!kind)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const QString name = iface ? iface->text(QAccessible::Name).trimmed() : QString();
        if (!name.isEmpty())
            byName[{kind, name}] << w;
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it->size() < 2)
            continue;
        QString line = QLatin1Char('"') + it.key().second + QLatin1String("\" spoken for");
        for (QWidget* w : *it)
            line += QLatin1String("\n  ") + Describe(w, QAccessible::queryAccessibleInterface(w));
        same << line;
    }
    return same;
}

QStringList SpokenNameFaults(QWidget* AWindow)
{
    return Unnamed(AWindow, true) + SameNamedButtons(AWindow) + MenuFaults(AWindow);
}

QStringList SpokenNameFaultsOnEveryPage(QWidget* AWindow)
{
    QStringList faults = SpokenNameFaults(AWindow);
    if (!AWindow)
        return faults;
    for (QTabWidget* tabs : AWindow->findChildren<QTabWidget*>()) {
        const QPointer<QTabWidget> guard(tabs);
        const int shown = tabs->currentIndex();
        for (int page = 0; guard && page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            // A page's own show may name or fill its controls.
            QCoreApplication::processEvents();
            faults << SpokenNameFaults(AWindow);
        }
        if (guard)
            tabs->setCurrentIndex(shown);
    }
    faults.removeDuplicates();
    return faults;
}

} // namespace svtest
