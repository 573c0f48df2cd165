#include "clipvane/forms/cvpointedit.h"

#include <QLocale>

TPointEdit::TPointEdit(QWidget* parent) : QDoubleSpinBox(parent)
{
    // Three decimals kept, two shown.
    setDecimals(3);
    setSingleStep(0.01);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setRange(0.0, 3600.0);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // The points of a long show read as the short ones do: no group
    // separator ("14401.00", not "14,401.00").
    QLocale plain = locale();
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    setLocale(plain);
}

QString TPointEdit::textFromValue(double value) const
{
    return locale().toString(value, 'f', 2);
}

double TPointEdit::valueFromText(const QString& text) const
{
    // The shown text of the current value means the current value, not its
    // rounding to two decimals.
    if (text == textFromValue(value()))
        return value();
    bool ok = false;
    const double v = locale().toDouble(text, &ok);
    return ok ? v : value();
}
