/*
 * Carries window messages between threads and between programs of the same user. A window is a
 * random handle in this process's table and, where the runtime folder allows, a registry file with
 * a socket beside it. Posts become Qt events; sends become pending records, served by the window's
 * thread while the sender waits and serves its own incoming sends. Handles missing from the table
 * are reached as frames through one internal thread that owns the sockets. Where the table's lock
 * and a queue's lock are held together, the table's comes first; window procedures run under
 * neither.
 */
#include "platform/winmsg/sv_winmsg.h"

#include "platform/winmsg/sv_localsock.h"
#include "platform/winmsg/sv_winframe.h"

#include "Utils/nv_handoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Kept per thread, so a failure on one thread cannot overwrite the code another thread is about to
// read.
thread_local int tLastError = ERROR_SUCCESS;
// The sender of the message whose procedure runs on this thread; -1 outside one.
thread_local qint64 tMessageSender = -1;

struct TThreadQueue;

// One send on its way: queued to the target's thread, or to another program.
struct TPendingSend {
    HWND Target = 0;
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    // Set for WM_COPYDATA. CopyBytes then holds the packet itself, and Serve builds a new
    // COPYDATASTRUCT around it in place of LParam.
    bool HasCopy = false;
    quintptr CopyKind = 0;
    QByteArray CopyBytes;
    // The process that sent it (0: this one).
    qint64 SenderPid = 0;

    // The waiting thread's queue; its mutex guards Done, Ok and Result.
    std::shared_ptr<TThreadQueue> Waiter;
    // Instead of a waiter: a send that came from another program.
    std::function<void(bool ok, LRESULT result)> OnDone;

    // Done also becomes true for a send that failed. Ok says whether the message reached a window,
    // and Result means something only together with it.
    bool Done = false;
    bool Ok = false;
    LRESULT Result = 0;
};
using TPendingPtr = std::shared_ptr<TPendingSend>;

// Sends addressed to the windows of one thread.
struct TThreadQueue {
    std::mutex Lock;
    // Signalled for a new incoming send as well as for the end of a send this thread waits for.
    // One variable for both lets WaitForSend serve others while it waits.
    std::condition_variable Cond;
    std::deque<TPendingPtr> Incoming;
};

thread_local std::shared_ptr<TThreadQueue> tQueue;

// Made on first use. Windows and pending sends hold references of their own, so a queue can
// outlive its thread while someone still has to write a result under its lock.
std::shared_ptr<TThreadQueue> CurrentQueue()
{
    if (!tQueue)
        tQueue = std::make_shared<TThreadQueue>();
    return tQueue;
}

// Ends a send for whichever side is interested: a waiting thread here or the callback that answers
// another program. The fields are written under the lock WaitForSend holds while it tests Done;
// otherwise the signal could fall between that test and the wait and be lost.
void Complete(const TPendingPtr& p, bool ok, LRESULT result)
{
    if (p->Waiter) {
        {
            std::lock_guard lock(p->Waiter->Lock);
            p->Done = true;
            p->Ok = ok;
            p->Result = result;
        }
        p->Waiter->Cond.notify_all();
    } else if (p->OnDone) {
        p->OnDone(ok, result);
    }
}

// Carries no data: the sends lie in the thread's queue, and an earlier wake or a waiting sender
// may have served them already.
constexpr QEvent::Type WakeEvent = QEvent::Type(QEvent::User + 0x5357);
constexpr QEvent::Type PostedEvent = QEvent::Type(QEvent::User + 0x5358);

// Keeps the message by value, since the poster goes on before the event is delivered.
class TPostedMsgEvent : public QEvent {
public:
    TPostedMsgEvent(UINT msg, WPARAM w, LPARAM l, qint64 senderPid)
        : QEvent(PostedEvent), Msg(msg), WParam(w), LParam(l), SenderPid(senderPid)
    {
    }
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    qint64 SenderPid;
};

void DrainQueue(const std::shared_ptr<TThreadQueue>& q);

} // namespace

// The QObject that carries a window's posted messages and wakes its thread
// for sends.
class TWindowObject : public QObject {
public:
    explicit TWindowObject(TWindowData* data) : FData(data) {}
    bool event(QEvent* e) override;

private:
    // A plain pointer is enough, because ~TMsgWindow deletes this object before it lets go of its
    // reference to the data.
    TWindowData* FData;
};

// Shared between the TMsgWindow, the table and whoever looked it up. A thread that found a window
// may go on using this record after the table's lock is released, even when the window has been
// taken out meanwhile.
struct TWindowData {
    HWND Handle = 0;
    QString ClassName;
    TWndProc Proc;
    std::shared_ptr<TThreadQueue> Queue;
    // The thread that may run Proc. Serve and DoSend compare it with the current thread before
    // they call.
    std::thread::id Owner;
    TWindowObject* Obj = nullptr;
    // True once the registry entry is claimed and the listening socket has been handed to the
    // internal thread. The destructor removes the two paths only in that case.
    bool Published = false;
    QString SocketPath;
    QString RegPath;
};

namespace {

struct TWindowTable {
    std::mutex Lock;
    std::unordered_map<HWND, std::shared_ptr<TWindowData>> Windows;
};

TWindowTable& Table()
{
    static TWindowTable* table = new TWindowTable; // outlives every static window
    return *table;
}

// The result stays valid without the lock, but the window may have left the table by the time it
// is used. Steps that need the window object itself must hold the lock, as QueueLocalSend and
// PostLocal do.
std::shared_ptr<TWindowData> FindLocal(HWND wnd)
{
    auto& t = Table();
    std::lock_guard lock(t.Lock);
    auto it = t.Windows.find(wnd);
    return it == t.Windows.end() ? nullptr : it->second;
}

// Sets the sender that MessageSenderProcessId() reports for one procedure
// call, and restores the outer one (a procedure may serve nested sends).
class TSenderScope {
public:
    explicit TSenderScope(qint64 senderPid) : FOuter(tMessageSender)
    {
        // A pid of 0 marks a message from inside this program, which is reported with this
        // program's own pid.
        tMessageSender = senderPid > 0 ? senderPid : qint64(getpid());
    }
    ~TSenderScope() { tMessageSender = FOuter; }

private:
    qint64 FOuter;
};

// A missing procedure and one that throws both give 0. Serve still completes such a send as ok, so
// the sender sees a success with result 0 and not an invalid handle.
LRESULT CallProc(const std::shared_ptr<TWindowData>& w, UINT msg, WPARAM wParam, LPARAM lParam,
                 qint64 senderPid = 0)
{
    if (!w->Proc)
        return 0;
    TSenderScope sender(senderPid);
    try {
        return w->Proc(msg, wParam, lParam);
    } catch (const std::exception& e) {
        // An exception must not unwind through the event loop or the peer's wait.
        qWarning("Window procedure of %s failed on message 0x%X: %s", qPrintable(w->ClassName), msg, e.what());
    } catch (...) {
        qWarning("Window procedure of %s failed on message 0x%X", qPrintable(w->ClassName), msg);
    }
    return 0;
}

void Serve(const TPendingPtr& p)
{
    auto w = FindLocal(p->Target);
    // The window may have gone since the send was queued, and its number may even belong to a new
    // window on another thread by now. The send then fails, so that no procedure runs on a foreign
    // thread.
    if (!w || w->Owner != std::this_thread::get_id()) {
        Complete(p, false, 0);
        return;
    }
    LPARAM lParam = p->LParam;
    COPYDATASTRUCT cds;
    // The structure lives on this stack and points into the pending record; a procedure that wants
    // the packet later has to copy it, for example with CopyDataBytes.
    if (p->HasCopy) {
        cds.dwData = p->CopyKind;
        cds.cbData = quint32(p->CopyBytes.size());
        cds.lpData = p->CopyBytes.constData();
        lParam = reinterpret_cast<LPARAM>(&cds);
    }
    const LRESULT r = CallProc(w, p->Msg, p->WParam, lParam, p->SenderPid);
    Complete(p, true, r);
}

// Serves what is queued for the whole thread, not just for the window that was woken. The lock is
// dropped around Serve because the procedure may take long, and other threads must be able to
// queue meanwhile.
void DrainQueue(const std::shared_ptr<TThreadQueue>& q)
{
    for (;;) {
        TPendingPtr p;
        {
            std::lock_guard lock(q->Lock);
            if (q->Incoming.empty())
                return;
            p = q->Incoming.front();
            q->Incoming.pop_front();
        }
        Serve(p);
    }
}

// Queues a send to a window of this program on another thread.
bool QueueLocalSend(const TPendingPtr& p)
{
    auto& t = Table();
    std::lock_guard lock(t.Lock);
    auto it = t.Windows.find(p->Target);
    if (it == t.Windows.end())
        return false;
    const auto& w = it->second;
    {
        std::lock_guard qlock(w->Queue->Lock);
        w->Queue->Incoming.push_back(p);
    }
    // Two ways to wake the target: the condition variable reaches a thread blocked in WaitForSend,
    // and the event below reaches one that sits in its event loop.
    w->Queue->Cond.notify_all();
    // Under the table lock: the window object cannot be deleted meanwhile.
    QCoreApplication::postEvent(w->Obj, new QEvent(WakeEvent));
    return true;
}

bool PostLocal(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, qint64 senderPid = 0)
{
    auto& t = Table();
    std::lock_guard lock(t.Lock);
    auto it = t.Windows.find(wnd);
    if (it == t.Windows.end())
        return false;
    // Posted with the table still locked. The destructor takes a window out of the table before it
    // deletes the object, so Obj exists for as long as the entry is found here.
    QCoreApplication::postEvent(it->second->Obj, new TPostedMsgEvent(msg, wParam, lParam, senderPid));
    return true;
}

// ---- runtime folder and registry ----

QString SocketName(HWND wnd)
{
    return QStringLiteral("wnd_%1").arg(wnd);
}

// RegisteredWindows gets the number back by cutting four characters off either end: "wnd_1234.reg"
// has 12 characters, and the 4 from position 4 are 1234. Name and cut have to change together.
QString RegName(HWND wnd)
{
    return SocketName(wnd) + QStringLiteral(".reg");
}

bool ProcessAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 sends nothing and only tests the pid. EPERM means that the process exists but
    // belongs to another user.
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A child that ended but was not reaped yet still has its pid.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain a closing one, so the last one
    // counts. In "42 (a) b) Z 1" the state letter is two characters behind it.
    const int close = line.lastIndexOf(')');
    // A line that cannot be understood counts as alive, because RegisteredWindows deletes the
    // files of processes reported as dead.
    return close < 0 || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Reads what ClaimHandle wrote: the pid on the first line and the class name on the second.
// Filling in the entry's Handle is left to the caller, who knows it from the file name.
bool ReadRegEntry(const QString& path, TWindowEntry* entry)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return false;
    bool ok = false;
    entry->ProcessId = lines[0].toLongLong(&ok);
    if (!ok)
        return false;
    entry->ClassName = QString::fromUtf8(lines[1]);
    return true;
}

// Claims the handle for this process: the registry entry appears whole or
// not at all (link() fails when the name exists).
bool ClaimHandle(const QString& folder, HWND wnd, const QString& className, QString* regPath)
{
    const QByteArray reg = QFile::encodeName(QDir(folder).filePath(RegName(wnd)));
    // The pid and a random number keep programs and threads that try the same handle apart. The
    // ending keeps a half-written file out of the "wnd_*.reg" listing.
    const QByteArray tmp = reg + '.' + QByteArray::number(getpid()) + '.' +
                           QByteArray::number(QRandomGenerator::global()->generate()) + ".tmp";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray content = QByteArray::number(qint64(getpid())) + '\n' + className.toUtf8() + '\n';
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    // link() gives the finished file its second name and, unlike rename(), does not replace an
    // entry that is already there. The temporary name is removed whether this worked or not.
    const bool claimed = written && ::link(tmp.constData(), reg.constData()) == 0;
    ::unlink(tmp.constData());
    if (claimed)
        *regPath = QFile::decodeName(reg);
    return claimed;
}

// A listening socket at path, made here so that it accepts connections as soon
// as the constructor returns; the internal thread takes it over.
int ListenAt(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    // One byte stays free for the terminating zero, which the zeroed addr supplies. With Linux's
    // 108-byte sun_path the longest path that passes has 107 bytes.
    if (size_t(p.size()) >= sizeof(addr.sun_path))
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    ::unlink(p.constData()); // a leftover of a program that ended; the handle is ours now
    // From listen() on, clients can connect and wait in the backlog until the internal thread
    // accepts them.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(p.constData(), 0600);
    return fd;
}

// ---- the wire (platform/winmsg/sv_winframe.h) ----

using svwire::TFrameReader;

// What one peer may make this program hold: at most this many incoming
// connections per window; frames up to SmallFrame are always read, larger
// ones only while the bytes they announce fit into the process-wide budget
// (a frame waits, unread, until they do). Qt buffers at most SocketBuffer
// bytes per connection that the layer has not taken yet.
constexpr int MaxConnectionsPerWindow = 4;
constexpr quint32 SmallFrame = 64 * 1024;
// Equal to the largest allowed body, so a frame of that size fits when nothing else is reserved.
// With a smaller budget it would wait for ever.
constexpr qint64 LargeFrameBudget = svwire::MaxFrameBody;
constexpr qint64 SocketBuffer = 64 * 1024;

// These four totals exist for IncomingIpcStats, which may run on another thread. Relaxed order is
// enough since no other data hangs on them; the budget itself is decided on FReserved.
std::atomic<int> gInConnections{0};
std::atomic<qint64> gInReserved{0};
std::atomic<qint64> gInHeld{0};
std::atomic<qint64> gInRefused{0};

svwire::TWireMessage ToWire(quint8 kind, quint64 id, const TPendingSend& m)
{
    svwire::TWireMessage w;
    w.Kind = kind;
    w.Id = id;
    w.Target = quint32(m.Target);
    w.Msg = m.Msg;
    w.WParam = quint64(m.WParam);
    w.LParam = qint64(m.LParam);
    w.HasPacket = m.HasCopy;
    w.PacketKind = quint64(m.CopyKind);
    w.Packet = m.CopyBytes;
    return w;
}

class TIpc;
std::mutex gIpcLock;
QThread* gIpcThread = nullptr;
TIpc* gIpc = nullptr;
// Set by StopIpc and not cleared again, so a window destroyed after shutdown cannot start a new
// internal thread.
bool gIpcStopped = false;

// The thread that owns every socket of the message layer. It never waits:
// sends from other programs are queued to the target window's thread and
// answered when the window procedure has returned.
class TIpc : public QObject {
public:
    // Takes over the descriptor: on failure it is closed here, otherwise it belongs to the server.
    void Listen(HWND wnd, int fd)
    {
        auto* server = new QLocalServer(this);
        if (!server->listen(qintptr(fd))) {
            ::close(fd);
            delete server;
            return;
        }
        server->setMaxPendingConnections(MaxConnectionsPerWindow);
        QObject::connect(server, &QLocalServer::newConnection, this, [this, wnd, server] { Accept(wnd, server); });
        FServers[wnd] = server;
    }

    // Stops new connections. Those already accepted stay open, since Accept moved them to this
    // object.
    void Unlisten(HWND wnd)
    {
        auto it = FServers.find(wnd);
        if (it == FServers.end())
            return;
        delete it->second;
        FServers.erase(it);
    }

    // Posts (p without waiter) and sends to a window of another program.
    void Deliver(const TPendingPtr& p, const QString& path)
    {
        TOutConn* c = OutConn(p->Target, path);
        // The connect has already failed. The send is not in Pending yet, so it has to be failed
        // here or its sender would wait for the full time limit.
        if (!c) {
            if (p->Waiter)
                Complete(p, false, 0);
            return;
        }
        quint64 id = 0;
        if (p->Waiter) {
            // Raised before use, so sends begin at 1 and the 0 of a post does not match a waiting
            // send.
            id = ++FNextId;
            c->Pending[id] = p;
        }
        const QByteArray frame =
            svwire::EncodeMessage(ToWire(p->Waiter ? svwire::FrameSend : svwire::FramePost, id, *p));
        // Until the peer's user has been checked, frames are held back in the order of the calls,
        // and OutConnected writes them out.
        if (c->Connected)
            c->Socket->write(frame);
        else
            c->Queued.append(frame);
    }

    // Pushes out the answers still buffered, at shutdown: a program that
    // answers and then ends must not lose its answer.
    void Flush()
    {
        for (auto& [socket, conn] : FIn) {
            if (socket->state() == QLocalSocket::ConnectedState && socket->bytesToWrite() > 0)
                socket->waitForBytesWritten(1000);
        }
        for (auto& [target, conn] : FOut) {
            if (conn->Connected && conn->Socket->bytesToWrite() > 0)
                conn->Socket->waitForBytesWritten(1000);
        }
    }

private:
    struct TInConn {
        HWND Window = 0;
        TFrameReader Reader;
        qint64 Reserved = 0; // budget taken by a large frame in progress
        qint64 Held = 0;     // bytes the reader holds
        // The length of a large frame is known but the budget is used up. Nothing more is read
        // from this socket until ResumeWaiting clears the flag.
        bool Waiting = false;
        qint64 PeerPid = -1; // the connected program; -1 when the system did not tell
    };

    struct TOutConn {
        QLocalSocket* Socket = nullptr;
        // Turns true after the user check in OutConnected, so a little later than the socket's own
        // connected state.
        bool Connected = false;
        // Only replies come back.
        TFrameReader Reader{svwire::ReplySize, svwire::ReplySize};
        QList<QByteArray> Queued;
        // Sends awaiting a reply, by the id in their frame. Whoever removes an entry must also
        // complete it.
        std::map<quint64, TPendingPtr> Pending;
    };

    TOutConn* OutConn(HWND target, const QString& path)
    {
        auto it = FOut.find(target);
        if (it != FOut.end())
            return it->second.get();
        auto conn = std::make_unique<TOutConn>();
        TOutConn* c = conn.get();
        c->Socket = new QLocalSocket(this);
        QLocalSocket* s = c->Socket;
        s->setReadBufferSize(SocketBuffer);
        // Stored before connectToServer, which may emit its signals during the call; their
        // handlers look the connection up in FOut.
        FOut[target] = std::move(conn);
        QObject::connect(s, &QLocalSocket::connected, this, [this, target] { OutConnected(target); });
        QObject::connect(s, &QLocalSocket::readyRead, this, [this, target] { OutRead(target); });
        QObject::connect(s, &QLocalSocket::errorOccurred, this, [this, target, s] { OutFailed(target, s); });
        QObject::connect(s, &QLocalSocket::disconnected, this, [this, target, s] { OutFailed(target, s); });
        s->connectToServer(path);
        // A refused connect may already have removed the entry.
        auto again = FOut.find(target);
        return again == FOut.end() || again->second->Socket != s ? nullptr : again->second.get();
    }

    void OutConnected(HWND target)
    {
        auto it = FOut.find(target);
        if (it == FOut.end())
            return;
        TOutConn* c = it->second.get();
        if (!LocalPeerIsSameUser(c->Socket->socketDescriptor())) {
            OutFailed(target, c->Socket);
            return;
        }
        c->Connected = true;
        for (const QByteArray& f : std::as_const(c->Queued))
            c->Socket->write(f);
        c->Queued.clear();
    }

    void OutRead(HWND target)
    {
        auto it = FOut.find(target);
        if (it == FOut.end())
            return;
        TOutConn* c = it->second.get();
        char buf[4096];
        for (;;) {
            const qint64 n = c->Socket->read(buf, sizeof(buf));
            if (n <= 0)
                break;
            // One read may bring several replies or a part of one. Reply frames have 4 + 18 = 22
            // bytes, so a read of 50 holds two of them and 6 bytes of a third, which the reader
            // keeps.
            for (qsizetype at = 0; at < n;) {
                qsizetype used = 0;
                const auto r = c->Reader.Feed(buf + at, qsizetype(n) - at, &used);
                at += used;
                svwire::TWireReply reply;
                // The reader's smallest and largest body are both ReplySize, so any other
                // announced length ends the connection.
                if (r == TFrameReader::Broken
                    || (r == TFrameReader::Frame && !svwire::DecodeReply(c->Reader.TakeFrame(), &reply))) {
                    // This destroys the entry c points to, hence the immediate return.
                    OutFailed(target, c->Socket);
                    return;
                }
                if (r != TFrameReader::Frame)
                    continue;
                auto pit = c->Pending.find(reply.Id);
                if (pit == c->Pending.end())
                    continue; // the sender gave up waiting
                TPendingPtr pending = pit->second;
                c->Pending.erase(pit);
                Complete(pending, reply.Ok, LRESULT(reply.Result));
            }
        }
    }

    void OutFailed(HWND target, QLocalSocket* s)
    {
        auto it = FOut.find(target);
        // An error and the disconnect after it may both lead here. The second call finds no entry,
        // or one with a newer socket, and must leave that alone.
        if (it == FOut.end() || it->second->Socket != s)
            return;
        // Taken out of the map before the socket is aborted, so nothing can find the dying
        // connection. Sends in Pending fail at once and queued posts are dropped; the next message
        // to this window opens a new connection.
        std::unique_ptr<TOutConn> c = std::move(it->second);
        FOut.erase(it);
        c->Socket->disconnect(this);
        c->Socket->abort();
        c->Socket->deleteLater();
        for (auto& [id, p] : c->Pending)
            Complete(p, false, 0);
    }

    void Accept(HWND wnd, QLocalServer* server)
    {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            if (!LocalPeerIsSameUser(s->socketDescriptor()) || FInPerWindow[wnd] >= MaxConnectionsPerWindow) {
                if (FInPerWindow[wnd] >= MaxConnectionsPerWindow)
                    gInRefused.fetch_add(1, std::memory_order_relaxed);
                s->abort();
                s->deleteLater();
                continue;
            }
            // The server owns the sockets it creates and would delete them along with itself in
            // Unlisten.
            s->setParent(this);
            s->setReadBufferSize(SocketBuffer);
            QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] { InRead(s); });
            QObject::connect(s, &QLocalSocket::disconnected, this, [this, s] { InClosed(s); });
            FIn[s].Window = wnd;
            pid_t peer = 0;
            // The pid comes from the socket's credentials; a frame has no field for its sender.
            if (LocalPeerCredentials(s->socketDescriptor(), &peer, nullptr) && peer > 0)
                FIn[s].PeerPid = peer;
            ++FInPerWindow[wnd];
            gInConnections.fetch_add(1, std::memory_order_relaxed);
            // Bytes that came before readyRead was connected will not be signalled again.
            if (s->bytesAvailable() > 0)
                InRead(s);
        }
    }

    void InClosed(QLocalSocket* s)
    {
        if (DropIn(s))
            s->deleteLater();
    }

    // Forgets an incoming connection and what it held; false when unknown.
    bool DropIn(QLocalSocket* s)
    {
        auto it = FIn.find(s);
        if (it == FIn.end())
            return false;
        TInConn& c = it->second;
        // Read before Account sets it to zero. Waiting connections are woken only after the entry
        // is erased, so this one is not among them.
        const bool freed = c.Reserved > 0;
        Account(c, 0, 0);
        if (--FInPerWindow[c.Window] <= 0)
            FInPerWindow.erase(c.Window);
        FIn.erase(it);
        gInConnections.fetch_sub(1, std::memory_order_relaxed);
        if (freed)
            ResumeWaiting();
        return true;
    }

    // Sets what connection c reserves and holds, keeping the totals.
    void Account(TInConn& c, qint64 reserved, qint64 held)
    {
        FReserved += reserved - c.Reserved;
        gInReserved.fetch_add(reserved - c.Reserved, std::memory_order_relaxed);
        gInHeld.fetch_add(held - c.Held, std::memory_order_relaxed);
        c.Reserved = reserved;
        c.Held = held;
    }

    // Connections whose large frame waited for the budget try again.
    void ResumeWaiting()
    {
        for (auto& [socket, conn] : FIn) {
            if (!conn.Waiting)
                continue;
            conn.Waiting = false;
            QPointer<QLocalSocket> guard(socket);
            // Queued and not called directly, because InRead may drop a connection and so change
            // FIn while this loop walks it. The guard covers a socket deleted before the call
            // runs.
            QMetaObject::invokeMethod(this, [this, guard] {
                if (guard)
                    InRead(guard);
            }, Qt::QueuedConnection);
        }
    }

    void InRead(QLocalSocket* s)
    {
        auto it = FIn.find(s);
        if (it == FIn.end())
            return;
        TInConn& c = it->second;
        char buf[16384];
        for (;;) {
            const quint32 announced = c.Reader.Announced();
            if (announced > SmallFrame && c.Reserved == 0) {
                // With a frame of 5 MiB in progress, one of 4 MiB would make 9 of the 8 MiB
                // allowed and waits, while frames up to SmallFrame pass without a reservation.
                if (FReserved + announced > LargeFrameBudget) {
                    c.Waiting = true; // left in the socket until the budget allows
                    return;
                }
                Account(c, announced, c.Held);
            }
            // Asks for no more than the current frame lacks, at first just the four length bytes.
            // The budget is thus checked before any of the body is read, and a read cannot run
            // into the next frame.
            const qsizetype want = std::min<qsizetype>(c.Reader.Wanted(), qsizetype(sizeof(buf)));
            const qint64 n = want > 0 ? s->read(buf, want) : 0;
            if (n <= 0)
                return;
            qsizetype used = 0;
            const auto r = c.Reader.Feed(buf, qsizetype(n), &used);
            if (r == TFrameReader::Frame) {
                const bool freed = c.Reserved > 0;
                Account(c, 0, 0);
                if (!HandleIncoming(s, c.Reader.TakeFrame(), c.PeerPid)) {
                    // Drops the entry c refers to, so neither c nor the budget may be touched
                    // afterwards; DropIn has already taken care of both.
                    BreakIn(s);
                    return;
                }
                if (freed)
                    ResumeWaiting();
            } else if (r == TFrameReader::Broken) {
                BreakIn(s);
                return;
            } else {
                Account(c, c.Reserved, c.Reader.Held());
            }
        }
    }

    // Signals are cut before abort(), so the disconnect it causes does not come back through
    // InClosed.
    void BreakIn(QLocalSocket* s)
    {
        DropIn(s);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }

    // False means a body that cannot be understood, and InRead then ends the connection. A handle
    // that is not found here is no such error: its post is dropped and its send is answered as
    // failed.
    bool HandleIncoming(QLocalSocket* s, const QByteArray& body, qint64 peerPid)
    {
        svwire::TWireMessage w;
        if (!svwire::DecodeMessage(body, &w))
            return false;
        const quint8 kind = w.Kind;
        const quint64 id = w.Id;
        auto m = std::make_shared<TPendingSend>();
        m->Target = HWND(w.Target);
        m->Msg = w.Msg;
        m->WParam = WPARAM(w.WParam);
        m->LParam = LPARAM(w.LParam);
        m->HasCopy = w.HasPacket;
        m->CopyKind = quintptr(w.PacketKind);
        m->CopyBytes = std::move(w.Packet);
        // A program the system could not name is nobody a window can trust.
        m->SenderPid = peerPid > 0 ? peerPid : std::numeric_limits<qint64>::max();
        if (kind == svwire::FramePost) {
            if (!m->HasCopy)
                PostLocal(m->Target, m->Msg, m->WParam, m->LParam, m->SenderPid);
            return true;
        }
        if (kind != svwire::FrameSend)
            return false;
        // The program may have gone by the time the procedure returns; the guard then turns null
        // and the answer is dropped.
        QPointer<QLocalSocket> socket(s);
        m->OnDone = [socket, id](bool ok, LRESULT result) {
            // Runs on the window's thread; the socket belongs to the internal one.
            std::lock_guard lock(gIpcLock);
            // Null once StopIpc has begun. The lock spans the test and the post, so the object
            // cannot be withdrawn between them.
            if (!gIpc)
                return;
            PostToThread(reinterpret_cast<QObject*>(gIpc), [socket, id, ok, result] {
                if (socket && socket->state() == QLocalSocket::ConnectedState)
                    socket->write(svwire::EncodeReply({id, ok, qint64(result)}));
            });
        };
        if (!QueueLocalSend(m))
            Complete(m, false, 0);
        return true;
    }

    std::map<HWND, QLocalServer*> FServers;
    std::map<HWND, std::unique_ptr<TOutConn>> FOut;
    std::map<QLocalSocket*, TInConn> FIn;
    std::map<HWND, int> FInPerWindow;
    qint64 FReserved = 0;
    quint64 FNextId = 0;
};


void StopIpc()
{
    QThread* thread;
    TIpc* ipc;
    {
        // The pointers are taken under the lock, but the waiting below happens without it. The
        // internal thread takes the same lock in OnDone when it answers a failed send, and would
        // otherwise block against thread->wait().
        std::lock_guard lock(gIpcLock);
        thread = gIpcThread;
        ipc = gIpc;
        gIpcThread = nullptr;
        gIpc = nullptr;
        gIpcStopped = true;
    }
    if (!thread)
        return;
    // Runs after every answer queued so far.
    CallInThread(ipc, [ipc] { ipc->Flush(); });
    // Lets the object be deleted on the thread it lives on, as that thread ends.
    QObject::connect(thread, &QThread::finished, ipc, &QObject::deleteLater);
    thread->quit();
    thread->wait();
    delete thread;
}

// Runs fn on the internal thread, starting it on first use. False when there
// is no application object or it is shutting down.
bool OnIpcThread(std::function<void(TIpc*)> fn)
{
    // Held from the test to the post, so two threads cannot both start the internal thread. True
    // means that fn is queued, not that it has run; whatever it captures must remain valid until
    // later.
    std::lock_guard lock(gIpcLock);
    if (!gIpc) {
        if (gIpcStopped || !QCoreApplication::instance())
            return false;
        gIpcThread = new QThread;
        gIpcThread->setObjectName(QStringLiteral("WinMsgIpc"));
        gIpc = new TIpc;
        gIpc->moveToThread(gIpcThread);
        gIpcThread->start();
        qAddPostRoutine(StopIpc);
    }
    TIpc* ipc = gIpc;
    PostToThread(ipc, [ipc, fn = std::move(fn)] { fn(ipc); });
    return true;
}

QString RemoteSocketPath(HWND wnd)
{
    const QString folder = RuntimeFolder();
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(SocketName(wnd));
    // Tests only that the path exists. Whether a program still listens there shows when Deliver
    // connects.
    return QFileInfo::exists(path) ? path : QString();
}

bool ValidHandle(HWND wnd)
{
    return wnd != 0 && wnd <= MaxWindowHandle;
}

// Waits for p while serving sends to this thread's own windows.
bool WaitForSend(const TPendingPtr& p, int timeoutMs, LRESULT* result)
{
    const auto q = p->Waiter;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(q->Lock);
    while (!p->Done) {
        // Serving comes before waiting. If A sends to B and B's procedure sends back to A, A's
        // thread handles that here; without it both would wait for each other.
        if (!q->Incoming.empty()) {
            TPendingPtr in = q->Incoming.front();
            q->Incoming.pop_front();
            // Serve may run a procedure that sends and waits on this same queue, so the lock must
            // be free.
            lock.unlock();
            Serve(in);
            lock.lock();
            continue;
        }
        // A negative limit waits without end; with 0 the sends already queued are still served
        // before the time check. The limit is looked at between calls, so a long procedure served
        // here can overrun it.
        if (timeoutMs < 0) {
            q->Cond.wait(lock);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            q->Cond.wait_until(lock, deadline);
        }
    }
    // The record may still be queued or on its way, and the target may handle it later. The result
    // then goes into a record that is kept alive by shared ownership and read by nobody.
    if (!p->Done) {
        tLastError = ERROR_TIMEOUT;
        return false;
    }
    if (!p->Ok) {
        tLastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    tLastError = ERROR_SUCCESS;
    if (result)
        *result = p->Result;
    return true;
}

// timeoutMs < 0: no limit inside this program, DefaultSendTimeoutMs to
// another program.
bool DoSend(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT* result)
{
    if (result)
        *result = 0;
    if (!ValidHandle(wnd)) {
        tLastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    if (msg == WM_COPYDATA && lParam == 0) {
        tLastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    auto local = FindLocal(wnd);
    // A window of this thread is called directly: queueing would leave the thread waiting for
    // itself. The procedure gets the caller's own lParam, and the time limit does not apply.
    if (local && local->Owner == std::this_thread::get_id()) {
        const LRESULT r = CallProc(local, msg, wParam, lParam);
        tLastError = ERROR_SUCCESS;
        if (result)
            *result = r;
        return true;
    }
    auto p = std::make_shared<TPendingSend>();
    p->Target = wnd;
    p->Msg = msg;
    p->WParam = wParam;
    p->LParam = lParam;
    if (msg == WM_COPYDATA) {
        // The packet is copied: a sender that times out may free it before
        // the target gets to it.
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        p->HasCopy = true;
        p->CopyKind = cds->dwData;
        if (cds->cbData > 0 && cds->lpData)
            p->CopyBytes = QByteArray(static_cast<const char*>(cds->lpData), int(cds->cbData));
        p->LParam = 0;
    }
    p->Waiter = CurrentQueue();
    if (local) {
        // The window may have been destroyed since FindLocal looked.
        if (!QueueLocalSend(p)) {
            tLastError = ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        return WaitForSend(p, timeoutMs, result);
    }
    if (p->CopyBytes.size() > qsizetype(svwire::MaxPacketSize)) {
        tLastError = ERROR_INVALID_PARAMETER; // the other program would refuse the frame
        return false;
    }
    const QString path = RemoteSocketPath(wnd);
    if (path.isEmpty() || !OnIpcThread([p, path](TIpc* ipc) { ipc->Deliver(p, path); })) {
        tLastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    return WaitForSend(p, timeoutMs < 0 ? DefaultSendTimeoutMs : timeoutMs, result);
}

} // namespace

// Qt delivers these events on the thread the object was made on, which is the window's owner. For
// a post, the lookup gives CallProc a reference that keeps the data alive during the call.
bool TWindowObject::event(QEvent* e)
{
    if (e->type() == WakeEvent) {
        DrainQueue(FData->Queue);
        return true;
    }
    if (e->type() == PostedEvent) {
        auto* m = static_cast<TPostedMsgEvent*>(e);
        auto w = FindLocal(FData->Handle);
        if (w)
            CallProc(w, m->Msg, m->WParam, m->LParam, m->SenderPid);
        return true;
    }
    return QObject::event(e);
}

// Makes a deep copy that outlives the window procedure; the packet behind lParam need not.
QByteArray CopyDataBytes(LPARAM lParam)
{
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || !cds->lpData || cds->cbData == 0)
        return {};
    return QByteArray(static_cast<const char*>(cds->lpData), int(cds->cbData));
}

quintptr CopyDataKind(LPARAM lParam)
{
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    return cds ? cds->dwData : 0;
}

TMsgWindow::TMsgWindow(const QString& className, TWndProc proc) : FData(std::make_shared<TWindowData>())
{
    FData->ClassName = className;
    FData->Proc = std::move(proc);
    FData->Queue = CurrentQueue();
    FData->Owner = std::this_thread::get_id();
    // Made on the constructing thread, so its events arrive there, and before the window enters
    // the table, since other threads can post to it from that moment.
    FData->Obj = new TWindowObject(FData.get());

    QString folder = RuntimeFolder();
    auto* rng = QRandomGenerator::global();
    auto& t = Table();
    while (FData->Handle == 0) {
        // The upper bound is exclusive, so this draws from 1 to MaxWindowHandle and 0 stays free
        // to mean no window.
        const HWND candidate = HWND(rng->bounded(1u, quint32(MaxWindowHandle) + 1));
        {
            std::lock_guard lock(t.Lock);
            if (t.Windows.count(candidate))
                continue;
        }
        if (!folder.isEmpty()) {
            QString regPath;
            if (ClaimHandle(folder, candidate, className, &regPath)) {
                FData->RegPath = regPath;
            } else if (QFileInfo::exists(QDir(folder).filePath(RegName(candidate)))) {
                continue; // another program's handle
            } else {
                folder.clear(); // the folder refuses files: this program only
                continue;
            }
        }
        // The claim ran without the table's lock, so another thread may have taken the number
        // meanwhile. In that case the registry entry is given back and a new number is drawn.
        std::lock_guard lock(t.Lock);
        if (!t.Windows.count(candidate)) {
            FData->Handle = candidate;
            t.Windows[candidate] = FData;
        } else if (!FData->RegPath.isEmpty()) {
            ::unlink(QFile::encodeName(FData->RegPath).constData());
            FData->RegPath.clear();
        }
    }
    if (!FData->RegPath.isEmpty()) {
        const QString socketPath = QDir(folder).filePath(SocketName(FData->Handle));
        const int fd = ListenAt(socketPath);
        const HWND handle = FData->Handle;
        // Captures the plain number, because the call runs later, when this window may already be
        // gone.
        if (fd >= 0 && OnIpcThread([handle, fd](TIpc* ipc) { ipc->Listen(handle, fd); })) {
            FData->SocketPath = socketPath;
            FData->Published = true;
        } else {
            // Without a socket the window goes on as local to this program, and its registry entry
            // is withdrawn so that others do not find it.
            if (fd >= 0) {
                ::close(fd);
                ::unlink(QFile::encodeName(socketPath).constData());
            }
            ::unlink(QFile::encodeName(FData->RegPath).constData());
            FData->RegPath.clear();
        }
    }
}

// The order matters: leaving the table first stops new sends and posts, then the paths go, then
// the object, and last the sends left in the queue are failed. Belongs on the window's own thread,
// where its object lives.
TMsgWindow::~TMsgWindow()
{
    {
        auto& t = Table();
        std::lock_guard lock(t.Lock);
        t.Windows.erase(FData->Handle);
    }
    if (FData->Published) {
        // Gone for new connections at once; frames still in flight find no
        // window and are answered as failed.
        ::unlink(QFile::encodeName(FData->SocketPath).constData());
        ::unlink(QFile::encodeName(FData->RegPath).constData());
        const HWND handle = FData->Handle;
        OnIpcThread([handle](TIpc* ipc) { ipc->Unlisten(handle); });
    }
    delete FData->Obj;
    FData->Obj = nullptr;
    // Sends queued for this window lost their wake-up with the object: fail
    // them now so that no sender waits for a window that is gone.
    std::deque<TPendingPtr> orphans;
    {
        // Collected under the lock but completed after it. Complete locks the sender's queue, and
        // holding two queues at once could lock up with another thread that does the same the
        // other way round.
        std::lock_guard lock(FData->Queue->Lock);
        auto& in = FData->Queue->Incoming;
        for (auto it = in.begin(); it != in.end();) {
            if ((*it)->Target == FData->Handle) {
                orphans.push_back(*it);
                it = in.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& p : orphans)
        Complete(p, false, 0);
}

HWND TMsgWindow::Handle() const
{
    return FData->Handle;
}

QString TMsgWindow::ClassName() const
{
    return FData->ClassName;
}

bool TMsgWindow::Published() const
{
    return FData->Published;
}

// A post to a window of the calling thread also goes through the event loop, so its procedure does
// not run before this returns. For another program, true means that the frame was handed to the
// internal thread; later failures are not reported.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!ValidHandle(wnd)) {
        tLastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    // Its lParam points to memory of the sender, which may be gone when a posted message is
    // handled.
    if (msg == WM_COPYDATA) {
        tLastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (PostLocal(wnd, msg, wParam, lParam)) {
        tLastError = ERROR_SUCCESS;
        return true;
    }
    const QString path = RemoteSocketPath(wnd);
    auto p = std::make_shared<TPendingSend>();
    p->Target = wnd;
    p->Msg = msg;
    p->WParam = wParam;
    p->LParam = lParam;
    if (path.isEmpty() || !OnIpcThread([p, path](TIpc* ipc) { ipc->Deliver(p, path); })) {
        tLastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    tLastError = ERROR_SUCCESS;
    return true;
}

// A failed send and a procedure that returned 0 look alike here; LastMessageError tells them
// apart.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    DoSend(wnd, msg, wParam, lParam, -1, &result);
    return result;
}

bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT /*flags*/, UINT timeoutMs,
                        LRESULT* result)
{
    // Capped, because a plain cast would turn 0xFFFFFFFF into -1, which DoSend takes as no limit.
    // The cap makes it 2,147,483,647 ms.
    return DoSend(wnd, msg, wParam, lParam, int(std::min<UINT>(timeoutMs, INT32_MAX)), result);
}

// The structure can stay on this stack: DoSend either calls the procedure before it returns or
// copies the packet.
bool SendCopyData(HWND wnd, HWND from, quintptr dwData, const QByteArray& data, UINT timeoutMs, LRESULT* result)
{
    COPYDATASTRUCT cds;
    cds.dwData = dwData;
    cds.cbData = quint32(data.size());
    cds.lpData = data.constData();
    return SendMessageTimeout(wnd, WM_COPYDATA, WPARAM(from), reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK, timeoutMs,
                              result);
}

TIncomingIpcStats IncomingIpcStats()
{
    // The totals are read one after another, so they need not belong to the same moment.
    TIncomingIpcStats st;
    st.Connections = gInConnections.load(std::memory_order_relaxed);
    st.ReservedBytes = gInReserved.load(std::memory_order_relaxed);
    st.HeldBytes = gInHeld.load(std::memory_order_relaxed);
    st.RefusedConnections = gInRefused.load(std::memory_order_relaxed);
    return st;
}

int LastMessageError()
{
    return tLastError;
}

bool IsWindow(HWND wnd)
{
    if (!ValidHandle(wnd))
        return false;
    if (FindLocal(wnd))
        return true;
    const QString folder = RuntimeFolder();
    if (folder.isEmpty())
        return false;
    TWindowEntry entry;
    // A program that crashed leaves its files behind, so its process must be alive as well. The
    // socket is tested because the registry entry is made first and exists for a moment without
    // one.
    return ReadRegEntry(QDir(folder).filePath(RegName(wnd)), &entry) && ProcessAlive(entry.ProcessId) &&
           QFileInfo::exists(QDir(folder).filePath(SocketName(wnd)));
}

QString RuntimeFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        return {};
    const QString folder = QDir(base).filePath(QStringLiteral("sonvero"));
    const QByteArray f = QFile::encodeName(folder);
    // A folder that is already there is fine; the checks below decide whether it can be used.
    if (::mkdir(f.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st{};
    // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder of another user.
    if (::lstat(f.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    // Takes away what group and others may do: for mode 0755 the masked bits are 0055, so the
    // folder is set to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(f.constData(), 0700) != 0)
        return {};
    return folder;
}

QList<TWindowEntry> RegisteredWindows()
{
    QList<TWindowEntry> result;
    const QString folder = RuntimeFolder();
    if (folder.isEmpty())
        return result;
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("wnd_*.reg")}, QDir::Files | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        const HWND wnd = HWND(name.mid(4, name.size() - 8).toUInt(&ok));
        if (!ok || !ValidHandle(wnd))
            continue;
        TWindowEntry entry;
        if (!ReadRegEntry(dir.filePath(name), &entry))
            continue;
        // Clears up after programs that ended without doing so. The socket goes first, while the
        // registry entry still blocks the handle; the other way round, a new owner could claim it
        // and lose its fresh socket.
        if (!ProcessAlive(entry.ProcessId)) {
            ::unlink(QFile::encodeName(dir.filePath(SocketName(wnd))).constData());
            ::unlink(QFile::encodeName(dir.filePath(name)).constData());
            continue;
        }
        entry.Handle = wnd;
        result.append(entry);
    }
    return result;
}

// Sees only windows with a registry entry, and returns the first match in listing order or 0.
// Listing also removes the files of dead programs.
HWND FindProcessWindow(qint64 pid, const QString& className)
{
    for (const TWindowEntry& e : RegisteredWindows()) {
        if (e.ProcessId == pid && e.ClassName.compare(className, Qt::CaseInsensitive) == 0)
            return e.Handle;
    }
    return 0;
}

// For a window of another program this is the pid in the registry entry, without the test for a
// living process that IsWindow makes.
qint64 WindowProcessId(HWND wnd)
{
    if (!ValidHandle(wnd))
        return 0;
    if (FindLocal(wnd))
        return getpid();
    const QString folder = RuntimeFolder();
    TWindowEntry entry;
    if (folder.isEmpty() || !ReadRegEntry(QDir(folder).filePath(RegName(wnd)), &entry))
        return 0;
    return entry.ProcessId;
}

qint64 MessageSenderProcessId()
{
    // Outside a window procedure the value is -1 and this gives 0. A peer whose pid is unknown
    // appears as the largest qint64, which matches no process.
    return tMessageSender > 0 ? tMessageSender : 0;
}
