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
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_gridexport.h"
#include "platform/fs/sv_process.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSet>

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
    QString error;
    // Written whole (a new file renamed over the old one) before the player
    // is told to read it.
    if (!SaveAsPlaylist(FLV, FCurLibrary.Id, GetTempPlaylistFile(), true, error)) {
        ShowErrorMessage(QStringLiteral("Unable to save temp playlist: ") + error);
    } else {
        const HWND player = HWND(PlayerWnd);
        QPointer<TLibraryFrm> self(this);
        FPlayerLink->Run([self, player, insPos] {
            const TPlayerSendResult r = SendToReadyPlayer(player, WM_PLAYER_HANDOVER, 1, LPARAM(insPos));
            if (r == TPlayerSendResult::Sent)
                return;
            QMetaObject::invokeMethod(
                qApp,
                [r] {
                    MyMessageBox(r == TPlayerSendResult::NotReady
                                     ? QStringLiteral("The player is not running or not ready, so the tracks were "
                                                      "not sent. Please start Librova from within Sonvero.")
                                     : QStringLiteral("The player did not answer within 5 seconds. The tracks may "
                                                      "not have been added to its playlist."),
                                 kSendCaption, MB_ICONWARNING);
                },
                Qt::QueuedConnection);
        });
    }
    BaseIni->SPPos = insPos;
}

void TLibraryFrm::WMPreviewState(WPARAM AWParam, LPARAM ALParam)
{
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
