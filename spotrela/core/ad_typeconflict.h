#pragma once

// Type-conflict resolution of one block: reorders the ads (already sorted by
// priority) so that as few neighbours as possible share a type, exchanging
// only ads of equal priority. Two ads are of equal type when their AType
// texts are exactly equal (two empty types too).
//
// Strategy 1 (ResolveTypeConflictAlgo = 1) is a greedy insertion whose
// order is final; any other value runs a randomised local search from the
// block's current order: at most 30 x n moves, ending early at an order
// without conflict or after 7 x n moves in a row without gain. A move
// exchanges one of the first three conflicting positions (or a random
// position) with a random position of equal priority; a move that is not
// better is still taken with the chance 0.4 x conflicts(current) /
// conflicts(neighbour). The search works on one order in place: a move is
// scored from the neighbour pairs it changes and carried out only when it
// is taken, so a move costs about the same in a block of 670 ads as in one
// of ten.

#include "spotrela/core/ad_export.h"

#include <QVector>

class TExport::TResolveTypeConflict {
public:
    struct TSolution {
        QVector<int> Indices; // a permutation of the block's positions
        double Score = 0;     // -10 per conflict; 0 = none

        void CopyFrom(const TSolution& Source)
        {
            Indices = Source.Indices;
            Score = Source.Score;
        }
    };

    TResolveTypeConflict(TBlock* ABlock, TAdRandom& ARandom);

    int CountTypeConflicts(const TSolution& S) const;
    double CalculateSolutionScore(const TSolution& S) const;
    // The block's current order.
    TSolution CreateRandomSolution() const;
    TSolution CreateGreedySolution() const;
    // A copy of S with at most one exchange.
    TSolution CreateNeighborSolution(const TSolution& S) const;

    // The whole procedure; rewrites the block's ads in the chosen order.
    void Resolve(int AAlgo);

    TBlock* B;

private:
    class TOrder;
    // The local search from Best (its score not 0); leaves the best order
    // found in Best.
    template <class TRandom>
    void Search(TSolution& Best, TRandom& R);
    bool SameType(int a, int b) const { return FTypes[a] == FTypes[b]; }
    TAdRandom& FRandom;
    // Per ad of the block: its type as a number (equal texts, equal
    // numbers) and its priority, so that a move compares integers.
    QVector<int> FTypes;
    QVector<int> FPriorities;
};
