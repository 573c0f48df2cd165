#pragma once

// "Send to playlist": where the player inserts the tracks Librova hands it.
// InsPos: 1 end of the playlist, 2 after the playing track, 3 after the
// selection, 4 replace the playlist. "Send to player" closes it with OK;
// Escape (on key release) closes it without.
//
// Main thread only.

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

class TToPlayerFrm : public QDialog {
    Q_OBJECT
public:
    explicit TToPlayerFrm(QWidget* parent = nullptr);

    // The checked position, 0 when none is.
    int InsPos() const;
    // 0 and 1 check "End of the playlist", 2 to 4 their buttons; other
    // values change nothing.
    void SetInsPos(int value);

    QLabel* Label1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QPushButton* btSend;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool FShown = false;
};
