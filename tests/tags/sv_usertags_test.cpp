/*
 * These tests pin down how the tag vocabulary is loaded from and saved to a list file, and how
 * tags are coloured, matched, sorted and split. The vocabulary tests work on a file in a temporary
 * folder and catch message boxes in a sink, so a load can be judged by its result, its ok flag and
 * what the user would have seen. The matching, sorting, splitting and font colour tests are plain
 * tables without files. The last group covers settings hooks and stored form sizes; these live in
 * global state, which its fixture clears after each test.
 */
#include "Common/database/sv_usertags.h"

#include "Common/com_settings.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QStringDecoder>

namespace {

class TagVocabularyTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("tagslist.lst");
        // The call hands back the sink that was active before, which TearDown needs to put back.
        previous_ = SetMessageBoxSink(&sink_);
    }
    void TearDown() override
    {
        // sink_ dies with the fixture, so the global pointer to it has to be withdrawn first, or a
        // later message box would go to a destroyed object.
        SetMessageBoxSink(previous_);
        TempDirTest::TearDown();
    }
    static QStringList Describe(const TSVTrackTags& tags)
    {
        QStringList r;
        // The unsigned cast keeps the 32-bit pattern of system colours, which are negative as
        // signed numbers: -2147483643 is printed as 80000005.
        for (const TSVTrackTag& t : tags)
            r << t.Name + "=" + QString::number(quint32(t.Color), 16);
        return r;
    }

    QString file_;
    svtest::TFakeMessageBoxSink sink_{IDOK};
    TMessageBoxSink* previous_ = nullptr;
};

QByteArray Utf16LE(const QString& s, bool bom)
{
    QByteArray b = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    // Works on UTF-16 code units, not characters, so a surrogate pair comes out as two units in
    // the right order.
    for (QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

QByteArray Utf16BE(const QString& s)
{
    QByteArray b("\xFE\xFF", 2);
    for (QChar c : s) {
        b.append(char(c.unicode() >> 8));
        b.append(char(c.unicode() & 0xFF));
    }
    return b;
}

TEST_F(TagVocabularyTest, ReadsEveryEncodingColourFormAndKeepsTheOrder)
{
    const QString text = QString::fromUtf8("[Zebra]\r\nColor=255\r\n[Äpfel]\r\ncolor=$00FF00\r\n[mood]\r\nCOLOR=0x800000\r\n"
                                           "[NoColour]\r\nOther=1\r\n[Bad]\r\nColor=blue\r\n[System]\r\nColor=-2147483643\r\n");
    // Here Ä is the single byte 0xC4. Followed by 'p' it is not valid UTF-8, which is what sets
    // these bytes apart from the case of UTF-8 without a mark.
    QByteArray ansi = "[Zebra]\r\nColor=255\r\n[\xC4pfel]\r\ncolor=$00FF00\r\n[mood]\r\nCOLOR=0x800000\r\n"
                      "[NoColour]\r\nOther=1\r\n[Bad]\r\nColor=blue\r\n[System]\r\nColor=-2147483643\r\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf-8 with bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf-8", text.toUtf8()},
        {"utf-16le with bom", Utf16LE(text, true)},
        {"utf-16be with bom", Utf16BE(text)},
        {"ansi", ansi},
    };
    // Decimal, $ and 0x notations are all read, and the key is found in any case. A section
    // without a colour, or with one that is no number, stays in the list as white (ffffff).
    const QStringList want{QString::fromUtf8("Zebra=ff"), QString::fromUtf8("Äpfel=ff00"), "mood=800000",
                           "NoColour=ffffff", "Bad=ffffff", "System=80000005"};
    for (const Case& c : cases) {
        svtest::WriteFileBytes(file_, c.bytes);
        // Starts as false so that the check below proves the loader set it.
        bool ok = false;
        EXPECT_EQ(Describe(TSVTags::LoadSVTrackTags(file_, &ok)), want) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
    EXPECT_TRUE(sink_.Shown().isEmpty());
}

TEST_F(TagVocabularyTest, MissingFileIsAnEmptyVocabularyWithoutMessage)
{
    // The fixture only builds the path and creates no file. A missing list counts as read, so ok
    // must turn true.
    bool ok = false;
    EXPECT_TRUE(TSVTags::LoadSVTrackTags(file_, &ok).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(sink_.Shown().isEmpty());
}

TEST_F(TagVocabularyTest, UnreadableFileIsReportedAndMarkedNotRead)
{
    QDir().mkpath(file_);  // exists, yet cannot be read as a file
    // Starts as true, the opposite of the expected result, so a loader that left it alone would
    // fail the test.
    bool ok = true;
    EXPECT_TRUE(TSVTags::LoadSVTrackTags(file_, &ok).isEmpty());
    EXPECT_FALSE(ok);
    // Has to be an ASSERT because the next lines index the first entry.
    ASSERT_EQ(sink_.Shown().size(), 1);
    EXPECT_TRUE(sink_.Shown()[0].startsWith("Error: Unable to load list of tags: ")) << sink_.Shown()[0].toStdString();
    EXPECT_EQ(sink_.Flags()[0] & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(TagVocabularyTest, DuplicateSectionsAreOneTagWithTheFirstColour)
{
    // Section names are compared without case: [rock] falls into [Rock], whose spelling and colour
    // 1 win over the later 2, and Pop keeps its place after it.
    svtest::WriteFileBytes(file_, "[Rock]\nColor=1\n[rock]\nColor=2\n[Pop]\nColor=3\n");
    EXPECT_EQ(Describe(TSVTags::LoadSVTrackTags(file_)), (QStringList{"Rock=1", "Pop=3"}));
    const TTagColors colors = TSVTags::GetTagColors(file_);
    EXPECT_EQ(colors.Value("ROCK"), 1);
    EXPECT_EQ(colors.Value("pop"), 3);
    EXPECT_FALSE(colors.Contains("Jazz"));
    // The second argument is what an unknown name yields, so a caller can tell "no such tag" from
    // a real colour.
    EXPECT_EQ(colors.Value("Jazz", clNone), clNone);
}

TEST_F(TagVocabularyTest, SaveWritesBomCleanNamesAndReadsBack)
{
    // Brackets are stripped from names on saving. "[Live]" is stored as Live, while "[]" has
    // nothing left and is dropped, so four tags go in and three come back.
    const TSVTrackTags tags{{"[Live]", clRed}, {"Chill", TColor(0x123456)}, {"Sys", clWindow}, {"[]", clBlue}};
    TSVTags::SaveSVTrackTags(file_, tags);
    const QByteArray bytes = svtest::ReadFileBytes(file_);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // A name written with its own brackets would give the header "[[Live]]".
    EXPECT_FALSE(bytes.contains("[[")) << bytes.constData();
    EXPECT_EQ(Describe(TSVTags::LoadSVTrackTags(file_)), (QStringList{"Live=ff", "Chill=123456", "Sys=ff000005"}));
    // Only the key "Color" per section.
    TMemIniFile ini(file_);
    EXPECT_EQ(ini.ReadSection("Live"), QStringList{"Color"});
}

TEST_F(TagVocabularyTest, SaveToAnUnwritablePlaceRaisesAndKeepsTheOldFile)
{
    QDir().mkpath(Path("blocked"));
    const QString target = Path("blocked");  // a folder cannot be replaced by a file
    EXPECT_THROW(TSVTags::SaveSVTrackTags(target, {{"A", clRed}}), Exception);
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_THROW(TSVTags::SaveSVTrackTags(QString(), {{"A", clRed}}), Exception);
}

TEST(TagFontColorTest, WhiteBelowLuminance150ElseBlack)
{
    // TColor holds red in the lowest byte, so 0x000080 is red 128 and its luminance is 128 *
    // 0.2126 = 27.2. The two greys sit on either side of the limit: 150 still gets black text, 149
    // gets white.
    struct Case {
        TColor back, text;
    } cases[] = {
        {clWhite, clBlack},          // 255
        {TColor(0x000080), clWhite}, // dark red, 27.2
        {TColor(0x00FFFF), clBlack}, // yellow, 236.6
        {clBlack, clWhite},
        {TColor(0x969696), clBlack}, // grey 150: not below
        {TColor(0x959595), clWhite}, // grey 149
        {clWindow, clBlack},         // system colour resolved (white)
        {clWindowText, clWhite},     // system colour resolved (black)
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSVTags::GetTrackTagFontColor(c.back), c.text) << std::hex << c.back;
}

TEST(TagMatchTest, ContainsTables)
{
    // With an empty search list all three answers are true, whatever the track holds. For a
    // non-empty list "none" is the opposite of "any".
    struct Case {
        QStringList search;
        QString track;
        bool all, any, none;
    } cases[] = {
        {{}, "", true, true, true},
        {{}, "Rock\tPop", true, true, true},
        {{"Rock"}, "", false, false, true},
        {{"Rock"}, "  ", false, false, true},
        {{"Rock"}, "\t\r\n", false, false, true},
        {{"Rock"}, "rock", false, false, true},  // case counts
        {{"Rock"}, "Pop\tRock", true, true, false},
        {{"Rock", "Pop"}, "Pop\tRock\tJazz", true, true, false},
        {{"Rock", "Soul"}, "Pop\tRock", false, true, false},
        {{"Soul", "Funk"}, "Pop\tRock", false, false, true},
        {{"Rock"}, " Rock\tPop", false, false, true},  // pieces are not trimmed
        {{"\"Rock\""}, "\"Rock\"\tPop", true, true, false},  // nor unquoted
    };
    for (const Case& c : cases) {
        const std::string where = (c.search.join("|") + " in [" + c.track + "]").toStdString();
        EXPECT_EQ(TSVTags::ContainsAllTags(c.search, c.track), c.all) << where;
        EXPECT_EQ(TSVTags::ContainsAnyTags(c.search, c.track), c.any) << where;
        EXPECT_EQ(TSVTags::ContainsNoneOfTags(c.search, c.track), c.none) << where;
    }
}

TEST(TagOrderTest, SortFollowsTheVocabularyAndDropsStrangers)
{
    // The result takes order and spelling from the vocabulary: "b", "X", "A" against a, b, c gives
    // "a", "b". Matching ignores case, repeats collapse into one, and an empty vocabulary leaves
    // nothing.
    struct Case {
        QStringList tags, vocabulary, want;
    } cases[] = {
        {{"b", "X", "A"}, {"a", "b", "c"}, {"a", "b"}},
        {{"c", "C", "a", "a"}, {"a", "b", "c"}, {"a", "c"}},
        {{"zzz"}, {"a"}, {}},
        {{"a"}, {}, {}},
    };
    for (const Case& c : cases) {
        // Sorting changes the list in place, so it runs on a copy and the original stays available
        // for the failure message.
        QStringList tags = c.tags;
        TSVTags::SortTagsStringList(tags, c.vocabulary);
        EXPECT_EQ(tags, c.want) << c.tags.join(",").toStdString();
    }
}

TEST(TagStringTest, DelimitedTextRoundTrip)
{
    // Empty text means no pieces, but a quoted empty string is one empty piece, and a trailing tab
    // adds an empty piece too. Inside quotes a tab is plain text and a doubled quote stands for
    // one.
    struct Case {
        QString text;
        QStringList pieces;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\tb", {"a", "b"}},
        {"a\t", {"a", ""}},
        {"a\t\tb", {"a", "", "b"}},
        {" spaced \tb", {" spaced ", "b"}},
        {"\"say \"\"hi\"\"\"\tb", {"say \"hi\"", "b"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitTagsString(c.text), c.pieces) << c.text.toStdString();
        if (!c.pieces.isEmpty()) {
            EXPECT_EQ(SplitTagsString(JoinTagsString(c.pieces)), c.pieces) << c.text.toStdString();
        }
    }
    EXPECT_EQ(JoinTagsString({"a", "b"}), "a\tb");
    // A quote in the middle of a piece is enough to have the whole piece quoted and the inner
    // quote doubled.
    EXPECT_EQ(JoinTagsString({"x\"y"}), "\"x\"\"y\"");
}

class TagFormHooksTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        // The hooks, the position file and the callback outlive a test. The form size test relies
        // on starting without a position file, and the callback set by the hook test refers to a
        // local variable that is gone by now.
        SettingsStartHooks = {};
        TSVTags::SetTagsFormPosFile(QString());
        TSVTags::SetInitFormCallback({});
        TempDirTest::TearDown();
    }
};

TEST_F(TagFormHooksTest, StartHooksSetThePositionFileAndTheFormCallback)
{
    TSVTags::InstallTagSettingsHooks();
    // Calling an empty hook would throw or crash, so the test stops here if either is unset.
    ASSERT_TRUE(SettingsStartHooks.SetTagFormsPosFile);
    ASSERT_TRUE(SettingsStartHooks.SetTagFormInitCallback);
    SettingsStartHooks.SetTagFormsPosFile(Path("windowpos.ini"));
    EXPECT_EQ(TSVTags::TagsFormPosFile(), Path("windowpos.ini"));

    QObject form;
    QObject* seen = nullptr;
    TSVTags::CallInitFormCallback(&form);  // none yet: nothing happens
    SettingsStartHooks.SetTagFormInitCallback([&](QObject* f) { seen = f; });
    TSVTags::CallInitFormCallback(&form);
    EXPECT_EQ(seen, &form);
}

TEST_F(TagFormHooksTest, FormSizesNeedThePositionFileAndShareIt)
{
    // Both are passed in with defaults and overwritten only when a stored size is found.
    int w = 300, h = 320;
    EXPECT_FALSE(TSVTags::ReadFormSize("Tags.Add", w, h));
    EXPECT_FALSE(TSVTags::WriteFormSize("Tags.Add", 1, 2));
    EXPECT_EQ(w, 300);

    const QString pos = Path("windowpos.ini");
    // A section belonging to another window, there to show that writing a form size leaves the
    // rest of the file intact.
    svtest::WriteFileBytes(pos, "[Librova]\nX=10\nY=20\nW=800\nH=600\nS=0\n");
    TSVTags::SetTagsFormPosFile(pos);
    EXPECT_TRUE(TSVTags::ReadFormSize("Tags.Add", w, h));
    EXPECT_EQ(w, 300);  // missing section keeps the values
    EXPECT_TRUE(TSVTags::WriteFormSize("Tags.Add", 410, 420));
    EXPECT_TRUE(TSVTags::ReadFormSize("Tags.Add", w, h));
    EXPECT_EQ(w, 410);
    EXPECT_EQ(h, 420);
    EXPECT_EQ(TMemIniFile(pos).ReadInteger("Librova", "W", 0), 800);
}

} // namespace
