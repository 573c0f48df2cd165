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
    qint64 MaxSteps;
    // Pre[k]: the sum of L[0..k-1].
    QVector<qint64> Pre;
    QVector<int> Chosen;
    qint64 Steps = 0;
    bool Stopped = false;

    // Counts one sweeper looked at; false once a bound is reached.
    bool Step()
    {
        if (++Steps > MaxSteps || P.size() >= MaxMatches)
            Stopped = true;
        return !Stopped;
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
                Chosen.append(j);
                P.append(Chosen);
                Chosen.removeLast();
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
                                        int AMaxMatches, qint64 AMaxSteps)
{
    TWalk walk{L, M, K, P, AMaxMatches, AMaxSteps, QVector<qint64>(L.size() + 1, 0), {}};
    for (int i = 0; i < L.size(); ++i)
        walk.Pre[i + 1] = walk.Pre[i] + L[i];
    const int room = std::min(K, kMaxDepth);
    for (int i = 0; i < L.size() && walk.Step(); ++i) {
        const int len = L[i];
        if (X <= len && len <= X + M) {
            P.append(QVector<int>{i});
            continue;
        }
        if (K == 1)
            continue;
        if (len > X + M)
            return true; // every later sweeper is longer still
        // A set whose longest sweeper is this one falls short of the window:
        // the walk below it would record nothing.
        if (walk.Reach(i, room) < X)
            continue;
        walk.Chosen = {i};
        walk.Deeper(2, i - 1, X - len);
    }
    return !walk.Stopped;
}

const QList<QVector<int>>& TSweeperSearch::Combinations(int Amt, bool* ABounded)
{
    auto it = FMemo.find(Amt);
    if (it == FMemo.end()) {
        TFound found;
        const int x = Amt + (FMaxSweepers * FMargin) / 4;
        found.Bounded = !SearchCombinations(Len, x, FMargin, FMaxSweepers, found.Sets);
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
