#pragma once

// The screen-reader check of a whole window: every control that can take the
// keyboard focus must answer QAccessible with a spoken name, and a name that
// only repeats the control's value ("Pop" for a genre list) does not count.
//
// A name of signs only ("+" for a button that adds tags) is no name either.
//
// Main thread only; the window need not be shown (hidden children that would
// stay hidden when it is shown are left out, as a user never reaches them).

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace svtest {

// One line per control that a screen reader would announce without a name:
// its class, object name, role and the chain of its parents, so a failing
// test says which control to name. Controls that hand their keyboard focus
// on to another one are left out here (see SpokenNameFaults).
QStringList UnnamedFocusableControls(QWidget* AWindow);

// One line per spoken name that two or more buttons of the window share
// (two "Edit" buttons, each for something else), or two or more number
// boxes (two "Threshold" boxes): the name and the controls.
QStringList SameNamedButtons(QWidget* AWindow);

// One line per fault of the window's menus: a menu the window owns that its
// accessible tree does not reach (a pop-up that no menu bar holds is shown
// to no screen reader unless the window lists it), a menu without a name
// (one opened from an item is named by the item), and an item without a
// name, with its key inside its name (a tab), or that does not tell its
// key as its shortcut: the action's shortcut, else the key its caption
// shows in parentheses ("Zoom In (Ctrl+Plus)"). Each menu is opened as a
// user opens it, so that menus that fill themselves then are walked full,
// and closed again.
QStringList MenuFaults(QWidget* AWindow);

// What a screen reader would get wrong in the window: the unnamed controls,
// also those that hand their focus on to a part of themselves (a tab widget
// to its tab bar) or to the control they belong to (the editable line of a
// combo box), which a screen reader reaches on their own, the buttons
// and the number boxes spoken alike, and the faults of its menus
// (MenuFaults). Spotrela's and the shared windows are held to it.
QStringList SpokenNameFaults(QWidget* AWindow);

// SpokenNameFaults with every page of the window's tab widgets shown in
// turn, as a user reaches each of them; each fault once. The pages shown
// before are shown again at the end.
QStringList SpokenNameFaultsOnEveryPage(QWidget* AWindow);

// The faults (SpokenNameFaultsOnEveryPage) of the modal dialog of class T
// that AOpen shows, walked as soon as it is up; AInside then runs on it (to
// walk the windows that it opens in turn) and the dialog is rejected. No
// such dialog up while AOpen runs (looked for during 10 s at most) is a
// fault of its own.
template <class T>
QStringList ModalSpokenNameFaults(const std::function<void()>& AOpen, const std::function<void(T*)>& AInside = {})
{
    QStringList faults{QStringLiteral("no ") + QString::fromLatin1(T::staticMetaObject.className()) +
                       QStringLiteral(" came up")};
    QTimer timer;
    timer.setInterval(10);
    int tries = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg && ++tries < 1000)
            return;
        timer.stop();
        if (!dlg)
            return;
        faults = SpokenNameFaultsOnEveryPage(dlg);
        if (AInside)
            AInside(dlg);
        dlg->reject();
    });
    timer.start();
    AOpen();
    return faults;
}

} // namespace svtest
