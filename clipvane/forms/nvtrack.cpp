/*
 * Draws a horizontal slider from two pictures and turns mouse, wheel and screen reader input into
 * a position. All of these end in SetPosition, which limits the value, emits PosChange, schedules
 * a repaint and tells assistive tools. Mouse input first goes through PositionAt, whose result may
 * lie outside the range.
 */
#include "clipvane/forms/nvtrack.h"

#include "Common/com_paths.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// A slider to a screen reader, with the position as its value.
class TNvTrackAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TNvTrackAccessible(TNvTrack* w) : QAccessibleWidget(w, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The value interface is a second base class, so the cast must yield that base's own
        // address before it becomes a void pointer.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(Track()->Position());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Track()->Position(); }
    void setCurrentValue(const QVariant& value) override { Track()->SetPosition(value.toInt()); }
    QVariant maximumValue() const override { return TNvTrack::MaxPosition; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return TNvTrack::WheelStep; }

private:
    TNvTrack* Track() const { return static_cast<TNvTrack*>(widget()); }
};

// Returning null for other classes lets Qt go on to its other factories.
QAccessibleInterface* NvTrackAccessible(const QString&, QObject* object)
{
    auto* w = qobject_cast<TNvTrack*>(object);
    return w ? new TNvTrackAccessible(w) : nullptr;
}

} // namespace

TNvTrack::TNvTrack(QWidget* parent) : QWidget(parent)
{
    // A static local runs its initializer once, so the factory is installed with the first slider
    // and not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&NvTrackAccessible);
        return true;
    }();
    (void)factoryInstalled;
    resize(100, 16);
    Color = palette().color(QPalette::Window);
}

void TNvTrack::SetPosition(int value)
{
    if (value == FPosition)
        return;
    FPosition = std::clamp(value, 0, MaxPosition);
    // FPosition already holds the new value here, so a listener can read Position().
    emit PosChange();
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, FPosition);
        QAccessible::updateAccessibility(&changed);
    }
}

// With a width of 100 and a thumb picture 20 wide, x = 50 gives (50 - 10) / 80 * 1000 = 500, while
// x = 95 gives 1062, which SetPosition limits to 999. Without room beside the thumb the result is
// 0, which also avoids a division by zero.
int TNvTrack::PositionAt(int x) const
{
    const int thumb = FImgSlider.width();
    const int span = width() - thumb;
    if (span <= 0)
        return 0;
    return int(double(x - thumb / 2) / span * 1000.0);
}

void TNvTrack::SetImgBack(const QPixmap& p)
{
    FImgBack = p;
    update();
}

void TNvTrack::SetImgSlider(const QPixmap& p)
{
    FImgSlider = p;
    update();
}

void TNvTrack::LoadImages()
{
    SetImgBack(QPixmap(AppDir + QStringLiteral("Icons/volume_back.png")));
    SetImgSlider(QPixmap(AppDir + QStringLiteral("Icons/volume_slider.png")));
}

void TNvTrack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Until both pictures are loaded, a plain blue area is drawn without a thumb.
    if (FImgBack.isNull() || FImgSlider.isNull()) {
        p.fillRect(rect(), QColor(0, 0, 0xFF));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.fillRect(rect(), Color);
    const int h = height();
    // The strip covers about the middle half: a height of 16 gives rows 4 to 11. QRect includes
    // both corner points, hence the - 1.
    p.drawPixmap(QRect(QPoint(BgSideMargin, int(std::nearbyint(h * 25 / 100.0))),
                       QPoint(width() - BgSideMargin - 1, int(std::nearbyint(h * 74 / 100.0)) - 1)),
                 FImgBack);
    const int s = h - 2;
    // At 100 x 16 the thumb is 14 wide, so position 500 puts it at x = 43 and 999 at 86, flush
    // with the right edge.
    const int x = int(std::nearbyint(double(width() - s) * FPosition / 1000.0));
    p.drawPixmap(QRect(x, 1, s, s), FImgSlider);
}

void TNvTrack::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Near an end the step is cut short: 980 plus 50 becomes 999.
    SetPosition(FPosition + (delta <= 0 ? -WheelStep : WheelStep));
    QWidget::wheelEvent(event);
}

void TNvTrack::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    FMouseDown = true;
    SetPosition(PositionAt(int(event->position().x())));
}

void TNvTrack::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // Follows the pointer only between press and release.
    if (FMouseDown)
        SetPosition(PositionAt(int(event->position().x())));
}

void TNvTrack::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    FMouseDown = false;
}
