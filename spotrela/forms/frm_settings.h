#pragma once

// Spotrela's settings of the current profile: work folder and playlists,
// the event the player runs for each block, the block times and the grid's
// colours and warnings. OK writes the controls into the settings object,
// saves it and warns when two profiles share a work folder (the dialog then
// stays open).
//
// Main thread only.

#include "Utils/controls/nv_menuwindow.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TSpotrelaIni;

// The sub-dialogs; replaceable for tests. Each returns true on OK.
struct TSettingsFrmDialogs {
    // The track selection on an entry and its "Process Track List" box.
    std::function<bool(QWidget* parent, QString& entry, bool& processTL)> SelectTrack;
    std::function<bool(QWidget* parent, TSpotrelaIni& S)> Sweepers;
    std::function<bool(QWidget* parent, TSpotrelaIni& S)> Separators;
    std::function<bool(QWidget* parent, QString& source, int& maxAmount, bool& recurse, bool& allowMax)> Fillers;
    // The colour dialog: colour in and out, the custom colours as text.
    std::function<bool(QWidget* parent, int& color, QString& customColors)> Color;
    // OK's save of the settings object to the current profile's file; false
    // when it was not saved (the main window asks first when that file
    // could not be read).
    std::function<bool()> Save;

    static TSettingsFrmDialogs Standard();
};

class TSettingsFrm : public QDialog, public TNvMenuWindow {
    Q_OBJECT
public:
    explicit TSettingsFrm(QWidget* parent = nullptr);

    TSettingsFrmDialogs& Dialogs() { return FDialogs; }

    void SetPage(int APage);
    // Showing: the controls from the settings.
    void FormShow();
    // OK: controls into the settings, saved, work folders checked. False
    // when a conflict keeps the dialog open.
    bool OkClick();
    void WriteControls();
    // Whether the work folders of the default profile and of every saved
    // profile, as their files hold them, are all different.
    static bool WorkFoldersDiffer();
    void UpdateSummaries();
    void OverlayClick();
    void IntroOutroClick(int ATag);
    void FillersClick();
    void ColorMenu(QLabel* APanel, int AWhat); // 0 font, 1 background, 2 reset

    QTabWidget* PageControl1;
    // Settings
    QLineEdit* Edit1;
    QCheckBox* chContainer;
    QLineEdit* edContainerName;
    QCheckBox* chGenerateEmpty;
    QCheckBox* chEmptyIntro;
    QCheckBox* chEmptyOutro;
    QCheckBox* chEmptySweeper;
    QCheckBox* cbResolveTypeConflicts;
    QRadioButton* rbM3U;
    QRadioButton* rbM3U8;
    QLineEdit* edFilenameTmplt;
    QLineEdit* edInstanceName;
    QLabel* lbProfileName;
    QLineEdit* edProfileName;
    // Event properties
    QCheckBox* chOverlay;
    QSlider* tbgain;
    QLabel* lbGain;
    QCheckBox* chPause;
    QCheckBox* chOverrideRelay;
    QCheckBox* chDTMF;
    QLineEdit* edDTMF;
    QCheckBox* chEndDTMF;
    QLineEdit* edEndDTMF;
    QCheckBox* chDTMFOnly;
    QLabel* Panel1;
    QLineEdit* edGroup;
    QCheckBox* chDoNotActionWhenStop;
    QCheckBox* chMaxTimeWaitOn;
    QSpinBox* uMaxTimeWaitMin;
    QSpinBox* uMaxTimeWaitSec;
    QComboBox* cbWaitAction;
    QCheckBox* cbShuffle;
    QCheckBox* chFillers;
    QPushButton* btFillers;
    QComboBox* cbInsertPosition;
    QComboBox* cbInsertType;
    QCheckBox* chImm;
    QCheckBox* chStartEarlier;
    // Ad blocks
    QListWidget* clHours;
    QListWidget* clMinutes;
    QLabel* Label3;
    QLabel* Label4;
    QSpinBox* uSecond;
    // Other
    QSpinBox* UpDown1;
    QSpinBox* UpDown2;
    QSpinBox* uMaxAds;
    QLabel* pnColorChecked;
    QLabel* pnColorUnchecked;
    QCheckBox* chExtendedPriority;
    QCheckBox* chShowAdNumber;
    QMenu* pmColor;

    QString sSelected = QStringLiteral("Selected");

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The spoken names of the fields without a label of their own.
    void NameControls();

    TSettingsFrmDialogs FDialogs;
    bool FShown = false;
    QLabel* FColorPanel = nullptr;
    QLabel* lWarnLength = nullptr;
};

// A panel's colours (TColor values).
int PanelFontColor(const QLabel* APanel);
int PanelBackColor(const QLabel* APanel);
void SetPanelColors(QLabel* APanel, int AFont, int ABack);
