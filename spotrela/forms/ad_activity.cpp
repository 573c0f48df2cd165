/*
 * A timer advances a step from 0 to 11 and repaints; the paint turns the step into an angle.
 * SetAnimate switches the timer and the flag that paintEvent tests, so a stopped indicator paints
 * nothing.
 */
#include "spotrela/forms/ad_activity.h"

#include <QPainter>
#include <QTimer>

TActivityIndicator::TActivityIndicator(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this))
{
    FTimer->setInterval(80);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make a full turn in about 960 ms.
        FStep = (FStep + 1) % 12;
        update();
    });
    setFixedSize(24, 24);
}

void TActivityIndicator::SetAnimate(bool AOn)
{
    FAnimate = AOn;
    if (AOn)
        FTimer->start();
    else
        FTimer->stop();
    update();
}

void TActivityIndicator::paintEvent(QPaintEvent*)
{
    if (!FAnimate)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight));
    // A quarter sector turning by 30 degrees a step.
    p.drawPie(r, -FStep * 30 * 16, 90 * 16);
}
