// Internet streams and podcasts against a test station on 127.0.0.1: the
// notifications a controller sees, titles and their delay, the health
// check, podcasts, cover art, and a stream that plays through the URL
// engine's 96 kHz mixer and reconnects on the same clock.

#include "Common/audio/audio_netstream.h"

#include "Common/audio/audio_playlist.h"
#include "Common/audio/audio_podcast.h"
#include "Common/com_playerini.h"
#include "Common/sv_entrykinds.h"
#include "platform/winmsg/sv_winmsg.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_fakeenginehost.h"
#include "tests/support/sv_streamfixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>

using namespace svaudio;
using namespace svtest;

namespace {

// Status and Title are copied while the note is being handled, because the stream goes on changing
// them: the status that counts buffering is empty again once the stream is connected.
struct TNote {
    WPARAM What;
    LPARAM Id;
    // Milliseconds on TNotifyWindow's Clock, so two notes, or a note and a reading of that clock
    // in a test, can be subtracted directly.
    qint64 AtMs;
    QString Status; // the stream's status and title when the note arrived
    QString Title;
};

// The controller's side: a window that records each notification.
class TNotifyWindow {
public:
    // The handler captures this and runs whenever events are pumped, so it takes no lock around
    // Notes. Messages other than WM_NETSTREAM_NOTIFY are ignored.
    TNotifyWindow()
        : Window(QStringLiteral("TestNotify"), [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
              if (m == WM_NETSTREAM_NOTIFY) {
                  // Stream is null until Open() sets it. The tests that drive a TPlaybackEngineURL
                  // never set it, so their notes carry an empty status and title.
                  Notes.push_back({w, l, Clock.elapsed(), Stream ? Stream->Status() : QString(),
                                   Stream ? Stream->SongTitle() : QString()});
                  // Called after the note is stored, so a callback that counts notes already sees
                  // the one it is called for.
                  if (OnNote)
                      OnNote(w);
              }
              return 0;
          })
    {
        Clock.start();
    }
    HWND Handle() const { return Window.Handle(); }
    int Count(WPARAM w) const
    {
        int n = 0;
        for (const TNote& t : Notes)
            n += t.What == w ? 1 : 0;
        return n;
    }
    // Counts the notes recorded since Notes was last cleared, so a note that came earlier
    // satisfies it at once. A test that runs several cases in a loop therefore clears Notes before
    // each case.
    bool Wait(WPARAM w, int count = 1, int timeoutMs = 15000)
    {
        return PumpEventsUntil([&] { return Count(w) >= count; }, timeoutMs);
    }

    std::vector<TNote> Notes;
    // Not owned: Open() hands the stream itself to the test.
    TNetworkStream* Stream = nullptr;
    std::function<void(WPARAM)> OnNote;
    QElapsedTimer Clock;
    // Declared last, so it is made after the members its handler uses and destroyed before them.
    TMsgWindow Window;
};

// Encodes one MP3 for the whole suite and gives each test its own notification window. Most tests
// serve that MP3, or a part of it, from a local server, open it with Open() and pull the sound
// with Play().
class NetStreamTest : public TempDirTest {
protected:
    static void SetUpTestSuite()
    {
        Dir = new QTemporaryDir;
        // A 1000 Hz tone at 16000 bytes a second. The tests turn byte counts into time with that
        // rate: 32000 bytes are two seconds.
        Mp3 = new QByteArray(EncodedTone(Dir->path(), "mp3", 1000, 20));
    }
    static void TearDownTestSuite()
    {
        delete Mp3;
        delete Dir;
    }
    void SetUp() override
    {
        TempDirTest::SetUp();
        InitNoSound();
        Notify = std::make_unique<TNotifyWindow>();
        // An empty file means the encoding failed. Stopping here keeps each test from reporting it
        // as a fault of the stream.
        ASSERT_FALSE(Mp3->isEmpty());
    }

    // Opens entry as item 7 with a read time-out of 3000 ms. It does not wait for the connection:
    // the caller pumps events, through Notify->Wait() or Play(), to see the result. The caller
    // owns the stream and has to keep it while notes can still arrive, since the window reads its
    // status and title.
    std::unique_ptr<TNetworkStream> Open(const QString& entry, int bufferMs = 1000, int attempts = 1)
    {
        auto s = std::make_unique<TNetworkStream>(entry, 7, Notify->Handle(), bufferMs, 3000);
        // Set before StreamCreate, so that the first notes of the connection can already read a
        // status.
        Notify->Stream = s.get();
        s->StreamCreate(STREAM_DECODE | SAMPLE_FLOAT, attempts, 100, 0);
        return s;
    }

    // Pulls the mixer at an output's pace for ms, handling the main
    // thread's events between blocks.
    static std::vector<float> Play(THandle mixer, int ms, const std::function<void()>& eachBlock = {})
    {
        // Two floats per frame at 96 kHz: 3500 ms make 672000 floats. ms has to be a multiple of
        // 20, as 300, 3500 and 10500 are, so that the last block ends exactly at the end of the
        // buffer.
        std::vector<float> out(size_t(96000) * 2 * size_t(ms) / 1000);
        QElapsedTimer t;
        t.start();
        // One block is 1920 frames or 20 ms, which is 3840 floats.
        for (size_t at = 0; at < out.size(); at += 1920 * 2) {
            // The length is in bytes: 1920 frames of two 4-byte floats, 15360 in all.
            ChannelGetData(mixer, out.data() + at, 1920 * 8);
            // Waits until the time at which this block is due, with 96 frames to the millisecond:
            // at = 3840 is due at 20 ms. The notifications of the stream are handled during this
            // wait, so a note's time can be compared with the position in the sound.
            PumpEventsUntil([&] { return t.elapsed() >= qint64(at / 2 / 96); }, 100);
            if (eachBlock)
                eachBlock();
        }
        return out;
    }

    static QTemporaryDir* Dir;
    static QByteArray* Mp3;
    // Made in SetUp: its window is published below the test's runtime folder.
    std::unique_ptr<TNotifyWindow> Notify;
};

QTemporaryDir* NetStreamTest::Dir = nullptr;
QByteArray* NetStreamTest::Mp3 = nullptr;

} // namespace

TEST_F(NetStreamTest, ConnectsWithStatusNameAndTitlesWhenTheirSongIsHeard)
{
    // A new title every 24000 bytes (a second and a half of audio), in the
    // metadata block after (6 k + 1) x 4000 bytes for title k.
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // Block n follows (n + 1) x 4000 bytes of audio, so title 1 is in block 6, after 28000
        // bytes or 1.75 s. The empty blocks between two titles leave the title as it is.
        ServeIcy(c, *Mp3, 4000, [](int n) {
            return n % 6 == 0 ? StreamTitleMeta(QString::fromUtf8("Caf\xc3\xa9 ") + QString::number(n / 6))
                              : QByteArray();
        }, true, 16000, 12000);
    });
    auto s = Open(server.Url("/live"));
    ASSERT_TRUE(Notify->Wait(NSN_CONNECTED));
    EXPECT_EQ(Notify->Notes.back().Id, 7);
    bool sawBuffering = false, sawHeaders = false;
    // The final status is empty, so the steps on the way to the connection can be checked only in
    // the copies kept with the notes.
    for (const TNote& n : Notify->Notes) {
        sawBuffering |= n.Status.startsWith(QLatin1String("Buffering: "));
        sawHeaders |= n.Status == QLatin1String("ICY 200 OK");
    }
    EXPECT_TRUE(sawBuffering);
    EXPECT_TRUE(sawHeaders);
    EXPECT_EQ(s->Status(), QString());
    EXPECT_EQ(s->StreamName(), "Test Radio");
    EXPECT_EQ(s->ErrCode(), 0);
    ASSERT_NE(s->Channel(), 0u);
    EXPECT_EQ(Mixer_ChannelGetMixer(s->Channel()), s->Mixer());

    // The first title is told at once; the next ones when their song is heard.
    ASSERT_TRUE(Notify->Wait(NSN_TITLE));
    // Taken right before Play(), because the expected times of the later titles are counted from
    // the first block pulled.
    const qint64 playAt = Notify->Clock.elapsed();
    // Long enough for two more titles: title 1 is due at 1750 ms and title 2 at 3250 ms.
    const std::vector<float> out = Play(s->Mixer(), 3500);
    // Measures the second from 1 s to 2 s in the left channel, clear of the start of the sound.
    EXPECT_NEAR(Goertzel(out, 2, 0, 96000, 96000, 1000, 96000), kSineAmplitude, 0.01);
    std::vector<TNote> titles;
    for (const TNote& n : Notify->Notes)
        if (n.What == NSN_TITLE)
            titles.push_back(n);
    ASSERT_GE(titles.size(), 2u);
    // The first title (UTF-8 in the metadata) is told at once after connecting.
    qint64 connectedAt = 0;
    for (const TNote& n : Notify->Notes)
        if (n.What == NSN_CONNECTED)
            connectedAt = n.AtMs;
    EXPECT_TRUE(titles[0].Title.startsWith(QString::fromUtf8("Caf\xc3\xa9 ")));
    EXPECT_LT(titles[0].AtMs - connectedAt, 500);
    // Title k when its audio plays, (6 k + 1) / 4 s after the play began
    // (it plays in real time from the stream's first byte); each told once.
    for (size_t i = 1; i < titles.size(); ++i) {
        EXPECT_NE(titles[i].Title, titles[i - 1].Title);
        // "Café " is five characters once decoded, so the digits start at index 5: "Café 2" gives
        // k = 2, which is due at 13 x 250 = 3250 ms.
        const int k = titles[i].Title.mid(5).toInt();
        EXPECT_NEAR(double(titles[i].AtMs - playAt), (6 * k + 1) * 250.0, 300) << titles[i].Title.toStdString();
    }
    EXPECT_TRUE(s->CheckStream());
}

TEST_F(NetStreamTest, ALowRateStreamFillsItsBufferInItsMillisecondsAndTitlesComeWithTheSong)
{
    // About 26 kbit/s (24 kbit/s of MP3 and the metadata), announced as 128,
    // sent in real time without a burst: song "A" at 440 Hz, after 8 s "B"
    // at 880 Hz.
    QTemporaryDir dir;
    const QString file = dir.path() + "/low.mp3";
    // Without a Xing frame and an ID3 tag the file has audio from its first byte. At 24 kbit/s an
    // offset of 3000 bytes is then one second, which the block numbers below rely on.
    ASSERT_TRUE(RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=8",
                                   "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=22050:duration=12",
                                   "-filter_complex", "concat=n=2:v=0:a=1", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                                   "24k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", file}));
    const QByteArray mp3 = ReadFileBytes(file);
    constexpr int kMetaInt = 300; // a tenth of a second
    // 8 x 3000 / 300 - 1 = 79, and block 79 follows 80 x 300 = 24000 bytes, exactly the eight
    // seconds of song "A".
    const int change = int(8 * 3000 / kMetaInt) - 1;
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // Each 300 bytes of audio are followed by at least the one length byte of a metadata
        // block. The rate allows for it, 3000 x 301 / 300 = 3010 bytes a second, so that the audio
        // itself arrives in real time.
        ServeIcy(c, mp3, kMetaInt, [&](int n) {
            return n == 0 ? StreamTitleMeta("A") : n == change ? StreamTitleMeta("B") : QByteArray();
        }, true, 3000 * (kMetaInt + 1) / kMetaInt, 0);
    });
    const qint64 start = Notify->Clock.elapsed();
    auto s = Open(server.Url("/live"), 5000);
    // A buffer sized by the announced 128 kbit/s would want 80000 bytes for five seconds. 90 % of
    // that takes about 24 s at this rate, longer than the 20 s allowed here.
    ASSERT_TRUE(Notify->Wait(NSN_CONNECTED, 1, 20000));
    qint64 connectedAt = 0;
    for (const TNote& n : Notify->Notes)
        if (n.What == NSN_CONNECTED)
            connectedAt = n.AtMs;
    // 90 % of five seconds of audio, arriving in real time.
    EXPECT_GT(connectedAt - start, 4000);
    EXPECT_LT(connectedAt - start, 6500);

    const qint64 playAt = Notify->Clock.elapsed();
    // The change to "B" is due eight seconds into the sound, so 10.5 s leave room for a late one.
    const std::vector<float> out = Play(s->Mixer(), 10500);
    // Where B is heard: the first tenth of a second where 880 Hz leads.
    qint64 heardAt = -1;
    // Slides a window of 9600 frames, 100 ms, forward in steps of 10 ms, so the change is found to
    // within a fraction of the second allowed below.
    for (qint64 at = 0; at + 9600 <= qint64(out.size() / 2); at += 960) {
        // 880 Hz has to be twice as strong as 440 Hz, so a window that holds a little of both
        // songs does not count yet.
        if (Goertzel(out, 2, 0, at, 9600, 880, 96000) > 2 * Goertzel(out, 2, 0, at, 9600, 440, 96000)) {
            // Turns the frame into a time on Notify's clock, the clock the title's note is stamped
            // with.
            heardAt = playAt + at * 1000 / 96000;
            break;
        }
    }
    ASSERT_GE(heardAt, 0);
    qint64 toldAt = -1;
    for (const TNote& n : Notify->Notes)
        if (n.What == NSN_TITLE && n.Title == "B")
            toldAt = n.AtMs;
    ASSERT_GE(toldAt, 0);
    EXPECT_NEAR(double(toldAt), double(heardAt), 1000);
}

TEST_F(NetStreamTest, MetadataWithoutStreamTitleClearsTheTitle)
{
    // "A" first, five seconds later metadata that names no title.
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // Block 20 follows 84000 bytes, 5.25 s of audio. Its metadata is not empty but has no
        // StreamTitle, unlike the empty blocks around it, which change nothing.
        ServeIcy(c, *Mp3, 4000, [](int n) {
            return n == 0 ? StreamTitleMeta("A") : n == 20 ? QByteArray("StreamUrl='http://x.example/';") : QByteArray();
        }, true, 16000, 16000);
    });
    auto s = Open(server.Url("/live"));
    ASSERT_TRUE(Notify->Wait(NSN_TITLE));
    EXPECT_EQ(s->SongTitle(), "A");
    QElapsedTimer t;
    t.start();
    // The second note is held back until its audio is heard, so the mixer has to be played while
    // waiting. Waiting for events alone would not bring it.
    while (Notify->Count(NSN_TITLE) < 2 && t.elapsed() < 10000)
        Play(s->Mixer(), 300);
    ASSERT_EQ(Notify->Count(NSN_TITLE), 2);
    EXPECT_EQ(s->SongTitle(), "");
}

// Checks that a failed connect gives one error however many attempts it took, never a "connected",
// and a stream that CheckStream() reports as broken.
TEST_F(NetStreamTest, FailuresAreSentAsErrorsAndEndTheItem)
{
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/missing")
            c.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    struct TCase {
        QString Entry;
        int Attempts;
        int Code;
    } cases[] = {
        {server.Url("/missing"), 2, ERROR_FILEOPEN},
        {"ftp://127.0.0.1/stream.mp3 #30", 1, ERROR_PROTOCOL},
    };
    for (const TCase& tc : cases) {
        // Otherwise the error of the case before would satisfy Wait() and add to the count taken
        // in OnError.
        Notify->Notes.clear();
        int errors = 0;
        auto s = Open(tc.Entry, 1000, tc.Attempts);
        // Set before Wait() pumps the first events of this case, so the count inside it covers
        // everything handled up to then.
        s->OnError = [&] {
            ++errors;
            // The error notification was handled before the stream went on.
            EXPECT_EQ(Notify->Count(NSN_ERROR), 1);
        };
        ASSERT_TRUE(Notify->Wait(NSN_ERROR)) << tc.Entry.toStdString();
        EXPECT_EQ(s->ErrCode(), tc.Code);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(Notify->Count(NSN_CONNECTED), 0);
        EXPECT_FALSE(s->CheckStream());
    }
    // Two attempts make two requests, although just one error was sent.
    EXPECT_EQ(server.RequestCount("/missing"), 2);
}

TEST_F(NetStreamTest, ServersThatTrickleEndTheConnectWithATimeOut)
{
    // A byte every 20 ms: never silent, never done.
    auto trickle = [](THttpTestConn& c, const QByteArray& head, const QByteArray& more) {
        QByteArray all = head;
        // At 20 ms a byte, 200000 bytes would take more than an hour, so it is always the client
        // that gives up first.
        while (all.size() < 200000)
            all += more;
        for (const char ch : all)
            if (!c.Write(QByteArray(1, ch)) || !c.Sleep(20))
                return;
    };
    // "/headers" repeats a header line and never sends the blank line that ends the headers.
    // "/audio" answers properly but then sends 50 bytes a second, where playing needs 16000.
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/headers")
            trickle(c, "ICY 200 OK\r\n", "icy-pad: x\r\n");
        else if (r.Target == "/audio" && c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"))
            trickle(c, Mp3->left(4000), *Mp3);
        // The feed's headers at once and its body a byte at a time: only the
        // fetch's overall deadline ends it (a body byte every 20 ms is no
        // silence).
        else if (r.Target == "/feed" && c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
            trickle(c, "<rss><channel>", "<title>x</title>");
    });
    // The setting is not part of the stream, so it is kept here and put back after the loop for
    // whatever runs later.
    const quint32 connectTimeout = GetConfig(CONFIG_NET_TIMEOUT);
    SetConfig(CONFIG_NET_TIMEOUT, 1000);
    for (const char* path : {"/headers", "/audio"}) {
        SCOPED_TRACE(path);
        Notify->Notes.clear();
        QElapsedTimer t;
        t.start();
        auto s = Open(server.Url(path));
        ASSERT_TRUE(Notify->Wait(NSN_ERROR, 1, 20000));
        EXPECT_EQ(s->ErrCode(), svaudio::ERROR_TIMEOUT);
        // The reply within the connect time-out, the first audio within
        // the read time-out after it.
        EXPECT_LT(t.elapsed(), 1000 + 3000 + 2000);
    }
    SetConfig(CONFIG_NET_TIMEOUT, connectTimeout);

    QString feed, episode;
    int error = 0;
    QElapsedTimer t;
    t.start();
    // The last argument is the overall deadline of 500 ms. At 50 bytes a second the announced
    // 100000 bytes would take over half an hour.
    EXPECT_EQ(ResolvePodcast(server.Url("/feed") + " podcast", feed, episode, &error, 500), "");
    EXPECT_EQ(error, svaudio::ERROR_TIMEOUT);
    EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(NetStreamTest, TlsWithAnUntrustedCertificateIsRefused)
{
    QTemporaryDir certs;
    QString cert, key;
    // The certificate names the very address the test connects to, so the refusal comes from its
    // being self-signed and not from a wrong host name.
    ASSERT_TRUE(MakeSelfSignedCertificate(certs.path(), "IP:127.0.0.1", &cert, &key));
    TTestHttpServer server([&](const THttpTestRequest&) { return HttpReply(200, "OK", *Mp3, {{"Content-Type", "audio/mpeg"}}); },
                           cert, key);
    auto s = Open(server.Url("/live"));
    ASSERT_TRUE(Notify->Wait(NSN_ERROR));
    EXPECT_EQ(s->ErrCode(), ERROR_SSL);
}

TEST_F(NetStreamTest, HealthCheckSeesStallsAndLostConnections)
{
    // Shared with the server's handler, which waits on it while the test goes on playing.
    std::atomic<bool> resume{false};
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        // Two seconds of audio, half of the 4000 ms buffer asked for below.
        c.Write(Mp3->left(32000));
        // "/stall" keeps the connection open and silent. For "/drop" the handler returns at once,
        // which closes the connection.
        if (r.Target == "/stall")
            while (!resume && c.Sleep(10)) {
            }
    });
    for (const char* path : {"/stall", "/drop"}) {
        SCOPED_TRACE(path);
        Notify->Notes.clear();
        auto s = Open(server.Url(path), 4000);
        ASSERT_TRUE(Notify->Wait(NSN_CONNECTED));
        s->SetBufferStateCheckEnabled(true);
        s->SetStallTimeout(500);
        EXPECT_TRUE(s->CheckStream());
        // Two seconds arrived; play them, checking as the engine does.
        QElapsedTimer t;
        t.start();
        bool healthy = true;
        qint64 brokeAt = -1;
        // Plays in steps of 300 ms with a check after each, so brokeAt is late by up to about one
        // step. The five seconds bound a stream that is never reported broken.
        while (t.elapsed() < 5000 && healthy) {
            Play(s->Mixer(), 300);
            healthy = s->CheckStream();
            if (!healthy)
                brokeAt = t.elapsed();
        }
        EXPECT_FALSE(healthy);
        // Broken only once what had arrived is played (and, for the stall,
        // the stall lasted past its time-out).
        EXPECT_GT(brokeAt, 1500);
    }
    // Lets the "/stall" handler leave its loop before the server is destroyed at the end of the
    // test.
    resume = true;
}

TEST_F(NetStreamTest, PodcastPlaysTheNewestEpisodeForItsLength)
{
    // The newest episode is neither the first nor the last item, and its enclosure comes before
    // its title. Picking by position, or expecting a fixed order of elements, would give the wrong
    // episode.
    const QByteArray feed =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Test Cast</title>"
        "<item><title>Episode 1</title><pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>"
        "<enclosure url=\"/ep1.mp3\" type=\"audio/mpeg\"/></item>"
        "<item><enclosure url=\"/ep3.mp3\" type=\"audio/mpeg\"/><title>Episode 3</title>"
        "<pubDate>Wed, 03 Jan 2024 10:00:00 +0000</pubDate></item>"
        "<item><title>Episode 2</title><pubDate>Tue, 02 Jan 2024 10:00:00 +0000</pubDate>"
        "<enclosure url=\"/ep2.mp3\" type=\"audio/mpeg\"/></item>"
        "</channel></rss>";
    // The addresses in the feed need the server's port, which is known only once the server
    // exists. The handler captures base by reference, and it is filled in before the first
    // request.
    QString base;
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/feed") {
            QByteArray body = feed;
            body.replace("url=\"/", "url=\"" + base.toUtf8() + "/");
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
        } else if (r.Target.startsWith("/ep")) {
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                    QByteArray::number(Mp3->size()) + "\r\n\r\n");
            // Four times as fast as it plays, after three seconds of audio at once, as a file
            // download would come.
            WritePaced(c, *Mp3, 64000, 48000);
        }
    });
    base = QStringLiteral("http://127.0.0.1:") + QString::number(server.Port());
    const QString entry = server.Url("/feed") + " podcast 30";
    EXPECT_TRUE(IsPodcastStream(entry));
    // The number after "podcast" is in minutes and the result in milliseconds: 30 gives 1800000.
    EXPECT_EQ(GetEntryTimeParam(entry), 30 * 60000);
    auto s = Open(entry);
    ASSERT_TRUE(Notify->Wait(NSN_CONNECTED));
    EXPECT_TRUE(s->IsPodcast());
    EXPECT_EQ(server.RequestCount("/ep3.mp3"), 1);
    EXPECT_EQ(server.RequestCount("/ep1.mp3") + server.RequestCount("/ep2.mp3"), 0);
    // No station name in a plain reply: the feed's title.
    EXPECT_EQ(s->StreamName(), "Test Cast");
    ASSERT_TRUE(Notify->Wait(NSN_TITLE));
    EXPECT_EQ(s->SongTitle(), "Episode 3");
}

TEST_F(NetStreamTest, CoverArtOfAShoutcastV2ServerComesWithTheTitle)
{
    // The PNG signature and 3000 bytes of filler, which is no real image. The test can thus expect
    // only the bytes as they were served, not a decoded picture.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'p');
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/playingart?sid=1") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                    QByteArray::number(picture.size()) + "\r\n\r\n" + picture);
            return;
        }
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-notice2: SHOUTcast DNAS/posix(linux x64) v2.6.0"
                "\r\nicy-name: V2 Radio\r\nicy-metaint: 4000\r\n\r\n");
        // The title is in block 0, after 4000 bytes, and so within the 48000 bytes sent at once.
        WritePaced(c, IcyBody(*Mp3, 4000, [](int n) { return n == 0 ? StreamTitleMeta("With Cover") : QByteArray(); }),
                   16000, 48000);
    });
    auto s = Open(server.Url("/"));
    ASSERT_TRUE(Notify->Wait(NSN_TITLE));
    EXPECT_EQ(s->SongTitle(), "With Cover");
    // Checked with no further wait: the picture has to be there already when the title's note
    // arrives.
    EXPECT_EQ(s->Artwork(), picture);
    EXPECT_EQ(s->StreamName(), "V2 Radio");
}

// Plays the item through the engine into a 44.1 kHz output mixer, as the player does, and lets the
// first connection break. The pulled sound, the host's report and the playback position then show
// whether the engine carried on.
TEST_F(NetStreamTest, UrlEnginePlaysOnItsMixerAndReconnectsOnTheSameClock)
{
    std::atomic<int> connections{0};
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // The first connection drops after three seconds of audio.
        const int n = ++connections;
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        WritePaced(c, n == 1 ? Mp3->left(48000) : *Mp3, 16000, 16000);
    });

    svtest::TFakeEngineHost host;
    host.Notify = Notify->Handle();
    host.Player.NetBuffer = 1000;
    host.Player.StreamStallTimeout = 1000;
    host.Player.PreloadTime = 0;

    // The loop below pulls from this mixer without a break, also while the engine has no
    // connection.
    const THandle out = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    // "#60" gives the item a length. The same address without it is an endless item, which ends on
    // a lost stream instead of reconnecting.
    auto engine = std::make_unique<TPlaybackEngineURL>(server.Url("/live") + " #60", out);
    engine->SetPlayback(&host);
    bool ended = false;
    engine->OnEndEvent = [&](TPlaybackEngine*) { ended = true; };
    // The controller's part: start the check on each "connected".
    Notify->OnNote = [&](WPARAM w) {
        // Needed for each connection, not just the first.
        if (w == NSN_CONNECTED)
            engine->StartChecker();
    };
    engine->InitPlayback();
    ASSERT_NE(engine->NetworkStream(), nullptr) << engine->DecodeStream() << " " << int(engine->PlaybackState());
    engine->Play();
    ASSERT_TRUE(Notify->Wait(NSN_CONNECTED)) << Notify->Notes.size() << " " << engine->NSStatus().toStdString() << " "
                                            << engine->NSErrCode() << " " << server.Requests().size();

    std::vector<float> pcm;
    QElapsedTimer t;
    t.start();
    // 441 frames, 10 ms at 44.1 kHz.
    std::vector<float> block(441 * 2);
    qint64 reconnectedAt = -1;
    qint32 posAtReconnect = 0;
    // Runs until 66150 frames, 1.5 s, have been pulled after the reconnect, or for 12 s if there
    // is none.
    while (t.elapsed() < 12000 && (reconnectedAt < 0 || qint64(pcm.size() / 2) < reconnectedAt + 44100 * 3 / 2)) {
        ChannelGetData(out, block.data(), quint32(block.size() * 4));
        pcm.insert(pcm.end(), block.begin(), block.end());
        // Keeps to real time with 44 frames to the millisecond: 441 frames are due after 10 ms.
        // The engine's events are handled while it waits.
        PumpEventsUntil([&] { return t.elapsed() >= qint64(pcm.size() / 2 / 44); }, 50);
        // The frame count and the position are taken in the same pass, so that both stand for the
        // same moment in the checks below.
        if (reconnectedAt < 0 && Notify->Count(NSN_CONNECTED) == 2) {
            reconnectedAt = qint64(pcm.size() / 2);
            posAtReconnect = engine->GetPlaybackPos();
        }
    }
    ASSERT_EQ(Notify->Count(NSN_CONNECTED), 2);
    EXPECT_EQ(connections.load(), 2);
    // value(0) gives an empty string when nothing was reported, so the check fails without reading
    // past the end of the list.
    EXPECT_EQ(host.Reports.value(0), "Stream connection lost/unstable: reconnecting");
    EXPECT_NEAR(Goertzel(pcm, 2, 0, 44100, 44100, 1000, 44100), kSineAmplitude, 0.01);
    // The new connection plays on the same engine mixer, and the item's
    // clock runs on from where it was.
    EXPECT_NEAR(Goertzel(pcm, 2, 0, reconnectedAt + 22050, 44100, 1000, 44100), kSineAmplitude, 0.01);
    EXPECT_FALSE(ended);
    // About three seconds were heard before the drop, so a clock that started again at the
    // reconnect would be near zero here.
    EXPECT_GT(posAtReconnect, 2000);
    // The loop stopped 1.5 s of sound after posAtReconnect was read, so the position has to be
    // about 1500 ms further on.
    EXPECT_NEAR(engine->GetPlaybackPos() - posAtReconnect, 1500, 300);
    engine->Stop();
    // The engine plays into out, so it goes first and the mixer after it.
    engine.reset();
    StreamFree(out);
}

TEST_F(NetStreamTest, OggCommentsGiveArtistAndTitleOfEachSong)
{
    // More than the buffer holds, so the connection is made at once and the
    // server is never silent for long.
    const QByteArray a = EncodedTone(Dir->path(), "ogg", 1000, 10, "First Song", "Artist A");
    // Empty artist, for the case in which the title stands alone.
    const QByteArray b = EncodedTone(Dir->path(), "ogg", 660, 2, "Second Song", "");
    std::atomic<bool> sendSecond{false};
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n");
        c.Write(a);
        // Holds the second song back until the test has checked the first title, so the two notes
        // cannot run together.
        while (!sendSecond && c.Sleep(10)) {
        }
        c.Write(b);
        // Keeps the connection open after the last byte, so the end of the data is not taken for a
        // lost stream.
        c.Sleep(60000);
    });
    auto s = Open(server.Url("/ogg"));
    ASSERT_TRUE(Notify->Wait(NSN_TITLE));
    EXPECT_EQ(s->SongTitle(), "Artist A - First Song");
    sendSecond = true;
    // No events are pumped between the last check and this line, so no note of the second song can
    // be thrown away here.
    Notify->Notes.clear();
    // The second song's comments arrive once the first has played on.
    QElapsedTimer t;
    t.start();
    while (Notify->Count(NSN_TITLE) == 0 && t.elapsed() < 15000)
        Play(s->Mixer(), 300);
    ASSERT_EQ(Notify->Count(NSN_TITLE), 1);
    // No artist: the title alone.
    EXPECT_EQ(s->SongTitle(), "Second Song");
}

TEST_F(NetStreamTest, EndlessItemEndsWhenItsStreamIsLost)
{
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        // One and a half seconds of audio, then the connection closes.
        WritePaced(c, Mp3->left(24000), 16000, 16000);
    });
    svtest::TFakeEngineHost host;
    host.Player.NetBuffer = 1000;
    host.Player.PreloadTime = 0;
    host.Notify = Notify->Handle();
    const THandle out = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    // No "#" length, so this is an endless item.
    auto engine = std::make_unique<TPlaybackEngineURL>(server.Url("/live"), out);
    engine->SetPlayback(&host);
    bool ended = false;
    engine->OnEndEvent = [&](TPlaybackEngine*) { ended = true; };
    Notify->OnNote = [&](WPARAM w) {
        if (w == NSN_CONNECTED)
            engine->StartChecker();
    };
    engine->InitPlayback();
    engine->Play();
    ASSERT_TRUE(Notify->Wait(NSN_CONNECTED));
    QElapsedTimer t;
    t.start();
    std::vector<float> block(441 * 2);
    qint64 frames = 0;
    // Keeps pulling until the end event comes. What had arrived has to be played out first, and
    // the eight seconds bound the test if the event never comes.
    while (!ended && t.elapsed() < 8000) {
        ChannelGetData(out, block.data(), quint32(block.size() * 4));
        frames += 441;
        // Also stops waiting as soon as the item has ended, since the end event can arrive during
        // the pumping.
        PumpEventsUntil([&] { return ended || t.elapsed() >= frames / 44; }, 50);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(server.Requests().size(), 1); // no reconnect for an endless item
    engine.reset();
    StreamFree(out);
}

TEST(NetStreamParts, IcyTitlesCoverAddressesAndTitleDelay)
{
    // Tells an empty title from a missing one. Both return "", but only a StreamTitle that is
    // present sets found, even when it is empty.
    bool found = false;
    EXPECT_EQ(IcyStreamTitle("StreamTitle='Artist - Song';StreamUrl='';", found), "Artist - Song");
    EXPECT_TRUE(found);
    // A semicolon inside the quotes does not end the title.
    EXPECT_EQ(IcyStreamTitle("StreamTitle='Rock; Roll';", found), "Rock; Roll");
    EXPECT_EQ(IcyStreamTitle("StreamTitle='Caf\xe9';", found), QString::fromUtf8("Caf\xc3\xa9")); // not UTF-8: ANSI
    EXPECT_EQ(IcyStreamTitle("StreamTitle='';", found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(IcyStreamTitle("StreamUrl='x';", found), "");
    EXPECT_FALSE(found);

    // The root of the server and a "listen.pls" address lead to the cover, and the time parameters
    // "#60" and "30" are dropped first. A path such as "/stream" gives no cover address.
    struct TCover {
        const char* Entry;
        const char* Want;
    } covers[] = {
        {"http://radio.example:8000", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000/", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000/listen.pls?sid=1", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000 #60", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example:8000 30", "http://radio.example:8000/playingart?sid=1"},
        {"http://radio.example/stream", ""},
        {"http://radio.example/live", ""},
    };
    for (const TCover& c : covers)
        EXPECT_EQ(CoverArtUrl(c.Entry), c.Want) << c.Entry;

    // The ".xml" ending counts in any case. The word "podcast" counts only with a number after it.
    EXPECT_TRUE(IsPodcastStream("http://x.example/FEED.XML"));
    EXPECT_TRUE(IsPodcastStream("http://x.example/feed podcast 30"));
    EXPECT_FALSE(IsPodcastStream("http://x.example/feed podcast"));
    // Only the number is removed. The address keeps the word "podcast", the form in which
    // ResolvePodcast() is called in these tests.
    EXPECT_EQ(NetworkStreamUrl("http://x.example/feed podcast 30"), "http://x.example/feed podcast");
}

TEST(NetStreamParts, FeedScanIsBoundedAndPicksTheNewest)
{
    struct TCase {
        const char* Why;
        QByteArray Xml;
        const char* Url;
        // Null where the episode's title is left open: in the entity case only the address is
        // checked, and that nothing was loaded.
        const char* Episode;
    } cases[] = {
        {"newest by date, any element order",
         "<rss><channel><title>F</title><item><title>A</title><pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate>"
         "<enclosure url='http://e/a.mp3'/></item><item><enclosure url='http://e/b.mp3'/>"
         "<pubDate>Tue, 02 Jan 2024 10:00:00 GMT</pubDate><title>B</title></item></channel></rss>",
         "http://e/b.mp3", "B"},
        {"no dates: the last enclosure",
         "<rss><channel><item><title>A</title><enclosure url='http://e/a.mp3'/></item>"
         "<item><title>B</title><enclosure url='http://e/b.mp3'/></item></channel></rss>",
         "http://e/b.mp3", "B"},
        {"an item without enclosure is no episode",
         "<rss><channel><item><title>A</title><pubDate>Tue, 02 Jan 2024 10:00:00 GMT</pubDate></item>"
         "<item><title>B</title><pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate><enclosure url='http://e/b.mp3'/>"
         "</item></channel></rss>",
         "http://e/b.mp3", "B"},
        {"an external entity is not loaded",
         "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><rss><channel>"
         "<item><title>&x;</title><enclosure url='http://e/a.mp3'/></item></channel></rss>",
         "http://e/a.mp3", nullptr},
        {"dates as feeds write them, newest first",
         "<rss><channel><item><title>C</title><pubDate>wed, 03 january 2024 01:30:00 PST</pubDate>"
         "<enclosure url='http://e/c.mp3'/></item>"
         "<item><title>B</title><pubDate>Sun, 03 Jan 24 09:00:00 GMT</pubDate><enclosure url='http://e/b.mp3'/></item>"
         "<item><title>A</title><pubDate>Mon, 01 Jan 2024 10:00:00 UT</pubDate><enclosure url='http://e/a.mp3'/></item>"
         "</channel></rss>",
         "http://e/c.mp3", "C"},
        {"a date that does not parse is no date",
         "<rss><channel><item><title>B</title><pubDate>soon</pubDate><enclosure url='http://e/b.mp3'/></item>"
         "<item><title>A</title><pubDate>Mon, 01 Jan 2024 10:00:00 Z</pubDate><enclosure url='http://e/a.mp3'/></item>"
         "<item><title>Z</title><enclosure url='http://e/z.mp3'/></item></channel></rss>",
         "http://e/a.mp3", "A"},
        {"not XML", "\x89PNG garbage", "", ""},
    };
    // In the case of dates as feeds write them the zone decides: 01:30 PST is 09:30 GMT, half an
    // hour after item B. Read without its zone it would be the earlier one, and B would win.
    for (const TCase& c : cases) {
        QString feed, episode;
        EXPECT_EQ(ParsePodcastFeed(c.Xml, feed, episode), c.Url) << c.Why;
        if (c.Episode) {
            EXPECT_EQ(episode, c.Episode) << c.Why;
        }
        // "root:" is how the file named by the external entity usually starts, so it would show up
        // in the title if the entity had been loaded.
        EXPECT_FALSE(episode.contains("root:")) << c.Why;
    }
    // Nested past the bound: given up, without recursion.
    QByteArray deep = "<rss>";
    // The usable enclosure lies below all 100000 levels, so an empty result shows that the scan
    // stopped before it got there.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    deep += "<item><enclosure url='http://e/deep.mp3'/></item>";
    QString feed, episode;
    EXPECT_EQ(ParsePodcastFeed(deep, feed, episode), "");
    // Entities that expand without end are refused by the reader.
    QByteArray laughs = "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY a 'aaaaaaaaaaaaaaaa'>";
    // Each entity from b to k stands for ten of the one before, so "&k;" would expand to the text
    // of a ten thousand million times.
    for (char e = 'b'; e <= 'k'; ++e) {
        laughs += QByteArray("<!ENTITY ") + e + " '";
        for (int i = 0; i < 10; ++i)
            laughs += QByteArray("&") + char(e - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><rss><channel><title>&k;</title><item><enclosure url='http://e/a.mp3'/></item></channel></rss>";
    EXPECT_EQ(ParsePodcastFeed(laughs, feed, episode), "");
    // What was collected of the title before the refusal has to stay small as well.
    EXPECT_LT(feed.size(), 1000000);
}

TEST(NetStreamParts, InternetDatesAsFeedsWriteThem)
{
    // The accepted texts name this moment, apart from the one for 1999, each with its own offset:
    // 07:00 EST is five hours behind UTC, and 13:30 +0130 is an hour and a half ahead.
    const QDateTime noon(QDate(2024, 1, 2), QTime(12, 0), Qt::UTC);
    struct TCase {
        const char* Text;
        // Two-digit years show both centuries: 24 is read as 2024 and 99 as 1999. A text with an
        // impossible day, month, hour or offset has to give an invalid date, not one moved to a
        // nearby valid value.
        QDateTime Want; // invalid: refused
    } cases[] = {
        {"Tue, 02 Jan 2024 12:00:00 +0000", noon},
        {"Tue, 02 Jan 2024 12:00:00 GMT", noon},
        {"Tue, 02 Jan 2024 12:00:00 UT", noon},
        {"Tue, 02 Jan 2024 12:00:00 UTC", noon},
        {"Tue, 02 Jan 2024 12:00:00 Z", noon},
        {"Tue, 02 Jan 2024 07:00:00 EST", noon},
        {"Tue, 02 Jan 2024 08:00:00 edt", noon},
        {"Tue, 02 Jan 2024 06:00:00 CST", noon},
        {"Tue, 02 Jan 2024 07:00:00 CDT", noon},
        {"Tue, 02 Jan 2024 05:00:00 MST", noon},
        {"Tue, 02 Jan 2024 06:00:00 MDT", noon},
        {"Tue, 02 Jan 2024 04:00:00 PST", noon},
        {"Tue, 02 Jan 2024 05:00:00 PDT", noon},
        {"Tue, 02 Jan 2024 13:30:00 +0130", noon},
        {"Tue, 02 Jan 2024 10:00:00 -02:00", noon},
        {"Tue, 02 Jan 2024 12:00:00 +0000 (UTC)", noon},
        {"Fri, 02 Jan 2024 12:00:00 GMT", noon},           // wrong weekday
        {"TUESDAY, 2 JANUARY 2024 12:00 gmt", noon},       // full names, any case, no seconds
        {"02 Jan 2024 12:00:00", noon},                    // no weekday, no zone
        {"Tue, 02 Jan 24 12:00:00 GMT", noon},             // two-digit years
        {"Sat, 02 Jan 99 12:00:00 GMT", QDateTime(QDate(1999, 1, 2), QTime(12, 0), Qt::UTC)},
        {"Tue, 02 Jan 2024 12:00:00 A", noon},             // a military zone: unknown, as -0000
        {"", {}},
        {"yesterday", {}},
        {"Tue, 32 Jan 2024 12:00:00 GMT", {}},
        {"Tue, 02 Jux 2024 12:00:00 GMT", {}},
        {"Tue, 02 Jan 2024 25:00:00 GMT", {}},
        {"Tue, 02 Jan 2024 12:00:00 +12345", {}},
        {"Tue, 02 Jan 2024 noon GMT", {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParseInternetDate(QString::fromLatin1(c.Text)), c.Want) << c.Text;
}

TEST(NetStreamParts, FeedsLargerThanTheLimitAreNotRead)
{
    TTestHttpServer server([](const THttpTestRequest&) {
        QByteArray body = "<rss><channel><item><enclosure url='http://e/a.mp3'/></item>";
        // 21 MiB of spaces between elements leave the feed well formed, with an enclosure that
        // would be found. The empty result therefore comes from its size alone.
        body += QByteArray(21 * 1024 * 1024, ' ');
        return HttpReply(200, "OK", body + "</channel></rss>");
    });
    QString feed, episode;
    EXPECT_EQ(ResolvePodcast(server.Url("/feed") + " podcast", feed, episode), "");
}
