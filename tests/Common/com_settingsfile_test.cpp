/*
 * Checks how a QObject's properties become indented object text and come back from it, and how
 * that text is kept on disk with a backup. The first tests work in memory: small settings classes
 * are filled, written through TextOf and compared with fixed text, or text is read into a freshly
 * built object whose constructor values show what a read left alone. The later tests go through
 * real files in a temporary folder and damage, block or replace the settings file or its ".bak"
 * copy. They share process-wide state, namely the message box sink, the file fault hook and
 * UsrDir, which the fixture puts back after a test. Error cases check the files left on disk as
 * well as the result and the message.
 */
#include "Common/com_settingsfile.h"

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_streamtypes.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_atomicfile.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// ---------------------------------------------------------------------------
// Settings classes of the tests

class TSfItem : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(int Width MEMBER Width)
public:
    using TCollectionItem::TCollectionItem;
    QString Caption;
    int Width = 0;
};

// As a root object its keys are plain, as in "Level = 0". As the Sub property of TSfAll the same
// keys carry the property's name, as in "Sub.Level = 3".
class TSfSub : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Level MEMBER Level)
    Q_PROPERTY(QString Label MEMBER Label)
public:
    int Level = 0;
    QString Label;
};

// Parent of TSfAll, there to show two things: an inherited property is written ahead of the
// class's own ones, and text that names a parent class may be read into a derived object.
class TSfBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(int BaseValue MEMBER BaseValue)
public:
    int BaseValue = 0;
};

// Holds one or more properties for each value form in kGolden. The "kind:" class infos change how
// a plain number is written: Tint is an int but comes out as clRed, and Stamp is a double but
// comes out as 0.125d. A colour without a name stays a number, so Custom, 0x123456, is written as
// 1193046.
class TSfAll : public TSfBase {
    Q_OBJECT
    Q_CLASSINFO("kind:Tint", "color")
    Q_CLASSINFO("kind:Custom", "color")
    Q_CLASSINFO("kind:Stamp", "datetime")
public:
    // mdAuto is the member's initial value, so a read that refuses an unknown name such as
    // mdNoSuch can be told from one that falls back to zero, which would be mdOff.
    enum TMode { mdOff, mdAuto, mdManual };
    // Puts the value names into the meta-object, from which mdManual can be found by name. Without
    // it moc knows the type but not its names.
    Q_ENUM(TMode)
    enum TOption { opLoop = 1, opShuffle = 2, opFade = 4 };
    // The options are separate bits, so a combination can be listed by name: opLoop | opFade is 1
    // + 4 = 5 and is written as [opLoop, opFade].
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

private:
    // The order of these declarations is the order of the lines in kGolden, so adding, moving or
    // removing a property means changing that text too. Items, Empty and Sub have no WRITE: a
    // reader can fill the objects they point to but cannot put other objects in their place.
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(double Tenth MEMBER Tenth)
    Q_PROPERTY(double Third MEMBER Third)
    Q_PROPERTY(float Gain MEMBER Gain)
    Q_PROPERTY(double Stamp MEMBER Stamp)
    Q_PROPERTY(TMode Mode MEMBER Mode)
    // moc cannot give a Q_FLAG key MEMBER access; it needs READ and WRITE.
    Q_PROPERTY(TOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(int Tint MEMBER Tint)
    Q_PROPERTY(int Custom MEMBER Custom)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString Long MEMBER Long)
    Q_PROPERTY(QStringList Lines MEMBER Lines)
    Q_PROPERTY(TFontSetting Font MEMBER Font)
    Q_PROPERTY(TCollection* Items READ ItemsObject)
    Q_PROPERTY(TCollection* Empty READ EmptyObject)
    Q_PROPERTY(TSfSub* Sub READ SubObject)

public:
    TSfAll()
    {
        // One constructor item, so the tests see whether a read keeps or
        // replaces it.
        auto* item = Items.Add();
        // Set by name through the meta-object, which works on the base item pointer without a cast
        // to TSfItem.
        item->setProperty("Caption", QStringLiteral("default"));
        item->setProperty("Width", 1);
    }

    TOptions GetOptions() const { return Options; }
    void SetOptions(TOptions value) { Options = value; }
    // Hands out the address of a member, which lives and dies with this object, so a caller must
    // not delete it. The same holds for EmptyObject and SubObject.
    TCollection* ItemsObject() { return &Items; }
    TCollection* EmptyObject() { return &Empty; }
    TSfSub* SubObject() { return &Sub; }

    // Fills every key with a value different from the constructor's.
    void FillGolden()
    {
        BaseValue = 7;
        Count = -42;
        // Too large for 32 bits, so a reader or writer that goes through int would change the
        // value.
        Big = 9000000000LL;
        Enabled = true;
        Ratio = 1.5;
        Tenth = 0.1;
        // Has no exact binary or decimal form. It is written with 16 significant digits and then
        // zeros up to 18 decimals, and those 16 digits are enough to read the same double back.
        Third = 1.0 / 3.0;
        // A float is marked with the suffix s, giving 2.5s, and has no padding zeros as a double
        // has.
        Gain = 2.5f;
        Stamp = 0.125;
        Mode = mdManual;
        Options = TOptions(opLoop) | opFade;
        Tint = clRed;
        Custom = 0x123456;
        // Covers the characters that leave the quoted form: the quote becomes #39, U+00DC becomes
        // #220 and the tab #9. The last character lies beyond 16 bits and is written as its two
        // UTF-16 units, #55357#56832.
        Title = QStringLiteral("It's ") + QChar(0xDC) + QChar('\t') + QStringLiteral("!")
                + QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units
        // 70 characters, six more than fit in one piece. The writer puts 64 on the first line and
        // "456789" on the second, joined by a plus sign.
        Long = QStringLiteral("0123456789").repeated(7);
        // The empty entry in the middle must survive as '' and not vanish. The last entry has 66
        // characters, so it shows the wrapped form inside a list, split into 64 and 2.
        Lines = {QStringLiteral("one"), QString(), QStringLiteral("x").repeated(66)};
        Font.Name = QStringLiteral("Arial");
        Font.Height = -13;
        Font.Color = clNavy;
        Font.Style = fsBold | fsUnderline;
        // Drops the constructor's item, so that the golden text holds exactly the two items added
        // below.
        Items.Clear();
        for (auto [caption, width] : {std::pair{"first", 10}, std::pair{"second", 20}}) {
            // The cast holds because the factory given to Items creates TSfItem objects. A
            // different factory there would make it invalid.
            auto* item = static_cast<TSfItem*>(Items.Add());
            item->Caption = QLatin1String(caption);
            item->Width = width;
        }
        Sub.Level = 3;
        Sub.Label = QStringLiteral("x");
    }

    // Differs from zero on purpose of the checks: tests that expect 5 after a read prove that no
    // Count was applied, neither from the text nor as a cleared value.
    int Count = 5;
    qint64 Big = 0;
    bool Enabled = false;
    double Ratio = 0;
    double Tenth = 0;
    double Third = 0;
    float Gain = 0;
    double Stamp = 0;
    TMode Mode = mdAuto;
    TOptions Options;
    int Tint = clBlack;
    int Custom = 0;
    QString Title;
    QString Long;
    // Starts with one entry, so a refused list, which keeps "ctor", differs from a list that was
    // emptied.
    QStringList Lines{QStringLiteral("ctor")};
    TFontSetting Font;
    TCollection Items{[] { return new TSfItem(); }};
    // FillGolden leaves this one without items, which gives the form "Empty = <>".
    TCollection Empty{[] { return new TSfItem(); }};
    TSfSub Sub;
};

// Shows which values are left out of the text. A property equal to its "default:" class info is
// not written, and the default of a text may stand with or without quotes. A zero double, an empty
// string and an empty list are left out even with no default declared, whereas an int without one
// is written at zero, as "Level = 0" of TSfSub shows.
class TSfDefaults : public QObject {
    Q_OBJECT
    Q_CLASSINFO("default:Volume", "350")
    Q_CLASSINFO("default:Caption", "'Main'")
    Q_CLASSINFO("default:Plain", "Main")
    Q_PROPERTY(int Volume MEMBER Volume)
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(QString Plain MEMBER Plain)
    Q_PROPERTY(int Hidden MEMBER Hidden STORED false)
    Q_PROPERTY(double Zero MEMBER Zero)
    Q_PROPERTY(QString Blank MEMBER Blank)
    Q_PROPERTY(QStringList Names MEMBER Names)
public:
    int Volume = 350;
    QString Caption = QStringLiteral("Main");
    QString Plain = QStringLiteral("Main");
    // STORED false keeps this key out of the text whatever its value. A change to 9 is therefore
    // lost, and an object read back still has 5.
    int Hidden = 5;
    double Zero = 0;
    QString Blank;
    QStringList Names;
};

// The golden text of TSfAll::FillGolden, derived from the format rules.
const char* const kGolden =
    "object TSfAll\n"
    "  BaseValue = 7\n"
    "  Count = -42\n"
    "  Big = 9000000000\n"
    "  Enabled = True\n"
    "  Ratio = 1.500000000000000000\n"
    "  Tenth = 0.100000000000000000\n"
    "  Third = 0.333333333333333300\n"
    "  Gain = 2.5s\n"
    "  Stamp = 0.125d\n"
    "  Mode = mdManual\n"
    "  Options = [opLoop, opFade]\n"
    "  Tint = clRed\n"
    "  Custom = 1193046\n"
    "  Title = 'It'#39's '#220#9'!'#55357#56832\n"
    "  Long = \n"
    "    '0123456789012345678901234567890123456789012345678901234567890123' +\n"
    "    '456789'\n"
    "  Lines.Strings = (\n"
    "    'one'\n"
    "    ''\n"
    "    \n"
    "      'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' +\n"
    "      'xx')\n"
    "  Font.Charset = DEFAULT_CHARSET\n"
    "  Font.Color = clNavy\n"
    "  Font.Height = -13\n"
    "  Font.Name = 'Arial'\n"
    "  Font.Style = [fsBold, fsUnderline]\n"
    "  Items = <\n"
    "    item\n"
    "      Caption = 'first'\n"
    "      Width = 10\n"
    "    end\n"
    "    item\n"
    "      Caption = 'second'\n"
    "      Width = 20\n"
    "    end>\n"
    "  Empty = <>\n"
    "  Sub.Level = 3\n"
    "  Sub.Label = 'x'\n"
    "end\n";

QByteArray TextOf(const QObject& obj)
{
    return ComponentToText(&obj);
}

// ---------------------------------------------------------------------------
// Writer

TEST(SettingsTextTest, GoldenTextHoldsEveryValueKind)
{
    // Compared as std::string so that a mismatch is printed as readable lines.
    TSfAll all;
    all.FillGolden();
    EXPECT_EQ(TextOf(all).toStdString(), std::string(kGolden));
}

TEST(SettingsTextTest, ReadBackEqualsWritten)
{
    // Both objects start from the same constructor, so what read has in common with written beyond
    // that must have come from the text.
    TSfAll written;
    written.FillGolden();
    TSfAll read;
    TextToComponent(&read, kGolden);

    // Equal text alone would not prove equal values, since the writer rounds doubles and could
    // hide a reader's error. The members are therefore compared as well, the doubles exactly.
    EXPECT_EQ(TextOf(read).toStdString(), std::string(kGolden));
    EXPECT_EQ(read.Title, written.Title);
    EXPECT_EQ(read.Third, written.Third);
    EXPECT_EQ(read.Tenth, 0.1);
    EXPECT_EQ(read.Big, 9000000000LL);
    EXPECT_EQ(read.Options, written.Options);
    EXPECT_EQ(read.Font, written.Font);
    EXPECT_EQ(read.Lines, written.Lines);
    ASSERT_EQ(read.Items.Count(), 2); // the constructor's item is replaced
    EXPECT_EQ(read.Items.ItemAs<TSfItem>(1)->Caption, QStringLiteral("second"));
    EXPECT_EQ(read.Empty.Count(), 0);
    EXPECT_EQ(read.Sub.Level, 3);
}

TEST(SettingsTextTest, DoublesAndColoursInTheirFixedForms)
{
    // Value is stored in Ratio, and Text is what must follow "Ratio = " up to the end of the line.
    struct TCase {
        double Value;
        const char* Text;
    };
    // Doubles get 18 decimals but no more than 16 significant digits. So 1e-20 vanishes to zero,
    // 5e-19 rounds up to the last decimal, and 2/3 ends in 00 after sixteen sixes. The literal
    // 0.99999999999999999 is already 1.0 as a double. With 16 digits before the point the fixed
    // form still holds, while 17 digits switch to the exponent form, 1.234567890123457E+16.
    const TCase cases[] = {
        {1.0, "1.000000000000000000"},
        {-2.25, "-2.250000000000000000"},
        {2.0 / 3.0, "0.666666666666666600"},
        {123456.789, "123456.789000000000000000"},
        {1e-20, "0.000000000000000000"},
        {1234567890123456.0, "1234567890123456.000000000000000000"},
        {0.99999999999999999, "1.000000000000000000"},
        {5e-19, "0.000000000000000001"},
        {12345678901234567.0, "1.234567890123457E+16"},
    };
    for (const TCase& c : cases) {
        TSfAll obj;
        obj.Ratio = c.Value;
        // The leading spaces and the closing newline make this match a whole line, so extra digits
        // or a suffix would fail the test.
        EXPECT_THAT(TextOf(obj).toStdString(), HasSubstr(std::string("  Ratio = ") + c.Text + "\n")) << c.Text;
    }

    // Colours with a name are written by name, others as signed decimal numbers. 0xFF000019 does
    // not fit a positive int and becomes -16777191, and 0x010203 is 66051.
    const std::pair<int, const char*> colours[] = {
        {clWindowText, "clWindowText"}, {clNone, "clNone"},    {clDefault, "clDefault"},
        {clMenuBar, "clMenuBar"},       {clBlack, "clBlack"},  {int(0xFF000019), "-16777191"},
        {0x010203, "66051"},
    };
    for (const auto& [colour, text] : colours) {
        TSfAll obj;
        obj.Tint = colour;
        EXPECT_THAT(TextOf(obj).toStdString(), HasSubstr(std::string("  Tint = ") + text + "\n")) << text;
        // Read into a new object, whose Tint is clBlack, to show that both the names and the
        // signed numbers lead back to the same colour.
        TSfAll back;
        TextToComponent(&back, TextOf(obj));
        EXPECT_EQ(back.Tint, colour) << text;
    }
}

TEST(SettingsTextTest, LongTextsWrapAfterEvery64Characters)
{
    const QString a63 = QStringLiteral("a").repeated(63);
    struct TCase {
        QString Value;
        std::string Line;
    };
    // The limit counts characters of the value, not of the written line. 64 letters stay on one
    // line and 65 are split. 65 tabs also split after 64, although those take 128 columns as #9.
    // In the last case the quote is the 64th character, so its #39 still belongs to the first
    // piece and 'b' starts the second.
    const TCase cases[] = {
        {a63 + "a", "  Label = '" + (a63 + "a").toStdString() + "'\n"},
        {a63 + "aa", "  Label = \n    '" + (a63 + "a").toStdString() + "' +\n    'a'\n"},
        {QString(65, QChar('\t')), "  Label = \n    " + QByteArray("#9").repeated(64).toStdString() + " +\n    #9\n"},
        {a63 + "'b", "  Label = \n    '" + a63.toStdString() + "'#39 +\n    'b'\n"},
    };
    for (const TCase& c : cases) {
        TSfSub sub;
        sub.Label = c.Value;
        const QByteArray text = TextOf(sub);
        EXPECT_EQ(text.toStdString(), "object TSfSub\n  Level = 0\n" + c.Line + "end\n");
        // Reading the text back shows that the pieces joined by the plus sign form one value
        // again, with no line break left in it.
        TSfSub back;
        TextToComponent(&back, text);
        EXPECT_EQ(back.Label, c.Value);
    }
}

TEST(SettingsTextTest, StorageDefaultStoredFalseAndEmptyValues)
{
    TSfDefaults defaults;
    // With every property at its default only the header and the end remain.
    EXPECT_EQ(TextOf(defaults), QByteArray("object TSfDefaults\nend\n"));

    TSfDefaults changed;
    changed.Volume = 351;
    changed.Caption.clear(); // differs from its default, so even '' is written
    changed.Plain = QStringLiteral("Other");
    changed.Hidden = 9;
    changed.Names = {QStringLiteral("a")};
    EXPECT_EQ(TextOf(changed).toStdString(), "object TSfDefaults\n"
                                             "  Volume = 351\n"
                                             "  Caption = ''\n"
                                             "  Plain = 'Other'\n"
                                             "  Names.Strings = (\n"
                                             "    'a')\n"
                                             "end\n");

    // Its Caption starts as "Main", so the written '' is what clears it. Had the writer dropped
    // the empty text, the reader would have left "Main" in place.
    TSfDefaults back;
    TextToComponent(&back, TextOf(changed));
    EXPECT_EQ(back.Volume, 351);
    EXPECT_EQ(back.Caption, QString());
    EXPECT_EQ(back.Plain, QStringLiteral("Other"));
    EXPECT_EQ(back.Hidden, 5);

    TSfDefaults fromDefaults;
    fromDefaults.Volume = 1;
    TextToComponent(&fromDefaults, TextOf(defaults));
    EXPECT_EQ(fromDefaults.Volume, 1); // nothing in the file, nothing applied
}

TEST(SettingsTextTest, NonAsciiNameMakesUtf8WithBom)
{
    TSfSub sub;
    sub.Label = QString::fromUtf8("M\xC3\xBCller"); // texts stay escaped
    // Pure ASCII, since U+00FC is written as #252, and so there is no byte order mark in front.
    EXPECT_EQ(TextOf(sub), QByteArray("object TSfSub\n  Level = 0\n  Label = 'M'#252'ller'\nend\n"));

    // The object name is not escaped as values are, so it brings raw UTF-8 into the text, and the
    // byte order mark with it. The literal is split because d is a hex digit: written in one
    // piece, the escape \xBC would run on into "dio".
    sub.setObjectName(QString::fromUtf8("St\xC3\xBC" "dio"));
    const QByteArray text = TextOf(sub);
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF" "object St\xC3\xBC" "dio: TSfSub\n")) << text.toStdString();

    TSfSub back;
    TextToComponent(&back, text);
    EXPECT_EQ(back.Label, sub.Label);
    EXPECT_EQ(back.objectName(), QString()); // the stream's name is ignored
}

// ---------------------------------------------------------------------------
// Reader

TEST(SettingsTextTest, TolerantReadSkipsWhatDoesNotFit)
{
    // A skipped key must take its whole value with it, or the next key would not be found, so the
    // unknown keys here carry lists, joined texts, nested items and a binary block over several
    // lines. The rest is unusual but readable: a key in lower case, a hex number, an integer for a
    // double, a float without its suffix. In Title, #$41 is A, the doubled quote is one quote, and
    // #128512 becomes two UTF-16 units.
    const QByteArray text = QByteArray("object TSfAll\r\n"
                                       "  Unknown = 5\r\n"
                                       "  Gone.Strings = (\r\n"
                                       "    'a'\r\n"
                                       "    'b')\r\n"
                                       "  OldText = \r\n"
                                       "    'aaaa' +\r\n"
                                       "    'bbbb'\r\n"
                                       "  OldItems = <\r\n"
                                       "    item\r\n"
                                       "      X = 1\r\n"
                                       "      Deep = <>\r\n"
                                       "    end>\r\n"
                                       "  OldBlob = {0A1B\r\n  2C}\r\n"
                                       "  Count = 'text'\r\n"
                                       "  enabled = true\r\n"
                                       "  Mode = mdNoSuch\r\n"
                                       "  Options = [opShuffle, opNoSuch]\r\n"
                                       "  Tint = $FF0000\r\n"
                                       "  Custom = clSkyBlue\r\n"
                                       "  Ratio = 3\r\n"
                                       "  Gain = 1.25\r\n"
                                       "  Stamp = 45000.5d\r\n"
                                       "  Title = 'a'#$41 + 'It''s'#128512\r\n"
                                       "  Lines.Strings = (\r\n"
                                       "    'ok'\r\n"
                                       "    5)\r\n"
                                       "  Sub.Nope = 1\r\n"
                                       "  Sub.Level = 8\r\n"
                                       "  Font.Style = [fsItalic]\r\n"
                                       "  Font.Bogus = 3\r\n"
                                       "  Items = <>\r\n"
                                       "  Empty = <\r\n"
                                       "    item\r\n"
                                       "      Caption = 'new'\r\n"
                                       "      Nope = 1\r\n"
                                       "    end>\r\n"
                                       "end\r\n");
    TSfAll obj;
    QStringList skipped;
    TextToComponent(&obj, text, &skipped);

    // The names come in the order of the text, with a path for nested keys: "Empty[0].Nope" is a
    // key in the first item of Empty. One bad element is enough to skip a whole value, as with the
    // unknown opNoSuch in Options and the number 5 in Lines.
    EXPECT_THAT(skipped, ElementsAre("Unknown", "Gone.Strings", "OldText", "OldItems", "OldBlob", "Count", "Mode",
                                     "Options", "Lines.Strings", "Sub.Nope", "Font.Bogus", "Empty[0].Nope"));
    EXPECT_EQ(obj.Count, 5);
    // The text has "enabled = true", so neither the key nor the word True depends on case.
    EXPECT_TRUE(obj.Enabled);
    EXPECT_EQ(obj.Mode, TSfAll::mdAuto);
    // Colour numbers have blue in the high byte, so $FF0000 is blue and not red.
    EXPECT_EQ(obj.Tint, clBlue);
    EXPECT_EQ(obj.Custom, clSkyBlue);
    EXPECT_EQ(obj.Ratio, 3.0);
    EXPECT_EQ(obj.Gain, 1.25f);
    EXPECT_EQ(obj.Stamp, 45000.5);
    EXPECT_EQ(obj.Title, QStringLiteral("aAIt's") + QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The entry 'ok' came before the bad one, yet it was not taken: a list is applied as a whole
    // or not at all.
    EXPECT_EQ(obj.Lines, QStringList{QStringLiteral("ctor")});
    EXPECT_EQ(obj.Sub.Level, 8);
    EXPECT_EQ(obj.Font.Style, int(fsItalic));
    ASSERT_EQ(obj.Items.Count(), 1); // an empty collection keeps the constructor's items
    EXPECT_EQ(obj.Items.ItemAs<TSfItem>(0)->Caption, QStringLiteral("default"));
    ASSERT_EQ(obj.Empty.Count(), 1);
    EXPECT_EQ(obj.Empty.ItemAs<TSfItem>(0)->Caption, QStringLiteral("new"));
}

TEST(SettingsTextTest, ClassNameMustBeTheObjectsOrAParents)
{
    TSfAll all;
    // The name in front of the colon plays no part. What counts is the class after it, and TSfBase
    // is a parent of TSfAll.
    TextToComponent(&all, "object Whatever: TSfBase\n  BaseValue = 3\nend\n");
    EXPECT_EQ(all.BaseValue, 3);

    TSfBase base;
    // The rule works in one direction: text of a derived class is refused by an object of the
    // parent class, even though BaseValue exists in both. An unrelated class is refused as well.
    EXPECT_THROW(TextToComponent(&base, "object TSfAll\n  BaseValue = 3\nend\n"), EParserError);
    EXPECT_THROW(TextToComponent(&all, "object TSfSub\n  BaseValue = 4\nend\n"), EParserError);
    EXPECT_EQ(base.BaseValue, 0);
    EXPECT_EQ(all.BaseValue, 3);
}

TEST(SettingsTextTest, MalformedTextRaisesBeforeAnythingIsApplied)
{
    // Several texts set Count to 9 ahead of the fault. A reader that applied values while parsing
    // would leave that 9 behind, so the text has to be parsed to its end before the object is
    // touched.
    const char* const texts[] = {
        "this is no stream",
        "",
        "object TSfAll\n  Count = 9\n",                        // no end
        "object TSfAll\n  Count = 9\n  Title = 'open\nend\n",   // unterminated text
        "object TSfAll\n  Count = 9\n  Ratio = 1.5x\nend\n",    // bad number
        "object TSfAll\n  Count = 9\n  Lines.Strings = (\n",   // list without end
        "object TSfAll\n  Count = 9\n  Items = <\n    Caption = 'a'\n  >\nend\n",
        "\x89PNG\r\n\x1a\n\x00\x00",
    };
    for (const char* text : texts) {
        TSfAll obj;
        const QByteArray before = TextOf(obj);
        // This QByteArray constructor stops at the first zero byte, so of the last text the eight
        // bytes before the zeros are what gets parsed.
        EXPECT_THROW(TextToComponent(&obj, QByteArray(text)), EParserError) << text;
        EXPECT_EQ(TextOf(obj), before) << text;
    }
}

// Streams nested without end used to overflow the stack: they are parser
// errors now, like any other malformed text.
TEST(SettingsTextTest, DeepNestingIsAParserError)
{
    const QByteArray head("object TSfAll\n  Count = 9\n");
    // The second, third and fifth texts close what they open, so they are refused for their depth
    // and not for a missing end. The other two also break off. Lists, objects, items and dotted
    // keys each have a text of their own, because any of them can nest.
    const QByteArray texts[] = {
        head + "  Lines.Strings = " + QByteArray(30000, '('),
        head + "  Lines.Strings = " + QByteArray(40, '(') + "'a'" + QByteArray(40, ')') + "\nend\n",
        head + QByteArray("object TSfSub\n").repeated(3000) + QByteArray("end\n").repeated(3001),
        head + "  Items = " + QByteArray("<\n item\n  Caption = ").repeated(3000),
        head + "  " + QByteArray("Sub.").repeated(40) + "Level = 1\nend\n",
    };
    for (const QByteArray& text : texts) {
        TSfAll obj;
        // Some of these texts are tens of thousands of bytes long, so a failure prints the first
        // 80.
        EXPECT_THROW(TextToComponent(&obj, text), EParserError) << text.left(80).toStdString();
        EXPECT_EQ(obj.Count, 5);
    }
    // Nesting a real file has stays readable (a list inside a list is only
    // skipped as a value of the wrong kind).
    TSfAll obj;
    // Three levels are within the limit. The value is skipped and reading goes on, which the
    // Sub.Level behind it proves.
    EXPECT_NO_THROW(TextToComponent(&obj, head + "  Lines.Strings = ((('a')))\n  Sub.Level = 2\nend\n"));
    EXPECT_EQ(obj.Count, 9);
    EXPECT_EQ(obj.Sub.Level, 2);
}

// ---------------------------------------------------------------------------
// Files, backup and restore

class SettingsFileTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class comes first here and last in TearDown, since Path() belongs to it.
        // SetMessageBoxSink returns the sink it replaces, which is kept for TearDown.
        TempDirTest::SetUp();
        previous_ = SetMessageBoxSink(&sink_);
        file_ = Path("settings.ini");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test at once, possibly with its fault hook still set or UsrDir
        // still changed, so both are reset here for whatever runs next. The sink must be put back
        // as well, because sink_ dies with the fixture.
        SetFileFaultHook({});
        SetMessageBoxSink(previous_);
        UsrDir = savedUsrDir_;
        TempDirTest::TearDown();
    }

    // The program's log goes to this test's folder.
    void LogHere() { UsrDir = Path() + QLatin1Char('/'); }
    // The name of the log file follows UsrDir, so LogHere has to be called before the code whose
    // log lines are wanted.
    QString Log() const { return QString::fromUtf8(ReadFileBytes(GetProgramLogFile())); }

    // Whether file permissions stop this process (they do not for root).
    bool PermissionsBite()
    {
        const QString dir = Path("probe");
        QDir().mkpath(dir);
        // The folder can be entered and listed but not written to, so creating a file in it fails
        // for an ordinary user and works for root.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(dir + QStringLiteral("/x"));
        const bool bites = !probe.open(QIODevice::WriteOnly);
        probe.close();
        QFile::remove(dir + QStringLiteral("/x"));
        // Write permission is given back so that the temporary folder can be deleted later.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return bites;
    }

    svtest::TFakeMessageBoxSink sink_{IDOK};
    TMessageBoxSink* previous_ = nullptr;
    QString file_;
    // Taken when the fixture is built, before a test can change UsrDir.
    QString savedUsrDir_ = UsrDir;
};

TEST_F(SettingsFileTest, SaveWritesFileAndByteEqualBackup)
{
    TSfAll obj;
    obj.FillGolden();
    WriteFileBytes(file_, "old contents that are longer than nothing");
    // The function turns the error text into the message that is shown. Here it passes the text
    // through, and no box is expected.
    ASSERT_TRUE(SaveSettingsObject(&obj, file_, [](const QString& e) { return e; }));

    EXPECT_EQ(ReadFileBytes(file_), QByteArray(kGolden));
    // The backup is a copy of the new contents, not of the file that was replaced, so after a good
    // save the two are equal.
    EXPECT_EQ(ReadFileBytes(file_ + ".bak"), ReadFileBytes(file_));
    EXPECT_TRUE(sink_.Boxes.empty());
    // No temporary files stay behind.
    EXPECT_THAT(QDir(Path()).entryList(QDir::Files), ElementsAre("settings.ini", "settings.ini.bak"));

    TSfAll read;
    const TSettingsReadResult r = ReadSettingsObject(&read, file_);
    EXPECT_TRUE(r.ReadSuccessful);
    EXPECT_EQ(TextOf(read), QByteArray(kGolden));
}

TEST_F(SettingsFileTest, SaveErrorShowsTheClassTextAndReturnsFalse)
{
    TSfAll obj;
    // The folders on this path do not exist, so the save cannot create its file.
    const QString file = Path("missing/folder/settings.ini");
    EXPECT_FALSE(SaveSettingsObject(&obj, file, [&](const QString& e) {
        return QStringLiteral("Cannot save %1: %2").arg(file, e);
    }));
    ASSERT_EQ(sink_.Boxes.size(), 1u);
    EXPECT_THAT(sink_.Boxes[0].Text.toStdString(), HasSubstr("Cannot save " + file.toStdString() + ": "));
    EXPECT_EQ(sink_.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(sink_.Boxes[0].Flags, MB_ICONERROR);
    // The lower function raises the error instead of showing it. SaveSettingsObject turns the same
    // failure into a box and a return value of false.
    EXPECT_THROW(SaveComponentToTextFile(&obj, file), EStreamError);
}

TEST_F(SettingsFileTest, EmptyFileIsRestoredFromBackup)
{
    TSfAll golden;
    golden.FillGolden();
    WriteFileBytes(file_, QByteArray());
    WriteFileBytes(file_ + ".bak", TextOf(golden));

    // With false as the second argument a failed restore would show a box, with true it would
    // raise.
    RestoreSettingsFile(file_, false);
    EXPECT_EQ(ReadFileBytes(file_), ReadFileBytes(file_ + ".bak"));

    // Emptied again, because the call above has already repaired the file. This time the read has
    // to do the restore by itself.
    WriteFileBytes(file_, QByteArray());
    TSfAll read;
    const TSettingsReadResult r = ReadSettingsObject(&read, file_);
    EXPECT_TRUE(r.ReadSuccessful);
    EXPECT_EQ(read.Count, -42);
    EXPECT_TRUE(sink_.Boxes.empty());
}

TEST_F(SettingsFileTest, MissingFileWithoutBackupKeepsDefaultsSilently)
{
    TSfAll obj;
    const TSettingsReadResult r = ReadSettingsObject(&obj, file_);
    // A missing file is no error here: the read counts as successful and creates nothing.
    // LoadComponentFromTextFile, in contrast, raises EStreamError for a missing file.
    EXPECT_TRUE(r.ReadSuccessful);
    EXPECT_EQ(obj.Count, 5);
    EXPECT_FALSE(QFile::exists(file_));
    EXPECT_TRUE(sink_.Boxes.empty());
}

// A base.ini cut in half, garbage, or nested until the parser gives up: the
// file is kept as ".damaged", the backup's values are applied and written
// back, and the next save writes the user's values, never the defaults.
TEST_F(SettingsFileTest, DamagedFileIsKeptAndRestoredFromAGoodBackup)
{
    TSfAll golden;
    golden.FillGolden();
    const QByteArray good = TextOf(golden);
    // The explicit length keeps the zero bytes, at which a plain literal would be cut. The last
    // entry parses well but names a class that is neither TSfAll nor a parent of it, and that
    // counts as damage too.
    const QByteArray damaged[] = {
        good.left(good.size() / 2),
        QByteArray("\x89PNG\r\n\x1a\n\x00\x00garbage", 18),
        "object TSfAll\n  Lines.Strings = " + QByteArray(30000, '('),
        "object TSfOther\n  Count = 1\nend\n",
    };
    const QString savedUsrDir = UsrDir;
    UsrDir = Path() + QLatin1Char('/');
    for (const QByteArray& bytes : damaged) {
        WriteFileBytes(file_, bytes);
        WriteFileBytes(file_ + ".bak", good);
        // A copy left from the round before holds other bytes, and the new one would then get a
        // numbered name instead of ".damaged".
        QFile::remove(file_ + ".damaged");

        TSfAll read;
        const TSettingsReadResult r = ReadSettingsObject(&read, file_);
        EXPECT_TRUE(r.Damaged);
        EXPECT_TRUE(r.RestoredFromBackup);
        EXPECT_TRUE(r.Applied());
        EXPECT_EQ(TextOf(read), good);
        EXPECT_EQ(ReadFileBytes(file_), good);
        EXPECT_EQ(r.DamagedCopy, file_ + ".damaged");
        EXPECT_EQ(ReadFileBytes(file_ + ".damaged"), bytes);

        // Saving right after the restore also renews the backup. It must still hold the user's
        // -42: if the read had ended with constructor values, this save would have written 5 over
        // the last good copy.
        ASSERT_TRUE(SaveSettingsObject(&read, file_, {}));
        TSfAll fromBackup;
        TextToComponent(&fromBackup, ReadFileBytes(file_ + ".bak"));
        EXPECT_EQ(fromBackup.Count, -42);
    }
    EXPECT_TRUE(sink_.Boxes.empty());
    // Read before UsrDir is set back, because the path of the log depends on it.
    const QByteArray log = ReadFileBytes(GetProgramLogFile());
    UsrDir = savedUsrDir;
    EXPECT_THAT(log.toStdString(), HasSubstr("could not be read"));
    EXPECT_THAT(log.toStdString(), HasSubstr("restored from the backup"));
}

TEST_F(SettingsFileTest, DamagedFileWithoutAUsableBackupKeepsDefaultsAndIsCopiedOnce)
{
    // Runs once with no backup and once with a backup that breaks off in the middle of a value.
    // The outcome must be the same.
    for (bool damagedBackup : {false, true}) {
        // Clears what the round before left, or its ".damaged" copies would change the names
        // expected below.
        for (const QString& name : QDir(Path()).entryList(QDir::Files))
            QFile::remove(Path(name));
        WriteFileBytes(file_, "this is no stream");
        if (damagedBackup)
            WriteFileBytes(file_ + ".bak", "object TSfAll\n  Count = ");

        TSfAll obj;
        TSettingsReadResult r = ReadSettingsObject(&obj, file_);
        EXPECT_TRUE(r.ReadSuccessful); // a parser error is no failed read
        EXPECT_TRUE(r.FileUnusable);
        EXPECT_FALSE(r.Applied());
        EXPECT_EQ(obj.Count, 5);
        // With nothing to restore from, the damaged file stays in place and a copy is made beside
        // it.
        EXPECT_EQ(ReadFileBytes(file_), QByteArray("this is no stream"));
        EXPECT_EQ(ReadFileBytes(file_ + ".damaged"), QByteArray("this is no stream"));

        // Still the same damage: no second copy. Other damage: a numbered one.
        r = ReadSettingsObject(&obj, file_);
        EXPECT_EQ(r.DamagedCopy, file_ + ".damaged");
        WriteFileBytes(file_, "other damage");
        r = ReadSettingsObject(&obj, file_);
        EXPECT_EQ(r.DamagedCopy, file_ + ".damaged.1");
        EXPECT_EQ(ReadFileBytes(file_ + ".damaged"), QByteArray("this is no stream"));
        EXPECT_EQ(ReadFileBytes(file_ + ".damaged.1"), QByteArray("other damage"));
        if (damagedBackup) {
            // A backup that cannot be parsed is left as it was, neither deleted nor overwritten by
            // the read.
            EXPECT_EQ(ReadFileBytes(file_ + ".bak"), QByteArray("object TSfAll\n  Count = "));
        }
    }

    // A file that exists but cannot be read as a file: a stream error.
    const QString dirFile = Path("folder.ini");
    // A folder exists under the name but has no text to parse, so this is a failed read, unlike
    // the parser errors above.
    QDir().mkpath(dirFile);
    TSfAll obj;
    const TSettingsReadResult r = ReadSettingsObject(&obj, dirFile);
    EXPECT_FALSE(r.ReadSuccessful);
    EXPECT_TRUE(r.FileUnusable);
    EXPECT_THAT(r.ReadErrorText.toStdString(), HasSubstr("folder.ini"));
    EXPECT_THROW(LoadComponentFromTextFile(&obj, Path("nothing.ini")), EStreamError);
    EXPECT_TRUE(sink_.Boxes.empty());
}

// The readers take a file at the size bound; the writers refuse, with a
// word, a text the readers would refuse, and leave the file as it was. (The
// texts fail at their first character: the bound is what is tried here.)
TEST_F(SettingsFileTest, AFileAtTheSizeBoundIsReadAndALargerOneIsNotWritten)
{
    // One character plus kMaxSettingsFileSize - 1 spaces is exactly the bound. A parser error on
    // reading it means the size was accepted and the text was looked at.
    QByteArray text = "!" + QByteArray(kMaxSettingsFileSize - 1, ' ');
    EXPECT_EQ(WriteSettingsText(text, file_, false), QString());
    EXPECT_EQ(QFileInfo(file_).size(), kMaxSettingsFileSize);
    TSfAll read;
    EXPECT_THROW(LoadComponentFromTextFile(&read, file_), EParserError) << "read, and found not to parse";

    text += ' ';
    // One byte over the bound. The result is the error text, where an empty string means success,
    // and the old file keeps its size.
    EXPECT_THAT(WriteSettingsText(text, file_, false).toStdString(),
                HasSubstr("The settings are too large for the file"));
    EXPECT_EQ(QFileInfo(file_).size(), kMaxSettingsFileSize);
    EXPECT_THAT(QDir(Path()).entryList(QDir::Files | QDir::Hidden), ElementsAre("settings.ini"));
    // Grown directly on disk, past the writer's own check. The error is now a stream error, so the
    // size is refused before parsing.
    ASSERT_TRUE(QFile::resize(file_, kMaxSettingsFileSize + 1));
    EXPECT_THROW(LoadComponentFromTextFile(&read, file_), EStreamError);
}

// One failure to inject into a save, and what the save must leave behind.
struct TSaveFault {
    int Writer; // 1: the settings file, 2: its backup
    // The step at which the chosen writer fails, with Errno as the error it sees.
    TAtomicFileWriter::TStep Step;
    int Errno;
    // Whether the settings file has the new contents afterwards. SaveSettingsObject must return
    // the same value, so a failed backup alone does not make the save a failure.
    bool FileReplaced;
};

// Every failing step of the save or the backup keeps what is on disk; a
// failed save reaches the class's message, a failed backup shows
// "Copy failed" and keeps the old backup.
TEST_F(SettingsFileTest, FailedSaveOrBackupKeepsTheFilesAndIsShown)
{
    // The backup is written after the settings file. A fault in writer 2 therefore finds the new
    // contents already in place, while a fault in writer 1 leaves both files old.
    const TSaveFault faults[] = {
        {1, TAtomicFileWriter::stOpen, ENOSPC, false},  {1, TAtomicFileWriter::stWrite, ENOSPC, false},
        {1, TAtomicFileWriter::stSync, EIO, false},     {1, TAtomicFileWriter::stRename, EACCES, false},
        {2, TAtomicFileWriter::stWrite, ENOSPC, true},  {2, TAtomicFileWriter::stSync, EIO, true},
    };
    TSfAll obj;
    obj.FillGolden();
    for (const TSaveFault& f : faults) {
        // Count 1, Count 2 and the golden -42 tell the old file, the old backup and the new
        // contents apart.
        WriteFileBytes(file_, "object TSfAll\n  Count = 1\nend\n");
        WriteFileBytes(file_ + ".bak", "object TSfAll\n  Count = 2\nend\n");
        sink_.Boxes.clear();
        int writer = 0;
        // An open step marks the start of the next writer, and returning 0 lets a step go on. For
        // writer 2 failing at stWrite, the first open sets writer to 1 and its write passes, then
        // the second open sets it to 2 and that write gets ENOSPC.
        SetFileFaultHook([&](TAtomicFileWriter::TStep step) {
            if (step == TAtomicFileWriter::stOpen)
                ++writer;
            return writer == f.Writer && step == f.Step ? f.Errno : 0;
        });
        const bool saved = SaveSettingsObject(&obj, file_, [](const QString& e) { return "Saving: " + e; });
        // Removed before the checks, since the hook refers to locals of this round.
        SetFileFaultHook({});

        EXPECT_EQ(saved, f.FileReplaced);
        EXPECT_EQ(ReadFileBytes(file_), f.FileReplaced ? QByteArray(kGolden) : "object TSfAll\n  Count = 1\nend\n");
        EXPECT_EQ(ReadFileBytes(file_ + ".bak"), QByteArray("object TSfAll\n  Count = 2\nend\n"));
        EXPECT_THAT(QDir(Path()).entryList(QDir::Files | QDir::Hidden),
                    ElementsAre("settings.ini", "settings.ini.bak"));
        ASSERT_EQ(sink_.Boxes.size(), 1u);
        const QString why = QString::fromLocal8Bit(strerror(f.Errno));
        // A failed backup has its own fixed text, and the caller's "Saving: " is not used for it.
        // A failed save says "create" if the open step failed and "write" for the later steps,
        // including the rename.
        if (f.FileReplaced)
            EXPECT_EQ(sink_.Boxes[0].Text, QStringLiteral("Copy failed: %1.bak (%2)").arg(file_, why));
        else
            EXPECT_EQ(sink_.Boxes[0].Text,
                      QStringLiteral("Saving: Cannot %1 file \"%2\". %3")
                          .arg(QLatin1String(f.Step == TAtomicFileWriter::stOpen ? "create" : "write"), file_, why));
    }
}

// A restore that fails for another reason than a missing path or a device
// error (a full disk, a read-only file system, a locked folder) shows the
// message, or raises; the file stays as it was.
TEST_F(SettingsFileTest, FailedRestoreShowsMessageOrRaises)
{
    for (const int err : {ENOSPC, EROFS, EACCES}) {
        SCOPED_TRACE(strerror(err));
        sink_.Boxes.clear();
        // An empty file next to a readable backup is what starts a restore.
        WriteFileBytes(file_, QByteArray());
        WriteFileBytes(file_ + ".bak", "object TSfAll\nend\n");
        // Fails as soon as the restore opens its output, before the settings file can change.
        SetFileFaultHook([err](TAtomicFileWriter::TStep step) { return step == TAtomicFileWriter::stOpen ? err : 0; });

        RestoreSettingsFile(file_, false);
        ASSERT_EQ(sink_.Boxes.size(), 1u);
        EXPECT_EQ(sink_.Boxes[0].Text,
                  QStringLiteral("Unable to load file %1 (%2). Failed to restore file from backup. "
                                 "Loading default settings.")
                      .arg(file_, QString::fromLocal8Bit(strerror(err))));
        EXPECT_EQ(sink_.Boxes[0].Caption, QStringLiteral("Error"));
        EXPECT_EQ(sink_.Boxes[0].Flags, MB_ICONERROR);

        // The same failure with true raises and shows nothing, so the number of boxes is still one
        // below.
        EXPECT_THROW(RestoreSettingsFile(file_, true), EStreamError);

        SetFileFaultHook({});
        EXPECT_EQ(sink_.Boxes.size(), 1u);
        EXPECT_EQ(ReadFileBytes(file_), QByteArray());
        EXPECT_THAT(QDir(Path()).entryList(QDir::Files | QDir::Hidden),
                    ElementsAre("settings.ini", "settings.ini.bak")); // no temporary left

        // Within a load the box says what the load gave: here the backup's
        // values. A caller with its own message gets the text instead.
        sink_.Boxes.clear();
        SetFileFaultHook([err](TAtomicFileWriter::TStep step) { return step == TAtomicFileWriter::stOpen ? err : 0; });
        TSfAll loaded;
        // The values can be taken from the backup although the file itself could not be repaired,
        // so RestoredFromBackup is set and the message ends differently from the one above.
        const TSettingsReadResult boxed = LoadSettingsFile(&loaded, file_, false);
        EXPECT_TRUE(boxed.RestoredFromBackup);
        EXPECT_EQ(sink_.Boxes.size(), 1u);
        for (const auto& box : sink_.Boxes)
            EXPECT_TRUE(box.Text.endsWith(
                QStringLiteral("Failed to restore file from backup. The settings were read from the backup.")))
                << box.Text.toStdString();
        sink_.Boxes.clear();
        // In this mode the text comes back in RestoreError, without the closing sentence about
        // what was loaded, so that the caller can add its own.
        const TSettingsReadResult quiet = LoadSettingsFile(&loaded, file_, TRestoreFailure::Result);
        EXPECT_TRUE(sink_.Boxes.empty());
        EXPECT_EQ(quiet.RestoreError, QStringLiteral("Unable to load file %1 (%2). Failed to restore file from backup.")
                                          .arg(file_, QString::fromLocal8Bit(strerror(err))));
        SetFileFaultHook({});
    }
}

// A FIFO, a socket or a folder where a settings file or its backup should be
// is never waited on (an open without O_NONBLOCK hangs on a FIFO for good,
// so a fault shows as a hang): it counts as a damaged file. A backup gives
// the values; without one nothing of it can be kept, so no save replaces it.
TEST_F(SettingsFileTest, SomethingElseInTheFilesPlaceIsTakenForDamagedWithoutWaiting)
{
    LogHere();
    TSfAll golden;
    golden.FillGolden();
    const QByteArray good = TextOf(golden);
    QDir().mkpath(Path("odd"));
    std::vector<svtest::TOddFile> odd = svtest::MakeOddFiles(Path("odd"), ".ini");
    odd.pop_back(); // a dangling link is a missing file
    QDir().mkpath(Path("odd/folder.ini"));
    odd.push_back({"folder", Path("odd/folder.ini")});

    for (const svtest::TOddFile& o : odd) {
        for (const bool withBackup : {true, false}) {
            SCOPED_TRACE(std::string(o.Kind) + (withBackup ? ", good backup" : ", no backup"));
            sink_.Boxes.clear();
            // Removes the backup of the round before, which would otherwise still serve the round
            // that is meant to have none.
            QFile::remove(o.Path + ".bak");
            if (withBackup)
                WriteFileBytes(o.Path + ".bak", good);

            TSfAll read;
            const TSettingsReadResult r = ReadSettingsObject(&read, o.Path);
            EXPECT_EQ(r.RestoredFromBackup, withBackup);
            EXPECT_EQ(read.Count, withBackup ? -42 : 5);
            // KeptAsIs marks the case in which nothing could be read or copied. It is what later
            // keeps a save from replacing the thing at this path.
            EXPECT_EQ(r.KeptAsIs, !withBackup);
            EXPECT_THAT(r.ReadErrorText.toStdString(), HasSubstr("Not a regular file"));
            EXPECT_TRUE(QFileInfo::exists(o.Path) && !QFileInfo(o.Path).isFile()) << "left as it was";
            EXPECT_THAT(Log().toStdString(), HasSubstr(o.Path.toStdString() + " could not be read"));
            if (!withBackup) {
                // The first save is refused with a box and returns false. The second returns true
                // and stays silent although it writes nothing either, so the user is told once and
                // not at each save.
                EXPECT_FALSE(SaveSettingsObject(&read, o.Path, [](const QString& e) { return "Saving: " + e; }));
                EXPECT_TRUE(SaveSettingsObject(&read, o.Path, [](const QString& e) { return "Saving: " + e; }));
                ASSERT_EQ(sink_.Boxes.size(), 1u) << "said once";
                EXPECT_TRUE(sink_.Boxes[0].Text.startsWith("Saving: The settings cannot be saved to " + o.Path))
                    << sink_.Boxes[0].Text.toStdString();
                EXPECT_TRUE(QFileInfo::exists(o.Path) && !QFileInfo(o.Path).isFile()) << "not replaced";
            }
        }
    }

    // A FIFO as the backup of an empty file: no restore, no values.
    WriteFileBytes(file_, QByteArray());
    // Neither side gives values here: the file is empty and the backup is no regular file. The
    // read must return with the constructor's values instead of waiting for a writer on the FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file_ + ".bak").constData(), 0644), 0);
    TSfAll read;
    const TSettingsReadResult r = ReadSettingsObject(&read, file_);
    EXPECT_TRUE(r.FileUnusable);
    EXPECT_EQ(read.Count, 5);
    EXPECT_EQ(ReadFileBytes(file_), QByteArray());
}

TEST_F(SettingsFileTest, BackupFailureShowsCopyFailedAndDoesNotRaise)
{
    WriteFileBytes(file_, "object TSfAll\nend\n");
    QDir().mkpath(file_ + ".bak"); // a folder where the copy should go
    // The backup reports its failure by a box alone, so a caller goes on as if it had worked.
    EXPECT_NO_THROW(BackupSettingsFile(file_));
    ASSERT_EQ(sink_.Boxes.size(), 1u);
    EXPECT_EQ(sink_.Boxes[0].Text,
              QStringLiteral("Copy failed: %1.bak (%2)").arg(file_, QString::fromLocal8Bit(strerror(EISDIR))));
    // This box has no caption, unlike the "Error" of a failed save or restore.
    EXPECT_EQ(sink_.Boxes[0].Caption, QString());
    EXPECT_EQ(sink_.Boxes[0].Flags, MB_ICONERROR);
}

TEST_F(SettingsFileTest, BackupIntoReadOnlyFolderShowsCopyFailed)
{
    if (!PermissionsBite())
        GTEST_SKIP() << "file permissions do not apply to this user";
    const QString dir = Path("ro");
    const QString file = dir + QStringLiteral("/settings.ini");
    WriteFileBytes(file, "object TSfAll\nend\n");
    // The file can still be read, but its ".bak" cannot be created next to it, which gives EACCES.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_NO_THROW(BackupSettingsFile(file));
    // Given back before the checks, so that a failing ASSERT cannot leave a folder that cannot be
    // cleaned up.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(sink_.Boxes.size(), 1u);
    EXPECT_EQ(sink_.Boxes[0].Text,
              QStringLiteral("Copy failed: %1.bak (%2)").arg(file, QString::fromLocal8Bit(strerror(EACCES))));
    EXPECT_EQ(sink_.Boxes[0].Flags, MB_ICONERROR);
}

#include "com_settingsfile_test.moc"
