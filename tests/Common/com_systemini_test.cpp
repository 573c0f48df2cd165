/*
 * Checks the program settings kept in system.ini: the declared keys, the defaults, the saving and
 * reading, and what is derived from them. Most file tests write a TSystemIni to a temporary folder
 * and let a second object Read it, which also completes the device lists and applies the screen
 * reader mode. Further tests cover the language folder, the track database parameters and the hook
 * that receives them. The last group looks up sound devices through a fake enumerator, so no
 * hardware is involved. Several tests change process-wide state, such as AppDir, the application's
 * Tag, the hook and the enumerator, and have to put it back.
 */
#include "Common/com_systemini.h"

#include "tests/support/sv_settingskeys.h"
#include "tests/support/sv_playersfiles.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// AppDir for one test.
class AppDirScope {
public:
    // The old value is restored by the destructor, so it also comes back when a test returns
    // early.
    explicit AppDirScope(const QString& dir) : FSaved(AppDir) { AppDir = dir; }
    ~AppDirScope() { AppDir = FSaved; }

private:
    QString FSaved;
};

class SystemIniTest : public svtest::TempDirTest {
protected:
    QString DataDir() const { return Path() + QLatin1Char('/'); }
    QString IniFile() const { return DataDir() + QStringLiteral("system.ini"); }
    void TearDown() override
    {
        // The mode belongs to the whole process and Read may have switched it on. Without the
        // reset, the next test would start with it.
        SetScreenReaderMode(false);
        svtest::TempDirTest::TearDown();
    }
};

TEST(SystemIniKeys, LayersDeclareTheirKeysInFileOrder)
{
    // Starting at the superclass's property count skips inherited properties, so each list holds
    // just what that class declares, in declaration order. Moving a property in its class
    // therefore fails the test.
    auto own = [](const QMetaObject* meta) {
        QStringList names;
        for (int i = meta->superClass()->propertyCount(); i < meta->propertyCount(); ++i)
            names << QString::fromLatin1(meta->property(i).name());
        return names;
    };
    const QStringList base = own(&TSystemIniBase::staticMetaObject);
    const QStringList si = own(&TSystemIni::staticMetaObject);
    EXPECT_EQ(base, (QStringList{"AllowWinampPlugins", "AllowVstPlugins", "VSTFolder", "VSTSkipSettings", "BandsNum",
                                 "EQBands", "Bandwidth", "EQRange"}));
    // Only the size and both ends are checked for this long list. A new key changes the 62, and
    // one placed before Priority or after PrelistenFadeOut also changes an end.
    EXPECT_EQ(si.size(), 62);
    EXPECT_EQ(si.first(), "Priority");
    EXPECT_EQ(si.last(), "PrelistenFadeOut");
    EXPECT_EQ(own(&TSoundDevice::staticMetaObject),
              (QStringList{"DevType", "Method", "DeviceID", "DeviceName2", "Chan1", "Chan2", "Chan1Name", "Chan2Name",
                           "EventDriven"}));
    EXPECT_EQ(own(&TOutputDevice::staticMetaObject), (QStringList{"SampleFreq", "Speakers", "BufSize", "Exclusive"}));
    EXPECT_EQ(own(&TInputDevice::staticMetaObject), (QStringList{"MixerSrc", "Stereo", "KeepAlive"}));
    const QMetaObject* meta = &TSystemIni::staticMetaObject;
    // The class info entry marks MySqlPass as secret. The round trip further down checks that the
    // password cannot be read in the saved file.
    EXPECT_STREQ(meta->classInfo(meta->indexOfClassInfo("kind:MySqlPass")).value(), "secret");
}

TEST(SystemIniDefaults, FreshObjectHasTheDefaultsTheProgramsUse)
{
    TSystemIni ini;
    struct Case {
        const char* key;
        QVariant value;
    };
    const Case cases[] = {
        {"BandsNum", 10},
        {"Bandwidth", 2.5f},
        {"EQRange", 10},
        {"VSTFolder", QStringList()},
        {"Priority", 2},
        {"Lg", false},
        {"MixerFreq", 48000},
        {"DisableMFCodecs", true},
        {"InputWasapiBufSize", 20},
        {"SeparateMicAndMusicDSP", true},
        {"MicMusicVol", -15},
        {"MicSidechainThreshold", -10.0},
        {"MicSidechainFadeOut", 75},
        {"MicBedWhenNoMusicOnly", true},
        {"MicBedFadeOut", 200},
        {"FirstRun", true},
        {"DisableScreensaver", true},
        {"ScreenReaderMode", false},
        {"EnableVideo", true},
        {"AdditionalInfoStorage", QVariant::fromValue(aiSQLite)},
        {"AnsiCodePage", 0u},
        {"MySqlDatabase", QStringLiteral("sonvero")},
        {"MySqlPass", QString()},
        {"StreamUserAgent", QStringLiteral("Sonvero")},
        {"MultipleArtistSeparator", QStringLiteral(", ")},
        {"ValidationMinSilenceAmt", 5},
        {"NormalizeType", 0},
        {"NormalizePreventClipping", false},
        {"SQLitePathDedicated", false},
        {"PrelistenFadeIn", 250},
        {"PrelistenFadeOut", 250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svtest::KeyValue(&ini, c.key), c.value) << c.key;

    // The list holds twelve bands although BandsNum is 10 by default, so its length must not be
    // taken for the number of bands in use.
    std::vector<int> bands;
    for (int i = 0; i < ini.EQBands->Count(); ++i)
        bands.push_back(ini.EQBands->GetItem(i)->CenterFreq);
    EXPECT_EQ(bands, (std::vector<int>{31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 18000, 20000}));
    // A new object has five outputs. The seven that other tests expect exist only after Read.
    EXPECT_EQ(ini.OutputDevice->Count(), 5);
    EXPECT_EQ(ini.Inputs->Count(), 4);
}

TEST(SystemIniDefaults, PriorityOfThreeOrMoreReadsAsTwo)
{
    TSystemIni ini;
    // Only the upper end is limited: 5 and 3 read as 2, while 0 and -1 come back unchanged.
    for (auto [stored, read] : std::vector<std::pair<int, int>>{{5, 2}, {3, 2}, {2, 2}, {0, 0}, {-1, -1}}) {
        ini.SetPriority(stored);
        EXPECT_EQ(ini.property("Priority").toInt(), read) << stored;
    }
}

// Describes the lists after Read without a file. The first five outputs come from the constructor,
// the last two are those Read adds, which is why they are odRegular with ":decode".
void ExpectDeviceLists(const TSystemIni& ini)
{
    struct Out {
        TOutputDevType devType;
        int method;
        const char* id;
        int bufSize;
    } const outs[] = {
        {odMixer, 1, ":default", 75},  {odMixer, -1, "", 500},       {odRegular, 1, ":default", 75},
        {odNotUsed, 1, ":decode", 75}, {odNotUsed, 1, ":decode", 75}, {odRegular, 1, ":decode", 75},
        {odRegular, 1, ":decode", 75},
    };
    // A failed ASSERT leaves only this function, not the calling test. It is needed here because
    // the loop below would otherwise ask for items that do not exist.
    ASSERT_EQ(ini.OutputDevice->Count(), 7);
    for (int i = 0; i < 7; ++i) {
        const TOutputDevice* d = ini.OutputDevice->GetItem(i);
        EXPECT_EQ(d->DevType, outs[i].devType) << i;
        EXPECT_EQ(d->Method, outs[i].method) << i;
        EXPECT_EQ(d->DeviceID, QString::fromLatin1(outs[i].id)) << i;
        EXPECT_EQ(d->BufSize, outs[i].bufSize) << i;
        EXPECT_EQ(d->SampleFreq, 48000) << i;
        EXPECT_EQ(d->PrvMethod, -1) << i;
        EXPECT_EQ(d->PrvDeviceIdx, -1) << i;
    }
    ASSERT_EQ(ini.Inputs->Count(), 4);
    // The first input differs from the others: its Method is -2, while a newly made TInputDevice
    // has -1.
    EXPECT_EQ(ini.Inputs->GetItem(0)->Method, -2);
    EXPECT_TRUE(ini.Inputs->GetItem(0)->KeepAlive);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(ini.Inputs->GetItem(i)->Method, -1) << i;
        EXPECT_TRUE(ini.Inputs->GetItem(i)->Stereo) << i;
    }
}

TEST_F(SystemIniTest, MissingFileGivesSevenOutputsAndFourInputs)
{
    TSystemIni ini;
    // The temporary folder is empty, and a missing system.ini still counts as a successful read.
    ini.Read(DataDir());
    EXPECT_TRUE(ini.ReadSuccessful);
    ExpectDeviceLists(ini);
}

TEST_F(SystemIniTest, SavedAndReadBackKeepsEveryValue)
{
    TSystemIni ini;
    ini.AllowVstPlugins = true;
    ini.VSTFolder = {QStringLiteral("/usr/lib/vst/"), QStringLiteral("/home/u/.vst/")};
    ini.Bandwidth = 1.75f;
    // Item 3 is 250 by default, so 300 shows that changes inside the nested list are saved as
    // well.
    ini.EQBands->GetItem(3)->CenterFreq = 300;
    ini.SetPriority(1);
    ini.SetLangDir(QStringLiteral("De"));
    ini.MixerFreq = 44100;
    ini.MicSidechainThreshold = -12.5;
    ini.AdditionalInfoStorage = aiMySQL;
    ini.MySqlHost = QStringLiteral("127.0.0.1");
    ini.MySqlUser = QStringLiteral("radio");
    ini.MySqlPass = QStringLiteral("db-secret-7");
    ini.AnsiCodePage = 1251;
    ini.ScreenReaderVSTTextUI = true;
    ini.NormalizeType = 1;
    TOutputDevice* main = ini.OutputDevice->GetItem(0);
    main->DevType = odRegular;
    main->Method = 0;
    main->DeviceID = QStringLiteral("alsa_output.pci-0000_00_1f.3");
    main->DeviceName2 = QStringLiteral("Built-in Audio");
    main->Chan1 = 2;
    main->Exclusive = true;
    main->Speakers = 3;
    ini.Inputs->GetItem(1)->MixerSrc = 4;
    // No file exists yet, so this Read only fills up the lists. Without it ini would have five
    // outputs and back seven, and the comparison at the end would fail.
    ini.Read(DataDir()); // completes the lists to seven outputs first
    // Set again after the Read, so that the password saved and compared below is known whatever
    // Read did to the field.
    ini.MySqlPass = QStringLiteral("db-secret-7");

    svtest::WritePlayersFile(&ini, IniFile());
    // The password must not stand in the file as plain text, yet the second object has to get the
    // same one back.
    EXPECT_FALSE(svtest::ReadFileBytes(IniFile()).contains("db-secret-7"));

    TSystemIni back;
    back.Read(DataDir());
    EXPECT_TRUE(back.ReadSuccessful) << back.ReadErrorText.toStdString();
    svtest::ExpectSameKeys(&ini, &back, QStringLiteral("system"));
    EXPECT_EQ(back.MySqlPass, "db-secret-7");
}

TEST_F(SystemIniTest, StorageDefaultsOfDevicesAreOnlyWrittenWhenChanged)
{
    TSystemIni ini;
    svtest::WritePlayersFile(&ini, IniFile());
    QByteArray text = svtest::ReadFileBytes(IniFile());
    // The " =" after Chan1 and Chan2 keeps the search from hitting Chan1Name and Chan2Name, which
    // are keys of their own.
    for (const char* key : {"Chan1 =", "Chan2 =", "EventDriven", "Speakers", "Exclusive"})
        EXPECT_FALSE(text.contains(key)) << key;
    // BufSize is written although 75 is the value a new device already has, so an unchanged value
    // is not left out for every key.
    EXPECT_TRUE(text.contains("BufSize = 75"));

    // Once a value differs from its storage default it has to appear in the file, or it would be
    // lost on the next read.
    ini.OutputDevice->GetItem(2)->Chan2 = 1;
    ini.OutputDevice->GetItem(2)->Exclusive = true;
    svtest::WritePlayersFile(&ini, IniFile());
    text = svtest::ReadFileBytes(IniFile());
    EXPECT_TRUE(text.contains("Chan2 = 1"));
    EXPECT_TRUE(text.contains("Exclusive = True"));
}

TEST_F(SystemIniTest, ShortOutputListsAreCompletedLongOnesKept)
{
    for (int count : {3, 9}) {
        TSystemIni ini;
        // Only one of the two loops runs. From five outputs, a count of 3 deletes the last two,
        // and a count of 9 adds four "extra" ones at positions 5 to 8.
        while (ini.OutputDevice->Count() > count)
            ini.OutputDevice->Delete(ini.OutputDevice->Count() - 1);
        while (ini.OutputDevice->Count() < count)
            ini.OutputDevice->Add()->DeviceID = QStringLiteral("extra");
        // Leaves three inputs in the file, so that Read has to add the fourth again.
        ini.Inputs->Delete(3);
        svtest::WritePlayersFile(&ini, IniFile());

        TSystemIni back;
        back.Read(DataDir());
        // Seven is a minimum and not a limit: 3 saved outputs become 7, while 9 stay 9.
        EXPECT_EQ(back.OutputDevice->Count(), count < 7 ? 7 : count);
        EXPECT_EQ(back.Inputs->Count(), 4);
        if (count == 3) {
            // Positions 3 and 4 are odNotUsed in a new object but odRegular here. Entries added by
            // Read thus follow one pattern and do not bring back the constructor's devices.
            for (int i = 3; i < 7; ++i) {
                EXPECT_EQ(back.OutputDevice->GetItem(i)->DevType, odRegular) << i;
                EXPECT_EQ(back.OutputDevice->GetItem(i)->DeviceID, ":decode") << i;
                EXPECT_EQ(back.OutputDevice->GetItem(i)->BufSize, 75) << i;
            }
            EXPECT_EQ(back.Inputs->GetItem(3)->Method, -1);
        } else {
            EXPECT_EQ(back.OutputDevice->GetItem(8)->DeviceID, "extra");
        }
    }
}

TEST_F(SystemIniTest, ScreenReaderModeSetsBitZeroOfTheApplicationTag)
{
    // The value 4 has bit 0 clear and another bit set. Switching the mode on must give 4 | 1 = 5,
    // and overwriting the whole tag would show.
    qApp->setProperty("Tag", 4);
    TSystemIni off;
    off.Read(DataDir());
    EXPECT_FALSE(ScreenReaderModeOn());

    TSystemIni on;
    on.ScreenReaderMode = true;
    svtest::WritePlayersFile(&on, IniFile());
    // A separate object reads the file, because it is Read that applies the stored mode to the
    // application.
    TSystemIni reader;
    reader.Read(DataDir());
    EXPECT_TRUE(ScreenReaderModeOn());
    EXPECT_EQ(qApp->property("Tag").toInt(), 5); // other bits stay
    // Setting an invalid QVariant removes the dynamic property, so the 5 is not left on the shared
    // application object.
    qApp->setProperty("Tag", QVariant());
}

TEST_F(SystemIniTest, LanguageFolderResolvedFromSetupIni)
{
    const QString app = Path(QStringLiteral("app")) + QLatin1Char('/');
    QDir().mkpath(app + QStringLiteral("Lang/De"));
    QDir().mkpath(app + QStringLiteral("Lang/Fr"));
    // Section and key are found in any case and with spaces around the equals sign. "It" has no
    // folder under Lang and gives "En", as does a Language key in another section. "En" itself has
    // no folder here either, so the fallback does not depend on one.
    struct Case {
        const char* setup; // nullptr: no setup.ini
        const char* expect;
    } const cases[] = {
        {nullptr, "En"},
        {"[Setup]\nLanguage=De\n", "De"},
        {"[setup]\nlanguage = Fr\n", "Fr"},
        {"[Setup]\nLanguage=It\n", "En"},
        {"[Other]\nLanguage=De\n", "En"},
        {"[Setup]\nLanguage=../app/Lang/De\n", "En"},
    };
    // Must be in place before the first GetLangDir, which looks for setup.ini and the Lang folders
    // under AppDir.
    AppDirScope scope(app);
    for (const Case& c : cases) {
        QFile::remove(app + QStringLiteral("setup.ini"));
        if (c.setup)
            svtest::WriteFileBytes(app + QStringLiteral("setup.ini"), c.setup);
        TSystemIni ini;
        EXPECT_EQ(ini.GetLangDir(), QString::fromLatin1(c.expect)) << (c.setup ? c.setup : "(none)");
        // Resolved once and kept, so a later save writes it.
        QFile::remove(app + QStringLiteral("setup.ini"));
        EXPECT_EQ(ini.GetLangDir(), QString::fromLatin1(c.expect));
    }
    // A language set explicitly is returned as it is, with no setup.ini present at this point.
    TSystemIni stored;
    stored.SetLangDir(QStringLiteral("Fr"));
    EXPECT_EQ(stored.GetLangDir(), "Fr");
}

TEST(TrackDatabase, ParamsComeFromTheSettings)
{
    // With false the database lies in the given folder, with true in its parent, where sibling
    // folders can share it. A closing slash makes no difference to the parent that is found.
    EXPECT_EQ(GetTrackDatabaseFile(false, "/d/Sonvero/Sonvero_dev/"), "/d/Sonvero/Sonvero_dev/tracks.db");
    EXPECT_EQ(GetTrackDatabaseFile(true, "/d/Sonvero/Sonvero_dev/"), "/d/Sonvero/tracks.db");
    EXPECT_EQ(GetTrackDatabaseFile(true, "/d/Sonvero/Sonvero_dev"), "/d/Sonvero/tracks.db");

    TSystemIni ini;
    ini.MySqlHost = "db.local";
    ini.MySqlUser = "u";
    ini.MySqlPass = "p w";
    ini.SkipCacheValidation = true;
    TDatabaseParams p = TrackDatabaseParams(ini, "/d/S/S_dev/");
    EXPECT_EQ(p.Host, "db.local");
    EXPECT_EQ(p.User, "u");
    EXPECT_EQ(p.Pass, "p w");
    EXPECT_EQ(p.Database, "sonvero");
    // SQLitePathDedicated is false by default, which corresponds to true for GetTrackDatabaseFile:
    // /d/S/S_dev/ leads to /d/S/tracks.db. Further down, setting the option moves the file into
    // S_dev.
    EXPECT_EQ(p.DBPath, "/d/S/tracks.db");
    EXPECT_EQ(p.UsrDir, "/d/S/S_dev/");
    EXPECT_TRUE(p.SkipCacheValidation);
    EXPECT_FALSE(p.SQLiteIgnoreAccents);

    ini.SQLitePathDedicated = true;
    ini.SQLiteIgnoreAccents = true;
    p = TrackDatabaseParams(ini, "/d/S/S_dev/");
    EXPECT_EQ(p.DBPath, "/d/S/S_dev/tracks.db");
    EXPECT_TRUE(p.SQLiteIgnoreAccents);
}

TEST(TrackDatabase, InitTrackDatabaseHandsParamsToTheTagSetUp)
{
    TSystemIni ini;
    ini.AdditionalInfoStorage = aiFileSubdir;
    ini.MySqlPass = "secret";
    // With no hook installed InitTrackDatabase throws, so the hook has to be set before it is
    // called.
    SetInitTagEditHook(nullptr);
    EXPECT_THROW(InitTrackDatabase(ini), Exception);

    TDatabaseParams got;
    // Starts with a value other than the expected one, so a hook that is never called is noticed.
    TAddInfoStorageType storage = aiNotSet;
    SetInitTagEditHook([&](const TDatabaseParams& p, TAddInfoStorageType s) {
        got = p;
        storage = s;
    });
    InitTrackDatabase(ini);
    // The lambda refers to got and storage by reference and must be removed before these locals
    // end.
    SetInitTagEditHook(nullptr);
    EXPECT_EQ(got.Pass, "secret");
    EXPECT_EQ(got.DBPath, GetTrackDatabaseFile(true));
    EXPECT_EQ(storage, aiFileSubdir);
}

// --- Device index ----------------------------------------------------------

class FakeEnumerator : public TSoundDeviceEnumerator {
public:
    std::vector<TSoundDeviceInfo> Playback, Recording, Wasapi, Asio;

    // The answer false marks the end of a list, so a caller can count up from 0 until it gets it.
    // Only DirectSound has separate lists for playback and recording. WASAPI and ASIO use one list
    // for both, so the recording argument has no effect there.
    bool GetDevice(TSoundMethod method, bool recording, int index, TSoundDeviceInfo& info) const override
    {
        // Stays null for a method outside the three cases, which then behaves like an empty list.
        const std::vector<TSoundDeviceInfo>* list = nullptr;
        switch (method) {
        case smDirectSound: list = recording ? &Recording : &Playback; break;
        case smWASAPI: list = &Wasapi; break;
        case smASIO: list = &Asio; break;
        }
        if (!list || index < 0 || index >= static_cast<int>(list->size()))
            return false;
        info = (*list)[static_cast<size_t>(index)];
        return true;
    }
};

TSoundDeviceInfo Dev(const char* id, const char* name, bool input = false, bool enabled = true, bool loopback = false)
{
    TSoundDeviceInfo d;
    d.Id = QString::fromLatin1(id);
    d.Name = QString::fromLatin1(name);
    d.IsInput = input;
    d.Enabled = enabled;
    d.Loopback = loopback;
    return d;
}

TEST(DeviceIdx, SpecialValuesAndNoSound)
{
    FakeEnumerator e;
    e.Playback = {Dev("", "No sound"), Dev("default", "Default"), Dev("hw:1", "USB")};
    TOutputDevice out;

    out.Method = 0;
    out.DeviceID = ":decode";
    EXPECT_TRUE(out.IsNoSound());
    EXPECT_EQ(out.DeviceIdx(&e), 0);

    out.Method = 1;
    out.DevType = odRegular;
    // Not "no sound" by this test, yet the index is still 0, the "No sound" entry. The two answers
    // have to be looked at separately.
    EXPECT_FALSE(out.IsNoSound());
    EXPECT_EQ(out.DeviceIdx(&e), 0);

    out.DevType = odMixer;
    out.SetIsDefault(true);
    EXPECT_TRUE(out.IsDefault());
    EXPECT_EQ(out.DeviceIdx(&e), 1); // default goes to the library's list
    // Passing false does not take the default away. Another DeviceID has to be assigned for that,
    // as the next step does.
    out.SetIsDefault(false);
    EXPECT_TRUE(out.IsDefault());
    out.DeviceID = ":Default";
    EXPECT_FALSE(out.IsDefault()); // case matters

    out.Method = -1;
    EXPECT_TRUE(out.IsNoSound());
    // A Method of -1 gives -1 and not 0, so no device is told apart from the "No sound" entry.
    EXPECT_EQ(out.DeviceIdx(&e), -1);

    TInputDevice in;
    EXPECT_EQ(in.Method, -1);
    in.Method = 0;
    in.DeviceID = ":default";
    // The Recording list is empty here, so the 0 for a default input cannot come from a match in
    // it.
    EXPECT_EQ(in.DeviceIdx(&e), 0);
}

TEST(DeviceIdx, LookUpTable)
{
    FakeEnumerator e;
    // Two entries share the name "USB Audio", at positions 2 and 3, so a search by name alone has
    // to choose between them.
    e.Playback = {Dev("", "No sound"), Dev("default", "Default"), Dev("hw:1", "USB Audio"), Dev("hw:2", "USB Audio"),
                  Dev("hw:3", "HDMI")};
    e.Recording = {Dev("default", "Default"), Dev("mic:1", "Headset Mic")};
    // Skipped entries still count in the position. The first usable output is the fourth entry, so
    // its index is 3 and not 0.
    e.Wasapi = {Dev("{out-1}", "Speakers", false, false),      // disabled
                Dev("{out-1}", "Speakers", false, true, true), // loopback
                Dev("{in-1}", "Speakers", true),               // wrong direction for an output
                Dev("{out-1}", "Speakers"),
                Dev("{in-1}", "Line In", true)};
    e.Asio = {Dev("ASIO4ALL", "ASIO4ALL v2"), Dev("Focusrite USB ASIO", "Focusrite")};

    // A name match outranks an id match wherever it stands, and among name matches the last wins:
    // "hw:3" with "USB Audio" gives 3, not 4. An entry matching both ends the search, so "hw:1"
    // with "USB Audio" gives 2 although 3 has the same name. A failed search gives -1 for outputs,
    // -2 for recording inputs and -3 for WASAPI inputs. Method 1 means WASAPI only for odMixer;
    // the other types search the playback list.
    struct Case {
        const char* what;
        bool input;
        TOutputDevType devType;
        int method;
        const char* id;
        const char* name;
        int expect;
    } const cases[] = {
        {"id and name", false, odRegular, 0, "hw:3", "HDMI", 4},
        {"case-insensitive", false, odRegular, 0, "HW:3", "hdmi", 4},
        {"last name-only match", false, odRegular, 0, "gone", "USB Audio", 3},
        {"name beats an earlier id", false, odRegular, 0, "hw:1", "HDMI", 4},
        {"earlier name beats a later id", false, odRegular, 0, "hw:3", "USB Audio", 3},
        {"id only", false, odRegular, 0, "hw:2", "renamed", 3},
        {"both at once stops the walk", false, odRegular, 0, "hw:1", "USB Audio", 2},
        {"missing output", false, odRegular, 0, "hw:9", "Gone", -1},
        {"method 1 regular uses the library list", false, odRegular, 1, "hw:3", "", 4},
        {"method 1 not-used uses the library list", false, odNotUsed, 1, "hw:1", "", 2},
        {"missing input", true, odMixer, 0, "mic:9", "Gone", -2},
        {"input found", true, odMixer, 0, "MIC:1", "", 1},
        {"wasapi skips disabled, loopback, other direction", false, odMixer, 1, "{out-1}", "Speakers", 3},
        {"wasapi input", true, odMixer, 1, "", "Line In", 4},
        {"wasapi missing output", false, odMixer, 1, "{none}", "None", -1},
        {"wasapi missing input", true, odMixer, 1, "{out-1}", "Gone", -3},
        {"asio", false, odMixer, 2, "focusrite usb asio", "", 1},
        {"asio missing", false, odMixer, 2, "Other", "Other", -1},
        {"asio input", true, odMixer, 2, "ASIO4ALL", "", 0},
        {"unknown method", false, odRegular, 3, "hw:3", "HDMI", -1},
        {"negative method", false, odRegular, -2, "hw:3", "HDMI", -1},
    };
    for (const Case& c : cases) {
        TOutputDevice out;
        TInputDevice in;
        // The cast gives both branches the common base type, so d refers to the real in or out and
        // not to a sliced copy.
        TSoundDevice& d = c.input ? static_cast<TSoundDevice&>(in) : out;
        d.DevType = c.devType;
        d.Method = c.method;
        d.DeviceID = QString::fromLatin1(c.id);
        d.DeviceName2 = QString::fromLatin1(c.name);
        EXPECT_EQ(d.DeviceIdx(&e), c.expect) << c.what;
    }
}

TEST(DeviceIdx, UsesTheInstalledEnumerator)
{
    FakeEnumerator e;
    e.Playback = {Dev("", "No sound"), Dev("hw:5", "Card")};
    TOutputDevice out;
    out.DevType = odRegular;
    out.Method = 0;
    out.DeviceID = "hw:5";
    SetSoundDeviceEnumerator(nullptr);
    // Without an argument the installed enumerator is asked, and with none installed the result is
    // -1, as for a device that is not found.
    EXPECT_EQ(out.DeviceIdx(), -1);
    SetSoundDeviceEnumerator(&e);
    EXPECT_EQ(out.DeviceIdx(), 1);
    // The enumerator is a local object, so its pointer must be withdrawn before the test ends.
    // EXPECT, unlike ASSERT, carries on after a failure, so this line is still reached.
    SetSoundDeviceEnumerator(nullptr);
}

} // namespace
