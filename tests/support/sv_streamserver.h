#pragma once

// A small HTTP server for stream tests: listens on 127.0.0.1 on a free port
// and serves every connection on a thread of its own, so a handler can send
// a reply that never ends (an internet radio stream), pause in the middle
// (a stall) or drop the connection (a lost stream). It stops by itself when
// destroyed or when its lifetime runs out; handlers see Stopping() then and
// every write fails.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest {

struct TStreamRequest {
    QByteArray Method;
    QByteArray Target; // "/path?query"
    QList<QPair<QByteArray, QByteArray>> Headers;

    QByteArray Header(const QByteArray& name) const
    {
        for (const auto& h : Headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

class TStreamConn {
public:
    TStreamConn(int fd, const std::atomic<bool>& stop) : FFd(fd), FStop(stop) {}

    // Writes all of data; false once the peer is gone or the server stops.
    bool Write(const QByteArray& data)
    {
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

private:
    int FFd;
    const std::atomic<bool>& FStop;
};

class TStreamServer {
public:
    using THandler = std::function<void(const TStreamRequest&, TStreamConn&)>;

    explicit TStreamServer(THandler handler, int lifetimeMs = 120000) : FHandler(std::move(handler))
    {
        qputenv("no_proxy", "127.0.0.1,localhost");
        qputenv("NO_PROXY", "127.0.0.1,localhost");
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

    ~TStreamServer()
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

    quint16 Port() const { return FPort; }
    QString Url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(FPort) + path;
    }
    QList<TStreamRequest> Requests() const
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
            std::lock_guard g(FLock);
            FConns.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd)
    {
        QByteArray head;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FStop && head.indexOf("\r\n\r\n") < 0 && head.size() < 65536 &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, n);
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
            TStreamRequest r;
            const QList<QByteArray> lines = head.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.Method = first.value(0);
            r.Target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    r.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            {
                std::lock_guard g(FLock);
                FRequests.append(r);
            }
            TStreamConn conn(fd, FStop);
            FHandler(r, conn);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    THandler FHandler;
    int FListen = -1;
    quint16 FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FAccept;
    mutable std::mutex FLock;
    std::vector<std::thread> FConns;
    QList<TStreamRequest> FRequests;
};

// The bytes of an ICY body: the audio with a metadata block after every
// metaInt bytes; meta(n) gives the text of block n (empty: a zero block).
inline QByteArray IcyBody(const QByteArray& audio, int metaInt, const std::function<QByteArray(int)>& meta)
{
    QByteArray out;
    int block = 0;
    for (qsizetype at = 0; at < audio.size(); at += metaInt) {
        out += audio.mid(at, metaInt);
        if (at + metaInt > audio.size())
            break;
        QByteArray m = meta(block++);
        const int len = int((m.size() + 15) / 16);
        m.resize(len * 16, '\0');
        out += char(len);
        out += m;
    }
    return out;
}

// Writes body in pieces paced at bytesPerSecond after the first burst bytes;
// false when the peer or the server went away.
inline bool WritePaced(TStreamConn& conn, const QByteArray& body, qint64 bytesPerSecond, qsizetype burst = 0)
{
    if (!conn.Write(body.left(burst)))
        return false;
    const qsizetype piece = std::max<qsizetype>(1, qsizetype(bytesPerSecond / 50));
    const auto start = std::chrono::steady_clock::now();
    for (qsizetype at = burst; at < body.size(); at += piece) {
        if (!conn.Write(body.mid(at, piece)))
            return false;
        const auto due = start + std::chrono::microseconds((at + piece - burst) * 1000000 / bytesPerSecond);
        std::this_thread::sleep_until(due);
        if (conn.Stopping())
            return false;
    }
    return true;
}

} // namespace svtest
