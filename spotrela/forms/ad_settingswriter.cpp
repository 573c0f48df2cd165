/*
 * One worker thread takes jobs from a locked queue and writes them one at a time. Queue wakes it
 * through FWake; it reports a finished write through FDone, on which Flush waits.
 */
#include "spotrela/forms/ad_settingswriter.h"

#include "spotrela/core/ad_settings.h"

// FThread is declared last, so the lock and queue exist before Run starts.
TSettingsWriter::TSettingsWriter() : FThread([this] { Run(); }) {}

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
        // With A and B waiting, a new A leaves B, A.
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

void TSettingsWriter::Run()
{
    std::unique_lock g(FLock);
    for (;;) {
        FWake.wait(g, [this] { return FStop || !FJobs.empty(); });
        if (FJobs.empty()) {
            // Stopping is considered once the queue is empty, so waiting jobs still get written.
            if (FStop)
                return;
            continue;
        }
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        // Set before unlocking, or Flush could return during the write.
        FBusy = true;
        g.unlock();
        TSpotrelaIni::WriteSaved(job.FileName, job.Text);
        g.lock();
        FBusy = false;
        FDone.notify_all();
    }
}
