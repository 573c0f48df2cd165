#pragma once

// Names that look like tracks but are no regular files, for the readers'
// tests: a FIFO nobody writes to (an open without O_NONBLOCK hangs on it for
// good), a bound UNIX socket, a dangling link, and a link to a real file
// (which must still be read).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace svtest {

struct TOddFile {
    const char* Kind;
    QString Path;
};

// FIFO, socket and dangling link named <stem>-fifo<ext> and so on in Dir.
// A failure to make one fails the test.
inline std::vector<TOddFile> MakeOddFiles(const QString& Dir, const QString& Ext, const QString& Stem = "odd")
{
    const QString base = Dir + QLatin1Char('/') + Stem;
    std::vector<TOddFile> out{{"FIFO", base + "-fifo" + Ext},
                              {"socket", base + "-socket" + Ext},
                              {"dangling link", base + "-dangling" + Ext}};
    EXPECT_EQ(::mkfifo(QFile::encodeName(out[0].Path).constData(), 0644), 0) << std::strerror(errno);

    const QByteArray sock = QFile::encodeName(out[1].Path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(size_t(sock.size()), sizeof addr.sun_path) << "socket path too long";
    std::strncpy(addr.sun_path, sock.constData(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd); // the socket file stays

    EXPECT_TRUE(QFile::link(Dir + "/no-such-target" + Ext, out[2].Path));
    return out;
}

// A link named LinkName beside Target that points to it.
inline QString LinkTo(const QString& Target, const QString& LinkName)
{
    EXPECT_TRUE(QFile::link(Target, LinkName));
    return LinkName;
}

} // namespace svtest
