#pragma once

// The system's message box, callable from any thread.
//
// Core code never touches widgets: the box is shown by a sink that the window
// target installs (InstallWidgetMessageBoxSink in Utils/controls). Without a
// sink (headless tools, core tests) the message goes to stderr and the answer
// is IDOK.
//
// Flags and results are the Windows message-box values; settings files and
// callers keep passing them as plain integers.

#include <QString>

// Buttons (low nibble).
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_ABORTRETRYIGNORE = 0x2;
constexpr int MB_YESNOCANCEL = 0x3;
constexpr int MB_YESNO = 0x4;
constexpr int MB_RETRYCANCEL = 0x5;
constexpr int MB_TYPEMASK = 0xF;

// Icons (second nibble).
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONSTOP = MB_ICONERROR;
constexpr int MB_ICONHAND = MB_ICONERROR;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr int MB_ICONMASK = 0xF0;

// Default button (third nibble).
constexpr int MB_DEFBUTTON1 = 0x000;
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr int MB_DEFBUTTON3 = 0x200;
constexpr int MB_DEFMASK = 0xF00;

// A Help button that opens the help topic given to MyMessageBoxWithHelp
// (it does not close the box).
constexpr int MB_HELP = 0x4000;

// The button that closed the box.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box on the main thread and returns the ID* code of the button
// that closed it. Called on the main thread only.
class TMessageBoxSink {
public:
    virtual ~TMessageBoxSink() = default;
    virtual int Show(const QString& text, const QString& caption, int flags) = 0;
};

// Main thread only. The sink is not owned and must outlive its installation;
// nullptr returns to the stderr fallback. Returns the previous sink. A box
// queued from a worker uses the sink installed when the main thread gets to it.
TMessageBoxSink* SetMessageBoxSink(TMessageBoxSink* sink);
TMessageBoxSink* MessageBoxSink();

// Any thread. On the main thread shows the box and returns the button's ID*
// code. On another thread queues the box to the main thread (copies of the
// texts) and returns -1 at once without waiting for the user.
int MyMessageBox(const QString& text, const QString& caption, int flags);

// MyMessageBox with MB_HELP; the Help button opens helpTopic (a help name
// as ShowHtmlHelp takes it: the help file + "::/page.htm"). Main thread only.
int MyMessageBoxWithHelp(const QString& text, const QString& caption, int flags, const QString& helpTopic);
// The topic of the box being shown, for the sink's Help button.
QString MessageBoxHelpTopic();

// MyMessageBox(text, "Error", MB_ICONERROR).
void ShowErrorMessage(const QString& text);

// Debug trace hook: accepts a format and its arguments and does nothing.
template <class... Args>
inline void DebugLog(const QString& /*fmt*/, const Args&... /*args*/)
{
}
