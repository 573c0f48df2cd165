// Clipvane's main window and its track: loading it into the controls,
// reading and showing its waveform, and saving the values shown back into
// the file they came from.

#include "clipvane/forms/cvmain.h"

#include "Common/audio/audio_duration.h"
#include "Common/com_paths.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/sv_saveprogress.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "clipvane/core/cv_audiofile.h"
#include "clipvane/core/cv_detect.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/core/cv_tracksave.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/core/cv_previewtests.h"
#include "clipvane/forms/cvpointedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QFile>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// How long a save waits for readers that are still decoding.
constexpr int kSaveReaderWaitMs = 1000;
// How long a load waits for the file to open as audio; a share that has
// stopped answering leaves the window answering after that.
constexpr int kProbeWaitMs = 5000;

// Why a file of that kind has nothing to edit; empty for audio. A file in a
// format the decoder knows but cannot decode now (a MIDI file without a
// sound font) loads as before, and its waveform says that it cannot be read.
QString NoAudioText(TAudioFileKind kind)
{
    const QString nothing = QStringLiteral(": nothing can be edited or saved for it.");
    switch (kind) {
    case TAudioFileKind::Audio:
    case TAudioFileKind::Unreadable: return QString();
    case TAudioFileKind::NotAudio: return QStringLiteral("This file is not audio") + nothing;
    case TAudioFileKind::CannotOpen:
        return QStringLiteral("This file cannot be read (it is missing, not a plain file, or closed to us)") + nothing;
    case TAudioFileKind::NoAnswer:
        return QStringLiteral("This file does not answer (its folder or share may have stopped answering)") + nothing;
    }
    return QString();
}

} // namespace

void TForm2::SetCurrentFile(const QString& path)
{
    FFN = path;
    edFilename->setText(path);
    edFilename->setToolTip(path);
    setWindowTitle(QString::fromLatin1(kWindowTitle) + QStringLiteral(" - [") + QFileInfo(path).fileName() + QLatin1Char(']'));
}

void TForm2::LoadTrack(const QString& fileName)
{
    // The preview plays the track shown: it does not run on into the next.
    if (FPreview && FPreview->HasEngine())
        StopPreview();
    ++FLoadGeneration;
    FAnalysis->BeginLoad(FLoadGeneration);
    SetCurrentFile(fileName);
    const QWidget* viewport = ScrollBox1->viewport();
    FBusy->move((viewport->width() - FBusy->width()) / 2, (viewport->height() - FBusy->height()) / 2);
    FBusy->show();
    FBusy->raise();
    TagsLoaded = false;
    FShownFile.clear();
    FOpenedFile = TTrackFileIdentity();
    AP->SetWidthF(ScrollBox1->viewport()->width());
    AP->NeedRepaint();
    AP->repaint();
    AP->setFocus();
    // The request to delete belongs to the track it was made for.
    CheckBox1->setChecked(false);
    QString ext;
    bool extensionKnown = false;
    FNoAudio.clear();
    FFileInfo.clear();
    try {
        TPlaylistEntry entry;
        TTagEditResult r = 0;
        quint32 decodedFormat = 0;
        if (!fileName.isEmpty()) {
            // A read of the tags or the length would make the file a track
            // of the database: a file without audio gets neither.
            const TAudioFileProbe probe = ProbeAudioFile(fileName, kProbeWaitMs);
            FNoAudio = NoAudioText(probe.Kind);
            decodedFormat = probe.CType;
        }
        const bool audio = !fileName.isEmpty() && FNoAudio.isEmpty();
        if (audio) {
            ReportCutShortSave(fileName, CompletePendingTrackInfoUpdate(fileName));
            FOpenedFile = TrackFileIdentity(fileName);
            r = ReadTrackInfo(fileName, entry, toAddInfo, nullptr);
        }
        FFileLenMs = (r & trLength) ? entry.Duration : (audio ? GetMediaDuration(fileName, -1) : 0);
        ext = QFileInfo(fileName).suffix().toUpper();
        extensionKnown = true;
        // A file whose audio cannot be read has no information to show.
        const QString properties = audio ? ReadableAudioPropertiesStr(fileName) : QString();
        if (!properties.isEmpty())
            FFileInfo = AudioFormatLabel(ext, decodedFormat) + QLatin1Char(' ') + properties;
        edInfo->setText(FFileInfo);
        for (int i = 0; i < kCuePointCount; ++i) {
            const QSignalBlocker block(PointRows[i].Edit);
            PointRows[i].Edit->setMaximum(PointEditMaximum(i, FFileLenMs, &entry));
        }
        LoadTrackFields(entry);
        FDisableSpinEditChangeEvent = false;
        FPoints.Load(entry, FFileLenMs);
        ShowPoints();
        VIParams = entry.VoiceInsParams;
        FLoaded = entry;
        int lo = 0, hi = 0;
        LevelSliderRange(entry.Level, lo, hi);
        tbLevel->setRange(lo, hi);
        tbLevel->setValue(LevelToSlider(entry.Level));
        lbLevel->setText(QString::number(SliderToLevel(tbLevel->value()), 'f', 1) + QStringLiteral(" dB"));
        SetPreviewLevelDb(SliderToLevel(tbLevel->value()));
        AP->SetLevelChange(PreviewLevelDb);
        cbDisableSong->setChecked(entry.DisableSong);
        cbFiletypeId->setCurrentIndex(-1);
        if (Profile) {
            const TFileTypesArray* types = Profile->GetFileTypes();
            for (int i = 0; i < cbFiletypeId->count(); ++i) {
                if (i + 1 < types->Count() &&
                    types->GetItem(i + 1)->Id.compare(entry.Identifier, Qt::CaseInsensitive) == 0) {
                    cbFiletypeId->setCurrentIndex(i);
                    break;
                }
            }
        }
        const QLabel* added = findChild<QLabel*>(QStringLiteral("lbAdded"));
        const QLabel* played = findChild<QLabel*>(QStringLiteral("lbPlayed"));
        edDates->setText(AddedPlayedText(added ? added->text() : QStringLiteral("Added"), entry.DateAdded,
                                         played ? played->text() : QStringLiteral("Played"), entry.DateLastPlayed));
        FShownFile = fileName;
        if (audio && !(FPoints.Row(cpStart).Checked && FPoints.Row(cpEnd).Checked && FPoints.Row(cpMix).Checked))
            StartPointDetection();
    } catch (const Exception& e) {
        MyMessageBox(e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    } catch (const std::exception& e) {
        MyMessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), MB_ICONERROR);
    }
    FDisableSpinEditChangeEvent = false;
    TagsChanged = false;
    ParamsChanged = false;
    FTouched.reset();
    FCustomFieldTouched.reset();
    const bool extendedTags = extensionKnown && ExtendedTagsWritable(ext);
    for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright})
        e->setReadOnly(!extendedTags);
    UpdateEditsHeld();
    UpdateTimeLabel();
    tmrStartRead->start();
}

void TForm2::StartWaveformRead()
{
    AP->FileData.clear();
    AP->FileData.shrink_to_fit();
    AP->DataReady = false;
    AP->SetCursorPos(0);
    AP->NeedRepaint();
    AP->repaint();
    FWaveformInterrupted = false;
    if (!FNoAudio.isEmpty()) {
        // No reader goes near it (one on a share that does not answer would
        // keep its decoding place); those of the track before stop.
        FReaders->Stop(kSaveReaderWaitMs);
        ShowNoWaveform(FNoAudio + QStringLiteral("\n\n") + FFN);
        return;
    }
    FReaders->Start(FFN);
}

void TForm2::ShowNoWaveform(const QString& why)
{
    FBusy->hide();
    // Nothing to draw and no length to divide by: an empty view.
    AP->FileLen = 0;
    AP->BytesInSecond = 0;
    AP->MaxFileData = 0;
    AP->NeedRepaint();
    WaveformDone();
    if (!why.isEmpty())
        MyMessageBox(why, QStringLiteral("Error"), MB_ICONERROR);
    emit WaveformShown();
}

void TForm2::WMWaveformReady(quint64 generation)
{
    TWaveformData data;
    if (!FReaders->Take(generation, data))
        return; // a load that another one replaced
    if (!data.Opened) {
        ShowNoWaveform(FFN.isEmpty() ? QString() : QStringLiteral("The audio of this file cannot be read: ") + FFN);
        return;
    }
    FBusy->hide();
    // The decode knows what the header could not: that the audio ends early.
    QString info = FFileInfo;
    if (data.ShorterThanHeader() && data.BytesInSecond > 0) {
        const QString note =
            QStringLiteral("The file is shorter than its header claims: its audio ends at %1 of %2.")
                .arg(FormatDurationTenths(data.FileLen * 1000 / data.BytesInSecond),
                     FormatDurationTenths(data.HeaderLen * 1000 / data.BytesInSecond));
        info = info.isEmpty() ? note : info + QStringLiteral(" - ") + note;
    }
    edInfo->setText(info);
    edInfo->setToolTip(data.ShorterThanHeader() ? info : QString());
    AP->FileData = std::move(data.FileData);
    AP->FileLen = data.FileLen;
    AP->BytesInSecond = data.BytesInSecond;
    AP->MaxFileData = data.MaxFileData;
    FitWaveform(true);
    AP->DataReady = true;
    AP->NeedRepaint();
    AP->repaint();
    WaveformDone();
    UpdateTimeLabel();
    emit WaveformShown();
}

bool TForm2::SaveTrack()
{
    // A second OK or Next while the save waits for its file.
    if (FSaving)
        return false;
    // Nothing is stored for a file without audio (it takes no edits either).
    if (!FNoAudio.isEmpty())
        return true;
    StopPreview();
    if (FReaders->Stop(kSaveReaderWaitMs))
        FWaveformInterrupted = true;
    bool ok = false;
    try {
        // The values shown belong to FFN only once its load has filled them.
        if (FShownFile != FFN)
            throw Exception(QStringLiteral("Tag can not be loaded before saving"));
        const TTrackEdit edit = CollectTrackEdit();
        const QString fileName = FFN;
        TTrackSaveResult r;
        bool dropped = false;
        // A file on a share that stops answering keeps the save waiting: it
        // runs on a worker, behind a progress window with Cancel.
        FSaving = true;
        const auto saving = qScopeGuard([this] { FSaving = false; });
        RunSaveBehindProgress(
            this, QStringLiteral("Saving ") + QFileInfo(fileName).fileName(),
            [&] {
                const TSaveFileScope file(QFile::encodeName(fileName).toStdString());
                TTrackInfoStore fileStore;
                r = SaveTrackInfo(FStore ? *FStore : fileStore, fileName, edit);
                dropped = SaveDropped();
            },
            [this] { return FCloseWhileSaving; });
        if (dropped) {
            // Cancelled before it changed anything: the track stays as it is,
            // in the file and in the window.
            KeepWaveform();
            if (FCloseWhileSaving)
                QTimer::singleShot(0, this, &QWidget::close);
            return false;
        }
        ok = r.Ok;
        if (!r.Message.isEmpty())
            ShowErrorMessage(r.Message);
        if (r.Written && !CheckBox1->isChecked()) {
            AddToListFile(GetGenreListFile(), r.Entry.Genre);
            AddToListFile(GetLanguageListFile(), r.Entry.Language);
        }
    } catch (const Exception& e) {
        ok = false;
        ShowErrorMessage(e.Message());
    } catch (const std::exception& e) {
        ok = false;
        ShowErrorMessage(QStringLiteral("Saving failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ok = false;
        ShowErrorMessage(QStringLiteral("Saving failed."));
    }
    if (!ok)
        KeepWaveform(); // the track stays
    if (FCloseWhileSaving) {
        // The close that came during the save goes on now that it is done.
        QTimer::singleShot(0, this, &QWidget::close);
        return false;
    }
    return ok;
}

void TForm2::ReportCutShortSave(const QString& fileName, const TPendingUpdate& pending)
{
    const QString text = PendingUpdateText(pending, fileName);
    if (text.isEmpty())
        return;
    if (pending.State == TPendingUpdate::Completed)
        MyMessageBox(text, QStringLiteral("Information"), MB_ICONINFORMATION);
    else
        MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR);
}

void TForm2::KeepWaveform()
{
    if (FWaveformInterrupted)
        StartWaveformRead();
}
