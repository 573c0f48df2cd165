#pragma once

// The block pre-listen ("Prelisten"): one ad block played as the player
// would play it, file after file on a playback controller of its own, on a
// decode mixer of its own that output role 2 (the preview device) plays.
// The list shows the block's items and marks the one playing; the window
// closes itself when the playback ends, or at "Stop".
//
// A preview: the controller counts no plays and marks nothing played.
//
// Main thread only.

#include "platform/audiolib/sv_audiolib.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QPushButton;
class QTimer;
class QTreeView;
class TPlayback;
class TPlaylist;
class TPrelistenBlockModel;

class TPrelistenBlockFrm : public QDialog {
    Q_OBJECT
public:
    explicit TPrelistenBlockFrm(QWidget* parent = nullptr);
    ~TPrelistenBlockFrm() override;

    // The files to play, in order.
    QStringList Tracks;

    // Makes the mixer, opens output role 2 on it, builds the playlist from
    // Tracks and starts playing. Raises EAudioException when the mixer
    // cannot be made; false (after the "Preview device" box) when role 2
    // did not open, and nothing plays.
    bool StartPlayback();

    TPlayback* Playback() const { return FPlayback.get(); }
    TPlaylist* Playlist() const { return FPlaylist.get(); }
    svaudio::THandle Mixer() const { return FMixer; }
    // The row drawn bold: the track that started last, while the
    // controller plays; -1 otherwise.
    int PlayingRow() const;
    // What the timer does every 300 ms: closes the window once the
    // controller no longer plays.
    void DoneTick();

    QTreeView* LV;
    QTimer* tmrDone;
    QPushButton* Stop;

private:
    void BeforePlay();
    void ListChanged();

    std::unique_ptr<TPlaylist> FPlaylist;
    std::unique_ptr<TPlayback> FPlayback;
    svaudio::THandle FMixer = 0;
    bool FOutputOpen = false;
    int FPlayingRow = -1;
    TPrelistenBlockModel* FModel;
};

// Plays AFiles in the block pre-listen, modally; returns when the window
// has closed. Raises EAudioException when the mixer cannot be made.
void ShowBlockPrelisten(const QStringList& AFiles, QWidget* AParent = nullptr);
