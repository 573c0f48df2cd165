// The binding's own rules, over loaders whose operations are routines of the
// test: what the tagger passes to the library and makes of its answers, the
// file-name reader, the unit lock, and the global loader.

#include "Common/database/sv_taglibbinding.h"

#include "Utils/nv_types.h"

#include "tests/support/sv_testenv.h"

#include <QBuffer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the fake operations saw and answer. One test at a time uses it.
struct TFakeLibrary {
    // What the fakes return, except for a read that times out at the rendezvous. FakeReadTag fills
    // its outputs only when this is 0, FakeReadProperties whatever it is.
    int32_t Result = 0;
    // Answers of ReadTag.
    QString Artist, Title;
    uintptr_t Year = 0, Track = 0;
    QByteArray Picture;
    // Seen by the last call.
    TTaggerData Seen{};
    QString SeenFile, SeenArtist;
    // 99 stands for a null pointer, so that a test can tell a number that was not passed from one
    // passed as 0, which is what "7a" turns into.
    uintptr_t SeenYear = 99, SeenTrack = 99;
    QByteArray SeenPicture;
    // An empty SeenPicture would not show whether the string was null or allocated with no bytes,
    // and the binding has to hand over the latter for an empty cover.
    bool SeenPictureNull = false;
    std::atomic<int> Calls{0};
    // Overlap detection for the lock tests: a write beside any other call.
    std::atomic<int> Readers{0}, Writers{0};
    std::atomic<bool> WriteOverlapped{false};
    // When set, a read waits (up to 5 s) until this many reads are inside.
    int ReadRendezvous = 0;
    std::atomic<int> ReadsArrived{0};
    std::mutex SeenLock;  // the Seen fields, when reads run at once
};

// The fakes are plain C functions with no argument for a context, so they find their state here.
// The fixture points it at its own fake_ before a test and clears it after; a fake called outside
// that span would go through a null pointer.
TFakeLibrary* gFake = nullptr;

// Inside a call of the fake library for the scope's life.
class TInside {
public:
    explicit TInside(bool write) : FWrite(write)
    {
        if (FWrite) {
            // A call first counts itself in and then looks at the other side's count. Of two
            // overlapping calls, the later one to count itself therefore sees the earlier; looking
            // first would let both miss each other. A second writer sees 2 here and reports the
            // overlap too.
            if (++gFake->Writers > 1 || gFake->Readers > 0)
                gFake->WriteOverlapped = true;
        } else {
            ++gFake->Readers;
            if (gFake->Writers > 0)
                gFake->WriteOverlapped = true;
        }
        std::this_thread::yield();
    }
    ~TInside() { --(FWrite ? gFake->Writers : gFake->Readers); }

private:
    bool FWrite;
};

extern "C" int32_t FakeReadTag(SvBStr fn, TTaggerData* d)
{
    const TInside inside(false);
    if (gFake->ReadRendezvous > 0) {
        ++gFake->ReadsArrived;
        // The deadline turns a binding that runs reads one by one into a failed test and not a
        // hang: with a rendezvous of 2, the first read gives up after 5 s, and the second then
        // finds both arrivals counted and succeeds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gFake->ReadsArrived < gFake->ReadRendezvous && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (gFake->ReadsArrived < gFake->ReadRendezvous)
            return kSvTagCannotOpen;
    }
    ++gFake->Calls;
    // Taken after the rendezvous, since reads have to be inside together there; from here on they
    // store their Seen fields one at a time.
    const std::lock_guard lock(gFake->SeenLock);
    // Copies the pointers, not what they point to. The caller's variables may be gone once the
    // call is over, so the tests compare these with null and do not follow them.
    gFake->Seen = *d;
    gFake->SeenFile = BStrToString(fn);
    if (gFake->Result == 0) {
        *d->artist = StringToBStr(gFake->Artist);
        *d->title = StringToBStr(gFake->Title);
        *d->year = gFake->Year;
        *d->tracknumber = gFake->Track;
        if (d->need_picture)
            *d->picture_data = BytesToBStr(gFake->Picture);
    }
    return gFake->Result;
}

// Copies the values out while the caller's variables are still alive. It takes no SeenLock,
// because it relies on the binding's lock to keep writes alone, which TInside checks.
extern "C" int32_t FakeWriteTag(SvBStr fn, TTaggerData* d)
{
    const TInside inside(true);
    ++gFake->Calls;
    gFake->Seen = *d;
    gFake->SeenFile = BStrToString(fn);
    gFake->SeenArtist = d->artist ? BStrToString(*d->artist) : QStringLiteral("<null>");
    gFake->SeenYear = d->year ? *d->year : 99;
    gFake->SeenTrack = d->tracknumber ? *d->tracknumber : 99;
    return gFake->Result;
}

extern "C" int32_t FakeWriteArtwork(SvBStr fn, SvBStr pic)
{
    ++gFake->Calls;
    gFake->SeenFile = BStrToString(fn);
    gFake->SeenPicture = BStrToBytes(pic);
    gFake->SeenPictureNull = pic == nullptr;
    return gFake->Result;
}

// Writes its four values even when Result is a failure, so that AudioPropertiesText can see the
// binding put them back to 0.
extern "C" int32_t FakeReadProperties(SvBStr, int32_t* l, int32_t* b, int32_t* s, int32_t* c)
{
    *l = 61000;
    *b = 320;
    *s = 44100;
    *c = 6;
    return gFake->Result;
}

uint32_t gCodePage = 0;
extern "C" void FakeSetCodePage(uint32_t cp)
{
    gCodePage = cp;
}

class TaggerBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gFake = &fake_;
        auto loader = std::make_unique<TTagLibLoaderBase>();
        loader->ReadTag = FakeReadTag;
        loader->WriteTag = FakeWriteTag;
        loader->WriteArtwork = FakeWriteArtwork;
        loader->ReadAudioProperties = FakeReadProperties;
        loader->SetCodePage = FakeSetCodePage;
        // Ownership goes to the global loader on the next line. The raw pointer stays usable until
        // FreeTagLoader and lets a test take an operation away by setting it to null.
        loader_ = loader.get();
        SetTagLoader(std::move(loader));
        SetMultipleArtistSeparator(QStringLiteral("; "));
    }

    void TearDown() override
    {
        FreeTagLoader();
        SetMultipleArtistSeparator(QString());
        gFake = nullptr;
    }

    TFakeLibrary fake_;
    TTagLibLoaderBase* loader_ = nullptr;
};

TEST_F(TaggerBindingTest, ArtistSeparatorBecomesBelAndBack)
{
    TTagLibTagger w;
    w.Artist = QStringLiteral("A; B; C");
    ASSERT_TRUE(w.SaveToFile(QStringLiteral("/music/x.mp3")));
    EXPECT_EQ(fake_.SeenArtist, QStringLiteral("A\aB\aC"));
    EXPECT_EQ(fake_.SeenFile, QStringLiteral("/music/x.mp3"));

    fake_.Artist = QStringLiteral("A\aB");
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(QStringLiteral("/music/x.mp3")));
    EXPECT_EQ(r.Artist, QStringLiteral("A; B"));

    // Another separator; an empty one falls back to ", ".
    SetMultipleArtistSeparator(QStringLiteral(" / "));
    ASSERT_TRUE(r.ReadFromFile(QStringLiteral("/music/x.mp3")));
    EXPECT_EQ(r.Artist, QStringLiteral("A / B"));
    SetMultipleArtistSeparator(QString());
    EXPECT_EQ(MultipleArtistSeparator(), QStringLiteral(", "));
    // The replacement goes by text alone: with ", " as the separator, a comma and space inside one
    // name split it as well.
    w.Artist = QStringLiteral("Earth, Wind");
    ASSERT_TRUE(w.SaveToFile(QStringLiteral("/music/x.mp3")));
    EXPECT_EQ(fake_.SeenArtist, QStringLiteral("Earth\aWind"));
}

TEST_F(TaggerBindingTest, SaveLeavesPictureReplayGainLyricsAndBpmNull)
{
    TTagLibTagger w;
    w.Title = QStringLiteral("T");
    w.Lyrics = QStringLiteral("must not be written");
    w.BPM = QStringLiteral("120");
    w.ReplayGain_T = QStringLiteral("-3 dB");
    w.NeedPicture = true;
    w.SetPicture(QByteArray("pic"));
    // Spaces around a number are dropped, giving 1999, while text that is not wholly a number is
    // written as 0 and not as its leading digits, so 7a does not become 7.
    w.Year = QStringLiteral(" 1999 ");
    w.TrackNumber = QStringLiteral("7a");
    ASSERT_TRUE(w.SaveToFile(QStringLiteral("/f.flac")));
    const TTaggerData& d = fake_.Seen;
    EXPECT_EQ(d.need_picture, 0);
    EXPECT_EQ(d.picture_data, nullptr);
    EXPECT_EQ(d.replaygain_t, nullptr);
    EXPECT_EQ(d.replaygain_a, nullptr);
    EXPECT_EQ(d.lyrics, nullptr);
    EXPECT_EQ(d.bpm, nullptr);
    for (SvBStr* p : {d.artist, d.album, d.title, d.genre, d.comment, d.publisher, d.albumartist, d.composer,
                      d.copyright})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(fake_.SeenYear, 1999u);
    EXPECT_EQ(fake_.SeenTrack, 0u) << "not a number";

    fake_.Result = -3;
    EXPECT_FALSE(w.SaveToFile(QStringLiteral("/f.flac")));
}

TEST_F(TaggerBindingTest, ReadResults)
{
    fake_.Title = QStringLiteral("Song");
    fake_.Year = 0;
    fake_.Track = 12;
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_TRUE(r.Exists());
    EXPECT_EQ(r.Title, QStringLiteral("Song"));
    EXPECT_EQ(r.Year, QString()) << "year 0 is no year";
    EXPECT_EQ(r.TrackNumber, QStringLiteral("12"));
    EXPECT_EQ(fake_.Seen.need_picture, 0);
    EXPECT_EQ(r.Picture(), nullptr);
    for (SvBStr* p : {fake_.Seen.picture_data, fake_.Seen.bpm, fake_.Seen.lyrics})
        EXPECT_NE(p, nullptr) << "every field points at a variable";

    // A failed read changes nothing.
    TTagLibTagger f;
    f.Title = QStringLiteral("old");
    fake_.Result = -2;
    EXPECT_FALSE(f.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(f.Exists());
    EXPECT_EQ(f.Title, QStringLiteral("old"));
}

TEST_F(TaggerBindingTest, PictureIsAskedForAndKeptByteForByte)
{
    // The length is given because the bytes hold zeros: without it the array would end at the
    // first one and be empty.
    fake_.Picture = QByteArray("\x00\xFF\x00odd", 6);
    TTagLibTagger r;
    r.NeedPicture = true;
    ASSERT_TRUE(r.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_EQ(fake_.Seen.need_picture, -1);
    ASSERT_NE(r.Picture(), nullptr);
    EXPECT_EQ(r.Picture()->pos(), 0);
    EXPECT_EQ(r.PictureData(), fake_.Picture);

    ASSERT_TRUE(r.SaveArtwork(QStringLiteral("/b.mp3")));
    EXPECT_EQ(fake_.SeenPicture, fake_.Picture);
    EXPECT_EQ(fake_.SeenFile, QStringLiteral("/b.mp3"));
}

TEST_F(TaggerBindingTest, SetPictureCopiesWholeStreamAndNullMeansNoCover)
{
    TTagLibTagger t;
    EXPECT_FALSE(t.SaveArtwork(QStringLiteral("/a.mp3"))) << "never given a picture";
    EXPECT_EQ(fake_.Calls, 0);

    // 3 MiB and 17 bytes, 3145745 in all, so that a copy made in, say, 1 MiB blocks ends with one
    // of 17 bytes.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A period of 251 shares no factor with block sizes that are powers of two, so a block that is
    // repeated, lost or out of place changes the bytes compared.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    QBuffer source(&big);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    source.seek(1000);  // copied from the start all the same
    t.SetPicture(&source);
    EXPECT_EQ(t.PictureData(), big);
    big[0] = 'x';
    EXPECT_NE(t.PictureData()[0], 'x') << "a copy, not the caller's buffer";

    // A null device is not the same as no SetPicture call: a picture exists, with no bytes, so
    // SaveArtwork goes through where it refused above.
    t.SetPicture(static_cast<QIODevice*>(nullptr));
    ASSERT_NE(t.Picture(), nullptr);
    EXPECT_TRUE(t.PictureData().isEmpty());
    ASSERT_TRUE(t.SaveArtwork(QStringLiteral("/a.mp3")));
    EXPECT_TRUE(fake_.SeenPicture.isEmpty());
    EXPECT_FALSE(fake_.SeenPictureNull) << "an allocated empty string";
}

TEST_F(TaggerBindingTest, AudioPropertiesText)
{
    int l, b, s, c;
    EXPECT_EQ(TagLibReadAudioProperties(QStringLiteral("/a.mp3"), l, b, s, c), 0);
    EXPECT_EQ(l, 61000);
    EXPECT_EQ(GetAudioPropertiesStr(QStringLiteral("/a.mp3")), QStringLiteral("6 ch 320kbps 44.1kHz"));
    // The fake has still written 320 when it reports the failure, so the 0 expected for b comes
    // from the binding.
    fake_.Result = -2;
    EXPECT_EQ(TagLibReadAudioProperties(QStringLiteral("/a.mp3"), l, b, s, c), -2);
    EXPECT_EQ(b, 0) << "a failed call leaves the values 0";

    loader_->ReadAudioProperties = nullptr;
    EXPECT_EQ(TagLibReadAudioProperties(QStringLiteral("/a.mp3"), l, b, s, c), -5);
    EXPECT_EQ(GetAudioPropertiesStr(QStringLiteral("/a.mp3")), QStringLiteral("0 ch 0kbps 0.0kHz"));
}

TEST_F(TaggerBindingTest, CodePageOnlyWhenBound)
{
    gCodePage = 0;
    TagLibSetCodePage(1251);
    EXPECT_EQ(gCodePage, 1251u);
    loader_->SetCodePage = nullptr;
    TagLibSetCodePage(1250);
    EXPECT_EQ(gCodePage, 1251u);
}

TEST_F(TaggerBindingTest, UnboundOperationsFail)
{
    loader_->ReadTag = nullptr;
    loader_->WriteTag = nullptr;
    loader_->WriteArtwork = nullptr;
    TTagLibTagger t;
    // With a picture present, the false from SaveArtwork comes from the missing operation and not
    // from a missing cover.
    t.SetPicture(QByteArray("p"));
    EXPECT_FALSE(t.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(t.SaveToFile(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(t.SaveArtwork(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(fake_.Calls, 0);
}

// Many threads through the taggers: a write never runs beside another call.
TEST_F(TaggerBindingTest, WritesRunAlone)
{
    fake_.Title = QStringLiteral("x");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                TTagLibTagger t;
                t.Artist = QStringLiteral("A; B");
                // At the same n, threads 0 and 2 save while 1 and 3 read, and each thread
                // alternates, so both kinds of call can be in flight together.
                const bool ok = (n + i) % 2 ? t.ReadFromFile(QStringLiteral("/a.mp3"))
                                            : t.SaveToFile(QStringLiteral("/a.mp3"));
                if (!ok)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fake_.Calls, 800);
    EXPECT_FALSE(fake_.WriteOverlapped);
}

// Reads of files run at once (adding a folder reads on every core): two
// reads that each wait for the other both get through.
TEST_F(TaggerBindingTest, ReadsRunAtOnce)
{
    fake_.ReadRendezvous = 2;
    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            TTagLibTagger t;
            if (t.ReadFromFile(QStringLiteral("/a.mp3")))
                ++read;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(read, 2);
}

struct TNameCase {
    const char* File;
    const char* Artist;
    const char* Title;
};

class TaggerFileNameTest : public TaggerBindingTest, public ::testing::WithParamInterface<TNameCase> {};

// Tags disabled: ReadTagFromFileName takes ReadTag's place.
TEST_P(TaggerFileNameTest, ReadsArtistAndTitleFromTheName)
{
    // Binding the file-name reader as the read operation keeps the rest of the path the same: the
    // tagger calls it and converts its answers as it would the library's.
    loader_->ReadTag = ReadTagFromFileName;
    TTagLibTagger t;
    t.NeedPicture = true;
    t.Album = QStringLiteral("old");
    t.Year = QStringLiteral("1999");
    ASSERT_TRUE(t.ReadFromFile(QString::fromUtf8(GetParam().File)));
    EXPECT_TRUE(t.Exists());
    EXPECT_EQ(t.Artist, QString::fromUtf8(GetParam().Artist));
    EXPECT_EQ(t.Title, QString::fromUtf8(GetParam().Title));
    EXPECT_EQ(t.Album, QString());
    EXPECT_EQ(t.Year, QString());
    EXPECT_TRUE(t.PictureData().isEmpty());
}

// Spaced dashes, plain or en, split the name, so the hyphen in a-b stays. Some_Name has no dash,
// so its underscore splits it; once a dash has split the name, an underscore is just a space. %20
// is decoded and a double space shrinks to one.
const TNameCase kNames[] = {
    {"/music/Artist - Title.mp3", "Artist", "Title"},
    {"/music/Some_Name.flac", "Some", "Name"},
    {"/music/NoSeparator.mp3", "NoSeparator", ""},
    {"/music/My%20Band - A  Song_Here.mp3", "My Band", "A Song Here"},
    {"/music/a-b - c.mp3", "a-b", "c"},
    {"/music/Artist \u2013 Title.ogg", "Artist", "Title"},
};

INSTANTIATE_TEST_SUITE_P(TaggerNames, TaggerFileNameTest, ::testing::ValuesIn(kNames));

TEST_F(TaggerBindingTest, ReadTagFromFileNameLeavesBpmAlone)
{
    SvBStr fn = StringToBStr(QStringLiteral("/x/A - B.mp3"));
    // Not a real string: reading or freeing it would most likely crash, so the release loop at the
    // end leaves it out.
    SvBStr bpm = reinterpret_cast<SvBStr>(0x1);  // must stay as it is
    SvBStr artist = nullptr, title = nullptr, album = nullptr;
    uintptr_t year = 5;
    TTaggerData d{};
    d.artist = &artist;
    d.title = &title;
    d.album = &album;
    d.bpm = &bpm;
    d.year = &year;
    EXPECT_EQ(ReadTagFromFileName(fn, &d), 0);
    EXPECT_EQ(BStrToString(artist), QStringLiteral("A"));
    EXPECT_EQ(BStrToString(title), QStringLiteral("B"));
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(SvStringByteLen(album), 0u);
    EXPECT_EQ(bpm, reinterpret_cast<SvBStr>(0x1));
    EXPECT_EQ(year, 0u);
    for (SvBStr s : {fn, artist, title, album})
        SvFreeString(s);
}

TEST(TaggerGlobalLoader, RaisesWhenFreedAndTakesTheHelperClient)
{
    FreeTagLoader();
    try {
        TagLoader();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Tag loader not initialized."));
    }

    TTagLibLoaderBase* made = nullptr;
    // The factory holds made by reference, so it has to be unset before the test returns.
    SetTagHelperLoaderFactory([&] {
        auto l = std::make_unique<TTagLibLoaderBase>();
        l->WriteArtwork = [](SvBStr, SvBStr) -> int32_t { return -1; };
        made = l.get();
        return l;
    });
    // The mode is set before InitTagLoader, which then takes its loader from the factory.
    SetTagHelperMode(true);
    InitTagLoader();
    EXPECT_EQ(&TagLoader(), made);
    TTagLibTagger t;
    t.SetPicture(QByteArray("p"));
    EXPECT_FALSE(t.SaveArtwork(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(t.ReadFromFile(QStringLiteral("/a.mp3"))) << "unbound";
    SetTagHelperMode(false);
    SetTagHelperLoaderFactory(nullptr);
    FreeTagLoader();
}

} // namespace
