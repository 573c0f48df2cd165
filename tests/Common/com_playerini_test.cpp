/*
 * Pins down the player's settings objects: which keys they declare, what a fresh object holds and
 * what survives a trip through player.ini. The tests that touch the disk mostly fill a TPlayerIni,
 * store it with svtest::WritePlayersFile and load it into a second object with Read, so a lost key
 * shows up as a difference. The others work in memory on broadcast outputs, their status and
 * encoder IDs, and on the time zone and data path helpers. UsrDir and StationTimeOffset are
 * globals, so the tests that change them reset them.
 */
#include "Common/com_playerini.h"

#include "Common/com_secrets.h"
#include "tests/support/sv_settingskeys.h"
#include "tests/support/sv_playersfiles.h"
#include "tests/support/sv_testenv.h"

#include <QMetaProperty>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Qt numbers inherited properties first, so starting at the parent's propertyCount() leaves just
// the keys the class itself declares, in declaration order. The class must have a parent, since
// superClass() is dereferenced.
QStringList OwnKeys(const QMetaObject* meta)
{
    QStringList names;
    for (int i = meta->superClass()->propertyCount(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    return names;
}

// DataDir() ends in a slash and is what Read takes, while IniFile() is the full name that
// WritePlayersFile takes, so both sides meet at the same player.ini.
class PlayerIniTest : public svtest::TempDirTest {
protected:
    QString DataDir() const { return Path() + QLatin1Char('/'); }
    QString IniFile() const { return DataDir() + QStringLiteral("player.ini"); }
};

TEST(PlayerIniKeys, EveryLayerDeclaresItsKeysInFileOrder)
{
    const QStringList bs = OwnKeys(&TBroadcastSettings::staticMetaObject);
    const QStringList ps = OwnKeys(&TPlayerSettings::staticMetaObject);
    const QStringList pi = OwnKeys(&TPlayerIni::staticMetaObject);
    const QStringList bo = OwnKeys(&TBroadcastOutput::staticMetaObject);
    // Exact counts make this fail when a key is added or removed, so they have to be updated
    // together with the class.
    EXPECT_EQ(bs.size(), 19);
    EXPECT_EQ(ps.size(), 43);
    EXPECT_EQ(pi.size(), 184);
    EXPECT_EQ(bo.size(), 30);
    EXPECT_EQ(bs.first(), "bEnableBroadcast");
    EXPECT_EQ(bs.last(), "CustomEncoders");
    EXPECT_EQ(ps.first(), "NetBuffer");
    EXPECT_EQ(ps.indexOf("VTBed"), ps.indexOf("VTMargin") + 1);
    EXPECT_EQ(ps.last(), "StrHourMarker");
    EXPECT_EQ(pi.first(), "PauseFadeOut");
    EXPECT_EQ(pi.indexOf("DSPList") + 1, pi.indexOf("MicDSPList"));
    EXPECT_EQ(pi.last(), "WeatherValidPeriod");
    EXPECT_EQ(bo.first(), "bEnabled");
    EXPECT_EQ(bo.last(), "EncoderID");
    // No key appears twice in one object's chain.
    QStringList all = bs + ps + pi;
    // A set drops repeated names, so its size falls below the 19 + 43 + 184 = 246 names of the
    // list as soon as two layers share a key.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
}

TEST(PlayerIniKeys, SecretsAndStorageDefaultsAreDeclared)
{
    auto info = [](const QMetaObject* meta, const char* name) {
        const int i = meta->indexOfClassInfo(name);
        return i >= 0 ? QString::fromLatin1(meta->classInfo(i).value()) : QString();
    };
    const QMetaObject* pi = &TPlayerIni::staticMetaObject;
    // The marks are strings tied to a property by name, so renaming a property means renaming its
    // mark. The round-trip test below checks the effect in the saved file.
    for (const char* key : {"kind:sFTPPassword", "kind:RemotePassword", "kind:EmailPassword", "kind:EmailServiceKey",
                            "kind:OpenWeatherMapApiKey", "kind:AccuWeatherApiKey"})
        EXPECT_EQ(info(pi, key), "secret") << key;
    EXPECT_EQ(info(&TBroadcastOutput::staticMetaObject, "kind:sPassword"), "secret");
    EXPECT_EQ(info(&TBroadcastOutput::staticMetaObject, "kind:sAdminPassword"), "secret");
    EXPECT_EQ(info(&TRemoteUser::staticMetaObject, "kind:Password"), "secret");
    // A key with such a default is left out of the file while its value still equals it.
    EXPECT_EQ(info(pi, "default:ArtworkSize"), "350");
    EXPECT_EQ(info(pi, "default:UseEdgeBrowser"), "True");
    EXPECT_EQ(info(&THTTPRequest::staticMetaObject, "default:Enabled"), "True");
}

TEST(PlayerIniDefaults, FreshObjectHasTheDefaultsTheProgramsUse)
{
    // SAPath takes its default from UsrDir while the constructor runs, so the global has to be set
    // before ini is created. It can be restored straight after, because the finished object keeps
    // its own text.
    const QString savedUsrDir = UsrDir;
    UsrDir = QStringLiteral("/data/Sonvero/");
    TPlayerIni ini;
    UsrDir = savedUsrDir;

    struct Case {
        const char* key;
        QVariant value;
    };
    const Case cases[] = {
        {"Threshold", 0.0177827941},
        {"ThresholdEnd", 0.0070794578438},
        {"SmoothSeek", true},
        {"MutePlaybackOnPrelistenSecondary", false},
        {"Preload", true},
        {"NetBuffer", 5000},
        {"VTBedLevel", -10},
        {"ArtworkSize", 350},
        {"ReplayGainType", 1},
        {"ReplayGainPreampRG", 6},
        {"CrossfadeCurve", QVariant::fromValue(csParabolaDown)},
        {"StrStreamHideURL", QStringLiteral("Network Stream")},
        {"StrHourMarker", QStringLiteral("Hour Marker")},
        {"sStreamTitle", QStringLiteral("Sonvero Stream")},
        {"sStreamGenre", QStringLiteral("Other")},
        {"ReconnectImmediatelyFirstTime", true},
        {"StatsCheckInterval", 10000},
        {"InternalServerBufferSizeMs", 2000},
        {"EncLame", QStringLiteral("--cbr --flush -h")},
        {"EncAacp", QStringLiteral("--he")},
        {"PauseFadeOut", 150},
        {"MicPrebuffer", 0.09},
        {"VoiceTracksFolder", QStringLiteral("\\VoiceTracks\\")},
        {"sReportFolder", QStringLiteral("\\Report\\")},
        {"ArtworkExportFileNameRecent", QStringLiteral("\\Temp\\artwork_recent_%N.jpg")},
        {"SAPath", QStringLiteral("/data/Sonvero/Stream Archive/%y%m%d_%t")},
        {"TimeZoneS", QStringLiteral("0")},
        {"TrackListSelectTimeout", 3000},
        {"NowPlayingVis", QVariant::fromValue(visSpectrum)},
        {"EmailService", QVariant::fromValue(esKLV)},
        {"RelaySilenceThreshold", -65.0},
        {"DTMFThreshold", 0.05},
        {"VOExcludeLong", 1200000},
        {"SwDoNotRepeatTrackTime", 360},
        {"UseEdgeBrowser", true},
        {"HTTPRequestUserAgent", QStringLiteral("Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)")},
        {"SAEncoderCmdLine", QStringLiteral("lame.exe -r -x -s %SR -b 160 -a -m s - ::s")},
        {"StrTimeAnnouncement", QStringLiteral("(Time Announcement)")},
        {"AutostartCommands", QStringList()},
        {"ArtistSeparator", QStringList{"ft", "ft.", "feat", "feat.", "vs", "vs.", "&", "and", "with", ","}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svtest::KeyValue(&ini, c.key), c.value) << c.key;

    EXPECT_EQ(ini.BOutputs->Count(), 0);
    EXPECT_EQ(ini.CustomEncoders->Count(), 0);
    EXPECT_EQ(ini.HTTPReq->Count(), 0);
    EXPECT_EQ(ini.RemoteUsers->Count(), 0);
    EXPECT_EQ(ini.MicDSPList->Count(), 0);
    ASSERT_EQ(ini.DSPList->Count(), 2);
    EXPECT_EQ(ini.DSPList->GetItem(0)->DispName, "Equalizer");
    EXPECT_EQ(ini.DSPList->GetItem(0)->T, dspIntegrated);
    EXPECT_EQ(ini.DSPList->GetItem(0)->IntDSPKind, dspEqualizer);
    EXPECT_EQ(ini.DSPList->GetItem(1)->DispName, "Compressor");
    EXPECT_EQ(ini.DSPList->GetItem(1)->T, dspIntegrated);
    EXPECT_EQ(ini.DSPList->GetItem(1)->IntDSPKind, dspCompressor);
    // UID is drawn at random for a new object, so its range is tested instead of a value.
    EXPECT_GE(ini.UID, 0);
    EXPECT_LE(ini.UID, 99999);
    // Checks the table's two literals as levels: 10^(-35/20) is 0.0177827941 and 10^(-43/20) is
    // 0.0070794578, so 20*log10 gives back -35 and -43 dB.
    EXPECT_TRUE(std::fabs(20 * std::log10(ini.Threshold) + 35) < 1e-6);
    EXPECT_TRUE(std::fabs(20 * std::log10(ini.ThresholdEnd) + 43) < 1e-6);
}

// Zero passes unchanged, the negative values become 750 whatever their size, and values above
// 30000 are cut to 30000, so 30000 stays while 30001 does not.
TEST(PlayerIniDefaults, TrackListSelectTimeoutIsKeptInRange)
{
    struct Case {
        int set, expect;
    } const cases[] = {{-1, 750}, {-30000, 750}, {0, 0}, {3000, 3000}, {30000, 30000}, {30001, 30000}, {45000, 30000}};
    TPlayerIni ini;
    for (const Case& c : cases) {
        ini.setProperty("TrackListSelectTimeout", c.set);
        EXPECT_EQ(ini.GetTrackListSelectTimeout(), c.expect) << c.set;
    }
}

// The kind of a server is read from its address text. The WMA: prefix must be in capitals, so
// wma:host is an ordinary server, while [HLS] matches in either case but fails with a trailing
// space. Blank text, even a single space, makes the output stats-only.
TEST(BroadcastOutput, ServerKinds)
{
    struct Case {
        const char* server;
        bool wma, hls, rtmp, statsOnly;
    } const cases[] = {
        {"", false, false, false, true},
        {" ", false, false, false, true},
        {"WMA:host", true, false, false, false},
        {"wma:host", false, false, false, false},
        {"[HLS]", false, true, false, false},
        {"[hls]", false, true, false, false},
        {"[hls] ", false, false, false, false},
        {"[RTMP]", false, false, true, false},
        {"icecast.example.org:8000/live", false, false, false, false},
    };
    for (const Case& c : cases) {
        TBroadcastOutput o;
        o.sServer = QString::fromLatin1(c.server);
        EXPECT_EQ(o.IsWMA(), c.wma) << c.server;
        EXPECT_EQ(o.IsHLS(), c.hls) << c.server;
        EXPECT_EQ(o.IsRTMP(), c.rtmp) << c.server;
        EXPECT_EQ(o.IsStatsOnly(), c.statsOnly) << c.server;
        EXPECT_EQ(o.StatsOnly(), c.statsOnly) << c.server;
    }
}

TEST(BroadcastOutput, DefaultsAndRunTimeState)
{
    // An output made without a collection has no EncoderID; the next test shows that
    // TBroadcastOutputs::Add() supplies one.
    TBroadcastOutput alone;
    EXPECT_TRUE(alone.EncoderID.isEmpty());
    EXPECT_EQ(alone.iBitrate, 128);
    EXPECT_EQ(alone.iSampleRate, 44100);
    EXPECT_EQ(alone.iChannels, 2);
    EXPECT_EQ(alone.ReconnectMS, 5000);
    EXPECT_EQ(alone.PeakListeners(), 0);
    EXPECT_EQ(alone.LastQMinute, -1);
    EXPECT_EQ(alone.Q.Size(), 60);
    EXPECT_EQ(alone.Q.Count(), 0);
    ASSERT_NE(alone.EncNotifyObj, nullptr);
    EXPECT_EQ(alone.EncNotifyObj->parent(), &alone);
    alone.SetListeners(7);
    alone.SetPeakListeners(3); // setters only store
    EXPECT_EQ(alone.Listeners(), 7);
    EXPECT_EQ(alone.PeakListeners(), 3);
}

// There are 26^4 = 456976 possible IDs. Purely random choice would make a clash among 300 outputs,
// about 45000 pairs, in roughly one run in ten, so Add() has to keep new IDs clear of the existing
// ones.
TEST(BroadcastOutput, OutputsOfOneCollectionNeverShareAnEncoderID)
{
    TBroadcastOutputs outputs;
    QSet<QString> ids;
    for (int i = 0; i < 300; ++i) {
        const QString id = outputs.Add()->EncoderID;
        ASSERT_EQ(id.size(), 4);
        for (QChar ch : id)
            ASSERT_TRUE(ch >= u'A' && ch <= u'Z') << id.toStdString();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 300);
}

// The four outputs are switched off, enabled without a reader, enabled with a blank server, and
// enabled with a reader. Running them with broadcasting off and then on shows that
// bEnableBroadcast overrides the rest.
TEST(BroadcastSettings, UpdateEncoderStatus)
{
    TBroadcastSettings bs;
    TBroadcastOutput* disabled = bs.BOutputs->Add();
    disabled->sServer = QStringLiteral("host:8000");
    TBroadcastOutput* idle = bs.BOutputs->Add();
    idle->bEnabled = true;
    idle->sServer = QStringLiteral("host:8000");
    TBroadcastOutput* stats = bs.BOutputs->Add();
    stats->bEnabled = true;
    stats->sServer = QStringLiteral(" ");
    TBroadcastOutput* running = bs.BOutputs->Add();
    running->bEnabled = true;
    running->sServer = QStringLiteral("host:8000");
    // This pointer does not lead to a thread object, so nothing may call through it. It is cleared
    // again before bs and its outputs are destroyed.
    running->ReaderThrd = reinterpret_cast<TThreadEx*>(&bs); // only tested for presence

    bs.UpdateEncoderStatus();
    EXPECT_EQ(disabled->Status, "off");
    EXPECT_EQ(idle->Status, "off"); // enabled, but broadcasting is off
    EXPECT_EQ(stats->Status, "off");
    EXPECT_EQ(running->Status, "off");

    bs.bEnableBroadcast = true;
    bs.UpdateEncoderStatus();
    EXPECT_EQ(disabled->Status, "off");
    EXPECT_EQ(idle->Status, "idle");
    EXPECT_EQ(stats->Status, "active");
    EXPECT_EQ(running->Status, "active");
    running->ReaderThrd = nullptr;

    // The class lock is recursive and is free again afterwards.
    TBroadcastSettings::EnterCS();
    // Called while this thread already holds the lock. ReaderThrd was cleared above, so the status
    // must drop from active to idle, which shows that it was worked out again.
    bs.UpdateEncoderStatus();
    TBroadcastSettings::LeaveCS();
    EXPECT_EQ(running->Status, "idle");
}

TEST(CustomEncoderAndRemoteUser, AssignToCopiesTheirKeys)
{
    TCustomEncoder e, f;
    e.Name = "ogg";
    e.CommandLine = "oggenc -";
    e.ContentType = "audio/ogg";
    e.AssignTo(&f);
    EXPECT_EQ(f.Name, "ogg");
    EXPECT_EQ(f.CommandLine, "oggenc -");
    EXPECT_EQ(f.ContentType, "audio/ogg");

    TRemoteUser u, v;
    u.Username = "ann";
    u.Password = "pw";
    u.Permissions = upAdmin | upPlaybackInfo;
    u.AssignTo(&v);
    EXPECT_EQ(v.Username, "ann");
    EXPECT_EQ(v.Password, "pw");
    EXPECT_EQ(v.Permissions, upAdmin | upPlaybackInfo);
}

// Sets keys of many types away from their defaults, because a key dropped on saving would
// otherwise come back with the expected value and go unnoticed.
TEST_F(PlayerIniTest, SavedAndReadBackKeepsEveryValue)
{
    TPlayerIni ini;
    ini.bEnableBroadcast = true;
    ini.sStreamTitle = QStringLiteral("Radio \u00C9t\u00E9 'quoted'");
    ini.StatsCheckInterval = 2500;
    TBroadcastOutput* out = ini.BOutputs->Add();
    out->bEnabled = true;
    out->sServer = QStringLiteral("icecast.example.org:8000/live");
    out->sPassword = QStringLiteral("hackme-1");
    out->sAdminPassword = QStringLiteral("admin pass");
    out->iBitrate = 192;
    ini.BOutputs->Add()->sServer = QStringLiteral("[HLS]");
    TCustomEncoder* enc = ini.CustomEncoders->Add();
    enc->Name = "ogg";
    enc->CommandLine = "oggenc -q 5 -";
    ini.Threshold = 0.025;
    ini.CrossfadeCurve = csParabolaUp;
    ini.ArtworkSize = 500;
    ini.VTBedLevel = -12;
    ini.Preload = false;
    ini.TimeZoneS = QStringLiteral("+05:30");
    ini.AutostartCommands = {QStringLiteral("cmd one"), QStringLiteral("cmd two")};
    ini.ArtistSeparator = {QStringLiteral("x")};
    ini.SetTrackListSelectTimeout(1234);
    ini.VoiceTracksFolder = QStringLiteral("/srv/voice/");
    ini.sFTPPassword = QStringLiteral("ftp-secret");
    ini.EmailPassword = QStringLiteral("mail-secret");
    ini.OpenWeatherMapApiKey = QStringLiteral("0123456789abcdef");
    ini.EmailService = esSMTP;
    ini.NowPlayingVis = visWave;
    ini.VisSource = vsInput2;
    ini.RelaySilenceThreshold = -50.5;
    ini.UseEdgeBrowser = false;
    THTTPRequest* req = ini.HTTPReq->Add();
    req->Name = "hook";
    req->URL = "http://127.0.0.1/x?a=1&b=2";
    req->Enabled = false;
    req->NotifyErrors = true;
    TRemoteUser* user = ini.RemoteUsers->Add();
    user->Username = "ann";
    user->Password = "user-secret";
    user->Permissions = upPlaylist | upRemoteAds;
    // The object that reads the file is built with the same two default items, so Read has to
    // replace them rather than append to them.
    ini.DSPList->GetItem(0)->Params = {QStringLiteral("1.5"), QStringLiteral("-3")};
    ini.DSPList->GetItem(1)->State = psActive;
    TDSPItemC* mic = ini.MicDSPList->Add();
    mic->T = dspIntegrated;
    mic->IntDSPKind = dspGain;
    mic->PresetName = "voice";

    svtest::WritePlayersFile(&ini, IniFile());

    const QByteArray text = svtest::ReadFileBytes(IniFile());
    // Searches the raw bytes, since a loaded object holds the clear values again.
    for (const char* clear : {"hackme-1", "admin pass", "ftp-secret", "mail-secret", "0123456789abcdef", "user-secret"})
        EXPECT_FALSE(text.contains(clear)) << "clear secret in the file: " << clear;
    EXPECT_TRUE(QFile::exists(IniFile() + QStringLiteral(".bak")));

    TPlayerIni back;
    back.UID = ini.UID; // random per object; stored, so compare it too
    back.Read(DataDir());
    EXPECT_TRUE(back.ReadSuccessful) << back.ReadErrorText.toStdString();
    svtest::ExpectSameKeys(&ini, &back, QStringLiteral("player"));
    EXPECT_EQ(back.GetTrackListSelectTimeout(), 1234);
    EXPECT_EQ(back.RemoteUsers->GetItem(0)->Password, "user-secret");
}

// The previous test sets the UID of its second object by hand, so it could not notice a UID
// missing from the file. Here b starts with its own random UID.
TEST_F(PlayerIniTest, UIDRoundTripsFromAnotherObject)
{
    TPlayerIni a;
    a.UID = 4242;
    svtest::WritePlayersFile(&a, IniFile());
    TPlayerIni b;
    b.Read(DataDir());
    EXPECT_EQ(b.UID, 4242);
}

TEST_F(PlayerIniTest, StorageDefaultsAreOnlyWrittenWhenChanged)
{
    TPlayerIni ini;
    // The default of Enabled belongs to a list item, so the list needs one entry for the check
    // below to mean something.
    ini.HTTPReq->Add()->Name = "r";
    svtest::WritePlayersFile(&ini, IniFile());
    QByteArray text = svtest::ReadFileBytes(IniFile());
    EXPECT_FALSE(text.contains("ArtworkSize"));
    EXPECT_FALSE(text.contains("UseEdgeBrowser"));
    // This is a substring search, so a key that merely ends in Enabled would match as well, such
    // as bEnabled of a broadcast output; ini has no outputs here.
    EXPECT_FALSE(text.contains("Enabled = True"));
    EXPECT_TRUE(text.contains("SmoothSeek = True")); // ordinary scalars always

    ini.ArtworkSize = 200;
    ini.UseEdgeBrowser = false;
    ini.HTTPReq->GetItem(0)->Enabled = false;
    svtest::WritePlayersFile(&ini, IniFile());
    text = svtest::ReadFileBytes(IniFile());
    EXPECT_TRUE(text.contains("ArtworkSize = 200"));
    EXPECT_TRUE(text.contains("UseEdgeBrowser = False"));
    EXPECT_TRUE(text.contains("Enabled = False"));
}

// A missing file counts as success. An emptied list does not stay empty across a save: the 10
// separators and 2 DSP items of a new object are back after reading.
TEST_F(PlayerIniTest, MissingFileLeavesDefaultsAndEmptiedListsReadBackAsDefaults)
{
    TPlayerIni fresh;
    fresh.Read(DataDir());
    EXPECT_TRUE(fresh.ReadSuccessful);
    EXPECT_EQ(fresh.DSPList->Count(), 2);

    TPlayerIni ini;
    ini.ArtistSeparator.clear();
    ini.DSPList->Clear();
    svtest::WritePlayersFile(&ini, IniFile());
    TPlayerIni back;
    back.Read(DataDir());
    EXPECT_EQ(back.ArtistSeparator.size(), 10);
    EXPECT_EQ(back.DSPList->Count(), 2);
}

// A folder cannot be opened as a file, which forces an error inside Read. Read must report it
// through ReadSuccessful and ReadErrorText and leave the defaults usable.
TEST_F(PlayerIniTest, UnreadableFileIsReportedNotThrown)
{
    ASSERT_TRUE(QDir().mkpath(IniFile())); // a folder where the file should be
    TPlayerIni ini;
    ini.Read(DataDir());
    EXPECT_FALSE(ini.ReadSuccessful);
    EXPECT_FALSE(ini.ReadErrorText.isEmpty());
    EXPECT_EQ(ini.NetBuffer, 5000);
}

// Offsets are fractions of a day: +5:30 is 5.5/24, about 0.229167. The sign covers the whole text,
// so -01:02:03 gives -3723/86400, about -0.0430903. A signed number without a colon, an empty text
// and an unknown zone name give 0, and letters in the hour field count as 0 hours.
TEST(StationTime, OffsetFromTimeZoneText)
{
    const double h = 1.0 / 24, m = h / 60, s = m / 60;
    struct Case {
        const char* text;
        double days;
    } const cases[] = {
        {"0", 0},
        {"+5:30", 5.5 * h},
        {"-05:00", -5 * h},
        {"+05:45", 5 * h},
        {"-5:30", -5.5 * h},
        {"+05:30:15", 5 * h + 30 * m + 15 * s},
        {"-01:02:03", -(1 * h + 2 * m + 3 * s)},
        {"+5", 0},
        {"", 0},
        {"+xx:30", 0.5 * h},
        {"NoSuch/Zone", 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(TimeZoneOffsetFromText(QString::fromLatin1(c.text)), c.days, 1e-12) << c.text;
}

TEST(StationTime, NowStationTimeAddsTheOffset)
{
    const double tolerance = 5.0 / 86400; // a loaded machine may take a while
    UpdateTimeZoneOffset(QStringLiteral("+5:30"));
    EXPECT_NEAR(StationTimeOffset, 5.5 / 24, 1e-12);
    // A signed text shifts the machine's local clock, so the expected value comes from
    // NowDateTime(); the zone name below is checked against UTC instead.
    EXPECT_NEAR(NowStationTime(), NowDateTime() + 5.5 / 24, tolerance);

    // A zone name gives that zone's wall clock (this one has no summer time).
    UpdateTimeZoneOffset(QStringLiteral("Asia/Kolkata"));
    const QDateTime there = QDateTime::currentDateTimeUtc().addSecs(5 * 3600 + 1800);
    // Builds the day number that NowStationTime returns: whole days since the base date plus the
    // part of the day gone by, so noon adds 0.5.
    const double wall = QDate(1899, 12, 30).daysTo(there.date()) + there.time().msecsSinceStartOfDay() / 86400000.0;
    EXPECT_NEAR(NowStationTime(), wall, tolerance);

    // StationTimeOffset is global, so it goes back to zero for tests that run later in the same
    // process.
    UpdateTimeZoneOffset(QStringLiteral("0"));
    EXPECT_EQ(StationTimeOffset, 0.0);
    EXPECT_NEAR(NowStationTime(), NowDateTime(), tolerance);
}

// A single leading backslash means below the data folder, and the other backslashes then become
// slashes. A path that starts with a slash or with two backslashes, like a network share, stays as
// written. An empty text stays empty instead of turning into the data folder.
TEST(DataPaths, StoredPathsResolveBelowTheDataFolder)
{
    struct Case {
        const char* stored;
        const char* resolved;
    } const cases[] = {
        {"\\VoiceTracks\\", "/data/VoiceTracks/"},
        {"\\Temp\\artwork_recent_%N.jpg", "/data/Temp/artwork_recent_%N.jpg"},
        {"/srv/voice/", "/srv/voice/"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDataPath(QString::fromLatin1(c.stored), QStringLiteral("/data/")), QString::fromLatin1(c.resolved))
            << c.stored;
    // The data folder may come without its final slash; one is put in, so the result is not
    // "/dataa".
    EXPECT_EQ(ResolveDataPath(QStringLiteral("\\a"), QStringLiteral("/data")), "/data/a");
}

} // namespace
