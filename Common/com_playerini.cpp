/*
 * Gives the player settings their computed defaults, loads them from the data folder and works out
 * the station's clock. The constructors build the collections and fill in what a plain initialiser
 * cannot, then TPlayerIni::Read lets the shared settings reader overwrite the values and keeps its
 * result. Output status and the other run-time state of the outputs share one process-wide lock.
 * The station clock is separate from the settings object: UpdateTimeZoneOffset turns a time-zone
 * text into StationZone and StationTimeOffset, and NowStationTime uses the zone when there is one,
 * else the fixed offset.
 */
#include "Common/com_playerini.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_thread.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QTimeZone>

#include <atomic>
#include <mutex>

namespace {

constexpr int BOListenersHistory = 60;

// Built on first use, so it is ready even for static objects of other units. It is recursive
// because UpdateEncoderStatus locks it again when called between EnterCS and LeaveCS.
QRecursiveMutex& BroadcastLock()
{
    static QRecursiveMutex lock;
    return lock;
}

} // namespace

// --- TBroadcastOutput ----------------------------------------------------

TBroadcastOutput::TBroadcastOutput(QObject* parent)
    : TCollectionItem(parent), EncNotifyObj(new QObject(this))
{
    Q.SetSize(BOListenersHistory);
}

TBroadcastOutput::~TBroadcastOutput() = default;

bool TBroadcastOutput::IsWMA() const
{
    return sServer.startsWith(QLatin1String("WMA"), Qt::CaseSensitive);
}

bool TBroadcastOutput::IsHLS() const
{
    return sServer.toLower() == QLatin1String("[hls]");
}

bool TBroadcastOutput::IsRTMP() const
{
    return sServer.toLower() == QLatin1String("[rtmp]");
}

bool TBroadcastOutput::IsStatsOnly() const
{
    return sServer.trimmed().isEmpty();
}

// --- TBroadcastOutputs ---------------------------------------------------

TBroadcastOutputs::TBroadcastOutputs(QObject* parent)
    : TItemCollection(
          [this] {
              // The factory runs before the new item joins the list, so the
              // identifier is checked against the outputs already there.
              auto* output = new TBroadcastOutput();
              output->EncoderID = NewEncoderID();
              return output;
          },
          parent)
{
}

// Draws four letters (bounded(26) gives 0 to 25, so A to Z) and starts over while a sibling has
// the same text; there are 26^4 = 456976 combinations.
QString TBroadcastOutputs::NewEncoderID() const
{
    auto* rng = QRandomGenerator::global();
    for (;;) {
        QString id;
        for (int i = 0; i < 4; ++i)
            id += QChar(u'A' + rng->bounded(26));
        bool taken = false;
        for (int i = 0; i < Count() && !taken; ++i)
            taken = GetItem(i)->EncoderID == id;
        if (!taken)
            return id;
    }
}

// --- TCustomEncoder(s) ---------------------------------------------------

void TCustomEncoder::AssignTo(TCustomEncoder* dest) const
{
    if (!dest || dest == this)
        return;
    dest->Name = Name;
    dest->CommandLine = CommandLine;
    dest->ContentType = ContentType;
}

// --- TBroadcastSettings --------------------------------------------------

TBroadcastSettings::TBroadcastSettings(QObject* parent)
    : QObject(parent), BOutputs(new TBroadcastOutputs(this)), CustomEncoders(new TCustomEncoders(this))
{
}

TBroadcastSettings::~TBroadcastSettings() = default;

void TBroadcastSettings::EnterCS()
{
    BroadcastLock().lock();
}

void TBroadcastSettings::LeaveCS()
{
    BroadcastLock().unlock();
}

void TBroadcastSettings::UpdateEncoderStatus()
{
    std::lock_guard<QRecursiveMutex> guard(BroadcastLock());
    for (int i = 0; i < BOutputs->Count(); ++i) {
        TBroadcastOutput* output = BOutputs->GetItem(i);
        // Tested first, so a disabled output shows "off" even while its reader thread is still
        // set.
        if (!output->bEnabled || !bEnableBroadcast)
            output->Status = QStringLiteral("off");
        else if (output->ReaderThrd || output->IsStatsOnly())
            output->Status = QStringLiteral("active");
        else
            output->Status = QStringLiteral("idle");
    }
}

// --- TPlayerSettings -----------------------------------------------------

TPlayerSettings::TPlayerSettings(QObject* parent)
    : TBroadcastSettings(parent)
{
}

// --- THTTPRequests / TRemoteUser(s) --------------------------------------

void TRemoteUser::AssignTo(TRemoteUser* dest) const
{
    if (!dest || dest == this)
        return;
    dest->Username = Username;
    dest->Password = Password;
    dest->Permissions = Permissions;
}

// --- TPlayerIni ----------------------------------------------------------

TPlayerIni::TPlayerIni(QObject* parent)
    : TPlayerSettings(parent),
      HTTPReq(new THTTPRequests(this)),
      DSPList(new TDSPItemsC(this)),
      MicDSPList(new TDSPItemsC(this)),
      RemoteUsers(new TRemoteUsers(this))
{
    // With UsrDir "/data/" this gives "/data/Stream Archive/%y%m%d_%t"; the % parts stay in the
    // text. An empty UsrDir gives a relative path.
    SAPath = UsrDir + QStringLiteral("Stream Archive/%y%m%d_%t");
    ArtistSeparator = {QStringLiteral("ft"),   QStringLiteral("ft."), QStringLiteral("feat"),
                       QStringLiteral("feat."), QStringLiteral("vs"), QStringLiteral("vs."),
                       QStringLiteral("&"),    QStringLiteral("and"), QStringLiteral("with"),
                       QStringLiteral(",")};

    // The playback list starts with these two built-in effects, in this order; MicDSPList stays
    // empty.
    TDSPItemC* eq = DSPList->Add();
    eq->T = dspIntegrated;
    eq->IntDSPKind = dspEqualizer;
    eq->DispName = QStringLiteral("Equalizer");
    TDSPItemC* comp = DSPList->Add();
    comp->T = dspIntegrated;
    comp->IntDSPKind = dspCompressor;
    comp->DispName = QStringLiteral("Compressor");

    UID = static_cast<int>(QRandomGenerator::global()->bounded(100000));
}

void TPlayerIni::SetTrackListSelectTimeout(int value)
{
    // Examples: -1 becomes 750, 40000 becomes 30000, and 0 is kept.
    if (value < 0)
        value = 750;
    else if (value > 30000)
        value = 30000;
    FTrackListSelectTimeout = value;
}

static QString PlayerIniFile(const QString& dataDir)
{
    QString dir = dataDir;
    // "/data" and "/data/" both give "/data/player.ini"; an empty folder must not gain a "/",
    // which would point to the root folder.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("player.ini");
}

void TPlayerIni::Read(const QString& dataDir)
{
    const TSettingsReadResult result = ReadPlayersSettingsFile(this, PlayerIniFile(dataDir));
    ReadSuccessful = result.ReadSuccessful;
    ReadErrorText = result.ReadErrorText;
}

// --- Station time --------------------------------------------------------

TDateTime StationTimeOffset = 0.0;

namespace {

// Set with StationTimeOffset at start-up; a valid zone makes NowStationTime
// follow its daylight-saving changes.
QTimeZone StationZone;
// Set to true only after StationZone has been assigned, so a thread that sees it set for the first
// time finds a complete zone.
std::atomic<bool> StationZoneSet{false};

int ToIntOr0(const QString& s)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
}

bool LooksLikeZoneName(const QString& s)
{
    return !s.isEmpty() && s.at(0).isLetter();
}

TDateTime ZoneOffsetFromLocal(const QTimeZone& zone)
{
    const QDateTime now = QDateTime::currentDateTime();
    // For a zone at UTC+2 and a local clock at UTC+1 this is 7200 - 3600 = 3600 seconds, returned
    // as 1/24 day.
    const int seconds = zone.offsetFromUtc(now) - now.offsetFromUtc();
    return seconds / 86400.0;
}

} // namespace

TDateTime TimeZoneOffsetFromText(const QString& timeZoneS)
{
    const QString& s = timeZoneS;
    if (s == QLatin1String("0"))
        return 0.0;
    if (LooksLikeZoneName(s)) {
        const QTimeZone zone(s.toUtf8());
        return zone.isValid() ? ZoneOffsetFromLocal(zone) : 0.0;
    }
    TDateTime offset = 0.0;
    if (s.length() == 5 || s.length() == 6) {
        // The hour digits lie between the sign and the last three characters: "+5:30" takes 1
        // digit and gives 5/24 + 1/48 = 0.2292, "-05:00" takes 2.
        const double halfHour = s.right(2) == QLatin1String("30") ? 1.0 / 48.0 : 0.0;
        const int hours = ToIntOr0(s.mid(1, s.length() - 4));
        offset = halfHour + hours / 24.0;
    } else if (s.length() == 9) {
        // "+05:30:15" gives 5, 30 and 15, that is 19815 seconds or about 0.2293 day. A part that
        // is no number counts as 0.
        const int hours = ToIntOr0(s.mid(1, 2));
        const int minutes = ToIntOr0(s.mid(4, 2));
        const int seconds = ToIntOr0(s.mid(7, 2));
        offset = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
    } else {
        return 0.0;
    }
    // The sign is applied to the whole sum, so "-05:30" means minus five and a half hours, not -5
    // h plus 30 min.
    return s.startsWith(QLatin1Char('-')) ? -offset : offset;
}

void UpdateTimeZoneOffset(const QString& timeZoneS)
{
    // Reset first, so that a fixed offset or an unknown zone name does not leave an earlier zone
    // in force.
    StationZoneSet = false;
    StationZone = QTimeZone();
    if (LooksLikeZoneName(timeZoneS)) {
        const QTimeZone zone(timeZoneS.toUtf8());
        if (zone.isValid()) {
            StationZone = zone;
            StationZoneSet = true;
        }
    }
    StationTimeOffset = TimeZoneOffsetFromText(timeZoneS);
}

TDateTime NowStationTime()
{
    // The zone is converted anew on each call and StationTimeOffset is not used, because that
    // offset was right only for the moment it was calculated.
    if (StationZoneSet) {
        // The wall clock of the station's zone, as a local date-time value.
        // Taken field by field: going through the local zone could shift a
        // wall-clock time that falls into a local daylight-saving gap.
        const QDateTime there = QDateTime::currentDateTime().toTimeZone(StationZone);
        // Day 0 of TDateTime; noon on 2 January 1900 is therefore 3.5.
        static const QDate epoch(1899, 12, 30);
        return epoch.daysTo(there.date()) + there.time().msecsSinceStartOfDay() / 86400000.0;
    }
    return NowDateTime() + StationTimeOffset;
}
