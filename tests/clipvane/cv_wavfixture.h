#pragma once

// Float WAV fixtures made by ffmpeg, for the waveform tests.

#include "tests/support/sv_testenv.h"

#include <QString>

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

} // namespace cvtest
