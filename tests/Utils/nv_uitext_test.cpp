/*
 * Checks the functions that turn raw values into text for the user: captions without ampersands,
 * names with control characters made visible, byte counts, and durations. The tests are mostly
 * tables of input and expected text, chosen around the points where a unit changes.
 * MinutesToLabel() takes its unit names from a global setting, so SetDurationUnitNames() has to
 * come before it.
 */
#include "Utils/nv_uitext.h"

#include <gtest/gtest.h>

namespace {

TEST(UiTextTest, RemoveAmpersands)
{
    EXPECT_EQ(RemoveAmpersands("&File"), "File");
    // A doubled ampersand is removed as well and not turned into a single one, which leaves two
    // spaces.
    EXPECT_EQ(RemoveAmpersands("Save &as && close&"), "Save as  close");
    EXPECT_EQ(RemoveAmpersands(""), "");
}

TEST(UiTextTest, ControlCharactersAreShownAsEscapes)
{
    const struct {
        QString In;
        QString Shown;
    } cases[] = {
        {QStringLiteral("eve\tning"), QStringLiteral("eve\\x09ning")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\\x0d\\x0ab")},
        {QStringLiteral("\x1b[1m") + QChar(0x7F), QStringLiteral("\\x1b[1m\\x7f")},
        {QStringLiteral("c1") + QChar(0x85), QStringLiteral("c1\\x85")},
        {QStringLiteral("line") + QChar(0x2028) + QStringLiteral("para") + QChar(0x2029),
         QStringLiteral("line\\u2028para\\u2029")},
        {QStringLiteral("ad") + QChar(0x202E) + QStringLiteral("gpj.wav") + QChar(0x2066),
         QStringLiteral("ad\\u202egpj.wav\\u2066")},
        // Letters of any script, spaces and signs stay as they are.
        {QStringLiteral("Ünïcode ☂ 名前 &x"), QStringLiteral("Ünïcode ☂ 名前 &x")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisibleControlChars(c.In), c.Shown) << c.In.toStdString();
}

TEST(UiTextTest, ByteCountText)
{
    // The next unit starts at 1000 although the division is by 1024. So 1000 bytes are 0.98 and
    // round to "1.0 KB", and 1023 * 1024 bytes, already 1023 KB, become 0.999 and show as "1.0
    // MB".
    const struct {
        qint64 Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},           {2, "2 bytes"},
        {999, "999 bytes"},      {1000, "1.0 KB"},        {2048, "2.0 KB"},
        {1023 * 1024, "1.0 MB"}, {30303846, "28.9 MB"},   {5LL << 30, "5.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ByteCountText(c.Bytes), QString::fromLatin1(c.Text)) << c.Bytes;
}

TEST(UiTextTest, DurationText)
{
    // Rounding carries over: 59999 ms gives "1 minute", not "60 seconds". A tenth is shown only
    // below a minute, so 116400 ms, or 1 minute 56.4 seconds, loses its fraction. Parts that are
    // zero are left out.
    const struct {
        qint64 Ms;
        const char* Text;
    } cases[] = {
        {0, "0 seconds"},
        {1000, "1 second"},
        {1500, "1.5 seconds"},
        {25000, "25 seconds"},
        {59999, "1 minute"},
        {60000, "1 minute"},
        {116400, "1 minute 56 seconds"},
        {3600000, "1 hour"},
        {2 * 3600000 + 61000, "2 hours 1 minute 1 second"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(c.Ms), QString::fromLatin1(c.Text)) << c.Ms;
}

TEST(UiTextTest, MinutesToLabel)
{
    // Set here so that the captions do not depend on names left by another test.
    SetDurationUnitNames("day", "hour", "min");
    struct Case {
        int Minutes;
        const char* Caption; // empty: hidden
    };
    // Days are 1440 minutes: 1500 is 1440 + 60, and 1441 skips the hour because it is zero.
    // Anything under an hour, negative values included, gives no caption. The names are used as
    // they are, without a plural, hence "2 day 2 hour".
    const Case cases[] = {
        {90, "(1 hour 30 min)"},
        {1500, "(1 day 1 hour)"},
        {60, "(1 hour)"},
        {1440, "(1 day)"},
        {1441, "(1 day 1 min)"},
        {3000, "(2 day 2 hour)"},
        {59, ""},
        {45, ""},
        {0, ""},
        {-90, ""},
    };
    for (const Case& c : cases) {
        const TMinutesLabel l = MinutesToLabel(c.Minutes);
        EXPECT_EQ(l.Caption, QString::fromUtf8(c.Caption)) << c.Minutes;
        // An empty expected caption also means that the label must be hidden.
        EXPECT_EQ(l.Visible, *c.Caption != 0) << c.Minutes;
    }

    // New names take effect with the next call; 1530 is 1440 + 60 + 30, so all three units appear.
    SetDurationUnitNames("d", "h", "m");
    EXPECT_EQ(MinutesToLabel(1530).Caption, "(1 d 1 h 30 m)");
}

} // namespace
