/*
 * Passes settings texts to one worker thread through a mutex-guarded queue. Queue adds a job and
 * wakes Run, which writes it with the lock released; Flush waits until nothing is queued or in
 * progress.
 */
#include "spotrela/core/ad_settingswriter.h"

#include "spotrela/core/ad_settings.h"

// FThread is the last member declared, so the lock, conditions and queue exist before Run uses
// them.
TSettingsWriter::TSettingsWriter(std::function<void()> AOnFailure)
    : FOnFailure(std::move(AOnFailure)), FThread([this] { Run(); })
{
}

TSettingsWriter::~TSettingsWriter()
{
    {
        std::lock_guard g(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TSettingsWriter::Queue(const QString& AFileName, const QByteArray& AText)
{
    {
        std::lock_guard g(FLock);
        // A later text of the same file makes a waiting one pointless.
        for (auto it = FJobs.begin(); it != FJobs.end();)
            it = it->FileName == AFileName ? FJobs.erase(it) : it + 1;
        // With A and B waiting, queueing A again leaves B, A.
        FJobs.push_back({AFileName, AText});
    }
    FWake.notify_all();
}

void TSettingsWriter::Flush()
{
    std::unique_lock g(FLock);
    FDone.wait(g, [this] { return FJobs.empty() && !FBusy; });
}

bool TSettingsWriter::Pending() const
{
    std::lock_guard g(FLock);
    return !FJobs.empty() || FBusy;
}

QHash<QString, QString> TSettingsWriter::TakeFailures()
{
    std::lock_guard g(FLock);
    return std::exchange(FFailures, {});
}

void TSettingsWriter::Run()
{
    std::unique_lock g(FLock);
    for (;;) {
        FWake.wait(g, [this] { return FStop || !FJobs.empty(); });
        if (FJobs.empty()) {
            // Stopping counts only once the queue is empty, so the destructor's join outlasts the
            // queued writes.
            if (FStop)
                return;
            continue;
        }
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        // The job has left FJobs, so only this flag keeps Flush waiting for it.
        FBusy = true;
        g.unlock();
        const QString error = TSpotrelaIni::WriteSaved(job.FileName, job.Text);
        g.lock();
        if (error.isEmpty())
            FFailures.remove(job.FileName);
        else
            FFailures.insert(job.FileName, error);
        if (!error.isEmpty() && FOnFailure) {
            // FBusy is still true here: a callback that called Flush would wait forever.
            g.unlock();
            FOnFailure();
            g.lock();
        }
        FBusy = false;
        FDone.notify_all();
    }
}
