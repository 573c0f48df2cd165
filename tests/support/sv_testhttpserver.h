#pragma once

// A small HTTP server for tests: listens on 127.0.0.1 on a free port and
// serves every connection on a thread of its own (the client under test may
// block the test's thread). A handler either answers a request with a whole
// reply (or hangs until the server stops), or writes to the connection
// itself: a reply that never ends (an internet radio stream), a pause in
// the middle (a stall), a dropped connection (a lost stream). With a
// certificate and a key it speaks TLS. It stops by itself when destroyed or
// when its lifetime runs out; handlers see Stopping() then and every write
// fails.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest {

struct THttpTestRequest {
    QByteArray Method;
    QByteArray Target; // "/path?query"
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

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

// One connection as a handler sees it: a plain socket or a TLS socket.
class THttpTestConn {
public:
    THttpTestConn(int fd, QSslSocket* ssl, const std::atomic<bool>& stop) : FFd(fd), FSsl(ssl), FStop(stop) {}

    // Writes all of data; false once the peer is gone or the server stops.
    bool Write(const QByteArray& data)
    {
        if (FSsl) {
            if (Stopping() || FSsl->write(data) != data.size())
                return false;
            while (FSsl->bytesToWrite() > 0) {
                if (Stopping() || FSsl->state() != QAbstractSocket::ConnectedState)
                    return false;
                FSsl->waitForBytesWritten(100);
            }
            return true;
        }
        qsizetype at = 0;
        while (at < data.size()) {
            if (Stopping())
                return false;
            pollfd p{FFd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::send(FFd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    // Waits; false when the server stops meanwhile.
    bool Sleep(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (Stopping())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
        }
        return !Stopping();
    }
    bool Stopping() const { return FStop.load(); }

    // Appends what arrives within waitMs; false once the peer has closed.
    bool Read(QByteArray& out, int waitMs)
    {
        if (FSsl) {
            if (FSsl->bytesAvailable() == 0 && !FSsl->waitForReadyRead(waitMs))
                return FSsl->state() == QAbstractSocket::ConnectedState;
            out += FSsl->readAll();
            return true;
        }
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        out.append(buf, n);
        return true;
    }

private:
    int FFd;
    QSslSocket* FSsl;
    const std::atomic<bool>& FStop;
};

class TTestHttpServer {
public:
    using THandler = std::function<THttpTestReply(const THttpTestRequest&)>;
    using TStreamHandler = std::function<void(const THttpTestRequest&, THttpTestConn&)>;

    // Answers with whole replies; certFile/keyFile (PEM) empty: plain HTTP.
    explicit TTestHttpServer(THandler handler, const QString& certFile = {}, const QString& keyFile = {},
                             int lifetimeMs = 120000)
        : TTestHttpServer(
              [handler = std::move(handler)](const THttpTestRequest& r, THttpTestConn& c) {
                  const THttpTestReply reply = handler(r);
                  if (reply.Hang) {
                      while (c.Sleep(10)) {
                      }
                      return;
                  }
                  c.Write(reply.Raw);
              },
              lifetimeMs, certFile, keyFile)
    {
    }

    // The handler writes the reply itself; plain HTTP.
    explicit TTestHttpServer(TStreamHandler handler, int lifetimeMs = 120000)
        : TTestHttpServer(std::move(handler), lifetimeMs, QString(), QString())
    {
    }

    ~TTestHttpServer()
    {
        FStop = true;
        if (FAccept.joinable())
            FAccept.join();
        std::vector<std::thread> conns;
        {
            std::lock_guard g(FLock);
            conns.swap(FConns);
        }
        for (auto& t : conns)
            t.join();
        if (FListen >= 0)
            ::close(FListen);
    }

    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    bool Listening() const { return FPort != 0; }
    quint16 Port() const { return FPort; }
    QString Url(const QString& path = QStringLiteral("/")) const
    {
        return (FTls ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://127.0.0.1:") +
               QString::number(FPort) + path;
    }

    QList<THttpTestRequest> Requests() const
    {
        std::lock_guard g(FLock);
        return FRequests;
    }
    int RequestCount(const QByteArray& target) const
    {
        int n = 0;
        for (const auto& r : Requests())
            n += r.Target == target ? 1 : 0;
        return n;
    }

private:
    TTestHttpServer(TStreamHandler handler, int lifetimeMs, const QString& certFile, const QString& keyFile)
        : FHandler(std::move(handler)), FTls(!certFile.isEmpty())
    {
        // A proxy from the environment must not sit between a client under
        // test and this loopback server.
        qputenv("no_proxy", "127.0.0.1,localhost");
        qputenv("NO_PROXY", "127.0.0.1,localhost");
        if (FTls)
            LoadTls(certFile, keyFile);
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
        FAccept = std::thread([this, end] { AcceptLoop(end); });
    }

    void LoadTls(const QString& certFile, const QString& keyFile)
    {
        FTlsConfig = QSslConfiguration::defaultConfiguration();
        QFile cert(certFile), key(keyFile);
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        FTlsConfig.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        QSslKey privateKey(&key, QSsl::Ec, QSsl::Pem);
        if (privateKey.isNull()) {
            key.seek(0);
            privateKey = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
        }
        FTlsConfig.setPrivateKey(privateKey);
        FTlsConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    void AcceptLoop(std::chrono::steady_clock::time_point end)
    {
        while (!FStop) {
            if (std::chrono::steady_clock::now() > end) {
                FStop = true;
                break;
            }
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // std::thread, not QThread: the race checker sees its join, which
            // orders the connection's work before the server's destruction.
            std::thread t([this, fd] { Serve(fd); });
            std::lock_guard g(FLock);
            FConns.push_back(std::move(t));
        }
    }

    void Serve(int fd)
    {
        std::unique_ptr<QSslSocket> ssl;
        if (FTls) {
            // The socket owns the descriptor from here on.
            ssl = std::make_unique<QSslSocket>();
            ssl->setSslConfiguration(FTlsConfig);
            if (!ssl->setSocketDescriptor(fd)) {
                ::close(fd);
                return;
            }
            ssl->startServerEncryption();
            if (!ssl->waitForEncrypted(10000))
                return;
        }
        THttpTestConn conn(fd, ssl.get(), FStop);
        QByteArray in;
        THttpTestRequest r;
        if (ReadRequest(conn, in, r)) {
            {
                std::lock_guard g(FLock);
                FRequests.append(r);
            }
            FHandler(r, conn);
        }
        if (ssl) {
            ssl->disconnectFromHost();
            if (ssl->state() != QAbstractSocket::UnconnectedState)
                ssl->waitForDisconnected(1000);
            return;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    // The head and, by its Content-Length, the body ("Expect: 100-continue"
    // answered once); false when the peer goes or stays silent for 10 s.
    bool ReadRequest(THttpTestConn& conn, QByteArray& in, THttpTestRequest& r)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto more = [&] { return !FStop && std::chrono::steady_clock::now() < until && conn.Read(in, 50); };
        qsizetype end = -1;
        while ((end = in.indexOf("\r\n\r\n")) < 0) {
            if (in.size() >= 65536 || !more())
                return false;
        }
        const QList<QByteArray> lines = in.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.Method = first.value(0);
        r.Target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                r.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qint64 length = r.Header("Content-Length").toLongLong();
        const qsizetype bodyStart = end + 4;
        bool continued = false;
        while (in.size() - bodyStart < length) {
            if (!continued && r.Header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                continued = true;
                conn.Write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (!more())
                return false;
        }
        r.Body = in.mid(bodyStart, length);
        return true;
    }

    TStreamHandler FHandler;
    bool FTls;
    QSslConfiguration FTlsConfig;
    int FListen = -1;
    quint16 FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FAccept;
    mutable std::mutex FLock;
    std::vector<std::thread> FConns;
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
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), *certFile, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=sonvero test"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    return QFile::exists(*certFile) && QFile::exists(*keyFile);
}

} // namespace svtest
