// Tag writes on files as other taggers write them (made with mutagen at test
// time), checked with mutagen afterwards: an APE tag beside ID3v2, ID3v2.3
// texts with several values, track totals, MP4 cover lists, comment and
// lyrics frames, and the tags of a WAV file that was cut short.

#include "Common/database/sv_apetag.h"
#include "Common/database/sv_taglibbinding.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <list>

namespace {

// Each test lets mutagen prepare a file, changes it through the tag binding, then asks mutagen,
// and mostly the binding too, what the file now holds. Going through a second library keeps a
// mistake shared by our reader and writer from passing unnoticed.
class TagInteropTest : public svtest::TagLibFileTest {
protected:
    // The skip is raised in SetUp, so gtest leaves out the test body and no test has to check
    // python_ itself.
    void SetUp() override
    {
        TagLibFileTest::SetUp();
        python_ = svtest::MutagenPython();
        if (python_.isEmpty())
            GTEST_SKIP() << "no /usr/bin/python3 with mutagen";
    }

    // Runs code with `path` set to fn; the test fails on a Python error.
    QByteArray Py(const QString& fn, const QString& code)
    {
        // The file name travels as argv[1], not pasted into the source, so a path with quotes or
        // spaces needs no escaping. sys and json are imported here because the snippets use json
        // without importing it.
        const svtest::TToolResult r =
            svtest::RunTool(python_, {"-c", "import sys, json\npath = sys.argv[1]\n" + code, fn});
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The caller goes on with whatever was printed.
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        return r.Out.trimmed();
    }

    // The snippet must print exactly one JSON object. Any other output parses to an empty object,
    // in which each key looks absent.
    QJsonObject PyJson(const QString& fn, const QString& code)
    {
        return QJsonDocument::fromJson(Py(fn, code)).object();
    }

    // An empty result has already been recorded as a failure, but the caller still has to stop or
    // move on to the next format by itself.
    QString Fixture(const char* ext, const char* name = "track")
    {
        const QString fn = CopyFixture(QString::fromLatin1(ext), QString::fromLatin1(name));
        EXPECT_FALSE(fn.isEmpty()) << "ffmpeg could not make a " << ext << " file";
        return fn;
    }

    QString python_;
};

// The record's text fields by key; null pointers for the others.
class TRecord {
public:
    // The field is chosen by a pointer to member, so one method serves all text fields and calls
    // can be chained. An empty value still sets the pointer, and that is what separates "clear
    // this field" from a null pointer, "leave it alone".
    TRecord& Text(SvBStr* TTaggerData::*field, const QString& value)
    {
        FStrings.push_back(StringToBStr(value));
        FData.*field = &FStrings.back();
        return *this;
    }
    // Passes on the result of WriteTag, where 0 means success. Only the file name is freed here;
    // the field strings live until the destructor because FData still points at them.
    int WriteTo(const QString& fn)
    {
        SvBStr name = StringToBStr(fn);
        const int r = TagLoader().WriteTag(name, &FData);
        SvFreeString(name);
        return r;
    }
    ~TRecord()
    {
        for (SvBStr s : FStrings)
            SvFreeString(s);
    }

private:
    // Value-initialised, so each field that Text() was not called for stays null.
    TTaggerData FData{};
    // A list, because FData keeps the addresses of these elements and push_back on a list never
    // moves the earlier ones. A vector could reallocate and leave the record with dangling
    // pointers.
    std::list<SvBStr> FStrings;
};

// The same texts sit in both tags at first. A write that updated ID3v2 alone would leave the old
// album, comment and lyrics in the APE tag, for a reader to pick up again.
TEST_F(TagInteropTest, ApeTagBesideId3FollowsTheRecordAndKeepsOurItems)
{
    const QString fn = Fixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    // Lyrics and track number are put into the APE tag only, so the checks also cover items that
    // have no ID3v2 counterpart to begin with. CueIn and BPM stand for items that a record write
    // must not touch.
    Py(fn, "from mutagen.id3 import ID3, TIT2, TALB, COMM\n"
           "t = ID3()\n"
           "t.add(TIT2(encoding=3, text=['Old']))\n"
           "t.add(TALB(encoding=3, text=['Old album']))\n"
           "t.add(COMM(encoding=3, lang='eng', desc='', text=['old comment']))\n"
           "t.save(path)\n"
           "from mutagen.apev2 import APEv2\n"
           "a = APEv2()\n"
           "a['Title'] = 'Old'\n"
           "a['Album'] = 'Old album'\n"
           "a['Comment'] = 'old comment'\n"
           "a['Lyrics'] = 'old lyrics'\n"
           "a['Track'] = '3/12'\n"
           "a['CueIn'] = '1500'\n"
           "a['BPM'] = '128'\n"
           "a.save(path)\n");

    // One write mixes replaced, emptied and untouched fields: title and BPM get values, album,
    // comment and lyrics are emptied, and the rest stay null.
    TRecord rec;
    rec.Text(&TTaggerData::title, "New")
        .Text(&TTaggerData::album, "")
        .Text(&TTaggerData::comment, "")
        .Text(&TTaggerData::lyrics, "")
        .Text(&TTaggerData::bpm, "90");
    // Numbers are handed over by address like the texts, so the variable has to outlive the
    // WriteTag call.
    uintptr_t track = 5;
    ASSERT_EQ(rec.WriteTo(fn), 0);
    {
        SvBStr name = StringToBStr(fn);
        // This record holds nothing but the track number. The title and the cleared fields checked
        // below must therefore survive a second write in which they are null.
        TTaggerData d{};
        d.tracknumber = &track;
        ASSERT_EQ(TagLoader().WriteTag(name, &d), 0);
        SvFreeString(name);
    }

    // Nothing cleared comes back from the APE tag.
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Title, QStringLiteral("New"));
    EXPECT_EQ(r.Album, QString());
    EXPECT_EQ(r.Comment, QString());
    EXPECT_EQ(r.Lyrics, QString());
    EXPECT_EQ(r.TrackNumber, QStringLiteral("5"));

    const QJsonObject ape = PyJson(fn, "from mutagen.apev2 import APEv2\n"
                                       "a = APEv2(path)\n"
                                       "print(json.dumps({k: str(v) for k, v in a.items()}))\n");
    EXPECT_EQ(ape.value("Title").toString(), QStringLiteral("New"));
    EXPECT_FALSE(ape.contains("Album"));
    EXPECT_FALSE(ape.contains("Comment"));
    EXPECT_FALSE(ape.contains("Lyrics"));
    // Only the part before the slash is replaced: 3/12 with the new number 5 becomes 5/12.
    EXPECT_EQ(ape.value("Track").toString(), QStringLiteral("5/12"));
    EXPECT_EQ(ape.value("CueIn").toString(), QStringLiteral("1500"));
    // The record wrote 90, yet the APE item keeps its 128, so the two BPM values are independent
    // of each other.
    EXPECT_EQ(ape.value("BPM").toString(), QStringLiteral("128")) << "the BPM item is the additional information's";
    // An APEv2 tag carries this marker in its header and again in its footer, so two hits mean one
    // tag. A second tag appended by mistake would raise the count.
    EXPECT_EQ(svtest::ReadFileBytes(fn).count("APETAGEX"), 2) << "one APE tag";
    // The program's own APE reader must still find its item after the tag library has rewritten
    // the tag.
    TAPETag ours;
    ASSERT_TRUE(ours.ReadFromFile(fn));
    EXPECT_EQ(ours.SeekField("CueIn"), QByteArray("1500"));
}

TEST_F(TagInteropTest, Id3v23SeveralValuesAreOneTextJoinedBySlash)
{
    const QString fn = Fixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    // The file has to start with a v2.3 tag, because saving keeps the version it finds and the
    // joining by slash belongs to v2.3.
    Py(fn, "from mutagen.id3 import ID3, TIT2\n"
           "t = ID3()\n"
           "t.add(TIT2(encoding=1, text=['Old']))\n"
           "t.save(path, v2_version=3)\n");
    TTagLibTagger w;
    ASSERT_TRUE(w.ReadFromFile(fn));
    // "; " separates the artists within the tagger's text. In the file it has to turn into the
    // single slash expected below.
    w.Artist = QStringLiteral("Ärtist One; Artist Two");
    ASSERT_TRUE(w.SaveToFile(fn));
    // translate=False stops mutagen from updating the frames to v2.4 while loading, so the version
    // and the text are seen as they are stored.
    const QJsonObject o = PyJson(fn, "from mutagen.id3 import ID3\n"
                                     "t = ID3(path, translate=False)\n"
                                     "print(json.dumps({'version': t.version[1], 'artist': t['TPE1'].text}))\n");
    EXPECT_EQ(o.value("version").toInt(), 3);
    EXPECT_EQ(o.value("artist").toArray(), QJsonArray({"Ärtist One/Artist Two"}));

    // What v2.3 writers join is read as the one text it is.
    for (const char* code : {"t.add(TPE1(encoding=1, text=['A', 'B']))\n", "t.add(TPE1(encoding=1, text=['AC/DC']))\n"}) {
        // The list ['A', 'B'] is stored as A/B, which has the same shape as the single name AC/DC.
        // Splitting at the slash would tear the second apart, so the reader splits neither.
        SCOPED_TRACE(code);
        // A new ID3 object is saved over the tag of the previous step, so the artist written above
        // cannot leak into this case.
        Py(fn, QStringLiteral("from mutagen.id3 import ID3, TPE1\n"
                              "t = ID3()\n") +
                   code + "t.save(path, v2_version=3, v23_sep='/')\n");
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.Artist, QString(code).contains("AC/DC") ? QStringLiteral("AC/DC") : QStringLiteral("A/B"));
    }
}

// The tagger shows only the number and says nothing of the total, so the writer has to take the
// total from the file itself.
TEST_F(TagInteropTest, NewTrackNumberKeepsTheTotal)
{
    // The total is stored in three ways: within one text as 3/12 (mp3, flac), as the second number
    // of a pair (m4a), and in a field of its own (ogg). Each Show script prints number/total, so a
    // single expected form fits all.
    const struct {
        const char* Ext;
        const char* Make;
        const char* Show;  // prints the track number as mutagen sees it
        const char* Want;
    } cases[] = {
        {"mp3", "from mutagen.id3 import ID3, TRCK\nt = ID3()\nt.add(TRCK(encoding=3, text=['3/12']))\nt.save(path)\n",
         "from mutagen.id3 import ID3\nprint(ID3(path)['TRCK'].text[0])\n", "5/12"},
        {"m4a", "from mutagen.mp4 import MP4\nf = MP4(path)\nf['trkn'] = [(3, 12)]\nf.save()\n",
         "from mutagen.mp4 import MP4\nprint('%d/%d' % MP4(path)['trkn'][0])\n", "5/12"},
        {"flac", "from mutagen.flac import FLAC\nf = FLAC(path)\nf['tracknumber'] = '3/12'\nf.save()\n",
         "from mutagen.flac import FLAC\nprint(FLAC(path)['tracknumber'][0])\n", "5/12"},
        {"ogg",
         "from mutagen.oggvorbis import OggVorbis\nf = OggVorbis(path)\nf['tracknumber'] = '3'\n"
         "f['tracktotal'] = '12'\nf.save()\n",
         "from mutagen.oggvorbis import OggVorbis\nf = OggVorbis(path)\n"
         "print(f['tracknumber'][0] + '/' + f['tracktotal'][0])\n",
         "5/12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ext);
        const QString fn = Fixture(c.Ext);
        // Fixture() has already marked the test as failed; going on lets the remaining formats
        // still be tried.
        if (fn.isEmpty())
            continue;
        Py(fn, c.Make);
        TTagLibTagger w;
        ASSERT_TRUE(w.ReadFromFile(fn));
        // The reader drops the total: 3/12 in the file is 3 here.
        EXPECT_EQ(w.TrackNumber, QStringLiteral("3"));
        w.TrackNumber = QStringLiteral("5");
        ASSERT_TRUE(w.SaveToFile(fn));
        EXPECT_EQ(Py(fn, c.Show), QByteArray(c.Want));
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.TrackNumber, QStringLiteral("5"));
    }
}

// Another program's field names stay: a publisher read from ORGANIZATION is
// written back there, not moved to LABEL, whether the title or the publisher
// changed; the album artist kept as "ALBUM ARTIST" likewise.
TEST_F(TagInteropTest, FieldsAreWrittenBackUnderTheNameTheyWereReadFrom)
{
    // A missing field is printed as an empty string, so a comparison with an empty QString below
    // means that the field is absent or empty.
    const char* kShow = "f = File(path)\n"
                        "print(json.dumps({k: f.get(k, [''])[0] for k in "
                        "('organization', 'label', 'album artist', 'albumartist', 'title')}))\n";
    for (const char* ext : {"flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const QString fn = Fixture(ext);
        if (fn.isEmpty())
            continue;
        const QString importFile = QStringLiteral("from mutagen import File\n");
        Py(fn, importFile + "f = File(path)\nf['organization'] = 'Their label'\nf['album artist'] = 'Band'\nf.save()\n");

        TTagLibTagger w;
        ASSERT_TRUE(w.ReadFromFile(fn));
        EXPECT_EQ(w.Publisher, QStringLiteral("Their label"));
        // The publisher is saved unchanged along with the new title. Even then it must not appear
        // a second time under label.
        w.Title = QStringLiteral("Only the title");
        ASSERT_TRUE(w.SaveToFile(fn));
        QJsonObject o = PyJson(fn, importFile + kShow);
        EXPECT_EQ(o["organization"].toString(), QStringLiteral("Their label"));
        EXPECT_EQ(o["label"].toString(), QString());
        EXPECT_EQ(o["album artist"].toString(), QStringLiteral("Band"));
        EXPECT_EQ(o["albumartist"].toString(), QString());
        EXPECT_EQ(o["title"].toString(), QStringLiteral("Only the title"));

        // A new tagger reads the file just saved, so the second half starts from what is on disk
        // and changes the publisher alone.
        TTagLibTagger p;
        ASSERT_TRUE(p.ReadFromFile(fn));
        p.Publisher = QStringLiteral("New label");
        ASSERT_TRUE(p.SaveToFile(fn));
        o = PyJson(fn, importFile + kShow);
        EXPECT_EQ(o["organization"].toString(), QStringLiteral("New label"));
        EXPECT_EQ(o["label"].toString(), QString());
    }
}

// An MP4 cover list has no picture types, so the first entry counts as the front cover and the
// order of the list matters.
TEST_F(TagInteropTest, Mp4ArtworkReplacesOnlyTheFrontCover)
{
    const QString fn = Fixture("m4a");
    ASSERT_FALSE(fn.isEmpty());
    const QString back = Path("back.png");
    svtest::WriteFileBytes(back, svtest::FakePng(3000));
    // The old front, the back and the new front differ in size or format, so each gives its own
    // checksum and a mix-up would show.
    svtest::WriteFileBytes(Path("front.jpg"), svtest::FakeJpeg(2000));
    // The script opens both pictures from the directory of the audio file, so Path() has to place
    // them beside the fixture.
    Py(fn, "from mutagen.mp4 import MP4, MP4Cover\n"
           "f = MP4(path)\n"
           "d = path.rsplit('/', 1)[0]\n"
           "f['covr'] = [MP4Cover(open(d + '/front.jpg', 'rb').read(), MP4Cover.FORMAT_JPEG),\n"
           "             MP4Cover(open(d + '/back.png', 'rb').read(), MP4Cover.FORMAT_PNG)]\n"
           "f.save()\n");
    // Prints one checksum per cover in list order, separated by spaces, so one comparison covers
    // count, order and content.
    const QString list = "import hashlib\nfrom mutagen.mp4 import MP4\n"
                         "print(' '.join(hashlib.md5(bytes(c)).hexdigest() for c in MP4(path).get('covr', [])))\n";
    const QByteArray newFront = svtest::FakeJpeg(4001);
    TTagLibTagger w;
    // The tagger has not read the file; SaveArtwork has to find the other covers there by itself.
    w.SetPicture(newFront);
    ASSERT_TRUE(w.SaveArtwork(fn));
    EXPECT_EQ(Py(fn, list), svtest::Md5Hex(newFront) + " " + svtest::Md5Hex(svtest::FakePng(3000)));

    // An empty picture removes the front cover. The back cover then moves up to first place but is
    // otherwise unchanged.
    w.SetPicture(QByteArray());
    ASSERT_TRUE(w.SaveArtwork(fn));
    EXPECT_EQ(Py(fn, list), svtest::Md5Hex(svtest::FakePng(3000))) << "the back cover stays";
}

TEST_F(TagInteropTest, RewrittenCommentAndLyricsKeepLanguageAndDescription)
{
    const QString fn = Fixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    // No comment here has an empty description, so the writer has to choose between two described
    // ones. The text belongs in the German "Comment" frame, while iTunNORM holds technical data
    // that must stay as it is.
    Py(fn, "from mutagen.id3 import ID3, COMM, USLT\n"
           "t = ID3()\n"
           "t.add(COMM(encoding=3, lang='deu', desc='Comment', text=['alt']))\n"
           "t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=['0000']))\n"
           "t.add(USLT(encoding=3, lang='fra', desc='', text='vieux'))\n"
           "t.save(path)\n");
    TRecord rec;
    rec.Text(&TTaggerData::comment, "neu").Text(&TTaggerData::lyrics, "nouveau");
    ASSERT_EQ(rec.WriteTo(fn), 0);

    const QJsonObject o = PyJson(fn, "from mutagen.id3 import ID3\n"
                                     "t = ID3(path)\n"
                                     "print(json.dumps({\n"
                                     "  'comm': [[c.lang, c.desc, c.text[0]] for c in t.getall('COMM')],\n"
                                     "  'uslt': [[u.lang, u.desc, u.text] for u in t.getall('USLT')]}))\n");
    QJsonArray comments = o.value("comm").toArray();
    // Still two frames: the new text replaced one and was not added as a third with some default
    // language.
    EXPECT_EQ(comments.size(), 2) << QJsonDocument(o).toJson().toStdString();
    EXPECT_TRUE(comments.contains(QJsonArray({"deu", "Comment", "neu"}))) << QJsonDocument(o).toJson().toStdString();
    EXPECT_TRUE(comments.contains(QJsonArray({"eng", "iTunNORM", "0000"})));
    EXPECT_EQ(o.value("uslt").toArray(), QJsonArray({QJsonArray({"fra", "", "nouveau"})}));
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(fn));
    EXPECT_EQ(r.Comment, QStringLiteral("neu"));
    EXPECT_EQ(r.Lyrics, QStringLiteral("nouveau"));
}

// The chunks of a RIFF file by name, with their 8-byte headers.
QMap<QByteArray, QByteArray> RiffChunks(const QByteArray& b)
{
    QMap<QByteArray, QByteArray> chunks;
    // The first 12 bytes are "RIFF", the size and "WAVE". The loop runs only while a whole 8-byte
    // chunk header is left to read.
    for (qsizetype pos = 12; pos + 8 <= b.size();) {
        const quint32 size = qFromLittleEndian<quint32>(b.constData() + pos + 4);
        // Chunks of odd length are followed by a pad byte that their size does not count: size 7
        // takes 8 + 7 + 1 = 16 bytes. The pad is kept, so the pieces can be joined again as they
        // are. Of two chunks with the same name the later one wins.
        chunks.insert(b.mid(pos, 4), b.mid(pos, 8 + size + (size & 1)));
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

QByteArray RiffFile(const QList<QByteArray>& chunks)
{
    QByteArray body = "WAVE";
    for (const QByteArray& c : chunks)
        body += c;
    QByteArray size(4, '\0');
    // The RIFF size counts "WAVE" and the chunks but not the 8 bytes in front of it.
    qToLittleEndian<quint32>(static_cast<quint32>(body.size()), size.data());
    return "RIFF" + size + body;
}

QByteArray Chunk(const char* name, const QByteArray& data)
{
    QByteArray size(4, '\0');
    // The size is that of the data without the pad byte. "Intact" with its NUL gives size 7 and a
    // chunk of 16 bytes.
    qToLittleEndian<quint32>(static_cast<quint32>(data.size()), size.data());
    // Exactly four bytes of the name are taken, so short names need their trailing space, as in
    // "id3 ".
    return QByteArray(name, 4) + size + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

TEST_F(TagInteropTest, WavCutShortReadsTheTagsBeforeItsAudio)
{
    const QString plain = svtest::FixtureFile("wav");
    ASSERT_FALSE(plain.isEmpty());
    // The fixture is taken apart so that it can be rebuilt with a tag chunk in front of the audio,
    // where the cut cannot reach it.
    const QMap<QByteArray, QByteArray> chunks = RiffChunks(svtest::ReadFileBytes(plain));
    ASSERT_TRUE(chunks.contains("fmt ") && chunks.contains("data"));

    // An ID3v2 tag as mutagen writes it, on its own.
    const QString id3File = Path("tag.id3");
    // The file must exist before mutagen saves into it; being empty, it ends up holding the tag
    // and nothing else.
    svtest::WriteFileBytes(id3File, QByteArray());
    Py(id3File, "from mutagen.id3 import ID3, TIT2, TPE1\n"
                "t = ID3()\n"
                "t.add(TIT2(encoding=3, text=['Intact']))\n"
                "t.add(TPE1(encoding=3, text=['Someone']))\n"
                "t.save(path)\n");
    const QByteArray id3 = svtest::ReadFileBytes(id3File);
    ASSERT_TRUE(id3.startsWith("ID3"));
    QByteArray info = "INFO";
    // The explicit lengths keep the closing NUL, which a plain C string would lose.
    info += Chunk("INAM", QByteArray("Intact\0", 7)) + Chunk("IART", QByteArray("Someone\0", 8));

    const struct {
        const char* Name;
        QList<QByteArray> Chunks;
    } cases[] = {
        {"INFO list", {chunks["fmt "], Chunk("LIST", info), chunks["data"]}},
        {"id3 chunk", {chunks["fmt "], Chunk("id3 ", id3), chunks["data"]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Built whole first, so the sizes in the RIFF and data headers still promise the full
        // length after the cut.
        const QByteArray whole = RiffFile(c.Chunks);
        const QString fn = Path("cut.wav");
        // Cut in the middle of the audio.
        svtest::WriteFileBytes(fn, whole.left(whole.indexOf("data") + 8 + 20000));
        TTagLibTagger r;
        ASSERT_TRUE(r.ReadFromFile(fn));
        EXPECT_EQ(r.Title, QStringLiteral("Intact"));
        EXPECT_EQ(r.Artist, QStringLiteral("Someone"));
        // Opening a damaged file for reading must not repair or shorten it, so the size is
        // compared with that of the cut.
        EXPECT_EQ(svtest::ReadFileBytes(fn).size(), whole.indexOf("data") + 8 + 20000) << "reading changed nothing";
    }

    // Not a RIFF file at all stays unreadable.
    const QString junk = Path("junk.wav");
    svtest::WriteFileBytes(junk, QByteArray(5000, 'j'));
    TTagLibTagger j;
    EXPECT_FALSE(j.ReadFromFile(junk));
}

} // namespace
