/*
 * Tests reading, editing, writing and removing APE tags through TAPETag, and RewriteFileTail, the
 * tail rewrite, by itself. Most tests build a file from pseudo-random audio bytes, a tag and
 * perhaps an ID3v1 record, run one operation, then compare the raw bytes as well as what a fresh
 * TAPETag reads back. Tags come from three sources: the code under test, a hand-made layout in
 * RawTag, and mutagen, so that a mistake shared by reader and writer can still show. The fixture
 * holds the audio bytes that must come through unchanged, and a derived fixture does the same for
 * tags kept in an extended attribute. The failure tests lower a process limit or kill a forked
 * child, so their order of set-up, call and restore matters.
 */
#include "Common/database/sv_apetag.h"

#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_xattr.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The fixed seed gives the same bytes in each run, so a failure that depends on the audio content
// can be repeated.
QByteArray RandomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(gen() & 0xFF);
    return b;
}

// Adds up to the 128 bytes of an ID3v1 record: 3 for the marker, 30 for the title and 95 of
// filler. The filler is not zero, so a lost or shifted byte shows in a comparison.
QByteArray Id3Record()
{
    QByteArray r("TAG");
    r += QByteArray("Line title").leftJustified(30, '\0');
    r += QByteArray(125 - 30, '\x11');
    return r;
}

// Does no bounds check: the caller must know that four bytes exist at pos. The position needs no
// alignment.
quint32 U32At(const QByteArray& b, qsizetype pos)
{
    return qFromLittleEndian<quint32>(b.constData() + pos);
}

// Appends the low byte first, whatever the host's byte order: 2000 becomes D0 07 00 00.
void PutU32(QByteArray& b, quint32 v)
{
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}

// A tag laid out by hand, so the reader is not judged by our own writer.
struct RawItem {
    QByteArray key;
    QByteArray value;
    // Changes only the number in the item's head, not the bytes that follow, so length and data
    // can disagree. The marker is -2 because -1 cast to 32 bits is 0xFFFFFFFF, a length worth
    // testing.
    qint64 declaredLength = -2;  // -2: the value's real length
};

// The overrides change just the numbers in header and footer; the items are laid out in full
// either way. A negative override means the true number, so 0 can be forced as well. Without the
// header, the footer's flags stay as they are.
QByteArray RawTag(const QList<RawItem>& items, qint64 countOverride = -1, qint64 sizeOverride = -1,
                  bool withHeader = true)
{
    QByteArray body;
    for (const RawItem& it : items) {
        PutU32(body, static_cast<quint32>(it.declaredLength == -2 ? it.value.size() : it.declaredLength));
        // Item flags of 0 mark a UTF-8 text value.
        PutU32(body, 0);
        body += it.key;
        body.append('\0');
        body += it.value;
    }
    // The size field counts the items and the footer but not the header. One item "Title" = "x"
    // takes 4 + 4 + 5 + 1 + 1 = 15 bytes, which gives 47, while the whole tag with its header is
    // 79 bytes long.
    const quint32 size = static_cast<quint32>(sizeOverride >= 0 ? sizeOverride : body.size() + 32);
    const quint32 count = static_cast<quint32>(countOverride >= 0 ? countOverride : items.size());
    // Header and footer share this layout of 8 + 4 * 4 + 8 = 32 bytes and differ only in the
    // flags.
    auto block = [&](quint32 flags) {
        QByteArray b("APETAGEX");
        PutU32(b, 2000);
        PutU32(b, size);
        PutU32(b, count);
        PutU32(b, flags);
        b.append(8, '\0');
        return b;
    };
    // Bit 31 says that the tag has a header, and bit 29 that this block is the header itself. So
    // 0xA0000000 goes in front and 0x80000000 at the end.
    return (withHeader ? block(0xA0000000u) : QByteArray()) + body + block(0x80000000u);
}

class ApeTagTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        audio_ = RandomBytes(5000, 7);
    }

    // Checks that file holds audio_, then a tag, then tail, and returns the
    // tag's bytes (header to footer).
    QByteArray TagBetween(const QString& file, const QByteArray& tail)
    {
        const QByteArray all = svtest::ReadFileBytes(file);
        EXPECT_TRUE(all.startsWith(audio_)) << "audio bytes changed";
        EXPECT_TRUE(all.endsWith(tail));
        // Cuts by length alone: a file of 5209 bytes with a 128-byte tail gives 5209 - 5000 - 128
        // = 81 tag bytes. The checks above don't stop the test, so after a failure the result may
        // be no tag at all.
        return all.mid(audio_.size(), all.size() - audio_.size() - tail.size());
    }

    QByteArray audio_;
};

TEST_F(ApeTagTest, WriteReadEditRemoveKeepsAudioAndId3)
{
    const QString fn = Path("track.ape");
    const QByteArray id3 = Id3Record();
    svtest::WriteFileBytes(fn, audio_ + id3);

    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(fn));
    EXPECT_FALSE(tag.Exists());

    // A text part, a zero byte and binary data in one value: code that treats values as
    // zero-terminated strings would cut it after the file name.
    QByteArray cover("front.jpg");
    cover.append('\0');
    cover += RandomBytes(700, 3);
    tag.EditField("Title", QStringLiteral("Grüße aus Köln"));
    tag.EditField("Cover Art (Front)", cover);
    // Numbers are stored as their decimal text, which the raw comparisons further down rely on.
    tag.EditField("CueIn", -1);
    tag.EditField("PlaybackLevel", -3.25);
    tag.EditField("BPM", "128");
    ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();

    // Header, items in order, footer, then the old ID3v1 tag once.
    const QByteArray raw = TagBetween(fn, id3);
    // Header and footer alone take 64 bytes. Stopping here keeps the fixed offsets below inside
    // the array.
    ASSERT_GE(raw.size(), 64);
    EXPECT_EQ(raw.left(8), QByteArray("APETAGEX"));
    EXPECT_EQ(U32At(raw, 8), 2000u);
    EXPECT_EQ(U32At(raw, 12), static_cast<quint32>(raw.size() - 32));
    EXPECT_EQ(U32At(raw, 16), 5u);
    EXPECT_EQ(U32At(raw, 20), 0xA0000000u);
    EXPECT_EQ(raw.mid(24, 8), QByteArray(8, '\0'));
    const QByteArray footer = raw.right(32);
    EXPECT_EQ(footer.left(8), QByteArray("APETAGEX"));
    EXPECT_EQ(U32At(footer, 12), static_cast<quint32>(raw.size() - 32));
    EXPECT_EQ(U32At(footer, 20), 0x80000000u);
    // The first item starts at 32, right behind the header: value length, flags at 36, key at 40.
    // The length counts UTF-8 bytes, not characters; this title has 14 characters but 17 bytes, as
    // ü, ß and ö take two each.
    EXPECT_EQ(U32At(raw, 32), static_cast<quint32>(QStringLiteral("Grüße aus Köln").toUtf8().size()));
    // The explicit length of 6 takes in the zero byte that ends the key.
    EXPECT_EQ(raw.mid(40, 6), QByteArray("Title\0", 6));
    // A writer that put the tag behind the old ID3v1 record and then added the record again would
    // give 2.
    EXPECT_EQ(svtest::ReadFileBytes(fn).count(id3), 1);

    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(fn));
    ASSERT_TRUE(back.Exists());
    ASSERT_EQ(back.Fields().size(), 5);
    EXPECT_EQ(back.Fields()[0].Name, QByteArray("Title"));
    // Keys are found whatever their case, while the stored name keeps the case it was written
    // with.
    EXPECT_EQ(QString::fromUtf8(back.SeekField("title")), QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(back.SeekField("COVER ART (FRONT)"), cover);
    EXPECT_EQ(back.SeekField("CueIn"), QByteArray("-1"));
    EXPECT_EQ(back.SeekField("PlaybackLevel"), QByteArray("-3.25"));
    EXPECT_DOUBLE_EQ(back.SeekFieldD("playbacklevel"), -3.25);
    EXPECT_EQ(back.SeekField("bpm"), QByteArray("128"));
    EXPECT_DOUBLE_EQ(back.SeekFieldD("Missing"), 0.0);
    // A value that is no number reads as 0.0, just like a missing field, so SeekFieldD alone can't
    // tell the two apart.
    EXPECT_DOUBLE_EQ(back.SeekFieldD("Title"), 0.0);

    // Edit: a longer value, a rename by case in place, a removal, an append.
    back.EditField("TITLE", QStringLiteral("A much longer title than before, to move the footer"));
    // An empty value removes the item, here also found by a key in other case than the stored
    // "BPM".
    back.EditField("bpm", "");
    back.EditField("PlayCount", 3);
    // An empty key must be dropped without an error; the list of names below would show it
    // otherwise.
    back.EditField("", "ignored");
    ASSERT_TRUE(back.WriteToFile(fn)) << back.LastError().toStdString();
    TagBetween(fn, id3);

    TAPETag again;
    ASSERT_TRUE(again.ReadFromFile(fn));
    QList<QByteArray> names;
    for (const TField& f : again.Fields())
        names << f.Name;
    // The order is part of the check: the renamed title keeps the first place, BPM leaves no gap,
    // and the new PlayCount goes to the end.
    EXPECT_EQ(names, (QList<QByteArray>{"TITLE", "Cover Art (Front)", "CueIn", "PlaybackLevel", "PlayCount"}));
    EXPECT_EQ(again.SeekField("Title"), QByteArray("A much longer title than before, to move the footer"));
    EXPECT_EQ(again.SeekField("Cover Art (Front)"), cover);

    // Removing gives back exactly the audio and the ID3v1 tag.
    ASSERT_TRUE(again.RemoveTagFromFile(fn));
    EXPECT_EQ(svtest::ReadFileBytes(fn), audio_ + id3);
    // Removing from a file that has no tag any more counts as success and changes nothing.
    ASSERT_TRUE(again.RemoveTagFromFile(fn));
    EXPECT_EQ(svtest::ReadFileBytes(fn), audio_ + id3);
    ASSERT_TRUE(again.ReadFromFile(fn));
    EXPECT_FALSE(again.Exists());
}

TEST_F(ApeTagTest, WithoutId3AndWithAllItemsRemoved)
{
    const QString fn = Path("plain.mpc");
    svtest::WriteFileBytes(fn, audio_);
    TAPETag tag;
    tag.EditField("Artist", "Someone");
    ASSERT_TRUE(tag.WriteToFile(fn));
    TagBetween(fn, QByteArray());

    tag.DeleteField("ARTIST");
    EXPECT_TRUE(tag.Fields().isEmpty());
    ASSERT_TRUE(tag.WriteToFile(fn));
    const QByteArray raw = TagBetween(fn, QByteArray());
    // Deleting the last item doesn't delete the tag: writing then leaves an empty tag, and only
    // RemoveTagFromFile takes it away.
    ASSERT_EQ(raw.size(), 64) << "header and footer with no items";
    EXPECT_EQ(U32At(raw, 16), 0u);
    // With no items the size field covers just the 32 bytes of the footer.
    EXPECT_EQ(U32At(raw, 12), 32u);

    ASSERT_TRUE(tag.ReadFromFile(fn));
    // Exists() tells whether the file has a tag, not whether it holds fields, so callers must not
    // use one for the other.
    EXPECT_TRUE(tag.Exists());
    EXPECT_TRUE(tag.Fields().isEmpty());
    ASSERT_TRUE(tag.RemoveTagFromFile(fn));
    EXPECT_EQ(svtest::ReadFileBytes(fn), audio_);
}

// Pairs each limit with the first value past it. A bad item ends the reading but keeps the items
// in front of it: with First, a bad item and Last the result is 1 field, not 2. A count of 500
// instead makes the whole footer invalid, so nothing is read.
TEST_F(ApeTagTest, ReaderLimits)
{
    const QByteArray key512(512, 'K');
    const QByteArray key513(513, 'K');
    const QByteArray big(20 * 1024 * 1024, 'v');
    const RawItem first{"First", "one"};
    const RawItem last{"Last", "end"};
    const struct {
        const char* what;
        QList<RawItem> items;
        // The count written to header and footer, with -1 for the true one. A count above the real
        // number of items is no error; the reader returns those it finds.
        qint64 count;
        bool exists;
        int read;
    } cases[] = {
        {"key of 512 bytes", {first, {key512, "x"}, last}, -1, true, 3},
        {"key of 513 bytes stops", {first, {key513, "x"}, last}, -1, true, 1},
        {"value of 20 MiB", {first, {"Big", big}, last}, -1, true, 3},
        {"value above 20 MiB stops", {first, {"Big", "x", 20 * 1024 * 1024 + 1}, last}, -1, true, 1},
        {"negative value length stops", {first, {"Neg", "x", 0xFFFFFFFF}, last}, -1, true, 1},
        {"value beyond the footer stops", {first, {"Far", "x", 1000}, last}, -1, true, 1},
        {"499 items", {first}, 499, true, 1},
        {"500 items is no tag", {first}, 500, false, 0},
        {"fewer items than claimed", {first, last}, 5, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString fn = Path("limits.ape");
        // The ID3v1 record at the end makes the reader look for the footer 128 bytes before the
        // end of the file.
        svtest::WriteFileBytes(fn, audio_ + RawTag(c.items, c.count) + Id3Record());
        TAPETag tag;
        EXPECT_TRUE(tag.ReadFromFile(fn));
        EXPECT_EQ(tag.Exists(), c.exists);
        ASSERT_EQ(tag.Fields().size(), c.read);
        if (c.read > 0) {
            EXPECT_EQ(tag.SeekField("first"), QByteArray("one"));
        }
    }
    TAPETag spaced;
    svtest::WriteFileBytes(Path("s.ape"), audio_ + RawTag({{"  Spaced \t", "v"}}));
    ASSERT_TRUE(spaced.ReadFromFile(Path("s.ape")));
    // Spaces and tabs around a key are trimmed when reading. value(0) gives an empty field if the
    // list is empty, so a failure is reported instead of stopping the program.
    EXPECT_EQ(spaced.Fields().value(0).Name, QByteArray("Spaced"));
}

// Footers whose size does not fit the file are no tag, and writing must not
// cut into the audio because of them.
TEST_F(ApeTagTest, BrokenFooterIsNoTagAndWritingKeepsTheFile)
{
    const QList<RawItem> items{{"Title", "x"}};
    // The true size here is 47 and the true count 1. A size of 31 can't even hold the footer that
    // it must include, and 0x7FFFFFF0 would put the tag's start far before the file's.
    const struct {
        const char* what;
        qint64 size;
        qint64 count;
    } cases[] = {
        {"size beyond the file", 0x7FFFFFF0, -1},
        {"size 0", 0, -1},
        {"size below the footer", 31, -1},
        {"count 500", -1, 500},
        {"count 0xFFFFFFFF", -1, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString fn = Path("broken.ape");
        // The items and the bad footer have no header and count as audio from here on, so before
        // is what each later step must preserve.
        const QByteArray before = audio_ + RawTag(items, c.count, c.size, false);
        svtest::WriteFileBytes(fn, before + Id3Record());
        TAPETag tag;
        EXPECT_TRUE(tag.ReadFromFile(fn));
        EXPECT_FALSE(tag.Exists());
        EXPECT_TRUE(tag.Fields().isEmpty());
        EXPECT_TRUE(tag.RemoveTagFromFile(fn));

        // The failed lookup left the object without fields, so the tag written next holds this
        // title alone.
        tag.EditField("Title", "new");
        ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
        const QByteArray after = svtest::ReadFileBytes(fn);
        // The new tag goes between the broken one and the ID3v1 record, which stays last.
        EXPECT_TRUE(after.startsWith(before));
        EXPECT_TRUE(after.endsWith(Id3Record()));
        TAPETag back;
        ASSERT_TRUE(back.ReadFromFile(fn));
        EXPECT_EQ(back.SeekField("title"), QByteArray("new"));
    }

    // Short files and a footer flagged "has header" without one.
    for (const QByteArray& content : {QByteArray(), QByteArray("APETAGEX"), QByteArray(40, 'A')}) {
        // None of these can be a tag: 0 and 8 bytes are shorter than a footer, and 40 bytes have
        // room for one but lack the marker.
        svtest::WriteFileBytes(Path("short.ape"), content);
        TAPETag tag;
        EXPECT_TRUE(tag.ReadFromFile(Path("short.ape")));
        EXPECT_FALSE(tag.Exists());
    }
    // RawTag's footer always claims a header.
    svtest::WriteFileBytes(Path("nohdr.ape"), audio_ + RawTag(items, -1, -1, false));
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(Path("nohdr.ape")));
    EXPECT_EQ(tag.SeekField("Title"), QByteArray("x"));
    // Removal must not trust the header flag: the items and footer take 47 of the 5047 bytes, and
    // cutting 32 more for the claimed header would leave 4968 bytes, with the end of the audio
    // gone.
    ASSERT_TRUE(tag.RemoveTagFromFile(Path("nohdr.ape")));
    EXPECT_EQ(svtest::ReadFileBytes(Path("nohdr.ape")), audio_);
}

// A tag shorter than an ID3v1 record, written after audio whose bytes read
// "TAG" 128 bytes before the new end, reads back and is rewritten in place,
// also when the audio holds what looks like an older tag in front of those
// bytes (found by the fuzzer).
TEST_F(ApeTagTest, AShortTagAfterAudioThatReadsTagIsStillFound)
{
    const QString fn = Path("short.ape");
    // 0 writes an empty tag, 1 a tag with one item, and 2 the same tag with the stale one in the
    // audio before it.
    for (const int items : {0, 1, 2}) {
        SCOPED_TRACE(items);
        TAPETag tag;
        if (items)
            tag.EditField("CueIn", "7");
        // An item costs 9 bytes besides key and value: length, flags and the key's zero byte.
        // "CueIn" = "7" adds 9 + 5 + 1, so the tag has 79 bytes, still fewer than 128.
        const qsizetype tagSize = 64 + (items ? 9 + 5 + 1 : 0);
        QByteArray audio = audio_;
        // Puts the bytes where an ID3v1 record would start once the tag is written. With a tag of
        // 79 bytes, mark is 5000 - 49 = 4951, and the new file of 5079 bytes has its last 128
        // starting at 4951.
        const qsizetype mark = audio.size() - (128 - tagSize);
        audio.replace(mark, 3, "TAG");
        if (items == 2) {
            // This tag ends exactly at mark, where a reader that takes "TAG" for an ID3v1 record
            // looks for a footer. It would find a valid one there and return the stale title.
            const QByteArray stale = RawTag({{"Title", "stale"}, {"Artist", "old"}});
            audio.replace(mark - stale.size(), stale.size(), stale);
        }
        svtest::WriteFileBytes(fn, audio);
        ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
        ASSERT_EQ(svtest::ReadFileBytes(fn).size(), audio.size() + tagSize);
        // The second round reads what the first one rewrote, so a tag missed once would show as
        // growth of the file.
        for (int round = 0; round < 2; ++round) {
            TAPETag back;
            ASSERT_TRUE(back.ReadFromFile(fn));
            EXPECT_TRUE(back.Exists());
            // Cases 1 and 2 both write one field, hence the cap at 1.
            EXPECT_EQ(back.Fields().size(), qMin(items, 1));
            EXPECT_TRUE(back.SeekField("Title").isEmpty());
            ASSERT_TRUE(back.WriteToFile(fn));
            EXPECT_TRUE(svtest::ReadFileBytes(fn).startsWith(audio));
            EXPECT_EQ(svtest::ReadFileBytes(fn).size(), audio.size() + tagSize) << "a second tag was appended";
        }
    }
}

TEST_F(ApeTagTest, WriterRefusalsAndSpecialCases)
{
    // A missing plain file fails both ways and is not created.
    TAPETag tag;
    tag.EditField("Title", "x");
    EXPECT_FALSE(tag.ReadFromFile(Path("missing.mp3")));
    EXPECT_FALSE(tag.WriteToFile(Path("missing.mp3")));
    EXPECT_FALSE(tag.LastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("missing.mp3")));

    // Too large: refused before anything is touched.
    const QString fn = Path("big.ape");
    svtest::WriteFileBytes(fn, audio_);
    TAPETag big;
    // One byte too many: the footer's 32, the item's 9, the key's 1 and this value add up to
    // kMaxTagSize + 1.
    big.EditField("A", QByteArray(TAPETag::kMaxTagSize - 32 - 9 - 1 + 1, 'z'));
    EXPECT_FALSE(big.WriteToFile(fn));
    EXPECT_EQ(big.LastError(), QStringLiteral("APE tag size too large."));
    EXPECT_EQ(svtest::ReadFileBytes(fn), audio_);
    // A missing sidecar is normally created by writing, so the size must be checked before the
    // file is opened for creation.
    EXPECT_FALSE(big.WriteToFile(Path("big.mp3.svdata")));
    EXPECT_FALSE(QFileInfo::exists(Path("big.mp3.svdata")));
    ASSERT_TRUE(tag.WriteToFile(fn));
    // The same object failed on the missing file above; a successful write must clear that error.
    EXPECT_TRUE(tag.LastError().isEmpty());

    // A read-only file is written and is read-only again afterwards.
    const QString ro = Path("ro.ape");
    svtest::WriteFileBytes(ro, audio_);
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(ro, readOnly));
    ASSERT_TRUE(tag.WriteToFile(ro)) << tag.LastError().toStdString();
    // On Unix, Qt also reports the rights of the current user in the User flags, which
    // setPermissions was not given here. They are masked out before comparing.
    EXPECT_EQ(QFile::permissions(ro) & ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), readOnly);
    TagBetween(ro, QByteArray());

    // WMA: a tag never directly follows a zero byte; rewriting adds no more.
    const struct {
        const char* name;
        char lastByte;
        // True where a byte 0x1E must stand between audio and tag: the file name ends in .wma in
        // any case and the audio ends in zero. The last two rows each lack one of these
        // conditions.
        bool marker;
    } wma[] = {{"a.wma", '\0', true}, {"b.WMA", '\0', true}, {"c.wma", '\1', false}, {"d.mp3", '\0', false}};
    for (const auto& c : wma) {
        SCOPED_TRACE(c.name);
        const QByteArray audio = audio_ + QByteArray(1, c.lastByte);
        svtest::WriteFileBytes(Path(c.name), audio);
        ASSERT_TRUE(tag.WriteToFile(Path(c.name)));
        // The second write has to find the tag behind the separator and replace it, or another
        // separator or tag would appear.
        ASSERT_TRUE(tag.WriteToFile(Path(c.name)));
        const QByteArray all = svtest::ReadFileBytes(Path(c.name));
        const QByteArray expectedStart = c.marker ? audio + "\x1E" : audio;
        EXPECT_EQ(all.left(expectedStart.size()), expectedStart);
        EXPECT_EQ(all.mid(expectedStart.size(), 8), QByteArray("APETAGEX"));
    }
}

// A write that the system refuses half-way (here: the file-size limit, as a
// full disk would) reports failure and leaves the file as it was.
TEST_F(ApeTagTest, FailedWriteKeepsTheOldTag)
{
    const QString fn = Path("full.ape");
    const QByteArray id3 = Id3Record();
    svtest::WriteFileBytes(fn, audio_ + id3);
    TAPETag tag;
    tag.EditField("Title", "old");
    ASSERT_TRUE(tag.WriteToFile(fn));
    const QByteArray before = svtest::ReadFileBytes(fn);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The old file has 5209 bytes, so the limit is 5309, while the file with the new title would
    // need 9206. The write can thus start past the old end before it is refused.
    limited.rlim_cur = static_cast<rlim_t>(before.size() + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    tag.EditField("Title", QByteArray(4000, 'n'));
    // The result and the error are only stored here and checked after the limit is lifted, since
    // the limit holds for the whole process, including a test log written to a file.
    const bool ok = tag.WriteToFile(fn);
    const QString error = tag.LastError();

    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so there is no moment in which a write over the limit could kill
    // the test program.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    // What failed and the system's reason, not "Unknown error".
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    EXPECT_EQ(svtest::ReadFileBytes(fn), before);
    // The rewrite keeps a record file beside the audio while it runs; after a reported failure it
    // must be gone too.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(TailRewriteRecordPath(fn.toStdString()))));
}

// Stops the process, as a kill -9 or a power cut would, at the nth system
// call that writes (before or after making it).
class TKillAtCall final : public TFileSyscalls {
public:
    // nth counts from 1. With after set, the chosen call takes effect before the process dies;
    // otherwise it is never made.
    TKillAtCall(int nth, bool after) : FNth(nth), FAfter(after) {}
    ssize_t Write(int fd, const void* buf, size_t n) override { return Around([&] { return TFileSyscalls::Write(fd, buf, n); }); }
    ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos) override
    {
        return Around([&] { return TFileSyscalls::PWrite(fd, buf, n, pos); });
    }
    int Fsync(int fd) override { return Around([&] { return TFileSyscalls::Fsync(fd); }); }
    int Ftruncate(int fd, off_t length) override { return Around([&] { return TFileSyscalls::Ftruncate(fd, length); }); }
    int Rename(const char* from, const char* to) override { return Around([&] { return TFileSyscalls::Rename(from, to); }); }

private:
    // Each override sends its real call through here, so one counter runs over all five kinds of
    // call and nth means the nth of them together.
    template <class F>
    auto Around(F call) -> decltype(call())
    {
        const bool hit = ++FSeen == FNth;
        // SIGKILL can't be caught, so no destructor or clean-up code of the rewrite runs. What
        // earlier calls wrote stays with the kernel and is what the parent process then reads.
        if (hit && !FAfter)
            ::raise(SIGKILL);
        auto r = call();
        if (hit)
            ::raise(SIGKILL);
        return r;
    }
    int FNth;
    bool FAfter;
    int FSeen = 0;
};

// A save killed at any moment of its tag rewrite: the next reader finds the
// old tag or the new one, complete, never a file without a tag (which cost
// the cue points and the play count).
TEST_F(ApeTagTest, ARewriteKilledAtAnyMomentLeavesTheOldOrTheNewTag)
{
    const QString fn = Path("song.mp3");
    const QByteArray id3 = Id3Record();
    const qint64 audioEnd = audio_.size();
    // Starts from a file without an APE tag on each call and returns its complete bytes, so the
    // results can serve as the only two allowed states of the file.
    auto tagged = [&](const QByteArray& title, const QByteArray& cue) {
        svtest::WriteFileBytes(fn, audio_ + id3);
        TAPETag t;
        t.EditField("Title", title);
        t.EditField("CueIn", cue);
        EXPECT_TRUE(t.WriteToFile(fn));
        return svtest::ReadFileBytes(fn);
    };
    // A longer and a shorter new tag: the file grows and shrinks.
    for (const QByteArray& newTitle : {QByteArray(3000, 'n'), QByteArray("n")}) {
        SCOPED_TRACE(newTitle.size());
        const QByteArray after = tagged(newTitle, "2500");
        const QByteArray before = tagged("old title of some length", "1500");
        // What replaces the file from byte 5000 on: the new tag and the ID3v1 record behind it.
        // The old tail has 248 bytes and the new ones 3224 and 225, so one case grows the file and
        // the other must cut it.
        const std::string newTail = after.mid(audioEnd).toStdString();
        const std::string path = fn.toStdString();
        bool sawOld = false, sawNew = false, ranThrough = false;
        // Moves the kill one call further each time until the child finishes unharmed, which means
        // nth is past its last call. The bound of 40 only keeps a faulty run from going on
        // forever.
        for (int nth = 1; nth < 40 && !ranThrough; ++nth) {
            for (bool killAfter : {false, true}) {
                // Each child needs the old file again, as the one before may have left the new
                // tag.
                svtest::WriteFileBytes(fn, before);
                const pid_t pid = ::fork();
                ASSERT_GE(pid, 0);
                // The child runs just the rewrite and leaves by _exit, so it doesn't run the exit
                // handlers or flush the output buffers it inherited from the test program.
                if (pid == 0) {
                    TKillAtCall sys(nth, killAfter);
                    const int fd = ::open(path.c_str(), O_RDWR);
                    std::string err;
                    ::_exit(RewriteFileTail(fd, path, audioEnd, newTail, &err, sys) ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                if (!killed) {
                    // A child that was not killed must have succeeded; any other ending would let
                    // the loop stop early and pass without testing the later calls.
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    ranThrough = true;
                }
                SCOPED_TRACE(std::to_string(nth) + (killAfter ? " after" : " before"));
                TAPETag t;
                ASSERT_TRUE(t.ReadFromFile(fn));
                ASSERT_TRUE(t.Exists());
                // Taken after the tag was read, so it shows the file as the reader leaves it. By
                // then an interrupted rewrite must be settled and its record file gone.
                const QByteArray now = svtest::ReadFileBytes(fn);
                EXPECT_TRUE(now == before || now == after) << "a mixed file of " << now.size() << " bytes";
                (t.SeekField("Title") == newTitle ? sawNew : sawOld) = true;
                // Title and cue point must come from the same tag: 2500 belongs to the new title
                // and 1500 to the old one.
                EXPECT_EQ(t.SeekField("CueIn"), t.SeekField("Title") == newTitle ? "2500" : "1500");
                EXPECT_FALSE(QFile::exists(QString::fromStdString(TailRewriteRecordPath(path))));
            }
        }
        EXPECT_TRUE(ranThrough);
        // Seeing both outcomes proves that the kills fell on both sides of the moment from which
        // the new tag counts.
        EXPECT_TRUE(sawOld);
        EXPECT_TRUE(sawNew);
    }
}

TEST_F(ApeTagTest, SidecarIsCreatedWhenWritten)
{
    for (const char* name : {"a.mp3.svdata", "b.mp3.SVDATA"}) {
        SCOPED_TRACE(name);
        const QString fn = Path(name);
        TAPETag tag;
        EXPECT_TRUE(tag.ReadFromFile(fn)) << "a missing sidecar reads as an empty tag";
        EXPECT_FALSE(tag.Exists());
        // Neither reading nor removing may create the sidecar; only a write does.
        EXPECT_TRUE(tag.RemoveTagFromFile(fn));
        EXPECT_FALSE(QFileInfo::exists(fn));
        tag.EditField("BASEFN", "a.mp3");
        ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
        const QByteArray raw = svtest::ReadFileBytes(fn);
        EXPECT_TRUE(raw.startsWith("APETAGEX"));
        // The file is nothing but the tag: 64 for header and footer, 6 for the key, 5 for the
        // value and 9 for the item's fixed part, 84 in all.
        EXPECT_EQ(raw.size(), 64 + 6 + 5 + 9);
        TAPETag back;
        ASSERT_TRUE(back.ReadFromFile(fn));
        EXPECT_EQ(back.SeekField("basefn"), QByteArray("a.mp3"));
    }
    TAPETag tag;
    tag.EditField("X", "1");
    EXPECT_FALSE(tag.WriteToFile(Path("no/such/dir/a.mp3.svdata")));
    EXPECT_FALSE(tag.LastError().isEmpty());
}

class ApeStreamTest : public ApeTagTest {
protected:
    void SetUp() override
    {
        ApeTagTest::SetUp();
        wav_ = Path("a.wav");
        svtest::WriteFileBytes(wav_, audio_);
        const QByteArray p = QFile::encodeName(wav_);
        // Tries a one-byte attribute because some file systems refuse user attributes. Skipping in
        // SetUp also keeps the test body from running.
        if (::setxattr(p.constData(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "no user.* extended attributes here";
        ::removexattr(p.constData(), "user.probe");
    }

    QString wav_;
};

TEST_F(ApeStreamTest, RoundTripInTheAttributeLeavesTheAudioFileAlone)
{
    const QString stream = wav_ + APEStreamSuffix;
    TAPETag tag;
    EXPECT_TRUE(tag.ReadFromFile(stream));
    EXPECT_FALSE(tag.Exists());
    // A missing audio file reads as an empty tag here, unlike a plain path, where reading fails.
    EXPECT_TRUE(tag.ReadFromFile(Path("missing.wav") + APEStreamSuffix));

    tag.EditField("CueIn", 1500);
    tag.EditField("SVField1", QStringLiteral("café"));
    ASSERT_TRUE(tag.WriteToFile(stream)) << tag.LastError().toStdString();
    EXPECT_EQ(svtest::ReadFileBytes(wav_), audio_);

    // Reads the raw value without TAPETag, so the stored form is checked apart from the tag
    // reader.
    const std::unique_ptr<TByteStore> store = OpenByteStore(stream);
    const std::optional<QByteArray> value = store->ReadAll();
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->startsWith("APETAGEX"));
    // With no buffer and size 0, getxattr returns just the value's length, or -1 if there is no
    // attribute of this name.
    EXPECT_EQ(::getxattr(QFile::encodeName(wav_).constData(), "user.sonveroinfo", nullptr, 0), value->size())
        << "wrong attribute name";

    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(stream));
    EXPECT_EQ(back.SeekField("cuein"), QByteArray("1500"));
    EXPECT_EQ(QString::fromUtf8(back.SeekField("SVField1")), QStringLiteral("café"));

    // Too large for an attribute: a clear error, old tag and file untouched.
    TAPETag big = back;
    // 102400 bytes are over the 65536 that Linux allows for one attribute value.
    big.EditField("LastPlayedHistory", QByteArray(100 * 1024, 'h'));
    EXPECT_FALSE(big.WriteToFile(stream));
    EXPECT_EQ(big.LastError(), XattrTooLargeText());
    EXPECT_EQ(store->ReadAll(), value);
    EXPECT_EQ(svtest::ReadFileBytes(wav_), audio_);

    // The stream of a missing file is not created.
    EXPECT_FALSE(back.WriteToFile(Path("missing.wav") + APEStreamSuffix));
    EXPECT_FALSE(back.LastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("missing.wav")));

    ASSERT_TRUE(back.RemoveTagFromFile(stream));
    // Removing the tag deletes the attribute itself instead of leaving an empty one.
    EXPECT_FALSE(store->Exists());
    EXPECT_EQ(svtest::ReadFileBytes(wav_), audio_);
}

// An independent reader and writer: mutagen writes a tag with a binary item,
// we edit and rewrite it, and mutagen reads our result.
TEST_F(ApeTagTest, MutagenReadsWhatWeWrite)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    // Importing the module is the real test, as python3 may be there without mutagen.
    if (!QFileInfo(python).isExecutable() || QProcess::execute(python, {"-c", "import mutagen.apev2"}) != 0)
        GTEST_SKIP() << "python3 with mutagen is not installed";

    const QString script = Path("ape.py");
    svtest::WriteFileBytes(script, R"PY(
import json, sys
from mutagen.apev2 import APEv2, APEValue, BINARY
mode, path, out = sys.argv[1:4]
if mode == "write":
    t = APEv2()
    t["Title"] = "Ünïcode title"
    t["Cover Art (Front)"] = APEValue(b"front.jpg\x00" + bytes(range(256)), BINARY)
    t["Rating"] = "2"
    t.save(path)
else:
    t = APEv2(path)
    res = {k: [v.kind, bytes(v).hex()] for k, v in t.items()}
    with open(out, "w") as f:
        json.dump(res, f)
)PY");
    const QString fn = Path("x.ape");
    svtest::WriteFileBytes(fn, audio_);
    // The script unpacks three arguments in both modes, so an empty one stands in for the output
    // path that writing doesn't use.
    ASSERT_EQ(QProcess::execute(python, {script, "write", fn, ""}), 0);
    const QByteArray id3 = Id3Record();
    {
        // The block closes the file at its end, which flushes the buffered record before the tag
        // is read.
        QFile f(fn);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(id3);
    }

    // Built exactly as in the script: the name, a zero byte and the byte values 0 to 255.
    QByteArray cover("front.jpg");
    cover.append('\0');
    for (int i = 0; i < 256; ++i)
        cover.append(static_cast<char>(i));
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(fn));
    ASSERT_TRUE(tag.Exists());
    EXPECT_EQ(QString::fromUtf8(tag.SeekField("title")), QStringLiteral("Ünïcode title"));
    EXPECT_EQ(tag.SeekField("Cover Art (Front)"), cover);
    tag.EditField("Rating", 5);
    tag.EditField("SVField2", QStringLiteral("Zoë"));
    tag.EditField("PlaybackLevel", 1.5);
    ASSERT_TRUE(tag.WriteToFile(fn)) << tag.LastError().toStdString();
    TagBetween(fn, id3);

    const QString out = Path("out.json");
    ASSERT_EQ(QProcess::execute(python, {script, "read", fn, out}), 0);
    const QJsonObject items = QJsonDocument::fromJson(svtest::ReadFileBytes(out)).object();
    auto hex = [](const QByteArray& b) { return QString::fromLatin1(b.toHex()); };
    // Three items from mutagen, one of them edited, and two added by us.
    EXPECT_EQ(items.size(), 5);
    const struct {
        // The cover is never edited here, so its kind 1 shows that a rewrite keeps the binary flag
        // of items it only passes on.
        const char* key;
        int kind;  // 0 text, 1 binary
        QByteArray value;
    } expected[] = {
        {"Title", 0, QStringLiteral("Ünïcode title").toUtf8()},
        {"Cover Art (Front)", 1, cover},
        {"Rating", 0, "5"},
        {"SVField2", 0, QStringLiteral("Zoë").toUtf8()},
        {"PlaybackLevel", 0, "1.5"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const QJsonArray item = items.value(QLatin1String(e.key)).toArray();
        ASSERT_EQ(item.size(), 2);
        EXPECT_EQ(item[0].toInt(), e.kind);
        EXPECT_EQ(item[1].toString(), hex(e.value));
    }
}

} // namespace
