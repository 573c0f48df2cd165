#pragma once

// A small picture-skinned horizontal slider with positions 0 to 999: a
// stretched background picture and a square thumb. The mouse sets the
// position under the pointer, the wheel moves it in steps of 50. Clipvane
// uses it as the preview volume below the waveform.
//
// Main thread only.

#include <QPixmap>
#include <QWidget>

class TNvTrack : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxPosition = 999;
    static constexpr int WheelStep = 50;

    explicit TNvTrack(QWidget* parent = nullptr);

    int Position() const { return FPosition; }
    // Nothing when value equals the position; otherwise the position becomes
    // value limited to 0..999 and PosChange fires, even when the limited
    // value is the old one.
    void SetPosition(int value);
    // The position a press or drag at x gives (before the limit):
    // Trunc((x - thumb width div 2) / (width - thumb width) x 1000).
    int PositionAt(int x) const;

    void SetImgBack(const QPixmap& p);
    void SetImgSlider(const QPixmap& p);
    const QPixmap& ImgSlider() const { return FImgSlider; }
    // The program's pictures "volume_back" and "volume_slider" (Icons/ of
    // the program folder).
    void LoadImages();

    int BgSideMargin = 5;
    // Background colour behind the pictures.
    QColor Color;

signals:
    void PosChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int FPosition = 0;
    bool FMouseDown = false;
    QPixmap FImgBack;
    QPixmap FImgSlider;
};
