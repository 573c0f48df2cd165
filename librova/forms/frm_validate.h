#pragma once

// "Check music tracks": tests every track of the library view (missing
// file, not playable, long silence, early end, blank artist or title) on up
// to four idle-priority workers, lists the problem files, and removes the
// checked ones from the library, deletes them to the trash, or moves or
// copies them to a folder.
//
// Main thread only. Results arrive by a queued hand-over; Stop and close
// never wait for a worker that waits for them.

#include "Common/sv_basetypes.h"
#include "Utils/controls/nv_menuwindow.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TValidateThread;

class TValidateFrm : public QDialog, public TNvMenuWindow {
    Q_OBJECT
public:
    // ARows: the rows of the library view in grid order.
    TValidateFrm(const QList<TLibraryTrack>& ARows, qint32 ALibraryId, QWidget* parent = nullptr);
    ~TValidateFrm() override;

    void Button1Click();
    void Button2Click();
    // The file actions by tag: 0 delete from library, 1 delete from disk,
    // 2 move to a folder, 3 copy to a folder.
    void FileAction(int Tag);
    void Timer1Timer();
    void SortByColumn(int Column);
    void CheckUncheckSelected();

    // "Clipvane..." of the list's menu (Alt+1): opens the selected item's
    // file in the cue editor. Unset, the item does nothing.
    std::function<void(const QString& FN)> OpenInEditor;
    // The folder picker of "Move to..." and "Copy to..."; empty on Cancel.
    std::function<QString(QWidget* parent)> SelectFolder;
    // The main window is closing (TLibraryFrm::Closing): a file action
    // waiting for the database stops as at Cancel, and the window closes
    // without its report.
    std::function<bool()> Abandon;
    // The rows still in the library view (a file action removes rows).
    const QList<TLibraryTrack>& Rows() const { return FRows; }
    int WorkerCount() const { return int(FWorkers.size()); }

    QTreeWidget* ListView1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QMenu* PopupMenu1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void StopWorkers();
    void AddResult(const QString& FN, const QString& Reason, quint64 Run);
    // "Problem files found:" shows the list's count once a check has
    // counted it ("n/a" before).
    void ShowProblemCount();

    QList<TLibraryTrack> FRows;
    qint32 FLibraryId;
    int FSortColumn = 0;
    bool FShown = false;
    bool FCounted = false;
    QList<TValidateThread*> FWorkers;
    quint64 FRun = 0;
    std::shared_ptr<std::atomic<int>> FPending;
};

// AOpenInEditor: what "Clipvane..." does with a file; AAbandon: the
// window's Abandon.
void ShowCheckMusicTracks(const QList<TLibraryTrack>& ARows, qint32 ALibraryId, QWidget* parent = nullptr,
                          std::function<void(const QString& FN)> AOpenInEditor = {},
                          std::function<bool()> AAbandon = {});
