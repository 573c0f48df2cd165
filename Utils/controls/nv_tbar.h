#pragma once

// The accessible track bar with the mouse events a slider does not hand its
// owner: press and release of the left button, every move (also without a
// button held) and the right button. Each event comes after the slider's own
// handling, with positions relative to the control; the modifier state is
// always empty.
//
// Main thread only.

#include "Utils/controls/nv_accessiblecontrols.h"

#include <functional>

class TTBar;
using TTBarMouseEvent =
    std::function<void(TTBar* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TTBarMouseMoveEvent = std::function<void(TTBar* sender, Qt::KeyboardModifiers shift, int x, int y)>;
using TTBarNotifyEvent = std::function<void(TTBar* sender)>;

class TTBar : public TNvTrackBar {
    Q_OBJECT
public:
    explicit TTBar(QWidget* parent = nullptr);

    TTBarMouseEvent OnMouseDown;
    TTBarMouseEvent OnMouseUp;
    TTBarMouseMoveEvent OnMouseMove;
    TTBarNotifyEvent OnMouseRight;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
