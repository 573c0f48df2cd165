/*
 * Tests the path from a playlist entry to an ID3v1 record, into a file and back, and the genre
 * table used on the way. EntryToID3v1 and ID3v1ToEntry convert between entry and record;
 * WriteID3v1 and ReadID3v1 move the 128 bytes to and from the end of the file. The file tests also
 * compare sizes and audio bytes, since a record must be replaced in place and never eat into the
 * audio.
 */
#include "Common/database/sv_id3v1.h"

#include "Common/sv_basetypes.h"

#include "tests/support/sv_testenv.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Takes the full width, because a filled ID3v1 field has no zero at its end and reading it as a C
// string would run into the next field.
QByteArray Field(const char* data, size_t width)
{
    return QByteArray(data, static_cast<qsizetype>(width));
}

class Id3v1Test : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Neighbouring bytes differ by 37 modulo 256, so the pattern can't contain "TAG" and be
        // mistaken for a record.
        for (int i = 0; i < 300; ++i)
            audio_.append(static_cast<char>((i * 37 + 11) & 0xFF));
        fn_ = Path("line.in");
        svtest::WriteFileBytes(fn_, audio_);
    }

    QByteArray audio_;
    QString fn_;
};

TEST_F(Id3v1Test, EntryRecordFileRoundTrip)
{
    TPlaylistEntry e;
    e.Title = QString(30, QLatin1Char('T'));                 // fills the field, no zero
    e.Artist = QStringLiteral("€uro Straße");                // Windows-1252 bytes
    e.Album = QStringLiteral("Ωmega");                       // not in the code page
    e.Year = QStringLiteral("20245");
    e.Comment = QStringLiteral("A comment that is longer than thirty characters");
    e.Genre = QStringLiteral(" jAzZ ");
    const TID3v1Rec rec = EntryToID3v1(e);

    EXPECT_EQ(Field(rec.Header, 3), QByteArray("TAG"));
    EXPECT_EQ(Field(rec.Title, 30), QByteArray(30, 'T'));
    // Windows-1252 holds the euro sign in the one byte 0x80. The literal is split after \xDF
    // because the following e would otherwise count as another hex digit.
    EXPECT_EQ(Field(rec.Artist, 30), QByteArray("\x80uro Stra\xDF" "e").leftJustified(30, '\0'));
    // A character missing from the code page becomes a question mark, so this loss is permanent
    // and shows again after reading.
    EXPECT_EQ(Field(rec.Album, 30), QByteArray("?mega").leftJustified(30, '\0'));
    EXPECT_EQ(Field(rec.Year, 4), QByteArray("2024"));
    // Cut at 30 bytes, the text ends in a space, which is why the entry read back below has 29
    // characters.
    EXPECT_EQ(Field(rec.Comment, 30), QByteArray("A comment that is longer than "));
    // The genre is matched without regard to case or outer spaces, so " jAzZ " gives index 8.
    EXPECT_EQ(rec.Genre, 8);

    ASSERT_TRUE(WriteID3v1(fn_, rec));
    const QByteArray written = svtest::ReadFileBytes(fn_);
    ASSERT_EQ(written.size(), audio_.size() + 128);
    EXPECT_TRUE(written.startsWith(audio_));
    EXPECT_EQ(written.mid(audio_.size() + 3, 30), QByteArray(30, 'T'));
    // The genre is the last byte of the record and so of the file.
    EXPECT_EQ(written.at(written.size() - 1), '\x08');

    TID3v1Rec back;
    ASSERT_TRUE(ReadID3v1(fn_, back));
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    TPlaylistEntry t;
    ID3v1ToEntry(back, t);
    EXPECT_EQ(t.Title, QString(30, QLatin1Char('T')));
    EXPECT_EQ(t.Artist, QStringLiteral("€uro Straße"));
    EXPECT_EQ(t.Album, QStringLiteral("?mega"));
    EXPECT_EQ(t.Year, QStringLiteral("2024"));
    EXPECT_EQ(t.Comment, QStringLiteral("A comment that is longer than"));  // trimmed
    EXPECT_EQ(t.Genre, QStringLiteral("Jazz"));

    // A second record replaces the first in place.
    e.Title = QStringLiteral("  Short  ");
    e.Genre = QStringLiteral("Polka-Techno");
    ASSERT_TRUE(WriteID3v1(fn_, EntryToID3v1(e)));
    ASSERT_EQ(svtest::ReadFileBytes(fn_).size(), audio_.size() + 128);
    ASSERT_TRUE(ReadID3v1(fn_, back));
    // A name that is not in the table is stored as the no-genre value, and converting back must
    // then leave the entry's own genre alone.
    EXPECT_EQ(back.Genre, kID3v1NoGenre);
    t.Genre = QStringLiteral("kept");
    ID3v1ToEntry(back, t);
    EXPECT_EQ(t.Title, QStringLiteral("Short"));
    EXPECT_EQ(t.Genre, QStringLiteral("kept"));

    // An all-zero record removes the tag; on a file without one it is a no-op.
    TID3v1Rec zero;
    // The "TAG" marker is zero as well, which makes this a request to remove rather than an empty
    // record to store.
    std::memset(&zero, 0, sizeof zero);
    ASSERT_TRUE(WriteID3v1(fn_, zero));
    EXPECT_EQ(svtest::ReadFileBytes(fn_), audio_);
    ASSERT_TRUE(WriteID3v1(fn_, zero));
    EXPECT_EQ(svtest::ReadFileBytes(fn_), audio_);
    EXPECT_FALSE(ReadID3v1(fn_, back));
}

TEST_F(Id3v1Test, ShortAndMissingFiles)
{
    const QString small = Path("line2.in");
    // Starts with the marker but has only 8 bytes, too few for a record, so the next write appends
    // to it and gives 136.
    svtest::WriteFileBytes(small, QByteArray("TAG tiny"));
    TID3v1Rec rec;
    EXPECT_FALSE(ReadID3v1(small, rec));
    // rec was never initialised, so the zeros prove that a failed read clears it instead of
    // leaving random memory to the caller.
    for (unsigned char c : QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec))
        ASSERT_EQ(c, 0);

    TPlaylistEntry e;
    e.Title = QStringLiteral("Live");
    ASSERT_TRUE(WriteID3v1(small, EntryToID3v1(e)));
    EXPECT_EQ(svtest::ReadFileBytes(small).size(), 8 + 128);
    ASSERT_TRUE(ReadID3v1(small, rec));
    EXPECT_EQ(Field(rec.Title, 5), QByteArray("Live\0", 5));

    // A missing file is neither read nor created.
    const QString missing = Path("line3.in");
    EXPECT_FALSE(ReadID3v1(missing, rec));
    EXPECT_FALSE(WriteID3v1(missing, EntryToID3v1(e)));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A record in an empty file: a genre of 200 leaves the entry's genre.
    svtest::WriteFileBytes(missing, QByteArray());
    TID3v1Rec odd = EntryToID3v1(e);
    // The highest index in the table is 147; a number above it must not change the genre.
    odd.Genre = 200;
    ASSERT_TRUE(WriteID3v1(missing, odd));
    ASSERT_TRUE(ReadID3v1(missing, rec));
    TPlaylistEntry t;
    t.Genre = QStringLiteral("Own");
    ID3v1ToEntry(rec, t);
    EXPECT_EQ(t.Genre, QStringLiteral("Own"));
    EXPECT_EQ(t.Title, QStringLiteral("Live"));
}

TEST(Id3v1Genres, TableByIndexAndName)
{
    // Valid indexes run from 0 to 147, so 148 is the first that must give an empty name, as -1
    // must.
    ASSERT_EQ(ID3v1Genres.size(), 148u);
    const struct {
        int index;
        const char* name;
    } names[] = {
        {0, "Blues"},          {8, "Jazz"},         {12, "Other"},        {40, "AlternRock"},
        {67, "Psychadelic"},   {79, "Hard Rock"},   {80, "Folk"},         {92, "Progessive Rock"},
        {93, "Psychedelic Rock"}, {123, "A capella"}, {127, "Drum & Bass"}, {144, "Trash Metal"},
        {147, "Synthpop"},     {148, ""},           {200, ""},            {255, ""},
        {-1, ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(ID3v1GenreName(n.index), QString::fromLatin1(n.name)) << n.index;

    // Lookup needs the whole name in the table's own spelling: "trash metal" is found, while
    // "Thrash Metal" and "Jazzy" give 255.
    const struct {
        const char* text;
        int index;
    } lookups[] = {
        {"jazz", 8}, {"JAZZ", 8}, {"  Jazz\t", 8}, {"rock & roll", 78}, {"trash metal", 144},
        {"Thrash Metal", 255}, {"", 255}, {"Jazzy", 255},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(ID3v1GenreIndex(QString::fromLatin1(l.text)), l.index) << l.text;

    // Every name is found at its own index (no duplicates hide a later one).
    for (int i = 0; i < kID3v1GenreCount; ++i)
        EXPECT_EQ(ID3v1GenreIndex(ID3v1GenreName(i)), i) << i;
}

} // namespace
