/*
 * Drives a panel, a check box, a slider and a form, and checks what the user or a caller would
 * get. The panel is rendered to an image and its frame looked up by pixel. The check box and the
 * slider get mouse, key and shortcut events through QApplication::sendEvent(), which delivers them
 * at once, and their callbacks feed counters and lists that are compared afterwards. The form is
 * asked for scaled sizes under a DPI provider with a fixed value.
 */
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_formex.h"
#include "Utils/controls/nv_panel.h"
#include "Utils/controls/nv_tbar.h"

#include "Utils/nv_dpi.h"
#include "tests/support/sv_fixeddpi.h"
#include "tests/support/sv_testenv.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <vector>

namespace {

QImage Render(QWidget& w)
{
    // Format_RGB32 is opaque, so its pixels compare directly with the results of qRgb().
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(NvPanelTest, OpenTopFrameDrawsLeftBottomAndRightExactly)
{
    TNvPanel panel;
    panel.resize(100, 50);
    panel.setAutoFillBackground(false);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel.setPalette(pal);
    panel.SetFrameColor(clRed);
    panel.SetFrameTop(false);
    const QImage img = Render(panel);
    // grab() scales with the device pixel ratio, so the coordinates below hold only when the ratio
    // is 1.
    ASSERT_EQ(img.size(), QSize(100, 50));
    const QRgb red = qRgb(255, 0, 0);

    // The expected frame, both ends included: left side x=0 from y=1, bottom y=49 over the full
    // width, right side x=99 from y=2. The corner (0, 0) and the pixels (99, 0) and (99, 1)
    // therefore stay background when the top is open.
    auto framePixel = [](int x, int y) {
        if (x == 0 && y >= 1 && y <= 49)
            return true;  // left side 1..48 plus the start of the bottom row
        if (y == 49 && x >= 0 && x <= 99)
            return true;  // bottom 0..98 plus the start of the right side
        if (x == 99 && y >= 2 && y <= 49)
            return true;
        return false;
    };
    int wrong = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const bool isRed = img.pixel(x, y) == red;
            // The && makes wrong grow on a mismatch only. The first four are reported one by one;
            // later ones just count, so a shifted frame doesn't flood the log with hundreds of
            // lines.
            if (isRed != framePixel(x, y) && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << (isRed ? " is" : " is not") << " frame";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(img.pixel(0, 0), red);
    EXPECT_NE(img.pixel(99, 1), red);
}

TEST(NvPanelTest, ClosedFrameRunsAllRound)
{
    TNvPanel panel;
    panel.resize(40, 30);
    panel.SetFrameColor(clBlue);
    const QImage img = Render(panel);
    const QRgb blue = qRgb(0, 0, 255);
    // The four corners, where two sides meet, and one point each on the top and the right side.
    for (const QPoint p : {QPoint(0, 0), QPoint(39, 0), QPoint(20, 0), QPoint(0, 29), QPoint(39, 29), QPoint(39, 15)})
        EXPECT_EQ(img.pixel(p), blue) << p.x() << "," << p.y();
    EXPECT_NE(img.pixel(20, 15), blue);
}

TEST(NvPanelTest, OwnerPaintingReplacesBackgroundCaptionAndFrame)
{
    TNvPanel panel;
    panel.resize(40, 30);
    panel.SetFrameColor(clRed);
    panel.SetCaption("X");
    int calls = 0;
    panel.OnPaint = [&](TNvPanel* sender, QPainter& p) {
        EXPECT_EQ(sender, &panel);
        ++calls;
        // Fills the whole panel, so a background, caption or frame drawn after the callback would
        // show up as a pixel that isn't green.
        p.fillRect(sender->rect(), Qt::green);
    };
    const QImage img = Render(panel);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(39, 29), qRgb(0, 255, 0));
}

// Shows a check box whose OnBeforeChange handler counts the question in asked_ and answers with
// allow_. A test sets allow_ before it sends input, as the answer is taken while the event is
// being handled.
class ConfirmCheckBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_.resize(120, 30);
        box_.show();
        box_.OnBeforeChange = [this](TNvConfirmCheckBox* sender, bool& allow) {
            EXPECT_EQ(sender, &box_);
            ++asked_;
            allow = allow_;
        };
    }
    // A QCheckBox toggles on the release, and only after a press on it, so both events go to the
    // same point. The last button argument is the state after the event: left held for the press,
    // nothing held for the release.
    void Click()
    {
        const QPoint p = box_.rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, p, box_.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&box_, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, box_.mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&box_, &release);
    }
    // As with the mouse, the press only pushes the button down and the release toggles it.
    void Space()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(&box_, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(&box_, &release);
    }

    TNvConfirmCheckBox box_{"Confirm"};
    int asked_ = 0;
    bool allow_ = true;
};

TEST_F(ConfirmCheckBoxTest, VetoedChangeKeepsTheStateAndNotifiesNothing)
{
    int toggled = 0, clicked = 0;
    QObject::connect(&box_, &QCheckBox::toggled, [&] { ++toggled; });
    QObject::connect(&box_, &QCheckBox::clicked, [&] { ++clicked; });
    allow_ = false;
    Click();
    Space();
    // The ampersand makes Alt+C the mnemonic to which the shortcut event below belongs.
    box_.setText("&Confirm");
    QShortcutEvent shortcut(QKeySequence("Alt+C"), 0);
    QApplication::sendEvent(&box_, &shortcut);
    svtest::PumpEventsUntil([] { return false; }, 300);  // the shortcut's delayed click
    // One question each for the mouse, the space bar and the shortcut. The count also shows that
    // the shortcut really arrived; without it, an ignored event would look just like a vetoed one.
    EXPECT_EQ(asked_, 3);
    EXPECT_FALSE(box_.isChecked());
    EXPECT_EQ(toggled, 0);
    EXPECT_EQ(clicked, 0);
}

TEST_F(ConfirmCheckBoxTest, AllowedChangeIsAskedOnceAndToggles)
{
    int toggled = 0;
    QObject::connect(&box_, &QCheckBox::toggled, [&] { ++toggled; });
    Click();
    // The click was a press and a release, yet it asks once.
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(box_.isChecked());
    Space();
    EXPECT_EQ(asked_, 2);
    EXPECT_FALSE(box_.isChecked());
    EXPECT_EQ(toggled, 2);
}

TEST_F(ConfirmCheckBoxTest, ChangesFromCodeAreNeverAsked)
{
    box_.setChecked(true);
    box_.setCheckState(Qt::Unchecked);
    // Only user input is put to the handler; setChecked() and setCheckState() change the box
    // without a question.
    EXPECT_EQ(asked_, 0);
}

TEST(TBarTest, ThumbDragFiresOneDownAndOneUpWithControlPositions)
{
    TTBar bar;
    bar.setRange(0, 100);
    bar.resize(200, 30);
    bar.show();
    struct Ev {
        char kind;
        int x, y;
    };
    std::vector<Ev> events;
    bar.OnMouseDown = [&](TTBar*, Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        EXPECT_EQ(b, Qt::LeftButton);
        // send() below holds Shift for every event, but the down and move handlers are to be told
        // of no modifier.
        EXPECT_EQ(s, Qt::NoModifier);
        events.push_back({'d', x, y});
    };
    bar.OnMouseUp = [&](TTBar*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { events.push_back({'u', x, y}); };
    bar.OnMouseMove = [&](TTBar*, Qt::KeyboardModifiers s, int x, int y) {
        EXPECT_EQ(s, Qt::NoModifier);
        events.push_back({'m', x, y});
    };
    int rights = 0;
    bar.OnMouseRight = [&](TTBar*) { ++rights; };

    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.sliderPosition = opt.sliderValue = bar.value();
    // The place of the thumb depends on the style, so it is asked for rather than written down.
    // The option has to match the bar in range, value and orientation, or the style returns the
    // handle of some other slider.
    const QPoint thumb = bar.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &bar).center();
    auto send = [&](QEvent::Type t, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(t, p, bar.mapToGlobal(p), b, bs, Qt::ShiftModifier);
        QApplication::sendEvent(&bar, &e);
    };
    send(QEvent::MouseButtonPress, thumb, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, thumb + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, thumb + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, thumb + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
    // The right button has its own callback: it raises rights and adds nothing to events, which
    // keeps the four entries down, move, move, up.
    send(QEvent::MouseButtonPress, thumb, Qt::RightButton, Qt::RightButton);

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front().kind, 'd');
    EXPECT_EQ(events.front().x, thumb.x());
    EXPECT_EQ(events.front().y, thumb.y());
    EXPECT_EQ(events[1].kind, 'm');
    EXPECT_EQ(events[2].kind, 'm');
    EXPECT_EQ(events.back().kind, 'u');
    EXPECT_EQ(events.back().x, thumb.x() + 60);
    EXPECT_EQ(rights, 1);
    EXPECT_GT(bar.value(), 0);  // the slider's own dragging still works
}

TEST(FormExTest, DpiSizeScalesByDpiAndTheFormFactor)
{
    svtest::TFixedDpiProvider dpi(96, 0);
    // The provider is global while dpi lives on this stack, so the old one has to be put back
    // before the test returns. The EXPECT_ checks don't leave the function early, which an ASSERT_
    // would.
    TDpiProvider* old = SetDpiProvider(&dpi);
    TFormEx form;
    EXPECT_EQ(form.DPISize(18), 18);
    form.SetScaleFactor(1.25);
    EXPECT_EQ(form.DPISize(18), 22);  // 22.5 rounds to even
    dpi.Dpi = 144;
    // Without this the cached 96 would be used and the new value not seen; then 18 × 144 / 96 =
    // 27.
    ClearDpiCache();
    form.SetScaleFactor(1.0);
    EXPECT_EQ(form.DPISize(18), 27);
    SetDpiProvider(old);
}

} // namespace
