#include "Utils/nv_log.h"

#include "platform/fs/sv_datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <chrono>

namespace {

constexpr int kStopWaitMs = 10000;
constexpr auto kBatchPause = std::chrono::milliseconds(100);
constexpr qint64 kMiB = 1048576;

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---- TLog -------------------------------------------------------------------

TLog::TLog(const QString& fileName, int maxSizeMiB, QStringConverter::Encoding encoding)
    : FFN(fileName), FTimeSep(TimeSeparator(QLocale()))
{
    auto* writer = new TLogWriter(fileName, maxSizeMiB, encoding);
    try {
        writer->Start();
    } catch (...) {
        delete writer;
        throw;
    }
    LW = writer;
}

TLog::~TLog()
{
    Close();
}

void TLog::Log(const QString& s, bool appendDateTime)
{
    QString line = appendDateTime ? StampedLine(QDateTime::currentDateTime(), s, FTimeSep) : s;
    std::lock_guard<std::mutex> guard(FLock);
    if (!LW)
        throw Exception(QStringLiteral("Log writer not initialized."));
    LW->Add(std::move(line));
}

void TLog::Close()
{
    TLogWriter* writer;
    {
        // After this no Log() can reach the writer, so its drain is complete.
        std::lock_guard<std::mutex> guard(FLock);
        writer = LW;
        LW = nullptr;
    }
    if (!writer)
        return;
    // Terminate() also sets E (TerminatedSet), so the writer stops waiting and
    // drains without its batching pause.
    writer->Terminate();
    StopThreadInBackground(writer, kStopWaitMs);
}

QString TLog::PreviousFileName(const QString& fileName)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash)
        return fileName + QStringLiteral("_prv");
    return fileName.left(dot) + QStringLiteral("_prv") + fileName.mid(dot);
}

QString TLog::TimeSeparator(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    for (const QChar c : format) {
        // A quote opens a literal ("HH 'h' mm"), never a separator.
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
            return QString(c);
    }
    return QStringLiteral(":");
}

QString TLog::StampedLine(const QDateTime& at, const QString& text, const QString& timeSep)
{
    const QDate d = at.date();
    const QTime t = at.time();
    return QLatin1Char('[') + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1Char('-')
           + TwoDigits(d.month()) + QLatin1Char('-') + TwoDigits(d.day()) + QLatin1Char(' ') + TwoDigits(t.hour())
           + timeSep + TwoDigits(t.minute()) + timeSep + TwoDigits(t.second()) + QStringLiteral("] ") + text;
}

// ---- TLog::TLogWriter ---------------------------------------------------------

void TLog::TLogWriter::TEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(FMutex);
        FSignalled = true;
    }
    FCond.notify_one();
}

void TLog::TLogWriter::TEvent::Wait()
{
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [this] { return FSignalled; });
    FSignalled = false;
}

TLog::TLogWriter::TLogWriter(const QString& fileName, int maxSizeMiB, QStringConverter::Encoding encoding)
    : TNvThread(true), FFN(fileName), FMaxSize(maxSizeMiB), FEncoding(encoding)
{
}

void TLog::TLogWriter::Add(QString line)
{
    {
        std::lock_guard<std::mutex> guard(L);
        Q.append(std::move(line));
    }
    E.Set();
}

void TLog::TLogWriter::TerminatedSet()
{
    {
        // Taken so the notify cannot slip between the pause's check of the
        // flag and its wait.
        std::lock_guard<std::mutex> guard(FPauseLock);
    }
    FPauseCond.notify_all();
    E.Set();
}

void TLog::TLogWriter::Execute()
{
    NameThread(QStringLiteral("LogWriter"));
    qsizetype pending = 0;
    do {
        if (!Terminated())
            E.Wait();

        QStringList lines;
        {
            std::lock_guard<std::mutex> guard(L);
            lines.swap(Q);
        }
        if (!lines.isEmpty()) {
            QString block;
            for (const QString& line : std::as_const(lines)) {
                block += line;
                block += QStringLiteral("\r\n");
            }
            WriteBlock(block);
        }

        if (FMaxSize > 0)
            RotateIfTooLarge();

        PauseUnlessTerminated();

        {
            std::lock_guard<std::mutex> guard(L);
            pending = Q.size();
        }
    } while (!Terminated() || pending > 0);
}

void TLog::TLogWriter::PauseUnlessTerminated()
{
    // Batches the lines that arrive meanwhile into the next block. Once the
    // owner has gone the writer drains at once, so the owner's bounded wait
    // covers the drain.
    std::unique_lock<std::mutex> lock(FPauseLock);
    FPauseCond.wait_for(lock, kBatchPause, [this] { return Terminated(); });
}

void TLog::TLogWriter::WriteBlock(const QString& block)
{
    // Every failure below loses this block only; the writer carries on.
    // Nothing goes to a data folder that went away (its path now names
    // another folder, or none).
    if (!MakeFolderPath(QFileInfo(FFN).absolutePath()))
        return;
    QFile file(FFN);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const bool empty = file.size() == 0;
    QStringEncoder encoder(FEncoding, empty ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    const QByteArray bytes = encoder.encode(block);
    file.write(bytes);
    file.close();
}

void TLog::TLogWriter::RotateIfTooLarge()
{
    qint64 size = 0;
    {
        QFile file(FFN);
        if (file.open(QIODevice::ReadOnly))
            size = file.size();
    }
    if (size <= qint64(FMaxSize) * kMiB)
        return;
    // Results ignored: a failed rotation leaves the file growing and the next
    // block tries again.
    const QString previous = TLog::PreviousFileName(FFN);
    QFile::remove(previous);
    QFile::rename(FFN, previous);
}
