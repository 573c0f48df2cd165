#pragma once

// Writes the settings files of the main window's saves on a thread of its
// own, in the order they were asked for: the text is made on the main
// thread (it reads the settings object), the file writing with its fsync and
// backup copy, the slow half for a large profile, runs here.
//
// Whoever reads or writes a settings file in another way first calls
// Flush(), which waits until every queued write is done.
//
// A write that fails shows no box of its own: the file's latest failure is
// kept until TakeFailures() collects it (a later write of the same file
// that succeeds drops it), and AOnFailure is called on the writer's thread
// so that the owner can collect it on its own thread.
//
// Thread rules: Queue, Flush, Pending and TakeFailures on the main thread;
// AOnFailure runs on the writer's thread.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class TSettingsWriter {
public:
    explicit TSettingsWriter(std::function<void()> AOnFailure = {});
    // Finishes the queued writes.
    ~TSettingsWriter();
    TSettingsWriter(const TSettingsWriter&) = delete;
    TSettingsWriter& operator=(const TSettingsWriter&) = delete;

    void Queue(const QString& AFileName, const QByteArray& AText);
    void Flush();
    bool Pending() const;
    // The files whose latest write failed, with the error box's text
    // ("Error saving: ..."); collecting them clears them.
    QHash<QString, QString> TakeFailures();

private:
    void Run();

    struct TJob {
        QString FileName;
        QByteArray Text;
    };
    std::function<void()> FOnFailure;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TJob> FJobs;           // under FLock
    QHash<QString, QString> FFailures; // under FLock
    bool FBusy = false;               // under FLock
    bool FStop = false;               // under FLock
    std::thread FThread;
};
