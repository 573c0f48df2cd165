/*
 * Turns the tree's mouse, keyboard and drag input into calls on the host, and dresses the rows
 * with what the host answers. The view changes no ads: it keeps the order in which nodes were
 * selected and works out where a drop landed. Setup makes the connections and installs the
 * delegate, which reads the row's look from the same host at size and paint time.
 */
#include "spotrela/forms/ad_adslistview.h"

#include "Common/forms/com_formstyle.h"
#include "Utils/nv_colors.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include <algorithm>

TAdsListView::TAdsListView(TAdsListHost* AHost, QWidget* parent) : TNvVirtualTree(parent), FHost(AHost) {}

// The model must be set before this runs: the last connect listens to the selection model of that
// moment, and QTreeView::setModel puts a new one in its place.
void TAdsListView::Setup()
{
    setItemDelegate(new TAdsListDelegate(FHost, this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setSortingEnabled(false);
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSortIndicatorShown(true);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    // Column -1 shows no sort arrow until a real column is set.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    const int widths[] = {150, 75, 75, 50, 40, 75, 100, 36};
    for (int i = 0; i < 8; ++i)
        header()->resizeSection(i, widths[i]);
    // "#" stands first on screen; the expand arrows stay with the names
    // whatever order the columns are in.
    header()->moveSection(header()->visualIndex(7), 0);
    setTreePosition(0);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int s) { FHost->HeaderClick(s); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { FHost->GroupCollapsed(i, true); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { FHost->GroupCollapsed(i, false); });
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        // A group row holds -1 here, so a double click on it edits nothing.
        if (i.siblingAtColumn(0).data(kAdIndexRole).toInt() >= 0)
            FHost->EditCurrentAd();
    });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { FHost->ShowListMenu(viewport()->mapToGlobal(p)); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& sel, const QItemSelection& desel) {
                // Whole rows are selected, so a row reports one index per column; column 0 stands
                // for the row. Removals come first and new indexes go to the end: with 4 and 2
                // selected in that order, dropping 4 and adding 7 gives 2, 7.
                for (const QModelIndex& i : desel.indexes())
                    if (i.column() == 0)
                        FSelectionOrder.removeAll(i.data(kAdIndexRole).toInt());
                for (const QModelIndex& i : sel.indexes())
                    if (i.column() == 0 && !FSelectionOrder.contains(i.data(kAdIndexRole).toInt()))
                        FSelectionOrder.append(i.data(kAdIndexRole).toInt());
                // Called last, so that the host finds SelectionOrder up to date.
                FHost->SelectionChanged();
            });
}

void TAdsListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    TNvVirtualTree::dragEnterEvent(event);
}

void TAdsListView::dragMoveEvent(QDragMoveEvent* event)
{
    // A drag that began elsewhere is left ignored, which lets Qt offer it to the parent widgets.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The base class scrolls and draws the drop indicator but may refuse the position; the accept
    // after it keeps the whole viewport, empty space included, open to the drop.
    TNvVirtualTree::dragMoveEvent(event);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void TAdsListView::dropEvent(QDropEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QModelIndex target = indexAt(pos);
    int mode = 3;
    if (target.isValid()) {
        const QRect r = visualRect(target);
        // The edge bands are height / 5.5, held within 2 to 12 pixels. A row 22 high gets a margin
        // of 4: offsets 0 to 3 mean above, 18 to 21 below, and 4 to 17 on the row.
        const int margin = std::clamp(int(r.height() / 5.5), 2, 12);
        mode = pos.y() - r.top() < margin ? 1 : r.bottom() - pos.y() < margin ? 2 : 0;
    }
    // The tree moves nothing itself: the window moves the ads and rebuilds.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    FHost->ListDragDrop(target, mode);
}

void TAdsListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        FHost->EditClick();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        FHost->DeleteSelected();
        return;
    }
    TNvVirtualTree::keyPressEvent(event);
}

QSize TAdsListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows have uniform heights, so the view applies one row's hint to all of them.
    if (const int height = FHost->NodeHeight(); height > 0)
        size.setHeight(height);
    return size;
}

void TAdsListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base fills the option from the model first; the changes below go on top of that.
    QStyledItemDelegate::initStyleOption(option, index);
    // The roles live in column 0, so cells of the other columns look there for their row's ad.
    const QModelIndex first = index.siblingAtColumn(0);
    const int adIndex = first.data(kAdIndexRole).toInt();
    if (adIndex < 0) {
        option->font.setBold(true);
        return;
    }
    const TAdTrackPar* ad = FHost->NodeAd(first);
    if (!ad)
        return;
    option->palette.setColor(QPalette::Text, QColorFromTColor(FHost->AdTextColor(ad)));
    // row() counts within the parent, so the position given for the stripes starts again at 0 in
    // each group.
    option->backgroundBrush = QColorFromTColor(FHost->AdBackColor(ad, index.row()));
}
