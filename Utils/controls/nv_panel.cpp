/*
 * Paints a panel as background, centred caption and one-pixel frame, or hands the painter to
 * OnPaint and stops there. The setters only store a value and request a repaint; paintEvent reads
 * the fields when Qt delivers the event. NvQColor supplies the pen colour.
 */
#include "Utils/controls/nv_panel.h"

#include <QPainter>

QColor NvQColor(TColor color)
{
    const TColor c = ColorToRGB(color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TNvPanel::TNvPanel(QWidget* parent)
    : QWidget(parent)
{
}

void TNvPanel::SetFrameColor(TColor color)
{
    FFrameColor = color;
    update();
}

void TNvPanel::SetFrameTop(bool on)
{
    FFrameTop = on;
    update();
}

void TNvPanel::SetCaption(const QString& caption)
{
    FCaption = caption;
    update();
}

void TNvPanel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    // Assigning OnPaint triggers no repaint by itself, unlike the setters.
    if (OnPaint) {
        OnPaint(this, p);
        return;
    }
    const QRect r = rect();
    p.fillRect(r, palette().color(backgroundRole()));
    if (!FCaption.isEmpty()) {
        p.setPen(palette().color(foregroundRole()));
        p.drawText(r, Qt::AlignCenter, FCaption);
    }
    QPen pen(NvQColor(FFrameColor));
    pen.setWidth(1);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Last pixel column and row: a 100 × 20 panel gives 99 and 19, which keeps the frame inside
    // the widget.
    const int right = r.width() - 1, bottom = r.height() - 1;
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (FFrameTop) {
        p.drawRect(0, 0, right, bottom);
    } else {
        // Exactly the pixels of the three strokes (each end point excluded):
        // left side y 1..bottom-1, bottom row x 0..right-1, right side from
        // bottom up to y 2.
        p.drawLine(0, 1, 0, bottom - 1);
        p.drawLine(0, bottom, right - 1, bottom);
        p.drawLine(right, bottom, right, 2);
    }
}
