/*
 * Writes a zip archive front to back into one file: each entry is a local header followed by its
 * data, and a TEntry record of it is kept in FEntries. Finish turns these records into the central
 * directory, so it has to come after the last entry. Positions are taken from the file itself,
 * which must therefore stand at the archive's end between calls. All entries share one time, used
 * in local headers and directory alike, so SetTime belongs before the first entry. Failures are
 * raised as Exception.
 */
#include "spotrela/core/ad_zip.h"

#include "Utils/nv_types.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>

#include <zlib.h>

namespace {

constexpr quint16 kUtf8Names = 0x0800; // general-purpose bit 11
constexpr quint16 kVersion = 20;
constexpr quint16 kVersionZip64 = 45;
// The high byte names the host system; with Unix there, readers take the upper half of the
// external attributes as a file mode.
constexpr quint16 kMadeByUnix = 3 << 8;
constexpr quint16 kZip64ExtraId = 0x0001;
constexpr quint32 kMarker32 = 0xFFFFFFFF;
constexpr quint16 kMarker16 = 0xFFFF;

void Put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

// Zip numbers are little-endian, whatever the machine: 0x04034b50 becomes the bytes 50 4B 03 04.
void Put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

void Put64(QByteArray& b, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray Deflate(const QByteArray& data)
{
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // what zip method 8 expects.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception(QStringLiteral("Cannot start the compression"));
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can take all the
    // input; any result but Z_STREAM_END is an error.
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
    SetTime(QDateTime::currentDateTime());
}

void TZipWriter::SetTime(const QDateTime& ATime)
{
    const QDate d = ATime.date();
    const QTime t = ATime.time();
    // Seconds are kept in steps of two: 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 28079. The date
    // counts years from 1980, so earlier years are raised to 1980.
    FTime = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    FDate = quint16(((qMax(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
}

void TZipWriter::SetZip64Thresholds(qint64 ASizeOrOffset, qint64 ACount)
{
    // A threshold can be lowered but not raised past the classic limit, as the 32-bit and 16-bit
    // fields could not hold the larger values.
    FSizeThreshold = qBound<qint64>(1, ASizeOrOffset, Max32);
    FCountThreshold = qBound<qint64>(1, ACount, Max16);
}

void TZipWriter::Write(const QByteArray& AData)
{
    // A short write counts as a failure too. QFile buffers, so some errors show only at the flush
    // in Finish.
    if (FFile->write(AData) != AData.size())
        throw Exception(QStringLiteral("Cannot write ") + FFile->fileName() + QStringLiteral(": ") +
                        FFile->errorString());
}

// The fixed part is 30 bytes, with the CRC at byte 14 and the name at byte 30. AddStored seeks to
// these places to patch them, so a change of the layout here must be followed there.
void TZipWriter::WriteLocalHeader(const TEntry& E)
{
    QByteArray h;
    Put32(h, 0x04034b50);
    Put16(h, E.Zip64Sizes ? kVersionZip64 : kVersion);
    Put16(h, kUtf8Names);
    Put16(h, E.Method);
    Put16(h, FTime);
    Put16(h, FDate);
    Put32(h, E.Crc);
    Put32(h, E.Zip64Sizes ? kMarker32 : quint32(E.CompressedSize));
    Put32(h, E.Zip64Sizes ? kMarker32 : quint32(E.Size));
    Put16(h, quint16(E.Name.size()));
    Put16(h, E.Zip64Sizes ? 20 : 0);
    h += E.Name;
    if (E.Zip64Sizes) {
        // A local zip64 field holds both sizes.
        Put16(h, kZip64ExtraId);
        // 16 is the payload of two 8-byte sizes; with the id and this length field the extra field
        // takes the 20 bytes announced above. The uncompressed size goes first.
        Put16(h, 16);
        Put64(h, E.Size);
        Put64(h, E.CompressedSize);
    }
    Write(h);
}

void TZipWriter::AddDeflated(const QString& AName, const QByteArray& AData)
{
    if (AData.size() > Max32)
        throw Exception(QStringLiteral("Cannot pack ") + AName + QStringLiteral(": it is larger than 4 GiB."));
    TEntry e;
    e.Name = AName.toUtf8();
    e.Method = 8;
    // The offset is the start of the local header, so it must be taken before anything of the
    // entry is written.
    e.Offset = quint64(FFile->pos());
    const QByteArray packed = Deflate(AData);
    e.Crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size())));
    e.CompressedSize = quint64(packed.size());
    e.Size = quint64(AData.size());
    // Both sizes are tested because data that does not compress comes out slightly larger than it
    // went in.
    e.Zip64Sizes = Over32(e.Size) || Over32(e.CompressedSize);
    WriteLocalHeader(e);
    Write(packed);
    FEntries.append(e);
}

void TZipWriter::AddStored(const QString& AName, QIODevice* ASource)
{
    TEntry e;
    e.Name = AName.toUtf8();
    e.Method = 0;
    e.Offset = quint64(FFile->pos());
    // The local header is written before the data: its room for zip64 sizes
    // is decided by the size the source has now.
    const qint64 expected = ASource->isSequential() ? -1 : ASource->size() - ASource->pos();
    // An unknown size (-1) gets no zip64 room. The choice is final: the extra field cannot be
    // added later without moving the data behind it.
    e.Zip64Sizes = expected >= 0 && Over32(quint64(expected));
    WriteLocalHeader(e); // CRC and sizes follow once the data is copied
    if (FBuffer.isEmpty())
        FBuffer.resize(CopyBufferSize);
    char* buffer = FBuffer.data();
    uLong crc = crc32(0, nullptr, 0);
    quint64 total = 0;
    for (;;) {
        const qint64 n = ASource->read(buffer, CopyBufferSize);
        if (n < 0)
            throw Exception(QStringLiteral("Cannot read ") + AName + QStringLiteral(": ") + ASource->errorString());
        if (n == 0)
            break;
        total += quint64(n);
        // Checked before the piece is written, since the 32-bit size fields chosen above could not
        // take the total.
        if (!e.Zip64Sizes && total > quint64(Max32))
            throw Exception(QStringLiteral("Cannot pack ") + AName +
                            QStringLiteral(": it grew past 4 GiB while it was read."));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), uInt(n));
        // The array only borrows the buffer, which is not refilled until Write has returned.
        Write(QByteArray::fromRawData(buffer, qsizetype(n)));
    }
    const qint64 end = FFile->pos();
    e.Crc = quint32(crc);
    e.CompressedSize = total;
    e.Size = total;
    QByteArray patch;
    Put32(patch, e.Crc);
    // A zip64 entry gets only its CRC here; its two 32-bit size fields keep their markers and the
    // real sizes go into the extra field.
    if (!e.Zip64Sizes) {
        Put32(patch, quint32(e.CompressedSize));
        Put32(patch, quint32(e.Size));
    }
    if (!FFile->seek(qint64(e.Offset) + 14))
        throw Exception(QStringLiteral("Cannot seek in ") + FFile->fileName());
    Write(patch);
    if (e.Zip64Sizes) {
        QByteArray sizes;
        Put64(sizes, e.Size);
        Put64(sizes, e.CompressedSize);
        // Past the fixed header, the name and the extra field's id and length: for an entry at 0
        // with a name of 8 bytes this is 0 + 30 + 8 + 4 = 42.
        if (!FFile->seek(qint64(e.Offset) + 30 + e.Name.size() + 4))
            throw Exception(QStringLiteral("Cannot seek in ") + FFile->fileName());
        Write(sizes);
    }
    // Without the way back, the next entry would overwrite this one's data.
    if (!FFile->seek(end))
        throw Exception(QStringLiteral("Cannot seek in ") + FFile->fileName());
    FEntries.append(e);
}

void TZipWriter::Finish()
{
    if (FFinished)
        return;
    const quint64 start = quint64(FFile->pos());
    QByteArray cd;
    for (const TEntry& e : FEntries) {
        const bool zip64Offset = Over32(e.Offset);
        const bool zip64 = e.Zip64Sizes || zip64Offset;
        const quint16 version = zip64 ? kVersionZip64 : kVersion;
        QByteArray extra;
        if (zip64) {
            Put16(extra, kZip64ExtraId);
            // The length follows the values present, in the fixed order size, compressed size,
            // offset: a small entry far into the archive has 8, one with large sizes there has 24.
            Put16(extra, quint16((e.Zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0)));
            if (e.Zip64Sizes) {
                Put64(extra, e.Size);
                Put64(extra, e.CompressedSize);
            }
            if (zip64Offset)
                Put64(extra, e.Offset);
        }
        Put32(cd, 0x02014b50);
        Put16(cd, quint16(kMadeByUnix | version));
        Put16(cd, version);
        Put16(cd, kUtf8Names);
        Put16(cd, e.Method);
        Put16(cd, FTime);
        Put16(cd, FDate);
        Put32(cd, e.Crc);
        Put32(cd, e.Zip64Sizes ? kMarker32 : quint32(e.CompressedSize));
        Put32(cd, e.Zip64Sizes ? kMarker32 : quint32(e.Size));
        Put16(cd, quint16(e.Name.size()));
        Put16(cd, quint16(extra.size()));
        Put16(cd, 0); // comment
        Put16(cd, 0); // disk
        Put16(cd, 0); // internal attributes
        // A regular file that its owner may write and everyone may read, as a Unix mode in the
        // upper 16 bits.
        Put32(cd, quint32(0100644) << 16);
        Put32(cd, zip64Offset ? kMarker32 : quint32(e.Offset));
        cd += e.Name;
        cd += extra;
    }
    // Measured before the end records are added to cd, as they are not part of the directory's
    // size.
    const quint64 cdSize = quint64(cd.size());
    const quint64 count = quint64(FEntries.size());
    const bool countOver = count >= quint64(FCountThreshold);
    const bool sizeOver = Over32(cdSize);
    const bool startOver = Over32(start);
    if (countOver || sizeOver || startOver) {
        // The zip64 record directly follows the directory; the locator further down points back to
        // it.
        const quint64 record = start + cdSize;
        Put32(cd, 0x06064b50);
        // The sum of the fields below: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        Put64(cd, 44); // the record's size after this field
        Put16(cd, quint16(kMadeByUnix | kVersionZip64));
        Put16(cd, kVersionZip64);
        Put32(cd, 0); // this disk
        Put32(cd, 0); // the directory's disk
        Put64(cd, count);
        Put64(cd, count);
        Put64(cd, cdSize);
        Put64(cd, start);
        Put32(cd, 0x07064b50); // the locator
        Put32(cd, 0);
        Put64(cd, record);
        Put32(cd, 1); // disks
    }
    Put32(cd, 0x06054b50);
    Put16(cd, 0);
    Put16(cd, 0);
    // Each field switches to its marker on its own: with too many entries but a small directory,
    // size and start keep their real values.
    Put16(cd, countOver ? kMarker16 : quint16(count));
    Put16(cd, countOver ? kMarker16 : quint16(count));
    Put32(cd, sizeOver ? kMarker32 : quint32(cdSize));
    Put32(cd, startOver ? kMarker32 : quint32(start));
    Put16(cd, 0);
    Write(cd);
    if (!FFile->flush())
        throw Exception(QStringLiteral("Cannot write ") + FFile->fileName());
    FFinished = true;
}
