#pragma once

// Tempo streams (TempoCreate): a decoding channel played faster or slower
// with its pitch kept, through SoundTouch's tempo change. The tempo stream's
// positions, length and position syncs count its source's frames, so marks
// set in the source's time fall where they belong in the music; only the
// frames given out are fewer (faster) or more (slower).

#include "platform/audiolib/sv_audiochannel.h"

#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

namespace svaudio::detail {

class TTempoSource final : public TSource {
public:
    // Percent range of the tempo change.
    static constexpr float kMinPercent = -95;
    static constexpr float kMaxPercent = 5000;

    TTempoSource(TChannelPtr Source, bool FreeSource);
    ~TTempoSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    int Seek(qint64 Frame) override;
    qint64 Length() const override;
    bool IsFile() const override { return Src->Source && Src->Source->IsFile(); }
    qint64 FilePosition(quint32 Mode) const override;
    bool OwnClock() const override { return true; }
    qint64 Clock() const override;
    qint64 FramesUntil(qint64 ClockFrames) const override;

    // Any thread: the change in percent, taken at the next pull.
    void SetPercent(float Percent) { FPending.store(Percent); }
    float Percent() const { return FPending.load(); }
    // The tempo channel is freed: its source goes with it (FreeSource) or
    // is free to be used again.
    void ReleaseSource(std::vector<TChannelPtr>& FreeAfter);
    // FX_FREESOURCE, changed by ChannelFlags.
    void SetFreeSource(bool Free) { FFreeSource.store(Free); }
    bool FreesSource() const { return FFreeSource.load(); }

private:
    void TakePercent();

    TChannelPtr Src;
    std::atomic<bool> FFreeSource;
    std::unique_ptr<soundtouch::SoundTouch> FSt;
    std::atomic<float> FPending{0};
    float FPercent = 0;
    double FRatio = 1;
    // The clock: source frames at the last seek or tempo change, and what
    // was given and taken since.
    qint64 FBase = 0, FGiven = 0, FTaken = 0;
    bool FSrcEnded = false;
    std::vector<quint8> FRaw;
    std::vector<float> FIn, FOut;
};

} // namespace svaudio::detail
