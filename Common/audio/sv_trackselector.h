#pragma once

// Picks the next track index out of N tracks for random playback and track
// lists: purely at random (stRandom), weighted so that recently picked tracks
// become unlikely (stWeighted), or excluding every picked track until all
// allowed ones had their turn (stExclude). The caller says which tracks are
// allowed at the moment through OnCheckTrack; when none is, the selector
// still returns a track and leaves a warning.
//
// Weights persist between selections and are rebuilt only when the allowed
// tracks have none left. A pick under stWeighted keeps a small weight (1/200
// of the base, then 1/10 of that) until a rebuild restores every track by
// how often it was picked; under stExclude a pick's weight is 0.
//
// Random numbers come from one process-wide Mersenne Twister, seeded from
// the clock on first use (SeedTrackSelectorRandom fixes the seed for tests).
//
// Thread rules: a selector belongs to one thread at a time; the generator is
// shared behind a lock. The callbacks run on the calling thread.

#include "Utils/nv_types.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

enum TTrackSelectorAlgo { stRandom, stWeighted, stExclude };

class TTrackSelector {
public:
    struct TTrack {
        qint32 Weight = 0;
        bool UseTrack = false; // allowed at this selection
        qint32 N = 0;          // times picked, relative to the least picked track
    };

    // AResult starts true; false forbids the track now.
    using TCheckTrackCallback = std::function<void(TTrackSelector* ASender, int AIndex, bool& AResult)>;
    using TTrackSelectorNotify = std::function<void(TTrackSelector* ASender, const QString& AMessage)>;
    using TTrackSelectorCheckTerminate = std::function<void(TTrackSelector* ASender, bool& ATerminate)>;

    explicit TTrackSelector(TTrackSelectorAlgo ASelectionAlgo);

    int TrackCount() const { return FTrackCount; }
    // Resets every weight and pick count; the next selection is a uniform one.
    void SetTrackCount(int AValue);
    TTrackSelectorAlgo SelectionAlgo() const { return FSelectionAlgo; }
    TDateTime Timestamp() const { return FTimestamp; }
    int LastSelected() const { return FLastSelected; }
    QString LastSelectedWarning() const { return FLastSelectedWarning; }

    TCheckTrackCallback OnCheckTrack;
    TTrackSelectorNotify OnWarning;
    TTrackSelectorCheckTerminate OnCheckTerminate;
    void* UserData = nullptr; // for the caller, not owned

    // The chosen index, -1 for an empty list. Raises Exception "Track count
    // is not initialized." before SetTrackCount.
    int SelectTrack(TDateTime ATimestamp);
    void ResetSelected();
    // Copies the state (not the callbacks or the user data).
    void CloneTo(TTrackSelector& ATarget) const;

    // Inspection for tests and the selection test dialog.
    const std::vector<TTrack>& Tracks() const { return FTracks; }
    int BaseWeight() const { return FBaseWeight; }

    // The millisecond clock of the 1000 ms limit of a random pick; tests
    // set a fake. Empty: the monotonic clock.
    std::function<qint64()> TickSource;

    static constexpr int kRandomPickTimeLimitMS = 1000;
    static constexpr int kMinRandomPickAttempts = 500;

private:
    int RandomPick();
    void MarkSelected(int AIndex);
    void RebuildWeights();
    qint64 SumWeights() const;
    void Warning(const QString& AText);
    qint64 Ticks() const;

    int FBaseWeight = 0;
    TDateTime FTimestamp = 0;
    qint64 FWeightSum = 0;
    std::vector<TTrack> FTracks;
    int FTrackCount = -1;
    int FLastSelected = -1;
    QString FLastSelectedWarning;
    bool FIsFirst = false;
    TTrackSelectorAlgo FSelectionAlgo;
    bool FAborted = false;
};

// The process-wide generator: a random index below n (truncate(n x a random
// double in [0, 1))), and a fixed seed for tests.
qint64 TrackSelectorRandomIndex(qint64 n);
void SeedTrackSelectorRandom(uint32_t ASeed);
