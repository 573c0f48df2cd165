#include "platform/audiolib/sv_audionet.h"

#include "platform/audiolib/sv_audiofile.h"
#include "platform/audiolib/sv_audiovorbis.h"
#include "platform/audiolib/sv_netmeta.h"
#include "platform/http/sv_httpclient.h"

#include <QUrl>

#include <curl/curl.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace svaudio::detail {

namespace {

// The downloaded bytes wait here only until the decoder takes them: the
// buffer proper is decoded audio, so that its length in milliseconds holds
// whatever the stream's bit rate.
constexpr qsizetype kRingBytes = 16 * 1024;
constexpr qint64 kGuessBitRate = 128000;
// A playlist reply larger than this is no playlist.
constexpr qsizetype kMaxPlaylist = 64 * 1024;
constexpr int kMaxAddresses = 16;
// Decoded frames beyond the buffer's length: room for what the decoder
// makes of the bytes that arrived while the buffer was not yet full.
constexpr double kPcmSlackSeconds = 0.5;
constexpr qint64 kMinPcmFrames = 8192;
constexpr qint64 kDecodeChunk = 1024;
// Titles that wait for their audio to be heard; a stream that brings more
// than this before they are heard has the oldest shown at once.
constexpr int kMaxPendingTitles = 32;

qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The URL streams' threads. The channel table is made first, so it outlives
// this list; so is the TLS library's exit handler, so the threads joined at
// exit still free their TLS state when they end (a failed initialisation is
// reported by the stream's own request).
TStreamThreads& NetThreads()
{
    FindChannel(0);
    try {
        InitHttpLibrary();
    } catch (const EHttpError&) {
    }
    static TStreamThreads t;
    return t;
}

} // namespace

struct TNetState {
    std::mutex Lock;
    std::condition_variable Cond;
    std::atomic<bool> Stop{false};

    // ---- the byte ring (Lock) ----
    std::vector<quint8> Ring = std::vector<quint8>(size_t(kRingBytes));
    qsizetype RingHead = 0, RingFill = 0;
    qint64 Downloaded = 0; // audio bytes written into the ring
    qint64 Consumed = 0;   // taken by the decoder
    // While StreamCreateURL waits: its cancel flag, and when it gives up.
    const std::atomic<bool>* OpenCancel = nullptr;
    qint64 OpenDeadlineMs = 0;

    // ---- the download (Lock) ----
    bool AudioStarted = false; // an audio reply's body is arriving
    bool Connected = false;
    bool DownloadDone = false;
    int DownloadError = ERROR_FILEOPEN;
    THttpClient* Client = nullptr; // while the download thread runs a request
    QList<QByteArray> HttpTags, IcyTags, OggTags;
    QByteArray Meta;
    bool HasMeta = false, HasOgg = false;
    // A title (Shoutcast metadata or Ogg comments) becomes the stream's when
    // the puller has taken the audio from At on: the listener hears its song
    // then, however far the download is ahead. A fixed ring, so that the
    // puller neither allocates nor frees: a title taken swaps places with
    // the one it replaces, which the download thread frees when it reuses
    // the slot.
    //
    // A chained Ogg stream whose decoder tells where each link starts in
    // its frames has its songs' titles taken at those frames: link N's
    // title is the stream's Nth set of comments (the first one's, at open).
    struct TTitle {
        qint64 At = 0;
        qint64 Frame = -1; // the link's first frame, once the decoder got there
        qint64 Link = 0;   // Ogg comments: the link they belong to
        quint32 Type = 0; // SYNC_META or SYNC_OGG_CHANGE
        QByteArray Meta;
        QList<QByteArray> Ogg;
    };
    std::array<TTitle, kMaxPendingTitles> Titles;
    int TitleHead = 0, TitleCount = 0;
    // The syncs of titles taken, for the puller's channel to fire.
    quint32 DueMeta = 0, DueOgg = 0;
    bool DecoderTellsLinks = false;
    bool TitlesWhenHeard = true;
    qint64 OggTitlesSeen = 0, LinksStarted = 0;
    qint64 HeardFrames = 0; // the frames the puller took
    QByteArray ContentType;
    QString AudioUrl;
    qint64 ContentLength = 0;
    qint64 HeaderBitRate = 0;
    std::weak_ptr<TChannel> Channel;

    // ---- decoded frames (Lock): the buffer ----
    std::vector<quint8> Pcm;
    qsizetype PcmHead = 0, PcmFill = 0;
    int FrameBytes = 0;
    quint32 Freq = 0;
    int BufferMs = 0;
    qint64 BufferFrames = 0; // 0 until the format is known
    // The stream's bytes that the decoded frames in Pcm were made of, and
    // of all frames decoded so far: they turn milliseconds into bytes.
    qint64 PcmBytes = 0;
    qint64 DecodedBytes = 0, DecodedFrames = 0;
    qint64 Heard = 0; // the stream's bytes whose frames the puller took
    std::atomic<bool> DecodeEnded{false}; // also read by Stalled() without the lock
    std::atomic<bool> PcmEmpty{true};

    void Wake() { Cond.notify_all(); }

    bool OpenCancelled() const { return OpenCancel && OpenCancel->load(); }
    bool OpenTimedOut() const { return OpenDeadlineMs != 0 && NowMs() > OpenDeadlineMs; }

    qint64 PcmFrames() const { return FrameBytes ? PcmFill / FrameBytes : 0; }
    bool BufferFull() const { return BufferFrames > 0 && PcmFrames() >= BufferFrames; }

    // Lock held: the bytes that the buffer's length takes at the rate of the
    // audio in it (or of all decoded so far, or the announced one).
    qint64 BufferBytes() const
    {
        const qint64 frames = PcmFrames();
        qint64 bytes;
        if (frames > 0 && frames * 4 >= qint64(Freq) && PcmBytes > 0)
            bytes = PcmBytes * BufferFrames / frames;
        else if (DecodedFrames > 0 && DecodedBytes > 0)
            bytes = DecodedBytes * std::max<qint64>(BufferFrames, 1) / DecodedFrames;
        else
            bytes = qint64(BufferMs) * (HeaderBitRate > 0 ? HeaderBitRate : kGuessBitRate) / 8000;
        return std::max<qint64>(bytes, 1);
    }

    // Download thread: appends audio bytes, waiting while the ring is full
    // or the buffer holds its length; false once the stream is stopped.
    bool PushAudio(const char* P, size_t N)
    {
        const qsizetype cap = qsizetype(Ring.size());
        while (N > 0) {
            std::unique_lock l(Lock);
            Cond.wait(l, [&] { return Stop.load() || (RingFill < cap && !BufferFull()); });
            if (Stop)
                return false;
            const qsizetype room = cap - RingFill;
            qsizetype n = qsizetype(std::min<size_t>(N, size_t(room)));
            N -= size_t(n);
            Downloaded += n;
            qsizetype at = (RingHead + RingFill) % cap;
            RingFill += n;
            while (n > 0) {
                const qsizetype k = std::min(n, cap - at);
                std::memcpy(Ring.data() + at, P, size_t(k));
                P += k;
                n -= k;
                at = 0;
            }
            Wake();
        }
        return true;
    }

    // Decode thread (and the opening thread): up to Size bytes, waiting for
    // them; 0 at the end of the download.
    int PullBytes(quint8* Buf, int Size)
    {
        std::unique_lock l(Lock);
        while (RingFill == 0 && !DownloadDone && !Stop && !OpenCancelled() && !OpenTimedOut())
            Cond.wait_for(l, std::chrono::milliseconds(50));
        if (Stop || OpenCancelled() || OpenTimedOut())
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

    // Lock held: the title in T becomes the stream's; its sync is due.
    void TakeTitle(TTitle& T)
    {
        if (T.Type == SYNC_META) {
            std::swap(Meta, T.Meta);
            HasMeta = true;
            ++DueMeta;
        } else {
            std::swap(OggTags, T.Ogg);
            HasOgg = true;
            ++DueOgg;
        }
    }

    // Download thread: a title whose song starts at the stream's byte At.
    // Before the stream is handed to a channel (while it opens) it is the
    // stream's at once: nobody listens yet.
    void AddTitle(quint32 Type, qint64 At, const QByteArray& M, const QList<QByteArray>& Ogg)
    {
        std::lock_guard l(Lock);
        const qint64 link = Type == SYNC_OGG_CHANGE ? OggTitlesSeen++ : 0;
        if (Type == SYNC_META) {
            // The same title again (stations repeat it): no change.
            const QByteArray* last = HasMeta ? &Meta : nullptr;
            for (int i = 0; i < TitleCount; ++i) {
                const TTitle& t = Titles[size_t((TitleHead + i) % kMaxPendingTitles)];
                if (t.Type == SYNC_META)
                    last = &t.Meta;
            }
            if (last && *last == M)
                return;
        }
        if (Channel.expired()) {
            if (Type == SYNC_META) {
                Meta = M;
                HasMeta = true;
            } else {
                OggTags = Ogg;
                HasOgg = true;
            }
            return;
        }
        if (TitleCount == kMaxPendingTitles) {
            TakeTitle(Titles[size_t(TitleHead)]);
            TitleHead = (TitleHead + 1) % kMaxPendingTitles;
            --TitleCount;
        }
        TTitle& t = Titles[size_t((TitleHead + TitleCount) % kMaxPendingTitles)];
        // Not waited for: taken by the next pull.
        t.At = TitlesWhenHeard ? At : 0;
        t.Frame = TitlesWhenHeard ? -1 : 0;
        t.Link = link;
        t.Type = Type;
        t.Meta = M;
        t.Ogg = Ogg;
        ++TitleCount;
    }

    // Lock held, decode thread: link Link of the stream starts at Frame.
    void LinkStarted(qint64 Frame)
    {
        const qint64 link = ++LinksStarted;
        for (int i = 0; i < TitleCount; ++i) {
            TTitle& t = Titles[size_t((TitleHead + i) % kMaxPendingTitles)];
            if (t.Type == SYNC_OGG_CHANGE && t.Link == link)
                t.Frame = Frame;
        }
    }

    // Whether the title's song is being heard. A link's title waits for its
    // frame; should the decoder never say where the link starts, the bytes
    // heard decide once they are well past it.
    bool SongHeard(const TTitle& T) const
    {
        if (T.Frame >= 0)
            return HeardFrames >= T.Frame;
        if (T.Type == SYNC_OGG_CHANGE && DecoderTellsLinks)
            return Heard >= T.At + kRingBytes * 4;
        return Heard >= T.At;
    }

    // Lock held, on the puller: the titles whose audio has been heard.
    void TakeHeardTitles()
    {
        while (TitleCount > 0 && SongHeard(Titles[size_t(TitleHead)])) {
            TakeTitle(Titles[size_t(TitleHead)]);
            TitleHead = (TitleHead + 1) % kMaxPendingTitles;
            --TitleCount;
        }
    }
};

namespace {

// Ends the stream's download and decoding; its threads then end by themselves.
void StopStream(void* State)
{
    auto* s = static_cast<TNetState*>(State);
    std::lock_guard l(s->Lock);
    s->Stop = true;
    if (s->Client)
        s->Client->Cancel();
    s->Wake();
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
                void* User)
        : FS(S), FUrl(Url), FFollowPlaylists(FollowPlaylists), FFlags(Flags), FProc(Proc), FUser(User)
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
            FS.AudioStarted = true;
            FS.Connected = true;
            FS.Wake();
        }
        // Every audio byte before a metadata block is in the ring when the
        // block comes: its song starts at the bytes downloaded so far. The
        // comment reader counts the bytes of this reply.
        FIcy = std::make_unique<TIcyReader>(
            metaInt, [this](const char* P, size_t N) { Audio(P, N); },
            [this](const QByteArray& M) {
                qint64 at;
                {
                    std::lock_guard l(FS.Lock);
                    at = FS.Downloaded;
                }
                FS.AddTitle(SYNC_META, at, M, {});
            });
        {
            std::lock_guard l(FS.Lock);
            FReplyStart = FS.Downloaded;
        }
        FOgg = std::make_unique<TOggCommentReader>([this](const QList<QByteArray>& C) {
            FS.AddTitle(SYNC_OGG_CHANGE, FReplyStart + FOgg->AudioAt(), {}, C);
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
    bool FPlaylist = false;
    bool FStopped = false;
    qint64 FReplyStart = 0; // the stream's bytes downloaded before this reply's audio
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
            TStreamSink sink(*S, addresses[i], Net.FollowPlaylists && !playlistSeen, Flags, Proc, User);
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

void DecodeMain(const std::shared_ptr<TNetState>& S, std::unique_ptr<TSource> Decoder)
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
        // The bytes taken meanwhile (at first: also those of the probe) made these frames.
        const qint64 bytes = S->Consumed - S->DecodedBytes;
        S->DecodedBytes = S->Consumed;
        for (qint64 f; Decoder->TakeLinkStart(f);)
            S->LinkStarted(f);
        if (got > 0) {
            S->PcmBytes += bytes;
            S->DecodedFrames += got;
        }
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
    // A server that trickles its reply or its first audio must not keep
    // the caller waiting: the reply has the connect time-out (the HTTP
    // client's), the first audio the read time-out after it.
    s->OpenDeadlineMs = NowMs() + qint64(std::max(Net.ConnectTimeoutMs, 0)) + std::max(Net.ReadTimeoutMs, 0);
    s->BufferMs = std::max(Net.BufferMs, 0);
    s->TitlesWhenHeard = Net.TitlesWhenHeard;
    TStreamThreads& threads = NetThreads();
    threads.Add(std::thread([s, Url, Net, Flags, Proc, User] { DownloadMain(s, Url, Net, Flags, Proc, User); }), s,
                StopStream);

    // Stops the download when opening fails; its thread ends by itself.
    auto fail = [&](int Code) {
        std::lock_guard l(s->Lock);
        s->Stop = true;
        if (s->Client)
            s->Client->Cancel();
        s->OpenCancel = nullptr;
        s->OpenDeadlineMs = 0;
        s->Wake();
        return Code;
    };

    QString audioUrl;
    QByteArray contentType;
    {
        std::unique_lock l(s->Lock);
        while (!s->AudioStarted && !s->DownloadDone && !s->OpenCancelled() && !s->OpenTimedOut())
            s->Cond.wait_for(l, std::chrono::milliseconds(50));
        if (s->OpenCancelled()) {
            l.unlock();
            return fail(ERROR_ENDED);
        }
        if (!s->AudioStarted && s->OpenTimedOut()) {
            l.unlock();
            return fail(ERROR_TIMEOUT);
        }
        if (!s->AudioStarted) {
            const int err = s->DownloadError;
            l.unlock();
            return fail(err);
        }
        audioUrl = s->AudioUrl;
        contentType = s->ContentType;
    }

    // The first page tells an Ogg Vorbis stream, which libvorbisfile decodes
    // (its chain links exactly); both decoders get these bytes first.
    QByteArray head;
    TNetState* raw = s.get();
    while (head.size() < qsizetype(TVorbisSource::kSniffBytes)) {
        quint8 buf[TVorbisSource::kSniffBytes];
        const int r = raw->PullBytes(buf, int(TVorbisSource::kSniffBytes - size_t(head.size())));
        if (r <= 0)
            break;
        head.append(reinterpret_cast<const char*>(buf), r);
        if (head.size() >= 27 && head.size() >= 27 + quint8(head[26]) + 7)
            break;
    }
    TFileSource::TPull pull = [raw, head, at = qsizetype(0)](quint8* B, int N) mutable {
        if (at < head.size()) {
            const int n = int(std::min<qsizetype>(N, head.size() - at));
            std::memcpy(B, head.constData() + at, size_t(n));
            at += n;
            return n;
        }
        return raw->PullBytes(B, N);
    };
    const quint32 format = Flags & (SAMPLE_FLOAT | SAMPLE_8BITS | SAMPLE_MONO);
    std::unique_ptr<TSource> decoder;
    TFormat decoderFormat;
    quint32 decoderType = CTYPE_STREAM_VORBIS;
    qint64 decoderBitRate = 0;
    bool decoderTellsLinks = false;
    int err;
    if (TVorbisSource::IsOggVorbis(reinterpret_cast<const quint8*>(head.constData()), size_t(head.size()))) {
        std::unique_ptr<TVorbisSource> vorbis;
        err = TVorbisSource::OpenStream(std::move(pull), format, vorbis);
        if (err == ERROR_OK) {
            decoderFormat = vorbis->Format();
            decoderBitRate = vorbis->BitRate();
            decoderTellsLinks = true;
            decoder = std::move(vorbis);
        }
    } else {
        std::unique_ptr<TFileSource> file;
        err = TFileSource::OpenStream(std::move(pull), QUrl(audioUrl).path(), DemuxerFor(contentType), format, file);
        if (err == ERROR_OK) {
            decoderFormat = file->Format();
            decoderType = file->CType();
            decoderBitRate = file->BitRate();
            decoder = std::move(file);
        }
    }
    if (err != ERROR_OK) {
        bool cancelled;
        {
            std::lock_guard l(s->Lock);
            cancelled = s->OpenCancelled();
            if (!cancelled && s->OpenTimedOut())
                err = ERROR_TIMEOUT;
            else if (!cancelled && s->DownloadDone && s->Downloaded == 0)
                err = s->DownloadError == ERROR_OK ? ERROR_FILEOPEN : s->DownloadError;
        }
        return fail(cancelled ? ERROR_ENDED : err);
    }

    std::unique_ptr<TNetSource> src(new TNetSource);
    src->FFormat = decoderFormat;
    src->FCType = decoderType;
    {
        std::lock_guard l(s->Lock);
        if (s->HeaderBitRate <= 0)
            s->HeaderBitRate = decoderBitRate;
        s->DecoderTellsLinks = decoderTellsLinks;
        s->FrameBytes = src->FFormat.FrameBytes();
        s->Freq = src->FFormat.Freq;
        s->BufferFrames = std::max<qint64>(1, qint64(s->BufferMs) * s->Freq / 1000);
        const qint64 frames = s->BufferFrames + std::max<qint64>(kMinPcmFrames, qint64(kPcmSlackSeconds * s->Freq));
        s->Pcm.assign(size_t(frames * s->FrameBytes), 0);
        s->Wake();
    }
    threads.Add(std::thread([s, d = std::move(decoder)]() mutable { DecodeMain(s, std::move(d)); }), s, StopStream);

    // The prebuffer: this much of the buffer's length decoded, or the download over;
    // and the first frames ready, so the stream does not start stalled.
    const qsizetype prebuf = std::clamp(Net.PrebufPercent, 0, 100);
    {
        std::unique_lock l(s->Lock);
        while (!s->OpenCancelled() && !s->OpenTimedOut() &&
               ((!s->DownloadDone && s->PcmFrames() * 100 < prebuf * s->BufferFrames) ||
                (s->PcmFill == 0 && !s->DecodeEnded)))
            s->Cond.wait_for(l, std::chrono::milliseconds(50));
        if (s->OpenCancelled() || s->OpenTimedOut()) {
            const int code = s->OpenCancelled() ? ERROR_ENDED : ERROR_TIMEOUT;
            l.unlock();
            return fail(code);
        }
        s->OpenCancel = nullptr;
        s->OpenDeadlineMs = 0;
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
    if (got > 0) {
        const qint64 bytes = s.PcmBytes * got / (s.PcmFill / fb);
        s.PcmBytes -= bytes;
        s.Heard += bytes;
        s.HeardFrames += got;
        s.TakeHeardTitles();
    }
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

int TNetSource::TakeDueSyncs(quint32* Types, int Room)
{
    TNetState& s = *S;
    std::lock_guard l(s.Lock);
    int n = 0;
    // One sync per kind: the tags then hold the latest title.
    if (s.DueMeta && n < Room) {
        Types[n++] = SYNC_META;
        s.DueMeta = 0;
    }
    if (s.DueOgg && n < Room) {
        Types[n++] = SYNC_OGG_CHANGE;
        s.DueOgg = 0;
    }
    return n;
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
        return S->Heard;
    case FILEPOS_DOWNLOAD:
        return S->Downloaded;
    case FILEPOS_END:
        return S->BufferBytes();
    case FILEPOS_START:
        return 0;
    case FILEPOS_SIZE:
        return S->ContentLength;
    case FILEPOS_CONNECTED:
        return S->Connected ? 1 : 0;
    case FILEPOS_BUFFER:
        return S->Downloaded - S->Heard;
    default:
        return -1;
    }
}

void TNetSource::Detach()
{
    if (!S)
        return;
    {
        std::lock_guard l(S->Lock);
        S->Channel.reset();
    }
    StopStream(S.get());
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
