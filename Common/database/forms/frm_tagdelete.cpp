/*
 * Shows a list of tags, lets the user select several and returns them through SelectedTags. Rows
 * are built from FTags, with colours from FTagColors, when the dialog is first shown, so both need
 * their values before then. The dialog itself deletes nothing; it only reports the choice.
 */
#include "Common/database/forms/frm_tagdelete.h"

#include "Common/database/forms/sv_tagpaint.h"
#include "Common/forms/com_formstyle.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TTagDeleteFrm::TTagDeleteFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TagDeleteFrm"));
    setWindowTitle(QStringLiteral("Delete tags"));
    setFont(QFont(ScreenFontFamily(QStringLiteral("Tahoma")), font().pointSize()));
    LV = new QListWidget(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setAccessibleName(QStringLiteral("Tags"));
    LV->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV->setMouseTracking(true);
    FDelegate = new TTagsListRowDelegate(LV);
    LV->setItemDelegate(FDelegate);
    Button3 = new QPushButton(QStringLiteral("OK"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setDefault(true);
    Button4 = new QPushButton(QStringLiteral("Cancel"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    connect(Button3, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
    // Works like OK: the whole current selection counts, and the item the signal passes is not
    // used.
    connect(LV, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LV, 1);
    layout->addLayout(buttons);
    setMinimumSize(200, 150);
    resize(208, 243);
}

void TTagDeleteFrm::FillList()
{
    TTagsImageParams params;
    params.Init();
    params.BgColor = GetStyleColor(TStyleElement::ListView);
    FDelegate->SetParams(params);
    // Lets FillList run again without doubling the rows, though it also drops the selection.
    LV->clear();
    for (const QString& tag : FTags) {
        // Passing LV as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(tag, LV);
        item->setData(TagColorRole, int(FTagColors ? FTagColors->Value(tag, clWhite) : clWhite));
    }
}

QStringList TTagDeleteFrm::SelectedTags() const
{
    QStringList r;
    // Walking the rows returns the tags in list order, whatever order they were clicked in.
    for (int i = 0; i < LV->count(); ++i) {
        if (LV->item(i)->isSelected())
            r << LV->item(i)->text();
    }
    return r;
}

void TTagDeleteFrm::showEvent(QShowEvent* event)
{
    // Show events come again whenever the dialog is reshown; the flag keeps a later one from
    // refilling the list and losing the selection.
    if (!FShown) {
        FShown = true;
        TSVTags::CallInitFormCallback(this);
        FillList();
        TSVTagsPaint::ReadFormPos(this, QStringLiteral("Tags.Delete"));
    }
    QDialog::showEvent(event);
}

// Both accept and reject end here, so the position is stored on Cancel as well, under the key
// showEvent reads.
void TTagDeleteFrm::done(int r)
{
    TSVTagsPaint::WriteFormPos(this, QStringLiteral("Tags.Delete"));
    QDialog::done(r);
}
