/*
 * Checks the ad list, the settings object, the names of data folder, profiles and presets, and the
 * lock that keeps a second instance from running. The ad tests build objects in memory, while the
 * settings tests write real files below the fixture's folder, read them into a second object and
 * compare. Several tests change globals such as SpotrelaDir or the current profile and then call
 * functions that read them, so the order of steps inside a test matters. The lock tests need other
 * processes: a peer program holds or tries the lock and answers through a log file, its exit code
 * and its error output.
 */
#include "Common/com_settingsfile.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_settings.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <QMetaProperty>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using adtest::AddAd;
using adtest::AdTest;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// ---- Ads ----

TEST(AdModel, ExpandPriorityMapsTheShortScaleAndClamps)
{
    // The expected values follow 10 * In + 9, held to 0..98: 3 gives 39, 9 would give 99 and is
    // cut to 98, and -1 would give -1 and is raised to 0.
    const struct {
        int In, Out;
    } cases[] = {{0, 9}, {3, 39}, {8, 89}, {9, 98}, {-1, 0}, {-5, 0}, {100, 98}};
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPriority(c.In), c.Out) << c.In;
}

TEST(AdModel, MarksAreFoundFirstFirstAndOnlyExactly)
{
    TMarks marks;
    // An empty list answers -1. The arguments are hour, minute, day, while TMark is written day,
    // hour, minute.
    EXPECT_EQ(marks.GetMarkIdx(8, 0, 2), -1);
    // The third mark repeats the first, so a search that ran from the end would answer 2 instead
    // of 0 for day 2 at 8:00. Add takes duplicates without merging them.
    for (const auto& m : {adtest::TMark{2, 8, 0}, adtest::TMark{3, 8, 0}, adtest::TMark{2, 8, 0}}) {
        TMarkItem* item = marks.Add();
        item->Day = m.Day;
        item->Hour = m.Hour;
        item->Minute = m.Minute;
    }
    EXPECT_EQ(marks.GetMarkIdx(8, 0, 2), 0);
    EXPECT_EQ(marks.GetMarkIdx(8, 0, 3), 1);
    EXPECT_FALSE(marks.HasMark(8, 30, 2));
    EXPECT_FALSE(marks.HasMark(0, 8, 2)); // hour and minute are not interchangeable
}

TEST(AdModel, AssignCopiesTheAdButNotItsRotation)
{
    // The fields get distinctive values, so that one forgotten by Assign shows up as a difference
    // in the target.
    TAdTrackPar a(QStringLiteral("/p/a.grid"));
    a.DisplayName = QStringLiteral("Bakery");
    a.Priority = 19;
    a.AType = QStringLiteral("food");
    a.AltTracks = {QStringLiteral("/a/1.mp3"), QStringLiteral("/a/2.mp3")};
    a.BgColor = clRed;
    a.IsEnd = true;
    a.End2 = 45000;
    a.AdFN = QStringLiteral("/legacy.mp3");
    TMarkItem* m = a.GetMarks()->Add();
    m->Day = 1;
    m->Hour = 7;
    m->Minute = 30;
    a.AdsList = {QStringLiteral("/a/2.mp3")};

    TAdTrackPar b;
    b.GetMarks()->Add(); // replaced, not kept
    // AdsList and Order differ from the source before the copy; otherwise the checks at the end
    // could not tell "kept" from "copied".
    b.AdsList = {QStringLiteral("/b/x.mp3")};
    b.Order = 77;
    b.Assign(&a);

    EXPECT_EQ(b.DisplayName, a.DisplayName);
    EXPECT_EQ(b.Priority, 19);
    EXPECT_EQ(b.AType, QStringLiteral("food"));
    EXPECT_EQ(b.AltTracks, a.AltTracks);
    EXPECT_EQ(b.BgColor, clRed);
    EXPECT_TRUE(b.IsEnd);
    EXPECT_EQ(b.End2, 45000);
    EXPECT_EQ(b.AdFN, a.AdFN);
    EXPECT_EQ(b.FileName(), a.FileName());
    // One mark, not two: the target's own mark is gone and the source's mark has taken its place.
    ASSERT_EQ(b.GetMarks()->Count(), 1);
    EXPECT_TRUE(b.HasMark(7, 30, 1));
    // These two fields belong to the target's own rotation and must survive an Assign, or taking
    // over edited ad data would upset which track comes next.
    EXPECT_EQ(b.AdsList, QStringList{QStringLiteral("/b/x.mp3")});
    EXPECT_EQ(b.Order, 77);
}

TEST(AdModel, IndexOfComparesObjectsNotValues)
{
    TAdTracks list;
    TAdTrackPar* first = list.Add()->GetValue();
    first->DisplayName = QStringLiteral("x");
    // The copy has the same contents as the listed ad, so a comparison by value would find it at 0
    // instead of answering -1.
    TAdTrackPar copy;
    copy.Assign(first);
    EXPECT_EQ(list.IndexOf(first), 0);
    EXPECT_EQ(list.IndexOf(&copy), -1);
}

class AdSettings : public AdTest {};

TEST_F(AdSettings, CleanMarksDropsEveryDayOfASwitchedOffHourInOrder)
{
    // Blocks exist at 8:00, 8:30, 9:00 and 9:30 until hour 9 is switched off below. The marks at
    // 9:00 and 9:30 then go whatever their day, and 8:15 goes because minute 15 is not a block
    // time. The last two marks are neighbours and both go, so a forward loop that deletes and
    // still steps on would leave 8:15 behind.
    SetBlockTimes({8, 9}, {0, 30});
    TAdTrackPar* ad = AddAd(*S, QStringLiteral("a"), {}, {{1, 8, 0}, {2, 9, 0}, {3, 8, 30}, {4, 9, 30}, {5, 8, 15}});
    S->SetHours(9, false);
    ad->GetMarks()->CleanMarks(*S);
    // The two survivors, 8:00 on day 1 and 8:30 on day 3, close up to indexes 0 and 1 in their
    // former order.
    ASSERT_EQ(ad->GetMarks()->Count(), 2);
    EXPECT_TRUE(ad->HasMark(8, 0, 1));
    EXPECT_EQ(ad->GetMarks()->GetMarkIdx(8, 30, 3), 1); // minute 15 had no blocks either
}

TEST_F(AdSettings, LegacySidecarOfAMissingFileGivesTheDefaults)
{
    // Neither the audio file nor its folder exists. The loader still returns an object, which the
    // caller owns, with the audio path and the sidecar name filled in, so callers get usable
    // defaults instead of null.
    const QString fn = Path(QStringLiteral("gone/Spot.mp3"));
    std::unique_ptr<TAdTrackPar> ad(LoadLegacyAdPar(fn));
    EXPECT_EQ(ad->AdFN, fn);
    EXPECT_EQ(ad->FileName(), fn + QStringLiteral(".spotrela"));
    EXPECT_TRUE(ad->Active);
    EXPECT_EQ(ad->Priority, 49);
    EXPECT_EQ(ad->EndH, 23);
    EXPECT_EQ(ad->GetMarks()->Count(), 0);
}

TEST_F(AdSettings, LegacySidecarIsReadWhenTheAudioFileExists)
{
    const QString fn = Path(QStringLiteral("Spot.mp3"));
    // The contents do not matter; the audio file only has to exist for its sidecar to be read.
    WriteFileBytes(fn, "x");
    TAdTrackPar stored(GetLegacyParFileName(fn));
    stored.Priority = 3;
    stored.AltTracks = {fn};
    ASSERT_TRUE(stored.Save());
    std::unique_ptr<TAdTrackPar> ad(LoadLegacyAdPar(fn));
    // The priority comes back as stored: loading a sidecar does not by itself expand 3 to 39.
    EXPECT_EQ(ad->Priority, 3);
    EXPECT_EQ(ad->AltTracks, QStringList{fn});
}

// The other platform wrote sidecars with the whole path in lower case; the
// one in the audio file's folder is found whatever its letters, and one of
// the same name elsewhere is not.
TEST_F(AdSettings, LegacySidecarIsFoundWithoutRegardToCase)
{
    const QString fn = Path(QStringLiteral("Spots/Big Sale.MP3"));
    WriteFileBytes(fn, "x");
    TAdTrackPar stored(Path(QStringLiteral("Spots/big sale.mp3.spotrela")));
    stored.Priority = 7;
    ASSERT_TRUE(stored.Save());
    // This folder differs from the audio file's only in the case of its first letter, so the test
    // needs a file system that tells the two apart. Priority 8 would reveal that the wrong sidecar
    // was taken.
    TAdTrackPar elsewhere(Path(QStringLiteral("spots/big sale.mp3.spotrela")));
    elsewhere.Priority = 8;
    ASSERT_TRUE(elsewhere.Save());
    std::unique_ptr<TAdTrackPar> ad(LoadLegacyAdPar(fn));
    EXPECT_EQ(ad->Priority, 7);
    // The object keeps the name of the file really found, not the one derived from the audio
    // file's spelling.
    EXPECT_EQ(ad->FileName(), Path(QStringLiteral("Spots/big sale.mp3.spotrela")));
}

// ---- The settings object ----

TEST_F(AdSettings, KeysAreStreamedInTheirFileOrder)
{
    // The order is that of the property declarations, so moving or renaming a property in the
    // class changes the file format and fails here.
    const QStringList expected = QStringLiteral(
        "Version ProfileReportName InstanceName SHours SMinutes Second Ads AdTracks WorkFolder FirstRun "
        "GenerateEmpty PackIntoContainer ContainerName SortColumn SortDirection MinimizedGroups ColorFontChecked "
        "ColorFontUnchecked ColorChecked ColorUnchecked CustomColors EvImmediately EvQueue EvDelPrev "
        "EvClearMainPlaylist EvAddToPlaylistEnd EvShuffle EvDoNotDel EvOverlay EvOverrideRelay EvPause EvMusicLev "
        "EvIsDTMF EvDTMFString EvIsExitDTMF EvDTMFOnly EvDTMFExitString EvFontColor EvBackColor EvGroup "
        "EvDoNotRunIfStopped EvMaxTimeWaitOn EvMaxTimeWaitSec EvMaxTimeWaitAction EvUseFillers EvFillersSource "
        "EvFillerMaxAmount EvFillersRecurse EvFillerAllowMax EvStartEarlier WarnBlockSec WarnAdsCnt PlaylistFormat "
        "Style FileNameTemplate BlockIntro BlockOutro BlockOutroProcessTL BlockIntroProcessTL EmptyIntro EmptyOutro "
        "EmptySweeper ExtendedPriorityRange ShowAdCountInCells DesiredBlockLength SweeperFolder UseSweepers "
        "SweeperSelection SweeperMargin MaxSweepers SweeperUseGapKiller UseSeparators SeparatorsFolder "
        "SeparatorProbability ExportEvents CreateUpdateEvent UpdateEventGroup UpdateEventPeriod Remote "
        "RemoteAddress RemotePort RemotePassword RemoteExportAudio State X Y W H PrelistenVol TypeList ListCols "
        "ResolveTypeConflicts ResolveTypeConflictAlgo")
                                     .split(QLatin1Char(' '));
    // Guards the list itself: a missing space where two string pieces meet would fuse two keys
    // into one and lower the count.
    ASSERT_EQ(expected.size(), 93);
    QStringList keys;
    const QMetaObject* mo = S->metaObject();
    // Starts behind the properties of QObject itself, such as objectName, which are not settings
    // keys.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
        keys << QLatin1String(mo->property(i).name());
    EXPECT_EQ(keys, expected);
}

TEST_F(AdSettings, DefaultsAreThoseOfAFreshInstallation)
{
    // A new object with no file read into it, so the values come from construction alone.
    // WorkFolder is built from the global SpotrelaDir, which therefore has to be set before a
    // settings object is created.
    TSpotrelaIni fresh;
    EXPECT_EQ(fresh.WorkFolder, SpotrelaDir + QStringLiteral("AdPlaylists/"));
    EXPECT_EQ(fresh.FileNameTemplate, QStringLiteral("%n %d_%h-%m"));
    EXPECT_EQ(fresh.PlaylistFormat, 1);
    EXPECT_EQ(fresh.RemotePort, 9000);
    EXPECT_EQ(fresh.SweeperMargin, 2000);
    EXPECT_EQ(fresh.MaxSweepers, 2);
    EXPECT_EQ(fresh.SeparatorProbability, 100);
    EXPECT_EQ(fresh.EvFillerMaxAmount, 120);
    EXPECT_EQ(fresh.EvFontColor, -16777208);
    EXPECT_EQ(fresh.EvBackColor, -16777211);
    EXPECT_TRUE(fresh.EvFillersRecurse);
    EXPECT_TRUE(fresh.RemoteExportAudio);
    EXPECT_TRUE(fresh.ResolveTypeConflicts);
    EXPECT_TRUE(fresh.FirstRun);
    EXPECT_EQ(fresh.State, -1);
    EXPECT_EQ(fresh.SortColumn, -1);
}

TEST_F(AdSettings, FlagTextsOfTheWrongLengthResetToAllOff)
{
    // Three characters where 24 are needed: the text is not read as far as it goes. Asking for an
    // hour answers off and also rewrites the field as 24 zeros, so this getter can change the
    // object.
    S->SHours = QStringLiteral("111");
    EXPECT_FALSE(S->GetHours(0));
    EXPECT_EQ(S->SHours, QString(24, QLatin1Char('0')));

    S->SMinutes = adtest::Flags(60, {0, 30});
    EXPECT_TRUE(S->GetMinutes(30));
    EXPECT_FALSE(S->GetMinutes(60)); // out of range, text kept
    EXPECT_EQ(S->SMinutes, adtest::Flags(60, {0, 30}));

    // Works on the text just reset above. The lists then hold the switched-on hours and minutes as
    // plain numbers without leading zeros, in rising order.
    S->SetHours(8, true);
    S->SetHours(17, true);
    QStringList hc, mc;
    S->GetHoursAndMinutesList(hc, mc);
    EXPECT_EQ(hc, (QStringList{QStringLiteral("8"), QStringLiteral("17")}));
    EXPECT_EQ(mc, (QStringList{QStringLiteral("0"), QStringLiteral("30")}));
}

TEST_F(AdSettings, SaveAndReadKeepAdsMarksAndAProtectedPassword)
{
    SetBlockTimes({8}, {0});
    TAdTrackPar* ad = AddAd(*S, QStringLiteral("Bäckerei"), {QStringLiteral("/ads/ä.mp3")}, {{2, 8, 0}, {3, 8, 0}},
                            19, QStringLiteral("food"));
    ad->IsStart = true;
    ad->Start = 45292;
    S->RemotePassword = QStringLiteral("s3cret");
    // "a" repeats "A" apart from case, so it is dropped and the first spelling stays. The list
    // reads back sorted without regard to case, as A, b.
    S->SetMinimizedGroups({QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a")});
    const QString file = GetSettingsFileName();
    ASSERT_TRUE(S->Save(file));

    // Looks at the raw bytes, since reading the file back would return the clear password and
    // prove nothing about how it is stored.
    const QByteArray text = ReadFileBytes(file);
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_TRUE(text.contains("RemotePassword = 'enc1:"));
    EXPECT_TRUE(text.contains("Value.Marks = <"));
    // A single save already leaves a backup next to the file; the restore of an emptied file
    // relies on this.
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".bak")));

    TSpotrelaIni back;
    ASSERT_TRUE(back.Read(file));
    EXPECT_EQ(back.RemotePassword, QStringLiteral("s3cret"));
    EXPECT_EQ(back.GetMinimizedGroups(), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    ASSERT_EQ(back.GetAdTracks()->Count(), 1);
    const TAdTrackPar* b = back.GetAdTracks()->GetItem(0)->GetValue();
    EXPECT_EQ(b->DisplayName, QStringLiteral("Bäckerei"));
    EXPECT_EQ(b->AltTracks, QStringList{QStringLiteral("/ads/ä.mp3")});
    EXPECT_EQ(b->Priority, 19);
    EXPECT_EQ(b->AType, QStringLiteral("food"));
    EXPECT_TRUE(b->IsStart);
    EXPECT_EQ(b->Start, 45292);
    EXPECT_TRUE(b->HasMark(8, 0, 2));
    EXPECT_TRUE(b->HasMark(8, 0, 3));
}

TEST_F(AdSettings, OlderFilesAreConvertedOnceAndTheirClearPasswordIsProtectedOnSave)
{
    const QString file = GetSettingsFileName();
    // The first item lacks PriorityUpdated, so its 3 counts as the short scale and becomes 39. The
    // second carries the flag, so its 7 stays 7 instead of becoming 79. The unknown key must not
    // make the read fail, and the password is in clear text.
    WriteFileBytes(file, "object TSpotrelaIni\n"
                         "  RemotePassword = 'old'\n"
                         "  AdTracks = <\n"
                         "    item\n"
                         "      Value.Priority = 3\n"
                         "    end\n"
                         "    item\n"
                         "      Value.Priority = 7\n"
                         "      Value.PriorityUpdated = True\n"
                         "    end>\n"
                         "  UnknownKey = 5\n"
                         "end\n");
    TSpotrelaIni s;
    ASSERT_TRUE(s.Read(file));
    ASSERT_EQ(s.GetAdTracks()->Count(), 2);
    EXPECT_EQ(s.GetAdTracks()->GetItem(0)->GetValue()->Priority, 39);
    EXPECT_TRUE(s.GetAdTracks()->GetItem(0)->GetValue()->PriorityUpdated);
    EXPECT_EQ(s.GetAdTracks()->GetItem(1)->GetValue()->Priority, 7);
    EXPECT_EQ(s.RemotePassword, QStringLiteral("old"));

    ASSERT_TRUE(s.Save(file));
    EXPECT_FALSE(ReadFileBytes(file).contains("'old'"));
    // The second read must not convert again: 39 taken for a short value would end at the upper
    // limit of 98. The saved flag prevents that.
    TSpotrelaIni again;
    ASSERT_TRUE(again.Read(file));
    EXPECT_EQ(again.GetAdTracks()->GetItem(0)->GetValue()->Priority, 39);
    EXPECT_EQ(again.RemotePassword, QStringLiteral("old"));
}

TEST_F(AdSettings, ADamagedFileSkipsTheConversion)
{
    const QString file = GetSettingsFileName();
    // The text breaks off inside the first item, with no closing lines. Read reports failure, and
    // the half-read item does not stay in the list.
    WriteFileBytes(file, "object TSpotrelaIni\n  AdTracks = <\n    item\n      Value.Priority = 3\n");
    TSpotrelaIni s;
    EXPECT_FALSE(s.Read(file));
    EXPECT_EQ(s.GetAdTracks()->Count(), 0);
}

TEST_F(AdSettings, AnEmptyFileIsRestoredFromItsBackup)
{
    const QString file = GetSettingsFileName();
    S->Second = 42;
    ASSERT_TRUE(S->Save(file));
    // Empties the main file after the save, so 42 can only come from the backup. That backup
    // therefore holds the state just saved, not the one before it.
    WriteFileBytes(file, QByteArray());
    TSpotrelaIni s;
    ASSERT_TRUE(s.Read(file));
    EXPECT_EQ(s.Second, 42);
}

TEST_F(AdSettings, AssignKeepsVersionAndFirstRunOfTheTarget)
{
    S->Version = 1;
    S->Second = 15;
    S->EvGroup = QStringLiteral("ads");
    S->UseSweepers = true;
    S->Ads = {QStringLiteral("/old.mp3")};
    S->SetMinimizedGroups({QStringLiteral("g")});
    AddAd(*S, QStringLiteral("a"), {QStringLiteral("/a.mp3")}, {{1, 8, 0}});

    TSpotrelaIni target;
    // Differs from the source's 1, so that a copied version would show.
    target.Version = 0;
    target.Assign(S);
    EXPECT_EQ(target.Version, 0);
    // A new object starts with FirstRun on, so false here shows that Assign changes this field,
    // unlike Version.
    EXPECT_FALSE(target.FirstRun);
    EXPECT_EQ(target.Second, 15);
    EXPECT_EQ(target.EvGroup, QStringLiteral("ads"));
    EXPECT_TRUE(target.UseSweepers);
    // The old Ads list and the minimized groups are left out of the copy, although the source has
    // both filled.
    EXPECT_TRUE(target.Ads.isEmpty());
    EXPECT_TRUE(target.GetMinimizedGroups().isEmpty());
    ASSERT_EQ(target.GetAdTracks()->Count(), 1);
    // The ads are copied as separate objects, so later edits in one settings object do not reach
    // the other.
    EXPECT_NE(target.GetAdTracks()->GetItem(0)->GetValue(), S->GetAdTracks()->GetItem(0)->GetValue());
    EXPECT_TRUE(target.GetAdTracks()->GetItem(0)->GetValue()->HasMark(8, 0, 1));
}

// ---- Data folder and profiles ----

TEST_F(AdSettings, DataFolderFollowsTheUidOfTheProgramFolder)
{
    const struct {
        const char* Uid; // null: no uid.ini
        bool OwnFolder;
    } cases[] = {{nullptr, false}, {"", false}, {"station1", true}, {"../x", false}};
    for (const auto& c : cases) {
        // Clears the file of the round before, so that the null case really runs without one.
        QFile::remove(AppDir + QStringLiteral("uid.ini"));
        if (c.Uid)
            WriteFileBytes(AppDir + QStringLiteral("uid.ini"), QByteArray("[Settings]\nUID=") + c.Uid + "\n");
        // Sets SpotrelaDir afresh in each round. A usable UID such as station1 gives a folder of
        // its own whose name ends in "_station1/", and that folder is created too. With no UID, an
        // empty one or one holding path parts, the program folder serves as data folder.
        InitDataFolder();
        if (c.OwnFolder) {
            const QString expected =
                Path(QStringLiteral("xdg/data/Sonvero/Sonvero_")) + QLatin1String(c.Uid) + QLatin1Char('/');
            EXPECT_EQ(SpotrelaDir, expected) << c.Uid;
            EXPECT_TRUE(QFileInfo(expected).isDir());
        } else {
            EXPECT_EQ(SpotrelaDir, AppDir) << (c.Uid ? c.Uid : "(none)");
        }
    }
}

TEST_F(AdSettings, ProfileNamesThatCouldLeaveTheFolderAreRefused)
{
    // Both kinds of slash are refused, as are line breaks, blank names and names made only of
    // characters like * or < and >. A leading dot alone is fine, but "." and ".." are not.
    const struct {
        const char* Name;
        bool Valid;
    } cases[] = {{"Evening", true}, {"Late show 2", true}, {"Früh", true}, {".hidden", true},
                 {".", false}, {"..", false}, {"", false}, {"   ", false}, {"***", false}, {"a/b", false},
                 {"..\\x", false}, {"a\nb", false}, {"<>", false}};
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.Name);
        EXPECT_EQ(IsValidProfileName(name), c.Valid) << c.Name;
        // A refused name yields an empty path, so callers must test for that before they open or
        // save anything.
        const QString file = GetProfileFileName(name);
        if (c.Valid)
            EXPECT_EQ(file, GetProfileFolder() + name + QStringLiteral(".adsprofile"));
        else
            EXPECT_TRUE(file.isEmpty()) << c.Name;
    }
}

TEST_F(AdSettings, DefaultProfileIsTheEmptyNameOrTheMainFile)
{
    SetCurrentProfile(QString());
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(GetCurrentSettingsFileName(), GetSettingsFileName());
    // The full path of the main settings file also means the default profile, and the comparison
    // ignores case.
    SetCurrentProfile(GetSettingsFileName().toUpper());
    EXPECT_TRUE(IsDefaultProfile());
    // The word "Default" has no special meaning: it names an ordinary profile with a file in the
    // profile folder.
    SetCurrentProfile(QStringLiteral("Default"));
    EXPECT_FALSE(IsDefaultProfile());
    EXPECT_EQ(GetCurrentSettingsFileName(), GetProfileFolder() + QStringLiteral("Default.adsprofile"));
    // A refused name gives no file at all instead of falling back to the main one, so saving under
    // a bad name cannot overwrite the default settings.
    SetCurrentProfile(QStringLiteral(".."));
    EXPECT_TRUE(GetCurrentSettingsFileName().isEmpty());
}

TEST_F(AdSettings, PresetListHoldsTheFolderFilesOfTheExtensionInNameOrder)
{
    const QString folder = GetProfileFolder();
    // Written out of order to show the sorting. The list leaves out another extension, the same
    // extension in capitals and files in subfolders.
    for (const char* name : {"b.adsprofile", "A.adsprofile", "c.grid", "d.ADSPROFILE", "sub/e.adsprofile"})
        WriteFileBytes(folder + QLatin1String(name), "x");
    QDir().mkpath(folder + QStringLiteral("f.adsprofile")); // a folder, not a preset
    EXPECT_EQ(GetPresetList(folder, ProfileExt),
              (QStringList{folder + QStringLiteral("A.adsprofile"), folder + QStringLiteral("b.adsprofile")}));
    EXPECT_TRUE(GetPresetList(Path(QStringLiteral("missing")), ProfileExt).isEmpty());
    // Only the last extension is cut off, so dots inside a preset name survive.
    EXPECT_EQ(PresetName(folder + QStringLiteral("x.y.adsprofile")), QStringLiteral("x.y"));
}

// ---- Single-instance lock ----

class InstanceLock : public AdTest {
protected:
    void TearDown() override
    {
        // Both the lock of this process and the peer are let go before the base fixture is torn
        // down, also when a test stopped halfway with the peer still running.
        ReleaseInstanceLock();
        if (holder_.state() != QProcess::NotRunning) {
            holder_.kill();
            holder_.waitForFinished(5000);
        }
        AdTest::TearDown();
    }

    // Starts the holding peer and waits for its lock, and for its window
    // unless that comes only after windowDelayMs.
    void StartHolder(int windowDelayMs = 0)
    {
        // The peer gets the same data folder, since the lock lives there, and a log file as its
        // channel back to the test.
        holder_.start(QStringLiteral(SV_AD_INSTANCE_PEER),
                      {SpotrelaDir, QStringLiteral("hold"), HolderLog(), QString::number(windowDelayMs)});
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(holder_.waitForStarted(5000));
        // With a delay the test must go on while the window is still missing, so it waits for the
        // lock alone. Without one, "ready" means the window is there too.
        const QByteArray awaited = windowDelayMs > 0 ? "locked" : "ready";
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return ReadFileBytes(HolderLog()).contains(awaited); }, 10000));
    }

    // The second start's exit code; its boxes go to err.
    int RunTry(int windowWaitMs = kInstanceWindowWaitMs, QByteArray* err = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(SV_AD_INSTANCE_PEER), {SpotrelaDir, QStringLiteral("try"), QString::number(windowWaitMs)});
        // The limit lies 15 seconds above the peer's own wait for a window, so a slow but correct
        // refusal is not cut short. The exit code is 10 for a refused start and 0 when the lock
        // was obtained.
        EXPECT_TRUE(p.waitForFinished(windowWaitMs + 15000));
        if (err)
            *err = p.readAllStandardError();
        return p.exitCode();
    }

    QString HolderLog() const { return Path(QStringLiteral("holder.log")); }

    QProcess holder_;
};

TEST_F(InstanceLock, ASecondInstanceActivatesTheFirstAndEnds)
{
    StartHolder();
    EXPECT_EQ(RunTry(), 10);
    // The line is written by the holder, so it proves that the message reached the first instance
    // and not merely that the second one sent it.
    EXPECT_TRUE(svtest::PumpEventsUntil([this] { return ReadFileBytes(HolderLog()).contains("msg 0x82C4 0 0"); }));
    // This process is another program: it is refused too, but finds no
    // window of its own executable to activate.
    EXPECT_TRUE(AcquireInstanceLock(0));
}

// Two starts at once (a double click on a launcher): the first holds the lock
// before its window exists. The second waits for that window within a bound
// and activates it without a word; only a first instance whose window never
// comes gets the box.
TEST_F(InstanceLock, ASecondStartAtTheSameMomentWaitsForTheFirstWindow)
{
    // In the first case the window comes after 1.5 seconds, within the normal wait, so no box
    // appears. In the second it would take 30 seconds against a wait of one, so the box must
    // appear. Both starts end with 10 all the same.
    const struct {
        int WindowDelayMs, WaitMs;
        bool Activated;
    } cases[] = {
        {1500, kInstanceWindowWaitMs, true},
        {30000, 1000, false},
    };
    for (const auto& c : cases) {
        // Otherwise "locked" from the round before would satisfy StartHolder at once, before the
        // new peer has the lock.
        QFile::remove(HolderLog());
        StartHolder(c.WindowDelayMs);
        QByteArray err;
        EXPECT_EQ(RunTry(c.WaitMs, &err), 10) << c.WindowDelayMs;
        EXPECT_EQ(err.contains("Unable to activate the previous instance."), !c.Activated)
            << c.WindowDelayMs << err.toStdString();
        if (c.Activated) {
            EXPECT_TRUE(svtest::PumpEventsUntil(
                [this] { return ReadFileBytes(HolderLog()).contains("msg 0x82C4 0 0"); }, 10000));
        }
        // The next round starts the same QProcess again and needs the lock free, so the peer has
        // to be gone by then.
        holder_.kill();
        holder_.waitForFinished(5000);
    }
}

TEST_F(InstanceLock, TheLockOfACrashedInstanceIsTakenOver)
{
    // SIGKILL cannot be caught, so the peer gets no chance to remove its lock file.
    StartHolder();
    ::kill(pid_t(holder_.processId()), SIGKILL);
    ASSERT_TRUE(holder_.waitForFinished(5000));
    EXPECT_TRUE(QFileInfo::exists(SpotrelaDir + QStringLiteral("~tmp_ad"))); // left behind
    // The leftover file alone must not count as a running instance. The trying peer gets the lock
    // and ends, after which this process can take it as well.
    EXPECT_EQ(RunTry(), 0);
    // The return value is true for "refused", so false means that this process may go on running.
    EXPECT_FALSE(AcquireInstanceLock());
    ReleaseInstanceLock();
}

TEST_F(InstanceLock, AnUnwritableDataFolderRunsWithoutTheLock)
{
    // This folder does not exist, so the lock file cannot be created there. False lets the program
    // start anyway: a folder without write access costs the single-instance check, not the start.
    SpotrelaDir = Path(QStringLiteral("missing/folder/"));
    EXPECT_FALSE(AcquireInstanceLock());
}

} // namespace
