#pragma once

// The progress window of the library manager: a title, a sub-title (usually
// the item being worked on), a progress bar and the elapsed time.
//
// Two uses:
//   - modeless around long work on the main thread: Start() shows it and
//     disables the parent window, the caller sets Title/SubTitle/Progress*
//     between items, lets events run and polls isVisible() (false once the
//     user closed the window), and Finish() ends it;
//   - modal around a folder search on a worker thread: SearchDirWithProgress.
//
// Thread rules: the window lives on the main thread. The search thread
// reaches it only through calls queued to the main thread; the window waits
// for the thread before it reads the result list or frees the thread.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class TSearchDirThrd;

// Receives the files found; called on the main thread, at most once.
using TPFSearchReadyCallback = std::function<void(const QStringList& list)>;

class TProgressFrm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressFrm(QWidget* parentForm = nullptr);
    ~TProgressFrm() override;

    // A new window over parentForm (may be null) with empty title and
    // sub-title, shown modeless; parentForm is disabled until the window is
    // closed or finished. The window is a top-level of its own (a child would
    // be disabled with its parent) kept in front of parentForm.
    static TProgressFrm* Start(QWidget* parentForm);
    // Enables the parent again and frees the window; null is ignored.
    static void Finish(TProgressFrm* progress);

    QString Title() const;
    void SetTitle(const QString& value);
    // Shown shortened to the label's width with an ellipsis in the middle
    // (the middle of a path); refreshes the elapsed time.
    QString SubTitle() const { return FSubTitle; }
    void SetSubTitle(const QString& value);
    int ProgressMax() const;
    void SetProgressMax(int value);
    int ProgressPos() const;
    void SetProgressPos(int value);
    // Shows the Cancel button (hidden at first), which closes the window as
    // the user's close does: for work that the user may want to stop while
    // it waits for something outside.
    void ShowCancelButton();
    QWidget* ParentForm() const { return FParentForm; }
    void SetParentForm(QWidget* form) { FParentForm = form; }

    // "<caption of Label5> mm:ss" below one hour, "<caption> h:mm:ss" from
    // one hour on.
    static QString FormatElapsed(const QString& caption, qint64 elapsedMs);

    // Starts the search of folder and all its subfolders for files with a
    // supported extension; the list goes to callback when the search ends
    // unless the user cancelled it. Used by SearchDirWithProgress before it
    // shows the window modally.
    void StartSearch(const QString& folder, TPFSearchReadyCallback callback);
    // A search thread is running (not yet ended).
    bool Searching() const;

    QLabel* lbTitle;
    QLabel* Label5;
    QLabel* lbElapsed;
    QLabel* lbSubTitle;
    QProgressBar* ProgressBar1;
    QPushButton* btCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    friend class TSearchDirThrd;
    // The search's end (the form's 0x8000 message): hands the list to the
    // callback, then closes the window.
    void SearchReady();
    void SearchProgress(int position, const QString& text);
    void StopThread();
    void UpdateElapsed();
    void ShowSubTitle();

    std::unique_ptr<TSearchDirThrd> Thrd;
    qint64 StartTime;
    TPFSearchReadyCallback Callback;
    std::unique_ptr<QStringList> List;
    QPointer<QWidget> FParentForm;
    QString FSubTitle;
    bool FDisabledParent = false;
};

// Shows the modal progress window titled title over the active window while
// a worker thread lists the supported files of folder and its subfolders
// (sorted by name within each folder; symbolic links to folders are not
// followed). onReady gets the list on the main thread, unless the user
// cancelled (Esc, then close) or closed the window first. Blocks in the
// window's event loop until it closes.
void SearchDirWithProgress(const QString& title, const QString& folder, const TPFSearchReadyCallback& onReady,
                           QWidget* parentForm = nullptr);

// Tests: called on the search thread as each folder is entered (before it is
// listed); null removes it.
void SetSearchDirFolderHook(std::function<void(const QString& folder)> hook);
