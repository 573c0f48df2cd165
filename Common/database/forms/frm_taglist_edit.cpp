/*
 * Asks for a tag's name and colour and refuses OK while the name is empty or already taken.
 * accept() runs CheckName, which compares the cleaned name with the caller's list and skips the
 * entry being edited, so the caller sets the list, the index and the starting values before
 * exec(). The colour box keeps each colour as an int in its item data, and item 0 holds whatever
 * colour the named ones do not cover.
 */
#include "Common/database/forms/frm_taglist_edit.h"

#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "Utils/nv_messagebox.h"

#include <QColorDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct TNamedColor {
    TColor Color;
    const char* Name;
};

// Entry n stands at index n + 1 of the drop-down, behind "Custom...", so Black is item 1.
constexpr TNamedColor kColors[] = {
    {clBlack, "Black"},   {clMaroon, "Maroon"},   {clGreen, "Green"},       {clOlive, "Olive"},
    {clNavy, "Navy"},     {clPurple, "Purple"},   {clTeal, "Teal"},         {clGray, "Gray"},
    {clSilver, "Silver"}, {clRed, "Red"},         {clLime, "Lime"},         {clYellow, "Yellow"},
    {clBlue, "Blue"},     {clFuchsia, "Fuchsia"}, {clAqua, "Aqua"},         {clWhite, "White"},
    {clMoneyGreen, "Money Green"}, {clSkyBlue, "Sky Blue"}, {clCream, "Cream"}, {clMedGray, "Medium Gray"},
};

QIcon Swatch(TColor color)
{
    QPixmap pm(16, 12);
    pm.fill(QColorFromTColor(color));
    QPainter p(&pm);
    p.setPen(Qt::black);
    // An outline reaches one pixel beyond the given size, so 15 by 11 runs along the edge of the
    // 16 by 12 picture. It also keeps White visible on a white list.
    p.drawRect(0, 0, 15, 11);
    return QIcon(pm);
}

} // namespace

QString CleanTagName(const QString& typed)
{
    // Brackets go before the trim, so blanks just inside them go too: "[ Rock ]" becomes "Rock".
    QString s = typed;
    s.remove(QLatin1Char('['));
    s.remove(QLatin1Char(']'));
    return s.trimmed();
}

TColorBox::TColorBox(QWidget* parent)
    : TNvComboBox(parent)
{
    addItem(Swatch(clBlack), QStringLiteral("Custom..."), QVariant::fromValue<int>(clBlack));
    for (const TNamedColor& c : kColors)
        addItem(Swatch(c.Color), QString::fromLatin1(c.Name), QVariant::fromValue<int>(c.Color));
    setCurrentIndex(1);
    // activated comes from the user's choice only, so setCurrentIndex(0) in SetSelectedColor opens
    // no colour dialog. It also comes when the current item is chosen again, which lets a custom
    // colour be changed.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index == 0)
            PickCustom();
    });
}

TColor TColorBox::SelectedColor() const
{
    return TColor(currentData().toInt());
}

void TColorBox::SetCustomColor(TColor color)
{
    setItemData(0, QVariant::fromValue<int>(color));
    setItemIcon(0, Swatch(color));
}

void TColorBox::SetSelectedColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    // Starts past the custom item, so a listed colour is always shown by its name.
    for (int i = 1; i < count(); ++i) {
        if (TColor(itemData(i).toInt()) == rgb) {
            setCurrentIndex(i);
            return;
        }
    }
    SetCustomColor(rgb);
    setCurrentIndex(0);
}

void TColorBox::PickCustom()
{
    const QColor c = QColorDialog::getColor(QColorFromTColor(TColor(itemData(0).toInt())), this);
    // A cancelled dialog gives an invalid colour; item 0 then stays chosen with the colour it had.
    if (c.isValid())
        SetCustomColor(TColorFromQColor(c));
}

TEditTagFrm::TEditTagFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("EditTagFrm"));
    setWindowTitle(QStringLiteral("Tag"));
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    edName->setAccessibleName(QStringLiteral("Name"));
    cbColor = new TColorBox(this);
    cbColor->setObjectName(QStringLiteral("cbColor"));
    cbColor->setAccessibleName(QStringLiteral("Color"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &TEditTagFrm::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edName);
    layout->addWidget(cbColor);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(217, 115);
    WheelChangesOnlyFocused(this);
}

QString TEditTagFrm::TagName() const
{
    return CleanTagName(edName->text());
}

TColor TEditTagFrm::TagColor() const
{
    return cbColor->SelectedColor();
}

bool TEditTagFrm::CheckName()
{
    const QString name = TagName();
    if (name.isEmpty()) {
        MyMessageBox(QStringLiteral("Tag name can not be empty."), QStringLiteral("Add tag"), MB_ICONWARNING);
        return false;
    }
    // Without a list there is no duplicate check.
    if (FTags) {
        for (int i = 0; i < FTags->size(); ++i) {
            // Skipping the edited entry lets a tag keep its name or change just its case, "Rock"
            // to "rock". For a new tag the index is -1 and no entry is skipped.
            if (i != FEditIdx && name.compare(FTags->at(i).Name, Qt::CaseInsensitive) == 0) {
                MyMessageBox(QStringLiteral("A tag with this name already exists."), QStringLiteral("Add tag"),
                             MB_ICONWARNING);
                return false;
            }
        }
    }
    return true;
}

void TEditTagFrm::accept()
{
    // Returning without the base call is what keeps the dialog open.
    if (CheckName())
        QDialog::accept();
}
