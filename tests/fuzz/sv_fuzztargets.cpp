#include "tests/fuzz/sv_fuzztargets.h"

#include "Common/com_baseini.h"
#include "Common/com_settingsfile.h"
#include "Common/com_systemini.h"
#include "Common/audio/audio_podcast.h"
#include "Common/database/sv_m3u.h"
#include "Common/sv_playliststate.h"
#include "Utils/nv_inifile.h"
#include "platform/audiolib/sv_netmeta.h"
#include "platform/winmsg/sv_winframe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken invariant is a finding like a crash.
#define SV_FUZZ_CHECK(cond)                                                                                  \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace svfuzz {

namespace {

QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

template <class T>
QByteArray ReadAndWriteAgain(const QByteArray& text, bool* accepted)
{
    T again;
    *accepted = true;
    try {
        TextToComponent(&again, text);
    } catch (const Exception&) {
        *accepted = false;
    }
    return ComponentToText(&again);
}

// What the writer writes, the reader takes; written again it is stable. (Not
// always the same text at once: a double below the 18 decimals of the format
// is written as 0.000... and, read back as 0, not written the next time.)
template <class T>
void CheckTextRoundTrip(const T& applied)
{
    const QByteArray text = ComponentToText(&applied);
    bool accepted = false;
    const QByteArray once = ReadAndWriteAgain<T>(text, &accepted);
    SV_FUZZ_CHECK(accepted);
    const QByteArray twice = ReadAndWriteAgain<T>(once, &accepted);
    SV_FUZZ_CHECK(accepted);
    if (once != twice)
        std::fprintf(stderr, "read and written once:\n%s\nand twice:\n%s\n", once.constData(), twice.constData());
    SV_FUZZ_CHECK(once == twice);
}

void SettingsText(const uint8_t* data, size_t size)
{
    const QByteArray text = Bytes(data, size);
    {
        TBaseIni ini;
        try {
            TextToComponent(&ini, text);
            CheckTextRoundTrip(ini);
        } catch (const EParserError&) {
        }
    }
    {
        TSystemIni sys; // holds a secret, so no round trip of the text
        try {
            TextToComponent(&sys, text);
            (void)ComponentToText(&sys);
        } catch (const Exception&) {
        }
    }
}

void SettingsBinary(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Bytes(data, size);
    {
        TPlaylistState state;
        try {
            BinaryToComponent(&state, bytes);
            CheckTextRoundTrip(state);
        } catch (const EParserError&) {
        } catch (const EStreamError&) {
        }
    }
    {
        TBaseIni ini;
        try {
            BinaryToComponent(&ini, bytes);
            CheckTextRoundTrip(ini);
        } catch (const EParserError&) {
        } catch (const EStreamError&) {
        }
    }
}

// The player's state file as a playlist restore reads it: never more items
// than its playlist has entries.
void PlaylistState(const uint8_t* data, size_t size)
{
    constexpr qsizetype kEntries = 64;
    TPlaylistState state;
    try {
        ReadPlaylistState(&state, Bytes(data, size), kEntries);
    } catch (const EParserError&) {
        SV_FUZZ_CHECK(state.C()->Count() == 0);
        return;
    } catch (const EStreamError&) {
        SV_FUZZ_CHECK(state.C()->Count() == 0);
        return;
    }
    SV_FUZZ_CHECK(state.C()->Count() <= kEntries);
}

void Ini(const uint8_t* data, size_t size)
{
    TNvMemIniFile ini;
    ini.SetText(TMemIniFile::DecodeText(Bytes(data, size)));
    const QString text = ini.Text();
    for (const QString& section : ini.ReadSections()) {
        for (const QString& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, QString());
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadFloat(section, key, 0);
        }
        (void)ini.ReadSectionValues(section);
    }
    // A file read and written back unchanged keeps its text.
    TMemIniFile again;
    again.SetText(text);
    SV_FUZZ_CHECK(again.Text() == text);

    // An edit of a read file changes that key only.
    const QStringList sections = ini.ReadSections();
    const QString section = sections.isEmpty() ? QStringLiteral("S") : sections.first();
    const QString value = QString::fromUtf8(Bytes(data, size).left(40));
    ini.WriteString(section, QStringLiteral("FuzzKey"), value);
    TNvMemIniFile edited;
    edited.SetText(ini.Text());
    SV_FUZZ_CHECK(edited.ReadString(section, QStringLiteral("FuzzKey"), QStringLiteral("<none>"))
                  == ini.ReadString(section, QStringLiteral("FuzzKey"), QStringLiteral("<none>")));
}

void M3u(const uint8_t* data, size_t size)
{
    // In memory where there is a tmpfs: one file write per input.
    static QTemporaryDir dir(
        QDir(QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : QDir::tempPath())
            .filePath(QStringLiteral("sv_fuzz_m3u_XXXXXX")));
    const QByteArray bytes = Bytes(data, size);
    const bool utf8 = size > 0 && (data[0] & 1);
    const QString file = dir.filePath(utf8 ? QStringLiteral("list.m3u8") : QStringLiteral("list.m3u"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        f.write(bytes);
    }
    TPlaylistEntryArr entries;
    SV_FUZZ_CHECK(LoadM3UPlaylistFile(file, entries) == kTextFileOK);
    (void)GetM3UDuration(file);
    TPlaylistEntryArr fromText;
    SV_FUZZ_CHECK(LoadM3UPlaylist(QString::fromUtf8(bytes), fromText, true) == kTextFileOK);
}

// The first byte chooses how the rest arrives: in pieces of 1 to 256 bytes.
void WinFrame(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const size_t piece = size_t(data[0]) + 1;
    ++data;
    --size;
    svwire::TFrameReader messages;
    svwire::TFrameReader replies(svwire::ReplySize, svwire::ReplySize);
    for (svwire::TFrameReader* reader : {&messages, &replies}) {
        qsizetype received = 0;
        for (size_t at = 0; at < size;) {
            const size_t n = std::min(piece, size - at);
            qsizetype used = 0;
            const auto r = reader->Feed(reinterpret_cast<const char*>(data + at), qsizetype(n), &used);
            SV_FUZZ_CHECK(used >= 0 && size_t(used) <= n);
            at += size_t(used);
            received += used;
            // Never more memory than the bytes that came, beyond allocation slack.
            SV_FUZZ_CHECK(reader->Held() <= 2 * received + 64);
            SV_FUZZ_CHECK(reader->Held() <= qsizetype(reader->Announced()) + 64);
            if (r == svwire::TFrameReader::Broken)
                break;
            if (r != svwire::TFrameReader::Frame)
                continue;
            received = 0;
            const QByteArray body = reader->TakeFrame();
            // What decodes, encodes to a frame that decodes to the same.
            svwire::TWireMessage m, m2;
            if (svwire::DecodeMessage(body, &m)) {
                SV_FUZZ_CHECK(svwire::DecodeMessage(svwire::EncodeMessage(m).mid(4), &m2));
                SV_FUZZ_CHECK(m.Kind == m2.Kind && m.Id == m2.Id && m.Target == m2.Target && m.Msg == m2.Msg
                              && m.WParam == m2.WParam && m.LParam == m2.LParam && m.HasPacket == m2.HasPacket
                              && m.PacketKind == m2.PacketKind && m.Packet == m2.Packet);
            }
            svwire::TWireReply r1, r2;
            if (svwire::DecodeReply(body, &r1)) {
                SV_FUZZ_CHECK(svwire::DecodeReply(svwire::EncodeReply(r1).mid(4), &r2));
                SV_FUZZ_CHECK(r1.Id == r2.Id && r1.Ok == r2.Ok && r1.Result == r2.Result);
            }
        }
    }
}

// An internet stream's body: the first byte picks the metadata interval,
// the second the piece size; the rest goes through the Shoutcast reader,
// the Ogg comment reader and the playlist parser.
void StreamMeta(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const qint64 metaInt = qint64(data[0]) * 7 + 1;
    const size_t piece = size_t(data[1]) + 1;
    data += 2;
    size -= 2;
    qint64 audio = 0, meta = 0;
    svaudio::detail::TIcyReader icy(
        metaInt, [&](const char*, size_t n) { audio += qint64(n); },
        [&](const QByteArray& m) {
            SV_FUZZ_CHECK(m.size() <= 255 * 16 && !m.contains('\0'));
            meta += m.size();
        });
    qint64 comments = 0;
    svaudio::detail::TOggCommentReader ogg([&](const QList<QByteArray>& c) {
        SV_FUZZ_CHECK(c.size() <= svaudio::detail::TOggCommentReader::kMaxComments);
        comments += c.size();
    });
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        icy.Feed(reinterpret_cast<const char*>(data + at), n);
        ogg.Feed(reinterpret_cast<const char*>(data + at), n);
    }
    SV_FUZZ_CHECK(audio + meta <= qint64(size));
    const QStringList urls =
        svaudio::detail::ParseStreamPlaylist(Bytes(data, size), QStringLiteral("http://radio.example/x.pls"));
    SV_FUZZ_CHECK(urls.size() <= 64);
    for (const QString& u : urls)
        SV_FUZZ_CHECK(u.startsWith(QLatin1String("http://")) || u.startsWith(QLatin1String("https://")));
}

void Podcast(const uint8_t* data, size_t size)
{
    QString feed, episode;
    const QString url = ParsePodcastFeed(Bytes(data, size), feed, episode);
    SV_FUZZ_CHECK(url.size() <= qsizetype(size));
}

} // namespace

const std::vector<TFuzzTarget>& Targets()
{
    static const std::vector<TFuzzTarget> targets = {
        {"settings_text", &SettingsText}, {"settings_binary", &SettingsBinary}, {"ini", &Ini},
        {"m3u", &M3u},                    {"winframe", &WinFrame},           {"stream_meta", &StreamMeta},
        {"podcast", &Podcast},            {"playlist_state", &PlaylistState},
    };
    return targets;
}

TFuzzFunction FindTarget(const char* name)
{
    for (const TFuzzTarget& t : Targets()) {
        if (std::strcmp(t.Name, name) == 0)
            return t.Run;
    }
    return nullptr;
}

} // namespace svfuzz
