#pragma once

// The pre-listen window: a small stay-on-top tool window ("Monitor") that
// plays one file on the pre-listen output (output role 2) on a decode mixer
// of its own, so an operator hears a track without touching the on-air
// output. Title, position, a seek bar and a volume bar; with a track
// enumerator it steps through the caller's list, by hand or after a number
// of seconds. While it plays it can mute the caller's playlist and monitor
// through callbacks, and restores them when it closes.
//
// One window at a time: opening another closes the first (its close
// restores the mutes first). The window frees itself when closed.
//
// Main thread only.

#include "Common/sv_basetypes.h"
#include "Utils/controls/nv_formex.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class TAudio;
class TBackgroundScan;
class TMsgWindow;
class TPlayback;
class TPlaybackEngine;
class TTBar;
struct TTrackScanData;

// The process-wide playback controller that pre-listening needs (its stream
// manager makes the window's engines). Not owned; nullptr: none.
void SetPrelistenPlayback(TPlayback* APlayback);
TPlayback* PrelistenPlayback();

// Makes a program's process-wide pre-listen controller on AAudio's music
// mixer with the program's player settings and profile, and registers it
// with SetPrelistenPlayback. A preview never counts as a play. The caller
// keeps it (and AAudio) until pre-listening is over.
std::unique_ptr<TPlayback> CreatePrelistenPlayback(TAudio* AAudio);

// The four mute callbacks: the getters answer whether that output is muted,
// the togglers flip it. An unset pair hides that box.
struct TPrelistenCallbacks {
    std::function<bool()> GetMutePlaylist;
    std::function<bool()> GetMuteMonitor;
    std::function<void()> ToggleMutePlaylist;
    std::function<void()> ToggleMuteMonitor;
};
void SetPrelistenCallbacks(std::function<bool()> AGetMutePlaylist, std::function<bool()> AGetMuteMonitor,
                           std::function<void()> AToggleMutePlaylist, std::function<void()> AToggleMuteMonitor);

class TPrelistenFrm;
// Closes the open window, if any, and opens a new one that plays AFN on
// output role 2; AEnum (not owned, may be null) gives previous and next.
// Raises "Playback is not configured." without the process-wide controller.
TPrelistenFrm* ShowPrelisten(const QString& AFN, IPrelistenTrackEnum* AEnum);
// The open window, nullptr when none.
TPrelistenFrm* CurrentPrelisten();

// Output role 2 for the windows that pre-listen (this one and the programs'
// own, such as a block pre-listen): the sample rate its mixer is made at
// (output device 2 of the system settings, 44100 without one); the check
// after opening it, which shows the "Preview device" box and answers false
// when the role did not open; and its close, which leaves a device that
// another role plays on open.
quint32 PrelistenSampleFreq();
bool CheckPrelistenOutput();
void FreePrelistenOutput();

// Message the window posts to the application's main window: open the
// settings (the answer to the s29 box).
constexpr quint32 WM_OPEN_SETTINGS = 0x80CD;

class TPrelistenFrm : public TFormEx {
    Q_OBJECT
public:
    explicit TPrelistenFrm(QWidget* parent = nullptr);
    ~TPrelistenFrm() override;

    // ---- Steps (public for the tests) ----
    bool Init();
    // Plays FFN; false when it cannot.
    bool Play();
    // The previous (-1) or next (1) track of the enumerator.
    void Step(int ATag);
    // A click at x on the seek bar.
    void SeekAt(int AX);
    // Closes and frees the window (Stop, Escape, the timers, errors).
    void DoClose();
    // The window closes itself 100 ms from now.
    void CloseLater();
    void SetIndex(int AIndex);

    QString FileName() const { return FFN; }
    int Index() const { return FIdx; }
    // The list the window steps through, nullptr when none.
    IPrelistenTrackEnum* TrackEnum() const { return FEnum; }
    bool Closed() const { return FClosed; }
    TPlaybackEngine* Player() const { return FPlayer.get(); }
    svaudio::THandle PlaybackMixer() const { return FPlaybackMixer; }
    // How long a start waits for the silence scan of its file (ms); tests
    // set 0 to see the late scan.
    static inline int ScanWaitMs = 100;

    // Controls by their names.
    QLabel* lbTrackTitle;
    QLabel* Label3;
    QProgressBar* pb;
    TTBar* tbVolume;
    QLabel* Label1;
    QCheckBox* chMutePlaylist;
    QCheckBox* chMuteMonitor;
    QPushButton* Button6;
    QPushButton* Button5;
    QCheckBox* CheckBox1;
    QSpinBox* nbNext;
    QLabel* Label4;
    QPushButton* Button1;
    QTimer* tmrPlayback;
    QTimer* tmrNextTrack;
    QTimer* tmrClose;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend TPrelistenFrm* ShowPrelisten(const QString& AFN, IPrelistenTrackEnum* AEnum);
    void VolumeChanged(int AValue);
    void ArmNextTrack();
    void PlaybackTick();
    void MuteClicked(QCheckBox* ABox);
    qintptr NetStreamMessage(quint32 AMsg, quintptr AWParam, qintptr ALParam);
    void ScanArrived(const TTrackScanData& AData);
    // The close's work: mutes restored, engine, mixer and output freed.
    void Cleanup();

    svaudio::THandle FPlaybackMixer = 0;
    std::unique_ptr<TPlaybackEngine> FPlayer;
    int FIdx = -1;
    bool FInitDone = false;
    bool FClosed = false;
    bool FShown = false;
    QString FFN;
    quint32 FMixerErrCode = 0;
    IPrelistenTrackEnum* FEnum = nullptr;
    std::unique_ptr<TMsgWindow> FMsgWnd;
    std::unique_ptr<TBackgroundScan> FScan;
};
