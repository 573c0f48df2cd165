/*
 * Checks the text of the library update command and the bytes of the schedule request that can
 * carry it. BuildLibraryUpdateCommand turns options, library name and folders into the command, or
 * returns false with a message; BuildScheduleRequest lays day flags, time and command out in a
 * block of fixed size. The tests loop over tables of input and expected output. The locale test
 * changes the process-wide default locale, so it has to put the old one back before other tests
 * run.
 */
#include "librova/core/lv_scheduleupdate.h"

#include <QLocale>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LibraryUpdateCommandTest, TheCommandNamesTheOptionsTheLibraryAndTheFolders)
{
    // Only the switches are set, so -9.0 and ";skip" come from the defaults of the options; bpm
    // does not skip by default and stays a bare word.
    TLibraryUpdateOptions normalizeAndBpm;
    normalizeAndBpm.Normalize = true;
    normalizeAndBpm.BPM = true;
    TLibraryUpdateOptions mixStartOnly;
    mixStartOnly.MixStart = true;
    TLibraryUpdateOptions all;
    all.Normalize = all.Silence = all.Mix = all.BPM = all.MixStart = all.AddTags = true;
    all.NormalizeSkip = all.SilenceSkip = all.MixSkip = all.MixStartSkip = false;
    all.BPMSkip = all.AddTagsOnlyNew = true;
    // One decimal is kept and rounded, so -14.26 comes out as -14.3.
    all.TargetLufs = -14.26;
    all.MixThreshold = -9;
    all.Tags = {QStringLiteral("Rock"), QStringLiteral("New")};
    TLibraryUpdateOptions noTags;
    noTags.AddTags = true;
    const struct {
        TLibraryUpdateOptions Options;
        QStringList Folders;
        QString Expected;
    } cases[] = {
        {normalizeAndBpm, {QStringLiteral("/m/rock"), QStringLiteral("  /m/old rock ")},
         QStringLiteral("makelibrary <normalize:-9.0;skip|bpm> \"Rock\"|\"/m/rock\"|\"/m/old rock\"")},
        {mixStartOnly, {QStringLiteral("/m")}, QStringLiteral("makelibrary <mixstart:-4.0;skip> \"Rock\"|\"/m\"")},
        {all, {QStringLiteral("/m")},
         QStringLiteral("makelibrary <normalize:-14.3;|silence|mixpoint:-9.0;|bpm:skip|mixstart:-4.0;|"
                        "tags_new:Rock;New> \"Rock\"|\"/m\"")},
        {noTags, {QStringLiteral("/m")}, QStringLiteral("makelibrary <tags:> \"Rock\"|\"/m\"")},
        {TLibraryUpdateOptions(), {QString()}, QStringLiteral("makelibrary \"Rock\"|\"\"")},
    };
    for (const auto& c : cases) {
        QString command, error;
        ASSERT_TRUE(BuildLibraryUpdateCommand(QStringLiteral("Rock"), c.Folders, c.Options, command, error)) << error.toStdString();
        EXPECT_EQ(command, c.Expected);
    }
}

// The player parses the numbers: ASCII digits and '-', only the separator is
// the user's.
TEST(LibraryUpdateCommandTest, NumbersKeepAsciiDigitsAndMinusInEveryLocale)
{
    TLibraryUpdateOptions o;
    o.Normalize = o.Mix = true;
    o.TargetLufs = -9.0;
    o.MixThreshold = -14.0;
    // A default-constructed QLocale copies the current default. The loop uses EXPECT rather than
    // ASSERT, so a failed case cannot return before the default is put back.
    const QLocale saved;
    // The locales differ in what they would change: Swedish writes a comma and a non-ASCII minus,
    // Egyptian Arabic its own digits and the separator U+066B, Bangla its own digits with a plain
    // point.
    const struct {
        QLocale Locale;
        const char16_t* Expected;
    } cases[] = {
        {QLocale(QLocale::Swedish, QLocale::Sweden), u"makelibrary <normalize:-9,0;skip|mixpoint:-14,0;skip> \"Rock\"|\"/m\""},
        {QLocale(QLocale::Arabic, QLocale::Egypt),
         u"makelibrary <normalize:-9\u066B0;skip|mixpoint:-14\u066B0;skip> \"Rock\"|\"/m\""},
        {QLocale(QLocale::Bangla, QLocale::Bangladesh), u"makelibrary <normalize:-9.0;skip|mixpoint:-14.0;skip> \"Rock\"|\"/m\""},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.Locale);
        QString command, error;
        EXPECT_TRUE(BuildLibraryUpdateCommand(QStringLiteral("Rock"), {QStringLiteral("/m")}, o, command, error));
        EXPECT_EQ(command, QString::fromUtf16(c.Expected)) << qPrintable(c.Locale.name());
    }
    QLocale::setDefault(saved);
}

TEST(LibraryUpdateCommandTest, NamesTheCommandCannotCarryAndOverlongCommandsAreRefused)
{
    TLibraryUpdateOptions tags;
    tags.AddTags = true;
    tags.Tags = {QStringLiteral("a>b")};
    // The tags go joined by ';': one inside a tag would reach the player as
    // two tags.
    TLibraryUpdateOptions semicolon;
    semicolon.AddTags = true;
    semicolon.Tags = {QStringLiteral("Rock"), QStringLiteral("Pop;Dance")};
    // ErrorPart is the text the message has to hold: the whole name at fault, or the limit. The
    // last folder gives 21 + 2030 = 2051 units, three over 2048.
    const struct {
        QString Library;
        QStringList Folders;
        TLibraryUpdateOptions Options;
        QString ErrorPart;
    } cases[] = {
        {QStringLiteral("Ro\"ck"), {QStringLiteral("/m")}, {}, QStringLiteral("Ro\"ck")},
        {QStringLiteral("Rock"), {QStringLiteral("/m"), QStringLiteral("/m/a|b")}, {}, QStringLiteral("/m/a|b")},
        {QStringLiteral("Rock"), {QStringLiteral("/m/<x")}, {}, QStringLiteral("/m/<x")},
        {QStringLiteral("Rock"), {QStringLiteral("/m")}, tags, QStringLiteral("a>b")},
        {QStringLiteral("Rock"), {QStringLiteral("/m")}, semicolon, QStringLiteral("Pop;Dance")},
        {QStringLiteral("Rock"), {QString(2030, QLatin1Char('f'))}, {}, QStringLiteral("2048")},
    };
    for (const auto& c : cases) {
        QString command = QStringLiteral("unchanged"), error;
        EXPECT_FALSE(BuildLibraryUpdateCommand(c.Library, c.Folders, c.Options, command, error));
        EXPECT_TRUE(error.contains(c.ErrorPart)) << error.toStdString();
        EXPECT_EQ(command, QStringLiteral("unchanged"));
    }
    // 2048 units exactly still fit: "makelibrary \"Rock\"|\"" + folder + "\"".
    QString command, error;
    // The fixed text takes 12 units for the word and its space, 6 for "Rock" in quotes, 1 for '|'
    // and 2 for the folder's quotes: 21 in all.
    const QString folder(2048 - 21, QLatin1Char('f'));
    EXPECT_TRUE(BuildLibraryUpdateCommand(QStringLiteral("Rock"), {folder}, {}, command, error));
    EXPECT_EQ(command.size(), 2048);
    // A setting that is too short has its missing days switched on, so "101" gains four ones;
    // BuildScheduleRequest treats missing days the other way.
    EXPECT_EQ(ScheduleDaysFromSetting(QStringLiteral("101")), QStringLiteral("1011111"));
    EXPECT_EQ(ScheduleDaysFromSetting(QStringLiteral("0000000")), QStringLiteral("0000000"));
}

// The player reads the request at fixed offsets: the day flags, a zero byte,
// the time's eight bytes and the UTF-16 command, zeros after it.
TEST(LibraryUpdateCommandTest, TheRequestHoldsTheDaysTheTimeAndTheCommandAtTheirOffsets)
{
    // 23.5 / 24 has no finite binary form, so its bits run to the end of the double and a lost or
    // misplaced byte shows in the exact comparison below.
    const double time = 23.5 / 24;
    const struct {
        QString Days;
        QString Command;
        QByteArray DayFlags;
    } cases[] = {
        {QStringLiteral("1011111"), QStringLiteral("makelibrary \"R\u00f6ck\""), "1011111"},
        // Anything but '1' is a day off; missing days are off too.
        {QStringLiteral("1x1"), QStringLiteral("m"), "1010000"},
        {QStringLiteral("1111111"), QString(kScheduleCommandMaxUnits, QLatin1Char('f')), "1111111"},
    };
    for (const auto& c : cases) {
        const QByteArray b = BuildScheduleRequest(c.Days, time, c.Command);
        // The size does not depend on the command's length. ASSERT stops here on a wrong size,
        // since the reads below use raw offsets into the block.
        ASSERT_EQ(b.size(), kScheduleRequestBytes);
        EXPECT_EQ(b.left(7), c.DayFlags) << c.Days.toStdString();
        EXPECT_EQ(b[7], '\0');
        // Going through a little-endian integer makes this check independent of the host's byte
        // order, and memcpy takes the bits over without converting the value.
        const quint64 bits = qFromLittleEndian<quint64>(b.constData() + 8);
        double read = 0;
        std::memcpy(&read, &bits, sizeof read);
        EXPECT_EQ(read, time);
        const qsizetype end = 16 + 2 * c.Command.size();
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 16), c.Command.size()),
                  c.Command);
        EXPECT_EQ(b.mid(end), QByteArray(kScheduleRequestBytes - end, '\0'));
    }
}

} // namespace
