#pragma once

// The ads tree of Spotrela's main window: drags inside the list reach the
// window's drop handler, drops from outside go on to the window; its
// delegate gives the rows their height, text colours, stripes and bold group
// names (spotrela/forms/frm_adsmain.h decides them).
//
// Main thread only.

#include "Utils/controls/nv_virtualtree.h"

#include <QStyledItemDelegate>

class TAdsMainFrm;

// The roles of a node's first column: the ad's index in AdTracks (-1 for a
// group node) and the group's name.
constexpr int kAdIndexRole = Qt::UserRole + 1;
constexpr int kAdGroupRole = Qt::UserRole + 2;

class TAdsListView : public TNvVirtualTree {
    Q_OBJECT
public:
    TAdsListView(TAdsMainFrm* AFrm, QWidget* parent);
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
    TAdsMainFrm* FFrm;
    QList<int> FSelectionOrder;
};

class TAdsListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TAdsListDelegate(TAdsMainFrm* AFrm, QObject* parent) : QStyledItemDelegate(parent), FFrm(AFrm) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    TAdsMainFrm* FFrm;
};
