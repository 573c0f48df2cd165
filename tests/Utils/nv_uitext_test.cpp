#include "Utils/nv_uitext.h"

#include <gtest/gtest.h>

namespace {

TEST(UiTextTest, RemoveAmpersands)
{
    EXPECT_EQ(RemoveAmpersands("&File"), "File");
    EXPECT_EQ(RemoveAmpersands("Save &as && close&"), "Save as  close");
    EXPECT_EQ(RemoveAmpersands(""), "");
}

TEST(UiTextTest, MinutesToLabel)
{
    SetDurationUnitNames("day", "hour", "min");
    struct Case {
        int Minutes;
        const char* Caption; // empty: hidden
    };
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
        EXPECT_EQ(l.Visible, *c.Caption != 0) << c.Minutes;
    }

    SetDurationUnitNames("d", "h", "m");
    EXPECT_EQ(MinutesToLabel(1530).Caption, "(1 d 1 h 30 m)");
}

} // namespace
