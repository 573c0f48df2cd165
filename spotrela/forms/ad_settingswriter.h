#pragma once

// Writes the settings files of the main window's saves on a thread of its
// own, in the order they were asked for: the text is made on the main
// thread (it reads the settings object), the file writing with its fsync and
// backup copy, the slow half for a large profile, runs here.
//
// Whoever reads or writes a settings file in another way first calls
// Flush(), which waits until every queued write is done.
//
// Thread rules: Queue, Flush and Pending on the main thread.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TSettingsWriter {
public:
    TSettingsWriter();
    // Finishes the queued writes.
    ~TSettingsWriter();
    TSettingsWriter(const TSettingsWriter&) = delete;
    TSettingsWriter& operator=(const TSettingsWriter&) = delete;

    void Queue(const QString& AFileName, const QByteArray& AText);
    void Flush();
    bool Pending() const;

private:
    void Run();

    struct TJob {
        QString FileName;
        QByteArray Text;
    };
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TJob> FJobs; // under FLock
    bool FBusy = false;     // under FLock
    bool FStop = false;     // under FLock
    std::thread FThread;
};
