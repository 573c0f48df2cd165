#pragma once

// The block grid of Spotrela's main window: a table over the week grid of
// spotrela/core/ad_weekgrid.h whose headers are the grid's fixed cells (days
// across, block times down). It draws the grid and hands its input to its
// host (TAdGridHost, the main window of spotrela/forms/frm_adsmain.h), which
// works in grid coordinates: cell (c, r) of the days and times is table cell
// (r - 1, c - 1), and the fixed cells are column or row 0.
//
// Each cell is a table cell to a screen reader: its name says the day, the
// time, the block's number of ads and whether the current ad is placed
// there (TWeekGrid::CellSpokenName).
//
// Main thread only.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

class QPainter;
class TWeekGrid;

// What the grid reads and asks of the window that shows it, in grid
// coordinates.
class TAdGridHost {
public:
    // Paints one cell, a fixed one too.
    virtual void DrawCell(QPainter* APainter, const QRect& ARect, int ACol, int ARow, bool ASelected) const = 0;
    // The tooltip of a day and time cell; empty for none.
    virtual QString CellHint(int ACol, int ARow) const = 0;
    // A double or right click on a day and time cell.
    virtual void GridToggleAt(int ACol, int ARow) = 0;
    virtual void GridSpace() = 0;
    // A click on a day's or a time's header.
    virtual void GridFixedCellClick(int ACol, int ARow) = 0;
    // The cell under the mouse; (-1, -1) when it left the cells.
    virtual void GridHover(int ACol, int ARow) = 0;
    // The selection may have moved: the block panel follows it.
    virtual void ScheduleBlockDisplay() = 0;

protected:
    ~TAdGridHost() = default;
};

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
    TAdGrid(TAdGridHost* AHost, TAdGridModel* AModel, QWidget* parent);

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
    TAdGridHost* FHost;
};

// The grid's headers draw the hovered day and time highlighted.
class TAdGridHeader : public QHeaderView {
    Q_OBJECT
public:
    TAdGridHeader(const TAdGridHost* AHost, Qt::Orientation AOrientation, QWidget* parent);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    const TAdGridHost* FHost;
};
