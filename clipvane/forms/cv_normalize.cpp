/*
 * Builds a small modal dialog for the loudness target and the ask-again choice, fills it from
 * ClipvaneIni, and copies both values back only when it is accepted.
 */
#include "clipvane/forms/cv_normalize.h"

#include "Utils/controls/nv_wheelfocus.h"
#include "clipvane/core/cv_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TNormalizeFrm::TNormalizeFrm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("NormalizeFrm"));
    setWindowTitle(QStringLiteral("Normalize"));
    auto* root = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* targetLabel = new QLabel(QStringLiteral("Target level"), this);
    row->addWidget(targetLabel);
    edTarget = new QDoubleSpinBox(this);
    edTarget->setObjectName(QStringLiteral("edTarget"));
    targetLabel->setBuddy(edTarget);
    edTarget->setDecimals(1);
    // The range and the single decimal also bind values set from code: a stored target of 120
    // shows as 100.0, and OK then writes 100 back.
    edTarget->setRange(-60.0, 100.0);
    edTarget->setSingleStep(0.1);
    row->addWidget(edTarget);
    row->addWidget(new QLabel(QStringLiteral("LUFS"), this));
    root->addLayout(row);
    cbNoAsk = new QCheckBox(QStringLiteral("Do not ask again"), this);
    cbNoAsk->setObjectName(QStringLiteral("cbNoAsk"));
    root->addWidget(cbNoAsk);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    WheelChangesOnlyFocused(this);
}

int ShowNormalizeDialog(QWidget* owner)
{
    TNormalizeFrm dialog(owner);
    // Without settings the dialog still opens, at 0.0 LUFS and unchecked.
    if (ClipvaneIni) {
        dialog.edTarget->setValue(ClipvaneIni->NormalizeTarget);
        dialog.cbNoAsk->setChecked(ClipvaneIni->NormalizeNoAsk);
    }
    const int result = dialog.exec();
    // Cancel, Esc or closing the window leaves the settings as they were. This changes only the
    // object in memory; the main window's closeEvent calls its Save. Without settings the entries
    // are dropped, yet the caller still gets Accepted.
    if (result == QDialog::Accepted && ClipvaneIni) {
        ClipvaneIni->NormalizeTarget = dialog.edTarget->value();
        ClipvaneIni->NormalizeNoAsk = dialog.cbNoAsk->isChecked();
    }
    return result;
}
