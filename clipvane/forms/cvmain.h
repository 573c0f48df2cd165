#pragma once

// Clipvane's main window: one audio file at a time, its waveform with a time
// ruler, zoom and the preview volume, and the link to the program that
// started it (the caller), which hands over the next or previous track of
// its list on request.
//
// Command line: the file, then in any order "--profile=" + the profile file
// (at most 500 characters) and "--handle=" + the caller's window handle as a
// signed decimal (a positive one also centres the window on the caller's
// monitor; the caller is |N|). The last of each option wins.
//
// The caller link (all in the application range):
//   0x80D4 posted to the caller: wParam +1 (Next) or -1 (Prev), lParam our
//          window handle;
//   WM_COPYDATA from the caller, dwData 1, exactly 2050 bytes: the file to
//          load, 1025 UTF-16LE units up to the first 0 unit (a path of all
//          1025 units has none);
//   0x80E4 posted by the caller: no track follows, Next and Prev work again
//          (as they do when no track came 10 s after the request);
//   0x80E7 sent to the caller: wParam 0 preview started, 1 preview stopped,
//          in order from a worker (TPreviewStateSender), so the window never
//          waits for the caller and the last state always reaches it.
// Only messages whose sending process owns the caller's window are taken;
// the others are ignored. A handed-over file becomes the window's file when
// its load fills the controls, so a save never mixes two tracks; the load
// waits while a modal dialog (or message box) is open, whose answer belongs
// to the track it was opened for, and it stops the preview first. While a
// Next or Prev request waits for its answer, the track's controls take no
// edits (the status line says why).
//
// Main thread only.

#include "Common/sv_editorlink.h"
#include "Utils/controls/nv_menuwindow.h"
#include "clipvane/core/cv_points.h"
#include "clipvane/core/cv_previewstate.h"
#include "clipvane/core/cv_tracksave.h"
#include "clipvane/core/trackreadthrd.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QEvent>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <bitset>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QWheelEvent;
class ITrackInfoStore;
class TAudio;
class TAudioPaint;
class TNvMemo;
class TNvPosSave;
class TNvConfirmCheckBox;
class TNvTrack;
class TPlayback;
class TPreviewHost;
class TPreviewTests;
class TTrackAnalysis;
struct TDetectedPoints;
class TPointEdit;
class TTBar;
class TTagsList;

// Program-wide state of the window's unit (one main window per process).
extern bool TagsChanged;
extern bool ParamsChanged;
extern bool TagsLoaded;
extern int PreviewVolume;  // 0..99 percent
// The track's level in dB, as the level slider shows it; read by the
// preview's DSP on the audio thread, so it is written whole
// (SetPreviewLevelDb).
extern double PreviewLevelDb;
void SetPreviewLevelDb(double value);
extern double PixelsPerSecond;
extern int MinRightPanelWidth;
// The point detection is handing its results to the point edits: their
// change handler then moves no label and marks no change.
extern bool DetectionUpdate;

// The messages the window posts to itself (below) arrive as Qt events of
// this type.
constexpr QEvent::Type kOwnMessageEventType = QEvent::Type(QEvent::User + 0x80);
constexpr UINT WM_BUILDCUSTOMFIELDS = 0x8000;
constexpr UINT WM_REPAINTWAVE = 0x8001;
constexpr UINT WM_RELOADTRACK = 0x8002;
// The longest the preview state's worker waits for the caller's answer.
constexpr UINT kCallerSendTimeoutMs = 1000;
// Next and Prev work again when no track arrives this long after a request.
constexpr int kNextPrevAnswerMs = 10000;

// The caller's window from a "--handle=" value: |N|, 0 when it is no number.
HWND ParseCallerHandle(const QString& value, qint64* signedValue = nullptr);

class TForm2 : public QWidget, public TNvMenuWindow {
    Q_OBJECT
public:
    // The window's creation (audio set-up, style); args is the command line
    // with the program first.
    explicit TForm2(const QStringList& args, QWidget* parent = nullptr);
    ~TForm2() override;

    HWND Handle() const;
    HWND CallerWnd() const { return Wnd; }
    const QString& FileName() const { return FFN; }
    qint64 FileLenMs() const { return FFileLenMs; }
    quint64 WaveformGeneration() const;
    // Counts the loads of the window: a result measured on a track carries
    // the generation it was started on and is dropped when it differs.
    quint64 LoadGeneration() const { return FLoadGeneration; }

    // ---- Cue points (index: TCuePoint) ----
    const TCuePointModel& Points() const { return FPoints; }
    bool PointChecked(int index) const { return FPoints.Row(index).Checked; }
    // The edit value in seconds (for points counted from the end: before it).
    double PointValue(int index) const { return FPoints.Row(index).Value; }
    // The label position: absolute ms, -1 when the point is not set.
    qint64 PointMs(int index) const { return FPoints.LabelPos(index); }
    // Sets the point at an absolute position as its Set button does at the
    // cursor: edit, check box, label, ParamsChanged.
    void SetPointMs(int index, qint64 absoluteMs);
    // The detection's hand-over: writes the edit with DetectionUpdate set,
    // so no label moves and nothing counts as changed.
    void SetDetectedPointValue(int index, double seconds);
    // The Set button of a row (F2..F11, Alt+F8).
    void SetPointFromCursor(int index);
    void UpdateEditHints();
    void UpdateMixOverlapHint();
    void UpdateHookLengthHint();
    // The time label; without a position it shows the length.
    void UpdateTimeLabel(const QString& posText = QString(), const QString& restText = QString());
    void ShowSeasonDates();
    // The measurements' answers on the main thread (the caller has checked
    // that the result belongs to the current load).
    void BPMReady(double res, int error);
    void LoudnessReady(double res, int error);
    // "Normalize": asks the target unless told not to, then measures.
    void NormalizeClick();
    // The voice-insert "..." of the Voice Ins row.
    void EditVoiceInsertClick();
    // The dates button.
    void EditDatesClick();
    const QString& VoiceInsertParams() const { return VIParams; }

    // ---- The preview's and the measurements' entry points ----
    // (cvmain_preview.cpp.)
    // Test of point index; -1 tests from the cursor.
    void PlayPoint(int index);
    bool PreviewPlaying() const;
    void PlayVoiceInsert();
    void StartPointDetection();
    void StartBPMDetection();
    void StartLoudnessMeasurement(double target);

    void SetCurrentFile(const QString& path);
    void LoadTrack(const QString& fileName);
    bool SaveTrack();
    void StartWaveformRead();
    void ApplyStyle(const QString& name);
    // Next (+1) and Prev (-1), the buttons and PgDn / PgUp.
    void NextPrev(int direction);
    // Queues the preview state (0 started, 1 stopped) for the caller;
    // false when there is no caller.
    bool SendPreviewState(int state);
    // Waits at most waitMs until the caller was told every state queued so
    // far (or its sends timed out); true when none is left.
    bool FlushPreviewState(int waitMs);
    // The volume slider's value becomes CVVolume and the preview volume.
    void ApplyVolumeSlider();

    // Zoom and layout.
    double CalcFitZoom();
    void FitWaveform(bool repaint);
    void ResizeWaveform(bool repaint);
    void ZoomStep(int tag, bool ctrl);
    void EnsureRightPanelWidth();
    // The right panel's least width: what its rows need, at least
    // MinRightPanelWidth.
    void KeepRightPanelWhole();

    TAudioPaint* AP = nullptr;
    QWidget* pbTimescale = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QScrollArea* ScrollBox2 = nullptr;
    QSplitter* pnVertSplit = nullptr;
    QWidget* Panel3 = nullptr;
    QFrame* Panel5 = nullptr;
    QLineEdit* edFilename = nullptr;
    QLineEdit* edInfo = nullptr;
    QLineEdit* edDates = nullptr;
    QLabel* lbTime = nullptr;
    QLabel* lbVolHint = nullptr;
    TNvTrack* tbVol = nullptr;
    QPushButton* btnZoomIn = nullptr;
    QPushButton* btnZoomOut = nullptr;
    TNvConfirmCheckBox* CheckBox1 = nullptr;
    QPushButton* Button21 = nullptr; // Prev
    QPushButton* Button20 = nullptr; // Next
    QPushButton* Button2 = nullptr;  // OK
    QPushButton* Button3 = nullptr;  // Cancel
    QPushButton* Button6 = nullptr;  // Style
    QPushButton* Button31 = nullptr; // ?
    QLabel* lbStatus = nullptr;      // why the track takes no edits, when it does not
    QMenu* StyleMenu = nullptr;
    QMenu* WavePopup = nullptr;
    QTimer* tmrStartRead = nullptr;

    // The point rows, by index.
    struct TPointRowControls {
        QCheckBox* Check = nullptr;
        TPointEdit* Edit = nullptr;
        QPushButton* SetButton = nullptr;
        QPushButton* TestButton = nullptr;
        QLabel* LengthLabel = nullptr; // Fade In, Fade Out, Mix; nullptr for the others
    };
    TPointRowControls PointRows[kCuePointCount];
    QLabel* lbHookLength = nullptr;
    QPushButton* btnVoiceInsert = nullptr; // the "..." of the Voice Ins row
    QMenu* VoiceInsertPopup = nullptr;
    QPushButton* btnTest = nullptr;        // under the waveform: from the cursor
    QPushButton* btnStop = nullptr;        // "Stop (F12)"

    // The tag panel.
    QLineEdit* Edit1 = nullptr; // Title
    QLineEdit* Edit2 = nullptr; // Artist
    QLineEdit* Edit3 = nullptr; // Album
    QLineEdit* Edit4 = nullptr; // Year
    QComboBox* cbGenre = nullptr;
    TNvMemo* Memo1 = nullptr;
    QComboBox* ComboBox2 = nullptr; // Rating
    QComboBox* ComboBox3 = nullptr; // Gender
    QComboBox* cbLanguage = nullptr;
    QLineEdit* Edit6 = nullptr; // Playcount
    QComboBox* cbFiletypeId = nullptr;
    TTagsList* TagsList1 = nullptr;
    QLineEdit* edPublisher = nullptr;
    QLineEdit* edAlbumArtist = nullptr;
    QLineEdit* edComposer = nullptr;
    QLineEdit* edCopyright = nullptr;
    QLineEdit* edTrackNum = nullptr;
    QWidget* pnCF = nullptr;
    QLineEdit* edCF[5] = {};
    QLabel* lbCF[5] = {};
    int CustomFieldCount() const { return CustomFieldCnt; }

    // Beside the point rows.
    QLineEdit* Edit5 = nullptr; // BPM
    QPushButton* btnDetectBPM = nullptr;
    TTBar* tbLevel = nullptr;
    QLabel* lbLevel = nullptr;
    QPushButton* btnNormalize = nullptr;
    QPushButton* btnNormalizeMenu = nullptr;
    QMenu* NormalizePopup = nullptr;
    QCheckBox* cbDisableSong = nullptr;
    QPushButton* btnDates = nullptr;
    QLabel* lbSeason = nullptr;
    // Where SaveTrack reads and writes; the track-information store unless
    // a test gives another (not owned; nullptr for the store).
    void SetTrackInfoStore(ITrackInfoStore* store) { FStore = store; }
    TWaveformReaders* WaveformReaders() const { return FReaders; }
    // The preview's playback controller, on the preview mixer of output role 2.
    TPlayback* Playback() const { return FPlayback.get(); }

signals:
    // The waveform of the current file is shown (or the file could not be read).
    void WaveformShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    static constexpr const char* kWindowTitle = "Sonvero Clipvane";
    void BuildWindow();
    void BuildMenus();
    // Posts one of the window's own messages (WM_BUILDCUSTOMFIELDS, ...).
    void PostOwnMessage(UINT msg);
    void FormShow();
    void ReadCommandLine();
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    bool FromCaller() const;
    void WMCopyData(LPARAM lParam);
    void WMWaveformReady(quint64 generation);
    void WMRepaintWave();
    void SetNextPrevEnabled(bool enabled);
    // The handed-over file, unless a modal dialog is open: then it waits
    // for the dialog to close.
    void LoadHandedOverTrack();
    // The track's controls take edits unless a Next or Prev request is
    // pending (its track would replace them).
    void UpdateEditsHeld();
    // A Next or Prev request waits for the caller's answer, or its track
    // is handed over and not loaded yet.
    bool NextPrevPending() const;
    // Next and Prev come back when the shown track's waveform is done,
    // unless a request for another track is still on its way.
    void WaveformDone();
    void PaintTimescale(QWidget* target);
    void LayoutWaveArea();
    void ShowHelp();
    void StopPreview();
    // The preview tests and the measurements (cvhooks.cpp).
    void CreatePreviewAndAnalysis();
    void WaveformPressed(bool doubleClick);
    void PointsDetected(quint64 generation, const TDetectedPoints& points);
    // A save stopped the readers and the track stays: read its waveform again.
    void KeepWaveform();
    // Tells about a save of the file that a kill cut short, finished (or
    // not) as the file is loaded.
    void ReportCutShortSave(const QString& fileName, const TPendingUpdate& pending);
    // PgUp, PgDn, F1, the zoom keys and the point keys; true when the key
    // was one of them.
    // target: the control the key is for.
    bool PreviewKey(QKeyEvent* event, QObject* target);
    bool PointKey(QKeyEvent* event, QObject* target);
    // Shift, Ctrl, Alt and Meta as held for the key (not the keypad flag).
    static Qt::KeyboardModifiers HeldModifiers(const QKeyEvent* event);
    // No modifier or only Alt held, as the window's keys want.
    static bool NoneOrAlt(const QKeyEvent* event);
    // A wheel over a control of the window other than the waveform: true
    // when it is taken here (the tag panel scrolls, or nothing moves).
    bool ControlWheel(QWidget* target, QWheelEvent* wheel);

    void BuildPointRows(QWidget* pnl1);
    // The spoken names of the point rows' controls, from their captions.
    void NamePointRows();
    void BuildTagPanel(QWidget* panel2);
    void BuildTrackValues(QWidget* host);
    // The spoken names of the buttons beside the values: the two "Detect"
    // by what they measure, the tag chips' "+" by what it does.
    void NameValueButtons();
    void PointEditChanged(int index, double value);
    void PointCheckClicked(int index, bool checked);
    void LabelsDragged();
    // The rows and labels from the model, without running any handler.
    void ShowPoints();
    void LoadTrackFields(const TPlaylistEntry& entry);
    // What the user did to the track, for the save.
    TTrackEdit CollectTrackEdit() const;
    void FillGenderList();
    void FillFileTypeList();
    void ReloadListCombo(QComboBox* combo, const QString& listFile);
    void WMBuildCustomFields();
    void Changed(TTrackControl control);

    bool FDisableSpinEditChangeEvent = true;
    qint64 FFileLenMs = 0;
    HWND Wnd = 0;
    int CustomFieldCnt = 0;
    QString VIParams;
    QString FFN;
    // The file a caller handed over, until the posted load takes it.
    std::optional<QString> FPendingFile;
    // The file whose values the controls show; empty while a load fills
    // them (or failed half-way), so that no save mixes two tracks.
    QString FShownFile;
    // That file as it was loaded: a save refuses another one by its name.
    TTrackFileIdentity FOpenedFile;
    // The preview states on their way to the caller; made once the caller
    // is known.
    std::unique_ptr<TPreviewStateSender> FPreviewState;
    QTimer* FNextPrevTimer = nullptr;
    QTimer* FHandOverRetry = nullptr;
    // The containers of the controls that edit the track.
    QList<QWidget*> FTrackEditors;
    bool FEditsHeld = false;
    // SaveTrack waits for its worker; the window was closed meanwhile (it
    // closes once the save is done or dropped).
    bool FSaving = false;
    bool FCloseWhileSaving = false;
    TCuePointModel FPoints;
    quint64 FLoadGeneration = 0;
    // The track as loaded, and the controls edited since: a value the window
    // cannot show (a rating of 15, a file type the profile lacks, a user tag
    // missing from the tag list) is saved as it was unless its control was
    // changed.
    TPlaylistEntry FLoaded;
    std::bitset<kTrackControlCount> FTouched;
    bool Touched(TTrackControl control) const { return FTouched.test(size_t(control)); }
    std::bitset<5> FCustomFieldTouched;
    // The custom fields are built once, after the first load.
    bool FCustomFieldsBuilt = false;
    int FBufSize = 0;
    QStringList FArgs;
    bool FShown = false;
    // The last save stopped the readers before the waveform was ready.
    bool FWaveformInterrupted = false;

    std::unique_ptr<TAudio> FAudio;
    quint32 FPreviewMixer = 0;
    std::unique_ptr<TPlayback> FPlayback;
    std::unique_ptr<TPreviewHost> FPreviewHost;
    std::unique_ptr<TPreviewTests> FPreview;
    TTrackAnalysis* FAnalysis = nullptr;
    std::unique_ptr<TMsgWindow> FMsgWindow;
    TWaveformReaders* FReaders = nullptr;
    ITrackInfoStore* FStore = nullptr;
    TNvPosSave* FPosSave = nullptr;
    QProgressBar* FBusy = nullptr;
};
