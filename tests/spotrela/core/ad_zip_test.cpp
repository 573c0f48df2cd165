// The remote export's zip writer: archives within the classic limits keep
// the exact bytes they always had (a golden archive), and archives beyond
// them (4 GiB, 65,535 entries) get zip64 records where, and only where,
// they are needed. The size limit is shown with lowered thresholds, which
// make a small archive take the zip64 paths of a big one.
//
// SONVERO_UPDATE_GOLDEN=1 rewrites the golden archive (review it first).

#include "spotrela/core/ad_zip.h"
#include "tests/spotrela/core/ad_ziptest.h"
#include "tests/support/sv_testenv.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

using adtest::Le16;
using adtest::Le32;
using adtest::ReadZipWithLibzip;
using adtest::TZipEntry;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

const QString kGoldenZip = QStringLiteral(SV_AD_FIXTURES "/zip/classic.zip");

void AddStored(TZipWriter& zip, const QString& name, const QByteArray& data)
{
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    zip.AddStored(name, &b);
}

class ZipWriter : public svtest::TempDirTest {
protected:
    // Writes an archive through AFill and returns its bytes.
    template <typename F>
    QByteArray Build(F&& AFill)
    {
        QFile file(Path(QStringLiteral("out.zip")));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        TZipWriter zip(&file);
        zip.SetTime(QDateTime(QDate(2024, 3, 4), QTime(8, 30, 14)));
        AFill(zip);
        zip.Finish();
        file.close();
        return ReadFileBytes(Path(QStringLiteral("out.zip")));
    }
};

// What a remote export holds: the clear marker, the events, a playlist
// whose name is not ASCII, an empty and a non-empty audio file.
void FillClassic(TZipWriter& zip)
{
    zip.AddDeflated(QStringLiteral("tmp_clear_events"), QByteArray());
    zip.AddDeflated(QStringLiteral("Events.sdl"), QByteArray("\xEF\xBB\xBF[event0]\r\nFileName=/w/1 Mon_08-00.m3u8\r\n"
                                                             "DateTime=1899-12-30 08:00:30\r\n\r\n"));
    zip.AddDeflated(QString::fromUtf8("1 Mon_08-00 Bäckerei.m3u8"), QByteArray("\xEF\xBB\xBF#EXTM3U\r\n/a/b.wav\r\n"));
    AddStored(zip, QStringLiteral("empty.wav"), QByteArray());
    QByteArray audio;
    for (int i = 0; i < 5000; ++i)
        audio.append(char(i * 7));
    AddStored(zip, QStringLiteral("b.wav"), audio);
}

TEST_F(ZipWriter, ArchivesWithinTheClassicLimitsKeepTheirBytes)
{
    const QByteArray bytes = Build(FillClassic);
    if (qEnvironmentVariableIsSet("SONVERO_UPDATE_GOLDEN")) {
        WriteFileBytes(kGoldenZip, bytes);
        return;
    }
    const QByteArray golden = ReadFileBytes(kGoldenZip);
    ASSERT_FALSE(golden.isEmpty()) << kGoldenZip.toStdString();
    EXPECT_EQ(bytes, golden);
    EXPECT_EQ(ReadZipWithLibzip(bytes).size(), 5);
}

// What our own reading of the archive finds about its zip64 records.
struct TZip64Layout {
    QList<bool> LocalSizes;  // a zip64 field in the local header
    QList<bool> CentralSizes; // sizes in the central record's zip64 field
    QList<bool> CentralOffset;
    bool EndRecord = false; // the zip64 end record and its locator
    quint16 ClassicCount = 0;
    quint32 ClassicSize = 0, ClassicStart = 0;
};

TZip64Layout ReadLayout(const QByteArray& b)
{
    TZip64Layout l;
    const qint64 eocd = b.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0) {
        ADD_FAILURE() << "no end record";
        return l;
    }
    l.ClassicCount = Le16(b, eocd + 10);
    l.ClassicSize = Le32(b, eocd + 12);
    l.ClassicStart = Le32(b, eocd + 16);
    l.EndRecord = eocd >= 20 && Le32(b, eocd - 20) == 0x07064b50u;
    qint64 at = l.ClassicStart;
    qint64 count = l.ClassicCount;
    if (l.EndRecord) {
        const qint64 record = qint64(Le32(b, eocd - 12)) | (qint64(Le32(b, eocd - 8)) << 32);
        EXPECT_EQ(Le32(b, record), 0x06064b50u);
        count = qint64(Le32(b, record + 32));
        at = qint64(Le32(b, record + 48));
    }
    for (qint64 i = 0; i < count; ++i) {
        EXPECT_EQ(Le32(b, at), 0x02014b50u);
        const quint16 extra = Le16(b, at + 30);
        const bool sizes = Le32(b, at + 20) == 0xFFFFFFFFu;
        const bool offset = Le32(b, at + 42) == 0xFFFFFFFFu;
        EXPECT_EQ(Le32(b, at + 24) == 0xFFFFFFFFu, sizes);
        // The zip64 field holds exactly the values whose fields are marked.
        EXPECT_EQ(extra, sizes || offset ? 4 + (sizes ? 16 : 0) + (offset ? 8 : 0) : 0) << i;
        EXPECT_EQ(Le16(b, at + 6), sizes || offset ? 45 : 20) << i;
        l.CentralSizes << sizes;
        l.CentralOffset << offset;
        const qint64 local = offset ? qint64(Le32(b, at + 46 + Le16(b, at + 28) + 4 + (sizes ? 16 : 0))) |
                                          (qint64(Le32(b, at + 46 + Le16(b, at + 28) + 8 + (sizes ? 16 : 0))) << 32)
                                    : qint64(Le32(b, at + 42));
        EXPECT_EQ(Le32(b, local), 0x04034b50u);
        l.LocalSizes << (Le16(b, local + 28) == 20 && Le32(b, local + 18) == 0xFFFFFFFFu);
        at += 46 + Le16(b, at + 28) + extra + Le16(b, at + 32);
    }
    return l;
}

QByteArray Pattern(int n, int seed)
{
    QByteArray d;
    for (int i = 0; i < n; ++i)
        d.append(char(i * seed + i / 7));
    return d;
}

TEST_F(ZipWriter, Zip64RecordsStandOnlyWhereALimitIsCrossed)
{
    // Lowered thresholds: 1000 bytes for sizes and offsets, 4 entries.
    const struct {
        const char* What;
        qint64 SizeLimit, CountLimit;
        QList<int> Stored; // sizes of stored entries after one small deflated one
        QList<bool> LocalSizes, CentralSizes, CentralOffset;
        bool EndRecord;
    } cases[] = {
        {"within the limits", 1000, 4, {10, 20}, {false, false, false}, {false, false, false},
         {false, false, false}, false},
        {"a big entry, and one behind it", 1000, 100, {3000, 10}, {false, true, false}, {false, true, false},
         {false, false, true}, true},
        {"an entry of exactly the limit", 1000, 100, {1000}, {false, true}, {false, true}, {false, false}, true},
        {"as many entries as the limit", 100000, 4, {1, 2, 3}, {false, false, false, false},
         {false, false, false, false}, {false, false, false, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QList<TZipEntry> expected{{.Name = QStringLiteral("events"), .Data = Pattern(300, 3)}};
        for (int i = 0; i < c.Stored.size(); ++i)
            expected.append({.Name = QStringLiteral("s%1.wav").arg(i), .Data = Pattern(c.Stored[i], 5 + i)});
        const QByteArray bytes = Build([&](TZipWriter& zip) {
            zip.SetZip64Thresholds(c.SizeLimit, c.CountLimit);
            zip.AddDeflated(expected[0].Name, expected[0].Data);
            for (int i = 1; i < expected.size(); ++i)
                AddStored(zip, expected[i].Name, expected[i].Data);
        });
        const QList<TZipEntry> got = ReadZipWithLibzip(bytes);
        ASSERT_EQ(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, expected[i].Name);
            EXPECT_EQ(got[i].Data, expected[i].Data) << got[i].Name.toStdString();
        }
        const TZip64Layout l = ReadLayout(bytes);
        EXPECT_EQ(l.LocalSizes, c.LocalSizes);
        EXPECT_EQ(l.CentralSizes, c.CentralSizes);
        EXPECT_EQ(l.CentralOffset, c.CentralOffset);
        EXPECT_EQ(l.EndRecord, c.EndRecord);
        // The classic end record marks only what overflows.
        EXPECT_EQ(l.ClassicCount == 0xFFFF, expected.size() >= c.CountLimit);
        EXPECT_EQ(l.ClassicStart == 0xFFFFFFFFu, c.EndRecord && expected.size() < c.CountLimit);
    }
}

TEST_F(ZipWriter, SixtyFiveThousandFiveHundredThirtyFiveEntriesTakeTheZip64EndRecord)
{
    // 65,535 is the classic count field's marker value: from there on the
    // count travels in the zip64 end record (one entry fewer keeps the
    // classic form, as the lowered thresholds above show).
    const int n = 65535;
    const QByteArray bytes = Build([](TZipWriter& zip) {
        for (int i = 0; i < n; ++i)
            AddStored(zip, QString::number(i), QByteArray());
    });
    const TZip64Layout l = ReadLayout(bytes);
    EXPECT_TRUE(l.EndRecord);
    EXPECT_EQ(l.ClassicCount, 0xFFFF);
    EXPECT_NE(l.ClassicStart, 0xFFFFFFFFu);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* z = zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    ASSERT_TRUE(z) << zip_error_strerror(&error);
    EXPECT_EQ(zip_get_num_entries(z, 0), n);
    EXPECT_STREQ(zip_get_name(z, zip_uint64_t(n - 1), 0), "65534");
    zip_close(z);
}

} // namespace
