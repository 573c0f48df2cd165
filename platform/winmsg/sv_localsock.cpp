/*
 * Reaches other processes through sockets in the runtime folder and asks the kernel who is at the
 * other end. WritePipeMessage builds the path, connects, checks the peer and only then writes; one
 * deadline covers these waits, so time spent connecting is missing later.
 */
#include "platform/winmsg/sv_localsock.h"

#include "platform/winmsg/sv_winmsg.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

bool LocalPeerCredentials(qintptr fd, pid_t* pid, uid_t* uid)
{
    if (fd < 0)
        return false;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // A shorter answer would leave part of cred unfilled, so the length must match too.
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    if (pid)
        *pid = cred.pid;
    if (uid)
        *uid = cred.uid;
    return true;
}

bool LocalPeerIsSameUser(qintptr fd)
{
    uid_t uid = 0;
    return LocalPeerCredentials(fd, nullptr, &uid) && uid == getuid();
}

QString PipePath(const QString& name)
{
    const QString folder = RuntimeFolder();
    if (folder.isEmpty() || name.isEmpty())
        return {};
    return QDir(folder).filePath(name);
}

bool WritePipeMessage(const QString& name, const QByteArray& data, int timeoutMs)
{
    const QString path = PipePath(name);
    if (path.isEmpty())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // Must stand before the first write, or another user's server would receive the data.
    if (!LocalPeerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 n = socket.write(data.constData() + written, data.size() - written);
        if (n < 0) {
            socket.abort();
            return false;
        }
        written += n;
    }
    // write() may only fill Qt's buffer; this loop waits until the system has taken the bytes.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            socket.abort();
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(deadline.remainingTime()));
    // Also reached when the wait for closing ran out, because the bytes were handed over by then.
    return true;
}
