/*
 * Exercises window styling, font mapping and tree column layouts against real Qt widgets, so it
 * needs a running QApplication. The style tests switch the application-wide style and palette by
 * name, then read back the resulting colours and menu ticks. The column tests push stored widths,
 * positions and visibility into a live header and compare what the header reports. The last test
 * swaps the global Profile pointer for a moment to see its font and scale reach a form.
 */
#include "Common/forms/com_formstyle.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_styles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

// ApplyStyle changes the palette and style of the whole process, so TearDown puts the system style
// back even when an ASSERT ends a test early.
class WindowStyleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // ApplyStyle may rewrite its argument, so it gets a local copy of the constant.
        QString name = SystemStyleName;
        ApplyStyle(name);
    }
};

TEST(ScreenFontTest, WindowsUiFontsFallBackToTheDesktopSansFont)
{
    const QString desktopSans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const QString& stored : {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma")}) {
        // The expected family depends on the fonts installed on the machine running the test.
        const QString expected = QFontDatabase::hasFamily(stored) ? stored : desktopSans;
        EXPECT_EQ(ScreenFontFamily(stored).toStdString(), expected.toStdString());
    }
    // Other families are shown as stored, installed or not.
    EXPECT_EQ(ScreenFontFamily(QStringLiteral("No Such Font 123")), QStringLiteral("No Such Font 123"));

    TFontSetting setting;
    setting.Name = QStringLiteral("Tahoma");
    // A negative height is a size in pixels, so -14 becomes a pixelSize of 14.
    setting.Height = -14;
    const QFont font = FontFromSetting(setting);
    EXPECT_EQ(font.family(), ScreenFontFamily(QStringLiteral("Tahoma")));
    EXPECT_EQ(font.pixelSize(), 14);
    // The substitute family goes only into the QFont; the setting must keep the stored name.
    EXPECT_EQ(setting.Name, QStringLiteral("Tahoma"));
}

TEST_F(WindowStyleTest, DarkStyleNameGivesADarkPalette)
{
    QString name = QStringLiteral("carbon");
    ASSERT_TRUE(ApplyStyle(name));
    EXPECT_EQ(name, QStringLiteral("carbon")); // kept as written
    // The lookup ignores case: "carbon" finds the style registered as "Carbon".
    EXPECT_EQ(ActiveStyleName(), QStringLiteral("Carbon"));
    EXPECT_TRUE(StyleServicesEnabled());
    const QPalette dark = QApplication::palette();
    EXPECT_LT(dark.color(QPalette::Base).lightness(), 80);
    EXPECT_LT(dark.color(QPalette::Window).lightness(), 80);
    EXPECT_GT(dark.color(QPalette::Text).lightness(), 180);
    EXPECT_LT(ColorLuminance(GetStyleColor(TStyleElement::ListView)), 100);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));

    // An unknown name still returns true, but falls back to "Windows" and rewrites the argument.
    // Coming straight from Carbon, this also proves that the dark palette is replaced.
    name = QStringLiteral("No such style");
    ASSERT_TRUE(ApplyStyle(name));
    EXPECT_EQ(name, QStringLiteral("Windows"));
    EXPECT_FALSE(StyleServicesEnabled());
    EXPECT_GT(QApplication::palette().color(QPalette::Base).lightness(), 200);
    EXPECT_GE(ColorLuminance(GetStyleColor(TStyleElement::ListView)), 150);
}

TEST_F(WindowStyleTest, CheckStyleMenuTicksTheMatchingEntry)
{
    QMenu menu;
    QAction* windows = menu.addAction(QStringLiteral("Windows"));
    menu.addSeparator();
    QAction* carbon = menu.addAction(QStringLiteral("&Carbon"));
    QAction* luna = menu.addAction(QStringLiteral("Luna"));
    QAction* blue = menu.addAction(QStringLiteral("Metropolis UI Blue"));
    // This entry is matched by its data, which differs from the visible text.
    blue->setData(QStringLiteral("Windows10 Blue"));
    const QList<QAction*> entries = {windows, carbon, luna, blue};

    // An empty name ticks "Windows". Case is ignored for "LUNA" but not for "windows", which ticks
    // nothing. "carbon" must match despite the mnemonic ampersand in "&Carbon".
    const struct {
        const char* Name;
        QAction* Ticked;
    } cases[] = {
        {"carbon", carbon}, {"", windows}, {"Windows", windows}, {"LUNA", luna},
        {"Windows10 Blue", blue}, {"Nothing", nullptr}, {"windows", nullptr},
    };
    for (const auto& c : cases) {
        // The menu is reused for each case, so the tick from the previous case has to be cleared
        // as well.
        CheckStyleMenu(&menu, QString::fromUtf8(c.Name));
        for (QAction* a : entries)
            EXPECT_EQ(a->isChecked(), a == c.Ticked) << c.Name << " / " << a->text().toStdString();
    }
}

class TreeColumnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_.setColumnCount(3);
        tree_.setModel(&model_);
        // A stretched last section would take its width from the viewport instead of the 120 set
        // below.
        header()->setStretchLastSection(false);
        header()->resizeSection(0, 100);
        header()->resizeSection(1, 110);
        header()->resizeSection(2, 120);
    }
    QHeaderView* header() { return tree_.header(); }
    // The index in the list is the logical column; pos is the visual place it should take.
    void Store(const QList<std::tuple<int, int, bool>>& items)
    {
        cols_.Clear();
        for (auto [width, pos, visible] : items) {
            TMyColumn* c = cols_.Add();
            c->Width = width;
            c->Pos = pos;
            c->Visible = visible;
        }
    }
    // (visual index, width, hidden) per logical column.
    QList<std::tuple<int, int, bool>> Layout()
    {
        QList<std::tuple<int, int, bool>> result;
        for (int i = 0; i < header()->count(); ++i)
            result.append({header()->visualIndex(i), header()->sectionSize(i), header()->isSectionHidden(i)});
        return result;
    }

    QStandardItemModel model_;
    QTreeView tree_;
    TMyColumns cols_;
};

TEST_F(TreeColumnsTest, LayoutIsAppliedOnlyWhenEveryPositionIsUsedOnce)
{
    const auto initial = Layout();
    // A bad layout is refused as a whole: even its valid widths, such as 50, must not reach the
    // header.
    const QList<QList<std::tuple<int, int, bool>>> rejected = {
        {{50, 1, true}, {60, 1, true}, {70, 0, true}},  // position 1 twice
        {{50, 0, true}, {60, 5, true}, {70, 1, true}},  // beyond the columns
        {{50, 0, true}, {60, -1, true}, {70, 1, true}}, // not set
        {{50, 0, true}, {60, 1, true}, {70, 2, true}, {80, 3, true}}, // more than the tree has
    };
    for (const auto& items : rejected) {
        Store(items);
        RestoreTreeColumns(header(), &cols_);
        EXPECT_EQ(Layout(), initial);
    }

    Store({{50, 2, true}, {60, 0, false}, {70, 1, true}});
    RestoreTreeColumns(header(), &cols_);
    // Logical column 1 moves to the front but is hidden, and a hidden section reports width 0. The
    // first visible one is therefore logical column 2 at visual index 1, which carries the tree
    // branches.
    EXPECT_EQ(Layout(), (QList<std::tuple<int, int, bool>>{{2, 50, false}, {0, 0, true}, {1, 70, false}}));
    EXPECT_EQ(tree_.treePosition(), 2); // first visible in display order

    // The hidden column kept its width for when it is shown again.
    SaveTreeColumns(header(), &cols_);
    ASSERT_EQ(cols_.Count(), 3);
    EXPECT_EQ(cols_.GetWidthArray(), (QList<int>{50, 60, 70}));
    // Positions are listed per logical column, not column numbers in display order, which would
    // read 1, 2, 0.
    EXPECT_EQ(cols_.GetOrderArray(), (QList<int>{2, 0, 1}));
    EXPECT_FALSE(cols_.GetItem(1)->Visible);
    header()->showSection(1);
    EXPECT_EQ(header()->sectionSize(1), 60);
}

TEST_F(TreeColumnsTest, NewColumnIsAppendedWithItsOwnLayout)
{
    // Fewer stored columns than the header has is accepted, unlike too many. RestoreTreeColumns
    // adds the third entry to cols_ itself, taking position 2 and width 120 from the header.
    Store({{90, 1, true}, {95, 0, true}});
    RestoreTreeColumns(header(), &cols_);
    ASSERT_EQ(cols_.Count(), 3);
    EXPECT_EQ(cols_.GetItem(2)->Pos, 2);
    EXPECT_EQ(cols_.GetItem(2)->Width, 120);
    EXPECT_TRUE(cols_.GetItem(2)->Visible);
    EXPECT_EQ(Layout(), (QList<std::tuple<int, int, bool>>{{1, 90, false}, {0, 95, false}, {2, 120, false}}));
    EXPECT_EQ(tree_.treePosition(), 1);
}

TEST(SecondaryForm, TakesTheProfilesAuxFontAndScale)
{
    QWidget form;
    form.resize(200, 100);
    ApplySecondaryFormStyle(&form); // no profile: nothing
    EXPECT_EQ(form.size(), QSize(200, 100));

    auto profile = std::make_unique<TProfileStd>();
    // At 150 percent the 14 pixel font becomes 21, and the 200 x 100 form becomes 300 x 150.
    profile->AuxFont = {QStringLiteral("DejaVu Sans"), -14, clBlack, fsItalic};
    profile->SecondaryFormScalePercent = 150;
    TProfileStd* saved = Profile;
    Profile = profile.get();
    ApplySecondaryFormStyle(&form);
    // Profile does not own the object, so the old pointer must be back before the unique_ptr frees
    // the temporary profile.
    Profile = saved;

    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(form.font().pixelSize(), 21);
    EXPECT_TRUE(form.font().italic());
    EXPECT_EQ(form.size(), QSize(300, 150));
}

} // namespace
