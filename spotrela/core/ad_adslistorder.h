#pragma once

// The order of the main window's ads list. Each level of the tree (the top
// level and each group's ads) is ordered on its own: ungrouped ads first,
// then the groups by name (the locale's order, without regard to case); the
// ads by the sort column, equal values by their place in the ad list. A
// descending sort turns the ads' order round, never the groups'.
//
// The columns are the list's: 0 name, 1 start date, 2 end date, 3 priority,
// 4 number of files, 5 type, 6 comment, 7 "#" (the ads' own order); -1 is
// no sort column (the ads' own order, ascending whatever the direction).
//
// Thread rules: plain values; an order reads the ads of its list, which
// belong to the main thread.

#include <QString>

class TAdTracks;

// The sort column and direction, as a header click changes them.
struct TAdsListSort {
    int Column = -1;
    bool Descending = false;

    // A click on a column's header: ascending by it, then descending, then
    // no sort column.
    void HeaderClick(int AColumn);
};

// One node of a level of the ads list: an ad (its index in the ad list) or
// a group (AdIndex < 0) with its name.
struct TAdsListNode {
    int AdIndex = -1;
    QString Group;
};

// A strict weak order of the nodes of one level for std::stable_sort. An ad
// index outside ATracks compares equal to every ad.
class TAdsListOrder {
public:
    TAdsListOrder(const TAdTracks* ATracks, const TAdsListSort& ASort) : FTracks(ATracks), FSort(ASort) {}

    bool operator()(const TAdsListNode& A, const TAdsListNode& B) const;

private:
    const TAdTracks* FTracks;
    TAdsListSort FSort;
};
