#pragma once

// The waveform view of Clipvane's main window: the track as a mirrored peak
// waveform, the play cursor, an optional fade shape, two full-scale level
// lines and one labelled vertical line per cue point. The owner sets its
// width to the track's duration times the zoom, so it may be many thousand
// pixels wide; the waveform is drawn into off-screen strips of at most 8192
// pixels only when something that changes it changed (NeedRepaint, the
// display gain, the level lines), and every paint copies the strips and draws
// the few overlays on top.
//
// Positions in bytes are byte offsets into the decoded 32-bit float stream
// of the whole track (FileLen bytes, BytesInSecond a second).
//
// Main thread only.

#include "Utils/nv_colors.h"
#include "clipvane/core/trackreadthrd.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

// One point label.
struct TAPLabel {
    QString Caption;
    qint64 Pos = -1; // ms from the start of the track; -1: not shown
    int YPos = 0;    // top of the label box in pixels
    TColor BackColor = clBlack;
};

class TAudioPaint : public QWidget {
    Q_OBJECT
public:
    explicit TAudioPaint(QWidget* parent = nullptr);
    ~TAudioPaint() override;

    // The strips are drawn again at the next paint.
    void NeedRepaint();
    // Trunc(CursorPos / FileLen x WidthF); 0 without a length.
    int GetCursorPosPx() const;
    // -1 when WidthF or BytesInSecond is 0.
    qint64 PixelToMs(int X) const;
    // -1 when FileLen is 0.
    int MsToPixel(qint64 Ms) const;
    // Draws the strips again when NeedRepaint asked for it.
    void RenderBuffer();
    // The widths of the strips as last drawn (tests).
    std::vector<int> StripWidths() const;

    qint64 CursorPos() const { return FCursorPos; }
    void SetCursorPos(qint64 value);
    // The cursor's time ("01:23.4"), the waveform's spoken value; empty
    // without data.
    QString CursorTimeText() const;
    // The same in seconds, cut to the tenth as the text is: the value a
    // screen reader reads through AT-SPI; 0 without data.
    double CursorSeconds() const;
    // Moves the cursor to a time (a screen reader setting the value);
    // nothing without data.
    void SetCursorSeconds(double seconds);
    // The track's length in seconds; 0 without data.
    double LengthSeconds() const;
    double LevelChange() const { return FLevelChange; }
    void SetLevelChange(double value);
    bool ShowZeroLevel() const { return FShowZeroLevel; }
    void SetShowZeroLevel(bool value);
    // The width and left edge as real numbers; every pixel mapping uses
    // WidthF. They are the widget's integer width and left edge.
    double WidthF() const { return width(); }
    void SetWidthF(double value);
    double LeftF() const { return x(); }
    void SetLeftF(double value);
    int HoverPoint() const { return FHoverPoint; }

    // Plain fields: they show at the next drawing of the strips.
    TColor ColorLine = TColor(0x800000);
    TColor ColorBack = TColor(0xFFFFFF);
    TColor ColorCursor = clBlack;
    TColor ColorHighLevel = TColor(230);
    TColor ColorFade = clBlack;
    bool ShowCursor = true;
    bool ShowIntro = false;
    bool AllowLabelDrag = true;
    qint64 PosStart = -1, PosFadeIn = -1, PosEnd = -1, PosFadeOut = -1;

    // The track's data, filled by the owner.
    bool FDragging = false;
    TFileData FileData;
    bool DataReady = false;
    qint64 FileLen = 0;
    float MaxFileData = 0;
    int BytesInSecond = 0;
    QList<TAPLabel*> Labels; // owned with their items

    // The sample level (relative to full scale) that reaches the edges.
    static constexpr float VisualMax = 1.15f;

signals:
    // A label was moved by the mouse (every move of a drag and its end).
    void LabelDragged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PaintFades(class QPainter& p);
    int HoveredLabelAt(int x) const;

    struct TStrip {
        int X0 = 0;
        QImage Image;
    };
    std::vector<TStrip> FStrips;
    bool FRedrawRequired = true;
    int FHoverLabel = -1;
    QPointF FHandles[4];
    int FHoverPoint = -1;
    qint64 FCursorPos = 0;
    double FLevelChange = 0.0;
    bool FShowZeroLevel = false;
};
