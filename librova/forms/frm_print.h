#pragma once

// The print window: the page made by PrintLibrary (lv_gridexport.h) in a text
// browser, with "Print" (the print dialog), "Preview" (the print preview)
// and "Save" (a copy of the page as an HTML file), and "Close".
//
// Main thread only.

#include <QDialog>
#include <QString>

#include <functional>

class QPrinter;
class QPushButton;
class QTextBrowser;

class TPrintFrm : public QDialog {
    Q_OBJECT
public:
    explicit TPrintFrm(QWidget* parent = nullptr);

    // The URL of the page to show (a file URL); set before showing.
    QString FN;

    void Button1Click();  // Print
    void Button2Click();  // Preview
    void Button4Click();  // Save

    // The save dialog (default extension "html", filter "HTML|*.html"):
    // the chosen file, empty on Cancel. Tests replace it.
    std::function<QString(QWidget* parent)> SaveFileName;

    QTextBrowser* WB;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button4;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    bool FShown = false;
};
