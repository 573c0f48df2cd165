#include "platform/audiolib/sv_audiovorbis.h"

#include "platform/audiolib/sv_audioresample.h"
#include "platform/fs/sv_fdio.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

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
    // A link at another rate than the first one's goes through a converter
    // to it; its frames (and, after it, a block at the first rate) wait in
    // Ready, in the output's channels.
    long Rate = 0;     // the first link's, the stream's
    long ConvRate = 0; // the link rate Conv converts now, 0 none
    long ConvMade = 0; // the link rate Conv was made for
    TResampler Conv;
    std::vector<float> Ready, Converted;
    qint64 ReadyFrames = 0, ReadyAt = 0;
    // Streams: the frame of the output at which each link after the first
    // starts, until taken; the output frame NextBlock works for.
    qint64 LastLink = -1;
    std::array<qint64, 16> LinkStarts{};
    int LinkCount = 0;
    qint64 GivenNow = 0;
    // Seekable files: each link's frames at its own rate and at the stream's.
    std::vector<long> LinkRate;
    std::vector<qint64> LinkFrames, LinkOutFrames;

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
        Rate = vi->rate;
        Format.Freq = quint32(vi->rate);
        Format.Chans = quint32(Chans);
        Format.Bps = BytesPerSampleForFlags(Flags);
        if (!Pull && ov_seekable(&Vf)) {
            Total = 0;
            for (int i = 0; i < ov_streams(&Vf) && Total >= 0; ++i) {
                const vorbis_info* li = ov_info(&Vf, i);
                const ogg_int64_t t = ov_pcm_total(&Vf, i);
                if (!li || li->rate <= 0 || t < 0) {
                    Total = -1;
                    break;
                }
                LinkRate.push_back(li->rate);
                LinkFrames.push_back(qint64(t));
                // As many as the converter gives for them.
                LinkOutFrames.push_back((qint64(t) * Rate + li->rate - 1) / li->rate);
                Total += LinkOutFrames.back();
            }
        }
        return ERROR_OK;
    }

    // Frame I of a block of BlockChans planar channels in the output's channels.
    void MapFrame(float** Planar, int PlanarChans, long I, float* Out) const
    {
        if (Mono) {
            float sum = 0;
            for (int c = 0; c < PlanarChans; ++c)
                sum += Planar[c][I];
            Out[0] = sum / float(PlanarChans);
            return;
        }
        for (int c = 0; c < Chans; ++c)
            Out[c] = Planar[std::min(c, PlanarChans - 1)][I];
    }

    // Takes what the converter gives now into Ready.
    void TakeConverted()
    {
        Converted.resize(size_t(4096 * Chans));
        for (qint64 n; (n = Conv.Produce(Converted.data(), 4096)) > 0; ReadyFrames += n)
            Ready.insert(Ready.end(), Converted.begin(), Converted.begin() + n * Chans);
    }
    // The converted link is over: the rest of it into Ready.
    void EndConversion()
    {
        if (!ConvRate)
            return;
        Conv.Drain();
        TakeConverted();
        ConvRate = 0;
    }

    // The next block of the stream (in Block, or in Ready); false at its end.
    bool NextBlock()
    {
        if (ReadyAt >= ReadyFrames) {
            Ready.clear();
            ReadyFrames = ReadyAt = 0;
        }
        for (int holes = 0; holes < 1000;) {
            int link = 0;
            float** pcm = nullptr;
            const long n = ov_read_float(&Vf, &pcm, 4096, &link);
            if (n == 0) {
                EndConversion();
                return ReadyFrames > ReadyAt;
            }
            if (n < 0) {
                ++holes; // a hole or a broken packet: skipped, as a player does
                continue;
            }
            // A stream's link, by its number and its serial (either may be
            // what tells a new link in a stream that cannot seek).
            const qint64 linkKey = Pull ? (qint64(link) << 32 | quint32(ov_serialnumber(&Vf, -1))) : 0;
            if (Pull && linkKey != LastLink) {
                // Where the new link's first frame lies in the output:
                // after what was given and what still waits in Ready.
                if (LastLink >= 0 && LinkCount < int(LinkStarts.size()))
                    LinkStarts[size_t(LinkCount++)] = GivenNow + (ReadyFrames - ReadyAt);
                LastLink = linkKey;
            }
            const vorbis_info* vi = ov_info(&Vf, link);
            const int chans = vi ? vi->channels : Chans;
            const long rate = vi ? vi->rate : Rate;
            if (rate == Rate && !ConvRate) {
                Block = pcm;
                BlockFrames = n;
                BlockAt = 0;
                BlockChans = chans;
                return true;
            }
            if (rate == Rate) {
                // Back at the stream's rate: the converted link's end, then this block.
                EndConversion();
                const size_t at = Ready.size();
                Ready.resize(at + size_t(n * Chans));
                for (long i = 0; i < n; ++i)
                    MapFrame(pcm, chans, i, Ready.data() + at + size_t(i * Chans));
                ReadyFrames += n;
                return true;
            }
            if (rate != ConvRate) {
                EndConversion();
                if (rate == ConvMade)
                    Conv.Reset();
                else if (Conv.Setup(quint32(rate), quint32(Rate), Chans, 4096))
                    ConvMade = rate;
                else
                    return ReadyFrames > ReadyAt;
                ConvRate = rate;
            }
            for (long i = 0; i < n;) {
                const long k = long(std::min<qint64>(n - i, Conv.Room()));
                float* space = Conv.InputSpace(k);
                if (!space || k <= 0)
                    break;
                for (long j = 0; j < k; ++j)
                    MapFrame(pcm, chans, i + j, space + j * Chans);
                Conv.Commit(k);
                i += k;
                TakeConverted();
            }
            if (ReadyFrames > ReadyAt)
                return true;
        }
        return false;
    }

    // Where Frame of the stream lies in the links' own samples, and its link.
    ogg_int64_t LinkSample(qint64 Frame, size_t& Link) const
    {
        qint64 raw = 0;
        for (Link = 0; Link + 1 < LinkOutFrames.size() && Frame >= LinkOutFrames[Link]; ++Link) {
            Frame -= LinkOutFrames[Link];
            raw += LinkFrames[Link];
        }
        return raw + Frame * LinkRate[Link] / Rate;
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
    const int chans = d.Chans;
    float mapped[256]; // Vorbis has at most 255 channels
    while (got < Frames) {
        if (d.ReadyAt < d.ReadyFrames) {
            const qint64 n = std::min(Frames - got, d.ReadyFrames - d.ReadyAt);
            const float* f = d.Ready.data() + d.ReadyAt * chans;
            for (qint64 i = 0; i < n * chans; ++i)
                FloatToSample(f[i], Out + got * FFormat.FrameBytes() + i * bps, bps);
            d.ReadyAt += n;
            got += n;
            continue;
        }
        d.GivenNow = d.Pos + got;
        if (d.BlockAt >= d.BlockFrames && !d.NextBlock()) {
            Ended = true;
            break;
        }
        const qint64 n = std::min<qint64>(Frames - got, d.BlockFrames - d.BlockAt);
        for (qint64 f = 0; f < n; ++f) {
            quint8* frame = Out + (got + f) * FFormat.FrameBytes();
            d.MapFrame(d.Block, d.BlockChans, d.BlockAt + long(f), mapped);
            for (int c = 0; c < chans; ++c)
                FloatToSample(mapped[c], frame + c * bps, bps);
        }
        d.BlockAt += long(n);
        got += n;
    }
    d.Pos += got;
    if (Ended && d.Total < 0)
        d.Total = d.Pos;
    return got;
}

bool TVorbisSource::TakeLinkStart(qint64& Frame)
{
    TImpl& d = *D;
    if (d.LinkCount == 0)
        return false;
    Frame = d.LinkStarts[0];
    std::copy(d.LinkStarts.begin() + 1, d.LinkStarts.begin() + d.LinkCount, d.LinkStarts.begin());
    --d.LinkCount;
    return true;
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
    size_t link = 0;
    if (ov_pcm_seek(&d.Vf, d.LinkSample(Frame, link)) != 0)
        return ERROR_POSITION;
    d.Pos = Frame;
    d.BlockFrames = d.BlockAt = 0;
    d.Ready.clear();
    d.ReadyFrames = d.ReadyAt = 0;
    d.ConvRate = 0; // a converted link starts afresh there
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
