/*
 * Checks the tag helper client in three settings: with the real helper on a generated MP3, under
 * the track-information store, and with a fake helper whose replies are chosen through an
 * environment variable. A test keeps its strings and output variables in a record that owns them,
 * calls the client through a thin wrapper, and expects 0 for success or -1 for failure. The helper
 * is a separate process that may be slow to start, so tests retry the first request or pump events
 * until its window is known. The timing tests also wait for one helper to end before starting the
 * next.
 */
#include "Common/database/sv_taghelperclient.h"

#include "Common/database/sv_trackinfo.h"
#include "Utils/nv_messagebox.h"
#include "platform/taghelper/sv_taghelperproto.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <atomic>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

using namespace TagHelperProto;

namespace {

const QString StageDir = QStringLiteral(SONVERO_STAGE_DIR);

QString Str(SvBStr s)
{
    return BStrToString(s);
}

// The caller's side of one read: every output variable and its release.
struct TReadRecord {
    // Null until a read fills them, which lets a test see that a failed read gave no output.
    std::array<SvBStr, 14> Texts{}; // artist .. bpm, picture last
    uintptr_t Year = 0, Track = 0;
    TTaggerData Data{};

    explicit TReadRecord(bool picture)
    {
        Data.need_picture = picture ? -1 : 0;
        // This order fixes the indexes the tests use: 0 artist, 1 album, 2 title, 5 and 6 the
        // replay gains, 9 lyrics, 12 bpm, 13 the picture. Data then points into the record itself,
        // so a record must not be copied or moved.
        SvBStr** fields[] = {&Data.artist,       &Data.album,       &Data.title,     &Data.genre,
                             &Data.comment,      &Data.replaygain_t, &Data.replaygain_a, &Data.publisher,
                             &Data.albumartist,  &Data.lyrics,      &Data.composer,  &Data.copyright,
                             &Data.bpm,          &Data.picture_data};
        for (size_t i = 0; i < Texts.size(); ++i)
            *fields[i] = &Texts[i];
        Data.year = &Year;
        Data.tracknumber = &Track;
    }
    ~TReadRecord()
    {
        for (SvBStr s : Texts)
            SvFreeString(s);
    }
    QString Artist() const { return Str(Texts[0]); }
    QString Title() const { return Str(Texts[2]); }
    QByteArray Picture() const { return BStrToBytes(Texts[13]); }
};

// The caller's side of one write.
struct TWriteRecord {
    std::array<SvBStr, 9> Texts{}; // artist album title genre comment publisher albumartist composer copyright
    uintptr_t Year = 0, Track = 0;
    TTaggerData Data{};

    // A list shorter than nine is allowed: value() gives an empty string past the end, so {"a"}
    // writes the artist a and eight empty texts. As in the read record, Data points into the
    // object, which has to stay where it is.
    TWriteRecord(const QStringList& texts, uintptr_t year, uintptr_t track) : Year(year), Track(track)
    {
        SvBStr** fields[] = {&Data.artist,    &Data.album,       &Data.title,    &Data.genre,    &Data.comment,
                             &Data.publisher, &Data.albumartist, &Data.composer, &Data.copyright};
        for (size_t i = 0; i < Texts.size(); ++i) {
            Texts[i] = StringToBStr(texts.value(int(i)));
            *fields[i] = &Texts[i];
        }
        Data.year = &Year;
        Data.tracknumber = &Track;
    }
    ~TWriteRecord()
    {
        for (SvBStr s : Texts)
            SvFreeString(s);
    }
};

// A file name string for one call.
struct TName {
    // Owns the string for the length of one call; the client gets the raw B, which is freed when
    // the wrapper returns.
    explicit TName(const QString& s) : B(StringToBStr(s)) {}
    ~TName() { SvFreeString(B); }
    SvBStr B;
};

int ReadTags(TTagLibExternal& c, const QString& fn, TReadRecord& r)
{
    TName n(fn);
    return c.ReadTag(n.B, &r.Data);
}

// Returns the client's result and leaves in v the length in milliseconds, the bit rate in kbps,
// the sample rate and the channel count.
int ReadProps(TTagLibExternal& c, const QString& fn, std::array<int32_t, 4>& v)
{
    TName n(fn);
    // A value no test expects, so the zeros after a failure show that the client itself cleared
    // the outputs.
    v = {-9, -9, -9, -9};
    return c.ReadAudioProperties(n.B, &v[0], &v[1], &v[2], &v[3]);
}

int WriteTags(TTagLibExternal& c, const QString& fn, TWriteRecord& w)
{
    TName n(fn);
    return c.WriteTag(n.B, &w.Data);
}

// The first request also starts the helper; on a loaded machine its window
// may only become known by its announcement, so a success may need a retry.
int Eventually(const std::function<int()>& call)
{
    // Returns the first 0, or the last failure after three calls. Use it where success is
    // expected; an expected failure would only be repeated.
    int r = -1;
    for (int i = 0; i < 3 && r != 0; ++i) {
        r = call();
        // The condition is never true, so this pumps events for the full 300 ms, and in that time
        // the helper's announcement can be delivered.
        if (r != 0)
            svtest::PumpEventsUntil([] { return false; }, 300);
    }
    return r;
}

// ---- the real helper over the real tag library ----

class TagHelperClientTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        FMp3 = Path("tone.mp3");
        QProcess ff;
        // Two seconds of stereo at 44100 Hz and 128 kbps: ReadsAudioProperties expects these
        // numbers back.
        ff.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac",
                  "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", FMp3});
        ASSERT_TRUE(ff.waitForFinished(60000));
        ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
        FClient = std::make_unique<TTagLibExternal>(StageDir);
    }
    void TearDown() override
    {
        FClient.reset();
        svtest::TempDirTest::TearDown();
    }

    // Tags as an independent reader sees them.
    QJsonObject Mutagen() const
    {
        QProcess py;
        // Reads the file without the tag library, so an error made the same way in writing and
        // reading does not cancel out. Only the first value of each key is kept, so a field with
        // several values, such as the artist here, need not come back whole.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {"-c",
                  "import sys, json\n"
                  "from mutagen.easyid3 import EasyID3\n"
                  "t = EasyID3(sys.argv[1])\n"
                  "print(json.dumps({k: t[k][0] for k in t.keys()}))\n",
                  FMp3});
        EXPECT_TRUE(py.waitForFinished(60000));
        return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    }

    QString FMp3;
    std::unique_ptr<TTagLibExternal> FClient;
};

TEST_F(TagHelperClientTest, WritesAndReadsTagsThroughTheHelper)
{
    const QString artist = QStringLiteral("Ann\aBob");
    const QString title = QStringLiteral("Grüße 日本");
    TWriteRecord w({artist, "The Album", title, "Jazz", "a comment", "Label", "Various", "Comp Oser", "(c) 2024"},
                   2024, 7);
    ASSERT_EQ(Eventually([&] { return WriteTags(*FClient, FMp3, w); }), 0);

    const QJsonObject m = Mutagen();
    EXPECT_EQ(m.value("album").toString(), "The Album");
    EXPECT_EQ(m.value("title").toString(), title);
    EXPECT_EQ(m.value("composer").toString(), "Comp Oser");
    EXPECT_EQ(m.value("tracknumber").toString(), "7");
    EXPECT_EQ(m.value("date").toString(), "2024");

    for (bool picture : {false, true}) {
        TReadRecord r(picture);
        ASSERT_EQ(ReadTags(*FClient, FMp3, r), 0) << picture;
        EXPECT_EQ(r.Artist(), artist);
        EXPECT_EQ(r.Title(), title);
        EXPECT_EQ(Str(r.Texts[1]), "The Album");
        EXPECT_EQ(Str(r.Texts[3]), "Jazz");
        EXPECT_EQ(Str(r.Texts[4]), "a comment");
        EXPECT_EQ(Str(r.Texts[7]), "Label");
        EXPECT_EQ(Str(r.Texts[8]), "Various");
        EXPECT_EQ(Str(r.Texts[10]), "Comp Oser");
        EXPECT_EQ(Str(r.Texts[11]), "(c) 2024");
        EXPECT_EQ(r.Year, 2024u);
        EXPECT_EQ(r.Track, 7u);
        EXPECT_TRUE(r.Picture().isEmpty()) << "the file has no picture";
    }
}

TEST_F(TagHelperClientTest, ReadsAudioProperties)
{
    std::array<int32_t, 4> v{};
    ASSERT_EQ(Eventually([&] { return ReadProps(*FClient, FMp3, v); }), 0);
    // MP3 encoding pads the sound to whole frames, so the length comes out near 2000 ms and not
    // exactly there.
    EXPECT_NEAR(v[0], 2000, 150);
    EXPECT_NEAR(v[1], 128, 8);
    EXPECT_EQ(v[2], 44100);
    EXPECT_EQ(v[3], 2);
}

TEST_F(TagHelperClientTest, FailuresAreMinusOne)
{
    std::array<int32_t, 4> v{};
    // A success first: with the helper known to run, the failures below come from the requests and
    // not from a slow start.
    ASSERT_EQ(Eventually([&] { return ReadProps(*FClient, FMp3, v); }), 0);
    const QString missing = Path("missing.mp3");
    TReadRecord r(false);
    EXPECT_EQ(ReadTags(*FClient, missing, r), -1);
    EXPECT_EQ(r.Texts[0], nullptr);
    EXPECT_EQ(ReadProps(*FClient, missing, v), -1);
    EXPECT_EQ(v, (std::array<int32_t, 4>{0, 0, 0, 0}));
    TWriteRecord w({"a"}, 0, 0);
    EXPECT_EQ(WriteTags(*FClient, missing, w), -1);
    TName n(FMp3);
    SvBStr pic = BytesToBStr(QByteArray("\x89PNG", 4));
    EXPECT_EQ(FClient->WriteArtwork(n.B, pic), -1);
    SvFreeString(pic);
    FClient->SetCodePage(1250); // accepted, does nothing
    // The helper is still there for the next request.
    EXPECT_EQ(ReadProps(*FClient, FMp3, v), 0);
}

TEST_F(TagHelperClientTest, HelperEndsWithTheClient)
{
    std::array<int32_t, 4> v{};
    ASSERT_EQ(Eventually([&] { return ReadProps(*FClient, FMp3, v); }), 0);
    const qint64 pid = FClient->FHelper->HelperProcessId();
    ASSERT_NE(pid, 0);
    FClient.reset();
    // Signal 0 is not delivered and only asks whether the process exists. It still succeeds for
    // one that has ended but not been reaped, so this also needs the helper to be reaped.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return kill(pid_t(pid), 0) != 0; }, 20000));
}

// A WAV file of about 300 MB whose ID3 chunk sits in front of the audio
// and holds a short title, so that a longer one moves the audio.
void WriteBigWavWithId3InFront(const QString& fn, qint64 audioBytes)
{
    auto u32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    // ID3v2.4 sizes keep 7 bits in each byte, highest first: 200 becomes 00 00 01 48 in hex.
    auto syncsafe = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 3; i >= 0; --i, v >>= 7)
            b[i] = char(v & 0x7F);
        return b;
    };
    // The leading 3 marks the text as UTF-8. With it the text is 6 bytes, the frame 16 with its
    // header, and the whole tag 26, which leaves no room for a title of thousands of letters.
    const QByteArray text = QByteArray("\x03", 1) + "Short";
    const QByteArray frame = QByteArray("TIT2") + syncsafe(quint32(text.size())) + QByteArray(2, '\0') + text;
    QByteArray id3 = QByteArray("ID3\x04\x00\x00", 6) + syncsafe(quint32(frame.size())) + frame;
    // RIFF chunks start at even offsets. The 26 bytes here need no padding; another title length
    // could, and the pad byte then counts in the chunk's size.
    if (id3.size() % 2)
        id3.append('\0');
    QByteArray fmt = u32(16);
    fmt += QByteArray("\x01\x00\x02\x00", 4) + u32(44100) + u32(44100 * 4) + QByteArray("\x04\x00\x10\x00", 4);
    // The order matters: with id3 before data, a tag that grows pushes the audio further back in
    // the file.
    const QByteArray head = QByteArray("WAVE") + "fmt " + fmt + "id3 " + u32(quint32(id3.size())) + id3 + "data" +
                            u32(quint32(audioBytes));
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF" + u32(quint32(head.size() + audioBytes)) + head);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); i += 2)
        block[i] = char(i * 7);  // a quiet pattern, not a hole the file system could skip
    for (qint64 left = audioBytes; left > 0; left -= block.size())
        ASSERT_EQ(f.write(block.constData(), qMin<qint64>(left, block.size())), qMin<qint64>(left, block.size()));
    ASSERT_TRUE(f.flush());
}

// The track-information store in helper mode, with errors shown.
class TagHelperStoreTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        previousSink_ = SetMessageBoxSink(&boxes_);
        SetTagHelperLoaderFactory([] { return std::make_unique<TTagLibExternal>(StageDir); });
        SetTagHelperMode(true);
        // Takes its loader from the factory, so the factory and the mode have to be set before it.
        InitTagLoader();
        TDatabaseParams p;
        p.DBPath = Path("tracks.db");
        p.UsrDir = Path("data/");
        QDir().mkpath(p.UsrDir);
        InitTagEdit(aiSQLite, p);
        SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, /*keep time*/ true));
    }
    void TearDown() override
    {
        DoneTagEdit();
        SetTagEditorParams(TTagEditorParams());
        FreeTagLoader();
        SetTagHelperMode(false);
        SetTagHelperLoaderFactory(nullptr);
        SetMessageBoxSink(previousSink_);
        svtest::TempDirTest::TearDown();
    }
    // Throws if the global loader is not the helper client, so a test cannot pass by way of the
    // in-process library.
    TTagLibExternal& Helper() { return dynamic_cast<TTagLibExternal&>(TagLoader()); }

    svtest::TFakeMessageBoxSink boxes_;
    TMessageBoxSink* previousSink_ = nullptr;
};

// A write through the helper that moves the audio of a large file takes
// seconds: it is waited for, reported as done, and the helper that did it
// goes on serving.
TEST_F(TagHelperStoreTest, AWriteThatMovesTheAudioOfALargeFileIsWaitedForAndDone)
{
    const QString fn = Path("big.wav");
    WriteBigWavWithId3InFront(fn, 300ll << 20);
    const time_t old = 978307200; // 2001-01-01
    // Keeps the access time and sets the modification time well in the past, so that a time not
    // put back is plain to see.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fn).constData(), times, 0), 0);
    {
        TTagLibTagger first;
        // Starts the helper, so that the write below does not fail for lack of one; the title also
        // shows that the id3 chunk is found.
        ASSERT_EQ(Eventually([&] { return first.ReadFromFile(fn) ? 0 : -1; }), 0) << "the helper did not start";
        ASSERT_EQ(first.Title, "Short");
    }
    const qint64 helper = Helper().FHelper->HelperProcessId();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &before), 0);

    TPlaylistEntry T;
    T.Filename = fn;
    T.Title = QString(5000, QLatin1Char('t'));
    T.Artist = QStringLiteral("A Long Write");
    EXPECT_EQ(WriteTrackInfo(fn, T, toShowErrors), trTag);
    EXPECT_TRUE(boxes_.Boxes.isEmpty()) << boxes_.Boxes.value(0).Text.toStdString();

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &after), 0);
    // A new inode means that the file was replaced by a rewritten copy; tags written in place
    // would have kept the old one.
    EXPECT_NE(after.st_ino, before.st_ino) << "the tags fitted: this case needs them to move the audio";
    EXPECT_EQ(after.st_mtim.tv_sec, old) << "the kept modification time was not put back";
    EXPECT_GT(after.st_size, before.st_size);
    TTagLibTagger again;
    ASSERT_TRUE(again.ReadFromFile(fn));
    EXPECT_EQ(again.Title, T.Title);
    EXPECT_EQ(again.Artist, T.Artist);
    EXPECT_EQ(Helper().FHelper->HelperProcessId(), helper) << "the helper was replaced";
    EXPECT_EQ(::kill(pid_t(helper), 0), 0);
}

// ---- a helper that replies wrongly on purpose ----

// The process has ended, or only waits to be reaped.
bool HelperProcessGone(qint64 pid)
{
    const QByteArray stat = svtest::ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process name stands in parentheses and may itself hold a space or a bracket, so the
    // search is for the last one. The state letter comes two characters on: in "12 (helper) Z 1"
    // it is Z. With no such process the file reads as empty, close is -1, and the process counts
    // as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

class TagHelperFakeTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        FClient.reset();
        // Unset after the client is gone, so that a helper started by a later test does not
        // inherit the mode.
        qunsetenv("SV_FAKE_TAGHELPER");
        qunsetenv("SV_FAKE_TAGHELPER_LOG");
        svtest::TempDirTest::TearDown();
    }

    TTagLibExternal& Client(const QString& mode)
    {
        QDir().mkpath(Path("bin"));
        // The fake takes the name that the client starts. Linking fails if the name exists, so a
        // test that calls Client again removes the link first.
        EXPECT_TRUE(QFile::link(StageDir + "/sonvero_fake_taghelper", Path("bin/sonvero_helper")));
        // Set before the client exists, because the helper gets its mode from the environment it
        // is started with.
        qputenv("SV_FAKE_TAGHELPER", mode.toUtf8());
        qputenv("SV_FAKE_TAGHELPER_LOG", QFile::encodeName(Path("requests.log")));
        FClient = std::make_unique<TTagLibExternal>(Path("bin"));
        return *FClient;
    }

    QStringList Requests() const
    {
        return QString::fromUtf8(svtest::ReadFileBytes(Path("requests.log"))).split('\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<TTagLibExternal> FClient;
};

TEST_F(TagHelperFakeTest, WellFormedRepliesFillEveryOutput)
{
    auto& c = Client(QString());
    TReadRecord r(true);
    ASSERT_EQ(Eventually([&] { return ReadTags(c, "/music/a.mp3", r); }), 0);
    // The fake names its text items by position. Items 5 and 8 are missing from this list because
    // they are the year and the track number, checked below as 6 and 9; item 15 is the picture.
    const char* expected[] = {"v0", "v1", "v2", "v3", "v4", "v6", "v7", "v9", "v10", "v11", "v12", "v13", "v14"};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(Str(r.Texts[i]), expected[i]) << i;
    EXPECT_EQ(r.Year, 6u);
    EXPECT_EQ(r.Track, 9u);
    EXPECT_EQ(r.Picture(), QByteArray("\x89PNG", 4));

    std::array<int32_t, 4> v{};
    ASSERT_EQ(ReadProps(c, "/music/a.mp3", v), 0);
    EXPECT_EQ(v, (std::array<int32_t, 4>{1, 2, 3, 4}));
    TWriteRecord w({"A\aB", "Al", "Ti", "Ge", "Co", "Pu", "AA", "Cm", "Cr"}, 1999, 12);
    ASSERT_EQ(WriteTags(c, "/music/a.mp3", w), 0);

    // What went to the helper: kind, a rising request number, and the data.
    const QStringList log = Requests();
    ASSERT_EQ(log.size(), 3);
    const QString fnHex = (TextBytes("/music/a.mp3") + QByteArray(2, '\0')).toHex();
    EXPECT_EQ(log[0], "kind 9 number 1 bytes " + fnHex);
    EXPECT_EQ(log[1], "kind 4 number 2 bytes " + fnHex);
    // A write sends its values as separate items in this order, with the year and the track as
    // text between the comment and the publisher.
    QByteArray items;
    for (const char* s : {"/music/a.mp3", "A\aB", "Al", "Ti", "Ge", "Co", "1999", "12", "Pu", "AA", "Cm", "Cr"})
        AppendItem(items, TextBytes(QString::fromUtf8(s)));
    EXPECT_EQ(log[2], "kind 2 number 3 bytes " + QString::fromLatin1(items.toHex()));
}

TEST_F(TagHelperFakeTest, ReadWithoutPictureAsksKindOne)
{
    auto& c = Client(QString());
    TReadRecord r(false);
    ASSERT_EQ(Eventually([&] { return ReadTags(c, "x.flac", r); }), 0);
    ASSERT_FALSE(Requests().isEmpty());
    EXPECT_TRUE(Requests().back().startsWith("kind 1 "));
}

struct TBadReply {
    const char* Mode;
    const char* What;
};

class TagHelperBadReplyTest : public TagHelperFakeTest, public ::testing::WithParamInterface<TBadReply> {};

TEST_P(TagHelperBadReplyTest, EveryRequestFails)
{
    auto& c = Client(QString::fromLatin1(GetParam().Mode));
    // Let the helper start and its window become known first.
    ASSERT_TRUE(c.FHelper->CheckProcess() ||
                svtest::PumpEventsUntil([&] { return c.FHelper->HelperWnd() != 0; }, 20000));
    TReadRecord r(true);
    EXPECT_EQ(ReadTags(c, "a.mp3", r), -1);
    for (SvBStr s : r.Texts)
        EXPECT_EQ(s, nullptr) << "no output on failure";
    std::array<int32_t, 4> v{};
    EXPECT_EQ(ReadProps(c, "a.mp3", v), -1);
    EXPECT_EQ(v, (std::array<int32_t, 4>{0, 0, 0, 0}));
    TWriteRecord w({"a"}, 1, 1);
    EXPECT_EQ(WriteTags(c, "a.mp3", w), -1);
}

INSTANTIATE_TEST_SUITE_P(
    TagHelperReplies, TagHelperBadReplyTest,
    ::testing::Values(TBadReply{"items=0", "no items"}, TBadReply{"items=17", "one item too many for every kind"},
                      TBadReply{"prefix=long", "a length prefix beyond the data"},
                      TBadReply{"number=old", "the answer to an older request"},
                      TBadReply{"delay-ms=1500", "too late"}, TBadReply{"answer=1", "request refused"},
                      TBadReply{"answer=0", "taken but never replied"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so delay-ms=1500 becomes
        // delay_ms_1500; two modes must not end up with the same name.
        QString name = QString::fromLatin1(info.param.Mode);
        name.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        return name.toStdString();
    });

TEST_F(TagHelperFakeTest, ItemCountMustBeExact)
{
    struct TCase {
        int Items;
        // The expected results: a read takes exactly 16 items, a property request 4 and a write 1,
        // so at most one of the three succeeds for a given count.
        int Read, Props, Write;
    } cases[] = {{15, -1, -1, -1}, {16, 0, -1, -1}, {17, -1, -1, -1}, {4, -1, 0, -1}, {1, -1, -1, 0}};
    for (const TCase& k : cases) {
        FClient.reset();
        QFile::remove(Path("bin/sonvero_helper"));
        auto& c = Client(QStringLiteral("items=%1").arg(k.Items));
        ASSERT_TRUE(c.FHelper->CheckProcess() ||
                    svtest::PumpEventsUntil([&] { return c.FHelper->HelperWnd() != 0; }, 20000));
        TReadRecord r(false);
        std::array<int32_t, 4> v{};
        TWriteRecord w({"a"}, 1, 1);
        auto expect = [](int want, const std::function<int()>& call) {
            // Only an expected success is repeated; for an expected failure one call is enough.
            return want == 0 ? Eventually(call) : call();
        };
        EXPECT_EQ(expect(k.Read, [&] { return ReadTags(c, "a.mp3", r); }), k.Read) << k.Items;
        EXPECT_EQ(expect(k.Props, [&] { return ReadProps(c, "a.mp3", v); }), k.Props) << k.Items;
        EXPECT_EQ(expect(k.Write, [&] { return WriteTags(c, "a.mp3", w); }), k.Write) << k.Items;
    }
}

TEST_F(TagHelperFakeTest, HelperThatStopsAnsweringThePingFailsUntilRestarted)
{
    auto& c = Client(QStringLiteral("ping=0"));
    std::array<int32_t, 4> v{};
    // Just started and found: the first request goes through.
    ASSERT_EQ(ReadProps(c, "a.mp3", v), 0);
    const qint64 pid = c.FHelper->HelperProcessId();
    // Now the ping fails, and a restart is due only 5 s after the start.
    EXPECT_EQ(ReadProps(c, "a.mp3", v), -1);
    EXPECT_EQ(c.FHelper->HelperProcessId(), pid);
}

// However long the helper works on a request, it is waited for while the
// helper says it is at work; a helper that falls silent is given up after
// the silence limit, not at once and not never.
TEST_F(TagHelperFakeTest, TheWaitIsBoundOnSilenceNotOnTheWork)
{
    // The first helper needs 3 s and says that it is working, so it is waited for. The second
    // falls silent during its 20 s of work, so it is given up.
    struct {
        const char* Mode;
        int Result;
    } cases[] = {{"delay-ms=3000,working", 0}, {"delay-ms=20000,working,hang-ms=1500", -1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Mode);
        // The last case's helper may still be ending: its window must not be
        // taken for the next one's.
        const qint64 previous = FClient ? FClient->FHelper->HelperProcessId() : 0;
        FClient.reset();
        if (previous > 0)
            ASSERT_TRUE(svtest::PumpEventsUntil([&] { return HelperProcessGone(previous); }, 10000));
        QFile::remove(Path("bin/sonvero_helper"));
        auto& c = Client(QString::fromLatin1(k.Mode));
        ASSERT_TRUE(c.FHelper->CheckProcess() ||
                    svtest::PumpEventsUntil([&] { return c.FHelper->HelperWnd() != 0; }, 20000));
        TWriteRecord w({"a"}, 1, 1);
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(WriteTags(c, "a.mp3", w), k.Result);
        if (k.Result != 0) {
            EXPECT_GE(took.elapsed(), TTagLibExternal::SilenceLimitMs);
            // 19 s is below the 20 s of work, so a client that waited for the answer would fail
            // here.
            EXPECT_LT(took.elapsed(), 19000) << "a silent helper was waited for as if it worked";
        }
    }
}

// A read never waits for ever: one that the helper keeps saying it works on
// (its file on a share that does not answer) is given up after the read
// limit and that helper replaced; a helper stopped (SIGSTOP) in the middle of
// a read or a write is given up once it has been silent for the silence
// limit.
TEST_F(TagHelperFakeTest, ARequestIsGivenUpWhenItsReadIsStuckOrItsHelperStopsAnswering)
{
    const struct {
        const char* Name;
        bool Write;
        bool Stop;
        // The limit that should end the request, and so the shortest time it may take.
        qint64 AtLeastMs;
    } cases[] = {
        {"a read the helper keeps working on", false, false, TTagLibExternal::ReadLimitMs},
        {"a read of a stopped helper", false, true, TTagLibExternal::SilenceLimitMs},
        {"a write of a stopped helper", true, true, TTagLibExternal::SilenceLimitMs},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        const qint64 previous = FClient ? FClient->FHelper->HelperProcessId() : 0;
        FClient.reset();
        if (previous > 0)
            ASSERT_TRUE(svtest::PumpEventsUntil([&] { return HelperProcessGone(previous); }, 30000));
        QFile::remove(Path("bin/sonvero_helper"));
        QFile::remove(Path("requests.log"));
        // A file left by the case before would end the wait for work below at once.
        QFile::remove(Path("requests.log.working"));
        // 25 s of work outlasts the 20 s allowed below, so a request that ends in time was given
        // up and not answered.
        auto& c = Client(QStringLiteral("delay-ms=25000,working"));
        ASSERT_TRUE(c.FHelper->CheckProcess() ||
                    svtest::PumpEventsUntil([&] { return c.FHelper->HelperWnd() != 0; }, 20000));
        const qint64 pid = c.FHelper->HelperProcessId();
        // 1 is neither success nor failure, so a result that was not stored is noticed.
        std::atomic<int> result{1};
        std::atomic<bool> done{false};
        QElapsedTimer took;
        took.start();
        // The request blocks its caller, so it runs in a thread of its own while this one pumps
        // events and stops the helper.
        std::thread caller([&] {
            if (k.Write) {
                TWriteRecord w({"a"}, 1, 1);
                result = WriteTags(c, "a.mp3", w);
            } else {
                TReadRecord r(false);
                result = ReadTags(c, "a.mp3", r);
            }
            done = true;
        });
        // Taken and at work (the client asks whether it works on it only
        // once its request was answered): then the helper stops.
        ASSERT_TRUE(svtest::PumpEventsUntil(
            [&] { return !svtest::ReadFileBytes(Path("requests.log.working")).isEmpty(); }, 20000));
        if (k.Stop)
            ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
        const bool ended = svtest::PumpEventsUntil([&] { return done.load(); }, 20000);
        // A stopped process cannot carry on to its end, so it is let run again before the next
        // case waits for it to be gone.
        if (k.Stop)
            ::kill(pid_t(pid), SIGCONT);
        caller.join();
        EXPECT_TRUE(ended) << "the request was waited for as long as the helper worked on it";
        EXPECT_EQ(result.load(), -1);
        EXPECT_GE(took.elapsed(), k.AtLeastMs);
        if (!k.Stop) {
            // After the read limit the client no longer holds the helper, while the process itself
            // may still be running; it is therefore ended here by the id saved above.
            EXPECT_EQ(c.FHelper->HelperProcessId(), 0) << "the stuck helper is replaced";
            ::kill(pid_t(pid), SIGTERM);
            // Gone before the next case: a late answer of its own would
            // otherwise reach the next case's request.
            EXPECT_TRUE(svtest::PumpEventsUntil([&] { return HelperProcessGone(pid); }, 30000));
        }
    }
}

TEST_F(TagHelperFakeTest, MissingHelperFailsEveryRequest)
{
    FClient = std::make_unique<TTagLibExternal>(Path("nothing-here"));
    std::array<int32_t, 4> v{};
    // There is no program to start, so a plain call is enough: no retry could change the result.
    EXPECT_EQ(ReadProps(*FClient, "a.mp3", v), -1);
    TReadRecord r(false);
    EXPECT_EQ(ReadTags(*FClient, "a.mp3", r), -1);
}

} // namespace
