#pragma once

// A window's save on a worker, behind the progress window, with Cancel.
//
// The work's saves answer to the window's Cancel (platform/fs/sv_savecancel.h):
// a save that has not changed its file yet is dropped before it does, however
// long the file's folder keeps it waiting; one that has changed it goes on,
// and when it is still not done a moment after the Cancel the user is told
// that it will finish when the folder answers (SaveGoesOnText).
//
// Main thread only.

#include "platform/fs/sv_savecancel.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QWidget;

// The notice of a cancelled save of file that goes on.
QString SaveGoesOnText(const QString& file);

// The Cancel of a window's saves and its notice. Poll after each round of
// events of the wait for the work: stop says that the user has cancelled.
class TSaveCancelNotice {
public:
    // How long a save that Cancel came too late for may still take before
    // the user is told that it goes on.
    static constexpr int kGoesOnNoticeMs = 1500;

    void Poll(bool stop);
    TSaveCancel& Cancel() { return FCancel; }

private:
    TSaveCancel FCancel;
    QElapsedTimer FSinceCancel;
    bool FToldGoesOn = false;
};

// Runs work on a worker while the main thread handles its events. A save
// that is done within kSaveProgressDelayMs shows nothing (user input waits
// until then, so no edit lands in the middle of it); a longer one opens the
// progress window over parent, titled title, with Cancel (also Escape and
// closing it), or abandon answering true (the window is being closed). True
// when the save was cancelled: the save under way was then dropped unless it
// had changed its file (SaveDropped on the worker tells). The exception of
// work is raised here.
constexpr int kSaveProgressDelayMs = 400;
bool RunSaveBehindProgress(QWidget* parent, const QString& title, const std::function<void()>& work,
                           const std::function<bool()>& abandon = {});
