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

// MT19937 with a given seed.
class TMTAdRandom : public TAdRandom {
public:
    explicit TMTAdRandom(quint32 ASeed) : FGen(ASeed) {}
    int Random(int ARange) override;
    double RandomDouble() override;

private:
    std::mt19937 FGen;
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
