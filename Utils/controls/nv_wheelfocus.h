#pragma once

// The mouse wheel changes a value only where the user works: a list, number
// box or slider takes the wheel while it (or a part of it) has the focus,
// and the wheel gives it none. Over an unfocused one the wheel goes on to
// the control's parents (a panel that scrolls scrolls), so a form scrolled
// past its lists changes none of them.
//
// Main thread only.

class QWidget;

// Applies the rule to every list, number box and slider below root, as they
// are now; controls made later are not covered.
void WheelChangesOnlyFocused(QWidget* root);

// A list, number box or slider (not a scroll bar).
bool TakesWheelValue(const QWidget* w);
