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

// A stereo 440 Hz tone of the given length made by ffmpeg with the output
// arguments (codec, container) before the file name.
inline bool MakeTone(const QString& path, double seconds, const QStringList& output)
{
    int rc = -1;
    svtest::RunProgram(QStringLiteral("ffmpeg"),
                       QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=f=440:d=%1").arg(seconds), QStringLiteral("-ac"),
                                   QStringLiteral("2")} +
                           output + QStringList{path},
                       &rc);
    return rc == 0;
}

// A 20 s stereo tone made by ffmpeg with the codec arguments, and its first
// 30 % as a file that is cut short of what its header claims.
inline bool MakeToneAndCutCopy(const QString& whole, const QString& cut, const QStringList& codec)
{
    if (!MakeTone(whole, 20, QStringList{QStringLiteral("-ar"), QStringLiteral("44100")} + codec))
        return false;
    const QByteArray bytes = svtest::ReadFileBytes(whole);
    if (bytes.isEmpty())
        return false;
    svtest::WriteFileBytes(cut, bytes.left(bytes.size() * 3 / 10));
    return true;
}

// The formats whose headers state a length that a cut copy no longer
// holds: the extension and ffmpeg's codec arguments.
struct TCutShortFormat {
    const char* Ext;
    QStringList Codec;
};
inline const TCutShortFormat kCutShortFormats[] = {
    {"flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
    {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
};

} // namespace cvtest
