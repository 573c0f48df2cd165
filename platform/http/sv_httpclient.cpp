/*
 * Runs one blocking request at a time on a reused libcurl handle: a GET, a POST, or a GET streamed
 * to a sink. The request methods lead to Perform, which resets the handle, sets its options anew
 * and gives curl's callbacks a TTransfer that lives on its stack. A callback that must stop the
 * transfer leaves a flag or a stored exception there and returns the value that makes curl give
 * up. Perform then weighs those marks together with curl's result code to choose the exception, or
 * builds the reply. The setters only store values, so they take effect with the next request.
 */
#include "platform/http/sv_httpclient.h"

#include "Utils/nv_uitext.h"
#include "platform/fs/sv_process.h"

#include <QBuffer>
#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

void InitHttpLibrary()
{
    // The result is static as well, so a failed initialisation is not tried again: later calls
    // skip the lambda, find the same code and throw again.
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw EHttpError(QStringLiteral("HTTP library initialisation failed: %1")
                             .arg(QString::fromUtf8(curl_easy_strerror(result))),
                         result);
}

namespace {

// Out-of-range values are replaced, not moved to the nearest bound: 86400000 ms (24 hours) is
// kept, while 86400001, 0 and -5 each give the fallback.
int ClampTimeout(int ms, int fallback)
{
    return ms <= 0 || ms > THttpClient::kMaxTimeoutMs ? fallback : ms;
}

// State of one transfer, shared with the callbacks.
struct TTransfer {
    QIODevice* Upload = nullptr;
    // The device position when the request began. The body starts here and not at 0, so rewinds
    // and the total size are reckoned from it.
    qint64 UploadStart = 0;
    QByteArray Body;
    // Enforced by WriteBody only; a streamed reply does not use it.
    qint64 MaxBody = 0;
    bool TooLarge = false;
    bool ReadFailed = false;
    QString StatusLine;
    THttpHeaders Headers;
    const std::atomic<bool>* Cancelled = nullptr;

    // Streamed GET: the body goes to Sink; the read time-out is ours.
    CURL* Curl = nullptr;
    THttpStreamSink* Sink = nullptr;
    bool SinkStarted = false;
    bool ErrorReply = false; // a reply of 300 or above: its body is kept, not streamed
    // Set when the sink returned false or threw. curl reports only a write error in both cases, so
    // Perform needs this mark to tell them from other failures.
    bool SinkEnded = false;
    bool TimedOut = false;
    bool ReplyTimedOut = false; // the reply did not begin in time
    std::exception_ptr SinkException;
    qint64 ReadTimeoutMs = 0;
    qint64 LastActivityMs = 0;
    qint64 ReplyDeadlineMs = 0;

    // Not streamed: what has moved either way, for the read time-out. curl
    // counts what it hands the socket; a peer that reads slowly leaves the
    // send buffer full for longer than the time-out while it still takes
    // bytes, so what the peer acknowledged counts too.
    int Socket = -1;
    qint64 Acked = -1; // at the last progress call: the socket may be gone after
    qint64 StartMs = 0;
    // The last sum seen by Progress. It starts at -1, which no real sum equals, so the first
    // comparison always counts as movement.
    qint64 Moved = -1;
    // Set along with TimedOut when a request without a sink stood still; it selects the error text
    // and the code that Perform reports.
    bool Stalled = false;
};

// Bytes the peer acknowledged on the connection (TCP); -1 when unknown.
qint64 PeerAcked(int fd)
{
    if (fd < 0)
        return -1;
    tcp_info info{};
    socklen_t length = sizeof info;
    // A kernel with a shorter tcp_info fills in less and lowers length. The field is used only
    // when the returned length covers it completely; otherwise the zero from the initialiser would
    // pass for a real count.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < socklen_t(offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked))
        return -1;
    return qint64(info.tcpi_bytes_acked);
}

int NoteSocket(void* user, curl_socket_t fd, curlsocktype purpose)
{
    // curl calls this for a socket it has just created, before connecting. On a reused connection
    // it is not called, Socket stays -1, and Progress then relies on curl's counters alone.
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<TTransfer*>(user)->Socket = fd;
    return CURL_SOCKOPT_OK;
}

qint64 NowMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so differences between two
    // calls are true elapsed times.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reply bodies of errors kept in stream mode, for the exception's text.
constexpr qsizetype kStreamErrorBodyLimit = 65536;

// True when the sink took the reply; false ends the transfer.
bool StartSink(TTransfer* t)
{
    long code = 0;
    curl_easy_getinfo(t->Curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300) {
        t->ErrorReply = true;
        return true;
    }
    t->SinkStarted = true;
    try {
        if (t->Sink->OnResponse(int(code), t->StatusLine, t->Headers))
            return true;
    } catch (...) {
        t->SinkException = std::current_exception();
    }
    t->SinkEnded = true;
    return false;
}

size_t WriteStream(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // Either flag shows that the reply has been classified, so StartSink is not called again for
    // later pieces.
    if (!t->SinkStarted && !t->ErrorReply && !StartSink(t))
        return 0;
    if (t->ErrorReply) {
        // Only the part that fits is kept, but the full n is returned so that curl goes on to the
        // end of the reply. With 60000 bytes held and 16384 arriving, 5536 are appended and the
        // rest is dropped.
        t->Body.append(data, qsizetype(std::min<size_t>(n, size_t(kStreamErrorBodyLimit - t->Body.size()))));
        return n;
    }
    // Stays false when OnData throws, so an exception ends the transfer the same way as a refusal.
    bool more = false;
    try {
        more = t->Sink->OnData(data, n);
    } catch (...) {
        t->SinkException = std::current_exception();
    }
    // Taken after OnData returns, not before. If the sink waits 30 s for room, the silence is
    // counted from the end of that wait and Progress does not take it for a dead server.
    t->LastActivityMs = NowMs();
    if (!more) {
        t->SinkEnded = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so Body never grows past the limit, even for a reply that
    // announced no length. With a limit of 100 and 60 bytes held, 40 more pass and 41 end the
    // transfer.
    if (qint64(t->Body.size()) + qint64(n) > t->MaxBody) {
        t->TooLarge = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    t->Body.append(data, qsizetype(n));
    return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->LastActivityMs = NowMs();
    // curl passes one header line per call, not terminated by a zero, so the length must be given.
    // Trimming removes the line end; the blank line that closes the headers becomes empty and is
    // skipped below.
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/") || (t->Sink && line.startsWith("ICY "))) {
        // A new reply (after a redirect or a 100 Continue): its headers only.
        t->StatusLine = QString::fromLatin1(line);
        t->Headers.clear();
    } else if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            t->Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return n;
}

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const qint64 n = t->Upload->read(buffer, qint64(size * count));
    // Returning 0 tells curl that the body has ended, so a read error needs the abort value
    // instead. ReadFailed is needed because Progress can cause the same curl code.
    if (n < 0) {
        t->ReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// Rewinds the upload when curl must send it again (a 307 redirect, an
// authentication round).
int SeekUpload(void* user, curl_off_t offset, int origin)
{
    auto* t = static_cast<TTransfer*>(user);
    // CANTSEEK leaves curl free to look for another way, while FAIL below ends the transfer.
    if (origin != SEEK_SET || t->Upload->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    // The offset counts from the start of the body. If the device stood at 100 when the request
    // began, a rewind to 0 seeks to 100.
    return t->Upload->seek(t->UploadStart + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// curl calls this regularly during the transfer, also when nothing arrives; a result other than 0
// aborts it. This is how Cancel() and the read time-out reach a request that is already running.
int Progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* t = static_cast<TTransfer*>(user);
    if (t->Cancelled->load())
        return 1;
    const qint64 now = NowMs();
    if (!t->Sink) {
        t->Acked = PeerAcked(t->Socket);
        // Only a change of this sum matters, so counting a byte once when handed over and again
        // when acknowledged does no harm. If curl's count rests at 1000000 while the acknowledged
        // bytes go from 400000 to 450000, the sum goes from 1400000 to 1450000 and the clock
        // restarts.
        const qint64 moved = qint64(dlnow) + qint64(ulnow) + std::max<qint64>(0, t->Acked);
        // Connecting has a time-out of its own.
        curl_off_t connectUs = 0;
        curl_easy_getinfo(t->Curl, CURLINFO_CONNECT_TIME_T, &connectUs);
        // While there is no connection the clock is kept fresh, so the read time-out starts to run
        // only after connecting.
        if (connectUs == 0 && moved == 0) {
            t->LastActivityMs = now;
        } else if (moved != t->Moved) {
            t->Moved = moved;
            t->LastActivityMs = now;
        } else if (now - t->LastActivityMs > t->ReadTimeoutMs) {
            t->TimedOut = t->Stalled = true;
            return 1;
        }
        return 0;
    }
    // A server that trickles its headers is never silent: the reply itself
    // has a deadline.
    if (!t->SinkStarted && !t->ErrorReply && now > t->ReplyDeadlineMs) {
        t->TimedOut = t->ReplyTimedOut = true;
        return 1;
    }
    if (now - t->LastActivityMs > t->ReadTimeoutMs) {
        t->TimedOut = true;
        return 1;
    }
    return 0;
}

bool IsHeaderSafe(const QByteArray& s)
{
    // A CR or LF would end the header line early and let the rest of the value pass as another
    // header. A zero byte would cut the text, as curl takes it as a C string.
    return !s.contains('\r') && !s.contains('\n') && !s.contains('\0');
}

// "2.3 MB of 28.9 MB sent at 2.0 KB/s, 0 bytes received": the bytes the
// peer took (curl's count includes what still waits in the send buffer).
QString TransferredText(CURL* c, const TTransfer& t, QIODevice* upload)
{
    curl_off_t handed = 0, received = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &handed);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
    qint64 sent = qint64(handed);
    // The acknowledged count also includes request headers and TLS data, so it can exceed the
    // body; the smaller number is used. 5000000 handed over and 2000000 acknowledged give 2000000
    // sent.
    if (t.Acked >= 0)
        sent = std::min(sent, t.Acked);
    // -1 when there is no upload or its size cannot be known. As sent is never negative, a
    // sequential upload always takes the branch with the rate, but without an "of" part.
    const qint64 total = upload && !upload->isSequential() ? upload->size() - t.UploadStart : -1;
    QString text = ByteCountText(sent);
    if (upload && sent != total) {
        if (total >= 0)
            text += QStringLiteral(" of ") + ByteCountText(total);
        // At least 1 ms, so that the division below is defined. 3000000 bytes in 60000 ms give
        // 50000 bytes per second.
        const qint64 ms = std::max<qint64>(1, NowMs() - t.StartMs);
        text += QStringLiteral(" sent at %1/s").arg(ByteCountText(sent * 1000 / ms));
    } else {
        text += QStringLiteral(" sent");
    }
    return text + QStringLiteral(", %1 received").arg(ByteCountText(qint64(received)));
}

// "example.org port 9000" of a URL.
QString HostAndPort(const QString& url)
{
    const QUrl u(url);
    return QStringLiteral("%1 port %2").arg(u.host(),
                                            QString::number(u.port(u.scheme() == QLatin1String("https") ? 443 : 80)));
}

// curl's text of a failed transfer in the words of the program that shows
// it: the host and port it was about, without curl's milliseconds or its
// own names of things; curl's detail stays where it says more.
QString TransferFailureText(CURL* c, CURLcode rc, const QString& curlText, const QString& url)
{
    const QString where = HostAndPort(url);
    long osErrno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    // Empty when curl recorded no system error; the connect, send and receive cases then fall back
    // to curl's own detail.
    const QString system = osErrno ? SystemErrorText(int(osErrno)) : QString();
    // "SSL certificate problem: self-signed certificate": the part after
    // curl's heading.
    const qsizetype colon = curlText.indexOf(QLatin1String(": "));
    const QString detail = colon < 0 ? curlText : curlText.mid(colon + 2);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("The host name %1 is not known: check the address").arg(QUrl(url).host());
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("No connection to %1 (%2)").arg(where, system.isEmpty() ? detail : system);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("%1 closed the connection without a reply").arg(where);
    case CURLE_SEND_ERROR:
        return QStringLiteral("The connection to %1 broke while sending (%2)").arg(where, system.isEmpty() ? detail : system);
    case CURLE_RECV_ERROR:
        return QStringLiteral("The connection to %1 broke while receiving (%2)")
            .arg(where, system.isEmpty() ? detail : system);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // A reply without a status line is taken for HTTP/0.9.
        if (!curlText.contains(QLatin1String("HTTP/0.9")))
            return curlText;
        // Only the HTTP/0.9 case gets here: a server did answer, but not with HTTP. Another
        // unsupported protocol, such as an ftp address, has already returned curl's text.
        [[fallthrough]];
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("%1 does not answer as a web server does (%2)").arg(where, detail);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("The secure connection to %1 failed (%2)").arg(where, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("The certificate of %1 is not trusted (%2)").arg(where, detail);
    default:
        return curlText;
    }
}

// Owns a curl list and frees it at the end of its scope. curl keeps only the pointer to such a
// list, so the object must outlive the transfer that uses it.
struct TSList {
    curl_slist* List = nullptr;
    ~TSList() { curl_slist_free_all(List); }
    void Add(const QByteArray& line)
    {
        // curl_slist_append copies the text, so a temporary may be passed. On failure it returns
        // null and leaves the old list intact; the separate variable keeps that list reachable for
        // the destructor.
        curl_slist* next = curl_slist_append(List, line.constData());
        if (!next)
            throw EHttpError(QStringLiteral("Out of memory"), CURLE_OUT_OF_MEMORY);
        List = next;
    }
};

} // namespace

EHttpError::EHttpError(const QString& message, int curlCode, TReason reason)
    : Exception(message), FCurlCode(curlCode), FReason(reason)
{
}

EHttpProtocolError::EHttpProtocolError(int responseCode, const QString& statusLine, QByteArray body,
                                       THttpHeaders headers)
    : EHttpError(statusLine, 0, hrProtocol), FResponseCode(responseCode), FBody(std::move(body)),
      FHeaders(std::move(headers))
{
}

QByteArray THttpResponse::Header(const QByteArray& name) const
{
    // An absent header and one with an empty value look the same to the caller. To see all values
    // of a repeated header, walk Headers instead.
    for (const auto& h : Headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

THttpClient::THttpClient()
{
    // Must come before curl_easy_init, so that the global set-up goes through call_once and a
    // failure there is reported with its own code.
    InitHttpLibrary();
    FCurl = curl_easy_init();
    if (!FCurl)
        throw EHttpError(QStringLiteral("Cannot create an HTTP client"), CURLE_FAILED_INIT);
}

THttpClient::~THttpClient()
{
    curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

void THttpClient::SetConnectTimeout(int ms)
{
    FConnectTimeoutMs = ClampTimeout(ms, kDefaultConnectTimeoutMs);
}

void THttpClient::SetReadTimeout(int ms)
{
    FReadTimeoutMs = ClampTimeout(ms, kDefaultReadTimeoutMs);
}

void THttpClient::SetTotalTimeout(int ms)
{
    FTotalTimeoutMs = ClampTimeout(ms, kDefaultTotalTimeoutMs);
}

void THttpClient::SetFollowRedirects(bool follow, int maxRedirects)
{
    FFollowRedirects = follow;
    // 0 is a valid limit that allows no redirect at all. Negative values are replaced because curl
    // takes -1 as unlimited.
    FMaxRedirects = maxRedirects < 0 ? 15 : maxRedirects;
}

void THttpClient::SetMaxBodySize(qint64 bytes)
{
    // A limit of 0 could not be passed on as it is: WriteBody would refuse the first byte of every
    // reply.
    FMaxBodySize = bytes <= 0 ? kDefaultMaxBodySize : bytes;
}

void THttpClient::SetRequestHeader(const QByteArray& name, const QByteArray& value)
{
    // Rejected without an error, so the caller gets no sign of it. A colon in the name would move
    // the point where name and value are split.
    if (name.isEmpty() || name.contains(':') || !IsHeaderSafe(name) || !IsHeaderSafe(value))
        return;
    for (auto& h : FHeaders) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The entry keeps its place, so replacing a value does not change the order in which
            // headers are sent.
            h.second = value;
            return;
        }
    }
    FHeaders.append({name, value});
}

THttpResponse THttpClient::Get(const QString& url)
{
    return Perform(url, false, nullptr, {});
}

THttpResponse THttpClient::GetStream(const QString& url, THttpStreamSink& sink)
{
    return Perform(url, false, nullptr, {}, &sink);
}

THttpResponse THttpClient::Post(const QString& url, const QByteArray& body, const QByteArray& contentType)
{
    // The buffer may live on this stack because Perform blocks until the transfer is over. It can
    // be sized and rewound, so the length is announced and the body can be sent again after a
    // redirect.
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    return Perform(url, true, &buffer, contentType);
}

THttpResponse THttpClient::Post(const QString& url, QIODevice* body, const QByteArray& contentType)
{
    return Perform(url, true, body, contentType);
}

QString THttpClient::LibraryVersion()
{
    return QString::fromUtf8(curl_version());
}

THttpResponse THttpClient::Perform(const QString& url, bool post, QIODevice* body, const QByteArray& contentType,
                                   THttpStreamSink* sink)
{
    // Nothing in this class clears the flag, so a cancelled client refuses every later request
    // here, before the handle is touched.
    if (FCancelled.load())
        throw EHttpError(QStringLiteral("Request cancelled"), CURLE_ABORTED_BY_CALLBACK, EHttpError::hrCancelled);
    if (post && (!body || !body->isReadable()))
        throw EHttpError(QStringLiteral("The request body cannot be read"), CURLE_READ_ERROR);

    CURL* c = static_cast<CURL*>(FCurl);
    // Clears the options of the previous request but keeps open connections for reuse. Every
    // option a request depends on must therefore be set again below.
    curl_easy_reset(c);

    TTransfer t;
    t.MaxBody = FMaxBodySize;
    t.Cancelled = &FCancelled;
    t.Curl = c;
    t.Sink = sink;
    t.ReadTimeoutMs = FReadTimeoutMs;
    t.LastActivityMs = t.StartMs = NowMs();
    // The connect time-out is used here as one limit for everything up to the first body byte:
    // connecting, redirects and headers together.
    t.ReplyDeadlineMs = t.LastActivityMs + FConnectTimeoutMs;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QByteArray urlBytes = url.toUtf8();
    const QByteArray userAgent = FUserAgent.toUtf8();
    const QByteArray caFile = FCaFile.toLocal8Bit();
    TSList headers;
    for (const auto& h : std::as_const(FHeaders))
        headers.Add(h.first + ": " + h.second);
    // A type that is empty or holds forbidden characters is left out without an error; curl then
    // sends its default form type.
    if (post && !contentType.isEmpty() && IsHeaderSafe(contentType))
        headers.Add("Content-Type: " + contentType);

    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // several threads, no SIGALRM
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeoutMs));
    // Declared outside the branch because curl holds only the pointer: inside it, the list would
    // be freed before the transfer starts.
    TSList icyAlias;
    if (sink) {
        // A stream has no end: the progress callback watches for silence
        // instead, and time the sink spends waiting is not silence.
        icyAlias.Add("ICY 200 OK");
        curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, icyAlias.List);
    } else {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(FTotalTimeoutMs));
        // No byte for the read time-out: watched by the progress callback,
        // which also sees what the peer acknowledged of a new connection's
        // socket (an upload always gets one).
        curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, NoteSocket);
        curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
        if (post)
            curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        // Lets curl refuse a reply by its announced length before the body is read; WriteBody
        // still counts the bytes that actually arrive.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FMaxBodySize));
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, FFollowRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(FMaxRedirects));
    if (!userAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.constData());
    if (headers.List)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.List);

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink ? WriteStream : WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // curl leaves the progress callback off by default. Without this line neither Cancel() nor the
    // read time-out would end a running request.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    if (post) {
        t.Upload = body;
        // Must be read before curl takes any byte from the device, as SeekUpload and
        // TransferredText rely on it.
        t.UploadStart = body->pos();
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, SeekUpload);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        // Only the rest of the device is sent: 1000 bytes at position 200 give 800. -1 marks the
        // size as unknown.
        const curl_off_t size = body->isSequential() ? -1 : curl_off_t(body->size() - body->pos());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
    }

    const CURLcode rc = curl_easy_perform(c);
    // The buffer and the lists live on this stack: no pointer may outlive it.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, nullptr);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, nullptr);
    // Comes before any look at rc: curl knows only that a callback stopped it, while the caller
    // should get the sink's own exception.
    if (t.SinkException)
        std::rethrow_exception(t.SinkException);
    // A reply without a body still reaches the sink.
    if (sink && rc == CURLE_OK && !t.SinkStarted && !t.ErrorReply && !StartSink(&t)) {
        if (t.SinkException)
            std::rethrow_exception(t.SinkException);
        throw EHttpError(QStringLiteral("Request cancelled"), CURLE_ABORTED_BY_CALLBACK, EHttpError::hrCancelled);
    }

    if (rc != CURLE_OK) {
        // curl's message for this transfer is more exact than the general text of the code, which
        // serves only when the buffer is empty.
        QString text = QString::fromUtf8(errorBuffer).trimmed();
        if (text.isEmpty())
            text = QString::fromUtf8(curl_easy_strerror(rc));
        EHttpError::TReason reason = EHttpError::hrTransfer;
        curl_off_t connectUs = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectUs);
        // curl uses one code for both the connect and the total time-out. A connect time of 0
        // shows that no connection was made, so the shorter of the two limits is named.
        if (rc == CURLE_OPERATION_TIMEDOUT && connectUs == 0 && !t.Stalled) {
            reason = EHttpError::hrTimeout;
            text = QStringLiteral("No connection to %1 within %2")
                       .arg(HostAndPort(url), DurationText(std::min(FConnectTimeoutMs, FTotalTimeoutMs)));
        } else if (rc == CURLE_OPERATION_TIMEDOUT || t.TimedOut) {
            reason = EHttpError::hrTimeout;
            // These flags come from Progress, whose abort gives CURLE_ABORTED_BY_CALLBACK and not
            // a time-out code. That is why the condition above also tests TimedOut.
            if (t.ReplyTimedOut) {
                text = QStringLiteral("No reply within %1 ms").arg(FConnectTimeoutMs);
            } else if (t.TimedOut && !t.Stalled) {
                text = QStringLiteral("No data for %1 ms").arg(FReadTimeoutMs);
            } else {
                // curl's own text counts only what came back ("with 0 bytes
                // received" after a large upload): say which limit ended it
                // and what went each way, at what rate while still sending.
                text = (t.Stalled ? QStringLiteral("The transfer timed out: nothing moved for %1")
                                        .arg(DurationText(FReadTimeoutMs))
                                  : QStringLiteral("The transfer timed out: it did not end within %1")
                                        .arg(DurationText(FTotalTimeoutMs))) +
                       QStringLiteral(" (%1)").arg(TransferredText(c, t, post ? body : nullptr));
            }
        } else if (t.SinkEnded) {
            // A sink that ended the transfer and a body over the limit both give
            // CURLE_WRITE_ERROR; the flags set by the callbacks tell them apart.
            reason = EHttpError::hrCancelled;
            text = QStringLiteral("Request cancelled");
        } else if (t.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            reason = EHttpError::hrTooLarge;
            text = QStringLiteral("Response too large (more than %1 bytes)").arg(FMaxBodySize);
        } else if (rc == CURLE_ABORTED_BY_CALLBACK && FCancelled.load()) {
            reason = EHttpError::hrCancelled;
            text = QStringLiteral("Request cancelled");
        } else if (t.ReadFailed) {
            // The reason stays hrTransfer: the device failed, and neither a limit nor a
            // cancellation was involved.
            text = QStringLiteral("The request body cannot be read");
        } else {
            text = TransferFailureText(c, rc, text, url);
        }
        // A stalled transfer was aborted by Progress, so rc names the callback. The time-out code
        // is given instead, to match the total time-out that curl detects itself.
        throw EHttpError(text, t.Stalled ? CURLE_OPERATION_TIMEDOUT : rc, reason);
    }

    THttpResponse r;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);

    // curl counts a 404 as a successful transfer, so the status is judged here. A redirect that
    // was followed does not show, because the code is that of the last reply.
    if (code >= 300)
        throw EHttpProtocolError(int(code), t.StatusLine, std::move(t.Body), std::move(t.Headers));
    r.ResponseCode = int(code);
    r.StatusLine = t.StatusLine;
    r.Headers = std::move(t.Headers);
    r.Body = std::move(t.Body);
    r.ContentLength = length;
    // The text behind effective belongs to the handle and is valid only until its next use or
    // clean-up, so it is copied into the reply.
    r.EffectiveUrl = effective ? QString::fromUtf8(effective) : url;
    return r;
}
