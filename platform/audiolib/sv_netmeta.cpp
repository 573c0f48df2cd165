/*
 * Takes titles and addresses out of network radio data. One reader splits Shoutcast metadata from
 * the audio around it, another watches Ogg pages for comment packets, and two functions recognise
 * a playlist and list its stream addresses. Both readers accept pieces cut anywhere and carry
 * their state from one Feed to the next, so the pieces must come in stream order. Ogg comments are
 * held back until the song's first audio page, or the start of the next stream, gives their
 * position.
 */
#include "platform/audiolib/sv_netmeta.h"

#include <QUrl>

#include <algorithm>
#include <cstring>

namespace svaudio::detail {

namespace {

// Little-endian, put together byte by byte, so P needs no alignment; four bytes must be there.
quint32 Le32(const quint8* P)
{
    return quint32(P[0]) | (quint32(P[1]) << 8) | (quint32(P[2]) << 16) | (quint32(P[3]) << 24);
}

constexpr qsizetype kOggHeader = 27;
constexpr int kMaxHeaderPackets = 8;

} // namespace

// ---- Shoutcast metadata ----

TIcyReader::TIcyReader(qint64 MetaInt, TAudio Audio, TMeta Meta)
    : FMetaInt(MetaInt > 0 && MetaInt <= kMaxMetaInt ? MetaInt : 0), FLeft(FMetaInt), FAudio(std::move(Audio)),
      FOnMeta(std::move(Meta))
{
}

void TIcyReader::Feed(const char* Data, size_t Size)
{
    // Without a usable interval the stream is taken as audio throughout.
    if (FMetaInt == 0) {
        if (Size)
            FAudio(Data, Size);
        return;
    }
    while (Size > 0) {
        // A negative FMetaLeft means that audio or a length byte comes next; otherwise it counts
        // the metadata bytes still to come. FLeft counts the audio bytes before the next length
        // byte.
        if (FMetaLeft < 0) {
            if (FLeft > 0) {
                const size_t n = size_t(std::min<qint64>(FLeft, qint64(Size)));
                FAudio(Data, n);
                FLeft -= qint64(n);
                Data += n;
                Size -= n;
                continue;
            }
            // The length byte: at most 255 x 16 bytes follow.
            FMetaLeft = int(quint8(*Data)) * 16;
            ++Data;
            --Size;
            FMeta.clear();
            // A length of 0 is a block without metadata: the next audio run starts right after it,
            // and nothing is reported.
            if (FMetaLeft == 0) {
                FMetaLeft = -1;
                FLeft = FMetaInt;
            }
            continue;
        }
        // A block may spread over several calls, so it is gathered in FMeta until its count runs
        // out. A length byte of 3 means 48 bytes.
        const size_t n = std::min<size_t>(size_t(FMetaLeft), Size);
        FMeta.append(Data, qsizetype(n));
        FMetaLeft -= int(n);
        Data += n;
        Size -= n;
        if (FMetaLeft == 0) {
            FMetaLeft = -1;
            FLeft = FMetaInt;
            // Blocks are filled up with zero bytes to a multiple of 16; the text ends at the first
            // one.
            const qsizetype end = FMeta.indexOf('\0');
            if (end >= 0)
                FMeta.truncate(end);
            if (!FMeta.isEmpty())
                FOnMeta(FMeta);
        }
    }
}

// ---- Ogg comments ----

bool ParseVorbisComments(const quint8* P, qsizetype Size, QList<QByteArray>& Out)
{
    // Out stays empty on failure: the comments are gathered aside and handed over only once the
    // whole list has been read.
    Out.clear();
    qsizetype at = 0;
    if (Size < 8)
        return false;
    const quint32 vendor = Le32(P);
    at = 4;
    // The 4 keeps room for the comment count after the vendor text. Each length is compared with
    // the bytes left rather than added to the position first, so a huge value cannot wrap round.
    if (vendor > quint32(Size - at - 4))
        return false;
    at += qsizetype(vendor);
    const quint32 count = Le32(P + at);
    at += 4;
    QList<QByteArray> comments;
    for (quint32 i = 0; i < count; ++i) {
        // A list with more than kMaxComments entries is refused as a whole, not cut short.
        if (i >= quint32(TOggCommentReader::kMaxComments) || Size - at < 4)
            return false;
        const quint32 len = Le32(P + at);
        at += 4;
        if (len > quint32(Size - at))
            return false;
        comments.append(QByteArray(reinterpret_cast<const char*>(P + at), qsizetype(len)));
        at += qsizetype(len);
    }
    Out = std::move(comments);
    return true;
}

TOggCommentReader::TOggCommentReader(TComments OnComments) : FOnComments(std::move(OnComments)) {}

void TOggCommentReader::Feed(const char* Data, size_t Size)
{
    FBuf.append(Data, qsizetype(Size));
    qsizetype at = 0;
    for (;;) {
        const qsizetype sync = FBuf.indexOf("OggS", at);
        if (sync < 0) {
            // Keep the last bytes: a capture pattern may straddle two pieces.
            at = std::max<qsizetype>(at, FBuf.size() - 3);
            break;
        }
        at = sync;
        if (FBuf.size() - at < kOggHeader)
            break;
        const auto* p = reinterpret_cast<const quint8*>(FBuf.constData() + at);
        // The four letters can also turn up by chance inside other data, so the search goes on one
        // byte further.
        if (p[4] != 0) { // not a page of version 0: look further
            ++at;
            continue;
        }
        const int segments = p[26];
        if (FBuf.size() - at < kOggHeader + segments)
            break;
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += p[kOggHeader + i];
        const qsizetype pageSize = kOggHeader + segments + body;
        // Wait for the rest of the page. At most 255 segments of 255 bytes follow the header, so a
        // page needs no more than 27 + 255 + 65025 = 65307 bytes.
        if (FBuf.size() - at < pageSize)
            break;
        // FBufAt is the stream position of the buffer's first byte, so this is the page's position
        // in the whole stream. It must be set before Page, which reports it.
        FPageAt = FBufAt + at;
        Page(p, pageSize);
        at += pageSize;
    }
    FBuf.remove(0, at);
    FBufAt += at;
}

void TOggCommentReader::Report(qint64 At)
{
    if (!FHavePending)
        return;
    // The pending state is cleared and FAudioAt set before the callback runs, so the callback
    // meets the new state.
    FHavePending = false;
    FAudioAt = At;
    const QList<QByteArray> comments = std::move(FPending);
    FPending.clear();
    FOnComments(comments);
}

void TOggCommentReader::Page(const quint8* P, qsizetype Size)
{
    Q_UNUSED(Size);
    const quint8 type = P[5];
    const quint32 serial = Le32(P + 14);
    if (type & 0x02) { // the first page of a logical stream: a new song in a chained stream
        Report(FPageAt);  // the last one had no audio: heard from here on, if at all
        FSerial = serial;
        FInStream = true;
        FPacketNo = 0;
        FFlac = false;
        FPacket.clear();
        FPacketTooLarge = false;
    }
    // Pages of other logical streams mixed into this one are passed over.
    if (!FInStream || serial != FSerial)
        return;
    // Header pages have granule position 0; the first page with another
    // one carries the song's first audio.
    if (FHavePending && std::memcmp(P + 6, "\0\0\0\0\0\0\0\0", 8) != 0) {
        Report(FPageAt);
        return;
    }
    if (FPacketNo >= kMaxHeaderPackets)
        return;
    // An unfinished packet from an earlier page has no continuation here and is dropped.
    if (!(type & 0x01)) { // no continued packet on this page
        FPacket.clear();
        FPacketTooLarge = false;
    }
    const int segments = P[26];
    const quint8* data = P + kOggHeader + segments;
    for (int i = 0; i < segments && FPacketNo < kMaxHeaderPackets; ++i) {
        // A segment of 255 bytes means that the packet goes on. A packet of 600 bytes is 255, 255,
        // 90; one of 510 is 255, 255, 0.
        const int len = P[kOggHeader + i];
        if (!FPacketTooLarge) {
            if (FPacket.size() + len > kMaxPacket) {
                // The rest of an oversized packet is skipped, but it still counts in FPacketNo, so
                // later packets keep their numbers.
                FPacketTooLarge = true;
                FPacket.clear();
            } else {
                FPacket.append(reinterpret_cast<const char*>(data), len);
            }
        }
        data += len;
        if (len < 255) { // the packet ends here
            if (!FPacketTooLarge)
                Packet();
            FPacket.clear();
            FPacketTooLarge = false;
            ++FPacketNo;
        }
    }
}

void TOggCommentReader::Packet()
{
    const auto* p = reinterpret_cast<const quint8*>(FPacket.constData());
    const qsizetype n = FPacket.size();
    if (FPacketNo == 0) {
        // Remembered because a FLAC comment block is known by a single type byte, which proves
        // nothing in other streams.
        FFlac = n >= 5 && std::memcmp(p, "\x7F" "FLAC", 5) == 0;
        return;
    }
    QList<QByteArray> comments;
    bool found = false;
    if (n >= 7 && std::memcmp(p, "\x03vorbis", 7) == 0)
        found = ParseVorbisComments(p + 7, n - 7, comments);
    else if (n >= 8 && std::memcmp(p, "OpusTags", 8) == 0)
        found = ParseVorbisComments(p + 8, n - 8, comments);
    else if (FFlac && n >= 4 && (p[0] & 0x7F) == 4) // a FLAC metadata block of type VORBIS_COMMENT
        found = ParseVorbisComments(p + 4, n - 4, comments);
    if (found) {
        // Kept until Report. A later comment packet among the same headers replaces it.
        FPending = std::move(comments);
        FHavePending = true;
    }
}

// ---- Playlists ----

QStringList ParseStreamPlaylist(const QByteArray& Body, const QString& Base)
{
    constexpr int kMaxEntries = 64;
    QStringList out;
    const QUrl base(Base);
    // Playlists saved by Windows editors often start with a UTF-8 byte-order mark.
    const QByteArray text = Body.startsWith("\xEF\xBB\xBF") ? Body.mid(3) : Body;
    const bool pls = text.trimmed().left(10).toLower() == "[playlist]";
    for (const QByteArray& raw : text.split('\n')) {
        if (out.size() >= kMaxEntries)
            break;
        QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Text only: a line with control bytes or broken UTF-8 is no address.
        if (!QByteArrayView(line).isValidUtf8() || std::any_of(line.cbegin(), line.cend(), [](char c) { return quint8(c) < 0x20; }))
            continue;
        if (pls) {
            const qsizetype eq = line.indexOf('=');
            // At least one character must stand between "file" and the equals sign: File1=... has
            // it at 5 and passes, File=... has it at 4 and is skipped.
            if (eq <= 4 || !line.left(4).toLower().startsWith("file"))
                continue;
            line = line.mid(eq + 1).trimmed();
        } else if (line.startsWith('#')) {
            continue;
        }
        // A relative entry is completed from Base; an absolute one stays as it is. Only http and
        // https addresses with a host are kept.
        const QUrl url = base.resolved(QUrl(QString::fromUtf8(line), QUrl::StrictMode));
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
            !url.host().isEmpty())
            out.append(url.toString(QUrl::FullyEncoded));
    }
    return out;
}

bool IsStreamPlaylist(const QByteArray& ContentType, const QString& Url)
{
    // Parameters after a semicolon, such as a charset, do not take part in the comparison.
    const QByteArray type = ContentType.split(';').value(0).trimmed().toLower();
    static const char* const kPlaylistTypes[] = {"audio/x-scpls", "audio/scpls", "application/pls+xml",
                                                 "audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl"};
    for (const char* t : kPlaylistTypes)
        if (type == t)
            return true;
    // A type that says audio outweighs the name; the ending of the path decides only for the other
    // types. A query after the path is not looked at.
    if (type.startsWith("audio/") || type == "application/ogg")
        return false;
    const QString path = QUrl(Url).path().toLower();
    return path.endsWith(QLatin1String(".pls")) || path.endsWith(QLatin1String(".m3u"));
}

} // namespace svaudio::detail
