#pragma once

// Window helpers every form uses: the form font, placement, groups of
// controls, pop-up menus under buttons, drag auto-scroll, folder picker, help
// and file-manager calls, and the widget sides of the message box and DPI.
//
// Main thread only.

#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

// w, named for tests and the accessibility tree.
template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

class QFileDialog;
class QFont;
class QLabel;
class QMenu;
class QScreen;
class QSpinBox;
class QUrl;

// Applies font to a form (a window) or a frame (a widget whose class derives
// from TFrame) and to its controls, keeping each control's own deviation: a
// control with its own font in the form font's family (or any family when
// force) gets font plus its former size difference and its extra bold,
// italic, underline and strike-out. Controls that follow their parent's font
// simply follow; level graphs (TNvLevelGraph2) are left alone; URL labels
// (TNvURLLabel) keep their colour. Raises Exception "SetFormFont: component
// type is not valid" for anything else (null included).
void SetFormFont(QWidget* form, const QFont& font, bool force = false);

// SetFormFont(form, "Segoe UI" at a pixel height of ScaleByDPI(12)).
void SetFormDefaultFont(QWidget* form);

// A form whose frame lies on no screen is centred on the primary screen.
void CenterFormIfOffScreen(QWidget* form);

// The placement a window stores and the one it is given back: its client
// area on the screen (geometry()), never the frame's corner. A window
// manager tells the frame's size only some time after the window is mapped,
// so a corner stored from the frame and given back before the frame is
// known puts the window a title bar higher on every start.
QRect StoredWindowRect(const QWidget* form);
void RestoreWindowRect(QWidget* form, const QRect& rect);

// Centres the form on monitor; without one, on the primary screen's work area
// with negative positions raised to the screen's edge.
void CenterFormOnMonitor(QWidget* form, QScreen* monitor);

// Null entries are skipped.
void SetControlsEnabled(const QList<QWidget*>& controls, bool value);
void SetControlsVisible(const QList<QWidget*>& controls, bool value);
void SetControlsWidth(const QList<QWidget*>& controls, int value);
void SetControlsLeft(const QList<QWidget*>& controls, int value);

// Moves the first control to newLeft; every further control keeps the
// horizontal distance it had from its predecessor before the move.
void MoveControlGroup(const QList<QWidget*>& controls, int newLeft);

// The label's left + the width of its text in its font + ScaleByDPI(gap).
int GetLabelTextRight(QLabel* label, int gap);

// Push buttons of the form with an empty text and a tool tip get the tool tip
// as text.
void SetButtonCaptionsFromHints(QWidget* form);

// Shows upDown's value, taken as minutes, in label (MinutesToLabel).
void UpDownMinutesToLabel(QSpinBox* upDown, QLabel* label);

// Pops menu up below control's bottom-left corner and blocks until it closes.
// Does nothing within 100 ms (UiTickCount) after the previous menu closed, so
// the click that closed a menu does not open it again at once.
void PopupMenuBelow(QWidget* control, QMenu* menu);
// UiTickCount() of the moment the last such menu closed (0 before the first).
qint64 PopupMenuCloseTick();

// Drag sources hold one while their drag runs (around QDrag::exec); the
// auto-scroll timer ends itself once none is held any more.
class TDragInProgress {
public:
    TDragInProgress();
    ~TDragInProgress();
    TDragInProgress(const TDragInProgress&) = delete;
    TDragInProgress& operator=(const TDragInProgress&) = delete;
    static bool Active();
};

// Scrolls its control (a QAbstractScrollArea; other widgets are not scrolled)
// one line up or down every 150 ms while the mouse is in the top or bottom
// zone (ScaleByDPI(min(height / 4, 50)) pixels) during a drag; deletes itself
// once no drag is in progress. Owned by its control.
class TAutoScrollTimer : public QTimer {
    Q_OBJECT
public:
    explicit TAutoScrollTimer(QWidget* control);

private:
    void Tick();
    QPointer<QWidget> FControl;
};

TAutoScrollTimer* CreateAutoScrollTimer(QWidget* owner);

// The folder picker (ExistingFolderDialog, Utils/controls/nv_filedialogs.h)
// starting at dir, or where the dialogs of key start when dir is no folder;
// on OK dir becomes the chosen folder. Returns whether the user confirmed.
bool SelectFolder(QString& dir, const QString& key = QStringLiteral("folder"));
// A folder dialog in which several folders can be chosen at once (Ctrl and
// Shift with the mouse or the keys), starting at startDir (or where such
// dialogs start, nv_filedialogs.h), with an edit box for a typed path. Qt's
// own dialog: the desktop's pickers offer one folder.
QFileDialog* CreateFoldersDialog(QWidget* parent, const QString& startDir);
// Runs that dialog modally: the chosen folders in the dialog's order; empty
// on Cancel.
QStringList SelectFolders(QWidget* parent, const QString& startDir);

// The help of a compiled help file name is HTML pages in the folder of
// that name beside it: "x.chm" opens "x/index.htm", "x.chm::/topic.htm"
// opens "x/topic.htm" (a "#anchor" is kept); an ".htm" name is that page.
// Returns the page's path.
QString HtmlHelpPagePath(const QString& fileName);
enum class THtmlHelpResult { Shown, NoPage, NoBrowser };
// Opens that page in the desktop's browser.
THtmlHelpResult OpenHtmlHelp(const QString& fileName);
// OpenHtmlHelp; when the page is missing or no browser could be started, a
// message box says so and names the page. True when the page was opened.
bool ShowHtmlHelp(const QString& fileName);
// Tests: what opens a page's file URL (default QDesktopServices::openUrl);
// null restores the default.
void SetHtmlHelpOpener(std::function<bool(const QUrl& url)> opener);

// Shows the file selected in the desktop's file manager (freedesktop
// FileManager1 over D-Bus), or opens its folder when no such service answers.
// The file name never reaches a command line. wnd is accepted for callers
// that pass their window. A missing file opens its folder when that exists.
void ShowInExplorer(QWidget* wnd, const QString& fileName);
// The same; false when the file does not exist or nothing could be opened.
bool OpenFolderAndSelectFile(const QString& fileName);

// The message box over QMessageBox: buttons, icon and default button from the
// MB_* flags, the ID* code of the pressed button as result (closing the box
// counts as Cancel, or No when there is no Cancel).
class TWidgetMessageBoxSink : public TMessageBoxSink {
public:
    int Show(const QString& text, const QString& caption, int flags) override;
};
// Installs a process-wide TWidgetMessageBoxSink.
void InstallWidgetMessageBoxSink();

// DPI from QScreen::logicalDotsPerInch: the main window's screen, else the
// primary screen.
class TScreenDpiProvider : public TDpiProvider {
public:
    void SetMainWindow(QWidget* mainWindow) { FMainWindow = mainWindow; }
    TMonitorId CurrentMonitor() override;
    int MonitorDPI(TMonitorId monitor) override;
    int ScreenDPI() override;

private:
    QPointer<QWidget> FMainWindow;
};
// Installs a process-wide TScreenDpiProvider and returns it (to set the main
// window once it exists).
TScreenDpiProvider* InstallScreenDpiProvider(QWidget* mainWindow = nullptr);
