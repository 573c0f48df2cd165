// The export to CSV and M3U and the print page, without a window: the
// formats against golden files, rows in their order, the template's
// encodings, and failures that leave the old file and show their box.

#include "librova/core/lv_settings.h"

#include "Common/com_paths.h"
#include "Common/database/sv_trackdb.h"
#include "Utils/nv_utils.h"
#include "tests/librova/core/lv_exportfixture.h"
#include "tests/librova/lv_testenv.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using lvtest::ExportLibraryOf;
using lvtest::Golden;
using lvtest::GoldenTracks;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

TEST(ExportTexts, CsvQuoting)
{
    // A comma, a quote, a space or a control character puts the value in quotes, and quotes inside
    // are doubled; an empty value and letters beyond ASCII stay bare.
    const std::pair<const char*, const char*> values[] = {
        {"Plain", "Plain"},
        {"", ""},
        {"Hello World", "\"Hello World\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a,b", "\"a,b\""},
        {"Rock\tChill", "\"Rock\tChill\""},
        {"line\r\nbreak", "\"line\r\nbreak\""},
        {"\x01", "\"\x01\""},
        {"Ünïcödé–dash", "Ünïcödé–dash"},
    };
    for (const auto& [in, out] : values)
        EXPECT_EQ(CsvValue(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The level column is read by other programs: ASCII digits and '-' in every
// locale, quoted only when the separator is a comma.
TEST(ExportTexts, LevelHasAsciiDigitsAndTheLocalesSeparator)
{
    TPlaylistEntry T;
    T.Reset();
    T.Level = -6.5;
    const QLocale saved;
    const struct {
        QLocale Locale;
        const char16_t* Level;
    } cases[] = {
        {QLocale(QLocale::Swedish, QLocale::Sweden), u"\"-6,5\""},
        {QLocale(QLocale::Finnish, QLocale::Finland), u"\"-6,5\""},
        {QLocale(QLocale::Persian, QLocale::Iran), u"-6\u066B5"},
        {QLocale(QLocale::Bangla, QLocale::Bangladesh), u"-6.5"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.Locale);
        // A line has 22 columns, so it splits into 22 pieces, or 23 when the level holds a comma:
        // "-6,5" then lies in pieces 17 and 18, counted from 0, and is joined again.
        const QStringList values = CsvTrackLine(T, QStringLiteral("x.mp3")).split(QLatin1Char(','));
        // The 18th column; a comma inside the quoted value splits it once.
        const QString level = values.size() == 23 ? values[17] + QLatin1Char(',') + values[18] : values.value(17);
        EXPECT_EQ(level, QString::fromUtf16(c.Level)) << qPrintable(c.Locale.name());
    }
    QLocale::setDefault(saved);
}

// Base of the export and print tests: each test starts and ends with the C locale, so the decimal
// separator in the output is known unless a test sets another locale.
class ExportTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        // A test that fails at an ASSERT while a German default is set skips its own reset;
        // TearDown still runs and keeps that locale from the next test.
        QLocale::setDefault(QLocale::c());
        LibrovaTest::TearDown();
    }

    QString Out(const char* name) const { return Path(QLatin1String(name)); }
};

TEST_F(ExportTest, WholeLibraryAsCsvAndM3uMatchesTheGoldenFiles)
{
    const qint32 lib = ExportLibraryOf(GoldenTracks());
    QString error;
    // The kind follows the name's extension, in any case.
    ASSERT_TRUE(SaveAsPlaylist(lib, Out("EXPORT.CSV"), error)) << error.toStdString();
    EXPECT_EQ(ReadFileBytes(Out("EXPORT.CSV")), Golden("library.csv"));
    // The three extensions give the same bytes, so the name picks between CSV and playlist and not
    // an encoding: .m3u gets UTF-8 just as .m3u8 does.
    for (const char* name : {"list.m3u", "list.m3u8", "list.txt"}) {
        ASSERT_TRUE(SaveAsPlaylist(lib, Out(name), error)) << name;
        EXPECT_EQ(ReadFileBytes(Out(name)), Golden("library.m3u8")) << name;
    }
}

TEST_F(ExportTest, AnEmptyLibraryOrNoRowsGiveTheFirstLineOnly)
{
    const qint32 lib = ExportLibraryOf({});
    // Lines are joined with CR LF and the last one has none, so a file without tracks is the byte
    // order mark and one line, with no line break at the end.
    const QByteArray csv = "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8();
    const QByteArray m3u("\xEF\xBB\xBF#EXTM3U");
    QString error;
    ASSERT_TRUE(SaveAsPlaylist(lib, Out("e.csv"), error));
    EXPECT_EQ(ReadFileBytes(Out("e.csv")), csv);
    ASSERT_TRUE(SaveAsPlaylist(lib, Out("e.m3u8"), error));
    EXPECT_EQ(ReadFileBytes(Out("e.m3u8")), m3u);
    ASSERT_TRUE(SaveAsPlaylist(QList<TExportRow>{}, Out("r.csv"), error));
    EXPECT_EQ(ReadFileBytes(Out("r.csv")), csv);
    ASSERT_TRUE(SaveAsPlaylist(QList<TExportRow>{}, Out("r.m3u8"), error));
    EXPECT_EQ(ReadFileBytes(Out("r.m3u8")), m3u);
}

TEST_F(ExportTest, RowsAreWrittenInTheirOrderWithTheirFileNamesAndTheLevelInTheLocale)
{
    TPlaylistEntry T;
    T.Reset();
    T.Artist = QStringLiteral("Grid");
    T.Title = QStringLiteral("Row");
    // Differs from the names in the rows, to show that the row's name is the one written.
    T.Filename = QStringLiteral("/not/this/name.mp3");
    // Milliseconds are cut to whole seconds: 59999 gives 00:59, not 01:00.
    T.Duration = 59999;
    T.Bitrate = 320;
    T.Level = -6.5;
    T.Copyright = QStringLiteral("(c) 2001");
    // The rows borrow the record by pointer, so T must outlive them. A null record is allowed: a
    // playlist needs the name alone, while CSV passes over the row.
    const QList<TExportRow> rows{{QStringLiteral("/music/b, two.mp3"), &T},
                                 {QStringLiteral("/music/no record.mp3"), nullptr},
                                 {QStringLiteral("/music/a.mp3"), &T}};
    QString error;
    ASSERT_TRUE(SaveAsPlaylist(rows, Out("rows.m3u8"), error));
    EXPECT_EQ(ReadFileBytes(Out("rows.m3u8")),
              QByteArray("\xEF\xBB\xBF#EXTM3U\r\n/music/b, two.mp3\r\n/music/no record.mp3\r\n/music/a.mp3"));

    // A row without its record has no CSV line; a comma as the decimal
    // separator has the level quoted.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(SaveAsPlaylist(rows, Out("rows.csv"), error));
    EXPECT_EQ(ReadFileBytes(Out("rows.csv")),
              "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8() +
                  "\r\nGrid,Row,,,,,\"/music/b, two.mp3\",00:59,320,,0,,0,,0,,,\"-6,5\",,,\"(c) 2001\","
                  "\r\nGrid,Row,,,,,/music/a.mp3,00:59,320,,0,,0,,0,,,\"-6,5\",,,\"(c) 2001\",");
    QLocale::setDefault(QLocale::c());
    // One row goes onto the file that held two: equal bytes show that nothing of the longer text
    // stays behind. With a point as separator the level needs no quotes.
    ASSERT_TRUE(SaveAsPlaylist(QList<TExportRow>{rows[2]}, Out("rows.csv"), error));
    EXPECT_EQ(ReadFileBytes(Out("rows.csv")), "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8() +
                                                  "\r\nGrid,Row,,,,,/music/a.mp3,00:59,320,,0,,0,,0,,,-6.5,,,"
                                                  "\"(c) 2001\",");
}

TEST_F(ExportTest, FailuresAreErrorsAndLeaveTheOldFile)
{
    // Stands for an earlier export, so that the check below would notice a target emptied before
    // the library was read.
    WriteFileBytes(Out("old.csv"), "the previous export");
    QString error;
    // A library the database cannot read (no such library here).
    EXPECT_FALSE(SaveAsPlaylist(4711, Out("old.csv"), error));
    EXPECT_EQ(error, QStringLiteral("The library could not be read from the track database [EDatabaseError]"));
    EXPECT_EQ(ReadFileBytes(Out("old.csv")), QByteArray("the previous export"));

    const qint32 lib = ExportLibraryOf(GoldenTracks());
    EXPECT_FALSE(SaveAsPlaylist(lib, Out("missing/x.m3u8"), error));
    EXPECT_EQ(error, QStringLiteral("Unable to write file ") + Out("missing/x.m3u8") +
                         QStringLiteral(": No such file or directory [EStreamError]"));
    EXPECT_FALSE(SaveAsPlaylist(QList<TExportRow>{{QStringLiteral("/music/a.mp3"), nullptr}},
                                Out("missing/y.m3u8"), error));
    EXPECT_EQ(error, QStringLiteral("Unable to write file ") + Out("missing/y.m3u8") +
                         QStringLiteral(": No such file or directory [EStreamError]"));
}

// A track already in a library whose name holds a line break stays out of
// every M3U playlist (the whole library, the rows, the hand-over file),
// named for the message; CSV quotes it and keeps it.
TEST_F(ExportTest, NamesWithALineBreakAreLeftOutOfPlaylists)
{
    const QString broken = QStringLiteral("/music/two\nlines.mp3");
    const QString plain = QStringLiteral("/music/plain.mp3");
    qint32 id = -1;
    ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Broken"), id));
    for (const QString& fn : {plain, broken})
        ASSERT_TRUE(dmSQLite->LibraryAddTrack(id, dmSQLite->GetTrackId(fn, true), fn));
    const QByteArray expected = "\xEF\xBB\xBF#EXTM3U\r\n/music/plain.mp3";
    QString error;
    QStringList leftOut;
    ASSERT_TRUE(SaveAsPlaylist(id, Out("lib.m3u8"), error, &leftOut));
    EXPECT_EQ(ReadFileBytes(Out("lib.m3u8")), expected);
    EXPECT_EQ(leftOut, QStringList{broken});

    // Clearing before each call makes the check after it stand for that call alone, whether the
    // function adds to the list or replaces it.
    leftOut.clear();
    ASSERT_TRUE(SaveAsPlaylist(QList<TExportRow>{{plain, nullptr}, {broken, nullptr}}, Out("rows.m3u"), error,
                               &leftOut));
    EXPECT_EQ(ReadFileBytes(Out("rows.m3u")), expected);
    EXPECT_EQ(leftOut, QStringList{broken});

    leftOut.clear();
    // A lone carriage return counts as a line break too, so two of the three names are left out
    // and the file equals the two before.
    ASSERT_TRUE(SaveM3UPlaylist({broken, plain, QStringLiteral("/music/cr\rname.mp3")}, Out("handover.m3u8"), error,
                                &leftOut));
    EXPECT_EQ(ReadFileBytes(Out("handover.m3u8")), expected);
    EXPECT_EQ(leftOut.size(), 2);
    const QString message = LeftOutOfPlaylistMessage(leftOut);
    EXPECT_TRUE(message.startsWith(QStringLiteral("2 file(s) were left out of the playlist"))) << message.toStdString();
    // Two files give two line breaks although one name holds a '\n' itself, so that break must not
    // reach the message as an extra line.
    EXPECT_EQ(message.count(QLatin1Char('\n')), 2);

    leftOut.clear();
    ASSERT_TRUE(SaveAsPlaylist(id, Out("lib.csv"), error, &leftOut));
    EXPECT_TRUE(ReadFileBytes(Out("lib.csv")).contains("\"/music/two\nlines.mp3\""));
    EXPECT_TRUE(leftOut.isEmpty());
}

// An export never replaces the open track database or its working files.
TEST_F(ExportTest, AnExportOntoTheLiveDatabaseIsRefused)
{
    const QString db = dmSQLite->DBPath();
    const QByteArray before = ReadFileBytes(db);
    QString error;
    // The "-wal" file holds SQLite's committed pages that are not yet in the main file;
    // overwriting it could lose them or damage the database.
    for (const QString& target : {db, db + QStringLiteral("-wal")}) {
        EXPECT_FALSE(SaveM3UPlaylist({QStringLiteral("/music/a.mp3")}, target, error));
        EXPECT_TRUE(error.contains(QStringLiteral("open track database"))) << error.toStdString();
    }
    // The bytes are compared before the LibraryCreate below, since that call writes to the same
    // database.
    EXPECT_EQ(ReadFileBytes(db), before);
    qint32 id = -1;
    EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Still there"), id));
}

// ---- Print ----

class PrintTest : public ExportTest {
protected:
    void WriteTemplate(const QByteArray& text)
    {
        WriteFileBytes(UsrDir + QStringLiteral("Templates/PrintLibrova.htm"), text);
    }
    // The same file is written for each page, so its content has to be read before the next
    // MakePrintPage call.
    QString PageFile() const { return UsrDir + QStringLiteral("Temp/Library.htm"); }
};

TEST_F(PrintTest, PageEscapesTheTagsAndMatchesTheGoldenFile)
{
    // The first track's tags hold markup, '&' and words led by '%', so the golden file pins how
    // such text comes out. The durations, in milliseconds, are 1:01, zero and one hour.
    const qint32 lib = ExportLibraryOf({
        {"/music/a&b.mp3", "AC/DC", "<script>alert(1)</script>", "", "50% off & %title %index", "", "", "", 61000},
        {"/music/2.mp3", "Second", "Two", "", "", "", "", "", 0},
        {"/music/3.mp3", "Third", "Three", "", "", "", "", "", 3600000},
    });
    WriteTemplate(lvtest::kPrintTemplate);
    EXPECT_EQ(MakePrintPage(lib, nullptr), QUrl::fromLocalFile(PageFile()).toString());
    EXPECT_EQ(ReadFileBytes(PageFile()), Golden("print.htm"));
    EXPECT_TRUE(Sink.Boxes.isEmpty());

    // A filter prints its tracks in the database's order, numbered without
    // gaps.
    const qint64 third = dmSQLite->GetTrackId(QStringLiteral("/music/3.mp3"), false);
    const qint64 first = dmSQLite->GetTrackId(QStringLiteral("/music/a&b.mp3"), false);
    const QList<qint64> ids{third, first};
    // A null pointer printed the whole library above; a list limits the page to its ids. The list
    // has the third track first, yet the page numbers AC/DC as 1.
    EXPECT_FALSE(MakePrintPage(lib, &ids).isEmpty());
    const QString page = QString::fromUtf8(ReadFileBytes(PageFile()));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>1.</td><td>AC/DC</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>2.</td><td>Third</td>")));
    EXPECT_FALSE(page.contains(QStringLiteral("Second")));
}

// The page is handed at most what the grid shows of a text, so a tag of a
// megabyte costs the print window what a short one does; the artist and
// title taken from a long file name still come from the whole name.
TEST_F(PrintTest, PageHoldsTheShownStartOfLongTexts)
{
    const QString body(1 << 20, u'x');
    lvtest::TExportTrack tagged;
    tagged.FN = QStringLiteral("/music/1.mp3");
    tagged.Artist = QStringLiteral("Artist");
    tagged.Title = QStringLiteral("Title ") + body;
    // The text is cut before it is escaped: '<' counts as one character against the limit though
    // it becomes four in the page.
    tagged.Comment = QStringLiteral("<") + body;
    lvtest::TExportTrack untagged;
    untagged.FN = QStringLiteral("/music/") + QString(3000, u'd') + QStringLiteral("/Band - Song.mp3");
    const qint32 lib = ExportLibraryOf({tagged, untagged});
    WriteTemplate(lvtest::kPrintTemplate);
    ASSERT_FALSE(MakePrintPage(lib, nullptr).isEmpty());
    const QString page = QString::fromUtf8(ReadFileBytes(PageFile()));
    // Leaves room for the two cut texts, about 2 * kDisplayChars together, and the markup around
    // them.
    EXPECT_LT(page.size(), 4 * kDisplayChars);
    const QString ellipsis(QChar(0x2026));
    // "Title " takes 6 of the characters, which leaves kDisplayChars - 6 of the long body before
    // the ellipsis.
    EXPECT_TRUE(page.contains(QStringLiteral("<td>Title ") + body.left(kDisplayChars - 6) + ellipsis +
                              QStringLiteral("</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>&lt;") + body.left(kDisplayChars - 1) + ellipsis +
                              QStringLiteral("</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>Band</td><td>Song</td>")));
}

TEST_F(PrintTest, TemplateAndDatabaseFailuresGiveTheirBoxAndNoPage)
{
    const qint32 lib = ExportLibraryOf({{"/music/1.mp3", "One", "1", "", "", "", "", "", 0}});
    // The order takes one obstacle away at a time: no template, a template without markers, then a
    // good template with a library id that does not exist.
    EXPECT_TRUE(MakePrintPage(lib, nullptr).isEmpty());
    WriteTemplate("<html>no markers</html>");
    EXPECT_TRUE(MakePrintPage(lib, nullptr).isEmpty());
    WriteTemplate(lvtest::kPrintTemplate);
    EXPECT_TRUE(MakePrintPage(4711, nullptr).isEmpty());
    ASSERT_EQ(Sink.Boxes.size(), 3);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Template file not found!"));
    EXPECT_TRUE(Sink.Boxes[1].Text.startsWith(QStringLiteral("Failed to create HTML file for playlist. Error: The "
                                                            "template has no block")));
    EXPECT_EQ(Sink.Boxes[2].Text, QStringLiteral("Failed to create HTML file for playlist. Error: The library could "
                                                 "not be read from the track database"));
    for (const TRecordedBox& b : Sink.Boxes)
        EXPECT_EQ(b.Caption, QStringLiteral("Error"));
    EXPECT_FALSE(QFileInfo::exists(PageFile()));
}

TEST_F(PrintTest, TemplateEncodingsAndLineBreaks)
{
    QString text, error;
    const QString fn = Path("t.htm");
    // A mark at the start selects UTF-8 or UTF-16; the bytes without one, not valid as UTF-8, are
    // read one byte per character. LF, CR and CR LF all become CR LF, and a last line without a
    // break gets one, but an empty file stays empty. The literals are split after the mark because
    // 'a' would be read as another hex digit, and the length 10 is needed for the zero bytes.
    const std::pair<QByteArray, QString> cases[] = {
        {"\xEF\xBB\xBF" "a\xC3\xA9\nb", QStringLiteral("a\u00e9\r\nb\r\n")},
        {QByteArray("\xFF\xFE" "a\0\xE9\0\r\0\n\0", 10), QStringLiteral("a\u00e9\r\n")},
        {"caf\xE9\rx\r\n", QStringLiteral("caf\u00e9\r\nx\r\n")},
        {"", QString()},
    };
    for (const auto& [bytes, expected] : cases) {
        WriteFileBytes(fn, bytes);
        ASSERT_TRUE(ReadPrintTemplate(fn, text, error));
        EXPECT_EQ(text, expected);
    }
    // Opening a FIFO for reading normally waits until a writer comes, and none does here, so the
    // refusal has to come without such a blocking open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.htm")).constData(), 0644), 0);
    EXPECT_FALSE(ReadPrintTemplate(Path("fifo.htm"), text, error));
    EXPECT_EQ(error, QStringLiteral("Not a regular file"));
}

} // namespace
