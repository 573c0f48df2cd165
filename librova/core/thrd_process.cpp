/*
 * Walks one chunk of a job's files on a worker thread and gives derived jobs the means to read,
 * write and report. Execute hands the files of FL to ProcessFile in turn; a job's step normally
 * calls ReadEntry, measures, then calls WriteEntry. Failures go through ReportResult to the error
 * sink, while the shared counter FProcessed records the files done.
 */
#include "librova/core/thrd_process.h"

#include "Common/database/sv_trackinfo.h"
#include "platform/audiolib/sv_audiolib.h"

#include <exception>
#include <thread>

namespace {

constexpr int MinFilesForAllCores = 50;

} // namespace

int LogicalProcessorCount()
{
    // The standard allows 0 here when the number cannot be determined.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

int ProcessWorkerCount(int N)
{
    return N >= MinFilesForAllCores ? LogicalProcessorCount() : 1;
}

std::vector<std::pair<int, int>> ChunkBounds(int N, int T)
{
    std::vector<std::pair<int, int>> chunks;
    if (T < 1)
        T = 1;
    int first = 0;
    for (int j = 1; j <= T; ++j) {
        // 5 files over 4 workers: 5 / 4 = 1, so chunks hold 2 files: 0-1 and 2-3. The third is cut
        // to 4-4, and the fourth becomes the empty range 5-4.
        int last = first + N / T;
        if (j == T || last >= N)
            last = N - 1;
        chunks.emplace_back(first, last);
        first = last + 1;
    }
    return chunks;
}

TScanThreadBase::TScanThreadBase()
    : TNvThread(true)
{
}

TScanThreadBase::~TScanThreadBase()
{
    Terminate();
    if (Started() && !Finished())
        WaitFor();
}

void TScanThreadBase::ReportResult(bool Ok, const QString& FN, const QString& Err)
{
    if (!Ok && FOnError)
        FOnError(this, FN, Err);
}

bool TScanThreadBase::ReadEntry(const QString& FN, TPlaylistEntry& T)
{
    const bool ok = (ReadTrackInfo(FN, T, toAddInfoOnly, nullptr) & trAdd) != 0;
    ReportResult(ok, FN, QStringLiteral("read error"));
    return ok;
}

void TScanThreadBase::WriteEntry(const QString& FN, const std::function<void(TPlaylistEntry&)>& set)
{
    // Returning no options cancels the write. WriteTried then stays false, which is how the code
    // below tells a failed read from a failed write.
    const TTrackInfoUpdate u = UpdateTrackInfo(FN, toAddInfoOnly, [&](TPlaylistEntry& T, TTagEditResult read) {
        if (!(read & trAdd))
            return std::optional<TTagEditOptions>();
        set(T);
        return std::optional<TTagEditOptions>(toAddInfoOnly);
    });
    if (!u.WriteTried) {
        ReportResult(false, FN, QStringLiteral("read error"));
        return;
    }
    if (u.Written & trAdd)
        return;
    // What failed and on which file: a full disk, a read-only sidecar.
    const QString why = LastTrackInfoWriteError();
    ReportResult(false, FN, why.isEmpty() ? QStringLiteral("write error") : QStringLiteral("write error: ") + why);
}

void TScanThreadBase::Execute()
{
    svaudio::SetDevice(0);
    for (int i = 0; i < FL.size(); ++i) {
        if (Terminated())
            break;
        // A step that throws is that file's error; the rest of the chunk
        // still runs and the file is counted, so the job can complete.
        try {
            ProcessFile(i);
        } catch (const std::exception& e) {
            ReportResult(false, FL[i], QString::fromUtf8(e.what()));
        } catch (...) {
            ReportResult(false, FL[i], QStringLiteral("unknown error"));
        }
        // A file whose step was interrupted is not counted as done.
        if (Terminated())
            break;
        FProcessed->fetch_add(1);
    }
}
