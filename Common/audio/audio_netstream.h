#pragma once

// Internet streams and podcasts for the URL engine: TNetworkStream connects
// on a worker thread ("NSConnect"), shows progress and errors as status
// texts, reads the station name, follows the song titles (Shoutcast
// metadata, Ogg comments), fetches Shoutcast v2 cover art and tells its
// notify window what happened (WM_APP+130, lParam = the stream id).
//
// Threads: a TNetworkStream is made, used and destroyed on the main thread,
// which needs a running Qt event loop. The connect thread talks to it only
// through messages to its hidden window, sent so that each step is handled
// on the main thread before the thread goes on; the main thread never waits
// for the connect thread (it is stopped in the background), so those sends
// cannot deadlock. Metadata syncs post to the same window from the stream's
// download thread. Cover art and podcast feeds are read off the main thread.

#include "Common/audio/audio_enginebass.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TMsgWindow;
class TConnectThrd;

// The notification message and its wParam values.
constexpr UINT WM_NETSTREAM_NOTIFY = WM_APP + 130;
constexpr WPARAM NSN_STATUS = 0;
constexpr WPARAM NSN_CONNECTED = 1;
constexpr WPARAM NSN_TITLE = 3;
constexpr WPARAM NSN_ERROR = 4;

// The error code of a failure without a code of the audio layer, and of a
// buffer that does not fill in time.
constexpr int NS_ERROR_UNKNOWN = 3999;
constexpr int NS_ERROR_BUFFERING = 40;

class TNetworkStream final : public TNetworkStreamSource {
public:
    // AUrl: the whole entry text. ABuffer, ATimeout: the network buffer and
    // read time-out of this stream in ms (-1: the audio layer's default).
    // Raises Exception "Unable to create handler window (NS)." when the
    // hidden window cannot be made.
    TNetworkStream(const QString& AUrl, int AStreamID, HWND AHWnd, int ABuffer, int ATimeout);
    ~TNetworkStream() override;

    // ---- TNetworkStreamSource ----
    // AMixer 0: a mixer (96 kHz stereo, AFlags) is made and returned.
    void StreamCreate(quint32 AFlags, int AAttempts, int AAttemptTimeout, svaudio::THandle AMixer) override;
    bool CheckStream() override;
    void SetBufferStateCheckEnabled(bool AValue) override { FBufferStateCheckEnabled = AValue; }
    void SetDisableTitleSync(bool AValue) override { FDisableTitleSync = AValue; }
    void SetStallTimeout(int AMs) override { FStallTimeout = AMs; }
    QString Status() const override { return FStatus; }
    QString SongTitle() const override { return FSongTitle; }
    QString StreamName() const override { return FStreamName; }
    int ErrCode() const override { return FErrCode; }
    QByteArray Artwork() const override { return FArtwork; }

    // The mixer the channel joins (made by StreamCreate when given none).
    svaudio::THandle Mixer() const { return FMixer; }
    svaudio::THandle Channel() const { return FChan; }
    bool IsPodcast() const { return FIsPodcast; }
    bool BufferStateCheckEnabled() const { return FBufferStateCheckEnabled; }
    int StallTimeout() const { return FStallTimeout; }
    // The stream's hidden window.
    HWND Handle() const;

    // Reads the current title from the channel's metadata and ends in
    // SetSongTitle (after the cover art when a Shoutcast v2 server has some).
    void UpdateMeta();
    void SetSongTitle(const QString& S);

private:
    LRESULT WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    void Notify(WPARAM AWhat, bool ASend = false);
    void SetStatus(const QString& AStatus);
    void FetchArtworkThenTitle(const QString& AAddress, const QString& ATitle);

    svaudio::THandle FChan = 0;
    QString FUrl;
    int FStreamID;
    HWND FNotifyWnd;
    TConnectThrd* FThrd = nullptr;
    int FAttempts = 1, FAttemptTimeout = 0;
    quint32 FFlags = 0;
    QString FStatus;
    std::unique_ptr<TMsgWindow> FIntWnd;
    int FErrCode = 0;
    svaudio::THandle FMixer = 0;
    QString FStreamName, FSongTitle;
    QByteArray FArtwork;
    qint64 FBufferEmptyStartTS = 0, FStrmStallTime = 0, FDisconnectedBufferTS = 0;
    bool FIsPodcast = false;
    QString FPodcastStreamTitle;
    bool FDisableTitleSync = false;
    bool FBufferStateCheckEnabled = false;
    int FStallTimeout = 10000;
    int FNetBuffer;
    int FReadTimeout;
    // Results of background work check it, so a late one for a freed
    // stream (or an older title) is dropped.
    std::shared_ptr<quint64> FAlive;
};

// The default factory of the URL engine: a TNetworkStream.
std::unique_ptr<TNetworkStreamSource> CreateNetworkStream(const QString& AEntry, int AStreamID, HWND ANotifyWnd,
                                                          int ABuffer, int ATimeout);

// ---- Parts of the algorithm, for the connect thread and tests ----

// The entry's URL (before the last blank) and whether it names a podcast
// (the word before the last is "podcast", or the URL ends with ".xml").
QString NetworkStreamUrl(const QString& AEntry);
bool IsPodcastStream(const QString& AEntry);

// Blocks: downloads the feed (ATimeoutMs to connect and between bytes,
// twice that for the whole download, at most 20 MiB) and gives the enclosure
// of its newest item by pubDate. AURL may end with " podcast". Download
// errors give an empty result, with *AError ERROR_TIMEOUT or ERROR_FILEOPEN
// (0 when the feed was read).
constexpr int kPodcastFeedTimeoutMs = 15000;
QString ResolvePodcast(const QString& AURL, QString& AFeedTitle, QString& AEpisodeTitle, int* AError = nullptr,
                       int ATimeoutMs = kPodcastFeedTimeoutMs);
// The title of a Shoutcast metadata block; AFound false without
// "StreamTitle=". UTF-8 when valid, else the ANSI code page.
QString IcyStreamTitle(const QByteArray& AMeta, bool& AFound);
// Where a Shoutcast v2 server keeps the cover of the current song; empty
// for addresses that have none.
QString CoverArtUrl(const QString& AEntry);
