/*
 * Builds two HTML pages as strings and, in a separate step, writes a finished page to disk. The
 * overview goes once over the cells of a week scan and fills a tree per day and the page from the
 * same values, so the two agree. The media plan walks a date range day by day, picks the ad's
 * marks for that weekday and drops those outside the ad's own start and end. Both collect their
 * pieces in a list that is joined with CR LF at the end.
 */
#include "spotrela/core/ad_reports.h"

#include "Common/sv_entrykinds.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_datafolder.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_settings.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Day 0 of a TDateTime, whose whole part counts days and whose fraction is the time of day:
// 45292.5 is noon on 1 January 2024.
const QDate kDateZero(1899, 12, 30);
const QString kCrLf = QStringLiteral("\r\n");

// Pads with a zero to two digits, 7 to "07"; a longer number is not cut.
QString Two(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString Esc(const QString& s)
{
    return s.toHtmlEscaped();
}

// Qt's day of the week (Monday 1) of a day number 1 = Sunday ... 7.
int QtDay(int ADay)
{
    return ADay == 1 ? 7 : ADay - 1;
}

QString FileTitle(const QString& AFile)
{
    return GetDisplayFileName(AFile, false);
}

} // namespace

TOverviewReport BuildOverviewReport(const TBlockWeek& AWeek, const TSpotrelaIni& S, const QString& AProfileName)
{
    TOverviewReport r;
    // All seven columns exist even for an empty week, so the index Col - 1 below is valid and
    // readers can rely on 0 to 6.
    r.Days.resize(7);
    QStringList lines;
    if (!AProfileName.isEmpty())
        lines << QStringLiteral("<b>Profile: ") + Esc(AProfileName) + QStringLiteral("</b><br /><br />");
    const QLocale loc;
    for (const TBlockCell& c : AWeek.Cells) {
        const QString title = loc.dayName(QtDay(c.D), QLocale::ShortFormat) + QLatin1Char(' ') + Two(c.H) +
                              QLatin1Char(':') + Two(c.M);
        TOverviewBlock block;
        block.Title = title;
        QStringList html;
        html << QStringLiteral("<table style=\"width:400px;\">")
             << QStringLiteral("<tr><th colspan=\"2\">") + Esc(title) + QStringLiteral("</th></tr>");
        qint64 total = 0;
        for (const TBlockAd& a : c.Ads) {
            // An ad without a first track gets no row and adds no time, but it still counts in
            // c.Ads.size() for the WarnAdsCnt limit below.
            if (a.FirstTrack.isEmpty())
                continue;
            const QString name = FileTitle(a.FirstTrack);
            const QString time = FormatTrackLength(a.Duration);
            // The tree takes the plain name; only the copy that goes into the page is escaped.
            block.Children.append({name + QStringLiteral(" (") + time + QLatin1Char(')'), 0});
            html << QStringLiteral("<tr><td>") + Esc(name) + QStringLiteral("</td><td style=\"width:60px;\">") + time +
                        QStringLiteral("</td></tr>");
            total += a.Duration;
        }
        int level = 1;
        // The limit is in seconds and the total in milliseconds. With 120, a total of 120000 is
        // still normal and 120001 warns; 0 or less turns the check off. The cast comes before the
        // multiplication so that a large limit cannot overflow an int.
        if (S.WarnBlockSec > 0 && qint64(S.WarnBlockSec) * 1000 < total)
            level = 2;
        if (S.WarnAdsCnt > 0 && S.WarnAdsCnt < c.Ads.size())
            level = 2;
        block.Children.append({QStringLiteral("Total: ") + FormatTrackLength(total), level});
        html << QStringLiteral("<tr><td colspan=\"2\"><span class=\"") +
                    (level == 2 ? QStringLiteral("warn") : QStringLiteral("nowarn")) +
                    QStringLiteral("\"><b>Total:</b> ") + FormatTrackLength(total) + QStringLiteral("</span></td></tr>")
             << QStringLiteral("</table><br />");
        // The total is one child in every case, so two or more mean at least one ad with a track.
        // A block whose ads all lack tracks is left out of the tree, though the page still shows
        // its table with the total alone.
        if (block.Children.size() >= 2 && c.Col >= 1 && c.Col <= 7)
            r.Days[c.Col - 1].append(block);
        if (!c.Ads.isEmpty())
            lines << html;
    }
    r.Html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Spotrela</title><style>body {font-family: "
        "tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;}th, td {padding: "
        "5px; font-size:9pt; text-align: left; } .warn { color: red; } .nowarn {}</style></head><body>");
    for (const QString& l : lines)
        r.Html += l + kCrLf;
    r.Html += QStringLiteral("</body></html>");
    return r;
}

QString MediaPlanProfileName(const TSpotrelaIni& S)
{
    if (IsDefaultProfile())
        return S.ProfileReportName.isEmpty() ? QStringLiteral("(Default)") : S.ProfileReportName;
    // Only the last extension is cut, so a profile "Morning.v2" keeps its full name.
    return QFileInfo(GetCurrentSettingsFileName()).completeBaseName();
}

QString BuildMediaPlanReport(const TAdTrackPar& A, TDateTime AStart, TDateTime AEnd, qint64 ALength,
                             const QString& AProfileName, const TMediaPlanWords& W)
{
    const QLocale loc;
    QStringList lines;
    lines << QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Spotrela</title><style>body {font-family: "
        "tahoma; font-size:9pt;} table, th, td {border:1px solid #aaa; border-collapse: collapse;} th, td {padding: "
        "5px; font-size:9pt;}</style></head><body>");
    lines << QStringLiteral("<b>Profile: ") + Esc(AProfileName) + QStringLiteral("</b><br /><br />");
    // value(0) gives an empty string for an ad without tracks, where an index would be out of
    // range.
    const QString file = A.AltTracks.value(0);
    lines << QStringLiteral("<b>") + Esc(file.isEmpty() ? QString() : FileTitle(file)) + QStringLiteral("</b> (") +
                 FormatTrackLength(ALength) + QStringLiteral(")<br /><br />");
    const QDate startDate = kDateZero.addDays(qint64(std::floor(AStart)));
    const QDate endDate = kDateZero.addDays(qint64(std::floor(AEnd)));
    lines << W.DateRange + QStringLiteral(": ") + loc.toString(startDate, QLocale::LongFormat) +
                 QStringLiteral(" - ") + loc.toString(endDate, QLocale::LongFormat) + QStringLiteral("<br /><br />");
    lines << QStringLiteral("<table>");
    lines << QStringLiteral("<tr><th>") + W.Date + QStringLiteral("</th><th>") + W.WeekDay +
                 QStringLiteral("</th><th>") + W.Impressions + QStringLiteral("</th><th>") + W.Duration +
                 QStringLiteral("</th><th>Ad breaks</th></tr>");
    // Every day from the start's to the end's, both included: the range of a
    // month ends at the last moment of its last day, which must not bring in
    // the next month's first day.
    const qint64 first = qint64(std::floor(AStart));
    // From 45292.5 to 45322.99 this gives 45322 - 45292 + 1 = 31 days. An end before the start's
    // day gives 0 or less, and the table keeps only its heading.
    const qint64 days = qint64(std::floor(AEnd)) - first + 1;
    int total = 0;
    const TMarks* marks = A.GetMarks();
    for (qint64 i = 0; i < days; ++i) {
        const qint64 day = first + i;
        const QDate date = kDateZero.addDays(day);
        // Turns Qt's Monday 1 to Sunday 7 into the marks' Sunday 1 to Saturday 7, the reverse of
        // QtDay: Sunday 7 % 7 + 1 = 1, Monday 1 + 1 = 2.
        const int weekday = date.dayOfWeek() % 7 + 1;
        QList<int> times;
        if (A.Active) {
            for (int k = 0; k < marks->Count(); ++k) {
                const TMarkItem* m = marks->GetItem(k);
                if (m->Day != weekday)
                    continue;
                const double moment = double(day) + (m->Hour + m->Minute / 60.0) / 24.0;
                if (A.IsStart && moment < double(A.Start) + A.StartH / 24.0)
                    continue;
                // The end hour counts up to its last second. With EndH 18 and End2 a whole day,
                // the limit is 18:59:59, so a mark at 18:59 stays and one at 19:00 is dropped.
                if (A.IsEnd && moment > double(A.End2) + A.EndH / 24.0 + 59.0 / 1440.0 + 59.0 / 86400.0)
                    continue;
                // Minutes since midnight sort in time order and split back easily: 18:30 is 1110,
                // and 1110 / 60 = 18, 1110 % 60 = 30. Two marks at the same time both count.
                times << m->Hour * 60 + m->Minute;
            }
        }
        const int count = int(times.size());
        total += count;
        if (count == 0)
            continue;
        std::stable_sort(times.begin(), times.end());
        QString breaks;
        for (int t : times)
            breaks += Two(t / 60) + QLatin1Char(':') + Two(t % 60) + QLatin1Char(' ');
        breaks = breaks.trimmed();
        lines << QStringLiteral("<tr><td>") + loc.toString(date, QLocale::ShortFormat) + QStringLiteral("</td><td>") +
                     loc.dayName(date.dayOfWeek(), QLocale::LongFormat) + QStringLiteral("</td><td>") +
                     QString::number(count) + QStringLiteral("</td><td>") + FormatTrackLength(count * ALength) +
                     QStringLiteral("</td><td>") + breaks + QStringLiteral("</td>");
    }
    lines << QStringLiteral("</table><br />");
    // Widened before multiplying, since a long range with many marks can pass the range of an int
    // in milliseconds.
    const qint64 totalTime = qint64(total) * ALength;
    lines << QStringLiteral("<b>") + W.Total + QStringLiteral("</b>: ") + QString::number(total) + QStringLiteral(" (") +
                 (totalTime <= 0 ? QStringLiteral("00:00") : FormatTrackLength(totalTime)) + QLatin1Char(')');
    lines << QStringLiteral("</body></html>");
    QString html;
    for (const QString& l : lines)
        html += l + kCrLf;
    return html;
}

bool WriteReportFile(const QString& AFileName, const QString& AHtml, bool ABom, QString* AError)
{
    MakeFolderPath(QFileInfo(AFileName).absolutePath());
    TAtomicFileWriter w(AFileName);
    // The chain stops at the first step that fails, so Commit is reached only when the mark, if
    // wanted, and the whole text were written. The mark has to be the first bytes of the file.
    if (w.Open() && (!ABom || w.Write(QByteArray("\xEF\xBB\xBF"))) && w.Write(AHtml.toUtf8()) && w.Commit())
        return true;
    if (AError)
        *AError = w.ErrorString();
    return false;
}
