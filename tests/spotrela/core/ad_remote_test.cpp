/*
 * Sends exports to a test HTTP server on this machine and checks what a remote player would
 * receive: a password frame followed by a zip archive of events file, playlists and audio. Two
 * tests pin the frame's bytes and the address rules without any network. The others export into
 * the work folder first and then upload from there, with Recorder storing request bodies for
 * Archive to unpack. Stored values are written under mutex_ and read after the upload has
 * returned. Failures are judged by the error text, the absence of a body or an empty Temp folder.
 */
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_remote.h"
#include "tests/spotrela/core/ad_testenv.h"
#include "tests/spotrela/core/ad_ziptest.h"
#include "tests/support/sv_testhttpserver.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <zip.h>

#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>

using adtest::AddAd;
using adtest::Le16;
using adtest::Le32;
using adtest::TZipEntry;
using svtest::HttpReply;
using svtest::THttpTestConn;
using svtest::ReadFileBytes;
using svtest::THttpTestReply;
using svtest::THttpTestRequest;
using svtest::TTestHttpServer;
using svtest::WriteFileBytes;

namespace {

// The archive read back with libzip, the flags from our own reading of the
// central directory.
QList<TZipEntry> ReadZip(const QByteArray& zipBytes)
{
    QList<TZipEntry> out = adtest::ReadZipWithLibzip(zipBytes);
    // The end record sits at the tail of the archive, so the search goes backwards. Its field at
    // offset 16 holds where the central directory begins.
    const qsizetype eocd = zipBytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    EXPECT_GE(eocd, 0);
    qsizetype at = qsizetype(Le32(zipBytes, eocd + 16));
    for (TZipEntry& e : out) {
        // The walk relies on libzip listing entries in the order of the central directory. A wrong
        // step would miss the next header's signature and show here.
        EXPECT_EQ(Le32(zipBytes, at), 0x02014b50u);
        e.Flags = Le16(zipBytes, at + 8);
        // A header takes 46 fixed bytes plus name, extra field and comment, whose lengths stand at
        // 28, 30 and 32. Events.sdl with neither extra field nor comment moves on by 46 + 10 = 56.
        at += 46 + Le16(zipBytes, at + 28) + Le16(zipBytes, at + 30) + Le16(zipBytes, at + 32);
    }
    return out;
}

QStringList Names(const QList<TZipEntry>& entries)
{
    QStringList n;
    for (const TZipEntry& e : entries)
        n << e.Name;
    return n;
}

TEST(RemoteFrame, PasswordLengthIsAVarintOfItsUtf16Bytes)
{
    EXPECT_EQ(RemotePasswordFrame(QString()), QByteArray("\x00\x01\x00\x00\x00", 5));
    EXPECT_EQ(RemotePasswordFrame(QStringLiteral("ä")), QByteArray("\x02\xE4\x00\x01\x00\x00\x00", 7));
    // 64 characters make 128 bytes, one more than the 127 a single varint byte can hold. The low
    // seven bits are 0, written as 0x80 with the continuation bit, and the rest is 1. The whole
    // frame is thus 2 + 128 + 4 = 134 bytes.
    const QByteArray f64 = RemotePasswordFrame(QString(64, QLatin1Char('p')));
    ASSERT_EQ(f64.size(), 2 + 128 + 4);
    EXPECT_EQ(f64.left(2), QByteArray("\x80\x01", 2));
    EXPECT_EQ(f64.mid(2, 2), QByteArray("p\x00", 2));
    EXPECT_EQ(f64.right(4), QByteArray("\x01\x00\x00\x00", 4));
    const QByteArray big = RemotePasswordFrame(QString(8192, QLatin1Char('x'))); // 16384 = 0x80 0x80 0x01
    EXPECT_EQ(big.left(3), QByteArray("\x80\x80\x01", 3));
}

TEST(RemoteAddress, HostNamesAndLiteralsOnly)
{
    // A missing scheme becomes http, outer blanks and one closing slash are dropped, and a bare
    // IPv6 literal gains brackets. A port inside the address is refused even when the separate one
    // is valid, as are dotted numbers that are no full IPv4 address, such as 1.2.3. Ports run from
    // 1 to 65535.
    const struct {
        const char* Address;
        int Port;
        const char* Url; // null: refused
    } cases[] = {
        {"player.example.org", 9000, "http://player.example.org:9000"},
        // What the URL library takes: "_", and international names in their
        // ASCII form.
        {"studio_b.example.org", 9000, "http://studio_b.example.org:9000"},
        {"bücher.example", 9000, "http://xn--bcher-kva.example:9000"},
        {"https://Studio-Ä.de", 443, "https://xn--studio--cxa.de:443"},
        {" studio-2 ", 80, "http://studio-2:80"},
        {"192.168.1.20", 9000, "http://192.168.1.20:9000"},
        {"https://player.example.org", 443, "https://player.example.org:443"},
        {"HTTP://10.0.0.1/", 9000, "http://10.0.0.1:9000"},
        {"[::1]", 9000, "http://[::1]:9000"},
        {"fe80::1", 9000, "http://[fe80::1]:9000"},
        {"player.example.org:8080", 9000, nullptr},
        {"player.example.org/api", 9000, nullptr},
        {"user:pw@player", 9000, nullptr},
        {"http://user@player", 9000, nullptr},
        {"256.1.1.1", 9000, nullptr},
        {"1.2.3", 9000, nullptr},
        {"", 9000, nullptr},
        {"-bad.example", 9000, nullptr},
        {"a b", 9000, nullptr},
        {"ftp://player", 9000, nullptr},
        {"player\r\nHost: x", 9000, nullptr},
        {"[fe80::1%eth0]", 9000, nullptr},
        {"player", 0, nullptr},
        {"player", 65536, nullptr},
    };
    for (const auto& c : cases) {
        QString error;
        const QString url = RemoteExportURL(QString::fromUtf8(c.Address), c.Port, &error);
        if (c.Url) {
            EXPECT_EQ(url, QString::fromUtf8(c.Url)) << c.Address;
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_TRUE(url.isEmpty()) << c.Address << " -> " << url.toStdString();
            EXPECT_FALSE(error.isEmpty()) << c.Address;
        }
    }
}

// Fixture for uploads to the loopback address, with one 08:00 block and a password whose frame
// each unpacked body has to start with.
class RemoteExport : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        SetBlockTimes({8}, {0});
        S->FileNameTemplate = QStringLiteral("%d_%h%m");
        S->ResolveTypeConflicts = false;
        S->RemoteAddress = QStringLiteral("127.0.0.1");
        S->RemotePassword = QStringLiteral("geheim");
    }

    // The returned handler holds this and its own copy of the reply, so it may outlive the
    // argument but not the fixture. Servers are therefore locals of the tests.
    TTestHttpServer::THandler Recorder(THttpTestReply reply = HttpReply(200, "OK", "thanks"))
    {
        return [this, reply](const THttpTestRequest& r) {
            std::lock_guard lock(mutex_);
            // The archive's temporary file exists while the body is sent.
            const QFileInfo tmp(SpotrelaDir + QStringLiteral("Temp/AdsRemoteOut2.zip"));
            tmpExisted_ = tmp.exists();
            tmpPermissions_ = tmp.permissions();
            bodies_.append(r.Body);
            return reply;
        };
    }

    // Exports first, since the upload takes its files from the work folder, and does so anew on
    // each call, so settings changed in S between two calls count. The port goes in before the
    // settings are taken for the upload; error may be null.
    bool Send(quint16 port, bool clear, QString* error)
    {
        S->RemotePort = port;
        EXPECT_GE(ExportAds(*S, 0, true, true), 0);
        QString e;
        const bool ok = ExportRemote(RemoteExportSettingsOf(*S), clear, e);
        if (error)
            *error = e;
        return ok;
    }

    // The body's archive, after checking its frame.
    QList<TZipEntry> Archive(const QByteArray& body)
    {
        // Built from the password now in S, so it must not change between Send and this check. Six
        // characters give a frame of 1 + 12 + 4 = 17 bytes, and the archive is everything after
        // them.
        const QByteArray frame = RemotePasswordFrame(S->RemotePassword);
        EXPECT_TRUE(body.startsWith(frame));
        return ReadZip(body.mid(frame.size()));
    }

    void ExpectNoTemporaryFiles()
    {
        const QStringList left = QDir(SpotrelaDir + QStringLiteral("Temp")).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }

    std::mutex mutex_;
    QList<QByteArray> bodies_;
    bool tmpExisted_ = false;
    QFile::Permissions tmpPermissions_;
};

TEST_F(RemoteExport, SendsTheFramedArchiveInItsOrder)
{
    // Larger than the copy buffer, so the archive and the body are read in
    // several pieces.
    const QString b = Wav(QStringLiteral("b/Zeta.wav"), 25000);
    const QString a = Wav(QStringLiteral("a/alpha.wav"), 300);
    const QString u = Wav(QStringLiteral("Ünïcode.wav"), 300);
    AddAd(*S, QStringLiteral("one"), {b}, {{2, 8, 0}, {3, 8, 0}});
    AddAd(*S, QStringLiteral("two"), {a}, {{2, 8, 0}});
    // This file is not on the disk. The export still succeeds, and the archive below lists no
    // entry for it.
    AddAd(*S, QStringLiteral("gone"), {Path(QStringLiteral("missing.wav"))}, {{3, 8, 0}});
    S->BlockIntro = QStringLiteral("pause 3");
    S->PackIntoContainer = true; // the items of a container count one by one
    S->CreateUpdateEvent = true;
    TAdTrackPar* three = AddAd(*S, QStringLiteral("three"), {u}, {{3, 8, 0}});
    Q_UNUSED(three);

    TTestHttpServer server(Recorder());
    QString error;
    ASSERT_TRUE(Send(server.Port(), true, &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(bodies_.size(), 1);
    const QList<THttpTestRequest> requests = server.Requests();
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Target, "/");
    EXPECT_TRUE(tmpExisted_);
    // Masks out the owner's bits: group and others may have no read or write access to the archive
    // while it is being sent.
    EXPECT_EQ(tmpPermissions_ & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    const QList<TZipEntry> entries = Archive(bodies_[0]);
    // Zeta.wav plays in two blocks but is packed once, and alpha.wav comes before it although its
    // ad was added later. The marker tmp_clear_events leads, as the clear flag was passed.
    EXPECT_EQ(Names(entries), (QStringList{QStringLiteral("tmp_clear_events"), QStringLiteral("Events.sdl"),
                                           QStringLiteral("Mon_0800.m3u8"), QStringLiteral("Tue_0800.m3u8"),
                                           QStringLiteral("alpha.wav"), QStringLiteral("Zeta.wav"),
                                           QStringLiteral("Ünïcode.wav")}));
    // 8 is deflate and 0 is stored: the marker, events file and playlists are compressed, the
    // audio goes in as it is.
    const QList<int> methods = {8, 8, 8, 8, 0, 0, 0};
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Method, methods.value(i)) << entries[i].Name.toStdString();
        // Bit 11 marks a name as UTF-8. It is required on each entry, plain ASCII names included.
        EXPECT_EQ(entries[i].Flags & 0x0800, 0x0800) << entries[i].Name.toStdString();
    }
    EXPECT_TRUE(entries[0].Data.isEmpty());
    EXPECT_EQ(entries[1].Data, ReadFileBytes(Path(QStringLiteral("work/Events.sdl"))));
    EXPECT_FALSE(entries[1].Data.contains("event_ads_update")); // remote exports write none
    EXPECT_EQ(entries[2].Data, ReadFileBytes(Path(QStringLiteral("work/Mon_0800.m3u8"))));
    EXPECT_EQ(entries[5].Data, ReadFileBytes(b));
    ExpectNoTemporaryFiles();

    // The next profile's archive: no clear marker, no audio when not asked.
    S->RemoteExportAudio = false;
    ASSERT_TRUE(Send(server.Port(), false, &error)) << error.toStdString();
    ASSERT_EQ(bodies_.size(), 2);
    EXPECT_EQ(Names(Archive(bodies_[1])), (QStringList{QStringLiteral("Events.sdl"), QStringLiteral("Mon_0800.m3u8"),
                                                       QStringLiteral("Tue_0800.m3u8")}));
}

TEST_F(RemoteExport, EmptyPasswordAndAnEventsFileWithoutBlocks)
{
    S->RemotePassword.clear();
    TTestHttpServer server(Recorder());
    QString error;
    ASSERT_TRUE(Send(server.Port(), false, &error)) << error.toStdString();
    ASSERT_EQ(bodies_.size(), 1);
    EXPECT_TRUE(bodies_[0].startsWith(QByteArray("\x00\x01\x00\x00\x00PK", 7)));
    EXPECT_EQ(Names(Archive(bodies_[0])), QStringList{QStringLiteral("Events.sdl")});
}

TEST_F(RemoteExport, SameNamesThatAreDifferentFilesStopTheExport)
{
    // These names are equal once case is ignored, and the archive has no folders to keep them
    // apart.
    const QString x1 = Wav(QStringLiteral("one/Spot.wav"), 300);
    const QString x2 = Wav(QStringLiteral("two/spot.WAV"), 300);
    AddAd(*S, QStringLiteral("a"), {x1}, {{2, 8, 0}});
    AddAd(*S, QStringLiteral("b"), {x2}, {{3, 8, 0}});
    TTestHttpServer server(Recorder());
    QString error;
    EXPECT_FALSE(Send(server.Port(), true, &error));
    EXPECT_TRUE(bodies_.isEmpty());
    EXPECT_TRUE(error.startsWith(QLatin1String("There are audio tracks with same file name but located in different "
                                               "folders.")));
    EXPECT_TRUE(error.endsWith(QStringLiteral("\r\n") + x1 + QStringLiteral("\r\n") + x2 + QStringLiteral("\r\n")))
        << error.toStdString();
    ExpectNoTemporaryFiles();

    // Playlists of one name in different folders would overwrite each other.
    S->RemoteExportAudio = false;
    // Monday and Tuesday become Mon/0800.m3u8 and Tue/0800.m3u8, both 0800.m3u8 without the
    // folder. Audio is switched off above because the clash of the two spots could otherwise be
    // reported instead.
    S->FileNameTemplate = QStringLiteral("%d/%h%m");
    EXPECT_FALSE(Send(server.Port(), true, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("There are playlists with same file name"))) << error.toStdString();
    EXPECT_TRUE(bodies_.isEmpty());
}

TEST_F(RemoteExport, ErrorRepliesRedirectsAndAClosedPort)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 300)}, {{2, 8, 0}});
    QString error;
    {
        TTestHttpServer server(Recorder(HttpReply(401, "Unauthorized", "wrong password")));
        EXPECT_FALSE(Send(server.Port(), true, &error));
        EXPECT_EQ(error, QStringLiteral("wrong password (HTTP/1.1 401 Unauthorized)"));
        ExpectNoTemporaryFiles();
    }
    {
        TTestHttpServer server(Recorder(HttpReply(302, "Found", "", {{"Location", "http://127.0.0.1:1/steal"}})));
        EXPECT_FALSE(Send(server.Port(), true, &error));
        EXPECT_TRUE(error.contains(QLatin1String("302"))) << error.toStdString();
        // Never followed, since the archive carries the password; said so.
        EXPECT_TRUE(error.startsWith(QLatin1String("The remote player's address answers with a redirection to "
                                                   "http://127.0.0.1:1/steal (HTTP/1.1 302 Found)")))
            << error.toStdString();
        EXPECT_EQ(server.Requests().size(), 1);
    }
    // The reply's text on one line and of a readable length; a web page's
    // markup is no text to show.
    const struct {
        QByteArray Body;
        QString Error;
    } replies[] = {
        {"", QStringLiteral("The remote player refused the ads (HTTP/1.1 500 Internal Server Error).")},
        {"<html><body><h1>500</h1></body></html>",
         QStringLiteral("The remote player refused the ads (HTTP/1.1 500 Internal Server Error).")},
        {"Disk full\r\non the player\x07", QStringLiteral("Disk full on the player\\x07 (HTTP/1.1 500 Internal Server "
                                                          "Error)")},
        {QByteArray(5000, 'e'), QString(300, QLatin1Char('e')) + QStringLiteral("... (HTTP/1.1 500 Internal Server "
                                                                                "Error)")},
    };
    // An empty body and a web page give way to the fixed sentence. The line break becomes one
    // space, the byte 7 the visible text \x07, and of the 5000 letters 300 remain, followed by
    // three dots.
    for (const auto& r : replies) {
        TTestHttpServer server(Recorder(HttpReply(500, "Internal Server Error", r.Body)));
        EXPECT_FALSE(Send(server.Port(), true, &error));
        EXPECT_EQ(error, r.Error);
    }
    quint16 closed = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of its scope, which
        // leaves a port number that nobody listens on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    EXPECT_FALSE(Send(closed, true, &error));
    EXPECT_EQ(error, QStringLiteral("No connection to 127.0.0.1 port %1 (Connection refused)").arg(closed));
    ExpectNoTemporaryFiles();
}

// The archive is built and sent in one section of the export lock: no other
// export replaces the files before the player has them, and a player that
// answers a byte at a time holds the others up no longer than the upload's
// time-out.
TEST_F(RemoteExport, ATricklingPlayerTimesOutAndTheUploadHoldsTheExportLockUntilThen)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 300)}, {{2, 8, 0}});
    std::atomic<bool> answering{false};
    // A reply that comes a byte every 50 ms: never silent, never done.
    TTestHttpServer server([&](const THttpTestRequest&, THttpTestConn& c) {
        // Set once the request has arrived, so the test thread knows that the upload is under way
        // before it tries the lock.
        answering = true;
        // At 50 ms a byte the 100000 bytes of the body alone would take 5000 seconds, so the reply
        // cannot finish before the upload's time-out.
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'x');
        for (const char ch : reply)
            if (!c.Write(QByteArray(1, ch)) || !c.Sleep(50))
                return;
    });
    S->RemotePort = server.Port();
    ASSERT_GE(ExportAds(*S, 0, true, true), 0);
    TRemoteExportSettings r = RemoteExportSettingsOf(*S);
    r.UploadTimeoutMs = 1500;
    QString error;
    bool ok = true;
    QElapsedTimer t;
    t.start();
    std::thread upload([&] { ok = ExportRemote(r, true, error); });
    while (!answering && t.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(answering);
    // 200 is well under the upload's 1500 ms, so this attempt gives up while the other thread
    // still holds the lock.
    EXPECT_THROW(TExportLock lock(200), Exception);
    upload.join();
    EXPECT_NO_THROW(TExportLock lock(0));
    EXPECT_FALSE(ok);
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_TRUE(error.contains(QLatin1String("timed out"), Qt::CaseInsensitive)) << error.toStdString();
    ExpectNoTemporaryFiles();
}

TEST_F(RemoteExport, TlsPeersMustPresentATrustedCertificate)
{
    QString cert, key;
    if (!svtest::MakeSelfSignedCertificate(Path(), QStringLiteral("IP:127.0.0.1"), &cert, &key))
        GTEST_SKIP() << "openssl could not make a certificate";
    TTestHttpServer server(Recorder(), cert, key);
    S->RemoteAddress = QStringLiteral("https://127.0.0.1");
    QString error;
    EXPECT_FALSE(Send(server.Port(), true, &error));
    EXPECT_TRUE(bodies_.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(RemoteExport, BadAddressSendsNothing)
{
    S->RemoteAddress = QStringLiteral("127.0.0.1:8080");
    QString error;
    // No server is started here. Port 9000 is a valid number, so the refusal comes from the port
    // inside the address.
    EXPECT_FALSE(Send(9000, true, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Invalid remote address"))) << error.toStdString();
}

} // namespace
