/*
 * Keeps the wheel from changing unfocused value controls by means of one shared event filter,
 * which hands their wheel events on to the parents.
 */
#include "Utils/controls/nv_wheelfocus.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QSlider>
#include <QWidget>

namespace {

class TFocusedWheelFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel || !watched->isWidgetType())
            return false;
        const auto* control = static_cast<QWidget*>(watched);
        // The focus may sit in an inner widget, such as the line edit of a spin box, hence the
        // ancestor test.
        const QWidget* focus = control->window()->focusWidget();
        if (focus && (focus == control || control->isAncestorOf(focus)))
            return false;
        // Not for this control: its parents may use it.
        event->ignore();
        return true;
    }
};

} // namespace

bool TakesWheelValue(const QWidget* w)
{
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QSlider*>(w);
}

void WheelChangesOnlyFocused(QWidget* root)
{
    static TFocusedWheelFilter filter;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!TakesWheelValue(w))
            continue;
        // StrongFocus accepts Tab and click but not the wheel; controls that refuse focus keep
        // refusing it.
        if (w->focusPolicy() != Qt::NoFocus)
            w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&filter);
    }
}
