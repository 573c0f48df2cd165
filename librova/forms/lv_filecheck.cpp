/*
 * Finds out on a worker thread whether a file is regular, not regular or missing. Ask queues a
 * question and waits briefly for its answer; a late one stays in Answers until Arrived, posted to
 * the owner's thread, emits it through Known. Owner and worker share TShared under its lock, which
 * is never held while the file system is asked.
 */
#include "librova/forms/lv_filecheck.h"

#include "Utils/nv_handoff.h"

#include <QFile>
#include <QHash>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

std::mutex gProbeLock;
TLibraryFileProbe gProbe;

// Returns a copy, so the probe runs outside gProbeLock and a hanging check does not block
// SetLibraryFileProbe.
TLibraryFileProbe CurrentProbe()
{
    std::lock_guard l(gProbeLock);
    return gProbe ? gProbe : TLibraryFileProbe(ProbeLibraryFile);
}

} // namespace

TLibraryFileKind ProbeLibraryFile(const QString& FN)
{
    const QByteArray name = QFile::encodeName(FN);
    struct stat st {};
    // Any lstat error counts as Missing, not only an absent name.
    if (::lstat(name.constData(), &st) != 0)
        return TLibraryFileKind::Missing;
    // For a link, stat overwrites st, so the last test judges the target.
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0)
        return TLibraryFileKind::NotRegular;
    return S_ISREG(st.st_mode) ? TLibraryFileKind::Regular : TLibraryFileKind::NotRegular;
}

void SetLibraryFileProbe(TLibraryFileProbe AProbe)
{
    std::lock_guard l(gProbeLock);
    gProbe = std::move(AProbe);
}

struct TLibraryFileChecks::TShared {
    struct TQuestion {
        qint64 RowId;
        QString FN;
    };
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Answered;
    // Under Lock.
    std::deque<TQuestion> Questions;
    QHash<qint64, TLibraryFileKind> Answers; // not yet taken
    // True only while a probe runs with Lock released; BusySince has a meaning only then.
    bool Busy = false;
    std::chrono::steady_clock::time_point BusySince;
    bool Stop = false;
    std::thread Worker;
};

TLibraryFileChecks::TLibraryFileChecks(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    // The worker keeps the shared part alive: an owner that goes while a
    // check hangs leaves the worker behind (see the destructor).
    FShared->Worker = std::thread([this, shared = FShared] {
        TShared* s = shared.get();
        std::unique_lock lock(s->Lock);
        for (;;) {
            s->Wake.wait(lock, [s] { return s->Stop || !s->Questions.empty(); });
            if (s->Stop)
                return;
            const TShared::TQuestion q = s->Questions.front();
            s->Questions.pop_front();
            s->Busy = true;
            s->BusySince = std::chrono::steady_clock::now();
            lock.unlock();
            const TLibraryFileKind kind = CurrentProbe()(q.FN);
            lock.lock();
            s->Busy = false;
            // Tested under Lock before the owner is touched again, since it may have been
            // destroyed during the probe.
            if (s->Stop)
                return; // the owner has gone
            const bool first = s->Answers.isEmpty();
            s->Answers.insert(q.RowId, kind);
            s->Answered.notify_all();
            // One call takes every answer that is in by then.
            if (first)
                PostToThread(this, [this] { Arrived(); });
        }
    });
}

TLibraryFileChecks::~TLibraryFileChecks()
{
    bool checking = false;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Stop = true;
        // Read in the same locked section that sets Stop. A worker that is not busy sees Stop at
        // its next wait, so the join is short.
        checking = FShared->Busy;
    }
    FShared->Wake.notify_all();
    if (checking)
        FShared->Worker.detach();
    else
        FShared->Worker.join();
}

// An answer returned here is removed, so Known does not repeat it. A question that timed out stays
// queued.
std::optional<TLibraryFileKind> TLibraryFileChecks::Ask(qint64 ARowId, const QString& FN)
{
    std::unique_lock lock(FShared->Lock);
    const auto now = std::chrono::steady_clock::now();
    // A worker stuck on an earlier file answers nothing in time.
    const bool stuck = FShared->Busy && now - FShared->BusySince >= std::chrono::milliseconds(kWaitMs);
    FShared->Questions.push_back({ARowId, FN});
    FShared->Wake.notify_all();
    if (!stuck)
        FShared->Answered.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                   [&] { return FShared->Answers.contains(ARowId); });
    const auto it = FShared->Answers.constFind(ARowId);
    if (it == FShared->Answers.cend())
        return std::nullopt;
    const TLibraryFileKind kind = *it;
    FShared->Answers.erase(it);
    return kind;
}

// A probe already running still delivers its answer; the receiver must recognize the row id as
// outdated.
void TLibraryFileChecks::Forget()
{
    std::lock_guard lock(FShared->Lock);
    FShared->Questions.clear();
    FShared->Answers.clear();
}

void TLibraryFileChecks::Arrived()
{
    QHash<qint64, TLibraryFileKind> answers;
    {
        std::lock_guard lock(FShared->Lock);
        // Taken out first and emitted without the lock: a slot that calls Ask would otherwise lock
        // the same mutex twice.
        answers.swap(FShared->Answers);
    }
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        emit Known(it.key(), it.value());
}
