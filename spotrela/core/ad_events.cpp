/*
 * Builds the events file in memory and tells a running player where the published file lies.
 * TEventsFile gathers sections in order; the exporter has WriteBlockEvent add one per playlist and
 * WriteUpdateEventSection add the refresh event, then takes the finished text from ToBytes and
 * stores it itself. NotifyPlayer stands apart from that path: it packs a file path into a
 * fixed-size message and blocks until the player's window answers or the time limit passes.
 */
#include "spotrela/core/ad_events.h"

#include "Common/com_paths.h"
#include "Utils/nv_utils.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"

#include <cstring>

void TEventsFile::AddSection(const QString& AName)
{
    CheckExportText(AName, QStringLiteral("An event name"));
    FSections.append(TSection{AName, {}});
}

void TEventsFile::WriteString(const QString& AKey, const QString& AValue)
{
    // Values go into the last section, and an empty list has none, so a value before the first
    // AddSection is refused.
    if (FSections.isEmpty())
        throw Exception(QStringLiteral("Event value without a section"));
    CheckExportText(AKey, QStringLiteral("An event key"));
    CheckExportText(AValue, QStringLiteral("The event value ") + AKey);
    FSections.last().Values.append({AKey, AValue});
}

void TEventsFile::WriteInteger(const QString& AKey, qint64 AValue)
{
    WriteString(AKey, QString::number(AValue));
}

void TEventsFile::WriteBool(const QString& AKey, bool AValue)
{
    WriteString(AKey, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

void TEventsFile::WriteTime(const QString& AKey, int AHour, int AMinute, int ASecond)
{
    // The seconds of the day become a fraction of a day with day part 0: 14:30:05 is 52205 /
    // 86400, about 0.6042, and is written as "1899-12-30 14:30:05".
    WriteString(AKey, FormatDateTimeISO((AHour * 3600 + AMinute * 60 + ASecond) / 86400.0));
}

QByteArray TEventsFile::ToBytes() const
{
    QString text;
    for (const TSection& s : FSections) {
        text += QLatin1Char('[') + s.Name + QStringLiteral("]\r\n");
        for (const auto& v : s.Values)
            text += v.first + QLatin1Char('=') + v.second + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

void WriteBlockEvent(TEventsFile& F, const TBlock& B, int AIndex, const QString& APlaylistPath,
                     const TSpotrelaIni& S)
{
    F.AddSection(QStringLiteral("event") + QString::number(AIndex));
    F.WriteString(QStringLiteral("FileName"), APlaylistPath);
    F.WriteTime(QStringLiteral("DateTime"), B.Hour(), B.Minute(), S.Second);
    F.WriteBool(QStringLiteral("UseDate"), false);
    F.WriteBool(QStringLiteral("UseDaysOfWeek"), true);
    QString days(7, QLatin1Char('0'));
    // One character per day, with day 1 first: day 3 gives "0010000". A day outside 1..7 leaves
    // all zeros instead of writing past the string.
    if (B.Day() >= 1 && B.Day() <= 7)
        days[B.Day() - 1] = QLatin1Char('1');
    F.WriteString(QStringLiteral("Days"), days);
    F.WriteString(QStringLiteral("TaskName"), QStringLiteral("[Spotrela]"));
    F.WriteBool(QStringLiteral("Enqueue"), S.EvQueue);
    F.WriteBool(QStringLiteral("Immediately"), S.EvImmediately);
    F.WriteBool(QStringLiteral("DelPrev"), S.EvDelPrev);
    F.WriteBool(QStringLiteral("AddToPlaylistEnd"), S.EvAddToPlaylistEnd);
    F.WriteBool(QStringLiteral("ClearPlaylist"), S.EvClearMainPlaylist);
    F.WriteBool(QStringLiteral("DoNotMarkAsScheduled"), S.EvDoNotDel);
    F.WriteBool(QStringLiteral("Above"), S.EvOverlay);
    F.WriteBool(QStringLiteral("StartEarlier"), S.EvStartEarlier);
    F.WriteBool(QStringLiteral("OverrideRelay"), S.EvOverrideRelay);
    F.WriteBool(QStringLiteral("PausePlaylist"), S.EvPause);
    F.WriteInteger(QStringLiteral("MuteLev"), S.EvMusicLev);
    F.WriteInteger(QStringLiteral("FontColor"), qint32(S.EvFontColor));
    F.WriteInteger(QStringLiteral("BackColor"), qint32(S.EvBackColor));
    F.WriteString(QStringLiteral("GroupName"), S.EvGroup);
    F.WriteBool(QStringLiteral("DoNotRunIfStopped"), S.EvDoNotRunIfStopped);
    F.WriteBool(QStringLiteral("UseFillers"), S.EvUseFillers);
    F.WriteBool(QStringLiteral("FillersRecurse"), S.EvFillersRecurse);
    F.WriteString(QStringLiteral("FillersSource"), S.EvFillersSource);
    F.WriteInteger(QStringLiteral("FillerMaxAmount"), S.EvFillerMaxAmount);
    F.WriteBool(QStringLiteral("FillerAllowMax"), S.EvFillerAllowMax);
    F.WriteBool(QStringLiteral("DTMFOn"), S.EvIsDTMF);
    F.WriteString(QStringLiteral("DTMFString"), S.EvDTMFString);
    F.WriteBool(QStringLiteral("DTMFExitOn"), S.EvIsExitDTMF);
    F.WriteString(QStringLiteral("DTMFExitString"), S.EvDTMFExitString);
    F.WriteBool(QStringLiteral("DTMFOnly"), S.EvDTMFOnly);
    F.WriteBool(QStringLiteral("MaxTimeWaitOn"), S.EvMaxTimeWaitOn);
    F.WriteInteger(QStringLiteral("MaxTimeWaitSec"), S.EvMaxTimeWaitSec);
    F.WriteInteger(QStringLiteral("WaitAction"), S.EvMaxTimeWaitAction);
}

void WriteUpdateEventSection(TEventsFile& F, const TSpotrelaIni& S)
{
    F.AddSection(QStringLiteral("event_ads_update"));
    F.WriteString(QStringLiteral("FileName"), QStringLiteral("adsupdate"));
    // 1440 minutes is one day: such an event is written for 03:00:00 without repeat keys. Any
    // other period starts at 00:55:00 and repeats, so 60 gives RepeatPeriod=60 and Repeat=1.
    const bool daily = S.UpdateEventPeriod == 1440;
    F.WriteTime(QStringLiteral("DateTime"), daily ? 3 : 0, daily ? 0 : 55, 0);
    F.WriteBool(QStringLiteral("UseDate"), false);
    F.WriteBool(QStringLiteral("UseDaysOfWeek"), false);
    F.WriteString(QStringLiteral("TaskName"), QStringLiteral("[Spotrela]"));
    F.WriteString(QStringLiteral("GroupName"), S.UpdateEventGroup);
    if (!daily) {
        F.WriteInteger(QStringLiteral("RepeatPeriod"), S.UpdateEventPeriod);
        F.WriteBool(QStringLiteral("Repeat"), true);
    }
}

QString GetEventsFileName(const TSpotrelaIni& S)
{
    return ResolveWorkFolder(S.WorkFolder) + QStringLiteral("Events.sdl");
}

QString GetEventsFileName()
{
    return SpotrelaIni ? GetEventsFileName(*SpotrelaIni) : QString();
}

QByteArray BuildAdsNotification(const QString& APath, bool AFlag)
{
    // 1024 code units fill bytes 0 to 2047, which leaves 2048 and 2049 as the terminating zero in
    // front of the flag at 2050.
    if (APath.size() > AdsNotificationMaxPath)
        return {};
    QByteArray data(AdsNotificationSize, '\0');
    std::memcpy(data.data(), APath.utf16(), size_t(APath.size()) * 2);
    data[2050] = AFlag ? 1 : 0;
    return data;
}

bool NotifyPlayer(const QString& APath, bool AFlag, QString* AError, bool* ASent)
{
    // Cleared first, so that each early return below reports an unsent notice.
    if (ASent)
        *ASent = false;
    const QByteArray data = BuildAdsNotification(APath, AFlag);
    // Empty can only mean a path that is too long: even an empty path yields the full 2052 bytes.
    if (data.isEmpty()) {
        if (AError)
            *AError = QStringLiteral("The events file path is too long for the player notification: ") + APath;
        return false;
    }
    // Without a player there is nobody to tell, which counts as success; only *ASent shows the
    // difference.
    if (PlayerWnd == 0 || !IsWindow(PlayerWnd))
        return true;
    // The message needs a sending window. This one lives for the call only and answers 0 to
    // whatever it receives.
    TMsgWindow sender(QStringLiteral("TWindowMessages"), [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    LRESULT result = 0;
    if (!SendCopyData(PlayerWnd, sender.Handle(), ADS_NOTIFICATION, data, NotifyTimeoutMs, &result)) {
        // A player that went away meanwhile is no failure; one that hangs is.
        if (LastMessageError() == ERROR_TIMEOUT) {
            // On a timeout the message has already been handed to the window, so it counts as sent
            // although the call fails.
            if (ASent)
                *ASent = true;
            if (AError)
                *AError = QStringLiteral("The player did not answer the ads notification.");
            return false;
        }
        return true;
    }
    if (ASent)
        *ASent = true;
    return true;
}
