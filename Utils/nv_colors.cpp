#include "Utils/nv_colors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Index = system colour number (Windows' COLOR_* order); light-theme defaults.
constexpr TColor SystemColorDefaults[] = {
    RGB(200, 200, 200), // scroll bar
    RGB(0, 0, 0),       // background
    RGB(153, 180, 209), // active caption
    RGB(191, 205, 219), // inactive caption
    RGB(240, 240, 240), // menu
    RGB(255, 255, 255), // window
    RGB(100, 100, 100), // window frame
    RGB(0, 0, 0),       // menu text
    RGB(0, 0, 0),       // window text
    RGB(0, 0, 0),       // caption text
    RGB(180, 180, 180), // active border
    RGB(244, 247, 252), // inactive border
    RGB(171, 171, 171), // application workspace
    RGB(0, 120, 215),   // highlight
    RGB(255, 255, 255), // highlight text
    RGB(240, 240, 240), // button face
    RGB(160, 160, 160), // button shadow
    RGB(109, 109, 109), // grey text
    RGB(0, 0, 0),       // button text
    RGB(0, 0, 0),       // inactive caption text
    RGB(255, 255, 255), // button highlight
    RGB(105, 105, 105), // 3D dark shadow
    RGB(227, 227, 227), // 3D light
    RGB(0, 0, 0),       // info text
    RGB(255, 255, 225), // info background
    RGB(0, 0, 0),       // (unused)
    RGB(0, 102, 204),   // hot light
    RGB(185, 209, 234), // gradient active caption
    RGB(215, 228, 242), // gradient inactive caption
    RGB(0, 120, 215),   // menu highlight
    RGB(240, 240, 240), // menu bar
};

int ScaleChannel(int c, double factor)
{
    const double v = std::nearbyint(c + c * factor);
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : int(v);
}

} // namespace

TColor ColorToRGB(TColor color)
{
    if (color >= 0)
        return color;
    const int index = color & 0xFF;
    return index < int(std::size(SystemColorDefaults)) ? SystemColorDefaults[index] : clBlack;
}

double ColorLuminance(TColor color)
{
    const TColor c = ColorToRGB(color);
    return 0.2126 * GetRValue(c) + 0.7152 * GetGValue(c) + 0.0722 * GetBValue(c);
}

double ColorContrast(TColor a, TColor b)
{
    auto luminance = [](TColor color) {
        const TColor c = ColorToRGB(color);
        auto linear = [](int channel) {
            const double s = channel / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(GetRValue(c)) + 0.7152 * linear(GetGValue(c)) + 0.0722 * linear(GetBValue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TColor ReadableTextColor(TColor back, std::initializer_list<TColor> candidates)
{
    constexpr double kReadable = 3.0;
    for (TColor c : candidates) {
        if (c != clNone && c != clDefault && ColorContrast(c, back) >= kReadable)
            return c;
    }
    return ColorContrast(clBlack, back) >= ColorContrast(clWhite, back) ? clBlack : clWhite;
}

TColor ScaleColorBrightness(TColor color, double factor)
{
    const TColor c = ColorToRGB(color);
    return RGB(ScaleChannel(GetRValue(c), factor), ScaleChannel(GetGValue(c), factor),
               ScaleChannel(GetBValue(c), factor));
}
