#include "spotrela/core/ad_typeconflict.h"

#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

TExport::TResolveTypeConflict::TResolveTypeConflict(TBlock* ABlock, TAdRandom& ARandom)
    : B(ABlock), FRandom(ARandom)
{
    QHash<QString, int> ids;
    FTypes.reserve(B->FAds.size());
    FPriorities.reserve(B->FAds.size());
    for (const TAdTrackPar* ad : B->FAds) {
        auto it = ids.constFind(ad->AType);
        if (it == ids.constEnd())
            it = ids.insert(ad->AType, int(ids.size()));
        FTypes.append(*it);
        FPriorities.append(ad->Priority);
    }
}

int TExport::TResolveTypeConflict::CountTypeConflicts(const TSolution& S) const
{
    int n = 0;
    for (int p = 1; p < S.Indices.size(); ++p) {
        if (SameType(S.Indices[p], S.Indices[p - 1]))
            ++n;
    }
    return n;
}

double TExport::TResolveTypeConflict::CalculateSolutionScore(const TSolution& S) const
{
    return -10.0 * CountTypeConflicts(S);
}

TExport::TResolveTypeConflict::TSolution TExport::TResolveTypeConflict::CreateRandomSolution() const
{
    TSolution s;
    const int n = int(B->FAds.size());
    s.Indices.resize(n);
    for (int i = 0; i < n; ++i)
        s.Indices[i] = i;
    s.Score = CalculateSolutionScore(s);
    return s;
}

TExport::TResolveTypeConflict::TSolution TExport::TResolveTypeConflict::CreateGreedySolution() const
{
    const int n = int(B->FAds.size());
    QVector<int> l;
    l.reserve(n);
    if (n > 0)
        l.append(0);
    for (int i = 1; i < n; ++i) {
        int at = -1;
        for (int j = 0; j < l.size(); ++j) {
            if (SameType(i, l[j]))
                continue;
            if (j > 0 && SameType(i, l[j - 1]))
                continue;
            if (j < l.size() - 1 && SameType(i, l[j + 1]))
                continue;
            if (FPriorities[i] > FPriorities[l[j]])
                continue;
            at = j;
            break;
        }
        if (at < 0)
            l.append(i);
        else
            l.insert(at, i);
    }
    if (l.size() != n)
        throw Exception(QStringLiteral("ResolveTypeConflict item count mismatch"));
    TSolution s;
    s.Indices = l;
    s.Score = CalculateSolutionScore(s);
    return s;
}

// The search's order, changed in place: a move is drawn, scored from the
// neighbour pairs it would change (at most four) and only carried out when
// it is taken. The conflicting positions are kept as bits, so the first
// three are found without a walk over the whole block; each position keeps
// its ad's type and priority beside the ad, so a draw compares integers at
// hand.
class TExport::TResolveTypeConflict::TOrder {
public:
    TOrder(const TResolveTypeConflict& AOwner, const QVector<int>& AIndices)
        : FIndices(AIndices.cbegin(), AIndices.cend()), FBits((AIndices.size() + 63) / 64, 0)
    {
        FTypes.reserve(FIndices.size());
        FPriorities.reserve(FIndices.size());
        for (int i : FIndices) {
            FTypes.push_back(AOwner.FTypes[i]);
            FPriorities.push_back(AOwner.FPriorities[i]);
        }
        for (int p = 1; p < int(FIndices.size()); ++p)
            Touch(p);
    }

    double Score() const { return -10.0 * FConflicts; }
    QVector<int> Indices() const { return QVector<int>(FIndices.cbegin(), FIndices.cend()); }
    const std::vector<int>& Positions() const { return FIndices; }

    // The exchange CreateNeighborSolution draws, not yet carried out; false
    // when no position of equal priority was found (no exchange). A
    // template, so that the program's generator is called directly (see
    // Search).
    template <class TRandom>
    bool Draw(TRandom& R, int& P1, int& P2)
    {
        const int n = int(FIndices.size());
        int conflicts[3];
        int found = 0;
        for (size_t w = 0; w < FBits.size() && found < 3; ++w) {
            for (quint64 bits = FBits[w]; bits && found < 3; bits &= bits - 1)
                conflicts[found++] = int(w * 64 + std::countr_zero(bits));
        }
        P1 = found == 0 ? R.Random(n) : conflicts[R.Random(found)];
        const int prio1 = FPriorities[size_t(P1)];
        for (int tries = 0; tries < 31; ++tries) {
            P2 = R.Random(n);
            if (P2 != P1 && FPriorities[size_t(P2)] == prio1)
                return true;
        }
        return false;
    }

    // The conflicts after exchanging P1 and P2 (P1 != P2), from the pairs
    // (p - 1, p) at p = P1, P1 + 1, P2, P2 + 1; a pair of both (the two are
    // neighbours) counts once.
    int ConflictsAfterSwap(int P1, int P2) const
    {
        int conflicts = FConflicts;
        auto pair = [&](int p) {
            if (p < 1 || p >= int(FIndices.size()))
                return;
            auto typeAt = [&](int q) {
                return FTypes[size_t(q == P1 ? P2 : q == P2 ? P1 : q)];
            };
            conflicts += int(typeAt(p) == typeAt(p - 1)) - int(Conflicting(p));
        };
        pair(P1);
        pair(P1 + 1);
        if (P2 != P1 + 1)
            pair(P2);
        if (P2 + 1 != P1)
            pair(P2 + 1);
        return conflicts;
    }

    void Swap(int P1, int P2)
    {
        std::swap(FIndices[size_t(P1)], FIndices[size_t(P2)]);
        std::swap(FTypes[size_t(P1)], FTypes[size_t(P2)]);
        std::swap(FPriorities[size_t(P1)], FPriorities[size_t(P2)]);
        Touch(P1);
        Touch(P1 + 1);
        Touch(P2);
        Touch(P2 + 1);
    }

private:
    bool Conflicting(int p) const { return (FBits[size_t(p) / 64] >> (p % 64)) & 1; }

    // Brings the flag of the pair (p - 1, p) up to date.
    void Touch(int p)
    {
        if (p < 1 || p >= int(FIndices.size()))
            return;
        // Without branches on the outcome: whether a pair conflicts is as
        // good as random, so a branch on it would be mispredicted often.
        const quint64 conflict = FTypes[size_t(p)] == FTypes[size_t(p) - 1] ? 1 : 0;
        quint64& word = FBits[size_t(p) / 64];
        const int shift = p % 64;
        const quint64 was = (word >> shift) & 1;
        word ^= (was ^ conflict) << shift;
        FConflicts += int(conflict) - int(was);
    }

    std::vector<int> FIndices;
    std::vector<int> FTypes;      // of the ad at each position
    std::vector<int> FPriorities; // of the ad at each position
    std::vector<quint64> FBits;   // bit p: the ads at p - 1 and p are of equal type
    int FConflicts = 0;
};

TExport::TResolveTypeConflict::TSolution
TExport::TResolveTypeConflict::CreateNeighborSolution(const TSolution& S) const
{
    TSolution r;
    r.CopyFrom(S);
    if (S.Indices.isEmpty())
        return r;
    TOrder order(*this, S.Indices);
    int p1 = 0, p2 = 0;
    if (order.Draw(FRandom, p1, p2)) {
        order.Swap(p1, p2);
        r.Indices = order.Indices();
        r.Score = order.Score();
    }
    return r;
}

template <class TRandom>
void TExport::TResolveTypeConflict::Search(TSolution& Best, TRandom& R)
{
    const int n = int(Best.Indices.size());
    const int maxMoves = 30 * n;
    const int patience = 7 * n;
    int noGain = 0;
    TOrder order(*this, Best.Indices);
    double score = Best.Score;
    // Best's order is copied out at the end only; until then it is kept in
    // a buffer that each gain overwrites without allocating.
    std::vector<int> best = order.Positions();
    for (int move = 0; move < maxMoves; ++move) {
        int p1 = 0, p2 = 0;
        const bool moved = order.Draw(R, p1, p2);
        const double neighbour = moved ? -10.0 * order.ConflictsAfterSwap(p1, p2) : score;
        if (neighbour > score) {
            order.Swap(p1, p2);
            score = neighbour;
            if (score > Best.Score) {
                best = order.Positions();
                Best.Score = score;
                if (Best.Score == 0)
                    break;
                noGain = 0;
            } else {
                ++noGain;
            }
        } else {
            const double r = R.RandomDouble();
            if (score * 0.2 / neighbour * 2 > r) {
                if (moved)
                    order.Swap(p1, p2);
                score = neighbour;
            } else {
                ++noGain;
            }
        }
        if (noGain >= patience)
            break;
    }
    std::copy(best.cbegin(), best.cend(), Best.Indices.begin());
}

void TExport::TResolveTypeConflict::Resolve(int AAlgo)
{
    const int n = int(B->FAds.size());
    if (n <= 2)
        return;
    TSolution best;
    if (AAlgo == 1) {
        best = CreateGreedySolution();
        best.Score = 0; // the greedy order is final
    } else {
        best = CreateRandomSolution();
    }

    if (best.Score != 0) {
        // A move draws about ten numbers, so the draws are most of its cost:
        // with the program's generator they are inlined.
        if (auto* mt = dynamic_cast<TMTAdRandom*>(&FRandom))
            Search(best, *mt);
        else
            Search(best, FRandom);
    }

    QList<TAdTrackPar*> ordered;
    ordered.reserve(n);
    for (int i : best.Indices)
        ordered.append(B->FAds[i]);
    B->FAds = ordered;
}
