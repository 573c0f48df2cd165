/*
 * Draws a track's waveform and lets the user move the play cursor, the fade points and the labels
 * with the mouse. The waveform is rendered into cached image strips, which are rebuilt during a
 * paint only after NeedRepaint; cursor, fades, level lines and labels are drawn over them at each
 * paint, so moving those stays cheap. Cursor and fade positions are bytes of the decoded stream,
 * label positions are milliseconds, and both map to pixels through FileLen. PaintFades also
 * records where the handles were drawn, and the mouse code hit-tests against those places. Mouse
 * moves without a button choose what a following press will drag.
 */
#include "clipvane/forms/audiopaint.h"

#include "Common/forms/com_formstyle.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_utils.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Widest single strip image. A widget 20000 pixels wide is rendered as strips of 8192, 8192 and
// 3616.
constexpr int kMaxStripWidth = 8192;
// The peak value of a sample of 1.0, and so the divisor that turns a peak back into an amplitude;
// it must stay equal to the factor the readers scale by.
constexpr int kFullScalePeak = 16384;

// Opaque only by default: PaintFades passes a lower alpha to let the waveform show through its
// shading.
QColor Opaque(TColor c, int alpha = 255)
{
    QColor q = QColorFromTColor(c);
    q.setAlpha(alpha);
    return q;
}

// The waveform to a screen reader: a slider whose value is the play
// cursor's time in seconds, to the tenth, which AT-SPI reads through the
// value interface (the spoken text "01:23.4" stays Qt's value text). Setting
// the value moves the cursor.
class TAudioPaintAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TAudioPaintAccessible(TAudioPaint* w) : QAccessibleWidget(w, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The value interface is a second base class with its own address inside the object, so
        // the cast has to happen before the pointer becomes a void*.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Wave()->CursorTimeText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Wave()->CursorSeconds(); }
    void setCurrentValue(const QVariant& value) override { Wave()->SetCursorSeconds(value.toDouble()); }
    QVariant maximumValue() const override { return Wave()->LengthSeconds(); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.1; }

private:
    TAudioPaint* Wave() const { return static_cast<TAudioPaint*>(widget()); }
};

// Qt asks the factory about objects of other classes too; nullptr tells it to look elsewhere for
// an interface.
QAccessibleInterface* AudioPaintAccessible(const QString&, QObject* object)
{
    auto* w = qobject_cast<TAudioPaint*>(object);
    return w ? new TAudioPaintAccessible(w) : nullptr;
}

} // namespace

TAudioPaint::TAudioPaint(QWidget* parent) : QWidget(parent)
{
    // A function-local static runs its initialiser once per process, so further widgets do not
    // install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&AudioPaintAccessible);
        return true;
    }();
    (void)factoryInstalled;
    // Qt no longer clears the background before a paint, so paintEvent has to cover every exposed
    // pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is down, and the hover state that
    // mousePressEvent relies on would not be set beforehand.
    setMouseTracking(true);
    QFont f(ScreenFontFamily(QStringLiteral("Tahoma")));
    f.setPointSize(7);
    setFont(f);
}

TAudioPaint::~TAudioPaint()
{
    // The widget owns its labels; a label taken out of the list must be freed by whoever removes
    // it.
    qDeleteAll(Labels);
}

// For changes that alter the waveform image itself. The strips are rebuilt in the next paintEvent,
// so several calls before that cost one rendering.
void TAudioPaint::NeedRepaint()
{
    FRedrawRequired = true;
    update();
}

int TAudioPaint::GetCursorPosPx() const
{
    if (FileLen == 0)
        return 0;
    return int(double(FCursorPos) / double(FileLen) * WidthF());
}

// Time at column X, or -1 when the width or the byte rate is 0. With 3528000 bytes at 352800 per
// second (10 s) on 1000 pixels, X = 250 is about 2500 ms.
qint64 TAudioPaint::PixelToMs(int X) const
{
    if (WidthF() == 0 || BytesInSecond == 0)
        return -1;
    return qint64(double(X) / BytesInSecond * 1000.0 * double(FileLen) / WidthF());
}

// The inverse of PixelToMs; -1 when there is no stream length. In the same example 2500 ms is
// 882000 bytes, a quarter of the stream, so column 250.
int TAudioPaint::MsToPixel(qint64 Ms) const
{
    if (FileLen == 0)
        return -1;
    const qint64 bytes = Ms * qint64(BytesInSecond);
    return int(double(bytes) / 1000.0 / double(FileLen) * WidthF());
}

// Calls update rather than NeedRepaint because the strips do not contain the cursor. An unchanged
// value returns early, which also spares assistive tools a needless event.
void TAudioPaint::SetCursorPos(qint64 value)
{
    if (value == FCursorPos)
        return;
    FCursorPos = value;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, CursorSeconds());
        QAccessible::updateAccessibility(&changed);
    }
}

double TAudioPaint::CursorSeconds() const
{
    if (!DataReady || BytesInSecond <= 0)
        return 0.0;
    // Rounded down to the tenth: byte 1234560 at 352800 per second is 3.499 s and gives 3.4.
    return std::floor(double(FCursorPos) * 10.0 / BytesInSecond) / 10.0;
}

void TAudioPaint::SetCursorSeconds(double seconds)
{
    if (!DataReady || BytesInSecond <= 0)
        return;
    // Clamped to the stream, so a request before the start or past the end lands on the nearest
    // end.
    SetCursorPos(std::clamp<qint64>(qint64(seconds * BytesInSecond), 0, FileLen));
}

double TAudioPaint::LengthSeconds() const
{
    return DataReady && BytesInSecond > 0 ? double(FileLen) / BytesInSecond : 0.0;
}

QString TAudioPaint::CursorTimeText() const
{
    if (!DataReady || BytesInSecond <= 0)
        return {};
    return FormatDurationTenths(qint64(double(FCursorPos) * 1000.0 / BytesInSecond));
}

// The change is in decibels and is part of the bar heights, so the strips have to be rendered
// again.
void TAudioPaint::SetLevelChange(double value)
{
    FLevelChange = value;
    NeedRepaint();
}

void TAudioPaint::SetShowZeroLevel(bool value)
{
    FShowZeroLevel = value;
    NeedRepaint();
}

void TAudioPaint::SetWidthF(double value)
{
    // nearbyint follows the current rounding mode, by default ties to even: 100.5 becomes 100 and
    // 101.5 becomes 102.
    resize(int(std::nearbyint(value)), height());
}

void TAudioPaint::SetLeftF(double value)
{
    move(int(std::nearbyint(value)), y());
}

std::vector<int> TAudioPaint::StripWidths() const
{
    std::vector<int> w;
    for (const TStrip& s : FStrips)
        w.push_back(s.Image.width());
    return w;
}

void TAudioPaint::RenderBuffer()
{
    if (!FRedrawRequired)
        return;
    FRedrawRequired = false;
    const int H = height();
    const int W = width();
    if (H <= 0 || W <= 0)
        return;
    const int mid = H / 2;
    FStrips.clear();

    // Decibels to an amplitude factor: +20 gives 10, 0 gives 1, -20 gives 0.1.
    const double gain = std::pow(10.0, FLevelChange / 20.0);
    const qint64 len = qint64(FileData.size());
    // Peaks per pixel column, over the whole width and not per strip: 80000 peaks on 800 pixels
    // give 100.
    const double ratio = DataReady ? double(len) / W : 1.0;
    const QColor line = Opaque(ColorLine);
    const QColor back = Opaque(ColorBack);
    const QColor centre = Opaque(ScaleColorBrightness(ColorLine, 0.2));

    int x0 = 0;
    qint64 carry = 0;
    qint64 end = 0;
    int remaining = W;
    int stripW = std::min(W, kMaxStripWidth);
    QPolygonF points;
    while (remaining > 0) {
        TStrip strip;
        strip.X0 = x0;
        strip.Image = QImage(stripW, H, QImage::Format_RGB32);
        strip.Image.fill(back);
        QPainter p(&strip.Image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(line);
        p.setBrush(line);
        if (DataReady && len > 0) {
            // One point per column at the pixel's centre; the strip's two
            // border columns are held flat to the edge, so that strips meet
            // without a half-drawn seam.
            points.resize(stripW + 4);
            points[0] = QPointF(0, mid);
            double y = mid;
            for (int i = 1; i <= stripW; ++i) {
                // Each column starts at the peak where the previous one ended, so no peak is
                // skipped between columns, nor between strips, since end outlives the strip loop.
                // The limit len - 1 keeps the index valid once the end is reached.
                const qint64 first = std::clamp<qint64>(end, 0, len - 1);
                end = std::clamp<qint64>(qint64(i * ratio) + carry, 0, len);
                int m = 0;
                for (qint64 j = first; j < end; ++j)
                    m = std::max(m, std::abs(int(FileData[size_t(j)])));
                // Half the height stands for an amplitude of VisualMax. With m = 8192, gain 1,
                // VisualMax 2 and H = 200 the bar is 0.5 / 2 x 100 = 25 pixels.
                const int bar = int(m * gain / kFullScalePeak / VisualMax * H / 2);
                y = std::clamp(mid - bar, 0, H);
                if (i == 1)
                    points[1] = QPointF(0, y);
                points[i + 1] = QPointF(i - 0.5, y);
            }
            points[stripW + 2] = QPointF(stripW, y);
            points[stripW + 3] = QPointF(stripW, mid);
            p.drawPolygon(points);
            // The lower half is the same outline mirrored, so the peaks are scanned only once.
            for (QPointF& pt : points)
                pt.setY(H - pt.y());
            p.drawPolygon(points);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(centre);
        p.drawLine(0, mid, stripW, mid);
        p.end();
        FStrips.push_back(std::move(strip));

        // The column counter restarts at 1 in each strip, so the peaks already used become its
        // offset. At 100 peaks per column the second strip starts at peak 819200.
        carry = end;
        x0 += stripW;
        remaining -= stripW;
        stripW = std::min(remaining, kMaxStripWidth);
    }
}

void TAudioPaint::paintEvent(QPaintEvent* event)
{
    RenderBuffer();
    QPainter p(this);
    const QRect dirty = event->rect();
    if (FStrips.empty())
        p.fillRect(dirty, Opaque(ColorBack));
    for (const TStrip& s : FStrips) {
        const QRect r(s.X0, 0, s.Image.width(), s.Image.height());
        if (r.intersects(dirty))
            p.drawImage(s.X0, 0, s.Image);
    }
    // Parts the strips do not cover (a size change not yet redrawn).
    const int covered = FStrips.empty() ? 0 : FStrips.back().X0 + FStrips.back().Image.width();
    if (covered < width() && !FStrips.empty())
        p.fillRect(QRect(covered, 0, width() - covered, height()), Opaque(ColorBack));
    // Everything below divides by FileLen or needs loaded data.
    if (!DataReady || FileLen == 0)
        return;

    const int W = width();
    const int H = height();
    const int mid = H / 2;
    if (ShowCursor) {
        p.setPen(QPen(Opaque(ColorCursor), ScaleByDPI(2)));
        const int x = int(double(FCursorPos) / double(FileLen) * W);
        p.drawLine(x, 0, x, H);
    }
    if (ShowIntro)
        PaintFades(p);
    if (FShowZeroLevel) {
        // Uses the true maximum sample, not the peaks, which saturate. A maximum of 0.8 raised by
        // 3 dB is about 1.13, so the lines take the warning colour.
        const bool clips = MaxFileData * std::pow(10.0, FLevelChange / 20.0) > 1.0;
        p.setPen(QPen(clips ? Opaque(ColorHighLevel) : QColor(0x91, 0xB1, 0xFF), ScaleByDPI(1)));
        // The same scale as the bars in RenderBuffer, so a bar of amplitude 1.0 ends at this line;
        // the two formulas must change together.
        const int d = int(1.0 / VisualMax * H / 2);
        p.drawLine(0, mid - d, W, mid - d);
        p.drawLine(0, mid + d, W, mid + d);
    }
    for (const TAPLabel* l : std::as_const(Labels)) {
        if (l->Pos == -1)
            continue;
        const int x = MsToPixel(l->Pos);
        p.setPen(QPen(Opaque(l->BackColor), ScaleByDPI(2)));
        p.drawLine(x, 0, x, H);
    }
    // Captions get a pass of their own after all the label lines, so that no line crosses a
    // caption box.
    const QFontMetrics fm(font());
    for (const TAPLabel* l : std::as_const(Labels)) {
        if (l->Pos == -1)
            continue;
        int x = MsToPixel(l->Pos);
        const int wd = fm.horizontalAdvance(l->Caption) + 2;
        // A caption that would run past the right edge goes to the left of its line: at x = 780
        // and 50 wide on 800 pixels it starts at 730.
        if (x + wd > W)
            x -= wd;
        const int y = std::min(l->YPos, H - 15);
        const QRect box(x, y, wd, fm.height());
        p.fillRect(box, Opaque(l->BackColor));
        p.setPen(Qt::white);
        p.drawText(box.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, l->Caption);
    }
}

void TAudioPaint::PaintFades(QPainter& p)
{
    if (FileLen == 0)
        return;
    const double W = width();
    const double H = height();
    const double S = ScaleByDPI(6);
    const auto frac = [this](qint64 pos, double w) { return std::max(0.0, double(pos) / double(FileLen) * w); };
    const double xStart = frac(PosStart, W);
    const double xFadeIn = frac(PosFadeIn, W);
    // The end points scale to W - 1 so that a position at the very end of the stream falls on the
    // last visible column instead of just outside.
    const double xEnd = frac(PosEnd, W - 1);
    const double xFadeOut = frac(PosFadeOut, W - 1);
    const double yMid = H / 2;

    p.fillRect(QRectF(0, 0, xStart, H), Opaque(ColorBack, 140));
    p.fillRect(QRectF(xEnd, 0, W, H), Opaque(ColorBack, 140));
    p.setPen(QPen(Opaque(ColorFade), ScaleByDPI(1)));
    p.drawLine(QPointF(0, yMid), QPointF(xStart, yMid));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawLine(QPointF(xStart, yMid), QPointF(xFadeIn, S / 2));
    p.drawLine(QPointF(xFadeIn, S / 2), QPointF(xFadeOut, S / 2));
    p.drawLine(QPointF(xFadeOut, S / 2), QPointF(xEnd, yMid));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawLine(QPointF(xEnd, yMid), QPointF(W, yMid));
    // Top-left corners of the handle squares, kept for mouseMoveEvent. Their order (start,
    // fade-in, fade-out, end) must match the target array there.
    FHandles[0] = QPointF(xStart - S / 2, yMid - S / 2);
    FHandles[1] = QPointF(xFadeIn - S / 2, 0);
    FHandles[2] = QPointF(xFadeOut - S / 2, 0);
    FHandles[3] = QPointF(xEnd - S / 2, yMid - S / 2);
    for (const QPointF& h : FHandles)
        p.fillRect(QRectF(h, QSizeF(S, S)), Opaque(ColorFade));
}

// Index of the first label in list order whose line is within 3 scaled pixels of x, or -1; labels
// without a position are passed over.
int TAudioPaint::HoveredLabelAt(int x) const
{
    for (int i = 0; i < Labels.size(); ++i) {
        const TAPLabel* l = Labels[i];
        if (l->Pos >= 0 && std::abs(x - MsToPixel(l->Pos)) <= ScaleByDPI(3))
            return i;
    }
    return -1;
}

void TAudioPaint::mousePressEvent(QMouseEvent* event)
{
    if (!DataReady)
        return;
    if (event->button() == Qt::LeftButton) {
        // A press on empty space moves the cursor; over a label or handle it starts a drag of what
        // the last move found.
        if (FHoverLabel < 0 && FHoverPoint < 0) {
            if (WidthF() > 0)
                SetCursorPos(qint64(double(FileLen * qint64(event->position().x())) / WidthF()));
        } else {
            FDragging = true;
        }
    }
    QWidget::mousePressEvent(event);
}

void TAudioPaint::mouseMoveEvent(QMouseEvent* event)
{
    const int X = int(event->position().x());
    const int Y = int(event->position().y());
    if (FDragging) {
        if (FHoverLabel >= 0 && FHoverLabel < Labels.size()) {
            // The track's length in milliseconds, the unit of label positions; 0 when the byte
            // rate is unknown, which holds the label at the start.
            const qint64 last = BytesInSecond > 0 ? FileLen * 1000 / BytesInSecond : 0;
            Labels[FHoverLabel]->Pos = std::clamp<qint64>(PixelToMs(X), 0, std::max<qint64>(last, 0));
            emit LabelDragged();
        }
        if (FHoverPoint >= 0 && !AllowLabelDrag && WidthF() > 0) {
            const qint64 v = qint64(X / WidthF() * double(FileLen));
            qint64* target[4] = {&PosStart, &PosFadeIn, &PosFadeOut, &PosEnd};
            *target[FHoverPoint] = v;
            // Keeps the fades inside start and end. Dragging the start from 1000 to 6000 takes a
            // fade-in at 4000 along to 6000, while a fade-in dragged left stops at the start.
            PosFadeIn = std::max(PosFadeIn, PosStart);
            PosFadeOut = std::min(PosFadeOut, PosEnd);
            PosStart = std::max<qint64>(PosStart, 0);
            PosEnd = std::min(PosEnd, FileLen);
        }
        update();
    } else {
        bool hit = false;
        if (AllowLabelDrag) {
            const int l = HoveredLabelAt(X);
            if (l >= 0) {
                FHoverLabel = l;
                hit = true;
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (std::abs(int(X - FHandles[i].x())) < ScaleByDPI(6) && std::abs(int(Y - FHandles[i].y())) < ScaleByDPI(7)) {
                FHoverPoint = i;
                hit = true;
                break;
            }
        }
        if (hit) {
            setCursor(Qt::SizeHorCursor);
        } else {
            unsetCursor();
            FHoverLabel = -1;
            FHoverPoint = -1;
        }
    }
    QWidget::mouseMoveEvent(event);
}

void TAudioPaint::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Read before FDragging is cleared. LabelDragged is thus sent once more after the moves, with
    // the drag already over, and also for a press on a label without any move.
    const bool labelDragged = FDragging && FHoverLabel >= 0;
    FDragging = false;
    if (labelDragged)
        emit LabelDragged();
}
