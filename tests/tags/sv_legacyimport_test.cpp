/*
 * Feeds small hand-written XML files to LoadLegacyXMLDatabase and checks the error text it returns
 * and the playlist it fills. An empty returned string means success, and a non-empty one describes
 * the failure. The loader appends to the list it is given, so several tests start from a list that
 * already holds one entry and look for it afterwards. Input files are written into the fixture's
 * temporary folder just before each load.
 */
#include "Common/database/sv_legacyimport.h"

#include "tests/support/sv_testenv.h"

#include <vector>

namespace {

// The temporary folder comes from the base class; this fixture adds a way to put an input file
// there and a list with known content.
class LegacyImportTest : public svtest::TempDirTest {
protected:
    // Returns the full path so that the call can be nested inside the load. Writing the same name
    // again is how the malformed cases reuse one file.
    QString Write(const char* name, const QByteArray& content)
    {
        const QString fn = Path(QString::fromUtf8(name));
        svtest::WriteFileBytes(fn, content);
        return fn;
    }

    // A list that already holds a track, so that appending and "left
    // unchanged" both show.
    static TPlaylistEntryArr Prefilled()
    {
        TPlaylistEntryArr list(1);
        list[0].Filename = QStringLiteral("/already/there.mp3");
        list[0].Title = QStringLiteral("There");
        return list;
    }
};

// Matching goes by the exact element name Track at any depth: Other and the lower-case track are
// skipped, while the one inside Group counts. A Track without a filename attribute still yields an
// entry, with an empty name.
TEST_F(LegacyImportTest, TrackElementsBecomeZeroedEntries)
{
    const QString fn = Write("old.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Database version=\"3\">\n"
                             "  <Tracks>\n"
                             "    <Track filename=\"C:\\Music\\a.mp3\"/>\n"
                             "    <Track filename=\"/music/b &amp; c.mp3\" title=\"ignored\"></Track>\n"
                             "    <Other filename=\"/not/a/track.mp3\"/>\n"
                             "    <track filename=\"/wrong/case.mp3\"/>\n"
                             "    <Group><Track filename=\"/nested/Café.mp3\"><Info/></Track></Group>\n"
                             "    <Track/>\n"
                             "  </Tracks>\n"
                             "</Database>\n");
    TPlaylistEntryArr list = Prefilled();
    EXPECT_EQ(LoadLegacyXMLDatabase(fn, list), QString());
    // One entry was there before, and four Track elements follow: a.mp3, b & c.mp3, the nested one
    // and the one without attributes.
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].Filename, QStringLiteral("/already/there.mp3"));
    EXPECT_EQ(list[0].Title, QStringLiteral("There"));
    EXPECT_EQ(list[1].Filename, QStringLiteral("C:\\Music\\a.mp3"));
    EXPECT_EQ(list[2].Filename, QStringLiteral("/music/b & c.mp3"));
    EXPECT_EQ(list[3].Filename, QStringLiteral("/nested/Café.mp3"));
    EXPECT_EQ(list[4].Filename, QString());

    // Nothing but the file name: every other field zero or empty.
    TPlaylistEntry zero;
    zero.Intro = zero.Outro = zero.CueIn = zero.CueOut = zero.FadeIn = zero.FadeOut = 0;
    zero.MixPoint = zero.HookIn = zero.HookOut = zero.VoiceIns = zero.MixStart = 0;
    // Zero is a real value here, unlike the M3U loader's entries, whose TrackId is -1.
    zero.TrackId = 0;
    for (qsizetype i = 1; i < list.size(); ++i) {
        TPlaylistEntry expected = zero;
        // Taking over the loaded name leaves the other fields to decide the comparison, so
        // title="ignored" on the second track would show up as a difference.
        expected.Filename = list[i].Filename;
        EXPECT_TRUE(list[i] == expected) << i;
    }
}

TEST_F(LegacyImportTest, ThreeEmptyTracksAndDeclaredEncodings)
{
    TPlaylistEntryArr list;
    // The upper-case extension must be accepted like the lower-case one, and the XML declaration
    // is optional.
    const QString plain = Write("three.XML",
                                "<Tracks><Track filename=\"/m/1.mp3\"/><Track filename=\"/m/2.mp3\"/>"
                                "<Track filename=\"/m/3.mp3\"/></Tracks>");
    EXPECT_EQ(LoadLegacyXMLDatabase(plain, list), QString());
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2].Filename, QStringLiteral("/m/3.mp3"));
    EXPECT_EQ(list[2].Title, QString());

    // Old files declare their single-byte encodings.
    const QString latin1 = Write("latin1.xml",
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                 "<Tracks><Track filename=\"/m/Caf\xE9.mp3\"/></Tracks>");
    // Without this the single entry would be appended after the three from the first file.
    list.clear();
    EXPECT_EQ(LoadLegacyXMLDatabase(latin1, list), QString());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Filename, QStringLiteral("/m/Café.mp3"));
}

TEST_F(LegacyImportTest, MalformedFileReturnsErrorAndAppendsNothing)
{
    struct Case {
        const char* label;
        QByteArray content;
    };
    // Several cases hold complete Track elements before the fault, so a loader that appended while
    // still parsing would leave /a.mp3 in the list.
    const std::vector<Case> cases = {
        {"breaks off after two tracks", "<Tracks><Track filename=\"/a.mp3\"/><Track filename=\"/b.mp3\"/>"},
        {"mismatched end tag", "<Tracks><Track filename=\"/a.mp3\"></Tracks></Track>"},
        {"bad attribute", "<Tracks><Track filename=/a.mp3/></Tracks>"},
        {"second root", "<Tracks><Track filename=\"/a.mp3\"/></Tracks><Tracks/>"},
        {"undefined entity", "<Tracks><Track filename=\"/a&nbsp;b.mp3\"/></Tracks>"},
        {"not XML", "just some text"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString fn = Write("bad.xml", c.content);
        TPlaylistEntryArr list = Prefilled();
        EXPECT_FALSE(LoadLegacyXMLDatabase(fn, list).isEmpty());
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].Filename, QStringLiteral("/already/there.mp3"));
    }

    TPlaylistEntryArr list = Prefilled();
    const QString err = LoadLegacyXMLDatabase(Write("bad.xml", "<Tracks>\n<Track filename=\"/a.mp3\">\n</Tracks>"), list);
    EXPECT_TRUE(err.contains(QLatin1String("line 3"))) << err.toStdString();
    EXPECT_FALSE(LoadLegacyXMLDatabase(Path("missing.xml"), list).isEmpty());
    EXPECT_EQ(list.size(), 1);
}

TEST_F(LegacyImportTest, OtherExtensionsAreIgnored)
{
    // The content is valid, so an empty list can only come from the file name being turned down.
    const QByteArray good = "<Tracks><Track filename=\"/a.mp3\"/></Tracks>";
    // Only the last suffix counts, which rules out tracks.xml.bak, and tracksxml has no dot at
    // all.
    for (const char* name : {"tracks.txt", "tracks.xml.bak", "tracksxml"}) {
        SCOPED_TRACE(name);
        TPlaylistEntryArr list;
        EXPECT_EQ(LoadLegacyXMLDatabase(Write(name, good), list), QString());
        EXPECT_TRUE(list.isEmpty());
    }
    // Not even opened: a missing file of another kind is no error.
    TPlaylistEntryArr list;
    EXPECT_EQ(LoadLegacyXMLDatabase(Path("missing.txt"), list), QString());
    EXPECT_TRUE(list.isEmpty());
}

} // namespace
