#include "platform/audiolib/sv_audiofile.h"

#include "platform/audiolib/sv_audioheader.h"
#include "platform/fs/sv_fdio.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace svaudio::detail {

namespace {

std::atomic<TFileReadProbe> GFileReadProbe{nullptr};

constexpr int kIoBufferSize = 65536;
constexpr int kStreamIoBufferSize = 4096;
constexpr int kStreamProbeSize = 65536;
// Lossy codecs carry state from packet to packet (overlap, bit reservoir):
// a seek decodes this much before the target and drops it.
constexpr double kPrerollSeconds = 0.5;
// A seek this far ahead of the decoding position just decodes forward.
constexpr double kForwardSeconds = 2.0;

void QuietFFmpegOnce()
{
    static std::once_flag once;
    // FFmpeg's own warnings ("estimating duration from bitrate", broken
    // frames) would land on stderr; our callers get error codes instead.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

bool IsFrameIndependent(AVCodecID Id)
{
    if (Id >= AV_CODEC_ID_PCM_S16LE && Id < AV_CODEC_ID_ADPCM_IMA_QT)
        return true;
    switch (Id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
        return true;
    default:
        return false;
    }
}

bool FormatIs(const AVFormatContext* Fmt, const char* Name)
{
    // iformat->name may be a comma list ("mov,mp4,m4a,3gp,3g2,mj2").
    const QByteArray names(Fmt->iformat->name);
    return names.split(',').contains(QByteArray(Name));
}

quint32 ChannelTypeOf(const AVFormatContext* Fmt, const AVCodecParameters* Par)
{
    const bool mp4 = FormatIs(Fmt, "mp4") || FormatIs(Fmt, "mov");
    switch (Par->codec_id) {
    case AV_CODEC_ID_MP3:
        return CTYPE_STREAM_MP3;
    case AV_CODEC_ID_MP2:
        return CTYPE_STREAM_MP2;
    case AV_CODEC_ID_MP1:
        return CTYPE_STREAM_MP1;
    case AV_CODEC_ID_VORBIS:
        return CTYPE_STREAM_VORBIS;
    case AV_CODEC_ID_OPUS:
        return CTYPE_STREAM_OPUS;
    case AV_CODEC_ID_FLAC:
        return FormatIs(Fmt, "ogg") ? CTYPE_STREAM_FLAC_OGG : CTYPE_STREAM_FLAC;
    case AV_CODEC_ID_AAC:
        return mp4 ? CTYPE_STREAM_MP4 : CTYPE_STREAM_AAC;
    case AV_CODEC_ID_ALAC:
        return CTYPE_STREAM_ALAC;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_WMAVOICE:
        return CTYPE_STREAM_WMA;
    case AV_CODEC_ID_WAVPACK:
        return CTYPE_STREAM_WV;
    case AV_CODEC_ID_APE:
        return CTYPE_STREAM_APE;
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_MUSEPACK8:
        return CTYPE_STREAM_MPC;
    default:
        break;
    }
    if (FormatIs(Fmt, "wav") || FormatIs(Fmt, "w64")) {
        switch (Par->codec_id) {
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F64LE:
            return CTYPE_STREAM_WAV_FLOAT;
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
            return CTYPE_STREAM_WAV_PCM;
        default:
            return CTYPE_STREAM_WAV | (Par->codec_tag & 0xFFFF);
        }
    }
    if (FormatIs(Fmt, "aiff"))
        return CTYPE_STREAM_AIFF;
    if (FormatIs(Fmt, "caf"))
        return CTYPE_STREAM_CA;
    return CTYPE_STREAM_OTHER;
}

quint32 OrigResOf(const AVCodecParameters* Par)
{
    if (!IsFrameIndependent(Par->codec_id))
        return 0;
    if (Par->bits_per_raw_sample > 0)
        return quint32(Par->bits_per_raw_sample);
    return quint32(std::max(0, Par->bits_per_coded_sample));
}

// The file itself is open by then: whatever FFmpeg cannot make of it is a
// format problem.
int MapOpenError(int AvErr)
{
    return AvErr == AVERROR(ENOMEM) ? ERROR_MEM : ERROR_FILEFORM;
}

} // namespace

struct TFileSource::TImpl {
    ~TImpl()
    {
        CloseDemuxer();
        if (Fd >= 0)
            ::close(Fd);
        av_channel_layout_uninit(&OutLayout);
    }

    // ---- the file as FFmpeg sees it: [Start, Start + Size) ----
    int Fd = -1;
    qint64 Start = 0;
    qint64 Size = 0;
    qint64 IoPos = 0;

    // A byte stream that cannot seek (an internet stream) instead of Fd.
    TFileSource::TPull Pull;
    QByteArray FormatHint;

    static int ReadIo(void* Opaque, uint8_t* Buf, int BufSize)
    {
        auto* d = static_cast<TImpl*>(Opaque);
        if (d->Pull) {
            const int r = d->Pull(Buf, BufSize);
            if (r > 0)
                d->IoPos += r;
            return r > 0 ? r : r == 0 ? AVERROR_EOF : r;
        }
        const qint64 left = d->Size - d->IoPos;
        if (left <= 0)
            return AVERROR_EOF;
        const size_t n = size_t(std::min<qint64>(left, BufSize));
        if (const TFileReadProbe probe = GFileReadProbe.load(std::memory_order_relaxed))
            probe(d->NameUtf8.constData());
        ssize_t r;
        do {
            r = ::pread(d->Fd, Buf, n, off_t(d->Start + d->IoPos));
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return AVERROR(errno);
        if (r == 0)
            return AVERROR_EOF;
        d->IoPos += r;
        return int(r);
    }

    static int64_t SeekIo(void* Opaque, int64_t Offset, int Whence)
    {
        auto* d = static_cast<TImpl*>(Opaque);
        if (Whence & AVSEEK_SIZE)
            return d->Size;
        qint64 pos;
        switch (Whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            pos = Offset;
            break;
        case SEEK_CUR:
            pos = d->IoPos + Offset;
            break;
        case SEEK_END:
            pos = d->Size + Offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (pos < 0)
            return AVERROR(EINVAL);
        d->IoPos = pos;
        return pos;
    }

    // ---- demuxer and decoder ----
    QByteArray NameUtf8;
    quint32 Flags = 0;
    AVIOContext* Io = nullptr;
    AVFormatContext* Fmt = nullptr;
    AVCodecContext* Dec = nullptr;
    SwrContext* Swr = nullptr;
    AVPacket* Pkt = nullptr;
    AVFrame* Frm = nullptr;
    int Stream = -1;
    AVRational Tb{1, 1};
    bool DemuxEof = false;
    bool DrainSent = false;
    bool DecEof = false;

    // ---- output ----
    AVSampleFormat OutFmt = AV_SAMPLE_FMT_FLT;
    int OutRate = 0;
    AVChannelLayout OutLayout{};
    int FrameBytes = 0;
    // What Swr was made for; a frame with other parameters rebuilds it.
    int SwrInRate = 0;
    int SwrInFmt = -1;
    AVChannelLayout SwrInLayout{};
    bool Direct = false;

    // Decoded frames not yet given out; the frame at Head is number Next.
    std::vector<quint8> Fifo;
    size_t Head = 0;
    qint64 Next = 0;
    // Timestamp of the first decoded sample; positions count from it.
    int64_t Origin = AV_NOPTS_VALUE;
    bool OriginSet = false;
    int64_t LastPts = AV_NOPTS_VALUE; // of the frame appended last
    // End (pts + duration) of the packets read since the last seek. MP4's
    // edit list shortens the last packet to the track's exact length while
    // the decoder gives the whole frame: a frame reaching past the packets
    // is cut there. (Only there: Vorbis packet durations do not match the
    // frames one by one.)
    bool CutAtPacketEnd = false;
    int64_t PacketEnd = AV_NOPTS_VALUE;
    // Timestamp of the first packet after opening: where a decode from the
    // start begins (MP4's priming packet lies before the first sample).
    int64_t FirstPacketPts = AV_NOPTS_VALUE;
    qint64 Preroll = 0;
    qint64 Forward = 0;

    qint64 FifoFrames() const { return qint64(Fifo.size() - Head) / FrameBytes; }

    void CloseDemuxer()
    {
        swr_free(&Swr);
        av_channel_layout_uninit(&SwrInLayout);
        SwrInRate = 0;
        SwrInFmt = -1;
        avcodec_free_context(&Dec);
        avformat_close_input(&Fmt);
        if (Io) {
            av_freep(&Io->buffer);
            avio_context_free(&Io);
        }
        av_packet_free(&Pkt);
        av_frame_free(&Frm);
    }

    int OpenDemuxer()
    {
        IoPos = 0;
        DemuxEof = DrainSent = DecEof = false;
        PacketEnd = AV_NOPTS_VALUE;
        Pkt = av_packet_alloc();
        Frm = av_frame_alloc();
        // A stream's reads are small, so what the decoder has taken stays
        // close to what it has decoded.
        const int ioSize = Pull ? kStreamIoBufferSize : kIoBufferSize;
        auto* buf = static_cast<uint8_t*>(av_malloc(ioSize));
        if (!Pkt || !Frm || !buf) {
            av_free(buf);
            return ERROR_MEM;
        }
        Io = avio_alloc_context(buf, ioSize, 0, this, &ReadIo, nullptr, Pull ? nullptr : &SeekIo);
        if (!Io) {
            av_free(buf);
            return ERROR_MEM;
        }
        if (Pull)
            Io->seekable = 0;
        Fmt = avformat_alloc_context();
        if (!Fmt)
            return ERROR_MEM;
        Fmt->pb = Io;
        Fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* hint = nullptr;
        if (Pull) {
            // A live stream gives its bytes in real time: probe no more than needed.
            Fmt->probesize = kStreamProbeSize;
            Fmt->max_analyze_duration = AV_TIME_BASE / 2;
            if (!FormatHint.isEmpty())
                hint = av_find_input_format(FormatHint.constData());
        }
        // The name only helps the probe (extension); the bytes come from Io.
        int r = avformat_open_input(&Fmt, NameUtf8.constData(), hint, nullptr);
        if (r < 0) {
            Fmt = nullptr; // freed by the failed open
            return MapOpenError(r);
        }
        r = avformat_find_stream_info(Fmt, nullptr);
        if (r < 0)
            return MapOpenError(r);
        const AVCodec* codec = nullptr;
        r = av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (r == AVERROR_DECODER_NOT_FOUND)
            return ERROR_CODEC;
        if (r < 0)
            return ERROR_NOTAUDIO;
        Stream = r;
        for (unsigned i = 0; i < Fmt->nb_streams; ++i)
            if (int(i) != Stream)
                Fmt->streams[i]->discard = AVDISCARD_ALL;
        AVStream* st = Fmt->streams[Stream];
        Tb = st->time_base;
        CutAtPacketEnd = FormatIs(Fmt, "mov");
        Dec = avcodec_alloc_context3(codec);
        if (!Dec)
            return ERROR_MEM;
        if (avcodec_parameters_to_context(Dec, st->codecpar) < 0)
            return ERROR_CODEC;
        Dec->pkt_timebase = st->time_base;
        Dec->thread_count = 1;
        if (avcodec_open2(Dec, codec, nullptr) < 0)
            return ERROR_CODEC;
        return ERROR_OK;
    }

    // Fixes the output layout from the first frame.
    void SetupOutput(const AVFrame* F)
    {
        OutRate = F->sample_rate;
        av_channel_layout_uninit(&OutLayout);
        if (Flags & SAMPLE_MONO)
            OutLayout = AV_CHANNEL_LAYOUT_MONO;
        else if (F->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&OutLayout, F->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&OutLayout, &F->ch_layout);
        FrameBytes = OutLayout.nb_channels * av_get_bytes_per_sample(OutFmt);
        Preroll = IsFrameIndependent(Dec->codec_id) ? 0 : qint64(kPrerollSeconds * OutRate);
        Forward = qint64(kForwardSeconds * OutRate);
    }

    bool ConfigureConversion(const AVFrame* F)
    {
        if (SwrInRate == F->sample_rate && SwrInFmt == F->format &&
            av_channel_layout_compare(&SwrInLayout, &F->ch_layout) == 0)
            return true;
        swr_free(&Swr);
        av_channel_layout_uninit(&SwrInLayout);
        av_channel_layout_copy(&SwrInLayout, &F->ch_layout);
        SwrInRate = F->sample_rate;
        SwrInFmt = F->format;
        const auto inFmt = AVSampleFormat(F->format);
        const int inChans = F->ch_layout.nb_channels;
        Direct = F->sample_rate == OutRate && inChans == OutLayout.nb_channels && !(Flags & SAMPLE_MONO) &&
                 av_get_packed_sample_fmt(inFmt) == OutFmt && (inChans == 1 || !av_sample_fmt_is_planar(inFmt));
        if (Direct)
            return true;
        AVChannelLayout in{};
        if (F->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, inChans);
        else
            av_channel_layout_copy(&in, &F->ch_layout);
        int r = swr_alloc_set_opts2(&Swr, &OutLayout, OutFmt, OutRate, &in, inFmt, F->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        // A stream whose rate changes on the way is converted as the mixers convert.
        if (r >= 0 && F->sample_rate != OutRate)
            r = av_opt_set_int(Swr, "resampler", SWR_ENGINE_SOXR, 0);
        if (r < 0 || swr_init(Swr) < 0) {
            swr_free(&Swr);
            SwrInRate = 0;
            return false;
        }
        return true;
    }

    // Converts F onto the end of Fifo.
    bool Append(const AVFrame* F)
    {
        if (OutRate == 0)
            SetupOutput(F);
        if (!ConfigureConversion(F))
            return false;
        const int64_t pts = F->pts != AV_NOPTS_VALUE ? F->pts : F->best_effort_timestamp;
        int samples = F->nb_samples;
        if (CutAtPacketEnd && pts != AV_NOPTS_VALUE && PacketEnd != AV_NOPTS_VALUE && pts < PacketEnd &&
            F->sample_rate > 0) {
            const int64_t keep = av_rescale_q(PacketEnd - pts, Tb, AVRational{1, F->sample_rate});
            if (keep > 0 && keep < samples)
                samples = int(keep);
        }
        const size_t old = Fifo.size();
        if (Direct) {
            const size_t bytes = size_t(samples) * size_t(FrameBytes);
            Fifo.resize(old + bytes);
            std::memcpy(Fifo.data() + old, F->extended_data[0], bytes);
        } else {
            const int cap = swr_get_out_samples(Swr, samples);
            if (cap <= 0)
                return false;
            Fifo.resize(old + size_t(cap) * size_t(FrameBytes));
            uint8_t* out = Fifo.data() + old;
            const int n = swr_convert(Swr, &out, cap, const_cast<const uint8_t**>(F->extended_data), samples);
            Fifo.resize(old + size_t(std::max(0, n)) * size_t(FrameBytes));
            if (n <= 0)
                return false;
        }
        LastPts = pts;
        if (!OriginSet) {
            Origin = LastPts;
            OriginSet = true;
        }
        return true;
    }

    size_t ReadAt(qint64 Offset, quint8* Buf, size_t Len) const
    {
        if (Offset >= Size)
            return 0;
        Len = size_t(std::min<qint64>(qint64(Len), Size - Offset));
        ssize_t r;
        do {
            r = ::pread(Fd, Buf, Len, off_t(Start + Offset));
        } while (r < 0 && errno == EINTR);
        return r > 0 ? size_t(r) : 0;
    }

    // Encoder delay and padding of a LAME (or FFmpeg) tag in the first
    // frame; false when there is none.
    bool ReadLameTag(int& Delay, int& Padding) const
    {
        quint8 id3[10];
        const qint64 at = Id3v2TagSize(id3, ReadAt(0, id3, 10));
        std::vector<quint8> head(16384);
        const TMp3FirstFrame f = ReadMp3FirstFrame(head.data(), ReadAt(at, head.data(), head.size()));
        Delay = f.Delay;
        Padding = f.Padding;
        return f.HasGaps;
    }

    // Samples a resampler still holds at the end (rate changes only).
    void FlushConversion()
    {
        if (!Swr || SwrInRate == OutRate)
            return;
        const int cap = swr_get_out_samples(Swr, 0);
        if (cap <= 0)
            return;
        const size_t old = Fifo.size();
        Fifo.resize(old + size_t(cap) * size_t(FrameBytes));
        uint8_t* out = Fifo.data() + old;
        const int n = swr_convert(Swr, &out, cap, nullptr, 0);
        Fifo.resize(old + size_t(std::max(0, n)) * size_t(FrameBytes));
    }

    // Decodes until one more frame is in Fifo; false at the end.
    bool DecodeFrame()
    {
        if (!Fmt || !Dec) // a reopen failed: nothing more to give
            return false;
        int errors = 0;
        while (!DecEof) {
            int r = avcodec_receive_frame(Dec, Frm);
            if (r == 0) {
                const bool ok = Frm->nb_samples > 0 && Append(Frm);
                av_frame_unref(Frm);
                if (ok)
                    return true;
                continue;
            }
            if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && DrainSent)) {
                DecEof = true;
                FlushConversion();
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                // A broken frame: skipped, as the command-line tool does.
                if (++errors > 1000) {
                    DecEof = true;
                    return false;
                }
                continue;
            }
            if (DemuxEof) {
                avcodec_send_packet(Dec, nullptr);
                DrainSent = true;
                continue;
            }
            r = av_read_frame(Fmt, Pkt);
            if (r < 0) {
                DemuxEof = true;
                continue;
            }
            if (Pkt->stream_index == Stream) {
                if (FirstPacketPts == AV_NOPTS_VALUE && Pkt->pts != AV_NOPTS_VALUE)
                    FirstPacketPts = Pkt->pts;
                if (Pkt->pts != AV_NOPTS_VALUE && Pkt->duration > 0 && !(Pkt->flags & AV_PKT_FLAG_DISCARD)) {
                    const int64_t end = Pkt->pts + Pkt->duration;
                    PacketEnd = PacketEnd == AV_NOPTS_VALUE ? end : std::max(PacketEnd, end);
                }
                avcodec_send_packet(Dec, Pkt); // invalid data: the packet is dropped
            }
            av_packet_unref(Pkt);
        }
        return false;
    }

    void DropFifo()
    {
        Fifo.clear();
        Head = 0;
    }

    void Consume(qint64 Frames)
    {
        Head += size_t(Frames) * size_t(FrameBytes);
        Next += Frames;
        if (Head == Fifo.size()) {
            DropFifo();
        } else if (Head > 262144 && Head * 2 > Fifo.size()) {
            Fifo.erase(Fifo.begin(), Fifo.begin() + qsizetype(Head));
            Head = 0;
        }
    }

    qint64 PtsToFrame(int64_t Pts) const
    {
        return av_rescale_q_rnd(Pts - Origin, Tb, AVRational{1, OutRate},
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    int64_t FrameToPts(qint64 Frame) const { return Origin + av_rescale_q(Frame, AVRational{1, OutRate}, Tb); }

    // Decodes forward to Target, dropping what lies before; false when the
    // end comes first.
    bool SkipTo(qint64 Target)
    {
        while (Next < Target) {
            if (FifoFrames() == 0 && !DecodeFrame())
                return false;
            Consume(std::min(FifoFrames(), Target - Next));
        }
        return true;
    }

    // Repositions the demuxer at or before frame From and decodes the first
    // frame there; false when the container cannot tell where it landed.
    bool SeekDemuxer(qint64 From, qint64 Target)
    {
        if (!Fmt || !Dec || !OriginSet || Origin == AV_NOPTS_VALUE)
            return false;
        int64_t ts = FrameToPts(From);
        if (From == 0) {
            const int64_t st = Fmt->streams[Stream]->start_time;
            if (st != AV_NOPTS_VALUE)
                ts = std::min(ts, st);
            if (FirstPacketPts != AV_NOPTS_VALUE)
                ts = std::min(ts, FirstPacketPts);
        }
        if (av_seek_frame(Fmt, Stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(Dec);
        swr_free(&Swr);
        av_channel_layout_uninit(&SwrInLayout);
        SwrInRate = 0;
        SwrInFmt = -1;
        DemuxEof = DrainSent = DecEof = false;
        DropFifo();
        LastPts = AV_NOPTS_VALUE;
        PacketEnd = AV_NOPTS_VALUE;
        if (!DecodeFrame())
            return false;
        if (LastPts == AV_NOPTS_VALUE)
            return false;
        const qint64 at = PtsToFrame(LastPts);
        if (at > Target || at < -OutRate) // landed after the target, or nonsense
            return false;
        Next = at;
        if (at < 0) { // samples before the first one of a linear decode
            const qint64 drop = std::min(FifoFrames(), -at);
            Consume(drop);
        }
        return true;
    }

    // Opens everything again and stands at frame 0.
    int Restart()
    {
        CloseDemuxer();
        DropFifo();
        Next = 0;
        const int64_t origin = Origin;
        OriginSet = false;
        const int err = OpenDemuxer();
        if (err != ERROR_OK)
            return err;
        if (DecodeFrame() && Origin != origin)
            qCWarning(lcAudioLib, "%s: the first timestamp changed on reopening", NameUtf8.constData());
        return ERROR_OK;
    }

    // Reads every packet (no decoding) for the exact decoded length; -1
    // when the packets carry no timestamps. Leaves the demuxer at its end.
    qint64 ScanLength()
    {
        int64_t end = AV_NOPTS_VALUE;
        qint64 trimmed = 0;
        bool usable = OriginSet && Origin != AV_NOPTS_VALUE;
        while (av_read_frame(Fmt, Pkt) >= 0) {
            if (Pkt->stream_index == Stream) {
                const int64_t pts = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
                if (pts == AV_NOPTS_VALUE)
                    usable = false;
                else if (!(Pkt->flags & AV_PKT_FLAG_DISCARD))
                    end = end == AV_NOPTS_VALUE ? pts + Pkt->duration : std::max(end, pts + Pkt->duration);
                // The MPEG audio demuxer marks the encoder's padding at the
                // end for the decoder to drop and leaves the durations
                // whole; other demuxers shorten the last packet themselves.
                size_t size = 0;
                const uint8_t* skip = av_packet_get_side_data(Pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (skip && size >= 8 && FormatIs(Fmt, "mp3"))
                    trimmed += AV_RL32(skip + 4);
            }
            av_packet_unref(Pkt);
        }
        if (!usable || end == AV_NOPTS_VALUE)
            return -1;
        return std::max<qint64>(0, PtsToFrame(end) - trimmed);
    }
};

TFileSource::TFileSource() : D(std::make_unique<TImpl>()) {}

TFileSource::~TFileSource() = default;

int TFileSource::Open(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags,
                      std::unique_ptr<TFileSource>& Out)
{
    QuietFFmpegOnce();
    const QFileInfo fi(FileName);
    if (FileName.isEmpty() || !fi.exists() || fi.isDir())
        return ERROR_FILEOPEN;

    std::unique_ptr<TFileSource> s(new TFileSource);
    TImpl& d = *s->D;
    d.NameUtf8 = FileName.toUtf8();
    d.Flags = Flags;
    // A FIFO or a device named like a track must not block the open.
    d.Fd = OpenRegularFile(d.NameUtf8.constData(), O_RDONLY);
    if (d.Fd < 0)
        return ERROR_FILEOPEN;
    struct stat sb;
    if (::fstat(d.Fd, &sb) != 0)
        return ERROR_FILEOPEN;
    const quint64 fileSize = quint64(sb.st_size);
    if (Offset >= fileSize)
        return ERROR_FILEFORM;
    d.Start = qint64(Offset);
    d.Size = qint64(fileSize - Offset);
    if (Length > 0 && Length < quint64(d.Size))
        d.Size = qint64(Length);

    d.OutFmt = (Flags & SAMPLE_FLOAT) ? AV_SAMPLE_FMT_FLT : (Flags & SAMPLE_8BITS) ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    int err = d.OpenDemuxer();
    if (err != ERROR_OK)
        return err;

    AVStream* st = d.Fmt->streams[d.Stream];
    const bool any = d.DecodeFrame();
    if (!any) {
        // No audio data at all: a stream of length 0, when the header still
        // tells the format.
        const AVCodecParameters* par = st->codecpar;
        if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
            return ERROR_FILEFORM;
        d.OutRate = par->sample_rate;
        av_channel_layout_uninit(&d.OutLayout);
        if (Flags & SAMPLE_MONO)
            d.OutLayout = AV_CHANNEL_LAYOUT_MONO;
        else
            av_channel_layout_default(&d.OutLayout, par->ch_layout.nb_channels);
        d.FrameBytes = d.OutLayout.nb_channels * av_get_bytes_per_sample(d.OutFmt);
        s->FExactLength = 0;
    }
    s->FFormat.Freq = quint32(d.OutRate);
    s->FFormat.Chans = quint32(d.OutLayout.nb_channels);
    s->FFormat.Bps = av_get_bytes_per_sample(d.OutFmt);
    s->FCType = ChannelTypeOf(d.Fmt, st->codecpar);
    s->FOrigRes = OrigResOf(st->codecpar);

    // The length the container or header tells: the stream's duration, or
    // the whole file's.
    if (any && d.Origin != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        qint64 frames = d.PtsToFrame(start + st->duration);
        // Samples that the duration counts and the decoder drops: Opus'
        // pre-skip, an MP3 encoder's delay and padding.
        if (st->codecpar->codec_id == AV_CODEC_ID_OPUS) {
            frames -= st->codecpar->initial_padding;
        } else if (st->codecpar->codec_id == AV_CODEC_ID_MP3 && FormatIs(d.Fmt, "mp3")) {
            int delay = 0, padding = 0;
            if (d.ReadLameTag(delay, padding))
                frames -= delay + padding;
        }
        s->FHeaderLength = std::max<qint64>(0, frames);
    } else if (any && d.Fmt->duration != AV_NOPTS_VALUE && d.Fmt->duration > 0) {
        s->FHeaderLength = av_rescale(d.Fmt->duration, d.OutRate, AV_TIME_BASE);
    }

    if (any && (Flags & STREAM_PRESCAN)) {
        const qint64 exact = d.ScanLength();
        // Back to the first sample: the demuxer is at the end now.
        if (!d.SeekDemuxer(0, 0) || d.Next != 0) {
            err = d.Restart();
            if (err != ERROR_OK)
                return err;
        }
        if (exact >= 0) {
            s->FExactLength = exact;
        } else {
            // No timestamps to count with: decode once to learn it.
            qint64 n = d.FifoFrames();
            while (d.DecodeFrame())
                n = d.FifoFrames();
            s->FExactLength = n;
            err = d.Restart();
            if (err != ERROR_OK)
                return err;
        }
    }
    Out = std::move(s);
    return ERROR_OK;
}

int TFileSource::OpenStream(TPull Pull, const QString& Name, const QByteArray& FormatHint, quint32 Flags,
                            std::unique_ptr<TFileSource>& Out)
{
    QuietFFmpegOnce();
    std::unique_ptr<TFileSource> s(new TFileSource);
    TImpl& d = *s->D;
    d.Pull = std::move(Pull);
    d.FormatHint = FormatHint;
    d.NameUtf8 = Name.toUtf8();
    d.Flags = Flags;
    d.Size = std::numeric_limits<qint64>::max();
    d.OutFmt = (Flags & SAMPLE_FLOAT) ? AV_SAMPLE_FMT_FLT : (Flags & SAMPLE_8BITS) ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    const int err = d.OpenDemuxer();
    if (err != ERROR_OK)
        return err;
    // The first frame fixes the output format.
    if (!d.DecodeFrame())
        return ERROR_FILEFORM;
    s->FStream = true;
    s->FFormat.Freq = quint32(d.OutRate);
    s->FFormat.Chans = quint32(d.OutLayout.nb_channels);
    s->FFormat.Bps = av_get_bytes_per_sample(d.OutFmt);
    const AVStream* st = d.Fmt->streams[d.Stream];
    s->FCType = ChannelTypeOf(d.Fmt, st->codecpar);
    s->FOrigRes = OrigResOf(st->codecpar);
    s->FBitRate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : d.Fmt->bit_rate;
    Out = std::move(s);
    return ERROR_OK;
}

qint64 TFileSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TImpl& d = *D;
    qint64 got = 0;
    while (got < Frames && !ReadAborted()) {
        if (d.FifoFrames() == 0 && !d.DecodeFrame())
            break;
        const qint64 n = std::min(d.FifoFrames(), Frames - got);
        std::memcpy(Out + got * d.FrameBytes, d.Fifo.data() + d.Head, size_t(n) * size_t(d.FrameBytes));
        d.Consume(n);
        got += n;
    }
    // Look one frame ahead, so that the end is known with the last data.
    Ended = d.FifoFrames() == 0 && !d.DecodeFrame();
    if (Ended)
        FExactLength = d.Next;
    return got;
}

int TFileSource::Seek(qint64 Frame)
{
    TImpl& d = *D;
    if (FStream)
        return Frame == d.Next ? ERROR_OK : ERROR_NOTAVAIL;
    // Only a known exact length bounds a seek; an estimated one may be short.
    if (Frame < 0 || (FExactLength >= 0 && Frame > FExactLength))
        return ERROR_POSITION;
    if (Frame == d.Next)
        return ERROR_OK;
    const qint64 before = d.Next;
    if (Frame < d.Next || Frame - d.Next > d.Forward) {
        const qint64 from = std::max<qint64>(0, Frame - d.Preroll);
        if (!d.SeekDemuxer(from, Frame)) {
            const int err = d.Restart();
            if (err != ERROR_OK)
                return err;
        }
    }
    if (!d.SkipTo(Frame)) {
        // Past the end: now known exactly. Back to where it was, so that a
        // failed seek changes nothing.
        FExactLength = d.Next;
        Seek(before);
        return ERROR_POSITION;
    }
    return ERROR_OK;
}

qint64 TFileSource::FilePosition(quint32 Mode) const
{
    const TImpl& d = *D;
    switch (Mode) {
    case FILEPOS_CURRENT:
        return d.Fmt && d.Fmt->pb ? std::clamp<qint64>(avio_tell(d.Fmt->pb), 0, d.Size) : 0;
    case FILEPOS_DOWNLOAD:
    case FILEPOS_END:
    case FILEPOS_SIZE:
        return d.Size;
    case FILEPOS_START:
        return 0;
    default:
        return -1;
    }
}

} // namespace svaudio::detail

namespace svaudio {

void SetFileReadProbe(TFileReadProbe Probe)
{
    detail::GFileReadProbe.store(Probe);
}

} // namespace svaudio
