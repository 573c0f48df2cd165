/*
 * Builds binary component streams piece by piece and checks how they are read into a playlist
 * state and, further down, into other QObject classes. Item values are compared as plain structs,
 * so keys that should have kept their defaults are checked along with those that were set. Unknown
 * or unsuitable values are skipped one by one, while a broken stream raises an error before the
 * target object changes. The playlist length passed to the reader is an upper bound on the number
 * of items, which keeps a small file from using much memory.
 */
#include "Common/sv_playliststate.h"

#include "Common/com_settingsfile.h"
#include "Common/com_streamtypes.h"
#include "tests/support/sv_streambytes.h"
#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QObject>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

using svtest::TStreamBytes;

// 1.0, -2.5 and 0.75 as 80-bit extended values.
const char kExt1[11] = "\x00\x00\x00\x00\x00\x00\x00\x80\xFF\x3F";
// Ten bytes in little-endian order: a 64-bit mantissa that stores its leading one, then sign and
// exponent. The eleventh element only takes the NUL that ends the literal.
const char kExtMinus2_5[11] = "\x00\x00\x00\x00\x00\x00\x00\xA0\x00\xC0";
const char kExt0_75[11] = "\x00\x00\x00\x00\x00\x00\x00\xC0\xFE\x3F";

// A state as the player leaves it: three entries, the second untouched.
QByteArray PlayerStateBytes()
{
    // Nesting has to be closed by hand: an end for the value list of each item, one for the
    // collection, one for the properties and one for the children. A missing end makes the stream
    // look cut off.
    TStreamBytes s;
    s.Signature().Object("TPlaylistState");
    s.Name("C").Byte(TStreamBytes::vaCollection);
    s.Byte(TStreamBytes::vaList)
        .Bool("Played", true)
        .Int("CueIn", 1500)
        .Int("Mix", 200000)
        .Extended("Level", kExtMinus2_5)
        .End();
    // An entry without changes is still written as an empty list, because items belong to playlist
    // entries by position. Leaving it out would move the third entry's values to the second.
    s.Byte(TStreamBytes::vaList).End();
    s.Byte(TStreamBytes::vaList)
        .Bool("Scheduled", true)
        .Int("FadeIn", 100)
        .Int("FadeOut", 180000)
        .Int("CueOut", 185000)
        .Extended("Level", kExt1)
        .End();
    s.End();         // collection
    s.End().End();   // properties, children
    return s.B;
}

// A copy of one item's values that can be compared and printed. The tests fill it by position, so
// the order of the fields must stay in step with Values and with the braces in the expectations.
struct TItemValues {
    bool Played, Scheduled;
    int CueIn, FadeIn, FadeOut, CueOut, Mix;
    double Level;
    bool operator==(const TItemValues&) const = default;
};

void PrintTo(const TItemValues& v, std::ostream* os)
{
    *os << "{" << v.Played << "," << v.Scheduled << "," << v.CueIn << "," << v.FadeIn << "," << v.FadeOut << ","
        << v.CueOut << "," << v.Mix << "," << v.Level << "}";
}

// Reads the item into the struct in field order. A new item key has to be added here as well, or
// the tests cannot see it.
TItemValues Values(const TPlaylistStateItem* i)
{
    return {i->Played, i->Scheduled, i->CueIn, i->FadeIn, i->FadeOut, i->CueOut, i->Mix, i->Level};
}

class PlaylistStateTest : public svtest::TempDirTest {
protected:
    // Uses the same name on each call, so a later call within a test takes the place of the
    // earlier file.
    QString StateFile(const QByteArray& bytes)
    {
        const QString file = Path(QStringLiteral("Morning.m3u8.state"));
        svtest::WriteFileBytes(file, bytes);
        return file;
    }
};

} // namespace

TEST(PlaylistState, NewItemsHaveNoEditedPoints)
{
    TPlaylistState state;
    EXPECT_EQ(state.C()->Count(), 0);
    // -1 stands for a point that was not edited. The later expectations rely on these defaults for
    // keys that a stream does not contain.
    EXPECT_EQ(Values(state.C()->Add()), (TItemValues{false, false, -1, -1, -1, -1, -1, 0.0}));
}

TEST_F(PlaylistStateTest, ReadsTheStateThePlayerWrote)
{
    TPlaylistState state;
    LoadPlaylistState(&state, StateFile(PlayerStateBytes()), 3);
    ASSERT_EQ(state.C()->Count(), 3);
    // Only the four keys present in the stream differ from the defaults. FadeIn, FadeOut and
    // CueOut stay at -1.
    EXPECT_EQ(Values(state.C()->Items(0)), (TItemValues{true, false, 1500, -1, -1, -1, 200000, -2.5}));
    EXPECT_EQ(Values(state.C()->Items(1)), (TItemValues{false, false, -1, -1, -1, -1, -1, 0.0}));
    EXPECT_EQ(Values(state.C()->Items(2)), (TItemValues{false, true, -1, 100, 180000, 185000, -1, 1.0}));
}

TEST_F(PlaylistStateTest, LoadReplacesEarlierItems)
{
    TPlaylistState state;
    // Two items exist before loading, one of them changed, and the stream holds an empty
    // collection. A count of 0 afterwards shows that loading replaces the items and does not add
    // to them. It also shows that fewer items than the limit of 3 are accepted.
    state.C()->Add()->Played = true;
    state.C()->Add();
    TStreamBytes s;
    s.Signature().Object("TPlaylistState").Name("C").Byte(TStreamBytes::vaCollection).End().End().End();
    LoadPlaylistState(&state, StateFile(s.B), 3);
    EXPECT_EQ(state.C()->Count(), 0);
}

TEST_F(PlaylistStateTest, EveryNumberFormReachesTheItemKeys)
{
    // Items written by other writers: item indices, 64-bit float and single
    // levels, integers in every width, names in another case.
    TStreamBytes s;
    s.Signature().Object("TPlaylistState", "State1").Name("C").Byte(TStreamBytes::vaCollection);
    // An integer in front of an item's list is its index. It is optional, as the third item below
    // shows, and must be read past in whatever width it was written.
    s.Byte(TStreamBytes::vaInt8).Fixed(qint8(0)).Byte(TStreamBytes::vaList);
    s.Name("Level").Byte(TStreamBytes::vaDouble).Fixed(0.125);
    // The key is in lower case and the value in 64 bits, yet it reaches CueIn, since names match
    // without regard to case and 42 fits the property.
    s.Name("cuein").Byte(TStreamBytes::vaInt64).Fixed(qint64(42));
    s.Name("Mix").Byte(TStreamBytes::vaInt32).Fixed(qint32(-7));
    s.End();
    s.Byte(TStreamBytes::vaInt16).Fixed(qint16(1)).Byte(TStreamBytes::vaList);
    s.Name("Level").Byte(TStreamBytes::vaSingle).Fixed(1.5f);
    // False is also the default, so this line mainly checks that a Boolean without data bytes
    // leaves the reader at the right place for CueOut.
    s.Name("Played").Byte(TStreamBytes::vaFalse);
    s.Name("CueOut").Byte(TStreamBytes::vaInt16).Fixed(qint16(-300));
    s.End();
    s.Byte(TStreamBytes::vaList).Extended("Level", kExt0_75).Int("FadeIn", 3).End();
    s.End().End().End();

    TPlaylistState state;
    LoadPlaylistState(&state, StateFile(s.B), 3);
    ASSERT_EQ(state.C()->Count(), 3);
    EXPECT_EQ(Values(state.C()->Items(0)), (TItemValues{false, false, 42, -1, -1, -1, -7, 0.125}));
    EXPECT_EQ(Values(state.C()->Items(1)), (TItemValues{false, false, -1, -1, -1, -300, -1, 1.5}));
    EXPECT_EQ(Values(state.C()->Items(2)), (TItemValues{false, false, -1, 3, -1, -1, -1, 0.75}));
}

TEST_F(PlaylistStateTest, UnknownKeysAndWrongKindsAreSkippedOneByOne)
{
    // Each unsuitable value has a different layout, and the reader must know its exact size to
    // step over it. CueIn comes before most of them and CueOut after the last, so both arriving
    // shows that the position was never lost.
    TStreamBytes s;
    s.Signature().Object("TPlaylistState").Name("C").Byte(TStreamBytes::vaCollection);
    s.Byte(TStreamBytes::vaList);
    // The length of a wide string counts characters and not bytes, so 2 stands for four bytes of
    // data.
    s.Name("Rating").Byte(TStreamBytes::vaWString).Fixed(quint32(2)).Raw(QByteArray("h\0i\0", 4)); // unknown key
    s.Int("CueIn", 10);
    s.Name("Mix").Byte(TStreamBytes::vaString).Short("late"); // text for a number
    s.Name("Played").Byte(TStreamBytes::vaInt8).Fixed(qint8(1)); // an integer for a Boolean
    // Cutting this value down to 32 bits would give 0, which looks like a real position. It has to
    // be skipped, so FadeOut stays at -1.
    s.Name("FadeOut").Byte(TStreamBytes::vaInt64).Fixed(qint64(1) << 40); // beyond 32 bits
    s.Name("Tags").Byte(TStreamBytes::vaList).Byte(TStreamBytes::vaString).Short("a").End();
    s.Name("Blob").Byte(TStreamBytes::vaBinary).Fixed(quint32(3)).Raw("xyz");
    // A set has no count. Its names follow one another until an empty one ends it.
    s.Name("Kinds").Byte(TStreamBytes::vaSet).Short("a").Short("b").Short("");
    s.Int("CueOut", 20);
    s.End();
    s.End().End().End();

    TPlaylistState state;
    QStringList skipped;
    // This call takes no item limit but collects the skipped keys, written as the path with the
    // item's index. The order of the keys is left open by the comparison.
    LoadComponentFromFile(&state, StateFile(s.B), &skipped);
    ASSERT_EQ(state.C()->Count(), 1);
    EXPECT_EQ(Values(state.C()->Items(0)), (TItemValues{false, false, 10, -1, -1, 20, -1, 0.0}));
    EXPECT_THAT(skipped, UnorderedElementsAre("C[0].Rating", "C[0].Mix", "C[0].Played", "C[0].FadeOut",
                                              "C[0].Tags", "C[0].Blob", "C[0].Kinds"));
}

TEST_F(PlaylistStateTest, BrokenStreamsRaiseBeforeAnythingIsApplied)
{
    // The rows separate two kinds of failure: EStreamError when the data ends too early, and
    // EParserError when the bytes are there but do not form a valid stream for this class.
    const QByteArray good = PlayerStateBytes();
    struct TCase {
        const char* What;
        QByteArray Bytes;
        bool StreamError; // else a parser error
    };
    QByteArray unknownType = good;
    // The byte right after the five letters of the name is the value type, so only the type is
    // damaged and the rest of the stream stays as it was.
    unknownType[unknownType.indexOf("CueIn") + 5] = char(22); // no such value type
    QByteArray hugeLength;
    {
        TStreamBytes s;
        // Announces almost 4 GB of text with no data behind it. The length has to be compared with
        // what is left before memory is requested for it.
        s.Signature().Object("TPlaylistState").Name("X").Byte(TStreamBytes::vaLString).Fixed(quint32(0xFFFFFFF0));
        hugeLength = s.B;
    }
    QByteArray missingItemList;
    {
        TStreamBytes s;
        // A property stands directly in the collection, where the list byte of an item is
        // expected.
        s.Signature().Object("TPlaylistState").Name("C").Byte(TStreamBytes::vaCollection).Bool("Played", true);
        s.End().End().End().End();
        missingItemList = s.B;
    }
    QByteArray otherClass;
    {
        TStreamBytes s;
        s.Signature().Object("TPlayerIni").End().End();
        otherClass = s.B;
    }
    const TCase cases[] = {
        {"text form", QByteArray("object TPlaylistState\nend\n"), false},
        {"no signature", good.mid(4), false},
        {"empty file", QByteArray(), false},
        {"unknown value type", unknownType, false},
        {"item without its list", missingItemList, false},
        {"another class", otherClass, false},
        {"cut in the middle", good.left(good.size() / 2), true},
        {"last byte missing", good.left(good.size() - 1), true},
        {"length beyond the end", hugeLength, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPlaylistState state;
        // The state starts with one changed item. Finding it unchanged after the exception shows
        // that the stream is parsed to its end before the old items are removed.
        state.C()->Add()->Played = true;
        const QString file = StateFile(c.Bytes);
        if (c.StreamError)
            EXPECT_THROW(LoadComponentFromFile(&state, file), EStreamError);
        else
            EXPECT_THROW(LoadComponentFromFile(&state, file), EParserError);
        ASSERT_EQ(state.C()->Count(), 1);
        EXPECT_TRUE(state.C()->Items(0)->Played);
    }
}

TEST_F(PlaylistStateTest, MissingFileIsAStreamError)
{
    TPlaylistState state;
    EXPECT_THROW(LoadPlaylistState(&state, Path(QStringLiteral("none.state")), 3), EStreamError);
}

// A state file is read only as far as it could apply to its playlist: two
// bytes per item made 4 MB of input cost about half a gigabyte.
TEST_F(PlaylistStateTest, AStateLongerThanItsPlaylistOrThanAnyStateIsNotReadOn)
{
    TPlaylistState state;
    const QByteArray three = PlayerStateBytes();
    // The stream has three items and the limit is 2. It is refused as a whole, and the first two
    // are not kept, as the count of 0 shows. With a limit of 3 the same bytes load.
    EXPECT_THROW(LoadPlaylistState(&state, StateFile(three), 2), EParserError);
    EXPECT_EQ(state.C()->Count(), 0);
    LoadPlaylistState(&state, StateFile(three), 3);
    EXPECT_EQ(state.C()->Count(), 3);

    TStreamBytes s;
    s.Signature().Object("TPlaylistState").Name("C").Byte(TStreamBytes::vaCollection);
    const QByteArray header = s.B;
    // An empty item is its list byte and the list's end.
    const QByteArray emptyItem("\x01\x00", 2);
    // Two million items of two bytes make 4 MB. The closing ends are left out on purpose: reading
    // on to the end of the data would raise EStreamError, so the EParserError expected below shows
    // that reading stopped at the limit of 1000.
    const QByteArray manyEmptyItems = header + emptyItem.repeated(2 * 1024 * 1024);
    EXPECT_THROW(ReadPlaylistState(&state, manyEmptyItems, 1000), EParserError);
    EXPECT_EQ(state.C()->Count(), 0);

    // Beyond the bound no state file is read at all.
    const QString huge = Path(QStringLiteral("huge.state"));
    {
        // The block closes the file before it is loaded. Enlarging it with resize gives it a size
        // one byte over the bound without writing that much data.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(header);
        ASSERT_TRUE(f.resize(kMaxSettingsFileSize + 1));
    }
    EXPECT_THROW(LoadPlaylistState(&state, huge, 3), EStreamError);

    // A FIFO in its place is refused at once instead of waiting for a writer.
    const QString fifo = Path(QStringLiteral("fifo.state"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that did not check the file type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(LoadPlaylistState(&state, fifo, 3), EStreamError);
}

// ---------------------------------------------------------------------------
// The binary form for other classes: texts, identifiers, sets, lists and the
// rest of the value types, applied by the rules of the text form.

namespace {

// Serves as a nested object and as a child component. Because it has Q_OBJECT inside a .cpp file,
// the generated .moc has to be included at the end.
class TPsSub : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Depth MEMBER Depth)
public:
    int Depth = 0;
};

// Has one property for each kind of target the reader must convert to. The two class infos mark
// Stamp and Price as date and currency, which their C++ type double alone would not tell.
class TPsAll : public QObject {
    Q_OBJECT
    Q_CLASSINFO("kind:Stamp", "datetime")
    Q_CLASSINFO("kind:Price", "currency")
public:
    // Q_ENUM and Q_FLAG register the names with the meta-object system, so identifiers such as
    // "mdManual" can be looked up as text.
    enum TMode { mdOff, mdAuto, mdManual };
    Q_ENUM(TMode)
    enum TOption { opLoop = 1, opShuffle = 2, opFade = 4 };
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

    Q_PROPERTY(QString Short MEMBER Short)
    Q_PROPERTY(QString Long MEMBER Long)
    Q_PROPERTY(QString Wide MEMBER Wide)
    Q_PROPERTY(QString Utf8 MEMBER Utf8)
    Q_PROPERTY(TMode Mode MEMBER Mode)
    Q_PROPERTY(TOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(QStringList Items MEMBER Items)
    Q_PROPERTY(double Stamp MEMBER Stamp)
    Q_PROPERTY(double Price MEMBER Price)
    Q_PROPERTY(float Ratio MEMBER Ratio)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(TPsSub* Sub READ GetSub)

public:
    TOptions GetOptions() const { return Options; }
    void SetOptions(TOptions o) { Options = o; }
    // The object is a member of this class, so the pointer must not be deleted. The property has
    // no WRITE part, and a key such as "Sub.Depth" changes the existing object in place.
    TPsSub* GetSub() { return &SubObject; }

    QString Short, Long, Wide, Utf8;
    TMode Mode = mdOff;
    TOptions Options;
    QStringList Items;
    double Stamp = 0, Price = 0;
    float Ratio = 0;
    qint64 Big = 0;
    TPsSub SubObject;
};

} // namespace

TEST(BinaryComponentStream, EveryValueTypeReachesItsKey)
{
    TStreamBytes s;
    s.Signature().Byte(0xF2).Byte(TStreamBytes::vaInt8).Fixed(qint8(3)); // prefix with a child position
    s.Object("TPsAll", "All");
    // One byte per character: 0xE9 has to arrive as "é", which the expectation below spells in
    // UTF-8 as two bytes.
    s.Name("Short").Byte(TStreamBytes::vaString).Short("caf\xE9");             // ANSI
    s.Name("Long").Byte(TStreamBytes::vaLString).Fixed(quint32(3)).Raw("abc");
    s.Name("Wide").Byte(TStreamBytes::vaWString).Fixed(quint32(2)).Raw(QByteArray("\xA9\x03\x21\x00", 4)); // "Ω!"
    // Here the length counts bytes: two plain letters and two letters of two bytes each make 6 for
    // four characters.
    s.Name("Utf8").Byte(TStreamBytes::vaUTF8String).Fixed(quint32(6)).Raw("Gr\xC3\xB6\xC3\x9F");
    s.Name("Mode").Byte(TStreamBytes::vaIdent).Short("mdManual");
    s.Name("Options").Byte(TStreamBytes::vaSet).Short("opLoop").Short("opFade").Short("");
    // The key names the strings inside the list object, but the target is the QStringList property
    // Items itself. The two elements use different string types to show that a list may mix them.
    s.Name("Items.Strings").Byte(TStreamBytes::vaList);
    s.Byte(TStreamBytes::vaString).Short("one").Byte(TStreamBytes::vaUTF8String).Fixed(quint32(3)).Raw("two");
    s.End();
    s.Name("Stamp").Byte(TStreamBytes::vaDate).Fixed(45352.5);
    // Currency is a 64-bit integer scaled by 10000, so 123456 stands for 12.3456.
    s.Name("Price").Byte(TStreamBytes::vaCurrency).Fixed(qint64(123456)); // 12.3456
    s.Name("Ratio").Byte(TStreamBytes::vaSingle).Fixed(0.25f);
    // The same number is skipped for a 32-bit key of a playlist item. It is accepted here because
    // Big has 64 bits.
    s.Name("Big").Byte(TStreamBytes::vaInt64).Fixed(qint64(1) << 40);
    s.Int("Sub.Depth", 9);
    s.End();
    // A child component: read past, not applied.
    s.Object("TPsSub", "Child").Int("Depth", 5).End().End();
    s.End();

    TPsAll all;
    QStringList skipped;
    BinaryToComponent(&all, s.B, &skipped);
    // The child component must not show up as skipped either, since it is read past without being
    // matched against the properties.
    EXPECT_TRUE(skipped.isEmpty()) << skipped.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(all.Short, QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(all.Long, "abc");
    EXPECT_EQ(all.Wide, QString::fromUtf8("\xCE\xA9!"));
    EXPECT_EQ(all.Utf8, QString::fromUtf8("Gr\xC3\xB6\xC3\x9F"));
    EXPECT_EQ(all.Mode, TPsAll::mdManual);
    EXPECT_EQ(all.Options, TPsAll::TOptions(TPsAll::opLoop | TPsAll::opFade));
    EXPECT_THAT(all.Items, ElementsAre("one", "two"));
    EXPECT_DOUBLE_EQ(all.Stamp, 45352.5);
    EXPECT_DOUBLE_EQ(all.Price, 12.3456);
    EXPECT_FLOAT_EQ(all.Ratio, 0.25f);
    EXPECT_EQ(all.Big, qint64(1) << 40);
    // 9 comes from the dotted key. The child's own Depth of 5 must not end up here, although its
    // class is the same.
    EXPECT_EQ(all.SubObject.Depth, 9);
}

TEST(BinaryComponentStream, ExtendedValuesDecode)
{
    struct TCase {
        const char* Bytes;
        double Value;
    };
    // The first four values are exact in a double. The last is not, so its longer mantissa has to
    // be rounded to the nearest double to equal 0.1.
    const TCase cases[] = {
        {"\x00\x00\x00\x00\x00\x00\x00\x80\xFF\x3F", 1.0},
        {"\x00\x00\x00\x00\x00\x00\x00\xA0\x00\xC0", -2.5},
        {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 0.0},
        {"\x00\x00\x00\x00\x00\x00\x00\xC8\x05\x40", 100.0},
        {"\xCD\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xFB\x3F", 0.1},
    };
    for (const TCase& c : cases) {
        TStreamBytes s;
        // The explicit length of 10 is needed because the bytes contain zeros, which would
        // otherwise end the array early.
        s.Signature().Object("TPsAll").Name("Stamp").Byte(TStreamBytes::vaExtended).Raw(QByteArray(c.Bytes, 10));
        s.End().End();
        TPsAll all;
        // Stamp is 0 in a new object, so without this other value the 0.0 row would pass even if
        // nothing were written.
        all.Stamp = 77;
        BinaryToComponent(&all, s.B);
        EXPECT_DOUBLE_EQ(all.Stamp, c.Value);
    }
}

#include "sv_playliststate_test.moc"
