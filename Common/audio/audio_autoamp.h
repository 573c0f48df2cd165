#pragma once

// Automatic gain of one engine: a DSP on the engine's output channel that
// lowers the gain at once when the output passes a target level and raises
// it slowly while it stays below.
//
// Threads: the DSP runs on the pulling thread of the engine's output; it
// copies the running state under the read lock and writes back what it
// changed under the write lock. Add, Delete, Update, Prescan and the
// preset belong to the main thread; Update and Prescan also take the write
// lock, so a block in progress never sees half a change.

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

#include <mutex>
#include <shared_mutex>

struct FX_AUTOAMPPRESET {
    float target_lev = 0; // output level to stay under, linear 0..1
    float quiet_lev = 0;  // input level below which a sample is quiet, linear
    float rate = 0;       // adaptation speed
    float delay = 0;      // observation window, seconds
};

struct AUTOAMPSTUFF {
    float multiplier = 0;
    qint32 delay_b = 0; // window length in bytes of the output (4 per float sample)
    qint32 count = 0;   // bytes counted in the current window
    qint32 quiet = 0;   // consecutive quiet input samples
    float high = 0;     // loudest output sample of the window
    float target_lev = 0, quiet_lev = 0, rate = 0, delay = 0;
};

// What the gain needs of its engine (the playback engine implements it).
class TAutoAmpHost {
public:
    virtual ~TAutoAmpHost() = default;
    // The engine's output channel (its Stream).
    virtual svaudio::THandle AutoAmpChannel() const = 0;
    virtual bool HasReplayGain() const = 0;
};

class TAutoAmp {
public:
    // The gain never goes above this factor (nor below 0).
    static constexpr float kMaxMultiplier = 14.0f;

    explicit TAutoAmp(TAutoAmpHost* AEngine);
    ~TAutoAmp();
    TAutoAmp(const TAutoAmp&) = delete;
    TAutoAmp& operator=(const TAutoAmp&) = delete;

    void Add();
    void Delete();
    void Update();
    void Prescan(const QString& FN);
    bool IsAutoAmp() const { return FIsAutoAmp; }
    AUTOAMPSTUFF StateData() const;
    void ResetState();

    FX_AUTOAMPPRESET Preset;

    // The DSP over one block of float samples (what the channel's DSP does).
    void Process(float* Samples, qint64 Count);

private:
    static void DspProc(svaudio::THandle, svaudio::THandle, void* Buffer, quint32 Length, void* User);

    TAutoAmpHost* FEngine;
    AUTOAMPSTUFF FState;
    mutable std::shared_mutex FDataLock;
    svaudio::THandle FhAutoAmp = 0;
    svaudio::THandle FChannel = 0;
    bool FIsAutoAmp = false;
};

// A starting gain for FN from its loudest sample in the 10 s after 20 s:
// 1 / peak, limited to 0.1..14; 1.0 for video files, files shorter than
// 20 s and files that cannot be read. Blocks while it decodes; uses device 0.
double PrescanGain(const QString& FN);
