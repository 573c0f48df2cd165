#pragma once

// The events file "Events.sdl" that tells the player when to play which
// block playlist, and the ads notification that tells a running player
// where the file lies.
//
// "Events.sdl": UTF-8 with a byte-order mark, CR LF line ends, sections
// "[name]" with "key=value" lines in the order written and an empty line
// after each section; Booleans 1/0, integers in decimal (colours as signed
// 32-bit values), date-times "yyyy-mm-dd hh:nn:ss" (the date is always
// 1899-12-30: only the time of day counts). A file without sections holds
// only the byte-order mark. No key or value may hold a control character.
//
// The notification: WM_COPYDATA, dwData 0x8089, 2052 bytes: the path in
// UTF-16 from byte 0 (zero-filled), the flag byte at 2050 (1 for the first
// events file of a run, 0 for the others), 0 at 2051. A path longer than
// 1024 code units would leave the player no terminating zero; it is not
// sent (NotifyPlayer says so).
//
// Thread rules: TEventsFile belongs to its export. NotifyPlayer on a thread
// with an event loop (the main thread); it blocks until the player answers,
// at most NotifyTimeoutMs.

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class TBlock;
class TSpotrelaIni;

constexpr quintptr ADS_NOTIFICATION = 0x8089;
constexpr int AdsNotificationSize = 2052;
constexpr int AdsNotificationMaxPath = 1024;

class TEventsFile {
public:
    // Starts a section; later values go into it.
    void AddSection(const QString& AName);
    // Raise Exception when the key or value holds a control character.
    void WriteString(const QString& AKey, const QString& AValue);
    void WriteInteger(const QString& AKey, qint64 AValue);
    void WriteBool(const QString& AKey, bool AValue);
    // "yyyy-mm-dd hh:nn:ss" of the time of day ADayFraction.
    void WriteTime(const QString& AKey, int AHour, int AMinute, int ASecond);

    int SectionCount() const { return int(FSections.size()); }
    QByteArray ToBytes() const;

private:
    struct TSection {
        QString Name;
        QList<QPair<QString, QString>> Values;
    };
    QList<TSection> FSections;
};

// The event section of block B (index AIndex in the export's block list)
// with its playlist APlaylistPath and the event settings of S.
void WriteBlockEvent(TEventsFile& F, const TBlock& B, int AIndex, const QString& APlaylistPath,
                     const TSpotrelaIni& S);
// The update event "event_ads_update" of S.
void WriteUpdateEventSection(TEventsFile& F, const TSpotrelaIni& S);

// The work folder of S (ResolveWorkFolder) + "Events.sdl".
QString GetEventsFileName(const TSpotrelaIni& S);
// The same for the global settings object.
QString GetEventsFileName();

// The 2052 bytes of the notification; empty when APath is too long.
QByteArray BuildAdsNotification(const QString& APath, bool AFlag);

// Sends the notification to PlayerWnd from a hidden message window of the
// calling thread and returns when the player has handled it (the answer is
// not used). Nothing is sent when PlayerWnd is 0 or names no window. False
// (and *AError set) when the path is too long or the player did not answer
// within NotifyTimeoutMs. *ASent: the notice reached the player's window,
// which then acts on it, also when it answered too late.
constexpr int NotifyTimeoutMs = 10000;
bool NotifyPlayer(const QString& APath, bool AFlag, QString* AError = nullptr, bool* ASent = nullptr);
