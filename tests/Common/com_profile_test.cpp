/*
 * Checks the profile object that holds window, font, file type, hot key and cart settings: its
 * defaults, its saved form and the repairs made on reading. Many tests fill a TProfileStd and
 * write it with svtest::WritePlayersFile, or write raw text, then call Read and compare. The
 * constructor depends on UsrDir, the DPI and the screen size hook, so those must be set before the
 * object is created. Read returns false on failure, yet still leaves at least two file types and
 * 18 hot keys for callers that index them.
 */
#include "Common/com_profile.h"

#include "Common/com_settingsfile.h"
#include "tests/Common/com_settingstestenv.h"
#include "tests/support/sv_playersfiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class ProfileTest : public svtest::DataFolderTest {
protected:
    void SetUp() override
    {
        // The base class runs first because the Profile folder is made below UsrDir. ProfileFile()
        // builds its name through Path(), so both must refer to the same folder.
        DataFolderTest::SetUp();
        QDir().mkpath(UsrDir + QStringLiteral("Profile"));
    }
    QString ProfileFile() const { return Path(QStringLiteral("Profile/Test.prf")); }

    // A file holding only the given keys of a TProfileStd (an "object" block).
    void WriteProfileText(const QByteArray& body)
    {
        // The body must finish with a line break, or its last line would run into the closing
        // "end".
        svtest::WriteFileBytes(ProfileFile(), "object TProfileStd\n" + body + "end\n");
    }
};

struct TExpectedFileType {
    const char* Name;
    const char* Id;
    TColor Color;
    TColor BackColor;
    bool MixOn;
    float Mix, FadeOut, FadeIn;
};

TEST_F(ProfileTest, NewProfileHasTheDefaultFileTypesHotKeysAndTabs)
{
    // Order matters: rows are compared by index, and other tests reach types by position, such as
    // index 4, whose Mix one of them changes from 0.5 to 1.25.
    const std::vector<TExpectedFileType> expected = {
        {"Reserve", "", clNone, clNone, false, 0, 0, 0},
        {"General", "", clNone, clNone, true, 2.5f, 2.5f, 2.5f},
        {"Commercial", "commercial", TColor(0x0909A2), clNone, true, 0, 0, 0},
        {"Station ID", "stationid", TColor(0x800000), clNone, true, 0.5f, 0.3f, 0.3f},
        {"Time Announcement", "saytime", TColor(0x408000), clNone, true, 0.5f, 0.3f, 0.3f},
        {"Network Stream", "://", clNone, clNone, false, 0, 0, 0},
        {"Command", ".command", TColor(0xFF00FF), clNone, false, 0, 0, 0},
        {"Text to Speech", "tts=", clNone, clNone, false, 0, 0, 0},
        {"Teaser", "teaser=", clNone, clNone, false, 0, 0, 0},
        {"Comment", ".comment", clBlack, TColor(0xDDEEFF), false, 0, 0, 0},
        {"Hour Marker", ".hourmarker", clBlack, TColor(0xD1D1FF), false, 0, 0, 0},
    };
    TProfileStd p;
    ASSERT_EQ(p.FileTypes->Count(), int(expected.size()));
    for (int i = 0; i < p.FileTypes->Count(); ++i) {
        SCOPED_TRACE(i);
        const TPlFileType* t = p.FileTypes->GetItem(i);
        const TExpectedFileType& e = expected[size_t(i)];
        EXPECT_EQ(t->Name, QString::fromUtf8(e.Name));
        EXPECT_EQ(t->Id, QString::fromUtf8(e.Id));
        EXPECT_EQ(t->Color, e.Color);
        EXPECT_EQ(t->BackColor, e.BackColor);
        EXPECT_EQ(t->IsMix, e.MixOn);
        EXPECT_EQ(t->IsFadeOut, e.MixOn);
        EXPECT_EQ(t->IsFadeIn, e.MixOn);
        EXPECT_FLOAT_EQ(t->Mix, e.Mix);
        EXPECT_FLOAT_EQ(t->FadeOut, e.FadeOut);
        EXPECT_FLOAT_EQ(t->FadeIn, e.FadeIn);
        EXPECT_TRUE(t->IncludeInReport);
        // 10^(-14/20) is about 0.1995, a level of -14 dB, and is the same for the 11 types. The
        // two flags after it are set just for index 1, General.
        EXPECT_NEAR(t->MixPointThreshold, std::pow(10.0, -14.0 / 20), 1e-9);
        EXPECT_EQ(t->MixPointDetect, i == 1);
        EXPECT_EQ(t->StartFadeoutOnMix, i == 1);
    }

    // The last six values, from index 12 on, are also what Read fills in when a file has too few
    // hot keys. The padding test below expects the same six, so change both together.
    const std::vector<int> hotKeys = {0, 80, 83, 78, 66, 82, 77, 84, 32, 13, 188, 190, 1, 1, 119, 117, 88, -68};
    ASSERT_EQ(p.HotKeys->Count(), 18);
    ASSERT_EQ(p.HotKeysGlobal->Count(), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(p.HotKeys->GetItem(i)->Value, hotKeys[size_t(i)]) << i;
        EXPECT_EQ(p.HotKeysGlobal->GetItem(i)->Value, 0) << i;
    }

    ASSERT_EQ(p.PlaylistTabs->Count(), 2);
    EXPECT_EQ(p.PlaylistTabs->GetItem(0)->Caption, QStringLiteral("Playlist 1"));
    EXPECT_EQ(p.PlaylistTabs->GetItem(1)->Caption, QStringLiteral("Playlist 2"));
    EXPECT_EQ(p.PlaylistTabs->GetItem(1)->TabType, 0);
    EXPECT_EQ(p.Zone2Tabs->Count(), 0);
    EXPECT_EQ(p.CartPanelSet->Count(), 0);
    EXPECT_EQ(p.Col_Master->Count(), 0);
    ASSERT_EQ(p.Jingles->Count(), 10);
    EXPECT_TRUE(p.Jingles->GetItem(9)->Value.isEmpty());
}

TEST_F(ProfileTest, NewProfileScalesToTheMonitorAndScreen)
{
    // DPI and screen size must be in place before the constructor runs, as it scales with them.
    // 120 DPI is 1.25 times 96, so a height of -13 becomes -16.25 and is rounded to -16.
    AtDpi(120);
    SetProfileScreenSize([] { return QSize(1920, 1080); });
    TProfileStd p;
    // p keeps the sizes it was built with, while the profile built further down finds no screen.
    SetProfileScreenSize({});

    EXPECT_EQ(p.SavedDPI, 120);
    EXPECT_EQ(p.MainFont.Height, -15);
    EXPECT_EQ(p.MainFont.Name, QStringLiteral("Segoe UI"));
    EXPECT_EQ(p.MainFont.Color, clBlack);
    EXPECT_EQ(p.CountersFont.Height, -16); // -13 at 96 DPI
    EXPECT_EQ(p.CountersFont.Style, int(fsBold));
    EXPECT_EQ(p.PlayingFont.Style, int(fsBold));
    EXPECT_EQ(p.CurTrackFont.Height, -16);
    // 1536 and 864 are 80 percent of 1920 and 1080; 518 is 60 percent of 864, which is 518.4,
    // without the fraction.
    EXPECT_EQ(p.FormWidth, 1536);
    EXPECT_EQ(p.FormHeight, 864);
    EXPECT_EQ(p.Sz_Height, 518);
    EXPECT_EQ(p.Sz_Width, 550);
    EXPECT_EQ(p.WorkZone2Size, 375);
    EXPECT_EQ(p.WorkZone3Size, 250);

    TProfileStd small; // no screen: the minimum window
    EXPECT_EQ(small.FormWidth, 800);
    EXPECT_EQ(small.FormHeight, 700);
}

TEST_F(ProfileTest, ScalarDefaults)
{
    TProfileStd p;
    EXPECT_EQ(p.ShortTrackDuration, 45);
    EXPECT_TRUE(p.CutSilence);
    EXPECT_TRUE(p.GetHideStreamURL());
    EXPECT_EQ(p.Volume, 1000);
    EXPECT_EQ(p.RearVolume, 100);
    EXPECT_EQ(p.MuteLevel, -30);
    EXPECT_EQ(p.ScheduleSortColumn, -1);
    EXPECT_EQ(p.MainLogFileType, -1);
    EXPECT_EQ(p.FormTop, -1);
    EXPECT_EQ(p.NextTrackFadeOut, 1500);
    // This is 10^(-70/20), a level of -70 dB, cut to nine digits. DOUBLE_EQ allows just a few
    // rounding steps, so a default computed with pow would not match.
    EXPECT_DOUBLE_EQ(p.QThreshold, 0.000316227766);
    EXPECT_DOUBLE_EQ(p.NPPanelProp1, 0.3);
    EXPECT_EQ(p.CrossfadeLastPreset, QStringLiteral("Default"));
    EXPECT_EQ(p.TitleFormat, QStringLiteral("%artist - %title"));
    EXPECT_EQ(p.enc_outdir, UsrDir + QStringLiteral("Temp/Encoder"));
    EXPECT_EQ(p.ListsColor, clWindow);
    EXPECT_EQ(p.TabsActivePlaylistColor, clNone);
    EXPECT_EQ(p.HourFontColor, TColor(0x808000));
    EXPECT_TRUE(p.btnSchedulerOn);
    EXPECT_FALSE(p.btShuffle);
    EXPECT_FALSE(p.AllowSort);
    EXPECT_TRUE(p.DonotStartEventsWhenPaused);
    EXPECT_EQ(p.JVol, 25);
    EXPECT_EQ(p.TimeStretchMin, -4);
    EXPECT_EQ(p.TimeStretchMax, 4);
}

TEST_F(ProfileTest, ClassesHaveEveryKey)
{
    // propertyCount() includes inherited keys, so QObject's own are subtracted and the totals grow
    // along the chain: 7, then 247, then 256. A key added to TProfile therefore changes the counts
    // of both TProfile and TProfileStd.
    const int base = QObject::staticMetaObject.propertyCount();
    EXPECT_EQ(TProfileSettings::staticMetaObject.propertyCount() - base, 7);
    EXPECT_EQ(TProfile::staticMetaObject.propertyCount() - base, 7 + 240);
    EXPECT_EQ(TProfileStd::staticMetaObject.propertyCount() - base, 7 + 240 + 9);
    EXPECT_EQ(TPlFileType::staticMetaObject.propertyCount() - base, 36);
}

TEST_F(ProfileTest, SavedProfileReadsBackWithEveryValue)
{
    TProfileStd a;
    a.ShortTrackDuration = 30;
    a.SetHideStreamURL(false);
    a.ExplorerPath = QStringLiteral("/music/Ä");
    a.QuickAccessFolders = {QStringLiteral("/a"), QStringLiteral("/b")};
    a.MainFont = {QStringLiteral("DejaVu Sans"), -14, clRed, fsItalic | fsUnderline};
    a.PlayingBg = TColor(0x123456);
    a.QThreshold = 0.5;
    a.NPPanelProp0 = 0.75;
    a.SetQList(QStringLiteral("aux.m3u8"));
    // Zero is a real volume and must not be taken for unset and replaced by the default of 1000.
    a.Volume = 0;
    a.SetCartWallSaveDir(QStringLiteral("/carts"));
    a.SetScheduleMinGroups({QStringLiteral("b"), QStringLiteral("A")});
    a.ScheduleShowFilters = true;
    a.HotKeys->GetItem(3)->Value = 999;
    a.FileTypes->GetItem(2)->SkipFTList = {QStringLiteral("stationid")};
    a.FileTypes->GetItem(4)->Mix = 1.25f;
    // A twelfth type on top of the 11 defaults. Reading must replace the defaults of the new
    // object and not append to them, or it would end up with 23.
    a.FileTypes->Add()->Name = QStringLiteral("Mine");
    TPlaylistTab* tab = a.Zone2Tabs->Add();
    tab->Caption = QStringLiteral("Zone");
    tab->QueueMode = true;
    TMyColumn* col = tab->Cols->Add();
    col->Width = 120;
    col->Pos = 0;
    col->Visible = true;
    TCartPanelSetItem* panel = a.CartPanelSetZ3->Add();
    panel->Caption = QStringLiteral("Panel");
    panel->Rows = 4;
    TCartItem* button = panel->CartItems->Add();
    button->SetTitle(QStringLiteral("Horn"));
    button->SetColor(TColor(0x0000FF));
    TAutoJingle* rule = a.AutoJingles->Add();
    rule->Name = QStringLiteral("Rule");
    rule->CondField2 = cfBpm;
    rule->CondRule = crRange;
    rule->PosType = ptStartAt;
    a.Jingles->GetItem(2)->Value = QStringLiteral("jingle.mp3");
    a.TimeStretch = true;
    svtest::WritePlayersFile(&a, ProfileFile());
    EXPECT_TRUE(QFileInfo::exists(ProfileFile() + QStringLiteral(".bak")));
    EXPECT_TRUE(messages_.Texts().isEmpty());

    TProfileStd b;
    ASSERT_TRUE(b.Read(ProfileFile()));
    // Comparing the full text covers keys this test does not name. A key missing from both texts
    // would go unnoticed that way, which the direct checks below catch for the keys they read.
    EXPECT_EQ(ComponentToText(&b), ComponentToText(&a));
    EXPECT_FALSE(b.GetHideStreamURL());
    EXPECT_EQ(b.MainFont, a.MainFont);
    EXPECT_EQ(b.ExplorerPath, QStringLiteral("/music/Ä"));
    EXPECT_EQ(b.GetQList(), QStringLiteral("aux.m3u8"));
    EXPECT_EQ(b.Volume, 0);
    EXPECT_EQ(b.GetScheduleMinGroups(), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    EXPECT_EQ(b.FileTypes->Count(), 12);
    EXPECT_FLOAT_EQ(b.FileTypes->GetItem(4)->Mix, 1.25f);
    ASSERT_EQ(b.CartPanelSetZ3->Count(), 1);
    EXPECT_EQ(b.CartPanelSetZ3->GetItem(0)->CartItems->GetItem(0)->GetTitle(), QStringLiteral("Horn"));
    ASSERT_EQ(b.AutoJingles->Count(), 1);
    EXPECT_EQ(b.AutoJingles->GetItem(0)->CondField2, cfBpm);
    EXPECT_EQ(b.Zone2Tabs->GetItem(0)->Cols->GetItem(0)->Width, 120);
    EXPECT_EQ(b.Jingles->GetItem(2)->Value, QStringLiteral("jingle.mp3"));
    EXPECT_EQ(b.GetCartWallSaveDir(), QStringLiteral("/carts"));
}

TEST_F(ProfileTest, StorageDefaultsLeaveKeysOut)
{
    TProfileStd p;
    // These keys stay out of the text while they hold their defaults, so a missing key has to be
    // read as the default.
    QByteArray text = ComponentToText(&p);
    EXPECT_FALSE(text.contains("ScheduleShowFilters"));
    EXPECT_FALSE(text.contains("ScheduleFilterEnabledEvents"));
    EXPECT_FALSE(text.contains("CartWallSaveDir"));

    // Reading the folder creates it and still stores nothing.
    const QString dir = p.GetCartWallSaveDir();
    EXPECT_EQ(dir, UsrDir + QStringLiteral("Presets/Cart/"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_FALSE(ComponentToText(&p).contains("CartWallSaveDir"));

    p.ScheduleFilterEnabledEvents = true;
    // The text keeps the path as it was given, and the getter resolves it below UsrDir. Storing
    // the resolved path instead would tie the profile to one data folder.
    p.SetCartWallSaveDir(QStringLiteral("\\Carts\\"));
    text = ComponentToText(&p);
    EXPECT_TRUE(text.contains("ScheduleFilterEnabledEvents = True"));
    EXPECT_TRUE(text.contains("CartWallSaveDir = '\\Carts\\'"));
    EXPECT_EQ(p.GetCartWallSaveDir(), UsrDir + QStringLiteral("Carts/"));
}

TEST_F(ProfileTest, ReadKeepsReserveAndGeneralTypesAndPadsHotKeys)
{
    // One file type, 12 hot keys with the values 5 to 16 and one global hot key: each list is
    // shorter than the profile needs. The ">" after an item's end closes its list.
    WriteProfileText("  FileTypes = <\n"
                     "    item\n"
                     "      Name = 'Only'\n"
                     "    end>\n"
                     "  HotKeys = <\n"
                     "    item\n      Value = 5\n    end\n"
                     "    item\n      Value = 6\n    end\n"
                     "    item\n      Value = 7\n    end\n"
                     "    item\n      Value = 8\n    end\n"
                     "    item\n      Value = 9\n    end\n"
                     "    item\n      Value = 10\n    end\n"
                     "    item\n      Value = 11\n    end\n"
                     "    item\n      Value = 12\n    end\n"
                     "    item\n      Value = 13\n    end\n"
                     "    item\n      Value = 14\n    end\n"
                     "    item\n      Value = 15\n    end\n"
                     "    item\n      Value = 16\n    end>\n"
                     "  HotKeysGlobal = <\n"
                     "    item\n      Value = 3\n    end>\n");
    TProfileStd p;
    ASSERT_TRUE(p.Read(ProfileFile()));

    // The file's single type replaces the 11 defaults, then a blank one is added to reach the two
    // that callers index. It is a plain new type and not the default General, so its name is
    // empty.
    ASSERT_EQ(p.FileTypes->Count(), 2);
    EXPECT_EQ(p.FileTypes->GetItem(0)->Name, QStringLiteral("Only"));
    EXPECT_TRUE(p.FileTypes->GetItem(1)->Name.isEmpty());
    EXPECT_TRUE(p.FileTypes->GetItem(1)->IncludeInReport);

    ASSERT_EQ(p.HotKeys->Count(), 18);
    // Index 11 is the last hot key from the file, 5 + 11 = 16. Indexes 12 to 17 take the default
    // of the same index, while the global list is filled up with 0.
    EXPECT_EQ(p.HotKeys->GetItem(11)->Value, 16);
    const int padded[] = {1, 1, 119, 117, 88, -68};
    for (int i = 12; i < 18; ++i)
        EXPECT_EQ(p.HotKeys->GetItem(i)->Value, padded[i - 12]) << i;
    ASSERT_EQ(p.HotKeysGlobal->Count(), 18);
    EXPECT_EQ(p.HotKeysGlobal->GetItem(0)->Value, 3);
    EXPECT_EQ(p.HotKeysGlobal->GetItem(17)->Value, 0);
}

TEST_F(ProfileTest, ReadOfAFileWithoutFileTypesKeepsTheDefaults)
{
    // An empty list is treated differently from a short one: the 11 defaults stay. Volume shows
    // that the rest of the file was still read.
    WriteProfileText("  FileTypes = <>\n  Volume = 500\n");
    TProfileStd p;
    ASSERT_TRUE(p.Read(ProfileFile()));
    EXPECT_EQ(p.Volume, 500);
    EXPECT_EQ(p.FileTypes->Count(), 11);
}

TEST_F(ProfileTest, MissingOrMalformedFileKeepsTheDefaults)
{
    TProfileStd p;
    // A missing file makes Read return false here, whereas TPlayerIni::Read counts it as success.
    // Neither this case nor the malformed file may show a message.
    EXPECT_FALSE(p.Read(Path(QStringLiteral("Profile/None.prf"))));
    EXPECT_EQ(p.FileTypes->Count(), 11);

    svtest::WriteFileBytes(ProfileFile(), "this is not a profile\n");
    EXPECT_FALSE(p.Read(ProfileFile()));
    EXPECT_EQ(p.Volume, 1000);
    EXPECT_TRUE(messages_.Texts().isEmpty());
}

TEST_F(ProfileTest, FailedReadStillGuaranteesFileTypesAndHotKeys)
{
    // A profile left short by earlier code or a read that stopped half-way:
    // callers index two file types and 18 hot keys after every Read.
    TProfileStd p;
    // Clearing the lists first proves that Read fills them itself after a failure; a fresh profile
    // would pass with the 11 types and 18 keys from its constructor.
    p.FileTypes->Clear();
    p.HotKeys->Clear();
    svtest::WriteFileBytes(ProfileFile(), "this is not a profile\n");
    EXPECT_FALSE(p.Read(ProfileFile()));
    EXPECT_GE(p.FileTypes->Count(), 2);
    EXPECT_EQ(p.HotKeys->Count(), 18);
}

TEST_F(ProfileTest, EmptyFileIsRestoredFromItsBackup)
{
    TProfileStd a;
    a.Volume = 321;
    svtest::WritePlayersFile(&a, ProfileFile());
    // Empties the main file and leaves the .bak copy from the write above in place. Read must then
    // return true and give 321 from that copy, not the default 1000.
    svtest::WriteFileBytes(ProfileFile(), QByteArray());

    TProfileStd b;
    ASSERT_TRUE(b.Read(ProfileFile()));
    EXPECT_EQ(b.Volume, 321);
}

TEST_F(ProfileTest, FontsSavedAtOneDpiOpenWithTheSameSizeAtAnother)
{
    // Set before the constructor runs, because the NextTrackFont check below relies on a default
    // font already scaled to 144 DPI.
    AtDpi(144);
    TProfileStd a;
    a.MainFont.Height = -18;
    a.CartWallFont.Height = -27;
    a.SavedDPI = 144;
    svtest::WritePlayersFile(&a, ProfileFile(), false);
    EXPECT_FALSE(QFileInfo::exists(ProfileFile() + QStringLiteral(".bak")));
    EXPECT_TRUE(svtest::ReadFileBytes(ProfileFile()).contains("SavedDPI = 144"));

    AtDpi(96);
    TProfileStd b;
    ASSERT_TRUE(b.Read(ProfileFile()));
    // Heights are converted by 96/144: -18 becomes -12, -27 becomes -18, and -20 becomes -13.33,
    // rounded to -13. SavedDPI must change along with them; left at 144, a later save and read
    // would shrink the fonts a second time.
    EXPECT_EQ(b.SavedDPI, 96);
    EXPECT_EQ(b.MainFont.Height, -12);
    EXPECT_EQ(b.CartWallFont.Height, -18);
    EXPECT_EQ(b.NextTrackFont.Height, -13); // -19.5 at 144 DPI, stored as -20 (halves to even)
    EXPECT_EQ(b.NotesFont.Height, -12);
}

TEST_F(ProfileTest, AddDefaultFileTypesSkipsIdentifiersThatExistFromIndexTwo)
{
    TProfileStd p;
    while (p.FileTypes->Count() > 2)
        p.FileTypes->Delete(p.FileTypes->Count() - 1);
    p.FileTypes->GetItem(0)->Id = QStringLiteral(".command"); // index 0 and 1 do not count
    p.FileTypes->GetItem(1)->Id = QStringLiteral("teaser=");
    p.FileTypes->Add()->Id = QStringLiteral("SAYTIME");
    p.FileTypes->Add()->Id = QStringLiteral("TTS=");

    // The stored SAYTIME matches saytime, so the search ignores case.
    EXPECT_TRUE(p.FileTypeExists(QStringLiteral("saytime")));
    EXPECT_FALSE(p.FileTypeExists(QStringLiteral(".command")));
    p.AddDefaultFileTypes(true);

    // Items 0 to 3 were there before, so the new ones start at 4. Of the seven candidates, Time
    // Announcement and Text to Speech are skipped because items 2 and 3 hold their Ids, while
    // Command and Teaser are added in spite of items 0 and 1.
    QStringList added;
    for (int i = 4; i < p.FileTypes->Count(); ++i)
        added << p.FileTypes->GetItem(i)->Name;
    EXPECT_EQ(added, (QStringList{QStringLiteral("Network Stream"), QStringLiteral("Command"), QStringLiteral("Teaser"),
                                  QStringLiteral("Comment"), QStringLiteral("Hour Marker")}));

    // With false, existing identifiers are not looked at: the 4 + 5 = 9 types get the full set of
    // seven again, which makes 16.
    p.AddDefaultFileTypes(false);
    EXPECT_EQ(p.FileTypes->Count(), 9 + 7);
}

TEST_F(ProfileTest, CopyingAFileTypeCopiesItsRulesButNotItsIdentity)
{
    TPlFileType src;
    src.Name = QStringLiteral("Src");
    src.Id = QStringLiteral("src");
    src.Color = clRed;
    src.BackColor = clBlue;
    src.Mix = 1.5f;
    src.IsMix = true;
    src.Amp = 3;
    src.MixPointThreshold = 0.5;
    src.SkipFTList = {QStringLiteral("a")};
    src.SkipBeforeFileTypes = true;
    src.SkipBeforeFTList = {QStringLiteral("b")};
    src.NoDSP = true;
    src.FileTypeFolders = QStringLiteral("/x");
    src.BedFilename = QStringLiteral("bed.wav");

    TFileTypesArray types;
    TPlFileType* dest = types.Add();
    dest->Name = QStringLiteral("Dest");
    // SetItem copies into the item already in the list instead of storing the pointer, so dest
    // stays valid and src can live on the stack.
    types.SetItem(0, &src);

    // The checks down to NoDSP cover keys that keep their value in dest, where 0.1995 is the
    // default 10^(-14/20). Those from Mix on are copied, so a new key has to be placed in one of
    // the two groups.
    EXPECT_EQ(dest->Name, QStringLiteral("Dest"));
    EXPECT_TRUE(dest->Id.isEmpty());
    EXPECT_EQ(dest->Color, clNone);
    EXPECT_EQ(dest->BackColor, clNone);
    EXPECT_NEAR(dest->MixPointThreshold, 0.1995, 1e-4);
    EXPECT_FALSE(dest->SkipBeforeFileTypes);
    EXPECT_TRUE(dest->SkipBeforeFTList.isEmpty());
    EXPECT_FALSE(dest->NoDSP);
    EXPECT_FLOAT_EQ(dest->Mix, 1.5f);
    EXPECT_TRUE(dest->IsMix);
    EXPECT_EQ(dest->Amp, 3);
    EXPECT_EQ(dest->SkipFTList, QStringList{QStringLiteral("a")});
    EXPECT_EQ(dest->FileTypeFolders, QStringLiteral("/x"));
    EXPECT_EQ(dest->BedFilename, QStringLiteral("bed.wav"));
}

} // namespace
