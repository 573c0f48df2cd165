#pragma once

// Loudness carriers of the engine: the level corrections of one stream
// (TPreampValues), a value slid on an audio channel's clock (TVolumeSlider)
// and the music bed under a voice track (TPlaybackBed).
//
// Threads: TPreampValues is read by level DSPs on audio threads and written
// on the main thread, every access under its read/write lock; OnChange runs
// on the writer's thread outside the lock. A TVolumeSlider's fields are
// guarded by its lock; Advance may be called from an audio thread (it only
// wakes the slider's own update thread); OnSliderUpdate runs on the main
// thread (at once when the update already runs there).

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

class TPreampValues {
public:
    enum TLevel { lvGain = 0, lvMic, lvFileType, lvReplayGain, lvTagLevel, lvSegueLevel, lvVolume, lvGain2 };

    TPreampValues() = default;
    TPreampValues(const TPreampValues&) = delete;
    TPreampValues& operator=(const TPreampValues&) = delete;

    // Index 0 to 7 (TLevel); any other reads 0 and writes nothing.
    double GetValue(int Index) const;
    void SetValue(int Index, double Value);
    double Gain() const { return GetValue(lvGain); }
    double Mic() const { return GetValue(lvMic); }
    double FileType() const { return GetValue(lvFileType); }
    double ReplayGain() const { return GetValue(lvReplayGain); }
    double TagLevel() const { return GetValue(lvTagLevel); }
    double SegueLevel() const { return GetValue(lvSegueLevel); }
    double Volume() const { return GetValue(lvVolume); }
    double Gain2() const { return GetValue(lvGain2); }
    bool Mute() const;
    // No OnChange.
    void SetMute(bool Value);

    // Sum of the levels in dB (without Volume).
    double GetLevel() const;
    double GetLevelForMixed() const;
    QString GetLevelStr() const;
    // The factor a level DSP multiplies the samples by.
    double GetSampleMultiplier() const;

    // Called after each level write with this object.
    std::function<void(TPreampValues*)> OnChange;

private:
    double SumLocked() const;
    mutable std::shared_mutex FSync;
    double FValues[8] = {0, 0, 0, 0, 0, 0, 100, 0};
    bool FMute = false;
};

class TVolumeSlider;
using TVolumeSliderArr = std::vector<TVolumeSlider*>;

class TVolumeSlider {
public:
    // Clock: seconds of the slider channel's audio (all slider times are on
    // it); ChannelClock gives one for a channel.
    explicit TVolumeSlider(std::function<double()> Clock);
    ~TVolumeSlider();
    TVolumeSlider(const TVolumeSlider&) = delete;
    TVolumeSlider& operator=(const TVolumeSlider&) = delete;

    static std::function<double()> ChannelClock(svaudio::THandle Channel);

    // ADuration in ms.
    void StartSlider(double AStart, double ATarget, int ADuration);
    void Stop();
    bool Active() const;
    double Position() const;
    // Wakes the update thread (any thread, also an audio thread's DSP).
    void Advance();
    // Runs one update step on the calling thread (the update thread's work).
    void DoAdvanceSlider();

    std::function<void(TVolumeSlider*)> OnSliderUpdate;

private:
    std::function<double()> FClock;
    mutable std::shared_mutex FSync;
    bool FActive = false;
    double FStart = 0, FTarget = 0, FDuration = 0, FPosition = 0, FStartTS = 0;

    std::mutex FEventLock;
    std::condition_variable FEvent;
    bool FSignalled = false;
    bool FTerminated = false;
    // Whether the slider still exists, for its calls queued to the main thread.
    struct TLife {
        std::mutex Lock;
        bool Alive = true;
    };
    std::shared_ptr<TLife> FLife = std::make_shared<TLife>();
    std::thread FThread;
};

class TPlaybackBed {
public:
    bool Enabled = false;
    QString FN;
    double Level = 0; // dB
    bool IsVTBed = false;
    bool IsMuted = false;
    svaudio::THandle Chan = 0;

    void FadeIn(int AMs);
    void FadeOut(int AMs);
};
