#include "tests/support/sv_accessibilitywalk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCoreApplication>
#include <QMap>
#include <QPointer>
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

} // namespace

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
    return Unnamed(AWindow, true) + SameNamedButtons(AWindow);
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
