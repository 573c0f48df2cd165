#include "spotrela/core/ad_sweeper.h"

#include "spotrela/core/ad_env.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr int kMaxDepth = 5;

struct TWalk {
    const QVector<int>& L;
    int M;
    int K;
    QList<QVector<int>>& P;
    int MaxMatches;
    TAdRandom& Random;
    // Pre[k]: the sum of L[0..k-1].
    QVector<qint64> Pre;
    QVector<int> Chosen;
    qint64 Steps = 0;
    qint64 MaxSteps = 0;
    // The fitting sets met so far; P holds a uniform sample of them.
    qint64 Met = 0;
    bool Stopped = false;

    // Counts one sweeper looked at; false once the bound is reached.
    bool Step()
    {
        if (++Steps > MaxSteps)
            Stopped = true;
        return !Stopped;
    }

    // Reservoir sampling: after k sets met, each of them is in P with the
    // same chance, whatever the order the walk met them in.
    void Record(int j)
    {
        ++Met;
        Chosen.append(j);
        if (P.size() < MaxMatches) {
            P.append(Chosen);
        } else {
            const qint64 slot = Met <= 0x7fffffff ? Random.Random(int(Met)) : MaxMatches;
            if (slot < MaxMatches)
                P[qsizetype(slot)] = Chosen;
        }
        Chosen.removeLast();
    }

    // The longest total that `room` sweepers of L[0..j] can make.
    qint64 Reach(int j, int room) const { return Pre[j + 1] - Pre[std::max(0, j + 1 - room)]; }

    // Level d >= 2: downwards from index start.
    void Deeper(int d, int start, int r)
    {
        const int room = std::min(K, kMaxDepth) - d + 1;
        for (int j = start; j >= 0 && Step(); --j) {
            // No set below j can reach the remainder any more: nothing
            // further down would be recorded.
            if (Reach(j, room) < r)
                return;
            const int len = L[j];
            if (r <= len && len <= r + M) {
                Record(j);
                continue;
            }
            if (K == d || d == kMaxDepth)
                continue;
            if (len > r + M)
                continue;
            Chosen.append(j);
            Deeper(d + 1, j - 1, r - len);
            Chosen.removeLast();
        }
    }

    // The whole walk in the order above.
    void Ascending(int X)
    {
        const int room = std::min(K, kMaxDepth);
        for (int i = 0; i < L.size() && Step(); ++i) {
            const int len = L[i];
            if (X <= len && len <= X + M) {
                Chosen.clear();
                Record(i);
                continue;
            }
            if (K == 1)
                continue;
            if (len > X + M)
                return; // every later sweeper is longer still
            // A set whose longest sweeper is this one falls short of the
            // window: the walk below it would record nothing.
            if (Reach(i, room) < X)
                continue;
            Chosen = {i};
            Deeper(2, i - 1, X - len);
        }
    }

    // The same sets, for a walk too long to finish: at every level the
    // indices that can still lead to a set (a contiguous range, the lengths
    // being sorted) are taken from a random one on, wrapping around, and
    // each longest sweeper gets an equal share of the steps, so that the
    // sets met spread over all the sweepers instead of the first few
    // branches. Returns the steps used.
    qint64 Spread(int d, int hi, qint64 r, qint64 budget)
    {
        const int room = std::min(K, kMaxDepth) - d + 1;
        // Lowest index whose best set still reaches r; highest that is not
        // too long on its own.
        int lo = 0, top = hi;
        {
            int a = 0, b = hi + 1;
            while (a < b) {
                const int mid = (a + b) / 2;
                if (Reach(mid, room) < r)
                    a = mid + 1;
                else
                    b = mid;
            }
            lo = a;
            a = 0;
            b = hi + 1;
            while (a < b) {
                const int mid = (a + b) / 2;
                if (L[mid] <= r + M)
                    a = mid + 1;
                else
                    b = mid;
            }
            top = a - 1;
        }
        if (lo > top)
            return 0;
        const int count = top - lo + 1;
        const int offset = Random.Random(count);
        qint64 used = 0;
        for (int t = 0; t < count && used < budget; ++t) {
            const int j = lo + (offset + t) % count;
            // The longest sweepers of the sets share the steps evenly; below
            // them the walk goes depth first.
            const qint64 share = d == 1 ? (budget - used) / (count - t) : budget - used;
            ++used;
            if (L[j] >= r) {
                Record(j);
                continue;
            }
            if (d == std::min(K, kMaxDepth) || j == 0 || share <= 1)
                continue;
            Chosen.append(j);
            used += Spread(d + 1, j - 1, r - L[j], share - 1);
            Chosen.removeLast();
        }
        return used;
    }
};

} // namespace

TSweeperSearch::TSweeperSearch(int AMaxSweepers, int AMargin, TAdRandom& ARandom)
    : FMaxSweepers(AMaxSweepers), FMargin(AMargin), FRandom(ARandom)
{
}

void TSweeperSearch::SetSweepers(const QStringList& ALst, const QVector<int>& ALen)
{
    const int n = int(std::min(ALst.size(), ALen.size()));
    QVector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&ALen](int a, int b) { return ALen[a] < ALen[b]; });
    Lst.clear();
    Len.clear();
    for (int i : order) {
        Lst.append(ALst[i]);
        Len.append(ALen[i]);
    }
    FMemo.clear();
    FKeptSets = 0;
}

bool TSweeperSearch::SearchCombinations(const QVector<int>& L, int X, int M, int K, QList<QVector<int>>& P,
                                        TAdRandom& ARandom, int AMaxMatches, qint64 AMaxSteps)
{
    TWalk walk{L, M, K, P, AMaxMatches, ARandom, QVector<qint64>(L.size() + 1, 0), {}};
    for (int i = 0; i < L.size(); ++i)
        walk.Pre[i + 1] = walk.Pre[i] + L[i];
    // Half the steps for the walk in its own order, which finishes for all
    // but the widest searches; the rest, when it does not, for the spread
    // walk, whose sets replace those of the first.
    walk.MaxSteps = std::max<qint64>(1, AMaxSteps / 2);
    walk.Ascending(X);
    if (!walk.Stopped)
        return true;
    P.clear();
    walk.Chosen.clear();
    walk.Met = 0;
    if (!L.isEmpty())
        walk.Spread(1, int(L.size()) - 1, X, std::max<qint64>(1, AMaxSteps - walk.MaxSteps));
    return false;
}

const QList<QVector<int>>& TSweeperSearch::Combinations(int Amt, bool* ABounded)
{
    auto it = FMemo.find(Amt);
    if (it == FMemo.end()) {
        TFound found;
        const int x = Amt + (FMaxSweepers * FMargin) / 4;
        found.Bounded = !SearchCombinations(Len, x, FMargin, FMaxSweepers, found.Sets, FRandom);
        // The kept sets of all fill times stay bounded too.
        if (FKeptSets + found.Sets.size() > MaxKeptSets) {
            FMemo.clear();
            FKeptSets = 0;
        }
        FKeptSets += found.Sets.size();
        it = FMemo.insert(Amt, found);
    }
    if (ABounded)
        *ABounded = it->Bounded;
    return it->Sets;
}

int TSweeperSearch::FindSweeper(const QStringList& ALst, const QVector<int>& ALen, QStringList& S, int Amt)
{
    SetSweepers(ALst, ALen);
    return FindSweeper(S, Amt);
}

int TSweeperSearch::FindSweeper(QStringList& S, int Amt, bool* ABounded)
{
    const QList<QVector<int>>& p = Combinations(Amt, ABounded);
    if (p.isEmpty())
        return 0;
    QVector<int> indices = p[FRandom.Random(int(p.size()))];
    ShuffleIntegers(indices, FRandom);
    int total = 0;
    for (int i : indices) {
        S.append(Lst[i]);
        total += Len[i];
    }
    return total;
}
