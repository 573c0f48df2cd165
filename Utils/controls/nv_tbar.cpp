/*
 * Passes a slider's mouse events on to optional callbacks. Each override runs the base class
 * first, so a callback sees the slider after it has reacted, then calls the matching handler if
 * one is set.
 */
#include "Utils/controls/nv_tbar.h"

#include <QMouseEvent>

TTBar::TTBar(QWidget* parent)
    : TNvTrackBar(parent)
{
    // Qt sends move events without a pressed button only while tracking is on.
    setMouseTracking(true);
}

void TTBar::mousePressEvent(QMouseEvent* event)
{
    TNvTrackBar::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Calling an empty std::function would throw, hence the test.
        if (OnMouseDown)
            OnMouseDown(this, Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    } else if (event->button() == Qt::RightButton) {
        if (OnMouseRight)
            OnMouseRight(this);
    }
}

void TTBar::mouseReleaseEvent(QMouseEvent* event)
{
    TNvTrackBar::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && OnMouseUp) {
        const QPoint p = event->position().toPoint();
        OnMouseUp(this, Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    }
}

void TTBar::mouseMoveEvent(QMouseEvent* event)
{
    TNvTrackBar::mouseMoveEvent(event);
    if (OnMouseMove) {
        const QPoint p = event->position().toPoint();
        OnMouseMove(this, Qt::NoModifier, p.x(), p.y());
    }
}
