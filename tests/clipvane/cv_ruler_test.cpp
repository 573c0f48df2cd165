/*
 * Checks the timescale layout purely as data: LayoutTimescale gets pixels per second, a width, a
 * cursor position and two fonts, and the returned boxes and texts are examined without painting
 * anything. One test runs a table of zoom levels and cursor places through rules on overlap and
 * bounds. The other pins exact texts and left edges at a single scale.
 */
#include "clipvane/forms/cv_ruler.h"

#include "Utils/nv_dpi.h"

#include <gtest/gtest.h>

namespace {

QFont LabelFont()
{
    QFont f;
    f.setPointSize(7);
    return f;
}

QFont CursorFont()
{
    QFont f;
    f.setPointSize(8);
    f.setBold(true);
    return f;
}

std::string Describe(const TRulerText& t)
{
    return t.Text.toStdString() + " at " + std::to_string(t.Box.left()) + ".." + std::to_string(t.Box.right());
}

// A long show fitted to the window, the cursor wherever the user puts it:
// every label drawn shows whole, beside the cursor time and its
// neighbours, and the ruler goes on with labels past the cursor time.
TEST(TimeRuler, NoLabelIsDrawnUnderTheCursorTimeOrCutOrOverAnother)
{
    const struct {
        const char* Name;
        double Seconds;
        int Width;
        double CursorSeconds;
    } cases[] = {
        {"4 h at the start", 4 * 3600.0, 700, 0.0},
        {"4 h beside the second label", 4 * 3600.0, 700, 900.0},
        {"4 h on a label", 4 * 3600.0, 980, 1800.0},
        {"4 h in the middle", 4 * 3600.0, 700, 7200.0},
        {"4 h at the end", 4 * 3600.0, 700, 4 * 3600.0},
        {"200 s zoomed in", 200.0, 32000, 120.0},
        {"an hour and more", 3700.0, 1000, 3599.0},
    };
    for (const auto& c : cases) {
        const double pps = c.Width / c.Seconds;
        // Truncates to a whole pixel: 900 s of 14400 s across 700 pixels is 43.75, so the cursor
        // stands at 43.
        const int cursorX = int(c.Width * c.CursorSeconds / c.Seconds);
        const TRulerLayout r = LayoutTimescale(pps, c.Width, cursorX, LabelFont(), CursorFont());
        ASSERT_TRUE(r.HasCursor) << c.Name;
        // Without this, an empty list would pass the loop below with nothing checked.
        ASSERT_FALSE(r.Labels.isEmpty()) << c.Name;
        bool labelAfterCursor = false;
        for (qsizetype i = 0; i < r.Labels.size(); ++i) {
            const TRulerText& label = r.Labels[i];
            EXPECT_FALSE(label.Box.intersects(r.Cursor.Box))
                << c.Name << ": " << Describe(label) << " under " << Describe(r.Cursor);
            EXPECT_GE(label.Box.left(), 0) << c.Name << ": " << Describe(label);
            EXPECT_LT(label.Box.right(), c.Width) << c.Name << ": " << Describe(label);
            if (i > 0) {
                // Comparing only with the previous label also requires the list to run from left
                // to right.
                EXPECT_GT(label.Box.left(), r.Labels[i - 1].Box.right())
                    << c.Name << ": " << Describe(label) << " over " << Describe(r.Labels[i - 1]);
            }
            labelAfterCursor |= label.Box.left() > r.Cursor.Box.right();
        }
        // A cursor time ending in the last quarter may leave no room for another label, so those
        // cases are exempt; at 700 pixels the limit is 525.
        if (r.Cursor.Box.right() < c.Width * 3 / 4) {
            EXPECT_TRUE(labelAfterCursor) << c.Name << ": no label past " << Describe(r.Cursor);
        }
        EXPECT_GE(r.Cursor.Box.left(), 0) << c.Name;
        EXPECT_LE(r.Cursor.Box.right(), c.Width) << c.Name;
    }
}

// At 5 pixels per second a label every 50 pixels, 00:10, 00:20 and so on,
// and from one hour on with the hour; the cursor time says where it is.
TEST(TimeRuler, LabelsEveryTenSecondsAndTheCursorTime)
{
    // The width covers 3700 s, about 370 labels; the bound of 360 leaves room for those the cursor
    // time displaces.
    const TRulerLayout r = LayoutTimescale(5.0, 5 * 3700, 1000, LabelFont(), CursorFont());
    ASSERT_GE(r.Labels.size(), 360);
    // Matches the exact left edge and gives an empty string when no label starts there.
    const auto labelAt = [&](int x) {
        for (const TRulerText& l : r.Labels)
            if (l.Box.left() == x)
                return l.Text;
        return QString();
    };
    EXPECT_EQ(labelAt(50), QStringLiteral("00:10"));
    EXPECT_EQ(labelAt(100), QStringLiteral("00:20"));
    EXPECT_EQ(labelAt(18000), QStringLiteral("1:00:00"));
    // Pixel 1000 at 5 pixels per second is 200 s, hence 03:20.
    EXPECT_EQ(r.Cursor.Text, QStringLiteral(" 03:20 "));
    EXPECT_EQ(r.Cursor.Box.left(), 1000 + ScaleByDPI(2));
    EXPECT_TRUE(labelAt(1000).isEmpty()) << "under the cursor time";

    EXPECT_TRUE(LayoutTimescale(0.0, 1000, 0, LabelFont(), CursorFont()).Labels.isEmpty());
    // A negative position means no cursor, while 0 is a real one, as the first table case shows.
    EXPECT_FALSE(LayoutTimescale(5.0, 1000, -1, LabelFont(), CursorFont()).HasCursor);
}

} // namespace
