/*
 * Checks the named colour styles: how style names are validated, how a style file is saved and
 * read back, and how its values reach a profile. The first two tests need no files; the others run
 * in a temporary UsrDir with a Style folder. There a TSVStyle is written through the
 * WritePlayersFile helper and then read again, either directly or by ApplyStyleToProfile. A
 * profile takes only some of the values, so SaveDarkStyle fills both kinds and the tests look at
 * both sides. The last test swaps the global SystemIni, which the profile's constructor consults.
 */
#include "Common/com_styles.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Common/com_systemini.h"
#include "tests/Common/com_settingstestenv.h"
#include "tests/support/sv_playersfiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(ValidateStyleName, KnownNamesStayAsWrittenOthersBecomeWindows)
{
    // Matching ignores case but returns the caller's spelling: "carbon" stays "carbon" and is not
    // turned into "Carbon". Nothing is trimmed, so "Carbon " with its trailing space is unknown
    // and falls back to "Windows", as the empty name does.
    const struct {
        const char* Name;
        const char* Expected;
    } cases[] = {
        {"", "Windows"},
        {"Windows", "Windows"},
        {"windows", "Windows"},
        {"Carbon", "Carbon"},
        {"carbon", "carbon"},
        {"WINDOWS10 DARK", "WINDOWS10 DARK"},
        {"Charcoal Dark Slate", "Charcoal Dark Slate"},
        {"Aqua Light Slate", "Aqua Light Slate"},
        {"Windows10 Blue", "Windows10 Blue"},
        {"Metropolis UI Blue", "Windows"}, // a menu caption, not a style name
        {"Dark", "Windows"},
        {"Carbon ", "Windows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateStyleName(QString::fromUtf8(c.Name)), QString::fromUtf8(c.Expected)) << c.Name;
}

TEST(WindowStyles, EveryMenuNameIsRegisteredOnce)
{
    // The lists are compared as a whole, so a missing, doubled or reordered style fails too. The
    // spelling counts here, unlike in ValidateStyleName.
    const QStringList menuNames = {
        QStringLiteral("Aqua Light Slate"), QStringLiteral("Carbon"),         QStringLiteral("Windows10 SlateGray"),
        QStringLiteral("Windows10 Dark"),   QStringLiteral("Amethyst Kamri"), QStringLiteral("Charcoal dark slate"),
        QStringLiteral("Luna"),             QStringLiteral("Windows10 Blue"), QStringLiteral("Windows10 Green"),
        QStringLiteral("Sapphire Kamri"),   QStringLiteral("Turquoise Gray"),
    };
    QStringList registered;
    for (const TWindowStyle& s : RegisteredWindowStyles()) {
        registered << s.Name;
        // A dark style has dark lists and light text on them, a light one the reverse.
        EXPECT_EQ(ColorLuminance(s.Colors.Base) < 100, s.Dark) << s.Name.toStdString();
        // The limits leave a gap between dark and light: text must be above 150 in a dark style
        // and at most 150 in a light one, while the list background changes sides at 100.
        EXPECT_EQ(ColorLuminance(s.Colors.Text) > 150, s.Dark) << s.Name.toStdString();
    }
    EXPECT_EQ(registered, menuNames);
    // "Windows" is the fallback name and has no entry of its own, so a caller gets nullptr for it
    // and must be ready for that.
    EXPECT_EQ(FindWindowStyle(QStringLiteral("Windows")), nullptr);
}

class SVStyleTest : public svtest::DataFolderTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because it points UsrDir at the temporary folder. Before
        // that, mkpath would create Style in whatever folder UsrDir named.
        DataFolderTest::SetUp();
        QDir().mkpath(UsrDir + QStringLiteral("Style"));
    }
};

TEST_F(SVStyleTest, DefaultsOfANewStyle)
{
    TSVStyle style(UsrDir);
    EXPECT_EQ(style.MainFont.Color, clBlack);
    EXPECT_EQ(style.PlayingFont.Color, clNone);
    EXPECT_EQ(style.PlayingFont.Style, int(fsBold));
    EXPECT_EQ(style.PlayedFont.Color, clNone);
    EXPECT_EQ(style.PlayedFont.Style, 0);
    EXPECT_EQ(style.CurTrackFont.Height, -13);
    EXPECT_EQ(style.NextTrackFont.Style, int(fsBold));
    EXPECT_EQ(style.ListsColor, clWindow);
    EXPECT_EQ(style.SavedDPI, 96);
    // QObject's own properties are subtracted, which leaves the 40 of the style. A property added
    // or removed changes the count and has to be matched here.
    EXPECT_EQ(TSVStyle::staticMetaObject.propertyCount() - QObject::staticMetaObject.propertyCount(), 40);
    // The folder is given without a closing slash, so GetFN has to put in the separator itself.
    EXPECT_EQ(TSVStyle::GetFN(QStringLiteral("/data"), QStringLiteral("Dark")), QStringLiteral("/data/Style/Dark.svstyle"));
}

TEST_F(SVStyleTest, MissingStyleReadsFalseAndKeepsDefaults)
{
    TSVStyle style(UsrDir);
    // A missing file is an ordinary result: Read returns false, shows no message box and leaves
    // the defaults in place.
    EXPECT_FALSE(style.Read(QStringLiteral("Nothing")));
    EXPECT_EQ(style.TabSize, 27);
    EXPECT_TRUE(messages_.Texts().isEmpty());
}

TEST_F(SVStyleTest, SavedStyleReadsBackWithSevenFontsScaled)
{
    AtDpi(144);
    TSVStyle a(UsrDir);
    a.MainFont.Height = -18;
    a.CartWallFont.Height = -18;
    a.CurTrackFont.Height = -18; // track fonts are not scaled
    a.WindowColor = TColor(0x101010);
    a.WindowStyle = QStringLiteral("Carbon");
    // States the DPI the heights above are meant for, which is what the later Read scales from.
    a.SavedDPI = 144;
    svtest::WritePlayersFile(&a, TSVStyle::GetFN(UsrDir, QStringLiteral("Mine")));
    // Saving must not rescale the object in memory; only reading adapts the heights.
    EXPECT_EQ(a.MainFont.Height, -18);
    EXPECT_TRUE(QFileInfo::exists(UsrDir + QStringLiteral("Style/Mine.svstyle.bak")));

    AtDpi(96);
    TSVStyle b(UsrDir);
    ASSERT_TRUE(b.Read(QStringLiteral("Mine")));
    // Scaled from 144 to 96 DPI: -18 * 96 / 144 = -12. SavedDPI then becomes 96, so the heights
    // and the DPI they belong to still agree if the style is saved again.
    EXPECT_EQ(b.MainFont.Height, -12);
    EXPECT_EQ(b.CartWallFont.Height, -12);
    EXPECT_EQ(b.CurTrackFont.Height, -18);
    EXPECT_EQ(b.SavedDPI, 96);
    EXPECT_EQ(b.WindowColor, TColor(0x101010));
    EXPECT_EQ(b.WindowStyle, QStringLiteral("Carbon"));
}

// A style file with other values than a new profile's.
void SaveDarkStyle(const QString& name)
{
    TSVStyle style(UsrDir);
    style.MainFont = {QStringLiteral("DejaVu Sans"), -11, clWhite, 0};
    // A copy of MainFont as set above, so a change to that line changes the expected AuxFont too.
    style.AuxFont = style.MainFont;
    style.WindowFont.Name = QStringLiteral("DejaVu Serif");
    style.PlayingBackground = TColor(0x202020);
    style.PlaylistBg = TColor(0x101010);
    style.WindowColor = TColor(0x303030);
    style.ListsColor = TColor(0x111111);
    style.FrameColor = TColor(0x444444);
    style.PlaybackButtonStyle = QStringLiteral("flat");
    style.IconSetIdx = 2;
    style.PlaylistIconSet = 3;
    style.WindowStyle = QStringLiteral("Carbon");
    // Not taken by a profile:
    style.PlaylistSelectionColor = TColor(0x0000AA);
    style.CurTrackColor = TColor(0x00AA00);
    style.TabSize = 40;
    style.NPWFColor = TColor(0x0A0A0A);
    style.CartWallFont.Name = QStringLiteral("Other");
    style.SecondaryFormScalePercent = 150;
    svtest::WritePlayersFile(&style, TSVStyle::GetFN(UsrDir, name));
}

TEST_F(SVStyleTest, ApplyingAStyleTakesItsListedValuesAndTheSystemWindowStyle)
{
    SaveDarkStyle(QStringLiteral("Dark"));
    TProfileStd p;
    // Neither the profile's "Luna" nor the file's "Carbon" may survive. With two different names
    // set, the "Windows" expected below cannot be a leftover of either.
    p.WindowStyle = QStringLiteral("Luna");
    ApplyStyleToProfile(&p, QStringLiteral("Dark"));

    EXPECT_EQ(p.MainFont.Name, QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(p.MainFont.Color, clWhite);
    EXPECT_EQ(p.AuxFont.Name, QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(p.WindowFont.Name, QStringLiteral("DejaVu Serif"));
    // The two classes name this value differently: PlayingBackground of the style becomes
    // PlayingBg of the profile.
    EXPECT_EQ(p.PlayingBg, TColor(0x202020));
    EXPECT_EQ(p.PlaylistBg, TColor(0x101010));
    EXPECT_EQ(p.WindowColor, TColor(0x303030));
    EXPECT_EQ(p.ListsColor, TColor(0x111111));
    EXPECT_EQ(p.FrameColor, TColor(0x444444));
    EXPECT_EQ(p.PlaybackButtonStyle, QStringLiteral("flat"));
    EXPECT_EQ(p.IconSetIdx, 2);
    EXPECT_EQ(p.PlaylistIconSet, 3);
    EXPECT_EQ(p.WindowStyle, QStringLiteral("Windows"));

    // From here on the profile must still hold its own defaults, although the file has other
    // values for all six.
    EXPECT_EQ(p.SelectionColor, TColor(0xFFDAAC));
    EXPECT_EQ(p.CurTrackColor, TColor(0xB3FFB1));
    EXPECT_EQ(p.TabSize, 27);
    EXPECT_EQ(p.NPWFColor, TColor(0xFFBE26));
    EXPECT_EQ(p.CartWallFont.Name, QStringLiteral("Segoe UI"));
    EXPECT_EQ(p.SecondaryFormScalePercent, 100);
}

TEST_F(SVStyleTest, MissingStyleChangesNothing)
{
    TProfileStd p;
    // Comparing the whole object as text catches a change in any property that is written out,
    // also after a file that was only partly understood.
    const QByteArray before = ComponentToText(&p);
    ApplyStyleToProfile(&p, QStringLiteral("Nothing"));
    svtest::WriteFileBytes(TSVStyle::GetFN(UsrDir, QStringLiteral("Broken")), "garbage");
    ApplyStyleToProfile(&p, QStringLiteral("Broken"));
    EXPECT_EQ(ComponentToText(&p), before);
}

TEST_F(SVStyleTest, FirstRunProfileTakesTheFlatStyle)
{
    SaveDarkStyle(QStringLiteral("Flat"));
    TSystemIni system;
    system.FirstRun = true;
    TSystemIni* saved = SystemIni;
    // The pointer must be set before the profiles are built, since they take their style during
    // construction. Both find the same Flat file, so FirstRun alone makes the difference.
    SystemIni = &system;
    TProfileStd first;
    system.FirstRun = false;
    TProfileStd later;
    // Put back before the local system object goes out of scope, or later tests would use a
    // dangling pointer.
    SystemIni = saved;

    EXPECT_EQ(first.CurrentStyleName, QStringLiteral("Flat"));
    EXPECT_EQ(first.PlaylistBg, TColor(0x101010));
    EXPECT_EQ(first.WindowStyle, QStringLiteral("Windows"));
    EXPECT_TRUE(later.CurrentStyleName.isEmpty());
    EXPECT_EQ(later.PlaylistBg, TColor(0xFFFFFF));
}

} // namespace
