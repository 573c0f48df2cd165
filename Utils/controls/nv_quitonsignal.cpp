#include "Utils/controls/nv_quitonsignal.h"

#include <QApplication>
#include <QDialog>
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

void QuitNow()
{
    // Modal dialogs first: a message box without a Cancel button refuses to
    // be closed, and would keep its window and its event loop alive.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    }
    QApplication::closeAllWindows();
    // Every running event loop ends, and none that starts later runs.
    QCoreApplication::exit(0);
}

} // namespace

void QuitOnTerminateSignal(QApplication* app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &c, 1);
        QuitNow();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
