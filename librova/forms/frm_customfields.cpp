/*
 * Edits the names in the list widget and writes them all at once on OK. The first show loads the
 * rows; adding, editing and removing change only the widget, so Cancel has nothing to undo. New
 * and changed names pass the same checks for blank text and for characters the file can't hold.
 * The order of the rows is the order of the lines, and so decides which field a name labels.
 */
#include "librova/forms/frm_customfields.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/frm_myinputquery.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_filemove.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The main window builds captions for the same number of fields in its LoadCustomFieldCaptions,
// with a 5 of its own; the two must change together.
constexpr int kMaxCustomFields = 5;

} // namespace

TCustomFieldsFrm::TCustomFieldsFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CustomFieldsFrm"));
    setWindowTitle(QStringLiteral("Custom fields"));
    // Set at construction, so a caller can put another function in its place before any button is
    // used.
    InputQuery = MyInputQuery;

    lFields = new QListWidget(this);
    lFields->setObjectName(QStringLiteral("lFields"));
    lFields->setAccessibleName(QStringLiteral("Custom fields"));
    // One text serves as caption, tool tip and accessible name, so a button that shows just its
    // icon still has a name for screen readers.
    auto tool = [this](const QString& name, const QString& hint, const QString& icon, auto slot) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(SvIcon(icon));
        b->setText(hint);
        b->setToolTip(hint);
        b->setAccessibleName(hint);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    btAdd = tool(QStringLiteral("btAdd"), QStringLiteral("Add"), QStringLiteral("Plus"), &TCustomFieldsFrm::btAddClick);
    btEdit = tool(QStringLiteral("btEdit"), QStringLiteral("Edit"), QStringLiteral("edit"),
                  &TCustomFieldsFrm::btEditClick);
    btRemove = tool(QStringLiteral("btRemove"), QStringLiteral("Delete"), QStringLiteral("minus"),
                    &TCustomFieldsFrm::btRemoveClick);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &TCustomFieldsFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(btAdd);
    side->addWidget(btEdit);
    side->addWidget(btRemove);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(lFields, 1);
    top->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(330, 250);
}

void TCustomFieldsFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TCustomFieldsFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("CustomFields.Captions"), false);
    InitFormFont(this);
    lFields->clear();
    lFields->addItems(LoadCustomFieldsList());
    // Selecting the first row gives Edit and Delete a target at once; with an empty list both find
    // no current item and return.
    if (lFields->count() > 0)
        lFields->setCurrentRow(0);
}

// Shows its message itself, so callers just drop the name when it returns false.
bool TCustomFieldsFrm::StorableName(const QString& name)
{
    if (AnsiCanHold(name))
        return true;
    MyMessageBox(QStringLiteral("The name \"") + name +
                     QStringLiteral("\" holds characters that the list of custom field names cannot keep (it is "
                                    "stored in the system's ANSI code page). Please choose another name."),
                 QStringLiteral("Error"), MB_ICONERROR);
    return false;
}

void TCustomFieldsFrm::btAddClick()
{
    if (lFields->count() >= kMaxCustomFields) {
        MyMessageBox(QStringLiteral("Maximum number of custom fields exceeded."), QStringLiteral("Error"),
                     MB_ICONERROR);
        return;
    }
    QString name;
    // The order of the tests matters: a cancelled or blank entry ends quietly, and only a real
    // name reaches StorableName with its message. Trimming is used for the test alone; the name is
    // added as typed.
    if (!InputQuery(QStringLiteral("Enter name"), QStringLiteral(" "), name) || name.trimmed().isEmpty() ||
        !StorableName(name))
        return;
    lFields->addItem(name);
    lFields->setCurrentRow(lFields->count() - 1);
}

void TCustomFieldsFrm::btEditClick()
{
    QListWidgetItem* item = lFields->currentItem();
    if (!item)
        return;
    // The old name goes in as the starting value, and the item is changed in place, so the name
    // keeps its row and with it its field.
    QString name = item->text();
    if (InputQuery(QStringLiteral("Enter name"), QStringLiteral(" "), name) && !name.trimmed().isEmpty() &&
        StorableName(name))
        item->setText(name);
}

void TCustomFieldsFrm::btRemoveClick()
{
    // Deleting an item also takes it out of the list widget. The rows below move up by one: with
    // A, B, C and A removed, B then labels the first field.
    QListWidgetItem* item = lFields->currentItem();
    if (!item)
        return;
    if (MyMessageBox(LangString(31), QStringLiteral("Delete field"), MB_YESNO | MB_ICONQUESTION) == IDYES)
        delete item;
}

void TCustomFieldsFrm::Button1Click()
{
    QStringList names;
    for (int i = 0; i < lFields->count(); ++i)
        names << lFields->item(i)->text();
    // Trims the ends of the joined text, not each name. An empty list gives an empty text, which
    // is written like any other.
    const QString text = names.join(QStringLiteral("\r\n")).trimmed();
    const QString file = GetCustomFieldsListFile();
    // A result other than 0 is the error code of the failed write. Returning without accept()
    // keeps the edited rows, so OK can be tried again.
    if (const int err = WriteFileReplacing(file, AnsiEncode(text))) {
        MyMessageBox(QStringLiteral("Unable to write file ") + file + QStringLiteral(": ") + FileMoveErrorText(err),
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    accept();
}
