#pragma once

// The Mersenne Twister MT19937 on a plain state record, for the weighted track
// selector. One state must be used by one thread at a time.

#include <cstdint>

struct TMTState {
    uint32_t mt[624];
    uint32_t index = 625; // not seeded yet: MTNext seeds with 5489 like the reference
    uint32_t last = 0;
};

void MTSeed(TMTState& state, uint32_t seed);
// Seeds from the run-time generator's seed, which RandomizeRuntimeSeed() sets
// from the clock.
void MTRandomize(TMTState& state);
uint32_t MTNext(TMTState& state);
// A 53-bit number in [0, 1) (genrand_res53).
double MTRandomDouble(TMTState& state);

// The process-wide seed that MTRandomize uses; set from the clock.
void RandomizeRuntimeSeed();
uint32_t RuntimeRandSeed();
