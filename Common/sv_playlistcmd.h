#pragma once

// Player commands in playlist lines, the channel through which the playback
// code reports events and errors to a host window, and value helpers for
// track records (ReplayGain, BPM, mix points, play-history ages).
//
// Thread rules: everything except the report sink is a pure function of its
// arguments (AppendTimeAgo also reads the station time) and may run on any
// thread. ReportPlayback may be called from any thread; the sink is installed
// and called on the main thread only.

#include "Utils/nv_types.h"

#include <QString>

struct TPlaylistEntry;

// ---- Commands ----

// The player's command code of a playlist line, 0 when it is none. One pair
// of matching surrounding quotes (' or ") is removed, the text is lower-cased
// and the keywords are tested in a fixed order ("playrequestedsong" before
// "play", "setvol " before "set "; "stop", "resetplayedstate" and
// "adsremote" match only the whole text; "pause" only when the text is not a
// pause entry). Codes 3, 11 and 15 never come back. Whether an entry is a
// command line at all (media files never are) is IsCommandEntry of
// Common/sv_entrykinds.h.
qint32 GetCommandCode(const QString& S);

// ---- Playback reports ----

// The message id a report window gets (WM_APP + 134): wParam the kind,
// lParam the text. Kept for the message layer; here reports go to the sink.
constexpr int WM_PLAYBACK_REPORT = 0x8000 + 134;

// The host's report window. Called on the main thread with the text (CR and
// LF removed) and the kind (0 error, 1 notice about ignored options, others
// as the reporting code defines them).
class TPlaybackReportSink {
public:
    virtual ~TPlaybackReportSink() = default;
    virtual void PlaybackReport(const QString& text, int kind) = 0;
};

// Main thread only. The sink is not owned and must outlive its
// installation; nullptr removes it. Returns the previous sink. A report
// queued from a worker goes to the sink installed when the main thread gets
// to it.
TPlaybackReportSink* SetPlaybackReportSink(TPlaybackReportSink* sink);
TPlaybackReportSink* PlaybackReportSink();

// Any thread; never raises for want of a sink. With a sink: CR and LF are
// removed from text; on the main thread the sink is called at once, from
// another thread the call is queued to the main thread (in call order) and
// ReportPlayback returns at once. Without a sink (the programs of this
// system install none): kind 0 shows text in the message box (caption
// "Error", error icon; queued when called off the main thread); any other
// kind appends the text, without CR and LF, to the program's log
// (GetProgramLogFile of Common/com_settings.h), or to stderr while there is
// no data folder.
void ReportPlayback(const QString& Text, int Kind);
inline void ReportPlaybackError(const QString& Text)
{
    ReportPlayback(Text, 0);
}

// ---- Track values ----

// Kind 1: ReplayGain_T, or ReplayGain_A when that is empty after trimming;
// kind 2 the other way round; other kinds neither. An empty choice gives
// Gain = Default and false; else Gain = ParseReplayGain(text) + Preamp and
// true.
bool GetEntryReplayGain(const TPlaylistEntry& T, int Kind, int Preamp, int Default, double& Gain);

// Every "db" (any case), blank and "+" removed, cut at the first NUL, read
// with "." as the decimal separator (0 when not a number), limited to
// -100..100.
double ParseReplayGain(const QString& S);

// "," read as ".", rounded to a whole number (halves to even) and written
// back; 0 and texts that are not numbers give an empty text.
QString NormalizeBPMText(const QString& S);

// The analysis jobs' mix point: when 0 < CueOutMS < LengthMS, MixPoint moves
// by LengthMS - CueOutMS; the larger of that and DetectedMixPoint.
qint32 CalcMixPoint(qint32 MixPoint, qint32 DetectedMixPoint, qint32 LengthMS, qint32 CueOutMS);

// Seconds to ms, rounded (halves to even); not-a-number gives 0, values
// beyond the 32-bit range are limited to it.
qint32 SecToMS(float Seconds);

// Play histories: each line of Lines that is a date-time "yyyy-mm-dd hh:nn"
// or "yyyy-mm-dd hh:nn:ss" earlier than the station time (NowStationTime of
// Common/com_playerini.h) gets " (<n> <word>)": whole days with DaysWord
// when at least 2, else whole hours with HoursWord when at least 2, else
// whole minutes with MinutesWord. Other lines stay as they are. Lines end
// with LF or CR LF; the result keeps CR LF when Lines has it, else LF, and
// has no line break after its last line.
QString AppendTimeAgo(const QString& Lines, const QString& DaysWord, const QString& HoursWord,
                      const QString& MinutesWord);
// The same against the given time.
QString AppendTimeAgoAt(const QString& Lines, const QString& DaysWord, const QString& HoursWord,
                        const QString& MinutesWord, TDateTime Now);
