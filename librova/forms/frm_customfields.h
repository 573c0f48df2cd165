#pragma once

// "Custom fields": names the up to five user fields of every track. The
// names are the lines of "customfields.lst" in the data folder (ANSI, CR LF);
// the name on line i labels the i-th user field, whose values stay bound to
// the position, not to the name.
//
// Main thread only.

#include <QDialog>
#include <QString>

#include <functional>

class QListWidget;
class QPushButton;
class QToolButton;

class TCustomFieldsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCustomFieldsFrm(QWidget* parent = nullptr);

    void btAddClick();
    void btEditClick();
    void btRemoveClick();
    // Writes the names and closes with OK; a failed write is shown and the
    // dialog stays open.
    void Button1Click();

    // The one-line input dialog (MyInputQuery); tests replace it.
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> InputQuery;

    QListWidget* lFields;
    QToolButton* btAdd;
    QToolButton* btEdit;
    QToolButton* btRemove;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // The list is stored in the ANSI code page: a name it cannot hold would
    // come back as question marks, so it is refused with a message.
    bool StorableName(const QString& name);
    bool FShown = false;
};
