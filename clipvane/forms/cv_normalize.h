#pragma once

// "Normalize": the loudness target of the level normalize, in LUFS, and
// whether to ask again (the settings' NormalizeTarget and NormalizeNoAsk).
//
// Main thread only.

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;

class TNormalizeFrm : public QDialog {
    Q_OBJECT
public:
    explicit TNormalizeFrm(QWidget* owner);

    QDoubleSpinBox* edTarget = nullptr;
    QCheckBox* cbNoAsk = nullptr;
};

// Shows the dialog centred on owner with the settings' values; OK stores
// them. Returns the dialog's result (QDialog::Accepted on OK).
int ShowNormalizeDialog(QWidget* owner);
