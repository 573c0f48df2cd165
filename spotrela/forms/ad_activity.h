#pragma once

// A small rotating sector that shows that work runs (the ad counting, an
// export). Main thread only.

#include <QWidget>

class QTimer;

class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TActivityIndicator(QWidget* parent = nullptr);

    void SetAnimate(bool AOn);
    bool Animate() const { return FAnimate; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* FTimer;
    bool FAnimate = false;
    int FStep = 0;
};
