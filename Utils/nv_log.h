#pragma once

// Appends text lines to one log file from any thread without making the
// caller wait for the disk.
//
// Log() formats the line, appends it to the writer's queue under a short lock
// and wakes the writer thread; it never touches the file. The writer appends
// everything queued so far in one write (CR LF after every line, the
// encoding's byte-order mark when the file is new or empty), moves the file
// aside to PreviousFileName() when it grows past the size limit, and drains
// its queue before it ends. Write errors lose the affected block only.
//
// Threads: Log() from any thread. Close() and the destructor from the owner;
// Close() must not race with the destructor. Two TLog objects must not name
// the same file.

#include "Utils/nv_thread.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <condition_variable>
#include <mutex>

class TLog {
public:
    // Remembers fileName and starts the writer; the file is not touched until
    // the first line is written. maxSizeMiB <= 0 means no size limit. Raises
    // EThread when the writer cannot be started.
    TLog(const QString& fileName, int maxSizeMiB,
         QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // Close().
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // Queues s (with AppendDateTime prefixed by "[date time] ", the time taken
    // now) and returns at once. Raises Exception("Log writer not
    // initialized.") after Close().
    void Log(const QString& s, bool appendDateTime = true);

    // Asks the writer to drain its queue and end, and waits up to 10 s for
    // that; lines logged before Close() are written even when it returns
    // first. Safe to call twice.
    void Close();

    const QString& FileName() const { return FFN; }

    // The file the log is moved to when it grows too large: "_prv" before the
    // extension of the file name, or at its end when there is none.
    static QString PreviousFileName(const QString& fileName);

    // The locale's time separator: the first character of its short time
    // format that is not a letter, a blank or a quote; ":" when there is none.
    static QString TimeSeparator(const QLocale& locale);

    // "[yyyy-mm-dd hh:nn:ss] " + text, 24-hour clock, timeSep for the colons.
    static QString StampedLine(const QDateTime& at, const QString& text, const QString& timeSep);

    class TLogWriter;

private:
    // Guards LW so that a Log() racing with Close() either reaches the queue
    // before the writer is told to end or raises; never a line into a writer
    // that has already drained.
    std::mutex FLock;
    TLogWriter* LW = nullptr;
    QString FFN;
    QString FTimeSep;
};

class TLog::TLogWriter : public TNvThread {
public:
    // Created suspended; TLog starts it.
    TLogWriter(const QString& fileName, int maxSizeMiB, QStringConverter::Encoding encoding);

    // Any thread: appends a line to Q and sets E.
    void Add(QString line);

protected:
    void Execute() override;
    // Wakes the writer from its wait for E and from its batching pause, so
    // that after termination it drains at once.
    void TerminatedSet() override;

private:
    // Auto-reset, initially not signalled.
    class TEvent {
    public:
        void Set();
        void Wait();

    private:
        std::mutex FMutex;
        std::condition_variable FCond;
        bool FSignalled = false;
    };

    void WriteBlock(const QString& block);
    void RotateIfTooLarge();
    void PauseUnlessTerminated();

    // Shared with Log() callers: Q under L; E is thread-safe.
    std::mutex L;
    QStringList Q;
    TEvent E;

    std::mutex FPauseLock;
    std::condition_variable FPauseCond;

    // Writer thread only (set before start).
    const QString FFN;
    const int FMaxSize;
    const QStringConverter::Encoding FEncoding;
};
