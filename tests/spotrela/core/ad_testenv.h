#pragma once

// Fixtures of the Spotrela core suites: a temporary program and data folder
// (the Foundation's and Spotrela's data folder are one, as with a UID), a
// fresh global settings object, a seeded generator and a pinned clock, and
// helpers that write ads, settings and WAV files of known length.

#include "Common/audio/audio_duration.h"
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

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// Stands in for a network share that stops answering: while it lives, every
// duration measurement (the cache hook that GetMediaDuration asks first)
// waits until the share answers, as a stat of a file there does.
// Measurements that were memoised before are not asked again. With
// answersAfterMs the share answers by itself after that long, so that code
// that wrongly waits for it makes its test fail instead of hang. One at a
// time per process.
class TStalledShare {
public:
    explicit TStalledShare(int answersAfterMs = 0)
    {
        {
            std::lock_guard lock(State().Lock);
            State().Held = true;
            State().Waiting = 0;
        }
        SetMediaDurationHooks(&Hold, nullptr);
        if (answersAfterMs > 0)
            FLater = std::thread([this, answersAfterMs] {
                std::unique_lock lock(State().Lock);
                State().Changed.wait_for(lock, std::chrono::milliseconds(answersAfterMs),
                                         [] { return !State().Held; });
                State().Held = false;
                State().Changed.notify_all();
            });
    }
    ~TStalledShare()
    {
        Release();
        if (FLater.joinable())
            FLater.join();
        // The hook stays until no measurement is inside it.
        std::unique_lock lock(State().Lock);
        State().Changed.wait(lock, [] { return State().Waiting == 0; });
        SetMediaDurationHooks(nullptr, nullptr);
    }
    TStalledShare(const TStalledShare&) = delete;
    TStalledShare& operator=(const TStalledShare&) = delete;

    // The share answers: every waiting and later measurement goes on
    // (durations 0).
    void Release()
    {
        std::lock_guard lock(State().Lock);
        State().Held = false;
        State().Changed.notify_all();
    }
    bool Answered() const
    {
        std::lock_guard lock(State().Lock);
        return !State().Held;
    }
    // A measurement waits now.
    bool Stuck() const
    {
        std::lock_guard lock(State().Lock);
        return State().Waiting > 0;
    }
    // Until a measurement waits; false when none came within timeoutMs.
    bool AwaitStuckMeasurement(int timeoutMs = 30000)
    {
        std::unique_lock lock(State().Lock);
        return State().Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [] { return State().Waiting > 0; });
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Held = false;
        int Waiting = 0;
    };
    static TState& State()
    {
        static TState s;
        return s;
    }
    static bool Hold(const QString&, qint64& ADuration, qint64)
    {
        std::unique_lock lock(State().Lock);
        ++State().Waiting;
        State().Changed.notify_all();
        State().Changed.wait(lock, [] { return !State().Held; });
        --State().Waiting;
        State().Changed.notify_all();
        ADuration = 0;
        return true;
    }

    std::thread FLater;
};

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
