// Export and print from the main window: the grid's selection in grid order
// with its records read and kept, the commands' boxes, the filtered
// printout and the print window.

#include "librova/forms/lv_gridexport.h"

#include "tests/librova/core/lv_exportfixture.h"
#include "tests/librova/lv_windowfixture.h"
#include "tests/support/sv_accessibilitywalk.h"

#include "Common/com_paths.h"
#include "librova/core/lv_settings.h"
#include "librova/forms/frm_print.h"
#include "librova/forms/lv_loading.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QPrintPreviewDialog>
#include <QPrinter>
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

class GridExportTest : public LibraryWindowTest {
protected:
    void SetUp() override
    {
        LibraryWindowTest::SetUp();
        QLocale::setDefault(QLocale::c());
        SetPrintFormShower([this](const QString& url) { Urls << url; });
    }
    void TearDown() override
    {
        SetPrintFormShower(nullptr);
        SetLibraryRecordReader(nullptr);
        LibraryWindowTest::TearDown();
    }

    // The library in the window's menus, and opened there.
    qint32 OpenExportLibrary(const QList<lvtest::TExportTrack>& tracks)
    {
        const qint32 lib = lvtest::ExportLibraryOf(tracks);
        Frm->BuildLibraryMenus();
        for (int i = 0; i < Frm->LibraryList().size(); ++i)
            if (Frm->LibraryList()[i].Id == lib)
                Frm->OpenLibraryClick(i);
        return lib;
    }

    void WriteTemplate(const QByteArray& text)
    {
        WriteFileBytes(UsrDir + QStringLiteral("Templates/PrintLibrova.htm"), text);
    }
    QString PageFile() const { return UsrDir + QStringLiteral("Temp/Library.htm"); }
    QString Out(const char* name) const { return Path(QLatin1String(name)); }

    QStringList Urls;
};

// Where the text of the block (a table cell's, unless inTable is false)
// whose whole text is text (blanks around it aside) lies in the laid-out document; null when there
// is none.
QRectF CellTextRect(QTextDocument* doc, const QString& text, bool inTable = true)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text().trimmed() != text || bool(QTextCursor(b).currentTable()) != inTable || !b.layout() ||
            b.layout()->lineCount() == 0)
            continue;
        const QRectF block = doc->documentLayout()->blockBoundingRect(b);
        // Right-aligned text starts where the cursor before it stands.
        const QTextLine line = b.layout()->lineAt(0);
        const qreal left = line.cursorToX(0);
        return QRectF(block.left() + left, block.top(), line.cursorToX(int(text.size())) - left, line.height());
    }
    return QRectF();
}

TEST_F(GridExportTest, SelectedRowsGoInGridOrderAndReadTheirRecordsWhichStay)
{
    TLibraryFrm* w = Open();
    OpenExportLibrary(lvtest::GoldenTracks());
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
    ASSERT_EQ(RowFiles().size(), 3);
    SelectRows({2, 0});
    w->Dialogs().SaveFileName = [&](QWidget*, const QString&, const QString&) { return Out("sel.csv"); };

    w->Saveselectedasplaylist1Click();
    const QByteArray header = "\xEF\xBB\xBF" + CsvHeaderLine().toUtf8();
    EXPECT_EQ(ReadFileBytes(Out("sel.csv")),
              header +
                  "\r\nGrid,\"Row Hello World\",,,,,\"/music/Hello World.mp3\",00:59,320,,0,,0,,0,,,-6.5,"
                  "Various,Bach,\"(c) 2001\",7"
                  "\r\nGrid,\"Row long, one\",,,,,\"/music/long, one.flac\",00:59,320,,0,,0,,0,,,-6.5,"
                  "Various,Bach,\"(c) 2001\",7");
    // The records stay with their rows; the row not exported was not read.
    EXPECT_NE(Grid()->Model()->Node(0)->Entry, nullptr);
    EXPECT_EQ(Grid()->Model()->Node(1)->Entry, nullptr);

    // M3U needs no records.
    SelectRows({1});
    QString error;
    ASSERT_TRUE(SaveAsPlaylist(Grid(), -1, Out("sel.m3u8"), true, error));
    EXPECT_EQ(ReadFileBytes(Out("sel.m3u8")), QByteArray("\xEF\xBB\xBF#EXTM3U\r\n/music/x.mp3"));
    EXPECT_EQ(Grid()->Model()->Node(1)->Entry, nullptr);

    // Nothing selected: the header alone.
    SelectRows({});
    w->Saveselectedasplaylist1Click();
    EXPECT_EQ(ReadFileBytes(Out("sel.csv")), header);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

TEST_F(GridExportTest, AFailedExportIsShownAndLeavesTheOldFile)
{
    TLibraryFrm* w = Open();
    WriteFileBytes(Out("old.csv"), "the previous export");
    // With no library open the export is one the database cannot read.
    w->Dialogs().SaveFileName = [&](QWidget*, const QString& filter, const QString& ext) {
        EXPECT_EQ(filter, QStringLiteral("M3U Playlist (UTF-8)|*.m3u8|CSV|*.csv"));
        EXPECT_EQ(ext, QStringLiteral("m3u8"));
        return Out("old.csv");
    };
    w->Saveasplaylist1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Save operation failed: The library could not be read from the "
                                                 "track database [EDatabaseError]"));
    EXPECT_EQ(ReadFileBytes(Out("old.csv")), QByteArray("the previous export"));
}

TEST_F(GridExportTest, PrintCommandPassesTheShownRowsOnlyWhenFiltered)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenExportLibrary({
        {"/music/1.mp3", "Alpha", "One", "", "", "", "", "", 0},
        {"/music/2.mp3", "Beta", "Two", "", "", "", "", "", 0},
    });
    WriteTemplate(lvtest::kPrintTemplate);
    w->Print1Click();
    ASSERT_EQ(Urls.size(), 1);
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(PageFile())).contains(QStringLiteral("Beta")));

    Grid()->FilterPanel()->edArtist->setText(QStringLiteral("Alph"));
    ASSERT_TRUE(svtest::PumpEventsUntil([this] { return !Grid()->FilterLoadPending(); }, 10000));
    ASSERT_EQ(RowFiles(), QStringList{QStringLiteral("/music/1.mp3")});
    w->Print1Click();
    ASSERT_EQ(Urls.size(), 2);
    const QString page = QString::fromUtf8(ReadFileBytes(PageFile()));
    EXPECT_TRUE(page.contains(QStringLiteral("Alpha")));
    EXPECT_FALSE(page.contains(QStringLiteral("Beta")));
    ExpectWindowBack();
    EXPECT_TRUE(Sink.Boxes.isEmpty());

    // PrintLibrary makes the page and hands it to the print window; after a
    // failure no window opens.
    PrintLibrary(lib, nullptr);
    ASSERT_EQ(Urls.size(), 3);
    EXPECT_EQ(Urls[2], QUrl::fromLocalFile(PageFile()).toString());
    PrintLibrary(4711, nullptr);
    EXPECT_EQ(Urls.size(), 3);
    EXPECT_EQ(Sink.Boxes.size(), 1);
}

TEST_F(GridExportTest, ShippedTemplateMakesAPageAndThePrintWindowShowsAndSavesIt)
{
    Open();
    const qint32 lib =
        lvtest::ExportLibraryOf({{"/music/1.mp3", "Alpha", "<script>x</script>", "", "", "", "", "", 61000}});
    WriteTemplate(ReadFileBytes(QStringLiteral(SONVERO_STAGE_DIR "/Templates/PrintLibrova.htm")));
    const QString url = MakePrintPage(lib, nullptr);
    ASSERT_FALSE(url.isEmpty());

    TPrintFrm frm;
    frm.FN = url;
    frm.show();
    const QString shown = frm.WB->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<script>x</script>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("01:01")));
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Print"));

    // The number and the artist are apart, on the screen and on paper (the
    // text engine takes cell padding in pixels only).
    const QRectF number = CellTextRect(frm.WB->document(), QStringLiteral("1"));
    const QRectF artist = CellTextRect(frm.WB->document(), QStringLiteral("Alpha"));
    ASSERT_FALSE(number.isNull());
    ASSERT_FALSE(artist.isNull());
    EXPECT_GE(artist.left() - number.right(), 6.0) << number.right() << " " << artist.left();

    // Laid out for a printer, as printing does, the heading is still a
    // heading: larger than the rows, not a speck.
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(Path("print.pdf"));
        std::unique_ptr<QTextDocument> paper(frm.WB->document()->clone());
        paper->documentLayout()->setPaintDevice(&printer);
        paper->setPageSize(printer.pageRect(QPrinter::DevicePixel).size());
        paper->documentLayout()->documentSize();
        const QRectF heading = CellTextRect(paper.get(), QStringLiteral("Library"), false);
        const QRectF row = CellTextRect(paper.get(), QStringLiteral("Alpha"));
        ASSERT_FALSE(heading.isNull());
        EXPECT_GT(heading.height(), row.height()) << heading.height() << " " << row.height();
    }

    frm.SaveFileName = [&](QWidget*) { return Path("copy.html"); };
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
TEST_F(GridExportTest, ThePrintWindowIsCentredOnTheMainWindow)
{
    TLibraryFrm* w = Open();
    w->setGeometry(60, 30, 700, 560);
    OpenExportLibrary({{"/music/1.mp3", "Alpha", "One", "", "", "", "", "", 0}});
    WriteTemplate(lvtest::kPrintTemplate);
    SetPrintFormShower(nullptr);
    QRect shown;
    QWidget* parent = nullptr;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* f = qobject_cast<TPrintFrm*>(QApplication::activeModalWidget())) {
            poll.stop();
            shown = f->frameGeometry();
            parent = f->parentWidget();
            f->reject();
        }
    });
    poll.start();
    w->Print1Click();
    EXPECT_EQ(parent, w);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE((shown.center() - w->frameGeometry().center()).manhattanLength(), 4)
        << shown.center().x() << "," << shown.center().y();
}

// Without a window manager the print window has no frame to close it by:
// a Close button of its own, and Escape reaches it since it takes the
// keyboard. Its preview names each of its controls.
TEST_F(GridExportTest, ThePrintWindowClosesOnItsOwnAndItsPreviewIsSpoken)
{
    TLibraryFrm* w = Open();
    OpenExportLibrary({{"/music/1.mp3", "Alpha", "One", "", "", "", "", "", 0}});
    WriteTemplate(lvtest::kPrintTemplate);
    SetPrintFormShower(nullptr);
    struct TCase {
        const char* How;
        bool Escape;
    };
    for (const TCase& c : {TCase{"Close button", false}, TCase{"Escape", true}}) {
        SCOPED_TRACE(c.How);
        bool seen = false;
        QStringList previewFaults{QStringLiteral("not walked")};
        QTimer poll;
        poll.setInterval(10);
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* f = qobject_cast<TPrintFrm*>(QApplication::activeModalWidget());
            if (!f)
                return;
            // The window takes the keyboard as it comes up.
            QWidget* focus = QApplication::focusWidget();
            if (c.Escape && !(focus && focus->window() == f) && ++tries < 500)
                return;
            poll.stop();
            seen = true;
            if (!c.Escape) {
                previewFaults = svtest::ModalSpokenNameFaults<QPrintPreviewDialog>([f] { f->Button2->click(); });
                QPushButton* close = nullptr;
                for (QPushButton* b : f->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("Close"))
                        close = b;
                EXPECT_EQ(svtest::SpokenNameFaults(f), QStringList());
                if (close)
                    close->click();
                else
                    ADD_FAILURE() << "no Close button";
            } else {
                EXPECT_TRUE(focus && focus->window() == f) << "the window does not take the keyboard";
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(focus ? focus : static_cast<QWidget*>(f), &esc);
                previewFaults.clear();
            }
            if (f->isVisible()) {
                ADD_FAILURE() << "still open";
                f->reject();
            }
        });
        poll.start();
        w->Print1Click();
        EXPECT_TRUE(seen);
        EXPECT_EQ(previewFaults, QStringList());
    }
}

} // namespace
