/*
 * Lets the user reorder rows with the mouse on top of QTreeView. A left press on a row arms the
 * drag and starts the auto-scroll timer, each move onto another row asks the host for an exchange,
 * and the release disarms the drag and reports it if rows were exchanged. FIntDragItem carries the
 * dragged row from the press through the moves, and FIntWasDragged carries the outcome to the
 * release. Presses and releases also run Qt's handling, while moves during a drag bypass it.
 */
#include "Utils/controls/nv_virtualtree.h"

#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"

#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

TNvVirtualTree::TNvVirtualTree(QWidget* parent)
    : QTreeView(parent)
    , FAutoScrollTimer(new QTimer(this))
{
    FAutoScrollTimer->setInterval(FAutoScrollInterval);
    connect(FAutoScrollTimer, &QTimer::timeout, this, &TNvVirtualTree::AutoScrollTick);
    // Qt's own drag and selection auto-scroll moves both ways; sideways
    // moves during such a drag are undone.
    FHScrollValue = horizontalScrollBar()->value();
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // The setValue below emits valueChanged again; the flag keeps that nested call from being
        // handled as another scroll.
        if (FRestoringHScroll)
            return;
        const State s = state();
        if (s == DraggingState || s == DragSelectingState) {
            FRestoringHScroll = true;
            horizontalScrollBar()->setValue(FHScrollValue);
            FRestoringHScroll = false;
            return;
        }
        FHScrollValue = v;
    });
}

TNvVirtualTree::~TNvVirtualTree() = default;

void TNvVirtualTree::SetIntDragAutoScrollInterval(int ms)
{
    FAutoScrollInterval = ms;
    FAutoScrollTimer->setInterval(ms);
}

bool TNvVirtualTree::AutoScrollTimerActive() const
{
    return FAutoScrollTimer->isActive();
}

int TNvVirtualTree::AutoScrollZone(int clientHeight)
{
    // At 96 DPI a height of 400 gives min(100, 50) = 50 and a height of 120 gives 30; at 144 DPI
    // these become 75 and 45.
    return ScaleByDPI(qMin(clientHeight / 4, 50));
}

void TNvVirtualTree::AutoScrollStep(const QPoint& pos)
{
    const int h = viewport()->height();
    const int zone = AutoScrollZone(h);
    if (pos.x() < 0 || pos.x() > viewport()->width())
        return;
    // With a height of 400 and a zone of 50, y below 50 scrolls up and y above 350 scrolls down.
    // Positions above or below the viewport count too, so dragging past an edge keeps scrolling.
    if (pos.y() < zone)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (pos.y() > h - zone)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void TNvVirtualTree::AutoScrollTick()
{
    AutoScrollStep(viewport()->mapFromGlobal(QCursor::pos()));
}

void TNvVirtualTree::mousePressEvent(QMouseEvent* event)
{
    // Qt's handling goes first because state() is tested further down to see whether Qt has begun
    // a drag of its own.
    QTreeView::mousePressEvent(event);

    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool left = event->button() == Qt::LeftButton;
    const QPoint pos = event->position().toPoint();
    const QModelIndex hit = indexAt(pos);
    FKeepSelection = left && !hit.isValid() && (mods & (Qt::AltModifier | Qt::ControlModifier));
    if (left && !(mods & (Qt::AltModifier | Qt::ControlModifier)) && !hit.isValid())
        clearSelection();
    if (!left)
        return;

    bool allow = true;
    if (FInternalDrag && OnIntDragAllow)
        OnIntDragAllow(this, allow);
    if (!FInternalDrag || !allow)
        return;
    if (state() == DraggingState)
        return;
    if (hit.isValid()) {
        FHScrollValue = horizontalScrollBar()->value();
        FNowIntDragging = true;
        // Cleared on each armed press, so a plain click on a row does not report OnIntDragEnd.
        FIntWasDragged = false;
        FAutoScrollTimer->start();
        // Column 0 stands for the whole row, so moving between cells of one row compares equal in
        // IntDragMoveTo.
        FIntDragItem = hit.sibling(hit.row(), 0);
    }
}

void TNvVirtualTree::IntDragMoveTo(const QPoint& pos)
{
    QModelIndex under = indexAt(pos);
    if (!under.isValid())
        return;
    under = under.sibling(under.row(), 0);
    if (under == QModelIndex(FIntDragItem))
        return;
    if (!OnIntDragging)
        throw EIntDragError(QStringLiteral("Internal drag error 1"));
    const QModelIndex source = FIntDragItem;
    // The target becomes the dragged row before the host is called, so the next move starts from
    // it. Only rows actually hit count: a jump from row 2 to row 5 gives one exchange (2, 5). The
    // index is persistent, and if the handler resets the model it turns invalid, which skips the
    // selection below and hands later moves back to Qt.
    FIntDragItem = under;
    FIntWasDragged = true;
    OnIntDragging(this, source, under);
    if (FIntDragItem.isValid() && selectionModel())
        selectionModel()->setCurrentIndex(FIntDragItem, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!OnIntDragDone)
        throw EIntDragError(QStringLiteral("Internal drag error 2"));
    OnIntDragDone(this);
}

void TNvVirtualTree::mouseMoveEvent(QMouseEvent* event)
{
    // While rows are exchanged, Qt's own move handling (selection dragging,
    // drag start, its auto-scroll) would fight the exchanges: it is skipped.
    if (!(FInternalDrag && FNowIntDragging && FIntDragItem.isValid())) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    try {
        IntDragMoveTo(event->position().toPoint());
    } catch (const EIntDragError& e) {
        // An exception must not cross Qt's event loop: the drag ends and the
        // error is shown.
        FNowIntDragging = false;
        FAutoScrollTimer->stop();
        ShowErrorMessage(e.Message());
    }
}

void TNvVirtualTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (FKeepSelection && selectionModel()) {
        // Qt's release of a click on empty space clears the selection; with
        // Ctrl or Alt held it stays.
        const QItemSelection kept = selectionModel()->selection();
        QTreeView::mouseReleaseEvent(event);
        selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    } else {
        QTreeView::mouseReleaseEvent(event);
    }
    FKeepSelection = false;
    FNowIntDragging = false;
    FAutoScrollTimer->stop();
    if (FIntWasDragged) {
        // Cleared before the callback, so one drag is reported once. This also runs after the
        // pointer left the tree or an error ended the drag, as long as an exchange was requested.
        FIntWasDragged = false;
        if (OnIntDragEnd)
            OnIntDragEnd(this);
    }
}

void TNvVirtualTree::leaveEvent(QEvent* event)
{
    QTreeView::leaveEvent(event);
    // The timer keeps scrolling until the button is released.
    FNowIntDragging = false;
}
