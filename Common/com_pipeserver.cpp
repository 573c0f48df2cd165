/*
 * Collects one client's whole message at a time on a worker thread that runs a Qt event loop
 * around a local socket. Receives are numbered: StartReceive raises FArmed and posts Arm to the
 * reader, Arm answers through FListening, and Finished stores the message and sets FDelivered, so
 * each side can tell the current receive from an outdated one. FLock guards these numbers, the
 * message, the allowed process id and FReader, and FCond wakes the waiting owner. The sockets and
 * the buffer are touched on the reader thread only.
 */
#include "Common/com_pipeserver.h"

#include "platform/winmsg/sv_localsock.h"
#include "Utils/nv_handoff.h"

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <chrono>

#include <unistd.h>

// Runs on the reader thread and owns the listening socket and the client.
class TPipeServer::TReader : public QObject {
public:
    TReader(TPipeServer* owner, QEventLoop* loop) : FOwner(owner), FLoop(loop) {}

    void Listen()
    {
        const QString path = PipePath(FOwner->FPipeName);
        if (path.isEmpty())
            throw EPipeError(QStringLiteral("No runtime folder for the pipe %1").arg(FOwner->FPipeName));
        // A socket file left behind by a process that ended abruptly would make listen() fail, so
        // it is removed first.
        QLocalServer::removeServer(path);
        FServer.setSocketOptions(QLocalServer::UserAccessOption);
        if (!FServer.listen(path))
            throw EPipeError(FServer.errorString());
        connect(&FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
    }

    void Quit() { FLoop->quit(); }

    // A new receive: anything older goes.
    void Arm()
    {
        quint64 armed;
        {
            std::lock_guard lock(FOwner->FLock);
            armed = FOwner->FArmed;
        }
        // Two quick StartReceive calls post two Arm calls: the first may already pick up the
        // newest number, and the second then stops here instead of dropping the client just
        // accepted.
        if (armed == FCurrent)
            return;
        DropClient();
        while (QLocalSocket* s = FServer.nextPendingConnection())
            Refuse(s); // connected before this receive was opened
        FCurrent = armed;
        FTaken = false;
        {
            std::lock_guard lock(FOwner->FLock);
            FOwner->FListening = armed;
        }
        FOwner->FCond.notify_all();
    }

private:
    void Accept()
    {
        while (QLocalSocket* s = FServer.nextPendingConnection()) {
            // FCurrent is 0 until a first receive is opened; FTaken turns away a second client of
            // the same receive.
            if (FCurrent == 0 || FTaken || !Admitted(s)) {
                Refuse(s);
                continue;
            }
            FTaken = true;
            FClient = s;
            FBuffer.clear();
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s == FClient)
                    FBuffer += s->readAll();
            });
            connect(s, &QLocalSocket::disconnected, this, [this, s] { Finished(s); });
            // Bytes, and even the close, may have arrived before the handlers were connected, and
            // their signals would not come again.
            FBuffer += s->readAll();
            if (s->state() != QLocalSocket::ConnectedState)
                Finished(s);
        }
    }

    bool Admitted(QLocalSocket* s)
    {
        pid_t pid = 0;
        uid_t uid = 0;
        if (!LocalPeerCredentials(s->socketDescriptor(), &pid, &uid) || uid != getuid())
            return false;
        std::lock_guard lock(FOwner->FLock);
        return FOwner->FAllowedPid == 0 || FOwner->FAllowedPid == pid;
    }

    void Refuse(QLocalSocket* s)
    {
        s->abort();
        s->deleteLater();
    }

    void Finished(QLocalSocket* s)
    {
        if (s != FClient)
            return;
        FBuffer += s->readAll();
        FClient = nullptr;
        s->disconnect(this);
        s->deleteLater();
        {
            std::lock_guard lock(FOwner->FLock);
            // Without this test a late message could answer a newer receive: with FCurrent 3 and
            // FArmed 4 it is discarded.
            if (FOwner->FArmed != FCurrent)
                return; // the owner has moved on
            FOwner->FData = FBuffer;
            FOwner->FDelivered = FCurrent;
        }
        FBuffer.clear();
        FOwner->FCond.notify_all();
    }

    void DropClient()
    {
        if (!FClient)
            return;
        QLocalSocket* s = FClient;
        FClient = nullptr;
        s->disconnect(this);
        Refuse(s);
        FBuffer.clear();
    }

    TPipeServer* FOwner;
    QEventLoop* FLoop;
    QLocalServer FServer;
    QPointer<QLocalSocket> FClient;
    QByteArray FBuffer;
    quint64 FCurrent = 0; // the receive being served
    bool FTaken = false;  // its client has connected
};

TPipeServer::TPipeServer(const QString& APipeName) : TNvThread(true), FPipeName(APipeName)
{
    Start();
}

TPipeServer::~TPipeServer()
{
    // Here, not in the base destructor: TerminatedSet() must still be ours.
    Terminate();
    WaitFor();
}

void TPipeServer::Execute()
{
    NameThread(QStringLiteral("TLExteralRead"));
    QEventLoop loop;
    TReader reader(this, &loop);
    reader.Listen();
    {
        std::lock_guard lock(FLock);
        FReader = &reader;
    }
    // A Terminate() that came before FReader was set could post no Quit, so the loop must not
    // start then; a Quit posted later waits in the event queue until exec() runs it.
    if (!Terminated()) {
        reader.Arm(); // a receive opened before the thread got here
        loop.exec();
    }
    // Cleared under the lock and before reader is destroyed, so that no other thread can post to a
    // dead object.
    std::lock_guard lock(FLock);
    FReader = nullptr;
}

void TPipeServer::TerminatedSet()
{
    std::lock_guard lock(FLock);
    if (FReader) {
        auto* reader = static_cast<TReader*>(FReader);
        PostToThread(reader, [reader] { reader->Quit(); });
    }
    FCond.notify_all();
}

bool TPipeServer::StartReceive()
{
    std::unique_lock lock(FLock);
    const quint64 armed = ++FArmed;
    if (FReader) {
        auto* reader = static_cast<TReader*>(FReader);
        PostToThread(reader, [reader] { reader->Arm(); });
    }
    // A wait that ends through Terminated() is no success, hence the second comparison.
    return FCond.wait_for(lock, std::chrono::milliseconds(ConnectWaitMs),
                          [&] { return FListening == armed || Terminated(); }) &&
           FListening == armed;
}

bool TPipeServer::WaitForData()
{
    std::unique_lock lock(FLock);
    const quint64 armed = FArmed;
    // Before the first StartReceive both numbers are 0 and compare equal; the test for 0 keeps
    // that from counting as a delivery.
    return FCond.wait_for(lock, std::chrono::milliseconds(DataWaitMs),
                          [&] { return FDelivered == armed || Terminated(); }) &&
           FDelivered == armed && armed != 0;
}

QByteArray TPipeServer::Data() const
{
    std::lock_guard lock(FLock);
    return FData;
}

void TPipeServer::SetAllowedClient(qint64 pid)
{
    std::lock_guard lock(FLock);
    FAllowedPid = pid;
}
