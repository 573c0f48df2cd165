#pragma once

// The layer's one sample-rate converter: libswresample with the soxr
// engine, interleaved floats. Only the layer's own units include this
// header.
//
// Input frames are appended (InputSpace, Commit); output frames are taken
// as far as the input reaches (Produce). Output frame k lies on input time
// k x InRate / OutRate counted from the first input frame, so the first
// output frame is the first input frame. Drain lets the last input frames
// out: N input frames give ceil(N x OutRate / InRate) output frames in
// all. Reset starts over as if freshly made.
//
// Setup makes the converter and grows every buffer it and libswresample
// use to what blocks of up to MaxOutBlock output frames need; after that
// nothing allocates (Reset and Drain included), so a real-time puller may
// use it. Setup takes a few milliseconds (it rehearses the converter): make
// it outside the locks a puller takes. One thread at a time.

#include <QtGlobal>

#include <memory>
#include <vector>

struct SwrContext;

namespace svaudio::detail {

// A libswresample context with the soxr engine for interleaved floats
// (layouts by channel count); null when it cannot be made. Conversions of
// other formats (the decoders') pass their own formats.
SwrContext* MakeRateConverter(int InRate, int OutRate, int Chans);

class TResampler {
public:
    TResampler();
    ~TResampler();
    TResampler(TResampler&& Other) noexcept;
    TResampler& operator=(TResampler&& Other) noexcept;

    // False when the converter cannot be made (it then gives nothing).
    bool Setup(quint32 InRate, quint32 OutRate, int Chans, qint64 MaxOutBlock);
    bool Identity() const { return FIdentity; }
    // Input frames to append before Produce can give Out more frames (at
    // least one while Out is above 0 and the input has not been drained).
    qint64 InputNeeded(qint64 Out) const;
    // Input frames InputSpace takes at most now.
    qint64 Room() const;
    // Room for N input frames (null when N is above Room); commit what was written.
    float* InputSpace(qint64 N);
    void Commit(qint64 N);
    // The input has ended; the last Padding frames committed are no part of it.
    void Drain(qint64 Padding = 0);
    bool Draining() const { return FEndAt >= 0; }
    // Draining, and every frame has been given.
    bool Drained() const;
    qint64 Produce(float* Out, qint64 Frames);
    void Reset();

private:
    struct TFree {
        void operator()(SwrContext* S) const;
    };
    // Converts one chunk of staged input onto the end of the output buffer.
    void ConvertChunk();
    qint64 InputFrameAt(qint64 OutFrame) const;
    qint64 OutputFrameAt(qint64 InFrame) const;

    bool FIdentity = true;
    int FChans = 0;
    qint64 FInRate = 1, FOutRate = 1; // reduced by their greatest common divisor
    qint64 FMaxOut = 0;
    std::unique_ptr<SwrContext, TFree> FSwr;
    // Every call into the converter hands over FChunk input frames with room
    // for FCap output frames: its soxr queues then only ever see that one
    // shape of call, which Setup has rehearsed until they stopped growing.
    qint64 FChunk = 0, FCap = 0;
    // Staged input (identity: FHead..FFill is what Produce gives next).
    std::vector<float> FBuf;
    qint64 FRoom = 0, FFill = 0, FHead = 0;
    // Converted frames not yet taken.
    std::vector<float> FOut;
    qint64 FOutFill = 0, FOutHead = 0;
    // Frames since the converter was made: input handed to it, output taken
    // from it (FTaken counts what was thrown away too).
    qint64 FFed = 0, FConverted = 0, FTaken = 0;
    // Output frames the converter may hold back behind its input.
    qint64 FLookahead = 0;
    qint64 FOrigin = 0;    // the input frame the output starts at (since the last reset)
    qint64 FSkipUntil = 0; // output frames before it are thrown away
    qint64 FEndAt = -1;    // after Drain: the output frame the output ends at
};

} // namespace svaudio::detail
