/*
 * Checks how a cell of tags is painted, by drawing into a small image and testing single pixels or
 * counting colours. The expected chip positions are worked out from the same font that the painter
 * receives, so font and spacing must agree with the painting code. The last test renders a table
 * and the delete dialog to pictures and checks the colours and the selection of the dialog's rows.
 */
#include "Common/database/forms/sv_tagpaint.h"

#include "Common/database/forms/frm_tagdelete.h"
#include "tests/support/sv_testenv.h"

#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);
// Matches clLime, the colour given to beta, not the darker clGreen.
const QRgb kGreen = qRgb(0, 255, 0);

class TagCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        font_.setFamily("DejaVu Sans");
        // A size in pixels keeps text widths independent of the screen's resolution.
        font_.setPixelSize(12);
        names_ = {"alpha", "beta", "gamma"};
        colors_.Insert("alpha", clRed);
        colors_.Insert("beta", clLime);
        colors_.Insert("gamma", clBlue);
    }
    QImage Paint(int width, const QString& tags)
    {
        QImage img(width, 24, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        TSVTagsPaint::PaintTagsCell(&p, img.rect(), font_, Qt::black, tags, names_, colors_);
        return img;
    }
    // A chip is as wide as its name with one space on either side. This has to match the painter's
    // own padding, or the sampled positions move off the chips.
    int ChipWidth(const QString& name) const { return QFontMetrics(font_).horizontalAdvance(" " + name + " "); }
    static int Count(const QImage& img, QRgb c)
    {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == c;
        return n;
    }
    static bool Dark(QRgb c) { return qGray(c) < 128; }
    static bool DarkIn(const QImage& img, int x0, int x1)
    {
        // The range is clamped to the image, so callers may pass bounds beyond its edges.
        for (int y = 0; y < img.height(); ++y)
            for (int x = qMax(0, x0); x < qMin(img.width(), x1); ++x)
                if (Dark(img.pixel(x, y)))
                    return true;
        return false;
    }

    QFont font_;
    QStringList names_;
    TTagColors colors_;
};

TEST_F(TagCellTest, ChipsFollowTheVocabularyOrderAndSkipStrangers)
{
    const QImage img = Paint(400, "beta\tzzz\talpha");
    const int gap = 4;
    const int a = ChipWidth("alpha");
    // One pixel inside the chip lies in the leading space, before any letter, so the plain fill
    // colour is expected there.
    EXPECT_EQ(img.pixel(gap + 1, 12), kRed);  // alpha first, though written second
    EXPECT_EQ(img.pixel(gap + a + gap + 1, 12), kGreen);
    EXPECT_EQ(img.pixel(gap - 1, 12), kWhite);  // gap before the first chip
    EXPECT_EQ(img.pixel(gap + a + 1, 12), kWhite);  // gap between chips
    EXPECT_EQ(img.pixel(0, 0), kWhite);
    EXPECT_EQ(img.pixel(399, 23), kWhite);  // no chip for zzz
    const int chipHeight = QFontMetrics(font_).height();
    // Counting red down this one column gives the height of the chip, which is the font's height
    // and not the full 24 rows of the cell.
    int redRows = 0;
    for (int y = 0; y < 24; ++y)
        redRows += img.pixel(gap + 1, y) == kRed;
    EXPECT_EQ(redRows, chipHeight);
}

TEST_F(TagCellTest, NarrowCellEndsWithDotsAfterTheLastChipThatFits)
{
    const int gap = 4;
    const int a = ChipWidth("alpha");
    // The width leaves 10 pixels after the first chip, enough for the dots but not for beta.
    const QImage one = Paint(gap + a + 10, "alpha\tbeta");
    EXPECT_GT(Count(one, kRed), 0);
    EXPECT_EQ(Count(one, kGreen), 0);
    // The search begins just past the chip, so the letters of alpha cannot be taken for dots.
    EXPECT_TRUE(DarkIn(one, gap + a + 1, one.width())) << "dots after the first chip";

    // The cell is narrower than the chip itself, so not even the first one is drawn.
    const QImage none = Paint(a - 2, "alpha");
    EXPECT_EQ(Count(none, kRed), 0);
    EXPECT_TRUE(DarkIn(none, 0, none.width())) << "only the dots";
}

TEST_F(TagCellTest, ChipTextContrastsWithItsColour)
{
    colors_ = TTagColors();
    // The low byte of a TColor is red, so this is RGB (128, 0, 0), with a qGray value of 44.
    colors_.Insert("alpha", TColor(0x000080));  // dark red: white text
    const QImage img = Paint(200, "alpha");
    int white = 0;
    for (int x = 4; x < 4 + ChipWidth("alpha"); ++x)
        for (int y = 0; y < 24; ++y)
            white += qGray(img.pixel(x, y)) > 200;
    EXPECT_GT(white, 0);
}

TEST_F(TagCellTest, GridCellAndListRowsRenderToPng)
{
    QStandardItemModel model(3, 2);
    model.setHorizontalHeaderLabels({"Title", "Tags"});
    const char* rows[][2] = {{"Song one", "alpha\tbeta\tgamma"}, {"Song two", "gamma"}, {"Song three", "beta\tzzz"}};
    for (int r = 0; r < 3; ++r) {
        model.setItem(r, 0, new QStandardItem(rows[r][0]));
        model.setItem(r, 1, new QStandardItem(rows[r][1]));
    }
    QTableView view;
    view.setModel(&model);
    // A view does not take ownership of a column delegate, so the view is made its parent in order
    // to free it.
    auto* delegate = new TTagsCellDelegate(&view);
    delegate->SetTags({{"alpha", clRed}, {"beta", clLime}, {"gamma", clNavy}});
    view.setItemDelegateForColumn(1, delegate);
    view.setColumnWidth(1, 200);
    view.resize(360, 140);
    // Selecting the second row brings the selected look of a tags cell into the picture as well.
    view.selectRow(1);
    const QImage img = view.grab().toImage();
    EXPECT_TRUE(img.save("/tmp/ctrl_tags_cell.png"));

    TTagColors colors;
    colors.Insert("Rock", clRed);
    colors.Insert("Chill", TColor(0xF0CAA6));
    TTagDeleteFrm dlg;
    // Unknown has no entry in colors, which leads to the white default checked below.
    dlg.SetTags({"Rock", "Chill", "Unknown"});
    // The colours are passed by address, so they are declared before the dialog and outlive it.
    dlg.SetTagColors(&colors);
    dlg.show();
    dlg.LV->item(1)->setSelected(true);
    EXPECT_TRUE(dlg.grab().toImage().save("/tmp/ctrl_tags_delete.png"));
    // A tag without a colour entry is white.
    EXPECT_EQ(dlg.LV->item(2)->data(TagColorRole).toInt(), clWhite);
    EXPECT_EQ(dlg.LV->item(0)->data(TagColorRole).toInt(), clRed);
    EXPECT_EQ(dlg.SelectedTags(), QStringList{"Chill"});
    dlg.reject();
}

} // namespace
