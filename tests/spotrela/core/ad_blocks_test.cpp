/*
 * Checks how the export picks the active ads, lays out the week's blocks, fills them in priority
 * order and rearranges ads of equal type that stand side by side. The block tests follow the
 * export's own sequence on one TExport: LoadAds fills AL from the settings S, CreateBlocks fills
 * BL from the hour and minute flags, and AssignTracks puts the ads into each block's FAds. The
 * conflict tests skip that sequence and hand a block built by hand to the resolver. Ads are
 * compared by display name, which in the conflict tests is the ad's starting position, so a result
 * reads as a permutation. Random choices come from seeded generators, so a run can be repeated.
 */
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_typeconflict.h"
#include "spotrela/core/ad_weekgrid.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>

using adtest::AddAd;
using adtest::At;
using adtest::DayNumber;

namespace {

class AdBlocks : public adtest::AdTest {
protected:
    // Gives the names in playing order; an ad marked twice for the block appears twice.
    QStringList Names(const TBlock& b)
    {
        QStringList out;
        for (const TAdTrackPar* a : b.FAds)
            out << a->DisplayName;
        return out;
    }

    // Returns null when no block has that day, hour and minute. The block stays owned by e.BL, so
    // the pointer is good only while e lives and its blocks are not rebuilt.
    TBlock* FindBlock(TExport& e, int d, int h, int m)
    {
        for (const auto& b : e.BL) {
            if (b->Day() == d && b->Hour() == h && b->Minute() == m)
                return b.get();
        }
        return nullptr;
    }
};

TEST_F(AdBlocks, DateWindowIncludesBothEnds)
{
    const QDate today(2024, 3, 4);
    TAdTrackPar ad;
    TExport e(*S);
    // The end hour counts in full: with EndH 14 the ad still runs at 14:59:58 and stops at
    // 15:00:00. The start hour counts from its first second.
    const struct {
        const char* Label;
        bool IsStart, IsEnd;
        int StartH, EndH;
        TDateTime Now;
        bool Active;
    } cases[] = {
        {"end hour still running", false, true, 0, 14, At(today, 14, 59, 58), true},
        {"end hour over", false, true, 0, 14, At(today, 15, 0, 0), false},
        {"start hour exactly", true, false, 14, 23, At(today, 14, 0, 0), true},
        {"before the start hour", true, false, 14, 23, At(today, 13, 59, 59), false},
        {"no window", false, false, 14, 14, At(today.addYears(5), 0, 0), true},
    };
    // One ad serves all rows, so each row sets both flags and both hours anew. The dates are set
    // even when a flag is off, and must then have no effect, as in the row five years later.
    for (const auto& c : cases) {
        ad.IsStart = c.IsStart;
        ad.IsEnd = c.IsEnd;
        ad.Start = DayNumber(today);
        ad.End2 = DayNumber(today);
        ad.StartH = c.StartH;
        ad.EndH = c.EndH;
        // The moment is given to the export directly, so the fixture's pinned clock plays no part
        // here.
        e.SetNow(c.Now);
        EXPECT_EQ(e.IsAdActive(&ad), c.Active) << c.Label;
    }
    // With both window flags off, the Active flag alone must be enough to keep the ad out.
    ad.IsStart = ad.IsEnd = false;
    ad.Active = false;
    EXPECT_FALSE(e.IsAdActive(&ad));
}

// Block previews keep the active ads between them; each change below is
// made after they were taken, and the next preview must see it.
TEST_F(AdBlocks, TheNextPreviewSeesEveryChangeOfTheAdsAndOfTheTime)
{
    const QDate today(2024, 3, 4);
    SetBlockTimes({8}, {0});
    // Makes a new export for every call and reaches S through the fixture, so it follows S when
    // the last step puts another object there. What survives from one call to the next is
    // therefore held outside the export.
    auto activeNames = [this] {
        TExport e(*S);
        e.SetPreview(true);
        e.LoadAds();
        QStringList out;
        for (const TAdTrackPar* a : e.AL)
            out << a->DisplayName;
        return out;
    };
    AddAd(*S, QStringLiteral("a"), {}, {{2, 8, 0}});
    TAdTrackPar* b = AddAd(*S, QStringLiteral("b"), {}, {{2, 8, 0}});
    // An ad without marks is not among the active ones; c enters the list when the week grid gives
    // it its first mark.
    TAdTrackPar* c = AddAd(*S, QStringLiteral("c"), {}, {});
    // The fixture's clock stands at 12:00 on this same day, so an ad starting in hour 13 is out at
    // first, while one ending in hour 13 is in.
    TAdTrackPar* late = AddAd(*S, QStringLiteral("late"), {}, {{2, 8, 0}});
    late->IsStart = true;
    late->Start = DayNumber(today);
    late->StartH = 13;
    TAdTrackPar* ending = AddAd(*S, QStringLiteral("ending"), {}, {{2, 8, 0}});
    ending->IsEnd = true;
    ending->End2 = DayNumber(today);
    ending->EndH = 13;
    TWeekGrid grid;

    // The steps build on each other: each expected list includes the effect of all changes before
    // it, so a step cannot be moved or dropped alone.
    const struct {
        const char* Change;
        std::function<void()> Make;
        QStringList Expected;
    } steps[] = {
        {"none", [] {}, {"a", "b", "ending"}},
        {"an ad switched off in its editor",
         [&] {
             // A plain field write is followed by NoteChanged, which tells the settings that an ad
             // has changed. The clock steps below make no such call, so a preview must notice the
             // passing of time by itself.
             b->Active = false;
             S->NoteChanged();
         },
         {"a", "ending"}},
        {"a first mark set in the week grid",
         [&] {
             // The grid must be built from S and given its current ad before a cell can be marked
             // for that ad.
             grid.Build(S, false);
             grid.SetCurrentAd(c);
             grid.SetCellMark(2, 1, 1);
         },
         {"a", "c", "ending"}},
        {"the start hour of an ad", [&] { Now = At(today, 13, 0); }, {"a", "c", "late", "ending"}},
        {"the last second of an ad's end hour", [&] { Now = At(today, 13, 59, 59); }, {"a", "c", "late", "ending"}},
        {"the end hour over", [&] { Now = At(today, 14, 0); }, {"a", "c", "late"}},
        {"the time back before the start", [&] { Now = At(today, 12, 0); }, {"a", "c", "ending"}},
        {"the settings read from their file",
         [&] {
             // From here on S holds other ads, so steps that use b, c or the grid must stand
             // before this one. A failed ASSERT in this lambda leaves just the lambda; the loop
             // still goes on to compare the names.
             TSpotrelaIni stored;
             AddAd(stored, QStringLiteral("read"), {}, {{2, 8, 0}});
             ASSERT_TRUE(stored.Save(Path(QStringLiteral("other.ini"))));
             ASSERT_FALSE(S->Load(Path(QStringLiteral("other.ini"))).FileUnusable);
         },
         {"read"}},
        {"the ads of other settings assigned",
         [&] {
             // The source settings are destroyed when this lambda ends, before the preview runs,
             // so S must have its own copy of the ad by then.
             TSpotrelaIni other;
             AddAd(other, QStringLiteral("assigned"), {}, {{2, 8, 0}});
             S->Assign(&other);
         },
         {"assigned"}},
        {"other settings in the place of these",
         [&] {
             // Both pointers are replaced together: the tests work through S, and TearDown deletes
             // SpotrelaIni. The new object may get the old one's address, so an address alone does
             // not show that the settings are others.
             delete SpotrelaIni;
             SpotrelaIni = S = new TSpotrelaIni();
             AddAd(*S, QStringLiteral("new"), {}, {{2, 8, 0}});
         },
         {"new"}},
    };
    for (const auto& step : steps) {
        step.Make();
        EXPECT_EQ(activeNames(), step.Expected) << step.Change;
    }
}

TEST_F(AdBlocks, BlocksComeByHourThenMinuteThenDay)
{
    // The times are given out of order, but they become flags by position, so 8 comes before 17
    // and 0 before 30 in the result.
    SetBlockTimes({17, 8}, {30, 0});
    TExport e(*S);
    e.CreateBlocks();
    // Two hours times two minutes times seven days make 28 blocks. An index is (hour place * 2 +
    // minute place) * 7 + day - 1, so 17:30 on day 7 is (1 * 2 + 1) * 7 + 6 = 27. The ASSERT also
    // guards the indexing below.
    ASSERT_EQ(e.BL.size(), 28u);
    const struct {
        size_t Index;
        int H, M, D;
    } expect[] = {{0, 8, 0, 1}, {6, 8, 0, 7}, {7, 8, 30, 1}, {14, 17, 0, 1}, {27, 17, 30, 7}};
    for (const auto& x : expect) {
        EXPECT_EQ(e.BL[x.Index]->Hour(), x.H);
        EXPECT_EQ(e.BL[x.Index]->Minute(), x.M);
        EXPECT_EQ(e.BL[x.Index]->Day(), x.D);
    }
    // Hours without any minute flag give no blocks at all, not blocks on the full hour.
    S->SMinutes.clear();
    TExport none(*S);
    none.CreateBlocks();
    EXPECT_TRUE(none.BL.empty());
}

TEST_F(AdBlocks, AdsEnterTheirBlocksInPriorityOrderAndTwiceForADuplicateMark)
{
    SetBlockTimes({8}, {0, 30});
    // All ads here have an empty type, and empty types conflict with each other, so resolving
    // could change the order this test expects.
    S->ResolveTypeConflicts = false;
    AddAd(*S, QStringLiteral("A49"), {}, {{2, 8, 0}, {2, 8, 0}});
    AddAd(*S, QStringLiteral("B9"), {}, {{2, 8, 0}, {3, 8, 30}}, 9);
    // Only the first of these three marks meets a block: hour 9 and minute 15 are not among the
    // block times.
    AddAd(*S, QStringLiteral("C49"), {}, {{2, 8, 0}, {2, 9, 0}, {2, 8, 15}});
    AddAd(*S, QStringLiteral("unmarked"), {}, {});
    AddAd(*S, QStringLiteral("inactive"), {}, {{2, 8, 0}})->Active = false;
    AddAd(*S, QStringLiteral("off minute"), {}, {{2, 8, 45}});

    TExport e(*S);
    e.LoadAds();
    EXPECT_EQ(e.AL.size(), 4); // the ad on a minute without blocks still counts
    e.CreateBlocks();
    e.AssignTracks();
    // B9 was added second but comes first by its lower priority number. The ads of priority 49
    // follow in the order they were added, with A49 there twice for its two equal marks.
    TBlock* mon = FindBlock(e, 2, 8, 0);
    ASSERT_TRUE(mon);
    EXPECT_EQ(Names(*mon), (QStringList{QStringLiteral("B9"), QStringLiteral("A49"), QStringLiteral("A49"),
                                        QStringLiteral("C49")}));
    EXPECT_EQ(Names(*FindBlock(e, 3, 8, 30)), QStringList{QStringLiteral("B9")});
    EXPECT_TRUE(FindBlock(e, 4, 8, 0)->FAds.isEmpty());
    // ItemIndex is the place in the settings' list, not in AL: "off minute" is the fourth ad
    // loaded but was added sixth, after the two ads that were left out.
    EXPECT_EQ(e.AL[3]->ItemIndex, 5);
}

TEST_F(AdBlocks, ShuffleMixesEqualPrioritiesButNeverAcrossThem)
{
    SetBlockTimes({8}, {0});
    S->ResolveTypeConflicts = false;
    S->EvShuffle = true;
    // A mark on every day puts all eight ads into each of the seven blocks, which gives seven
    // orders to compare.
    const QList<adtest::TMark> week = {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}, {4, 8, 0}, {5, 8, 0}, {6, 8, 0}, {7, 8, 0}};
    for (int i = 0; i < 6; ++i)
        AddAd(*S, QStringLiteral("eq%1").arg(i), {}, week, 49);
    // These two are added after the equal ones, so their places at the two ends come from priority
    // and shuffling must not move them.
    AddAd(*S, QStringLiteral("first"), {}, week, 9);
    AddAd(*S, QStringLiteral("last"), {}, week, 89);

    TExport e(*S);
    e.LoadAds();
    e.CreateBlocks();
    e.AssignTracks();
    QSet<QString> orders;
    for (const auto& b : e.BL) {
        const QStringList n = Names(*b);
        ASSERT_EQ(n.size(), 8);
        EXPECT_EQ(n.first(), QStringLiteral("first"));
        EXPECT_EQ(n.last(), QStringLiteral("last"));
        // Keeps the six shuffled names between "first" and "last"; equal orders fall together in
        // the set.
        orders.insert(n.mid(1, 6).join(QLatin1Char(',')));
    }
    EXPECT_GT(orders.size(), 1); // each block draws its own order

    // Without shuffling, equal priorities must keep the order in which they were added, in every
    // block.
    S->EvShuffle = false;
    TExport stable(*S);
    stable.LoadAds();
    stable.CreateBlocks();
    stable.AssignTracks();
    for (const auto& b : stable.BL)
        EXPECT_EQ(Names(*b).mid(1, 6).join(QLatin1Char(',')), QStringLiteral("eq0,eq1,eq2,eq3,eq4,eq5"));
}

TEST_F(AdBlocks, PreviewOnlyCountsAndAlsoCountsBlocksWithoutActiveTime)
{
    SetBlockTimes({8}, {0});
    AddAd(*S, QStringLiteral("a"), {}, {{2, 8, 0}, {2, 9, 15}, {2, 9, 15}});
    AddAd(*S, QStringLiteral("b"), {}, {{2, 9, 15}});

    // Ad a counts twice for its two marks at 09:15 and b once, which makes 3. The arguments are
    // hour, minute, day, while a mark lists the day first.
    EXPECT_EQ(CreateBlockTester(*S, 9, 15, 2)->GetTrackCount(), 3); // 09:15 has no blocks
    EXPECT_EQ(CreateBlockTester(*S, 8, 0, 2)->GetTrackCount(), 1);
    EXPECT_EQ(CreateBlockTester(*S, 8, 0, 3)->GetTrackCount(), 0);

    QList<TAdTrackPar*> ads;
    CreateBlockTester(*S, 9, 15, 2)->GetAds(ads);
    ASSERT_EQ(ads.size(), 3);
    // The two entries of a come first, so b stands at index 2.
    EXPECT_EQ(ads[2]->DisplayName, QStringLiteral("b"));
    ads.clear(); // the ads stay with the settings
    EXPECT_EQ(S->GetAdTracks()->GetItem(1)->GetValue()->DisplayName, QStringLiteral("b"));
    // The export log keeps the exports' history, not the previews'.
    EXPECT_FALSE(QFileInfo::exists(GetExportLogFileName()));
}

// ---- Type conflicts ----

struct TConflictAd {
    // An empty type is a type like any other here: two ads without one conflict when they are
    // neighbours.
    QString Type;
    int Priority;
};

class TypeConflicts : public adtest::AdTest {
protected:
    // Adds the ads to the block, named by position; the fixture owns them.
    void AddAds(TBlock& b, const QList<TConflictAd>& ads)
    {
        // The position becomes the name, which lets the tests turn a resolved order back into
        // indexes of the given list.
        for (int i = 0; i < ads.size(); ++i) {
            auto a = std::make_unique<TAdTrackPar>();
            a->DisplayName = QString::number(i);
            a->AType = ads[i].Type;
            a->Priority = ads[i].Priority;
            // The block gets a plain pointer. Moving the owner into owned_ afterwards does not
            // change the ad's address, so the block's pointer stays good.
            b.AddTrack(a.get());
            owned_.push_back(std::move(a));
        }
    }

    // A block of the given ads (named by position) after resolution.
    QStringList Resolve(const QList<TConflictAd>& ads, int algo, quint32 seed)
    {
        // A fresh generator for each call makes the result depend on the ads, the algorithm and
        // the seed, not on earlier calls. It stays installed afterwards, and a test below reads
        // its next draw.
        SetAdRandom(std::make_shared<TMTAdRandom>(seed));
        // Frees the ads of the previous call. The block of that call was local and is gone, and
        // the result returned is made of names, so nothing still points at them.
        owned_.clear();
        TBlock b(8, 0, 2);
        AddAds(b, ads);
        S->ResolveTypeConflictAlgo = algo;
        TExport e(*S);
        // Called directly, so neither loading nor the ResolveTypeConflicts setting is involved;
        // the block's order is changed in place.
        e.ResolveBlockTypeConflicts(&b);
        QStringList out;
        for (const TAdTrackPar* a : b.FAds)
            out << a->DisplayName;
        return out;
    }

    // Counts neighbours of equal type in the given order. For types x, x, y the order 0, 1, 2 has
    // one conflict and 0, 2, 1 has none. Priorities play no part.
    static int Conflicts(const QList<TConflictAd>& ads, const QStringList& order)
    {
        int n = 0;
        for (int p = 1; p < order.size(); ++p)
            n += ads[order[p].toInt()].Type == ads[order[p - 1].toInt()].Type ? 1 : 0;
        return n;
    }

    // Whether some order keeping the priority groups in place has no
    // conflict (brute force over the groups' permutations).
    static bool ZeroPossible(const QList<TConflictAd>& ads)
    {
        // The indexes start in ascending order, which next_permutation needs to visit every order
        // before it returns false. The work grows as n!, 5040 orders for 7 ads, so this suits
        // small blocks only.
        std::vector<int> idx(ads.size());
        for (int i = 0; i < ads.size(); ++i)
            idx[i] = i;
        // Groups are contiguous (the block arrives sorted by priority);
        // permute within each by trying every full permutation that keeps
        // the priority sequence.
        std::vector<int> perm = idx;
        do {
            bool keeps = true;
            // An order counts when each position holds an ad of the priority that stood there
            // before.
            for (size_t p = 0; p < perm.size() && keeps; ++p)
                keeps = ads[perm[p]].Priority == ads[int(p)].Priority;
            // In a do-while loop, continue jumps to the condition, so the next permutation is
            // still made.
            if (!keeps)
                continue;
            bool ok = true;
            for (size_t p = 1; p < perm.size() && ok; ++p)
                ok = ads[perm[p]].Type != ads[perm[p - 1]].Type;
            if (ok)
                return true;
        } while (std::next_permutation(perm.begin(), perm.end()));
        return false;
    }

    // Owns the ads whose plain pointers the blocks hold; they live until the next Resolve or the
    // end of the test.
    std::vector<std::unique_ptr<TAdTrackPar>> owned_;
};

TEST_F(TypeConflicts, GreedyExampleKeepsOneConflict)
{
    // Algorithm 1 gives y, x, x, which leaves one conflict although x, y, x would have none. The
    // test pins this order, so a better result would fail it too.
    const QList<TConflictAd> ads = {{QStringLiteral("x"), 9}, {QStringLiteral("x"), 9}, {QStringLiteral("y"), 9}};
    EXPECT_EQ(Resolve(ads, 1, 1), (QStringList{QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("1")}));
}

TEST_F(TypeConflicts, SmallBlocksAndConflictFreeBlocksStayAsTheyAre)
{
    const struct {
        const char* Label;
        QList<TConflictAd> Ads;
        QList<int> Algos;
    } cases[] = {
        {"two of one type", {{QStringLiteral("x"), 9}, {QStringLiteral("x"), 9}}, {0, 1}},
        {"one", {{QString(), 9}}, {0, 1}},
        {"different priorities", {{QStringLiteral("x"), 9}, {QStringLiteral("x"), 19}, {QStringLiteral("x"), 29}},
         {0, 1}},
        // The search does not start at score 0 (the greedy order may differ).
        {"no conflict",
         {{QStringLiteral("x"), 9}, {QStringLiteral("y"), 9}, {QStringLiteral("x"), 9}, {QStringLiteral("y"), 9}},
         {0}},
    };
    // Several seeds are tried because an order kept with one seed could be luck. Where all
    // priorities differ there is no partner to exchange with, and two ads of one type conflict in
    // either order.
    for (const auto& c : cases) {
        QStringList identity;
        for (int i = 0; i < c.Ads.size(); ++i)
            identity << QString::number(i);
        for (int algo : c.Algos) {
            for (quint32 seed = 1; seed <= 20; ++seed)
                EXPECT_EQ(Resolve(c.Ads, algo, seed), identity) << c.Label << " algo " << algo << " seed " << seed;
        }
    }
}

TEST_F(TypeConflicts, EmptyTypesConflictWithEachOther)
{
    const QList<TConflictAd> ads = {{QString(), 9}, {QString(), 9}, {QStringLiteral("y"), 9}};
    TBlock b(8, 0, 1);
    TAdTrackPar a0, a1, a2;
    // a0 and a1 keep the type a new ad has, so the pair added first is the conflict.
    a0.Priority = a1.Priority = a2.Priority = 9;
    a2.AType = QStringLiteral("y");
    b.AddTrack(&a0);
    b.AddTrack(&a1);
    b.AddTrack(&a2);
    TMTAdRandom r(1);
    TExport::TResolveTypeConflict res(&b, r);
    // One conflict is the count for the order in which the ads were added: the two without a type,
    // then y. With y between them it would be 0.
    EXPECT_EQ(res.CountTypeConflicts(res.CreateRandomSolution()), 1);
    // Each conflict costs 10 points, so 0 is the best score there is.
    EXPECT_EQ(res.CalculateSolutionScore(res.CreateRandomSolution()), -10.0);
    EXPECT_EQ(Conflicts(ads, Resolve(ads, 0, 3)), 0);
}

TEST_F(TypeConflicts, SearchStopsAtTheFirstOrderWithoutConflict)
{
    // A(x), B(x), C(y): one exchange (B with C) removes the conflict.
    const QList<TConflictAd> ads = {{QStringLiteral("x"), 9}, {QStringLiteral("x"), 9}, {QStringLiteral("y"), 9}};
    // The conflict lies at position 1. Exchanging it with position 0 gains nothing, and with
    // position 2 gives x, y, x, so the search must keep going until it draws the latter.
    for (quint32 seed = 1; seed <= 200; ++seed)
        EXPECT_EQ(Conflicts(ads, Resolve(ads, 0, seed)), 0) << "seed " << seed;
}

TEST_F(TypeConflicts, SearchKeepsPriorityOrderAndUsuallyReachesZero)
{
    // Random blocks of 3 to 7 ads over 3 types, of one priority (even rounds)
    // or two, many seeds. Every ad stays, priorities keep their order, the
    // result is never worse than the start. A move exchanges one ad of a
    // conflict with another of equal priority, and an order that needs
    // several moves across equally good orders may stay out of reach (the
    // search gives up after 7 x n moves without gain), so zero is asked of
    // most one-priority blocks where it exists, not of all.
    TMTAdRandom gen(2024);
    // These count the one-priority blocks where an order without conflict exists, and those where
    // the search found one.
    int possible = 0;
    int reached = 0;
    for (int round = 0; round < 300; ++round) {
        const int n = 3 + gen.Random(5);
        QList<TConflictAd> ads;
        // In even rounds the second draw is skipped, as the left side of the "or" already decides.
        // The blocks of all later rounds depend on the number of draws, so changing this line
        // changes the whole sample.
        for (int i = 0; i < n; ++i)
            ads.append({QString(QChar(u'a' + gen.Random(3))), round % 2 == 0 || gen.Random(2) == 0 ? 9 : 19});
        // The resolver is given blocks sorted by priority, as the export makes them. The stable
        // sort keeps equal ads in the order drawn, whatever the library.
        std::stable_sort(ads.begin(), ads.end(),
                         [](const TConflictAd& x, const TConflictAd& y) { return x.Priority < y.Priority; });
        QStringList start;
        for (int i = 0; i < n; ++i)
            start << QString::number(i);
        for (int algo : {0, 1}) {
            const QStringList order = Resolve(ads, algo, quint32(round) + 1);
            ASSERT_EQ(order.size(), n);
            QStringList sorted = order;
            std::sort(sorted.begin(), sorted.end(),
                      [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
            ASSERT_EQ(sorted, start) << "every ad exactly once";
            for (int p = 0; p < n; ++p)
                ASSERT_EQ(ads[order[p].toInt()].Priority, ads[p].Priority) << "priority order kept";
            // The greedy algorithm is held only to keeping all ads and the priority order; the
            // checks on conflicts below are for the search.
            if (algo != 0)
                continue;
            EXPECT_LE(Conflicts(ads, order), Conflicts(ads, start)) << "round " << round;
            // The brute force comes last in the condition, so it runs only for blocks that pass
            // the cheaper tests.
            if (round % 2 == 0 && Conflicts(ads, start) > 0 && ZeroPossible(ads)) {
                ++possible;
                reached += Conflicts(ads, order) == 0 ? 1 : 0;
            }
        }
    }
    // Without enough cases the ratio below would say little; with none, 0 >= 0 would pass.
    ASSERT_GT(possible, 25);
    // Asks for nine in ten without division: of 50 possible blocks at least 45 must reach zero.
    EXPECT_GE(reached * 10, possible * 9) << reached << " of " << possible;
}

// The search of large blocks works in place; its orders are those of the
// plain search, which copies and rescores the whole order at every move:
// the same scores and the same draws give the same order, and so the same
// playlists for a given seed.
TEST_F(TypeConflicts, LargeBlocksGetTheOrderOfThePlainSearch)
{
    // The reference the fast search is measured against. Every call of r, its range and its place
    // in the sequence belong to the result, so even a tidier version with the same odds would give
    // other orders.
    auto plain = [](const QList<TConflictAd>& ads, quint32 seed) {
        TMTAdRandom r(seed);
        const int n = int(ads.size());
        auto score = [&](const QVector<int>& order) {
            int conflicts = 0;
            for (int p = 1; p < n; ++p)
                conflicts += ads[order[p]].Type == ads[order[p - 1]].Type ? 1 : 0;
            return -10.0 * conflicts;
        };
        QVector<int> current(n);
        std::iota(current.begin(), current.end(), 0);
        double currentScore = score(current);
        QVector<int> best = current;
        double bestScore = currentScore;
        int noGain = 0;
        // Makes no move, and so no draw, when the starting order has no conflict. Otherwise 30
        // moves per ad are the upper limit.
        for (int move = 0; bestScore != 0 && move < 30 * n; ++move) {
            QVector<int> next = current;
            QVector<int> conflicts;
            // Gathers at most the first three conflicts from the front, each by the position of
            // its second ad, so the search clears a block roughly from its start.
            for (int p = 1; p < n && conflicts.size() < 3; ++p)
                if (ads[next[p]].Type == ads[next[p - 1]].Type)
                    conflicts << p;
            const int p1 = conflicts.isEmpty() ? r.Random(n) : conflicts[r.Random(int(conflicts.size()))];
            // Each try costs one draw, whether it finds a partner or not. After 31 misses the
            // order stays as it is, and the move is still scored and judged like any other.
            for (int tries = 0; tries < 31; ++tries) {
                const int p2 = r.Random(n);
                if (p2 != p1 && ads[next[p2]].Priority == ads[next[p1]].Priority) {
                    next.swapItemsAt(p1, p2);
                    break;
                }
            }
            const double nextScore = score(next);
            if (nextScore > currentScore) {
                current = next;
                currentScore = nextScore;
                if (currentScore > bestScore) {
                    best = current;
                    bestScore = currentScore;
                    if (bestScore == 0)
                        break;
                    // Only a new best order resets the counter. A gain that just wins back lost
                    // ground counts as a move without gain.
                    noGain = 0;
                } else {
                    ++noGain;
                }
            } else if (currentScore * 0.2 / nextScore * 2 > r.RandomDouble()) {
                // Accepts a move that is no better when the draw is below 0.4 * current / next:
                // 0.4 for an equal score, 0.2 when one conflict becomes two (-10 / -20). Both
                // scores are below 0 here, since a next score of 0 would have been a gain, so the
                // division is sound. An accepted move leaves the counter alone.
                current = next;
                currentScore = nextScore;
            } else {
                ++noGain;
            }
            if (noGain >= 7 * n)
                break;
        }
        QStringList out;
        // The result is the best order seen, not the last one, which may be worse.
        for (int i : best)
            out << QString::number(i);
        return out;
    };
    TMTAdRandom gen(77);
    const struct {
        int Ads;
        int Types;
        int Priorities;
        // The block of 300 ads has a single type, so no exchange changes its score and the search
        // can end only by its limits. The others mix types and up to nine priorities, 9 to 89 in
        // steps of ten.
        QList<quint32> Seeds;
    } cases[] = {{40, 2, 1, {1, 2}}, {120, 6, 3, {1, 2}}, {300, 1, 1, {1}}, {670, 6, 9, {1}}};
    for (const auto& c : cases) {
        QList<TConflictAd> ads;
        for (int i = 0; i < c.Ads; ++i)
            ads.append({QString(QChar(u'a' + gen.Random(c.Types))), 9 + 10 * gen.Random(c.Priorities)});
        std::stable_sort(ads.begin(), ads.end(),
                         [](const TConflictAd& x, const TConflictAd& y) { return x.Priority < y.Priority; });
        for (quint32 seed : c.Seeds) {
            SCOPED_TRACE(testing::Message() << c.Ads << " ads, seed " << seed);
            // Compares whole orders, not conflict counts, so one draw more or less in the search
            // shows up here.
            EXPECT_EQ(Resolve(ads, 0, seed), plain(ads, seed));
        }
    }
}

// The program's generator is called directly by the search, any other one
// through the interface: both must give the same order and use up the same
// draws, or every later draw of the export (the next blocks, the shuffles)
// would differ.
TEST_F(TypeConflicts, EveryGeneratorGetsTheSameOrderAndUsesTheSameDraws)
{
    // Wraps the same generator in another class, so the search cannot recognise it and has to go
    // through the virtual calls. With equal seeds both give the same numbers.
    struct TForwarding : TAdRandom {
        explicit TForwarding(quint32 seed) : Gen(seed) {}
        int Random(int ARange) override { return Gen.Random(ARange); }
        double RandomDouble() override { return Gen.RandomDouble(); }
        TMTAdRandom Gen;
    };
    TMTAdRandom gen(31);
    const struct {
        int Ads;
        int Types;
        int Priorities;
    } cases[] = {{3, 2, 1}, {60, 2, 1}, {200, 6, 9}, {500, 3, 2}};
    for (const auto& c : cases) {
        QList<TConflictAd> ads;
        for (int i = 0; i < c.Ads; ++i)
            ads.append({QString(QChar(u'a' + gen.Random(c.Types))), 9 + 10 * gen.Random(c.Priorities)});
        std::stable_sort(ads.begin(), ads.end(),
                         [](const TConflictAd& x, const TConflictAd& y) { return x.Priority < y.Priority; });
        for (quint32 seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.Ads << " ads, seed " << seed);
            const QStringList direct = Resolve(ads, 0, seed);
            // Read at once, before anything else draws from the generator that Resolve installed.
            // This number shows how far the search has advanced it.
            const int directNext = AdRandom().Random(1 << 30);

            auto forwarding = std::make_shared<TForwarding>(seed);
            TBlock b(8, 0, 2);
            // Adds a second set of ads to owned_ next to the one from Resolve; both are freed by
            // the next Resolve or with the fixture.
            AddAds(b, ads);
            // Algorithm 0, as in the direct call; the temporary resolver writes the new order into
            // b.
            TExport::TResolveTypeConflict(&b, *forwarding).Resolve(0);
            QStringList viaInterface;
            for (const TAdTrackPar* a : b.FAds)
                viaInterface << a->DisplayName;
            EXPECT_EQ(viaInterface, direct);
            // Equal orders alone would not show a surplus draw at the end. The next number, asked
            // for with the same range, does.
            EXPECT_EQ(forwarding->Random(1 << 30), directNext);
        }
    }
}

} // namespace
