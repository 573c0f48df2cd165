#pragma once

// The library view's filter panel and the query text it becomes: the eight
// text filters, the tag include/exclude filter, "Enabled" and "Reset" fill a
// TLibraryBuildQueryParams; the header's sort column gives the ORDER BY
// clause. What each filter matches is the database's business
// (TdmSQLite::LibraryBuildQuery); the panel only fills the record.
// TLibraryGrid's loading members (LoadTracks, HeaderClick, the totals) are
// defined in lv_loading.cpp.
//
// Main thread only; the query of a typed filter runs on a worker thread of
// its own and hands its rows back (TLibraryGrid::FilterTyped).

#include "Common/database/sv_dblibraries.h"
#include "Common/sv_basetypes.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLibraryGrid;
class TTagsList;

// The ORDER BY clause for a grid column and direction (0 ascending, 1
// descending): empty for column -1 and for columns without a sort key;
// with the accent-insensitive collation on the SQLite storage kinds.
QString LibraryGridOrderBy(int AColumn, int ADirection, bool ATitleSortArtist, TAddInfoStorageType AStorage);

// The filter panel under the grid.
class TLibraryFilterPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLibraryFilterPanel(TLibraryGrid* AGrid, QWidget* parent = nullptr);

    // Fills the filter fields of AParams from the controls (LibraryId and
    // the fields the panel has no control for are left alone) and returns
    // whether any text filter or include tag is set (FFiltered).
    bool FillQueryParams(TLibraryBuildQueryParams& AParams);
    // Empties the eight edits with one reload at the end; the tag filter and
    // "Enabled" stay.
    void Reset();
    // The tag list file of the tag filter; set before the filter is used.
    void SetTagsFN(const QString& ATagsFN);

    QLineEdit* edArtist;
    QLineEdit* edTitle;
    QLineEdit* edAlbum;
    QLineEdit* edYear;
    QLineEdit* edGenre;
    QLineEdit* edComment;
    QLineEdit* edDuration;
    QLineEdit* edFilename;
    TTagsList* TagsList1;
    QCheckBox* chFilterEnabled;
    QPushButton* btReset;

    QLabel* lbArtist;
    QLabel* lbTitle;
    QLabel* lbAlbum;
    QLabel* lbYear;
    QLabel* lbGenre;
    QLabel* lbComment;
    QLabel* lbDuration;
    QLabel* lbFilename;
    QLabel* lbTags;

private:
    TLibraryGrid* FGrid;
};
