#pragma once

// Parsers of what an internet stream carries beside its audio: Shoutcast
// metadata blocks between the audio bytes (icy-metaint), Vorbis comments in
// the header packets of Ogg streams, and the playlists (.pls, .m3u) that a
// station's address often names instead of the stream. All of them take
// outside bytes piece by piece and hold a bounded amount.
//
// Threads: an object is used by one thread at a time.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace svaudio::detail {

// Splits a Shoutcast/Icecast body into audio and metadata: MetaInt audio
// bytes, one length byte L, L x 16 bytes of metadata, and again.
class TIcyReader {
public:
    using TAudio = std::function<void(const char* Data, size_t Size)>;
    // A metadata block with content ("StreamTitle='...';"), trailing NULs
    // removed. Empty blocks (no change) are not reported.
    using TMeta = std::function<void(const QByteArray& Meta)>;

    // MetaInt 0: the body is all audio.
    TIcyReader(qint64 MetaInt, TAudio Audio, TMeta Meta);
    void Feed(const char* Data, size_t Size);

    // icy-metaint values outside this range are not trusted: the body is
    // then taken as audio.
    static constexpr qint64 kMaxMetaInt = 16 * 1024 * 1024;

private:
    qint64 FMetaInt;
    qint64 FLeft;      // audio bytes before the next length byte
    int FMetaLeft = -1; // metadata bytes still to come; -1 when in audio
    QByteArray FMeta;
    TAudio FAudio;
    TMeta FOnMeta;
};

// Follows the Ogg pages of a stream and reports the comments of each
// logical stream's comment header (Vorbis, Opus, FLAC), so a chained stream
// reports each new song. A song's comments are reported with its first page
// of audio (or with the next song's start when it has none), whose offset
// in the stream AudioAt gives: where the song is heard. Bytes before the
// first page and broken pages are skipped (it finds the next "OggS").
class TOggCommentReader {
public:
    // The comments as "KEY=value" (UTF-8), in the order of the packet.
    using TComments = std::function<void(const QList<QByteArray>& Comments)>;
    explicit TOggCommentReader(TComments OnComments);
    void Feed(const char* Data, size_t Size);
    // During the report: the offset (in the bytes fed) of the first byte of
    // the reported song's audio.
    qint64 AudioAt() const { return FAudioAt; }

    // A comment packet larger than this (a picture in it) is skipped.
    static constexpr qsizetype kMaxPacket = 1024 * 1024;
    static constexpr int kMaxComments = 4096;

private:
    void Page(const quint8* P, qsizetype Size);
    void Packet();
    void Report(qint64 At);

    TComments FOnComments;
    QByteArray FBuf;       // bytes of a page not complete yet
    qint64 FBufAt = 0;     // the offset of FBuf's first byte in the bytes fed
    qint64 FPageAt = 0;    // the offset of the page being read
    qint64 FAudioAt = 0;
    QList<QByteArray> FPending; // comments found, waiting for their audio
    bool FHavePending = false;
    quint32 FSerial = 0;
    bool FInStream = false;
    int FPacketNo = 0;     // packets of the current logical stream so far
    bool FFlac = false;
    QByteArray FPacket;
    bool FPacketTooLarge = false;
};

// The comments of one comment packet body (after its signature): vendor
// length, vendor, count, then length-prefixed comments. False when the
// packet is broken (nothing is returned then).
bool ParseVorbisComments(const quint8* P, qsizetype Size, QList<QByteArray>& Out);

// The stream addresses of a playlist: "FileN=" lines of a .pls, or the
// address lines of an .m3u, in order; only http and https addresses.
// Relative entries are resolved against Base.
QStringList ParseStreamPlaylist(const QByteArray& Body, const QString& Base);
// Whether a reply is a playlist rather than audio, by its content type or
// the address's extension.
bool IsStreamPlaylist(const QByteArray& ContentType, const QString& Url);

} // namespace svaudio::detail
