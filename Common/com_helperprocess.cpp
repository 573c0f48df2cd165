/*
 * Keeps a helper program running and tracks the window that requests go to. CheckProcess drives
 * it: it pings the known window and, when that fails and the restart interval has passed, stops
 * the old process and starts a new one. The window becomes known either by polling after the start
 * or by the helper's announcement to the message window created here.
 */
#include "Common/com_helperprocess.h"

#include "Utils/nv_messagebox.h"

#include <QThread>

#include <chrono>

qint64 MonotonicTickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

THelperProcess::THelperProcess(const QString& AProgram, const QStringList& AArguments, bool AWaitForWindow,
                               const QString& AHelperClass, TTickClock AClock)
    : FProgram(AProgram),
      FHelperClass(AHelperClass),
      FWaitForWindow(AWaitForWindow),
      FClock(AClock ? std::move(AClock) : TTickClock(MonotonicTickMs))
{
    FWnd = std::make_unique<TMsgWindow>(QStringLiteral("THelperProcessWnd"),
                                        [this](UINT m, WPARAM w, LPARAM l) { return WndProc(m, w, l); });
    const QString handle = QString::number(FWnd->Handle());
    // Each occurrence becomes the decimal handle, so "--wnd=WNDHANDLE" with handle 4711 is passed
    // as "--wnd=4711"; the window must therefore exist first.
    for (QString arg : AArguments)
        FArguments.append(arg.replace(QLatin1String("WNDHANDLE"), handle));
}

THelperProcess::~THelperProcess()
{
    // Removing the window first keeps callbacks from arriving while StopHelper waits.
    FWnd.reset();
    StopHelper();
}

HWND THelperProcess::Wnd() const
{
    return FWnd->Handle();
}

QString THelperProcess::CmdLine() const
{
    QStringList parts{FProgram};
    parts += FArguments;
    return parts.join(QLatin1Char(' '));
}

LRESULT THelperProcess::WndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    try {
        if (msg == WM_COPYDATA) {
            if (FCopyDataCallback)
                FCopyDataCallback(HWND(wParam), *reinterpret_cast<const COPYDATASTRUCT*>(lParam));
            return 1;
        }
        if (msg == HelperAnnounce) {
            // Only our own helper may name the window that requests go to.
            const qint64 pid = FHelperPid.load();
            // A pid of 0 means no helper is recorded, so an announcement that comes in after
            // StopHelper is refused too.
            if (pid == 0 || WindowProcessId(HWND(wParam)) != pid)
                return 0;
            FHelperWnd = HWND(wParam);
            if (FInitCallback)
                FInitCallback(this);
            return 0;
        }
    } catch (const std::exception& e) {
        qWarning("Helper callback failed: %s", e.what());
    }
    return 0;
}

bool THelperProcess::Ping()
{
    const HWND wnd = FHelperWnd.load();
    if (wnd == 0)
        return false;
    LRESULT answer = 0;
    if (!SendMessageTimeout(wnd, HelperPing, 0, 0, SMTO_BLOCK | SMTO_ERRORONEXIT, PingTimeoutMs, &answer)) {
        DebugLog(QStringLiteral("Helper ping failed: %d"), LastMessageError());
        return false;
    }
    // A window that takes the message but replies with another value, such as 0, does not count as
    // alive.
    if (answer != HelperPingAnswer) {
        DebugLog(QStringLiteral("Helper ping wrong answer: %s"), CmdLine());
        return false;
    }
    return true;
}

void THelperProcess::StopHelper()
{
    FHelperWnd = 0;
    FHelperPid = 0;
    if (!FHelperProcess)
        return;
    // Never SIGKILL: the helper may be in the middle of writing a file. It
    // ends at SIGTERM, or once the write it is doing is done; one that takes
    // longer than a second is left to end by itself (and is reaped then).
    FHelperProcess->Terminate();
    FHelperProcess->Wait(1000);
    FHelperProcess.reset();
}

bool THelperProcess::WaitForHelperWindow()
{
    const qint64 pid = FHelperPid.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PublishWaitMs);
    for (;;) {
        // The search comes before the exit and deadline tests, so it runs at least once and a
        // window that appears in the last round still counts.
        if (const HWND wnd = FindProcessWindow(pid, FHelperClass)) {
            FHelperWnd = wnd;
            return true;
        }
        if (FHelperProcess->HasExited() || std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(20);
    }
}

bool THelperProcess::CheckProcess()
{
    if (Ping())
        return true;
    if (FHelperLaunched && FClock() - *FHelperLaunched <= RestartIntervalMs)
        return false;

    DebugLog(QStringLiteral("Starting helper: %s"), CmdLine());
    StopHelper();
    QString error;
    FHelperProcess = TProcess::Start(FProgram, FArguments, &error);
    bool found = false;
    if (FHelperProcess) {
        FHelperPid = FHelperProcess->Pid();
        if (FWaitForWindow)
            found = WaitForHelperWindow();
    } else {
        DebugLog(QStringLiteral("Helper start failed: %s"), error);
    }
    // Set after a failed start as well, so a program that cannot start is not retried on every
    // call. The interval counts from the end of the window wait.
    FHelperLaunched = FClock();
    // Without FWaitForWindow this is false even after a good start; a later call returns true once
    // the helper has announced itself and answers the ping.
    return found;
}
