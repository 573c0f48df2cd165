#pragma once

// A one-line text input dialog for naming and renaming things.
//
// Main thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Client 484 wide, its height fixed, only the close button in its frame,
// centred on the active window. When shown it takes the default form font
// and the translation of "RenameForm.Captions"; the title stays the
// caller's.
class TRenameFrm : public QDialog {
    Q_OBJECT
public:
    explicit TRenameFrm(QWidget* parent = nullptr);

    QString Text() const;
    // The prompt as the label of the field (its name for screen readers);
    // an empty prompt shows no label.
    void SetPrompt(const QString& prompt);

    QLabel* lbPrompt;
    QPushButton* btOK;
    QPushButton* Button7;
    QLineEdit* edString;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FixHeight();
};

// Shows the dialog titled caption with value in the field and prompt as the
// field's label. OK: value becomes the edited text (also an empty one),
// true. Cancel or close: value stays, false.
bool MyInputQuery(const QString& caption, const QString& prompt, QString& value);
