#include "Common/sv_entrykinds.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_utils.h"
#include "tests/Common/com_settingstestenv.h"

#include <QDate>
#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace {

// ---- Entry kinds ----

struct TKindCase {
    const char* Test;
    bool (*Fn)(const QString&);
    const char* Entry;
    bool Expected;
};

const TKindCase kKindCases[] = {
    {"IsURL", IsURL, "HTTP://radio.example/live", true},
    {"IsURL", IsURL, "https://radio.example/live", true},
    {"IsURL", IsURL, "mms://radio.example/live", true},
    {"IsURL", IsURL, "Ftp://files.example/a.mp3", true},
    {"IsURL", IsURL, " http://radio.example/live", false},
    {"IsURL", IsURL, "httpx://radio.example", false},
    {"IsURL", IsURL, "/music/http:/a.mp3", false},
    {"IsURL", IsURL, "", false},

    {"IsPauseEntry", IsPauseEntry, "Pause 5", true},
    {"IsPauseEntry", IsPauseEntry, "PAUSE #30", true},
    {"IsPauseEntry", IsPauseEntry, "/data/pause 3", true},
    {"IsPauseEntry", IsPauseEntry, "pause5", false},
    {"IsPauseEntry", IsPauseEntry, "/music/pause/song.mp3", false},
    // A track that only happens to be named so.
    {"IsPauseEntry", IsPauseEntry, "/music/Pause for Thought.mp3", false},
    {"IsPauseEntry", IsPauseEntry, "Pause and Play.FLAC", false},

    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*04", true},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*0C|Rock classics", true},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*A", true},
    {"IsTrackListEntry", IsTrackListEntry, "/mu*sic/rock*04", true},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*0c", false},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*", false},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*123", false},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock*4G", false},
    {"IsTrackListEntry", IsTrackListEntry, "/music/rock", false},

    {"IsTeaserEntry", IsTeaserEntry, "Teaser=/music/a.mp3", true},
    {"IsTeaserEntry", IsTeaserEntry, "teaser /music/a.mp3", false},
    {"IsContainerEntry", IsContainerEntry, "CONTAINER=/blocks/a.command", true},
    {"IsCommentEntry", IsCommentEntry, "/notes/Call Bob.COMMENT", true},
    {"IsCommentEntry", IsCommentEntry, "/notes/Call Bob.comment.mp3", false},
    {"IsHourMarkerEntry", IsHourMarkerEntry, "/x/10 o'clock.HourMarker", true},
    {"IsDTMFEntry", IsDTMFEntry, "DTMF=12#", true},
    {"IsTTSEntry", IsTTSEntry, "TTS=hello", true},
    {"IsTTSEntry", IsTTSEntry, "tts hello", false},
    {"IsSayTimeEntry", IsSayTimeEntry, "SayTime=/voices/en", true},
    {"IsBeepEntry", IsBeepEntry, "Beep.1000", true},
    {"IsBeepEntry", IsBeepEntry, "/x/beep.wav", false},
    {"IsCommandFile", IsCommandFile, "/cmds/Stop.COMMAND", true},
    {"IsCommandFile", IsCommandFile, "container=/cmds/block.command", false},
    {"IsPlaylistFile", IsPlaylistFile, "/lists/a.M3U8", true},
    {"IsPlaylistFile", IsPlaylistFile, "/lists/a.m3u", true},
    {"IsPlaylistFile", IsPlaylistFile, "/lists/a.m3u.mp3", false},
    {"IsVideoFile", IsVideoFile, "/clips/a.MKV", true},
    {"IsVideoFile", IsVideoFile, "/clips/a.mp3", false},
    {"IsVideoFile", IsVideoFile, "/clips.mkv/a", false},
    {"IsCDTrack", IsCDTrack, "/cdrom/Track01.CDA", true},

    {"IsCommandEntry", IsCommandEntry, "stop", true},
    {"IsCommandEntry", IsCommandEntry, "setvol 80", true},
    {"IsCommandEntry", IsCommandEntry, "pause 5", false},
    {"IsCommandEntry", IsCommandEntry, "next.mp3", false},
    {"IsCommandEntry", IsCommandEntry, "/music/stop", false},

    {"IsSpecialEntry", IsSpecialEntry, "/music/a.mp3", false},
    {"IsSpecialEntry", IsSpecialEntry, "/lists/a.m3u", false},
    {"IsSpecialEntry", IsSpecialEntry, "/clips/a.mkv", false},
    {"IsSpecialEntry", IsSpecialEntry, "/music/Pause for Thought.mp3", false},
    {"IsSpecialEntry", IsSpecialEntry, "/music/line.in session.flac", false},
    {"IsSpecialEntry", IsSpecialEntry, "Playground.mp3", false},
    {"IsSpecialEntry", IsSpecialEntry, "pause 5", true},
    {"IsSpecialEntry", IsSpecialEntry, "setvol 50", true},
    {"IsSpecialEntry", IsSpecialEntry, "/data/line.in", true},
    {"IsSpecialEntry", IsSpecialEntry, "/music/rock*04", true},
    {"IsSpecialEntry", IsSpecialEntry, "http://radio.example/live", true},
    {"IsSpecialEntry", IsSpecialEntry, "/cmds/Stop.command", true},
    {"IsSpecialEntry", IsSpecialEntry, "beep.440", true},
    {"IsSpecialEntry", IsSpecialEntry, "dtmf=12", true},
    {"IsSpecialEntry", IsSpecialEntry, "tts=hello", true},
    {"IsSpecialEntry", IsSpecialEntry, "saytime=/voices", true},
    {"IsSpecialEntry", IsSpecialEntry, "teaser=/music/a.mp3", true},
    {"IsSpecialEntry", IsSpecialEntry, "container=/blocks/a", true},
    {"IsSpecialEntry", IsSpecialEntry, "/notes/a.comment", true},
    {"IsSpecialEntry", IsSpecialEntry, "/x/a.hourmarker", true},
    {"IsSpecialEntry", IsSpecialEntry, "", false},
};

class EntryKindTest : public ::testing::TestWithParam<TKindCase> {};

TEST_P(EntryKindTest, RecognisesTheKind)
{
    const TKindCase& c = GetParam();
    EXPECT_EQ(c.Fn(QString::fromUtf8(c.Entry)), c.Expected) << c.Test << "(\"" << c.Entry << "\")";
}

INSTANTIATE_TEST_SUITE_P(Table, EntryKindTest, ::testing::ValuesIn(kKindCases));

TEST(EntryKinds, LineInIndexIsAPrefixTestOfTheNamePart)
{
    const struct {
        const char* Entry;
        int Expected;
    } cases[] = {
        {"/data/line2.in", 2},
        {"/data/LINE3.IN", 3},
        {"line.in", 1},
        {"/data/line.in.backup", 1},
        {"/data/line4.in", 0},
        {"/line.in/x", 0},
        {"/music/line.in session.mp3", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLineInIndex(QString::fromUtf8(c.Entry)), c.Expected) << c.Entry;
    EXPECT_TRUE(IsLineIn(u"/data/line2.in"_qs));
    EXPECT_FALSE(IsLineIn(u"/data/line4.in"_qs));
}

TEST(EntryKinds, TrackListOptionsAndSource)
{
    const struct {
        const char* Entry;
        int Options;
        const char* Source;
    } cases[] = {
        {"/music/rock*04", 4, "/music/rock"},
        {"/music/rock*0C|Rock", 12, "/music/rock"},
        {"/music/rock*F", 15, "/music/rock"},
        {"Library 3*04|x|y", 0, ""},  // cut at the last "|": "*04|x" is too far back
        {"/music/rock", 0, ""},
        {"/music/rock*ZZ", 0, "/music/rock"},
        {"/music/r*ock", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTrackListOptions(QString::fromUtf8(c.Entry)), c.Options) << c.Entry;
        EXPECT_EQ(GetTrackListSource(QString::fromUtf8(c.Entry)), QString::fromUtf8(c.Source)) << c.Entry;
    }
    EXPECT_TRUE(GetTrackListOptions(u"/music/rock*04"_qs) & TL_OPT_SUBFOLDERS);
}

// ---- Entry parameters ----

TEST(EntryParams, LastPosIsOneBased)
{
    EXPECT_EQ(LastPos(u"ab"_qs, u"xabyab"_qs), 5);
    EXPECT_EQ(LastPos(u"q"_qs, u"xabyab"_qs), 0);
    EXPECT_EQ(LastPos(QString(), u"x"_qs), 0);
}

TEST(EntryParams, TimeParamOfTheLastWord)
{
    const struct {
        const char* Entry;
        qint64 Ms;
    } cases[] = {
        {"pause 5", 300000},       {"Pause #30", 30000},      {"http://radio.example/live 10", 600000},
        {"pause", 0},              {"pause x", 0},            {"pause #", 0},
        {"pause #x", 0},           {"pause 1.5", 0},          {"pause 99999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEntryTimeParam(QString::fromUtf8(c.Entry)), c.Ms) << c.Entry;
}

TEST(EntryParams, StreamURLKeepsCredentialsOnlyWithoutNormalize)
{
    const QString entry = u"http://user:secret@radio.example:8000/live 60"_qs;
    EXPECT_EQ(GetStreamURL(entry, false), u"http://user:secret@radio.example:8000/live"_qs);
    const QString shown = GetStreamURL(entry, true);
    EXPECT_FALSE(shown.contains(u"user"_qs)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"secret"_qs)) << shown.toStdString();
    EXPECT_EQ(shown, u"http://radio.example:8000/live 60"_qs);

    EXPECT_EQ(GetStreamURL(u"http://radio.example/live"_qs, false), u"http://radio.example/live"_qs);
    // No URL at all: the text before the last blank.
    EXPECT_EQ(GetStreamURL(u"just words 5"_qs, true), u"just words"_qs);
    EXPECT_EQ(GetStreamURL(QString(), true), QString());
}

TEST(EntryParams, PodcastIsTheWordBeforeTheLast)
{
    EXPECT_TRUE(IsPodcastEntry(u"http://feeds.example/a.xml PODCAST 5"_qs));
    EXPECT_FALSE(IsPodcastEntry(u"http://feeds.example/a.xml 5 podcast"_qs));
    EXPECT_FALSE(IsPodcastEntry(u"podcast"_qs));
}

TEST(EntryParams, DTMFSequenceIsUpperCased)
{
    EXPECT_EQ(GetDTMFSequence(u"DTMF=12ab#*"_qs), u"12AB#*"_qs);
    EXPECT_EQ(GetDTMFSequence(u"/music/a.mp3"_qs), QString());
}

TEST(EntryParams, TTSTextPrefixAndTimeFields)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const TDateTime dt = DateTimeFromQt(QDateTime(QDate(2024, 3, 1), QTime(15, 5, 9)));

    EXPECT_EQ(GetTTSText(u"tts=Hello there"_qs, false, dt), u"Hello there"_qs);
    EXPECT_EQ(GetTTSText(u"TTS=Hi"_qs, true, dt), u"Hi"_qs);
    EXPECT_EQ(GetTTSText(u"tts=voice=Anna;Hello"_qs, false, dt), u"Hello"_qs);
    EXPECT_EQ(GetTTSText(u"tts=;It is %dw, %M %D, %h:%m:%s (%hp)"_qs, true, dt),
              u"It is Friday, March 1, 15:5:9 (3)"_qs);
    EXPECT_EQ(GetTTSText(u"tts=;%h"_qs, false, dt), u"%h"_qs);

    QLocale::setDefault(saved);
}

// ---- Names for display ----

TEST(EntryNames, ArtistAndTitleFromTheFileName)
{
    const struct {
        const char* FileName;
        const char* Artist;
        const char* Title;
    } cases[] = {
        {"/music/Queen - Innuendo.mp3", "Queen", "Innuendo"},
        {"/music/Queen_Innuendo.mp3", "Queen", "Innuendo"},
        {"/music/Innuendo.mp3", "Innuendo", ""},
        {"/music/AC-DC - Thunderstruck.mp3", "AC-DC", "Thunderstruck"},
        {"/music/Some_Band_-_Some_Song.flac", "Some Band", "Some Song"},
        {"/music/Some-Band_-_Song.flac", "Some-Band", "Song"},
        {"/music/Some_Band-Song.flac", "Some Band", "Song"},
        {"/music/Band \u2013 Song.mp3", "Band", "Song"},
        {"/music/Band\u2013Song.mp3", "Band", "Song"},
        {"/music/My%20Band - A__B.mp3", "My Band", "A B"},
        {"/music/a.b/Artist - Title.v2.mp3", "Artist", "Title.v2"},
        {"C:\\Music\\Artist - Title.mp3", "Artist", "Title"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        QString artist = u"x"_qs, title = u"y"_qs;
        ArtistTitleFromFileName(QString::fromUtf8(c.FileName), artist, title);
        EXPECT_EQ(artist, QString::fromUtf8(c.Artist)) << c.FileName;
        EXPECT_EQ(title, QString::fromUtf8(c.Title)) << c.FileName;
    }
}

TEST(EntryNames, AURLHasNoArtist)
{
    QString artist = u"x"_qs, title;
    ArtistTitleFromFileName(u"http://u:p@radio.example/live 5"_qs, artist, title);
    EXPECT_TRUE(artist.isEmpty());
    EXPECT_EQ(title, GetStreamURL(u"http://u:p@radio.example/live 5"_qs, true));
}

TEST(EntryNames, ArtistTitleFromEntry)
{
    const QString url = u"http://radio.example/live"_qs;
    QString fn = url, artist, title;

    ArtistTitleFromEntry(fn, artist, title, u"Band - Song"_qs, false, u"hidden"_qs);
    EXPECT_EQ(artist, u"Band"_qs);
    EXPECT_EQ(title, u"Song"_qs);
    EXPECT_EQ(fn, url);

    // A stream title goes through the file-name rules, slash and all.
    ArtistTitleFromEntry(fn, artist, title, u"AC/DC - Back in Black"_qs, false, u"hidden"_qs);
    EXPECT_EQ(artist, u"DC"_qs);
    EXPECT_EQ(title, u"Back in Black"_qs);

    ArtistTitleFromEntry(fn, artist, title, QString(), true, u"(Network stream)"_qs);
    EXPECT_TRUE(artist.isEmpty());
    EXPECT_EQ(title, u"(Network stream)"_qs);
    EXPECT_EQ(fn, u"(Network stream)"_qs);

    fn = url;
    ArtistTitleFromEntry(fn, artist, title, QString(), false, u"hidden"_qs);
    EXPECT_EQ(title, url);
    EXPECT_EQ(fn, url);

    fn = u"/music/A - B.mp3"_qs;
    ArtistTitleFromEntry(fn, artist, title, u"ignored - here"_qs, true, u"hidden"_qs);
    EXPECT_EQ(artist, u"A"_qs);
    EXPECT_EQ(title, u"B"_qs);
    EXPECT_EQ(fn, u"/music/A - B.mp3"_qs);
}

TEST(EntryNames, DisplayFileName)
{
    EXPECT_EQ(GetDisplayFileName(u"/music/a.b.mp3"_qs, false), u"a.b"_qs);
    EXPECT_EQ(GetDisplayFileName(u"/music/a.b.mp3"_qs, true), u"/music/a.b"_qs);
    EXPECT_EQ(GetDisplayFileName(u"/mu.sic/file"_qs, false), u"file"_qs);
    EXPECT_EQ(GetDisplayFileName(u"/mu.sic/file"_qs, true), u"/mu.sic/file"_qs);
    EXPECT_EQ(GetDisplayFileName(u"http://radio.example/a.mp3"_qs, false), u"http://radio.example/a.mp3"_qs);
}

// ---- Media types ----

TEST(MediaTypes, ExtensionsAndFilter)
{
    for (const char* ext : {".mp3", ".MP3", ".Flac", ".opus", ".ts", ".webm", ".m2ts", ".cmd", ".mp+"})
        EXPECT_TRUE(IsSupportedFileExt(QString::fromUtf8(ext))) << ext;
    for (const char* ext : {"mp3", ".txt", ".m3u", "", ".", ".command"})
        EXPECT_FALSE(IsSupportedFileExt(QString::fromUtf8(ext))) << ext;

    EXPECT_EQ(AudioFileExts().size(), 38);
    EXPECT_EQ(VideoFileExts().size(), 15);
    EXPECT_EQ(SupportedFileExts().first(), u"wav"_qs);
    EXPECT_EQ(SupportedFileExts().last(), u"cmd"_qs);
    EXPECT_EQ(SupportedFileExts().at(AudioFileExts().size()), u"3gp"_qs);

    const QString filter = GetSupportedFilesFilter();
    const qsizetype bar = filter.indexOf(u'|');
    ASSERT_GT(bar, 0);
    EXPECT_TRUE(filter.left(bar).startsWith(u"wav/mp3/ogg/"_qs)) << filter.toStdString();
    EXPECT_TRUE(filter.left(bar).endsWith(u"/webm/cmd"_qs));
    EXPECT_TRUE(filter.mid(bar + 1).startsWith(u"*.wav;*.mp3;*.ogg;"_qs));
    EXPECT_TRUE(filter.endsWith(u";*.cmd"_qs));
    EXPECT_EQ(filter.count(u'|'), 1);
}

class MediaFolderTest : public svtest::TempDirTest {};

TEST_F(MediaFolderTest, SupportedFileFilterPicksMediaFiles)
{
    for (const char* name : {"a.mp3", "B.FLAC", "c.txt", "d.m3u", "e"})
        svtest::WriteFileBytes(Path(QString::fromUtf8(name)), "x");
    QDir().mkpath(Path(u"folder.mp3"_qs));
    QStringList found = ListFolderFiles(Path(), false, SupportedFileFilter);
    for (QString& f : found)
        f = QFileInfo(f).fileName();
    found.sort();
    EXPECT_EQ(found, (QStringList{u"B.FLAC"_qs, u"a.mp3"_qs}));
}

// ---- File types ----

class FileTypeTest : public svtest::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        savedProfile_ = Profile;
        profile_ = std::make_unique<TProfileStd>();
        profile_->FileTypes->Clear();
        profile_->FileTypes->Add()->Name = u"Reserve"_qs;
        profile_->FileTypes->Add()->Name = u"General"_qs;
        Profile = profile_.get();
    }
    void TearDown() override
    {
        Profile = savedProfile_;
        profile_.reset();
        DataFolderTest::TearDown();
    }
    // Appends a type; returns its index.
    int AddType(const char* id, const char* folder = "", int identSearch = 0)
    {
        TPlFileType* t = profile_->FileTypes->Add();
        t->Id = QString::fromUtf8(id);
        t->FileTypeFolders = QString::fromUtf8(folder);
        t->IdentSearch = identSearch;
        return profile_->FileTypes->Count() - 1;
    }

    std::unique_ptr<TProfileStd> profile_;

private:
    TProfileStd* savedProfile_ = nullptr;
};

TEST_F(FileTypeTest, FolderOfTheTypeWinsOverALongerIdentifier)
{
    const int longId = AddType("commercialspot");
    const int ads = AddType("ad", " /music/Ads ");
    EXPECT_EQ(GetFileTypeIndex(u"/music/Ads/spot.mp3"_qs, u"commercialspot"_qs, QString(), 1), ads);
    EXPECT_EQ(GetFileTypeIndex(u"/music/Ads/2024/spot.mp3"_qs, u"x"_qs, QString(), 1), ads);
    // Whole folder names: a sibling with a longer name is not inside.
    EXPECT_EQ(GetFileTypeIndex(u"/music/Ads2/spot.mp3"_qs, u"commercialspot"_qs, QString(), 1), longId);
    // Folders are case-sensitive; identifiers are not.
    EXPECT_EQ(GetFileTypeIndex(u"/music/ads/spot.mp3"_qs, u"CommercialSpot"_qs, QString(), 1), longId);
    // A track-list source is its folder itself.
    EXPECT_EQ(GetFileTypeIndex(u"/music/Ads*04"_qs, QString(), QString(), 1), ads);
    EXPECT_EQ(GetFileTypeIndex(u"/music/Ads2*04"_qs, QString(), QString(), 1), 1);
}

TEST_F(FileTypeTest, LongestIdentifierWinsAndTheEarlierOnATie)
{
    const int news = AddType("news");
    const int flash = AddType("newsflash");
    const int abc = AddType("abc");
    AddType("xyz");
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"Newsflash at noon"_qs, QString(), 1), flash);
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"news"_qs, QString(), 1), news);
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"xyz abc"_qs, QString(), 1), abc);
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"nothing"_qs, QString(), 7), 7);
}

TEST_F(FileTypeTest, KeySources)
{
    const int news = AddType("news");
    const int jingle = AddType("jingle");
    const int byIdent = AddType("idonly", "", 1);
    const int stream = AddType("://");
    const int tts = AddType("tts=");
    const int command = AddType(".command");
    const int container = AddType("container=");
    const int teaser = AddType("teaser=");

    // The identifier, when set, is the key instead of the title.
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"news"_qs, u" Jingle "_qs, 1), jingle);
    // Types searched by identifier only are skipped for a title.
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"idonly"_qs, QString(), 1), 1);
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"x"_qs, u"idonly"_qs, 1), byIdent);
    // URLs and generated entries match by their text, not by the key.
    EXPECT_EQ(GetFileTypeIndex(u"http://radio.example/live"_qs, u"news"_qs, QString(), 1), stream);
    EXPECT_EQ(GetFileTypeIndex(u"TTS=hello"_qs, QString(), QString(), 1), tts);
    EXPECT_EQ(GetFileTypeIndex(u"/c/Stop.Command"_qs, u"news"_qs, QString(), 1), command);
    EXPECT_EQ(GetFileTypeIndex(u"container=/blocks/b.command"_qs, u"news"_qs, QString(), 1), container);
    EXPECT_EQ(GetFileTypeIndex(u"teaser=/m/news.mp3"_qs, QString(), QString(), 1), teaser);
    EXPECT_EQ(GetFileTypeIndex(u"/m/news.mp3"_qs, QString(), QString(), 1), 1);
    (void)news;
}

TEST_F(FileTypeTest, WithoutAProfileTheDefault)
{
    AddType("news");
    Profile = nullptr;
    EXPECT_EQ(GetFileTypeIndex(u"/m/a.mp3"_qs, u"news"_qs, QString(), 1), 1);
    EXPECT_FALSE(IsNonMusicFileType(2));
}

TEST_F(FileTypeTest, NonMusicTypes)
{
    const int music = AddType("song");
    profile_->FileTypes->GetItem(music)->MusicTrack = true;
    const int spot = AddType("spot");
    EXPECT_FALSE(IsNonMusicFileType(0));
    EXPECT_FALSE(IsNonMusicFileType(1));
    EXPECT_FALSE(IsNonMusicFileType(music));
    EXPECT_TRUE(IsNonMusicFileType(spot));
    EXPECT_FALSE(IsNonMusicFileType(spot + 1));
    EXPECT_FALSE(IsNonMusicFileType(-1));
}

TEST_F(FileTypeTest, VoiceTracksByFolderAndByType)
{
    // Without player settings the voice-tracks folder is the data folder's
    // "VoiceTracks".
    TPlaylistEntry item;
    EXPECT_TRUE(IsVoiceTrack(UsrDir + u"VoiceTracks/vt1.mp3"_qs, &item));
    EXPECT_FALSE(IsVoiceTrack(UsrDir + u"VoiceTracks/sub/vt1.mp3"_qs, &item));
    EXPECT_FALSE(IsVoiceTrack(UsrDir + u"voicetracks/vt1.mp3"_qs, &item));
    EXPECT_FALSE(IsVoiceTrack(u"/music/vt1.mp3"_qs, &item));

    const int vt = AddType("vt_");
    item.Filename = u"/music/a.mp3"_qs;
    item.Title = u"VT_morning"_qs;
    EXPECT_FALSE(IsVoiceTrack(item.Filename, &item)) << "no type is a voice-track type";
    profile_->FileTypes->GetItem(vt)->VoiceTrack = true;
    EXPECT_TRUE(IsVoiceTrack(item.Filename, &item));
    item.Title = u"Morning"_qs;
    EXPECT_FALSE(IsVoiceTrack(item.Filename, &item));
}

// ---- Paths ----

TEST(Paths, AbsolutePaths)
{
    const struct {
        const char* P;
        bool Expected;
    } cases[] = {
        {"/", true},          {"/music", true},     {"\\\\server\\share", true}, {"D:\\VT", true},
        {"D:", false},        {"music/a", false},   {"\\Report\\", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsolutePath(QString::fromUtf8(c.P)), c.Expected) << c.P;
}

TEST(Paths, PathIsUnderComparesWholeComponents)
{
    const struct {
        const char* Path;
        const char* Folder;
        bool Expected;
    } cases[] = {
        {"/music/Ads/x.mp3", "/music/Ads", true},
        {"/music/Ads/x.mp3", "/music/Ads/", true},
        {"/music/Ads", "/music/Ads", true},
        {"/music/Ads/", "/music/Ads", true},
        {"/music/Ads2/x.mp3", "/music/Ads", false},
        {"/music/ads/x.mp3", "/music/Ads", false},
        {"/music/Ads/../Other/x.mp3", "/music/Ads", false},
        {"/music", "/music/Ads", false},
        {"/x", "/", true},
        {"D:\\Music\\Ads\\x.mp3", "D:\\Music\\Ads", true},
        {"D:\\Music\\Ads2\\x.mp3", "D:\\Music\\Ads", false},
        {"", "/music", false},
        {"/music", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathIsUnder(QString::fromUtf8(c.Path), QString::fromUtf8(c.Folder)), c.Expected)
            << c.Path << " under " << c.Folder;
    // Relative paths are taken from the current folder.
    EXPECT_TRUE(PathIsUnder(u"sub/x"_qs, QDir::currentPath()));
}

} // namespace
