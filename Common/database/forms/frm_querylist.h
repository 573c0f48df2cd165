#pragma once

// The lists of known values that some tag fields offer in a drop-down:
// "genre.lst" and "language.lst" of the data folder (GetGenreListFile,
// GetLanguageListFile), one value per line. Read with byte-order-mark
// detection (else UTF-8, else the ANSI code page), written as UTF-16 little
// endian with a byte-order mark, one "\n" after each line. Values compare
// without regard to case.
//
// The three file operations catch every error, show it in the message box
// and return normally. Main thread only.

#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

// Edits a whole list in a memo.
class TQueryListFrm : public QDialog {
    Q_OBJECT
public:
    explicit TQueryListFrm(QWidget* parent = nullptr);

    QStringList* List() const { return FList; }
    // Stores the list (not owned) and shows its lines.
    void SetList(QStringList* list);
    // OK: the list's lines become the memo's.
    void accept() override;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    QStringList* FList = nullptr;
};

// The file's lines sorted without regard to case (duplicates stay), with a
// line break after each; empty for a missing file. Errors: "Unable to read
// list: <error>".
QString ReadListFile(const QString& fileName);

// Shows the dialog titled caption with the lines of text. OK: text becomes
// the edited lines, true; Cancel: text stays, false.
bool QueryList(const QString& caption, QString& text);

// Edits the list file in the dialog titled title; on OK stores the lines
// sorted and each value once (without regard to case; several blank lines
// become one). Errors: "Unable to edit list: <error>".
void EditListFile(const QString& title, const QString& fileName);

// Appends value when it is not empty and not yet listed (without regard to
// case); otherwise the file is left untouched. Errors: "Unable to add to
// list: <error>".
void AddToListFile(const QString& fileName, const QString& value);

// ---- The file side, for the operations above ----

// The lines of a text (a line break at the end adds no empty line).
QStringList TextToLines(const QString& text);
// Each line followed by "\n".
QString LinesToText(const QStringList& lines);
// Sorted without regard to case, by the user's locale.
void SortListLines(QStringList& lines);
// Sorted, and of lines equal without regard to case only the first kept.
QStringList SortedUniqueLines(const QStringList& lines);
// Reads the lines; a missing file gives none. Raises Exception.
QStringList LoadListLines(const QString& fileName);
// Writes UTF-16LE with a byte-order mark; the old file stays until the new
// one is complete. Raises Exception.
void SaveListLines(const QString& fileName, const QStringList& lines);
