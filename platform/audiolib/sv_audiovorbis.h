#pragma once

// Ogg Vorbis through libvorbisfile, for files and internet streams alike.
// A chained stream (an internet station starts a new chain link at every
// title change, and files can be chained too) is decoded link after link to
// the sample, as the granule positions say: the samples the encoder added
// at each link's start and end are no part of the stream. (FFmpeg's own
// decoder keeps about 1024 extra frames at every link.) Links whose channel
// count differs from the first one's are mapped to it; the first link sets
// the rate.
//
// Threads: one thread at a time (the channel's lock).

#include "platform/audiolib/sv_audiofile.h"

#include <memory>

namespace svaudio::detail {

class TVorbisSource final : public TSource {
public:
    // The first page of an Ogg stream whose first packet is a Vorbis
    // identification header.
    static bool IsOggVorbis(const quint8* Head, size_t Size);
    // Bytes that IsOggVorbis needs at most.
    static constexpr size_t kSniffBytes = 27 + 255 + 7;

    // A file (seekable, with its exact length). ERROR_FILEOPEN, ERROR_FILEFORM.
    static int OpenFile(const QString& FileName, quint32 Flags, std::unique_ptr<TVorbisSource>& Out);
    // A byte stream that cannot seek; reads until the headers are read.
    static int OpenStream(TFileSource::TPull Pull, quint32 Flags, std::unique_ptr<TVorbisSource>& Out);
    ~TVorbisSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    int Seek(qint64 Frame) override;
    qint64 Length() const override;
    bool IsFile() const override { return true; }
    qint64 FilePosition(quint32 Mode) const override;
    bool TakeLinkStart(qint64& Frame) override;

    const TFormat& Format() const { return FFormat; }
    // Bits per second the first link announces, 0 when unknown.
    qint64 BitRate() const;

    struct TImpl;

private:
    TVorbisSource();
    std::unique_ptr<TImpl> D;
    TFormat FFormat;
};

} // namespace svaudio::detail
