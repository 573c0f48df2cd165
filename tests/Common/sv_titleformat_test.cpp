/*
 * Checks how templates become titles and file paths: "%" tokens are filled from a playlist entry,
 * and "?" macros from a date, the weather file or a folder listing. The code under test reads
 * globals (clock, listener source, Profile, PlayerIni, WeekStartsOnMonday), so the fixture pins
 * them before a test and restores them after it. Tests then change only the global they need, and
 * mostly run a table of inputs against expected texts.
 */
#include "Common/sv_titleformat.h"

#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_entrykinds.h"
#include "tests/Common/com_settingstestenv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// The month and day count from 1, as in QDate, and seconds may be left out, so At(2024, 3, 1, 15,
// 5) is 15:05:00 on 1 March.
TDateTime At(int y, int mo, int d, int h, int mi, int s = 0)
{
    return DateTimeFromQt(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// A data folder, the station clock stopped at 2024-03-01 15:05, an English
// locale with weeks from Sunday, and no profile or player settings unless a
// test makes them. Everything is put back afterwards.
class TitleFormatTest : public svtest::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // A default-constructed QLocale is a copy of the current default, so it has to be taken
        // before setDefault replaces that default.
        savedLocale_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        savedWeekStart_ = WeekStartsOnMonday;
        WeekStartsOnMonday = false;
        savedProfile_ = Profile;
        savedPlayerIni_ = PlayerIni;
        Profile = nullptr;
        PlayerIni = nullptr;
        SetNow(At(2024, 3, 1, 15, 5));
    }
    void TearDown() override
    {
        // Empty functions replace the lambdas a test installed, so that its stopped time and
        // listener count do not reach the next test.
        SetTitleFormatClock({});
        SetListenerCountSource({});
        // The globals get their saved pointers back before the test's own objects are destroyed,
        // so neither is left pointing at a deleted object.
        Profile = savedProfile_;
        PlayerIni = savedPlayerIni_;
        profile_.reset();
        playerIni_.reset();
        WeekStartsOnMonday = savedWeekStart_;
        QLocale::setDefault(savedLocale_);
        DataFolderTest::TearDown();
    }

    void SetNow(TDateTime now)
    {
        // The time is captured by value because the lambda outlives this call. Calling SetNow
        // again simply replaces the clock, which the table tests use to move from one moment to
        // the next.
        SetTitleFormatClock([now] { return now; });
    }
    TProfileStd* MakeProfile()
    {
        // The fixture owns the object and the global only borrows it, so a test must not delete
        // the returned pointer. A second call in the same test deletes the first object, and
        // pointers to it go stale.
        profile_ = std::make_unique<TProfileStd>();
        Profile = profile_.get();
        return Profile;
    }
    TPlayerIni* MakePlayerIni()
    {
        playerIni_ = std::make_unique<TPlayerIni>();
        PlayerIni = playerIni_.get();
        return PlayerIni;
    }
    void WriteWeather(const QByteArray& text)
    {
        // The folder name is appended directly, so UsrDir has to end with a slash. mkpath also
        // succeeds when the folder is already there, so a test may write the file again.
        QDir().mkpath(UsrDir + u"Temp"_qs);
        svtest::WriteFileBytes(UsrDir + u"Temp/weather.ini"_qs, text);
    }
    // Only the file name is set. The tags stay empty, which is what lets the formatting code take
    // artist and title from the file name.
    static TPlaylistEntry Entry(const QString& fileName)
    {
        TPlaylistEntry t;
        t.Filename = fileName;
        return t;
    }

private:
    QLocale savedLocale_;
    bool savedWeekStart_ = false;
    // These two are borrowed pointers kept only to be put back; the objects this fixture owns are
    // in profile_ and playerIni_.
    TProfileStd* savedProfile_ = nullptr;
    TPlayerIni* savedPlayerIni_ = nullptr;
    std::unique_ptr<TProfileStd> profile_;
    std::unique_ptr<TPlayerIni> playerIni_;
};

// ---- FormatPlaylistEntry ----

TEST_F(TitleFormatTest, EveryTagToken)
{
    // The blanks around the values show which tokens trim: artist, title, album and year come out
    // without them, while album artist and comment keep theirs.
    TPlaylistEntry t;
    t.Artist = u"  Queen "_qs;
    t.Title = u" Innuendo "_qs;
    t.AlbumArtist = u" Various "_qs;
    t.Album = u" Greatest "_qs;
    t.Year = u" 1991 "_qs;
    t.Comment = u" c "_qs;
    t.Genre = u"Rock"_qs;
    t.Lyrics = u"la la"_qs;
    t.Composer = u"Mercury"_qs;
    t.Publisher = u"EMI"_qs;
    t.Copyright = u"(c) 1991"_qs;
    t.Rating = 4;
    t.Filename = u"/music/Queen - Innuendo.mp3"_qs;
    // Milliseconds, one short of 392 seconds. The fraction is cut and not rounded, so %seconds
    // gives 391 and %len gives 06:31.
    t.Duration = 391999;
    t.PlayCount = 17;
    t.BPM = u"120"_qs;
    // The array counts from 0 and the tokens from 1: SVField[0] holds "u1" and is read by %user1.
    for (int i = 0; i < 5; ++i)
        t.SVField[static_cast<size_t>(i)] = QStringLiteral("u%1").arg(i + 1);
    SetListenerCountSource([] { return 42; });

    // Some rows guard tokens that begin alike: %albumartist must not be read as %album plus
    // "artist", nor %filename_ext as %filename plus "_ext". Text after a token is kept, so %albumx
    // gives "Greatestx". Token names are case-sensitive, so %ARTIST stays as written.
    const struct {
        const char* Format;
        const char* Expected;
    } cases[] = {
        {"%artist|%title", "Queen|Innuendo"},
        {"%albumartist", " Various "},
        {"%album", "Greatest"},
        {"%albumx", "Greatestx"},
        {"%year", "1991"},
        {"%len", "06:31"},
        {"%comment|%genre|%lyrics", " c |Rock|la la"},
        {"%composer|%publisher|%copyright", "Mercury|EMI|(c) 1991"},
        {"%rating", "4"},
        {"%filename_ext", "Queen - Innuendo.mp3"},
        {"%filename", "Queen - Innuendo"},
        {"%seconds", "391"},
        {"%playcount|%bpm", "17|120"},
        {"%listeners", "42"},
        {"%path", "/music/Queen - Innuendo.mp3"},
        {"[%showname]", "[]"},
        {"%user1%user2%user3%user4%user5", "u1u2u3u4u5"},
        {"no tokens", "no tokens"},
        {"%ARTIST", "%ARTIST"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPlaylistEntry(QString::fromUtf8(c.Format), t, 0), QString::fromUtf8(c.Expected)) << c.Format;
}

TEST_F(TitleFormatTest, LengthToken)
{
    // Hours appear only once there is a full one: 3599999 ms is 3599 whole seconds, "59:59", while
    // 3725000 ms is 3600 + 125 seconds, "1:02:05". A zero or negative length is shown as unknown,
    // with en dashes.
    const struct {
        qint32 Duration;
        const char* Expected;
    } cases[] = {
        {0, "\u2013\u2013:\u2013\u2013"},
        {-5, "\u2013\u2013:\u2013\u2013"},
        {3725000, "1:02:05"},
        {65000, "01:05"},
        {3599999, "59:59"},
        {36000000, "10:00:00"},
    };
    TPlaylistEntry t = Entry(u"/m/a - b.mp3"_qs);
    for (const auto& c : cases) {
        t.Duration = c.Duration;
        EXPECT_EQ(FormatPlaylistEntry(u"%len"_qs, t, 0), QString::fromUtf8(c.Expected)) << c.Duration;
    }
}

TEST_F(TitleFormatTest, NameFallbackFromTheFileName)
{
    const TPlaylistEntry t = Entry(u"/music/Queen - Innuendo.mp3"_qs);
    EXPECT_EQ(FormatPlaylistEntry(u"%artist - %title"_qs, t, 0), u"Queen - Innuendo"_qs);
    // The flag leaves both tokens empty, so only the literal " - " of the format remains.
    EXPECT_EQ(FormatPlaylistEntry(u"%artist - %title"_qs, t, FPE_NOFALLBACK), u" - "_qs);

    // One tag is enough to keep the fallback away.
    TPlaylistEntry titled = t;
    titled.Title = u"Only"_qs;
    // The artist stays empty although the file name would offer "Queen". The leading " - " also
    // shows that this function does not tidy its result, unlike GetEntryDisplayName.
    EXPECT_EQ(FormatPlaylistEntry(u"%artist - %title"_qs, titled, 0), u" - Only"_qs);

    // A URL is shown without its credentials.
    const TPlaylistEntry url = Entry(u"http://u:pw@radio.example/live 60"_qs);
    // The file name has " 60" after the address. Only the start of the result is compared, so the
    // test does not fix what becomes of that tail.
    const QString shown = FormatPlaylistEntry(u"%title"_qs, url, 0);
    EXPECT_FALSE(shown.contains(u"pw"_qs)) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(u"http://radio.example/live"_qs)) << shown.toStdString();
}

TEST_F(TitleFormatTest, DateAndTimeTokens)
{
    const TPlaylistEntry t = Entry(u"/m/a - b.mp3"_qs);
    // %ampm anywhere in the format switches %h and %hh to the 12-hour clock: 15 becomes "3" or
    // "03", and both midnight and noon become 12. Without it, only %hp counts in twelves. Minutes
    // are %nn, since %mm is the month.
    const struct {
        TDateTime Now;
        const char* Format;
        const char* Expected;
    } cases[] = {
        {At(2024, 3, 1, 15, 5), "%yyyy-%mm-%dd %hh:%nn:%ss", "2024-03-01 15:05:00"},
        {At(2024, 3, 1, 15, 5), "%yy/%m/%d", "24/3/1"},
        {At(2024, 3, 1, 15, 5), "%h", "15"},
        {At(2024, 3, 1, 15, 5), "%hp", "3"},
        {At(2024, 3, 1, 15, 5), "%h %ampm", "3 PM"},
        {At(2024, 3, 1, 15, 5), "%hh%ampm", "03PM"},
        {At(2024, 3, 1, 0, 30), "%h:%nn %ampm", "12:30 AM"},
        {At(2024, 3, 1, 0, 30), "%hh:%nn", "00:30"},
        {At(2024, 3, 1, 12, 0), "%h %ampm", "12 PM"},
        {At(2009, 11, 25, 9, 7, 3), "%yy%mm%dd-%h%nn%ss", "091125-90703"},
    };
    for (const auto& c : cases) {
        SetNow(c.Now);
        EXPECT_EQ(FormatPlaylistEntry(QString::fromUtf8(c.Format), t, 0), QString::fromUtf8(c.Expected))
            << c.Format;
    }
}

TEST_F(TitleFormatTest, TagsHoldingDateTokensAreExpandedToo)
{
    TPlaylistEntry t = Entry(u"/m/a - b.mp3"_qs);
    t.Comment = u"aired %yyyy"_qs;
    // Tags are filled in before dates: %comment first becomes "aired %yyyy", and the date step
    // then turns that into "aired 2024".
    EXPECT_EQ(FormatPlaylistEntry(u"%comment"_qs, t, 0), u"aired 2024"_qs);
}

TEST_F(TitleFormatTest, URLEncodingLeavesDatesAndListenersAlone)
{
    TPlaylistEntry t = Entry(u"/m/a - b.mp3"_qs);
    t.Artist = u"AC/DC"_qs;
    t.Title = u"Rock & Roll Now"_qs;
    SetListenerCountSource([] { return 1234; });
    // Encoding applies to the inserted tag values and not to the format, so "/" in the artist
    // becomes %2F while the "&" and "=" between the parameters stay usable. The escapes must also
    // survive the date step.
    EXPECT_EQ(FormatPlaylistEntry(u"?a=%artist&t=%title&d=%yyyy%mm%dd&l=%listeners"_qs, t, FPE_URLENCODE),
              u"?a=AC%2FDC&t=Rock%20%26%20Roll%20Now&d=20240301&l=1234"_qs);
    EXPECT_EQ(FormatPlaylistEntry(u"%title"_qs, t, 0), u"Rock & Roll Now"_qs);
}

TEST_F(TitleFormatTest, WeatherMacrosOnlyWithTheirFlag)
{
    WriteWeather("?temp=21\n?weather_text=Sunny\n");
    const TPlaylistEntry t = Entry(u"/m/a - b.mp3"_qs);
    // The format writes %temp while the line in the file is keyed ?temp. Without the flag the
    // token stays as written, even though the file has a value for it.
    EXPECT_EQ(FormatPlaylistEntry(u"%temp C, %weather_text"_qs, t, FPE_WEATHER), u"21 C, Sunny"_qs);
    EXPECT_EQ(FormatPlaylistEntry(u"%temp C"_qs, t, 0), u"%temp C"_qs);
}

// ---- GetEntryDisplayName ----

TEST_F(TitleFormatTest, DisplayNamesOfSpecialEntries)
{
    // A prefix or an ending of the file name decides the kind of entry. Endings such as .comment
    // are cut but the folder is kept. In the tts= row %m is the minute, 5, because it follows %h;
    // in "%yy/%m/%d" it was the month, 3. In the row for Innuendo.mp3 without an artist, the
    // left-over " - " is trimmed away.
    const struct {
        const char* FileName;
        const char* Format;
        const char* Expected;
    } cases[] = {
        // No settings objects: the built-in texts.
        {"saytime=/voices/en", "", "(Time Announcement)"},
        {"teaser=/music/a.mp3", "", "(Teaser)"},
        {"http://u:pw@radio.example/live", "%title", "http://radio.example/live"},
        {"/notes/Call Bob.comment", "%title", "/notes/Call Bob"},
        {"/markers/Top.hourmarker", "%title", "/markers/Top"},
        {"container=/blocks/b", "%title", "(Container)"},
        {"tts=voice;Now %h:%m", "%title", "(TTS) Now 15:5"},
        {"/music/Queen - Innuendo.mp3", "%artist: %title", "Queen: Innuendo"},
        {"/music/Innuendo.mp3", "%artist - %title", "Innuendo"},
        {"/music/Innuendo.mp3", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEntryDisplayName(Entry(QString::fromUtf8(c.FileName)), QString::fromUtf8(c.Format), false),
                  QString::fromUtf8(c.Expected))
            << c.FileName << " / " << c.Format;
}

TEST_F(TitleFormatTest, DisplayNameOfATaggedRecordIsTrimmedOfBlanksAndHyphens)
{
    TPlaylistEntry t = Entry(u"/music/x.mp3"_qs);
    t.Artist = u"Queen"_qs;
    // The format first gives "Queen - ", with nothing for the title; the dangling hyphen and
    // blanks are then cut from the ends.
    EXPECT_EQ(GetEntryDisplayName(t, u"%artist - %title"_qs, false), u"Queen"_qs);
    t.Artist.clear();
    t.Title = u"Innuendo"_qs;
    EXPECT_EQ(GetEntryDisplayName(t, u"-- %artist - %title --"_qs, false), u"Innuendo"_qs);
    // With tags a time announcement is formatted like any track once a
    // format is given.
    t.Filename = u"saytime=/voices/en"_qs;
    EXPECT_EQ(GetEntryDisplayName(t, u"%title"_qs, false), u"Innuendo"_qs);
}

TEST_F(TitleFormatTest, DisplayNameUsesTheProfileAndPlayerTexts)
{
    TProfileStd* profile = MakeProfile();
    TPlayerIni* player = MakePlayerIni();
    // Used when the caller passes an empty format, as the first check below does; a format passed
    // in takes precedence.
    profile->TitleFormat = u"%title by %artist"_qs;
    player->StrTimeAnnouncement = u"Zeitansage"_qs;
    player->StrStreamHideURL = u"Stream"_qs;

    EXPECT_EQ(GetEntryDisplayName(Entry(u"/m/Queen - Innuendo.mp3"_qs), QString(), false),
              u"Innuendo by Queen"_qs);
    EXPECT_EQ(GetEntryDisplayName(Entry(u"saytime=/voices"_qs), QString(), false), u"Zeitansage"_qs);
    // Raw: no default texts, URLs go through the hide rule.
    profile->SetHideStreamURL(true);
    EXPECT_EQ(GetEntryDisplayName(Entry(u"http://radio.example/live"_qs), u"%title"_qs, true), u"Stream"_qs);
    profile->SetHideStreamURL(false);
    EXPECT_EQ(GetEntryDisplayName(Entry(u"http://u:pw@radio.example/live"_qs), u"%title"_qs, true),
              u"http://radio.example/live"_qs);
    // Raw expands weather macros.
    WriteWeather("?temp=7\n");
    TPlaylistEntry tagged = Entry(u"/m/x.mp3"_qs);
    tagged.Title = u"News"_qs;
    EXPECT_EQ(GetEntryDisplayName(tagged, u"%title %temp"_qs, true), u"News 7"_qs);
    // The same entry, format and weather file as above: only the raw flag decides whether %temp is
    // filled.
    EXPECT_EQ(GetEntryDisplayName(tagged, u"%title %temp"_qs, false), u"News %temp"_qs);
}

TEST_F(TitleFormatTest, RawURLWithoutSettingsIsHidden)
{
    // With no Profile to ask, the raw form hides the address and uses the built-in text. The table
    // above shows that the non-raw form gives the address in the same situation.
    EXPECT_EQ(GetEntryDisplayName(Entry(u"http://radio.example/live"_qs), u"%title"_qs, true),
              u"(Network stream)"_qs);
}

// ---- ExpandDateMacros ----

TEST_F(TitleFormatTest, DateMacrosAndOffsets)
{
    // The day after a leap day makes the order of offsets visible. "?-1d?-1m" goes to 29 February
    // and then 29 January, while "?-1m?-1d" goes to 1 February and then 31 January.
    const TDateTime dt = At(2024, 3, 1, 15, 5);
    // An offset shifts the date for the whole text, even for macros written before it, and is
    // itself removed. Macro names ignore case but offset units do not: "?-1D" is dropped without
    // moving the date, as are an unknown unit, a missing number and a missing unit.
    const struct {
        const char* S;
        const char* Expected;
    } cases[] = {
        {"/news/news_?yyyy?mm?dd?-1d.mp3", "/news/news_20240229.mp3"},
        {"?-1d/news/?yyyy-?mm-?dd", "/news/2024-02-29"},
        {"?YYYY-?Mm-?dD", "2024-03-01"},
        {"?yy ?hh ?nn ?hp", "24 15 05 3"},
        {"?wk", "09"},
        {"?dw ?wd", "06 06"},
        {"?+1m?mm", "04"},
        {"?-1y?yyyy", "2023"},
        {"?+10h?dd?hh", "0201"},
        {"?+60n?hh?nn", "1605"},
        {"?-1d?-1m?mm?dd", "0129"},
        {"?-1m?-1d?mm?dd", "0131"},
        {"?+1x?dd", "01"},
        {"?-1D?dd", "01"},
        {"?-d?dd", "01"},
        {"?dd a?-5", "01 a"},
        {"?-99999999999999999999d?yyyy", "-"},
        {"plain.mp3", "plain.mp3"},
    };
    for (const auto& c : cases) {
        const QString got = ExpandDateMacros(QString::fromUtf8(c.S), true, false, dt);
        // "-" marks a row whose exact result is left open; it only has to come back with no "?" in
        // it.
        if (QByteArray(c.Expected) == "-")
            EXPECT_FALSE(got.contains(u'?')) << c.S;  // absurd offset: removed, no crash
        else
            EXPECT_EQ(got, QString::fromUtf8(c.Expected)) << c.S;
    }
}

TEST_F(TitleFormatTest, WeekdayFollowsTheWeekStart)
{
    // 2024-03-03 is a Sunday.
    const TDateTime sunday = At(2024, 3, 3, 8, 0);
    WeekStartsOnMonday = false;
    EXPECT_EQ(ExpandDateMacros(u"?dw"_qs, false, false, sunday), u"01"_qs);
    EXPECT_EQ(ExpandDateMacros(u"?dw"_qs, false, false, At(2024, 3, 1, 8, 0)), u"06"_qs);
    // Starting on Monday moves Sunday from 01 to 07 and Friday from 06 to 05.
    WeekStartsOnMonday = true;
    EXPECT_EQ(ExpandDateMacros(u"?dw"_qs, false, false, sunday), u"07"_qs);
    EXPECT_EQ(ExpandDateMacros(u"?wd"_qs, false, false, At(2024, 3, 1, 8, 0)), u"05"_qs);
    // ISO weeks: 2021-01-03 belongs to week 53 of 2020.
    EXPECT_EQ(ExpandDateMacros(u"?wk"_qs, false, false, At(2021, 1, 3, 8, 0)), u"53"_qs);
}

TEST_F(TitleFormatTest, NoEval)
{
    const TDateTime dt = At(2024, 3, 1, 15, 5);
    // With the second argument true, both marks are removed, in either case, and the date macros
    // and the offset stay as text. With false, as in the next check, the mark itself is ordinary
    // text and the year is filled in.
    EXPECT_EQ(ExpandDateMacros(u"news?noeval_?yyyy?-1d?NOEVAL"_qs, true, false, dt), u"news_?yyyy?-1d"_qs);
    EXPECT_EQ(ExpandDateMacros(u"news?noeval_?yyyy"_qs, false, false, dt), u"news?noeval_2024"_qs);
}

TEST_F(TitleFormatTest, MacroDateFromTheClockAndThePreload)
{
    // A date of 0 means "now", taken from the stopped clock.
    EXPECT_EQ(ExpandDateMacros(u"?hh?nn"_qs, false, false, 0), u"1505"_qs);

    TPlayerIni* player = MakePlayerIni();
    player->Preload = true;
    player->PreloadTime = 60000;
    // The preload time is in milliseconds, so 60000 moves 15:05 to 15:06. It takes both the third
    // argument and the player's Preload setting; the two checks after this one switch off one of
    // them at a time.
    EXPECT_EQ(ExpandDateMacros(u"?hh?nn"_qs, false, true, 0), u"1506"_qs);
    EXPECT_EQ(ExpandDateMacros(u"?hh?nn"_qs, false, false, 0), u"1505"_qs);
    player->Preload = false;
    EXPECT_EQ(ExpandDateMacros(u"?hh?nn"_qs, false, true, 0), u"1505"_qs);
}

// ---- MatchFileMask ----

TEST_F(TitleFormatTest, FileMaskPicksTheFirstMatchingFile)
{
    const QString dir = Path(u"news/"_qs);
    QDir().mkpath(dir);
    // news_1000 is written before news_0900_a, yet the latter must win, so the first match goes by
    // name and not by order of creation. clip1Xmp3 would match if the dot in a mask stood for any
    // character.
    for (const char* name : {"news_1000.mp3", "news_0900_a.mp3", "news.txt", "xnews_1.mp3", "clip1Xmp3",
                             "show (live) 1.mp3"})
        svtest::WriteFileBytes(dir + QString::fromUtf8(name), "x");
    QDir().mkpath(dir + u"news_dir.mp3"_qs);
    QDir().mkpath(dir + u"folder_only"_qs);

    // When no file fits, ?any is dropped and the rest of the name is kept, so the caller still
    // gets a path, though possibly to a file that does not exist.
    const struct {
        const char* Name;
        const char* Expected;
    } cases[] = {
        {"news_?any.mp3", "news_0900_a.mp3"},
        {"NEWS_?ANY.mp3", "NEWS_.mp3"},            // names are case-sensitive
        {"news_1?Any", "news_1000.mp3"},
        {"ews_1?any.mp3", "news_1000.mp3"},        // not anchored
        {"news_d?any", "news_d"},                  // folders do not count
        {"folder_?any", "folder_"},
        {"clip?any.mp3", "clip.mp3"},              // the dot is literal
        {"show (live?any.mp3", "show (live) 1.mp3"}, // so are brackets
        {"missing_?any.mp3", "missing_.mp3"},
        {"news?any?any.txt", "news.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchFileMask(dir + QString::fromUtf8(c.Name)), dir + QString::fromUtf8(c.Expected)) << c.Name;

    // A missing folder is treated like one without a match.
    EXPECT_EQ(MatchFileMask(Path(u"nowhere/a?any.mp3"_qs)), Path(u"nowhere/a.mp3"_qs));
}

TEST_F(TitleFormatTest, DatedMaskPlaysTheFileOfTheDay)
{
    const QString dir = Path(u"news/"_qs);
    QDir().mkpath(dir);
    svtest::WriteFileBytes(dir + u"news_20240229_0600.mp3"_qs, "x");
    svtest::WriteFileBytes(dir + u"news_20240301_0600.mp3"_qs, "x");
    // Dates are filled in before the folder is searched, so the mask looked for is
    // news_20240301_?any.mp3. The file of 29 February sorts first and would be picked if the order
    // were reversed.
    EXPECT_EQ(ExpandDateMacros(dir + u"news_?yyyy?mm?dd_?any.mp3"_qs, false, false, At(2024, 3, 1, 15, 5)),
              dir + u"news_20240301_0600.mp3"_qs);
    // Nothing exists for 2 March, and no other day's file is taken instead: the mask is just
    // dropped.
    EXPECT_EQ(ExpandDateMacros(dir + u"news_?yyyy?mm?dd_?any.mp3"_qs, false, false, At(2024, 3, 2, 15, 5)),
              dir + u"news_20240302_.mp3"_qs);
}

// ---- Weather macros ----

TEST_F(TitleFormatTest, WeatherMacros)
{
    // Longer names stand beside shorter ones they begin with: ?temp_f must not turn into "12_f",
    // nor ?wind_speed_km into "8_km". ?Temp is filled along with ?temp here, while a lone ?TEMP
    // further down is left alone.
    const QString text = u"?temp_f/?temp/?Temp/?wind_speed_km/?wind_speed/?humidity"_qs;
    // No file: everything stays.
    EXPECT_EQ(ExpandWeatherMacros(text, u'?'), text);
    EXPECT_EQ(ExpandWeatherMacros(u"%temp"_qs, u'%'), u"%temp"_qs);

    // Blanks around "=" are ignored, so the third value reads as 30. There are no lines for
    // ?temp_f and ?humidity, which leaves the result empty before the first slash and after the
    // last.
    WriteWeather("[Weather]\n?temp=12\n?TEMP=99\n?wind_speed_km = 30\n?wind_speed=8\n");
    // A line that is missing removes its macro; the first of two lines counts.
    EXPECT_EQ(ExpandWeatherMacros(text, u'?'), u"/12/12/30/8/"_qs);
    // The key always has "?".
    EXPECT_EQ(ExpandWeatherMacros(u"%temp and ?temp"_qs, u'%'), u"12 and ?temp"_qs);
    // Only macros written in their own case are looked for.
    EXPECT_EQ(ExpandWeatherMacros(u"?TEMP"_qs, u'?'), u"?TEMP"_qs);
    // Date expansion runs them first.
    EXPECT_EQ(ExpandDateMacros(u"w_?temp_?yyyy"_qs, false, false, At(2024, 3, 1, 15, 5)), u"w_12_2024"_qs);
}

TEST_F(TitleFormatTest, UnreadableWeatherFile)
{
    // A folder in the file's place exists but cannot be read as a file.
    QDir().mkpath(UsrDir + u"Temp/weather.ini"_qs);
    EXPECT_EQ(ExpandWeatherMacros(u"?temp"_qs, u'?'), u"error"_qs);
    // The prefix decides how a failed read shows: "?" macros become "error", "%" ones stay as
    // written. A file that is absent leaves both unchanged.
    EXPECT_EQ(ExpandWeatherMacros(u"%temp"_qs, u'%'), u"%temp"_qs);
    // A FIFO in its place (nobody writing) is refused at once, not waited on.
    QDir(UsrDir + u"Temp"_qs).rmdir(u"weather.ini"_qs);
    // Must succeed before going on: with nothing in the file's place, the next check would see the
    // absent-file result. A plain blocking open of a FIFO for reading waits until someone writes,
    // so a reader that did not refuse it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(UsrDir + u"Temp/weather.ini"_qs).constData(), 0600), 0);
    EXPECT_EQ(ExpandWeatherMacros(u"?temp"_qs, u'?'), u"error"_qs);
    // Texts without weather macros never look at the file.
    EXPECT_EQ(ExpandDateMacros(u"news_?yyyy.mp3"_qs, false, false, At(2024, 3, 1, 15, 5)), u"news_2024.mp3"_qs);
}

} // namespace
