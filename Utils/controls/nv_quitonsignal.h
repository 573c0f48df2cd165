#pragma once

// The end of the desktop session (SIGTERM, or SIGINT from a terminal) ends
// the program as closing its windows would, whatever dialog is open: every
// open dialog and message box is answered as closed (Cancel, or No), every
// window is closed, and the event loops end. When the program has not ended
// 5 s after the signal (something blocks the main thread), the signal's
// timer ends it.
//
// A message box that a closing window shows (a failed save) waits for its
// answer, and the 5 s start again once it has gone. A window that refuses
// to close (it holds what could not be saved, and said so) stays open with
// the program, as after the user's own Close.
//
// Install once, after the application object and before any window; the
// signal is acted on by the event loop (also inside a dialog's own loop).

class QApplication;

void QuitOnTerminateSignal(QApplication* app);

// True while the windows close on the signal: a window asks no question
// then (nobody is there to answer it).
bool ClosingOnTerminateSignal();

// For a window that stayed open on the signal only until its work stopped
// (it asked that work to stop): once it has, the program ends as the signal
// asked, closing the windows again. Nothing without a signal.
void ResumeQuitOnTerminateSignal();
