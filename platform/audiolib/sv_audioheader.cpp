#include "platform/audiolib/sv_audioheader.h"

#include "platform/fs/sv_fdio.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svaudio {

namespace {

quint32 Be32(const quint8* P)
{
    return (quint32(P[0]) << 24) | (quint32(P[1]) << 16) | (quint32(P[2]) << 8) | quint32(P[3]);
}

quint32 Le32(const quint8* P)
{
    return quint32(P[0]) | (quint32(P[1]) << 8) | (quint32(P[2]) << 16) | (quint32(P[3]) << 24);
}

quint16 Le16(const quint8* P)
{
    return quint16(P[0] | (P[1] << 8));
}

// A layer III frame header at P: its rate, samples and size; false when
// the four bytes are none (MPEG 1, 2 and 2.5; no free-format bit rate).
bool ParseLayer3Header(const quint8* P, int& Rate, int& Samples, size_t& Bytes, int& Version)
{
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0)
        return false;
    const int version = (P[1] >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    const int layer = (P[1] >> 1) & 3;   // 1: layer III
    const int bitrate = P[2] >> 4;
    const int rate = (P[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate == 15 || bitrate == 0 || rate == 3)
        return false;
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const bool mpeg1 = version == 3;
    Rate = kRates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    Samples = mpeg1 ? 1152 : 576;
    const int kbps = mpeg1 ? kKbps1[bitrate] : kKbps2[bitrate];
    const int padding = (P[2] >> 1) & 1;
    Bytes = size_t((mpeg1 ? 144 : 72) * kbps * 1000 / Rate + padding);
    Version = version;
    return true;
}

// pread until Len bytes or the end; the bytes read.
size_t ReadAt(int Fd, qint64 Offset, quint8* Buf, size_t Len)
{
    size_t got = 0;
    while (got < Len) {
        const ssize_t r = ::pread(Fd, Buf + got, Len - got, off_t(Offset + qint64(got)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    return got;
}

bool WavLength(int Fd, qint64 FileSize, TStatedLength& Out)
{
    quint8 riff[12];
    if (ReadAt(Fd, 0, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    qint64 at = 12;
    int channels = 0, rate = 0, blockAlign = 0;
    bool format = false;
    // A file of a few chunks; a walk that does not reach the data soon is
    // left to the demuxer.
    for (int chunks = 0; chunks < 64; ++chunks) {
        quint8 head[8];
        if (ReadAt(Fd, at, head, 8) != 8)
            return false;
        const quint32 size = Le32(head + 4);
        const qint64 body = at + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            quint8 fmt[40] = {};
            if (size < 16 || ReadAt(Fd, body, fmt, std::min<size_t>(size, sizeof fmt)) < 16)
                return false;
            int tag = Le16(fmt);
            channels = Le16(fmt + 2);
            rate = int(Le32(fmt + 4));
            blockAlign = Le16(fmt + 12);
            const int bits = Le16(fmt + 14);
            if (tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format's GUID ends in the
                // standard tail; its first two bytes are the format tag.
                static const quint8 kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (size < 40 || Le16(fmt + 16) < 22 || std::memcmp(fmt + 26, kTail, sizeof kTail) != 0)
                    return false;
                tag = Le16(fmt + 24);
            }
            const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool flt = tag == 3 && (bits == 32 || bits == 64);
            if (!(pcm || flt) || channels <= 0 || rate <= 0 || blockAlign != channels * bits / 8)
                return false;
            format = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF mean "up to the end": a recording that was
            // never finished, measured by the demuxer.
            if (!format || size == 0 || size == 0xFFFFFFFFu || body + qint64(size) > FileSize)
                return false;
            Out.Frames = qint64(size) / blockAlign;
            Out.Rate = rate;
            return true;
        } else if (size & 1) {
            // Whether a demuxer honours the pad byte of an odd chunk is
            // its own business: such a file is left to it.
            return false;
        }
        at = body + qint64(size);
        if (at >= FileSize)
            return false;
    }
    return false;
}

bool FlacLength(const quint8* Head, size_t Size, TStatedLength& Out)
{
    // "fLaC", then the first metadata block, which is STREAMINFO (type 0,
    // 34 bytes): the rate in 20 bits and the total samples in 36 bits.
    if (Size < 4 + 4 + 34 || std::memcmp(Head, "fLaC", 4) != 0 || (Head[4] & 0x7F) != 0)
        return false;
    const quint8* si = Head + 8;
    const int rate = int((quint32(si[10]) << 12) | (quint32(si[11]) << 4) | (si[12] >> 4));
    const qint64 total = (qint64(si[13] & 0x0F) << 32) | qint64(Be32(si + 14));
    if (rate <= 0 || total <= 0)
        return false;
    Out.Frames = total;
    Out.Rate = rate;
    return true;
}

bool Mp3Length(const quint8* Head, size_t Size, TStatedLength& Out)
{
    const TMp3FirstFrame f = ReadMp3FirstFrame(Head, Size);
    // The tag's frame must be the first bytes after the ID3v2 tag, and the
    // next frame one of the same kind, as the demuxer finds them; junk or a
    // second ID3v2 tag in between is left to it.
    if (!f.Found || f.Offset != 0 || !f.HasFrameCount || f.Frames == 0)
        return false;
    const size_t next = f.FrameBytes;
    int rate = 0, samples = 0, version = 0;
    size_t bytes = 0;
    if (next + 4 > Size || !ParseLayer3Header(Head + next, rate, samples, bytes, version))
        return false;
    if (version != f.Version || rate != f.SampleRate)
        return false;
    qint64 frames = qint64(f.Frames) * f.SamplesPerFrame;
    if (f.HasGaps)
        frames -= f.Delay + f.Padding;
    Out.Frames = std::max<qint64>(0, frames);
    Out.Rate = f.SampleRate;
    return true;
}

} // namespace

qint64 Id3v2TagSize(const quint8* Head, size_t Size)
{
    if (Size < 10 || std::memcmp(Head, "ID3", 3) != 0)
        return 0;
    qint64 size = 10 + ((qint64(Head[6] & 0x7F) << 21) | (qint64(Head[7] & 0x7F) << 14) |
                        (qint64(Head[8] & 0x7F) << 7) | qint64(Head[9] & 0x7F));
    if (Head[5] & 0x10)
        size += 10; // footer
    return size;
}

TMp3FirstFrame ReadMp3FirstFrame(const quint8* Head, size_t Size)
{
    TMp3FirstFrame f;
    size_t p = 0;
    for (; p + 4 <= Size; ++p)
        if (ParseLayer3Header(Head + p, f.SampleRate, f.SamplesPerFrame, f.FrameBytes, f.Version))
            break;
    if (p + 4 > Size)
        return f;
    f.Found = true;
    f.Offset = p;
    const bool mono = (Head[p + 3] >> 6) == 3;
    const size_t side = f.Version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const size_t x = p + 4 + side;
    if (x + 4 <= Size && (std::memcmp(Head + x, "Xing", 4) == 0 || std::memcmp(Head + x, "Info", 4) == 0)) {
        f.InfoTag = true;
        if (x + 8 > Size)
            return f;
        const quint32 flags = Be32(Head + x + 4);
        if (!(flags & 1) || x + 12 > Size)
            return f;
        f.HasFrameCount = true;
        f.Frames = Be32(Head + x + 8);
        const size_t lame = x + 8 + 4 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        if (lame + 24 > Size)
            return f;
        if (std::memcmp(Head + lame, "LAME", 4) != 0 && std::memcmp(Head + lame, "Lavf", 4) != 0 &&
            std::memcmp(Head + lame, "Lavc", 4) != 0)
            return f;
        const quint32 v = (quint32(Head[lame + 21]) << 16) | (quint32(Head[lame + 22]) << 8) | Head[lame + 23];
        f.HasGaps = true;
        f.Delay = int(v >> 12);
        f.Padding = int(v & 0xFFF);
        return f;
    }
    f.Vbri = p + 36 + 4 <= Size && std::memcmp(Head + p + 36, "VBRI", 4) == 0;
    return f;
}

bool ReadStatedLength(const QString& FileName, TStatedLength& Out)
{
    if (FileName.isEmpty())
        return false;
    struct stat sb;
    const int fd = OpenRegularFile(FileName.toUtf8().constData(), O_RDONLY, nullptr, &sb);
    if (fd < 0)
        return false;
    const qint64 fileSize = qint64(sb.st_size);
    bool ok = false;
    quint8 id3[10];
    const size_t n = ReadAt(fd, 0, id3, sizeof id3);
    if (n >= 4 && std::memcmp(id3, "RIFF", 4) == 0) {
        ok = WavLength(fd, fileSize, Out);
    } else {
        const qint64 skip = Id3v2TagSize(id3, n);
        QByteArray head(16384, Qt::Uninitialized);
        auto* b = reinterpret_cast<quint8*>(head.data());
        const size_t got = ReadAt(fd, skip, b, size_t(head.size()));
        if (got >= 4 && std::memcmp(b, "fLaC", 4) == 0)
            ok = FlacLength(b, got, Out);
        else if (got >= 4)
            ok = Mp3Length(b, got, Out);
    }
    ::close(fd);
    return ok;
}

} // namespace svaudio
