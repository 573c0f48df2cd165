#include "Utils/controls/nv_confirmcheckbox.h"

#include <QKeyEvent>
#include <QMouseEvent>

TNvConfirmCheckBox::TNvConfirmCheckBox(QWidget* parent)
    : QCheckBox(parent)
{
}

TNvConfirmCheckBox::TNvConfirmCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
}

bool TNvConfirmCheckBox::AllowToggle()
{
    bool allow = true;
    if (OnBeforeChange)
        OnBeforeChange(this, allow);
    return allow;
}

void TNvConfirmCheckBox::ConfirmAndToggle()
{
    // The question may run an event loop of its own (a message box), which
    // ends a press under way; so the user's action is over before it is
    // asked, and the answer alone decides.
    setDown(false);
    if (!AllowToggle())
        return;
    FAllowed = true;
    click();
    FAllowed = false;
}

void TNvConfirmCheckBox::nextCheckState()
{
    // Reached through click() from code or an assistive tool; the user's
    // own actions come through ConfirmAndToggle, which asked already.
    if (!FAllowed && !AllowToggle())
        return;
    QCheckBox::nextCheckState();
}

bool TNvConfirmCheckBox::event(QEvent* event)
{
    // A mnemonic would click after a delay and emit clicked() whatever the
    // state does.
    if (event->type() == QEvent::Shortcut && isEnabled()) {
        event->accept();
        setFocus(Qt::ShortcutFocusReason);
        ConfirmAndToggle();
        return true;
    }
    return QCheckBox::event(event);
}

void TNvConfirmCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isDown() && hitButton(event->position().toPoint())) {
        event->accept();
        ConfirmAndToggle();
        return;
    }
    QCheckBox::mouseReleaseEvent(event);
}

void TNvConfirmCheckBox::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown()) {
        event->accept();
        ConfirmAndToggle();
        return;
    }
    QCheckBox::keyReleaseEvent(event);
}
