#pragma once

// The ad editor ("Ad Properties": one ad, new or existing) and the bulk
// editor ("Editor": a few parameters of several ads at once; grey check
// boxes and unselected lists leave a parameter as it is).
//
// Main thread only.

#include "Common/sv_basetypes.h"
#include "Utils/controls/nv_menuwindow.h"

#include <QDialog>
#include <QPushButton>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class TAdTrackPar;

// A colour choice shown as a swatch; clWindow stands for "no own colour".
class TColorBox : public QPushButton {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);
    int Selected() const { return FColor; }
    void SetSelected(int AColor);

private:
    int FColor;
};

// The dialogs and calls the ad editor makes; replaceable for tests.
struct TAdParamsFrmDialogs {
    // The open dialog for the ad's files, in AFolder.
    std::function<QStringList(QWidget* parent, const QString& filter, const QString& AFolder)> OpenFiles;
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> InputQuery;
    // Pre-listens a file of the track list in the shared pre-listen window,
    // which steps through AList.
    std::function<void(const QString& file, IPrelistenTrackEnum* AList)> Prelisten;
    std::function<void(const QString& file)> OpenInFolder;

    static TAdParamsFrmDialogs Standard();
};

class TAdParamsFrm : public QDialog, public TNvMenuWindow, public IPrelistenTrackEnum {
    Q_OBJECT
public:
    explicit TAdParamsFrm(QWidget* parent = nullptr);
    // Closes a pre-listen window that steps through this dialog's list.
    ~TAdParamsFrm() override;

    TAdParamsFrmDialogs& Dialogs() { return FDialogs; }

    // The ad to edit (not owned) and the group list (one per line).
    TAdTrackPar* A = nullptr;
    void SetGroups(const QString& AGroups);

    // What showing runs: the lists, the defaults, then the ad's values.
    void FormShow();
    void LoadFromAd();
    // OK: the dialog's values into A.
    void btOkClick();
    void AddTracks(const QStringList& AFiles);
    // Where the open dialog should start: the folder of the selected track,
    // else of the first one; empty without tracks.
    QString TracksFolder() const;
    void RemoveTrackClick();
    void DeleteFromDiskClick();
    void PrelistenClick();
    void GroupChosen(int AIndex);
    // The files of dropped paths: folders with their supported files (all
    // subfolders), supported files as they are.
    void DropPaths(const QStringList& APaths);
    void UpdateDateControls();

    // The pre-listen window's track enumeration.
    int PrelistenGetInitialIndex() const;
    QString PrelistenGetNextTrack(int& AIndex);
    QString GetTrack(int& AIndex, bool) override { return PrelistenGetNextTrack(AIndex); }
    int GetCurrentIndex() override { return PrelistenGetInitialIndex(); }

    QCheckBox* chActive;
    QCheckBox* chStart;
    QDateEdit* dtStart;
    QComboBox* cbHStart;
    QCheckBox* chEnd;
    QDateEdit* dtEnd;
    QComboBox* cbHEnd;
    QComboBox* cbPriority;
    QComboBox* cbType;
    QLineEdit* edName;
    QComboBox* cbGroup;
    QLabel* lBgColor;
    TColorBox* edBgColor;
    QPushButton* btColorRst;
    QPlainTextEdit* mComment;
    QListWidget* lTracks;
    QPushButton* btAddTrack;
    QPushButton* btRemoveTrack;
    QPushButton* btOk;
    QPushButton* btCancel;
    QMenu* PopupMenu3;
    QString str0 = QStringLiteral("beginning");
    QString str1 = QStringLiteral("end");
    QString str4 = QStringLiteral("Enter group name");

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateTrackColors();
    // The spoken names of the controls that have no label of their own.
    void NameControls();

    TAdParamsFrmDialogs FDialogs;
    bool FShown = false;
    int FLastGroupIndex = 0;
    // The priority item LoadFromAd showed: unchanged on OK, the ad keeps
    // its stored priority, which the item may only round (an extended-scale
    // value shown on the short scale).
    int FLoadedPriorityItem = -1;
};

// The ad editor on A with the group list; 1 after OK, 0 without an ad.
int ShowAdParams(TAdTrackPar* A, const QString& AGroups, QWidget* parent = nullptr);

class TBulkEditFrm : public QDialog {
    Q_OBJECT
public:
    explicit TBulkEditFrm(QWidget* parent = nullptr);

    void FormShow();
    void UpdateDateControls();
    // OK: the chosen values into every ad of the list.
    void Apply(const QList<TAdTrackPar*>& AAds) const;

    QCheckBox* chActive;
    QCheckBox* chStart;
    QDateEdit* dtStart;
    QComboBox* cbHStart;
    QCheckBox* chEnd;
    QDateEdit* dtEnd;
    QComboBox* cbHEnd;
    QComboBox* cbPriority;
    QComboBox* cbType;
    QPushButton* btOk;
    QPushButton* btCancel;
    QString str0 = QStringLiteral("beginning");
    QString str1 = QStringLiteral("end");

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FShown = false;
};

// The priority items of the ad editors: "1 (<min>)", "2" .. "N-1",
// "N (<max>)", N = 99 with the extended range, else 9.
QStringList GetPriorityList(const QString& AMinStr, const QString& AMaxStr, bool AExtended);
// The types of all ads of the settings object, without duplicates (case
// ignored), sorted.
QStringList GetAdsTypeList();
// The item of a priority and back.
int PriorityToItem(int APriority, bool AExtended);
int ItemToPriority(int AItem, bool AExtended);

// The files of AFiles that a playlist can hold, in order; one box names
// those it cannot (a control character in the name: a playlist holds one
// entry a line), which are left out.
QStringList FilesPlaylistsCanHold(const QStringList& AFiles);

// The date of a picker as a whole day number of the date-time scale, and
// back.
qint64 PickerDay(const QDateEdit* APicker);
void SetPickerDay(QDateEdit* APicker, qint64 ADay);
