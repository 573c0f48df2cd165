#pragma once

// A check box that asks its owner before the user changes it (mouse, space
// key, mnemonic): OnBeforeChange may clear AllowChange, and then the box
// keeps its state and emits nothing (no clicked, toggled or stateChanged).
// The handler may show a modal box: the change follows its answer. Setting
// the state from code (setChecked, setCheckState) is never asked.
//
// Main thread only.

#include <QCheckBox>

#include <functional>

class TNvConfirmCheckBox;
using TBeforeChangeEvent = std::function<void(TNvConfirmCheckBox* sender, bool& allowChange)>;

class TNvConfirmCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TNvConfirmCheckBox(QWidget* parent = nullptr);
    explicit TNvConfirmCheckBox(const QString& text, QWidget* parent = nullptr);

    TBeforeChangeEvent OnBeforeChange;

protected:
    bool event(QEvent* event) override;
    void nextCheckState() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Asks the handler; true when the change may go ahead.
    bool AllowToggle();
    // A user's action: asks, and on yes changes the tick as a click does.
    void ConfirmAndToggle();
    // The change under way was already asked and allowed.
    bool FAllowed = false;
};
