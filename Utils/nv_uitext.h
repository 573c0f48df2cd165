#pragma once

// Text helpers behind labels and captions; no widgets. Main thread only (the
// duration words are a plain global).

#include <QString>

// s without any '&' (the mnemonic markers of captions).
QString RemoveAmpersands(const QString& s);

// The day, hour and minute words of duration labels; empty until set.
void SetDurationUnitNames(const QString& dayWord, const QString& hourWord, const QString& minuteWord);

struct TMinutesLabel {
    QString Caption; // empty when hidden
    bool Visible = false;
};

// A number of minutes as "(1 day 2 hours 5 minutes)" in the words set above:
// days and hours when there are any, the remaining minutes only after days or
// hours. Less than an hour hides the label. So 90 gives "(1 hour 30 min)",
// 1440 "(1 day)", 45 nothing.
TMinutesLabel MinutesToLabel(int minutes);
