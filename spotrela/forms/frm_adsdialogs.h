#pragma once

// The small dialogs of the settings: sweepers and separators (they edit the
// settings object on OK), fillers, track selection and track list (they hold
// values that their caller fills in and reads back).
//
// Main thread only.

#include "Utils/controls/nv_menuwindow.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TSpotrelaIni;

// The file and folder pickers of these dialogs; replaceable for tests.
struct TAdsPickers {
    // dir is the start and, on true, the chosen folder.
    std::function<bool(QWidget* parent, QString& dir)> Folder;
    // An existing file for a "desc|*.a;*.b" filter; empty on Cancel.
    std::function<QString(QWidget* parent, const QString& filter)> File;

    static TAdsPickers& Current();
};

class TSweepersFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSweepersFrm(QWidget* parent = nullptr);
    void LoadFrom(const TSpotrelaIni& S);
    void SaveTo(TSpotrelaIni& S) const;

    QSpinBox* UpDown1;
    QSpinBox* UpDown2;
    QLineEdit* Edit3;
    QCheckBox* CheckBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QSpinBox* uMaxSweepers;
    QSpinBox* uSweeperErrorMargin;
    QCheckBox* chSweeperGapKiller;
};

class TSeparatorsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSeparatorsFrm(QWidget* parent = nullptr);
    void LoadFrom(const TSpotrelaIni& S);
    void SaveTo(TSpotrelaIni& S) const;

    QCheckBox* chUseSeparators;
    QLineEdit* edSepDir;
    QSpinBox* nbProbability;
};

class TFillersFrm : public QDialog, public TNvMenuWindow {
    Q_OBJECT
public:
    explicit TFillersFrm(QWidget* parent = nullptr);

    QLineEdit* edFillers;
    QSpinBox* uFillerAmt;
    QCheckBox* chSubfolders;
    QCheckBox* chAllowMax;
    QSpinBox* uSweeperMin;
    QCheckBox* chMultipleSweepers;
    QPushButton* btRepeat;
    QPushButton* btHelp;
};

class TfrmAddTrackList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddTrackList(QWidget* parent = nullptr);
    // OK: _res from the controls; an empty source is refused with a message.
    void OkClick();

    QLineEdit* Edit1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QString _res;
};

class TSelectTrackFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectTrackFrm(QWidget* parent = nullptr);
    // "Track List": the track-list dialog; its result replaces the edit
    // only when it was confirmed.
    void TrackListClick();
    // The track-list dialog's run (tests replace it): true and the entry
    // on OK.
    std::function<bool(QWidget* parent, QString& entry)> RunTrackList;

    QLineEdit* Edit1;
    QCheckBox* chProcessTrackList;
    QString Res;

protected:
    void showEvent(QShowEvent* event) override;
};

// The track-list entry: source + "*" + the flags as one hexadecimal digit
// (1 random, 4 subfolders, 8 repeat protection ignored).
QString TrackListEntry(const QString& ASource, bool ARandom, bool ARecurse, bool AIgnoreRules);
