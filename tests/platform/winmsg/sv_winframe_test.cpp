#include "platform/winmsg/sv_winframe.h"

#include "platform/winmsg/sv_winmsg.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using svwire::TFrameReader;

QByteArray LengthOnly(quint32 length)
{
    char b[4];
    qToLittleEndian(length, b);
    return QByteArray(b, 4);
}

// The resident set of this process (VmRSS), -1 when unknown.
qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Feeds stream in pieces of piece bytes; the bodies of the whole frames.
std::vector<QByteArray> Frames(TFrameReader& reader, const QByteArray& stream, qsizetype piece, bool* broken)
{
    std::vector<QByteArray> out;
    *broken = false;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = std::min(piece, stream.size() - at);
        qsizetype used = 0;
        const auto r = reader.Feed(stream.constData() + at, n, &used);
        at += used;
        if (r == TFrameReader::Broken) {
            *broken = true;
            break;
        }
        if (r == TFrameReader::Frame)
            out.push_back(reader.TakeFrame());
    }
    return out;
}

TEST(FrameReaderTest, FramesComeOutWholeHoweverTheBytesArrive)
{
    svwire::TWireMessage post;
    post.Kind = svwire::FramePost;
    post.Target = 77;
    post.Msg = 0x8001;
    post.WParam = ~0ull;
    post.LParam = -5;
    svwire::TWireMessage send = post;
    send.Kind = svwire::FrameSend;
    send.Id = 9;
    send.HasPacket = true;
    send.PacketKind = 0x80D0;
    send.Packet = QByteArray(100000, 'p');
    const QByteArray stream = svwire::EncodeMessage(post) + svwire::EncodeMessage(send) + svwire::EncodeMessage(post);

    for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), stream.size()}) {
        TFrameReader reader;
        bool broken = false;
        const auto frames = Frames(reader, stream, piece, &broken);
        EXPECT_FALSE(broken);
        ASSERT_EQ(frames.size(), 3u) << piece;
        svwire::TWireMessage m;
        ASSERT_TRUE(svwire::DecodeMessage(frames[1], &m));
        EXPECT_EQ(m.Kind, svwire::FrameSend);
        EXPECT_EQ(m.Id, 9u);
        EXPECT_EQ(m.PacketKind, 0x80D0u);
        EXPECT_EQ(m.Packet, send.Packet);
        ASSERT_TRUE(svwire::DecodeMessage(frames[2], &m));
        EXPECT_EQ(m.WParam, ~0ull);
        EXPECT_EQ(m.LParam, -5);
        EXPECT_TRUE(reader.Idle());
    }
}

// A length is only a claim: memory follows the bytes that came, and lengths
// out of range break the stream at once.
TEST(FrameReaderTest, AnnouncedLengthsAreNotTrusted)
{
    TFrameReader reader;
    bool broken = false;
    Frames(reader, LengthOnly(svwire::MaxFrameBody) + QByteArray(1000, 'x'), 64, &broken);
    EXPECT_FALSE(broken);
    EXPECT_EQ(reader.Announced(), svwire::MaxFrameBody);
    EXPECT_LE(reader.Held(), 4096);
    EXPECT_EQ(reader.Wanted(), qsizetype(svwire::MaxFrameBody) - 1000);

    for (quint32 length : {0u, 8u, svwire::MaxFrameBody + 1, 64u * 1024 * 1024, 0xFFFFFFFFu}) {
        TFrameReader r;
        Frames(r, LengthOnly(length) + "xxxxxxxxxxxxxxxx", 64, &broken);
        EXPECT_TRUE(broken) << length;
        EXPECT_EQ(r.Held(), 0) << length;
    }

    // The answering side takes replies only.
    TFrameReader replies(svwire::ReplySize, svwire::ReplySize);
    const auto frames = Frames(replies, svwire::EncodeReply({3, true, 0x5356}), 5, &broken);
    ASSERT_EQ(frames.size(), 1u);
    svwire::TWireReply reply;
    ASSERT_TRUE(svwire::DecodeReply(frames[0], &reply));
    EXPECT_EQ(reply.Id, 3u);
    EXPECT_EQ(reply.Result, 0x5356);
    Frames(replies, svwire::EncodeMessage({}), 5, &broken);
    EXPECT_TRUE(broken);
}

// ---------------------------------------------------------------------------
// A same-user peer that opens connections to a window and announces frames
// it never completes.

class HostilePeerTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        for (int fd : FFds)
            ::close(fd);
        svtest::TempDirTest::TearDown();
    }

    int Connect(HWND wnd)
    {
        const QByteArray path = QFile::encodeName(QDir(RuntimeFolder()).filePath(QStringLiteral("wnd_%1").arg(wnd)));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
        FFds.push_back(fd);
        return fd;
    }

    // Writes as much of data as the socket takes now.
    static qsizetype WriteSome(int fd, const char* data, qsizetype size)
    {
        qsizetype done = 0;
        while (done < size) {
            const ssize_t n = ::send(fd, data + done, size_t(size - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }
    static qsizetype WriteSome(int fd, const QByteArray& data) { return WriteSome(fd, data.constData(), data.size()); }

    // The reply to the send with id on fd, serving the window meanwhile.
    static bool ReplyArrives(int fd, quint64 id, LRESULT* result, int timeoutMs = 10000)
    {
        QByteArray got;
        TFrameReader reader(svwire::ReplySize, svwire::ReplySize);
        bool done = false;
        svtest::PumpEventsUntil(
            [&] {
                char buf[256];
                const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
                for (qsizetype at = 0; n > 0 && at < n;) {
                    qsizetype used = 0;
                    if (reader.Feed(buf + at, n - at, &used) == TFrameReader::Frame) {
                        svwire::TWireReply r;
                        if (svwire::DecodeReply(reader.TakeFrame(), &r) && r.Id == id) {
                            *result = LRESULT(r.Result);
                            done = true;
                        }
                    }
                    at += used;
                }
                return done;
            },
            timeoutMs);
        return done;
    }

    static QByteArray SendFrame(HWND wnd, quint64 id, qsizetype packetSize = 0)
    {
        svwire::TWireMessage m;
        m.Kind = svwire::FrameSend;
        m.Id = id;
        m.Target = quint32(wnd);
        m.Msg = WM_COPYDATA;
        m.HasPacket = true;
        m.PacketKind = 1;
        m.Packet = QByteArray(packetSize, 'd');
        return svwire::EncodeMessage(m);
    }

    // Is the other end closed (EOF or reset)?
    static bool ClosedByTheWindow(int fd)
    {
        return svtest::PumpEventsUntil([fd] {
            char c;
            const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
    }

    std::vector<int> FFds;
};

TEST_F(HostilePeerTest, EightConnectionsAnnouncingHugeFramesHoldLittle)
{
    TMsgWindow wnd(QStringLiteral("TTarget"), [](UINT msg, WPARAM, LPARAM l) -> LRESULT {
        return msg == WM_COPYDATA ? LRESULT(CopyDataBytes(l).size()) + 1 : 0;
    });
    ASSERT_TRUE(wnd.Published());
    const TIncomingIpcStats before = IncomingIpcStats();
    // The peer's bytes for the second round, allocated before the measure.
    const QByteArray start = LengthOnly(svwire::MaxFrameBody) + QByteArray(2 * 1024 * 1024, 'y');
    const qint64 rssBefore = ResidentBytes();
    ASSERT_GT(rssBefore, 0);

    // 64 MiB is beyond any frame: each such connection is dropped at once.
    std::vector<int> huge;
    for (int i = 0; i < 8; ++i) {
        const int fd = Connect(wnd.Handle());
        WriteSome(fd, LengthOnly(64u * 1024 * 1024) + QByteArray(65536, 'x'));
        huge.push_back(fd);
    }
    for (int fd : huge)
        EXPECT_TRUE(ClosedByTheWindow(fd));
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return IncomingIpcStats().Connections == before.Connections; }));
    EXPECT_LT(ResidentBytes() - rssBefore, 20 * 1024 * 1024);

    // The largest frame allowed, with 2 MiB of it sent on each connection:
    // four are taken, one of them may fill the budget, the others wait.
    struct TFeed {
        int Fd;
        qsizetype Sent;
    };
    std::vector<TFeed> feeds;
    for (int i = 0; i < 8; ++i) {
        const int fd = Connect(wnd.Handle());
        feeds.push_back({fd, WriteSome(fd, start)});
    }
    ASSERT_TRUE(svtest::PumpEventsUntil([&] {
        bool oneSentAll = false;
        for (TFeed& f : feeds) {
            f.Sent += WriteSome(f.Fd, start.constData() + f.Sent, start.size() - f.Sent);
            oneSentAll = oneSentAll || f.Sent == start.size();
        }
        const TIncomingIpcStats now = IncomingIpcStats();
        return oneSentAll && now.Connections - before.Connections == 4
               && now.RefusedConnections - before.RefusedConnections >= 4;
    }, 20000));
    QThread::msleep(300); // let the layer take whatever it will take
    const TIncomingIpcStats held = IncomingIpcStats();
    EXPECT_EQ(held.ReservedBytes - before.ReservedBytes, qint64(svwire::MaxFrameBody));
    // One frame's budget and the connections' first header bytes: far below
    // the 64 MiB each one claimed, and below the 16 MiB the bytes sent.
    EXPECT_LE(held.HeldBytes - before.HeldBytes, 4 * 1024 * 1024);
    // What the process really holds: the 16 MiB sent (and the 512 MiB that
    // was announced) are not in it.
    EXPECT_LT(ResidentBytes() - rssBefore, 20 * 1024 * 1024);

    for (int fd : FFds)
        ::close(fd);
    FFds.clear();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] {
        const TIncomingIpcStats now = IncomingIpcStats();
        return now.Connections == before.Connections && now.HeldBytes == before.HeldBytes
               && now.ReservedBytes == before.ReservedBytes;
    }));

    // The window still serves a well-behaved peer.
    const int fd = Connect(wnd.Handle());
    ASSERT_EQ(WriteSome(fd, SendFrame(wnd.Handle(), 1, 2050)), 4 + qsizetype(svwire::MessageHeadSize) + 2050);
    LRESULT r = 0;
    ASSERT_TRUE(ReplyArrives(fd, 1, &r));
    EXPECT_EQ(r, 2051);
}

// A stalled large frame holds the budget; small frames still pass, and a
// second large one waits unread and is served, whole, once the budget is free.
TEST_F(HostilePeerTest, LargeFrameWaitsForTheBudgetAndIsNotLost)
{
    TMsgWindow wnd(QStringLiteral("TTarget"), [](UINT msg, WPARAM, LPARAM l) -> LRESULT {
        return msg == WM_COPYDATA ? LRESULT(CopyDataBytes(l).size()) + 1 : 0;
    });
    ASSERT_TRUE(wnd.Published());
    const TIncomingIpcStats before = IncomingIpcStats();

    const int staller = Connect(wnd.Handle());
    WriteSome(staller, LengthOnly(svwire::MaxFrameBody) + QByteArray(100, 's'));
    ASSERT_TRUE(svtest::PumpEventsUntil(
        [&] { return IncomingIpcStats().ReservedBytes - before.ReservedBytes == qint64(svwire::MaxFrameBody); }));

    const int large = Connect(wnd.Handle());
    const QByteArray largeFrame = SendFrame(wnd.Handle(), 2, 300000);
    qsizetype sent = WriteSome(large, largeFrame);

    const int small = Connect(wnd.Handle());
    WriteSome(small, SendFrame(wnd.Handle(), 3, 10));
    LRESULT r = 0;
    ASSERT_TRUE(ReplyArrives(small, 3, &r));
    EXPECT_EQ(r, 11);

    ::close(staller);
    bool replied = false;
    svtest::PumpEventsUntil([&] {
        if (sent < largeFrame.size())
            sent += WriteSome(large, largeFrame.mid(sent));
        replied = sent == largeFrame.size() && ReplyArrives(large, 2, &r, 50);
        return replied;
    }, 20000);
    ASSERT_TRUE(replied);
    EXPECT_EQ(r, 300001);
}

} // namespace
