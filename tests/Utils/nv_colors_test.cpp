/*
 * Checks colour arithmetic on TColor values, which keep red in the low byte. A system colour is
 * not a colour yet but an index under the high byte 0xFF, and ColorToRGB() looks it up.
 * Brightness, luminance, contrast and the choice of a text colour are given system colours as
 * well, since each has to resolve them before it calculates.
 */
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
    // clNone is no system colour and comes back unchanged, while an index without an entry, such
    // as 200, gives black.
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
    // Each channel is multiplied by 1 + Factor, rounded and held within 0 to 255. With 0.2, 200
    // becomes 240; with 0.1, 250 would be 275 and stops at 255. Black stays black at 0.9, as there
    // is nothing to multiply.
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
    // With red and blue swapped, these weights of 0.2126 and 0.0722 would trade places.
    EXPECT_NEAR(ColorLuminance(clRed), 0.2126 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clLime), 0.7152 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clBlue), 0.0722 * 255, 1e-9);
    EXPECT_NEAR(ColorLuminance(clWindow), 255.0, 1e-9);
    EXPECT_NEAR(ColorLuminance(clWindowText), 0.0, 1e-9);
}

TEST(ColorsTest, ColorContrastMeasuresRelativeLuminance)
{
    // (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is. The order of the two colours
    // doesn't matter.
    EXPECT_NEAR(ColorContrast(clBlack, clWhite), 21.0, 1e-9);
    EXPECT_NEAR(ColorContrast(clWhite, clBlack), 21.0, 1e-9);
    EXPECT_NEAR(ColorContrast(clGray, clGray), 1.0, 1e-9);
    EXPECT_NEAR(ColorContrast(RGB(0x76, 0x76, 0x76), clWhite), 4.54, 0.01); // the lightest grey for body text on white
    EXPECT_NEAR(ColorContrast(clWindowText, clWindow), 21.0, 1e-9);
}

// The default file types' colours were chosen for a white list.
TEST(ColorsTest, ReadableTextColorKeepsTheFirstThatReads)
{
    // Written as blue, green, red: 0x0909A2 is a dark red and 0x800000 a dark blue.
    const TColor commercial = TColor(0x0909A2), stationId = TColor(0x800000), command = TColor(0xFF00FF);
    const TColor dark = RGB(0x1E, 0x1E, 0x1E), light = RGB(0xE6, 0xE6, 0xE6);
    // Candidates are tried in order and the first that reads wins, not the one with the most
    // contrast: on white the dark red is kept though black would be stronger. clNone and clDefault
    // are passed over. If nothing is left, black or white is returned, whichever suits the
    // background, even when it was no candidate.
    const struct {
        TColor Back;
        std::initializer_list<TColor> Candidates;
        TColor Expected;
    } cases[] = {
        {clWhite, {commercial, clBlack}, commercial},
        {clWhite, {stationId, clBlack}, stationId},
        {clWhite, {command, clBlack}, command},  // 3.1:1 still reads
        {dark, {commercial, light}, light},
        {dark, {stationId, light}, light},
        {dark, {command, light}, command},
        {dark, {clNone, light}, light},           // a type without a colour
        {dark, {clDefault, light}, light},
        {RGB(0xFF, 0xEE, 0xDD), {clNone, light}, clBlack},  // neither reads: black or white
        {RGB(0x20, 0x10, 0x40), {clBlack}, clWhite},
        {clWindow, {clNone, clWindow}, clBlack},  // system colours resolved
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadableTextColor(c.Back, c.Candidates), c.Expected) << std::hex << c.Back;
}

} // namespace
