/*
 * Passes the grid's selected rows, or a whole library, to the core export, and opens the modal
 * print window on a generated page unless a replacement function is set to take its URL.
 */
#include "librova/forms/lv_gridexport.h"

#include "librova/core/lv_settings.h"
#include "librova/forms/frm_print.h"
#include "librova/forms/lv_grid.h"

#include <QApplication>

namespace {

std::function<void(const QString&)>& PrintFormShower()
{
    // Built on first use, so it is ready whatever order the statics of other files are built in.
    static std::function<void(const QString&)> shower;
    return shower;
}

} // namespace

bool SaveAsPlaylist(TLibraryGrid* grid, qint32 libraryId, const QString& fileName, bool selectedOnly,
                    QString& errorText, QStringList* leftOut)
{
    if (!selectedOnly)
        return SaveAsPlaylist(libraryId, fileName, errorText, leftOut);
    QList<TExportRow> rows;
    if (grid) {
        // Only CSV needs the records.
        const bool csv = IsCsvExport(fileName);
        TLibraryModel* model = grid->Model();
        // Rows without a node are skipped, and a null grid leaves the list empty.
        for (int row : grid->SelectedRows())
            if (const TLibraryNode* node = model->Node(row))
                rows.append({node->FN, csv ? model->EnsureEntry(row) : nullptr});
    }
    return SaveAsPlaylist(rows, fileName, errorText, leftOut);
}

void PrintLibrary(qint32 libraryId, const QList<qint64>* filteredIds)
{
    const QString url = MakePrintPage(libraryId, filteredIds);
    // An empty URL means there is no page to show, so no window opens.
    if (!url.isEmpty())
        ShowPrintForm(url);
}

void ShowPrintForm(const QString& url, QWidget* parent)
{
    if (PrintFormShower()) {
        PrintFormShower()(url);
        return;
    }
    TPrintFrm frm(parent ? parent : QApplication::activeWindow());
    frm.FN = url;
    frm.exec();
}

void SetPrintFormShower(std::function<void(const QString& url)> shower)
{
    PrintFormShower() = std::move(shower);
}
