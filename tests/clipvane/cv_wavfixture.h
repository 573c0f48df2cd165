#pragma once

// Audio fixtures made by ffmpeg, for the waveform tests.

#include "tests/support/sv_testenv.h"

#include <QString>
#include <QStringList>

namespace cvtest {

// A float WAV made by ffmpeg from an aevalsrc expression per channel.
inline bool MakeFloatWav(const QString& path, const QString& exprs, int rate, double seconds)
{
    int rc = -1;
    svtest::RunProgram(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3")
                            .arg(exprs, QString::number(rate), QString::number(seconds)),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), path},
                       &rc);
    return rc == 0;
}

// A 20 s stereo tone made by ffmpeg with the codec arguments, and its first
// 30 % as a file that is cut short of what its header claims.
inline bool MakeToneAndCutCopy(const QString& whole, const QString& cut, const QStringList& codec)
{
    int rc = -1;
    svtest::RunProgram(QStringLiteral("ffmpeg"),
                       QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=f=440:d=20"), QStringLiteral("-ac"), QStringLiteral("2"),
                                   QStringLiteral("-ar"), QStringLiteral("44100")} +
                           codec + QStringList{whole},
                       &rc);
    const QByteArray bytes = svtest::ReadFileBytes(whole);
    if (rc != 0 || bytes.isEmpty())
        return false;
    svtest::WriteFileBytes(cut, bytes.left(bytes.size() * 3 / 10));
    return true;
}

} // namespace cvtest
