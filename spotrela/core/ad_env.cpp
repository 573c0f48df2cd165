/*
 * Holds the process-wide random generator and clock in function-local slots, so both exist
 * whenever another unit first asks for them, and shuffles lists with whichever generator the
 * caller hands in.
 */
#include "spotrela/core/ad_env.h"

#include "Common/com_playerini.h"

#include <chrono>

namespace {

std::shared_ptr<TAdRandom>& RandomSlot()
{
    static std::shared_ptr<TAdRandom> slot;
    return slot;
}

TAdClock& ClockSlot()
{
    static TAdClock clock;
    return clock;
}

quint32 ClockSeed()
{
    return quint32(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

} // namespace

TAdRandom& AdRandom()
{
    std::shared_ptr<TAdRandom>& slot = RandomSlot();
    if (!slot)
        slot = std::make_shared<TMTAdRandom>(ClockSeed());
    return *slot;
}

// The old generator dies here unless someone shares it, so a reference kept from AdRandom, as a
// TExport keeps one, must not be used afterwards.
void SetAdRandom(std::shared_ptr<TAdRandom> ARandom)
{
    RandomSlot() = std::move(ARandom);
}

TDateTime AdNow()
{
    const TAdClock& clock = ClockSlot();
    return clock ? clock() : NowStationTime();
}

void SetAdClock(TAdClock AClock)
{
    ClockSlot() = std::move(AClock);
}

void AdShuffle(QStringList& AList, TAdRandom& R)
{
    for (qsizetype p = AList.size() - 1; p >= 1; --p)
        AList.swapItemsAt(p, R.Random(int(p) + 1));
}

void ShuffleIntegers(QVector<int>& A, TAdRandom& R)
{
    for (qsizetype p = A.size() - 1; p >= 1; --p)
        A.swapItemsAt(p, R.Random(int(p) + 1));
}
