#pragma once

// What an export draws on besides the settings: the station clock and the
// random generator. Both are process-wide and replaceable, so tests pin the
// time and seed the draws; the program keeps the defaults (NowStationTime,
// and a Mersenne Twister seeded once from the clock).
//
// Thread rules: one export or block preview runs at a time (the export
// dialog and the main window keep them apart), so the generator has no lock.
// Replace either only while no export runs.

#include "Utils/nv_types.h"

#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <random>

class TAdRandom {
public:
    virtual ~TAdRandom() = default;
    // Uniform in 0..ARange-1; 0 when ARange is 0 or less.
    virtual int Random(int ARange) = 0;
    // Uniform in [0, 1).
    virtual double RandomDouble() = 0;
};

// MT19937 with a given seed. The draws are defined here so that a caller
// holding this class (final) gets them inline, without a virtual call: the
// type-conflict search makes millions of them per export.
class TMTAdRandom final : public TAdRandom {
public:
    explicit TMTAdRandom(quint32 ASeed) : FGen(ASeed) {}

    int Random(int ARange) override
    {
        if (ARange <= 0)
            return 0;
        return std::uniform_int_distribution<int>(0, ARange - 1)(FGen);
    }

    double RandomDouble() override
    {
        // 53 random bits, never 1.0 (genrand_res53).
        const quint32 a = FGen() >> 5;
        const quint32 b = FGen() >> 6;
        return (double(a) * 67108864.0 + double(b)) / 9007199254740992.0;
    }

private:
    // std::mt19937's algorithm and parameters on 32-bit words: the same
    // numbers, but std::mt19937 keeps its state in 64-bit words
    // (uint_fast32_t), which makes each number about twice as dear.
    using TEngine = std::mersenne_twister_engine<quint32, 32, 624, 397, 31, 0x9908b0dfU, 11, 0xffffffffU, 7,
                                                 0x9d2c5680U, 15, 0xefc60000U, 18, 1812433253U>;
    TEngine FGen;
};

// The process-wide generator; seeded from the clock on first use.
TAdRandom& AdRandom();
// Replaces it (null: back to a fresh clock-seeded one).
void SetAdRandom(std::shared_ptr<TAdRandom> ARandom);

using TAdClock = std::function<TDateTime()>;
// The station's current time (NowStationTime unless replaced).
TDateTime AdNow();
// Replaces the clock; an empty function restores NowStationTime.
void SetAdClock(TAdClock AClock);

// Fisher-Yates with R: for p from the last index down to 1, q uniform in
// 0..p, exchange.
void AdShuffle(QStringList& AList, TAdRandom& R);
void ShuffleIntegers(QVector<int>& A, TAdRandom& R);
