/*
 * Drives a TNvTrack directly, by calls and by events, and checks the stored position, the
 * PosChange signal and the painted pixels. The events go through sendEvent, which returns only
 * after delivery, so the position can be read at once. Set and wheel cases each get a new widget;
 * the press cases share one and start where the last left it.
 */
#include "clipvane/forms/nvtrack.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

struct TSetCase {
    int From;
    int Set;
    int Expected;
    bool Fires;
};

// The position's limits: 1000 is stored as 999 and still reports a change;
// the same value again reports nothing.
const TSetCase kSetCases[] = {
    {0, 1000, 999, true}, {999, 999, 999, false}, {999, 1000, 999, true}, {500, -20, 0, true},
    {0, 0, 0, false},     {10, 500, 500, true},
};

TEST(NvTrack, SettingThePositionLimitsItAndReportsTheChange)
{
    for (const TSetCase& c : kSetCases) {
        TNvTrack t;
        t.SetPosition(c.From);
        // The spy is attached after the move to From, so that move's own signal is not counted.
        QSignalSpy changed(&t, &TNvTrack::PosChange);
        t.SetPosition(c.Set);
        EXPECT_EQ(t.Position(), c.Expected) << c.From << " -> " << c.Set;
        EXPECT_EQ(changed.count(), c.Fires ? 1 : 0) << c.From << " -> " << c.Set;
    }
}

TEST(NvTrack, TheWheelMovesInStepsOfFifty)
{
    // 980 + 50 = 1030 is stored as 999, and 30 - 50 = -20 as 0. A delta of 0 counts as a step
    // down: 500 becomes 450.
    const struct {
        int From, Delta, Expected;
    } cases[] = {{980, 120, 999}, {30, -120, 0}, {500, 120, 550}, {500, 0, 450}};
    for (const auto& c : cases) {
        TNvTrack t;
        t.SetPosition(c.From);
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, c.Delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&t, &e);
        EXPECT_EQ(t.Position(), c.Expected) << c.From << " by " << c.Delta;
    }
}

TEST(NvTrack, APressSetsThePositionUnderThePointer)
{
    TNvTrack t;
    t.resize(100, 16);
    QPixmap thumb(14, 14);
    thumb.fill(Qt::red);
    t.SetImgSlider(thumb);
    // The thumb is centred on the pointer: Raw = (X - 7) x 1000 / (100 - 14), so X = 100 gives
    // 93000 / 86 = 1081. PositionAt does not limit its result; the press stores it limited.
    const struct {
        int X, Raw, Stored;
    } cases[] = {{7, 0, 0}, {93, 1000, 999}, {50, 500, 500}, {0, -81, 0}, {100, 1081, 999}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.PositionAt(c.X), c.Raw) << c.X;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(c.X, 8), QPointF(c.X, 8), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&t, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(c.X, 8), QPointF(c.X, 8), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&t, &release);
        EXPECT_EQ(t.Position(), c.Stored) << c.X;
    }
}

TEST(NvTrack, WithoutPicturesItIsABlueRectangleAndWithThemItDrawsTheThumbAtThePosition)
{
    TNvTrack t;
    t.resize(100, 16);
    QImage plain = t.grab().toImage();
    EXPECT_EQ(plain.pixelColor(50, 8), QColor(0, 0, 255));

    QPixmap back(10, 4), thumb(14, 14);
    back.fill(Qt::green);
    thumb.fill(Qt::red);
    t.SetImgBack(back);
    t.SetImgSlider(thumb);
    t.Color = Qt::white;
    t.SetPosition(999);
    const QImage img = t.grab().toImage();
    // Thumb side 14 at x = Round((100 - 14) x 999 / 1000) = 86.
    EXPECT_EQ(img.pixelColor(92, 8), QColor(Qt::red));
    // The back picture is only 10 wide, yet it shows at x = 40, while x = 2 keeps Color.
    EXPECT_EQ(img.pixelColor(40, 8), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(2, 8), QColor(Qt::white));
}

} // namespace
