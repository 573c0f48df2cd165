#pragma once

// "Voice Insert": the track's voice insert (a voice file or a folder of
// them, over the start or the end of the track, with a probability, a level
// and an expiry), in the text form of TVIParams.
//
// "Record..." starts the voice-track recorder (the program folder's
// "tallowisp") with the dialog's window handle. The recorder pings the
// dialog with 0x806A (answered with the player's ready answer) and, when it
// has recorded, writes the hand-over playlist (Temp/LVTemp.m3u8 of the data
// folder) and sends 0x8069: the path edit takes the playlist's first entry.
//
// Main thread only.

#include "Common/sv_basetypes.h"
#include "Utils/controls/nv_menuwindow.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TNvTrackBar;

constexpr UINT WM_RECORDER_QUERY = 0x806A;
constexpr UINT WM_RECORDER_DONE = 0x8069;

class TVoiceInsertFrm : public QDialog, public TNvMenuWindow {
    Q_OBJECT
public:
    explicit TVoiceInsertFrm(QWidget* centreOn = nullptr);
    ~TVoiceInsertFrm() override;

    QString Input;
    // The text form of the dialog's values.
    QString GetParams() const;
    HWND Handle() const;
    // The recorder program's path.
    static QString RecorderProgram();

    QLineEdit* edPath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QMenu* BrowseMenu = nullptr;
    QRadioButton* rbStart = nullptr;
    QRadioButton* rbEnd = nullptr;
    QSpinBox* seProbability = nullptr;
    TNvTrackBar* tbLevel = nullptr;
    QLabel* lbLevel = nullptr;
    QCheckBox* cbExpires = nullptr;
    QDateTimeEdit* dtExpires = nullptr;

    void SelectFile();
    void SelectFolderClick();
    void Record();

protected:
    void showEvent(QShowEvent* event) override;

private:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void WMRecorderDone();

    QWidget* FCentreOn = nullptr;
    bool FShown = false;
    std::unique_ptr<TMsgWindow> FMsgWindow;
};

// Runs the dialog on input; the edited text on OK, input otherwise.
QString EditVoiceInsert(const QString& input, QWidget* centreOn = nullptr);
