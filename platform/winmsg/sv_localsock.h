#pragma once

// Named pipes as local sockets in RuntimeFolder(), and the peer check every
// local connection of ours makes.
//
// A pipe "name" is the socket RuntimeFolder()/name. The server side is a
// QLocalServer (see Common/com_pipeserver.h); a client writes one message as
// everything between connecting and closing its end.

#include <QString>
#include <QByteArray>

#include <sys/types.h>

// The process and user at the other end of a connected local socket
// descriptor (SO_PEERCRED). False when the system does not tell.
bool LocalPeerCredentials(qintptr fd, pid_t* pid, uid_t* uid);

// True when the peer of fd runs as the same user as this program.
bool LocalPeerIsSameUser(qintptr fd);

// RuntimeFolder()/name; empty when there is no runtime folder.
QString PipePath(const QString& name);

// Client side: connects to the pipe, writes data and closes, within timeoutMs
// in all. False when the pipe is not there, belongs to another user, or the
// bytes could not be written in time. Blocks the calling thread.
bool WritePipeMessage(const QString& name, const QByteArray& data, int timeoutMs = 2000);
