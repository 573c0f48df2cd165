/*
 * Drives TNvVirtualTree with synthetic mouse events to check row dragging, clearing of the
 * selection and autoscroll. The fixture fills a model with 40 rows, lets the tree's callbacks
 * write to exchanges_, done_ and ends_, and collects message boxes in a sink of its own. A drag
 * runs through Press(), Move() and Release(): moving on to another row calls OnIntDragging and
 * then OnIntDragDone, and the release calls OnIntDragEnd if there was an exchange. The handlers
 * only record, so the model's rows don't really change places.
 */
#include "Utils/controls/nv_virtualtree.h"

#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_fixeddpi.h"
#include "tests/support/sv_testenv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItemModel>

#include <memory>
#include <utility>
#include <vector>

namespace {

class VirtualTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 40; ++i)
            model_.appendRow(new QStandardItem(QString("row %1").arg(i)));
        tree_ = std::make_unique<TNvVirtualTree>();
        tree_->setModel(&model_);
        tree_->resize(300, 200);
        tree_->show();
        tree_->OnIntDragging = [this](TNvVirtualTree*, const QModelIndex& s, const QModelIndex& t) {
            exchanges_.emplace_back(s.row(), t.row());
        };
        tree_->OnIntDragDone = [this](TNvVirtualTree*) { ++done_; };
        tree_->OnIntDragEnd = [this](TNvVirtualTree*) { ++ends_; };
        previousSink_ = SetMessageBoxSink(&sink_);
    }
    // The sink is global and points into this fixture, so it has to be put back before sink_ is
    // destroyed. TearDown() also runs when an ASSERT_ has ended the test early.
    void TearDown() override { SetMessageBoxSink(previousSink_); }

    // visualRect() answers in viewport coordinates, the same that Send() uses.
    QPoint RowCenter(int row) const { return tree_->visualRect(model_.index(row, 0)).center(); }

    // The events go to the viewport, not to the tree: in a Qt scroll area the viewport takes the
    // mouse input and the view handles it from there.
    void Send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* vp = tree_->viewport();
        QMouseEvent e(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
        QApplication::sendEvent(vp, &e);
    }
    void Press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, mods);
    }
    // No button changes during a move, hence NoButton, but the left one is still held. Without it
    // in the buttons state the move would be plain hovering, not a drag.
    void Move(QPoint p) { Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void Release(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, mods);
    }

    QStandardItemModel model_;
    // Declared after model_, so the tree is destroyed before the model it shows.
    std::unique_ptr<TNvVirtualTree> tree_;
    std::vector<std::pair<int, int>> exchanges_;
    int done_ = 0, ends_ = 0;
    svtest::TFakeMessageBoxSink sink_;
    TMessageBoxSink* previousSink_ = nullptr;
};

TEST_F(VirtualTreeTest, DragAcrossRowsIsAChainOfNeighbourExchanges)
{
    tree_->SetInternalDrag(true);
    Press(RowCenter(2));
    EXPECT_TRUE(tree_->DraggingInternal());
    EXPECT_TRUE(tree_->AutoScrollTimerActive());
    Move(RowCenter(2) + QPoint(3, 1));  // same row: nothing
    Move(RowCenter(3));
    Move(RowCenter(3) + QPoint(0, 1));
    Move(RowCenter(4));
    Release(RowCenter(4));

    // The second pair starts at 3, not at 2: after an exchange the dragged row counts as standing
    // where the target was. Moves within a row add nothing.
    const std::vector<std::pair<int, int>> want{{2, 3}, {3, 4}};
    EXPECT_EQ(exchanges_, want);
    // Done is told once for each exchange, the end once for the whole drag.
    EXPECT_EQ(done_, 2);
    EXPECT_EQ(ends_, 1);
    EXPECT_FALSE(tree_->DraggingInternal());
    EXPECT_FALSE(tree_->AutoScrollTimerActive());
    // The dragged row is the selected one.
    EXPECT_EQ(tree_->currentIndex().row(), 4);
}

TEST_F(VirtualTreeTest, NothingHappensWithoutInternalDragOrWhenVetoed)
{
    Press(RowCenter(2));
    Move(RowCenter(3));
    Release(RowCenter(3));
    EXPECT_TRUE(exchanges_.empty());
    EXPECT_EQ(ends_, 0);

    tree_->SetInternalDrag(true);
    tree_->OnIntDragAllow = [](TNvVirtualTree*, bool& allow) { allow = false; };
    Press(RowCenter(2));
    // The veto is asked for at the press, so the drag doesn't even begin.
    EXPECT_FALSE(tree_->DraggingInternal());
    Move(RowCenter(3));
    Release(RowCenter(3));
    EXPECT_TRUE(exchanges_.empty());
}

// A press and release on one row is a plain click, although the press alone already starts the
// drag state.
TEST_F(VirtualTreeTest, ReleaseWithoutExchangeFiresNoEnd)
{
    tree_->SetInternalDrag(true);
    Press(RowCenter(1));
    Release(RowCenter(1));
    EXPECT_EQ(ends_, 0);
    EXPECT_EQ(done_, 0);
}

TEST_F(VirtualTreeTest, MissingExchangeHandlerIsReportedAndEndsTheDrag)
{
    tree_->SetInternalDrag(true);
    tree_->OnIntDragging = nullptr;
    Press(RowCenter(2));
    Move(RowCenter(3));
    // The missing handler is noticed when the first exchange is due, not at the press. The drag is
    // dropped there, so the release that follows has nothing left to end.
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_EQ(sink_.Boxes[0].Text, "Internal drag error 1");
    EXPECT_FALSE(tree_->DraggingInternal());
    Release(RowCenter(3));
    EXPECT_EQ(ends_, 0);
}

TEST_F(VirtualTreeTest, MissingDoneHandlerIsReportedAfterTheExchange)
{
    tree_->SetInternalDrag(true);
    tree_->OnIntDragDone = nullptr;
    Press(RowCenter(2));
    Move(RowCenter(3));
    // The exchange comes first and is kept; only then is the second handler found missing, which
    // gives the text its 2 instead of 1.
    EXPECT_EQ(exchanges_.size(), 1u);
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_EQ(sink_.Boxes[0].Text, "Internal drag error 2");
}

TEST_F(VirtualTreeTest, ClickOnEmptySpaceClearsTheSelectionUnlessCtrlOrAlt)
{
    // Single selection: Qt's own handling keeps the selection on such a click.
    model_.removeRows(5, model_.rowCount() - 5);  // leaves empty space below
    const QPoint empty(20, tree_->viewport()->height() - 5);
    // Guards the test itself: if the five rows left filled the viewport, the clicks would hit a
    // row and prove nothing.
    ASSERT_FALSE(tree_->indexAt(empty).isValid());

    for (Qt::KeyboardModifier mod : {Qt::ControlModifier, Qt::AltModifier}) {
        // Selects through the selection model, so that each round starts from row 1 whatever the
        // last click did.
        tree_->selectionModel()->select(model_.index(1, 0), QItemSelectionModel::ClearAndSelect);
        Press(empty, mod);
        Release(empty, mod);
        EXPECT_TRUE(tree_->selectionModel()->isSelected(model_.index(1, 0))) << int(mod);
    }
    tree_->selectionModel()->select(model_.index(1, 0), QItemSelectionModel::ClearAndSelect);
    Press(empty);
    Release(empty);
    EXPECT_FALSE(tree_->selectionModel()->hasSelection());
}

TEST(VirtualTreeScrollZoneTest, ZoneIsAQuarterOfTheHeightAtMost50ScaledByDpi)
{
    // The zone is min(height / 4, 50) at 96 DPI, then scaled. For a height of 100 at 144 DPI that
    // is 25 × 1.5 = 37.5, rounded to 38; for 400 the quarter of 100 is cut to 50 first and gives
    // 75.
    struct Case {
        int height, dpi, zone;
    } cases[] = {{400, 96, 50}, {400, 144, 75}, {100, 96, 25}, {100, 144, 38}};
    for (const Case& c : cases) {
        svtest::TFixedDpiProvider dpi(c.dpi, 0);
        TDpiProvider* old = SetDpiProvider(&dpi);
        EXPECT_EQ(TNvVirtualTree::AutoScrollZone(c.height), c.zone) << c.height << "@" << c.dpi;
        SetDpiProvider(old);
    }
}

TEST_F(VirtualTreeTest, AutoScrollStepScrollsVerticallyInsideTheTreeOnly)
{
    QScrollBar* bar = tree_->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2);
    const int h = tree_->viewport()->height();
    const int w = tree_->viewport()->width();
    // Starting at 2 leaves room to scroll either way; the check above makes sure that 3 can be
    // reached.
    bar->setValue(2);

    // Near the bottom edge the bar goes up by one, near the top down by one, and in the middle it
    // stays. A point left or right of the viewport doesn't scroll, even at a height that lies in a
    // zone.
    tree_->AutoScrollStep(QPoint(w / 2, h - 2));
    EXPECT_EQ(bar->value(), 3);
    tree_->AutoScrollStep(QPoint(w / 2, 2));
    EXPECT_EQ(bar->value(), 2);
    tree_->AutoScrollStep(QPoint(w / 2, h / 2));
    EXPECT_EQ(bar->value(), 2);
    tree_->AutoScrollStep(QPoint(-1, 2));
    tree_->AutoScrollStep(QPoint(w + 1, h - 2));
    EXPECT_EQ(bar->value(), 2);
}

} // namespace
