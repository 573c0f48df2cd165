// The tag library through its binding, on real files of every format we
// generate: tags, pictures, audio properties, the code page, permissions,
// and an independent reader (mutagen) for what we write.

#include "Common/database/sv_taglibbinding.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// One row describes what a format is expected to do. Each parameterised test below runs once per
// row and looks here where formats differ.
struct TFormatCase {
    const char* Ext;
    // Compared with the rate the library reports. Opus has 48000 because it decodes at that rate
    // whatever the source had.
    int SampleRate;
    // Several artists are kept as a list (else as one text joined by "; ").
    bool MultiArtist;
    // The format has a place for the publisher, lyrics and BPM.
    bool Extended;
};

// gtest finds this operator when it prints a parameter, so messages show the extension instead of
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const TFormatCase& c)
{
    return os << c.Ext;
}

// Only wma keeps several artists as one text. A new row here adds a run of each parameterised test
// and needs an extension that CopyFixture can make.
const TFormatCase kFormats[] = {
    {"mp3", 44100, true, true},  {"flac", 44100, true, true}, {"ogg", 44100, true, true},
    {"opus", 48000, true, true}, {"wav", 44100, true, true},  {"m4a", 44100, true, true},
    {"wma", 44100, false, true},  {"aiff", 44100, true, true}, {"tta", 44100, true, true},
    {"wv", 44100, true, true},
};

// No two fields share a value, so a text written to the wrong place shows up in the comparisons.
// Artist, album and title go beyond ASCII, and the artist holds two names. Lyrics and BPM are left
// out on purpose: SaveLeavesLyricsAndBpmAlone relies on them being empty here.
void FillTags(TTagger& t)
{
    t.Artist = QStringLiteral("Ärtist One; Artist Two");
    t.Album = QStringLiteral("Album \u2713");
    t.Title = QStringLiteral("T\u00EDtle \u2013 \u65E5\u672C\u8A9E");
    t.Genre = QStringLiteral("Jazz");
    t.Comment = QStringLiteral("A comment");
    t.Year = QStringLiteral("1999");
    t.TrackNumber = QStringLiteral("7");
    t.Publisher = QStringLiteral("Label Inc");
    t.AlbumArtist = QStringLiteral("Various Artists");
    t.Composer = QStringLiteral("Comp Oser");
    t.Copyright = QStringLiteral("(c) 2001 Someone");
}

class TagLibFormatTest : public svtest::TagLibFileTest, public ::testing::WithParamInterface<TFormatCase> {
protected:
    // Gives a fresh copy for each call, so tests may change it freely. The result is empty if the
    // file could not be made, hence REQUIRE_FIXTURE after it.
    QString File()
    {
        const QString f = CopyFixture(QString::fromLatin1(GetParam().Ext));
        return f;
    }
};

// GTEST_SKIP returns from the function it stands in, so this is a macro and belongs directly in a
// test body; in a helper it would only leave the helper. The do/while makes it one statement that
// takes a semicolon.
#define REQUIRE_FIXTURE(path)                                                 \
    do {                                                                      \
        if ((path).isEmpty())                                                 \
            GTEST_SKIP() << "ffmpeg could not make a " << GetParam().Ext << " file"; \
    } while (0)

TEST_P(TagLibFormatTest, TagsRoundTrip)
{
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    // Saved without reading first, as the file needs no earlier tag of ours.
    TTagLibTagger w;
    FillTags(w);
    ASSERT_TRUE(w.SaveToFile(fn));

    // Reading goes into a new tagger, so a value left in memory by the writer cannot stand in for
    // one that never reached the file.
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_TRUE(r.Exists());
    // Formats that keep a list must give it back joined by "; ", the same text that was written.
    EXPECT_EQ(r.Artist, w.Artist);
    EXPECT_EQ(r.Album, w.Album);
    EXPECT_EQ(r.Title, w.Title);
    EXPECT_EQ(r.Genre, w.Genre);
    EXPECT_EQ(r.Comment, w.Comment);
    EXPECT_EQ(r.Year, w.Year);
    EXPECT_EQ(r.TrackNumber, w.TrackNumber);
    EXPECT_EQ(r.AlbumArtist, w.AlbumArtist);
    EXPECT_EQ(r.Composer, w.Composer);
    EXPECT_EQ(r.Copyright, w.Copyright);
    if (GetParam().Extended) {
        EXPECT_EQ(r.Publisher, w.Publisher);
    }

    // Empty texts and a zero year remove the items; the rest stays.
    TTagLibTagger c;
    // Read before clearing, since a save writes all of the tagger's text fields: those not cleared
    // need their present values to stay in the file.
    ASSERT_TRUE(c.ReadFromFile(fn));
    c.Album.clear();
    c.Year.clear();
    c.Comment.clear();
    ASSERT_TRUE(c.SaveToFile(fn));
    TTagLibTagger r2;
    ASSERT_TRUE(r2.ReadFromFile(fn));
    // QString() equals any empty string, so this holds whether the reader returns a null or an
    // empty text.
    EXPECT_EQ(r2.Album, QString());
    EXPECT_EQ(r2.Year, QString());
    EXPECT_EQ(r2.Comment, QString());
    EXPECT_EQ(r2.Title, w.Title);
    EXPECT_EQ(r2.TrackNumber, w.TrackNumber);
}

TEST_P(TagLibFormatTest, SaveLeavesLyricsAndBpmAlone)
{
    if (!GetParam().Extended)
        GTEST_SKIP() << "no lyrics or BPM in this format";
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    // Written through the record directly: the tagger never writes them.
    SvBStr lyrics = StringToBStr(QStringLiteral("Line one\nLine two"));
    SvBStr bpm = StringToBStr(QStringLiteral("120"));
    SvBStr title = StringToBStr(QStringLiteral("First"));
    SvBStr name = StringToBStr(fn);
    // The other pointers stay null, so this write sets just the three texts.
    TTaggerData d{};
    d.lyrics = &lyrics;
    d.bpm = &bpm;
    d.title = &title;
    ASSERT_EQ(TagLoader().WriteTag(name, &d), 0);
    // The record only points at these strings, so they are freed after WriteTag has returned.
    for (SvBStr s : {lyrics, bpm, title, name})
        SvFreeString(s);

    // This tagger has not read the file, so its own lyrics and BPM are empty. If a save wrote them
    // like the other fields, it would wipe the ones stored above.
    TTagLibTagger w;
    FillTags(w);
    ASSERT_TRUE(w.SaveToFile(fn));
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, w.Title);
    EXPECT_EQ(r.Lyrics, QStringLiteral("Line one\nLine two"));
    EXPECT_EQ(r.BPM, QStringLiteral("120"));
}

TEST_P(TagLibFormatTest, PictureWrittenReplacedAndRemoved)
{
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    TTagLibTagger w;
    FillTags(w);
    ASSERT_TRUE(w.SaveToFile(fn));

    const QByteArray jpeg = svtest::FakeJpeg();
    // This tagger has no texts set. SaveArtwork must write the picture alone, or the empty title
    // would replace the one saved before.
    TTagLibTagger a;
    a.SetPicture(jpeg);
    ASSERT_TRUE(a.SaveArtwork(fn));

    TTagLibTagger r;
    // Stays set for the later reads with the same tagger, so the empty result after the removal
    // means there is no picture, not that none was requested.
    r.NeedPicture = true;
    ASSERT_TRUE(r.ReadFromFile(fn));
    ASSERT_NE(r.Picture(), nullptr);
    // The picture is handed out as a device. It must stand at the start, or whoever reads on from
    // there would get only part of the data.
    EXPECT_EQ(r.Picture()->pos(), 0);
    EXPECT_EQ(svtest::Md5Hex(r.PictureData()), svtest::Md5Hex(jpeg));
    EXPECT_EQ(r.Title, w.Title) << "writing the picture kept the tags";

    // A second picture replaces the first instead of joining it.
    const QByteArray png = svtest::FakePng();
    a.SetPicture(png);
    ASSERT_TRUE(a.SaveArtwork(fn));
    // The same tagger reads again, which also shows that a new read replaces the picture held from
    // the last one.
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(svtest::Md5Hex(r.PictureData()), svtest::Md5Hex(png));

    // No picture: the cover goes.
    a.SetPicture(static_cast<QIODevice*>(nullptr));
    ASSERT_TRUE(a.SaveArtwork(fn));
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_TRUE(r.PictureData().isEmpty());
    EXPECT_EQ(r.Title, w.Title);

    // Without NeedPicture no picture is asked for.
    a.SetPicture(jpeg);
    ASSERT_TRUE(a.SaveArtwork(fn));
    TTagLibTagger plain;
    ASSERT_TRUE(plain.ReadFromFile(fn));
    EXPECT_EQ(plain.Picture(), nullptr);
}

TEST_P(TagLibFormatTest, AudioProperties)
{
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    // Start values that no valid file gives, so an output that is never set fails the checks.
    int length = -1, bitrate = -1, rate = -1, channels = -1;
    ASSERT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
    EXPECT_EQ(rate, GetParam().SampleRate);
    EXPECT_EQ(channels, 2);
    EXPECT_GT(bitrate, 0);
    // The length is in milliseconds and the fixture lasts about a second. The margin leaves room
    // for the padding that lossy encoders add.
    EXPECT_NEAR(length, 1000, 150);
    // The text must agree with the numbers just read. A bitrate of 128 at 44100 Hz gives the
    // pattern ^Stereo 128kbps 44\.1kHz$, with the dot escaped because this is a regular
    // expression.
    const QString expected = QString("^Stereo %1kbps %2kHz$").arg(bitrate).arg(GetParam().SampleRate == 48000 ? "48\\.0" : "44\\.1");
    EXPECT_TRUE(QRegularExpression(expected).match(GetAudioPropertiesStr(fn)).hasMatch())
        << GetAudioPropertiesStr(fn).toStdString();
}

// What we wrote, as mutagen reads it: one JSON object of lists per file.
const char* const kMutagenScript = R"PY(
import sys, json, hashlib, base64
import mutagen
from mutagen.id3 import ID3
from mutagen.mp4 import MP4Tags
from mutagen.asf import ASFTags
from mutagen.apev2 import APEv2
from mutagen.flac import Picture

f = mutagen.File(sys.argv[1])
t = f.tags
out = {}
pics = []
def s(v): return [str(x) for x in v]
if isinstance(t, ID3):
    def tx(k):
        fr = t.get(k)
        return s(fr.text) if fr else []
    for key, fid in [("title","TIT2"),("artist","TPE1"),("album","TALB"),("genre","TCON"),("date","TDRC"),
                     ("track","TRCK"),("publisher","TPUB"),("albumartist","TPE2"),("composer","TCOM"),
                     ("copyright","TCOP")]:
        out[key] = tx(fid)
    out["comment"] = [c.text[0] for c in t.getall("COMM") if c.desc == ""]
    pics = [(p.type, p.data) for p in t.getall("APIC")]
    out["count"] = 1
elif isinstance(t, MP4Tags):
    def tx(k): return s(t.get(k, []))
    for key, fid in [("title","\xa9nam"),("artist","\xa9ART"),("album","\xa9alb"),("genre","\xa9gen"),
                     ("date","\xa9day"),("albumartist","aART"),("composer","\xa9wrt"),("copyright","cprt"),
                     ("comment","\xa9cmt")]:
        out[key] = tx(fid)
    out["track"] = [str(x[0]) for x in t.get("trkn", [])]
    out["publisher"] = [v.decode("utf-8") for k in t.keys() if k.lower() == "----:com.apple.itunes:label" for v in t[k]]
    pics = [(3, bytes(c)) for c in t.get("covr", [])]
elif isinstance(t, ASFTags):
    def tx(k): return [str(v) for v in t.get(k, [])]
    for key, fid in [("title","Title"),("artist","Author"),("album","WM/AlbumTitle"),("genre","WM/Genre"),
                     ("date","WM/Year"),("track","WM/TrackNumber"),("publisher","WM/Publisher"),
                     ("albumartist","WM/AlbumArtist"),("composer","WM/Composer"),("copyright","Copyright"),
                     ("comment","Description")]:
        out[key] = tx(fid)
    for v in t.get("WM/Picture", []):
        data = v.value
        # type, size, mime, description, data (WM/Picture layout)
        ptype = data[0]
        pos = 5
        for _ in range(2):
            end = pos
            while data[end:end+2] != b"\0\0": end += 2
            pos = end + 2
        pics.append((ptype, data[pos:]))
elif isinstance(t, APEv2):
    def tx(k): return [str(t[k])] if k in t else []
    for key, fid in [("title","Title"),("artist","Artist"),("album","Album"),("genre","Genre"),("date","Year"),
                     ("track","Track"),("publisher","Label"),("albumartist","Album Artist"),
                     ("composer","Composer"),("copyright","Copyright"),("comment","Comment")]:
        out[key] = tx(fid)
    if "Artist" in t: out["artist"] = list(t["Artist"])
    if "Cover Art (Front)" in t:
        v = t["Cover Art (Front)"].value
        pics = [(3, v[v.index(b"\0") + 1:])]
else:
    def tx(k): return s(t.get(k, [])) if t else []
    for key, fid in [("title","title"),("artist","artist"),("album","album"),("genre","genre"),("date","date"),
                     ("track","tracknumber"),("publisher","label"),("albumartist","albumartist"),
                     ("composer","composer"),("copyright","copyright"),("comment","comment")]:
        out[key] = tx(fid)
    if hasattr(f, "pictures"):
        pics = [(p.type, p.data) for p in f.pictures]
    for b in (t.get("metadata_block_picture", []) if t else []):
        p = Picture(base64.b64decode(b))
        pics.append((p.type, p.data))
out["pictures"] = [[ptype, hashlib.md5(data).hexdigest()] for ptype, data in pics]
print(json.dumps(out))
)PY";

// The script picks a branch by the class of the tag mutagen found and maps that format's own names
// to common keys. The checks here are therefore the same for all formats, apart from the artists
// and the publisher.
TEST_P(TagLibFormatTest, MutagenReadsWhatWeWrote)
{
    const QString python = svtest::MutagenPython();
    if (python.isEmpty())
        GTEST_SKIP() << "no /usr/bin/python3 with mutagen";
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    TTagLibTagger w;
    FillTags(w);
    ASSERT_TRUE(w.SaveToFile(fn));
    const QByteArray jpeg = svtest::FakeJpeg();
    // The tagger that wrote the texts now writes the picture, so the script sees both in one file.
    w.SetPicture(jpeg);
    ASSERT_TRUE(w.SaveArtwork(fn));

    const QString script = Path("read_tags.py");
    svtest::WriteFileBytes(script, kMutagenScript);
    // The script is the first argument to python, which makes the audio file its sys.argv[1].
    const svtest::TToolResult res = svtest::RunTool(python, {script, fn});
    ASSERT_EQ(res.ExitCode, 0) << res.Err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(res.Out).object();
    // A missing key or an empty list gives an empty string, so the comparison fails with a
    // readable message instead of reading past the end of the array.
    const auto first = [&](const char* key) {
        const QJsonArray a = o.value(key).toArray();
        return a.isEmpty() ? QString() : a.first().toString();
    };
    // The whole list is compared, not just its first entry, because the point is whether the
    // artists were stored separately or as one text.
    QStringList artists;
    for (const QJsonValue& v : o.value("artist").toArray())
        artists << v.toString();
    if (GetParam().MultiArtist)
        EXPECT_EQ(artists, QStringList({"Ärtist One", "Artist Two"}));
    else
        EXPECT_EQ(artists, QStringList({"Ärtist One; Artist Two"}));
    EXPECT_EQ(first("title"), w.Title);
    EXPECT_EQ(first("album"), w.Album);
    EXPECT_EQ(first("genre"), w.Genre);
    EXPECT_EQ(first("comment"), w.Comment);
    // Only the start is compared, as a stored date may be longer than the year.
    EXPECT_TRUE(first("date").startsWith("1999")) << first("date").toStdString();
    // Takes what stands before a slash, so both 7 and 7 followed by a total pass.
    EXPECT_EQ(first("track").section('/', 0, 0), QStringLiteral("7"));
    EXPECT_EQ(first("albumartist"), w.AlbumArtist);
    EXPECT_EQ(first("composer"), w.Composer);
    EXPECT_EQ(first("copyright"), w.Copyright);
    if (GetParam().Extended) {
        EXPECT_EQ(first("publisher"), w.Publisher);
    }
    const QJsonArray pics = o.value("pictures").toArray();
    // Exactly one picture, and ASSERT because the next lines index into it.
    ASSERT_EQ(pics.size(), 1) << res.Out.toStdString();
    // For MP4 and APE the script fills in the 3 itself, since those entries carry no type number.
    // For the other formats it comes from the file.
    EXPECT_EQ(pics[0].toArray()[0].toInt(), 3) << "front cover";
    EXPECT_EQ(pics[0].toArray()[1].toString().toLatin1(), svtest::Md5Hex(jpeg));
}

TEST_P(TagLibFormatTest, ReadOnlyFileIsWrittenAndStaysReadOnly)
{
    const QString fn = File();
    REQUIRE_FIXTURE(fn);
    const QByteArray p = QFile::encodeName(fn);
    // Read-only for everyone, the owner included, so a plain open for writing is refused to an
    // ordinary user.
    ASSERT_EQ(::chmod(p.constData(), 0444), 0);
    TTagLibTagger w;
    FillTags(w);
    // EXPECT here and below, so that the mode is still checked when a save fails: the file must
    // not be left writable then either.
    EXPECT_TRUE(w.SaveToFile(fn));
    w.SetPicture(svtest::FakeJpeg());
    EXPECT_TRUE(w.SaveArtwork(fn));
    struct stat st {};
    ASSERT_EQ(::stat(p.constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits, including
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, w.Title);
}

// The extension becomes the last part of the test name, as in TagsRoundTrip/mp3. gtest wants these
// names unique and made of letters, digits and underscores, which also limits what kFormats may
// hold.
INSTANTIATE_TEST_SUITE_P(TagLibFormats, TagLibFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Ext); });

// Tests that need one particular file have a fixture of their own, because a TEST_P suite would
// run them once per format.
class TagLibFileCaseTest : public svtest::TagLibFileTest {};

TEST_F(TagLibFileCaseTest, MonoAndMissingFiles)
{
    const QString fn = CopyFixture("mp3", "mono", true);
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an mp3 file";
    EXPECT_TRUE(GetAudioPropertiesStr(fn).startsWith("Mono ")) << GetAudioPropertiesStr(fn).toStdString();

    const QString missing = Path("missing.mp3");
    int l, b, s, c;
    // A failed read must still set the outputs: the variables are uninitialised here and the
    // bitrate is expected to be 0.
    EXPECT_NE(TagLibReadAudioProperties(missing, l, b, s, c), 0);
    EXPECT_EQ(b, 0);
    TTagLibTagger t;
    // A failed read has to leave the tagger's fields as they were, which this value shows.
    t.Title = "keep";
    EXPECT_FALSE(t.ReadFromFile(missing));
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(t.Title, QStringLiteral("keep"));
    // Saving changes tags in existing files and must not create the file.
    EXPECT_FALSE(t.SaveToFile(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // Not audio at all.
    const QString junk = Path("junk.mp3");
    svtest::WriteFileBytes(junk, QByteArray(4096, 'x'));
    TTagLibTagger j;
    EXPECT_FALSE(j.ReadFromFile(junk));
    // Gives the tagger something to write, so that the refusal comes from the file and not from an
    // empty tag.
    FillTags(j);
    EXPECT_FALSE(j.SaveToFile(junk));
    // Compared byte for byte: a refused save may not append a tag to a file it cannot read.
    EXPECT_EQ(svtest::ReadFileBytes(junk), QByteArray(4096, 'x'));
}

// Replay gain is read whichever tag of the file holds it: mutagen writes it
// the way other taggers do (TXXX in ID3v2, Vorbis comments, iTunes atoms).
TEST_F(TagLibFileCaseTest, ReplayGainFromOtherTaggers)
{
    const QString python = svtest::MutagenPython();
    if (python.isEmpty())
        GTEST_SKIP() << "no /usr/bin/python3 with mutagen";
    struct TCase {
        const char* ext;
        const char* code;
    };
    // The names are in lower case for mp3 and m4a and in upper case for flac, and the reader has
    // to find them either way. The values are texts with their unit and come back unchanged.
    const TCase cases[] = {
        {"mp3", "from mutagen.id3 import ID3, TXXX\n"
                "t = ID3()\n"
                "t.add(TXXX(encoding=3, desc='replaygain_track_gain', text=['-6.50 dB']))\n"
                "t.add(TXXX(encoding=3, desc='replaygain_album_gain', text=['-7.25 dB']))\n"
                "t.save(path)\n"},
        {"flac", "from mutagen.flac import FLAC\n"
                 "f = FLAC(path)\n"
                 "f['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
                 "f['REPLAYGAIN_ALBUM_GAIN'] = '-7.25 dB'\n"
                 "f.save()\n"},
        {"m4a", "from mutagen.mp4 import MP4, MP4FreeForm\n"
                "f = MP4(path)\n"
                "f['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-6.50 dB')]\n"
                "f['----:com.apple.iTunes:replaygain_album_gain'] = [MP4FreeForm(b'-7.25 dB')]\n"
                "f.save()\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ext);
        const QString fn = CopyFixture(c.ext);
        if (fn.isEmpty())
            continue;
        // The path line goes in front of each snippet, so the snippets can simply use path.
        const svtest::TToolResult res =
            svtest::RunTool(python, {"-c", QString("import sys\npath = sys.argv[1]\n") + c.code, fn});
        ASSERT_EQ(res.ExitCode, 0) << res.Err.toStdString();
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.ReplayGain_T, QStringLiteral("-6.50 dB"));
        EXPECT_EQ(r.ReplayGain_A, QStringLiteral("-7.25 dB"));
    }
}

// An ID3v2.3 tag stays 2.3 for the players that read no 2.4.
TEST_F(TagLibFileCaseTest, ID3v23TagKeepsItsVersion)
{
    const QString python = svtest::MutagenPython();
    if (python.isEmpty())
        GTEST_SKIP() << "no /usr/bin/python3 with mutagen";
    const QString fn = CopyFixture("mp3");
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an mp3 file";
    // encoding=1 is UTF-16, as v2.3 knows no UTF-8.
    const svtest::TToolResult made = svtest::RunTool(
        python, {"-c",
                 "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1\nt = ID3()\n"
                 "t.add(TIT2(encoding=1, text=['Old']))\nt.add(TPE1(encoding=1, text=['X']))\n"
                 "t.save(sys.argv[1], v2_version=3)\n",
                 fn});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    // The fourth byte of the file is the major version of the tag. It is checked before our save,
    // so the same check afterwards proves that the version was kept and not merely set.
    ASSERT_EQ(svtest::ReadFileBytes(fn).mid(0, 4), QByteArray("ID3\x03"));

    TTagLibTagger t;
    ASSERT_TRUE(t.ReadFromFile(fn));
    EXPECT_EQ(t.Title, QStringLiteral("Old"));
    FillTags(t);
    ASSERT_TRUE(t.SaveToFile(fn));
    EXPECT_EQ(svtest::ReadFileBytes(fn).mid(0, 4), QByteArray("ID3\x03"));
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, t.Title);
    // v2.3 stores the year in another frame than v2.4, so the reader has to look in the right
    // place for each version.
    EXPECT_EQ(r.Year, QStringLiteral("1999"));
    EXPECT_EQ(r.Publisher, t.Publisher);
    // v2.3 has one text per frame: several artists are joined as v2.3
    // writers join them, and read back as that one text.
    EXPECT_EQ(r.Artist, QStringLiteral("Ärtist One/Artist Two"));
}

// Reads run on many threads at once (adding a folder reads on every core):
// each thread sees every file's own tags, 8-bit ID3v1 text included.
TEST_F(TagLibFileCaseTest, ReadsOnManyThreadsAtOnce)
{
    QStringList files;
    QStringList titles;
    for (int i = 0; i < 6; ++i) {
        // Even numbers become mp3 files with a raw ID3v1 tag, odd ones flac files tagged by the
        // library, so 8-bit and Unicode texts are decoded side by side.
        const bool v1 = i % 2 == 0;
        const QString fn = CopyFixture(v1 ? "mp3" : "flac", QStringLiteral("f%1").arg(i));
        if (fn.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the files";
        const QString title = QStringLiteral("Caf\u00E9 %1 \u20AC").arg(i);
        if (v1) {
            QFile f(fn);
            ASSERT_TRUE(f.open(QIODevice::Append));
            // The same title in Windows-1252: E9 is é and 80 is the euro sign. The tag adds up to
            // 128 bytes: 3 for "TAG", 30 for the title, 94 for artist, album, year and comment,
            // and 1 for the genre, where 255 means none.
            f.write("TAG" + (QByteArray("Caf\xE9 ") + QByteArray::number(i) + " \x80").leftJustified(30, '\0') +
                    QByteArray(30 + 30 + 4 + 30, '\0') + char(255));
        } else {
            TTagLibTagger w;
            w.Title = title;
            ASSERT_TRUE(w.SaveToFile(fn));
        }
        files << fn;
        titles << title;
    }
    // Shared by all the threads, hence atomic. They only count, and the one assertion follows
    // after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with ten rounds over six files make 240 reads of tags, so reads of the
            // same file overlap often.
            for (int round = 0; round < 10; ++round)
                for (int i = 0; i < files.size(); ++i) {
                    // Each read has its own tagger; what the threads share is the library behind
                    // it.
                    TTagLibTagger r;
                    int l, b, sr, c;
                    // The conditions stop at the first failure, so a file adds at most one per
                    // round. All fixtures here have a sample rate of 44100.
                    if (!r.ReadFromFile(files[i]) || r.Title != titles[i] ||
                        TagLibReadAudioProperties(files[i], l, b, sr, c) != 0 || sr != 44100)
                        ++wrong;
                }
        });
    // Joined before the test ends, as the threads use files, titles and wrong by reference.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// 8-bit ID3v1 text follows the code page; Windows-1252 by default.
TEST_F(TagLibFileCaseTest, ID3v1CodePage)
{
    const QString fn = CopyFixture("mp3");
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an mp3 file";
    // Built by hand because the tag has to hold raw 8-bit text: 3 + 30 + 94 + 1 = 128 bytes, the
    // fixed size of ID3v1.
    QByteArray v1("TAG");
    v1 += QByteArray("Caf\xE9 \x80").leftJustified(30, '\0');
    v1 += QByteArray(30 + 30 + 4 + 30, '\0');
    v1 += char(255);
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(v1);
    // Closed before the first read, so that the buffered tag is really in the file.
    f.close();

    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("Caf\u00E9 \u20AC"));
    // The setting holds for the whole library, not for one tagger. The bytes stay the same and
    // only their meaning changes: in Windows-1251, E9 is й and 80 is Ђ.
    TagLibSetCodePage(1251);
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("Caf\u0439 \u0402"));
    {
        // Text TagLib writes into ID3v2 is Unicode, whatever the code page.
        const QString copy = CopyFixture("mp3", "unicode");
        TTagLibTagger w;
        w.Title = QStringLiteral("Caf\u00E9");
        ASSERT_TRUE(w.SaveToFile(copy));
        TTagLibTagger back;
        ASSERT_TRUE(back.ReadFromFile(copy));
        EXPECT_EQ(back.Title, w.Title);
    }
    // 0 brings back the default. Without this the setting would stay in force for the save below
    // and for later tests in the same process.
    TagLibSetCodePage(0);
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("Caf\u00E9 \u20AC"));

    // Saving updates the ID3v1 tag that is there, in the same code page.
    r.Title = QStringLiteral("Cr\u00E8me \u20AC");
    ASSERT_TRUE(r.SaveToFile(fn));
    const QByteArray bytes = svtest::ReadFileBytes(fn);
    // ID3v1 takes the last 128 bytes of the file. Finding "TAG" there shows that nothing was
    // written behind it.
    ASSERT_EQ(bytes.mid(bytes.size() - 128, 3), QByteArray("TAG"));
    // The title follows the three letters, hence size - 125. È-grave in lower case is E8 and the
    // euro sign 80; the seven bytes are filled up to 30 with NULs.
    EXPECT_EQ(bytes.mid(bytes.size() - 125, 30), QByteArray("Cr\xE8me \x80").leftJustified(30, '\0'));
}

} // namespace
