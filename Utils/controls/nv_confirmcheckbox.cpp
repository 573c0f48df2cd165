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

void TNvConfirmCheckBox::nextCheckState()
{
    // Reached through click() (mnemonics, shortcuts) when the release
    // handlers below did not ask already.
    if (!FAllowed && !AllowToggle())
        return;
    FAllowed = false;
    QCheckBox::nextCheckState();
}

bool TNvConfirmCheckBox::event(QEvent* event)
{
    // A mnemonic clicks after a delay and emits clicked() whatever the
    // state does: it is asked here.
    if (event->type() == QEvent::Shortcut && isEnabled()) {
        if (!AllowToggle()) {
            event->accept();
            return true;
        }
        FAllowed = true;
    }
    return QCheckBox::event(event);
}

void TNvConfirmCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Asked before Qt's release handling, which would emit clicked() even
    // when the state stays.
    if (event->button() == Qt::LeftButton && isDown() && hitButton(event->position().toPoint())) {
        if (!AllowToggle()) {
            setDown(false);
            event->accept();
            return;
        }
        FAllowed = true;
    }
    QCheckBox::mouseReleaseEvent(event);
    FAllowed = false;
}

void TNvConfirmCheckBox::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown()) {
        if (!AllowToggle()) {
            setDown(false);
            event->accept();
            return;
        }
        FAllowed = true;
    }
    QCheckBox::keyReleaseEvent(event);
    FAllowed = false;
}
