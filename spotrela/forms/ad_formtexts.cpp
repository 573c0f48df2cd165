#include "spotrela/forms/ad_formtexts.h"

#include "Common/com_settings.h"
#include "Utils/nv_inifile.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {

QString LabelName(const QLabel* ALabel)
{
    QString name = ALabel->text().remove(QLatin1Char('&')).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

// A field and the fields of a row under one label (an edit with its "..."
// button, minutes and seconds) get the label's name, a number with its unit;
// buttons keep their own.
void NameField(QWidget* AField, const QString& AName)
{
    QList<QWidget*> fields{AField};
    if (AField->focusPolicy() == Qt::NoFocus)
        fields = AField->findChildren<QWidget*>();
    for (QWidget* field : fields) {
        if (field->focusPolicy() == Qt::NoFocus || qobject_cast<QAbstractButton*>(field) || field->focusProxy())
            continue;
        const auto* spin = qobject_cast<const QSpinBox*>(field);
        const QString unit = spin ? spin->suffix().trimmed() : QString();
        const QString name = unit.isEmpty() ? AName : AName + QStringLiteral(", ") + unit;
        field->setAccessibleName(name);
        // A screen reader reaches the editable line of a combo box on its
        // own: it is the same field.
        if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit())
            combo->lineEdit()->setAccessibleName(name);
    }
}

void NameLayoutFields(QLayout* ALayout, const QString& AName)
{
    for (int i = 0; i < ALayout->count(); ++i) {
        QLayoutItem* item = ALayout->itemAt(i);
        if (item->widget())
            NameField(item->widget(), AName);
        else if (item->layout())
            NameLayoutFields(item->layout(), AName);
    }
}

} // namespace

void NameFieldsByTheirLabels(QWidget* AWindow)
{
    for (const QLabel* label : AWindow->findChildren<QLabel*>())
        if (QWidget* buddy = label->buddy())
            NameField(buddy, LabelName(label));
    // A form layout's label stands for its row's field.
    for (QFormLayout* form : AWindow->findChildren<QFormLayout*>())
        for (int r = 0; r < form->rowCount(); ++r) {
            QLayoutItem* labelItem = form->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(r, QFormLayout::FieldRole);
            auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            if (!label || !fieldItem || label->buddy())
                continue;
            if (fieldItem->widget())
                NameField(fieldItem->widget(), LabelName(label));
            else if (fieldItem->layout())
                NameLayoutFields(fieldItem->layout(), LabelName(label));
        }
}

void ReadHiddenTexts(const QString& ASection, std::initializer_list<std::pair<const char*, QString*>> ATexts)
{
    const TNvMemIniFile ini(GetLangFileName(QString()));
    for (const auto& [key, text] : ATexts)
        *text = ini.ReadString(ASection, QString::fromLatin1(key), *text);
}
