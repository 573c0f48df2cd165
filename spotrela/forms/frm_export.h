#pragma once

// "Create playlists and events": exports the default profile and every
// saved profile, locally (playlists and events file in each work folder,
// then a notification of the player) or to a remote player, by the export
// run over every profile (spotrela/core/ad_profilerun.h) on a worker
// thread, with the dialog's options for every profile; the window shows
// its progress and, in one box, its result. While a run is on, Cancel,
// Escape and closing the window cancel it (the dialog closes with its
// result); at the end of the session the program then ends once the run has
// stopped.
//
// The options are the default profile's: read from "spotrela.ini" as every
// export reads it when another profile is current. When its values cannot
// be applied the dialog says why, saves nothing over it, and a run stops at
// the default profile.
//
// Main thread only (the run's main-thread steps go through
// RunInMainThread).

#include "spotrela/core/ad_profilerun.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TActivityIndicator;
class TAdsMainFrm;
class TSpotrelaIni;

class TExportFrm : public QDialog {
    Q_OBJECT
public:
    TExportFrm(TAdsMainFrm* AMain, QWidget* parent = nullptr);
    ~TExportFrm() override;

    void FormShow();
    void SaveDialogOptions();
    void RunClick();
    void RemoteRunClick();
    void CheckBox2Click();
    void chCreateUpdateEventClick();
    void chRemoteClick();
    bool Working() const { return FWorking || FWorkingRemote; }
    // The last run's result text (the completion or error message).
    const QString& LastMessage() const { return FLastMessage; }

    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* chCreateUpdateEvent;
    QComboBox* cbUpdatePeriod;
    QLabel* Label4;
    QLineEdit* edUpdateEvGroup;
    QPushButton* Button1;
    QPushButton* Button2;
    TActivityIndicator* ActivityIndicator1;
    QCheckBox* chRemote;
    QLineEdit* edRemoteAddress;
    QLineEdit* edRemotePort;
    QLineEdit* edRemotePassword;
    QCheckBox* chRemotePlaylists;
    QCheckBox* chRemoteAudio;
    QPushButton* btRemoteExport;
    QPushButton* Button4;
    TActivityIndicator* ActivityIndicator2;

    TSpotrelaIni* DefAdSettings = nullptr;

    // The run's steps on the main thread (the thread calls them).
    void ShowProgress(const QString& ALabel);
    void LocalFinished(const TExportRunResult& AResult);
    void RemoteFinished(const TExportRunResult& AResult);
    // Escape and the Cancel buttons; while a run is on they cancel it (the
    // dialog stays until its result), as closing the window does.
    void reject() override;
    // Asks the run to stop: no later profile is exported, and an export
    // waiting on its work folder stops waiting.
    void CancelRun();
    bool CancelRequested() const { return FCancelRequested; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetWorking(bool AValue);
    void SetWorkingRemote(bool AValue);
    void FreeDefSettings();
    // A fresh flag for the next run, as the run asks it.
    std::function<bool()> NewCancelFlag();
    // The run stopped after the end of the session was signalled: closes the
    // dialog and lets the program end. False otherwise.
    bool EndRunForQuit();

    TAdsMainFrm* FMain;
    bool FWorking = false;
    bool FWorkingRemote = false;
    bool FShown = false;
    bool FOwnDefSettings = false;
    std::shared_ptr<std::atomic_bool> FCancel;
    bool FCancelRequested = false;
    bool FQuitWhenStopped = false;
    // Why the default profile's settings cannot be applied; empty when they
    // can.
    QString FDefSettingsError;
    QString FLastMessage;
};

// The completion text of a local run: the playlists of the exports that
// succeeded and each folder written ("folder" or "folders").
QString ExportCompletedText(int ACount, const QStringList& AFolders);

// The box that ends a local run: the completion text when every profile
// was exported; the profiles' problems before it, and that not every
// profile was exported after it, when some were not; only the problems when
// none was. The run's notices (backups used, ads left out) come after the
// problems.
struct TExportResultBox {
    QString Text;
    QString Caption;
    int Flags = 0;
};
TExportResultBox ExportResultBox(const TExportRunResult& AResult);
