#pragma once

// The sweeper search: the combination of up to five sweepers (short
// station jingles) whose total length fills the time that a block's ads
// and separators leave free, within a window of SweeperMargin ms.
//
// For a fill time Amt the window is [X, X + Margin] with
// X = Amt + (MaxSweepers x Margin) div 4. SearchCombinations walks the
// lengths sorted ascending: level 1 upwards from the shortest (the walk
// ends at the first sweeper longer than the window), each deeper level
// downwards from the previous level's index minus one; a set is recorded at
// the first size at which its total fits and is not extended further. One
// recorded set is picked at random and its sweepers are appended in random
// order.
//
// The walk leaves out every branch whose longest possible total falls short
// of the window (it would record nothing there), and it is bounded in time
// and memory: it looks at no more than MaxSteps sweepers (300 short
// sweepers with a wide margin fit in millions of ways) and keeps at most
// MaxMatches of the sets it meets, a uniform sample of them all (reservoir
// sampling), so the pick is uniform over every set met, not over the first
// ones. A walk that cannot finish in half the steps starts again in a
// spread order (the same sets; each branch gets an equal share of the
// steps, taken from a random one on), so that the sets met, and the
// sweepers that air, come from the whole pool rather than the shortest
// sweepers. The caller logs that the bound was reached.
//
// One object serves one export: the sorted copy is made once, and the sets
// of each fill time are kept, since blocks of equal length ask the same
// question (the pick among them stays random per block); at most
// MaxKeptSets sets are kept in all.
//
// Thread rules: belongs to its export's thread.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class TAdRandom;

class TSweeperSearch {
public:
    static constexpr int MaxMatches = 1000;
    static constexpr qint64 MaxSteps = 2000000;
    static constexpr qsizetype MaxKeptSets = 200000;

    TSweeperSearch(int AMaxSweepers, int AMargin, TAdRandom& ARandom);

    // Copies the sweepers and their lengths (ms), sorted by length; forgets
    // the kept sets.
    void SetSweepers(const QStringList& ALst, const QVector<int>& ALen);

    // Appends one fitting set's files to S and returns its total length;
    // 0 (nothing added) when no set fits. *ABounded: the search stopped at
    // its bound. The first form takes new sweepers (SetSweepers) first; the
    // second searches the current ones.
    int FindSweeper(const QStringList& ALst, const QVector<int>& ALen, QStringList& S, int Amt);
    int FindSweeper(QStringList& S, int Amt, bool* ABounded = nullptr);

    // The recorded sets (indices into Lst/Len) for fill time Amt.
    const QList<QVector<int>>& Combinations(int Amt, bool* ABounded = nullptr);

    // The walk itself: L ascending, window [X, X + M], at most K sweepers
    // (and at most five); P gets the sets in the order met, or a sample of
    // AMaxMatches of them drawn with ARandom, after at most AMaxSteps
    // sweepers looked at. False when the step bound stopped it.
    static bool SearchCombinations(const QVector<int>& L, int X, int M, int K, QList<QVector<int>>& P,
                                   TAdRandom& ARandom, int AMaxMatches = MaxMatches, qint64 AMaxSteps = MaxSteps);

    QStringList Lst;
    QVector<int> Len;

private:
    int FMaxSweepers;
    int FMargin;
    TAdRandom& FRandom;
    struct TFound {
        QList<QVector<int>> Sets;
        bool Bounded = false;
    };
    QHash<int, TFound> FMemo;
    qsizetype FKeptSets = 0;
};
