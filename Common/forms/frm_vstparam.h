#pragma once

// The parameter window of a running plug-in: one label and one track bar
// per parameter. Moving a bar (its tag is the parameter index) sets the
// parameter to position/1000 and shows the plug-in's text of the value.
//
// Main thread only.

#include <QDialog>

#include <vector>

class QLabel;
class QSlider;
class TDSPItemC;

class TFrmVSTParam : public QDialog {
    Q_OBJECT
public:
    // H: the running plug-in.
    explicit TFrmVSTParam(quint32 H, QWidget* Parent = nullptr);

    quint32 H;
    struct TUI {
        QLabel* Label = nullptr;
        QSlider* Bar = nullptr;
    };
    std::vector<TUI> UI;

    void ParamChanged(int Index, int Position);
};

// Shows the item's parameter window, made on first use and owned by the item.
TFrmVSTParam* ShowVSTParams(TDSPItemC* Item, QWidget* Parent = nullptr);
