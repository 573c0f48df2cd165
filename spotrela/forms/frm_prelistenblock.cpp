/*
 * Plays a list of files one after another in a modal window, through a playlist and a playback
 * controller that feed a decode mixer. ShowBlockPrelisten fills Tracks, calls StartPlayback once
 * and enters the modal loop only when that succeeded. From then on the controller drives the
 * window: its callbacks move the marked row and refresh the list, while a timer polls for the end.
 * The model keeps just a row count and reads the texts from the playlist when the view asks, so
 * the count has to follow the playlist.
 */
#include "spotrela/forms/frm_prelistenblock.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/nv_dpi.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace svaudio;

// The list's rows over the playlist: the title, then the file name.
class TPrelistenBlockModel : public QAbstractTableModel {
public:
    explicit TPrelistenBlockModel(TPrelistenBlockFrm* AFrm) : QAbstractTableModel(AFrm), FFrm(AFrm) {}

    void SetCount(int ACount)
    {
        // A reset also drops the view's current row; BeforePlay selects one again when the next
        // item starts.
        beginResetModel();
        FCount = ACount;
        endResetModel();
    }
    void Repaint()
    {
        // With no rows the last index would be row -1, which is not valid, so an empty list emits
        // nothing.
        if (FCount > 0)
            emit dataChanged(index(0, 0), index(FCount - 1, 1));
    }

    // A valid parent has no rows, otherwise the tree view would find the whole list again beneath
    // each item.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FCount; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        TPlaylist* pl = FFrm->Playlist();
        // StartPlayback sets the count before the playlist exists, so the view may ask for rows
        // that have no item yet; they stay blank.
        if (!AIndex.isValid() || !pl || AIndex.row() >= pl->Count())
            return QVariant();
        if (ARole == Qt::DisplayRole) {
            const TPlaylistItem* item = pl->GetPlaylistItem(AIndex.row());
            return AIndex.column() == 0 ? item->TrackTitle : item->FN;
        }
        // PlayingRow gives -1 while nothing plays, which matches no row, so the bold face
        // disappears by itself.
        if (ARole == Qt::FontRole && AIndex.row() == FFrm->PlayingRow()) {
            QFont f = FFrm->LV->font();
            f.setBold(true);
            return f;
        }
        return QVariant();
    }

private:
    TPrelistenBlockFrm* FFrm;
    int FCount = 0;
};

TPrelistenBlockFrm::TPrelistenBlockFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TPrelistenBlockFrm"));
    setWindowTitle(QStringLiteral("Prelisten"));

    LV = new QTreeView(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setAccessibleName(QStringLiteral("Tracks of the block"));
    FModel = new TPrelistenBlockModel(this);
    LV->setModel(FModel);
    LV->setRootIsDecorated(false);
    LV->setHeaderHidden(true);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setSelectionMode(QAbstractItemView::SingleSelection);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selection stays visible when the list is not focused.
    QPalette p = LV->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    if (StyleServicesEnabled())
        p.setColor(QPalette::Base, QColorFromTColor(GetStyleColor(TStyleElement::ListView)));
    LV->setPalette(p);
    // The header has its two sections only once the model is set. The minimum size must be lowered
    // before the resize, which would otherwise be raised to the style's minimum; the file name
    // column then takes one pixel and the title the rest.
    LV->header()->setStretchLastSection(false);
    LV->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    LV->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    LV->header()->setMinimumSectionSize(1);
    LV->header()->resizeSection(1, 1);

    Stop = new QPushButton(QStringLiteral("Stop"), this);
    Stop->setObjectName(QStringLiteral("Stop"));
    tmrDone = new QTimer(this);
    tmrDone->setInterval(300);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Stop);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LV, 1);
    all->addLayout(buttons);
    resize(ScaleByDPI(420), ScaleByDPI(260));

    // Stop, Escape and DoneTick all end in reject, which only leaves the modal loop; the sound
    // ends in the destructor.
    connect(Stop, &QPushButton::clicked, this, &QDialog::reject);
    connect(tmrDone, &QTimer::timeout, this, &TPrelistenBlockFrm::DoneTick);
}

TPrelistenBlockFrm::~TPrelistenBlockFrm()
{
    tmrDone->stop();
    // The output first, so the sound stops at once; the mixer after the
    // engines that feed it.
    if (FOutputOpen)
        FreePrelistenOutput();
    // Cleared first, so that nothing the playlist does while it is destroyed calls back into this
    // window or its model.
    if (FPlaylist)
        FPlaylist->OnPlaylistChange = FPlaylist->OnPlaylistUpdated = nullptr;
    // Reset by hand because the members would otherwise be destroyed in reverse order of
    // declaration, the controller before the playlist that was given a pointer to it.
    FPlaylist.reset();
    FPlayback.reset();
    if (FMixer)
        StreamFree(FMixer);
}

bool TPrelistenBlockFrm::StartPlayback()
{
    FModel->SetCount(int(Tracks.size()));
    SetDevice(0);
    // Silence between the items rather than a stall, so the output keeps
    // its clock while the next item starts.
    FMixer = Mixer_StreamCreate(PrelistenSampleFreq(), 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    CheckBassError(QString());
    if (Audio) {
        Audio->InitOutput(2, FMixer);
        // Records that the output was asked for, not that it opened: the destructor frees it even
        // when the check below fails.
        FOutputOpen = true;
    }
    if (!CheckPrelistenOutput())
        return false;

    FPlayback = std::make_unique<TPlayback>(FMixer, nullptr, [] { return NowStationTime(); });
    FPlayback->SetPlayerSettings(PlayerIni);
    FPlayback->SetProfileSettings(Profile);
    FPlayback->SetFileTypes(Profile ? Profile->FileTypes : nullptr);
    FPlayback->SetInputManager(Audio);
    FPlayback->SetPlaycountUpdate(false);
    FPlayback->SetMarkAsPlayed(false);
    FPlaylist = std::make_unique<TPlaylist>();
    FPlaylist->SetPlayback(FPlayback.get());

    FPlayback->OnReportEvent = [](const QString&, int) {};
    // The handlers are in place before the first track is added and played, so the first item
    // already passes through BeforePlay.
    FPlayback->OnBeforePlay = [this](TPlayback*, bool) { BeforePlay(); };
    FPlaylist->OnPlaylistChange = [this] { ListChanged(); };
    FPlaylist->OnPlaylistUpdated = [this] { FModel->Repaint(); };
    FPlaylist->OnTrackInfoUpdated = [this](quint32) { FModel->Repaint(); };

    TPlaylistAddParams params;
    params.Init();
    for (const QString& f : Tracks)
        FPlaylist->AddTrack(f, params);
    FPlayback->SetCurrentPlaylist(FPlaylist.get());
    if (FPlaylist->Count() > 0) {
        FPlaylist->SetCurrentTrack(FPlaylist->GetPlaylistItem(0));
        // Heard at once, not after the silence the output holds ahead.
        if (Audio)
            Audio->StartHeardAtOnce(2, [this] { FPlayback->Play(0, false); });
        else
            FPlayback->Play(0, false);
    }
    // Started after Play, so that the first tick, 300 ms later, looks at a controller that has
    // been told to play. With no tracks nothing was started, and that tick closes the window.
    tmrDone->start();
    return true;
}

int TPrelistenBlockFrm::PlayingRow() const
{
    if (!FPlayback || FPlayback->PlaybackState() != TPlaybackState::psPlay)
        return -1;
    return FPlayingRow;
}

void TPrelistenBlockFrm::BeforePlay()
{
    // The playlist's current track is the one starting now; it moves on
    // once the start is done.
    const int row = FPlaylist->CurrentTrackIndex();
    FPlayingRow = row;
    // An index of -1, or one beyond the rows the model has, leaves the selection where it was.
    if (row >= 0 && row < FModel->rowCount()) {
        const QModelIndex index = FModel->index(row, 0);
        LV->setCurrentIndex(index);
        LV->scrollTo(index, QAbstractItemView::EnsureVisible);
    }
    FModel->Repaint();
}

void TPrelistenBlockFrm::ListChanged()
{
    FModel->SetCount(FPlaylist->Count());
}

void TPrelistenBlockFrm::DoneTick()
{
    // Every state other than psPlay counts as the end, a pause included.
    if (FPlayback && FPlayback->PlaybackState() != TPlaybackState::psPlay)
        reject();
}

void ShowBlockPrelisten(const QStringList& AFiles, QWidget* AParent)
{
    // One window on the preview device at a time.
    if (TPrelistenFrm* open = CurrentPrelisten())
        open->DoClose();
    // The window lives on the stack: when StartPlayback returns false or raises, it is destroyed
    // without having been shown, and its destructor releases whatever had been made by then.
    TPrelistenBlockFrm f(AParent);
    f.Tracks = AFiles;
    if (f.StartPlayback())
        f.exec();
}
