#pragma once

// Control of a helper program that talks back through a hidden message
// window: starts it with that window's handle on its command line, checks
// before each use that it answers, and restarts it when it does not, at most
// once every 5 seconds.
//
// The helper answers the liveness ping 0x806A with 1, may announce its window
// by posting 0x80E0 (wParam = its handle) to the hidden window, and may send
// WM_COPYDATA to the hidden window (handed to CopyDataCallback, answered 1).
// After a start the helper's window is also looked up in the handle registry
// by the helper's process id and window class.
//
// Thread rules: create and destroy on a thread with an event loop (in
// practice the main thread); the hidden window and both callbacks run there.
// CheckProcess() may be called from any thread, by one caller at a time (the
// owner's lock). Destroying the object ends the helper.
//
// A helper is only ever asked to end (SIGTERM), never killed: it may be in
// the middle of writing a file, and ends once that write is done.

#include "platform/fs/sv_process.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// A monotonic millisecond count; tests inject their own.
using TTickClock = std::function<qint64()>;
qint64 MonotonicTickMs();

class THelperProcess {
public:
    static constexpr UINT HelperPing = 0x806A;
    static constexpr UINT HelperAnnounce = 0x80E0;
    static constexpr LRESULT HelperPingAnswer = 1;
    static constexpr int PingTimeoutMs = 500;
    static constexpr qint64 RestartIntervalMs = 5000;
    // Up to 1000 ms for the helper to publish its window, then up to 11
    // looks 100 ms apart.
    static constexpr int PublishWaitMs = 1000 + 11 * 100;

    using TInitCallback = std::function<void(THelperProcess* sender)>;
    using TCopyDataCallback = std::function<void(HWND from, const COPYDATASTRUCT& data)>;

    // Creates the hidden window; every "WNDHANDLE" inside the arguments
    // becomes its handle in decimal. The helper is not started yet.
    THelperProcess(const QString& AProgram, const QStringList& AArguments, bool AWaitForWindow,
                   const QString& AHelperClass = QStringLiteral("TTagLibFrm"), TTickClock AClock = {});
    ~THelperProcess();
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    // True when the helper answers the ping, or was started just now and its
    // window was found. A helper that does not answer is (re)started when it
    // was never started or its last start is more than 5000 ms ago.
    bool CheckProcess();

    // Asks a running helper to end and forgets it (it is reaped when it
    // ends); the next CheckProcess starts another once the restart interval
    // is over. By the same caller as CheckProcess.
    void StopHelper();

    HWND HelperWnd() const { return FHelperWnd.load(); }
    HWND Wnd() const;
    QString Program() const { return FProgram; }
    QStringList Arguments() const { return FArguments; }
    // The command line as text, for the traces.
    QString CmdLine() const;
    // The running helper's process id; 0 before the first start or when a
    // start failed.
    qint64 HelperProcessId() const { return FHelperPid.load(); }

    // Set before the first CheckProcess().
    void SetInitCallback(TInitCallback callback) { FInitCallback = std::move(callback); }
    void SetCopyDataCallback(TCopyDataCallback callback) { FCopyDataCallback = std::move(callback); }

private:
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
    bool Ping();
    bool WaitForHelperWindow();

    const QString FProgram;
    QStringList FArguments;
    const QString FHelperClass;
    const bool FWaitForWindow;
    const TTickClock FClock;
    TInitCallback FInitCallback;
    TCopyDataCallback FCopyDataCallback;
    std::unique_ptr<TMsgWindow> FWnd;

    // Under the owner's lock.
    std::optional<qint64> FHelperLaunched; // empty: never launched
    TProcessHandle FHelperProcess;

    // Also touched by the hidden window's thread.
    std::atomic<HWND> FHelperWnd{0};
    std::atomic<qint64> FHelperPid{0};
};
