/*
 * Turns names, byte counts and time spans into text for display. Most functions depend on their
 * arguments alone; MinutesToLabel also reads the unit words that SetDurationUnitNames stores, so
 * those must be set before a label is built.
 */
#include "Utils/nv_uitext.h"

#include <QStringList>

namespace {

QString GDayWord, GHourWord, GMinuteWord;

} // namespace

QString RemoveAmpersands(const QString& s)
{
    QString r = s;
    r.remove(QLatin1Char('&'));
    return r;
}

QString VisibleControlChars(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        if (c.category() == QChar::Other_Control)
            r += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0'));
        // The separators break the line; the embedding, override and isolate
        // marks turn the rest of it around ("gpj.exe" shown for "exe.jpg").
        else if (c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph ||
                 (c.unicode() >= 0x202A && c.unicode() <= 0x202E) || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069))
            r += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

QString ByteCountText(qint64 bytes)
{
    // 999 stays "999 bytes", while 1000 goes on as 0.98 KB and reads "1.0 KB".
    if (bytes < 1000 && bytes > -1000)
        return QString::number(bytes) + (bytes == 1 || bytes == -1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024.0;
    int unit = 0;
    // 1000 KB and more reads as the next unit, so no "1023.9 KB".
    while ((v >= 999.95 || v <= -999.95) && unit < 3) {
        // The limit is 999.95 because one decimal would round that to "1000.0"; 1024000 bytes
        // become "1.0 MB". TB is the last unit, so larger values just grow there.
        v /= 1024.0;
        ++unit;
    }
    return QString::number(v, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

namespace {

QString CountOf(qint64 n, const char* one, const char* many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

QString DurationText(qint64 ms)
{
    // From 59950 ms on, one decimal would show "60.0 seconds"; that value rounds to 60 below and
    // reads "1 minute".
    if (ms < 59950) {
        if (ms % 1000 == 0)
            return CountOf(ms / 1000, "second", "seconds");
        return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" seconds");
    }
    // Rounded once before splitting, so a carry reaches every unit: 3599600 ms gives "1 hour", not
    // 59 minutes and 60 seconds.
    const qint64 total = (ms + 500) / 1000;
    QStringList parts;
    if (total >= 3600)
        parts << CountOf(total / 3600, "hour", "hours");
    if (total % 3600 >= 60)
        parts << CountOf(total % 3600 / 60, "minute", "minutes");
    if (total % 60)
        parts << CountOf(total % 60, "second", "seconds");
    return parts.join(QLatin1Char(' '));
}

void SetDurationUnitNames(const QString& dayWord, const QString& hourWord, const QString& minuteWord)
{
    GDayWord = dayWord;
    GHourWord = hourWord;
    GMinuteWord = minuteWord;
}

TMinutesLabel MinutesToLabel(int minutes)
{
    int m = minutes;
    QString text = QStringLiteral("(");
    bool appended = false;
    if (m >= 1440) {
        // Both values go into one arg() call, so a "%" in the word is not taken for a placeholder.
        text += QStringLiteral("%1 %2 ").arg(QString::number(m / 1440), GDayWord);
        m %= 1440;
        appended = true;
    }
    if (m >= 60) {
        text += QStringLiteral("%1 %2 ").arg(QString::number(m / 60), GHourWord);
        m %= 60;
        appended = true;
    }
    if (appended && m > 0)
        text += QStringLiteral("%1 %2 ").arg(QString::number(m), GMinuteWord);

    TMinutesLabel label;
    label.Visible = appended;
    // Each part ends in a space; trimming removes the last one before the bracket closes.
    if (appended)
        label.Caption = text.trimmed() + QLatin1Char(')');
    return label;
}
