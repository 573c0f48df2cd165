#pragma once

// "Select columns": switches the visibility of a track grid's columns. Every
// column of the tree is listed in the order of its model's columns (not the
// order the user dragged them into), with its caption, ticked when visible;
// OK hides and shows the columns by their ticks and leaves their order and
// widths as they are. Librova's and Spotrela's main windows use it.
//
// Main thread only.

#include <QDialog>

class QListWidget;
class QPushButton;
class QTreeView;

class TColumnsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TColumnsFrm(QWidget* parent = nullptr);

    // Creates the dialog over tree, shows it modally and returns its result
    // (QDialog::Accepted after OK).
    static int ShowForm(QTreeView* tree, QWidget* parent = nullptr);

    // The tree whose columns are listed (not owned); set before showing.
    QTreeView* List = nullptr;

    void Button1Click();

    QListWidget* ListView1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    bool FShown = false;
};
