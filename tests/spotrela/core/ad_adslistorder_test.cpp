#include "spotrela/core/ad_adslistorder.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using adtest::AddAd;

class AdsListOrder : public adtest::AdTest {
protected:
    // The ads 0..4 and the groups "Zeta" and "alpha", in the ad list's order.
    void SetUp() override
    {
        AdTest::SetUp();
        Ad(QStringLiteral("b"), 19, QStringLiteral("Jingle"), 2, 0)->Comment = QStringLiteral("x");
        Ad(QStringLiteral("A"), 89, QStringLiteral("spot"), 1, 45300);
        Ad(QStringLiteral("c"), 49, QStringLiteral("Spot"), 3, 45200);
        Ad(QStringLiteral("a"), 19, QString(), 1, 45100)->Comment = QStringLiteral("Y");
        Ad(QStringLiteral("e"), 9, QStringLiteral("jingle"), 0, 0);
    }

    TAdTrackPar* Ad(const QString& name, int priority, const QString& type, int files, qint64 start)
    {
        QStringList names;
        for (int i = 0; i < files; ++i)
            names << name + QString::number(i) + QStringLiteral(".wav");
        TAdTrackPar* ad = AddAd(*S, name, names, {}, priority, type);
        ad->IsStart = start != 0;
        ad->Start = start;
        return ad;
    }

    // The level sorted, written as the ads' names and the groups' names.
    QStringList Sorted(int column, bool descending) const
    {
        QList<TAdsListNode> level{{-1, QStringLiteral("Zeta")}, {0, {}}, {1, {}}, {-1, QStringLiteral("alpha")},
                                  {2, {}},  {3, {}},  {4, {}}};
        std::stable_sort(level.begin(), level.end(), TAdsListOrder(S->GetAdTracks(), {column, descending}));
        QStringList out;
        for (const TAdsListNode& n : level)
            out << (n.AdIndex < 0 ? n.Group : S->GetAdTracks()->GetItem(n.AdIndex)->GetValue()->DisplayName);
        return out;
    }
};

// Ungrouped ads first, then the groups by name whatever the direction; the
// ads by the column, equal values in the ad list's order, turned round for
// a descending sort.
TEST_F(AdsListOrder, AdsFollowTheColumnAndGroupsStayAfterThemByName)
{
    const struct {
        int Column;
        bool Descending;
        QStringList Expected;
    } cases[] = {
        {-1, false, {"b", "A", "c", "a", "e", "alpha", "Zeta"}},
        {-1, true, {"b", "A", "c", "a", "e", "alpha", "Zeta"}},
        {7, true, {"e", "a", "c", "A", "b", "alpha", "Zeta"}},
        // Names without regard to case; "A" stands before "a" by its place.
        {0, false, {"A", "a", "b", "c", "e", "alpha", "Zeta"}},
        {0, true, {"e", "c", "b", "a", "A", "alpha", "Zeta"}},
        // An ad without a start date sorts as day 0.
        {1, false, {"b", "e", "a", "c", "A", "alpha", "Zeta"}},
        {3, false, {"e", "b", "a", "c", "A", "alpha", "Zeta"}},
        {3, true, {"A", "c", "a", "b", "e", "alpha", "Zeta"}},
        {4, false, {"e", "A", "a", "b", "c", "alpha", "Zeta"}},
        {5, false, {"a", "b", "e", "A", "c", "alpha", "Zeta"}},
        {6, false, {"A", "c", "e", "b", "a", "alpha", "Zeta"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sorted(c.Column, c.Descending), c.Expected) << c.Column << " " << c.Descending;
}

TEST_F(AdsListOrder, AHeaderClickSortsAscendingThenDescendingThenNot)
{
    TAdsListSort s;
    const struct {
        int Click;
        int Column;
        bool Descending;
    } steps[] = {{3, 3, false}, {3, 3, true}, {3, -1, false}, {0, 0, false}, {5, 5, false}, {5, 5, true}, {0, 0, false}};
    for (const auto& step : steps) {
        s.HeaderClick(step.Click);
        EXPECT_EQ(s.Column, step.Column) << step.Click;
        EXPECT_EQ(s.Descending, step.Descending) << step.Click;
    }
}

} // namespace
