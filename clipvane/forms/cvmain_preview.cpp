// Where Clipvane's main window meets its preview tests and the
// measurements of the loaded track.

#include "clipvane/forms/cvmain.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "clipvane/core/cv_detect.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/core/cv_previewtests.h"

#include <QApplication>
#include <QPushButton>

namespace {

// The window as its preview tests see it.
class TFormPreviewHost : public TPreviewHost {
public:
    // Holds a plain reference and answers each call from the form as it is at that moment, so the
    // form must outlive this object.
    explicit TFormPreviewHost(TForm2& form) : F(form) {}
    QString PreviewFileName() override { return F.FileName(); }
    qint64 PointPos(int index) override { return F.PointMs(index); }
    qint64 PreviewFileLenMs() override { return F.FileLenMs(); }
    qint64 WaveCursorBytes() override { return F.AP->CursorPos(); }
    void SetWaveCursorBytes(qint64 bytes) override { F.AP->SetCursorPos(bytes); }
    int WaveBytesInSecond() override { return F.AP->BytesInSecond; }
    qint64 WaveFileLen() override { return F.AP->FileLen; }
    QString VoiceInsParams() override { return F.VoiceInsertParams(); }
    void ApplyPreviewVolume() override { F.ApplyVolumeSlider(); }
    void PreviewStateChanged(int state) override { F.SendPreviewState(state); }
    void ShowPreviewTime(const QString& posText, const QString& restText) override
    {
        F.UpdateTimeLabel(posText, restText);
    }

private:
    TForm2& F;
};

} // namespace

void TForm2::CreatePreviewAndAnalysis()
{
    // The host is made first because the tests take it by reference. FPlayback must be set by now,
    // since it is dereferenced here.
    FPreviewHost = std::make_unique<TFormPreviewHost>(*this);
    FPreview = std::make_unique<TPreviewTests>(*FPreviewHost, *FPlayback, FAudio.get(), FPreviewMixer,
                                               &PreviewLevelDb, &PreviewVolume);
    FAnalysis = new TTrackAnalysis(this);
    connect(FAnalysis, &TTrackAnalysis::PointsDetected, this, &TForm2::PointsDetected);
    // A result is taken only for the track now loaded. One that carries generation 4 while
    // FLoadGeneration is 5 is dropped here, so BPMReady never puts one track's tempo into
    // another's field.
    connect(FAnalysis, &TTrackAnalysis::BPMMeasured, this, [this](quint64 generation, double res, int error) {
        if (generation == FLoadGeneration)
            BPMReady(res, error);
    });
    connect(FAnalysis, &TTrackAnalysis::LoudnessMeasured, this, [this](quint64 generation, double res, int error) {
        if (generation == FLoadGeneration)
            LoudnessReady(res, error);
    });
    // A measurement that a new track stopped hands nothing over: its button
    // comes back all the same.
    connect(FAnalysis, &TTrackAnalysis::RunningChanged, this, [this] {
        // A disabled button stands for one wait cursor still on Qt's stack. If BPMReady has
        // already enabled it, the test fails and no second cursor is popped, which could be the
        // one a loudness measurement put there.
        if (!btnDetectBPM->isEnabled() && !FAnalysis->Running(TAnalysisKind::BPM)) {
            btnDetectBPM->setEnabled(true);
            QApplication::restoreOverrideCursor();
        }
        if (!btnNormalize->isEnabled() && !FAnalysis->Running(TAnalysisKind::Loudness)) {
            btnNormalize->setEnabled(true);
            QApplication::restoreOverrideCursor();
        }
    });
}

void TForm2::PlayPoint(int index)
{
    // Any negative index means "from the waveform cursor"; the others are point numbers and pass
    // through as they are.
    FPreview->PlayPoint(index < 0 ? TPreviewTests::TestFromCursor : index, TPreviewTests::SeekToCursor);
}

bool TForm2::PreviewPlaying() const
{
    // Gives false, not a null access, when asked before CreatePreviewAndAnalysis has run.
    return FPreview && FPreview->IsPreviewPlaying();
}

void TForm2::PlayVoiceInsert()
{
    FPreview->PlayPoint(cpVoiceIns, TPreviewTests::NoSeek);
}

void TForm2::StopPreview()
{
    if (FPreview)
        FPreview->StopPreview();
}

void TForm2::WaveformPressed(bool doubleClick)
{
    FPreview->WaveformPressed(doubleClick);
    pbTimescale->update();
}

void TForm2::StartPointDetection()
{
    FAnalysis->StartDetection(FFN, CurrentDetectSettings(FLoaded.Level));
}

void TForm2::StartBPMDetection()
{
    FAnalysis->StartBPM(FFN);
}

void TForm2::StartLoudnessMeasurement(double target)
{
    FAnalysis->StartLoudness(FFN, CurrentLoudnessSettings(target));
}

// Fills in only points whose check box is off, so a set point keeps its position.
// SetDetectedPointValue raises DetectionUpdate, which lets the value into the edit and FPoints but
// stops PointEditChanged before it ticks the box or reports a change.
void TForm2::PointsDetected(quint64 generation, const TDetectedPoints& points)
{
    // Values of a file that could not be scanned are unknown: nothing to show.
    if (generation != FLoadGeneration || !points.Valid)
        return;
    if (!PointChecked(cpStart))
        SetDetectedPointValue(cpStart, points.StartSec);
    if (!PointChecked(cpEnd))
        SetDetectedPointValue(cpEnd, points.EndSec);
    // A negative MixSec is not taken and the row keeps what it shows, while 0 is accepted as a
    // position.
    if (!PointChecked(cpMix) && points.MixSec >= 0)
        SetDetectedPointValue(cpMix, points.MixSec);
    // PointEditChanged returned before its own hint update, so the tooltips are refreshed once
    // here, after all three values.
    UpdateEditHints();
}
