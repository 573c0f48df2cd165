#pragma once

// The block grid of Spotrela's main window: a table over the week grid of
// spotrela/core/ad_weekgrid.h whose headers are the grid's fixed cells (days
// across, block times down). It draws the grid and hands its input to the
// window (spotrela/forms/frm_adsmain.h), which works in grid coordinates:
// cell (c, r) of the days and times is table cell (r - 1, c - 1).
//
// Each cell is a table cell to a screen reader: its name says the day, the
// time, the block's number of ads and whether the current ad is placed
// there (TWeekGrid::CellSpokenName).
//
// Main thread only.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

class TAdsMainFrm;
class TWeekGrid;

// The week grid as a Qt model (rows and columns of the days and times
// only; the headers are the fixed cells).
class TAdGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TAdGridModel(const TWeekGrid* AGrid, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The grid was laid out anew.
    void Rebuilt();
    // Marks or counts changed.
    void CellsChanged();

private:
    const TWeekGrid* FGrid;
};

class TAdGrid : public QTableView {
    Q_OBJECT
public:
    TAdGrid(TAdsMainFrm* AFrm, TAdGridModel* AModel, QWidget* parent);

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
