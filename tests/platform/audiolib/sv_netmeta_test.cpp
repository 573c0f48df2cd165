// The parsers of what internet streams carry: Shoutcast metadata between
// the audio, Ogg comments of chained streams, station playlists.

#include "platform/audiolib/sv_netmeta.h"
#include "tests/support/sv_streamfixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>

using namespace svaudio::detail;
using namespace svtest;

// Feeds one body in pieces of several sizes, so that audio, length bytes and metadata are cut at
// different places; the result must not depend on where.
TEST(IcyReader, SplitsAudioAndMetadataWhateverThePieceSize)
{
    QByteArray audio;
    for (int i = 0; i < 5000; ++i)
        audio += char(i * 7);
    // The other blocks have empty metadata, which the reader must skip without reporting it.
    const auto meta = [](int n) { return n % 3 == 1 ? StreamTitleMeta("T" + QString::number(n)) : QByteArray(); };
    const QByteArray body = IcyBody(audio, 700, meta);
    // 1 and 5 cut inside the metadata, 699 to 701 fall just before, on and after the interval, and
    // 4096 spans several intervals in one call.
    for (size_t piece : {size_t(1), size_t(5), size_t(699), size_t(700), size_t(701), size_t(4096)}) {
        QByteArray gotAudio;
        QList<QByteArray> gotMeta;
        TIcyReader r(
            700, [&](const char* p, size_t n) { gotAudio.append(p, qsizetype(n)); },
            [&](const QByteArray& m) { gotMeta.append(m); });
        for (qsizetype at = 0; at < body.size(); at += qsizetype(piece))
            r.Feed(body.constData() + at, size_t(std::min<qsizetype>(qsizetype(piece), body.size() - at)));
        EXPECT_EQ(gotAudio, audio) << piece;
        // Blocks 1 and 4 have titles (seven blocks of 700 in 5000 bytes).
        ASSERT_EQ(gotMeta.size(), 2) << piece;
        EXPECT_EQ(gotMeta[0], StreamTitleMeta("T1"));
        EXPECT_EQ(gotMeta[1], StreamTitleMeta("T4"));
    }
    // An interval that is not believable: everything is audio.
    for (qint64 bad : {qint64(0), qint64(-5), TIcyReader::kMaxMetaInt + 1}) {
        // Zero, a negative interval and one past the limit switch the splitting off, so the
        // metadata bytes come through as audio and the whole body is expected back.
        QByteArray gotAudio;
        TIcyReader r(bad, [&](const char* p, size_t n) { gotAudio.append(p, qsizetype(n)); },
                     [](const QByteArray&) { ADD_FAILURE(); });
        r.Feed(body.constData(), size_t(body.size()));
        EXPECT_EQ(gotAudio, body);
    }
}

TEST(OggCommentReader, ReportsEachSongOfAChainedStreamByteByByte)
{
    QTemporaryDir dir;
    const QByteArray a = EncodedTone(dir.path(), "ogg", 440, 1, "One", "Band");
    const QByteArray b = EncodedTone(dir.path(), "ogg", 880, 1, "Two", "Other");
    ASSERT_FALSE(a.isEmpty());
    // Garbage first: a stream joined in the middle finds the next page.
    const QByteArray stream = QByteArray("junk OggS junk") + a + b;
    for (size_t piece : {size_t(1), size_t(100), size_t(65536)}) {
        QList<QList<QByteArray>> got;
        QList<qint64> audioAt;
        // The callback uses r inside r's own initializer. That works because it is called only
        // from Feed, when r is complete.
        TOggCommentReader r([&](const QList<QByteArray>& c) {
            got.append(c);
            audioAt.append(r.AudioAt());
        });
        for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece))
            r.Feed(stream.constData() + at, size_t(std::min<qsizetype>(qsizetype(piece), stream.size() - at)));
        ASSERT_EQ(got.size(), 2) << piece;
        EXPECT_TRUE(got[0].contains("title=One")) << piece;
        EXPECT_TRUE(got[0].contains("artist=Band"));
        EXPECT_TRUE(got[1].contains("title=Two"));
        // Each song's comments come with its first page of audio (the first
        // page of its stream whose granule position is not 0).
        for (int i = 0; i < 2; ++i) {
            // 14 is the length of the junk before the first song.
            const qsizetype songStart = 14 + (i ? a.size() : 0);
            const QByteArray song = i ? b : a;
            qsizetype page = 0;
            // Bytes 6 to 13 of an Ogg page header hold the granule position. Header pages have 0
            // there, so the search steps from page to page until one differs.
            while (std::memcmp(song.constData() + page + 6, "\0\0\0\0\0\0\0\0", 8) == 0)
                page = song.indexOf("OggS", page + 1);
            EXPECT_EQ(audioAt[i], songStart + page) << piece << " song " << i;
        }
    }
}

TEST(OggCommentReader, BrokenCommentPacketsGiveNothing)
{
    // Builds a comment packet: vendor length, vendor text, comment count, then rest. At most 8
    // bytes of vendor text are written, so a huge claimed length needs no huge packet.
    auto packet = [](quint32 vendor, quint32 count, const QByteArray& rest) {
        QByteArray p;
        for (quint32 v : {vendor})
            p += QByteArray(reinterpret_cast<const char*>(&v), 4);
        p += QByteArray(qsizetype(std::min<quint32>(vendor, 8)), 'v');
        p += QByteArray(reinterpret_cast<const char*>(&count), 4);
        return p + rest;
    };
    QList<QByteArray> out;
    // The lengths are little-endian. The size is given because the zero bytes would otherwise end
    // the string after one byte.
    const QByteArray len5("\x05\0\0\0", 4);
    EXPECT_TRUE(ParseVorbisComments(reinterpret_cast<const quint8*>(packet(3, 1, len5 + "A=bcd").constData()),
                                    packet(3, 1, len5 + "A=bcd").size(), out));
    EXPECT_EQ(out, QList<QByteArray>{"A=bcd"});
    struct TCase {
        const char* Why;
        QByteArray Bytes;
    } cases[] = {
        {"vendor longer than the packet", packet(0x7FFFFFFF, 0, {})},
        {"comment longer than the packet", packet(3, 1, QByteArray("\xFF\xFF\xFF\x0F", 4) + "x")},
        {"more comments than bytes", packet(3, 1000000, len5 + "A=bcd")},
        {"too short", QByteArray("\x01\0", 2)},
    };
    // The list still holds the comment of the good packet on entry, so its being empty afterwards
    // shows that a failed parse clears it. The third case begins with a valid comment, and that
    // one must not be kept either.
    for (const TCase& c : cases) {
        EXPECT_FALSE(ParseVorbisComments(reinterpret_cast<const quint8*>(c.Bytes.constData()), c.Bytes.size(), out))
            << c.Why;
        EXPECT_TRUE(out.isEmpty()) << c.Why;
    }
}

TEST(StreamPlaylist, GivesWebAddressesInOrder)
{
    // Relative entries resolve against this address: "/live" replaces the whole path,
    // "relative.mp3" only the last part.
    const QString base = QStringLiteral("http://radio.example:8000/lists/listen.pls");
    struct TCase {
        const char* Body;
        QStringList Want;
    } cases[] = {
        {"[playlist]\r\nNumberOfEntries=3\r\nFile1=http://a.example:8000/\r\nTitle1=A\r\nfile2=/live\r\n"
         "File3=ftp://no.example/x\r\nVersion=2\r\n",
         {"http://a.example:8000/", "http://radio.example:8000/live"}},
        {"#EXTM3U\n#EXTINF:-1,Radio\nhttps://b.example/stream\n\nrelative.mp3\nfile:///etc/passwd\n",
         {"https://b.example/stream", "http://radio.example:8000/lists/relative.mp3"}},
        {"\xEF\xBB\xBF[playlist]\r\nFile1=http://c.example/live\r\n", {"http://c.example/live"}},
        {"\xEF\xBB\xBF#EXTM3U\nhttp://d.example/live\n", {"http://d.example/live"}},
        {"\xEF\xBB\xBFhttp://e.example/live\n", {"http://e.example/live"}},
        {"", {}},
        {"\x89PNG\r\n", {}},
    };
    // The cases also cover keys in lower case, a byte order mark before each kind of list, blank
    // lines, and ftp and file addresses, which are dropped.
    for (const TCase& c : cases)
        EXPECT_EQ(ParseStreamPlaylist(c.Body, base), c.Want) << c.Body;
    QByteArray many;
    for (int i = 0; i < 500; ++i)
        many += "http://x.example/" + QByteArray::number(i) + "\n";
    // The list is cut at 64 entries, however many the playlist has.
    EXPECT_EQ(ParseStreamPlaylist(many, base).size(), 64);

    // The content type decides first and its parameters are ignored. A general type such as
    // text/plain leaves it to the address's extension, in any case of letters, while audio/mpeg
    // outweighs a .pls ending.
    EXPECT_TRUE(IsStreamPlaylist("audio/x-scpls", "http://r.example/a"));
    EXPECT_TRUE(IsStreamPlaylist("audio/x-mpegurl; charset=utf-8", "http://r.example/a"));
    EXPECT_TRUE(IsStreamPlaylist("text/plain", "http://r.example/listen.PLS"));
    EXPECT_FALSE(IsStreamPlaylist("audio/mpeg", "http://r.example/listen.pls"));
    EXPECT_FALSE(IsStreamPlaylist("", "http://r.example/stream"));
}
