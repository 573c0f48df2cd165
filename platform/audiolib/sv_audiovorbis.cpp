#include "platform/audiolib/sv_audiovorbis.h"

#include "platform/fs/sv_fdio.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svaudio::detail {

struct TVorbisSource::TImpl {
    ~TImpl()
    {
        if (Opened)
            ov_clear(&Vf);
        if (Fd >= 0)
            ::close(Fd);
    }

    OggVorbis_File Vf{};
    bool Opened = false;
    int Fd = -1;
    qint64 Size = 0, IoPos = 0;
    TFileSource::TPull Pull;
    bool Mono = false;
    int Chans = 0;
    qint64 Pos = 0;
    qint64 Total = -1;
    // Decoded samples of the current block not yet given out.
    float** Block = nullptr;
    long BlockFrames = 0, BlockAt = 0;
    int BlockChans = 0;

    static size_t ReadIo(void* Ptr, size_t SizeOf, size_t Count, void* User)
    {
        auto* d = static_cast<TImpl*>(User);
        const size_t want = SizeOf * Count;
        if (want == 0)
            return 0;
        if (d->Pull) {
            const int r = d->Pull(static_cast<quint8*>(Ptr), int(std::min<size_t>(want, 1 << 20)));
            if (r < 0)
                errno = EIO;
            return r > 0 ? size_t(r) / SizeOf : 0;
        }
        ssize_t r;
        do {
            r = ::pread(d->Fd, Ptr, want, off_t(d->IoPos));
        } while (r < 0 && errno == EINTR);
        if (r <= 0)
            return 0;
        d->IoPos += r;
        return size_t(r) / SizeOf;
    }
    static int SeekIo(void* User, ogg_int64_t Offset, int Whence)
    {
        auto* d = static_cast<TImpl*>(User);
        if (d->Pull)
            return -1;
        qint64 pos = Whence == SEEK_SET ? Offset : Whence == SEEK_CUR ? d->IoPos + Offset : d->Size + Offset;
        if (pos < 0)
            return -1;
        d->IoPos = pos;
        return 0;
    }
    static long TellIo(void* User) { return long(static_cast<TImpl*>(User)->IoPos); }

    int Open(quint32 Flags, TFormat& Format)
    {
        const ov_callbacks cb{&ReadIo, Pull ? nullptr : &SeekIo, nullptr, Pull ? nullptr : &TellIo};
        if (ov_open_callbacks(this, &Vf, nullptr, 0, cb) != 0)
            return ERROR_FILEFORM;
        Opened = true;
        const vorbis_info* vi = ov_info(&Vf, -1);
        if (!vi || vi->channels <= 0 || vi->rate <= 0)
            return ERROR_FILEFORM;
        Mono = (Flags & SAMPLE_MONO) != 0;
        Chans = Mono ? 1 : vi->channels;
        Format.Freq = quint32(vi->rate);
        Format.Chans = quint32(Chans);
        Format.Bps = BytesPerSampleForFlags(Flags);
        if (!Pull && ov_seekable(&Vf)) {
            const ogg_int64_t t = ov_pcm_total(&Vf, -1);
            Total = t >= 0 ? qint64(t) : -1;
        }
        return ERROR_OK;
    }

    // The next block of the stream; false at its end.
    bool NextBlock()
    {
        for (int holes = 0; holes < 1000;) {
            int link = 0;
            const long n = ov_read_float(&Vf, &Block, 4096, &link);
            if (n > 0) {
                BlockFrames = n;
                BlockAt = 0;
                const vorbis_info* vi = ov_info(&Vf, link);
                BlockChans = vi ? vi->channels : Chans;
                return true;
            }
            if (n == 0)
                return false;
            ++holes; // a hole or a broken packet: skipped, as a player does
        }
        return false;
    }
};

TVorbisSource::TVorbisSource() : D(std::make_unique<TImpl>()) {}

TVorbisSource::~TVorbisSource() = default;

bool TVorbisSource::IsOggVorbis(const quint8* Head, size_t Size)
{
    if (Size < 28 || std::memcmp(Head, "OggS", 4) != 0)
        return false;
    const size_t segments = Head[26];
    const size_t at = 27 + segments;
    return Size >= at + 7 && std::memcmp(Head + at, "\x01vorbis", 7) == 0;
}

int TVorbisSource::OpenFile(const QString& FileName, quint32 Flags, std::unique_ptr<TVorbisSource>& Out)
{
    std::unique_ptr<TVorbisSource> s(new TVorbisSource);
    TImpl& d = *s->D;
    struct stat sb;
    d.Fd = OpenRegularFile(FileName.toUtf8().constData(), O_RDONLY, nullptr, &sb);
    if (d.Fd < 0)
        return ERROR_FILEOPEN;
    d.Size = sb.st_size;
    const int err = d.Open(Flags, s->FFormat);
    if (err != ERROR_OK)
        return err;
    Out = std::move(s);
    return ERROR_OK;
}

int TVorbisSource::OpenStream(TFileSource::TPull Pull, quint32 Flags, std::unique_ptr<TVorbisSource>& Out)
{
    std::unique_ptr<TVorbisSource> s(new TVorbisSource);
    s->D->Pull = std::move(Pull);
    const int err = s->D->Open(Flags, s->FFormat);
    if (err != ERROR_OK)
        return err;
    Out = std::move(s);
    return ERROR_OK;
}

qint64 TVorbisSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TImpl& d = *D;
    const int bps = FFormat.Bps;
    qint64 got = 0;
    Ended = false;
    while (got < Frames) {
        if (d.BlockAt >= d.BlockFrames && !d.NextBlock()) {
            Ended = true;
            break;
        }
        const qint64 n = std::min<qint64>(Frames - got, d.BlockFrames - d.BlockAt);
        for (qint64 f = 0; f < n; ++f) {
            quint8* frame = Out + (got + f) * FFormat.FrameBytes();
            const long i = d.BlockAt + long(f);
            if (d.Mono) {
                float sum = 0;
                for (int c = 0; c < d.BlockChans; ++c)
                    sum += d.Block[c][i];
                FloatToSample(sum / float(d.BlockChans), frame, bps);
                continue;
            }
            for (int c = 0; c < d.Chans; ++c)
                FloatToSample(d.Block[std::min(c, d.BlockChans - 1)][i], frame + c * bps, bps);
        }
        d.BlockAt += long(n);
        got += n;
    }
    d.Pos += got;
    if (Ended && d.Total < 0)
        d.Total = d.Pos;
    return got;
}

int TVorbisSource::Seek(qint64 Frame)
{
    TImpl& d = *D;
    if (Frame == d.Pos)
        return ERROR_OK;
    if (d.Pull || d.Total < 0)
        return ERROR_NOTAVAIL;
    if (Frame < 0 || Frame > d.Total)
        return ERROR_POSITION;
    if (ov_pcm_seek(&d.Vf, Frame) != 0)
        return ERROR_POSITION;
    d.Pos = Frame;
    d.BlockFrames = d.BlockAt = 0;
    return ERROR_OK;
}

qint64 TVorbisSource::Length() const
{
    return D->Total;
}

qint64 TVorbisSource::FilePosition(quint32 Mode) const
{
    switch (Mode) {
    case FILEPOS_CURRENT:
        return D->Pull ? -1 : D->IoPos;
    case FILEPOS_DOWNLOAD:
    case FILEPOS_END:
    case FILEPOS_SIZE:
        return D->Pull ? -1 : D->Size;
    case FILEPOS_START:
        return 0;
    default:
        return -1;
    }
}

qint64 TVorbisSource::BitRate() const
{
    const long b = ov_bitrate(&D->Vf, 0);
    return b > 0 ? b : 0;
}

} // namespace svaudio::detail
