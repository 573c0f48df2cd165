#include "Utils/controls/nv_quitonsignal.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest a program takes to end once it was told to.
constexpr unsigned kHardEndSeconds = 5;

int gSignalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    // The default SIGALRM ends the process if the event loop never gets to
    // the signal.
    alarm(kHardEndSeconds);
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

bool gClosing = false;
bool gSignalled = false;

// A box that a closing window shows waits for a user's answer: the main
// thread is not blocked, so the hard end waits until every such box has
// gone.
class TClosingBoxWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!qobject_cast<QMessageBox*>(watched))
            return false;
        if (event->type() == QEvent::Show && FShown++ == 0)
            alarm(0);
        else if (event->type() == QEvent::Hide && FShown > 0 && --FShown == 0)
            alarm(kHardEndSeconds);
        return false;
    }

private:
    int FShown = 0;
};

// A window left open after the close: one that refused, not a popup.
bool AWindowStaysOpen()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen)
            return true;
    }
    return false;
}

void QuitNow()
{
    // Modal dialogs first: a message box without a Cancel button refuses to
    // be closed, and would keep its window and its event loop alive.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    }
    {
        TClosingBoxWatch watch;
        qApp->installEventFilter(&watch);
        gClosing = true;
        QApplication::closeAllWindows();
        gClosing = false;
    }
    if (AWindowStaysOpen()) {
        // What it holds exists nowhere else: the program goes on, as after
        // a Close that the window refused.
        alarm(0);
        return;
    }
    // Every running event loop ends, and none that starts later runs.
    QCoreApplication::exit(0);
}

} // namespace

bool ClosingOnTerminateSignal()
{
    return gClosing;
}

void ResumeQuitOnTerminateSignal()
{
    if (gSignalled)
        QuitNow();
}

void QuitOnTerminateSignal(QApplication* app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &c, 1);
        gSignalled = true;
        QuitNow();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
