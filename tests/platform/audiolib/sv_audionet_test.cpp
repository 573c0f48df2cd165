// URL streams against a test station on 127.0.0.1: the audio arrives
// intact around the Shoutcast metadata, titles and Ogg comments are
// followed, a stall and a lost connection show in the channel's state, and
// failures give their error codes.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_streamfixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>

using namespace svaudio;
using namespace svtest;

namespace {

// Shares one set of encoded tones among the tests: the suite set-up makes them once and the tests
// only read them. A test starts a local server whose handler writes raw reply bytes, opens its
// address as a decode channel, and pulls samples from it, since a decode channel moves on only
// when it is read. Content is judged by the level of a known sine in a window of the pulled
// frames, timing by channel state, file positions and sync counters. The server's handler runs
// alongside the test body, so what the two share while a stream is open is atomic or constant.
class AudioNetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Init(0, 44100, 0);
        Dir = new QTemporaryDir;
        // At 128 kbit/s this tone takes 16,000 bytes a second, so the tests can cut it by time:
        // 32,000 bytes are two seconds. The two Ogg songs differ in pitch as well as in comments,
        // which lets a test tell which one is sounding.
        Mp3 = new QByteArray(EncodedTone(Dir->path(), "mp3", 1000, 12));
        OggA = new QByteArray(EncodedTone(Dir->path(), "ogg", 1000, 2, "First Song", "Artist A"));
        OggB = new QByteArray(EncodedTone(Dir->path(), "ogg", 660, 4, "Second Song", "Artist B"));
    }
    static void TearDownTestSuite()
    {
        delete Mp3;
        delete OggA;
        delete OggB;
        delete Dir;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so a machine without a working
    // encoder gives this message and not a row of misleading stream errors.
    void SetUp() override { ASSERT_FALSE(Mp3->isEmpty()) << "ffmpeg could not make the fixtures"; }

    // The timeouts are short so that a server that hangs ends a test in seconds. Tests that are
    // about waiting change ReadTimeoutMs in their own copy.
    static TNetConfig Net(int bufferMs = 1000)
    {
        TNetConfig n;
        n.BufferMs = bufferMs;
        n.PrebufPercent = 0;
        n.ReadTimeoutMs = 3000;
        n.ConnectTimeoutMs = 3000;
        return n;
    }

    // Ogg Vorbis links made one by one from lavfi sources, each with its
    // audio filter (or none), chained.
    static QByteArray OggChain(const QString& Dir, const std::vector<std::pair<QString, QString>>& Links)
    {
        QByteArray chain;
        for (const auto& [source, filter] : Links) {
            // The bytes gathered so far serve as a unique name: the first link is link0.ogg and a
            // later one is named by the offset where it starts. Dir is the parameter here and
            // hides the suite's directory of the same name.
            const QString out = Dir + "/link" + QString::number(chain.size()) + ".ogg";
            QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", source};
            if (!filter.isEmpty())
                args << "-af" << filter;
            int code = -1;
            // Two channels are forced on each link, because lavfi's sine is mono and the callers
            // read the result as stereo frames.
            RunProgram("ffmpeg", args + QStringList{"-ac", "2", "-c:a", "libvorbis", "-q:a", "4", out}, &code);
            // EXPECT and not ASSERT, as gtest's fatal checks can be used only in functions that
            // return void.
            EXPECT_EQ(code, 0) << source.toStdString();
            chain += ReadFileBytes(out);
        }
        return chain;
    }
    // Check on Chain opened as a file and then as an internet stream.
    static void AsFileAndStream(const QString& Dir, const QByteArray& Chain,
                                const std::function<void(THandle, bool Stream)>& Check)
    {
        const QString file = Dir + "/chain.ogg";
        WriteFileBytes(file, Chain);
        // The reply has no Content-Length, so the stream ends when the handler returns and the
        // connection closes. That is what lets a Pull longer than the chain finish early on the
        // stream as it does on the file.
        TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
            c.Write("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n");
            c.Write(Chain);
        });
        const TNetConfig net = Net(2000);
        // One failing pass does not hide the other: the open is checked with EXPECT, and an ASSERT
        // inside Check leaves only the callback, so the handle is still freed and the loop goes
        // on. The trace names the pass in a failure message.
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(stream ? "stream" : "file");
            const THandle h = stream ? StreamCreateURL(server.Url("/chain"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr,
                                                       nullptr, &net)
                                     : StreamCreateFile(file, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
            EXPECT_NE(h, 0u) << ErrorGetCode();
            if (h)
                Check(h, stream);
            StreamFree(h);
        }
    }

    // Pulls Frames frames of floats, waiting through stalls, for at most
    // timeoutMs.
    static std::vector<float> Pull(THandle h, qint64 frames, int chans = 2, int timeoutMs = 15000)
    {
        // Returns interleaved samples, so a full result holds frames * chans floats. A shorter one
        // means that the channel ended, failed or ran out of time; callers compare the size to
        // find out.
        std::vector<float> out;
        std::vector<float> buf(4096 * size_t(chans));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (qint64(out.size()) < frames * chans && std::chrono::steady_clock::now() < until) {
            // The last request shrinks to what is still missing, so the result never passes the
            // target. For 132,300 frames, 32 full reads give 131,072 and the last one asks for
            // 1,228.
            const qint64 want = std::min<qint64>(4096, frames - qint64(out.size()) / chans);
            // The length is in bytes, four to a float, with the DATA_FLOAT flag carried in the
            // same argument: 4,096 stereo frames are 32,768 bytes.
            const int got = ChannelGetData(h, buf.data(), quint32(want * chans * 4) | DATA_FLOAT);
            if (got < 0)
                break;
            // Zero means nothing is ready yet, while a negative result is the end or an error.
            // Treating zero as the end would cut a stream short at its first network gap.
            if (got == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            out.insert(out.end(), buf.begin(), buf.begin() + got / 4);
        }
        return out;
    }

    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000)
    {
        // The predicate runs before the clock is looked at, so it is tried at least once. It may
        // do work of its own, such as pulling audio, and the time limit does not interrupt it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    static QTemporaryDir* Dir;
    static QByteArray* Mp3;
    static QByteArray* OggA;
    static QByteArray* OggB;
};

QTemporaryDir* AudioNetTest::Dir = nullptr;
QByteArray* AudioNetTest::Mp3 = nullptr;
QByteArray* AudioNetTest::OggA = nullptr;
QByteArray* AudioNetTest::OggB = nullptr;

// Lock guards Audio and Headers, which CaptureProc fills while the test may be reading them. The
// counters are atomic instead, so the sync callbacks need no lock and the test can poll them.
struct TCapture {
    std::mutex Lock;
    QByteArray Audio;
    QByteArray Headers;
    std::atomic<int> MetaSyncs{0};
    std::atomic<int> OggSyncs{0};
};

// A zero length marks the reply's headers, passed as text; other calls carry downloaded bytes,
// which are appended in the order they come.
void CaptureProc(const void* buffer, quint32 length, void* user)
{
    auto* c = static_cast<TCapture*>(user);
    std::lock_guard g(c->Lock);
    if (length == 0) {
        // NUL-ended lines up to an empty one.
        const char* p = static_cast<const char*>(buffer);
        // Stops at the first of two NULs in a row and keeps both. For "A\0B\0\0" n ends at 3 and
        // five bytes are copied. The length has to be found this way because the call passes zero
        // for it.
        qsizetype n = 0;
        while (p[n] != '\0' || p[n + 1] != '\0')
            ++n;
        c->Headers = QByteArray(p, n + 2);
    }
    else
        c->Audio.append(static_cast<const char*>(buffer), length);
}

void CountMeta(THandle, THandle, quint32, void* user)
{
    static_cast<TCapture*>(user)->MetaSyncs++;
}

void CountOgg(THandle, THandle, quint32, void* user)
{
    static_cast<TCapture*>(user)->OggSyncs++;
}

// Gives the first matching tag whole, prefix included, or an empty array if there is none, so
// comparing with the full text also catches a missing tag. The match is case-sensitive: "ICY"
// finds the status line and not "icy-name".
QByteArray Tag(THandle h, quint32 type, const QByteArray& prefix)
{
    QList<QByteArray> tags;
    ChannelGetTags(h, type, tags);
    for (const QByteArray& t : tags)
        if (t.startsWith(prefix))
            return t;
    return {};
}

} // namespace

TEST_F(AudioNetTest, IcyStreamGivesExactAudioTitlesAndHeaders)
{
    // Titles change every fourth metadata block; the others are empty.
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // Block 0 carries "Song 0", block 4 "Song 1" and so on. The true argument gives an ICY
        // status line, where the tests that pass false get an HTTP reply.
        ServeIcy(c, *Mp3, 8000, [](int n) { return n % 4 == 0 ? StreamTitleMeta("Song " + QString::number(n / 4)) : QByteArray(); },
                 true, 64000, 48000);
    });
    TCapture cap;
    const TNetConfig net = Net(2000);
    const THandle h = StreamCreateURL(server.Url("/live"), 0, STREAM_DECODE | SAMPLE_FLOAT | STREAM_STATUS,
                                      CaptureProc, &cap, &net);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    ASSERT_NE(ChannelSetSync(h, SYNC_META, 0, CountMeta, &cap), 0u);
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.ctype, CTYPE_STREAM_MP3);

    // The request asked for metadata; the reply's headers are ICY tags.
    EXPECT_EQ(server.Requests().value(0).Header("Icy-MetaData"), "1");
    EXPECT_EQ(Tag(h, TAGS_ICY, "ICY"), "ICY 200 OK");
    EXPECT_EQ(Tag(h, TAGS_ICY, "icy-name"), "icy-name: Test Radio");
    // Only the return value matters here: an ICY reply must leave the HTTP tags absent, not filled
    // with the same lines.
    QList<QByteArray> none;
    EXPECT_FALSE(ChannelGetTags(h, TAGS_HTTP, none));
    {
        std::lock_guard g(cap.Lock);
        // The length of 11 takes in the NUL after the ten characters, which a plain C string would
        // drop, so the status line must end exactly there.
        EXPECT_TRUE(cap.Headers.startsWith(QByteArray("ICY 200 OK\0", 11))) << cap.Headers.toStdString();
    }

    // Three seconds are read and the middle one is measured, clear of the decoder's start. One
    // second holds 1,000 whole cycles of the tone, so the window's edges do not disturb the level.
    const std::vector<float> pcm = Pull(h, 44100 * 3);
    ASSERT_EQ(pcm.size(), size_t(44100 * 3 * 2));
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(Goertzel(pcm, 2, c, 44100, 44100, 1000, 44100), kSineAmplitude, 0.01);

    // The download moves only as far as the buffer lets it: keep playing.
    ASSERT_TRUE(WaitFor([&] {
        Pull(h, 4410);
        return cap.MetaSyncs.load() >= 2;
    }));
    // The song's number is left open, since it depends on how far the download has run by now.
    EXPECT_TRUE(Tag(h, TAGS_META, "StreamTitle='Song ").startsWith("StreamTitle='Song "));
    // Not one metadata byte went into the audio: what the download gave is
    // the MP3 file's own bytes.
    {
        std::lock_guard g(cap.Lock);
        // Three seconds already heard need 48,000 bytes at this rate. The bound also keeps the
        // next check from passing on an empty capture, as an empty array is a prefix of anything.
        ASSERT_GT(cap.Audio.size(), 48000);
        EXPECT_TRUE(Mp3->startsWith(cap.Audio));
    }
    // Bytes are downloaded before they are decoded, so the download position can be level with the
    // play position or ahead of it, never behind.
    EXPECT_GE(StreamGetFilePosition(h, FILEPOS_DOWNLOAD), StreamGetFilePosition(h, FILEPOS_CURRENT));
    EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 1);
    // The buffer of two seconds at the stream's 128 kbit/s.
    EXPECT_NEAR(double(StreamGetFilePosition(h, FILEPOS_END)), 32000, 3200);
    EXPECT_TRUE(StreamFree(h));
}

TEST_F(AudioNetTest, FailuresGiveTheirCodes)
{
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/missing")
            c.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else if (r.Target == "/html")
            c.Write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>" + QByteArray(20000, 'x') +
                    "</body></html>");
        else if (r.Target == "/silent")
            c.Sleep(60000);
    });
    // A server is started just to be given a port and is destroyed at the end of the block, which
    // leaves a port number where nothing listens.
    int closedPort;
    {
        TTestHttpServer gone([](const THttpTestRequest&, THttpTestConn&) {});
        closedPort = gone.Port();
    }
    struct TCase {
        QString Url;
        int Code;
    } cases[] = {
        {server.Url("/missing"), ERROR_FILEOPEN},
        {server.Url("/html"), ERROR_FILEFORM},
        {server.Url("/silent"), ERROR_TIMEOUT},
        {"http://127.0.0.1:" + QString::number(closedPort) + "/", ERROR_FILEOPEN},
        {"ftp://127.0.0.1/stream.mp3", ERROR_PROTOCOL},
        {"file:///etc/passwd", ERROR_PROTOCOL},
        {"not an address", ERROR_PROTOCOL},
    };
    TNetConfig net = Net();
    // The silent target accepts the request and sends nothing, so this is how long that case takes
    // to fail.
    net.ReadTimeoutMs = 1000;
    for (const TCase& tc : cases) {
        EXPECT_EQ(StreamCreateURL(tc.Url, 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net), 0u)
            << tc.Url.toStdString();
        EXPECT_EQ(ErrorGetCode(), tc.Code) << tc.Url.toStdString();
    }
}

TEST_F(AudioNetTest, RedirectAndPlaylistReachTheStream)
{
    // The playlist puts two unusable entries ahead of the good one: a server error and a protocol
    // that cannot be opened. Reaching the tone shows that both are passed over. The addresses
    // without a host must be resolved against this server.
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/moved")
            c.Write("HTTP/1.1 302 Found\r\nLocation: /live\r\nContent-Length: 0\r\n\r\n");
        else if (r.Target == "/listen.pls")
            c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n[playlist]\r\nNumberOfEntries=3\r\n"
                    "File1=/dead\r\nFile2=ftp://127.0.0.1/x\r\nFile3=/live\r\n");
        else if (r.Target == "/dead")
            c.Write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        else if (r.Target == "/live")
            ServeIcy(c, *Mp3, 8000, [](int) { return QByteArray(); }, false);
    });
    TNetConfig net = Net();
    net.FollowPlaylists = true;
    for (const char* path : {"/moved", "/listen.pls"}) {
        const THandle h = StreamCreateURL(server.Url(path), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
        ASSERT_NE(h, 0u) << path << " " << ErrorGetCode();
        // Half a second is 22,050 frames, or 44,100 floats in stereo. The second half of it is
        // measured, 250 whole cycles.
        const std::vector<float> pcm = Pull(h, 22050);
        ASSERT_EQ(pcm.size(), size_t(44100));
        EXPECT_NEAR(Goertzel(pcm, 2, 0, 11025, 11025, 1000, 44100), kSineAmplitude, 0.01) << path;
        // An HTTP reply: the headers are HTTP tags.
        EXPECT_EQ(Tag(h, TAGS_HTTP, "icy-name"), "icy-name: Test Radio");
        StreamFree(h);
    }
    // The dead entry is asked for once and not retried. The live target is asked for twice: once
    // through the redirect and once as the playlist's third entry.
    EXPECT_EQ(server.RequestCount("/dead"), 1);
    EXPECT_EQ(server.RequestCount("/live"), 2);

    // Without following, a playlist is no audio.
    net.FollowPlaylists = false;
    EXPECT_EQ(StreamCreateURL(server.Url("/listen.pls"), 0, STREAM_DECODE, nullptr, nullptr, &net), 0u);
    EXPECT_TRUE(ErrorGetCode() == ERROR_FILEFORM || ErrorGetCode() == ERROR_NOTAUDIO) << ErrorGetCode();
}

TEST_F(AudioNetTest, StallAndLostConnectionShowInTheChannelState)
{
    std::atomic<bool> resume{false};
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        const QByteArray audio = Mp3->left(32000); // two seconds
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        c.Write(audio);
        if (r.Target == "/stall") {
            // Sleep's result is a second way out, so the handler does not depend on resume alone
            // if the test stops before setting it.
            while (!resume && c.Sleep(10)) {
            }
            c.Write(Mp3->mid(32000, 32000));
            // Holds the connection open after the last byte; returning here would turn the stall
            // case into the dropped one.
            c.Sleep(60000);
        }
        // "/drop": the connection closes after two seconds of audio.
    });
    // Four seconds of buffer hold the two seconds sent, so the whole of "/drop" can arrive, and
    // the disconnect be seen, before any audio is pulled.
    const TNetConfig net = Net(4000);

    const THandle drop = StreamCreateURL(server.Url("/drop"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
    ASSERT_NE(drop, 0u);
    ASSERT_TRUE(WaitFor([&] { return StreamGetFilePosition(drop, FILEPOS_CONNECTED) == 0; }));
    EXPECT_GT(StreamGetFilePosition(drop, FILEPOS_BUFFER), 0); // still playing what arrived
    EXPECT_EQ(ChannelIsActive(drop), ACTIVE_PLAYING);
    // Asks for three seconds where two exist, so Pull runs until the channel reports its end. The
    // tolerance leaves room for what the MP3 codec adds or loses at the edges.
    const std::vector<float> all = Pull(drop, 44100 * 3);
    EXPECT_NEAR(double(all.size()) / 2 / 44100, 2.0, 0.1);
    EXPECT_EQ(ChannelIsActive(drop), ACTIVE_STOPPED);
    float f[64];
    EXPECT_EQ(ChannelGetData(drop, f, sizeof f), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);
    StreamFree(drop);

    const THandle stall = StreamCreateURL(server.Url("/stall"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
    ASSERT_NE(stall, 0u);
    // 83,790 frames, 1.9 of the 2 seconds available. Asking for more than was sent would keep Pull
    // waiting until its own time limit.
    Pull(stall, 44100 * 19 / 10);
    // The remaining tenth of a second is drained in reads of 2,048 frames, about 46 ms each. The
    // reading belongs in the predicate, as a decode channel uses up its buffer only when read.
    ASSERT_TRUE(WaitFor([&] {
        float b[4096];
        ChannelGetData(stall, b, sizeof b | DATA_FLOAT);
        return ChannelIsActive(stall) == ACTIVE_STALLED;
    }));
    // An empty buffer with the connection still up is what sets a stall apart from the dropped
    // stream above, which had data left but no connection.
    EXPECT_EQ(StreamGetFilePosition(stall, FILEPOS_BUFFER), 0);
    EXPECT_EQ(StreamGetFilePosition(stall, FILEPOS_CONNECTED), 1);
    resume = true;
    const std::vector<float> more = Pull(stall, 44100);
    ASSERT_EQ(more.size(), size_t(88200));
    // The window starts at the first frame after the stall, so a gap or a decoder restart at the
    // join would lower the level; the tolerance is wider than elsewhere for that reason.
    EXPECT_NEAR(Goertzel(more, 2, 0, 0, 44100, 1000, 44100), kSineAmplitude, 0.02);
    EXPECT_EQ(ChannelIsActive(stall), ACTIVE_PLAYING);
    StreamFree(stall);
}

TEST_F(AudioNetTest, ChainedOggReportsEachSongsComments)
{
    // The second song is sent once the first has been heard a while.
    std::atomic<bool> sendSecond{false};
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n");
        c.Write(*OggA);
        // The first song is complete by now, yet the connection stays open and quiet, so the
        // decoder meets the second song's headers only after the test has checked the first one's
        // title.
        while (!sendSecond && c.Sleep(10)) {
        }
        c.Write(*OggB);
        c.Sleep(60000);
    });
    TCapture cap;
    const TNetConfig net = Net(2000);
    const THandle h = StreamCreateURL(server.Url("/ogg"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    ChannelSetSync(h, SYNC_OGG_CHANGE, 0, CountOgg, &cap);
    TChannelInfo info;
    ChannelGetInfo(h, info);
    EXPECT_EQ(info.ctype, CTYPE_STREAM_VORBIS);
    EXPECT_EQ(Tag(h, TAGS_OGG, "title="), "title=First Song");

    // One of the first song's two seconds, so no change may have been reported yet.
    std::vector<float> pcm = Pull(h, 44100);
    EXPECT_EQ(cap.OggSyncs.load(), 0);
    sendSecond = true;
    // Four more seconds make five of the six in the chain. The first song fills frames 0 to
    // 88,200, so the windows below, from 22,050 and from 132,300, each lie wholly inside one song.
    const std::vector<float> rest = Pull(h, 44100 * 4);
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    ASSERT_EQ(pcm.size(), size_t(44100 * 5 * 2));
    EXPECT_NEAR(Goertzel(pcm, 2, 0, 22050, 44100, 1000, 44100), kSineAmplitude, 0.01);
    // The second song plays on after the chain.
    EXPECT_NEAR(Goertzel(pcm, 2, 0, 44100 * 3, 44100, 660, 44100), kSineAmplitude, 0.01);
    EXPECT_EQ(cap.OggSyncs.load(), 1);
    EXPECT_EQ(Tag(h, TAGS_OGG, "title="), "title=Second Song");
    EXPECT_EQ(Tag(h, TAGS_OGG, "artist="), "artist=Artist B");
    StreamFree(h);
}

// A low-rate Ogg station (under 12 kbit/s) that bursts its first 8 KB at
// once, as a server does on connect, then sends in real time; the stream
// is played in real time too. The second song's title comes when its first
// audio is heard, 8 s in, not when the download reads it (which the burst
// and the buffer put seconds earlier).
TEST_F(AudioNetTest, ATitleOfALowRateStreamWithABurstComesWhenItsSongIsHeard)
{
    QByteArray chain;
    for (const auto& [tone, seconds, title] : {std::tuple{1000, 8, "One"}, std::tuple{660, 6, "Two"}}) {
        const QString out = Dir->path() + "/low_" + title + ".ogg";
        int code = -1;
        RunProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              QString("sine=frequency=%1:sample_rate=22050:duration=%2").arg(tone).arg(seconds), "-ac",
                              "1", "-c:a", "libvorbis", "-q:a", "0", "-metadata", QString("title=") + title, out},
                   &code);
        ASSERT_EQ(code, 0);
        chain += ReadFileBytes(out);
    }
    const qsizetype burst = 8 * 1024;
    // Keeps the burst within the first song, which takes 8 of the chain's 14 seconds, so the
    // second one's headers come with the paced part.
    ASSERT_LT(burst, chain.size() / 2);
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        c.Write("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n");
        c.Write(chain.left(burst));
        // The rest at the chain's own rate, in pieces of a tenth of a second.
        const qsizetype piece = chain.size() / 140;
        // The chain lasts 14 s, or 140 tenths, so one piece every 100 ms is real time: 21,000
        // bytes would go out as 150 at a time. The last piece may be shorter, since mid stops at
        // the end.
        for (qsizetype at = burst; at < chain.size() && c.Sleep(100); at += piece)
            c.Write(chain.mid(at, piece));
        c.Sleep(60000);
    });
    TCapture cap;
    const TNetConfig net = Net(2000);
    const THandle h = StreamCreateURL(server.Url("/low"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    ASSERT_NE(ChannelSetSync(h, SYNC_OGG_CHANGE, 0, CountOgg, &cap), 0u);
    EXPECT_EQ(Tag(h, TAGS_OGG, "title="), "title=One");
    // 20 ms every 20 ms, as an output takes it.
    constexpr qint64 kRate = 22050, kPiece = kRate / 50;
    // The stream is mono, so a piece of 441 frames is 441 floats, and bytes divided by four count
    // frames directly.
    std::vector<float> buf(static_cast<size_t>(kPiece));
    qint64 frames = 0, titleAt = -1;
    QByteArray titleAt7s;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    auto next = std::chrono::steady_clock::now();
    while (frames < 11 * kRate && std::chrono::steady_clock::now() < until) {
        // The deadline moves by a fixed step from the start and not from the last wake-up, so late
        // wake-ups do not add up and slow the playing down.
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        const int got = ChannelGetData(h, buf.data(), quint32(kPiece * 4) | DATA_FLOAT);
        if (got < 0)
            break;
        frames += got / 4;
        // The piece is counted before the sync is looked at, so titleAt is the end of the piece
        // that brought the change. The second song starts at 176,400, which is 400 whole pieces; a
        // change reported with its first piece gives 176,841, the upper bound below.
        if (titleAt < 0 && cap.OggSyncs.load() > 0)
            titleAt = frames;
        // Taken once, at 154,350 frames, a second before the change. A title switched when its
        // header was downloaded would show up here.
        if (titleAt7s.isEmpty() && frames >= 7 * kRate)
            titleAt7s = Tag(h, TAGS_OGG, "title=");
    }
    EXPECT_EQ(titleAt7s, "title=One");
    ASSERT_GE(titleAt, 0) << "no title change in " << frames << " frames";
    // Shown with the first 20 ms piece of the new song.
    EXPECT_GE(titleAt, 8 * kRate);
    EXPECT_LE(titleAt, 8 * kRate + kPiece);
    EXPECT_EQ(Tag(h, TAGS_OGG, "title="), "title=Two");
    StreamFree(h);
}

TEST_F(AudioNetTest, ChainLinksOfOggVorbisAreDecodedToTheSample)
{
    // One 10 s tone cut in two at 5 s, each half encoded alone and the two
    // chained: 441,000 frames, as the granule positions say, and no dip.
    QTemporaryDir dir;
    const QString tone = "sine=frequency=1000:sample_rate=44100:duration=10";
    // atrim leaves out its end sample, so the halves meet at 220,500 with no frame lost or
    // doubled, and the sine runs on in phase across the cut.
    const QByteArray chain = OggChain(dir.path(), {{tone, "atrim=start_sample=0:end_sample=220500"},
                                                   {tone, "atrim=start_sample=220500:end_sample=441000"}});
    AsFileAndStream(dir.path(), chain, [](THandle h, bool stream) {
        TChannelInfo info;
        ASSERT_TRUE(ChannelGetInfo(h, info));
        EXPECT_EQ(info.ctype, CTYPE_STREAM_VORBIS);
        if (!stream) {
            // Eight bytes are one stereo float frame. Only the file is asked for its length, as a
            // stream's end is not known ahead.
            EXPECT_EQ(ChannelGetLength(h, POS_BYTE), 441000 * 8);
        }
        // More than the chain holds, so the exact size checked next catches extra frames, such as
        // codec padding, as well as missing ones.
        const std::vector<float> pcm = Pull(h, 500000);
        ASSERT_EQ(pcm.size(), size_t(441000 * 2));
        // 10 ms windows across the join keep the tone's level.
        for (qint64 at = 220500 - 4410; at < 220500 + 4410; at += 441)
            EXPECT_NEAR(Goertzel(pcm, 2, 0, at, 441, 1000, 44100), kSineAmplitude, 0.02) << at;
    });
}

TEST_F(AudioNetTest, AChainLinkAtAnotherRateIsConvertedToTheStreamsRate)
{
    // Two seconds of 1 kHz at 44.1 kHz, then two at 48 kHz: the second link
    // comes out at the first one's rate, at its pitch, two seconds long.
    QTemporaryDir dir;
    const QByteArray chain = OggChain(dir.path(), {{"sine=frequency=1000:sample_rate=44100:duration=2", ""},
                                                   {"sine=frequency=1000:sample_rate=48000:duration=2", ""}});
    AsFileAndStream(dir.path(), chain, [](THandle h, bool stream) {
        if (!stream) {
            // The second link's 96,000 frames become 88,200 at 44.1 kHz, the same as the first
            // link's, which makes 176,400 in the stream's own rate.
            EXPECT_EQ(ChannelGetLength(h, POS_BYTE), 176400 * 8);
        }
        const std::vector<float> pcm = Pull(h, 200000);
        ASSERT_EQ(pcm.size(), size_t(176400 * 2));
        EXPECT_NEAR(Goertzel(pcm, 2, 0, 22050, 44100, 1000, 44100), kSineAmplitude, 0.01);
        EXPECT_NEAR(Goertzel(pcm, 2, 0, 88200 + 22050, 44100, 1000, 44100), kSineAmplitude, 0.01);
        if (stream)
            return;
        // A seek into the second link lands where its frames say.
        ASSERT_TRUE(ChannelSetPosition(h, 132300 * 8, POS_BYTE));
        // The seek went to 3 s, one second into the second link, which leaves 44,100 frames. Two
        // frames either way allow for rounding in the rate conversion.
        const std::vector<float> rest = Pull(h, 100000);
        EXPECT_NEAR(double(rest.size()) / 2, 44100, 2);
        // Makes sure that the window measured next, which ends at frame 13,230, lies inside the
        // data.
        ASSERT_GT(rest.size(), 22050u * 2);
        EXPECT_NEAR(Goertzel(rest, 2, 0, 2205, 11025, 1000, 44100), kSineAmplitude, 0.01);
    });
}

TEST_F(AudioNetTest, CancelEndsAWaitingOpenAndFreeingEndsTheDownload)
{
    TTestHttpServer server([&](const THttpTestRequest& r, THttpTestConn& c) {
        if (r.Target == "/hang") {
            c.Sleep(60000);
            return;
        }
        ServeIcy(c, *Mp3, 8000, [](int) { return QByteArray(); }, false);
    });
    std::atomic<bool> cancel{false};
    TNetConfig net = Net();
    // Far longer than the five seconds allowed below, so a quick return can come only from the
    // cancel flag and not from a timeout.
    net.ReadTimeoutMs = 60000;
    net.Cancel = &cancel;
    // The delay lets the open get as far as waiting for a reply. Until the join, only EXPECT is
    // used: an early return would destroy a joinable thread, which terminates the program.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StreamCreateURL(server.Url("/hang"), 0, STREAM_DECODE, nullptr, nullptr, &net), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_ENDED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    canceller.join();

    // A stream through a 96 kHz decode mixer.
    cancel = false;
    const THandle mixer = Mixer_StreamCreate(96000, 2, STREAM_DECODE | SAMPLE_FLOAT);
    const THandle h = StreamCreateURL(server.Url("/live"), 0, STREAM_DECODE | SAMPLE_FLOAT, nullptr, nullptr, &net);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, STREAM_AUTOFREE));
    // Pulled in 20 ms blocks at the pace of an output: a mixer plays
    // silence for a source that has nothing ready.
    std::vector<float> out(96000 * 2);
    const auto paced = std::chrono::steady_clock::now();
    for (int block = 0; block < 50; ++block) {
        // 1,920 frames are 20 ms at 96 kHz and eight bytes each, so fifty blocks fill the
        // one-second buffer exactly. The mixer must give a full block each time, whatever its
        // source has ready.
        ASSERT_EQ(ChannelGetData(mixer, out.data() + block * 1920 * 2, 1920 * 8), 1920 * 8);
        std::this_thread::sleep_until(paced + std::chrono::milliseconds(20 * (block + 1)));
    }
    // The second half alone is measured, which leaves out any silence mixed in while the source
    // was starting. The tone keeps its pitch through the conversion from 44.1 to 96 kHz.
    EXPECT_NEAR(Goertzel(out, 2, 1, 48000, 48000, 1000, 96000), kSineAmplitude, 0.01);
    // An auto-free source goes with its mixer.
    EXPECT_TRUE(StreamFree(mixer));
    // The failure is the proof: the handle was already freed along with the mixer, so it is no
    // longer known.
    EXPECT_FALSE(StreamFree(h));
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
}
