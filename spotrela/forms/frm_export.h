#pragma once

// "Create playlists and events": exports the default profile and every
// saved profile, locally (playlists and events file in each work folder,
// then a notification of the player) or to a remote player, on a worker
// thread. Each profile's settings object is made current on the main thread
// for the time of its export; the export, the notification and the upload
// run on the worker with their bounded time-outs, so the window stays
// responsive. The dialog cannot be closed while a run is on.
//
// Main thread only (the threads' main-thread steps go through
// RunInMainThread).

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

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

    // The run's steps on the main thread (the threads call them).
    void LocalFinished(int ACount, const QStringList& AFolders);
    // Escape and the Cancel buttons: no closing while a run is on.
    void reject() override;
    void RemoteFinished(bool ASuccess, const QString& AError);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetWorking(bool AValue);
    void SetWorkingRemote(bool AValue);
    void FreeDefSettings();

    TAdsMainFrm* FMain;
    bool FWorking = false;
    bool FWorkingRemote = false;
    bool FShown = false;
    bool FOwnDefSettings = false;
    QString FLastMessage;
};

// The completion text of a local run: the playlists of the exports that
// succeeded and each folder written.
QString ExportCompletedText(int ACount, const QStringList& AFolders);
