#include "Common/sv_titleformat.h"

#include "Common/com_paths.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_regularfile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

TStationClockFunc gClock;
TListenerCountFunc gListenerCount;

QMutex gShowNameLock;
QString gShowName;

// A TDateTime split into its calendar date and time of day, without going
// through a time zone (a local time inside a daylight-saving gap must keep
// its digits).
struct TDateParts {
    QDate Date;
    int Ms = 0; // since midnight

    int Hour() const { return Ms / 3600000; }
    int Minute() const { return Ms / 60000 % 60; }
    int Second() const { return Ms / 1000 % 60; }
    int Hour12() const { return Hour() % 12 == 0 ? 12 : Hour() % 12; }
};

TDateParts DecodeDate(TDateTime dt)
{
    double days = std::floor(dt);
    qint64 ms = std::llround((dt - days) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += 1;
    }
    return {kDateTimeEpoch.addDays(static_cast<qint64>(days)), static_cast<int>(ms)};
}

TDateTime EncodeDate(const TDateParts& p)
{
    return static_cast<double>(kDateTimeEpoch.daysTo(p.Date)) + p.Ms / double(kMsPerDay);
}

TDateTime AddMonths(TDateTime dt, qint64 months)
{
    TDateParts p = DecodeDate(dt);
    const QDate moved = p.Date.addMonths(static_cast<int>(months));
    if (!moved.isValid())
        return dt;
    p.Date = moved;
    return EncodeDate(p);
}

QString Two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString NameAfterLastSlash(const QString& s)
{
    return s.mid(std::max(s.lastIndexOf(u'/'), s.lastIndexOf(u'\\')) + 1);
}

// Longer names first, so that "wind_speed_tom_km" is not taken for
// "wind_speed_tom" followed by "_km".
const char* const kWeatherMacros[] = {
    "wind_speed_tom_km", "wind_speed_tom_m", "wind_speed_km", "wind_speed_m", "wind_name_tom", "wind_speed_tom",
    "temp_tom_f",        "temp_f",           "temp_tom",      "temp",         "wind_name",     "wind_speed",
    "humidity_tom",      "humidity",         "weather_text_tom", "weather_text",
};

QString WeatherFileName()
{
    return UsrDir + QStringLiteral("Temp/weather.ini");
}

// The "name=value" lines of the weather file by folded name; the first of
// two equal names counts. False when the file cannot be read.
bool ReadWeatherValues(const QString& fileName, QHash<QString, QString>& values)
{
    // Written by another program: a FIFO in its place must not block.
    QFile f(fileName);
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    const QStringList lines = TMemIniFile::DecodeText(bytes).split(u'\n');
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed().toCaseFolded();
        if (!values.contains(name))
            values.insert(name, line.mid(eq + 1).trimmed());
    }
    return true;
}

} // namespace

// ---- Clock and sources ----

void SetTitleFormatClock(TStationClockFunc Clock)
{
    gClock = std::move(Clock);
}

TDateTime TitleFormatNow()
{
    return gClock ? gClock() : NowStationTime();
}

void SetListenerCountSource(TListenerCountFunc Source)
{
    gListenerCount = std::move(Source);
}

QString GetShowName()
{
    QMutexLocker lock(&gShowNameLock);
    return gShowName;
}

// ---- Title formats ----

QString FormatPlaylistEntry(const QString& Format, const TPlaylistEntry& T, int Flags)
{
    const bool encode = (Flags & FPE_URLENCODE) != 0;
    const auto enc = [encode](const QString& v) {
        return encode ? QString::fromLatin1(QUrl::toPercentEncoding(v)) : v;
    };

    QString filename = T.Filename;
    QString artist = T.Artist;
    QString title = T.Title;
    if (!(Flags & FPE_NOFALLBACK) && artist.trimmed().isEmpty() && title.trimmed().isEmpty()) {
        if (IsURL(filename))
            filename = GetStreamURL(filename, true);
        ArtistTitleFromFileName(filename, artist, title);
    }

    const QString len = FormatTrackLength(T.Duration);

    QString s = Format;
    s.replace(u"%artist"_qs, enc(artist.trimmed()));
    s.replace(u"%title"_qs, enc(title.trimmed()));
    s.replace(u"%albumartist"_qs, enc(T.AlbumArtist));
    s.replace(u"%album"_qs, enc(T.Album.trimmed()));
    s.replace(u"%year"_qs, enc(T.Year.trimmed()));
    s.replace(u"%len"_qs, enc(len));
    s.replace(u"%comment"_qs, enc(T.Comment));
    s.replace(u"%genre"_qs, enc(T.Genre));
    s.replace(u"%lyrics"_qs, enc(T.Lyrics));
    s.replace(u"%composer"_qs, enc(T.Composer));
    s.replace(u"%publisher"_qs, enc(T.Publisher));
    s.replace(u"%copyright"_qs, enc(T.Copyright));
    s.replace(u"%rating"_qs, enc(QString::number(T.Rating)));
    s.replace(u"%filename_ext"_qs, enc(NameAfterLastSlash(filename)));
    s.replace(u"%filename"_qs, enc(GetDisplayFileName(filename, false)));
    s.replace(u"%seconds"_qs, enc(QString::number(T.Duration / 1000)));
    s.replace(u"%playcount"_qs, enc(QString::number(T.PlayCount)));
    s.replace(u"%bpm"_qs, enc(T.BPM));
    if (s.contains(u"%listeners"_qs))
        s.replace(u"%listeners"_qs, QString::number(gListenerCount ? gListenerCount() : 0));
    s.replace(u"%path"_qs, enc(filename));
    if (s.contains(u"%showname"_qs))
        s.replace(u"%showname"_qs, enc(GetShowName()));
    for (int i = 0; i < 5; ++i)
        s.replace(QStringLiteral("%user%1").arg(i + 1), enc(T.SVField[static_cast<size_t>(i)]));

    if (Flags & FPE_WEATHER)
        s = ExpandWeatherMacros(s, u'%');

    const TDateParts now = DecodeDate(TitleFormatNow());
    // Tag values are in by now, so a tag that holds "%ampm" switches too.
    const bool ampm = s.contains(u"%ampm"_qs);
    const int hour = ampm ? now.Hour12() : now.Hour();
    s.replace(u"%yyyy"_qs, QString::number(now.Date.year()));
    s.replace(u"%yy"_qs, Two(now.Date.year() % 100));
    s.replace(u"%mm"_qs, Two(now.Date.month()));
    s.replace(u"%m"_qs, QString::number(now.Date.month()));
    s.replace(u"%dd"_qs, Two(now.Date.day()));
    s.replace(u"%d"_qs, QString::number(now.Date.day()));
    s.replace(u"%hh"_qs, Two(hour));
    s.replace(u"%hp"_qs, QString::number(now.Hour12()));
    s.replace(u"%h"_qs, QString::number(hour));
    s.replace(u"%nn"_qs, Two(now.Minute()));
    s.replace(u"%ss"_qs, Two(now.Second()));
    s.replace(u"%ampm"_qs, now.Hour() >= 12 ? u"PM"_qs : u"AM"_qs);
    return s;
}

QString GetEntryDisplayName(const TPlaylistEntry& T, const QString& TitleFormat, bool Raw)
{
    QString format = TitleFormat;
    bool useDefault = false;
    if (format.isEmpty()) {
        format = Profile ? Profile->TitleFormat : QString();
        useDefault = true;
    }
    const QString& fn = T.Filename;
    if (useDefault && !Raw) {
        if (IsSayTimeEntry(fn))
            return PlayerIni ? PlayerIni->StrTimeAnnouncement : QStringLiteral("(Time Announcement)");
        if (IsTeaserEntry(fn))
            return PlayerIni ? PlayerIni->StrTeaser : QStringLiteral("(Teaser)");
    }

    const int flags = Raw ? FPE_WEATHER : 0;
    QString result;
    if (!T.Artist.trimmed().isEmpty() || !T.Title.trimmed().isEmpty()) {
        result = FormatPlaylistEntry(format, T, flags);
    } else if (IsURL(fn) && !Raw) {
        result = GetStreamURL(fn, true);
    } else if (IsCommentEntry(fn) || IsHourMarkerEntry(fn)) {
        result = GetDisplayFileName(fn, true);
    } else if (IsContainerEntry(fn)) {
        result = QStringLiteral("(Container)");
    } else if (IsTTSEntry(fn)) {
        result = QStringLiteral("(TTS) ") + GetTTSText(fn, true, TitleFormatNow());
    } else {
        TPlaylistEntry copy = T;
        const bool haveSettings = Profile && PlayerIni;
        const bool hideURL = haveSettings ? Profile->GetHideStreamURL() : true;
        const QString hiddenText = haveSettings ? PlayerIni->StrStreamHideURL : QStringLiteral("(Network stream)");
        ArtistTitleFromEntry(copy.Filename, copy.Artist, copy.Title, QString(), hideURL, hiddenText);
        result = FormatPlaylistEntry(format, copy, flags);
    }

    qsizetype from = 0;
    qsizetype to = result.size();
    while (from < to && (result.at(from) == u' ' || result.at(from) == u'-'))
        ++from;
    while (to > from && (result.at(to - 1) == u' ' || result.at(to - 1) == u'-'))
        --to;
    return result.mid(from, to - from);
}

// ---- Date macros and file masks ----

QString ExpandDateMacros(const QString& S, bool AllowNoEval, bool Preloading, TDateTime DT)
{
    if (AllowNoEval && S.contains(u"?noeval"_qs)) {
        QString r = S;
        r.remove(u"?noeval"_qs, Qt::CaseInsensitive);
        return r;
    }

    const QString text = ExpandWeatherMacros(S, u'?');

    TDateTime date = DT == 0 ? TitleFormatNow() : DT;
    if (Preloading && PlayerIni && PlayerIni->Preload)
        date += PlayerIni->PreloadTime / double(kMsPerDay);

    // Offsets move the date in the order they stand and are cut out of the
    // text: "?-", "?+", the digits, and the unit letter after them.
    QString s;
    s.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const bool offset = text.at(i) == u'?' && i + 1 < text.size() &&
                            (text.at(i + 1) == u'-' || text.at(i + 1) == u'+');
        if (!offset) {
            s.append(text.at(i++));
            continue;
        }
        const bool minus = text.at(i + 1) == u'-';
        qsizetype j = i + 2;
        while (j < text.size() && text.at(j) >= u'0' && text.at(j) <= u'9')
            ++j;
        if (j >= text.size())
            break; // digits up to the end: no unit, nothing moves
        // Any longer offset leaves the calendar anyway.
        const qint64 n = std::min<qint64>(text.mid(i + 2, j - i - 2).toLongLong(), 1000000);
        const qint64 signedN = minus ? -n : n;
        switch (text.at(j).unicode()) {
        case 'y': date = AddMonths(date, 12 * signedN); break;
        case 'm': date = AddMonths(date, signedN); break;
        case 'd': date += signedN; break;
        case 'h': date += signedN / 24.0; break;
        case 'n': date += signedN / 1440.0; break;
        default: break;
        }
        i = j + 1;
    }

    const TDateParts p = DecodeDate(date);
    const int weekday = WeekStartsOnMonday ? p.Date.dayOfWeek() : p.Date.dayOfWeek() % 7 + 1;
    s.replace(u"?yyyy"_qs, QStringLiteral("%1").arg(p.Date.year(), 4, 10, QLatin1Char('0')), Qt::CaseInsensitive);
    s.replace(u"?yy"_qs, Two(p.Date.year() % 100), Qt::CaseInsensitive);
    s.replace(u"?mm"_qs, Two(p.Date.month()), Qt::CaseInsensitive);
    s.replace(u"?dd"_qs, Two(p.Date.day()), Qt::CaseInsensitive);
    s.replace(u"?hp"_qs, QString::number(p.Hour12()), Qt::CaseInsensitive);
    s.replace(u"?hh"_qs, Two(p.Hour()), Qt::CaseInsensitive);
    s.replace(u"?nn"_qs, Two(p.Minute()), Qt::CaseInsensitive);
    s.replace(u"?wk"_qs, Two(p.Date.weekNumber()), Qt::CaseInsensitive);
    s.replace(u"?dw"_qs, Two(weekday), Qt::CaseInsensitive);
    s.replace(u"?wd"_qs, Two(weekday), Qt::CaseInsensitive);

    if (s.contains(u"?any"_qs))
        s = MatchFileMask(s);
    return s;
}

QString MatchFileMask(const QString& Path)
{
    QString result = Path;
    result.remove(u"?any"_qs, Qt::CaseInsensitive);

    const qsizetype delim = std::max(Path.lastIndexOf(u'/'), Path.lastIndexOf(u'\\'));
    const QString folder = Path.left(delim + 1);
    const QString name = Path.mid(delim + 1);

    // Only "?any" is a wildcard; everything else of the name is literal.
    QStringList parts = name.split(u"?any"_qs, Qt::KeepEmptyParts, Qt::CaseInsensitive);
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression pattern(parts.join(u"(.*)"_qs));
    if (!pattern.isValid())
        return result;

    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& file : files) {
        if (pattern.match(file).hasMatch())
            return folder + file;
    }
    return result;
}

QString ExpandWeatherMacros(const QString& S, QChar MacroChar)
{
    QStringList found;
    for (const char* name : kWeatherMacros) {
        const QString macro = MacroChar + QString::fromLatin1(name);
        if (S.contains(macro))
            found << QString::fromLatin1(name);
    }
    if (found.isEmpty())
        return S;

    const QString fileName = WeatherFileName();
    if (!QFileInfo::exists(fileName))
        return S;
    QHash<QString, QString> values;
    if (!ReadWeatherValues(fileName, values))
        return MacroChar == u'?' ? QStringLiteral("error") : S;

    QString result = S;
    for (const QString& name : found)
        result.replace(MacroChar + name, values.value((u'?' + name).toCaseFolded()), Qt::CaseInsensitive);
    return result;
}
