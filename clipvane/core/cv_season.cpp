/*
 * Reads month and day out of fixed-position season texts, builds such texts, and makes two display
 * lines from dates that may be missing or malformed. Bad input ends in a fallback, not an error:
 * the number readers give 0, the validity check rejects that, and the text builders leave the part
 * out.
 */
#include "clipvane/core/cv_season.h"

#include "Utils/nv_types.h"
#include "Utils/nv_utils.h"

#include <QDate>
#include <QDateTime>

QString SeasonStart;
QString SeasonEnd;

namespace {

int TwoDigits(const QString& s, int at)
{
    bool ok = false;
    const int n = s.mid(at, 2).toInt(&ok);
    // The size test rejects a cut-off number: in "2000-1" the part at 5 is "1", which converts,
    // but a size of 6 is below 7, so the result is 0.
    return ok && s.size() >= at + 2 ? n : 0;
}

bool ValidSeasonDate(const QString& s)
{
    const int m = SeasonMonth(s);
    const int d = SeasonDay(s);
    return s.size() == 10 && m >= 1 && m <= 12 && d >= 1 && d <= SeasonDaysInMonth(m);
}

QString LocaleDateTime(TDateTime dt, const QLocale& locale)
{
    const QDateTime q = QtFromDateTime(dt);
    // The long time without the zone: the moment is a local time already.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // A format such as "h:mm:ss AP t" now ends in a space, which trimmed() takes off below.
    timeFormat.remove(QLatin1Char('t'));
    return locale.toString(q.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(q.time(), timeFormat.trimmed());
}

} // namespace

int SeasonMonth(const QString& season)
{
    return TwoDigits(season, 5);
}

int SeasonDay(const QString& season)
{
    return TwoDigits(season, 8);
}

QString MakeSeasonDate(int month, int day)
{
    return QStringLiteral("2000-") + QString::number(month).rightJustified(2, QLatin1Char('0')) + QLatin1Char('-') +
           QString::number(day).rightJustified(2, QLatin1Char('0'));
}

int SeasonDaysInMonth(int month)
{
    return QDate(2000, month >= 1 && month <= 12 ? month : 1, 1).daysInMonth();
}

QString SeasonText(const QString& start, const QString& end)
{
    if (!ValidSeasonDate(start) || !ValidSeasonDate(end))
        return {};
    return ISODateToMonthDay(start) + QStringLiteral(" -> ") + ISODateToMonthDay(end);
}

QString AddedPlayedText(const QString& addedCaption, const QString& dateAdded, const QString& playedCaption,
                        const QString& dateLastPlayed, const QLocale& locale)
{
    TDateTime a = 0, p = 0;
    // 0 doubles as the mark for no date, so a failed parse is put back to 0 and its part is left
    // out.
    if (!TryParseDateTimeISO(dateAdded, a))
        a = 0;
    if (!TryParseDateTimeISO(dateLastPlayed, p))
        p = 0;
    QString line;
    if (a != 0)
        line = addedCaption + QStringLiteral(": ") + LocaleDateTime(a, locale);
    if (p != 0) {
        if (!line.isEmpty())
            line += QStringLiteral(" \u2022 ");
        line += playedCaption + QLatin1Char(' ') + LocaleDateTime(p, locale);
    }
    return line;
}
