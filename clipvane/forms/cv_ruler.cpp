#include "clipvane/forms/cv_ruler.h"

#include "Utils/nv_dpi.h"
#include "Utils/nv_utils.h"

#include <QFontMetrics>

TRulerLayout LayoutTimescale(double pixelsPerSecond, int waveWidth, int cursorX, const QFont& labelFont,
                             const QFont& cursorFont)
{
    TRulerLayout r;
    if (pixelsPerSecond <= 0)
        return r;
    const int top = ScaleByDPI(20);
    if (cursorX >= 0) {
        // First, as every label makes way for it.
        const QFontMetrics bm(cursorFont);
        const qint64 ms = qint64(cursorX * 1000 / pixelsPerSecond + 1);
        const QString text = QLatin1Char(' ') + FormatTrackLength(ms) + QLatin1Char(' ');
        const int tw = bm.horizontalAdvance(text);
        int tx = cursorX + ScaleByDPI(2);
        if (tx + tw > waveWidth)
            tx = cursorX - tw - ScaleByDPI(2);
        r.HasCursor = true;
        r.CursorX = cursorX;
        r.Cursor = {QRect(tx, top - bm.height(), tw, bm.height()), text};
    }
    const QFontMetrics fm(labelFont);
    const int y = top - fm.height();
    int lastEnd = -100;
    // Ticks closer than two pixels would merge into a solid band (a long
    // show fitted to the window): those of that rank are left out.
    const double minTickGap = ScaleByDPI(2);
    double x = 0.0;
    qint64 i = 0;
    while (x < waveWidth) {
        ++i;
        x += pixelsPerSecond;
        const int X = int(x);
        const int every = i % 10 == 0 ? 10 : i % 5 == 0 ? 5 : 1;
        if (every * pixelsPerSecond >= minTickGap)
            r.Ticks.append({X, every == 10 ? ScaleByDPI(10) : every == 5 ? ScaleByDPI(6) : ScaleByDPI(3)});
        if (i % 10 == 0 && x > lastEnd + ScaleByDPI(5)) {
            const QString text = FormatTrackLength(qint64(x * 1000 / pixelsPerSecond) + 1);
            const QRect box(X, y, fm.horizontalAdvance(text), fm.height());
            // A label under the cursor time would show cut beside it; the
            // next one that clears it takes its place.
            if (r.HasCursor && box.adjusted(-ScaleByDPI(2), 0, ScaleByDPI(2), 0).intersects(r.Cursor.Box))
                continue;
            lastEnd = box.right() + 1;
            if (lastEnd < waveWidth)
                r.Labels.append({box, text});
        }
    }
    return r;
}
