#include "librova/forms/lv_grid.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Utils/nv_utils.h"
#include "tests/librova/lv_gridfixture.h"
#include "tests/support/sv_oddfiles.h"
#include "tests/support/sv_stuckshare.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleOptionViewItem>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

using lvtest::GridFixture;
using lvtest::TRow;

namespace {

const QString kNoLength = QStringLiteral("\u2013\u2013:\u2013\u2013");

// The records a few generated rows carry and the cells they must give.
struct TCellCase {
    const char* Name;
    TRow Row;
    const char* Artist;
    const char* Title;
    const char* Duration;
    bool Grey;  // artist and title from the file name
};

const TCellCase kCellCases[] = {
    {"tagged", {"/m/x.mp3", "Alpha Band", "First Song", 185000}, "Alpha Band", "First Song", "03:05", false},
    {"no cues", {"/m/y.mp3", "A", "B", 59999, -1, -1}, "A", "B", "00:59", false},
    {"cue in and out", {"/m/z.mp3", "A", "B", 200000, 10000, 130500}, "A", "B", "02:00", false},
    {"cue in only", {"/m/w.mp3", "A", "B", 200000, 20000, -1}, "A", "B", "03:00", false},
    {"cue out zero", {"/m/v.mp3", "A", "B", 200000, -1, 0}, "A", "B", "\u2013\u2013:\u2013\u2013", false},
    {"no length", {"/m/u.mp3", "A", "B", 0}, "A", "B", "\u2013\u2013:\u2013\u2013", false},
    {"an hour", {"/m/t.mp3", "A", "B", 3723000}, "A", "B", "1:02:03", false},
    {"untagged", {"/music/Gamma Ray - Heading Out.mp3", " ", "", 61000}, "Gamma Ray", "Heading Out", "01:01", true},
    {"title only", {"/music/Delta - Ignored.mp3", "", "Only Title", 1000}, "", "Only Title", "00:01", false},
};

} // namespace

TEST_F(GridFixture, CellTextsAndGreyRuleOfGeneratedRows)
{
    std::vector<TRow> rows;
    for (const TCellCase& c : kCellCases)
        rows.push_back(c.Row);
    AddRows(rows);
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    ASSERT_EQ(m->Count(), int(std::size(kCellCases)));

    for (bool mark : {true, false}) {
        BaseIni->MarkEmptyTags = mark;
        for (int i = 0; i < m->Count(); ++i) {
            const TCellCase& c = kCellCases[i];
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(m->data(m->index(i, lcArtist)).toString(), QString::fromUtf8(c.Artist));
            EXPECT_EQ(m->data(m->index(i, lcTitle)).toString(), QString::fromUtf8(c.Title));
            EXPECT_EQ(m->data(m->index(i, lcDuration)).toString(), QString::fromUtf8(c.Duration));
            EXPECT_EQ(m->Node(i)->EmptyTags, c.Grey ? 1 : 0);
            // The record itself keeps its empty tags.
            if (c.Grey) {
                EXPECT_TRUE(m->Node(i)->Entry->Title.isEmpty());
            }
            for (int col : {int(lcArtist), int(lcTitle), int(lcAlbum)}) {
                const QVariant fg = m->data(m->index(i, col), Qt::ForegroundRole);
                const bool grey = c.Grey && mark && col != lcAlbum;
                EXPECT_EQ(fg.isValid(), grey) << col;
                if (grey) {
                    EXPECT_EQ(fg.value<QColor>(), QColor(0x80, 0x80, 0x80));
                }
            }
        }
    }
    // Each row was read once, whatever was asked of it afterwards.
    EXPECT_EQ(reads_, m->Count());
    EXPECT_EQ(m->data(m->index(2, lcPosition)).toString(), QStringLiteral("3"));
    EXPECT_EQ(m->data(m->index(2, lcFilename)).toString(), QStringLiteral("/m/z.mp3"));
    BaseIni->FilenameColumn = 1;
    EXPECT_EQ(m->data(m->index(2, lcFilename)).toString(), QStringLiteral("z.mp3 (/m/)"));
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
}

// A row whose file is there but is no regular file is grey in every column;
// a link to a real file is an ordinary row. The grey settles with the read.
TEST_F(GridFixture, RowsOfFilesThatAreNoRegularFilesAreGrey)
{
    const QString real = Path(QStringLiteral("real.mp3"));
    svtest::WriteFileBytes(real, "x");
    const std::vector<svtest::TOddFile> odd = svtest::MakeOddFiles(Path(), QStringLiteral(".mp3"));
    QStringList names;
    for (const svtest::TOddFile& o : odd)
        names << o.Path;
    names << svtest::LinkTo(real, Path(QStringLiteral("link.mp3"))) << real << Path(QStringLiteral("missing.mp3"));
    std::vector<QByteArray> utf8;
    std::vector<TRow> rows;
    for (const QString& n : names) {
        utf8.push_back(n.toUtf8());
        rows.emplace_back(utf8.back().constData(), "Artist", "Title", 1000);
    }
    AddRows(rows);
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    ASSERT_EQ(m->Count(), int(names.size()));
    for (int i = 0; i < m->Count(); ++i) {
        const bool grey = i < int(odd.size());
        SCOPED_TRACE(m->Node(i)->FN.toStdString());
        for (int col : {int(lcArtist), int(lcAlbum), int(lcDuration), int(lcFilename)}) {
            const QVariant fg = m->data(m->index(i, col), Qt::ForegroundRole);
            EXPECT_EQ(fg.isValid(), grey) << col;
            if (grey) {
                EXPECT_EQ(fg.value<QColor>(), QColor(0x80, 0x80, 0x80));
            }
        }
        EXPECT_EQ(m->data(m->index(i, lcArtist)).toString(), QStringLiteral("Artist"));
    }

    // The FIFO's name becomes a real file: the next read shows it normally.
    ASSERT_TRUE(QFile::remove(odd[0].Path));
    svtest::WriteFileBytes(odd[0].Path, "x");
    m->ClearNodeEntry(0);
    EXPECT_FALSE(m->data(m->index(0, lcTitle), Qt::ForegroundRole).isValid());
}

// The grid's own reader (tags, the additional information and the length
// measured when the store has none) on a FIFO row: the paint must not hang.
TEST_F(GridFixture, DefaultReaderDoesNotBlockOnAFifoRow)
{
    const std::vector<svtest::TOddFile> odd = svtest::MakeOddFiles(Path(), QStringLiteral(".mp3"));
    const QByteArray fifo = odd[0].Path.toUtf8();
    AddRows({TRow(fifo.constData(), "", "", 0)});
    SetLibraryRecordReader(nullptr);
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    ASSERT_EQ(m->Count(), 1);
    EXPECT_EQ(m->data(m->index(0, lcDuration)).toString(), kNoLength);
    EXPECT_TRUE(m->data(m->index(0, lcAlbum), Qt::ForegroundRole).isValid());
}

// A library on a share that does not answer: no paint waits for the share
// beyond the first row's short wait; the rows are drawn as unknown (not grey
// as files that are no regular files, their records not read) until the
// share answers, and then as they are.
TEST_F(GridFixture, RowsOnAShareThatDoesNotAnswerAreDrawnAsUnknownUntilItAnswers)
{
    static svtest::TStuckShare share;
    share.Reset();
    const QString folder = Path(QStringLiteral("share/"));
    QDir().mkpath(folder);
    const QString real = folder + QStringLiteral("real.mp3");
    svtest::WriteFileBytes(real, "x");
    const std::vector<svtest::TOddFile> odd = svtest::MakeOddFiles(folder, QStringLiteral(".mp3"));
    SetLibraryFileProbe([folder](const QString& FN) {
        if (FN.startsWith(folder))
            share.Enter();
        return ProbeLibraryFile(FN);
    });
    const QByteArray realName = real.toUtf8();
    const QByteArray oddName = odd[0].Path.toUtf8();
    AddRows({TRow(realName.constData(), "Artist", "Title", 1000), TRow(oddName.constData(), "Artist", "Title", 1000)});
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    ASSERT_EQ(m->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(m->data(m->index(i, lcArtist), Qt::ForegroundRole).isValid());
        EXPECT_EQ(m->data(m->index(i, lcArtist)).toString(), QString());
        EXPECT_EQ(m->data(m->index(i, lcFilename)).toString(), m->Node(i)->FN);
        EXPECT_TRUE(m->Node(i)->FileUnknown);
    }
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(share.Entered(), 1) << "the second row waits behind the first";

    share.Release();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !m->Node(0)->FileUnknown && !m->Node(1)->FileUnknown; }, 20000));
    EXPECT_EQ(m->data(m->index(0, lcArtist)).toString(), QStringLiteral("Artist"));
    EXPECT_FALSE(m->data(m->index(0, lcArtist), Qt::ForegroundRole).isValid());
    EXPECT_EQ(m->data(m->index(1, lcArtist)).toString(), QStringLiteral("Artist"));
    EXPECT_TRUE(m->data(m->index(1, lcArtist), Qt::ForegroundRole).isValid()) << "no regular file: grey";
    EXPECT_EQ(reads_, 2);
    SetLibraryFileProbe(nullptr);
}

TEST_F(GridFixture, ColumnRulesOfTheRecord)
{
    AddRows({{"/m/a.mp3", "A", "T", 200000, 5000, 180000}});
    TPlaylistEntry& T = records_[1];
    T.Level = -3.04;
    T.Rating = 0;
    T.VoiceIns = 0;
    T.Intro = 15000;
    T.Outro = 190000;
    T.HookIn = 61000;
    T.MixPoint = 1234;
    T.CueOut = 180000;
    T.Lyrics = QStringLiteral("la la");
    T.PlayCount = 7;
    T.SVField[2] = QStringLiteral("third");
    T.DisableSong = true;
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    auto cell = [&](int col) { return m->data(m->index(0, col)).toString(); };
    EXPECT_EQ(cell(lcLevel), QStringLiteral("-3.0 dB"));
    EXPECT_EQ(cell(lcRating), QString());
    EXPECT_EQ(cell(lcVoiceover), QStringLiteral("\u25CF"));
    EXPECT_EQ(cell(lcDisabled), QStringLiteral("\u25CF"));
    EXPECT_EQ(cell(lcIntro), QStringLiteral("00:10"));  // 15 s less the cue in
    EXPECT_EQ(cell(lcOutro), QStringLiteral("02:50"));  // 190 s less the 20 s cut at the end
    EXPECT_EQ(cell(lcHookIn), QStringLiteral("01:01"));
    EXPECT_EQ(cell(lcHookOut), QString());
    EXPECT_EQ(cell(lcMix), QStringLiteral("1.23"));
    EXPECT_EQ(cell(lcCueIn), QStringLiteral("5.00"));
    EXPECT_EQ(cell(lcCueOut), QStringLiteral("180.00"));
    EXPECT_EQ(cell(lcLyrics), QStringLiteral("\u2714"));
    EXPECT_EQ(cell(lcPlaycount), QStringLiteral("7"));
    EXPECT_EQ(cell(lcUserField3), QStringLiteral("third"));
    EXPECT_EQ(cell(lcPrelisten), QString());

    // Disabled rows are grey, lighter on a light grid and darker on a dark one.
    EXPECT_TRUE(m->data(m->index(0, lcArtist), LibraryDisabledRole).toBool());
    m->SetListColor(clWhite);
    EXPECT_EQ(m->data(m->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(0xDC, 0xDC, 0xDC));
    m->SetListColor(clBlack);
    EXPECT_EQ(m->data(m->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(0x5A, 0x5A, 0x5A));

    // After ClearNodeEntry the next use reads the record again.
    T.Level = 0;
    m->ClearNodeEntry(0);
    EXPECT_EQ(cell(lcLevel), QString());
    EXPECT_EQ(reads_, 2);
}

TEST_F(GridFixture, DragCarriesSelectedFilesAsUrlsAndNothingWithoutSelection)
{
    AddRows({{"/m/one.mp3", "A", "1", 1000}, {"/m/two words.mp3", "B", "2", 1000}, {"/m/three.mp3", "C", "3", 1000}});
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    std::unique_ptr<QMimeData> mime(m->mimeData({m->index(2, 0), m->index(1, 3), m->index(1, 0)}));
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/m/two words.mp3")),
                                         QUrl::fromLocalFile(QStringLiteral("/m/three.mp3"))}));
    EXPECT_EQ(m->supportedDragActions(), Qt::CopyAction);
    EXPECT_EQ(m->mimeData({}), nullptr);
    // The record is not needed for a drag.
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(Grid().SelectedTracks().size(), 0);
    Grid().SelectRow(1);
    ASSERT_EQ(Grid().SelectedTracks().size(), 1);
    EXPECT_EQ(Grid().SelectedTracks()[0].FN, QStringLiteral("/m/two words.mp3"));
}

TEST_F(GridFixture, GesturesKeysAndPrelistenEnumeration)
{
    AddRows({{"/m/a.mp3", "A", "1", 1000}, {"/m/b.mp3", "B", "2", 1000}});
    OpenLibrary();
    TLibraryGrid& g = Grid();
    lvtest::TSpy<int> prelisten(&g, &TLibraryGrid::PrelistenRequested);
    lvtest::TSpy<> del(&g, &TLibraryGrid::DeleteRequested);

    auto key = [&](int k, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(g.View(), &e);
    };
    key(Qt::Key_Return, Qt::NoModifier);  // no focused row yet
    EXPECT_EQ(prelisten.count(), 0);
    ASSERT_TRUE(g.SelectRow(1));
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_EQ(prelisten.count(), 1);
    EXPECT_EQ(std::get<0>(prelisten.Calls[0]), 1);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(prelisten.count(), 1);
    EXPECT_EQ(del.count(), 0);
    key(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(del.count(), 1);

    EXPECT_EQ(g.PrelistenGetInitialIndex(), 1);
    int idx = 5;
    EXPECT_EQ(g.PrelistenGetNextTrack(idx), QString());
    EXPECT_EQ(g.SelectedRows(), QList<int>{1});
    idx = 0;
    EXPECT_EQ(g.PrelistenGetNextTrack(idx), QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(g.SelectedRows(), QList<int>{0});
    EXPECT_EQ(g.FocusedRow(), 0);

    g.SelectAll();
    EXPECT_EQ(g.SelectedRows(), (QList<int>{0, 1}));
    g.SelectRow(0);
    g.InvertSelection();
    EXPECT_EQ(g.SelectedRows(), QList<int>{1});
}

TEST_F(GridFixture, LyricsWindowShowsTheFocusedRowsLyrics)
{
    AddRows({{"/m/a.mp3", "A", "1", 1000}, {"/m/b.mp3", "B", "2", 1000}});
    records_[1].Lyrics = QStringLiteral("line one\r\nline two\rline three");
    OpenLibrary();
    TLibraryGrid& g = Grid();
    lvtest::TSpy<TLyricsFrm*> shown(&g, &TLibraryGrid::LyricsShown);
    g.SelectRow(0);
    g.ShowFocusedLyrics();  // the record was never read: nothing
    EXPECT_EQ(shown.count(), 0);
    g.Model()->EnsureEntry(0);
    g.ShowFocusedLyrics();
    ASSERT_EQ(shown.count(), 1);
    auto* frm = std::get<0>(shown.Calls[0]);
    ASSERT_TRUE(frm);
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Lyrics"));
    EXPECT_TRUE(frm->mLyrics->isReadOnly());
    EXPECT_EQ(frm->mLyrics->toPlainText(), QStringLiteral("line one\nline two\nline three"));
    // Every call opens another window.
    g.ShowFocusedLyrics();
    ASSERT_EQ(shown.count(), 2);
    EXPECT_NE(std::get<0>(shown.Calls[1]), frm);
    g.SelectRow(1);
    g.Model()->EnsureEntry(1);
    g.ShowFocusedLyrics();  // no lyrics
    EXPECT_EQ(shown.count(), 2);
    std::get<0>(shown.Calls[1])->close();
    frm->close();
    svtest::PumpEventsUntil([] { return false; }, 50);
}

TEST_F(GridFixture, HintsOfPlayHistoryAndTags)
{
    AddRows({{"/m/a.mp3", "A", "1", 1000}});
    records_[1].LastPlayedHistory = QStringLiteral("  bad line\n");
    records_[1].TagsList = QStringLiteral("Rock\tSlow");
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    // Column 9 needs a read record.
    EXPECT_FALSE(m->data(m->index(0, lcLastPlayed), Qt::ToolTipRole).isValid());
    m->EnsureEntry(0);
    EXPECT_EQ(m->data(m->index(0, lcLastPlayed), Qt::ToolTipRole).toString(),
              QStringLiteral("Played at:\r\nbad line"));
    EXPECT_EQ(m->data(m->index(0, lcTags), Qt::ToolTipRole).toString(), QStringLiteral("Rock  Slow"));

    // Other cells hint only when cut.
    TLibraryTreeView* v = Grid().View();
    EXPECT_EQ(v->HintText(m->index(0, lcLastPlayed)), QStringLiteral("Played at:\nbad line"));
    EXPECT_EQ(v->HintText(m->index(0, lcArtist)), QString());
    records_[1].Artist = QString(80, u'W');
    m->ClearNodeEntry(0);
    EXPECT_EQ(v->HintText(m->index(0, lcArtist)), QString(80, u'W'));
    EXPECT_EQ(v->HintText(QModelIndex()), QString());
}

namespace {

// Records the longest text the view hands its style to lay out and draw in
// a cell.
class TCellTextSpy : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                Longest = std::max(Longest, item->text.size());
                ++Cells;
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable qsizetype Longest = 0;
    mutable int Cells = 0;
};

} // namespace

// Texts of a megabyte cost a paint no more than short ones: the view is
// handed only the start of each (laying out a text costs its whole length),
// for the cells, the hints and the file-name rule alike, and the record is
// still read once.
TEST_F(GridFixture, RowsOfVeryLongTextsHandTheViewOnlyTheirStart)
{
    const QString body(1 << 20, u'x');
    TRow tagged("/m/a.mp3", "", "", 1000);
    tagged.Artist = u"Artist "_qs + body;
    tagged.Title = u"Title "_qs + body;
    tagged.Tags = u"Rock\t"_qs + body;
    TRow untagged("", "", "", 1000);
    untagged.FN = u"/m/Band "_qs + body + u" - Song.mp3"_qs;
    AddRows({tagged, untagged});
    records_[1].Comment = u"Comment "_qs + body;
    TLibraryGrid& g = Grid();
    TLibraryModel* m = g.Model();
    TCellTextSpy spy;
    g.View()->setStyle(&spy);
    g.show();
    OpenLibrary();
    g.grab();
    EXPECT_GT(spy.Cells, 4);
    EXPECT_LE(spy.Longest, kDisplayChars + 1);

    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < LibraryColumnCount; ++col) {
            const QString shown = m->data(m->index(row, col)).toString();
            EXPECT_LE(shown.size(), kDisplayChars + 1) << row << " " << col;
            // Each TAB of the tags shows as two blanks in the hint.
            EXPECT_LE(m->data(m->index(row, col), Qt::ToolTipRole).toString().size(), 2 * (kDisplayChars + 1));
        }
    const QString title = m->data(m->index(0, lcTitle)).toString();
    EXPECT_TRUE(title.startsWith(u"Title xxx"_qs) && title.endsWith(QChar(0x2026)));
    // The whole text stays the cell's, the rule taken from the file name
    // included.
    EXPECT_EQ(m->CellText(0, lcTitle), tagged.Title);
    EXPECT_EQ(m->CellText(1, lcArtist), u"Band "_qs + body);
    EXPECT_EQ(m->CellText(1, lcTitle), u"Song"_qs);
    // Such a cell is cut in any column, so it has a hint: its start.
    const QString hint = g.View()->HintText(m->index(0, lcTitle));
    EXPECT_EQ(hint, title);
    EXPECT_EQ(g.View()->HintText(m->index(1, lcFilename)).size(), kDisplayChars + 1);
    EXPECT_EQ(reads_, 2);
    g.View()->setStyle(nullptr);
}

// The file type is looked up in what the cells show of the artist and the
// title, so rows of texts of a megabyte cost each sort or filter what short
// ones do: an identifier in the shown start is found, one further on is not.
TEST_F(GridFixture, FileTypeIsLookedUpInTheShownStartOfArtistAndTitle)
{
    TProfileStd profile;
    profile.FileTypes->Clear();
    profile.FileTypes->Add()->Name = QStringLiteral("Reserve");
    profile.FileTypes->Add()->Name = QStringLiteral("General");
    TPlFileType* jingle = profile.FileTypes->Add();
    jingle->Name = QStringLiteral("Jingle");
    jingle->Id = QStringLiteral("jingle");
    TProfileStd* savedProfile = Profile;
    Profile = &profile;

    const QString body(1 << 20, u'x');
    const struct {
        QString Artist, Title;
        bool Jingle;
    } cases[] = {
        {body, u"Jingle "_qs + body, true},          // the title's start follows the artist's
        {u"Band"_qs, body + u" jingle"_qs, false},   // beyond the title's start
        {body + u"jingle"_qs, u"Song"_qs, false},    // beyond the artist's start
        {u"Station"_qs, u"JINGLE"_qs, true},
    };
    std::vector<TRow> rows;
    for (const auto& c : cases) {
        rows.emplace_back("", "", "", 1000);
        rows.back().FN = QStringLiteral("/m/%1.mp3").arg(rows.size());
        rows.back().Artist = c.Artist;
        rows.back().Title = c.Title;
    }
    AddRows(rows);
    OpenLibrary();
    TLibraryModel* m = Grid().Model();
    for (int i = 0; i < m->Count(); ++i) {
        EXPECT_EQ(m->CellText(i, lcFileType), cases[i].Jingle ? QStringLiteral("Jingle") : QString()) << i;
        EXPECT_LE(FileTypeLookupText(*m->EnsureEntry(i)).size(), 2 * kDisplayChars) << i;
    }
    Profile = savedProfile;
}

// The speed rule: a library of 100,000 tracks reads only the records of the
// rows on screen, the row cut off at the bottom edge included (the ceiling
// below). No margin: the row height comes from the delegate without a read,
// and nothing else asks the model for a row's data.
TEST_F(GridFixture, HundredThousandRowsReadOnlyTheRowsShown)
{
    constexpr int kRows = 100000;
    AddBareMembers(kRows);
    TLibraryGrid& g = Grid();
    g.show();
    OpenLibrary();
    ASSERT_EQ(g.Model()->Count(), kRows);
    EXPECT_EQ(g.TotalTracks(), kRows);
    EXPECT_TRUE(g.StatusText().startsWith(QStringLiteral("Tracks: 100000 ")));

    const QImage shot = g.grab().toImage();
    svtest::PumpEventsUntil([] { return false; }, 100);
    const int rowHeight = g.View()->visualRect(g.Model()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    const int shown = int(std::ceil(double(g.View()->viewport()->height()) / rowHeight));
    EXPECT_GT(reads_, 0);
    EXPECT_LE(reads_, shown) << "shown " << shown;
    EXPECT_EQ(g.Model()->ReadCount(), reads_);

    // Scrolling to the middle reads about one more screen, not the rows in
    // between.
    const int before = reads_;
    g.View()->verticalScrollBar()->setValue(kRows / 2);
    g.grab();
    EXPECT_GT(reads_, before);
    EXPECT_LE(reads_ - before, shown);
    EXPECT_EQ(g.Model()->Node(kRows - 1)->Entry, nullptr);

    // Typing a letter starts no incremental search, which would read the
    // record of every row on its way to a match.
    const int beforeKey = reads_;
    g.View()->setFocus();
    for (const char* text : {"m", "z"}) {
        QKeyEvent key(QEvent::KeyPress, QChar::fromLatin1(text[0]).toUpper().unicode(), Qt::NoModifier,
                      QString::fromLatin1(text));
        QApplication::sendEvent(g.View(), &key);
    }
    EXPECT_EQ(reads_, beforeKey);

    // Select all: the totals use what was read and say that rows are missing.
    g.SelectAll();
    g.UpdateSelectionTotals();
    EXPECT_TRUE(g.SelectedTotals().endsWith(QStringLiteral("+"))) << g.SelectedTotals().toStdString();
    EXPECT_LE(reads_ - before, shown);

    if (const QByteArray dir = qgetenv("SONVERO_SHOT_DIR"); !dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("lv_grid_100k.png")));
}

TEST_F(GridFixture, RightClickMenusAltClickAndRowHeight)
{
    AddRows({{"/m/a.mp3", "A", "1", 1000}, {"/m/b.mp3", "B", "2", 1000}});
    TLibraryGrid& g = Grid();
    QMenu headerMenu, rowMenu;
    headerMenu.addAction(QStringLiteral("Columns"));
    rowMenu.addAction(QStringLiteral("Row"));
    g.SetMenus(&headerMenu, &rowMenu);
    g.show();
    OpenLibrary();
    QWidget* vp = g.View()->viewport();
    const QPoint onRow = g.View()->visualRect(g.Model()->index(0, 0)).center();
    const QPoint below(onRow.x(), vp->height() - 5);

    struct TCase {
        const char* Name;
        QPoint Pos;
        Qt::KeyboardModifiers Mods;
        QMenu* Expected;
    };
    const TCase cases[] = {
        {"on a row", onRow, Qt::NoModifier, &rowMenu},
        {"on a row with Shift", onRow, Qt::ShiftModifier, &headerMenu},
        {"below the rows", below, Qt::NoModifier, &headerMenu},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QContextMenuEvent e(QContextMenuEvent::Mouse, c.Pos, vp->mapToGlobal(c.Pos), c.Mods);
        QApplication::sendEvent(vp, &e);
        EXPECT_TRUE(c.Expected->isVisible());
        EXPECT_FALSE((c.Expected == &rowMenu ? headerMenu : rowMenu).isVisible());
        headerMenu.hide();
        rowMenu.hide();
    }

    // Alt with the left button released over the grid pre-listens the
    // focused row.
    lvtest::TSpy<int> prelisten(&g, &TLibraryGrid::PrelistenRequested);
    g.SelectRow(1);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(onRow), QPointF(vp->mapToGlobal(onRow)), Qt::LeftButton,
                   Qt::NoButton, Qt::AltModifier);
    QApplication::sendEvent(vp, &up);
    ASSERT_EQ(prelisten.count(), 1);
    EXPECT_EQ(std::get<0>(prelisten.Calls[0]), 1);

    // The row height follows the spacing setting.
    const int h0 = g.View()->visualRect(g.Model()->index(0, 0)).height();
    BaseIni->ItemSpacing = 10;
    g.LoadTracks();
    EXPECT_EQ(g.View()->visualRect(g.Model()->index(0, 0)).height(), h0 + 10);
}
