#include "spotrela/core/ad_typeconflict.h"

#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"

#include <QHash>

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

TExport::TResolveTypeConflict::TSolution
TExport::TResolveTypeConflict::CreateNeighborSolution(const TSolution& S) const
{
    TSolution r;
    r.CopyFrom(S);
    const int n = int(S.Indices.size());
    if (n == 0)
        return r;
    QVector<int> conflicts;
    for (int p = 1; p < n && conflicts.size() < 3; ++p) {
        if (SameType(S.Indices[p], S.Indices[p - 1]))
            conflicts.append(p);
    }
    const int p1 = conflicts.isEmpty() ? FRandom.Random(n) : conflicts[FRandom.Random(int(conflicts.size()))];
    const int prio1 = FPriorities[S.Indices[p1]];
    for (int tries = 0; tries < 31; ++tries) {
        const int p2 = FRandom.Random(n);
        if (p2 != p1 && FPriorities[S.Indices[p2]] == prio1) {
            r.Indices.swapItemsAt(p1, p2);
            r.Score = CalculateSolutionScore(r);
            break;
        }
    }
    return r;
}

void TExport::TResolveTypeConflict::Resolve(int AAlgo)
{
    const int n = int(B->FAds.size());
    if (n <= 2)
        return;
    TSolution current;
    if (AAlgo == 1) {
        current = CreateGreedySolution();
        current.Score = 0; // the greedy order is final
    } else {
        current = CreateRandomSolution();
    }
    TSolution best;
    best.CopyFrom(current);

    if (best.Score != 0) {
        const int maxMoves = 30 * n;
        const int patience = 7 * n;
        int noGain = 0;
        for (int move = 0; move < maxMoves; ++move) {
            TSolution neighbour = CreateNeighborSolution(current);
            if (neighbour.Score > current.Score) {
                current = std::move(neighbour);
                if (current.Score > best.Score) {
                    best.CopyFrom(current);
                    if (best.Score == 0)
                        break;
                    noGain = 0;
                } else {
                    ++noGain;
                }
            } else {
                const double r = FRandom.RandomDouble();
                if (current.Score * 0.2 / neighbour.Score * 2 > r)
                    current = std::move(neighbour);
                else
                    ++noGain;
            }
            if (noGain >= patience)
                break;
        }
    }

    QList<TAdTrackPar*> ordered;
    ordered.reserve(n);
    for (int i : best.Indices)
        ordered.append(B->FAds[i]);
    B->FAds = ordered;
}
