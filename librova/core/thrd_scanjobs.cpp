#include "librova/core/thrd_scanjobs.h"

#include "Common/audio/audio_trackscanner.h"
#include "Common/audio/sv_bpm.h"
#include "Common/audio/sv_normalize.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_utils.h"

#include <cmath>

namespace {

// A scan whose file did not open or whose decode failed has no result.
bool ScanSucceeded(const TTrackScanData& D)
{
    return D.ScanError == 0 && D.length_bytes > 0;
}

} // namespace

// ---- Playback level ----

TNormalizeScanThread::TNormalizeScanThread()
{
    if (SystemIni) {
        Mode = quint8(SystemIni->NormalizeType & 0xFF);
        PreventClipping = SystemIni->NormalizePreventClipping;
    }
}

void TNormalizeScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FRemove) {
        T.Level = 0;
        WriteEntry(FN, T);
        return;
    }
    // A NaN level counts as set.
    if (FSkipAlready && !(T.Level == 0))
        return;
    SetNormalizePeakLimit(PeakLimitFromSetting(PreventClipping));
    double gain = 0;
    TAnalysisFailure failure = TAnalysisFailure::None;
    const bool ok = CalcNormalizeLevel(FN, Target, Mode, gain, [this] { return AbortRequested(); }, &failure);
    if (Terminated())
        return;
    if (!ok) {
        ReportResult(false, FN,
                     failure == TAnalysisFailure::Silent ? QStringLiteral("no measurable signal")
                                                         : QStringLiteral("write error"));
        return;
    }
    T.Level = gain;
    WriteEntry(FN, T);
}

// ---- Start and End marks ----

TSilenceScanThread::TSilenceScanThread()
{
    if (PlayerIni) {
        ThresholdStart = PlayerIni->Threshold;
        ThresholdEnd = PlayerIni->ThresholdEnd;
    }
}

void TSilenceScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FRemove) {
        T.CueIn = -1;
        T.CueOut = -1;
        WriteEntry(FN, T);
        return;
    }
    if (FSkipAlready && (T.CueIn >= 0 || T.CueOut >= 0))
        return;
    TTrackScanData d;
    {
        TTrackScanner scanner(ThresholdStart, ThresholdEnd, 0, 0, true, T.Level, 0);
        d = scanner.Scan(FN, stSilence);
    }
    if (Terminated())
        return;
    if (!ScanSucceeded(d)) {
        ReportResult(false, FN, QStringLiteral("write error"));
        return;
    }
    T.CueIn = qint32(std::trunc(d.start_sec * 1000.0));
    T.CueOut = qint32(std::trunc((d.length_sec - d.end_sec) * 1000.0));
    WriteEntry(FN, T);
}

// ---- Mix point ----

TMixScanThread::TMixScanThread()
{
    if (Profile && Profile->GetFileTypes() && Profile->GetFileTypes()->Count() > 1) {
        const TPlFileType* general = (*Profile->GetFileTypes())[1];
        if (general && general->IsMix)
            FMixPoint = SecToMS(general->Mix);
    }
}

void TMixScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FRemove) {
        T.MixPoint = -1;
        WriteEntry(FN, T);
        return;
    }
    if (FSkipAlready && T.MixPoint >= 0)
        return;
    TTrackScanData d;
    {
        TTrackScanner scanner(0, 0, 0, std::pow(10.0, Threshold / 20.0), true, T.Level, 0);
        d = scanner.Scan(FN, stMix);
    }
    if (Terminated())
        return;
    if (!ScanSucceeded(d)) {
        ReportResult(false, FN, QStringLiteral("write error"));
        return;
    }
    const qint32 lengthMS = qint32(std::trunc(d.length_sec * 1000.0));
    T.MixPoint = CalcMixPoint(FMixPoint, qint32(d.DetectedMixPoint), lengthMS, T.CueOut);
    WriteEntry(FN, T);
}

// ---- Mix Start ----

void TMixStartScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FRemove) {
        T.MixStart = -1;
        WriteEntry(FN, T);
        return;
    }
    if (FSkipAlready && T.MixStart >= 0)
        return;
    TTrackScanData d;
    {
        TTrackScanner scanner(0, 0, 0, 0, true, T.Level, DBToLinear(Threshold));
        d = scanner.Scan(FN, stMixStart);
    }
    if (Terminated())
        return;
    if (!ScanSucceeded(d)) {
        ReportResult(false, FN, QStringLiteral("write error"));
        return;
    }
    T.MixStart = qint32(d.DetectedMixStartPoint);
    WriteEntry(FN, T);
}

// ---- BPM ----

void TBPMScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FRemove) {
        T.BPM = QStringLiteral(" ");
        WriteEntry(FN, T);
        return;
    }
    if (FSkipAlready && !T.BPM.trimmed().isEmpty())
        return;
    int value = 0;
    if (!DetectBPM(FN, value, [this] { return AbortRequested(); }))
        value = -1;
    // A stopped measurement is not a failed one: it stores nothing.
    if (Terminated())
        return;
    T.BPM = QString::number(value);
    WriteEntry(FN, T);
}
