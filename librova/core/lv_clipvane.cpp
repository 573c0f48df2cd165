#include "librova/core/lv_clipvane.h"

#include "Common/com_settings.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"
#include "platform/winmsg/sv_winmsg.h"

namespace {

QStringList gChangedFiles;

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
    TNvThread* waiter = TNvThread::CreateAnonymousThread([process, ARowId, AWnd] {
        process->Wait(-1);
        if (ARowId != 0)
            PostMessage(AWnd, WM_EDITORCLOSED, WPARAM(ARowId), 0);
    });
    waiter->Start();
    return true;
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
