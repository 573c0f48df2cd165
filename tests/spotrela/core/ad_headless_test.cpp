// The program itself, headless: "spotrela -player=<id> -hidden [...]" on a
// fixture data folder, its files compared byte for byte with the golden
// files in tests/fixtures/spotrela/headless/<mode>/ (the temporary root
// written as @ROOT@), the packets a stand-in player records, and the
// uploads a local HTTP server receives.
//
// SONVERO_UPDATE_GOLDEN=1 rewrites the golden files from the run instead of
// comparing (review the diff before committing it).

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Utils/nv_inifile.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_remote.h"
#include "spotrela/core/ad_settings.h"
#include "tests/spotrela/core/ad_testenv.h"
#include "tests/support/sv_testhttpserver.h"

#include <QDirIterator>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <zip.h>

#include <functional>
#include <mutex>

using adtest::AddAd;
using adtest::Flags;
using adtest::WriteWav;
using svtest::HttpReply;
using svtest::ReadFileBytes;
using svtest::THttpTestRequest;
using svtest::TTestHttpServer;
using svtest::WriteFileBytes;

namespace {

const QString kSpotrela = QStringLiteral(SONVERO_STAGE_DIR "/spotrela");
const QString kTagLib = QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so");
const QString kStandIn = QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player");
// Ends in a slash, because the mode name or a relative path is appended to it directly.
const QString kGolden = QStringLiteral(SV_AD_FIXTURES "/headless/");

// The -1 defaults mark a packet whose payload did not have the expected size. Such a packet still
// counts in the list, and its flag and tail match neither 0 nor 1.
struct TPacket {
    QString Path;
    int Flag = -1;
    int Tail = -1;
    QString Notify; // the stand-in's adsnotify line
};

// ExitCode is -1 when the program crashed; the tests expect 0 or 1, so a crash cannot pass for a
// reported error.
struct TRun {
    int ExitCode = -1;
    QString StdErr;
};

// Every test gets its own program folder, data folder and player process. PlayerHandle is empty
// until StartPlayer has run, and the settings exist only after WriteFixture.
class Headless : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class comes first, since every path below is built with Path().
        TempDirTest::SetUp();
        Root = Path();
        Prog = Path(QStringLiteral("prog/"));
        QDir().mkpath(Prog);
        // The program folder as staged: the program and the tag library it
        // loads from beside it.
        ASSERT_TRUE(QFile::copy(kSpotrela, Prog + QStringLiteral("spotrela")));
        ASSERT_TRUE(QFile::copy(kTagLib, Prog + QStringLiteral("libsonvero_taglib.so")));
        // The UID given here is the last part of the data folder's name, Sonvero_golden. Changing
        // one without the other makes the program look for its settings elsewhere.
        WriteFileBytes(Prog + QStringLiteral("uid.ini"), "[Settings]\nUID=golden\n");
        Data = Path(QStringLiteral("xdg/data/Sonvero/Sonvero_golden/"));
        QDir().mkpath(Data + QStringLiteral("Log"));
        // The settings are written by this process as the program will read
        // them.
        SpotrelaDir = Data;
        // Both are globals of this process. TearDown clears them so that a later test does not
        // inherit a folder that belongs to this one.
        UsrDir = Data;
    }

    void TearDown() override
    {
        // The player goes before the base class's teardown, because its log and handle file lie
        // below the temporary root.
        StopPlayer();
        SpotrelaDir.clear();
        UsrDir.clear();
        TempDirTest::TearDown();
    }

    // Creates the file as a side effect and returns its full path, so a call can stand directly in
    // an ad's file list.
    QString Audio(const QString& name, int ms)
    {
        const QString p = Path(QStringLiteral("audio/") + name);
        WriteWav(p, ms);
        return p;
    }

    // The default profile and the profile "Evening".
    void WriteFixture(int updatePeriod, quint16 remotePort)
    {
        // Slots are written as day, hour, minute with Sunday as day 1, while playlist names count
        // from Monday: {2, 8, 0} becomes "1 Mon_08-00" and {1, 17, 30} becomes "7 Sun_17-30". The
        // hour and minute flags must include every slot used below, here 8 and 17 with 0 and 30.
        TSpotrelaIni def;
        def.SHours = Flags(24, {8, 17});
        def.SMinutes = Flags(60, {0, 30});
        def.Second = 30;
        def.WorkFolder = Path(QStringLiteral("work/default/"));
        def.BlockIntro = Audio(QStringLiteral("intro.wav"), 1000);
        Audio(QStringLiteral("out1.wav"), 500);
        // The list names two files but only out1.wav is created. The upload test accordingly
        // expects out1.wav in the archive and no out2.wav.
        WriteFileBytes(Path(QStringLiteral("audio/outro.m3u8")), "#EXTM3U\r\nout1.wav\r\nout2.wav\r\n");
        def.BlockOutro = Path(QStringLiteral("audio/outro.m3u8"));
        def.UseSeparators = true;
        def.SeparatorsFolder = Path(QStringLiteral("audio/sep"));
        WriteWav(Path(QStringLiteral("audio/sep/sep1.wav")), 500);
        def.UseSweepers = true;
        def.SweeperFolder = Path(QStringLiteral("audio/sweep"));
        WriteWav(Path(QStringLiteral("audio/sweep/sw5.wav")), 5000);
        def.MaxSweepers = 1;
        def.DesiredBlockLength = 16;
        def.CreateUpdateEvent = true;
        // The period comes from the caller because it shapes the golden files: the "notify" and
        // "remote" sets are made with 60, the "skipevents" set with 1440.
        def.UpdateEventPeriod = updatePeriod;
        def.UpdateEventGroup = QStringLiteral("upd");
        def.EvGroup = QStringLiteral("Werbung");
        def.EvQueue = true;
        def.RemoteAddress = QStringLiteral("127.0.0.1");
        def.RemotePort = remotePort;
        def.RemotePassword = QStringLiteral("pw");
        // Shares Monday 08:00 with "Auto" and also fills Tuesday 08:00, so the default profile
        // yields one block with two ads and two blocks with one. The umlaut carries a non-ASCII
        // name through playlists, archive and log.
        AddAd(def, QStringLiteral("Bäckerei"), {Audio(QStringLiteral("Bäckerei.wav"), 5000)}, {{2, 8, 0}, {3, 8, 0}},
              19, QStringLiteral("food"));
        AddAd(def, QStringLiteral("Auto"), {Audio(QStringLiteral("auto.wav"), 7000)}, {{2, 8, 0}}, 49,
              QStringLiteral("car"));
        AddAd(def, QStringLiteral("Bank"), {Audio(QStringLiteral("bank.wav"), 3000)}, {{1, 17, 30}}, 9);
        // Has the same Monday slot as two active ads but is switched off, so off.wav must not turn
        // up among the uploaded files.
        AddAd(def, QStringLiteral("Off"), {Audio(QStringLiteral("off.wav"), 3000)}, {{2, 8, 0}})->Active = false;
        // A failed ASSERT in a helper leaves only the helper. The test body goes on, with the
        // failure already recorded.
        ASSERT_TRUE(def.Save(GetSettingsFileName()));

        // Differs from the default profile in template, playlist format, container and intro, so
        // that settings leaking from one profile into the next would change the golden files. No
        // password is set, which the upload test relies on when it expects the frame for an empty
        // one.
        TSpotrelaIni eve;
        eve.SHours = Flags(24, {17});
        eve.SMinutes = Flags(60, {30});
        eve.WorkFolder = Path(QStringLiteral("work/evening/"));
        // The days 1 and 7 used below give 7_1730 and 6_1730, Sunday and Saturday. The local files
        // go into an Evening folder, while the archive entries carry the bare name.
        eve.FileNameTemplate = QStringLiteral("Evening/%n_%h%m");
        eve.PlaylistFormat = 0;
        eve.PackIntoContainer = true;
        eve.ContainerName = QStringLiteral("Abend");
        WriteWav(Path(QStringLiteral("audio/intros/i1.wav")), 400);
        WriteWav(Path(QStringLiteral("audio/intros/i2.wav")), 400);
        eve.BlockIntro = Path(QStringLiteral("audio/intros*0"));
        eve.CreateUpdateEvent = true; // the headless run writes none for a profile
        eve.UpdateEventPeriod = 1440;
        eve.RemoteAddress = QStringLiteral("127.0.0.1");
        eve.RemotePort = remotePort;
        // Keeps the WAV files out of this profile's archive, which then holds just Events.sdl and
        // the two playlists.
        eve.RemoteExportAudio = false;
        AddAd(eve, QStringLiteral("Abend"), {Audio(QStringLiteral("Abendstück.wav"), 4000)}, {{1, 17, 30}, {7, 17, 30}});
        // Tests that add more profiles save them into this folder, so they call WriteFixture
        // first.
        QDir().mkpath(GetProfileFolder());
        ASSERT_TRUE(eve.Save(GetProfileFileName(QStringLiteral("Evening"))));
    }

    // Returns once the handle is known, as the program needs it on its command line. The log file
    // is the one Packets reads, and it grows over all runs of a test.
    void StartPlayer()
    {
        player_.start(kStandIn, {QStringLiteral("--log"), PlayerLog(), QStringLiteral("--handle-file"),
                                 Path(QStringLiteral("player.handle")), QStringLiteral("--lifetime-s"),
                                 QStringLiteral("120")});
        ASSERT_TRUE(player_.waitForStarted(5000));
        // The closing newline shows that the handle was written completely; waiting for the file
        // alone could yield a part of the number.
        ASSERT_TRUE(svtest::PumpEventsUntil(
            [this] { return ReadFileBytes(Path(QStringLiteral("player.handle"))).endsWith('\n'); }, 10000));
        PlayerHandle = QString::fromLatin1(ReadFileBytes(Path(QStringLiteral("player.handle"))).trimmed());
    }

    // Asks politely first and kills after five seconds. The second wait lets the killed process
    // end before its files are cleared away, and a player that was never started is left alone.
    void StopPlayer()
    {
        if (player_.state() != QProcess::NotRunning) {
            player_.terminate();
            if (!player_.waitForFinished(5000))
                player_.kill();
            player_.waitForFinished(5000);
        }
    }

    QString PlayerLog() const { return Path(QStringLiteral("player.log")); }

    // Blocks until the program has ended, so files, log and packets can be read right after the
    // call. Without dataHome the child uses the data home inherited from this process; with it,
    // the child looks for its settings below that other folder.
    TRun RunSpotrela(const QStringList& args, const QString& dataHome = QString())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The expected messages and day names such as "Mon" are English, so the result must not
        // follow the language of the machine.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        if (!dataHome.isEmpty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        p.setProcessEnvironment(env);
        p.start(Prog + QStringLiteral("spotrela"), args);
        EXPECT_TRUE(p.waitForStarted(5000));
        // The upload's server answers from its own thread; the program ends
        // by itself.
        EXPECT_TRUE(p.waitForFinished(90000));
        TRun r;
        r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.StdErr = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Rebuilds the packets from the player's text log in the order they arrived. Lines of other
    // kinds are ignored, and an adsnotify line belongs to the packet logged before it.
    QList<TPacket> Packets()
    {
        QList<TPacket> out;
        for (const QByteArray& line : ReadFileBytes(PlayerLog()).split('\n')) {
            if (line.startsWith("copydata kind 0x8089")) {
                const QList<QByteArray> parts = line.split(' ');
                // The line is split at single spaces, with the payload size as field 6 and the
                // bytes in hex as field 7. value() gives an empty array for a missing field, so a
                // short line fails the check instead of reading past the list.
                EXPECT_EQ(parts.value(6), "2052");
                const QByteArray bytes = QByteArray::fromHex(parts.value(7));
                TPacket p;
                // The layout is 1025 UTF-16 units for the path, which take bytes 0 to 2049, then
                // the flag at 2050 and the tail at 2051, together 2052 bytes. Any other size would
                // make the reads below run past the data.
                if (bytes.size() == 2052) {
                    const auto* u = reinterpret_cast<const char16_t*>(bytes.constData());
                    qsizetype n = 0;
                    // The bound ends the path at the end of its field even when no terminating
                    // zero was sent.
                    while (n < 1025 && u[n] != 0)
                        ++n;
                    p.Path = QString::fromUtf16(u, n);
                    p.Flag = quint8(bytes[2050]);
                    p.Tail = quint8(bytes[2051]);
                }
                // Also appended when the size was wrong, so that the packet counts in the tests
                // stay true.
                out.append(p);
            } else if (line.startsWith("adsnotify") && !out.isEmpty()) {
                out.last().Notify = QString::fromUtf8(line);
            }
        }
        return out;
    }

    // The temporary root differs from run to run and would otherwise appear in every stored path.
    // The replacement works on UTF-8 bytes, and writing and comparing golden files both depend on
    // it.
    QByteArray Placeholders(QByteArray bytes) const
    {
        return bytes.replace(Root.toUtf8(), "@ROOT@");
    }

    // Every file below work/ and the export log against the golden set;
    // log lines that start with skipLogLines are left out.
    void CompareWithGolden(const QString& mode, const QString& skipLogLines = QString())
    {
        // Keyed by the path relative to the golden folder. The map sorts its keys, so the order in
        // which the directory is walked has no influence on the comparison.
        QMap<QString, QByteArray> actual;
        const QString work = Path(QStringLiteral("work"));
        // Hidden files are listed as well, so something left behind in a staging folder shows up
        // as an extra file.
        QDirIterator it(work, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            actual.insert(QStringLiteral("work/") + QDir(work).relativeFilePath(f), Placeholders(ReadFileBytes(f)));
        }
        QByteArray log;
        for (const QString& line : adtest::ExportLogLines())
            if (skipLogLines.isEmpty() || !line.startsWith(skipLogLines))
                log += line.toUtf8() + '\n';
        // Inserted even when the log is empty, so a golden set always has an export_log.txt.
        actual.insert(QStringLiteral("export_log.txt"), Placeholders(log));

        const QString golden = kGolden + mode + QLatin1Char('/');
        if (qEnvironmentVariableIsSet("SONVERO_UPDATE_GOLDEN")) {
            // The old set is cleared first; otherwise files the program no longer writes would
            // stay expected.
            QDir(golden).removeRecursively();
            for (auto a = actual.constBegin(); a != actual.constEnd(); ++a)
                WriteFileBytes(golden + a.key(), a.value());
            // An update run compares nothing, so it passes here whatever the program wrote.
            return;
        }
        QMap<QString, QByteArray> expected;
        QDirIterator g(golden, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (g.hasNext()) {
            const QString f = g.next();
            expected.insert(QDir(golden).relativeFilePath(f), ReadFileBytes(f));
        }
        ASSERT_FALSE(expected.isEmpty()) << "no golden files in " << golden.toStdString();
        // This is the check that finds surplus files, because the loop below walks only the
        // expected ones. A missing file shows up in both, as value() returns empty bytes for it.
        EXPECT_EQ(actual.keys(), expected.keys());
        for (auto e = expected.constBegin(); e != expected.constEnd(); ++e)
            EXPECT_EQ(actual.value(e.key()), e.value()) << mode.toStdString() << ": " << e.key().toStdString();
    }

    QString Root, Prog, Data, PlayerHandle;
    QProcess player_;
};

// Default profile first, then Evening, with one notice each. The flag that tells the player to
// clear its events is 1 on the first and 0 on the second; were it set twice, the second notice
// would wipe what the first had brought.
TEST_F(Headless, ExportsEveryProfileAndNotifiesThePlayerOncePerEventsFile)
{
    WriteFixture(60, 9000);
    StartPlayer();
    const TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden")});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr.toStdString();
    CompareWithGolden(QStringLiteral("notify"));

    const QList<TPacket> packets = Packets();
    ASSERT_EQ(packets.size(), 2);
    EXPECT_EQ(packets[0].Path, Path(QStringLiteral("work/default/Events.sdl")));
    EXPECT_EQ(packets[0].Flag, 1);
    EXPECT_EQ(packets[1].Path, Path(QStringLiteral("work/evening/Events.sdl")));
    EXPECT_EQ(packets[1].Flag, 0);
    for (const TPacket& p : packets) {
        EXPECT_EQ(p.Tail, 0);
        // The player finds the complete set when the message arrives.
        EXPECT_TRUE(p.Notify.endsWith(QLatin1String(" missing 0"))) << p.Notify.toStdString();
    }
    // The space after the 4 keeps a count such as 40 from matching.
    EXPECT_TRUE(packets[0].Notify.contains(QLatin1String("sections 4 ")));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/default/.spotrela-staging"))));
}

// The differing case of "-HIDDEN" and "-SkipEvents" is deliberate input: these two switches are
// recognised in any case, unlike "-remote". The player runs with a valid handle, so the empty
// packet list is due to the switch alone.
TEST_F(Headless, SkipEventsExportsWithoutNotifying)
{
    WriteFixture(1440, 9000);
    StartPlayer();
    const TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-HIDDEN"),
                                QStringLiteral("-SkipEvents")});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr.toStdString();
    CompareWithGolden(QStringLiteral("skipevents"));
    EXPECT_TRUE(Packets().isEmpty());
}

TEST_F(Headless, RemoteSendsEachProfileAndNotifiesNobody)
{
    // The handler runs on the server's thread, so the list is locked there and again when the test
    // reads it.
    std::mutex lock;
    QList<QByteArray> bodies;
    TTestHttpServer server([&](const THttpTestRequest& req) {
        std::lock_guard g(lock);
        bodies.append(req.Body);
        return HttpReply(200, "OK", "ok");
    });
    ASSERT_TRUE(server.Listening());
    // The server must be listening before this call, because its port is written into both
    // profiles.
    WriteFixture(60, server.Port());
    StartPlayer();
    const TRun r =
        RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden"), QStringLiteral("-remote")});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr.toStdString();
    CompareWithGolden(QStringLiteral("remote"));
    EXPECT_TRUE(Packets().isEmpty());

    std::lock_guard g(lock);
    ASSERT_EQ(bodies.size(), 2);
    // Entry order counts, not only the names. The clear marker leads the first archive and is
    // absent from the second, for the same reason as the flag in the local notices.
    const QList<QStringList> names = {
        {QStringLiteral("tmp_clear_events"), QStringLiteral("Events.sdl"), QStringLiteral("1 Mon_08-00.m3u8"),
         QStringLiteral("2 Tue_08-00.m3u8"), QStringLiteral("7 Sun_17-30.m3u8"), QStringLiteral("auto.wav"),
         QStringLiteral("bank.wav"), QStringLiteral("Bäckerei.wav"), QStringLiteral("intro.wav"),
         QStringLiteral("out1.wav"), QStringLiteral("sep1.wav"), QStringLiteral("sw5.wav")},
        {QStringLiteral("Events.sdl"), QStringLiteral("7_1730.m3u"), QStringLiteral("6_1730.m3u")},
    };
    const QList<QByteArray> frames = {RemotePasswordFrame(QStringLiteral("pw")), RemotePasswordFrame(QString())};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(bodies[i].startsWith(frames[i]));
        // An upload is the password frame followed directly by the ZIP bytes, so cutting off the
        // frame's length leaves the archive.
        const QByteArray zipBytes = bodies[i].mid(frames[i].size());
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer. It stays owned by zipBytes, which therefore
        // has to live until zip_close.
        zip_source_t* src = zip_source_buffer_create(zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &error);
        // ZIP_CHECKCONS makes the opening fail for an archive whose directory and entries
        // disagree, so a truncated upload is caught here.
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_TRUE(z);
        QStringList got;
        for (zip_int64_t k = 0; k < zip_get_num_entries(z, 0); ++k)
            got << QString::fromUtf8(zip_get_name(z, zip_uint64_t(k), 0));
        zip_close(z);
        EXPECT_EQ(got, names[i]) << "upload " << i;
    }
    // The archives are built in Temp and must be gone after sending.
    EXPECT_TRUE(QDir(Data + QStringLiteral("Temp")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(Headless, AFailingProfileIsReportedAndTheOthersStillRun)
{
    // The two good profiles of the fixture run beside five bad ones, each refused for a reason of
    // its own or, for the two odd names, for the same one.
    WriteFixture(60, 9000);
    TSpotrelaIni broken;
    broken.SHours = Flags(24, {9});
    broken.SMinutes = Flags(60, {0});
    broken.WorkFolder = Path(QStringLiteral("work/broken/"));
    // The lone percent sign at the end is what makes this template invalid.
    broken.FileNameTemplate = QStringLiteral("%h%");
    AddAd(broken, QStringLiteral("x"), {Audio(QStringLiteral("x.wav"), 300)}, {{2, 9, 0}});
    ASSERT_TRUE(broken.Save(GetProfileFileName(QStringLiteral("Broken"))));
    // Names that would stand for a folder or for the default profile.
    WriteFileBytes(GetProfileFolder() + QStringLiteral("..adsprofile"), "object TSpotrelaIni\nend\n");
    // Without the suffix this name is empty and the one above is a single dot. Both are refused,
    // hence the count of 2 further down.
    WriteFileBytes(GetProfileFolder() + QStringLiteral(".adsprofile"), "object TSpotrelaIni\nend\n");
    // An empty profile file whose backup cannot be copied back: one line says
    // so with what the load gave; the profile is skipped,
    // as its defaults would replace the playlists of the default work
    // folder.
    WriteFileBytes(GetProfileFileName(QStringLiteral("Damaged")), "");
    // A folder at the backup's path is what makes copying it back fail.
    QDir().mkpath(GetProfileFileName(QStringLiteral("Damaged")) + QStringLiteral(".bak"));
    // A profile that names the default profile's work folder: skipped.
    TSpotrelaIni twin;
    twin.SHours = Flags(24, {8});
    twin.SMinutes = Flags(60, {0});
    // Written without the closing slash, while the default profile has "work/default/". The two
    // must still be taken as the same folder, and the message quotes it with the slash.
    twin.WorkFolder = Path(QStringLiteral("work/default"));
    AddAd(twin, QStringLiteral("twin"), {Audio(QStringLiteral("twin.wav"), 300)}, {{2, 8, 0}});
    ASSERT_TRUE(twin.Save(GetProfileFileName(QStringLiteral("Twin"))));

    StartPlayer();
    const TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden")});
    // One failing profile is enough for exit code 1, even though the others were exported.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.StdErr.contains(QLatin1String("Export error: Invalid file name template \"%h%\"")))
        << r.StdErr.toStdString();
    EXPECT_EQ(r.StdErr.count(QLatin1String("the profile file name is not valid")), 2) << r.StdErr.toStdString();
    const QStringList log = adtest::ExportLogLines();
    const QString damaged = GetProfileFileName(QStringLiteral("Damaged"));
    const QString damagedLine = QStringLiteral("Settings error: The settings file ") + damaged +
                                QStringLiteral(" cannot be read (");
    const QString twinLine = QStringLiteral("Export error: The profile \"Twin\" has the work folder ") +
                             Path(QStringLiteral("work/default/")) +
                             QStringLiteral(", which the default profile exported into in this run.");
    for (const QString& start : {QStringLiteral("Export error: Invalid file name template"), damagedLine, twinLine}) {
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(start); }))
            << start.toStdString();
        EXPECT_TRUE(r.StdErr.contains(start)) << start.toStdString();
    }
    EXPECT_TRUE(r.StdErr.contains(QStringLiteral("The profile \"Damaged\" is not exported.")))
        << r.StdErr.toStdString();
    // The failed restore is said in the profile's own line, not in a line of
    // its own that claims default settings.
    EXPECT_TRUE(r.StdErr.contains(QStringLiteral("Unable to load file ") + damaged))
        << r.StdErr.toStdString();
    EXPECT_FALSE(r.StdErr.contains(QStringLiteral("Loading default settings."))) << r.StdErr.toStdString();
    EXPECT_FALSE(QDir(Path(QStringLiteral("work/broken"))).entryList(QDir::Files).contains(QStringLiteral("Events.sdl")));
    // No profile here names this folder, so its presence would mean that one was exported with
    // default settings.
    EXPECT_FALSE(QFileInfo::exists(Data + QStringLiteral("AdPlaylists")));
    // The default profile's files are its own.
    for (const QString& f : {QStringLiteral("Events.sdl"), QStringLiteral("1 Mon_08-00.m3u8")})
        EXPECT_EQ(Placeholders(ReadFileBytes(Path(QStringLiteral("work/default/")) + f)),
                  ReadFileBytes(kGolden + QStringLiteral("notify/work/default/") + f))
            << f.toStdString();

    const QList<TPacket> packets = Packets();
    // The default profile and Evening; none for Broken, Damaged or Twin.
    ASSERT_EQ(packets.size(), 2);
    EXPECT_EQ(packets[0].Flag, 1);
    EXPECT_EQ(packets[0].Path, Path(QStringLiteral("work/default/Events.sdl")));
    EXPECT_EQ(packets[1].Flag, 0);
    EXPECT_EQ(packets[1].Path, Path(QStringLiteral("work/evening/Events.sdl")));
}

// When the default profile's export fails, the run goes on, and the first
// notice or archive that reaches the player still tells it to clear: it
// must not keep the old events of the other profiles beside their new ones.
TEST_F(Headless, AFailedDefaultExportStillClearsThePlayer)
{
    // Rewrites the saved default profile with an invalid template and leaves the rest as it was.
    // It reads the file first, so it must follow WriteFixture.
    auto breakDefault = [] {
        TSpotrelaIni def;
        ASSERT_TRUE(def.Read(GetSettingsFileName()));
        def.FileNameTemplate = QStringLiteral("%h%");
        ASSERT_TRUE(def.Save(GetSettingsFileName()));
    };

    // Locally: one notice, for the evening profile, with the flag.
    WriteFixture(60, 9000);
    breakDefault();
    StartPlayer();
    TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden")});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.StdErr.contains(QLatin1String("Export error: Invalid file name template"))) << r.StdErr.toStdString();
    const QList<TPacket> packets = Packets();
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0].Path, Path(QStringLiteral("work/evening/Events.sdl")));
    // Evening normally carries 0. It gets 1 here because no earlier notice reached the player.
    EXPECT_EQ(packets[0].Flag, 1);

    // Remotely: the first archive sent carries the clear marker; a profile
    // whose upload was refused leaves it to the next one.
    std::mutex lock;
    QList<QByteArray> bodies;
    TTestHttpServer server([&](const THttpTestRequest& req) {
        std::lock_guard g(lock);
        bodies.append(req.Body);
        // The request is appended before the test, so size 1 means the first upload, which is
        // refused; the next is accepted.
        return bodies.size() == 1 ? HttpReply(500, "Internal Server Error", "busy") : HttpReply(200, "OK", "ok");
    });
    ASSERT_TRUE(server.Listening());
    // Writes the settings anew with the server's port, which also undoes the broken template, so
    // the default profile has to be broken again.
    WriteFixture(60, server.Port());
    breakDefault();
    TSpotrelaIni late;
    late.SHours = Flags(24, {9});
    late.SMinutes = Flags(60, {0});
    late.WorkFolder = Path(QStringLiteral("work/late/"));
    late.RemoteAddress = QStringLiteral("127.0.0.1");
    late.RemotePort = server.Port();
    AddAd(late, QStringLiteral("late"), {Audio(QStringLiteral("late.wav"), 300)}, {{2, 9, 0}});
    ASSERT_TRUE(late.Save(GetProfileFileName(QStringLiteral("Late"))));
    r = RunSpotrela({QStringLiteral("-player=0"), QStringLiteral("-hidden"), QStringLiteral("-remote")});
    EXPECT_EQ(r.ExitCode, 1);
    std::lock_guard g(lock);
    // Evening and Late each send one archive; the default profile fails before it has anything to
    // send. Both bodies must start with the marker: the first because nothing was delivered yet,
    // the second because the first was refused.
    ASSERT_EQ(bodies.size(), 2);
    for (const QByteArray& body : bodies) {
        const QByteArray zipBytes = body.mid(RemotePasswordFrame(QString()).size());
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &error);
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_TRUE(z);
        EXPECT_STREQ(zip_get_name(z, 0, 0), "tmp_clear_events");
        zip_close(z);
    }
}

// Without the default profile's own settings the run would replace the
// player's schedule with nothing: it stops before anything is written.
TEST_F(Headless, DefaultSettingsThatCannotBeAppliedStopTheRunBeforeAnythingIsWritten)
{
    // Nothing is written there. The settings in the usual folder stay intact, but the program is
    // sent to look for them elsewhere.
    const QString otherHome = Path(QStringLiteral("other-home/data"));
    const struct {
        const char* Name;
        QString DataHome; // empty: the fixture's
        std::function<void(const QString& file)> Damage;
        QString Says;
    } cases[] = {
        {"missing", QString(),
         [](const QString& file) {
             // The backup has to go too, since the program would otherwise restore the settings
             // from it.
             QFile::remove(file);
             QFile::remove(file + QStringLiteral(".bak"));
         },
         QStringLiteral(" of the default profile does not exist.")},
        {"another data home", otherHome, [](const QString&) {},
         QStringLiteral(" of the default profile does not exist.")},
        {"damaged without a backup", QString(),
         [](const QString& file) {
             WriteFileBytes(file, "object TSpotrelaIni\n  AdTracks = <\n");
             QFile::remove(file + QStringLiteral(".bak"));
         },
         QStringLiteral(" cannot be read (")},
        {"unreadable, damaged backup", QString(),
         [](const QString& file) {
             QFile::remove(file);
             // Creates a folder at the settings file's own path, with another folder inside so
             // that it is not empty and cannot be read or simply deleted like a file.
             QDir().mkpath(file + QStringLiteral("/x"));
             WriteFileBytes(file + QStringLiteral(".bak"), "garbage");
         },
         QStringLiteral(" cannot be read (")},
    };
    WriteFixture(60, 9000);
    StartPlayer();
    const QString work = Path(QStringLiteral("work/default/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Repeated for each case, because the case before damaged or removed the settings. The
        // call ahead of the loop does not cover this.
        WriteFixture(60, 9000);
        QDir(Path(QStringLiteral("work"))).removeRecursively();
        QFile::remove(GetExportLogFileName());
        // The previous export the player plays from.
        WriteFileBytes(work + QStringLiteral("Events.sdl"), "old events");
        WriteFileBytes(work + QStringLiteral("1 Mon_08-00.m3u8"), "old playlist");
        c.Damage(GetSettingsFileName());
        // The player's log runs on through all cases, so the test compares counts instead of
        // expecting an empty list.
        const qsizetype packetsBefore = Packets().size();

        const TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden")}, c.DataHome);
        EXPECT_EQ(r.ExitCode, 1) << r.StdErr.toStdString();
        const QString dataDir =
            c.DataHome.isEmpty() ? Data : c.DataHome + QStringLiteral("/Sonvero/Sonvero_golden/");
        const QString start = QStringLiteral("Settings error: The settings file ") + dataDir +
                              QStringLiteral("spotrela.ini");
        EXPECT_TRUE(r.StdErr.contains(start + c.Says)) << r.StdErr.toStdString();
        EXPECT_TRUE(r.StdErr.contains(QStringLiteral("The export stops: nothing is written and the player is not "
                                                     "notified.")));
        const QString savedUsrDir = UsrDir;
        // ExportLogLines finds the log through UsrDir, so the global points to the folder the
        // child used and is set back before the next case writes its settings.
        UsrDir = dataDir;
        const QStringList log = adtest::ExportLogLines();
        UsrDir = savedUsrDir;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(start); }))
            << log.join(QLatin1Char('\n')).toStdString();

        // Folders and hidden entries are included, so even an empty staging folder would break the
        // match. The list comes sorted by name, which puts the "1 Mon" file first.
        EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("1 Mon_08-00.m3u8"), QStringLiteral("Events.sdl")}));
        EXPECT_EQ(ReadFileBytes(work + QStringLiteral("Events.sdl")), QByteArray("old events"));
        EXPECT_EQ(ReadFileBytes(work + QStringLiteral("1 Mon_08-00.m3u8")), QByteArray("old playlist"));
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/evening"))));
        EXPECT_FALSE(QFileInfo::exists(dataDir + QStringLiteral("AdPlaylists")));
        EXPECT_EQ(Packets().size(), packetsBefore);
        // A case may have left a folder where a settings file belongs, and the next WriteFixture
        // could not save over it.
        for (const QString& f : {QStringLiteral("spotrela.ini"), QStringLiteral("spotrela.ini.bak")}) {
            const QFileInfo info(Data + f);
            if (info.isDir())
                QDir(info.filePath()).removeRecursively();
        }
    }
}

// A damaged default settings file gives way to its backup: the export is
// the one the file itself gave, and the damaged bytes are kept.
TEST_F(Headless, ADamagedDefaultSettingsFileIsExportedFromItsBackup)
{
    WriteFixture(60, 9000);
    const QString file = GetSettingsFileName();
    // Keeps only the first 300 bytes, so the file breaks off partway. The test relies on the .bak
    // that saving the settings left beside it.
    const QByteArray damaged = ReadFileBytes(file).left(300);
    WriteFileBytes(file, damaged);
    StartPlayer();
    const TRun r = RunSpotrela({QStringLiteral("-player=") + PlayerHandle, QStringLiteral("-hidden")});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr.toStdString();
    // The run is held against the set of the undamaged one. The "Settings: " lines are left out
    // because only this run reports a restored file; they are checked separately below.
    CompareWithGolden(QStringLiteral("notify"), QStringLiteral("Settings: "));
    const QString notice = QStringLiteral("Settings: The settings file ") + file +
                           QStringLiteral(" could not be read (");
    const QStringList log = adtest::ExportLogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().startsWith(notice)) << log.first().toStdString();
    // The last dot ends the sentence in the log and is not part of the file name, which the next
    // check uses without it.
    EXPECT_TRUE(log.first().contains(QStringLiteral("The damaged file is kept as ") + file +
                                     QStringLiteral(".damaged.")));
    EXPECT_EQ(ReadFileBytes(file + QStringLiteral(".damaged")), damaged);
    // The file itself has been restored too, so the next start reads good settings again.
    EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(file + QStringLiteral(".bak")));
    EXPECT_EQ(Packets().size(), 2);
}

TEST_F(Headless, CommandLinesThatDoNotAskForTheHeadlessRun)
{
    WriteFixture(60, 9000);
    StartPlayer();
    // "-hidden" counts only in the second place: an interactive start, which
    // opens the main window and exports nothing.
    const QList<QStringList> interactive{
        {QStringLiteral("-hidden")},
        {QStringLiteral("-player=1"), QStringLiteral("x"), QStringLiteral("-hidden")},
    };
    // Started by hand and not with RunSpotrela, which expects the program to end by itself.
    for (const QStringList& args : interactive) {
        QDir(Path(QStringLiteral("work"))).removeRecursively();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the main window open on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(Prog + QStringLiteral("spotrela"), args);
        ASSERT_TRUE(p.waitForStarted(5000));
        // Still running after three seconds is the expected outcome here. If the program ends
        // sooner, its error output is part of the message.
        EXPECT_FALSE(p.waitForFinished(3000)) << args.join(QLatin1Char(' ')).toStdString()
                                              << p.readAllStandardError().toStdString();
        p.kill();
        p.waitForFinished(5000);
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/default/Events.sdl"))));
    }
    const struct {
        QStringList Args;
        int ExitCode;
        bool Exported;
    } cases[] = {
        // A handle that is no number: headless, notifications to nobody.
        {{QStringLiteral("-player=abc"), QStringLiteral("-hidden")}, 0, true},
        // "-remote" only in lower case; otherwise a local run.
        {{QStringLiteral("-player=abc"), QStringLiteral("-hidden"), QStringLiteral("-Remote")}, 0, true},
    };
    for (const auto& c : cases) {
        // Cleared before each run, so an Events.sdl found afterwards comes from this command line.
        QDir(Path(QStringLiteral("work"))).removeRecursively();
        const TRun r = RunSpotrela(c.Args);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Args.join(QLatin1Char(' ')).toStdString() << r.StdErr.toStdString();
        EXPECT_EQ(QFileInfo::exists(Path(QStringLiteral("work/default/Events.sdl"))), c.Exported)
            << c.Args.join(QLatin1Char(' ')).toStdString();
    }
    // The player was running all the time, so this shows that neither the interactive starts nor
    // the runs with "abc" as handle reached it.
    EXPECT_TRUE(Packets().isEmpty());
}

TEST_F(Headless, AnUnreachableRemotePlayerEndsTheRunWithAnError)
{
    quint16 closed = 0;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of this block,
        // and from then on nothing listens on the number kept in closed.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    WriteFixture(60, closed);
    const TRun r = RunSpotrela({QStringLiteral("-player=0"), QStringLiteral("-hidden"), QStringLiteral("-remote")});
    EXPECT_EQ(r.ExitCode, 1);
    // One line per profile: the failed upload of the first does not keep the second from trying.
    EXPECT_EQ(r.StdErr.count(QLatin1String("Remote export error: ")), 2) << r.StdErr.toStdString();
    // The local files of both profiles were written all the same.
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("work/evening/Events.sdl"))));
    // The archives are removed after a failed upload just as after a successful one.
    EXPECT_TRUE(QDir(Data + QStringLiteral("Temp")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
