#pragma once

// Message targets (handles) and the messages between them, inside one program
// and between the programs of one user.
//
// A TMsgWindow is a hidden message window: a handle, a class name and a
// window procedure that runs on the thread that created the window. Posting
// queues a message to that thread's event loop; sending calls the procedure
// on that thread and waits for its result. The numeric ids, wParam, lParam
// and results are the platform's.
//
// Every window is published for the other programs of the same user: a local
// socket "wnd_<handle>" and a registry entry "wnd_<handle>.reg" (process id
// and class name) in RuntimeFolder(). Only processes of the same user can
// connect (folder mode 0700 and a peer-credential check on every
// connection). A handle is a number from 1 to 0x7FFFFFFF, claimed in that
// folder, so it is unique among the running programs of the user and a
// negated handle still fits a signed 32-bit number.
//
// Thread rules: every function may be called from any thread. A window is
// created and destroyed on its owner thread, which must run a Qt event loop
// for posted messages and for sends from other threads. A thread waiting in a
// send keeps serving sends addressed to its own windows (never posted
// messages), so two programs that send to each other from inside a window
// procedure do not deadlock. Cross-process traffic runs on one internal
// thread; a QCoreApplication must exist.

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

using UINT = quint32;
using WPARAM = quintptr;
using LPARAM = qintptr;
using LRESULT = qintptr;

constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_APP = 0x8000;

// Flags of SendMessageTimeout. Accepted for the callers that pass them; the
// waiting thread always serves sends to its own windows, and a send to a
// window that goes away fails at once.
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// Values of LastMessageError().
constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr int ERROR_TIMEOUT = 1460;

constexpr HWND MaxWindowHandle = 0x7FFFFFFF;

// Every send to another program has a limit; this one where the caller gives
// none (SendMessage).
constexpr int DefaultSendTimeoutMs = 5000;

// The packet of WM_COPYDATA. The receiver's lParam is the address of one of
// these; lpData stays valid only during the call.
struct COPYDATASTRUCT {
    quintptr dwData = 0;
    quint32 cbData = 0;
    const void* lpData = nullptr;
};

// The bytes of the packet a WM_COPYDATA lParam points at.
QByteArray CopyDataBytes(LPARAM lParam);
quintptr CopyDataKind(LPARAM lParam);

// Unhandled messages return 0, as the platform's default procedure does.
using TWndProc = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

struct TWindowData;

class TMsgWindow {
public:
    // Creates the window on the calling thread and publishes it. The handle is
    // valid at once, also for other programs.
    TMsgWindow(const QString& className, TWndProc proc);
    ~TMsgWindow();
    TMsgWindow(const TMsgWindow&) = delete;
    TMsgWindow& operator=(const TMsgWindow&) = delete;

    HWND Handle() const;
    QString ClassName() const;
    // False when the window works inside this program only (the runtime
    // folder could not be used).
    bool Published() const;

private:
    std::shared_ptr<TWindowData> FData;
};

// Queues the message to the window's thread and returns at once. False when
// the handle names no window, or for WM_COPYDATA (which must be sent).
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends and returns the procedure's result; 0 when the send failed. A send
// from the window's own thread is a direct call; from another thread of this
// program it waits without limit; to another program it waits at most
// DefaultSendTimeoutMs.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends and waits at most timeoutMs (a direct call on the window's own
// thread). True when the procedure ran and returned; its result goes to
// *result. False on time-out (LastMessageError() ERROR_TIMEOUT) or when the
// window does not exist or goes away (ERROR_INVALID_WINDOW_HANDLE).
bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                        LRESULT* result);

// WM_COPYDATA with wParam = from and a packet of kind dwData holding exactly
// data.
bool SendCopyData(HWND wnd, HWND from, quintptr dwData, const QByteArray& data, UINT timeoutMs, LRESULT* result);

// The error of the calling thread's last send or post.
int LastMessageError();

// Inside a window procedure: the process that sent or posted the message it
// handles (this program's own id for messages from inside it, the peer's id
// from the connection's credentials for another program's). A window that
// takes orders from one program compares it with WindowProcessId of that
// program's window. 0 outside a window procedure.
qint64 MessageSenderProcessId();

// What other programs make this program hold, for tests and benchmarks.
// A window keeps at most 4 incoming connections (a fifth is refused); frame
// bodies are held as their bytes arrive; frames above 64 KiB are read only
// while the lengths they announce fit into one budget of 8 MiB for the whole
// program (the others wait unread); a frame above 8 MiB breaks its
// connection. A WM_COPYDATA packet for another program is limited
// accordingly (ERROR_INVALID_PARAMETER above svwire::MaxPacketSize of
// platform/winmsg/sv_winframe.h).
struct TIncomingIpcStats {
    int Connections = 0;
    qint64 ReservedBytes = 0;  // budget taken by large frames in progress
    qint64 HeldBytes = 0;      // bytes held for frames in progress
    qint64 RefusedConnections = 0;
};
TIncomingIpcStats IncomingIpcStats();

// True when the handle names a window of this program, or a published window
// of a running program of this user.
bool IsWindow(HWND wnd);

// $XDG_RUNTIME_DIR/sonvero (mode 0700, created when missing). Empty when
// there is no usable runtime folder or it belongs to another user.
QString RuntimeFolder();

struct TWindowEntry {
    HWND Handle = 0;
    qint64 ProcessId = 0;
    QString ClassName;
};

// The published windows of the user's running programs. Entries left behind
// by programs that ended are removed on the way.
QList<TWindowEntry> RegisteredWindows();
// The first registered window of process pid whose class name equals
// className ignoring case; 0 when there is none.
HWND FindProcessWindow(qint64 pid, const QString& className);
// The process that owns the window; 0 when unknown.
qint64 WindowProcessId(HWND wnd);
