#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_types.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/cvmain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <memory>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// The end of the desktop session (or a kill) closes the main window as the
// user would: nothing of the track is saved, the settings are. Installed
// before the window exists; the signal is acted on in the event loop.
void CloseOnTerminateSignal(QApplication* app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &c, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    InstallWidgetMessageBoxSink();
    InstallScreenDpiProvider();
    CloseOnTerminateSignal(&app);

    TSVTags::InstallTagSettingsHooks();
    try {
        InitSettings(QCoreApplication::applicationDirPath(), app.arguments(), QStringLiteral("lang.ini"));
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
        return 1;
    }
    ClipvaneIni = new TClipvaneIni;
    ClipvaneIni->Read(false, UsrDir);

    int rc = 0;
    {
        auto frm = std::make_unique<TForm2>(app.arguments());
        try {
            InitTagEditor(0, true);
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
        TdmCommon dmCommon;
        frm->show();
        rc = app.exec();
    }
    // Workers that free themselves may still be finishing a job; they use the
    // tag editor and the audio layer, which go next.
    WaitForSelfFreeingThreads(5000);
    ClipvaneIni->Save(UsrDir);
    delete ClipvaneIni;
    ClipvaneIni = nullptr;
    DoneTagEdit();
    DoneSettings();
    return rc;
}
