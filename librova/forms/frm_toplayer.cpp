#include "librova/forms/frm_toplayer.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TToPlayerFrm::TToPlayerFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ToPlayerFrm"));
    setWindowTitle(QStringLiteral("Send to playlist"));
    Label1 = new QLabel(QStringLiteral("Insert at position"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    auto radio = [this](const QString& name, const QString& text) {
        auto* r = new QRadioButton(text, this);
        r->setObjectName(name);
        return r;
    };
    RadioButton1 = radio(QStringLiteral("RadioButton1"), QStringLiteral("End of the playlist"));
    RadioButton2 = radio(QStringLiteral("RadioButton2"), QStringLiteral("After playing track"));
    RadioButton3 = radio(QStringLiteral("RadioButton3"), QStringLiteral("After selection"));
    RadioButton4 = radio(QStringLiteral("RadioButton4"), QStringLiteral("Replace playlist"));
    RadioButton1->setChecked(true);
    btSend = new QPushButton(QStringLiteral("Send to player"), this);
    btSend->setObjectName(QStringLiteral("btSend"));
    btSend->setDefault(true);
    connect(btSend, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4})
        layout->addWidget(r);
    layout->addStretch(1);
    layout->addWidget(btSend, 0, Qt::AlignRight);
    resize(273, 159);
}

int TToPlayerFrm::InsPos() const
{
    const QRadioButton* buttons[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (int i = 0; i < 4; ++i)
        if (buttons[i]->isChecked())
            return i + 1;
    return 0;
}

void TToPlayerFrm::SetInsPos(int value)
{
    switch (value) {
    case 0:
    case 1: RadioButton1->setChecked(true); break;
    case 2: RadioButton2->setChecked(true); break;
    case 3: RadioButton3->setChecked(true); break;
    case 4: RadioButton4->setChecked(true); break;
    default: break;
    }
}

void TToPlayerFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        InitFormFont(this);
        TranslateForm(this, QStringLiteral("SendToPlayer.Captions"), false);
        if (parentWidget())
            move(parentWidget()->window()->geometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void TToPlayerFrm::keyPressEvent(QKeyEvent* event)
{
    // Escape closes on its release, as the window's own key handling does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TToPlayerFrm::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(event);
}
