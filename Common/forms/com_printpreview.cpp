/*
 * Runs a modal print preview whose pages are drawn by the caller's function, and gives its
 * nameless controls spoken names before it opens. The controls are found by their class among the
 * dialog's children, and names already present are kept.
 */
#include "Common/forms/com_printpreview.h"

#include "Utils/controls/nv_accessiblecontrols.h"

#include <QAccessible>
#include <QComboBox>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>

void NamePrintPreviewControls(QPrintPreviewDialog* APreview)
{
    if (!APreview)
        return;
    InstallAccessibleNames();
    for (QComboBox* zoom : APreview->findChildren<QComboBox*>()) {
        if (zoom->accessibleName().isEmpty())
            zoom->setAccessibleName(QStringLiteral("Zoom"));
        // An interface Qt made before (it keeps one per object) that does not
        // speak the name goes: the next question makes the named one.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(zoom);
            made && made->text(QAccessible::Name) != zoom->accessibleName())
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    for (QLineEdit* line : APreview->findChildren<QLineEdit*>()) {
        if (!line->accessibleName().isEmpty())
            continue;
        // The editable line of the zoom box is a child of its combo box; a line edit with another
        // parent is taken for the page number.
        const bool ofZoom = qobject_cast<QComboBox*>(line->parentWidget());
        line->setAccessibleName(ofZoom ? QStringLiteral("Zoom") : QStringLiteral("Page number"));
    }
    // The view of the pages inside the preview widget.
    for (QGraphicsView* pages : APreview->findChildren<QGraphicsView*>()) {
        if (pages->accessibleName().isEmpty())
            pages->setAccessibleName(QStringLiteral("Pages"));
    }
}

void ShowPrintPreview(QWidget* AParent, const std::function<void(QPrinter*)>& APaint)
{
    // Declared before the dialog, which uses it by pointer, so that it is destroyed after it.
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, AParent);
    // Capturing APaint by reference is enough, because exec() below returns only when the preview
    // is closed.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&APaint](QPrinter* p) {
        if (APaint)
            APaint(p);
    });
    NamePrintPreviewControls(&preview);
    preview.exec();
}
