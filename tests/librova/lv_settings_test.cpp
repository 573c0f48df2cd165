/*
 * Tests how a library of tracks is exported as CSV or M3U and printed as an HTML page. Tracks go
 * straight into the track database, then the tests call the export and print functions directly or
 * through the main window's commands, and compare the resulting files byte for byte with golden
 * files or literals. Message boxes land in a recording sink, and callbacks stand in for the save
 * dialogs and, in most print tests, for the print window. The default locale, the record reader
 * and the print callback are shared by the whole process, so the fixtures set them up and take
 * them down around every test.
 */
#include "librova/forms/lv_settings.h"

#include "tests/librova/lv_windowfixture.h"

#include "Common/com_paths.h"
#include "Common/database/sv_dbconnection.h"
#include "librova/forms/frm_print.h"
#include "librova/forms/lv_loading.h"

#include <QApplication>
#include <QPrinter>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QUrl>

namespace {

using lvtest::LibraryWindowTest;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// The bytes come back undecoded, so a comparison also covers the byte order mark and the line
// ends.
QByteArray Golden(const char* name)
{
    return ReadFileBytes(QStringLiteral(LV_GOLDEN_DIR "/") + QLatin1String(name));
}

TEST(ExportTexts, CsvQuotingAndDurations)
{
    // Blanks, quotes, commas and control characters put the value in quotes, and a quote inside is
    // doubled: say "hi" becomes "say ""hi""". Empty text stays empty without quotes, and letters
    // or dashes outside ASCII do not call for any.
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

    // Milliseconds are cut off, not rounded: 59999 gives 00:59. From 3600000 on an hour without a
    // leading zero comes first, so 3725999 (1 h, 2 min, 5.999 s) gives 1:02:05. Zero and negative
    // lengths count as unknown and give en dashes.
    const std::pair<qint64, const char*> durations[] = {
        {0, "\u2013\u2013:\u2013\u2013"}, {-5, "\u2013\u2013:\u2013\u2013"}, {999, "00:00"},
        {59999, "00:59"},                 {187000, "03:07"},                  {3599999, "59:59"},
        {3600000, "1:00:00"},             {3725999, "1:02:05"},               {36000000, "10:00:00"},
    };
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(ExportDurationText(ms), QString::fromUtf8(text)) << ms;
}

// The level column is read by other programs: ASCII digits and '-' in every
// locale, quoted only when the separator is a comma.
TEST(ExportTexts, LevelHasAsciiDigitsAndTheLocalesSeparator)
{
    TPlaylistEntry T;
    T.Reset();
    T.Level = -6.5;
    // A default-constructed QLocale is a copy of the current default, which the end of the test
    // puts back.
    const QLocale saved;
    // Swedish and Finnish have a decimal comma, so the value needs quotes. The Persian separator
    // is U+066B, which is no CSV separator, and its digits must still come out as ASCII.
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
        // A line has 22 columns. The bare split knows nothing of quotes, so 23 parts mean that the
        // level held a comma, and its halves are parts 17 and 18, counted from zero. This works
        // because no other value of this entry holds a comma.
        const QStringList values = CsvTrackLine(T, QStringLiteral("x.mp3")).split(QLatin1Char(','));
        // The 18th column; a comma inside the quoted value splits it once.
        const QString level = values.size() == 23 ? values[17] + QLatin1Char(',') + values[18] : values.value(17);
        EXPECT_EQ(level, QString::fromUtf16(c.Level)) << qPrintable(c.Locale.name());
    }
    // Reached after failed comparisons too, because the loop uses EXPECT and not ASSERT; an early
    // return would leave a foreign locale to the tests that follow.
    QLocale::setDefault(saved);
}

// Base of the export and print tests: it fills a library through SQL, without tag reading or real
// audio files, and brings the process-wide hooks back to their defaults afterwards.
class ExportTest : public LibraryWindowTest {
protected:
    void SetUp() override
    {
        LibraryWindowTest::SetUp();
        // Levels are written with the locale's decimal separator, so the expected texts hold on
        // any machine only with a fixed locale. A test that needs another one sets it itself.
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        QLocale::setDefault(QLocale::c());
        // The callback set by PrintTest captures the fixture, so it must be gone before the
        // fixture is destroyed.
        SetPrintFormShower(nullptr);
        SetLibraryRecordReader(nullptr);
        LibraryWindowTest::TearDown();
    }

    // The tests fill this by position in braces, so a new field belongs at the end; in the middle
    // it would shift the values of the existing tracks. Length is in milliseconds.
    struct TTrack {
        QString FN, Artist, Title, Album, Comment, Genre, Tags, Language;
        qint32 Length = 0;
        qint32 Rating = 0;
        qint32 PlayCount = 0;
    };

    // The tracks straight into the database, in this order, as members of
    // a new library.
    qint32 LibraryOf(const QList<TTrack>& tracks)
    {
        qint32 lib = -1;
        EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Export"), lib));
        // Taken after LibraryCreate has returned and held to the end of the function, so the
        // direct SQL below has the connection to itself among those that keep to this lock.
        std::lock_guard lock(dmSQLite->Lock());
        TDbConnection& c = *dmSQLite->Connection();
        TDbTransaction tx(c);
        for (const TTrack& t : tracks) {
            // The UPDATE below changes nothing unless the track has a row already, hence the true:
            // the files are new to the database. Lookups of known tracks elsewhere in these tests
            // pass false.
            const qint64 id = dmSQLite->GetTrackId(t.FN, true);
            // The date, the BPM and, further down, the year are constants, so that the exported
            // bytes are the same on every run.
            TDbQuery u(c, QStringLiteral("UPDATE tracks2 SET valid=1, rating=:r, playcount=:p, tagslist=:t, "
                                         "language=:l, dateadded='2024-05-01 10:00:00', bpm='120' "
                                         "WHERE track_id=:id"));
            u.Bind(QStringLiteral("r"), t.Rating);
            u.Bind(QStringLiteral("p"), t.PlayCount);
            u.Bind(QStringLiteral("t"), t.Tags);
            u.Bind(QStringLiteral("l"), t.Language);
            u.Bind(QStringLiteral("id"), id);
            u.Execute();
            TDbQuery i(c, QStringLiteral("INSERT INTO taginfo (track_id, title, artist, album, year, comment, genre, "
                                         "length) VALUES (:id, :ti, :ar, :al, '1999', :co, :ge, :len)"));
            i.Bind(QStringLiteral("id"), id);
            i.Bind(QStringLiteral("ti"), t.Title);
            i.Bind(QStringLiteral("ar"), t.Artist);
            i.Bind(QStringLiteral("al"), t.Album);
            i.Bind(QStringLiteral("co"), t.Comment);
            i.Bind(QStringLiteral("ge"), t.Genre);
            i.Bind(QStringLiteral("len"), t.Length);
            i.Execute();
            // The members of a library sit in a table of their own with the library's number in
            // its name. A table name cannot be a bound parameter, so it is put into the text; the
            // values are still bound.
            TDbQuery m(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(lib));
            m.Bind(QStringLiteral("id"), id);
            m.Bind(QStringLiteral("fn"), t.FN);
            m.Execute();
        }
        tx.Commit();
        // The window finds the new library through its menus, and the tests that open it search
        // LibraryList() for its id. Without a window there is nothing to rebuild.
        if (Frm)
            Frm->BuildLibraryMenus();
        return lib;
    }

    // Three tracks whose values need every rule of the format.
    qint32 GoldenLibrary()
    {
        // Between them the rows hold a comma, quotes, a tab, a line break, letters outside ASCII
        // and empty fields, as well as a length of zero and one above an hour.
        return LibraryOf({
            {"/music/Hello World.mp3", "Plain", "Hello World", "Album, Vol. 1", "say \"hi\"", "Pop",
             "Chill\tRock", "English", 187000, 5, 3},
            {"/music/x.mp3", "Ärtist–Dash", "Title", "", "", "", "Solo", "", 0, 0, 0},
            {"/music/long, one.flac", "", "", "", "line\r\nbreak", "", "", "", 3725999, 10, 12},
        });
    }

    QString Out(const char* name) const { return Path(QLatin1String(name)); }
};

TEST_F(ExportTest, WholeLibraryAsCsvAndM3uMatchesTheGoldenFiles)
{
    Open();
    const qint32 lib = GoldenLibrary();
    QString error;
    // The kind follows the name's extension, in any case.
    ASSERT_TRUE(SaveAsPlaylist(nullptr, lib, Out("EXPORT.CSV"), false, error)) << error.toStdString();
    EXPECT_EQ(ReadFileBytes(Out("EXPORT.CSV")), Golden("library.csv"));
    // A .txt name is no format of its own: it gives the same UTF-8 playlist as .m3u and .m3u8.
    for (const char* name : {"list.m3u", "list.m3u8", "list.txt"}) {
        ASSERT_TRUE(SaveAsPlaylist(nullptr, lib, Out(name), false, error)) << name;
        EXPECT_EQ(ReadFileBytes(Out(name)), Golden("library.m3u8")) << name;
    }
}

TEST_F(ExportTest, AnEmptyLibraryGivesTheFirstLineOnly)
{
    Open();
    const qint32 lib = LibraryOf({});
    QString error;
    ASSERT_TRUE(SaveAsPlaylist(nullptr, lib, Out("e.csv"), false, error));
    // No line end follows the header, since the break is written in front of each row and not
    // behind it. The same holds for the #EXTM3U line below.
    EXPECT_EQ(ReadFileBytes(Out("e.csv")), "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8());
    ASSERT_TRUE(SaveAsPlaylist(nullptr, lib, Out("e.m3u8"), false, error));
    EXPECT_EQ(ReadFileBytes(Out("e.m3u8")), QByteArray("\xEF\xBB\xBF#EXTM3U"));
}

TEST_F(ExportTest, FailuresAreErrorsAndLeaveTheOldFile)
{
    TLibraryFrm* w = Open();
    WriteFileBytes(Out("old.csv"), "the previous export");
    QString error;
    // A library the database cannot read (no such library here).
    EXPECT_FALSE(SaveAsPlaylist(nullptr, 4711, Out("old.csv"), false, error));
    EXPECT_EQ(error, QStringLiteral("The library could not be read from the track database [EDatabaseError]"));
    EXPECT_EQ(ReadFileBytes(Out("old.csv")), QByteArray("the previous export"));

    const qint32 lib = GoldenLibrary();
    // The folder "missing" does not exist, and the export must report that instead of creating it.
    EXPECT_FALSE(SaveAsPlaylist(nullptr, lib, Out("missing/x.m3u8"), false, error));
    EXPECT_EQ(error, QStringLiteral("Unable to write file ") + Out("missing/x.m3u8") +
                         QStringLiteral(": No such file or directory [EStreamError]"));

    // The command shows it; with no library open the export is one too.
    w->Dialogs().SaveFileName = [&](QWidget*, const QString& filter, const QString& ext) {
        EXPECT_EQ(filter, QStringLiteral("M3U Playlist (UTF-8)|*.m3u8|CSV|*.csv"));
        EXPECT_EQ(ext, QStringLiteral("m3u8"));
        return Out("old.csv");
    };
    // GoldenLibrary() added a library but did not open it in the window, so the command runs into
    // the same read error, now shown in a box with its own prefix.
    w->Saveasplaylist1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Save operation failed: The library could not be read from the "
                                                 "track database [EDatabaseError]"));
    EXPECT_EQ(ReadFileBytes(Out("old.csv")), QByteArray("the previous export"));
}

TEST_F(ExportTest, SelectedRowsReadTheirRecordsAndWriteTheLevelInTheLocale)
{
    TLibraryFrm* w = Open();
    const qint32 lib = GoldenLibrary();
    // Stands in for reading the tags, as these files do not exist on disk. Its values differ from
    // those in the database, so the output shows that the selected rows were written from the
    // records.
    SetLibraryRecordReader([](qint64, TPlaylistEntry& T) {
        T.Artist = QStringLiteral("Grid");
        T.Title = QStringLiteral("Row ") + QFileInfo(T.Filename).baseName();
        T.Duration = 59999;
        T.Bitrate = 320;
        T.Level = -6.5;
        T.AlbumArtist = QStringLiteral("Various");
        T.Composer = QStringLiteral("Bach");
        T.Copyright = QStringLiteral("(c) 2001");
        T.TrackNumber = QStringLiteral("7");
    });
    // OpenLibraryClick takes a position in the list, not a library id, so the position is looked
    // up first.
    for (int i = 0; i < w->LibraryList().size(); ++i)
        if (w->LibraryList()[i].Id == lib)
            w->OpenLibraryClick(i);
    ASSERT_EQ(RowFiles().size(), 3);
    // Given in reverse, yet the file must list row 0 before row 2: rows are written in the grid's
    // order, not in the order of selection.
    SelectRows({2, 0});
    w->Dialogs().SaveFileName = [&](QWidget*, const QString&, const QString&) { return Out("sel.csv"); };

    // German has a decimal comma, so -6.5 is written as "-6,5" in quotes; back in the C locale
    // further down it is a bare -6.5.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w->Saveselectedasplaylist1Click();
    const QByteArray header = "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8();
    EXPECT_EQ(ReadFileBytes(Out("sel.csv")),
              header +
                  "\r\nGrid,\"Row Hello World\",,,,,\"/music/Hello World.mp3\",00:59,320,,0,,0,,0,,,\"-6,5\","
                  "Various,Bach,\"(c) 2001\",7"
                  "\r\nGrid,\"Row long, one\",,,,,\"/music/long, one.flac\",00:59,320,,0,,0,,0,,,\"-6,5\","
                  "Various,Bach,\"(c) 2001\",7");
    // The records stay with their rows.
    EXPECT_NE(Grid()->Model()->Node(0)->Entry, nullptr);
    // Row 1 was not selected, so no record was read for it.
    EXPECT_EQ(Grid()->Model()->Node(1)->Entry, nullptr);

    QLocale::setDefault(QLocale::c());
    SelectRows({1});
    w->Saveselectedasplaylist1Click();
    EXPECT_EQ(ReadFileBytes(Out("sel.csv")), header + "\r\nGrid,\"Row x\",,,,,/music/x.mp3,00:59,320,,0,,0,,0,,,"
                                                      "-6.5,Various,Bach,\"(c) 2001\",7");
    // Nothing selected: the header alone.
    SelectRows({});
    w->Saveselectedasplaylist1Click();
    // The earlier export under this name had a row, so this also shows that the file is replaced
    // and not appended to.
    EXPECT_EQ(ReadFileBytes(Out("sel.csv")), header);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

// ---- Print ----

// Where the text of the block (a table cell's, unless inTable is false)
// whose whole text is text (blanks around it aside) lies in the laid-out document; null when there
// is none.
QRectF CellTextRect(QTextDocument* doc, const QString& text, bool inTable = true)
{
    // The first match wins, so callers look for texts that occur once as a whole block. Blocks
    // without laid-out lines are passed over, and asking for their first line would be invalid.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text().trimmed() != text || bool(QTextCursor(b).currentTable()) != inTable || !b.layout() ||
            b.layout()->lineCount() == 0)
            continue;
        const QRectF block = doc->documentLayout()->blockBoundingRect(b);
        // Right-aligned text starts where the cursor before it stands.
        const QTextLine line = b.layout()->lineAt(0);
        const qreal left = line.cursorToX(0);
        // The width runs from the first character to the end of the text, not across the cell, so
        // the gap between two results is the blank space a reader sees.
        return QRectF(block.left() + left, block.top(), line.cursorToX(int(text.size())) - left, line.height());
    }
    return QRectF();
}

// The part between the two markers is repeated for every track. The index appears once with a dot
// behind it and once bare, so replacing must cope with both.
const char* const kTemplate =
    "<html><body>\n<table>\n<!--LIBRARYLISTITEMSTART-->\n"
    "  <tr><td>%index.</td><td>%artist</td><td>%title</td><td>%comment</td><td>%len</td><td>%index</td></tr>\n"
    "<!--LIBRARYLISTITEMEND-->\n</table>\n</body></html>\n";

class PrintTest : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        // Collects the page's address instead of opening the modal window, which would block the
        // test. The number of entries tells how often a window would have opened.
        SetPrintFormShower([this](const QString& url) { Urls << url; });
    }
    void WriteTemplate(const QByteArray& text)
    {
        WriteFileBytes(UsrDir + QStringLiteral("Templates/PrintLibrova.htm"), text);
    }
    QString PageFile() const { return UsrDir + QStringLiteral("Temp/Library.htm"); }
    QStringList Urls;
};

TEST_F(PrintTest, PageEscapesTheTagsAndMatchesTheGoldenFile)
{
    Open();
    // The comment holds text that looks like placeholders next to a percent sign and an ampersand,
    // so the golden file also pins down what becomes of such text when it comes from a tag.
    const qint32 lib = LibraryOf({
        {"/music/a&b.mp3", "AC/DC", "<script>alert(1)</script>", "", "50% off & %title %index", "", "", "", 61000},
        {"/music/2.mp3", "Second", "Two", "", "", "", "", "", 0},
        {"/music/3.mp3", "Third", "Three", "", "", "", "", "", 3600000},
    });
    WriteTemplate(kTemplate);
    PrintLibrary(lib, nullptr);
    ASSERT_EQ(Urls, QStringList{QUrl::fromLocalFile(PageFile()).toString()});
    EXPECT_EQ(ReadFileBytes(PageFile()), Golden("print.htm"));
    EXPECT_TRUE(Sink.Boxes.isEmpty());

    // A filter prints its tracks in the database's order, numbered without
    // gaps.
    const qint64 third = dmSQLite->GetTrackId(QStringLiteral("/music/3.mp3"), false);
    const qint64 first = dmSQLite->GetTrackId(QStringLiteral("/music/a&b.mp3"), false);
    // Passed in reverse on purpose. Track 1 must still come first, and the third track gets number
    // 2 because the second one is left out.
    const QList<qint64> ids{third, first};
    PrintLibrary(lib, &ids);
    const QString page = QString::fromUtf8(ReadFileBytes(PageFile()));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>1.</td><td>AC/DC</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>2.</td><td>Third</td>")));
    EXPECT_FALSE(page.contains(QStringLiteral("Second")));
}

TEST_F(PrintTest, TemplateAndDatabaseFailuresOpenNoPrintWindow)
{
    Open();
    const qint32 lib = LibraryOf({{"/music/1.mp3", "One", "1", "", "", "", "", "", 0}});
    // No template has been written yet. The next two calls fail on a template without markers and
    // on an unknown library, so the boxes below come in that order.
    PrintLibrary(lib, nullptr);
    WriteTemplate("<html>no markers</html>");
    PrintLibrary(lib, nullptr);
    WriteTemplate(kTemplate);
    PrintLibrary(4711, nullptr);
    EXPECT_TRUE(Urls.isEmpty());
    ASSERT_EQ(Sink.Boxes.size(), 3);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Template file not found!"));
    EXPECT_TRUE(Sink.Boxes[1].Text.startsWith(QStringLiteral("Failed to create HTML file for playlist. Error: The "
                                                            "template has no block")));
    EXPECT_EQ(Sink.Boxes[2].Text, QStringLiteral("Failed to create HTML file for playlist. Error: The library could "
                                                 "not be read from the track database"));
    for (const TRecordedBox& b : Sink.Boxes)
        EXPECT_EQ(b.Caption, QStringLiteral("Error"));
    // The last failure had a usable template, and even then no page file may be left behind.
    EXPECT_FALSE(QFileInfo::exists(PageFile()));
}

TEST_F(PrintTest, TemplateEncodingsAndLineBreaks)
{
    QString text, error;
    const QString fn = Path("t.htm");
    // The first literal is split after the byte order mark because the letter a would otherwise
    // count as a hex digit of the escape. The UTF-16 case needs its length of 10, as a plain
    // literal would end at the first zero byte. Whatever the input's breaks, lines end in CR LF,
    // also a last line that had none, while an empty file stays empty.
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
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so the test
    // would hang if the reader did not turn such files down.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.htm")).constData(), 0644), 0);
    EXPECT_FALSE(ReadPrintTemplate(Path("fifo.htm"), text, error));
    EXPECT_EQ(error, QStringLiteral("Not a regular file"));
}

TEST_F(PrintTest, PrintCommandPassesTheShownRowsOnlyWhenFiltered)
{
    TLibraryFrm* w = Open();
    const qint32 lib = LibraryOf({
        {"/music/1.mp3", "Alpha", "One", "", "", "", "", "", 0},
        {"/music/2.mp3", "Beta", "Two", "", "", "", "", "", 0},
    });
    for (int i = 0; i < w->LibraryList().size(); ++i)
        if (w->LibraryList()[i].Id == lib)
            w->OpenLibraryClick(i);
    WriteTemplate(kTemplate);
    w->Print1Click();
    ASSERT_EQ(Urls.size(), 1);
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(PageFile())).contains(QStringLiteral("Beta")));

    Grid()->FilterPanel()->edArtist->setText(QStringLiteral("Alph"));
    // The filter must have taken effect by now, since the print command takes the rows the grid
    // shows at that moment.
    ASSERT_EQ(RowFiles(), QStringList{QStringLiteral("/music/1.mp3")});
    w->Print1Click();
    ASSERT_EQ(Urls.size(), 2);
    const QString page = QString::fromUtf8(ReadFileBytes(PageFile()));
    EXPECT_TRUE(page.contains(QStringLiteral("Alpha")));
    EXPECT_FALSE(page.contains(QStringLiteral("Beta")));
    ExpectWindowBack();
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

TEST_F(PrintTest, ShippedTemplateMakesAPageAndThePrintWindowShowsAndSavesIt)
{
    Open();
    const qint32 lib = LibraryOf({{"/music/1.mp3", "Alpha", "<script>x</script>", "", "", "", "", "", 61000}});
    // The template that is delivered with the program, unlike the small one of the other tests, so
    // a change to it is tested here too.
    WriteTemplate(ReadFileBytes(QStringLiteral(SONVERO_STAGE_DIR "/Templates/PrintLibrova.htm")));
    // Makes the page without opening a window and returns its address; an empty one means failure.
    const QString url = MakePrintPage(lib, nullptr);
    ASSERT_FALSE(url.isEmpty());

    TPrintFrm frm;
    // Set before show(), because the text is read right afterwards and the page has to be loaded
    // by then.
    frm.FN = url;
    frm.show();
    // The tags of the title can be seen in the plain text only if they were escaped in the page;
    // as markup they would have vanished.
    const QString shown = frm.WB->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<script>x</script>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("01:01")));
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Print"));

    // The number and the artist are apart, on the screen and on paper (the
    // text engine takes cell padding in pixels only).
    const QRectF number = CellTextRect(frm.WB->document(), QStringLiteral("1"));
    const QRectF artist = CellTextRect(frm.WB->document(), QStringLiteral("Alpha"));
    // A null rectangle lies at zero with no width, so the distance below would say nothing about
    // the cells.
    ASSERT_FALSE(number.isNull());
    ASSERT_FALSE(artist.isNull());
    EXPECT_GE(artist.left() - number.right(), 6.0) << number.right() << " " << artist.left();

    // Laid out for a printer, as printing does, the heading is still a
    // heading: larger than the rows, not a speck.
    {
        // Writes to a PDF file, so no real printer is needed. It is declared before the document
        // whose layout points to it and is therefore destroyed after it.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(Path("print.pdf"));
        // A copy, because the paint device and page size set below would change the layout of the
        // document on the screen.
        std::unique_ptr<QTextDocument> paper(frm.WB->document()->clone());
        paper->documentLayout()->setPaintDevice(&printer);
        paper->setPageSize(printer.pageRect(QPrinter::DevicePixel).size());
        // Called for its effect and not its result: it completes the layout, without which
        // CellTextRect would find no lines.
        paper->documentLayout()->documentSize();
        const QRectF heading = CellTextRect(paper.get(), QStringLiteral("Library"), false);
        const QRectF row = CellTextRect(paper.get(), QStringLiteral("Alpha"));
        ASSERT_FALSE(heading.isNull());
        EXPECT_GT(heading.height(), row.height()) << heading.height() << " " << row.height();
    }

    frm.SaveFileName = [&](QWidget*) { return Path("copy.html"); };
    // Saving must replace a file that is already there, which QFile::copy on its own refuses to
    // do.
    WriteFileBytes(Path("copy.html"), "older copy");
    frm.Button4->click();
    EXPECT_EQ(ReadFileBytes(Path("copy.html")), ReadFileBytes(PageFile()));
    frm.SaveFileName = [&](QWidget*) { return Path("no/such/folder/copy.html"); };
    frm.Button4->click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Unable to save file."));
}

// The print window opens on the main window, also when no window is active
// as the progress window closes.
TEST_F(PrintTest, ThePrintWindowIsCentredOnTheMainWindow)
{
    TLibraryFrm* w = Open();
    w->setGeometry(60, 30, 700, 560);
    const qint32 lib = LibraryOf({{"/music/1.mp3", "Alpha", "One", "", "", "", "", "", 0}});
    for (int i = 0; i < w->LibraryList().size(); ++i)
        if (w->LibraryList()[i].Id == lib)
            w->OpenLibraryClick(i);
    WriteTemplate(kTemplate);
    // Drops the fixture's callback, so that this test gets the real print window.
    SetPrintFormShower(nullptr);
    QRect shown;
    QWidget* parent = nullptr;
    // Print1Click does not return while the modal window is open, so the window has to be examined
    // and closed from its event loop. That is why the timer starts before the click.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // While the progress window is the modal one the cast gives null, and the timer simply
        // tries again.
        if (auto* f = qobject_cast<TPrintFrm*>(QApplication::activeModalWidget())) {
            poll.stop();
            // Read before reject(), as the window may be gone once the command goes on.
            shown = f->frameGeometry();
            parent = f->parentWidget();
            f->reject();
        }
    });
    poll.start();
    w->Print1Click();
    EXPECT_EQ(parent, w);
    ASSERT_FALSE(shown.isNull());
    // The length is the sum of both offsets: 2 pixels across and 2 down still pass, 3 and 2 do
    // not.
    EXPECT_LE((shown.center() - w->frameGeometry().center()).manhattanLength(), 4)
        << shown.center().x() << "," << shown.center().y();
}

} // namespace
