// Clipvane's main window: the zoom of the waveform, the time ruler under it,
// and the layout rules of the window.

#include "clipvane/forms/cvmain.h"

#include "Utils/nv_dpi.h"
#include "Utils/nv_utils.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_ruler.h"

#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include <algorithm>

namespace {

// The widest waveform the zoom allows.
constexpr double kMaxWaveformPixels = 32000.0;
constexpr double kMinPixelsPerSecond = 0.01;
constexpr double kZoomFactor = 1.05;

} // namespace

double TForm2::CalcFitZoom()
{
    PixelsPerSecond = ScrollBox1->viewport()->width() / (double(AP->FileLen) / AP->BytesInSecond);
    return PixelsPerSecond;
}

void TForm2::FitWaveform(bool repaint)
{
    if (AP->FileLen != 0 && AP->BytesInSecond != 0) {
        CalcFitZoom();
        ResizeWaveform(repaint);
    }
}

void TForm2::ResizeWaveform(bool repaint)
{
    if (AP->BytesInSecond == 0)
        return;
    const int w = int(double(AP->FileLen) / AP->BytesInSecond * PixelsPerSecond);
    AP->SetWidthF(w);
    LayoutWaveArea();
    if (repaint) {
        pbTimescale->update();
        AP->NeedRepaint();
    }
}

void TForm2::LayoutWaveArea()
{
    const int clientH = ScrollBox1->viewport()->height();
    const int rulerH = pbTimescale->height();
    const int waveH = std::max(clientH - rulerH, 1);
    if (AP->height() != waveH) {
        AP->resize(AP->width(), waveH);
        AP->NeedRepaint();
    }
    pbTimescale->setGeometry(0, waveH, AP->width(), rulerH);
    ScrollBox1->widget()->resize(AP->width(), waveH + rulerH);
}

void TForm2::ZoomStep(int tag, bool ctrl)
{
    if (AP->FileLen == 0 || AP->BytesInSecond == 0)
        return;
    const double maxZoom = kMaxWaveformPixels / double(AP->FileLen) * AP->BytesInSecond;
    if (tag == 0)
        PixelsPerSecond = ctrl ? maxZoom : PixelsPerSecond * kZoomFactor;
    else
        PixelsPerSecond = ctrl ? CalcFitZoom() : PixelsPerSecond / kZoomFactor;
    PixelsPerSecond = std::clamp(PixelsPerSecond, kMinPixelsPerSecond, std::max(maxZoom, kMinPixelsPerSecond));

    QScrollBar* bar = ScrollBox1->horizontalScrollBar();
    const int client = ScrollBox1->viewport()->width();
    const int c = AP->GetCursorPosPx();
    const int s = bar->value();
    int d = -1;
    double f = 0;
    if (s <= c && c <= s + client) {
        d = c - s;
    } else if (client != AP->width()) {
        f = double(s) / double(client - AP->width());
    }
    // No flicker while the waveform changes its width. Hiding the box would
    // also move the keyboard focus out of the waveform.
    {
        ScrollBox1->setUpdatesEnabled(false);
        const struct TUpdatesBack {
            QWidget* W;
            ~TUpdatesBack() { W->setUpdatesEnabled(true); }
        } back{ScrollBox1};
        ResizeWaveform(true);
    }
    if (d == -1)
        bar->setValue(int(f * (client - AP->width())));
    else
        bar->setValue(AP->GetCursorPosPx() - d);
}

void TForm2::PaintTimescale(QWidget* target)
{
    QPainter p(target);
    QFont f = font();
    f.setPointSize(7);
    f.setBold(false);
    QFont bold = f;
    bold.setPointSize(8);
    bold.setBold(true);
    // Times only for a waveform that has a length (none while a file loads,
    // none for one that cannot be read).
    if (AP->FileLen <= 0 || AP->BytesInSecond <= 0)
        return;
    const int cursorX = int(double(AP->width()) * double(AP->CursorPos()) / double(AP->FileLen));
    const TRulerLayout ruler = LayoutTimescale(PixelsPerSecond, AP->width(), cursorX, f, bold);
    p.setFont(f);
    const QColor textColor = palette().color(QPalette::WindowText);
    p.setPen(QPen(textColor, 1));
    for (const TRulerTick& tick : ruler.Ticks)
        p.drawLine(tick.X, 0, tick.X, tick.Length);
    const int ascent = QFontMetrics(f).ascent();
    for (const TRulerText& label : ruler.Labels)
        p.drawText(label.Box.left(), label.Box.top() + ascent, label.Text);
    if (ruler.HasCursor) {
        p.setFont(bold);
        p.setPen(QPen(QColor(0, 0, 0x80), ScaleByDPI(2)));
        p.drawLine(ruler.CursorX, 0, ruler.CursorX, ScaleByDPI(20));
        p.fillRect(ruler.Cursor.Box, Qt::white);
        p.setPen(Qt::black);
        p.drawText(ruler.Cursor.Box, Qt::AlignLeft | Qt::AlignVCenter, ruler.Cursor.Text);
    }
}

void TForm2::EnsureRightPanelWidth()
{
    if (Panel3->width() > MinRightPanelWidth)
        return;
    const int left = width() - pnVertSplit->handleWidth() - MinRightPanelWidth;
    pnVertSplit->setSizes({std::max(left, ScrollBox2->minimumWidth()), MinRightPanelWidth});
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (width() < ScrollBox2->width() + pnVertSplit->handleWidth() + Panel3->width() - ScaleByDPI(2))
        pnVertSplit->setSizes({ScaleByDPI(219), width() - ScaleByDPI(219) - pnVertSplit->handleWidth()});
    EnsureRightPanelWidth();
    FitWaveform(false);
    PostOwnMessage(WM_REPAINTWAVE);
}

void TForm2::KeepRightPanelWhole()
{
    // The splitter gives the right panel what its rows need, so no caption
    // is cut while the tag panel has room to give (fonts and styles change
    // that need after the window was built).
    const int need = std::max(MinRightPanelWidth, Panel3->layout()->minimumSize().width());
    if (Panel3->minimumWidth() != need)
        Panel3->setMinimumWidth(need);
}

void TForm2::WMRepaintWave()
{
    KeepRightPanelWhole();
    LayoutWaveArea();
    FitWaveform(false);
    pbTimescale->update();
    AP->NeedRepaint();
}
