/*
 * Each server owns a thread that runs a Qt event loop, and sockets are accepted, parsed and
 * answered only there. The constructor waits until that thread reports its port, so a finished
 * object is either listening or has port 0. Bytes gather per connection until a request is
 * complete; it is then recorded under a lock, handed to the handler, and the reply is written
 * before the connection closes. The test's thread shares only the list of recorded requests, which
 * it reads as copies. The destructor ends the loop and waits for the thread.
 */
#pragma once

// A small HTTP/1.1 server for client tests: listens on 127.0.0.1 on a free
// port in a thread of its own (the client under test blocks the test's
// thread), answers each request through a handler, and stops by itself when
// destroyed or when its lifetime runs out. With a certificate and a key it
// speaks TLS (QSslServer).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace svtest {

struct THttpTestRequest {
    QByteArray Method;
    QByteArray Target; // "/path?query"
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    // The first match wins, whatever its case. A missing header and an empty one both give an
    // empty array; HasHeader tells them apart.
    QByteArray Header(const QByteArray& name) const
    {
        for (const auto& h : Headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool HasHeader(const QByteArray& name) const
    {
        for (const auto& h : Headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

struct THttpTestReply {
    QByteArray Raw;    // written as it is, then the connection closes
    bool Hang = false; // never answer; the connection stays open until the server stops
};

// A complete reply with Content-Length (unless withLength is false: then the
// body ends with the connection) and "Connection: close".
inline THttpTestReply HttpReply(int code, const QByteArray& reason, const QByteArray& body,
                                const QList<QPair<QByteArray, QByteArray>>& headers = {}, bool withLength = true)
{
    // The given headers come before the generated ones. HttpReply(302, "Found", {}, {{"Location",
    // "/hello"}}) has an empty body and so announces "Content-Length: 0".
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    for (const auto& h : headers)
        raw += h.first + ": " + h.second + "\r\n";
    if (withLength)
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    return {raw, false};
}

inline THttpTestReply HttpHang()
{
    return {{}, true};
}

class TTestHttpServer {
public:
    using THandler = std::function<THttpTestReply(const THttpTestRequest&)>;

    // certFile/keyFile (PEM) empty: plain HTTP.
    explicit TTestHttpServer(THandler handler, const QString& certFile = {}, const QString& keyFile = {},
                             int lifetimeMs = 120000)
        : FThread(new TServerThread(this, std::move(handler), certFile, keyFile, lifetimeMs)),
          FTls(!certFile.isEmpty())
    {
        // A proxy from the environment must not sit between a client under
        // test and this loopback server.
        qputenv("no_proxy", "127.0.0.1,localhost");
        qputenv("NO_PROXY", "127.0.0.1,localhost");
        // The thread is started only here, not in the initialiser list: by now FLock and
        // FRequests, which it uses through the owner, have been constructed.
        std::future<quint16> port = FThread->PortPromise.get_future();
        FThread->start();
        // Blocks until run() has set the promise, so run() has to set it on every way out, or the
        // test would hang here.
        FPort = port.get();
    }

    ~TTestHttpServer()
    {
        // The thread writes to FLock and FRequests, and both are destroyed before FThread because
        // they are declared after it. It must therefore have ended before any member goes.
        FThread->quit();
        FThread->wait();
    }

    bool Listening() const { return FPort != 0; }
    quint16 Port() const { return FPort; }
    QString Url(const QString& path = QStringLiteral("/")) const
    {
        // The path is filled in last, because arg() looks for markers in the whole string: a path
        // with "%20" put in earlier could be taken for a place to fill.
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(FTls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(FPort)
            .arg(path);
    }

    // Returns a copy, so the caller can go through it while the server's thread appends further
    // requests.
    QList<THttpTestRequest> Requests() const
    {
        std::lock_guard lock(FLock);
        return FRequests;
    }
    int RequestCount(const QByteArray& target) const
    {
        int n = 0;
        // Counts in a copy, so the lock is held only while the list is fetched and not during the
        // comparison.
        for (const auto& r : Requests())
            n += r.Target == target ? 1 : 0;
        return n;
    }

private:
    class TServerThread : public QThread {
    public:
        TServerThread(TTestHttpServer* owner, THandler handler, QString certFile, QString keyFile, int lifetimeMs)
            : Owner(owner), Handler(std::move(handler)), CertFile(std::move(certFile)), KeyFile(std::move(keyFile)),
              LifetimeMs(lifetimeMs)
        {
        }

        std::promise<quint16> PortPromise;

    protected:
        void run() override
        {
            // Created inside run() so that the server and its sockets belong to this thread and
            // are also destroyed in it, as Qt requires of objects that get their events here.
            std::unique_ptr<QTcpServer> server;
            if (CertFile.isEmpty()) {
                server = std::make_unique<QTcpServer>();
            } else {
                auto ssl = std::make_unique<QSslServer>();
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                QFile cert(CertFile), key(KeyFile);
                cert.open(QIODevice::ReadOnly);
                key.open(QIODevice::ReadOnly);
                config.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
                QSslKey privateKey(&key, QSsl::Ec, QSsl::Pem);
                // The key's type is not known beforehand: EC is tried first, then RSA. The first
                // attempt has read the file to its end, hence the seek back to 0.
                if (privateKey.isNull()) {
                    key.seek(0);
                    privateKey = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
                }
                config.setPrivateKey(privateKey);
                config.setPeerVerifyMode(QSslSocket::VerifyNone);
                ssl->setSslConfiguration(config);
                server = std::move(ssl);
            }
            if (!server->listen(QHostAddress::LocalHost, 0)) {
                // Port 0 releases the waiting constructor and makes Listening() false.
                PortPromise.set_value(0);
                return;
            }
            QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(),
                             [this, s = server.get()] {
                                 // One signal may stand for several waiting connections, so the
                                 // queue is emptied each time.
                                 while (QTcpSocket* socket = s->nextPendingConnection())
                                     Serve(socket);
                             });
            // Ends the loop even if the test hangs and never destroys the server. The loop must be
            // running for the timer to fire, which is the case from exec() on.
            QTimer::singleShot(LifetimeMs, server.get(), [this] { quit(); });
            PortPromise.set_value(server->serverPort());
            exec();
            server->close();
        }

    private:
        void Serve(QTcpSocket* socket)
        {
            // Owned by the server, which goes with run(); a closed one earlier.
            auto buffer = std::make_shared<QByteArray>();
            // Kept per connection, outside the slot: the slot parses from the start of the buffer
            // on each arrival and would otherwise send the 100 reply again every time.
            auto continued = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, continued] {
                *buffer += socket->readAll();
                THttpTestRequest request;
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                // The headers are not complete yet; the bytes stay in the buffer for the next
                // arrival.
                if (end < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.Method = first.value(0);
                request.Target = first.value(1);
                qint64 length = 0;
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const qsizetype colon = line.indexOf(':');
                    if (colon <= 0)
                        continue;
                    request.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                }
                // A missing or unreadable length gives 0, and the request then counts as complete
                // without a body.
                length = request.Header("Content-Length").toLongLong();
                const qsizetype bodyStart = end + 4;
                // With a length of 5 and 3 body bytes in the buffer, this waits for the next
                // arrival. A client that announced "Expect: 100-continue" may be holding the body
                // back, so it is first told to go on.
                if (buffer->size() - bodyStart < length) {
                    if (!*continued && request.Header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                        *continued = true;
                        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                    }
                    return;
                }
                request.Body = buffer->mid(bodyStart, length);
                buffer->clear();
                {
                    // Recorded before the handler runs and the reply leaves, so a test that has
                    // its reply is sure to find the request in the list. The lock is released
                    // before the handler, which may take its time.
                    std::lock_guard lock(Owner->FLock);
                    Owner->FRequests.append(request);
                }
                // Runs in the server's thread, so whatever a handler shares with the test needs
                // its own protection, and a slow handler holds up the other connections.
                const THttpTestReply reply = Handler(request);
                if (reply.Hang)
                    return;
                socket->write(reply.Raw);
                // Qt writes out what is still pending before it closes, so a large reply is not
                // cut off.
                socket->disconnectFromHost();
            });
            // Bytes that came in before the slot was connected raise no new signal, so one is
            // queued by hand. Should a real one come first, the extra call finds the buffer
            // without a complete request and returns.
            if (socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        }

        TTestHttpServer* Owner;
        THandler Handler;
        QString CertFile, KeyFile;
        int LifetimeMs;
    };

    std::unique_ptr<TServerThread> FThread;
    bool FTls;
    quint16 FPort = 0;
    mutable std::mutex FLock;
    QList<THttpTestRequest> FRequests; // under FLock
};

// Makes a self-signed certificate for subjectAltName san ("IP:127.0.0.1")
// with `openssl req` into dir; false when openssl fails.
inline bool MakeSelfSignedCertificate(const QString& dir, const QString& san, QString* certFile, QString* keyFile)
{
    *certFile = QDir(dir).filePath(QStringLiteral("cert.pem"));
    *keyFile = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to openssl as a list without a shell, so the space in the subject needs no
    // quotes. The key is written unencrypted (-nodes), because the server opens it without a
    // passphrase.
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), *certFile, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=sonvero test"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san});
    // Also false when openssl could not be started or takes longer than 60 seconds. Both paths are
    // already set by then, so callers have to go by the result and not by the paths.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    return QFile::exists(*certFile) && QFile::exists(*keyFile);
}

} // namespace svtest
