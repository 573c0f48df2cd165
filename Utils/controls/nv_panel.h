#pragma once

// A panel that draws a thin frame in a colour of its own, all round or open
// at the top, or leaves all painting to its owner (OnPaint).
//
// Main thread only.

#include "Utils/nv_colors.h"

#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

class TNvPanel : public QWidget {
    Q_OBJECT
public:
    explicit TNvPanel(QWidget* parent = nullptr);

    // Black (0) until set.
    TColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(TColor color);
    // True: the frame runs all round; false: left, bottom and right only.
    bool FrameTop() const { return FFrameTop; }
    void SetFrameTop(bool on);
    // Centred text, as a panel shows it.
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& caption);

    // When set, it alone paints the panel (no background, caption or frame).
    std::function<void(TNvPanel* sender, QPainter& canvas)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor FFrameColor = clBlack;
    bool FFrameTop = true;
    QString FCaption;
};

// 0x00BBGGRR (system colours resolved) as a QColor.
QColor NvQColor(TColor color);
