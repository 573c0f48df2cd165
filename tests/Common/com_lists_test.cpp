/*
 * Checks the list types a profile stores: cart buttons, playlist tabs, jingle rules, integers and
 * columns. The storage tests write a TListsHolder with ComponentToText, look at which keys appear,
 * then read the text into a second holder and compare. Keys left out at their default return only
 * because the new item's constructor sets the same value, so the two must agree. The copy tests go
 * through AssignTo or SetItem, and each type has its own rule about what a copy takes over.
 * TListsHolder is a Q_OBJECT class in a source file, which is why the moc output is included at
 * the end.
 */
#include "Common/com_lists.h"

#include "Common/com_settingsfile.h"

#include <gtest/gtest.h>

namespace {

// A settings object holding one of each list, as a profile does.
class TListsHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(TPlaylistTabs* Tabs READ GetTabs)
    Q_PROPERTY(TCartPanelSet* Carts READ GetCarts)
    Q_PROPERTY(TAutoJingles* Rules READ GetRules)

public:
    // The properties have no WRITE function, so reading a text cannot replace these lists; it
    // fills the ones created here.
    TListsHolder() : Tabs(new TPlaylistTabs(this)), Carts(new TCartPanelSet(this)), Rules(new TAutoJingles(this)) {}
    TPlaylistTabs* GetTabs() const { return Tabs; }
    TCartPanelSet* GetCarts() const { return Carts; }
    TAutoJingles* GetRules() const { return Rules; }

    TPlaylistTabs* Tabs;
    TCartPanelSet* Carts;
    TAutoJingles* Rules;
};

// A button that counts the calls of its setters.
class TCountingCartItem : public TCartItem {
public:
    void SetColor(int value) override
    {
        ++Calls;
        // Passes the value on, so the item still behaves as usual and the test can check both the
        // count and the result.
        TCartItem::SetColor(value);
    }
    void SetVolume(int value) override
    {
        ++Calls;
        TCartItem::SetVolume(value);
    }
    int Calls = 0;
};

TEST(CartItem, DefaultColourAndVolumeAreLeftOutAndReadBack)
{
    TListsHolder a;
    TCartPanelSetItem* panel = a.Carts->Add();
    // Apart from its title this button stays at its defaults, so a Color or Volume key in the text
    // can come only from the second one.
    TCartItem* plain = panel->CartItems->Add();
    plain->SetTitle(QStringLiteral("Plain"));
    TCartItem* loud = panel->CartItems->Add();
    loud->SetColor(clRed);
    loud->SetVolume(80);
    loud->SetLoop(true);
    loud->PlaylistVol = 100;

    const QByteArray text = ComponentToText(&a);
    // The search text is also the tail of "FontColor = ", so a count of one rules out that key for
    // both buttons as well.
    EXPECT_EQ(text.count("Color = "), 1) << text.constData(); // only the red one, no FontColor
    EXPECT_EQ(text.count("Volume = "), 1);
    EXPECT_EQ(text.count("Loop = "), 1);
    EXPECT_EQ(text.count("Len = "), 0);
    // Both buttons hold 100, one by default and one set above, and both are written.
    EXPECT_EQ(text.count("PlaylistVol = 100"), 2); // no storage default: always written
    EXPECT_FALSE(text.contains("Cols = ")) << text.constData();

    TListsHolder b;
    TextToComponent(&b, text);
    ASSERT_EQ(b.Carts->Count(), 1);
    ASSERT_EQ(b.Carts->GetItem(0)->CartItems->Count(), 2);
    const TCartItem* p = b.Carts->GetItem(0)->CartItems->GetItem(0);
    // The text has no Color for this button, so the value comes from the constructor of the item
    // created while reading.
    EXPECT_EQ(p->GetColor(), TColor(0xC0DCC0));
    EXPECT_EQ(p->GetVolume(), 100);
    EXPECT_EQ(p->GetFontColor(), clBlack);
    const TCartItem* l = b.Carts->GetItem(0)->CartItems->GetItem(1);
    EXPECT_EQ(l->GetColor(), clRed);
    EXPECT_EQ(l->GetVolume(), 80);
    EXPECT_TRUE(l->GetLoop());
}

TEST(CartItem, CopyGoesThroughTheTargetsSetters)
{
    TCartItem src;
    src.SetColor(clBlue);
    src.SetVolume(50);
    src.SetFN(QStringLiteral("/a.mp3"));
    src.OverridePlaylistVol = true;
    src.PlaylistVol = 30;
    TCountingCartItem dest;
    src.AssignTo(&dest);
    // One call for the colour and one for the volume: AssignTo uses the virtual setters, so a
    // derived button can react to a copy instead of having its fields changed behind its back.
    EXPECT_EQ(dest.Calls, 2);
    EXPECT_EQ(dest.GetColor(), clBlue);
    EXPECT_EQ(dest.GetVolume(), 50);
    EXPECT_EQ(dest.GetFN(), QStringLiteral("/a.mp3"));
    EXPECT_TRUE(dest.OverridePlaylistVol);
    EXPECT_EQ(dest.PlaylistVol, 30);
}

TEST(PlaylistTab, StorageDefaultsAndAlwaysWrittenKeys)
{
    TListsHolder a;
    a.Tabs->Add();
    QByteArray text = ComponentToText(&a);
    // These hold default values and are written all the same.
    for (const char* key : {"TabType = 0", "LibraryId = 0", "ShowQuickAccessFolders = False", "Cols = <>"})
        EXPECT_TRUE(text.contains(key)) << key;
    // "Color" also matches inside FontColor, so this one entry covers both keys.
    for (const char* key : {"SearchIdx", "SearchSortDir", "AuxVolume", "AuxBreak", "ScheduleSortColumn", "LogFileType",
                            "Color", "NoUAC", "PlaylistContents"})
        EXPECT_FALSE(text.contains(key)) << key;

    TPlaylistTab* tab = a.Tabs->GetItem(0);
    // Both defaults are non-zero: true for AuxBreak, something other than 0 for LogFileType. False
    // and 0 must therefore be written, or reading would bring the defaults back.
    tab->AuxBreak = false;
    tab->LogFileType = 0;
    tab->FontColor = clRed;
    text = ComponentToText(&a);
    EXPECT_TRUE(text.contains("AuxBreak = False"));
    EXPECT_TRUE(text.contains("LogFileType = 0"));
    EXPECT_TRUE(text.contains("FontColor = clRed"));

    TListsHolder b;
    TextToComponent(&b, text);
    EXPECT_FALSE(b.Tabs->GetItem(0)->AuxBreak);
    EXPECT_EQ(b.Tabs->GetItem(0)->SearchSortDir, 1);
    EXPECT_EQ(b.Tabs->GetItem(0)->AuxVolume, 1000);
    EXPECT_EQ(b.Tabs->GetItem(0)->Color, clNone);
}

TEST(PlaylistTab, CopyTakesOnlyCaptionFileNameAndType)
{
    TPlaylistTab src;
    src.Caption = QStringLiteral("News");
    src.FileName = QStringLiteral("news.m3u8");
    src.TabType = 3;
    src.QueueMode = true;
    src.Cols->Add();
    TPlaylistTabs tabs;
    TPlaylistTab* dest = tabs.Add();
    // QueueMode and the added column differ between source and target, so the checks below would
    // show it if the copy took them along.
    tabs.SetItem(0, &src);
    EXPECT_EQ(dest->Caption, QStringLiteral("News"));
    EXPECT_EQ(dest->FileName, QStringLiteral("news.m3u8"));
    EXPECT_EQ(dest->TabType, 3);
    EXPECT_FALSE(dest->QueueMode);
    EXPECT_EQ(dest->Cols->Count(), 0);
}

TEST(PlaylistTab, MinimizedGroupsAreSortedWithoutDuplicates)
{
    TPlaylistTab tab;
    tab.SetScheduleMinGroups({QStringLiteral("news"), QStringLiteral("Ads"), QStringLiteral("NEWS"),
                              QStringLiteral("music"), QStringLiteral("ads")});
    // Five names go in and three come out. Case is ignored for both sorting and duplicates, and
    // the first spelling stays: "news" over "NEWS", "Ads" over "ads".
    EXPECT_EQ(tab.GetScheduleMinGroups(),
              (QStringList{QStringLiteral("Ads"), QStringLiteral("music"), QStringLiteral("news")}));
}

TEST(AutoJingle, NewRuleDefaultsAndCopyForDuplication)
{
    TAutoJingle fresh;
    EXPECT_TRUE(fresh.Enabled);
    EXPECT_EQ(fresh.Probability, 100);
    EXPECT_EQ(fresh.PosType, ptEndAt);
    EXPECT_EQ(fresh.PosSpecial, psFadeIn);
    EXPECT_EQ(fresh.CondField, cfArtist);
    EXPECT_EQ(fresh.CondRule, crStarts);

    TAutoJingle src;
    src.Name = QStringLiteral("Jingle A");
    src.Enabled = false;
    src.Cooldown = 15;
    src.CondField2 = cfDateAdded;
    src.CondRule2 = crMoreThan;
    src.CondText2 = QStringLiteral("5");
    src.IntroFilterMaxDurationValue = 9000;
    src.IntroFilterFitMusic = true;
    src.NotTagsList = QStringLiteral("x");
    src.PosSpecial = psIntro;
    src.SkipFTList = {QStringLiteral("commercial")};

    TAutoJingles rules;
    TAutoJingle* copy = rules.Add();
    // Assigning a rule is meant for duplicating it: the name gets " (copy)" appended and Cooldown
    // falls from 15 to 0, while the other values checked here, including the disabled state, are
    // taken over.
    rules.SetItem(0, &src);
    EXPECT_EQ(copy->Name, QStringLiteral("Jingle A (copy)"));
    EXPECT_EQ(copy->Cooldown, 0);
    EXPECT_FALSE(copy->Enabled);
    EXPECT_EQ(copy->CondField2, cfDateAdded);
    EXPECT_EQ(copy->CondRule2, crMoreThan);
    EXPECT_EQ(copy->CondText2, QStringLiteral("5"));
    EXPECT_EQ(copy->IntroFilterMaxDurationValue, 9000);
    EXPECT_TRUE(copy->IntroFilterFitMusic);
    EXPECT_EQ(copy->NotTagsList, QStringLiteral("x"));
    EXPECT_EQ(copy->PosSpecial, psIntro);
    EXPECT_EQ(copy->SkipFTList, QStringList{QStringLiteral("commercial")});
    EXPECT_EQ(IndexOfText(copy->SkipFTList, QStringLiteral("COMMERCIAL")), 0);
}

TEST(AutoJingle, EnumsAreStoredByName)
{
    TListsHolder a;
    TAutoJingle* rule = a.Rules->Add();
    rule->CondField = cfFullPath;
    rule->CondRule = crNotEquals;
    const QByteArray text = ComponentToText(&a);
    // Stored by name, the values survive a reordering of the enumeration, but renaming an
    // enumerator would break existing texts. PosType was not touched and is written too.
    EXPECT_TRUE(text.contains("CondField = cfFullPath"));
    EXPECT_TRUE(text.contains("CondRule = crNotEquals"));
    EXPECT_TRUE(text.contains("PosType = ptEndAt"));
    TListsHolder b;
    TextToComponent(&b, text);
    EXPECT_EQ(b.Rules->GetItem(0)->CondField, cfFullPath);
    EXPECT_EQ(b.Rules->GetItem(0)->CondRule, crNotEquals);
}

TEST(PlainLists, InsertShiftsTheFollowingValues)
{
    TIntegerArr list;
    for (int v : {1, 2, 3})
        list.Add()->Value = v;
    // From 1, 2, 3 this gives 1, 9, 2, 3. Index 4 then equals the count, so 7 is appended, and the
    // last call puts a new item with its initial value 0 in front.
    list.Insert(1)->Value = 9;
    list.Insert(4)->Value = 7;
    list.Insert(0);
    QList<int> values;
    for (int i = 0; i < list.Count(); ++i)
        values << list[i]->Value;
    EXPECT_EQ(values, (QList<int>{0, 1, 9, 2, 3, 7}));
}

TEST(Columns, OrderAndWidthArraysFollowItemOrder)
{
    TMyColumns cols;
    for (auto [w, p] : {std::pair{100, 2}, std::pair{50, 0}, std::pair{70, 1}}) {
        TMyColumn* c = cols.Add();
        c->Width = w;
        c->Pos = p;
    }
    // The result lists each item's Pos in item order: 2, 0, 1. The reverse mapping, which item
    // stands at each position, would be 1, 2, 0, so the numbers tell the two apart.
    EXPECT_EQ(cols.GetOrderArray(), (QList<int>{2, 0, 1}));
    EXPECT_EQ(cols.GetWidthArray(), (QList<int>{100, 50, 70}));
    // A new column starts at -1, outside the positions from 0 upwards used above.
    EXPECT_EQ(TMyColumn().Pos, -1);
}

} // namespace

#include "com_lists_test.moc"
