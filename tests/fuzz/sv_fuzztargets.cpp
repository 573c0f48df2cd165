#include "tests/fuzz/sv_fuzztargets.h"

#include "Common/com_baseini.h"
#include "Common/com_settingsfile.h"
#include "Common/com_systemini.h"
#include "Common/audio/audio_podcast.h"
#include "Common/database/sv_apetag.h"
#include "Common/database/sv_m3u.h"
#include "Common/sv_playliststate.h"
#include "Utils/nv_inifile.h"
#include "platform/audiolib/sv_midifile.h"
#include "platform/audiolib/sv_netmeta.h"
#include "platform/fs/sv_safereplace.h"
#include "platform/winmsg/sv_winframe.h"
#include "spotrela/core/ad_exportfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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

// A folder for the targets that work on files: in memory where there is a
// tmpfs, so each input costs no disk write.
QString ScratchFolder()
{
    static QTemporaryDir dir(
        QDir(QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : QDir::tempPath())
            .filePath(QStringLiteral("sv_fuzz_XXXXXX")));
    return dir.path();
}

bool PutFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

QByteArray FileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    const QByteArray bytes = Bytes(data, size);
    const bool utf8 = size > 0 && (data[0] & 1);
    const QString file = QDir(ScratchFolder()).filePath(utf8 ? QStringLiteral("list.m3u8") : QStringLiteral("list.m3u"));
    if (!PutFile(file, bytes))
        return;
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

// The end of an audio file as the APE reader finds it: it reads within its
// limits, and what it read, written back, reads again the same, with the
// bytes in front of the tag untouched.
void ApeTag(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Bytes(data, size);
    const QString file = QDir(ScratchFolder()).filePath(QStringLiteral("track.ape"));
    if (!PutFile(file, bytes))
        return;
    TAPETag tag;
    SV_FUZZ_CHECK(tag.ReadFromFile(file));
    SV_FUZZ_CHECK(tag.Fields().size() < TAPETag::kMaxItems);
    qint64 items = 0;
    for (const TField& f : tag.Fields()) {
        SV_FUZZ_CHECK(f.Value.size() <= TAPETag::kMaxValueSize);
        SV_FUZZ_CHECK(!f.Name.contains('\0'));
        items += f.Name.size() + f.Value.size() + 9;
    }
    (void)tag.SeekField(QStringLiteral("Title"));
    (void)tag.SeekFieldD(QStringLiteral("BPM"));
    if (!tag.WriteToFile(file)) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(tag.LastError()));
        SV_FUZZ_CHECK(false);
    }
    // The file is what it was up to the old tag, then the new tag, then the
    // ID3v1 record when the reader took the end for one.
    const QByteArray written = FileBytes(file);
    bool prefixKept = false;
    for (const qsizetype id3 : {0, 128}) {
        const qsizetype kept = written.size() - (items + 64 + id3);
        prefixKept = prefixKept || (kept >= 0 && kept <= bytes.size() && written.left(kept) == bytes.left(kept) &&
                                    (id3 == 0 || (bytes.size() > 128 && written.endsWith(bytes.right(128)))));
    }
    SV_FUZZ_CHECK(prefixKept);
    TAPETag again;
    SV_FUZZ_CHECK(again.ReadFromFile(file) && again.Exists());
    SV_FUZZ_CHECK(again.Fields().size() == tag.Fields().size());
    for (qsizetype i = 0; i < tag.Fields().size(); ++i) {
        const TField& a = tag.Fields()[i];
        const TField& b = again.Fields()[i];
        SV_FUZZ_CHECK(a.Name == b.Name && a.Value == b.Value && a.Flags == b.Flags);
    }
}

// Records of tail rewrites. Any bytes, as they are and sealed (so that the
// parser's fields are reached), parse into a record that lies within them or
// are refused. Then a record made for a file is replayed over a later state
// of that file: the replay leaves that state as it is or puts the record's
// tail in place, and always does the latter for the old file and for the
// finished rewrite.
void TailRecord(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::string& r : {raw, SealTailRewriteRecord(raw)}) {
        TTailRewriteRecord rec;
        if (!ParseTailRewriteRecord(r, &rec))
            continue;
        SV_FUZZ_CHECK(rec.Pos >= 0 && rec.OldEnd >= rec.Pos && rec.Guard.size() <= size_t(rec.Pos));
        SV_FUZZ_CHECK(rec.Tail.data() >= r.data() && rec.Tail.data() + rec.Tail.size() <= r.data() + r.size());
    }
    if (size < 8)
        return;
    // Bytes 0-1: where the tail goes; 2-3: the new tail's length; 4: what
    // the file holds at the replay; the rest: the old file, then the tail,
    // then (for the last kind) the later file.
    const QByteArray rest = Bytes(data + 8, size - 8);
    const qsizetype pos = qMin<qsizetype>((data[0] | data[1] << 8), rest.size());
    const qsizetype tailLen = qMin<qsizetype>((data[2] | data[3] << 8), rest.size() - pos);
    const QByteArray old = rest.left(pos + qsizetype(data[5]) * 37 % (rest.size() - pos + 1));
    const QByteArray tail = rest.mid(pos, tailLen);
    const int kind = data[4] % 5;
    QByteArray later;
    switch (kind) {
    case 0: later = old; break;                          // untouched
    case 1: later = old.left(pos) + tail; break;         // finished, the record not yet gone
    case 2:                                              // torn page by page
        later = old.left(pos);
        for (qsizetype at = pos; at < qMax(old.size(), pos + tail.size()); ++at) {
            const bool fromNew = (data[6] >> ((at / 4096) % 8)) & 1;
            if (fromNew && at < pos + tail.size())
                later.append(tail[at - pos]);
            else if (at < old.size())
                later.append(old[at]);
            else
                break;
        }
        break;
    case 3: later = old.left(pos) + rest.mid(pos + tailLen); break; // another writer's tag
    default: later = rest.mid(pos + tailLen); break;                 // anything
    }
    const QString file = QDir(ScratchFolder()).filePath(QStringLiteral("tail.mp3"));
    const std::string path = QFile::encodeName(file).toStdString();
    if (!PutFile(file, old))
        return;
    std::string record;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        SV_FUZZ_CHECK(fd >= 0 && MakeTailRewriteRecord(fd, off_t(pos), tail.toStdString(), &record));
        ::close(fd);
    }
    TTailRewriteRecord parsed;
    SV_FUZZ_CHECK(ParseTailRewriteRecord(record, &parsed) && parsed.Tail == tail.toStdString());
    const QString recordFile = QString::fromStdString(TailRewriteRecordPath(path));
    SV_FUZZ_CHECK(PutFile(recordFile, QByteArray::fromStdString(record)));
    SV_FUZZ_CHECK(PutFile(file, later)); // in place: the same file
    CompleteTailRewrite(path);
    const QByteArray now = FileBytes(file);
    const QByteArray replayed = later.left(pos) + tail;
    SV_FUZZ_CHECK(now == later || now == replayed);
    if (kind <= 2)
        SV_FUZZ_CHECK(now == replayed);
    SV_FUZZ_CHECK(!QFile::exists(recordFile));
}

// Spotrela's publish records: what parses names an absolute work folder and
// files inside it, and is written again to the same record.
void PublishRecord(const uint8_t* data, size_t size)
{
    TPublishRecord r;
    if (!ParsePublishRecord(Bytes(data, size), &r))
        return;
    SV_FUZZ_CHECK(r.WorkFolder.startsWith(QLatin1Char('/')) && r.WorkFolder.endsWith(QLatin1Char('/')));
    const QString work = QDir::cleanPath(r.WorkFolder);
    SV_FUZZ_CHECK(work + QLatin1Char('/') == r.WorkFolder || work == QLatin1String("/"));
    for (const QString& f : r.Files) {
        const QString inside = QDir::cleanPath(r.WorkFolder + f);
        SV_FUZZ_CHECK(inside.startsWith(r.WorkFolder) && inside.size() > r.WorkFolder.size());
    }
    TPublishRecord again;
    SV_FUZZ_CHECK(ParsePublishRecord(PublishRecordText(r), &again));
    SV_FUZZ_CHECK(again.WorkFolder == r.WorkFolder && again.Files == r.Files &&
                  again.Notice.Notify == r.Notice.Notify && again.Notice.Clear == r.Notice.Clear);
}

// .pls playlists of internet radio, as they come and as the body of a reply
// that is known to be one: at most 64 addresses, every one a valid http or
// https address with a host.
void Pls(const uint8_t* data, size_t size)
{
    const QByteArray body = Bytes(data, size);
    for (const QByteArray& text : {body, QByteArray("[playlist]\n") + body}) {
        const QStringList urls =
            svaudio::detail::ParseStreamPlaylist(text, QStringLiteral("https://radio.example/live/x.pls"));
        SV_FUZZ_CHECK(urls.size() <= 64);
        for (const QString& u : urls) {
            const QUrl url(u, QUrl::StrictMode);
            SV_FUZZ_CHECK(url.isValid() && !url.host().isEmpty());
            SV_FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        }
    }
}

// A MIDI file's timeline: read in time proportional to its size, a finite
// length, and ticks and seconds that map onto each other in order.
void Midi(const uint8_t* data, size_t size)
{
    svaudio::detail::TMidiTimeline t;
    if (!t.Read(Bytes(data, size)))
        return;
    SV_FUZZ_CHECK(t.Events() <= qint64(size));
    SV_FUZZ_CHECK(t.EndTick() >= 0 && t.EndTick() <= qint64(size) * 0x0FFFFFFF);
    const double end = t.EndSeconds();
    SV_FUZZ_CHECK(std::isfinite(end) && end >= 0);
    double before = 0;
    for (int i = 0; i <= 8; ++i) {
        const qint64 tick = t.EndTick() / 8 * i;
        const double at = t.SecondsAt(tick);
        SV_FUZZ_CHECK(at >= before && at <= end);
        before = at;
        // The tick at a tick's time is that tick (or one that starts at the same moment).
        const qint64 back = t.TickAt(at);
        SV_FUZZ_CHECK(back <= tick + 1 && t.SecondsAt(back) <= at + 1e-6 * std::max(1.0, at));
    }
    // Quiet stretches: in order, apart, long enough and few.
    const auto quiet = t.QuietStretches(Bytes(data, size), 5.0, 3600.0);
    SV_FUZZ_CHECK(quiet.size() <= 3600 / 5 + 1);
    for (size_t i = 0; i < quiet.size(); ++i) {
        SV_FUZZ_CHECK(quiet[i].To - quiet[i].From >= 5.0 && quiet[i].From < 3600.0);
        SV_FUZZ_CHECK(i == 0 || quiet[i].From >= quiet[i - 1].To);
    }
    SV_FUZZ_CHECK(t.NotesHeldAt(Bytes(data, size), t.EndTick() / 2).size() <= 16 * 128);
    // The tracks merged into one: the same timeline, in one track.
    const QByteArray merged = t.MergedTracks(Bytes(data, size));
    svaudio::detail::TMidiTimeline m;
    SV_FUZZ_CHECK(m.Read(merged));
    SV_FUZZ_CHECK(m.EndTick() == t.EndTick());
    SV_FUZZ_CHECK(std::abs(m.EndSeconds() - end) <= 1e-6 * std::max(1.0, end));
}

} // namespace

const std::vector<TFuzzTarget>& Targets()
{
    static const std::vector<TFuzzTarget> targets = {
        {"settings_text", &SettingsText}, {"settings_binary", &SettingsBinary}, {"ini", &Ini},
        {"m3u", &M3u},                    {"winframe", &WinFrame},           {"stream_meta", &StreamMeta},
        {"podcast", &Podcast},            {"playlist_state", &PlaylistState}, {"ape_tag", &ApeTag},
        {"tail_record", &TailRecord},     {"publish_record", &PublishRecord},  {"pls", &Pls},
        {"midi", &Midi},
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
