/*
 * Checks ini files from parsing to saving: lookup, typed reads, encodings, rewriting and files
 * that can't be read. An object is filled by SetText() or from the path given to its constructor,
 * is read and changed by section and key, and goes to disk with UpdateFile(). The tests on disk
 * write raw bytes into a temporary folder first, then compare the bytes that come back or read
 * them with a second object. TNvMemIniFile adds the removal of quotes when a string is read.
 */
#include "Utils/nv_inifile.h"

#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>

namespace {

// Puts the awkward cases together: mixed line ends, blanks around a key and its value, a section
// and a key that return in other case, a value with its own "=", and a line with none.
const char* const kSample =
    "; installer file\n"
    "[Zeta]\r\n"
    "  Beta = two  \r\n"
    "Alpha=one\r\n"
    "[alpha]\n"
    "Key=x=y\n"
    "no separator here\n"
    "[ZETA]\n"
    "Gamma=three\n"
    "beta=second copy\n";

TEST(TMemIniFile, KeepsOrderAndCaseAndLooksUpIgnoringCase)
{
    TMemIniFile ini;
    ini.SetText(QString::fromUtf8(kSample));

    // The repeated [ZETA] joins the first section; the first "beta" counts.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Zeta", "alpha"}));
    // The listing shows both "Beta" and "beta", although a lookup by name reaches the first only.
    EXPECT_EQ(ini.ReadSection("zeta"), QStringList({"Beta", "Alpha", "Gamma", "beta"}));
    EXPECT_EQ(ini.ReadString("ZETA", "BETA", "d"), "two");
    // The line is split at its first "=", so the rest of the value keeps the second.
    EXPECT_EQ(ini.ReadString("Alpha", "key", "d"), "x=y");
    EXPECT_EQ(ini.ReadString("alpha", "no separator here", "d"), "d");
    EXPECT_EQ(ini.ReadString("missing", "Beta", "d"), "d");
    EXPECT_TRUE(ini.SectionExists("ALPHA"));
    EXPECT_TRUE(ini.ValueExists("zeta", "gamma"));
    EXPECT_FALSE(ini.ValueExists("alpha", "gamma"));
}

TEST(TMemIniFile, TypedReads)
{
    TMemIniFile ini;
    ini.SetText("[S]\nDec=-42\nHex=0x1F\nDollar=$10\nBad=12a\nT=True\nZero=0\nEmpty=\nF=2.5\n");
    EXPECT_EQ(ini.ReadInteger("S", "Dec", 7), -42);
    EXPECT_EQ(ini.ReadInteger("S", "Hex", 7), 31);
    EXPECT_EQ(ini.ReadInteger("S", "Dollar", 7), 16);
    // "12a" is not read as 12: a number that doesn't parse to its end gives the default.
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 7), 7);
    EXPECT_TRUE(ini.ReadBool("S", "T", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    // An empty value counts as no answer for a bool and gives the default, but for a string it is
    // a value, so "" is returned below and not "d".
    EXPECT_TRUE(ini.ReadBool("S", "Empty", true));
    EXPECT_EQ(ini.ReadString("S", "Empty", "d"), "");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 0), 2.5);
}

// GoogleTest doesn't let TEST and TEST_F share a suite name, so the tests that need the folder get
// their own class.
class TMemIniFileFiles : public svtest::TempDirTest {};

TEST_F(TMemIniFileFiles, ReadsEveryEncodingOfTheLanguageFiles)
{
    const QString text = QString::fromUtf8("[Strings]\ns0=Grüße – ü\n");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf8", text.toUtf8()},
        {"utf8bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf16le",
         QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)},
        {"utf16be", [&] {
             // Built byte by byte, high byte first, because utf16() in the case above gives the
             // machine's own order, which matches the FF FE mark on a little-endian machine.
             QByteArray b("\xFE\xFF");
             for (QChar c : text) {
                 b.append(char(c.unicode() >> 8));
                 b.append(char(c.unicode() & 0xFF));
             }
             return b;
         }()},
    };
    for (const auto& c : cases) {
        const QString fn = Path(QString::fromLatin1(c.name) + ".ini");
        svtest::WriteFileBytes(fn, c.bytes);
        TMemIniFile ini(fn);
        EXPECT_FALSE(ini.LoadFailed()) << c.name;
        EXPECT_EQ(ini.ReadString("strings", "S0", "d"), QString::fromUtf8("Grüße – ü")) << c.name;
    }

    // A legacy file in the ANSI code page is not turned into replacement
    // characters.
    svtest::WriteFileBytes(Path("ansi.ini"), QByteArray("[S]\nk=caf\xE9\n"));
    // A lone 0xE9 before a line end is not valid UTF-8, so the bytes are read in the ANSI code
    // page, where 1252 has "é" at that place.
    EXPECT_EQ(TMemIniFile(Path("ansi.ini")).ReadString("S", "k", ""), QString::fromUtf8("café"));
}

TEST_F(TMemIniFileFiles, WriteRoundTripKeepsOrderCaseAndRawLines)
{
    const QString fn = Path("sub/windowpos.ini");
    svtest::WriteFileBytes(fn, QByteArray("\xEF\xBB\xBF") + QByteArray(kSample));
    {
        TMemIniFile ini(fn);
        // Finds the existing "Alpha" and replaces its value there; the key keeps its old spelling
        // and its place in the section.
        ini.WriteString("zeta", "ALPHA", QString::fromUtf8("uno ü"));
        ini.WriteInteger("New", "X", 5);
        ini.WriteBool("New", "S", true);
        // A line break inside a value would start a new line in the file, so the pair \r\n is
        // written as one blank.
        ini.WriteString("New", "Multi", "a\r\nb");
        ini.DeleteKey("Zeta", "Gamma");
        ini.EraseSection("alpha");
        ini.UpdateFile();
    }
    const QByteArray bytes = svtest::ReadFileBytes(fn);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // Saving evens out the text: no byte order mark, \n line ends, no blanks around "=", the two
    // [ZETA] parts under one heading and an empty line after each section. The comment above the
    // first section is kept.
    EXPECT_EQ(QString::fromUtf8(bytes),
              QString::fromUtf8("; installer file\n"
                                "[Zeta]\nBeta=two\nAlpha=uno ü\nbeta=second copy\n\n"
                                "[New]\nX=5\nS=1\nMulti=a b\n\n"));
    TMemIniFile again(fn);
    EXPECT_EQ(again.ReadString("ZETA", "alpha", ""), QString::fromUtf8("uno ü"));
    EXPECT_EQ(again.ReadInteger("new", "x", 0), 5);
}

TEST_F(TMemIniFileFiles, MissingFileIsEmptyAndUnreadableFileIsNotOverwritten)
{
    TMemIniFile missing(Path("none.ini"));
    // A file that doesn't exist is a normal start, not a failure.
    EXPECT_FALSE(missing.LoadFailed());
    EXPECT_TRUE(missing.ReadSections().isEmpty());

    // A folder in place of the file cannot be read.
    QDir().mkpath(Path("dir.ini"));
    TMemIniFile bad(Path("dir.ini"));
    EXPECT_TRUE(bad.LoadFailed());
    bad.WriteString("S", "k", "v");
    // Writing to the object is accepted, but saving is refused: the old content was never read,
    // and the new file would hold only the one key.
    EXPECT_THROW(bad.UpdateFile(), EIniFileError);

    // Nor can a FIFO or a socket (windowpos.ini, say), and none is waited on:
    // an open without O_NONBLOCK would hang on the FIFO for good.
    for (const svtest::TOddFile& o : svtest::MakeOddFiles(Path(), ".ini")) {
        if (QString(o.Kind) == "dangling link")
            continue;
        TMemIniFile odd(o.Path);
        EXPECT_TRUE(odd.LoadFailed()) << o.Kind;
        EXPECT_TRUE(odd.ErrorText().contains("Not a regular file")) << odd.ErrorText().toStdString();
    }
}

TEST(TNvMemIniFile, RemovesOnePairOfSurroundingQuotes)
{
    TNvMemIniFile ini;
    // An opening quote is removed even when it stands alone, a closing one only together with an
    // opening one, so "trail" keeps its quote. Doubled quotes inside are not joined into one.
    ini.SetText("[S]\nboth='OK'\nlead='Cancel \ntrail=Yes'\ninner='It''s'\nempty=''\nplain=No\n");
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"both", "OK"},        {"lead", "Cancel"},  // trimmed by the reader before the quote goes
        {"trail", "Yes'"},     {"inner", "It''s"},
        {"empty", ""},         {"plain", "No"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString("S", c.key, "d"), QString::fromLatin1(c.value)) << c.key;
    // Quotes are taken off stored values only; the caller's default comes back as it was passed.
    EXPECT_EQ(ini.ReadString("S", "missing", "'def'"), "'def'");

    TNvMemIniFile blanks;
    blanks.SetText("[S]\nk=' keep blanks '\n");
    // Trimming comes before the quotes are removed, which makes quotes the way to keep blanks at
    // the ends of a value.
    EXPECT_EQ(blanks.ReadString("S", "k", ""), " keep blanks ");
}

}  // namespace
