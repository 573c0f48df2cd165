#pragma once

// A tree grid whose rows the user reorders by holding the left button on a
// row and moving over other rows. The tree moves no data itself: each time
// the pointer enters another row it asks the host, through OnIntDragging, to
// exchange the dragged row with that one, so a drag across several rows is a
// chain of neighbour exchanges (row 2 over 3 to 4 gives (2, 3) then (3, 4)).
// While the button is held it scrolls vertically when the pointer is near the
// top or bottom edge, and it never scrolls sideways by itself during a drag.
// A click on empty space (without Ctrl or Alt) clears the selection.
//
// The host turns the feature on with SetInternalDrag and then handles
// OnIntDragging (exchange Source and Target in its model) and OnIntDragDone
// (refresh); OnIntDragAllow may veto a drag when it starts (the flag starts
// true), OnIntDragEnd reports a drag that exchanged rows (save the order).
// After an exchange the Target row is the current and selected row, since the
// dragged data now lives there.
//
// Main thread only.

#include "Utils/nv_types.h"

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>

class QTimer;

// "Internal drag error 1" (no OnIntDragging), "Internal drag error 2" (no
// OnIntDragDone).
class EIntDragError : public Exception {
public:
    using Exception::Exception;
};

class TNvVirtualTree;
using TIntDragAllowEvent = std::function<void(TNvVirtualTree* sender, bool& allowDrag)>;
using TIntDragExchangeItemsEvent =
    std::function<void(TNvVirtualTree* sender, const QModelIndex& source, const QModelIndex& target)>;
using TIntDragDoneEvent = std::function<void(TNvVirtualTree* sender)>;

class TNvVirtualTree : public QTreeView {
    Q_OBJECT
public:
    explicit TNvVirtualTree(QWidget* parent = nullptr);
    ~TNvVirtualTree() override;

    bool InternalDrag() const { return FInternalDrag; }
    void SetInternalDrag(bool on) { FInternalDrag = on; }
    // Milliseconds between auto-scroll steps; 100 by default.
    int IntDragAutoScrollInterval() const { return FAutoScrollInterval; }
    void SetIntDragAutoScrollInterval(int ms);
    bool DraggingInternal() const { return FNowIntDragging; }
    bool AutoScrollTimerActive() const;

    TIntDragAllowEvent OnIntDragAllow;
    TIntDragExchangeItemsEvent OnIntDragging;
    TIntDragDoneEvent OnIntDragDone;
    TIntDragDoneEvent OnIntDragEnd;

    // ScaleByDPI(min(clientHeight / 4, 50)): the height of the scroll zones.
    static int AutoScrollZone(int clientHeight);
    // One auto-scroll step for a pointer at pos (viewport coordinates): one
    // line up in the top zone, one down in the bottom zone, nothing outside
    // the tree's width. The timer runs it with the cursor position.
    void AutoScrollStep(const QPoint& pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Exchange step for the row under pos; raises EIntDragError.
    void IntDragMoveTo(const QPoint& pos);
    void AutoScrollTick();

    bool FNowIntDragging = false;
    QPersistentModelIndex FIntDragItem;
    bool FInternalDrag = false;
    QTimer* FAutoScrollTimer;
    bool FIntWasDragged = false;
    int FAutoScrollInterval = 100;
    // Horizontal position kept while one of Qt's own drags scrolls.
    int FHScrollValue = 0;
    bool FRestoringHScroll = false;
    // The press was on empty space with Ctrl or Alt held.
    bool FKeepSelection = false;
};
