#include "Common/audio/sv_trackselector.h"

#include "Utils/nv_mt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

class TrackSelectorTest : public ::testing::Test {
protected:
    void SetUp() override { SeedTrackSelectorRandom(20240301); }
};

TEST_F(TrackSelectorTest, BaseWeightGrowsWithTheList)
{
    for (auto [count, base] : {std::pair{100, 1000}, {250, 1000}, {300, 1200}, {1000, 4000}}) {
        TTrackSelector s(stWeighted);
        s.SetTrackCount(count);
        s.SelectTrack(0); // the first pick is uniform and builds nothing
        EXPECT_EQ(s.BaseWeight(), 0);
        s.SelectTrack(0);
        EXPECT_EQ(s.BaseWeight(), base) << count;
    }
}

TEST_F(TrackSelectorTest, TheFirstPickIsUniformAndLeavesTheWeights)
{
    // The same draw as the selector's: truncate(n x a random double).
    TMTState mt;
    MTSeed(mt, 77);
    SeedTrackSelectorRandom(77);
    TTrackSelector s(stWeighted);
    s.SetTrackCount(37);
    const int expected = int(std::trunc(37 * MTRandomDouble(mt)));
    EXPECT_EQ(s.SelectTrack(45000.5), expected);
    EXPECT_EQ(s.LastSelected(), expected);
    EXPECT_EQ(s.Timestamp(), 45000.5);
    for (const TTrackSelector::TTrack& t : s.Tracks())
        EXPECT_EQ(t.Weight, 0);
    EXPECT_EQ(s.Tracks()[size_t(expected)].N, 1);
}

TEST_F(TrackSelectorTest, ExcludeVisitsEveryTrackOnceBeforeAnyRepeat)
{
    for (int count : {1, 7, 64}) {
        TTrackSelector s(stExclude);
        s.SetTrackCount(count);
        s.SelectTrack(0);
        for (int round = 0; round < 3; ++round) {
            std::set<int> seen;
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(seen.insert(s.SelectTrack(0)).second) << count << " round " << round;
            EXPECT_EQ(int(seen.size()), count);
        }
    }
}

TEST_F(TrackSelectorTest, ExcludeSkipsForbiddenTracksAndStillCoversTheRest)
{
    TTrackSelector s(stExclude);
    s.SetTrackCount(10);
    s.OnCheckTrack = [](TTrackSelector*, int i, bool& ok) { ok = i % 3 != 0; };
    s.SelectTrack(0);
    std::set<int> seen;
    for (int i = 0; i < 6; ++i) {
        const int pick = s.SelectTrack(0);
        EXPECT_NE(pick % 3, 0);
        EXPECT_TRUE(seen.insert(pick).second);
    }
}

TEST_F(TrackSelectorTest, AWeightedPickKeepsOneTwoHundredthOfItsWeight)
{
    TTrackSelector s(stWeighted);
    s.SetTrackCount(100);
    const int first = s.SelectTrack(0);
    const int pick = s.SelectTrack(0); // builds the weights: base 1000
    ASSERT_EQ(s.BaseWeight(), 1000);
    // The first pick was rebuilt to base div 200, a fresh one had the base.
    EXPECT_EQ(s.Tracks()[size_t(pick)].Weight, pick == first ? 0 : 1000 / 200);
    if (pick != first) {
        EXPECT_EQ(s.Tracks()[size_t(first)].Weight, 1000 / 200);
    }
}

TEST_F(TrackSelectorTest, ARebuildRestoresTracksByHowOftenTheyWerePicked)
{
    TTrackSelector s(stWeighted);
    s.SetTrackCount(1000); // base 4000, base div 200 = 20
    auto only = [&](int k) { s.OnCheckTrack = [k](TTrackSelector*, int i, bool& ok) { ok = i == k; }; };
    const int f = s.SelectTrack(0);
    const int g = (f + 1) % 1000;
    const int other = (f + 2) % 1000;

    only(g);
    EXPECT_EQ(s.SelectTrack(0), g); // no weights yet: a rebuild
    EXPECT_EQ(s.BaseWeight(), 4000);
    EXPECT_EQ(s.Tracks()[size_t(f)].Weight, 20);       // picked once more than the least
    EXPECT_EQ(s.Tracks()[size_t(other)].Weight, 4000); // never picked
    EXPECT_EQ(s.Tracks()[size_t(g)].Weight, 20);       // the fresh pick: 4000 div 200

    only(f);
    EXPECT_EQ(s.SelectTrack(0), f);
    EXPECT_EQ(s.Tracks()[size_t(f)].N, 2);
    EXPECT_EQ(s.Tracks()[size_t(f)].Weight, 2); // below half the base: a tenth
    only(g);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.SelectTrack(0), g); // 20 -> 2 -> 0, then a rebuild
    // Twice more than the least picked: (base div 200) / 10.
    EXPECT_EQ(s.Tracks()[size_t(f)].N, 2);
    EXPECT_EQ(s.Tracks()[size_t(f)].Weight, 20 / 10);
    EXPECT_EQ(s.Tracks()[size_t(other)].Weight, 4000);
    // Three times more: 0.2 truncates to 0, which becomes 1; the pick then
    // drops it to 0.
    EXPECT_EQ(s.Tracks()[size_t(g)].N, 4);
    EXPECT_EQ(s.Tracks()[size_t(g)].Weight, 0);
}

TEST_F(TrackSelectorTest, WeightedSelectionSpreadsOverTheList)
{
    TTrackSelector s(stWeighted);
    s.SetTrackCount(20);
    std::vector<int> count(20);
    for (int i = 0; i < 2000; ++i)
        ++count[size_t(s.SelectTrack(0))];
    // The repeat penalty keeps the counts far closer to even than chance.
    for (int c : count) {
        EXPECT_GT(c, 80);
        EXPECT_LT(c, 120);
    }
}

TEST_F(TrackSelectorTest, RefusingEverythingStillGivesATrackAndAWarning)
{
    for (TTrackSelectorAlgo algo : {stRandom, stWeighted, stExclude}) {
        TTrackSelector s(algo);
        s.SetTrackCount(12);
        QStringList warnings;
        s.OnWarning = [&](TTrackSelector* sender, const QString& m) {
            EXPECT_EQ(sender, &s);
            warnings << m;
        };
        s.OnCheckTrack = [](TTrackSelector*, int, bool& ok) { ok = false; };
        const int first = s.SelectTrack(0);
        EXPECT_TRUE(first >= 0 && first < 12);
        EXPECT_EQ(s.LastSelectedWarning(), "Unable to find suitable track [fts]; selecting a random track");
        const int second = s.SelectTrack(0);
        EXPECT_TRUE(second >= 0 && second < 12);
        if (algo == stRandom)
            EXPECT_EQ(s.LastSelectedWarning(), "Unable to find suitable track [fts]; selecting a random track");
        else
            EXPECT_EQ(s.LastSelectedWarning(), "Unable to find suitable track; selecting a random track");
        EXPECT_EQ(warnings.size(), 2);
        s.ResetSelected();
        EXPECT_EQ(s.LastSelected(), -1);
        EXPECT_TRUE(s.LastSelectedWarning().isEmpty());
    }
}

TEST_F(TrackSelectorTest, ARandomPickGivesUpAfterASecondOfRefusals)
{
    // A clock that moves 300 ms per reading: the limit ends the search long
    // before the 500 attempts, without any real waiting.
    qint64 now = 0;
    int checks = 0;
    TTrackSelector s(stRandom);
    s.SetTrackCount(10);
    s.TickSource = [&] { return now += 300; };
    s.OnCheckTrack = [&](TTrackSelector*, int, bool& ok) {
        ++checks;
        ok = false;
    };
    const int pick = s.SelectTrack(0);
    EXPECT_TRUE(pick >= 0 && pick < 10);
    EXPECT_LE(checks, 4);
    EXPECT_GE(checks, 1);
    EXPECT_FALSE(s.LastSelectedWarning().isEmpty());

    // A still clock: the attempts run out instead, max(500, count) of them.
    checks = 0;
    s.TickSource = [] { return qint64(5); };
    s.SetTrackCount(800);
    s.SelectTrack(0);
    EXPECT_EQ(checks, 800);
}

TEST_F(TrackSelectorTest, AnAbortFallsBackToARandomPick)
{
    TTrackSelector s(stWeighted);
    s.SetTrackCount(30);
    s.SelectTrack(0);
    int asked = 0;
    s.OnCheckTrack = [&](TTrackSelector*, int, bool& ok) {
        ++asked;
        ok = true;
    };
    s.OnCheckTerminate = [&](TTrackSelector*, bool& stop) { stop = asked == 5; };
    const int pick = s.SelectTrack(0);
    EXPECT_TRUE(pick >= 0 && pick < 30);
    // Five asked in turn, then one by the random pick; no weights built.
    EXPECT_EQ(asked, 6);
    EXPECT_EQ(s.BaseWeight(), 0);
}

TEST_F(TrackSelectorTest, CountErrorsAndCloning)
{
    TTrackSelector s(stExclude);
    try {
        s.SelectTrack(0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Track count is not initialized.");
    }
    s.SetTrackCount(0);
    EXPECT_EQ(s.SelectTrack(0), -1);

    s.SetTrackCount(5);
    s.SelectTrack(0);
    s.SelectTrack(0);
    TTrackSelector copy(stRandom);
    s.CloneTo(copy);
    EXPECT_EQ(copy.SelectionAlgo(), stExclude);
    EXPECT_EQ(copy.TrackCount(), 5);
    EXPECT_EQ(copy.LastSelected(), s.LastSelected());
    EXPECT_EQ(copy.BaseWeight(), s.BaseWeight());
    // Both go on alike from here.
    SeedTrackSelectorRandom(5);
    const int a = s.SelectTrack(0);
    SeedTrackSelectorRandom(5);
    EXPECT_EQ(copy.SelectTrack(0), a);
}

} // namespace
