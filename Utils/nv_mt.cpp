/*
 * Keeps the whole generator in the caller's TMTState: seeding fills the table, MTNext hands it out
 * word by word and rebuilds it when it is used up. The clock seed is a separate process-wide
 * atomic, 0 until RandomizeRuntimeSeed() runs, so that call has to come before MTRandomize.
 */
#include "Utils/nv_mt.h"

#include <atomic>
#include <chrono>

namespace {
constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;

std::atomic<uint32_t> gRandSeed{0};

void Regenerate(TMTState& s)
{
    // Works in place, so the order of the calls matters: later words are built from ones already
    // replaced.
    auto twist = [&](int i, int j, int k) {
        const uint32_t y = (s.mt[i] & kUpperMask) | (s.mt[j] & kLowerMask);
        s.mt[i] = s.mt[k] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
    };
    int kk = 0;
    for (; kk < N - M; ++kk)
        twist(kk, kk + 1, kk + M);
    // From kk = 227 on, kk + M would pass the end; 227 + 397 - 624 gives word 0, already renewed.
    for (; kk < N - 1; ++kk)
        twist(kk, kk + 1, kk + (M - N));
    twist(N - 1, 0, M - 1);
    s.index = 0;
}
} // namespace

void MTSeed(TMTState& state, uint32_t seed)
{
    state.mt[0] = seed;
    for (uint32_t i = 1; i < N; ++i)
        state.mt[i] = 1812433253U * (state.mt[i - 1] ^ (state.mt[i - 1] >> 30)) + i;
    // Marks the table as used up, so the next MTNext regenerates before it returns a word.
    state.index = N;
}

void MTRandomize(TMTState& state)
{
    MTSeed(state, RuntimeRandSeed());
}

uint32_t MTNext(TMTState& state)
{
    if (state.index > N)
        MTSeed(state, 5489U);
    if (state.index >= N)
        Regenerate(state);
    uint32_t y = state.mt[state.index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    state.last = y;
    return y;
}

double MTRandomDouble(TMTState& state)
{
    const uint32_t a = MTNext(state) >> 5;
    const uint32_t b = MTNext(state) >> 6;
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

void RandomizeRuntimeSeed()
{
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count()
                       ^ std::chrono::system_clock::now().time_since_epoch().count();
    gRandSeed = static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
}

uint32_t RuntimeRandSeed()
{
    return gRandSeed.load();
}
