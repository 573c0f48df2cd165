#pragma once

// Fixtures of the Spotrela core suites: a temporary program and data folder
// (the Foundation's and Spotrela's data folder are one, as with a UID), a
// fresh global settings object, a seeded generator and a pinned clock, and
// helpers that write ads, settings and WAV files of known length.

#include "Common/com_paths.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"
#include "tests/support/sv_testenv.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <memory>

namespace adtest {

// Day numbers of the date-time scale.
inline qint64 DayNumber(const QDate& d)
{
    return QDate(1899, 12, 30).daysTo(d);
}

inline TDateTime At(const QDate& d, int h, int m, int s = 0)
{
    return double(DayNumber(d)) + (h * 3600 + m * 60 + s) / 86400.0;
}

// A mono 16-bit 44.1 kHz WAV file of ms milliseconds (a quiet tone, so the
// silence scan finds sound; toneMs < 0: all tone).
inline void WriteWav(const QString& path, int ms, int toneMs = -1)
{
    const int rate = 44100;
    const qint64 frames = qint64(rate) * ms / 1000;
    const qint64 toneFrames = toneMs < 0 ? frames : qint64(rate) * toneMs / 1000;
    QByteArray pcm;
    pcm.resize(frames * 2);
    for (qint64 i = 0; i < frames; ++i) {
        const qint16 v = i < toneFrames ? qint16(8000 * std::sin(2 * M_PI * 440.0 * double(i) / rate)) : 0;
        pcm[i * 2] = char(v & 0xFF);
        pcm[i * 2 + 1] = char((v >> 8) & 0xFF);
    }
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        b[0] = char(v & 0xFF);
        b[1] = char(v >> 8);
        return b;
    };
    QByteArray wav = "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                     le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(quint32(pcm.size())) + pcm;
    svtest::WriteFileBytes(path, wav);
}

// "1" at each given place of a flag text of length n.
inline QString Flags(int n, const QList<int>& on)
{
    QString s(n, QLatin1Char('0'));
    for (int i : on)
        s[i] = QLatin1Char('1');
    return s;
}

struct TMark {
    int Day, Hour, Minute;
};

// Appends an ad to S.
inline TAdTrackPar* AddAd(TSpotrelaIni& S, const QString& name, const QStringList& files,
                          const QList<TMark>& marks, int priority = 49, const QString& type = QString())
{
    TAdTrackPar* ad = S.GetAdTracks()->Add()->GetValue();
    ad->DisplayName = name;
    ad->AltTracks = files;
    ad->Priority = priority;
    ad->PriorityUpdated = true;
    ad->AType = type;
    for (const TMark& m : marks) {
        TMarkItem* item = ad->GetMarks()->Add();
        item->Day = m.Day;
        item->Hour = m.Hour;
        item->Minute = m.Minute;
    }
    return ad;
}

// The export log's lines without their "[date time] " prefix.
inline QStringList ExportLogLines()
{
    const QString text = QString::fromUtf8(svtest::ReadFileBytes(GetExportLogFileName()));
    QStringList out;
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d.\\d\\d.\\d\\d\\] "));
    for (QString line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        line.remove(stamp);
        out << line;
    }
    return out;
}

class AdTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        AppDir = Path(QStringLiteral("prog/"));
        UsrDir = Path(QStringLiteral("data/"));
        QDir().mkpath(AppDir);
        QDir().mkpath(UsrDir + QStringLiteral("Log"));
        SpotrelaDir = UsrDir;
        PlayerWnd = 0;
        SetCurrentProfile(QString());
        ClearDurationMemo();
        SetAdRandom(std::make_shared<TMTAdRandom>(12345));
        Now = At(QDate(2024, 3, 4), 12, 0);
        SetAdClock([this] { return Now; });
        QLocale::setDefault(QLocale::c());
        SpotrelaIni = new TSpotrelaIni();
        S = SpotrelaIni;
        S->WorkFolder = Path(QStringLiteral("work/"));
    }

    void TearDown() override
    {
        ClearActiveAdsCache();
        delete SpotrelaIni;
        SpotrelaIni = nullptr;
        S = nullptr;
        SetAdClock({});
        SetAdRandom(nullptr);
        QLocale::setDefault(QLocale::system());
        AppDir.clear();
        UsrDir.clear();
        SpotrelaDir.clear();
        TempDirTest::TearDown();
    }

    // Blocks at the given hours and minutes.
    void SetBlockTimes(const QList<int>& hours, const QList<int>& minutes)
    {
        S->SHours = Flags(24, hours);
        S->SMinutes = Flags(60, minutes);
    }

    QString Wav(const QString& name, int ms)
    {
        const QString p = Path(QStringLiteral("audio/") + name);
        WriteWav(p, ms);
        return p;
    }

    TSpotrelaIni* S = nullptr;
    TDateTime Now = 0;
};

} // namespace adtest
