#include "Utils/nv_colors.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorsTest, SystemColorsResolveThroughTheDefaults)
{
    EXPECT_EQ(quint32(clWindow), 0xFF000005u);
    EXPECT_EQ(ColorToRGB(clWindow), clWhite);
    EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
    EXPECT_EQ(ColorToRGB(clBtnFace), TColor(0xF0F0F0));
    EXPECT_EQ(ColorToRGB(clHighlight), RGB(0, 120, 215));
    EXPECT_EQ(ColorToRGB(clRed), clRed);
    EXPECT_EQ(ColorToRGB(clNone), clNone);
    EXPECT_EQ(ColorToRGB(SystemColor(200)), clBlack);
}

TEST(ColorsTest, ScaleColorBrightness)
{
    struct Case {
        TColor Color;
        double Factor;
        TColor Expected;
    };
    const Case cases[] = {
        {clWhite, 0.5, clWhite},
        {clWhite, -1.0, clBlack},
        {clBlack, 0.9, clBlack},
        {RGB(0x30, 0x20, 0x10), 0.5, RGB(0x48, 0x30, 0x18)},
        {RGB(200, 100, 50), 0.2, RGB(240, 120, 60)},
        {RGB(200, 100, 50), -0.2, RGB(160, 80, 40)},
        {RGB(3, 5, 1), 0.5, RGB(4, 8, 2)}, // 4.5, 7.5, 1.5: halves to even
        {RGB(250, 10, 0), 0.1, RGB(255, 11, 0)},
        {clBtnFace, -0.5, RGB(120, 120, 120)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleColorBrightness(c.Color, c.Factor), c.Expected)
            << std::hex << c.Color << " by " << c.Factor;
}

TEST(ColorsTest, ColorLuminanceWeighsRedInTheLowByte)
{
    EXPECT_NEAR(ColorLuminance(clWhite), 255.0, 1e-9);
    EXPECT_NEAR(ColorLuminance(clBlack), 0.0, 1e-9);
    EXPECT_NEAR(ColorLuminance(clRed), 0.2126 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clLime), 0.7152 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clBlue), 0.0722 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clWindow), 255.0, 1e-9);
    EXPECT_NEAR(ColorLuminance(clWindowText), 0.0, 1e-9);
}

} // namespace
