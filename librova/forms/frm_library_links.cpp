// The main window's links to the other programs: the hand-over of tracks to
// the player, the cue editor started for a row with its next/previous
// requests and its end, and the scheduled library update.

#include "librova/forms/frm_library.h"

#include "Common/com_baseini.h"
#include "Common/com_settings.h"
#include "Common/forms/com_icons.h"
#include "Common/sv_editorlink.h"
#include "Common/sv_playerlink.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "librova/core/lv_clipvane.h"
#include "librova/core/lv_settings.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_gridexport.h"
#include "platform/fs/sv_process.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSet>

#include <utility>

namespace {

// How long an editor may take to accept the next track.
constexpr UINT kEditorSendTimeoutMs = 1000;

const QString kSendCaption = QStringLiteral("Send to player");

} // namespace

void TLibraryFrm::CreateLinkMenus()
{
    ToPlayer1 = MakeAction(QStringLiteral("ToPlayer1"), QStringLiteral("Send to player..."),
                           &TLibraryFrm::ToPlayer1Click, QStringLiteral("export2"));
    ToPlayer1->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    Library1->insertActions(Saveasplaylist1, {ToPlayer1});

    // Row menu, after "Prelisten"; Alt+1 works in the whole window.
    Exporttoplayer1 = MakeAction(QStringLiteral("Exporttoplayer1"), QStringLiteral("Export to player"),
                                 &TLibraryFrm::ToPlayer1Click, QStringLiteral("export2"));
    Clipvane1 = MakeAction(QStringLiteral("Clipvane1"), QStringLiteral("Clipvane..."), &TLibraryFrm::Clipvane1Click,
                           QStringLiteral("edit"));
    Clipvane1->setShortcut(QKeySequence(QStringLiteral("Alt+1")));
    Clipvane1->setShortcutContext(Qt::WindowShortcut);
    addAction(Clipvane1);
    const QList<QAction*> rowItems = pmList->actions();
    const qsizetype afterPrelisten = rowItems.indexOf(Prelisten1) + 1;
    QAction* before = afterPrelisten < rowItems.size() ? rowItems[afterPrelisten] : nullptr;
    pmList->insertActions(before, {Exporttoplayer1, Clipvane1});

    Scheduleautomaticupdate1 =
        MakeAction(QStringLiteral("Scheduleautomaticupdate1"), QStringLiteral("Schedule automatic update..."),
                   &TLibraryFrm::Scheduleautomaticupdate1Click);
    const QList<QAction*> toolItems = Tools1->actions();
    const qsizetype afterCheck = toolItems.indexOf(Checkmusictracks1) + 1;
    Tools1->insertAction(afterCheck < toolItems.size() ? toolItems[afterCheck] : nullptr, Scheduleautomaticupdate1);
}

HWND TLibraryFrm::WindowHandle() const
{
    return FMsgWindow ? FMsgWindow->Handle() : 0;
}

LRESULT TLibraryFrm::WindowProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    switch (AMsg) {
    case WM_PREVIEW_STATE: WMPreviewState(AWParam, ALParam); break;
    case WM_NEXTPREVREQUEST: WMNavigateTrack(qintptr(AWParam), HWND(ALParam)); break;
    case WM_EDITORCLOSED: WMEditorClosed(qint64(AWParam)); break;
    default: break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The player

void TLibraryFrm::ToPlayer1Click()
{
    if (!CheckSelection())
        return;
    int insPos = BaseIni->SPPos;
    if (!FDialogs.ToPlayer(this, insPos))
        return;
    BaseIni->SPPos = insPos;
    QStringList files;
    for (const TLibraryTrack& track : FLV->SelectedTracks())
        files << track.FN;
    const QString handover = GetTempPlaylistFile();
    const HWND player = HWND(PlayerWnd);
    // The hand-over file is written in the job, just before its message: an
    // earlier hand-over still waiting for the player keeps its playlist until
    // the player has answered or the wait has ended.
    FPlayerLink->Run([files, handover, player, insPos] {
        // MyMessageBox queues the boxes to the main thread.
        QString error;
        QStringList leftOut;
        if (!SaveM3UPlaylist(files, handover, error, &leftOut)) {
            ShowErrorMessage(QStringLiteral("Unable to save temp playlist: ") + error);
            return;
        }
        if (!leftOut.isEmpty())
            MyMessageBox(LeftOutOfPlaylistMessage(leftOut), kSendCaption, MB_ICONWARNING);
        // An empty hand-over would still act on the player's playlist (it
        // may replace it).
        if (leftOut.size() == files.size())
            return;
        switch (SendToReadyPlayer(player, WM_PLAYER_HANDOVER, 1, LPARAM(insPos))) {
        case TPlayerSendResult::Sent: break;
        case TPlayerSendResult::NotReady:
            MyMessageBox(QStringLiteral("The player is not running or not ready, so the tracks were not sent. "
                                        "Please start Librova from within Sonvero."),
                         kSendCaption, MB_ICONWARNING);
            break;
        case TPlayerSendResult::NoAnswer:
            MyMessageBox(QStringLiteral("The player has not confirmed the tracks within 5 seconds. They may still "
                                        "arrive in its playlist: please look there before sending them again."),
                         kSendCaption, MB_ICONWARNING);
            break;
        }
    });
}

void TLibraryFrm::WMPreviewState(WPARAM AWParam, LPARAM ALParam)
{
    FEditorPreviewStarted = AWParam == 0;
    FPlayerLink->Forward(HWND(PlayerWnd), WM_PREVIEW_STATE, AWParam, ALParam);
}

void TLibraryFrm::Scheduleautomaticupdate1Click()
{
    if (!CheckLibraryOpen())
        return;
    FDialogs.ScheduleUpdate(this, FCurLibrary.Name, *FPlayerLink);
}

// ---------------------------------------------------------------------------
// The cue editor

void TLibraryFrm::Clipvane1Click()
{
    const int row = FLV->FocusedRow();
    if (FLV->Model()->Node(row))
        OpenInClipvane(row);
}

void TLibraryFrm::OpenInClipvane(int ARow)
{
    if (const TLibraryNode* node = FLV->Model()->Node(ARow))
        StartEditor(node->FN, node->RowId);
}

void TLibraryFrm::StartEditor(const QString& AFileName, qint64 ARowId)
{
    if (!StartClipvane(AFileName, ProfileFilePath(ProfileName), ARowId, WindowHandle()))
        MyMessageBox(QStringLiteral("Error starting Clipvane."), QStringLiteral("Error"), MB_ICONERROR);
}

void TLibraryFrm::WMNavigateTrack(qintptr ADirection, HWND AEditor)
{
    bool sent = false;
    QString tooLong;
    const QList<int> selected = FLV->SelectedRows();
    if (ADirection != 0 && !selected.isEmpty()) {
        const int current = selected.first();
        // The editor may have saved the track it had.
        AddChangedFile(FLV->Model()->Node(current)->FN);
        const int target = ADirection == -1 ? current - 1 : ADirection == 1 ? current + 1 : current;
        if (const TLibraryNode* node = FLV->Model()->Node(target)) {
            FLV->Model()->EnsureEntry(target);
            QByteArray packet;
            if (!BuildTrackPacket(node->FN, packet)) {
                tooLong = node->FN;
            } else {
                AddChangedFile(node->FN);
                LRESULT ignored = 0;
                // Whatever the editor answers: it has the track or is gone.
                SendCopyData(AEditor, WindowHandle(), kTrackPacketKind, packet, kEditorSendTimeoutMs, &ignored);
                sent = true;
                FLV->SelectRow(target);
                FLV->View()->viewport()->update();
            }
        }
    }
    if (!sent)
        PostMessage(AEditor, WM_NOMORETRACKS, 0, 0);
    // After the editor has its buttons back, so it does not wait for the box.
    if (!tooLong.isEmpty())
        MyMessageBox(QStringLiteral("The path of this track is too long to hand to Clipvane (at most %1 "
                                    "characters):\n")
                             .arg(kTrackPacketUnits) +
                         tooLong,
                     QStringLiteral("Error"), MB_ICONERROR);
}

void TLibraryFrm::WMEditorClosed(qint64 ARowId)
{
    // An editor killed while its preview played never said "stopped": the
    // player would stay muted for good.
    if (std::exchange(FEditorPreviewStarted, false))
        FPlayerLink->Forward(HWND(PlayerWnd), WM_PREVIEW_STATE, 1, 0);
    QSet<QString> changed;
    for (const QString& fn : TakeChangedFiles())
        changed.insert(FileNameKey(fn));
    TLibraryModel* model = FLV->Model();
    for (int i = 0; i < model->Count(); ++i) {
        const TLibraryNode* node = model->Node(i);
        if (node->RowId == ARowId || changed.contains(FileNameKey(node->FN)))
            FLV->ClearNodeEntry(i);
    }
    FLV->View()->viewport()->update();
}
