#pragma once

// One decode of an audio file feeding every analysis that measures it.
//
// An analysis is a consumer (TAnalysisConsumer): it is made for the
// stream's format, is fed the decoded samples block by block until it says
// it needs no more, and is finished when the pass ends. RunDecodePass reads
// each block once and hands it to every consumer still asking, so the
// analyses that a caller runs together on one file cost one decode.
//
// Blocks: a pass decodes on the calling thread's current audio device (the
// no-sound device 0 for every analysis). A stream, its pass and its
// consumers serve one thread at a time; passes on different threads share
// nothing.

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <span>

// Answers true when the caller wants the measurement to stop; asked on the
// measuring thread before each block is read. Null: never.
using TAnalysisAbort = std::function<bool()>;

// Why a measurement gave no result.
enum class TAnalysisFailure {
    None,
    Mode,    // an unknown mode
    Open,    // the file could not be opened or its format not used
    Decode,  // reading or measuring failed
    Silent,  // no measurable signal
    Aborted, // Abort answered true
};

inline void SetFailure(TAnalysisFailure* Failure, TAnalysisFailure Value)
{
    if (Failure)
        *Failure = Value;
}

class TAnalysisConsumer {
public:
    virtual ~TAnalysisConsumer() = default;
    // Count interleaved 32-bit floats, whole frames: the stream's decoded
    // bytes from Pos on. False once the consumer needs no more samples.
    virtual bool Feed(const float* Samples, qint64 Count, qint64 Pos) = 0;
    // Bytes of digital silence from Pos on that the pass did not decode
    // (TDecodePassOptions::SkipSilence). By default they are fed as zeros;
    // a consumer that can count them at once says so here.
    virtual bool FeedSilence(qint64 Bytes, qint64 Pos);
    // Once, when the pass ends, however it ends: what was fed is all there
    // is. The caller looks at the pass's result before it uses a consumer's.
    virtual void Finish() {}
};

// A decode stream of 32-bit floats that frees itself.
class TDecodeStream {
public:
    // FN as a decode stream of floats (STREAM_DECODE | SAMPLE_FLOAT |
    // UNICODE_NAME and ExtraFlags).
    explicit TDecodeStream(const QString& FN, quint32 ExtraFlags = 0);
    // Takes an opened decode stream over (0: none).
    explicit TDecodeStream(svaudio::THandle Handle);
    ~TDecodeStream();
    TDecodeStream(const TDecodeStream&) = delete;
    TDecodeStream& operator=(const TDecodeStream&) = delete;

    // The stream opened and has a sample rate and channels.
    bool IsOpen() const { return FHandle != 0 && FInfo.freq != 0 && FInfo.chans != 0; }
    svaudio::THandle Handle() const { return FHandle; }
    quint32 Freq() const { return FInfo.freq; }
    quint32 Chans() const { return FInfo.chans; }
    int FrameBytes() const { return int(FInfo.chans * sizeof(float)); }
    // Decoded bytes; -1 when the length is not known.
    qint64 Length() const;

private:
    svaudio::THandle FHandle = 0;
    svaudio::TChannelInfo FInfo;
};

// What part of the stream a pass reads, and how.
struct TDecodePassOptions {
    // The byte the pass starts at: the stream is moved there first when it
    // is above 0 or Seek is set (a channel that someone else moved).
    qint64 From = 0;
    bool Seek = false;
    // The byte it stops at; -1: the end of the stream.
    qint64 To = -1;
    // Bytes per read: whole frames of the stream.
    quint32 BlockBytes = 131072;
    // Every sample is multiplied by it before the consumers see it.
    float Gain = 1.0f;
    TAnalysisAbort Abort = {};
    // What the stream knows to be digital silence (ChannelGetSilence: a
    // MIDI file's long stretch without notes) is passed over and handed to
    // the consumers' FeedSilence, so the pass costs what is decoded.
    // A 32-bit float stream only.
    bool SkipSilence = false;
};

enum class TPassEnd {
    Complete,   // the stream or the range ended, or no consumer asked for more
    Aborted,    // Abort answered true
    SeekFailed, // the stream could not be moved to From; nothing was fed
    ReadFailed, // a read failed before the end (what came before was fed)
};

struct TPassResult {
    TPassEnd End = TPassEnd::Complete;
    // The audio layer's error code of a failed seek or read, else 0.
    int Error = 0;
    // Bytes decoded and fed.
    qint64 Decoded = 0;
};

// Decodes H from Options.From and feeds each block to every consumer that
// still asks, in the order given; then finishes them all. Blocks.
// Null entries are passed over.
TPassResult RunDecodePass(svaudio::THandle H, std::span<TAnalysisConsumer* const> Consumers,
                          const TDecodePassOptions& Options = {});
inline TPassResult RunDecodePass(svaudio::THandle H, std::initializer_list<TAnalysisConsumer*> Consumers,
                                 const TDecodePassOptions& Options = {})
{
    return RunDecodePass(H, std::span<TAnalysisConsumer* const>(Consumers.begin(), Consumers.size()), Options);
}
