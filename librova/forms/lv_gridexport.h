#pragma once

// Export and print from the main window: the selected rows of the track
// grid handed to the export (librova/core/lv_settings.h), and the print
// window opened on the page.
//
// Main thread only.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class TLibraryGrid;

// Writes the tracks of library libraryId, or with selectedOnly the selected
// rows of grid in grid order, as SaveAsPlaylist of the core does (leftOut
// gets the names an M3U playlist cannot carry). For CSV the rows' records
// are read on demand by the grid and stay with its rows.
bool SaveAsPlaylist(TLibraryGrid* grid, qint32 libraryId, const QString& fileName, bool selectedOnly,
                    QString& errorText, QStringList* leftOut = nullptr);

// MakePrintPage, then the print window for the page.
void PrintLibrary(qint32 libraryId, const QList<qint64>* filteredIds);

// The print window for the page at url (a file URL), centred on parent
// (null: the active window): modal, then freed.
void ShowPrintForm(const QString& url, QWidget* parent = nullptr);
// Tests: what PrintLibrary calls in place of ShowPrintForm; null restores it.
void SetPrintFormShower(std::function<void(const QString& url)> shower);
