#pragma once

// The reader side of a named pipe: a worker thread that owns one local socket
// (PipePath(name)) and collects one whole message each time its owner asks.
// A message is every byte one client writes between connecting and closing
// its end.
//
// Use: StartReceive(), then make the client write, then WaitForData(), then
// Data(). Each StartReceive() opens a new receive; a message that a client
// was still writing for an earlier receive is dropped, never handed to the
// new one, and a client that connected before the receive was opened is
// turned away. Only clients of this user are taken, and when an allowed
// process is set, only that process.
//
// Thread rules: the owner's calls (StartReceive, WaitForData, Data,
// SetAllowedClient) may come from any thread, one request at a time. The
// socket belongs to the reader thread. If the pipe cannot be created the
// thread ends (FatalExceptionText() says why) and every receive times out.

#include "Utils/nv_thread.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>

class QObject;

class EPipeError : public Exception {
public:
    using Exception::Exception;
};

class TPipeServer : public TNvThread {
public:
    static constexpr int ConnectWaitMs = 350;
    static constexpr int DataWaitMs = 500;

    // Starts the reader thread on the pipe APipeName.
    explicit TPipeServer(const QString& APipeName);
    // Ends the reader thread (promptly, also while it waits for a client).
    ~TPipeServer() override;

    // Opens a new receive and waits up to 350 ms until the pipe listens for
    // its client. False when the reader thread is not running.
    bool StartReceive();
    // Waits up to 500 ms for the whole message of the current receive. True
    // when it has arrived; Data() then holds it. May be called again to wait
    // longer for the same receive.
    bool WaitForData();
    // The message of the last receive that completed.
    QByteArray Data() const;

    // Only a client running as this process id may deliver; 0 takes any
    // process of this user.
    void SetAllowedClient(qint64 pid);

    QString PipeName() const { return FPipeName; }
    // Why the reader thread ended, when it failed.
    using TThreadEx::FatalExceptionText;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    class TReader;
    friend class TReader;

    const QString FPipeName;

    mutable std::mutex FLock;
    std::condition_variable FCond;
    quint64 FArmed = 0;     // receive asked for by the owner
    quint64 FListening = 0; // receive the reader thread listens for
    quint64 FDelivered = 0; // receive whose message is in FData
    QByteArray FData;
    qint64 FAllowedPid = 0;
    QObject* FReader = nullptr; // lives on the reader thread while it runs
};
