#include "tests/support/sv_accessibilitywalk.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QWidget>

namespace svtest {

namespace {

bool TakesFocus(const QWidget* w)
{
    return w->focusPolicy() != Qt::NoFocus && !w->focusProxy();
}

// A part of a compound control that hands its focus to the control
// (a spin box's or combo box's own edit) is spoken as that control.
bool IsFocusProxyOfAncestor(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->focusProxy() == w)
            return true;
    return false;
}

// The viewport of a list or tree is the list itself to a screen reader.
bool IsViewportOfScrollArea(const QWidget* w)
{
    auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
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

} // namespace

QStringList UnnamedFocusableControls(QWidget* AWindow)
{
    QStringList unnamed;
    if (!AWindow)
        return unnamed;
    QList<QWidget*> widgets = AWindow->findChildren<QWidget*>();
    widgets.prepend(AWindow);
    for (QWidget* w : widgets) {
        if (w != AWindow && !w->isVisibleTo(AWindow))
            continue;
        if (!TakesFocus(w) || IsFocusProxyOfAncestor(w) || IsViewportOfScrollArea(w))
            continue;
        if (w->isWindow() && w != AWindow)
            continue; // a window of its own is walked by its own test
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const QString name = iface ? iface->text(QAccessible::Name).trimmed() : QString();
        const QString value = iface ? iface->text(QAccessible::Value).trimmed() : QString();
        if (w == AWindow && name.isEmpty() && !w->windowTitle().isEmpty())
            continue; // a window is spoken by its title
        // An item view answers its name as its value too.
        const bool repeatsValue = !value.isEmpty() && name == value && !qobject_cast<QAbstractItemView*>(w);
        if (name.isEmpty() || repeatsValue)
            unnamed << Describe(w, iface);
    }
    return unnamed;
}

} // namespace svtest
