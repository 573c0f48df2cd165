// Saving a file again and again through the tag library and the APE writer
// in turn: each tag stays single, and the audio between the tags is the same
// bytes and decodes to the same samples.

#include "Common/database/sv_apetag.h"
#include "Common/database/sv_taglibbinding.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QtEndian>

namespace {

// Alternates tag library saves and APE writes on one file, then parses the raw bytes to prove that
// only tags changed. A layout function per format fills TLayout with byte offsets: the leading tag
// or metadata gives AudioStart, and FindApe works back from the file's end to AudioEnd and ApeEnd.
// The test compares the bytes between AudioStart and AudioEnd with the original, then decodes the
// file and reads both tags back. Offsets count only when Ok is true.
struct TLayout {
    bool Ok = false;
    qint64 AudioStart = 0;  // after the leading tag or metadata
    qint64 AudioEnd = 0;    // where the APE tag begins
    // One past the APE footer; an ID3v1 tag, if present, starts here.
    qint64 ApeEnd = 0;
    bool HasID3v1 = false;
};

// Does no bounds check: the caller must ensure that pos + 4 lies within b.
quint32 U32LE(const QByteArray& b, qint64 pos)
{
    return qFromLittleEndian<quint32>(b.constData() + pos);
}

// The APE tag (header, items, footer) that ends the file or sits before its
// ID3v1 tag.
bool FindApe(const QByteArray& b, TLayout& l)
{
    l.HasID3v1 = b.size() >= 128 && b.mid(b.size() - 128, 3) == "TAG";
    // Both tags are found from the end: a 10000-byte file with ID3v1 has its APE footer at 10000 -
    // 128 - 32 = 9840.
    const qint64 footer = b.size() - (l.HasID3v1 ? 128 : 0) - 32;
    if (footer < 0 || b.mid(footer, 8) != "APETAGEX")
        return false;
    const quint32 size = U32LE(b, footer + 12);
    const bool header = U32LE(b, footer + 20) & 0x80000000u;
    // The stored size covers items and footer but not the header, whose presence is bit 31 of the
    // flags. With the footer at 9840, size 232 and a header, audio ends at 9840 + 32 - 232 - 32 =
    // 9608.
    l.AudioEnd = footer + 32 - size - (header ? 32 : 0);
    l.ApeEnd = footer + 32;
    // A stored size larger than the file would make the start negative.
    return l.AudioEnd >= 0;
}

TLayout Mp3Layout(const QByteArray& b)
{
    TLayout l;
    if (b.startsWith("ID3")) {
        const auto s = [&](int i) { return static_cast<qint64>(static_cast<uchar>(b[6 + i]) & 0x7F); };
        // ID3v2 sizes hold 7 bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so audio starts at
        // 267 after the 10-byte header. Flag 0x10 announces a 10-byte footer.
        l.AudioStart = 10 + ((s(0) << 21) | (s(1) << 14) | (s(2) << 7) | s(3)) + ((b[5] & 0x10) ? 10 : 0);
    }
    // FindApe has to run first, as it sets the AudioEnd compared after it.
    l.Ok = FindApe(b, l) && l.AudioStart <= l.AudioEnd;
    return l;
}

// After the last metadata block; -1 when b is no FLAC stream.
qint64 FlacAudioStart(const QByteArray& b)
{
    if (!b.startsWith("fLaC"))
        return -1;
    qint64 pos = 4;
    for (bool last = false; !last && pos + 4 <= b.size();) {
        last = static_cast<uchar>(b[pos]) & 0x80;
        // A block is a 4-byte header, with a 24-bit big-endian length, plus its body. A first
        // block of 34 bytes moves pos from 4 to 42.
        pos += 4 + ((static_cast<uchar>(b[pos + 1]) << 16) | (static_cast<uchar>(b[pos + 2]) << 8) |
                    static_cast<uchar>(b[pos + 3]));
    }
    return pos;
}

TLayout FlacLayout(const QByteArray& b)
{
    TLayout l;
    l.AudioStart = FlacAudioStart(b);
    // The -1 test is needed, since -1 would pass the final comparison.
    l.Ok = l.AudioStart >= 0 && FindApe(b, l) && l.AudioStart <= l.AudioEnd;
    return l;
}

struct TSaveCase {
    const char* Ext;
    bool WithID3v1;
    TLayout (*Layout)(const QByteArray&);
};

std::ostream& operator<<(std::ostream& os, const TSaveCase& c)
{
    return os << c.Ext;
}

class TagLibRepeatedSaveTest : public svtest::TagLibFileTest, public ::testing::WithParamInterface<TSaveCase> {};

TEST_P(TagLibRepeatedSaveTest, EachTagStaysSingleAndTheAudioUntouched)
{
    const QString fn = CopyFixture(QString::fromLatin1(GetParam().Ext));
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the file";
    if (GetParam().WithID3v1) {
        QByteArray v1("TAG");
        // 3 + 30 + 94 + 1 = 128 bytes, the fixed ID3v1 size. The closing brace destroys f, which
        // flushes the tag before the file is read again.
        v1 += QByteArray("Old title").leftJustified(30, '\0') + QByteArray(94, '\0') + char(255);
        QFile f(fn);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(v1);
    }
    const QByteArray original = svtest::ReadFileBytes(fn);
    const QByteArray originalAudio =
        GetParam().WithID3v1 ? original.left(original.size() - 128) : original;
    const QByteArray originalSamples = svtest::DecodedSamplesMd5(fn);
    // Without this, two failed decodes would compare as equal empty hashes at the end.
    ASSERT_FALSE(originalSamples.isEmpty());

    // Pictures of different sizes make the leading tag grow and shrink.
    const QByteArray pictures[] = {svtest::FakeJpeg(40001), svtest::FakePng(3000)};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TTagLibTagger t;
        ASSERT_TRUE(t.ReadFromFile(fn));
        t.Title = QStringLiteral("Round %1").arg(round);
        t.Artist = QStringLiteral("A; B");
        ASSERT_TRUE(t.SaveToFile(fn));

        TAPETag ape;
        // Round 2 reads back the APE tag written in round 1, so its edit must replace CueIn 100
        // with 200, not add a second one.
        ASSERT_TRUE(ape.ReadFromFile(fn));
        ape.EditField(QStringLiteral("CueIn"), round * 100);
        ape.EditField(QStringLiteral("SVField1"), QStringLiteral("kept"));
        ASSERT_TRUE(ape.WriteToFile(fn)) << ape.LastError().toStdString();

        t.SetPicture(pictures[round - 1]);
        // Saved after the APE write, so the tag library has to resize its own tag with an APE tag
        // already in place.
        ASSERT_TRUE(t.SaveArtwork(fn));
    }

    const QByteArray bytes = svtest::ReadFileBytes(fn);
    const TLayout l = GetParam().Layout(bytes);
    ASSERT_TRUE(l.Ok);
    EXPECT_EQ(l.HasID3v1, GetParam().WithID3v1);
    EXPECT_EQ(l.ApeEnd + (l.HasID3v1 ? 128 : 0), bytes.size()) << "nothing after the tags";
    EXPECT_EQ(bytes.count("APETAGEX"), 2) << "one APE tag: header and footer";
    // Versions 2.4 and 2.3 are counted together, so an old tag left beside a new one would give 2.
    EXPECT_EQ(bytes.count("ID3\x04\x00") + bytes.count("ID3\x03\x00"), QString(GetParam().Ext) == "mp3" ? 1 : 0);
    if (l.HasID3v1) {
        EXPECT_NE(bytes.mid(l.AudioEnd - 128, 3), QByteArray("TAG")) << "no second ID3v1 before the APE tag";
        // The title starts 3 bytes into the 128-byte tag, hence 125 from the end.
        EXPECT_EQ(bytes.mid(bytes.size() - 125, 7), QByteArray("Round 2"));
    }
    // FLAC metadata may be rewritten, so comparison starts after it; the mp3 fixture is made
    // without a leading tag, so its audio starts at 0.
    const qint64 originalStart = QString(GetParam().Ext) == "flac" ? FlacAudioStart(original) : 0;
    EXPECT_TRUE(bytes.mid(l.AudioStart, l.AudioEnd - l.AudioStart) == originalAudio.mid(originalStart))
        << "the audio part changed";
    EXPECT_EQ(svtest::DecodedSamplesMd5(fn), originalSamples);

    TTagLibTagger r;
    // Set before reading, as the picture is compared below.
    r.NeedPicture = true;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("Round 2"));
    EXPECT_EQ(r.Artist, QStringLiteral("A; B"));
    EXPECT_EQ(r.PictureData(), pictures[1]);
    TAPETag ape;
    ASSERT_TRUE(ape.ReadFromFile(fn));
    EXPECT_TRUE(ape.Exists());
    EXPECT_EQ(ape.SeekField(QStringLiteral("CueIn")), QByteArray("200"));
    EXPECT_EQ(ape.SeekField(QStringLiteral("SVField1")), QByteArray("kept"));
    EXPECT_TRUE(ape.SeekField(QStringLiteral("Title")).isEmpty()) << "the tag library left the APE tag alone";
}

const TSaveCase kSaveCases[] = {
    {"mp3", true, Mp3Layout},
    {"mp3", false, Mp3Layout},
    {"flac", false, FlacLayout},
};

INSTANTIATE_TEST_SUITE_P(TagLibSave, TagLibRepeatedSaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) {
                             // Test names must be unique, and the suffix tells the two mp3 cases
                             // apart: mp3_id3v1 and mp3.
                             return std::string(info.param.Ext) + (info.param.WithID3v1 ? "_id3v1" : "");
                         });

} // namespace
