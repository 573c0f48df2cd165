#include "Common/forms/frm_myinputquery.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TRenameFrm::TRenameFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("RenameFrm"));
    setWindowTitle(QStringLiteral("Rename"));
    lbPrompt = new QLabel(this);
    lbPrompt->setObjectName(QStringLiteral("lbPrompt"));
    lbPrompt->hide();
    edString = new QLineEdit(this);
    edString->setObjectName(QStringLiteral("edString"));
    lbPrompt->setBuddy(edString);
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    Button7 = new QPushButton(QStringLiteral("Cancel"), this);
    Button7->setObjectName(QStringLiteral("Button7"));
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button7, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(Button7);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbPrompt);
    layout->addWidget(edString);
    layout->addLayout(buttons);

    setMinimumWidth(200);
    resize(484, 87);
    FixHeight();
}

void TRenameFrm::FixHeight()
{
    // The height is fixed at the designed one (with the label when shown);
    // only the width follows the user.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    const int h = qMax(87, sizeHint().height());
    setMinimumHeight(h);
    setMaximumHeight(h);
    resize(width(), h);
}

void TRenameFrm::SetPrompt(const QString& prompt)
{
    // A blank prompt says nothing: no label, and the field is named by the
    // title (showEvent).
    const QString shown = prompt.trimmed().isEmpty() ? QString() : prompt;
    lbPrompt->setText(shown);
    lbPrompt->setVisible(!shown.isEmpty());
    // Set as well, so the field keeps its name whatever the label's
    // translation does to the text.
    edString->setAccessibleName(QString(shown).remove(QLatin1Char('&')));
    FixHeight();
}

QString TRenameFrm::Text() const
{
    return edString->text();
}

void TRenameFrm::showEvent(QShowEvent* event)
{
    const QString title = windowTitle();
    InitFormFont(this);
    TranslateForm(this, QStringLiteral("RenameForm.Captions"), false);
    setWindowTitle(title);
    // Without a prompt the field is what the window asks for ("Rename").
    if (lbPrompt->text().isEmpty())
        edString->setAccessibleName(QString(title).remove(QLatin1Char('&')));
    if (QWidget* main = QApplication::activeWindow(); main && main != this) {
        const QRect r = main->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(event);
}

bool MyInputQuery(const QString& caption, const QString& prompt, QString& value)
{
    TRenameFrm dlg;
    dlg.setWindowTitle(caption);
    dlg.SetPrompt(prompt);
    dlg.edString->setText(value);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    value = dlg.Text();
    return true;
}
