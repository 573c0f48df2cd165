#pragma once

// The world of Spotrela's window benchmark and picture tool: a temporary
// folder with the program folder "prog/", one data folder for the
// Foundation and Spotrela with its "Log" folder and an "audio" folder,
// message boxes answered OK, a seeded generator and a fresh settings object
// (first run done, its work folder inside). Also short WAV files of exact
// length, which the window tests use too.

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace adtest {

// A mono 16-bit 8 kHz WAV of AMs milliseconds: a quiet saw, or silence.
inline QByteArray ShortWavBytes(int AMs, bool ATone = true)
{
    const int rate = 8000;
    const qint64 frames = qint64(rate) * AMs / 1000;
    QByteArray pcm(frames * 2, '\0');
    if (ATone)
        for (qint64 i = 0; i < frames; ++i)
            pcm[i * 2 + 1] = char((i % 40) - 20);
    auto le = [](quint32 v, int n) {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    return "RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
           le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm;
}

// Answers every message box with OK.
class TSilentSink : public TMessageBoxSink {
public:
    int Show(const QString&, const QString&, int) override { return IDOK; }
};

class TSampleWorld {
public:
    explicit TSampleWorld(quint32 ASeed)
    {
        Root = FTmp.path() + QLatin1Char('/');
        AppDir = Root + QStringLiteral("prog/");
        UsrDir = Root + QStringLiteral("data/");
        SpotrelaDir = UsrDir;
        QDir().mkpath(AppDir);
        QDir().mkpath(UsrDir + QStringLiteral("Log"));
        QDir().mkpath(AudioDir());
        SetMessageBoxSink(&FSink);
        SetAdRandom(std::make_shared<TMTAdRandom>(ASeed));
        SpotrelaIni = new TSpotrelaIni();
        SpotrelaIni->FirstRun = false;
        SpotrelaIni->WorkFolder = Root + QStringLiteral("work/");
    }
    ~TSampleWorld()
    {
        delete SpotrelaIni;
        SpotrelaIni = nullptr;
        SetMessageBoxSink(nullptr);
    }
    TSampleWorld(const TSampleWorld&) = delete;
    TSampleWorld& operator=(const TSampleWorld&) = delete;

    QString AudioDir() const { return Root + QStringLiteral("audio/"); }
    // A short WAV (ShortWavBytes) at APath; false when it cannot be written.
    static bool WriteWav(const QString& APath, int AMs, bool ATone = true)
    {
        QFile f(APath);
        return f.open(QIODevice::WriteOnly) && f.write(ShortWavBytes(AMs, ATone)) >= 0;
    }

    QString Root;

private:
    QTemporaryDir FTmp;
    TSilentSink FSink;
};

} // namespace adtest
