#pragma once

// The ads tree of Spotrela's main window: drags inside the list reach its
// host's drop handler, drops from outside go on to the window; its delegate
// gives the rows their height, text colours, stripes and bold group names
// (the host, the main window of spotrela/forms/frm_adsmain.h, decides them).
//
// Main thread only.

#include "Utils/controls/nv_virtualtree.h"

#include <QStyledItemDelegate>

class TAdTrackPar;

// What the list and its delegate read and ask of the window that shows them.
class TAdsListHost {
public:
    // ---- The rows' look ----
    // The rows' height; 0 for the style's.
    virtual int NodeHeight() const = 0;
    // The ad of a node; none for a group node.
    virtual TAdTrackPar* NodeAd(const QModelIndex& AIndex) const = 0;
    // TColor values.
    virtual int AdTextColor(const TAdTrackPar* A) const = 0;
    virtual int AdBackColor(const TAdTrackPar* A, int ASiblingPos) const = 0;

    // ---- The list's input ----
    virtual void HeaderClick(int AColumn) = 0;
    virtual void GroupCollapsed(const QModelIndex& AIndex, bool ACollapsed) = 0;
    // A double click on an ad.
    virtual void EditCurrentAd() = 0;
    // Enter.
    virtual void EditClick() = 0;
    // Delete.
    virtual void DeleteSelected() = 0;
    virtual void ShowListMenu(const QPoint& AGlobalPos) = 0;
    virtual void SelectionChanged() = 0;
    // A drop of the list's own drag: 0 on ATarget, 1 above, 2 below, 3 on
    // the empty viewport.
    virtual void ListDragDrop(const QModelIndex& ATarget, int APosition) = 0;

protected:
    ~TAdsListHost() = default;
};

// The roles of a node's first column: the ad's index in AdTracks (-1 for a
// group node) and the group's name.
constexpr int kAdIndexRole = Qt::UserRole + 1;
constexpr int kAdGroupRole = Qt::UserRole + 2;

class TAdsListView : public TNvVirtualTree {
    Q_OBJECT
public:
    TAdsListView(TAdsListHost* AHost, QWidget* parent);
    void Setup();
    // The selected ad nodes' indexes in the order they were selected (a drop
    // moves the ads in that order).
    QList<int>& SelectionOrder() { return FSelectionOrder; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TAdsListHost* FHost;
    QList<int> FSelectionOrder;
};

class TAdsListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TAdsListDelegate(const TAdsListHost* AHost, QObject* parent) : QStyledItemDelegate(parent), FHost(AHost) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    const TAdsListHost* FHost;
};
