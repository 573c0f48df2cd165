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
    QVector<int> Chosen;

    // Level d >= 2: downwards from index start.
    void Deeper(int d, int start, int r)
    {
        for (int j = start; j >= 0; --j) {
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
}

void TSweeperSearch::SearchCombinations(const QVector<int>& L, int X, int M, int K, QList<QVector<int>>& P)
{
    TWalk walk{L, M, K, P, {}};
    for (int i = 0; i < L.size(); ++i) {
        const int len = L[i];
        if (X <= len && len <= X + M) {
            P.append(QVector<int>{i});
            continue;
        }
        if (K == 1)
            continue;
        if (len > X + M)
            return; // every later sweeper is longer still
        walk.Chosen = {i};
        walk.Deeper(2, i - 1, X - len);
    }
}

const QList<QVector<int>>& TSweeperSearch::Combinations(int Amt)
{
    auto it = FMemo.find(Amt);
    if (it == FMemo.end()) {
        QList<QVector<int>> p;
        const int x = Amt + (FMaxSweepers * FMargin) / 4;
        SearchCombinations(Len, x, FMargin, FMaxSweepers, p);
        it = FMemo.insert(Amt, p);
    }
    return *it;
}

int TSweeperSearch::FindSweeper(const QStringList& ALst, const QVector<int>& ALen, QStringList& S, int Amt)
{
    SetSweepers(ALst, ALen);
    return FindSweeper(S, Amt);
}

int TSweeperSearch::FindSweeper(QStringList& S, int Amt)
{
    const QList<QVector<int>>& p = Combinations(Amt);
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
