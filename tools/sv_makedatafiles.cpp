// Writes the files that start-up copies from the program folder into a new
// data folder: the four built-in colour styles (Style/*.svstyle), the grid
// presets of Spotrela (Presets/Spotrela/*.grid) and the two line-input files
// (line.in, line2.in). Each is written by the program's own writer, so the
// files are in exactly the format the programs read. The files are kept in
// the repository; run this again after changing a value here:
//   sv_makedatafiles <repository>/resources

#include "Common/com_settingsfile.h"
#include "Common/com_styles.h"
#include "Common/database/sv_id3v1.h"
#include "Common/sv_basetypes.h"
#include "platform/fs/sv_atomicfile.h"
#include "spotrela/core/ad_adtrack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>

namespace {

constexpr TColor Hex(quint32 rrggbb)
{
    return RGB(int((rrggbb >> 16) & 0xFF), int((rrggbb >> 8) & 0xFF), int(rrggbb & 0xFF));
}

// The colours of one style, written as #RRGGBB for reading. Every text
// colour reads on every background of its style (the tests hold that).
struct TStyleColors {
    quint32 Text;          // lists and windows
    quint32 PlayedText;    // tracks already played, dimmed
    quint32 PlayingText;   // the track on air
    quint32 TrackText;     // the previous / current / next track panels
    quint32 PlaylistBg;
    quint32 ListsBg;
    quint32 WindowBg;
    quint32 TabsBg;
    quint32 ActiveTabBg;
    quint32 SelectionBg;
    quint32 PlayingBg;
    quint32 PlayedBg;
    quint32 PrevTrackBg;
    quint32 CurTrackBg;
    quint32 NextTrackBg;
    quint32 Splitter;
    quint32 Frame;
    quint32 Waveform;
    quint32 Spectrum;
    quint32 PlayedFill;
    quint32 PlayedPos;
};

TFontSetting Font(int height, quint32 color, int style = 0)
{
    TFontSetting font;
    font.Height = height;
    font.Color = Hex(color);
    font.Style = style;
    return font;
}

void FillStyle(TSVStyle& s, const TStyleColors& c)
{
    s.PlaylistBg = Hex(c.PlaylistBg);
    s.PlaylistSelectionColor = Hex(c.SelectionBg);
    s.SelectionSystem = false; // the style's own selection, not the desktop's
    s.SelectionColorLists = Hex(c.SelectionBg);
    s.SelectionSystemLists = false;
    s.MainFont = Font(-12, c.Text);
    s.PlayingFont = Font(-12, c.PlayingText, fsBold);
    s.PlayingBackground = Hex(c.PlayingBg);
    s.PlayedFont = Font(-12, c.PlayedText);
    s.PlayedPriorityFT = false;
    s.PlayedBackground = Hex(c.PlayedBg);
    s.WindowColor = Hex(c.WindowBg);
    s.SplitterColor = Hex(c.Splitter);
    s.SecondaryFormScalePercent = 100;
    s.WindowFont = Font(-12, c.Text);
    s.AuxFont = Font(-12, c.Text);
    s.CountersFont = Font(-13, c.Text, fsBold);
    s.CartWallFont = Font(-12, c.Text);
    s.TabsColor = Hex(c.TabsBg);
    s.TabsActivePlaylistColor = Hex(c.ActiveTabBg);
    s.ListsColor = Hex(c.ListsBg);
    s.FrameColor = Hex(c.Frame);
    s.PrevTrackColor = Hex(c.PrevTrackBg);
    s.CurTrackColor = Hex(c.CurTrackBg);
    s.NextTrackColor = Hex(c.NextTrackBg);
    s.PrevTrackFont = Font(-13, c.TrackText, fsBold);
    s.CurTrackFont = Font(-13, c.TrackText, fsBold);
    s.NextTrackFont = Font(-13, c.TrackText, fsBold);
    s.NPWFColor = Hex(c.Waveform);
    s.NPSpectrumColor = Hex(c.Spectrum);
    s.NPPlayedFillColor = Hex(c.PlayedFill);
    s.NPPlayedPosColor = Hex(c.PlayedPos);
    // Font heights are for 96 DPI; reading scales them to the monitor.
    s.SavedDPI = 96;
}

struct TBuiltInStyle {
    const char* Name;
    TStyleColors Colors;
};

// In the order start-up copies them.
const TBuiltInStyle kStyles[] = {
    // Grey windows, white lists: the classic desktop look.
    {"Light", {0x1E1E1E, 0x595959, 0x1E1E1E, 0x1E1E1E, 0xFFFFFF, 0xFFFFFF, 0xE1E1E1, 0xF0F0F0, 0xFFFFFF, 0xB5D7F5,
               0xC9EBC5, 0xF2F2F2, 0xFFD8B0, 0xC4F5C6, 0xE6F2C4, 0xC7C7C7, 0x9A9A9A, 0x2F8FD8, 0xB43232, 0xFFFFFF,
               0x616161}},
    // Dark grey windows, near-black lists, light text.
    {"Dark", {0xE6E6E6, 0xB0B0B0, 0xFFFFFF, 0xFFFFFF, 0x1E1E1E, 0x252526, 0x2D2D30, 0x2D2D30, 0x3E3E42, 0x1F4166,
              0x1E4A24, 0x1E1E1E, 0x5A3B1E, 0x1E4A24, 0x1F3F60, 0x3F3F46, 0x5A5A5A, 0x4FA3E0, 0xD06060, 0x1E1E1E,
              0xC0C0C0}},
    // Light and plain with a blue accent; a new profile starts with it.
    {"Flat", {0x202020, 0x5F6368, 0x0B3D6E, 0x202020, 0xFFFFFF, 0xFFFFFF, 0xF3F3F3, 0xF3F3F3, 0xFFFFFF, 0xCCE4F7,
              0xDCEBFA, 0xFFFFFF, 0xEDEDED, 0xD4E8FA, 0xE3F1E3, 0xE0E0E0, 0xC8C8C8, 0x2B88D8, 0x1B5E9E, 0xFFFFFF,
              0x505050}},
    // Black everywhere, white text: the most contrast, for dim studios.
    {"Black", {0xFFFFFF, 0xB8B8B8, 0xFFD24A, 0xFFFFFF, 0x000000, 0x000000, 0x0A0A0A, 0x141414, 0x2A2A2A, 0x333333,
               0x1A2E00, 0x000000, 0x3A2A00, 0x003A12, 0x002E3A, 0x333333, 0x444444, 0xFFB000, 0xFF5030, 0x000000,
               0xFFFFFF}},
};

struct TGridPreset {
    const char* Name;
    QList<int> Days; // 1 = Sunday ... 7 = Saturday
    int FirstHour;
    int LastHour;
};

// Marks on every quarter hour: loading a preset keeps only the marks of the
// profile's block times, so it fits blocks at :00, :15, :30 or :45.
const TGridPreset kGridPresets[] = {
    {"Weekdays daytime", {2, 3, 4, 5, 6}, 6, 19},
    {"Weekends daytime", {1, 7}, 8, 19},
    {"Morning drive", {2, 3, 4, 5, 6}, 6, 9},
    {"Afternoon drive", {2, 3, 4, 5, 6}, 15, 18},
};

struct TLineInput {
    const char* File;
    const char* Title;
};

const TLineInput kLineInputs[] = {
    {"line.in", "Line input 1"},
    {"line2.in", "Line input 2"},
};

bool Try(const QString& what, const std::function<bool()>& write)
{
    try {
        if (write())
            return true;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(what));
    } catch (const Exception& e) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(what), qPrintable(e.Message()));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: sv_makedatafiles <resources folder>\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    int failed = 0;

    QDir().mkpath(root + QStringLiteral("Style"));
    for (const TBuiltInStyle& b : kStyles) {
        const QString file = TSVStyle::GetFN(root, QString::fromLatin1(b.Name));
        failed += !Try(file, [&] {
            TSVStyle style(root);
            FillStyle(style, b.Colors);
            // The programs' shared writer refuses the player's styles; the
            // shipped copies are written here, at build time, as plain text.
            return ReplaceFileContents(file, ComponentToText(&style)) == 0;
        });
    }

    for (const TGridPreset& p : kGridPresets) {
        const QString file = root + QStringLiteral("Presets/Spotrela/") + QString::fromLatin1(p.Name) +
                             QStringLiteral(".grid");
        failed += !Try(file, [&] {
            TAdTrackPar preset(file);
            for (int day : p.Days) {
                for (int hour = p.FirstHour; hour <= p.LastHour; ++hour) {
                    for (int minute = 0; minute < 60; minute += 15) {
                        TMarkItem* mark = preset.GetMarks()->Add();
                        mark->Day = day;
                        mark->Hour = hour;
                        mark->Minute = minute;
                    }
                }
            }
            return preset.Save();
        });
    }

    for (const TLineInput& l : kLineInputs) {
        const QString file = root + QString::fromLatin1(l.File);
        failed += !Try(file, [&] {
            // The file is only its record.
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            f.close();
            TPlaylistEntry entry;
            entry.Title = QString::fromLatin1(l.Title);
            return WriteID3v1(file, EntryToID3v1(entry));
        });
    }
    return failed ? 1 : 0;
}
