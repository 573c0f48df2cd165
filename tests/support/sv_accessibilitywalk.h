#pragma once

// The screen-reader check of a whole window: every control that can take the
// keyboard focus must answer QAccessible with a spoken name, and a name that
// only repeats the control's value ("Pop" for a genre list) does not count.
//
// Main thread only; the window need not be shown (hidden children that would
// stay hidden when it is shown are left out, as a user never reaches them).

#include <QStringList>

class QWidget;

namespace svtest {

// One line per control that a screen reader would announce without a name:
// its class, object name, role and the chain of its parents, so a failing
// test says which control to name. A control that hands its focus to a
// part of itself (a tab widget to its tab bar) or to the control it belongs
// to (the editable line of a combo box) is still focusable to a screen
// reader, which reaches it on its own.
QStringList UnnamedFocusableControls(QWidget* AWindow);

// One line per spoken name that two or more buttons of the window share
// (two "Edit" buttons, each for something else): the name and the buttons.
QStringList SameNamedButtons(QWidget* AWindow);

// Both of the above: what a screen reader would get wrong in the window.
QStringList SpokenNameFaults(QWidget* AWindow);

} // namespace svtest
