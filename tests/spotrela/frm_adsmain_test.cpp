#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_formutils.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/ad_presetmanager.h"
#include "tests/spotrela/ad_formsenv.h"

#include <QAction>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

using adformstest::AdWindowTest;
using adtest::AddAd;

namespace {

// A scan of the week measures every ad's files on a worker; under a sanitizer
// on a loaded machine that takes several seconds.
constexpr int kWeekScanLimitMs = 30000;

class AdsMainWindow : public AdWindowTest {
protected:
    // The model index of the ad node with that collection index.
    QModelIndex AdNode(int index) const
    {
        QStandardItemModel* m = Frm->ListModel();
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& p) -> QModelIndex {
            for (int r = 0; r < m->rowCount(p); ++r) {
                const QModelIndex i = m->index(r, 0, p);
                if (i.data(Qt::UserRole + 1).toInt() == index)
                    return i;
                const QModelIndex sub = find(i);
                if (sub.isValid())
                    return sub;
            }
            return {};
        };
        return find(QModelIndex());
    }

    // Selects the ads in this order (the selection order counts for drops).
    void SelectAds(const QList<int>& indexes)
    {
        QItemSelectionModel* sel = Frm->List()->selectionModel();
        sel->clearSelection();
        for (int i : indexes)
            sel->select(AdNode(i), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The top-level rows' first texts in list order.
    QStringList TopTexts() const
    {
        QStringList out;
        for (int r = 0; r < Frm->ListModel()->rowCount(); ++r)
            out << Frm->ListModel()->item(r)->text();
        return out;
    }

    QPoint CellCenter(int col, int row) const
    {
        auto* grid = Frm->findChild<TAdGrid*>(QStringLiteral("SG"));
        return grid->GridCellRect(col, row).center();
    }

    QWidget* GridViewport() const { return Frm->findChild<TAdGrid*>(QStringLiteral("SG"))->viewport(); }

    QString Wav(const QString& name, int ms)
    {
        const QString p = Path(QStringLiteral("audio/") + name);
        adformstest::WriteShortWav(p, ms);
        return p;
    }
};

TEST_F(AdsMainWindow, MouseAndSpaceMarkTheCurrentAdAndSaveAfterADelay)
{
    AddAd(*S, QStringLiteral("Jingle"), {}, {});
    Open();
    SelectAds({0});
    ASSERT_NE(Frm->CurrentAd(), nullptr);
    TAdTrackPar* ad = Frm->CurrentAd();

    QTest::mouseDClick(GridViewport(), Qt::LeftButton, {}, CellCenter(2, 1));
    EXPECT_TRUE(ad->HasMark(8, 0, 2));
    EXPECT_TRUE(Frm->SavePending());
    EXPECT_TRUE(Frm->ChangeFlag());
    EXPECT_EQ(Stored()->GetAdTracks()->GetItem(0)->GetValue()->GetMarks()->Count(), 0);
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !Frm->SavePending(); }, 10000));
    EXPECT_TRUE(Stored()->GetAdTracks()->GetItem(0)->GetValue()->HasMark(8, 0, 2));

    // A right click toggles like a double click.
    QTest::mousePress(GridViewport(), Qt::RightButton, {}, CellCenter(2, 1));
    EXPECT_FALSE(ad->HasMark(8, 0, 2));

    // Space: marks, then toggles, then marks again; a cell marked before
    // the first press stays marked.
    QTest::mousePress(GridViewport(), Qt::RightButton, {}, CellCenter(3, 1));
    Frm->SetSelection(QRect(QPoint(3, 1), QPoint(4, 2)));
    Frm->GridSpace();
    EXPECT_EQ(ad->GetMarks()->Count(), 4);
    Frm->GridSpace();
    EXPECT_EQ(ad->GetMarks()->Count(), 0);
    Frm->GridSpace();
    EXPECT_EQ(ad->GetMarks()->Count(), 4);
    EXPECT_EQ(Frm->SpaceMode(), -1);

    // A click on a time header selects that time on every day.
    Frm->GridFixedCellClick(0, 3);
    EXPECT_EQ(Frm->Selection(), QRect(QPoint(1, 3), QPoint(7, 3)));
    Frm->GridFixedCellClick(5, 0);
    EXPECT_EQ(Frm->Selection(), QRect(QPoint(5, 1), QPoint(5, 4)));
}

TEST_F(AdsMainWindow, CellTextsShowMarksAndCounts)
{
    AddAd(*S, QStringLiteral("Current"), {}, {{2, 8, 0}, {2, 8, 30}});
    AddAd(*S, QStringLiteral("Other 1"), {}, {{2, 8, 30}, {3, 9, 0}});
    AddAd(*S, QStringLiteral("Other 2"), {}, {{3, 9, 0}});
    AddAd(*S, QStringLiteral("Other 3"), {}, {{3, 9, 0}});
    S->GetAdTracks()->GetItem(0)->GetValue()->Active = false;
    Open();
    SelectAds({0});
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return Frm->CountingDone(); }, kWeekScanLimitMs));
    const struct {
        int Col, Row;
        QString Text;
        bool Bold;
    } cases[] = {
        {2, 1, QString(QChar(0x2714)), true}, // marked, the inactive ad counts 0
        {2, 2, QStringLiteral("1"), true},    // marked, one other ad counts
        {3, 3, QStringLiteral("3"), false},   // not marked, three other ads
        {4, 3, QString(), false},
    };
    for (const auto& c : cases) {
        const TCellLook l = Frm->GetCellLook(c.Col, c.Row, false);
        EXPECT_EQ(l.Text, c.Text) << c.Col << "," << c.Row;
        EXPECT_EQ(l.Bold, c.Bold) << c.Col << "," << c.Row;
    }
    SpotrelaIni->ShowAdCountInCells = false;
    EXPECT_EQ(Frm->GetCellLook(2, 2, false).Text, QString(QChar(0x2714)));
    EXPECT_EQ(Frm->GetCellLook(3, 3, false).Text, QString());
}

// An ad's first mark makes it one of the active ads: the cell counts it at
// once, and so does the block panel.
TEST_F(AdsMainWindow, AFirstMarkIsCountedAtOnce)
{
    AddAd(*S, QStringLiteral("Placed"), {}, {{1, 8, 0}});
    AddAd(*S, QStringLiteral("New"), {}, {});
    Open();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return Frm->CountingDone(); }, kWeekScanLimitMs));
    ASSERT_EQ(Frm->Cell(1, 1).TrackCount, 1);
    SelectAds({1});
    Frm->GridToggleAt(1, 1);
    EXPECT_EQ(Frm->Cell(1, 1).TrackCount, 2);
    EXPECT_EQ(Frm->GetCellLook(1, 1, false).Text, QStringLiteral("2"));
    Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
    Frm->UpdateBlockDisplay();
    EXPECT_EQ(Frm->BlockList()->topLevelItemCount(), 2);
}

TEST_F(AdsMainWindow, SortingCyclesAndKeepsGroupsAfterTheAds)
{
    AddAd(*S, QStringLiteral("b"), {}, {}, 19);
    AddAd(*S, QStringLiteral("a"), {}, {}, 89)->DisplayGroup = QStringLiteral("Zeta");
    AddAd(*S, QStringLiteral("c"), {}, {}, 49);
    AddAd(*S, QStringLiteral("d"), {}, {}, 29)->DisplayGroup = QStringLiteral("alpha");
    AddAd(*S, QStringLiteral("e"), {}, {}, 9);
    Open();
    EXPECT_EQ(TopTexts(), (QStringList{"b", "c", "e", "alpha", "Zeta"}));
    Frm->HeaderClick(3);
    EXPECT_EQ(TopTexts(), (QStringList{"e", "b", "c", "alpha", "Zeta"}));
    Frm->HeaderClick(3);
    EXPECT_TRUE(Frm->SortDescending());
    EXPECT_EQ(TopTexts(), (QStringList{"c", "b", "e", "alpha", "Zeta"}));
    Frm->HeaderClick(3);
    EXPECT_EQ(Frm->SortColumn(), -1);
    EXPECT_EQ(TopTexts(), (QStringList{"b", "c", "e", "alpha", "Zeta"}));
    Frm->HeaderClick(0);
    EXPECT_EQ(TopTexts(), (QStringList{"b", "c", "e", "alpha", "Zeta"}));
    // "#" numbers the siblings in list order.
    EXPECT_EQ(Frm->ListModel()->item(2, 7)->text(), QStringLiteral("3"));
}

TEST_F(AdsMainWindow, GroupsMatchWithoutCaseAndRememberCollapsing)
{
    AddAd(*S, QStringLiteral("free"), {}, {});
    AddAd(*S, QStringLiteral("one"), {}, {})->DisplayGroup = QStringLiteral("x");
    AddAd(*S, QStringLiteral("two"), {}, {})->DisplayGroup = QStringLiteral("X");
    Open();
    ASSERT_EQ(TopTexts(), (QStringList{"free", "x"}));
    EXPECT_EQ(Frm->ListModel()->item(1)->rowCount(), 2);
    Frm->List()->collapse(Frm->ListModel()->item(1)->index());
    EXPECT_EQ(SpotrelaIni->GetMinimizedGroups(), QStringList{"x"});
    Frm->RefreshList();
    EXPECT_FALSE(Frm->List()->isExpanded(Frm->ListModel()->item(1)->index()));
    // Moving every ad out of the group drops its name on the next rebuild.
    SelectAds({1, 2});
    Frm->SetGroup(QStringLiteral("y"));
    EXPECT_TRUE(SpotrelaIni->GetMinimizedGroups().isEmpty());
}

// Rows have room around their text; the expand arrows stand in the name
// column, so grouped ads keep their number in "#", on the first start and
// after the column layout was stored and restored.
TEST_F(AdsMainWindow, ListRowsAndTheTreeColumnStayOnEveryStart)
{
    AddAd(*S, QStringLiteral("free"), {}, {});
    AddAd(*S, QStringLiteral("grouped"), {}, {})->DisplayGroup = QStringLiteral("G");
    for (int start = 0; start < 2; ++start) {
        Open();
        TAdsListView* list = Frm->List();
        const QModelIndex group = Frm->ListModel()->item(1)->index();
        ASSERT_EQ(group.data().toString(), QStringLiteral("G"));
        const QModelIndex child = Frm->ListModel()->index(0, 0, group);
        EXPECT_GE(list->visualRect(child).height(), QFontMetrics(list->font()).height() + 8) << start;
        EXPECT_EQ(list->visualRect(child.siblingAtColumn(7)).left(), list->visualRect(group.siblingAtColumn(7)).left())
            << start;
        EXPECT_GT(list->visualRect(child).left(), list->visualRect(group).left()) << start;
        EXPECT_EQ(child.siblingAtColumn(7).data().toString(), QStringLiteral("1"));
        Frm->close();
        Frm.reset();
        S = SpotrelaIni;
        ASSERT_GT(Stored()->GetListCols()->Count(), 0);
    }
}

// The stored rectangle is the client area's, and it is restored with the same
// meaning, so the window stays where it was (the offscreen platform draws a
// frame of its own around each window).
TEST_F(AdsMainWindow, TheWindowOpensWhereItWasClosed)
{
    S->State = 0;
    S->X = 100;
    S->Y = 120;
    S->W = 780;
    S->H = 540;
    for (int start = 0; start < 2; ++start) {
        Open();
        EXPECT_EQ(Frm->geometry(), QRect(100, 120, 780, 540)) << start;
        Frm->close();
        const auto stored = Stored();
        EXPECT_EQ(QRect(stored->X, stored->Y, stored->W, stored->H), QRect(100, 120, 780, 540)) << start;
        Frm.reset();
        S = SpotrelaIni;
    }
}

TEST_F(AdsMainWindow, DragsReorderTheAdsAroundTheTarget)
{
    const struct {
        QList<int> Dragged;
        int Target;
        QStringList Order;
    } cases[] = {
        {{5, 6}, 2, {"0", "1", "6", "5", "2", "3", "4"}},
        {{1, 2}, 5, {"0", "3", "4", "5", "1", "2", "6"}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 7; ++i)
            AddAd(*S, QString::number(i), {}, {});
        Open();
        SelectAds(c.Dragged);
        Frm->ListDragDrop(AdNode(c.Target), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(AdNames(), c.Order);
        EXPECT_TRUE(Frm->ChangeFlag());
        Frm.reset();
        SpotrelaIni->GetAdTracks()->Clear();
        S = SpotrelaIni;
    }
}

TEST_F(AdsMainWindow, DraggingOntoAGroupedAdMovesIntoItsGroup)
{
    AddAd(*S, QStringLiteral("a"), {}, {});
    AddAd(*S, QStringLiteral("b"), {}, {});
    AddAd(*S, QStringLiteral("in"), {}, {})->DisplayGroup = QStringLiteral("G");
    Open();
    SelectAds({0, 1});
    Frm->ListDragDrop(AdNode(2), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(AdNames(), (QStringList{"in", "a", "b"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SpotrelaIni->GetAdTracks()->GetItem(i)->GetValue()->DisplayGroup, QStringLiteral("G"));
    EXPECT_EQ(TopTexts(), QStringList{"G"});
}

TEST_F(AdsMainWindow, SearchShowsMatchingAdsAndTheirGroupsOnly)
{
    AddAd(*S, QStringLiteral("Jingle 1"), {}, {})->DisplayGroup = QStringLiteral("Shows");
    AddAd(*S, QStringLiteral("Spot"), {}, {})->DisplayGroup = QStringLiteral("Other");
    AddAd(*S, QStringLiteral("Plain"), {}, {});
    Open();
    Frm->SearchBox()->setText(QStringLiteral("JIN"));
    auto hidden = [&](const QString& top) {
        for (int r = 0; r < Frm->ListModel()->rowCount(); ++r)
            if (Frm->ListModel()->item(r)->text() == top)
                return Frm->List()->isRowHidden(r, QModelIndex());
        return true;
    };
    EXPECT_FALSE(hidden(QStringLiteral("Shows")));
    EXPECT_TRUE(hidden(QStringLiteral("Other")));
    EXPECT_TRUE(hidden(QStringLiteral("Plain")));
    Frm->SearchBox()->clear();
    EXPECT_FALSE(hidden(QStringLiteral("Plain")));
}

TEST_F(AdsMainWindow, DroppedFoldersAudioAndPlaylistsBecomeAds)
{
    Open();
    QDir().mkpath(Path(QStringLiteral("spots/Morning")));
    const QString wav = Wav(QStringLiteral("Big Sale.wav"), 100);
    svtest::WriteFileBytes(Path(QStringLiteral("notes.txt")), "x");
    svtest::WriteFileBytes(Path(QStringLiteral("set.m3u8")), "#EXTM3U\n");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Path(QStringLiteral("spots/Morning"))),
                  QUrl::fromLocalFile(Path(QStringLiteral("notes.txt"))), QUrl::fromLocalFile(wav),
                  QUrl::fromLocalFile(Path(QStringLiteral("set.m3u8")))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: the application routes a drop only to the
    // target of a drag that the window manager reported.
    static_cast<QObject*>(Frm.get())->event(&drop);
    EXPECT_EQ(AdNames(), (QStringList{"Morning", "Big Sale", "set"}));
    EXPECT_EQ(SpotrelaIni->GetAdTracks()->GetItem(1)->GetValue()->AltTracks, QStringList{wav});
    EXPECT_TRUE(Frm->ChangeFlag());
    EXPECT_TRUE(Frm->SavePending());
}

TEST_F(AdsMainWindow, AdColoursFollowTheirState)
{
    const QString wav = Wav(QStringLiteral("a.wav"), 100);
    const qint64 today = adtest::DayNumber(QDate(2024, 3, 4));
    AddAd(*S, QStringLiteral("normal"), {wav}, {});
    AddAd(*S, QStringLiteral("folder"), {Path(QStringLiteral("audio"))}, {});
    TAdTrackPar* e = AddAd(*S, QStringLiteral("expired"), {wav}, {});
    e->IsEnd = true;
    e->End2 = today;
    e->EndH = 10;
    TAdTrackPar* l = AddAd(*S, QStringLiteral("later"), {wav}, {});
    l->IsStart = true;
    l->Start = today + 1;
    AddAd(*S, QStringLiteral("off"), {wav}, {})->Active = false;
    Open();
    // The window's creation read the ads again.
    auto ad = [](int i) { return SpotrelaIni->GetAdTracks()->GetItem(i)->GetValue(); };
    const TAdTrackPar *normal = ad(0), *folder = ad(1), *expired = ad(2), *later = ad(3), *off = ad(4);
    const TColor text = TColorFromQColor(Frm->List()->palette().color(QPalette::Text));
    // The files are looked at on a worker: unknown ones count as there.
    EXPECT_EQ(Frm->AdTextColor(folder), text);
    TAdFileFacts::Instance().WaitIdle();
    Now = adtest::At(QDate(2024, 3, 4), 10, 59, 59);
    EXPECT_EQ(Frm->AdTextColor(expired), text);
    Now = adtest::At(QDate(2024, 3, 4), 11, 0, 0);
    EXPECT_EQ(Frm->AdTextColor(expired), RGB(128, 128, 128));
    EXPECT_EQ(Frm->AdTextColor(normal), text);
    EXPECT_EQ(Frm->AdTextColor(folder), RGB(255, 0, 0));
    EXPECT_EQ(Frm->AdTextColor(later), RGB(0, 0, 255));
    EXPECT_EQ(Frm->AdTextColor(off), RGB(200, 200, 200));
}

TEST_F(AdsMainWindow, DeletingAsksAndSelectsTheNextAd)
{
    for (int i = 0; i < 9; ++i)
        AddAd(*S, QString::number(i), {}, {});
    Open();
    SelectAds({3, 7});
    Frm->DeleteSelected(); // answered No
    EXPECT_EQ(AdNames().size(), 9);
    Sink.Replies.push_back(IDYES);
    Frm->DeleteSelected();
    EXPECT_EQ(AdNames(), (QStringList{"0", "1", "2", "4", "5", "6", "8"}));
    ASSERT_NE(Frm->CurrentAd(), nullptr);
    EXPECT_EQ(Frm->CurrentAd()->DisplayName, QStringLiteral("4"));
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Delete"));
}

TEST_F(AdsMainWindow, ListMenuFollowsTheFirstSelectedNode)
{
    AddAd(*S, QStringLiteral("a"), {}, {})->DisplayGroup = QStringLiteral("G");
    AddAd(*S, QStringLiteral("b"), {}, {})->DisplayGroup = QStringLiteral("g");
    AddAd(*S, QStringLiteral("c"), {}, {});
    Open();
    auto visible = [&](const char* name) {
        for (QAction* a : Frm->ListMenu()->actions())
            if (a->objectName() == QLatin1String(name) || (a->menu() && a->menu()->objectName() == QLatin1String(name)))
                return a->isVisible();
        return false;
    };
    SelectAds({2});
    Frm->BuildListMenu();
    EXPECT_TRUE(visible("Duplicate1"));
    EXPECT_FALSE(visible("EnableAll1"));
    ASSERT_EQ(TopTexts(), (QStringList{"c", "G"}));
    Frm->List()->selectionModel()->select(Frm->ListModel()->item(1)->index(),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Frm->BuildListMenu();
    EXPECT_TRUE(visible("DisableAll1"));
    EXPECT_FALSE(visible("Setgroup1"));
    Frm->EnableGroup(false);
    EXPECT_FALSE(SpotrelaIni->GetAdTracks()->GetItem(0)->GetValue()->Active);
    EXPECT_FALSE(SpotrelaIni->GetAdTracks()->GetItem(1)->GetValue()->Active);
    EXPECT_TRUE(SpotrelaIni->GetAdTracks()->GetItem(2)->GetValue()->Active);
    EXPECT_TRUE(Frm->SavePending());
}

// ---------------------------------------------------------------------------
// The block panel and the test of all blocks

TEST_F(AdsMainWindow, PanelListsTheBlockWithBoldPairsAndTheTotal)
{
    AddAd(*S, QStringLiteral("First"), {Wav(QStringLiteral("1.wav"), 2000)}, {{1, 8, 0}}, 9, QStringLiteral("news"));
    AddAd(*S, QStringLiteral("Second"), {Wav(QStringLiteral("2.wav"), 3000)}, {{1, 8, 0}}, 19, QStringLiteral("news"));
    AddAd(*S, QStringLiteral("Third"), {Wav(QStringLiteral("3.wav"), 1000)}, {{1, 8, 0}}, 29, QStringLiteral("News"));
    AddAd(*S, QStringLiteral("Empty"), {}, {{1, 8, 0}}, 39);
    S->ResolveTypeConflicts = false;
    Open();
    Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
    Frm->UpdateBlockDisplay();
    // The lengths are measured on a worker and shown when known.
    TAdFileFacts::Instance().WaitIdle();
    QTreeWidget* blv = Frm->BlockList();
    ASSERT_EQ(blv->topLevelItemCount(), 4);
    const struct {
        const char* Name;
        const char* Duration;
        bool Bold;
    } rows[] = {{"First", "00:02", true}, {"Second", "00:03", true}, {"Third", "00:01", false},
                {"Empty", "\u2013\u2013:\u2013\u2013", false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blv->topLevelItem(i)->text(0), QString::fromUtf8(rows[i].Name));
        EXPECT_EQ(blv->topLevelItem(i)->text(1), QString::fromUtf8(rows[i].Duration));
        EXPECT_EQ(blv->topLevelItem(i)->font(0).bold(), rows[i].Bold) << i;
    }
    EXPECT_EQ(Frm->TotalLabel()->text(), QStringLiteral("Total: 00:06"));
    EXPECT_FALSE(Frm->WarningIcon()->isHidden());
    EXPECT_EQ(Frm->WarningHint(), QStringLiteral("Two or more ads in a row of the same type"));

    // A double click selects the ad of the row.
    Frm->BLVDblClick(1);
    ASSERT_NE(Frm->CurrentAd(), nullptr);
    EXPECT_EQ(Frm->CurrentAd()->DisplayName, QStringLiteral("Second"));

    // An empty block.
    Frm->SetSelection(QRect(QPoint(2, 1), QPoint(2, 1)));
    Frm->UpdateBlockDisplay();
    EXPECT_EQ(blv->topLevelItemCount(), 0);
    EXPECT_EQ(Frm->TotalLabel()->text(), QStringLiteral("Total: \u2013\u2013:\u2013\u2013"));
    EXPECT_TRUE(Frm->WarningIcon()->isHidden());

    // Another profile: nothing of this one's block stays in the panel.
    Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
    Frm->UpdateBlockDisplay();
    ASSERT_EQ(blv->topLevelItemCount(), 4);
    Inputs.push_back(QStringLiteral("other"));
    Frm->NewProfileClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return blv->topLevelItemCount() == 0; }, 5000));
    EXPECT_TRUE(Frm->WarningIcon()->isHidden());
}

TEST_F(AdsMainWindow, TestAllBlocksMarksWarningsAndReportsTheirCount)
{
    const QString w30 = Wav(QStringLiteral("30.wav"), 30500);
    const QString w31 = Wav(QStringLiteral("31.wav"), 30500);
    // Sunday 08:00: 61.0 s, over a 60 s limit. Sunday 08:30: two ads of one
    // type. Monday 08:00: three ads with tracks and one without, which does
    // not count against a limit of three. Tuesday 08:00: everything.
    AddAd(*S, QStringLiteral("a"), {w30}, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 9);
    AddAd(*S, QStringLiteral("b"), {w31}, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 19);
    AddAd(*S, QStringLiteral("c"), {w30}, {{1, 8, 30}, {2, 8, 0}, {3, 8, 0}}, 29, QStringLiteral("promo"));
    AddAd(*S, QStringLiteral("d"), {Wav(QStringLiteral("10.wav"), 10000)}, {{1, 8, 30}, {3, 8, 0}}, 39,
          QStringLiteral("promo"));
    AddAd(*S, QStringLiteral("e"), {}, {{2, 8, 0}}, 49);
    S->ResolveTypeConflicts = false;
    S->WarnBlockSec = 60;
    S->WarnAdsCnt = 3;
    Open();
    SelectAds({0});
    Frm->TestAllBlocksClick();
    EXPECT_EQ(Frm->CurrentAd(), nullptr);
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !Frm->TestRunning(); }, kWeekScanLimitMs));
    EXPECT_EQ(Frm->Cell(1, 1).Warning, awDuration);
    EXPECT_EQ(Frm->Cell(1, 2).Warning, awSameType);
    EXPECT_EQ(Frm->Cell(2, 1).Warning, awDuration);
    EXPECT_EQ(Frm->Cell(3, 1).Warning, awDuration | awCount | awSameType);
    EXPECT_EQ(Frm->Cell(4, 1).Warning, 0);
    ASSERT_FALSE(Sink.Boxes.isEmpty());
    EXPECT_EQ(Sink.Boxes.last().Text,
              QStringLiteral("4 blocks have warnings. The blocks are marked with \"!\" in the grid."));
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Test"));
    EXPECT_TRUE(Frm->GetCellLook(1, 1, false).WarningMark);
    EXPECT_EQ(Frm->CellHint(3, 1),
              QStringLiteral("Duration limit exceeded\nToo many ads\nTwo or more consecutive ads of the same type"));

    // Selecting one ad hides the marks; the hints stay.
    SelectAds({1});
    EXPECT_FALSE(Frm->GetCellLook(1, 1, false).WarningMark);
    EXPECT_EQ(Frm->CellHint(1, 1), QStringLiteral("Duration limit exceeded"));

    // 60 s is not over a 60 s limit: 60.9 s gives no warning.
    Frm.reset();
    Wav(QStringLiteral("30.wav"), 30400);
    Wav(QStringLiteral("31.wav"), 30500);
    ClearDurationMemo();
    Open();
    Frm->TestAllBlocksClick();
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !Frm->TestRunning(); }, kWeekScanLimitMs));
    EXPECT_EQ(Frm->Cell(1, 1).Warning, 0);
}

// "Test all blocks" and "Ads overview" ▸ "All" show their progress with a
// Cancel while the files are measured, and keep only what changes no ad:
// Cancel ends the run with nothing shown, and Close cancels and closes, also
// while a file hangs on a share that does not answer.
TEST_F(AdsMainWindow, ATestOrOverviewShowsProgressAndEndsOnCancelOrClose)
{
    const struct {
        bool Overview, ByClose;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Overview ? "overview" : "test") << (c.ByClose ? ", Close" : ", Cancel"));
        Frm.reset();
        S = SpotrelaIni;
        S->GetAdTracks()->Clear();
        ClearDurationMemo();
        AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 1000)}, {{1, 8, 0}});
        S->WarnBlockSec = 60;
        Open();
        bool shown = false;
        Frm->Dialogs().Overview = [&](const TBlockWeek&) { shown = true; };
        const int boxes = int(Sink.Boxes.size());
        // Code that waits for the share gets its answer only after 10 s.
        adtest::TStalledShare share(10000);
        if (c.Overview)
            Frm->OverviewAllClick();
        else
            Frm->TestAllBlocksClick();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return share.Stuck(); }, kWeekScanLimitMs));
        QCoreApplication::processEvents();
        EXPECT_TRUE(Frm->ScanPanel()->isVisible());
        EXPECT_EQ(Frm->ScanProgress()->format(), QStringLiteral("Files measured: %v of %m"));
        EXPECT_EQ(Frm->ScanProgress()->maximum(), 1);
        EXPECT_TRUE(Frm->ScanCancelButton()->isEnabled());
        EXPECT_TRUE(Frm->CloseButton()->isEnabled());
        EXPECT_FALSE(Frm->List()->isEnabled());
        EXPECT_FALSE(Frm->GridView()->isEnabled());
        if (c.ByClose) {
            EXPECT_TRUE(Frm->close());
            EXPECT_FALSE(Frm->isVisible());
        } else {
            Frm->ScanCancelButton()->click();
            EXPECT_TRUE(Frm->ScanPanel()->isHidden());
            EXPECT_TRUE(Frm->List()->isEnabled());
        }
        EXPECT_FALSE(Frm->TestRunning());
        EXPECT_FALSE(share.Answered());
        share.Release();
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown);
        EXPECT_EQ(Sink.Boxes.size(), boxes);
        EXPECT_FALSE(Frm->ShowWarnings());
    }
}

TEST_F(AdsMainWindow, PrelistenBlockTakesOneTrackOfEachAdWithTracks)
{
    const QString a = Wav(QStringLiteral("a.wav"), 100);
    AddAd(*S, QStringLiteral("a"), {a}, {{1, 8, 0}}, 9);
    AddAd(*S, QStringLiteral("none"), {}, {{1, 8, 0}}, 19);
    Open();
    QStringList played{QStringLiteral("not called")};
    Frm->Dialogs().BlockPrelisten = [&](const QStringList& files) { played = files; };
    Frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
    Frm->UpdateBlockDisplay();
    Frm->PrelistenBlockClick();
    EXPECT_EQ(played, QStringList{a});
    Frm->SetSelection(QRect(QPoint(2, 2), QPoint(2, 2)));
    Frm->UpdateBlockDisplay();
    Frm->PrelistenBlockClick();
    EXPECT_TRUE(played.isEmpty());
}

// ---------------------------------------------------------------------------
// Profiles, presets, closing

TEST_F(AdsMainWindow, ProfilesAreCreatedSwitchedAndDeleted)
{
    AddAd(*S, QStringLiteral("default ad"), {}, {});
    Open();
    Inputs.push_back(QStringLiteral("a:b"));
    Frm->NewProfileClick();
    EXPECT_EQ(CurrentProfileName(), QStringLiteral("ab"));
    EXPECT_TRUE(QFileInfo::exists(GetProfileFileName(QStringLiteral("ab"))));
    EXPECT_EQ(SpotrelaIni->WorkFolder, UsrDir + QStringLiteral("AdPlaylists/ab/"));
    EXPECT_TRUE(AdNames().isEmpty());
    EXPECT_EQ(Frm->windowTitle(), QStringLiteral("Spotrela - ab"));
    // The default profile was saved when it was left.
    EXPECT_EQ(Stored()->GetAdTracks()->Count(), 1);

    // The same name again asks before replacing; No keeps everything.
    AddAd(*SpotrelaIni, QStringLiteral("profile ad"), {}, {});
    Frm->SaveAds(true);
    Inputs.push_back(QStringLiteral("ab"));
    Frm->NewProfileClick();
    EXPECT_TRUE(Sink.Boxes.last().Text.contains(QStringLiteral("ab")));
    EXPECT_EQ(AdNames(), QStringList{"profile ad"});

    // "(Default)" and back by the load menu.
    QMenu* load = Frm->ProfilePresets()->LoadMenu();
    ASSERT_GE(load->actions().size(), 3);
    EXPECT_TRUE(load->actions()[1]->isSeparator());
    Frm->ProfilePresets()->LoadClick(load->actions()[0]);
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(AdNames(), QStringList{"default ad"});
    Frm->ProfilePresets()->LoadClick(load->actions()[2]);
    EXPECT_EQ(CurrentProfileName(), QStringLiteral("ab"));
    EXPECT_EQ(AdNames(), QStringList{"profile ad"});

    // Deleting the open profile returns to the default one, whose settings
    // are read; the deleted file stays deleted.
    QMenu* del = Frm->ProfilePresets()->DelMenu();
    Sink.Replies.push_back(IDYES);
    Frm->ProfilePresets()->DeleteClick(del->actions()[0]);
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Delete profile"));
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(AdNames(), QStringList{"default ad"});
    EXPECT_FALSE(QFileInfo::exists(GetProfileFileName(QStringLiteral("ab"))));
    Frm->close();
    EXPECT_FALSE(QFileInfo::exists(GetProfileFileName(QStringLiteral("ab"))));
}

TEST_F(AdsMainWindow, PresetMenusFindTheirFilesByTheRealName)
{
    const QString folder = Path(QStringLiteral("presets/"));
    QDir().mkpath(folder);
    QMenu load, del;
    QStringList loaded;
    TPresetManager m(folder, &load, &del, nullptr, [&](QObject*, const QString& f) { loaded << f; },
                     QStringLiteral("grid"));
    m.FIncludeDefaultPreset = true;
    m.UpdateMenus();
    ASSERT_EQ(load.actions().size(), 3);
    EXPECT_EQ(load.actions()[0]->text(), QStringLiteral("(Default)"));
    EXPECT_FALSE(load.actions()[2]->isEnabled());
    ASSERT_EQ(del.actions().size(), 1);
    EXPECT_EQ(del.actions()[0]->text(), QStringLiteral("(no presets)"));
    m.LoadClick(load.actions()[0]);
    EXPECT_EQ(loaded, QStringList{QString()});

    svtest::WriteFileBytes(folder + QStringLiteral("R&B.grid"), "x");
    m.UpdateMenus();
    ASSERT_EQ(load.actions().size(), 3);
    EXPECT_EQ(load.actions()[2]->text(), QStringLiteral("R&&B"));
    m.LoadClick(load.actions()[2]);
    EXPECT_EQ(loaded.last(), folder + QStringLiteral("R&B.grid"));
    QString deleted;
    m.FOnDeletePreset = [&](QObject*, const QString& f) { deleted = f; };
    m.DeleteClick(del.actions()[0]);
    EXPECT_EQ(deleted, folder + QStringLiteral("R&B.grid"));
    EXPECT_FALSE(QFileInfo::exists(deleted));

    // A tab in a menu text starts its shortcut column: the name is shown
    // whole, its file still found.
    svtest::WriteFileBytes(folder + QStringLiteral("Late\tnight.grid"), "x");
    m.UpdateMenus();
    ASSERT_EQ(load.actions().size(), 3);
    EXPECT_EQ(load.actions()[2]->text(), QStringLiteral("Late\\x09night"));
    m.LoadClick(load.actions()[2]);
    EXPECT_EQ(loaded.last(), folder + QStringLiteral("Late\tnight.grid"));
}

TEST_F(AdsMainWindow, GridPresetsCopyAndPasteCarryMarksOnly)
{
    AddAd(*S, QStringLiteral("src"), {}, {{1, 8, 0}, {3, 9, 30}})->Priority = 9;
    AddAd(*S, QStringLiteral("dst"), {}, {{5, 8, 30}});
    Open();
    SelectAds({0});
    Inputs.push_back(QStringLiteral("Mornings"));
    Frm->SaveGridPreset();
    const QString file = UsrDir + QStringLiteral("Presets/Spotrela/Mornings.grid");
    ASSERT_TRUE(QFileInfo::exists(file));
    Frm->CopyGrid();

    SelectAds({1});
    TAdTrackPar* dst = Frm->CurrentAd();
    Frm->PasteGrid();
    EXPECT_EQ(dst->GetMarks()->Count(), 2);
    EXPECT_TRUE(dst->HasMark(9, 30, 3));
    EXPECT_EQ(dst->Priority, 49);

    // An unreadable preset leaves the marks alone; a good one replaces them.
    svtest::WriteFileBytes(UsrDir + QStringLiteral("Presets/Spotrela/Broken.grid"), "object X\n  Marks = <");
    dst->GetMarks()->Clear();
    dst->GetMarks()->Add()->Day = 7;
    Frm->LoadGridClick(nullptr, UsrDir + QStringLiteral("Presets/Spotrela/Broken.grid"));
    EXPECT_EQ(dst->GetMarks()->Count(), 1);
    Frm->LoadGridClick(nullptr, file);
    EXPECT_EQ(dst->GetMarks()->Count(), 2);
    EXPECT_TRUE(dst->HasMark(8, 0, 1));

    // A pattern copied from another grid size is not pasted.
    SpotrelaIni->SHours = adtest::Flags(24, {8});
    Frm->BuildGrid();
    SelectAds({1});
    dst->GetMarks()->Clear();
    Frm->PasteGrid();
    EXPECT_EQ(dst->GetMarks()->Count(), 0);

    // Without a current ad a preset cannot be saved.
    Frm->List()->selectionModel()->clearSelection();
    Inputs.push_back(QStringLiteral("x"));
    Frm->SaveGridPreset();
    EXPECT_EQ(Sink.Boxes.last().Text,
              QStringLiteral("Grid can not be saved. Please select one of the files in the list."));
}

TEST_F(AdsMainWindow, ClosingWithUnexportedChangesOffersTheExport)
{
    for (int answer : {IDNO, IDYES}) {
        AddAd(*S, QStringLiteral("a"), {}, {});
        Open();
        SelectAds({0});
        Frm->GridToggleAt(1, 1);
        Sink.Replies.push_back(answer);
        Exports = 0;
        Frm->close();
        EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Export"));
        EXPECT_EQ(Exports, answer == IDYES ? 1 : 0);
        // Closing saved the marks and the placement at once.
        const auto stored = Stored();
        EXPECT_TRUE(stored->GetAdTracks()->GetItem(0)->GetValue()->HasMark(8, 0, 1));
        EXPECT_EQ(stored->State, 0);
        Frm.reset();
        SpotrelaIni->GetAdTracks()->Clear();
        S = SpotrelaIni;
    }
    // Without changes nothing is asked.
    Open();
    const int boxes = int(Sink.Boxes.size());
    Frm->close();
    EXPECT_EQ(Sink.Boxes.size(), boxes);
}

// A settings file that cannot be read never costs the ads: the damaged
// file is kept, a backup that parses is used, the defaults are never saved
// over it, and a box says what happened. One of which nothing could be kept
// is left as it is, and the box says once that the profile is not saved.
TEST_F(AdsMainWindow, ASettingsFileThatCannotBeReadIsKeptAndTheBoxSaysSo)
{
    const QString file = GetSettingsFileName();
    const QByteArray damaged("object TSpotrelaIni\n  AdTracks = <\n    item\n");
    const struct {
        const char* Name;
        bool Backup;
        bool Folder; // the file's place holds a folder: nothing can be read or copied
        QString Kept;
        QString Says;
        QStringList Ads;
    } cases[] = {
        {"damaged, good backup", true, false, file + ".damaged", "The settings of its backup", {"a"}},
        {"damaged, no backup", false, false, file + ".damaged", "Spotrela shows this profile with the default settings",
         {}},
        {"unreadable, no backup", false, true, file,
         "The settings cannot be saved to " + file + ", which could not be read", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const QString& f : {file, file + ".bak", file + ".damaged"}) {
            if (QFileInfo(f).isDir())
                QDir(f).removeRecursively();
            else
                QFile::remove(f);
        }
        TSpotrelaIni good;
        good.FirstRun = false;
        AddAd(good, QStringLiteral("a"), {}, {{1, 8, 0}});
        ASSERT_TRUE(good.Save(file));
        if (!c.Backup)
            QFile::remove(file + ".bak");
        QFile::remove(file);
        if (c.Folder)
            QDir().mkpath(file + "/inside");
        else
            svtest::WriteFileBytes(file, damaged);
        Sink.Boxes.clear();

        OpenAsStored();
        ASSERT_FALSE(Sink.Boxes.isEmpty());
        const svtest::TRecordedBox box = Sink.Boxes.first();
        EXPECT_EQ(box.Caption, QStringLiteral("Spotrela"));
        EXPECT_TRUE(box.Text.startsWith(QStringLiteral("The settings file ") + file)) << box.Text.toStdString();
        EXPECT_TRUE(box.Text.contains(c.Says)) << box.Text.toStdString();
        EXPECT_EQ(AdNames(), c.Ads);
        Frm->close();
        Frm.reset();
        EXPECT_FALSE(Sink.Saw(QStringLiteral("Error saving"))) << "said once, when it was read";

        // Closing saved what the window showed; the original bytes are kept.
        if (c.Folder)
            EXPECT_TRUE(QFileInfo(c.Kept + "/inside").isDir());
        else
            EXPECT_EQ(svtest::ReadFileBytes(c.Kept), damaged);
        EXPECT_EQ(Stored()->GetAdTracks()->Count(), c.Ads.size());
        if (c.Backup) {
            TSpotrelaIni bak;
            ASSERT_TRUE(bak.Read(file + ".bak"));
            EXPECT_EQ(bak.GetAdTracks()->Count(), 1);
        }
        SpotrelaIni->GetAdTracks()->Clear();
        S = SpotrelaIni;
    }
}

// A settings file that could not be read, with no backup, is never replaced
// by the defaults the window shows: not at closing, an export or a profile
// switch, and not by the first-start question, which is not asked. Only a
// change that the user confirms replaces it.
TEST_F(AdsMainWindow, AnUnreadSettingsFileIsReplacedOnlyByAConfirmedChange)
{
    const QString file = GetSettingsFileName();
    TSpotrelaIni good;
    good.FirstRun = false;
    for (int i = 0; i < 10; ++i)
        AddAd(good, QStringLiteral("ad %1").arg(i), {}, {{1, 8, 0}});
    ASSERT_TRUE(good.Save(file));
    const QByteArray full = svtest::ReadFileBytes(file);
    ASSERT_GT(full.size(), 300);
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"cut to 300 bytes", full.left(300)},
        {"empty", QByteArray()},
        {"random bytes", QByteArray("\x9f\x01\xfe garbage \x00\x17 more", 20)},
    };
    auto reset = [&](const QString& f, const QByteArray& bytes) {
        for (const QString& x : {f, f + ".bak", f + ".damaged"})
            QFile::remove(x);
        svtest::WriteFileBytes(f, bytes);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        reset(file, c.Bytes);
        Sink.Boxes.clear();
        OpenAsStored();
        ASSERT_FALSE(Sink.Boxes.isEmpty());
        EXPECT_TRUE(Sink.Boxes.first().Text.contains(QStringLiteral("Nothing is saved over the file")))
            << Sink.Boxes.first().Text.toStdString();
        // The first-start question would come within 100 ms.
        QTest::qWait(300);
        EXPECT_FALSE(Sink.Saw(QStringLiteral("Welcome to Spotrela")));
        Frm->ExportClick();
        EXPECT_EQ(Exports, 1);
        Frm->close();
        Frm.reset();
        EXPECT_EQ(svtest::ReadFileBytes(file), c.Bytes);
        EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
        Exports = 0;
    }

    // A change answered No leaves the file; a further close asks nothing
    // more. A change answered Yes replaces it.
    reset(file, full.left(300));
    SpotrelaIni->GetAdTracks()->Clear();
    OpenAsStored();
    AddAd(*SpotrelaIni, QStringLiteral("new"), {}, {});
    Sink.Boxes.clear();
    Frm->SaveAds(false);
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("Save them over the file?")));
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(file + ".damaged"));
    Frm->FlushSaves();
    EXPECT_EQ(svtest::ReadFileBytes(file), full.left(300));
    Frm->close();
    Frm.reset();
    EXPECT_FALSE(Sink.Saw(QStringLiteral("Error")));
    EXPECT_EQ(std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(),
                            [](const svtest::TRecordedBox& b) { return b.Text.contains("Save them over"); }),
              1);
    EXPECT_EQ(svtest::ReadFileBytes(file), full.left(300));

    SpotrelaIni->GetAdTracks()->Clear();
    OpenAsStored();
    AddAd(*SpotrelaIni, QStringLiteral("new"), {}, {});
    Sink.Replies.push_back(IDYES);
    Frm->SaveAds(false);
    Frm->FlushSaves();
    EXPECT_EQ(Stored()->GetAdTracks()->Count(), 1);
    Frm->close();
    Frm.reset();
    EXPECT_EQ(Stored()->GetAdTracks()->Count(), 1);

    // Leaving a damaged profile for another one saves nothing over it.
    const QString profile = GetProfileFileName(QStringLiteral("P"));
    QDir().mkpath(GetProfileFolder());
    reset(profile, full.left(300));
    OpenAsStored();
    Frm->OpenProfile(nullptr, profile);
    EXPECT_EQ(CurrentProfileName(), QStringLiteral("P"));
    EXPECT_TRUE(AdNames().isEmpty());
    Frm->OpenProfile(nullptr, QString());
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(AdNames(), QStringList{"new"});
    EXPECT_EQ(svtest::ReadFileBytes(profile), full.left(300));
    EXPECT_FALSE(QFileInfo::exists(profile + ".bak"));
}

// A save that fails (the disk is full, the file's place is taken) keeps the
// window open with what it holds; each close tries the save again.
TEST_F(AdsMainWindow, AFailedSaveKeepsTheWindowOpenAndTheNextCloseTriesAgain)
{
    AddAd(*S, QStringLiteral("a"), {}, {});
    Open();
    const QString file = GetSettingsFileName();
    ASSERT_TRUE(QFile::remove(file));
    QDir().mkpath(file + "/taken");

    // A delayed save that fails shows one box.
    SelectAds({0});
    Frm->GridToggleAt(1, 1);
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return Sink.Saw(QStringLiteral("Error saving: ")); }, 5000));
    QCoreApplication::processEvents();
    auto savingBoxes = [&] {
        return std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(), [](const svtest::TRecordedBox& b) {
            return b.Text.startsWith(QStringLiteral("Error saving: "));
        });
    };
    EXPECT_EQ(savingBoxes(), 1);

    // Nor does a profile change leave the unsaved profile behind.
    Inputs.push_back(QStringLiteral("p"));
    Frm->NewProfileClick();
    EXPECT_TRUE(IsDefaultProfile());
    EXPECT_EQ(AdNames(), QStringList{"a"});
    EXPECT_EQ(savingBoxes(), 2);

    for (int attempt = 0; attempt < 2; ++attempt) {
        Sink.Replies.push_back(IDNO); // no export
        Frm->close();
        EXPECT_TRUE(Frm->isVisible()) << "attempt " << attempt;
        EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Error"));
        EXPECT_TRUE(Sink.Boxes.last().Text.contains(QStringLiteral("stays open")))
            << Sink.Boxes.last().Text.toStdString();
        EXPECT_EQ(savingBoxes(), 3 + attempt);
    }

    QDir(file).removeRecursively();
    Sink.Replies.push_back(IDNO);
    Frm->close();
    EXPECT_FALSE(Frm->isVisible());
    EXPECT_TRUE(Stored()->GetAdTracks()->GetItem(0)->GetValue()->HasMark(8, 0, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(savingBoxes(), 4);
}

TEST_F(AdsMainWindow, StylesAreStoredAndChecked)
{
    Open();
    Frm->SetStyle(QStringLiteral("Windows10 Blue"));
    QCoreApplication::processEvents();
    EXPECT_EQ(SpotrelaIni->Style, QStringLiteral("Windows10 Blue"));
    Frm->FileMenuAboutToShow();
    for (QAction* a : Frm->StyleMenu()->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    Frm->SetStyle(QStringLiteral("Charcoal dark slate"));
    QCoreApplication::processEvents();
    Frm->FileMenuAboutToShow();
    bool checked = false;
    for (QAction* a : Frm->StyleMenu()->actions())
        if (a->isChecked())
            checked = a->text() == QStringLiteral("Charcoal Dark Slate");
    EXPECT_TRUE(checked);
    EXPECT_TRUE(Frm->IsDarkTheme());
    Frm->SetStyle(QStringLiteral("Windows"));
    QCoreApplication::processEvents();
}

} // namespace

namespace {

// Settings... OK and Block setup... (which goes the same way) rebuild the
// grid, which goes on showing the selected ad: its cells show it placed, a
// double click places it, and the marks of a block time that went are gone.
TEST_F(AdsMainWindow, TheRebuiltGridKeepsTheSelectedAd)
{
    AddAd(*S, QStringLiteral("a"), {}, {{1, 8, 0}, {1, 9, 30}});
    Open();
    for (int page : {0, 2}) {
        SelectAds({0});
        TAdTrackPar* ad = Frm->CurrentAd();
        ASSERT_NE(ad, nullptr);
        Frm->Dialogs().Settings = [&](int) {
            SetBlockTimes({8}, {0, 30});
            return int(QDialog::Accepted);
        };
        Frm->ShowSettings(page);
        EXPECT_EQ(Frm->CurrentAd(), ad) << page;
        EXPECT_TRUE(Frm->Cell(1, 1).C) << page;
        EXPECT_FALSE(ad->HasMark(9, 30, 1)) << page;
        Frm->GridToggleAt(2, 2);
        EXPECT_TRUE(ad->HasMark(8, 30, 2)) << page;
        EXPECT_TRUE(Frm->Cell(2, 2).C) << page;
        Frm->GridToggleAt(2, 2);
    }
}

TEST_F(AdsMainWindow, OverviewScansTheWeekWithDurationsAndMediaPlanNeedsOneAd)
{
    const QString wav = Wav(QStringLiteral("a.wav"), 1500);
    AddAd(*S, QStringLiteral("a"), {wav}, {{2, 9, 30}});
    Open();
    TBlockWeek seen;
    bool shown = false;
    Frm->Dialogs().Overview = [&](const TBlockWeek& w) {
        seen = w;
        shown = true;
    };
    Frm->OverviewAllClick();
    EXPECT_FALSE(Frm->List()->isEnabled());
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return shown; }, kWeekScanLimitMs));
    EXPECT_TRUE(Frm->List()->isEnabled());
    EXPECT_TRUE(Frm->ScanPanel()->isHidden());
    ASSERT_EQ(seen.Cells.size(), 7 * 4);
    const TBlockCell& monday0930 = seen.Cells[1 * 4 + 3];
    EXPECT_EQ(monday0930.D, 2);
    EXPECT_EQ(monday0930.H, 9);
    ASSERT_EQ(monday0930.Ads.size(), 1);
    EXPECT_EQ(monday0930.Ads[0].Duration, 1500);

    TAdTrackPar* planned = nullptr;
    Frm->Dialogs().MediaPlan = [&](TAdTrackPar* a) { planned = a; };
    Frm->OverviewSelectedClick();
    EXPECT_EQ(Sink.Boxes.last().Text, QStringLiteral("Please select one ad in the list."));
    SelectAds({0});
    Frm->OverviewSelectedClick();
    EXPECT_EQ(planned, Frm->CurrentAd());
}

} // namespace

namespace {

// Every help topic Spotrela's windows name has its page in the staged
// program folder, and Help ▸ Contents asks for the main one.
TEST_F(AdsMainWindow, HelpTopicsHaveTheirPages)
{
    Open();
    QString asked;
    Frm->Dialogs().Help = [&](const QString& topic) { asked = topic; };
    Frm->HelpContentsClick();
    EXPECT_EQ(asked, QStringLiteral("::/advertisement_scheduler.htm"));
    const QString helpFile = QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help.chm");
    for (const char* topic : {"::/advertisement_scheduler.htm", "::/containers.htm", "::/sweepers.htm",
                              "::/using_track_list.htm", "::/ads_list.htm", "::/block_grid.htm", "::/block_panel.htm",
                              "::/ad_properties.htm", "::/ads_settings.htm", "::/ads_export.htm", "::/ads_reports.htm",
                              "::/ads_profiles.htm"}) {
        const QString page = HtmlHelpPagePath(helpFile + QString::fromLatin1(topic));
        EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    }
}

} // namespace

namespace {

TEST_F(AdsMainWindow, ASecondStartBringsTheWindowBack)
{
    Open();
    Frm->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_NE(Frm->MessageHandle(), HWND(0));
    EXPECT_TRUE(PostMessage(Frm->MessageHandle(), WM_ADS_ACTIVATE, 0, 0));
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return !Frm->isMinimized(); }, 3000));
}

TEST_F(AdsMainWindow, AMaximizedWindowStoresOnlyItsState)
{
    S->X = 11;
    Open();
    Frm->showMaximized();
    QCoreApplication::processEvents();
    Frm->close();
    const auto stored = Stored();
    EXPECT_EQ(stored->State, 1);
    EXPECT_EQ(stored->X, 11);
}

} // namespace
