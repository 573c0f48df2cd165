/*
 * Reads, writes and removes the 128-byte ID3v1 record that ends a file, and converts it to and
 * from a playlist entry. ReadID3v1 feeds ID3v1ToEntry, and EntryToID3v1 builds the record that
 * WriteID3v1 stores. The first three bytes decide throughout: "TAG" marks a record as present when
 * reading and as one to be stored when writing. Genres pass through a fixed table, where a name's
 * position is the number kept in the file.
 */
#include "Common/database/sv_id3v1.h"

#include "Common/sv_basetypes.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

// Spelled as the list was published, the two misspellings included.
const std::array<const char*, kID3v1GenreCount> ID3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // 80
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal",
    "Anime", "JPop", "Synthpop",
};

namespace {

// Matches the size of TID3v1Rec, which the header asserts, so a record can be copied to and from
// the file as raw bytes.
constexpr qint64 kRecSize = 128;

QString FieldText(const char* field, size_t width)
{
    // strnlen stops at the field's width, as a full field has no closing zero and a plain strlen
    // would run on into the next one.
    return AnsiDecode(field, static_cast<qsizetype>(strnlen(field, width))).trimmed();
}

} // namespace

QString ID3v1GenreName(int index)
{
    if (index < 0 || index >= kID3v1GenreCount)
        return QString();
    return QString::fromLatin1(ID3v1Genres[static_cast<size_t>(index)]);
}

unsigned char ID3v1GenreIndex(const QString& genre)
{
    const QString g = genre.trimmed().toLower();
    // The index fits a byte, as the last one is 147. "rock" finds "Rock" at 17; an empty or
    // unknown name matches nothing and gives 255.
    for (int i = 0; i < kID3v1GenreCount; ++i)
        if (QString::fromLatin1(ID3v1Genres[static_cast<size_t>(i)]).toLower() == g)
            return static_cast<unsigned char>(i);
    return kID3v1NoGenre;
}

bool ReadID3v1(const QString& FileName, TID3v1Rec& Rec)
{
    std::memset(&Rec, 0, sizeof Rec);
    QFile f(FileName);
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (size < kRecSize || !f.seek(size - kRecSize))
        return false;
    const QByteArray raw = f.read(kRecSize);
    if (raw.size() != kRecSize) {
        std::memset(&Rec, 0, sizeof Rec);
        return false;
    }
    std::memcpy(&Rec, raw.constData(), sizeof Rec);
    // Rec holds the file's last 128 bytes even when they are not a tag, so its fields mean
    // something only after a true result.
    return std::memcmp(Rec.Header, "TAG", 3) == 0;
}

bool WriteID3v1(const QString& FileName, const TID3v1Rec& Rec)
{
    const QFileInfo fi(FileName);
    if (!fi.exists()) {
        MyMessageBox(QStringLiteral("Error: file %1 not found!").arg(FileName), QStringLiteral("TagEdit"),
                     MB_ICONERROR);
        return false;
    }
    const QFileDevice::Permissions perm = QFile::permissions(FileName);
    if (!(perm & QFileDevice::WriteOwner) && !QFile::setPermissions(FileName, perm | QFileDevice::WriteOwner)) {
        MyMessageBox(QStringLiteral("Access denied: %1").arg(FileName), QStringLiteral("TagEdit"), MB_ICONERROR);
        return false;
    }

    QFile f(FileName);
    // ReadWrite opens without truncating, so the audio data before the tag is kept.
    if (!OpenRegularFile(f, QIODevice::ReadWrite))
        return false;
    const qint64 size = f.size();
    bool hasTag = false;
    if (size >= kRecSize) {
        if (!f.seek(size - kRecSize))
            return false;
        // Files shorter than a record skip this test and count as having no tag. The read moves
        // the position, so the write below has to seek again.
        hasTag = f.read(3) == "TAG";
    }
    const bool newTag = std::memcmp(Rec.Header, "TAG", 3) == 0;
    if (newTag) {
        // In a 1000-byte file an existing tag is overwritten at 872 and the size stays the same.
        // Without one the record goes to 1000 and the file grows to 1128.
        if (!f.seek(hasTag ? size - kRecSize : size))
            return false;
        // The flush pushes out buffered bytes here, so a write error still shows in the result.
        return f.write(reinterpret_cast<const char*>(&Rec), kRecSize) == kRecSize && f.flush();
    }
    if (hasTag)
        return f.resize(size - kRecSize);
    return true;
}

void ID3v1ToEntry(const TID3v1Rec& Rec, TPlaylistEntry& T)
{
    T.Title = FieldText(Rec.Title, sizeof Rec.Title);
    T.Artist = FieldText(Rec.Artist, sizeof Rec.Artist);
    T.Album = FieldText(Rec.Album, sizeof Rec.Album);
    T.Year = FieldText(Rec.Year, sizeof Rec.Year);
    T.Comment = FieldText(Rec.Comment, sizeof Rec.Comment);
    // The other fields are overwritten even by blanks, but an index of 148 or more keeps the
    // entry's own genre.
    if (Rec.Genre < kID3v1GenreCount)
        T.Genre = ID3v1GenreName(Rec.Genre);
}

TID3v1Rec EntryToID3v1(const TPlaylistEntry& T)
{
    TID3v1Rec rec;
    // Clearing first leaves zeros behind shorter texts, where FieldText stops when the record is
    // read back.
    std::memset(&rec, 0, sizeof rec);
    // This mark makes WriteID3v1 store the record; without it the same call would remove the
    // file's tag.
    std::memcpy(rec.Header, "TAG", 3);
    // A 30-character text fills its field without a closing zero.
    StrToAnsiBuffer(T.Title, rec.Title, sizeof rec.Title - 1);
    StrToAnsiBuffer(T.Artist, rec.Artist, sizeof rec.Artist - 1);
    StrToAnsiBuffer(T.Album, rec.Album, sizeof rec.Album - 1);
    StrToAnsiBuffer(T.Year, rec.Year, sizeof rec.Year - 1);
    StrToAnsiBuffer(T.Comment, rec.Comment, sizeof rec.Comment - 1);
    rec.Genre = ID3v1GenreIndex(T.Genre);
    return rec;
}
