/*
 * Checks the one-line text form of a container playlist entry: the prefix "container=", optional
 * parameters in angle brackets, then the items joined by bars. The parameterized test builds such
 * a line from items and a name and reads it back, with texts that contain the format's own
 * separators. The plain tests give handwritten entries, some of them malformed, to the readers and
 * change parameters in place. The tests share no state, so their order does not matter.
 */
#include "Common/audio/sv_container.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// One input for the round trip; Label also becomes the test's name.
struct TRoundTripCase {
    const char* Label;
    QStringList Items;
    QString Name;
};

class ContainerRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(ContainerRoundTrip, BuildThenSplitGivesTheItemsAndTheName)
{
    const TRoundTripCase& c = GetParam();
    QStringList list{QStringLiteral("#EXTM3U")};
    list << c.Items;
    // Works on the list in place: the header line stays and all items after it are folded into a
    // single line.
    BuildContainerPlaylist(list, c.Name);

    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], QStringLiteral("#EXTM3U"));
    const QString& line = list[1];
    ASSERT_TRUE(line.startsWith(QLatin1String("container=")));

    // Nothing the format uses as a separator stands raw after the prefix,
    // except the item separators and the parameter brackets themselves.
    QString body = line.mid(10);
    // The first raw ">" has to be the closing bracket, since one inside the name is escaped; the
    // name "<name>" tests exactly that.
    if (!c.Name.isEmpty()) {
        ASSERT_TRUE(body.startsWith(QLatin1Char('<')));
        body = body.mid(body.indexOf(QLatin1Char('>')) + 1);
    }
    // A bar inside an item must be escaped: "/ads/a|b.mp3" and "|" are two items and leave one raw
    // bar. An empty list is handled apart, as size - 1 would be -1.
    EXPECT_EQ(body.count(QLatin1Char('|')), c.Items.isEmpty() ? 0 : c.Items.size() - 1);
    for (QChar forbidden : {u'<', u'>', u'\n', u'\r', u' '})
        EXPECT_FALSE(body.contains(forbidden)) << c.Label;
    for (QChar ch : body)
        EXPECT_LT(ch.unicode(), 0x80) << c.Label;

    EXPECT_EQ(SplitContainerItems(line), c.Items) << c.Label;
    // For an empty list value(0) is an empty string, so no first item is expected either.
    EXPECT_EQ(GetContainerFirstItem(line), c.Items.value(0)) << c.Label;
    const QStringList params = ContainerParameters(line);
    const QStringList expected = c.Name.isEmpty() ? QStringList() : QStringList{QStringLiteral("name=") + c.Name};
    EXPECT_EQ(params, expected) << c.Label;
}

INSTANTIATE_TEST_SUITE_P(
    Items, ContainerRoundTrip,
    ::testing::Values(
        TRoundTripCase{"plain", {QStringLiteral("/ads/a.mp3"), QStringLiteral("/ads/b.mp3")}, QStringLiteral("Block 1")},
        TRoundTripCase{"bar", {QStringLiteral("/ads/a|b.mp3"), QStringLiteral("|")}, QStringLiteral("A|B")},
        TRoundTripCase{"percent", {QStringLiteral("/ads/100%25.mp3"), QStringLiteral("%")}, QStringLiteral("50%")},
        TRoundTripCase{"brackets", {QStringLiteral("<x>.mp3"), QStringLiteral(">")}, QStringLiteral("<name>")},
        // The parameter text is trimmed as a whole, so only a trailing blank
        // of the last parameter would go.
        TRoundTripCase{"plus and blanks", {QStringLiteral("/a b/c+d.mp3")}, QStringLiteral(" padded+")},
        TRoundTripCase{"line breaks", {QStringLiteral("a\r\nb"), QStringLiteral("c\nd")}, QStringLiteral("x")},
        TRoundTripCase{"non-ASCII",
                       {QStringLiteral("/Werbung/Bäckerei Müller.mp3"), QStringLiteral("/広告/日本.flac"),
                        QString::fromUtf16(u"/e/\U0001F3B5.wav")},
                       QStringLiteral("Früh")},
        TRoundTripCase{"no name", {QStringLiteral("pause 5"), QStringLiteral("dtmf=123")}, QString()},
        TRoundTripCase{"no items", {}, QStringLiteral("Empty")}),
    [](const ::testing::TestParamInfo<TRoundTripCase>& info) {
        // gtest allows only letters, digits and underscores here, so "no name" becomes "no_name".
        // Labels must still differ after the replacement.
        std::string n = info.param.Label;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Container, ReadsEntriesWithoutParameters)
{
    const QString e = QStringLiteral("container=a|b");
    EXPECT_EQ(SplitContainerItems(e), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(GetContainerFirstItem(e), QStringLiteral("a"));
    EXPECT_TRUE(ContainerParameters(e).isEmpty());
    // Starting from -1 shows that the zeros are really written by the call.
    int pos = -1, len = -1;
    ContainerParamRange(e, pos, len);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(len, 0);
}

TEST(Container, ParameterRangeLooksOnlyBeforeTheFirstBar)
{
    // Pos counts from 1, which leaves 0 free for "none". In the first case "<" is the 11th
    // character, and the length of 10 covers "<name%3Dx>" with both brackets.
    struct {
        const char* Entry;
        int Pos;
        int Len;
    } cases[] = {
        {"container=<name%3Dx>a|b", 11, 10},
        {"container=<name%3Dx", 0, 0},  // no ">": no parameters (the length is not used)
        {"container=a|<x>", 0, 0},      // "<" after the first "|"
        {"container=<x|y>", 0, 0},      // ">" only after the first "|"
    };
    for (const auto& c : cases) {
        int pos = -1, len = -1;
        ContainerParamRange(QString::fromLatin1(c.Entry), pos, len);
        EXPECT_EQ(pos, c.Pos) << c.Entry;
        EXPECT_EQ(len, c.Len) << c.Entry;
    }
}

TEST(Container, UnclosedParametersStayInTheFirstItem)
{
    const QString e = QStringLiteral("container=<name%3Dx|b");
    EXPECT_TRUE(ContainerParameters(e).isEmpty());
    QString stripped = e;
    // Only the prefix goes and the escapes stay; GetContainerFirstItem below also decodes, turning
    // %3D into "=".
    StripContainerEntry(stripped);
    EXPECT_EQ(stripped, QStringLiteral("<name%3Dx|b"));
    EXPECT_EQ(GetContainerFirstItem(e), QStringLiteral("<name=x"));
}

TEST(Container, SettingParametersKeepsTheOthersAndTheItems)
{
    QString e = QStringLiteral("container=a|b");
    SetContainerParam(e, cpColor, QStringLiteral("255"));
    EXPECT_EQ(ContainerParameters(e), QStringList{QStringLiteral("color=255")});

    SetContainerParam(e, cpName, QStringLiteral("Block 1"));
    EXPECT_EQ(ContainerParameters(e), (QStringList{QStringLiteral("color=255"), QStringLiteral("name=Block 1")}));

    // A parameter already present is replaced where it stands, so color stays ahead of name; a new
    // one is added at the end.
    SetContainerParam(e, cpColor, QStringLiteral("16711680"));
    EXPECT_EQ(ContainerParameters(e),
              (QStringList{QStringLiteral("color=16711680"), QStringLiteral("name=Block 1")}));
    EXPECT_EQ(SplitContainerItems(e), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // An empty value removes the parameter. With the last one the brackets go too, which gives
    // back the original entry exactly.
    SetContainerParam(e, cpColor, QString());
    SetContainerParam(e, cpName, QString());
    EXPECT_EQ(e, QStringLiteral("container=a|b"));
}

TEST(Container, DecodingUndoesEveryEscapeAndNothingElse)
{
    // Both "+" and "%20" decode to a blank, hex digits may be lower case, and %C3%A4 are the two
    // UTF-8 bytes of one character.
    EXPECT_EQ(DecodeContainerText(QStringLiteral("a+b%20c%2b%7C%C3%A4")), QStringLiteral("a+b c+|ä"));
    // A plus has to be written as %2B, or decoding would turn it into a blank; the slash stays
    // readable.
    EXPECT_EQ(EncodeContainerText(QStringLiteral("/a b+c")), QStringLiteral("/a%20b%2Bc"));
}

} // namespace
