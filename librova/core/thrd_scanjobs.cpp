/*
 * Measures or clears one stored value per job: level, silence marks, mix point, mix start or
 * tempo. Each ProcessFile first deals with removal, then reads the entry, leaves if the value is
 * set and FSkipAlready is on, measures, and writes through WriteEntry. The entry read at the start
 * serves the skip test and supplies inputs such as Level to the scanner; it is never written back.
 * The lambdas given to WriteEntry change just the job's own fields, so anything else stored
 * meanwhile survives. After measuring, Terminated is tested before the result is judged, so a stop
 * is not reported as an error.
 */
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
    // Without system settings the defaults of the class stay in force.
    if (SystemIni) {
        Mode = quint8(SystemIni->NormalizeType & 0xFF);
        PreventClipping = SystemIni->NormalizePreventClipping;
    }
}

void TNormalizeScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    if (FRemove) {
        WriteEntry(FN, [](TPlaylistEntry& R) { R.Level = 0; });
        return;
    }
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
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
    WriteEntry(FN, [gain](TPlaylistEntry& R) { R.Level = gain; });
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
    if (FRemove) {
        WriteEntry(FN, [](TPlaylistEntry& R) {
            // -1 means not set, since 0 is a valid mark; the skip test below therefore asks for >=
            // 0.
            R.CueIn = -1;
            R.CueOut = -1;
        });
        return;
    }
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    // One mark is enough to skip the file, because the write replaces both and would overwrite the
    // one already there.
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
    // CueIn counts from the start and CueOut back from the end, both in whole milliseconds. With
    // start_sec 1.5, end_sec 237.5 and length_sec 240, CueIn is 1500 and CueOut is 2500.
    const qint32 cueIn = qint32(std::trunc(d.start_sec * 1000.0));
    const qint32 cueOut = qint32(std::trunc((d.length_sec - d.end_sec) * 1000.0));
    WriteEntry(FN, [cueIn, cueOut](TPlaylistEntry& R) {
        R.CueIn = cueIn;
        R.CueOut = cueOut;
    });
}

// ---- Mix point ----

TMixScanThread::TMixScanThread()
{
    // The entry at index 1 is wanted, so the list must hold at least two; otherwise, or when its
    // mix is off, FMixPoint stays 0.
    if (Profile && Profile->GetFileTypes() && Profile->GetFileTypes()->Count() > 1) {
        const TPlFileType* general = (*Profile->GetFileTypes())[1];
        if (general && general->IsMix)
            FMixPoint = SecToMS(general->Mix);
    }
}

void TMixScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    if (FRemove) {
        WriteEntry(FN, [](TPlaylistEntry& R) { R.MixPoint = -1; });
        return;
    }
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FSkipAlready && T.MixPoint >= 0)
        return;
    TTrackScanData d;
    {
        // The dB threshold becomes a linear amplitude: -14 dB gives 10 to the power -0.7, about
        // 0.2. The silence thresholds and the mix start threshold are 0 because this scan looks
        // for the mix point alone.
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
    // The detected point is not stored as it is: CalcMixPoint combines it with the configured mix
    // length, the track length and the CueOut read before the scan.
    const qint32 mixPoint = CalcMixPoint(FMixPoint, qint32(d.DetectedMixPoint), lengthMS, T.CueOut);
    WriteEntry(FN, [mixPoint](TPlaylistEntry& R) { R.MixPoint = mixPoint; });
}

// ---- Mix Start ----

void TMixStartScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    if (FRemove) {
        WriteEntry(FN, [](TPlaylistEntry& R) { R.MixStart = -1; });
        return;
    }
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FSkipAlready && T.MixStart >= 0)
        return;
    TTrackScanData d;
    {
        // Here the threshold goes into the last argument, the one the other scans leave at 0.
        TTrackScanner scanner(0, 0, 0, 0, true, T.Level, DBToLinear(Threshold));
        d = scanner.Scan(FN, stMixStart);
    }
    if (Terminated())
        return;
    if (!ScanSucceeded(d)) {
        ReportResult(false, FN, QStringLiteral("write error"));
        return;
    }
    const qint32 mixStart = qint32(d.DetectedMixStartPoint);
    WriteEntry(FN, [mixStart](TPlaylistEntry& R) { R.MixStart = mixStart; });
}

// ---- BPM ----

void TBPMScanThread::ProcessFile(int Index)
{
    const QString FN = FL[Index];
    if (FRemove) {
        // A single blank counts as not set, because the skip test below trims the text first.
        WriteEntry(FN, [](TPlaylistEntry& R) { R.BPM = QStringLiteral(" "); });
        return;
    }
    TPlaylistEntry T;
    if (!ReadEntry(FN, T))
        return;
    if (FSkipAlready && !T.BPM.trimmed().isEmpty())
        return;
    int value = 0;
    // A failed detection is stored as the text "-1". That is not blank, so a later run with
    // FSkipAlready leaves the file alone, while one without it tries again.
    if (!DetectBPM(FN, value, [this] { return AbortRequested(); }))
        value = -1;
    // A stopped measurement is not a failed one: it stores nothing.
    if (Terminated())
        return;
    WriteEntry(FN, [value](TPlaylistEntry& R) { R.BPM = QString::number(value); });
}
