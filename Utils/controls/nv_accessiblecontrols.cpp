#include "Utils/controls/nv_accessiblecontrols.h"

#include <QAccessibleWidget>
#include <QLabel>

#include <mutex>

namespace {

// Mnemonic ampersands are not spoken: "&Volume" is "Volume", "&&" is "&".
QString StripMnemonic(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('&')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('&')) {
                r += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        r += s[i];
    }
    return r;
}

// The answers come from the control at every call, so a renamed label or a
// moved slider is told at once. Everything else (state, location, parent,
// children) is Qt's own widget answer.
class TNvAccessibleInterface : public QAccessibleWidget {
public:
    TNvAccessibleInterface(QWidget* w, TNvAccessible* acc)
        : QAccessibleWidget(w, acc->AccessibleRole())
        , FAcc(acc)
    {
    }

    QAccessible::Role role() const override { return FAcc->AccessibleRole(); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return FAcc->AccessibleNameText();
        case QAccessible::Description:
            return FAcc->AccessibleDescription();
        case QAccessible::Value:
            return FAcc->AccessibleValueText();
        case QAccessible::Help:
        case QAccessible::Accelerator:
            return QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }

protected:
    TNvAccessible* FAcc;
};

class TNvAccessibleSlider : public TNvAccessibleInterface, public QAccessibleValueInterface {
public:
    TNvAccessibleSlider(TNvTrackBar* w)
        : TNvAccessibleInterface(w, w)
    {
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return TNvAccessibleInterface::interface_cast(t);
    }

    QVariant currentValue() const override { return Slider()->value(); }
    void setCurrentValue(const QVariant& value) override { Slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return Slider()->maximum(); }
    QVariant minimumValue() const override { return Slider()->minimum(); }
    QVariant minimumStepSize() const override { return Slider()->singleStep(); }

private:
    QSlider* Slider() const { return static_cast<QSlider*>(widget()); }
};

QAccessibleInterface* NvAccessibleFactory(const QString& /*key*/, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    // Asked once per class of the object's chain; any of them is ours when the
    // object is one of our controls.
    if (auto* tb = dynamic_cast<TNvTrackBar*>(w))
        return new TNvAccessibleSlider(tb);
    if (auto* acc = dynamic_cast<TNvAccessible*>(w))
        return new TNvAccessibleInterface(w, acc);
    return nullptr;
}

} // namespace

// The label whose buddy the control is, as Qt's own widgets find theirs.
static QLabel* BuddyLabelOf(const QWidget* w)
{
    if (!w || !w->parentWidget())
        return nullptr;
    for (QLabel* label : w->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->buddy() == w)
            return label;
    return nullptr;
}

QString TNvAccessible::AccessibleNameText() const
{
    if (FAssociateLabel)
        return StripMnemonic(FAssociateLabel->text());
    if (!FAccessibleName.isEmpty())
        return FAccessibleName;
    // A window that names the control the Qt way (accessibleName or a
    // buddy label) is heard too.
    const auto* w = dynamic_cast<const QWidget*>(this);
    if (!w)
        return QString();
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    if (QLabel* buddy = BuddyLabelOf(w))
        return StripMnemonic(buddy->text());
    return QString();
}

void RegisterNvAccessibleControls()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&NvAccessibleFactory); });
}

TNvEdit::TNvEdit(QWidget* parent)
    : QLineEdit(parent)
{
    RegisterNvAccessibleControls();
}

TNvComboBox::TNvComboBox(QWidget* parent)
    : QComboBox(parent)
{
    RegisterNvAccessibleControls();
}

TNvNumberBox::TNvNumberBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    RegisterNvAccessibleControls();
    setDecimals(0);
}

TNvMemo::TNvMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    RegisterNvAccessibleControls();
}

TNvTrackBar::TNvTrackBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    RegisterNvAccessibleControls();
}

QString TNvTrackBar::AccessibleValueText() const
{
    QString v = QString::number(value());
    if (OnGetAccessibleValue)
        OnGetAccessibleValue(const_cast<TNvTrackBar*>(this), v);
    return v;
}
