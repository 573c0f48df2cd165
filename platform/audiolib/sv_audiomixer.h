#pragma once

// Decode mixers, split streams and the rate converter they share. Only the
// layer's own units include this header.
//
// Threads: a mixer's inputs are touched only with the mixer channel's pull
// lock held (the pulling thread, and the mixer calls of the public API). A
// split hub has its own lock, held while it pulls its source, because the
// splits of one source may be pulled from different threads.

#include "platform/audiolib/sv_audiochannel.h"

#include <memory>
#include <mutex>
#include <vector>

namespace svaudio::detail {

// Polyphase windowed-sinc rate converter, interleaved floats. Input frames
// are appended; output frames are taken as far as the input reaches. At the
// end, Drain() lets the last input frames out. Setup allocates; nothing
// else does.
class TResampler {
public:
    void Setup(quint32 InRate, quint32 OutRate, int Chans, qint64 MaxOutBlock);
    bool Identity() const { return FIdentity; }
    // Input frames to append before Produce can give Out more frames.
    qint64 InputNeeded(qint64 Out) const;
    // Room for N input frames; commit what was written.
    float* InputSpace(qint64 N);
    void Commit(qint64 N);
    // Pads the input with silence so that every input frame comes out.
    void Drain();
    qint64 Produce(float* Out, qint64 Frames);
    void Reset();

    static constexpr int kTaps = 16;
    static constexpr int kPhases = 1024;

private:
    void Compact();

    bool FIdentity = true;
    int FChans = 0;
    double FStep = 1;   // input frames per output frame
    double FTime = 0;   // input position of the next output frame, from FBuf's start
    qint64 FFill = 0;   // frames in FBuf
    qint64 FLimit = -1; // after Drain: the input frames that count
    qint64 FTotalIn = 0;
    std::vector<float> FBuf;
    std::shared_ptr<const std::vector<float>> FTable; // kPhases x kTaps (x2 for stereo)
};

struct TMixerInput {
    TChannelPtr Src;
    quint32 Flags = 0;
    qint64 Delay = 0;  // mixer frames of silence still to give before it starts
    qint64 Limit = -1; // mixer frames it may still give; -1 no limit
    bool SrcEnded = false;
    TResampler Rs;
    std::vector<TMixerNode> Env; // positions in mixer frames
    qint64 EnvPos = 0;
};

class TMixerSource final : public TSource {
public:
    TMixerSource(TChannel* Owner, const TFormat& Format, quint32 Flags);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    bool Stalled() const override { return FStalled; }

    // Mixer lock held for all of these.
    int Add(const TChannelPtr& Src, quint32 Flags, qint64 Delay, qint64 Limit);
    bool Remove(const TChannel* Src);
    TMixerInput* Find(const TChannel* Src);
    std::vector<TMixerInput>& Inputs() { return FInputs; }
    // The mixer is freed: sources leave; those to free are handed back.
    void ReleaseAll(std::vector<TChannelPtr>& FreeAfter);

    static constexpr qint64 kMaxBlock = 4096;
    static constexpr int kMaxChans = 8;

private:
    // Mixes up to Frames of one input into FMix; returns the frames it
    // covered (waiting through a delay, a busy or a stalled source counts).
    // Finished: it ended (and was drained) or reached its length.
    qint64 MixInput(TMixerInput& In, qint64 Frames, bool& Finished);

    TChannel* FOwner;
    TFormat FFormat;
    bool FEnd, FNonStop;
    bool FStalled = false;
    std::vector<TMixerInput> FInputs;
    std::vector<float> FMix;    // the block's sum
    std::vector<float> FSrc;    // one input's block, its rate
    std::vector<quint8> FRaw;   // one input's pull in its own format
    std::vector<float> FOut;    // one input's block at the mixer's rate and channels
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
