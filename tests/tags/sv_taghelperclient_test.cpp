#include "Common/database/sv_taghelperclient.h"

#include "platform/taghelper/sv_taghelperproto.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <array>
#include <functional>
#include <memory>

#include <gmock/gmock.h>

#include <signal.h>

using namespace TagHelperProto;

namespace {

const QString StageDir = QStringLiteral(SONVERO_STAGE_DIR);

QString Str(SvBStr s)
{
    return BStrToString(s);
}

// The caller's side of one read: every output variable and its release.
struct TReadRecord {
    std::array<SvBStr, 14> Texts{}; // artist .. bpm, picture last
    uintptr_t Year = 0, Track = 0;
    TTaggerData Data{};

    explicit TReadRecord(bool picture)
    {
        Data.need_picture = picture ? -1 : 0;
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
    explicit TName(const QString& s) : B(StringToBStr(s)) {}
    ~TName() { SvFreeString(B); }
    SvBStr B;
};

int ReadTags(TTagLibExternal& c, const QString& fn, TReadRecord& r)
{
    TName n(fn);
    return c.ReadTag(n.B, &r.Data);
}

int ReadProps(TTagLibExternal& c, const QString& fn, std::array<int32_t, 4>& v)
{
    TName n(fn);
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
    int r = -1;
    for (int i = 0; i < 3 && r != 0; ++i) {
        r = call();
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
    EXPECT_NEAR(v[0], 2000, 150);
    EXPECT_NEAR(v[1], 128, 8);
    EXPECT_EQ(v[2], 44100);
    EXPECT_EQ(v[3], 2);
}

TEST_F(TagHelperClientTest, FailuresAreMinusOne)
{
    std::array<int32_t, 4> v{};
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
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return kill(pid_t(pid), 0) != 0; }, 20000));
}

// ---- a helper that replies wrongly on purpose ----

class TagHelperFakeTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        FClient.reset();
        qunsetenv("SV_FAKE_TAGHELPER");
        qunsetenv("SV_FAKE_TAGHELPER_LOG");
        svtest::TempDirTest::TearDown();
    }

    TTagLibExternal& Client(const QString& mode)
    {
        QDir().mkpath(Path("bin"));
        EXPECT_TRUE(QFile::link(StageDir + "/sonvero_fake_taghelper", Path("bin/sonvero_helper")));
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
        QString name = QString::fromLatin1(info.param.Mode);
        name.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        return name.toStdString();
    });

TEST_F(TagHelperFakeTest, ItemCountMustBeExact)
{
    struct TCase {
        int Items;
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

TEST_F(TagHelperFakeTest, MissingHelperFailsEveryRequest)
{
    FClient = std::make_unique<TTagLibExternal>(Path("nothing-here"));
    std::array<int32_t, 4> v{};
    EXPECT_EQ(ReadProps(*FClient, "a.mp3", v), -1);
    TReadRecord r(false);
    EXPECT_EQ(ReadTags(*FClient, "a.mp3", r), -1);
}

} // namespace
