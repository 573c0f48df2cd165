#include "librova/core/lv_clipvane.h"

#include "Common/com_settings.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_process.h"
#include "platform/winmsg/sv_winmsg.h"

#include <memory>
#include <vector>

namespace {

QStringList gChangedFiles;

// How often a waiter looks whether Librova is ending while its editor runs.
constexpr int kWaiterLookMs = 100;

// Waits for one started editor and posts its end; ended early, it leaves
// the editor running and posts nothing.
class TEditorWaiter : public TNvThread {
public:
    TEditorWaiter(TProcessHandle AProcess, qint64 ARowId, HWND AWnd)
        : FProcess(std::move(AProcess)), FRowId(ARowId), FWnd(AWnd)
    {
    }
    // The body uses the members below: it ends before they go.
    ~TEditorWaiter() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            if (!FProcess->Wait(kWaiterLookMs))
                continue;
            if (FRowId != 0)
                PostMessage(FWnd, WM_EDITORCLOSED, WPARAM(FRowId), 0);
            return;
        }
    }

private:
    const TProcessHandle FProcess;
    const qint64 FRowId;
    const HWND FWnd;
};

// The waiters of the editors started (main thread only); the program's end
// does not wait for an editor, so they are not self-freeing threads.
std::vector<std::unique_ptr<TEditorWaiter>> gWaiters;

} // namespace

QString ClipvaneProgram()
{
    return AppDir + QStringLiteral("clipvane");
}

bool StartClipvane(const QString& FN, const QString& AProfileFile, qint64 ARowId, HWND AWnd)
{
    // A negative handle: the editor keeps its own saved position.
    const QStringList args{FN, QStringLiteral("--profile=") + AProfileFile,
                           QStringLiteral("--handle=") + QString::number(-qint64(AWnd))};
    TProcessHandle process;
    if (!StartProcess(ClipvaneProgram(), args, &process).isEmpty() || !process)
        return false;
    // The waiters of editors that have ended go first.
    std::erase_if(gWaiters, [](const std::unique_ptr<TEditorWaiter>& w) { return w->Finished(); });
    auto waiter = std::make_unique<TEditorWaiter>(process, ARowId, AWnd);
    waiter->Start();
    gWaiters.push_back(std::move(waiter));
    return true;
}

void StopEditorWaiters()
{
    // All told first, so that they end together, each within its look's time.
    for (const std::unique_ptr<TEditorWaiter>& w : gWaiters)
        w->Terminate();
    gWaiters.clear();
}

void AddChangedFile(const QString& FN)
{
    gChangedFiles.append(FN);
}

QStringList TakeChangedFiles()
{
    QStringList out;
    out.swap(gChangedFiles);
    return out;
}
