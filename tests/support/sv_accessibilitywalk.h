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
// test says which control to name. Controls that hand their keyboard focus
// on to another one are left out here (see SpokenNameFaults).
QStringList UnnamedFocusableControls(QWidget* AWindow);

// One line per spoken name that two or more buttons of the window share
// (two "Edit" buttons, each for something else): the name and the buttons.
QStringList SameNamedButtons(QWidget* AWindow);

// What a screen reader would get wrong in the window: the unnamed controls,
// also those that hand their focus on to a part of themselves (a tab widget
// to its tab bar) or to the control they belong to (the editable line of a
// combo box), which a screen reader reaches on their own, and the buttons
// spoken alike. Spotrela's and the shared windows are held to it.
QStringList SpokenNameFaults(QWidget* AWindow);

} // namespace svtest
