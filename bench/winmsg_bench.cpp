// What a same-user peer can make a program hold through its message
// windows: 8 connections to one window, each announcing a frame and pushing
// as many bytes of it as the layer takes. Reported: the growth of the
// process's resident memory (rss_growth_MB) and what the layer itself holds
// (held_MB). The bound to keep: less than 20 MB of growth.

#include "platform/winmsg/sv_winframe.h"
#include "platform/winmsg/sv_winmsg.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

int Connect(HWND wnd)
{
    const QByteArray path = QFile::encodeName(QDir(RuntimeFolder()).filePath(QStringLiteral("wnd_%1").arg(wnd)));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

void BM_HostileConnections(benchmark::State& state)
{
    const quint32 announced = quint32(state.range(0)) * 1024 * 1024;
    TMsgWindow wnd(QStringLiteral("TTarget"), [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    const QByteArray chunk(256 * 1024, 'x');
    for (auto _ : state) {
        const qint64 before = ResidentBytes();
        std::vector<int> fds;
        for (int i = 0; i < 8; ++i) {
            const int fd = Connect(wnd.Handle());
            char len[4];
            qToLittleEndian(announced, len);
            ::send(fd, len, 4, MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        // Push for two seconds: whatever the layer takes, it takes by then.
        qint64 pushed = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            for (int fd : fds) {
                const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
                if (n > 0)
                    pushed += n;
            }
            QThread::msleep(1);
        }
        const qint64 growth = ResidentBytes() - before;
        const TIncomingIpcStats st = IncomingIpcStats();
        state.counters["rss_growth_MB"] = double(growth) / 1e6;
        state.counters["held_MB"] = double(st.HeldBytes) / 1e6;
        state.counters["pushed_MB"] = double(pushed) / 1e6;
        state.counters["connections"] = st.Connections;
        for (int fd : fds)
            ::close(fd);
        QThread::msleep(200);
    }
}
BENCHMARK(BM_HostileConnections)->Arg(64)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
