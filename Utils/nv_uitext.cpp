#include "Utils/nv_uitext.h"

namespace {

QString GDayWord, GHourWord, GMinuteWord;

} // namespace

QString RemoveAmpersands(const QString& s)
{
    QString r = s;
    r.remove(QLatin1Char('&'));
    return r;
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
    if (appended)
        label.Caption = text.trimmed() + QLatin1Char(')');
    return label;
}
