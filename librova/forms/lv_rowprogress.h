#pragma once

// The progress window around a loop over rows or files on the main thread
// (adding, importing, moving, copying, tagging, rebuilding the tag cache,
// the tag editor's writes): it opens with the loop, shows each step, lets
// pending events run so that the window stays usable, tells the loop when
// the user has closed it, and closes when the loop ends.
//
// Main thread only.

#include <QPointer>
#include <QString>

class QWidget;
class TProgressFrm;

// "Processed: %d of %d (%.1f%%)".
QString ProcessedTitle(int done, int total);

class TRowProgress {
public:
    // Opens the progress window over parent; the bar runs to total (at
    // least 1).
    TRowProgress(QWidget* parent, int total);
    // Closes the window unless Finish did.
    ~TRowProgress();
    TRowProgress(const TRowProgress&) = delete;
    TRowProgress& operator=(const TRowProgress&) = delete;

    // A total known only once the window is open.
    void SetTotal(int total);
    // done of total rows: ProcessedTitle, the bar at done and, when given,
    // the sub-title; then pending events. False once the user has closed the
    // window: the loop stops.
    bool Processed(int done, const QString& subTitle = QString());
    // The same with the caller's title; position -1 leaves the bar alone.
    bool Show(const QString& title, int position, const QString& subTitle);
    // Show without letting events run: for progress of work on another
    // thread, shown while the main thread handles its events anyway.
    void Update(const QString& title, int position, const QString& subTitle);
    // The window's Cancel button, which closes it.
    void ShowCancelButton();
    // The window is gone (closed by the user or finished).
    bool Closed() const;
    // Closes the window now (before a message that follows the loop).
    void Finish();

private:
    QPointer<TProgressFrm> FWindow;
    int FTotal;
};
