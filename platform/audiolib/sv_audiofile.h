#pragma once

// The FFmpeg source of file streams: one file (or a byte range of it)
// demuxed with libavformat, its best audio track decoded with libavcodec and
// converted with libswresample to interleaved samples at the track's own
// rate and channel count.
//
// Positions are frames counted from the first decoded sample. A seek goes
// to a point before the target (by the container's timestamps, or for
// MPEG audio by the packet index libavformat builds while reading),
// decodes from there, and drops what lies before the target; codecs whose
// output depends on earlier packets are run in over half a second first,
// so a seek gives the samples of a linear decode.
//
// Threads: one thread at a time (the channel's lock).

#include "platform/audiolib/sv_audiochannel.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace svaudio::detail {

class TFileSource final : public TSource {
public:
    // Opens FileName from byte Offset on, reading at most Length bytes
    // (0: to its end). Flags: SAMPLE_FLOAT / SAMPLE_8BITS pick the sample
    // format, SAMPLE_MONO mixes down, STREAM_PRESCAN reads every packet once
    // for the exact length. ERROR_OK with Out set, else the error code.
    static int Open(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags,
                    std::unique_ptr<TFileSource>& Out);
    // Reads up to Size bytes into Buf, waiting for them; 0 at the end, a
    // negative AVERROR code on failure.
    using TPull = std::function<int(quint8* Buf, int Size)>;
    // A byte stream that cannot seek (an internet stream). Name helps the
    // probe (its extension); FormatHint names FFmpeg's demuxer when the
    // caller knows it ("mp3", "ogg", "aac"), else empty. Reads (on the
    // calling thread) until the first audio frame is decoded, so the format
    // is known on return. Length stays unknown and seeking is refused.
    static int OpenStream(TPull Pull, const QString& Name, const QByteArray& FormatHint, quint32 Flags,
                          std::unique_ptr<TFileSource>& Out);
    ~TFileSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    int Seek(qint64 Frame) override;
    qint64 Length() const override { return FExactLength >= 0 ? FExactLength : FHeaderLength; }
    bool LengthExact() const override { return FExactLength >= 0; }
    bool IsFile() const override { return true; }
    qint64 FilePosition(quint32 Mode) const override;

    const TFormat& Format() const { return FFormat; }
    quint32 CType() const { return FCType; }
    quint32 OrigRes() const { return FOrigRes; }
    // Streams: bits per second as the container or codec tells, 0 when unknown.
    qint64 BitRate() const { return FBitRate; }

    struct TImpl;

private:
    TFileSource();
    std::unique_ptr<TImpl> D;
    TFormat FFormat;
    quint32 FCType = CTYPE_STREAM_OTHER;
    quint32 FOrigRes = 0;
    qint64 FHeaderLength = -1;
    qint64 FExactLength = -1;
    bool FStream = false;
    qint64 FBitRate = 0;
};

} // namespace svaudio::detail
