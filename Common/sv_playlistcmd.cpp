/*
 * Recognises player commands by keyword, passes playback reports to the host's sink or a fallback,
 * and converts text and numbers of track records. Command matching walks one ordered table after
 * quotes and upper case have been removed. A report goes through ReportPlayback, which uses the
 * fallback at once when there is no sink and otherwise delivers on the main thread, where the sink
 * is read again. The number parsers share ReadNumber, so they do not depend on the system's
 * locale.
 */
#include "Common/sv_playlistcmd.h"

#include "Common/com_paths.h"
#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_log.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

// ---------------------------------------------------------------------------
// Commands

namespace {

enum TMatch { mEquals, mStartsWith, mStartsWithNotPause };

struct TCommandKeyword {
    TMatch Match;
    // Must be lower case, as it is compared with lowered text. A trailing blank is part of the
    // match: "profile" alone gives 0, while "playlist" alone misses "playlist " and falls through
    // to "play", code 6.
    const char* Keyword;
    qint32 Code;
};

// Tested in this order; the first match wins.
const TCommandKeyword kCommands[] = {
    {mEquals, "stop", 1},
    {mStartsWith, "next", 2},
    {mStartsWith, "profile ", 4},
    {mStartsWith, "setvol ", 5},
    {mStartsWith, "playrequestedsong", 29},
    {mStartsWith, "playlist ", 44},
    {mStartsWith, "play", 6},
    {mStartsWith, "set ", 7},
    {mStartsWith, "clr ", 7},
    {mStartsWith, "load ", 8},
    {mStartsWith, "poweroff", 9},
    {mStartsWith, "reboot", 10},
    {mStartsWith, "clearplaylist", 12},
    {mStartsWith, "getrandomplaylist ", 13},
    {mStartsWith, "fadeout", 14},
    {mStartsWith, "generate", 16},
    {mStartsWithNotPause, "pause", 17},
    {mStartsWith, "connect", 18},
    {mStartsWith, "disconnect", 19},
    {mStartsWith, "scheduler ", 20},
    {mStartsWith, "run ", 21},
    {mStartsWith, "streamarchive ", 22},
    {mStartsWith, "makelibrary ", 23},
    {mStartsWith, "adsupdate", 24},
    {mStartsWith, "createbackup ", 25},
    {mStartsWith, "download ", 26},
    {mStartsWith, "setencodersource ", 27},
    {mStartsWith, "silencedetector ", 28},
    {mStartsWith, "getfile ", 30},
    {mStartsWith, "weather ", 31},
    {mStartsWith, "series ", 32},
    {mStartsWith, "send ", 33},
    {mStartsWith, "setdtmfsource ", 34},
    {mStartsWith, "stopoverlays", 35},
    {mStartsWith, "enablegroup ", 36},
    {mStartsWith, "disablegroup ", 37},
    {mStartsWith, "enablevo", 38},
    {mStartsWith, "disablevo", 39},
    {mStartsWith, "autointro ", 40},
    {mStartsWith, "relaystart ", 41},
    {mStartsWith, "relaystop", 42},
    {mStartsWith, "eqpreset ", 43},
    {mEquals, "resetplayedstate", 45},
    {mEquals, "adsremote", 46},
    {mStartsWith, "enableevent", 47},
    {mStartsWith, "disableevent", 48},
    {mStartsWith, "prev", 49},
    {mStartsWith, "runevent", 50},
    {mStartsWith, "setcasttitle", 51},
    {mStartsWith, "dsp ", 52},
    {mStartsWith, "songrequestclear", 53},
    {mStartsWith, "renderplaylist ", 54},
};

// A-Z only: the keywords are ASCII, and full Unicode lowering would let
// look-alike letters (the Kelvin sign) spell a keyword.
QString AsciiLower(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(char16_t(c.unicode() + 32));
    }
    return out;
}

// Takes off one pair only, and only when both ends are the same character; the size test keeps a
// lone quote from counting as both ends.
QString RemoveQuotes(const QString& s)
{
    if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front())
        return s.mid(1, s.size() - 2);
    return s;
}

} // namespace

qint32 GetCommandCode(const QString& S)
{
    // Blanks are not trimmed, so a line that starts with one matches no keyword and gives 0.
    const QString s = AsciiLower(RemoveQuotes(S));
    for (const TCommandKeyword& k : kCommands) {
        const QLatin1String keyword(k.Keyword);
        switch (k.Match) {
        case mEquals:
            if (s == keyword)
                return k.Code;
            break;
        case mStartsWith:
            if (s.startsWith(keyword))
                return k.Code;
            break;
        case mStartsWithNotPause:
            // A pause entry goes on through the table; no later keyword starts with "pause", so it
            // ends as 0.
            if (s.startsWith(keyword) && !IsPauseEntry(s))
                return k.Code;
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Playback reports

namespace {

// Written on the main thread; read by reporting workers to pick their path.
std::atomic<TPlaybackReportSink*> ReportSink{nullptr};

// One log object at a time per file (TLog's rule), so reports from several
// threads take turns.
std::mutex ReportLogLock;

QString WithoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

void ReportWithoutSink(const QString& text, int kind)
{
    if (kind == 0) {
        // The message box gets the text with its line breaks; only the log and the sink need a
        // single line.
        MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    const QString line = WithoutLineBreaks(text);
    if (UsrDir.isEmpty()) {
        qWarning("Playback report (%d): %s", kind, qUtf8Printable(line));
        return;
    }
    std::lock_guard lock(ReportLogLock);
    try {
        TLog log(GetProgramLogFile(), 1);
        log.Log(line);
        log.Close();
    } catch (const Exception& e) {
        // An Exception from the log ends here, so a failed write does not reach the code that
        // reported; the text goes out as a warning instead.
        qWarning("Playback report (%d): %s (%s)", kind, qUtf8Printable(line), qUtf8Printable(e.Message()));
    }
}

// Main thread.
void DeliverReport(const QString& text, int kind)
{
    // Loaded once into a local, so the test and the call use the same sink.
    if (TPlaybackReportSink* sink = ReportSink.load())
        sink->PlaybackReport(WithoutLineBreaks(text), kind);
    else
        ReportWithoutSink(text, kind); // removed while the report was queued
}

} // namespace

TPlaybackReportSink* SetPlaybackReportSink(TPlaybackReportSink* sink)
{
    // Swaps in one step and hands back the previous sink, so a caller can put it back later.
    return ReportSink.exchange(sink);
}

TPlaybackReportSink* PlaybackReportSink()
{
    return ReportSink.load();
}

void ReportPlayback(const QString& Text, int Kind)
{
    // Without a sink nothing is queued here: a log line is written on the calling thread before
    // this returns.
    if (!ReportSink.load()) {
        ReportWithoutSink(Text, Kind);
        return;
    }
    if (IsMainThread()) {
        DeliverReport(Text, Kind);
        return;
    }
    // The lambda holds its own QString, so the caller's text may be gone by the time the main
    // thread runs it.
    QueueInMainThread([Text, Kind] { DeliverReport(Text, Kind); });
}

// ---------------------------------------------------------------------------
// Track values

namespace {

// Leaves *value untouched on failure.
bool ReadNumber(const QString& s, double* value)
{
    QLocale c = QLocale::c();
    // Without this option the C locale would accept "1,234" as 1234 instead of refusing it.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(s, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

} // namespace

// "+3.5 dB" becomes "3.5" and gives 3.5. "-7,2 dB" gives 0, because a decimal comma is not a
// number here.
double ParseReplayGain(const QString& S)
{
    QString s = S;
    s.remove(QStringLiteral("db"), Qt::CaseInsensitive);
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('+'));
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    if (nul >= 0)
        s.truncate(nul);
    double v = 0;
    if (!ReadNumber(s, &v))
        return 0;
    return std::clamp(v, -100.0, 100.0);
}

bool GetEntryReplayGain(const TPlaylistEntry& T, int Kind, int Preamp, int Default, double& Gain)
{
    QString text;
    if (Kind == 1) {
        text = T.ReplayGain_T.trimmed().isEmpty() ? T.ReplayGain_A : T.ReplayGain_T;
    } else if (Kind == 2) {
        text = T.ReplayGain_A.trimmed().isEmpty() ? T.ReplayGain_T : T.ReplayGain_A;
    }
    if (text.trimmed().isEmpty()) {
        Gain = Default;
        return false;
    }
    // Preamp is added after the limit of ParseReplayGain, so the sum may lie beyond 100. With
    // Preamp 3, "-6.5 dB" gives -3.5; a text that is no number counts as 0 and gives 3, still with
    // true.
    Gain = ParseReplayGain(text) + Preamp;
    return true;
}

QString NormalizeBPMText(const QString& S)
{
    QString s = S;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    double v = 0;
    if (!ReadNumber(s, &v))
        return {};
    // "127,5" gives "128" and "126.5" gives "126".
    const double rounded = std::nearbyint(v); // the default mode rounds halves to even
    // Catches small values as well as zero: "0.4" rounds to 0 and gives an empty text.
    if (rounded == 0)
        return {};
    return QString::number(rounded, 'f', 0);
}

qint32 CalcMixPoint(qint32 MixPoint, qint32 DetectedMixPoint, qint32 LengthMS, qint32 CueOutMS)
{
    // Computed in 64 bits, since adding the cut-off tail to a large MixPoint could overflow 32.
    // Example: MixPoint 5000, LengthMS 200000 and CueOutMS 190000 give 15000; a DetectedMixPoint
    // of 12000 then loses, one of 18000 wins.
    qint64 mix = MixPoint;
    if (CueOutMS > 0 && CueOutMS < LengthMS)
        mix += qint64(LengthMS) - CueOutMS;
    mix = std::min<qint64>(mix, std::numeric_limits<qint32>::max());
    return qint32(std::max<qint64>(mix, DetectedMixPoint));
}

qint32 SecToMS(float Seconds)
{
    const double ms = std::nearbyint(double(Seconds) * 1000.0);
    if (std::isnan(ms))
        return 0;
    // Limited before the cast, because converting a double outside the target range is undefined.
    // 3000000 seconds would be 3000000000 ms and come out as 2147483647.
    return qint32(std::clamp(ms, double(std::numeric_limits<qint32>::min()),
                             double(std::numeric_limits<qint32>::max())));
}

namespace {

// "yyyy-mm-dd hh:nn[:ss]" as a day count; false for any other text.
bool ParseHistoryDateTime(const QString& line, TDateTime* value)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = re.match(line.trimmed());
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int seconds = m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), seconds);
    // The pattern checks digits only; a month 13 or a 30 February passes it and is refused here.
    if (!date.isValid() || !time.isValid())
        return false;
    // Day 0 of a TDateTime, with the time of day as the fraction: 1899-12-31 12:00 gives 1.5.
    static const QDate epoch(1899, 12, 30);
    *value = double(epoch.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
    return true;
}

} // namespace

QString AppendTimeAgoAt(const QString& Lines, const QString& DaysWord, const QString& HoursWord,
                        const QString& MinutesWord, TDateTime Now)
{
    // A single CR LF anywhere makes the whole result use CR LF, even if other lines ended with LF.
    const bool crlf = Lines.contains(QStringLiteral("\r\n"));
    QStringList lines = Lines.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // a break after the last line starts no new one
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        TDateTime at = 0;
        // A line that already carries an age no longer fits the pattern, so a second pass adds
        // nothing to it.
        if (!ParseHistoryDateTime(line, &at) || !(at < Now))
            continue;
        // Whole units from whole ms, so 30 h do not come out as 29.
        const qint64 ms = qint64(std::llround((Now - at) * 86400000.0));
        // Each unit is the whole age, not a remainder. 50 h gives 2 days; 30 h is only 1 day and
        // so gives 30 hours; 90 minutes is only 1 hour and so gives 90 minutes.
        const qint64 days = ms / 86400000;
        const qint64 hours = ms / 3600000;
        const qint64 minutes = ms / 60000;
        if (days >= 2)
            line += QStringLiteral(" (%1 %2)").arg(QString::number(days), DaysWord);
        else if (hours >= 2)
            line += QStringLiteral(" (%1 %2)").arg(QString::number(hours), HoursWord);
        else
            line += QStringLiteral(" (%1 %2)").arg(QString::number(minutes), MinutesWord);
    }
    return lines.join(crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
}

QString AppendTimeAgo(const QString& Lines, const QString& DaysWord, const QString& HoursWord,
                      const QString& MinutesWord)
{
    // The clock is read once, so all lines are measured against the same moment.
    return AppendTimeAgoAt(Lines, DaysWord, HoursWord, MinutesWord, NowStationTime());
}
