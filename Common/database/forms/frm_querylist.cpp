/*
 * Loads, edits and saves lists kept in text files with one value per line. File bytes are decoded
 * to text, split by TextToLines, sorted or thinned, and joined again by LinesToText. The dialog
 * edits a QStringList that belongs to its caller and changes it only on OK. LoadListLines and
 * SaveListLines throw; ReadListFile, EditListFile and AddToListFile catch that Exception and show
 * it.
 */
#include "Common/database/forms/frm_querylist.h"

#include "Common/forms/com_formstyle.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_regularfile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

TQueryListFrm::TQueryListFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("QueryListFrm"));
    setWindowTitle(QStringLiteral("List"));
    setFont(QFont(ScreenFontFamily(QStringLiteral("Tahoma")), font().pointSize()));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(windowTitle());
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &TQueryListFrm::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);
    resize(208, 299);
}

// The constructor sets the title before Memo1 exists, and that already sends a WindowTitleChange
// here, hence the null check.
void TQueryListFrm::changeEvent(QEvent* event)
{
    // The memo is the whole dialog: a screen reader names it by the title
    // ("Genre list").
    if (event->type() == QEvent::WindowTitleChange && Memo1)
        Memo1->setAccessibleName(windowTitle());
    QDialog::changeEvent(event);
}

void TQueryListFrm::SetList(QStringList* list)
{
    // Only the pointer is kept, so the list must outlive the dialog's use of it; accept writes
    // through it. Null shows an empty memo.
    FList = list;
    Memo1->setPlainText(list ? list->join(QLatin1Char('\n')) : QString());
}

void TQueryListFrm::accept()
{
    // The one place the caller's list is changed, so Cancel leaves it as it was. Without a list,
    // OK just closes the dialog.
    if (FList)
        *FList = TextToLines(Memo1->toPlainText());
    QDialog::accept();
}

QStringList TextToLines(const QString& text)
{
    // Splitting an empty string would give one empty line instead of none.
    if (text.isEmpty())
        return {};
    QString t = text;
    // The pair goes first; otherwise the "\r" replacement would turn each "\r\n" into two breaks
    // and add blank lines.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped. Only one goes, so "a\n\n"
    // keeps its blank line: "a", "".
    if (t.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

QString LinesToText(const QStringList& lines)
{
    QString s;
    for (const QString& l : lines)
        s += l + QLatin1Char('\n');
    return s;
}

void SortListLines(QStringList& lines)
{
    // Stable, so lines that differ only in case keep their relative order.
    std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
        return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) < 0;
    });
}

QStringList SortedUniqueLines(const QStringList& lines)
{
    QStringList unique;
    QSet<QString> seen;
    // The first spelling in the incoming order wins, so sorting must wait until after this loop:
    // "Rock", "jazz", "ROCK" gives "jazz", "Rock".
    for (const QString& l : lines) {
        const QString k = l.toCaseFolded();
        if (seen.contains(k))
            continue;
        seen.insert(k);
        unique << l;
    }
    SortListLines(unique);
    return unique;
}

QStringList LoadListLines(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return {};
    QFile f(fileName);
    QString openError;
    if (!OpenRegularFile(f, QIODevice::ReadOnly, &openError))
        throw Exception(openError);
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got before an error. Without this check a cut-off list could be
    // edited and saved over the full one.
    if (f.error() != QFileDevice::NoError)
        throw Exception(f.errorString());
    return TextToLines(TMemIniFile::DecodeText(bytes));
}

void SaveListLines(const QString& fileName, const QStringList& lines)
{
    const QString text = LinesToText(lines);
    QByteArray data("\xFF\xFE", 2);
    data.reserve(2 + text.size() * 2);
    // Low byte first: U+00E9 becomes E9 00. A character outside the basic plane is two QChars and
    // is written as its surrogate pair.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        data.append(char(u & 0xFF));
        data.append(char(u >> 8));
    }
    // Complete or not at all: a full disk keeps the old list.
    TAtomicFileWriter f(fileName);
    if (!f.Write(data) || !f.Commit())
        throw Exception(f.ErrorString());
}

QString ReadListFile(const QString& fileName)
{
    try {
        QStringList lines = LoadListLines(fileName);
        SortListLines(lines);
        return LinesToText(lines);
    } catch (const Exception& e) {
        MyMessageBox(QStringLiteral("Unable to read list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
    // After an error the caller gets the same empty text as for a missing file.
    return QString();
}

bool QueryList(const QString& caption, QString& text)
{
    QStringList list = TextToLines(text);
    TQueryListFrm dlg(QApplication::activeWindow());
    dlg.setWindowTitle(caption);
    dlg.SetList(&list);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    text = LinesToText(list);
    return true;
}

void EditListFile(const QString& title, const QString& fileName)
{
    try {
        // Cleaned before showing, and again before saving because the user may have typed new
        // duplicates or broken the order. Cancel returns before anything is written.
        QString text = LinesToText(SortedUniqueLines(LoadListLines(fileName)));
        if (!QueryList(title, text))
            return;
        SaveListLines(fileName, SortedUniqueLines(TextToLines(text)));
    } catch (const Exception& e) {
        MyMessageBox(QStringLiteral("Unable to edit list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
}

void AddToListFile(const QString& fileName, const QString& value)
{
    try {
        // Loaded before the test for an empty value, so an unreadable file is reported in that
        // case too.
        QStringList lines = LoadListLines(fileName);
        if (value.isEmpty())
            return;
        const QString k = value.toCaseFolded();
        for (const QString& l : lines) {
            if (l.toCaseFolded() == k)
                return;
        }
        // Goes at the end, unsorted; ReadListFile and EditListFile sort when they load.
        lines << value;
        SaveListLines(fileName, lines);
    } catch (const Exception& e) {
        MyMessageBox(QStringLiteral("Unable to add to list: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
}
