#include "Common/audio/audio_netstream.h"

#include "Common/audio/audio_http.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/audio_podcast.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_thread.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <thread>

using namespace svaudio;

namespace {

Q_LOGGING_CATEGORY(lcNetStream, "sonvero.netstream")

// Messages of the stream's hidden window (wParam of WM_APP).
constexpr WPARAM NSM_HEADERS = 0;   // lParam: const QByteArray*, the reply's first header line
constexpr WPARAM NSM_ERROR = 1;     // lParam: the error code
constexpr WPARAM NSM_BUFFERING = 2; // lParam: const QString*
constexpr WPARAM NSM_CONNECTED = 4; // lParam: the channel; answers 1 when the stream took it
constexpr WPARAM NSM_NAME = 5;      // lParam: const QString*
constexpr WPARAM NSM_META = 6;
constexpr WPARAM NSM_PODCAST = 7;   // lParam: const QString*, the episode title

constexpr qint64 kMaxFeedBytes = 20 * 1024 * 1024;
qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The download procedure: the reply's headers, as the first line.
void StatusProc(const void* ABuffer, quint32 ALength, void* AUser)
{
    if (ALength != 0 || !ABuffer)
        return;
    const char* p = static_cast<const char*>(ABuffer);
    const QByteArray first(p, qsizetype(qstrnlen(p, 4096)));
    SendMessage(HWND(quintptr(AUser)), WM_APP, NSM_HEADERS, LPARAM(&first));
}

void MetaSyncProc(THandle, THandle, quint32, void* AUser)
{
    PostMessage(HWND(quintptr(AUser)), WM_APP, NSM_META, 0);
}

// The value after Prefix in the first tag that starts with it.
bool FindTag(const QList<QByteArray>& ATags, const QByteArray& APrefix, QByteArray& AValue)
{
    for (const QByteArray& t : ATags) {
        if (t.startsWith(APrefix)) {
            AValue = t.mid(APrefix.size());
            return true;
        }
    }
    return false;
}

bool IsWMAStream(THandle AChan, const QString& AUrl)
{
    TChannelInfo info;
    return (ChannelGetInfo(AChan, info) && info.ctype == CTYPE_STREAM_WMA) ||
           AUrl.startsWith(QLatin1String("mms:"), Qt::CaseInsensitive);
}

// A Shoutcast v2 server says so in a header line after the status line.
bool IsShoutcastV2(THandle AChan)
{
    QList<QByteArray> tags;
    if (!ChannelGetTags(AChan, TAGS_HTTP, tags))
        ChannelGetTags(AChan, TAGS_ICY, tags);
    for (qsizetype i = 1; i < tags.size(); ++i) {
        const QByteArray l = tags[i].toLower();
        if (l.contains("shoutcast") && l.contains("v2"))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// The connect thread

class TConnectThrd final : public TNvThread {
public:
    TConnectThrd(const QString& AUrl, int AAttempts, int AAttemptTimeout, quint32 AFlags, HWND AWnd,
                 THandle AMixer, int ABuffer, int AReadTimeout, bool ATitlesWhenHeard)
        : FUrl(AUrl), FAttempts(AAttempts), FAttemptTimeout(AAttemptTimeout), FFlags(AFlags), FWnd(AWnd),
          FMixer(AMixer), FBuffer(ABuffer), FReadTimeout(AReadTimeout), FTitlesWhenHeard(ATitlesWhenHeard)
    {
    }

    bool Podcast = false;
    QString PodcastTitle;
    THandle Chan = 0;
    QString Url;

protected:
    void Execute() override;
    void TerminatedSet() override { FCancel = true; }

private:
    // False when the stream's window is gone.
    LRESULT Send(WPARAM AWhat, LPARAM AParam) { return SendMessage(FWnd, WM_APP, AWhat, AParam); }
    // Waits, ending early when terminated; false then.
    bool Pause(int AMs);
    QString ReadStreamInfo();
    void Fail(int ACode);

    QString FUrl;
    int FAttempts, FAttemptTimeout;
    quint32 FFlags;
    HWND FWnd;
    THandle FMixer;
    int FBuffer, FReadTimeout;
    bool FTitlesWhenHeard;
    std::atomic<bool> FCancel{false};
};

bool TConnectThrd::Pause(int AMs)
{
    const qint64 until = NowMs() + std::max(AMs, 0);
    while (!Terminated() && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(20, until - NowMs() + 1)));
    return !Terminated();
}

void TConnectThrd::Fail(int ACode)
{
    if (Chan) {
        StreamFree(Chan);
        Chan = 0;
    }
    if (!Terminated())
        Send(NSM_ERROR, LPARAM(ACode != 0 ? ACode : NS_ERROR_UNKNOWN));
}

QString TConnectThrd::ReadStreamInfo()
{
    QString name;
    if (IsWMAStream(Chan, Url)) {
        // Our audio layer reads no WMA tags from streams: the station
        // name then stays empty.
        return name;
    }
    QList<QByteArray> tags;
    if (!ChannelGetTags(Chan, TAGS_ICY, tags))
        ChannelGetTags(Chan, TAGS_HTTP, tags);
    QByteArray value;
    QString description;
    if (FindTag(tags, "icy-name:", value))
        name = QString::fromUtf8(value);
    if (FindTag(tags, "icy-description:", value))
        description = QString::fromUtf8(value);
    if (name.isEmpty())
        name = !description.isEmpty() || !Podcast ? description : PodcastTitle;
    return name.trimmed();
}

void TConnectThrd::Execute()
{
    NameThread(QStringLiteral("NSConnect"));
    SetDevice(0);
    Url = NetworkStreamUrl(FUrl);
    Podcast = IsPodcastStream(FUrl);
    if (Podcast) {
        QString episode;
        int error = 0;
        Url = ResolvePodcast(Url, PodcastTitle, episode, &error);
        if (Terminated())
            return;
        if (Url.isEmpty() && error != 0)
            return Fail(error);
        Send(NSM_PODCAST, LPARAM(&episode));
    }

    TNetConfig net = NetConfigDefaults();
    if (FBuffer != -1)
        net.BufferMs = FBuffer;
    if (FReadTimeout != -1)
        net.ReadTimeoutMs = FReadTimeout;
    net.FollowPlaylists = true;
    net.PrebufPercent = 0;
    net.Cancel = &FCancel;
    net.UserAgent = QString::fromLatin1(kHTTPClientUserAgent);
    net.TitlesWhenHeard = FTitlesWhenHeard;

    const quint32 flags = (FFlags & 0xF8FDFFFF) | UNICODE_NAME | STREAM_STATUS | STREAM_DECODE | STREAM_BLOCK;
    int code = 0;
    for (int i = 0; i < std::max(FAttempts, 1) && !Terminated(); ++i) {
        if (i > 0 && !Pause(FAttemptTimeout))
            break;
        Chan = StreamCreateURL(Url, 0, flags, StatusProc, reinterpret_cast<void*>(quintptr(FWnd)), &net);
        if (Chan)
            break;
        code = ErrorGetCode();
    }
    if (!Chan || Terminated())
        return Fail(code);

    // The buffer: until more than 90 % is filled, for at most twice the
    // read time-out.
    const qint64 start = NowMs();
    for (;;) {
        const qint64 cur = StreamGetFilePosition(Chan, FILEPOS_CURRENT);
        const qint64 down = StreamGetFilePosition(Chan, FILEPOS_DOWNLOAD);
        const qint64 end = StreamGetFilePosition(Chan, FILEPOS_END);
        if (cur < 0 || down < 0 || end < 0)
            break;
        const int percent = end == 0 ? 1 : int((down - cur) * 100 / end);
        const QString text = QStringLiteral("Buffering: %1%").arg(percent);
        Send(NSM_BUFFERING, LPARAM(&text));
        if (!Pause(50))
            return Fail(0);
        if (percent > 90)
            break;
        // A stream that ended while buffering fills no further.
        if (StreamGetFilePosition(Chan, FILEPOS_CONNECTED) == 0)
            break;
        if (NowMs() - start > 2 * qint64(net.ReadTimeoutMs))
            return Fail(NS_ERROR_BUFFERING);
    }

    if (!Mixer_StreamAddChannel(FMixer, Chan, STREAM_AUTOFREE))
        return Fail(ErrorGetCode());
    const QString name = ReadStreamInfo();
    Send(NSM_NAME, LPARAM(&name));
    void* user = reinterpret_cast<void*>(quintptr(FWnd));
    if (IsWMAStream(Chan, Url)) {
        // No WMA metadata events in our audio layer.
    } else {
        ChannelSetSync(Chan, SYNC_META, 0, MetaSyncProc, user);
        ChannelSetSync(Chan, SYNC_OGG_CHANGE, 0, MetaSyncProc, user);
    }
    if (Terminated() || Send(NSM_CONNECTED, LPARAM(Chan)) != 1) {
        // Nobody took the channel: it must not play on in the mixer.
        StreamFree(Chan);
        Chan = 0;
    }
}

// ---------------------------------------------------------------------------
// TNetworkStream

TNetworkStream::TNetworkStream(const QString& AUrl, int AStreamID, HWND AHWnd, int ABuffer, int ATimeout)
    : FUrl(AUrl), FStreamID(AStreamID), FNotifyWnd(AHWnd), FNetBuffer(ABuffer), FReadTimeout(ATimeout),
      FAlive(std::make_shared<quint64>(0))
{
    // The buffer and time-out stay this stream's own (handed to the audio
    // layer with the stream), so streams made later do not change them.
    try {
        FIntWnd = std::make_unique<TMsgWindow>(QStringLiteral("TNetworkStream"),
                                               [this](UINT m, WPARAM w, LPARAM l) { return WndProc(m, w, l); });
    } catch (const std::exception&) {
        FIntWnd.reset();
    }
    if (!FIntWnd || !FIntWnd->Handle())
        throw Exception(QStringLiteral("Unable to create handler window (NS)."));
}

TNetworkStream::~TNetworkStream()
{
    OnError = nullptr;
    FNotifyWnd = 0;
    FAlive.reset();
    if (FChan)
        StreamFree(FChan);
    if (FThrd)
        StopThreadInBackground(FThrd, 0);
    FThrd = nullptr;
    FIntWnd.reset();
}

HWND TNetworkStream::Handle() const
{
    return FIntWnd ? FIntWnd->Handle() : 0;
}

void TNetworkStream::StreamCreate(quint32 AFlags, int AAttempts, int AAttemptTimeout, THandle AMixer)
{
    if (AMixer == 0)
        AMixer = Mixer_StreamCreate(96000, 2, AFlags);
    FMixer = AMixer;
    FAttempts = AAttempts;
    FAttemptTimeout = AAttemptTimeout;
    FFlags = AFlags;
    if (FThrd)
        StopThreadInBackground(FThrd, 0);
    // The audio layer tells a title when its song is heard, unless the
    // title sync is off (then as soon as it arrives).
    FThrd = new TConnectThrd(FUrl, FAttempts, FAttemptTimeout, FFlags, Handle(), FMixer, FNetBuffer, FReadTimeout,
                             !FDisableTitleSync);
    FThrd->Start();
    FDisconnectedBufferTS = 0;
}

void TNetworkStream::Notify(WPARAM AWhat, bool ASend)
{
    if (!FNotifyWnd)
        return;
    if (ASend)
        SendMessage(FNotifyWnd, WM_NETSTREAM_NOTIFY, AWhat, LPARAM(FStreamID));
    else
        PostMessage(FNotifyWnd, WM_NETSTREAM_NOTIFY, AWhat, LPARAM(FStreamID));
}

void TNetworkStream::SetStatus(const QString& AStatus)
{
    FStatus = AStatus;
    Notify(NSN_STATUS);
}

LRESULT TNetworkStream::WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    if (AMsg != WM_APP)
        return 0;
    try {
        switch (AWParam) {
        case NSM_HEADERS:
            SetStatus(AnsiDecode(*reinterpret_cast<const QByteArray*>(ALParam)));
            return 0;
        case NSM_ERROR: {
            FErrCode = int(ALParam);
            Notify(NSN_ERROR, true);
            const std::function<void()> onError = OnError;
            if (onError)
                onError();
            return 0;
        }
        case NSM_BUFFERING:
            SetStatus(*reinterpret_cast<const QString*>(ALParam));
            return 0;
        case NSM_CONNECTED:
            SetStatus(QString());
            FChan = THandle(ALParam);
            FDisconnectedBufferTS = 0;
            if (FNotifyWnd) {
                Notify(NSN_CONNECTED);
                PostMessage(Handle(), WM_APP, NSM_META, 0);
            }
            return 1;
        case NSM_NAME:
            FStreamName = *reinterpret_cast<const QString*>(ALParam);
            return 0;
        case NSM_META:
            UpdateMeta();
            return 0;
        case NSM_PODCAST:
            FIsPodcast = true;
            FPodcastStreamTitle = *reinterpret_cast<const QString*>(ALParam);
            return 0;
        default:
            return 0;
        }
    } catch (const std::exception& e) {
        qCWarning(lcNetStream) << "stream message" << AWParam << e.what();
    }
    return 0;
}

void TNetworkStream::UpdateMeta()
{
    if (FIsPodcast) {
        SetSongTitle(FPodcastStreamTitle);
        return;
    }
    if (!FChan) {
        SetSongTitle(QString());
        return;
    }
    QList<QByteArray> tags;
    if (IsWMAStream(FChan, NetworkStreamUrl(FUrl))) {
        // No WMA metadata in our audio layer: no title.
        SetSongTitle(QString());
        return;
    }
    if (ChannelGetTags(FChan, TAGS_META, tags) && !tags.isEmpty()) {
        bool found = false;
        const QString title = IcyStreamTitle(tags.first(), found);
        if (found && !title.isEmpty() && IsShoutcastV2(FChan)) {
            const QString cover = CoverArtUrl(FUrl);
            if (!cover.isEmpty()) {
                FetchArtworkThenTitle(cover, title);
                return;
            }
        }
        SetSongTitle(title);
        return;
    }
    QString title, artist;
    if (ChannelGetTags(FChan, TAGS_OGG, tags)) {
        // Vorbis comment keys are matched whole, so "ALBUMARTIST=" is not
        // taken for the artist.
        for (const QByteArray& c : tags) {
            if (c.size() >= 6 && c.left(6).compare("title=", Qt::CaseInsensitive) == 0)
                title = QString::fromUtf8(c.mid(6));
            else if (c.size() >= 7 && c.left(7).compare("artist=", Qt::CaseInsensitive) == 0)
                artist = QString::fromUtf8(c.mid(7));
        }
        if (!artist.trimmed().isEmpty())
            title = artist + QStringLiteral(" - ") + title;
    }
    SetSongTitle(title);
}

void TNetworkStream::FetchArtworkThenTitle(const QString& AAddress, const QString& ATitle)
{
    // The picture comes from the network: never on the main thread. The
    // title follows it, as if both had been read at once.
    const quint64 generation = ++*FAlive;
    std::weak_ptr<quint64> alive = FAlive;
    TNvThread* t = TNvThread::CreateAnonymousThread([this, alive, generation, AAddress, ATitle] {
        QByteArray bytes;
        try {
            std::unique_ptr<THttpClient> client = CreateHTTPClient();
            client->SetMaxBodySize(kMaxArtworkBytes);
            const THttpResponse r = client->Get(AAddress);
            if (r.ContentLength >= 0)
                bytes = r.Body;
        } catch (const EHttpError&) {
            // No picture.
        }
        QueueInMainThread([this, alive, generation, bytes, ATitle] {
            const std::shared_ptr<quint64> token = alive.lock();
            if (!token || *token != generation)
                return; // the stream is gone, or a newer title is on its way
            FArtwork = bytes;
            SetSongTitle(ATitle);
        });
    });
    t->Start();
}

void TNetworkStream::SetSongTitle(const QString& S)
{
    FSongTitle = S;
    if (FAlive)
        ++*FAlive; // a cover still on its way belongs to an older title
    // The title's sync came when its song began to be heard: told at once.
    if (FNotifyWnd)
        Notify(NSN_TITLE);
}

bool TNetworkStream::CheckStream()
{
    if (!FChan)
        return false;
    const qint64 now = NowMs();
    if (FBufferStateCheckEnabled && StreamGetFilePosition(FChan, FILEPOS_BUFFER) == 0) {
        if (FBufferEmptyStartTS == 0)
            FBufferEmptyStartTS = now;
    } else {
        FBufferEmptyStartTS = 0;
    }
    if (FBufferEmptyStartTS != 0 && now - FBufferEmptyStartTS > FStallTimeout)
        return false;
    const quint32 state = ChannelIsActive(FChan);
    if (state == ACTIVE_STOPPED)
        return false;
    if (state == ACTIVE_STALLED) {
        if (FStrmStallTime == 0)
            FStrmStallTime = now;
        if (now - FStrmStallTime > FStallTimeout)
            return false;
    } else {
        FStrmStallTime = 0;
    }
    if (StreamGetFilePosition(FChan, FILEPOS_CONNECTED) == 1) {
        FDisconnectedBufferTS = 0;
        return true;
    }
    if (FDisconnectedBufferTS == 0)
        FDisconnectedBufferTS = now;
    return StreamGetFilePosition(FChan, FILEPOS_BUFFER) > 0;
}

std::unique_ptr<TNetworkStreamSource> CreateNetworkStream(const QString& AEntry, int AStreamID, HWND ANotifyWnd,
                                                          int ABuffer, int ATimeout)
{
    return std::make_unique<TNetworkStream>(AEntry, AStreamID, ANotifyWnd, ABuffer, ATimeout);
}

// ---------------------------------------------------------------------------
// Parts of the algorithm

QString NetworkStreamUrl(const QString& AEntry)
{
    return GetStreamURL(AEntry, false);
}

bool IsPodcastStream(const QString& AEntry)
{
    return IsPodcastEntry(AEntry) || NetworkStreamUrl(AEntry).endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

QString ResolvePodcast(const QString& AURL, QString& AFeedTitle, QString& AEpisodeTitle, int* AError, int ATimeoutMs)
{
    if (AError)
        *AError = 0;
    QString url = AURL;
    if (url.endsWith(QLatin1String(" podcast"), Qt::CaseInsensitive))
        url.chop(8);
    QByteArray text;
    try {
        std::unique_ptr<THttpClient> client = CreateHTTPClient();
        client->SetConnectTimeout(ATimeoutMs);
        client->SetReadTimeout(ATimeoutMs);
        // A server that sends a byte now and then is never silent: the
        // whole fetch has a deadline too.
        client->SetTotalTimeout(2 * ATimeoutMs);
        client->SetMaxBodySize(kMaxFeedBytes);
        text = client->Get(url.trimmed()).Body;
    } catch (const EHttpError& e) {
        qCWarning(lcNetStream).noquote() << "podcast feed" << url << "not read:" << e.Message();
        if (AError)
            *AError = e.IsTimeout() ? svaudio::ERROR_TIMEOUT : svaudio::ERROR_FILEOPEN;
        text.clear();
    }
    return ParsePodcastFeed(text, AFeedTitle, AEpisodeTitle);
}

QString IcyStreamTitle(const QByteArray& AMeta, bool& AFound)
{
    const qsizetype at = AMeta.indexOf("StreamTitle=");
    AFound = at >= 0;
    if (!AFound)
        return QString();
    const qsizetype start = at + 13; // after the opening quote
    // The value ends at "';"; a title with a ";" in it stays whole.
    qsizetype end = AMeta.indexOf("';", start);
    if (end < 0) {
        end = AMeta.indexOf(';', start);
        end = end < 0 ? AMeta.size() : end - 1;
    }
    const QByteArray raw = start <= end ? AMeta.mid(start, end - start) : QByteArray();
    return QByteArrayView(raw).isValidUtf8() ? QString::fromUtf8(raw) : AnsiDecode(raw);
}

QString CoverArtUrl(const QString& AEntry)
{
    QString a = AEntry;
    const qsizetype hash = a.indexOf(QLatin1String(" #"));
    if (hash >= 0)
        a.truncate(hash);
    // A length in minutes is no part of the address either.
    if (GetEntryTimeParam(a) != 0)
        a = GetStreamURL(a, false);
    a = a.trimmed();
    const qsizetype pls = a.indexOf(QLatin1String("listen.pls"), 0, Qt::CaseInsensitive);
    if (pls >= 0)
        return a.replace(pls, 10, QStringLiteral("playingart"));
    if (a.isEmpty())
        return QString();
    const QChar last = a.back();
    if (!last.isDigit() && last != u'/' && last != u'\\')
        return QString();
    if (last != u'/')
        a += u'/';
    return a + QStringLiteral("playingart?sid=1");
}

