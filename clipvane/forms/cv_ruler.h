#pragma once

// The time ruler under the waveform, laid out before it is painted: a tick
// per second (longer every 5 and 10 s), a time label at every tenth tick
// where it has room, and the bold cursor time over the ruler. No label is
// drawn cut by the ruler's end, over the one before it, or under the
// cursor time: a label that would collide is left out.

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

struct TRulerTick {
    int X = 0;
    int Length = 0;
};

struct TRulerText {
    QRect Box;
    QString Text;
};

struct TRulerLayout {
    QList<TRulerTick> Ticks;
    QList<TRulerText> Labels;
    // The cursor's line and its time, with a blank before and after.
    bool HasCursor = false;
    int CursorX = 0;
    TRulerText Cursor;
};

// The ruler of a waveform waveWidth pixels wide at pixelsPerSecond, the
// cursor at pixel cursorX (none when cursorX < 0). labelFont and cursorFont
// are the fonts the labels and the cursor time are painted in. Nothing for
// a zoom of 0 or less.
TRulerLayout LayoutTimescale(double pixelsPerSecond, int waveWidth, int cursorX, const QFont& labelFont,
                             const QFont& cursorFont);
