#pragma once

// The base of dialogs whose layout sizes follow the monitor DPI.
//
// Main thread only.

#include <QDialog>

class TFormEx : public QDialog {
    Q_OBJECT
public:
    explicit TFormEx(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // ScaleByDPI(v) × ScaleFactor(), rounded to nearest (halves to even).
    int DPISize(int v) const;

    // The form's own scaling ratio on top of the DPI (1 unless a window
    // style scales the form).
    double ScaleFactor() const { return FScaleFactor; }
    void SetScaleFactor(double factor) { FScaleFactor = factor; }

private:
    double FScaleFactor = 1.0;
};
