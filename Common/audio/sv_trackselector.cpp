/*
 * Picks the next track at random while holding back those picked lately. SetTrackCount comes first
 * and clears the history; SelectTrack then asks the callbacks which tracks are allowed and draws
 * among them in proportion to their weights. Each weighted draw shrinks the winner's weight, and
 * once the allowed tracks have none left the weights are rebuilt from the pick counts. The first
 * pick, the purely random mode and a terminated check go through RandomPick, which ignores
 * weights. All selectors draw from one generator behind a lock.
 */
#include "Common/audio/sv_trackselector.h"

#include "Utils/nv_mt.h"
#include "Utils/nv_utils.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

struct TSharedGenerator {
    std::mutex Lock;
    TMTState State;
    bool Seeded = false;
};

TSharedGenerator& Generator()
{
    static TSharedGenerator g;
    return g;
}

double RandomDouble()
{
    TSharedGenerator& g = Generator();
    std::lock_guard lock(g.Lock);
    // Seeded on the first draw unless a caller has set a seed already; a runtime seed of 0 is
    // taken as not yet chosen.
    if (!g.Seeded) {
        if (RuntimeRandSeed() == 0)
            RandomizeRuntimeSeed();
        MTRandomize(g.State);
        g.Seeded = true;
    }
    return MTRandomDouble(g.State);
}

} // namespace

qint64 TrackSelectorRandomIndex(qint64 n)
{
    // Scales a draw below 1 to an index below n: n = 5 and a draw of 0.73 give 3.
    return qint64(std::trunc(double(n) * RandomDouble()));
}

void SeedTrackSelectorRandom(uint32_t ASeed)
{
    TSharedGenerator& g = Generator();
    std::lock_guard lock(g.Lock);
    MTSeed(g.State, ASeed);
    // Keeps the first draw from seeding again over the caller's seed.
    g.Seeded = true;
}

TTrackSelector::TTrackSelector(TTrackSelectorAlgo ASelectionAlgo) : FSelectionAlgo(ASelectionAlgo) {}

void TTrackSelector::SetTrackCount(int AValue)
{
    FTrackCount = AValue;
    FWeightSum = 0;
    // Zero makes the next RebuildWeights work out the base for the new count.
    FBaseWeight = 0;
    FIsFirst = true;
    FTracks.assign(size_t(std::max(AValue, 0)), TTrack{});
}

qint64 TTrackSelector::Ticks() const
{
    return TickSource ? TickSource() : GetTickCountMS();
}

void TTrackSelector::Warning(const QString& AText)
{
    FLastSelectedWarning = AText;
    if (OnWarning)
        OnWarning(this, AText);
}

void TTrackSelector::ResetSelected()
{
    FLastSelected = -1;
    FLastSelectedWarning.clear();
}

// Counts are kept relative to the least picked track: counts 1, 1, 0 become 1, 1, 1 when the third
// is picked, and then 0, 0, 0. A track that is never picked holds the minimum at 0.
void TTrackSelector::MarkSelected(int AIndex)
{
    FLastSelected = AIndex;
    ++FTracks[size_t(AIndex)].N;
    int least = FTracks.front().N;
    for (const TTrack& t : FTracks)
        least = std::min(least, t.N);
    for (TTrack& t : FTracks)
        t.N -= least;
}

int TTrackSelector::RandomPick()
{
    const int attempts = std::max(kMinRandomPickAttempts, FTrackCount);
    const qint64 start = Ticks();
    int index = -1;
    bool accepted = false;
    // Draws may repeat, so an allowed track can be missed; the attempts and the time limit bound
    // the search when the callback keeps refusing.
    for (int i = 0; i < attempts && Ticks() - start <= kRandomPickTimeLimitMS; ++i) {
        index = int(TrackSelectorRandomIndex(FTrackCount));
        bool ok = true;
        if (OnCheckTrack)
            OnCheckTrack(this, index, ok);
        if (ok) {
            accepted = true;
            break;
        }
    }
    // The last index drawn is used even though it was refused, so the caller still gets a track.
    if (!accepted) {
        Warning(QStringLiteral("Unable to find suitable track [fts]; selecting a random track"));
        // A clock that jumped before the first attempt leaves nothing drawn.
        if (index < 0)
            index = int(TrackSelectorRandomIndex(FTrackCount));
    }
    MarkSelected(index);
    return index;
}

void TTrackSelector::RebuildWeights()
{
    // At least 1000, so that the division by 200 below leaves something: 100 tracks give 1000, 500
    // give 2000.
    if (FBaseWeight == 0)
        FBaseWeight = std::max(4 * FTrackCount, 1000);
    for (TTrack& t : FTracks) {
        if (FSelectionAlgo != stWeighted) {
            t.Weight = 1;
        } else if (t.N < 1) {
            t.Weight = FBaseWeight;
        } else {
            // Each further pick divides the weight by ten. With a base of 1000, no pick gives
            // 1000, one pick 5, and two or more the floor of 1, so no track becomes impossible to
            // draw.
            const float power = std::pow(10.0f, float(t.N - 1));
            t.Weight = qint32(std::trunc(float(FBaseWeight / 200) / power));
            if (t.Weight == 0)
                t.Weight = 1;
        }
    }
}

qint64 TTrackSelector::SumWeights() const
{
    qint64 sum = 0;
    for (const TTrack& t : FTracks)
        if (t.UseTrack)
            sum += t.Weight;
    return sum;
}

int TTrackSelector::SelectTrack(TDateTime ATimestamp)
{
    // -1 stands for a count that was never set; an empty list is no error and gives -1.
    if (FTrackCount == -1)
        throw Exception(QStringLiteral("Track count is not initialized."));
    if (FTrackCount <= 0)
        return -1;
    FTimestamp = ATimestamp;
    FLastSelectedWarning.clear();

    if (FSelectionAlgo == stRandom || FIsFirst) {
        FIsFirst = false;
        return RandomPick();
    }

    FAborted = false;
    // The permissions are asked afresh for each selection, since they may differ from the last
    // one. A request to terminate gives up the scan and falls back to a random pick.
    for (int i = 0; i < FTrackCount; ++i) {
        bool ok = true;
        if (OnCheckTrack)
            OnCheckTrack(this, i, ok);
        FTracks[size_t(i)].UseTrack = ok;
        bool terminate = false;
        if (OnCheckTerminate)
            OnCheckTerminate(this, terminate);
        FAborted = terminate;
        if (FAborted)
            return RandomPick();
    }

    FWeightSum = SumWeights();
    if (FWeightSum <= 0) {
        // The weights of the allowed tracks are used up, so a new round starts. Every rebuilt
        // weight is at least 1; a sum still at zero therefore means that no track is allowed, and
        // all are let in.
        RebuildWeights();
        FWeightSum = SumWeights();
        if (FWeightSum <= 0) {
            Warning(QStringLiteral("Unable to find suitable track; selecting a random track"));
            for (TTrack& t : FTracks)
                t.UseTrack = true;
            FWeightSum = SumWeights();
        }
    }
    if (FWeightSum <= 0)
        throw Exception(QStringLiteral("Total count is not valid (%1).").arg(FWeightSum));

    // Walks the weights until the draw is used up: weights 5, 0, 3 and a draw of 6 leave 1, 1 and
    // -2, which picks the third. A weight of 0 can never take rest below zero, so such a track is
    // not picked.
    const qint64 a = TrackSelectorRandomIndex(FWeightSum);
    qint64 rest = a;
    int index = 0;
    for (; index < FTrackCount; ++index) {
        const TTrack& t = FTracks[size_t(index)];
        if (!t.UseTrack)
            continue;
        rest -= t.Weight;
        if (rest < 0)
            break;
    }
    if (index < 0 || index >= FTrackCount)
        throw Exception(QStringLiteral("Incorrect index in the tracks list [%1/%2 ws: %3 a: %4 a2: %5].")
                            .arg(QString::number(index), QString::number(FTrackCount), QString::number(FWeightSum),
                                 QString::number(rest), QString::number(a)));

    MarkSelected(index);
    TTrack& picked = FTracks[size_t(index)];
    if (FSelectionAlgo == stWeighted)
        picked.Weight = picked.Weight < FBaseWeight / 2 ? picked.Weight / 10 : picked.Weight / 200;
    else
        picked.Weight = 0;
    return index;
}

// Copies the selection state only; the target keeps its own callbacks and tick source. Later picks
// of the two differ, since both draw from the shared generator.
void TTrackSelector::CloneTo(TTrackSelector& ATarget) const
{
    ATarget.FBaseWeight = FBaseWeight;
    ATarget.FTimestamp = FTimestamp;
    ATarget.FWeightSum = FWeightSum;
    ATarget.FTracks = FTracks;
    ATarget.FTrackCount = FTrackCount;
    ATarget.FLastSelected = FLastSelected;
    ATarget.FLastSelectedWarning = FLastSelectedWarning;
    ATarget.FSelectionAlgo = FSelectionAlgo;
    ATarget.FIsFirst = FIsFirst;
}
