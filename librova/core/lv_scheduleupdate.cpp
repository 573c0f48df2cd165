/*
 * Turns the choices for a scheduled library update into the player's command text and then into
 * the fixed-size request block. BuildLibraryUpdateCommand refuses what the grammar cannot express
 * and checks the length, so its result fits the field that BuildScheduleRequest fills.
 * ScheduleDaysFromSetting brings a stored day string to the length the request expects. The
 * functions keep no state between calls.
 */
#include "librova/core/lv_scheduleupdate.h"

#include "Utils/nv_utils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kDays = kScheduleDays;
// Seven day flags, one zero byte and the eight bytes of the time come first: 7 + 1 + 8 = 16.
constexpr int kCommandOffset = 16;
// Characters the player's command cannot carry inside a quoted name or an
// option: it has no escape for them.
const QString kRefusedChars = QStringLiteral("\"|<>");
// The tags of the "tags:" option are joined by ';', so a tag cannot hold one.
const QString kRefusedTagChars = kRefusedChars + QLatin1Char(';');

bool HoldsRefusedChar(const QString& text, const QString& refused = kRefusedChars)
{
    for (const QChar c : text)
        if (refused.contains(c))
            return true;
    return false;
}

} // namespace

bool BuildLibraryUpdateCommand(const QString& ALibrary, const QStringList& AFolders,
                               const TLibraryUpdateOptions& AOptions, QString& ACommand, QString& AError)
{
    // Bad texts are gathered first, so one message names them all; tags count only when they will
    // be sent.
    QStringList refused;
    if (HoldsRefusedChar(ALibrary))
        refused << ALibrary;
    for (const QString& f : AFolders)
        if (HoldsRefusedChar(f))
            refused << f;
    if (AOptions.AddTags)
        for (const QString& t : AOptions.Tags)
            if (HoldsRefusedChar(t, kRefusedTagChars))
                refused << t;
    if (!refused.isEmpty()) {
        AError = QStringLiteral("The player's scheduler cannot take a library name, folder or tag that holds one "
                                "of the characters \" | < > (nor a tag that holds ;):\n") +
                 refused.join(QLatin1Char('\n'));
        return false;
    }
    // After a number the ';' stays even without skip, as in "normalize:-9.0;", whereas "silence"
    // and "bpm" drop their ':' as well.
    const auto skip = [](bool on) { return on ? QStringLiteral("skip") : QString(); };
    QStringList parts;
    if (AOptions.Normalize)
        parts << QStringLiteral("normalize:") + FormatLocaleDecimal(AOptions.TargetLufs, 1) + QLatin1Char(';') +
                     skip(AOptions.NormalizeSkip);
    if (AOptions.Silence)
        parts << QStringLiteral("silence") + (AOptions.SilenceSkip ? QStringLiteral(":skip") : QString());
    if (AOptions.Mix)
        parts << QStringLiteral("mixpoint:") + FormatLocaleDecimal(AOptions.MixThreshold, 1) + QLatin1Char(';') +
                     skip(AOptions.MixSkip);
    if (AOptions.BPM)
        parts << QStringLiteral("bpm") + (AOptions.BPMSkip ? QStringLiteral(":skip") : QString());
    if (AOptions.MixStart)
        parts << QStringLiteral("mixstart:") + FormatLocaleDecimal(AOptions.MixStartThreshold, 1) + QLatin1Char(';') +
                     skip(AOptions.MixStartSkip);
    if (AOptions.AddTags)
        parts << (AOptions.AddTagsOnlyNew ? QStringLiteral("tags_new:") : QStringLiteral("tags:")) +
                     AOptions.Tags.join(QLatin1Char(';'));

    QString command = QStringLiteral("makelibrary ");
    if (!parts.isEmpty())
        command += QLatin1Char('<') + parts.join(QLatin1Char('|')) + QStringLiteral("> ");
    command += QLatin1Char('"') + ALibrary + QLatin1Char('"');
    for (const QString& f : AFolders)
        command += QStringLiteral("|\"") + f.trimmed() + QLatin1Char('"');
    // size() counts UTF-16 units, as the request's field does, and takes in the quotes and
    // options.
    if (command.size() > kScheduleCommandMaxUnits) {
        AError = QStringLiteral("The command for the player is %1 characters long; it can take at most %2. Please "
                                "list fewer or shorter folders.")
                     .arg(QString::number(command.size()), QString::number(kScheduleCommandMaxUnits));
        return false;
    }
    ACommand = command;
    return true;
}

QByteArray BuildScheduleRequest(const QString& ADays, double ATime, const QString& ACommand)
{
    QByteArray b(kScheduleRequestBytes, '\0');
    // A missing day or a character other than '1' means off: "11" gives "1100000".
    for (int i = 0; i < kDays; ++i)
        b[i] = i < ADays.size() && ADays[i] == QLatin1Char('1') ? '1' : '0';
    static_assert(sizeof(double) == 8);
    // Shifting the bits out gives the same byte order on any machine: 0.25 (06:00) is
    // 0x3FD0000000000000, so bytes 14 and 15 are D0 and 3F.
    quint64 bits = 0;
    std::memcpy(&bits, &ATime, sizeof bits);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = char((bits >> (8 * i)) & 0xFF);
    // A longer command is cut here rather than written past the buffer; 2048 units end at byte
    // 4112, which leaves eight zero bytes.
    const qsizetype units = std::min<qsizetype>(ACommand.size(), kScheduleCommandMaxUnits);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = ACommand.at(i).unicode();
        b[kCommandOffset + 2 * i] = char(u & 0xFF);
        b[kCommandOffset + 2 * i + 1] = char(u >> 8);
    }
    return b;
}

QString ScheduleDaysFromSetting(const QString& AValue)
{
    // Only the length is mended: "01" becomes "0111111", and other characters pass through.
    QString days = AValue.left(kDays);
    while (days.size() < kDays)
        days += QLatin1Char('1');
    return days;
}
