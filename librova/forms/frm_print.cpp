#include "librova/forms/frm_print.h"

#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/com_printpreview.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_filemove.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

TPrintFrm::TPrintFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PrintFrm"));
    setWindowTitle(QStringLiteral("Print"));
    resize(ScaleByDPI(684), ScaleByDPI(512));

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString& name, const QString& text, const QString& icon, auto slot) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        if (!icon.isEmpty())
            b->setIcon(SvIcon(icon));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    Button1 = button(QStringLiteral("Button1"), QStringLiteral("Print"), QStringLiteral("print"),
                     &TPrintFrm::Button1Click);
    Button2 = button(QStringLiteral("Button2"), QStringLiteral("Preview"), QString(),
                     &TPrintFrm::Button2Click);
    Button4 = button(QStringLiteral("Button4"), QStringLiteral("Save"), QStringLiteral("Save"),
                     &TPrintFrm::Button4Click);
    buttons->addStretch(1);
    // A close button of its own: without a window manager the frame has
    // none.
    btClose = button(QStringLiteral("btClose"), QStringLiteral("Close"), QString(), &QDialog::reject);
    layout->addLayout(buttons);
    WB = new QTextBrowser(this);
    WB->setObjectName(QStringLiteral("WB"));
    WB->setAccessibleName(QStringLiteral("Page to print"));
    // The page's own links stay in the page; files are not opened from it.
    WB->setOpenLinks(false);
    layout->addWidget(WB, 1);

    SaveFileName = [](QWidget* parent) {
        return SaveFileNameDialog(parent, QStringLiteral("print"), QStringLiteral("HTML (*.html)"),
                                  QStringLiteral("html"));
    };
}

void TPrintFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Without a window manager nothing activates the window, and Escape
    // would go nowhere.
    activateWindow();
    WB->setFocus();
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TPrintFrm::FormShow()
{
    // QDialog has centred the window on its parent's window already.
    InitFormFont(this);
    // The page is printed at the printer's resolution: a font sized in
    // screen pixels would print the page's headings as specks there.
    QFont pageFont = WB->font();
    if (pageFont.pixelSize() > 0)
        pageFont.setPointSizeF(pageFont.pixelSize() * 72.0 / WB->logicalDpiY());
    WB->document()->setDefaultFont(pageFont);
    WB->setSource(QUrl(FN));
}

void TPrintFrm::Button1Click()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        WB->print(&printer);
}

void TPrintFrm::Button2Click()
{
    ShowPrintPreview(this, [this](QPrinter* p) { WB->print(p); });
}

void TPrintFrm::Button4Click()
{
    const QString target = SaveFileName(this);
    if (target.isEmpty())
        return;
    if (CopyFileChecked(QUrl(FN).toLocalFile(), target, true) != 0)
        MyMessageBox(QStringLiteral("Unable to save file."), QStringLiteral("Error"), MB_ICONERROR);
}
