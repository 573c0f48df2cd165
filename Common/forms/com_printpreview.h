#pragma once

// The print preview of the programs' printable pages.
//
// Main thread only.

#include <functional>

class QPrinter;
class QPrintPreviewDialog;
class QWidget;

// Names the preview's own controls that come without a spoken name (the
// page number, the zoom box and its line, the page view).
void NamePrintPreviewControls(QPrintPreviewDialog* APreview);

// Shows the print preview of a high-resolution printer modally over
// AParent; APaint draws the pages whenever the preview asks for them.
void ShowPrintPreview(QWidget* AParent, const std::function<void(QPrinter*)>& APaint);
