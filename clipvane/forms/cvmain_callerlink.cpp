// Clipvane's main window and its caller: the command line, the messages of
// the caller link, Next and Prev, and the window's messages to itself.

#include "clipvane/forms/cvmain.h"

#include "Common/com_settings.h"
#include "Common/sv_editorlink.h"
#include "Common/sv_playerlink.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

const QString kProfileOption = QStringLiteral("--profile=");
const QString kHandleOption = QStringLiteral("--handle=");
constexpr int kMaxProfilePathChars = 500;

// A posted message of the window's own handle, as a Qt event of the window.
class TOwnMessageEvent : public QEvent {
public:
    explicit TOwnMessageEvent(UINT msg) : QEvent(kOwnMessageEventType), Msg(msg) {}
    UINT Msg;
};

} // namespace

HWND ParseCallerHandle(const QString& value, qint64* signedValue)
{
    bool ok = false;
    const qint32 n = value.toInt(&ok);
    const qint64 v = ok ? qint64(n) : 0;
    if (signedValue)
        *signedValue = v;
    const qint64 a = v < 0 ? -v : v;
    return a > qint64(MaxWindowHandle) ? 0 : HWND(a);
}

void TForm2::ReadCommandLine()
{
    for (int i = 2; i < FArgs.size(); ++i) {
        const QString& a = FArgs[i];
        if (a.startsWith(kProfileOption)) {
            CurrentProfileFile = a.mid(kProfileOption.size()).left(kMaxProfilePathChars);
        } else if (a.startsWith(kHandleOption)) {
            qint64 n = 0;
            const HWND wnd = ParseCallerHandle(a.mid(kHandleOption.size()), &n);
            // The caller's windows are not ours to measure: a positive handle
            // centres this window on the caller's (the primary) monitor.
            if (n > 0)
                CenterFormOnMonitor(this, QGuiApplication::primaryScreen());
            Wnd = wnd;
        }
    }
    if (Wnd != 0)
        FPreviewState = std::make_unique<TPreviewStateSender>(Wnd, kCallerSendTimeoutMs);
}

bool TForm2::FromCaller() const
{
    if (Wnd == 0)
        return false;
    const qint64 sender = MessageSenderProcessId();
    return sender != 0 && sender == WindowProcessId(Wnd);
}

LRESULT TForm2::WindowProc(UINT msg, WPARAM, LPARAM lParam)
{
    if (!FromCaller())
        return 0;
    switch (msg) {
    case WM_COPYDATA:
        WMCopyData(lParam);
        return 0;
    case WM_NOMORETRACKS:
        FNextPrevTimer->stop();
        SetNextPrevEnabled(true);
        UpdateEditsHeld();
        KeepWaveform();
        return 0;
    default:
        return 0;
    }
}

void TForm2::WMCopyData(LPARAM lParam)
{
    if (CopyDataKind(lParam) != kTrackPacketKind)
        return;
    const QByteArray packet = CopyDataBytes(lParam);
    if (packet.size() != kTrackPacketBytes)
        return;
    FNextPrevTimer->stop();
    // The window keeps its file until it shows the next one: a save before
    // the load writes the shown values into the file they came from.
    FPendingFile = TrackPacketPath(packet);
    // Loaded after the caller's send has returned.
    PostOwnMessage(WM_RELOADTRACK);
}

void TForm2::PostOwnMessage(UINT msg)
{
    QCoreApplication::postEvent(this, new TOwnMessageEvent(msg));
}

bool TForm2::event(QEvent* event)
{
    if (event->type() == kOwnMessageEventType) {
        switch (static_cast<TOwnMessageEvent*>(event)->Msg) {
        case WM_RELOADTRACK: LoadHandedOverTrack(); break;
        case WM_REPAINTWAVE: WMRepaintWave(); break;
        case WM_BUILDCUSTOMFIELDS: WMBuildCustomFields(); break;
        default: break;
        }
        return true;
    }
    return QWidget::event(event);
}

void TForm2::LoadHandedOverTrack()
{
    if (!FPendingFile)
        return;
    // A dialog, message box or dropped-down list of the shown track is open,
    // or its save runs: its answer is for that track, so the next one waits
    // until it is closed.
    if (FSaving || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        FHandOverRetry->start();
        return;
    }
    // Next saves before it asks, and the edits are held while it waits: a
    // change here was made after the wait gave up (or the caller handed the
    // track over unasked). It belongs to the shown file, never to the next.
    if (TagsChanged || ParamsChanged) {
        const int answer = MyMessageBox(
            QStringLiteral("The next track has arrived: %1\n\nSave the changes of %2 before it is loaded?\n\n"
                           "Yes saves them, No drops them, Cancel keeps editing this track.")
                .arg(QFileInfo(*FPendingFile).fileName(), QFileInfo(FShownFile).fileName()),
            QStringLiteral("Next track"), MB_YESNOCANCEL | MB_ICONQUESTION);
        if (!FPendingFile)
            return;
        if (answer == IDCANCEL || (answer == IDYES && !SaveTrack())) {
            FPendingFile.reset();
            SetNextPrevEnabled(true);
            UpdateEditsHeld();
            return;
        }
    }
    LoadTrack(*std::exchange(FPendingFile, std::nullopt));
}

void TForm2::UpdateEditsHeld()
{
    // What is typed into a track that is about to be replaced would be lost
    // with it; a file without audio has nothing to keep it in.
    const bool pending = NextPrevPending();
    const bool held = pending || !FNoAudio.isEmpty();
    const auto* waiting = findChild<QLabel*>(QStringLiteral("lbWaitingForTrack"));
    lbStatus->setText(pending && waiting ? waiting->text() : FNoAudio);
    if (held == FEditsHeld)
        return;
    FEditsHeld = held;
    for (QWidget* w : std::as_const(FTrackEditors))
        w->setEnabled(!held);
    // The waveform keeps the focus, so that no key lands on a button, but
    // its labels do not move.
    AP->AllowLabelDrag = !held;
}

void TForm2::SetNextPrevEnabled(bool enabled)
{
    Button20->setEnabled(enabled);
    Button21->setEnabled(enabled);
}

bool TForm2::NextPrevPending() const
{
    return FNextPrevTimer->isActive() || FPendingFile.has_value();
}

void TForm2::WaveformDone()
{
    if (!NextPrevPending())
        SetNextPrevEnabled(true);
}

void TForm2::NextPrev(int direction)
{
    // A request is on its way: the keys wait for it as the buttons do.
    if (!Button20->isEnabled())
        return;
    StopPreview();
    SetNextPrevEnabled(false);
    const bool saved = (TagsChanged || ParamsChanged) ? SaveTrack() : true;
    if (saved && Wnd != 0 &&
        PostMessage(Wnd, WM_NEXTPREVREQUEST, WPARAM(qintptr(direction)), LPARAM(Handle()))) {
        // A caller that never answers does not keep the buttons away.
        FNextPrevTimer->start();
        UpdateEditsHeld();
        return;
    }
    // Nothing was requested (a failed save, no caller, or a caller that is
    // gone): this track stays, with its waveform.
    SetNextPrevEnabled(true);
    KeepWaveform();
}

bool TForm2::SendPreviewState(int state)
{
    if (Wnd == 0 || !FPreviewState)
        return false;
    FPreviewState->Send(state);
    return true;
}

bool TForm2::FlushPreviewState(int waitMs)
{
    return !FPreviewState || FPreviewState->Flush(waitMs);
}
