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
//   0x80E4 posted by the caller: no track follows, Next and Prev work again;
//   0x80E7 sent to the caller with a bounded wait: wParam 0 preview started,
//          1 preview stopped.
// Only messages whose sending process owns the caller's window are taken;
// the others are ignored.
//
// Main thread only.

#include "Common/sv_editorlink.h"
#include "clipvane/core/trackreadthrd.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class TAudio;
class TAudioPaint;
class TNvPosSave;
class TNvTrack;
class TPlayback;

// Program-wide state of the window's unit (one main window per process).
extern bool TagsChanged;
extern bool ParamsChanged;
extern bool TagsLoaded;
extern int PreviewVolume;  // 0..99 percent
extern double PixelsPerSecond;
extern int MinRightPanelWidth;

constexpr UINT WM_BUILDCUSTOMFIELDS = 0x8000;
constexpr UINT WM_REPAINTWAVE = 0x8001;
constexpr UINT WM_RELOADTRACK = 0x8002;
// The wait for the caller's answer to a preview state.
constexpr UINT kCallerSendTimeoutMs = 1000;

// The caller's window from a "--handle=" value: |N|, 0 when it is no number.
HWND ParseCallerHandle(const QString& value, qint64* signedValue = nullptr);

// The time ruler's text for ms: "mm:ss" below an hour, "h:mm:ss" from one,
// two en dashes around a colon for 0 or less.
QString RulerTimeText(qint64 ms);

class TForm2 : public QWidget {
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

    void SetCurrentFile(const QString& path);
    void LoadTrack(const QString& fileName);
    bool SaveTrack();
    void StartWaveformRead();
    void ApplyStyle(const QString& name);
    // Next (+1) and Prev (-1), the buttons and PgDn / PgUp.
    void NextPrev(int direction);
    // Tells the caller the preview state (0 started, 1 stopped), waiting
    // at most kCallerSendTimeoutMs; false when it did not answer in time.
    bool SendPreviewState(int state);

    // Zoom and layout.
    double CalcFitZoom();
    void FitWaveform(bool repaint);
    void ResizeWaveform(bool repaint);
    void ZoomStep(int tag, bool ctrl);
    void EnsureRightPanelWidth();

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
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Button21 = nullptr; // Prev
    QPushButton* Button20 = nullptr; // Next
    QPushButton* Button2 = nullptr;  // OK
    QPushButton* Button3 = nullptr;  // Cancel
    QPushButton* Button6 = nullptr;  // Style
    QPushButton* Button31 = nullptr; // ?
    QMenu* StyleMenu = nullptr;
    QMenu* WavePopup = nullptr;
    QTimer* tmrStartRead = nullptr;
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
    void BuildWindow();
    void FormShow();
    void ReadCommandLine();
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    bool FromCaller() const;
    void WMCopyData(LPARAM lParam);
    void WMWaveformReady(quint64 generation);
    void WMRepaintWave();
    void SetNextPrevEnabled(bool enabled);
    void PaintTimescale(QWidget* target);
    void LayoutWaveArea();
    void ShowHelp();
    void StopPreview();
    // A save stopped the readers and the track stays: read its waveform again.
    void KeepWaveform();
    // PgUp, PgDn, F1 and the zoom keys; true when the key was one of them.
    bool PreviewKey(QKeyEvent* event);

    bool FDisableSpinEditChangeEvent = true;
    qint64 FFileLenMs = 0;
    HWND Wnd = 0;
    QString FFN;
    int FBufSize = 0;
    QStringList FArgs;
    bool FShown = false;
    // The last save stopped the readers before the waveform was ready.
    bool FWaveformInterrupted = false;

    std::unique_ptr<TAudio> FAudio;
    quint32 FPreviewMixer = 0;
    std::unique_ptr<TPlayback> FPlayback;
    std::unique_ptr<TMsgWindow> FMsgWindow;
    TWaveformReaders* FReaders = nullptr;
    TNvPosSave* FPosSave = nullptr;
};
