/*
 * Checks the helper functions for durations, ISO date-times, texts, numbers, file names, files and
 * folders against fixed expected results. Many tests walk a table of inputs and expected outputs,
 * printing the failing input with the message. Tests that depend on the locale swap the
 * process-wide default through a guard object, and two others switch the TZ variable and put it
 * back before asserting. The file tests work on real files below a temporary folder that their
 * fixture provides, often building each step on what the step before left on disk.
 */
#include "Utils/nv_utils.h"

#include "Utils/nv_ansi.h"
#include "platform/fs/sv_specialfolders.h"

#include "tests/support/sv_testenv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// Sets the default locale for one test and restores it afterwards.
class LocaleGuard {
public:
    // QLocale() yields the current default, and the initialiser list runs before the body, so the
    // old locale is saved before the new one replaces it.
    explicit LocaleGuard(const QLocale& locale) : FSaved(QLocale()) { QLocale::setDefault(locale); }
    // Runs on an early return from a failed ASSERT too, so the next test does not inherit the
    // changed locale. Nested guards unwind in reverse order.
    ~LocaleGuard() { QLocale::setDefault(FSaved); }

private:
    QLocale FSaved;
};

// The territory is given as well because the expected short dates depend on it: month first with a
// 12-hour clock for the United States, day first with 24 hours for Germany.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// ---- Durations ----------------------------------------------------------------

TEST(FormatDuration, MillisecondsTable)
{
    // 90061000 ms is 86400000 + 3600000 + 60000 + 1000, hence one day and 1:01:01. The suffix
    // directly follows the day count, so a wanted space belongs to the suffix. Milliseconds are
    // cut off, and hours appear only when there are days or hours, or when forceHours asks for
    // them. A negative duration gives "error".
    const struct {
        qint64 ms;
        const char* suffix;
        bool forceHours;
        const char* text;
    } cases[] = {
        {90061000, "d", false, "1d 1:01:01"},
        {2 * 86400000LL + 5000, " days", true, "2 days 0:00:05"},
        {3599000, "", false, "59:59"},
        {3599000, "", true, "0:59:59"},
        {3600000, "", false, "1:00:00"},
        {86399999, "d", false, "23:59:59"},
        {0, "", false, "00:00"},
        {999, "", false, "00:00"},
        {-1, "d", false, "error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDurationMS(c.ms, QString::fromLatin1(c.suffix), c.forceHours), QString::fromLatin1(c.text))
            << c.ms;
}

TEST(FormatDuration, TenthsTable)
{
    // Tenths are cut off, not rounded: 61299 ms is 1 min 1 s and 299 ms, which shows .2, and
    // 3599999 ms must not tip over into 1:00:00.0. Hours keep counting past a day, and a negative
    // value keeps its minus sign.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "00:00.0"},
        {61250, "01:01.2"},
        {61299, "01:01.2"},
        {3599999, "59:59.9"},
        {3723900, "1:02:03.9"},
        {100 * 3600000LL, "100:00:00.0"},
        {-61250, "-01:01.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDurationTenths(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// The length the lists, the export, the reports and the ruler show.
TEST(FormatDuration, TrackLengthTable)
{
    // Zero and negative lengths show dashes, while 999 ms is a real length and shows 00:00. The
    // dashes are not Latin-1 characters, so this table is decoded as UTF-8.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "\u2013\u2013:\u2013\u2013"},
        {-5, "\u2013\u2013:\u2013\u2013"},
        {999, "00:00"},
        {10001, "00:10"},
        {65000, "01:05"},
        {3599999, "59:59"},
        {3600000, "1:00:00"},
        {3725999, "1:02:05"},
        {36000000, "10:00:00"},
        {30 * 3600000LL, "30:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTrackLength(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

// ---- ISO date-times -------------------------------------------------------------

struct IsoCase {
    const char* text;
    bool ok;
    // Null in the rows where ok is false, as the test reads it only after a successful parse.
    const char* formatted; // FormatDateTimeISO of the parsed value
};

// The time and its seconds may be left out and count as zero; single digits and surrounding spaces
// are accepted. Other separators or field orders, impossible dates such as 29 February 2023, hour
// 24 and trailing text are rejected.
const IsoCase kIsoCases[] = {
    {"2024-01-02 03:04:05", true, "2024-01-02 03:04:05"},
    {"2024-01-02 03:04", true, "2024-01-02 03:04:00"},
    {"2024-01-02", true, "2024-01-02 00:00:00"},
    {"2024-1-2 3:04", true, "2024-01-02 03:04:00"},
    {" 2024-12-31 23:59:59 ", true, "2024-12-31 23:59:59"},
    {"1899-12-30 12:00:00", true, "1899-12-30 12:00:00"},
    {"1850-06-01 18:00:00", true, "1850-06-01 18:00:00"},
    {"", false, nullptr},
    {"2024/01/02", false, nullptr},
    {"2024/01/02 03:04:05", false, nullptr},
    {"02.01.2024", false, nullptr},
    {"2024-13-01", false, nullptr},
    {"2023-02-29", false, nullptr},
    {"2024-01-02 24:00", false, nullptr},
    {"2024-01-02 03:04:05 junk", false, nullptr},
    {"yesterday", false, nullptr},
};

// The parameter is the default locale in force while the whole table is checked.
class IsoDateTime : public ::testing::TestWithParam<QLocale> {};

TEST_P(IsoDateTime, ParseAndFormatIgnoreTheLocale)
{
    LocaleGuard locale(GetParam());
    for (const IsoCase& c : kIsoCases) {
        // A marker value: a rejected text has to leave the output argument untouched, which the
        // else branch below verifies.
        TDateTime dt = -12345;
        EXPECT_EQ(TryParseDateTimeISO(QString::fromLatin1(c.text), dt), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(FormatDateTimeISO(dt), QString::fromLatin1(c.formatted)) << c.text;
        else
            EXPECT_EQ(dt, -12345) << c.text;
    }
}

// The runs are numbered in this order from 0, so a failure in IgnoreTheLocale/2 is the German one.
INSTANTIATE_TEST_SUITE_P(Locales, IsoDateTime, ::testing::Values(QLocale::c(), kEnglish, kGerman));

// Day 0 is 1899-12-30 and the time is the fraction of a day, so 18:00 adds 0.75. In the last case
// 59.9996 s is 59999.6 ms, which rounds to 60000 ms and therefore has to carry into the minute.
TEST(IsoDateTimeValue, IsDaysSinceTheEpoch)
{
    TDateTime dt = 0;
    ASSERT_TRUE(TryParseDateTimeISO(QStringLiteral("2024-01-02 18:00"), dt));
    EXPECT_DOUBLE_EQ(dt, 45293.75);
    ASSERT_TRUE(TryParseDateTimeISO(QStringLiteral("1899-12-30"), dt));
    EXPECT_DOUBLE_EQ(dt, 0.0);
    EXPECT_EQ(FormatDateTimeISO(45293.5), QStringLiteral("2024-01-02 12:00:00"));
    // Just under a whole second rounds to the millisecond, not past the minute.
    EXPECT_EQ(FormatDateTimeISO(45293.0 + 59.9996 / 86400.0), QStringLiteral("2024-01-02 00:01:00"));
}

// A wall-clock time inside a DST gap is a valid stored value; it must not move.
TEST(IsoDateTimeValue, TimeInADaylightSavingGapRoundTrips)
{
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so the code below can restore either state.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library takes over a changed TZ through tzset, so it is called after the change and
    // again after the restore.
    tzset();
    TDateTime dt = 0;
    // The outcome is only stored here. An ASSERT at this point would return on failure and leave
    // the Berlin zone set for the tests that follow. On this date the clocks there jump from 02:00
    // to 03:00, so 02:30 never occurs.
    const bool ok = TryParseDateTimeISO(QStringLiteral("2024-03-31 02:30:00"), dt);
    const QString back = FormatDateTimeISO(dt);
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    ASSERT_TRUE(ok);
    EXPECT_EQ(back, QStringLiteral("2024-03-31 02:30:00"));
}

// File times are converted without QDateTime; the result must be the same,
// also on the days daylight saving starts and ends and before 1970 and 1899.
TEST(LocalDateTimeFromUnixMs, AgreesWithQtAcrossDaylightSavingChanges)
{
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // Each clock change is probed 1 ms before it, exactly on it and one hour later. The value
    // -2209161600000 is 25569 days before 1970, which is midnight UTC at the start of 1899-12-30.
    const qint64 moments[] = {
        0, 1711846799999, 1711846800000, 1711850400000,  // 2024-03-31 around 01:00 UTC
        1729990799999, 1729990800000, 1729994400000,     // 2024-10-27 around 01:00 UTC
        1711800000000, 1711900000000, 1717236000123,     // the days around, a summer day
        -1, -86400001, -2209161600000, -2300000000000,   // before 1970 and before 1899-12-30
    };
    // Both conversions are computed while the Berlin zone is set and compared only after it has
    // been restored. The join has to come before the restore and before the vector is read, since
    // the thread uses both.
    std::vector<std::pair<double, double>> results;
    // A thread of its own: it has seen no other time zone.
    std::thread([&] {
        for (const qint64 ms : moments)
            for (const qint64 m : {ms, ms + 500})  // the second call is served from the day's offset
                results.emplace_back(LocalDateTimeFromUnixMs(m), DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(m)));
    }).join();
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    // Every moment produced two results, so i / 2 is its index in moments: results 4 and 5 belong
    // to moments[2]. The tolerance is half a millisecond expressed in days.
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_NEAR(results[i].first, results[i].second, 0.5 / 86400000.0) << "moment " << i / 2;
}

TEST(IsoDateTimeDisplay, FollowsTheDefaultLocale)
{
    // The month name follows the locale, but the month stays in front of a two-digit day in both
    // languages.
    const struct {
        QLocale locale;
        const char* dateTime;
        const char* monthDay;
    } cases[] = {
        {kEnglish, "1/2/24 3:04 PM", "Jan 02"},
        {kGerman, "02.01.24 15:04", "Jan. 02"},
    };
    for (const auto& c : cases) {
        LocaleGuard locale(c.locale);
        EXPECT_EQ(ISODateTimeToStr(QStringLiteral("2024-01-02 15:04:05")), QString::fromUtf8(c.dateTime))
            << c.locale.name().toStdString();
        EXPECT_EQ(ISODateToMonthDay(QStringLiteral("2024-01-02 15:04:05")), QString::fromUtf8(c.monthDay))
            << c.locale.name().toStdString();
        // Text that is not an ISO date gives an empty string instead of being passed through.
        EXPECT_EQ(ISODateTimeToStr(QStringLiteral("2024/01/02")), QString());
        EXPECT_EQ(ISODateToMonthDay(QString()), QString());
        EXPECT_EQ(ISODateToMonthDay(QStringLiteral("nonsense")), QString());
    }
    // The guards of the loop are gone by now, so German has to be set again. This case covers a
    // month name with an umlaut and a date without a time.
    LocaleGuard german(kGerman);
    EXPECT_EQ(ISODateToMonthDay(QStringLiteral("2024-03-09")), QString::fromUtf8("M\xC3\xA4rz 09"));
}

// ---- Texts ----------------------------------------------------------------------

TEST(StrToAnsiBuffer, FixedWidthFields)
{
    // maxLen is the highest index of the field, so 29 means up to 30 bytes. A terminating zero is
    // written only if the text is shorter than the field: "1999" with maxLen 3 fills all four
    // bytes and gets none. The one byte beyond the field must keep its 'X', which reveals a write
    // past the end, and bytes after the terminator stay as they were.
    const struct {
        QString text;
        int maxLen;
        QByteArray expected; // the whole buffer of maxLen + 2 bytes, pre-filled with 'X'
    } cases[] = {
        {QString(30, u'a'), 29, QByteArray(30, 'a') + 'X'},
        {QString(35, u'b'), 29, QByteArray(30, 'b') + 'X'},
        {QString(10, u'c'), 29, QByteArray(10, 'c') + '\0' + QByteArray(20, 'X')},
        {QStringLiteral("1999"), 3, QByteArray("1999X")},
        {QString(), 3, QByteArray("\0XXXX", 5)},
        {QString::fromUtf8("caf\xC3\xA9"), 29, QByteArray("caf\xE9") + '\0' + QByteArray(26, 'X')},
    };
    for (const auto& c : cases) {
        QByteArray buf(c.maxLen + 2, 'X');
        StrToAnsiBuffer(c.text, buf.data(), c.maxLen);
        // Hex keeps zero bytes and non-ASCII bytes readable in a failure message.
        EXPECT_EQ(buf.toHex(), c.expected.toHex()) << c.text.toStdString();
    }
}

TEST(CompareText, LinguisticIgnoresCaseAndAccents)
{
    for (const QLocale& locale : {kEnglish, kGerman}) {
        LocaleGuard guard(locale);
        EXPECT_EQ(CompareTextLinguistic(QString::fromUtf8("\xC3\xA9"), QStringLiteral("E")), 0);
        EXPECT_EQ(CompareTextLinguistic(QString::fromUtf8("M\xC3\xBCller"), QStringLiteral("muller")), 0);
        // The exact values -1, 0 and 1 are required here, whereas the logical comparison below is
        // checked for its sign only.
        EXPECT_EQ(CompareTextLinguistic(QStringLiteral("a"), QStringLiteral("b")), -1);
        EXPECT_EQ(CompareTextLinguistic(QStringLiteral("b"), QStringLiteral("A")), 1);
        EXPECT_EQ(CompareTextLinguistic(QStringLiteral("abc"), QStringLiteral("abcd")), -1);
    }
}

TEST(CompareText, LogicalComparesDigitRunsAsNumbers)
{
    // Leading zeros do not count, so "a01" and "a1" compare equal although the strings differ; a
    // result of 0 is no proof of identity. In "a001b" against "a1c" the numbers tie and the
    // letters after them decide. The runs of 20 and 21 digits include values too large for 64
    // bits, so they cannot be compared by converting them to an integer.
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"file2", "file10", -1},
        {"file10", "file2", 1},
        {"File2", "file2", 0},
        {"a01", "a1", 0},
        {"a001b", "a1c", -1},
        {"track 9 - x", "Track 10 - a", -1},
        {"abc", "abd", -1},
        {"x", "x1", -1},
        {"file2b", "file2a", 1},
        {"file12345678901234567890", "file99999999999999999999", -1},
        {"file123456789012345678901", "file9", 1},
        {"", "a", -1},
        {"", "", 0},
    };
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const auto& c : cases)
        EXPECT_EQ(sign(CompareTextLogical(QString::fromLatin1(c.a), QString::fromLatin1(c.b))), c.sign)
            << c.a << " vs " << c.b;
}

TEST(TextLists, DeleteEmptyLinesKeepsLinesWithContent)
{
    // Lines holding nothing but spaces, tabs or line ends go as well, while " c " stays with its
    // spaces because lines are not trimmed.
    QStringList list = {QStringLiteral("a"), QString(), QStringLiteral("  "), QStringLiteral("\t\r\n"),
                        QStringLiteral("b"), QStringLiteral(" c "), QString()};
    DeleteEmptyLines(list);
    EXPECT_EQ(list, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" c ")}));
}

TEST(TextLists, ShuffleIsAPermutationThatMovesItems)
{
    const QStringList original = {"a", "b", "c", "d", "e"};
    QSet<QString> seenFirst;
    for (int round = 0; round < 200; ++round) {
        QStringList list = original;
        ShuffleStrings(list);
        // The original is already in sorted order, so sorting a copy of the shuffled list must
        // reproduce it; a lost or doubled item would show.
        QStringList sorted = list;
        sorted.sort();
        ASSERT_EQ(sorted, original);
        seenFirst.insert(list.first());
    }
    // Each item lands in front now and then ((4/5)^200 odds of a miss).
    EXPECT_EQ(seenFirst.size(), original.size());

    // Lists with nothing to swap have to come back unchanged.
    QStringList empty, one = {"x"};
    ShuffleStrings(empty);
    ShuffleStrings(one);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(one, QStringList({"x"}));
}

TEST(Texts, StripInvalidFileNameChars)
{
    // The nine forbidden characters are removed without a substitute. Spaces, dots, parentheses
    // and accented letters stay.
    EXPECT_EQ(StripInvalidFileNameChars(QStringLiteral("a\"b*c/d:e<f>g?h\\i|j k.mp3")),
              QStringLiteral("abcdefghij k.mp3"));
    EXPECT_EQ(StripInvalidFileNameChars(QString::fromUtf8("Caf\xC3\xA9 (live)")), QString::fromUtf8("Caf\xC3\xA9 (live)"));
}

TEST(Texts, BassErrorText)
{
    // Codes without a text of their own, here 7 and -1, give "No description". appendCode adds the
    // number in parentheses to known and unknown codes alike.
    const struct {
        int code;
        bool appendCode;
        const char* text;
    } cases[] = {
        {2, false, "unable to open the file/invalid server address"},
        {20, true, "illegal parameter, please check settings (20)"},
        {902, false, "too few upcoming tracks"},
        {4004, true, "unable to initialize video player (4004)"},
        {7, false, "No description"},
        {-1, true, "No description (-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BassErrorText(c.code, c.appendCode), QString::fromLatin1(c.text)) << c.code;
}

TEST(Numbers, DBToLinear)
{
    // The factor is for amplitude, 10^(dB/20): 20 dB gives 10, where the formula for power would
    // give 100.
    EXPECT_NEAR(DBToLinear(-6), 0.501, 0.001);
    EXPECT_DOUBLE_EQ(DBToLinear(0), 1.0);
    EXPECT_NEAR(DBToLinear(20), 10.0, 1e-12);
}

// Other programs read these numbers: whatever digits and minus sign the
// locale writes for people, only its decimal separator changes.
TEST(Numbers, LocaleDecimalHasAsciiDigitsAndTheLocalesSeparatorOnly)
{
    // Values are rounded to the requested decimals, so -9.26 becomes -9,3. The minus sign is the
    // ASCII one even for Swedish, 1000.0 gets no group separator, and Arabic and Persian
    // contribute only their decimal separator U+066B.
    const struct {
        QLocale::Language Language;
        QLocale::Territory Territory;
        double Value;
        const char16_t* Text;
    } cases[] = {
        {QLocale::English, QLocale::UnitedStates, -6.5, u"-6.5"},
        {QLocale::German, QLocale::Germany, -6.5, u"-6,5"},
        {QLocale::Swedish, QLocale::Sweden, -14.0, u"-14,0"},
        {QLocale::NorwegianBokmal, QLocale::Norway, -9.26, u"-9,3"},
        {QLocale::Finnish, QLocale::Finland, -4.0, u"-4,0"},
        {QLocale::Arabic, QLocale::Egypt, -60.0, u"-60\u066B0"},
        {QLocale::Persian, QLocale::Iran, 12.34, u"12\u066B3"},
        {QLocale::Bangla, QLocale::Bangladesh, -0.5, u"-0.5"},
        {QLocale::English, QLocale::UnitedStates, 1000.0, u"1000.0"},
    };
    for (const auto& c : cases) {
        const QLocale locale(c.Language, c.Territory);
        EXPECT_EQ(FormatLocaleDecimal(c.Value, 1, locale), QString::fromUtf16(c.Text))
            << qPrintable(locale.name());
    }
    // Without a locale argument the default locale supplies the separator.
    LocaleGuard guard(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(FormatLocaleDecimal(-3.0, 1), QStringLiteral("-3,0"));
}

TEST(Numbers, TickCountIsMonotonicMilliseconds)
{
    const qint64 t1 = GetTickCountMS();
    QThread::msleep(30);
    const qint64 t2 = GetTickCountMS();
    // The 5 ms of slack allow for coarse timers. There is no upper limit, since a busy machine may
    // sleep much longer than asked.
    EXPECT_GE(t2 - t1, 25);
}

TEST(FileNames, IdentityIsCaseSensitive)
{
    EXPECT_FALSE(SameFileName(QStringLiteral("/m/Song.mp3"), QStringLiteral("/m/song.mp3")));
    EXPECT_TRUE(SameFileName(QStringLiteral("/m/Song.mp3"), QStringLiteral("/m/Song.mp3")));
    EXPECT_NE(FileNameKey(QStringLiteral("/m/A.mp3")), FileNameKey(QStringLiteral("/m/a.mp3")));
}

// ---- Files and folders ------------------------------------------------------------

class FileHelpers : public svtest::TempDirTest {
protected:
    // The tests pass nested paths such as src/sub/deep/b.txt without making the folders first, so
    // the function called here has to create them.
    void Write(const QString& rel, const QByteArray& data) { svtest::WriteFileBytes(Path(rel), data); }
    QByteArray Read(const QString& rel) const { return svtest::ReadFileBytes(Path(rel)); }
};

// The third argument of CopyDirectory decides whether existing files are replaced, the fourth
// whether a failure throws or just returns false. A missing source counts as success, even with
// exceptions requested.
TEST_F(FileHelpers, CopyDirectoryOfAMissingSourceCreatesNothing)
{
    EXPECT_TRUE(CopyDirectory(Path("missing"), Path("dest"), true, true));
    EXPECT_FALSE(QFileInfo::exists(Path("dest")));
}

TEST_F(FileHelpers, CopyDirectoryCopiesTheTreeAndKeepsOrReplacesFiles)
{
    Write("src/a.txt", "new a");
    Write("src/.hidden", "h");
    Write("src/sub/deep/b.txt", "new b");
    Write("dest/a.txt", "old a");
    Write("dest/sub/deep/b.txt", "old b");
    // Without write permission for its owner, this file checks that the later overwriting copy
    // replaces read-only files too.
    QFile::setPermissions(Path("dest/sub/deep/b.txt"), QFile::ReadOwner | QFile::ReadGroup);

    EXPECT_TRUE(CopyDirectory(Path("src"), Path("dest"), false, true));
    EXPECT_EQ(Read("dest/a.txt"), "old a");
    EXPECT_EQ(Read("dest/sub/deep/b.txt"), "old b");
    EXPECT_EQ(Read("dest/.hidden"), "h");

    // Trailing slashes on either path make no difference.
    EXPECT_TRUE(CopyDirectory(Path("src") + '/', Path("dest") + '/', true, true));
    EXPECT_EQ(Read("dest/a.txt"), "new a");
    EXPECT_EQ(Read("dest/sub/deep/b.txt"), "new b");

    // Missing parent folders of the destination are created along the way.
    EXPECT_TRUE(CopyDirectory(Path("src"), Path("fresh/x/y"), false, false));
    EXPECT_EQ(Read("fresh/x/y/sub/deep/b.txt"), "new b");
}

TEST_F(FileHelpers, CopyDirectoryFailsWhenTheDestinationCannotBeMade)
{
    Write("src/a.txt", "a");
    Write("plainfile", "x");
    // A regular file stands where a parent folder is needed, so the folder cannot be created and
    // the system reports ENOTDIR.
    EXPECT_FALSE(CopyDirectory(Path("src"), Path("plainfile/dest"), true, false));
    try {
        CopyDirectory(Path("src"), Path("plainfile/dest"), true, true);
        ADD_FAILURE() << "no EDirCopyException";
    } catch (const EDirCopyException& e) {
        // The message shows both folders with a closing slash, although they were passed without
        // one. Handing all three values to a single arg call keeps a percent sign in a path from
        // being taken for a placeholder.
        EXPECT_EQ(e.Message(), QString("Code %1. Cannot copy \"%2/\" to \"%3/\"")
                                   .arg(QString::number(ENOTDIR), Path("src"), Path("plainfile/dest")));
    }
}

TEST_F(FileHelpers, CopyDirectoryReportsAFailedEntryEvenWhenALaterOneSucceeds)
{
    Write("src/a.txt", "a");
    Write("src/b.txt", "b");
    ASSERT_TRUE(QDir().mkpath(Path("dest/a.txt"))); // a folder where a file should go
    EXPECT_FALSE(CopyDirectory(Path("src"), Path("dest"), true, false));
    // One failed entry does not stop the copy: the remaining file still arrives, yet the overall
    // result stays false.
    EXPECT_EQ(Read("dest/b.txt"), "b");
    EXPECT_THROW(CopyDirectory(Path("src"), Path("dest"), true, true), EDirCopyException);
}

TEST_F(FileHelpers, CopyDirectoryIntoItselfFailsInsteadOfRecursing)
{
    Write("src/a.txt", "a");
    EXPECT_FALSE(CopyDirectory(Path("src"), Path("src/inner"), true, false));
    // A copy that also picked up the folder it is just creating would leave this nested one
    // behind.
    EXPECT_FALSE(QFileInfo::exists(Path("src/inner/inner")));
}

TEST_F(FileHelpers, ListingsOfFoldersAndFiles)
{
    Write("root/f1.txt", "1");
    Write("root/a/f2.txt", "2");
    Write("root/a/x/f3.mp3", "3");
    Write("root/.h/f4.mp3", "4");
    ASSERT_TRUE(QDir().mkpath(Path("root/b")));
    // The link points back to its own ancestor, so a listing that followed it would go round in
    // circles. It is listed as a folder below but not entered.
    ASSERT_TRUE(QFile::link(Path("root"), Path("root/b/loop")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("root/pipe")).constData(), 0600), 0); // not a file to list
    const QString r = Path("root") + '/';

    // The expected lists are in sorted order and include hidden folders.
    EXPECT_EQ(GetSubDirectories(Path("root"), false), QStringList({r + ".h", r + "a", r + "b"}));
    EXPECT_EQ(GetSubDirectories(Path("root"), true),
              QStringList({r + ".h", r + "a", r + "a/x", r + "b", r + "b/loop"}));
    // The filter selects what is returned, not where the search goes: a/x is found although its
    // parent "a" does not pass.
    EXPECT_EQ(GetSubDirectories(Path("root"), true, [](const QFileInfo& e) { return e.fileName() == "x"; }),
              QStringList({r + "a/x"}));

    EXPECT_EQ(ListFolderFiles(Path("root"), false), QStringList({r + "f1.txt"}));
    EXPECT_EQ(ListFolderFiles(Path("root"), true, [](const QFileInfo& e) { return e.suffix() == "mp3"; }),
              QStringList({r + ".h/f4.mp3", r + "a/x/f3.mp3"}));
    // These are f1.txt, f2.txt, f3.mp3 and f4.mp3. The pipe is left out, and nothing is counted a
    // second time through the link.
    EXPECT_EQ(ListFolderFiles(Path("root"), true).size(), 4);

    // An empty path, a missing folder and a plain file in place of a folder all give empty lists,
    // not errors.
    for (const QString& bad : {QString(), Path("missing"), Path("root/f1.txt")}) {
        EXPECT_TRUE(GetSubDirectories(bad, true).isEmpty()) << bad.toStdString();
        EXPECT_TRUE(ListFolderFiles(bad, true).isEmpty()) << bad.toStdString();
    }
}

TEST_F(FileHelpers, SizeAndModifiedTime)
{
    Write("f.bin", "12345");
    EXPECT_EQ(FileSizeByName(Path("f.bin")), 5);
    // A missing file reports 0, the same as an empty one, so the size alone cannot tell whether a
    // file exists.
    EXPECT_EQ(FileSizeByName(Path("missing")), 0);
    EXPECT_EQ(FileSizeByName(Path()), 0);
    // Opening a FIFO to ask its size would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pipe")).constData(), 0600), 0);
    EXPECT_EQ(FileSizeByName(Path("pipe")), 0);

    TDateTime expected = 0;
    ASSERT_TRUE(TryParseDateTimeISO(QStringLiteral("2020-05-06 07:08:09"), expected));
    {
        // The inner block closes the file before its time is read back.
        QFile f(Path("f.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9)), QFileDevice::FileModificationTime));
    }
    // The tolerance is one millisecond in days, as the two values are floating-point numbers.
    EXPECT_NEAR(GetFileModifiedTime(Path("f.bin")), expected, 1.0 / 86400000.0);
    EXPECT_EQ(GetFileModifiedTime(Path("missing/f.bin")), 0);
    EXPECT_EQ(GetFileModifiedTime(QString()), 0);
}

TEST_F(FileHelpers, DeleteFileToRecycleBinMovesIntoTheTrash)
{
    // XDG_DATA_HOME has to be set for this test; unset, the path would become "/Trash". An item's
    // content goes to "files", and a record with the same name plus .trashinfo goes to "info".
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    Write("work/song.mp3", "first");
    EXPECT_EQ(DeleteFileToRecycleBin(Path("work/song.mp3")), 0);
    EXPECT_FALSE(QFileInfo::exists(Path("work/song.mp3")));
    EXPECT_EQ(svtest::ReadFileBytes(trash + "/files/song.mp3"), "first");
    const QByteArray info = svtest::ReadFileBytes(trash + "/info/song.mp3.trashinfo");
    // Only the beginning is compared, because the deletion date differs from run to run.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(Path("work/song.mp3")) + "\nDeletionDate="))
        << info.constData();

    // A second file of the same name does not replace the first in the trash.
    Write("work/song.mp3", "second");
    EXPECT_EQ(DeleteFileToRecycleBin(Path("work/song.mp3")), 0);
    EXPECT_EQ(svtest::ReadFileBytes(trash + "/files/song.mp3"), "first");
    // Two entries in both folders show that the second file got a name and a record of its own.
    EXPECT_EQ(QDir(trash + "/files").entryList(QDir::Files).size(), 2);
    EXPECT_EQ(QDir(trash + "/info").entryList(QDir::Files).size(), 2);

    // Folders go as a whole.
    Write("work/folder/x.txt", "x");
    EXPECT_EQ(DeleteFileToRecycleBin(Path("work/folder")), 0);
    EXPECT_EQ(svtest::ReadFileBytes(trash + "/files/folder/x.txt"), "x");

    // Zero means success and a missing file gives the errno value; for an empty path the test asks
    // only for some non-zero code.
    EXPECT_EQ(DeleteFileToRecycleBin(Path("work/missing.mp3")), ENOENT);
    EXPECT_NE(DeleteFileToRecycleBin(QString()), 0);
}

TEST_F(FileHelpers, ShellCopyMoveFile)
{
    Write("a.txt", "a");
    ASSERT_TRUE(QDir().mkpath(Path("into")));
    // An existing folder as the target receives the file under its old name. If the target does
    // not exist, as in the move below, it is taken as the new name and its missing parents are
    // created.
    EXPECT_EQ(ShellCopyMoveFile(Path("a.txt"), Path("into"), 0, FO_COPY), 0);
    EXPECT_EQ(Read("into/a.txt"), "a");
    EXPECT_EQ(Read("a.txt"), "a");

    // The new content distinguishes this file from the identical a.txt in the root, so the check
    // after the move proves which one was moved.
    Write("into/a.txt", "changed");
    EXPECT_EQ(ShellCopyMoveFile(Path("into/a.txt"), Path("new/dir/b.txt"), 0, FO_MOVE), 0);
    EXPECT_EQ(Read("new/dir/b.txt"), "changed");
    EXPECT_FALSE(QFileInfo::exists(Path("into/a.txt")));

    Write("tree/x/y.txt", "y");
    EXPECT_EQ(ShellCopyMoveFile(Path("tree"), Path("into"), 0, FO_MOVE), 0);
    EXPECT_EQ(Read("into/tree/x/y.txt"), "y");
    EXPECT_FALSE(QFileInfo::exists(Path("tree")));

    EXPECT_EQ(ShellCopyMoveFile(Path("missing"), Path("into"), 0, FO_COPY), ENOENT);
    EXPECT_NE(ShellCopyMoveFile(Path("a.txt"), Path("into"), 0, 3), 0);
    // A folder cannot be moved into its own subfolder. This relies on into/tree, which the move of
    // the tree above put there.
    EXPECT_NE(ShellCopyMoveFile(Path("into"), Path("into/tree"), 0, FO_MOVE), 0);
}

TEST_F(FileHelpers, SpecialFoldersFollowXdg)
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME") + '/';
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), dataHome);
    // The plain number has to mean the same folder as the named constant.
    EXPECT_EQ(GetSpecialFolder(26), dataHome);
    EXPECT_EQ(GetSpecialFolder(CSIDL_LOCAL_APPDATA), dataHome);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), QStringLiteral("/var/lib/"));
    // An extra flag bit in the id is ignored.
    EXPECT_EQ(GetSpecialFolder(0x8000 | CSIDL_APPDATA), dataHome);
    // Where these folders lie depends on the user's setup, so only the closing slash is checked,
    // which lets a file name be appended directly.
    for (int id : {CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYVIDEO, CSIDL_MYPICTURES, CSIDL_DESKTOPDIRECTORY})
        EXPECT_TRUE(GetSpecialFolder(id).endsWith('/')) << id;
    // Unsupported ids give an empty string.
    EXPECT_EQ(GetSpecialFolder(999), QString());
    EXPECT_EQ(GetSpecialFolder(1), QString());
}

TEST(MemoryStream, CopiesTheWholeSourceAndEndsAtItsEnd)
{
    EXPECT_EQ(CopyToMemoryStream(nullptr), nullptr);

    // The size, 2109497 bytes, is not a multiple of a power-of-two block, so a copy made in such
    // blocks also has to handle a shorter last one.
    QByteArray data(2 * 1024 * 1024 + 12345, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    source.seek(1000); // read from the beginning whatever the position
    // The caller owns the returned buffer, so it goes straight into a unique_ptr.
    std::unique_ptr<QBuffer> copy(CopyToMemoryStream(&source));
    ASSERT_TRUE(copy);
    // EXPECT_TRUE on the comparison avoids printing two megabytes of data when it fails.
    EXPECT_TRUE(copy->data() == data);
    // The position is left at the end, so a caller that wants to read the copy has to seek back to
    // 0 first.
    EXPECT_EQ(copy->pos(), data.size());
    EXPECT_TRUE(copy->isWritable());

    QByteArray small("abc");
    // This source is never opened by the test. The copy must still get its data and leave the
    // source closed, as it was found.
    QBuffer closed(&small);
    std::unique_ptr<QBuffer> copy2(CopyToMemoryStream(&closed));
    EXPECT_EQ(copy2->data(), "abc");
    EXPECT_FALSE(closed.isOpen());
}

} // namespace
