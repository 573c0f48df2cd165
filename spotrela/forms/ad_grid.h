#pragma once

// The controls of Spotrela's main window: the block grid (a table whose
// headers are the grid's fixed cells: days across, block times down) and the
// ads tree. Both hand their input to the window (spotrela/forms/frm_adsmain.h),
// which works in grid coordinates: column 0 and row 0 are the fixed cells,
// cell (c, r) of the days and times is table cell (r - 1, c - 1).
//
// Main thread only.

#include "Utils/controls/nv_virtualtree.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>

class TAdsMainFrm;

class TAdGrid : public QTableWidget {
    Q_OBJECT
public:
    TAdGrid(TAdsMainFrm* AFrm, QWidget* parent);

    // The grid cell at a viewport position; (-1, -1) outside the cells.
    QPoint GridCellAt(const QPoint& APos) const;
    QRect GridCellRect(int ACol, int ARow) const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TAdsMainFrm* FFrm;
};

// The grid's headers draw the hovered day and time highlighted.
class TAdGridHeader : public QHeaderView {
    Q_OBJECT
public:
    TAdGridHeader(TAdsMainFrm* AFrm, Qt::Orientation AOrientation, QWidget* parent);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    TAdsMainFrm* FFrm;
};

// The ads tree: drags inside the list reach the window's drop handler, drops
// from outside go on to the window.
class TAdsListView : public TNvVirtualTree {
    Q_OBJECT
public:
    TAdsListView(TAdsMainFrm* AFrm, QWidget* parent);
    void Setup();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TAdsMainFrm* FFrm;
};

// Text colours, stripes and bold group names of the ads tree.
class TAdsListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TAdsListDelegate(TAdsMainFrm* AFrm, QObject* parent) : QStyledItemDelegate(parent), FFrm(AFrm) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    TAdsMainFrm* FFrm;
};
