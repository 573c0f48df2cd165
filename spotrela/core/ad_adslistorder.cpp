/*
 * Compares two nodes of one tree level and steps the sort state a header click changes. Groups are
 * settled first; two ads are then looked up in the ad list by index and compared by the chosen
 * column, with the direction applied last. Ads are read at call time, so the indexes must still
 * match the list.
 */
#include "spotrela/core/ad_adslistorder.h"

#include "spotrela/core/ad_adtrack.h"

namespace {

int CompareText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

int CompareNumber(qint64 a, qint64 b)
{
    // Comparing rather than subtracting keeps large 64-bit differences from overflowing or being
    // cut to int.
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareAds(const TAdTrackPar& x, int xi, const TAdTrackPar& y, int yi, int ACol)
{
    int r = 0;
    switch (ACol) {
    case 0: r = CompareText(x.DisplayName, y.DisplayName); break;
    // An unset date counts as 0, whatever Start still holds.
    case 1: r = CompareNumber(x.IsStart ? x.Start : 0, y.IsStart ? y.Start : 0); break;
    case 2: r = CompareNumber(x.IsEnd ? x.End2 : 0, y.IsEnd ? y.End2 : 0); break;
    case 3: r = CompareNumber(x.Priority, y.Priority); break;
    case 4: r = CompareNumber(x.AltTracks.size(), y.AltTracks.size()); break;
    case 5: r = CompareText(x.AType, y.AType); break;
    case 6: r = CompareText(x.Comment, y.Comment); break;
    default: return CompareNumber(xi, yi); // no sort column: the ad list's order
    }
    // The index settles ties, and descending reverses it too: equal ads 2 and 5 come out as 5, 2.
    return r != 0 ? r : CompareNumber(xi, yi);
}

} // namespace

void TAdsListSort::HeaderClick(int AColumn)
{
    if (AColumn != Column) {
        Column = AColumn;
        Descending = false;
    } else if (!Descending) {
        Descending = true;
    } else {
        Column = -1;
        Descending = false;
    }
}

bool TAdsListOrder::operator()(const TAdsListNode& A, const TAdsListNode& B) const
{
    if (A.AdIndex < 0 && B.AdIndex < 0)
        return QString::localeAwareCompare(A.Group.toCaseFolded(), B.Group.toCaseFolded()) < 0;
    if (A.AdIndex < 0 || B.AdIndex < 0)
        return B.AdIndex < 0; // the ad first
    auto adOf = [this](int i) -> const TAdTrackPar* {
        // Negative indexes were handled above, so only the upper bound needs a test.
        return FTracks && i < FTracks->Count() ? FTracks->GetItem(i)->GetValue() : nullptr;
    };
    const TAdTrackPar* x = adOf(A.AdIndex);
    const TAdTrackPar* y = adOf(B.AdIndex);
    if (!x || !y)
        return false;
    const int r = CompareAds(*x, A.AdIndex, *y, B.AdIndex, FSort.Column);
    return FSort.Descending && FSort.Column >= 0 ? r > 0 : r < 0;
}
