#pragma once

// Audio fixtures made at test time with sox and ffmpeg, and the independent
// readings (ffmpeg's own decode, ffprobe's duration) that our decoder is
// judged by.

#include "platform/audiolib/sv_audiolib.h"
#include "tests/support/sv_testenv.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace svtest {

// A stream procedure whose every float sample is 1.0.
inline quint32 Ones(svaudio::THandle, void* Buffer, quint32 Length, void*)
{
    std::fill_n(static_cast<float*>(Buffer), Length / 4, 1.0f);
    return Length;
}

// Runs Program; true when it exits 0. Its standard output goes to *Out.
inline bool RunTool(const QString& Program, const QStringList& Args, QByteArray* Out = nullptr)
{
    QProcess p;
    p.setProgram(Program);
    p.setArguments(Args);
    if (!Out)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(30000))
        return false;
    QByteArray out;
    while (!p.waitForFinished(200)) {
        if (p.state() == QProcess::NotRunning)
            break;
        if (Out)
            out += p.readAllStandardOutput();
    }
    if (Out) {
        out += p.readAllStandardOutput();
        *Out = out;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << Program.toStdString() << " " << Args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// ffmpeg's decode of the first audio track as interleaved 32-bit floats.
inline std::vector<float> FfmpegF32(const QString& File)
{
    QByteArray out;
    RunTool("ffmpeg", {"-v", "error", "-i", File, "-vn", "-f", "f32le", "-"}, &out);
    std::vector<float> v(size_t(out.size()) / 4);
    std::memcpy(v.data(), out.constData(), v.size() * 4);
    return v;
}

// ffprobe's duration of the first audio stream, in seconds.
inline double FfprobeDuration(const QString& File)
{
    QByteArray out;
    RunTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of",
                        "default=noprint_wrappers=1:nokey=1", File},
            &out);
    return out.trimmed().toDouble();
}

// 0.5 s of digital silence, 1 s of a 440 Hz sine at -6 dBFS, 0.7 s of
// silence: 44.1 kHz stereo 16-bit, undithered.
inline QString MakeToneWav(const QString& Dir, const QString& Name = QStringLiteral("tone.wav"))
{
    const QString f = Dir + "/" + Name;
    RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", f, "synth", "1", "sine", "440", "gain", "-6",
                    "pad", "0.5", "0.7"});
    return f;
}

// Source encoded with the ffmpeg arguments Codec into Dir/Name.
inline QString Encode(const QString& Source, const QString& Dir, const QString& Name, const QStringList& Codec)
{
    const QString f = Dir + "/" + Name;
    RunTool("ffmpeg", QStringList{"-v", "error", "-y", "-i", Source} + Codec + QStringList{f});
    return f;
}

// Pulls a channel to its end in blocks of Block bytes; floats.
inline std::vector<float> PullAll(svaudio::THandle H, quint32 Block = 0x40000)
{
    std::vector<float> all;
    std::vector<float> buf(Block / 4);
    for (;;) {
        const int r = svaudio::ChannelGetData(H, buf.data(), Block);
        if (r <= 0)
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + r / 4);
    }
    return all;
}

// Device 0 for the suite; ALREADY is fine (another suite of the process did it).
inline void InitNoSound()
{
    if (!svaudio::Init(0, 44100, 0)) {
        ASSERT_EQ(svaudio::ErrorGetCode(), svaudio::ERROR_ALREADY);
    }
    ASSERT_TRUE(svaudio::SetDevice(0));
}

} // namespace svtest
