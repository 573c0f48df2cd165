/*
 * Shows a tree's columns as a list of ticks and writes the ticks back to the header on OK.
 * ShowForm sets List between construction and exec(); the first show event then fills the list
 * through FormShow, and Button1Click applies it. Row i of the list stands for the model's column i
 * throughout, so the rows must not be sorted or removed.
 */
#include "Common/forms/frm_columns.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_checklist.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TColumnsFrm::TColumnsFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ColumnsFrm"));
    setWindowTitle(QStringLiteral("Select columns"));
    // Its items are ticked by Space, a click or a screen reader's Toggle.
    ListView1 = new TNvCheckList(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setAccessibleName(QStringLiteral("Columns"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &TColumnsFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListView1, 1);
    layout->addLayout(buttons);
    resize(300, 420);
}

int TColumnsFrm::ShowForm(QTreeView* tree, QWidget* parent)
{
    // Without a parent the tree's window is used; with neither, the dialog has no parent.
    TColumnsFrm frm(parent ? parent : tree ? tree->window() : nullptr);
    frm.List = tree;
    return frm.exec();
}

void TColumnsFrm::showEvent(QShowEvent* event)
{
    // A dialog can be shown more than once. A second FormShow would discard the user's ticks and
    // scale the window again.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TColumnsFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("ColumnEditor.Captions"), false);
    ApplySecondaryFormStyle(this);
    ListView1->clear();
    if (!List || !List->model())
        return;
    const QAbstractItemModel* model = List->model();
    const QHeaderView* header = List->header();
    for (int i = 0; i < model->columnCount(); ++i) {
        // Passing the list to the constructor appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), ListView1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(header->isSectionHidden(i) ? Qt::Unchecked : Qt::Checked);
    }
}

void TColumnsFrm::Button1Click()
{
    if (List && List->model()) {
        QHeaderView* header = List->header();
        // The smaller count keeps both indexes valid should the model's columns change while the
        // dialog is open.
        const int n = qMin(ListView1->count(), List->model()->columnCount());
        for (int i = 0; i < n; ++i)
            header->setSectionHidden(i, ListView1->item(i)->checkState() != Qt::Checked);
    }
    // Reached without a tree or model too, so OK closes the dialog in that case as well.
    accept();
}
