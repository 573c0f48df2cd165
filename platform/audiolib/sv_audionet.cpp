#include "platform/audiolib/sv_audionet.h"

#include "platform/audiolib/sv_audiofile.h"
#include "platform/audiolib/sv_netmeta.h"
#include "platform/http/sv_httpclient.h"

#include <QUrl>

#include <curl/curl.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace svaudio::detail {

namespace {

constexpr qsizetype kMinRing = 16 * 1024;
constexpr qsizetype kMaxRing = 64 * 1024 * 1024;
constexpr qint64 kGuessBitRate = 128000;
// A playlist reply larger than this is no playlist.
constexpr qsizetype kMaxPlaylist = 64 * 1024;
constexpr int kMaxAddresses = 16;
// Decoded frames kept ready for the puller: a quarter second, at least
// one mixer block.
constexpr double kPcmSeconds = 0.25;
constexpr qint64 kMinPcmFrames = 8192;
constexpr qint64 kDecodeChunk = 1024;

qsizetype RingBytesFor(int BufferMs, qint64 BitRate)
{
    const qint64 bytes = qint64(std::max(BufferMs, 0)) * (BitRate > 0 ? BitRate : kGuessBitRate) / 8000;
    return qsizetype(std::clamp<qint64>(bytes, kMinRing, kMaxRing));
}

// Threads of URL streams still running, joined at exit. A stream's threads
// end on their own once it is freed; they are never joined by the freeing
// thread, which may be an audio thread.
class TNetThreads {
public:
    static TNetThreads& Instance()
    {
        // The channel table is made first, so it outlives this one; so is the
        // TLS library's exit handler, so the threads joined here still free
        // their TLS state when they end (a failed initialisation is reported
        // by the stream's own request).
        FindChannel(0);
        try {
            InitHttpLibrary();
        } catch (const EHttpError&) {
        }
        static TNetThreads t;
        return t;
    }
    void Add(std::thread T, const std::shared_ptr<TNetState>& State);
    ~TNetThreads();

private:
    std::mutex FLock;
    std::vector<std::thread> FThreads;
    std::vector<std::weak_ptr<TNetState>> FStates;
};

} // namespace

struct TNetState {
    std::mutex Lock;
    std::condition_variable Cond;
    std::atomic<bool> Stop{false};

    // ---- the byte ring (Lock) ----
    std::vector<quint8> Ring;
    qsizetype RingHead = 0, RingFill = 0;
    qsizetype Capacity = kMinRing;
    qint64 Downloaded = 0; // audio bytes written into the ring
    qint64 Consumed = 0;   // taken by the decoder
    const std::atomic<bool>* OpenCancel = nullptr; // while StreamCreateURL waits

    // ---- the download (Lock) ----
    bool AudioStarted = false; // an audio reply's body is arriving
    bool Connected = false;
    bool DownloadDone = false;
    int DownloadError = ERROR_FILEOPEN;
    THttpClient* Client = nullptr; // while the download thread runs a request
    QList<QByteArray> HttpTags, IcyTags, OggTags;
    QByteArray Meta;
    bool HasMeta = false, HasOgg = false;
    QByteArray ContentType;
    QString AudioUrl;
    qint64 ContentLength = 0;
    qint64 HeaderBitRate = 0;
    std::weak_ptr<TChannel> Channel;

    // ---- decoded frames (Lock) ----
    std::vector<quint8> Pcm;
    qsizetype PcmHead = 0, PcmFill = 0;
    int FrameBytes = 0;
    std::atomic<bool> DecodeEnded{false}; // also read by Stalled() without the lock
    std::atomic<bool> PcmEmpty{true};

    void Wake() { Cond.notify_all(); }

    bool OpenCancelled() const { return OpenCancel && OpenCancel->load(); }

    // Download thread: appends audio bytes, waiting for room; false once
    // the stream is stopped.
    bool PushAudio(const char* P, size_t N)
    {
        while (N > 0) {
            std::unique_lock l(Lock);
            Cond.wait(l, [&] { return Stop.load() || RingFill < Capacity; });
            if (Stop)
                return false;
            if (qsizetype(Ring.size()) != Capacity)
                ResizeRing(Capacity);
            const qsizetype room = Capacity - RingFill;
            qsizetype n = qsizetype(std::min<size_t>(N, size_t(room)));
            N -= size_t(n);
            Downloaded += n;
            qsizetype at = (RingHead + RingFill) % Capacity;
            RingFill += n;
            while (n > 0) {
                const qsizetype k = std::min(n, Capacity - at);
                std::memcpy(Ring.data() + at, P, size_t(k));
                P += k;
                n -= k;
                at = 0;
            }
            Wake();
        }
        return true;
    }

    // Lock held: the ring at its new size, its bytes kept in order (a ring
    // never drops downloaded bytes; it grows back to its size as it drains).
    void ResizeRing(qsizetype NewCapacity)
    {
        std::vector<quint8> ring(size_t(std::max(NewCapacity, RingFill)));
        for (qsizetype i = 0; i < RingFill; ++i)
            ring[size_t(i)] = Ring[size_t((RingHead + i) % qsizetype(Ring.size()))];
        Ring = std::move(ring);
        RingHead = 0;
        Capacity = qsizetype(Ring.size());
    }

    // Decode thread (and the opening thread): up to Size bytes, waiting for
    // them; 0 at the end of the download.
    int PullBytes(quint8* Buf, int Size)
    {
        std::unique_lock l(Lock);
        while (RingFill == 0 && !DownloadDone && !Stop && !OpenCancelled())
            Cond.wait_for(l, std::chrono::milliseconds(50));
        if (Stop || OpenCancelled())
            return AVERROR_EXIT;
        if (RingFill == 0)
            return 0;
        qsizetype n = std::min<qsizetype>(Size, RingFill);
        const int got = int(n);
        const qsizetype cap = qsizetype(Ring.size());
        while (n > 0) {
            const qsizetype k = std::min(n, cap - RingHead);
            std::memcpy(Buf, Ring.data() + RingHead, size_t(k));
            Buf += k;
            RingHead = (RingHead + k) % cap;
            RingFill -= k;
            n -= k;
        }
        Consumed += got;
        if (RingFill == 0)
            RingHead = 0;
        Wake();
        return got;
    }

    void FireSyncs(quint32 Type)
    {
        if (Stop)
            return;
        if (const TChannelPtr c = Channel.lock())
            c->FireSyncsNow(Type);
    }
};

namespace {

void TNetThreads::Add(std::thread T, const std::shared_ptr<TNetState>& State)
{
    std::lock_guard g(FLock);
    // Join those that have ended meanwhile.
    for (size_t i = 0; i < FStates.size();) {
        if (FStates[i].expired() && FThreads[i].joinable()) {
            // The state is gone only when both threads of a stream let go.
            FThreads[i].join();
            FThreads.erase(FThreads.begin() + qsizetype(i));
            FStates.erase(FStates.begin() + qsizetype(i));
            continue;
        }
        ++i;
    }
    FThreads.push_back(std::move(T));
    FStates.push_back(State);
}

TNetThreads::~TNetThreads()
{
    std::lock_guard g(FLock);
    for (auto& w : FStates) {
        if (const auto s = w.lock()) {
            std::lock_guard l(s->Lock);
            s->Stop = true;
            if (s->Client)
                s->Client->Cancel();
            s->Wake();
        }
    }
    for (auto& t : FThreads)
        if (t.joinable())
            t.join();
}

int MapHttpError(const EHttpError& E)
{
    if (dynamic_cast<const EHttpProtocolError*>(&E))
        return ERROR_FILEOPEN;
    if (E.IsTimeout())
        return ERROR_TIMEOUT;
    if (E.Reason() == EHttpError::hrCancelled)
        return ERROR_ENDED;
    switch (E.CurlCode()) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_PROTOCOL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return ERROR_SSL;
    default:
        return ERROR_FILEOPEN;
    }
}

bool IsWebAddress(const QString& Url)
{
    const QUrl u(Url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

QByteArray DemuxerFor(const QByteArray& ContentType)
{
    const QByteArray t = ContentType.split(';').value(0).trimmed().toLower();
    if (t == "audio/mpeg" || t == "audio/mp3" || t == "audio/mpeg3")
        return "mp3";
    if (t == "audio/aac" || t == "audio/aacp" || t == "audio/x-aac")
        return "aac";
    if (t == "application/ogg" || t == "audio/ogg" || t == "audio/opus" || t == "audio/vorbis")
        return "ogg";
    if (t == "audio/flac" || t == "audio/x-flac")
        return "flac";
    return {};
}

// The body of one request as the download thread handles it.
class TStreamSink final : public THttpStreamSink {
public:
    TStreamSink(TNetState& S, const QString& Url, bool FollowPlaylists, quint32 Flags, TDownloadProc Proc,
                void* User, int BufferMs)
        : FS(S), FUrl(Url), FFollowPlaylists(FollowPlaylists), FFlags(Flags), FProc(Proc), FUser(User),
          FBufferMs(BufferMs)
    {
    }

    bool OnResponse(int Code, const QString& StatusLine, const THttpHeaders& Headers) override
    {
        Q_UNUSED(Code);
        QByteArray contentType;
        qint64 metaInt = 0, bitRate = 0, length = 0;
        QList<QByteArray> tags{StatusLine.toLatin1()};
        for (const auto& h : Headers) {
            tags.append(h.first + ": " + h.second);
            if (h.first.compare("content-type", Qt::CaseInsensitive) == 0)
                contentType = h.second;
            else if (h.first.compare("icy-metaint", Qt::CaseInsensitive) == 0)
                metaInt = h.second.toLongLong();
            else if (h.first.compare("icy-br", Qt::CaseInsensitive) == 0)
                bitRate = h.second.split(',').value(0).trimmed().toLongLong() * 1000;
            else if (h.first.compare("content-length", Qt::CaseInsensitive) == 0)
                length = h.second.toLongLong();
        }
        if (FFollowPlaylists && IsStreamPlaylist(contentType, FUrl)) {
            FPlaylist = true;
            return true;
        }
        const bool icy = StatusLine.startsWith(QLatin1String("ICY"));
        {
            std::lock_guard l(FS.Lock);
            (icy ? FS.IcyTags : FS.HttpTags) = tags;
            (icy ? FS.HttpTags : FS.IcyTags).clear();
            FS.ContentType = contentType;
            FS.AudioUrl = FUrl;
            FS.ContentLength = std::max<qint64>(0, length);
            FS.HeaderBitRate = bitRate;
            FS.Capacity = RingBytesFor(FBufferMs, bitRate);
            FS.AudioStarted = true;
            FS.Connected = true;
            FS.Wake();
        }
        FIcy = std::make_unique<TIcyReader>(
            metaInt, [this](const char* P, size_t N) { Audio(P, N); },
            [this](const QByteArray& M) {
                {
                    std::lock_guard l(FS.Lock);
                    if (FS.HasMeta && FS.Meta == M)
                        return;
                    FS.Meta = M;
                    FS.HasMeta = true;
                }
                FS.FireSyncs(SYNC_META);
            });
        FOgg = std::make_unique<TOggCommentReader>([this](const QList<QByteArray>& C) {
            {
                std::lock_guard l(FS.Lock);
                FS.OggTags = C;
                FS.HasOgg = true;
            }
            FS.FireSyncs(SYNC_OGG_CHANGE);
        });
        if (FProc && (FFlags & STREAM_STATUS)) {
            QByteArray block;
            for (const QByteArray& t : tags)
                block += t + '\0';
            block += '\0';
            FProc(block.constData(), 0, FUser);
        }
        return !FS.Stop;
    }

    bool OnData(const char* Data, size_t Size) override
    {
        if (FS.Stop)
            return false;
        if (FPlaylist) {
            if (FPlaylistBody.size() + qsizetype(Size) > kMaxPlaylist) {
                FPlaylist = false; // too large for a playlist: ignored
                return false;
            }
            FPlaylistBody.append(Data, qsizetype(Size));
            return true;
        }
        FIcy->Feed(Data, Size);
        return !FStopped && !FS.Stop;
    }

    bool Playlist() const { return FPlaylist; }
    const QByteArray& PlaylistBody() const { return FPlaylistBody; }

private:
    void Audio(const char* P, size_t N)
    {
        if (FStopped)
            return;
        FOgg->Feed(P, N);
        if (FProc)
            FProc(P, quint32(N), FUser);
        if (!FS.PushAudio(P, N))
            FStopped = true;
    }

    TNetState& FS;
    QString FUrl;
    bool FFollowPlaylists;
    quint32 FFlags;
    TDownloadProc FProc;
    void* FUser;
    int FBufferMs;
    bool FPlaylist = false;
    bool FStopped = false;
    QByteArray FPlaylistBody;
    std::unique_ptr<TIcyReader> FIcy;
    std::unique_ptr<TOggCommentReader> FOgg;
};

void DownloadMain(const std::shared_ptr<TNetState>& S, const QString& Url, const TNetConfig& Net, quint32 Flags,
                  TDownloadProc Proc, void* User)
{
    int error = ERROR_FILEOPEN;
    try {
        THttpClient client;
        client.SetConnectTimeout(Net.ConnectTimeoutMs);
        client.SetReadTimeout(Net.ReadTimeoutMs);
        client.SetFollowRedirects(true);
        if (!Net.UserAgent.isEmpty())
            client.SetUserAgent(Net.UserAgent);
        client.SetRequestHeader("Icy-MetaData", "1");
        {
            std::lock_guard l(S->Lock);
            S->Client = &client;
            if (S->Stop)
                client.Cancel();
        }
        QStringList addresses{Url};
        bool playlistSeen = false;
        for (int i = 0; i < addresses.size() && i < kMaxAddresses && !S->Stop; ++i) {
            TStreamSink sink(*S, addresses[i], Net.FollowPlaylists && !playlistSeen, Flags, Proc, User,
                             Net.BufferMs);
            try {
                client.GetStream(addresses[i], sink);
                error = ERROR_FILEOPEN; // an empty reply, or a stream that ended
            } catch (const EHttpError& e) {
                error = MapHttpError(e);
            }
            bool started;
            {
                std::lock_guard l(S->Lock);
                started = S->AudioStarted;
            }
            if (started)
                break;
            if (sink.Playlist() && !sink.PlaylistBody().isEmpty()) {
                // One level only: a playlist of playlists is not followed.
                playlistSeen = true;
                const QStringList entries = ParseStreamPlaylist(sink.PlaylistBody(), addresses[i]);
                addresses = addresses.mid(0, i + 1) + entries;
                error = entries.isEmpty() ? ERROR_FILEFORM : ERROR_FILEOPEN;
            }
        }
        std::lock_guard l(S->Lock);
        S->Client = nullptr;
    } catch (const std::exception&) {
        error = ERROR_FILEOPEN; // the HTTP library could not start
    }
    std::lock_guard l(S->Lock);
    S->Client = nullptr;
    S->DownloadDone = true;
    S->Connected = false;
    if (!S->AudioStarted)
        S->DownloadError = error;
    S->Wake();
}

void DecodeMain(const std::shared_ptr<TNetState>& S, std::unique_ptr<TFileSource> Decoder)
{
    const int fb = S->FrameBytes;
    std::vector<quint8> chunk(size_t(kDecodeChunk * fb));
    const qsizetype cap = qsizetype(S->Pcm.size());
    for (;;) {
        {
            std::unique_lock l(S->Lock);
            S->Cond.wait(l, [&] { return S->Stop.load() || S->PcmFill + kDecodeChunk * fb <= cap; });
            if (S->Stop)
                break;
        }
        bool ended = false;
        qint64 got = 0;
        GuardedCall("URL stream decoder", [&] { got = Decoder->Read(chunk.data(), kDecodeChunk, ended); });
        std::lock_guard l(S->Lock);
        qsizetype n = qsizetype(std::max<qint64>(got, 0)) * fb;
        qsizetype at = (S->PcmHead + S->PcmFill) % cap;
        const quint8* p = chunk.data();
        S->PcmFill += n;
        while (n > 0) {
            const qsizetype k = std::min(n, cap - at);
            std::memcpy(S->Pcm.data() + at, p, size_t(k));
            p += k;
            n -= k;
            at = 0;
        }
        if (S->PcmFill > 0) {
            S->PcmEmpty = false;
            S->Wake();
        }
        if (ended || (got <= 0 && !S->Stop)) {
            S->DecodeEnded = true;
            S->Wake();
            break;
        }
        if (S->Stop)
            break;
    }
    // FFmpeg's contexts go on this thread, which was the last to use them.
    Decoder.reset();
}

} // namespace

int TNetSource::Open(const QString& Url, quint32 Flags, TDownloadProc Proc, void* User, const TNetConfig& Net,
                     std::unique_ptr<TNetSource>& Out)
{
    if (!IsWebAddress(Url))
        return ERROR_PROTOCOL;
    auto s = std::make_shared<TNetState>();
    s->OpenCancel = Net.Cancel;
    s->Capacity = RingBytesFor(Net.BufferMs, kGuessBitRate);
    TNetThreads& threads = TNetThreads::Instance();
    threads.Add(std::thread([s, Url, Net, Flags, Proc, User] { DownloadMain(s, Url, Net, Flags, Proc, User); }), s);

    // Stops the download when opening fails; its thread ends by itself.
    auto fail = [&](int Code) {
        std::lock_guard l(s->Lock);
        s->Stop = true;
        if (s->Client)
            s->Client->Cancel();
        s->OpenCancel = nullptr;
        s->Wake();
        return Code;
    };

    QString audioUrl;
    QByteArray contentType;
    {
        std::unique_lock l(s->Lock);
        while (!s->AudioStarted && !s->DownloadDone && !s->OpenCancelled())
            s->Cond.wait_for(l, std::chrono::milliseconds(50));
        if (s->OpenCancelled()) {
            l.unlock();
            return fail(ERROR_ENDED);
        }
        if (!s->AudioStarted) {
            const int err = s->DownloadError;
            l.unlock();
            return fail(err);
        }
        audioUrl = s->AudioUrl;
        contentType = s->ContentType;
    }

    std::unique_ptr<TFileSource> decoder;
    const QString name = QUrl(audioUrl).path();
    int err = TFileSource::OpenStream([raw = s.get()](quint8* B, int N) { return raw->PullBytes(B, N); }, name,
                                      DemuxerFor(contentType), Flags & (SAMPLE_FLOAT | SAMPLE_8BITS | SAMPLE_MONO),
                                      decoder);
    if (err != ERROR_OK) {
        bool cancelled;
        {
            std::lock_guard l(s->Lock);
            cancelled = s->OpenCancelled();
            if (!cancelled && s->DownloadDone && s->Downloaded == 0)
                err = s->DownloadError == ERROR_OK ? ERROR_FILEOPEN : s->DownloadError;
        }
        return fail(cancelled ? ERROR_ENDED : err);
    }

    std::unique_ptr<TNetSource> src(new TNetSource);
    src->FFormat = decoder->Format();
    src->FCType = decoder->CType();
    {
        std::lock_guard l(s->Lock);
        const qint64 rate = s->HeaderBitRate > 0 ? s->HeaderBitRate : decoder->BitRate();
        s->Capacity = RingBytesFor(Net.BufferMs, rate);
        if (qsizetype(s->Ring.size()) != s->Capacity)
            s->ResizeRing(s->Capacity);
        s->FrameBytes = src->FFormat.FrameBytes();
        const qint64 frames = std::max<qint64>(kMinPcmFrames, qint64(kPcmSeconds * src->FFormat.Freq));
        s->Pcm.assign(size_t(frames * s->FrameBytes), 0);
        s->Wake();
    }
    threads.Add(std::thread([s, d = std::move(decoder)]() mutable { DecodeMain(s, std::move(d)); }), s);

    // The prebuffer: this much of the ring filled, or the download over;
    // and the first frames ready, so the stream does not start stalled.
    const qsizetype prebuf = std::clamp(Net.PrebufPercent, 0, 100);
    {
        std::unique_lock l(s->Lock);
        while (!s->OpenCancelled() &&
               ((!s->DownloadDone && s->RingFill * 100 < qsizetype(prebuf) * s->Capacity) ||
                (s->PcmFill == 0 && !s->DecodeEnded)))
            s->Cond.wait_for(l, std::chrono::milliseconds(50));
        if (s->OpenCancelled()) {
            l.unlock();
            return fail(ERROR_ENDED);
        }
        s->OpenCancel = nullptr;
    }
    src->S = std::move(s);
    Out = std::move(src);
    return ERROR_OK;
}

TNetSource::~TNetSource()
{
    Detach();
}

void TNetSource::SetChannel(const TChannelPtr& Channel)
{
    std::lock_guard l(S->Lock);
    S->Channel = Channel;
}

qint64 TNetSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TNetState& s = *S;
    std::lock_guard l(s.Lock);
    const int fb = s.FrameBytes;
    const qsizetype cap = qsizetype(s.Pcm.size());
    const qint64 got = std::min<qint64>(Frames, s.PcmFill / fb);
    qsizetype n = qsizetype(got) * fb;
    while (n > 0) {
        const qsizetype k = std::min(n, cap - s.PcmHead);
        std::memcpy(Out, s.Pcm.data() + s.PcmHead, size_t(k));
        Out += k;
        s.PcmHead = (s.PcmHead + k) % cap;
        s.PcmFill -= k;
        n -= k;
    }
    s.PcmEmpty = s.PcmFill == 0;
    Ended = s.DecodeEnded && s.PcmFill == 0;
    if (got > 0)
        s.Wake();
    return got;
}

bool TNetSource::Stalled() const
{
    // Ended streams are not stalled; the flag is only a hint between pulls.
    return S->PcmEmpty.load() && !S->DecodeEnded;
}

qint64 TNetSource::FilePosition(quint32 Mode) const
{
    std::lock_guard l(S->Lock);
    switch (Mode) {
    case FILEPOS_CURRENT:
        return S->Consumed;
    case FILEPOS_DOWNLOAD:
        return S->Downloaded;
    case FILEPOS_END:
        return S->Capacity;
    case FILEPOS_START:
        return 0;
    case FILEPOS_SIZE:
        return S->ContentLength;
    case FILEPOS_CONNECTED:
        return S->Connected ? 1 : 0;
    case FILEPOS_BUFFER:
        return S->RingFill;
    default:
        return -1;
    }
}

void TNetSource::Detach()
{
    if (!S)
        return;
    std::lock_guard l(S->Lock);
    S->Stop = true;
    if (S->Client)
        S->Client->Cancel();
    S->Channel.reset();
    S->Wake();
}

bool TNetSource::Tags(quint32 Type, QList<QByteArray>& Out) const
{
    std::lock_guard l(S->Lock);
    switch (Type) {
    case TAGS_HTTP:
        Out = S->HttpTags;
        return !Out.isEmpty();
    case TAGS_ICY:
        Out = S->IcyTags;
        return !Out.isEmpty();
    case TAGS_META:
        Out = S->HasMeta ? QList<QByteArray>{S->Meta} : QList<QByteArray>{};
        return S->HasMeta;
    case TAGS_OGG:
        Out = S->OggTags;
        return S->HasOgg;
    default:
        return false;
    }
}

} // namespace svaudio::detail
