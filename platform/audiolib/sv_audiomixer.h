#pragma once

// Decode mixers and split streams. Only the layer's own units include this
// header.
//
// Threads: a mixer's inputs are touched only with the mixer channel's pull
// lock held (the pulling thread, and the mixer calls of the public API). A
// split hub has its own lock, held while it pulls its source, because the
// splits of one source may be pulled from different threads.

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audioresample.h"

#include <memory>
#include <mutex>
#include <vector>

namespace svaudio::detail {

// A source at the mixer's rate is added to the mix as it comes. Sources at
// another rate are added up at their rate in a group per rate, and each
// group's sum goes through one rate converter: one conversion per rate,
// however many sources share it. A group member's delay, length and
// envelope position count frames of its own rate.
struct TMixerInput {
    TChannelPtr Src;
    quint32 Flags = 0;
    int Group = -1;    // index into the mixer's groups; -1: the mixer's own rate
    qint64 Delay = 0;  // frames of silence still to give before it starts
    qint64 Limit = -1; // frames it may still give; -1 no limit
    bool SrcEnded = false;
    bool Finished = false; // this block: it ended or reached its length
    std::vector<TMixerNode> Env; // positions in mixer frames
    qint64 EnvPos = 0;           // frames given since the envelope was set
};

struct TRateGroup {
    quint32 Rate = 0;
    TResampler Rs;
    // The converter carries the group's sum (or its tail after the last
    // member left); it starts afresh when the next member comes.
    bool Running = false;
};

class TMixerSource final : public TSource {
public:
    TMixerSource(TChannel* Owner, const TFormat& Format, quint32 Flags);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    bool Stalled() const override { return FStalled; }
    // Any thread: whether the mixer gives silence while no source plays.
    void SetNonStop(bool NonStop) { FNonStop.store(NonStop, std::memory_order_relaxed); }

    // Mixer lock held for all of these.
    // Whether a source at Rate needs a converter that the mixer does not
    // have yet: make it (TResampler::Setup, kMaxBlock) before Add, outside
    // the lock, and hand it over.
    bool NeedsConverter(quint32 Rate) const;
    int Add(const TChannelPtr& Src, quint32 Flags, qint64 Delay, qint64 Limit, TResampler&& Converter);
    bool Remove(const TChannel* Src);
    TMixerInput* Find(const TChannel* Src);
    std::vector<TMixerInput>& Inputs() { return FInputs; }
    // The mixer is freed: sources leave; those to free are handed back.
    void ReleaseAll(std::vector<TChannelPtr>& FreeAfter);

    static constexpr qint64 kMaxBlock = 4096;
    static constexpr int kMaxChans = 8;
    // Frames of a source pulled at once at most (its scratch is reserved for that).
    static constexpr qint64 kMaxPull = kMaxBlock * 8;

private:
    // Adds up to Frames frames of In's source (mapped to the mixer's
    // channels, its envelope applied) into Dst. Returns the frames of Dst
    // it accounts for: its delay and what it gave, and all of them when it
    // is busy or stalled (silence). RealEnd: the frames of Dst up to its
    // last frame given. Finished: it ended or reached its length.
    qint64 MixSource(TMixerInput& In, float* Dst, qint64 Frames, qint64& RealEnd, bool& Finished);
    // The group's part of the block, added into FMix; returns the frames it
    // covered. Alive is set while it or one of its members goes on.
    qint64 MixGroup(int Index, qint64 Frames, bool& Alive);
    // Adds Frames frames of Src (the mixer's channels) into Dst, shaped by
    // In's envelope, which moves on by them.
    void AddShaped(TMixerInput& In, const float* Src, float* Dst, qint64 Frames);

    TChannel* FOwner;
    TFormat FFormat;
    bool FEnd;
    std::atomic<bool> FNonStop;
    bool FStalled = false;
    std::vector<TMixerInput> FInputs;
    std::vector<TRateGroup> FGroups;
    std::vector<float> FMix;    // the block's sum
    std::vector<float> FSrc;    // one pull of a source, its channels
    std::vector<quint8> FRaw;   // one pull of a source in its own format
    std::vector<float> FMapped; // one pull of a source in the mixer's channels
    std::vector<float> FOut;    // a group's converted part of the block
};

// The data of a source, shared by its splits.
class TSplitHub {
public:
    explicit TSplitHub(const TChannelPtr& Source);
    // Up to Frames frames for the split at *ReadPos (source frames counted
    // since the hub was made), in the source's format.
    qint64 Read(qint64& ReadPos, quint8* Out, qint64 Frames, bool& Ended);
    qint64 WritePos() const;
    void SourceGone();

    static constexpr int kSeconds = 2;

private:
    std::mutex FLock;
    std::weak_ptr<TChannel> FSource;
    TFormat FFormat;
    std::vector<quint8> FRing;
    qint64 FRingFrames = 0;
    qint64 FWrite = 0; // frames written since the start
    bool FEnded = false;
};

class TSplitSource final : public TSource {
public:
    TSplitSource(std::shared_ptr<TSplitHub> Hub);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    void Reset();
    bool HubIs(const TSplitHub* Hub) const { return FHub.get() == Hub; }

private:
    std::shared_ptr<TSplitHub> FHub;
    std::atomic<qint64> FResetTo{-1};
    qint64 FRead;
};

} // namespace svaudio::detail
