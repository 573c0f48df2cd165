#include "Common/forms/com_printpreview.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <mutex>

namespace {

// Marks a combo box of Qt's own windows that is to be spoken by its name.
constexpr char kSpokenByName[] = "svSpokenByName";

// Qt's own combo box answers its text as its name on Linux; the preview's
// zoom box says "Zoom" and its value instead.
class TNamedComboAccessible : public QAccessibleWidget {
public:
    explicit TNamedComboAccessible(QComboBox* ACombo)
        : QAccessibleWidget(ACombo, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text AText) const override
    {
        const auto* combo = static_cast<const QComboBox*>(widget());
        if (AText == QAccessible::Name)
            return combo->accessibleName();
        if (AText == QAccessible::Value)
            return combo->currentText();
        return QAccessibleWidget::text(AText);
    }
};

QAccessibleInterface* NamedComboFactory(const QString& AKey, QObject* AObject)
{
    auto* combo = qobject_cast<QComboBox*>(AObject);
    if (AKey != QLatin1String("QComboBox") || !combo || !combo->property(kSpokenByName).toBool())
        return nullptr;
    return new TNamedComboAccessible(combo);
}

} // namespace

void NamePrintPreviewControls(QPrintPreviewDialog* APreview)
{
    if (!APreview)
        return;
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&NamedComboFactory); });
    for (QComboBox* zoom : APreview->findChildren<QComboBox*>()) {
        zoom->setProperty(kSpokenByName, true);
        // The preview made its interface already (Qt keeps one per object):
        // the next question gets the named one.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(zoom);
            made && !dynamic_cast<TNamedComboAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        if (zoom->accessibleName().isEmpty())
            zoom->setAccessibleName(QStringLiteral("Zoom"));
    }
    for (QLineEdit* line : APreview->findChildren<QLineEdit*>()) {
        if (!line->accessibleName().isEmpty())
            continue;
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
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, AParent);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&APaint](QPrinter* p) {
        if (APaint)
            APaint(p);
    });
    NamePrintPreviewControls(&preview);
    preview.exec();
}
