#pragma once

// The spin edit of a cue point: seconds shown with two decimals, step 0.01,
// right-aligned, but holding the value to the millisecond. A value that was
// set from a label or the cursor (12.345) stays as it is when the edit loses
// the focus; only text the user typed is read back.
//
// Main thread only.

#include <QDoubleSpinBox>

class TPointEdit : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit TPointEdit(QWidget* parent = nullptr);

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
};
