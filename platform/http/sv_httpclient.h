#pragma once

// A blocking HTTP(S) client over libcurl: GET, and POST of a body held in
// memory or read from a device, with request headers, a user agent,
// time-outs and redirects as the caller sets them.
//
// Security, whatever the caller sets:
//   - http and https only, for the first request and for every redirect;
//   - TLS 1.2 or newer; the peer's certificate is verified against the
//     system's CA store (or the caller's CA file) and must name the host;
//   - connect and total time-outs always apply (a value out of range falls
//     back to the default), and a transfer that moves no byte for the read
//     time-out ends (once connected; what the peer acknowledged of an upload
//     counts, so a peer that reads slowly from a full send buffer is no
//     silent one);
//   - the reply body kept in memory is limited (MaxBodySize).
//
// Results and errors:
//   - A 2xx reply is returned. Any reply of 300 or above that the client does
//     not follow (an error status, or a redirect while FollowRedirects is
//     off) raises EHttpProtocolError: its message is the status line
//     ("HTTP/1.1 404 Not Found"), ErrorMessage() the reply body.
//   - A failed transfer (no connection, time-out, TLS failure, refused
//     certificate, too many redirects, body too large, cancelled) raises
//     EHttpError with curl's code and a text for the user: the host and port
//     and what went wrong there ("No connection to host port 80 (Connection
//     refused)"); a time-out names its limit and the bytes each way, with the
//     rate while an upload was still going.
//
// Threads: a client is used by one thread at a time (one client per thread);
// clients on different threads run at once. Cancel() may be called from any
// thread. The library is initialised once per process, on first use.

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>

class QIODevice;

class EHttpError : public Exception {
public:
    enum TReason { hrTransfer, hrTimeout, hrTooLarge, hrCancelled, hrProtocol };

    EHttpError(const QString& message, int curlCode, TReason reason = hrTransfer);

    // The CURLcode of the failed transfer; 0 for a protocol error.
    int CurlCode() const { return FCurlCode; }
    TReason Reason() const { return FReason; }
    bool IsTimeout() const { return FReason == hrTimeout; }

private:
    int FCurlCode;
    TReason FReason;
};

using THttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A reply with a status of 300 or above that was not followed.
class EHttpProtocolError : public EHttpError {
public:
    EHttpProtocolError(int responseCode, const QString& statusLine, QByteArray body, THttpHeaders headers);

    int ErrorCode() const { return FResponseCode; }
    // The reply body.
    const QByteArray& ErrorMessage() const { return FBody; }
    const THttpHeaders& ResponseHeaders() const { return FHeaders; }

private:
    int FResponseCode;
    QByteArray FBody;
    THttpHeaders FHeaders;
};

// Receives the body of a streamed GET as it arrives (THttpClient::GetStream),
// on the thread that called GetStream.
class THttpStreamSink {
public:
    virtual ~THttpStreamSink() = default;
    // The reply that the body belongs to (after the redirects that were
    // followed), before its first byte. False ends the transfer.
    virtual bool OnResponse(int responseCode, const QString& statusLine, const THttpHeaders& headers) = 0;
    // The next piece of the body. It may wait (for room in a buffer, say):
    // time spent here does not count toward the read time-out. False ends
    // the transfer.
    virtual bool OnData(const char* data, size_t size) = 0;
};

struct THttpResponse {
    int ResponseCode = 0;
    QString StatusLine;   // "HTTP/1.1 200 OK", trimmed
    THttpHeaders Headers; // of the final reply, in the order received
    QByteArray Body;
    qint64 ContentLength = -1; // as announced; -1 when the reply gave none
    QString EffectiveUrl;      // after the redirects that were followed

    // The first value of header name (compared without case); empty when
    // absent.
    QByteArray Header(const QByteArray& name) const;
};

// Initialises the HTTP and TLS libraries once per process (THttpClient does
// it on first use). The TLS library tears down its per-thread state in an
// exit handler, so an object that joins HTTP threads while exit runs must be
// constructed after this call. Raises EHttpError when initialisation fails.
void InitHttpLibrary();

class THttpClient {
public:
    static constexpr int kDefaultConnectTimeoutMs = 25000;
    static constexpr int kDefaultReadTimeoutMs = 25000;
    static constexpr int kDefaultTotalTimeoutMs = 60 * 60 * 1000;
    static constexpr int kMaxTimeoutMs = 24 * 60 * 60 * 1000;
    static constexpr qint64 kDefaultMaxBodySize = 256LL * 1024 * 1024;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Settings, kept for every later request of this client. Empty user
    // agent: no User-Agent header.
    void SetUserAgent(const QString& userAgent) { FUserAgent = userAgent; }
    const QString& UserAgent() const { return FUserAgent; }

    // Milliseconds. Values of 0 or less, or above kMaxTimeoutMs, restore the
    // default. The read time-out is counted in whole seconds (rounded up).
    void SetConnectTimeout(int ms);
    void SetReadTimeout(int ms);
    void SetTotalTimeout(int ms);
    int ConnectTimeout() const { return FConnectTimeoutMs; }
    int ReadTimeout() const { return FReadTimeoutMs; }
    int TotalTimeout() const { return FTotalTimeoutMs; }

    // Redirects (301, 302, 303, 307, 308) are followed up to maxRedirects
    // times when on; when off, a redirect raises EHttpProtocolError.
    void SetFollowRedirects(bool follow, int maxRedirects = 15);
    bool FollowRedirects() const { return FFollowRedirects; }

    // The largest reply body kept; a larger one ends the transfer with
    // EHttpError (hrTooLarge). 0 or less restores the default.
    void SetMaxBodySize(qint64 bytes);
    qint64 MaxBodySize() const { return FMaxBodySize; }

    // A PEM file of trusted certificates used instead of the system's store
    // (a private CA); empty: the system's store.
    void SetCaCertificatesFile(const QString& fileName) { FCaFile = fileName; }

    // Extra request headers, sent with every request in the order set. A
    // second value for the same name (compared without case) replaces the
    // first. Names and values must not hold CR or LF (such a header is
    // ignored).
    void SetRequestHeader(const QByteArray& name, const QByteArray& value);
    void ClearRequestHeaders() { FHeaders.clear(); }

    // Blocks until the reply is complete (see the header comment for errors).
    THttpResponse Get(const QString& url);
    // contentType empty: "application/x-www-form-urlencoded" as curl sends.
    THttpResponse Post(const QString& url, const QByteArray& body, const QByteArray& contentType = {});
    // Streams body from its current position to its end; a sequential device
    // is sent chunked. The device must stay open during the call and is read
    // on the calling thread.
    THttpResponse Post(const QString& url, QIODevice* body, const QByteArray& contentType = {});

    // A GET whose reply body goes to sink as it arrives, for replies without
    // an end (internet radio). Blocks until the body ends, the server closes,
    // or the transfer fails. Unlike Get: no total time-out and no body limit
    // apply (the read time-out bounds a silent server; the sink may end the
    // transfer whenever it likes; the reply must begin, its headers and first
    // body byte, within the connect time-out), and Shoutcast's "ICY 200 OK" status line
    // counts as a 200 reply. Errors as Get (a reply of 300 or above that is
    // not followed raises EHttpProtocolError and never reaches the sink; a
    // false from the sink raises EHttpError hrCancelled). Returns the reply
    // without its body.
    THttpResponse GetStream(const QString& url, THttpStreamSink& sink);

    // Any thread: the running request and every later one of this client end
    // with EHttpError (hrCancelled).
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }

    // The libcurl version text, for diagnostics.
    static QString LibraryVersion();

private:
    THttpResponse Perform(const QString& url, bool post, QIODevice* body, const QByteArray& contentType,
                          THttpStreamSink* sink = nullptr);

    void* FCurl = nullptr; // CURL*, reused between requests (keeps connections alive)
    QString FUserAgent;
    int FConnectTimeoutMs = kDefaultConnectTimeoutMs;
    int FReadTimeoutMs = kDefaultReadTimeoutMs;
    int FTotalTimeoutMs = kDefaultTotalTimeoutMs;
    bool FFollowRedirects = true;
    int FMaxRedirects = 15;
    qint64 FMaxBodySize = kDefaultMaxBodySize;
    QString FCaFile;
    THttpHeaders FHeaders;
    std::atomic<bool> FCancelled{false};
};
