/*
 * Runs THttpClient mainly against servers on the loopback address and checks its replies, errors,
 * limits and the exact text of its failures. Many tests share a fixture that pairs a new client
 * with a new server answering from one table of paths. The client blocks the test's thread while
 * the server works in its own; afterwards the test compares what the client returned or threw with
 * what the server recorded. Raw sockets stand in where a peer has to read slowly or leave a
 * connection unanswered. The TLS tests make their certificates as they go, and the streaming tests
 * pass in a sink that keeps what it is handed.
 */
#include "platform/http/sv_httpclient.h"

#include "tests/support/sv_testhttpserver.h"
#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using svtest::HttpHang;
using svtest::HttpReply;
using svtest::THttpTestConn;
using svtest::THttpTestReply;
using svtest::THttpTestRequest;
using svtest::TTestHttpServer;
using ::testing::HasSubstr;

namespace {

// Serves a few fixed paths the tests share.
THttpTestReply Routes(const THttpTestRequest& r)
{
    if (r.Target == "/hello")
        return HttpReply(200, "OK", "hello world", {{"X-Test", "yes"}});
    if (r.Target == "/echo") {
        QByteArray type = r.Header("Content-Type");
        return HttpReply(200, "OK", r.Body, {{"X-Method", r.Method}, {"X-Type", type}});
    }
    if (r.Target == "/headers") {
        QByteArray out;
        for (const auto& h : r.Headers)
            out += h.first + ": " + h.second + "\n";
        return HttpReply(200, "OK", out);
    }
    if (r.Target == "/missing")
        return HttpReply(404, "Not Found", "no such page");
    if (r.Target == "/redirect")
        return HttpReply(302, "Found", "moved", {{"Location", "/hello"}});
    // Points at itself, so following it never reaches a final reply; only the client's redirect
    // limit ends it.
    if (r.Target == "/loop")
        return HttpReply(302, "Found", {}, {{"Location", "/loop"}});
    if (r.Target == "/tofile")
        return HttpReply(302, "Found", {}, {{"Location", "file:///etc/hostname"}});
    if (r.Target == "/big")
        return HttpReply(200, "OK", QByteArray(5000, 'x'));
    // The same 5000 bytes without a Content-Length, so a client learns the size only by counting
    // what arrives.
    if (r.Target == "/big-unannounced")
        return HttpReply(200, "OK", QByteArray(5000, 'x'), {}, false);
    if (r.Target == "/hang")
        return HttpHang();
    // Written raw because HttpReply would put an HTTP/1.1 status line in front. No length is given
    // either: the body ends when the connection closes.
    if (r.Target == "/icy")
        return {"ICY 200 OK\r\nicy-name: Radio\r\nContent-Type: audio/mpeg\r\n\r\n" + QByteArray(100000, 'a'), false};
    // A mistyped path in a test ends here and raises an error that names the target, instead of
    // passing as an empty success.
    return HttpReply(500, "Internal Server Error", "unexpected " + r.Target);
}

// Binds the socket to a free loopback port and listens with the backlog;
// the address it listens on (a zero port where that failed).
sockaddr_in ListenOnLoopback(int fd, int backlog)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose, and getsockname then writes the chosen port back into the
    // address. It stays in network byte order, so callers convert it with ntohs.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        address.sin_port = 0;
    return address;
}

// Each test gets its own pair, so settings such as a time-out or a cancel do not leak into the
// next test, and indexes into Requests() start at 0 every time.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Listening()); }

    TTestHttpServer server_{Routes};
    THttpClient client_;
};

} // namespace

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody)
{
    const THttpResponse r = client_.Get(server_.Url("/hello"));
    EXPECT_EQ(r.ResponseCode, 200);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Body, "hello world");
    EXPECT_EQ(r.Header("x-test"), "yes");
    EXPECT_EQ(r.ContentLength, 11);
    // ASSERT rather than EXPECT: the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(server_.Requests().size(), 1);
    EXPECT_EQ(server_.Requests()[0].Method, "GET");
}

// A header whose name or value holds a line break has to be dropped whole. Were it sent as it is,
// the part after the break would reach the server as a header line of its own, here X-Injected.
TEST_F(HttpClientTest, SendsUserAgentAndRequestHeadersButNoInjectedLines)
{
    client_.SetUserAgent(QStringLiteral("SonveroTest/1.0"));
    client_.SetRequestHeader("X-One", "1");
    client_.SetRequestHeader("x-one", "2"); // replaces, whatever the case
    client_.SetRequestHeader("X-Evil", "a\r\nX-Injected: yes");
    client_.SetRequestHeader("X-Bad\r\nX-Injected", "yes");
    client_.Get(server_.Url("/headers"));
    const THttpTestRequest req = server_.Requests().at(0);
    EXPECT_EQ(req.Header("User-Agent"), "SonveroTest/1.0");
    EXPECT_EQ(req.Header("X-One"), "2");
    EXPECT_FALSE(req.HasHeader("X-Evil"));
    EXPECT_FALSE(req.HasHeader("X-Injected"));

    // A client whose user agent was not set sends no such header at all. The fixture's server logs
    // both clients in one list, so this request is number 1.
    THttpClient plain;
    plain.Get(server_.Url("/headers"));
    EXPECT_FALSE(server_.Requests().at(1).HasHeader("User-Agent"));
}

// The /echo path returns the body and repeats the method and content type as reply headers, so one
// round trip shows what was really sent. The body holds a NUL, a line break and a byte above 127,
// which text handling would cut or change.
TEST_F(HttpClientTest, PostSendsTheBodyExactly)
{
    const QByteArray body("binary\0body\r\n\xff end", 17);
    const THttpResponse r = client_.Post(server_.Url("/echo"), body, "application/octet-stream");
    EXPECT_EQ(r.Body, body);
    EXPECT_EQ(r.Header("X-Method"), "POST");
    EXPECT_EQ(r.Header("X-Type"), "application/octet-stream");

    // An empty body still has to be announced as length 0, so that the server knows not to wait
    // for one.
    const THttpResponse empty = client_.Post(server_.Url("/echo"), QByteArray());
    EXPECT_EQ(empty.Body, QByteArray());
    EXPECT_EQ(server_.Requests().at(1).Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, PostStreamsAFileFromItsCurrentPosition)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("body.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray payload;
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. A lost or
    // doubled stretch therefore shows up unless its length is a multiple of 256.
    for (int i = 0; i < 300000; ++i) // larger than curl's upload buffer, several reads
        payload += char(i * 7);
    file.write("HEADER" + payload);
    // Skips the 6 bytes of "HEADER". If the client rewound the file, the echo would be 300006
    // bytes long instead of 300000.
    ASSERT_TRUE(file.seek(6));
    const THttpResponse r = client_.Post(server_.Url("/echo"), &file);
    EXPECT_EQ(r.Body.size(), payload.size());
    EXPECT_TRUE(r.Body == payload);
}

TEST_F(HttpClientTest, ErrorStatusRaisesWithStatusLineAndBody)
{
    try {
        client_.Get(server_.Url("/missing"));
        FAIL() << "no exception";
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(e.ErrorMessage(), "no such page");
        EXPECT_EQ(e.Reason(), EHttpError::hrProtocol);
    }
}

TEST_F(HttpClientTest, RedirectIsFollowedByDefault)
{
    const THttpResponse r = client_.Get(server_.Url("/redirect"));
    EXPECT_EQ(r.Body, "hello world");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Header("X-Test"), "yes"); // headers of the final reply only
    EXPECT_EQ(r.Header("Location"), QByteArray());
    EXPECT_EQ(r.EffectiveUrl, server_.Url("/hello"));
}

TEST_F(HttpClientTest, RedirectRefusedWhenAsked)
{
    // With following off, the 302 is treated like any other status that is no success: it raises,
    // and the redirect's own body becomes the error message.
    client_.SetFollowRedirects(false);
    try {
        client_.Get(server_.Url("/redirect"));
        FAIL() << "no exception";
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.ErrorCode(), 302);
        EXPECT_EQ(e.ErrorMessage(), "moved");
    }
    EXPECT_EQ(server_.RequestCount("/hello"), 0);
}

TEST_F(HttpClientTest, RedirectLoopAndForeignProtocolAreRefused)
{
    struct TCase {
        const char* Path;
        int CurlCode;
    };
    // Both refusals come from curl during the transfer, so they carry a curl code. The second
    // shows that a server cannot send the client from HTTP to a local file.
    const TCase cases[] = {
        {"/loop", CURLE_TOO_MANY_REDIRECTS},
        {"/tofile", CURLE_UNSUPPORTED_PROTOCOL},
    };
    // The limit counts redirects, not requests: the first request plus 3 followed redirects makes
    // the 4 that /loop may see at most.
    client_.SetFollowRedirects(true, 3);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        // The order of the handlers matters. EHttpError would also take a protocol error, and the
        // test could then no longer tell a 302 reply from a refused transfer.
        try {
            client_.Get(server_.Url(QString::fromLatin1(c.Path)));
            FAIL() << "no exception";
        } catch (const EHttpProtocolError&) {
            FAIL() << "a protocol error instead of a refused transfer";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.CurlCode(), c.CurlCode) << e.Message().toStdString();
        }
    }
    EXPECT_LE(server_.RequestCount("/loop"), 4);
}

TEST_F(HttpClientTest, ReadTimeoutEndsASilentServer)
{
    // The server takes the request and leaves the connection open, so only the silence limit can
    // end it. The message counts body bytes: 0 sent, although the request line and headers did go
    // out.
    client_.SetReadTimeout(1000);
    try {
        client_.Get(server_.Url("/hang"));
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.Message().toStdString();
        EXPECT_EQ(e.CurlCode(), CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("The transfer timed out: nothing moved for 1 second (0 bytes sent, 0 bytes received)"));
    }
}

TEST_F(HttpClientTest, TotalTimeoutEndsTheRequest)
{
    // The default read time-out is left in place, so the message has to name the total limit. The
    // second request's 20000 bytes divided by 1024 give the 19.5 KB in the text.
    client_.SetTotalTimeout(1500);
    try {
        client_.Get(server_.Url("/hang"));
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.Message().toStdString();
    }
    // The text says which limit ended it and what went each way, not only
    // that nothing came back.
    const QByteArray body(20000, 'x');
    try {
        client_.Post(server_.Url("/hang"), body, "application/octet-stream");
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.Message().toStdString();
        EXPECT_EQ(e.Message(), QStringLiteral("The transfer timed out: it did not end within 1.5 seconds (19.5 KB "
                                              "sent, 0 bytes received)"));
    }
}

// A peer that takes an upload slowly fills the send buffer, and curl hands
// it nothing for longer than the read time-out: that is no silence. The
// total time-out ends it, named with what the peer took and at what rate.
TEST_F(HttpClientTest, ASlowlyReadUploadIsNoSilenceAndItsTimeOutNamesTheRate)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // A small window, so what the peer acknowledges follows what it reads.
    const int window = 8192;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    // The buffer size is set before this call because accepted sockets take it over from the
    // listener, and the window is settled during the handshake.
    const sockaddr_in address = ListenOnLoopback(listener, 1);
    ASSERT_NE(address.sin_port, 0);
    std::atomic<bool> done{false};
    // 4 KB every 100 ms, about 40 KB/s.
    std::thread reader([&] {
        // Waits 20 seconds at most, so that the join below returns even if the client never
        // connects.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        while (!done && ::recv(fd, buffer, sizeof buffer, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(fd);
    });
    client_.SetReadTimeout(3000);
    client_.SetTotalTimeout(6000);
    // 32 MB at about 40 KB/s would take more than 13 minutes, so the upload cannot finish within
    // the 6 seconds, whatever the socket buffers swallow at first.
    const QByteArray body(32 << 20, 'x');
    QString message;
    try {
        client_.Post(QStringLiteral("http://127.0.0.1:%1/upload").arg(ntohs(address.sin_port)), body,
                     "application/octet-stream");
        // Not FAIL(), which would return from the test here: destroying a std::thread that was not
        // joined terminates the whole program.
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout());
        message = e.Message();
    }
    // Without the flag the reader would first work through everything still queued in its socket,
    // 4 KB at a time, before it saw the connection end.
    done = true;
    reader.join();
    ::close(listener);
    // The amount and the rate depend on the machine and its buffers, so only their form is
    // checked. The limit and the full size of 32.0 MB are exact.
    EXPECT_THAT(message.toStdString(),
                ::testing::MatchesRegex("The transfer timed out: it did not end within 6 seconds \\([0-9.]+ [KM]B "
                                        "of 32\\.0 MB sent at [0-9.]+ KB/s, 0 bytes received\\)"));
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsTheRequest)
{
    // The server records a request before it calls the handler, so a count above 0 means the
    // client is already waiting for its reply. If that takes longer than 20 seconds (2000 times 10
    // ms), the thread cancels anyway.
    std::thread canceller([this] {
        // Waits until the request is at the server, then cancels.
        for (int i = 0; i < 2000 && server_.RequestCount("/hang") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client_.Cancel();
    });
    try {
        client_.Get(server_.Url("/hang"));
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Reason(), EHttpError::hrCancelled) << e.Message().toStdString();
    }
    // The thread uses client_ and server_, so it has to end before the fixture goes, and before
    // the next request checks that the cancel lasts.
    canceller.join();
    // Stays cancelled.
    EXPECT_THROW(client_.Get(server_.Url("/hello")), EHttpError);
}

TEST_F(HttpClientTest, BodyLargerThanTheLimitIsRefused)
{
    // One path announces 5000 bytes in its Content-Length and the other does not, so the limit has
    // to hold both for the announced size and for the bytes counted on arrival.
    client_.SetMaxBodySize(1000);
    for (const char* path : {"/big", "/big-unannounced"}) {
        SCOPED_TRACE(path);
        try {
            client_.Get(server_.Url(QString::fromLatin1(path)));
            FAIL() << "no exception";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Reason(), EHttpError::hrTooLarge) << e.Message().toStdString();
        }
    }
    // The limit is inclusive: a body of exactly 5000 bytes passes at 5000.
    client_.SetMaxBodySize(5000);
    EXPECT_EQ(client_.Get(server_.Url("/big-unannounced")).Body.size(), 5000);
}

TEST(HttpClient, ConnectionRefusedIsATransferError)
{
    quint16 port = 0;
    {
        QTcpServer probe; // a port that was free a moment ago and is closed now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    THttpClient client;
    try {
        client.Get(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        // No reply came, so this is a transfer error with a curl code, not a protocol error with a
        // status.
        EXPECT_EQ(e.Reason(), EHttpError::hrTransfer);
        EXPECT_EQ(e.CurlCode(), CURLE_COULDNT_CONNECT);
    }
}

// What a failed transfer says is shown to the user as it stands: the place
// it was about and what went wrong there, not curl's words and timings.
TEST(HttpClient, FailedTransfersSayWhereAndWhatWentWrong)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Takes the request and writes nothing, so the connection ends before the first byte of a
    // reply.
    TTestHttpServer silent([](const THttpTestRequest&, THttpTestConn&) {});
    // Sends something that has no status line. curl takes that for HTTP/0.9, which it refuses
    // unless that is allowed.
    TTestHttpServer garbage([](const THttpTestRequest&, THttpTestConn& c) { c.Write("garbage\r\n\r\n"); });
    // A listener whose one place in the queue is taken: the next SYN waits
    // unanswered.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = ListenOnLoopback(full, 0);
    ASSERT_NE(address.sin_port, 0);
    const quint16 fullPort = ntohs(address.sin_port);
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    // Nobody calls accept, yet this succeeds, because the kernel completes the handshake by
    // itself. The listener has to stay open through the loop; once it is closed, the port would
    // refuse at once instead of timing out.
    ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const struct {
        quint16 Port;
        int CurlCode;
        QString Message;
    } cases[] = {
        {closedPort, CURLE_COULDNT_CONNECT,
         QStringLiteral("No connection to 127.0.0.1 port %1 (Connection refused)").arg(closedPort)},
        {silent.Port(), CURLE_GOT_NOTHING,
         QStringLiteral("127.0.0.1 port %1 closed the connection without a reply").arg(silent.Port())},
        {garbage.Port(), CURLE_UNSUPPORTED_PROTOCOL,
         QStringLiteral("127.0.0.1 port %1 does not answer as a web server does (Received HTTP/0.9 when not "
                        "allowed)")
             .arg(garbage.Port())},
        {fullPort, CURLE_OPERATION_TIMEDOUT,
         QStringLiteral("No connection to 127.0.0.1 port %1 within 1 second").arg(fullPort)},
    };
    THttpClient client;
    // This is the "1 second" in the last case's message; the other three fail without waiting for
    // it.
    client.SetConnectTimeout(1000);
    for (const auto& c : cases) {
        try {
            client.Post(QStringLiteral("http://127.0.0.1:%1/upload").arg(c.Port), QByteArray("ads"));
            // Goes on after a failure, so that the remaining cases still run and the two sockets
            // below get closed.
            ADD_FAILURE() << "no exception";
        } catch (const EHttpProtocolError& e) {
            ADD_FAILURE() << e.Message().toStdString();
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.CurlCode(), c.CurlCode) << e.Message().toStdString();
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    ::close(queued);
    ::close(full);
}

TEST(HttpClient, OnlyHttpAndHttpsAreAccepted)
{
    THttpClient client;
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(client.Get(QString::fromLatin1(url)), EHttpError);
    }
}

// Zero and negative values do not mean "no limit", and one millisecond above the maximum is not
// cut down to the maximum: each of them gives the default. A value in range, such as 1500, is
// kept.
TEST(HttpClient, TimeoutsOutOfRangeFallBackToTheDefaults)
{
    THttpClient client;
    client.SetConnectTimeout(0);
    client.SetReadTimeout(-5);
    client.SetTotalTimeout(THttpClient::kMaxTimeoutMs + 1);
    EXPECT_EQ(client.ConnectTimeout(), THttpClient::kDefaultConnectTimeoutMs);
    EXPECT_EQ(client.ReadTimeout(), THttpClient::kDefaultReadTimeoutMs);
    EXPECT_EQ(client.TotalTimeout(), THttpClient::kDefaultTotalTimeoutMs);
    client.SetConnectTimeout(1500);
    EXPECT_EQ(client.ConnectTimeout(), 1500);
}

TEST(HttpClient, OneClientPerThreadRunsConcurrently)
{
    TTestHttpServer server(Routes);
    ASSERT_TRUE(server.Listening());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            THttpClient client;
            for (int i = 0; i < 5; ++i) {
                // An exception that left the thread's function would terminate the program.
                // Swallowed here, a failed request shows as a count below 20, which is 4 threads
                // times 5 requests.
                try {
                    if (client.Get(server.Url("/hello")).Body == "hello world")
                        ++good;
                } catch (const EHttpError&) {
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 20);
}

// ---------------------------------------------------------------------------
// TLS

class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(svtest::MakeSelfSignedCertificate(dir_.path(), QStringLiteral("IP:127.0.0.1"), &cert_, &key_))
            << "openssl req failed";
    }

    QTemporaryDir dir_;
    QString cert_, key_;
};

TEST_F(HttpsClientTest, SelfSignedCertificateIsRefused)
{
    TTestHttpServer server(Routes, cert_, key_);
    ASSERT_TRUE(server.Listening());
    THttpClient client;
    try {
        client.Get(server.Url("/hello"));
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.CurlCode(), CURLE_PEER_FAILED_VERIFICATION) << e.Message().toStdString();
    }
    // The refusal falls in the handshake, so the request itself must not have reached the server.
    EXPECT_EQ(server.RequestCount("/hello"), 0);

    // The same server is fine once its certificate is trusted: the refusal
    // above was the verification, not a broken server.
    client.SetCaCertificatesFile(cert_);
    EXPECT_EQ(client.Get(server.Url("/hello")).Body, "hello world");
}

// Trust and name are checked separately. The certificate counts as its own authority here, so the
// only thing left to refuse is that it names other.example and not 127.0.0.1.
TEST_F(HttpsClientTest, CertificateForAnotherHostIsRefused)
{
    QTemporaryDir otherDir;
    QString otherCert, otherKey;
    ASSERT_TRUE(svtest::MakeSelfSignedCertificate(otherDir.path(), QStringLiteral("DNS:other.example"), &otherCert,
                                                  &otherKey));
    TTestHttpServer server(Routes, otherCert, otherKey);
    ASSERT_TRUE(server.Listening());
    THttpClient client;
    client.SetCaCertificatesFile(otherCert); // trusted, but not for 127.0.0.1
    try {
        client.Get(server.Url("/hello"));
        FAIL() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.CurlCode(), CURLE_PEER_FAILED_VERIFICATION) << e.Message().toStdString();
    }
    EXPECT_EQ(server.RequestCount("/hello"), 0);
}

namespace {

// A sink that keeps what arrives, optionally waiting in every piece or
// refusing after some bytes.
struct TKeepSink : THttpStreamSink {
    int Code = 0;
    QString Status;
    THttpHeaders Headers;
    QByteArray Body;
    int Responses = 0;
    int WaitMs = 0;
    // Negative means no limit.
    qsizetype StopAfter = -1;

    bool OnResponse(int code, const QString& status, const THttpHeaders& headers) override
    {
        ++Responses;
        Code = code;
        Status = status;
        Headers = headers;
        return true;
    }
    bool OnData(const char* data, size_t size) override
    {
        Body.append(data, qsizetype(size));
        if (WaitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(WaitMs));
        // The piece is kept before the check, so Body can end up longer than StopAfter. With
        // StopAfter 10, pieces of 6 and 8 bytes give true at 6 and false at 14, with all 14 kept.
        return StopAfter < 0 || Body.size() < StopAfter;
    }
};

} // namespace

TEST_F(HttpClientTest, StreamedGetHandsTheBodyOverAsItArrives)
{
    // A Shoutcast status line counts as 200; the sink's own waiting is no
    // silence of the server (each piece waits longer than the read time-out).
    client_.SetReadTimeout(1000);
    TKeepSink sink;
    const THttpResponse r = client_.GetStream(server_.Url("/icy"), sink);
    EXPECT_EQ(sink.Responses, 1);
    EXPECT_EQ(sink.Code, 200);
    EXPECT_EQ(sink.Status, "ICY 200 OK");
    EXPECT_THAT(sink.Headers, ::testing::Contains(QPair<QByteArray, QByteArray>("icy-name", "Radio")));
    EXPECT_EQ(sink.Body, QByteArray(100000, 'a'));
    // The body went to the sink and is not collected a second time in the response.
    EXPECT_TRUE(r.Body.isEmpty());

    TKeepSink slow;
    slow.WaitMs = 1200;
    try {
        client_.GetStream(server_.Url("/hello"), slow);
    } catch (const EHttpError& e) {
        ADD_FAILURE() << e.Message().toStdString();
    }
    EXPECT_EQ(slow.Body, "hello world");

    // A sink that wants no more ends the transfer as a cancel.
    TKeepSink refusing;
    refusing.StopAfter = 10;
    try {
        client_.GetStream(server_.Url("/icy"), refusing);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Reason(), EHttpError::hrCancelled) << e.Message().toStdString();
    }
    EXPECT_LT(refusing.Body.size(), 100000);
}

// An error reply's body belongs in the exception. The sink must not see the 404 at all, or a
// caller would take "no such page" for stream data.
TEST_F(HttpClientTest, StreamedGetKeepsErrorsAndSilenceFromTheSink)
{
    TKeepSink sink;
    try {
        client_.GetStream(server_.Url("/missing"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.ErrorMessage(), "no such page");
    }
    EXPECT_EQ(sink.Responses, 0);
    EXPECT_TRUE(sink.Body.isEmpty());

    client_.SetReadTimeout(1000);
    const auto start = std::chrono::steady_clock::now();
    try {
        client_.GetStream(server_.Url("/hang"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.Message().toStdString();
    }
    // Far above the 1 second read time-out, to allow for a slow machine, yet low enough to show
    // that the silence limit applies to streams too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HttpClient, StreamedGetEndsAReplyThatTricklesAtTheConnectTimeOut)
{
    // Header lines a byte every 20 ms: the server is never silent, and the
    // reply never begins.
    TTestHttpServer server([](const THttpTestRequest&, svtest::THttpTestConn& c) {
        // The blank line that would end the headers is never written. At 50 bytes a second, the
        // client has seen the status line and about two pad lines when its 1000 ms are over; the
        // whole text would take over half an hour.
        QByteArray reply = "ICY 200 OK\r\n";
        while (reply.size() < 100000)
            reply += "icy-pad: slow\r\n";
        for (const char ch : reply)
            if (!c.Write(QByteArray(1, ch)) || !c.Sleep(20))
                return;
    });
    THttpClient client;
    client.SetConnectTimeout(1000);
    // Never reached, because the gaps are only 20 ms. Both limits have the same value, so it is
    // the "No reply within" text that tells which one ended the request.
    client.SetReadTimeout(1000);
    TKeepSink sink;
    const auto start = std::chrono::steady_clock::now();
    try {
        client.GetStream(server.Url("/live"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.Message().toStdString();
        EXPECT_THAT(e.Message().toStdString(), HasSubstr("No reply within 1000 ms"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(sink.Responses, 0);
}
