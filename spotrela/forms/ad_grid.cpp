/*
 * Shows the week grid through Qt's table classes while the host does the drawing and reacts to
 * input. The model supplies texts and spoken names, the delegate and both headers pass their
 * painting to DrawCell, and the view passes clicks, keys, hovering and tooltips to the host. Qt
 * counts days and times from 0 but the host counts them from 1, with 0 for the fixed cells, so
 * indexes are shifted by one wherever they cross between the two.
 */
#include "spotrela/forms/ad_grid.h"

#include "Utils/nv_dpi.h"
#include "spotrela/core/ad_weekgrid.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// Replaces the standard item painting altogether, so fonts and colours set through Qt's item roles
// have no effect here; the host gets the selected state as a flag.
class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(const TAdGridHost* AHost, QObject* parent) : QStyledItemDelegate(parent), FHost(AHost) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        FHost->DrawCell(painter, option.rect, index.column() + 1, index.row() + 1,
                       option.state.testFlag(QStyle::State_Selected));
    }

private:
    const TAdGridHost* FHost;
};

} // namespace

TAdGridModel::TAdGridModel(const TWeekGrid* AGrid, QObject* parent) : QAbstractTableModel(parent), FGrid(AGrid) {}

int TAdGridModel::rowCount(const QModelIndex& parent) const
{
    // The fixed row is left out, as the header shows it. A valid parent has no children, since a
    // table is flat.
    return parent.isValid() ? 0 : FGrid->RowCount() - 1;
}

int TAdGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : TWeekGrid::ColCount - 1;
}

QVariant TAdGridModel::data(const QModelIndex& index, int role) const
{
    const int c = index.column() + 1, r = index.row() + 1;
    // An invalid index has row and column -1, which give cell (0, 0); it is turned away before any
    // text is read.
    if (!index.isValid() || !FGrid->IsCell(c, r))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return FGrid->CellText(c, r);
    case Qt::AccessibleTextRole:
        return FGrid->CellSpokenName(c, r);
    default:
        return {};
    }
}

QVariant TAdGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (orientation == Qt::Horizontal) {
        // The spoken day is the first word of the caption in row 1: a caption "A B" gives "A".
        if (role == Qt::AccessibleTextRole)
            return FGrid->CellCaption(section + 1, 1).section(QLatin1Char(' '), 0, 0);
        return FGrid->DayHeader(section + 1);
    }
    return FGrid->RowTime(section + 1);
}

Qt::ItemFlags TAdGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// For a changed layout: a reset makes the views read the counts again and drop their selection.
// CellsChanged keeps the selection and refreshes the texts.
void TAdGridModel::Rebuilt()
{
    beginResetModel();
    endResetModel();
}

void TAdGridModel::CellsChanged()
{
    // Without rows the last index would be invalid, so nothing is emitted.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::DisplayRole, Qt::AccessibleTextRole});
}

// ---------------------------------------------------------------------------

TAdGrid::TAdGrid(TAdGridHost* AHost, TAdGridModel* AModel, QWidget* parent) : QTableView(parent), FHost(AHost)
{
    // The headers are replaced first because the settings below belong to the header objects, and
    // Qt deletes the old ones.
    setHorizontalHeader(new TAdGridHeader(AHost, Qt::Horizontal, this));
    setVerticalHeader(new TAdGridHeader(AHost, Qt::Vertical, this));
    setModel(AModel);
    setItemDelegate(new TGridDelegate(AHost, this));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, mouse moves would arrive just while a button is held and GridHover would
    // miss plain hovering.
    setMouseTracking(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(ScaleByDPI(24));
    horizontalHeader()->setMinimumSectionSize(ScaleByDPI(16));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(ScaleByDPI(21));
    // A QHeaderView made by hand is not clickable at first and would send no sectionClicked.
    horizontalHeader()->setSectionsClickable(true);
    verticalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { FHost->GridFixedCellClick(s + 1, 0); });
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { FHost->GridFixedCellClick(0, s + 1); });
}

QPoint TAdGrid::GridCellAt(const QPoint& APos) const
{
    // The table cell in row 0, column 2 becomes grid point (3, 1); GridCellRect goes the other
    // way.
    const QModelIndex i = indexAt(APos);
    if (!i.isValid())
        return {-1, -1};
    return {i.column() + 1, i.row() + 1};
}

QRect TAdGrid::GridCellRect(int ACol, int ARow) const
{
    return visualRect(model()->index(ARow - 1, ACol - 1));
}

// The base class is not called, so the double click does nothing besides the toggle.
void TAdGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint c = GridCellAt(event->position().toPoint());
    if (c.x() > 0)
        FHost->GridToggleAt(c.x(), c.y());
}

void TAdGrid::mousePressEvent(QMouseEvent* event)
{
    // A right click toggles the cell under the mouse and returns before the base class could move
    // the selection.
    if (event->button() == Qt::RightButton) {
        const QPoint c = GridCellAt(event->position().toPoint());
        if (c.x() > 0)
            FHost->GridToggleAt(c.x(), c.y());
        return;
    }
    QTableView::mousePressEvent(event);
    // Asked for after the base class has handled the press, so the selection is already the new
    // one.
    FHost->ScheduleBlockDisplay();
}

void TAdGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint c = GridCellAt(event->position().toPoint());
    FHost->GridHover(c.x(), c.y());
    QTableView::mouseMoveEvent(event);
}

void TAdGrid::leaveEvent(QEvent* event)
{
    // Leaving the widget brings no further move event, so the hovered cell is cleared here.
    FHost->GridHover(-1, -1);
    QTableView::leaveEvent(event);
}

void TAdGrid::keyPressEvent(QKeyEvent* event)
{
    // Space stops here, as the base class would use it for selecting.
    if (event->key() == Qt::Key_Space) {
        FHost->GridSpace();
        return;
    }
    QTableView::keyPressEvent(event);
    FHost->ScheduleBlockDisplay();
}

bool TAdGrid::viewportEvent(QEvent* event)
{
    // Tooltip events are answered completely here, with or without a hint, so the base class never
    // looks for a tooltip in the model.
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QPoint c = GridCellAt(he->pos());
        const QString hint = c.x() > 0 ? FHost->CellHint(c.x(), c.y()) : QString();
        if (hint.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The cell's rectangle makes Qt hide the tip once the mouse leaves that cell.
            QToolTip::showText(he->globalPos(), hint, viewport(), GridCellRect(c.x(), c.y()));
        }
        return true;
    }
    return QTableView::viewportEvent(event);
}

TAdGridHeader::TAdGridHeader(const TAdGridHost* AHost, Qt::Orientation AOrientation, QWidget* parent)
    : QHeaderView(AOrientation, parent), FHost(AHost)
{
}

void TAdGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // One of the two is 0, which marks a fixed cell: the third day is (3, 0), the third time (0,
    // 3).
    const int col = orientation() == Qt::Horizontal ? logicalIndex + 1 : 0;
    const int row = orientation() == Qt::Horizontal ? 0 : logicalIndex + 1;
    FHost->DrawCell(painter, rect, col, row, false);
}
