#include "spotrela/core/ad_zip.h"

#include "Utils/nv_types.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>

#include <zlib.h>

#include <limits>

namespace {

constexpr quint16 kUtf8Names = 0x0800; // general-purpose bit 11
constexpr quint16 kVersion = 20;
constexpr qint64 kMax32 = std::numeric_limits<quint32>::max();

void Put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void Put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray Deflate(const QByteArray& data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception(QStringLiteral("Cannot start the compression"));
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const qsizetype produced = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw Exception(QStringLiteral("Compression failed"));
    out.resize(produced);
    return out;
}

} // namespace

TZipWriter::TZipWriter(QFile* AFile) : FFile(AFile)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    FTime = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    FDate = quint16(((qMax(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
}

void TZipWriter::Write(const QByteArray& AData)
{
    if (FFile->write(AData) != AData.size())
        throw Exception(QStringLiteral("Cannot write ") + FFile->fileName() + QStringLiteral(": ") +
                        FFile->errorString());
}

void TZipWriter::CheckOffset(qint64 APos) const
{
    if (APos > kMax32 || FEntries.size() >= 0xFFFF)
        throw Exception(QStringLiteral("The remote export is too large (more than 4 GiB or 65535 files)."));
}

void TZipWriter::WriteLocalHeader(const TEntry& E)
{
    QByteArray h;
    Put32(h, 0x04034b50);
    Put16(h, kVersion);
    Put16(h, kUtf8Names);
    Put16(h, E.Method);
    Put16(h, FTime);
    Put16(h, FDate);
    Put32(h, E.Crc);
    Put32(h, E.CompressedSize);
    Put32(h, E.Size);
    Put16(h, quint16(E.Name.size()));
    Put16(h, 0);
    h += E.Name;
    Write(h);
}

void TZipWriter::AddDeflated(const QString& AName, const QByteArray& AData)
{
    CheckOffset(FFile->pos());
    TEntry e;
    e.Name = AName.toUtf8();
    e.Method = 8;
    e.Offset = quint32(FFile->pos());
    const QByteArray packed = Deflate(AData);
    if (AData.size() > kMax32 || packed.size() > kMax32)
        CheckOffset(kMax32 + 1);
    e.Crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size())));
    e.CompressedSize = quint32(packed.size());
    e.Size = quint32(AData.size());
    WriteLocalHeader(e);
    Write(packed);
    CheckOffset(FFile->pos());
    FEntries.append(e);
}

void TZipWriter::AddStored(const QString& AName, QIODevice* ASource)
{
    CheckOffset(FFile->pos());
    TEntry e;
    e.Name = AName.toUtf8();
    e.Method = 0;
    e.Offset = quint32(FFile->pos());
    WriteLocalHeader(e); // CRC and sizes follow once the data is copied
    QByteArray buffer(CopyBufferSize, '\0');
    uLong crc = crc32(0, nullptr, 0);
    qint64 total = 0;
    for (;;) {
        const qint64 n = ASource->read(buffer.data(), buffer.size());
        if (n < 0)
            throw Exception(QStringLiteral("Cannot read ") + AName + QStringLiteral(": ") + ASource->errorString());
        if (n == 0)
            break;
        total += n;
        if (total > kMax32)
            CheckOffset(kMax32 + 1);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(n));
        Write(QByteArray::fromRawData(buffer.constData(), qsizetype(n)));
    }
    const qint64 end = FFile->pos();
    CheckOffset(end);
    e.Crc = quint32(crc);
    e.CompressedSize = quint32(total);
    e.Size = quint32(total);
    QByteArray patch;
    Put32(patch, e.Crc);
    Put32(patch, e.CompressedSize);
    Put32(patch, e.Size);
    if (!FFile->seek(qint64(e.Offset) + 14))
        throw Exception(QStringLiteral("Cannot seek in ") + FFile->fileName());
    Write(patch);
    if (!FFile->seek(end))
        throw Exception(QStringLiteral("Cannot seek in ") + FFile->fileName());
    FEntries.append(e);
}

void TZipWriter::Finish()
{
    if (FFinished)
        return;
    const qint64 start = FFile->pos();
    CheckOffset(start);
    QByteArray cd;
    for (const TEntry& e : FEntries) {
        Put32(cd, 0x02014b50);
        Put16(cd, quint16((3 << 8) | kVersion)); // made by: Unix
        Put16(cd, kVersion);
        Put16(cd, kUtf8Names);
        Put16(cd, e.Method);
        Put16(cd, FTime);
        Put16(cd, FDate);
        Put32(cd, e.Crc);
        Put32(cd, e.CompressedSize);
        Put32(cd, e.Size);
        Put16(cd, quint16(e.Name.size()));
        Put16(cd, 0); // extra
        Put16(cd, 0); // comment
        Put16(cd, 0); // disk
        Put16(cd, 0); // internal attributes
        Put32(cd, quint32(0100644) << 16);
        Put32(cd, e.Offset);
        cd += e.Name;
    }
    CheckOffset(start + cd.size());
    Put32(cd, 0x06054b50);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, quint16(FEntries.size()));
    Put16(cd, quint16(FEntries.size()));
    Put32(cd, quint32(cd.size() - 0)); // replaced below
    Put32(cd, quint32(start));
    Put16(cd, 0);
    // The directory's size excludes the end record (22 bytes).
    const quint32 cdSize = quint32(cd.size() - 22);
    for (int i = 0; i < 4; ++i)
        cd[cd.size() - 10 + i] = char((cdSize >> (8 * i)) & 0xFF);
    Write(cd);
    if (!FFile->flush())
        throw Exception(QStringLiteral("Cannot write ") + FFile->fileName());
    FFinished = true;
}
