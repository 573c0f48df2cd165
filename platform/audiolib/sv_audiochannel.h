#pragma once

// Insides of the audio layer: the channel object that every stream handle
// names, the sources that feed it, and the handle registry. Only the layer's
// own units include this header.
//
// Threads: a channel's members are touched only with its Lock held (the
// registry's own lock guards the handle table alone). The pulling thread
// holds Lock for the whole pull, callbacks included; Lock is recursive so
// that callbacks may call back into the same channel.

#include "platform/audiolib/sv_audiolib.h"

#include <QLoggingCategory>

#include <memory>
#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcAudioLib)

namespace svaudio::detail {

// Sample layout of a channel: interleaved frames of Chans samples.
struct TFormat {
    quint32 Freq = 0;
    quint32 Chans = 0;
    int Bps = 4; // bytes per sample: 1 (unsigned), 2 (signed) or 4 (float)

    int FrameBytes() const { return int(Chans) * Bps; }
    bool IsFloat() const { return Bps == 4; }
};

// Sample format from stream flags.
int BytesPerSampleForFlags(quint32 Flags);

// What feeds a channel. Called with the channel's lock held.
class TSource {
public:
    virtual ~TSource() = default;
    // Up to Frames frames into Out in the channel's format. Ended is set
    // when no data follows what was returned (it may come with data).
    virtual qint64 Read(quint8* Out, qint64 Frames, bool& Ended) = 0;
    // Moves to Frame exactly; an ERROR_* code.
    virtual int Seek(qint64 Frame)
    {
        Q_UNUSED(Frame);
        return ERROR_NOTAVAIL;
    }
    // Frames, -1 when unknown.
    virtual qint64 Length() const { return -1; }
    // A push stream waiting for data.
    virtual bool Stalled() const { return false; }
    virtual bool IsFile() const { return false; }
    virtual qint64 FilePosition(quint32 Mode) const
    {
        Q_UNUSED(Mode);
        return -1;
    }
};

// A stream procedure's data.
class TProcSource final : public TSource {
public:
    TProcSource(THandle Handle, TStreamProc Proc, void* User, int FrameBytes);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;

private:
    THandle FHandle;
    TStreamProc FProc;
    void* FUser;
    int FFrameBytes;
};

// The queue of a push stream.
class TPushSource final : public TSource {
public:
    explicit TPushSource(int FrameBytes);
    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    bool Stalled() const override { return !FEnd && Queued() < quint32(FFrameBytes); }
    // ERROR_OK or ERROR_ENDED (data after the end).
    int Put(const quint8* Data, quint32 Length, bool End);
    quint32 Queued() const { return quint32(FData.size() - FHead); }

private:
    std::vector<quint8> FData;
    size_t FHead = 0;
    bool FEnd = false;
    int FFrameBytes;
};

struct TSync {
    THandle Handle = 0;
    quint32 Type = 0;   // SYNC_* without the flag bits
    bool OneTime = false;
    qint64 Frame = 0;   // SYNC_POS
    bool Armed = false; // SYNC_POS: fires when the position reaches Frame
    TSyncProc Proc = nullptr;
    void* User = nullptr;
};

struct TDsp {
    THandle Handle = 0;
    TDspProc Proc = nullptr;
    void* User = nullptr;
    int Priority = 0;
};

// A linear move of an attribute over Total frames of the sample clock.
struct TSlide {
    bool Active = false;
    float From = 0, To = 0;
    qint64 Total = 0, Done = 0;
};

class TChannel {
public:
    TChannel(THandle Handle, int Device, const TFormat& Format, quint32 Flags);
    ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // Pulls up to Frames frames into Out: source, DSPs, volume, syncs on the
    // way. Returns the frames given, or -1 with Err = ERROR_ENDED once ended.
    qint64 Pull(quint8* Out, qint64 Frames, int& Err);
    // Dummy streams: DSPs over data given by the caller.
    void ProcessDummy(quint8* Data, qint64 Frames);
    // Exact seek of the source; re-arms position syncs; fires SETPOS syncs.
    int SetPosition(qint64 Frame);
    // SYNC_FREE syncs, then the channel takes no more calls. The source
    // itself lives until the last reference goes, since a stream procedure
    // may be on the stack.
    void FreeNow();

    quint32 Activity() const;
    qint64 LengthFrames() const { return Source ? Source->Length() : -1; }

    THandle AddSync(quint32 Type, qint64 Param, TSyncProc Proc, void* User, THandle SyncHandle);
    bool RemoveSync(THandle Sync);
    THandle AddDsp(TDspProc Proc, void* User, int Priority, THandle DspHandle);
    bool RemoveDsp(THandle Dsp);

    float Volume() const { return FVolume; }
    float Pan() const { return FPan; }
    void SetVolume(float V);
    void SetPan(float V);
    void SlideVolume(float To, qint64 Frames);
    void SlidePan(float To, qint64 Frames);
    bool VolumeSliding() const { return FVolSlide.Active; }
    bool PanSliding() const { return FPanSlide.Active; }

    const THandle Handle;
    const int Device;
    const TFormat Format;
    quint32 Flags;
    quint32 CType = CTYPE_STREAM;
    quint32 OrigRes = 0;
    QString FileName;
    bool Dummy = false;
    std::unique_ptr<TSource> Source; // null for a dummy stream
    TPushSource* Push = nullptr;     // Source, when it is a push stream

    std::recursive_mutex Lock;
    bool Freed = false;
    qint64 Pos = 0;           // frames given since the start (or the last seek)
    bool Ended = false;       // the end was reached; cleared by a seek
    bool Stopped = false;     // ChannelStop on a decoding channel
    quint32 PlayState = ACTIVE_STOPPED; // non-decoding channels

private:
    void Process(quint8* Data, qint64 Frames);
    void RunDsps(quint8* Data, qint64 Frames);
    void ApplyVolume(quint8* Data, qint64 Frames);
    void FireSyncs(quint32 Type, quint32 Data);
    void FirePosSyncs();
    void CallSync(const TSync& S, quint32 Data);
    // Nearest armed position sync after Pos; -1 when none.
    qint64 NextSyncFrame() const;
    void RearmPosSyncs();

    std::vector<TSync> FSyncs;
    std::vector<TDsp> FDsps;
    float FVolume = 1;
    float FPan = 0;
    TSlide FVolSlide, FPanSlide;
    bool FEndFired = false;
    std::vector<float> FFloatScratch;
};

using TChannelPtr = std::shared_ptr<TChannel>;

// The process-wide table of channels. Handles are never reused while the
// process runs (they wrap only after 2^32 - 1 of them).
THandle NewHandle();
void RegisterChannel(const TChannelPtr& C);
TChannelPtr FindChannel(THandle Handle);
// Removes and returns it (null when unknown).
TChannelPtr UnregisterChannel(THandle Handle);
std::vector<TChannelPtr> ChannelsOfDevice(int Device);

bool FloatDspEnabled();

} // namespace svaudio::detail
