#pragma once

// Fixtures of the internet-stream tests: encoded tones made by ffmpeg at
// test time, a Goertzel detector, and the replies of a test radio station
// (an ICY stream with changing titles, a chained Ogg stream) served by
// TTestHttpServer.

#include "tests/support/sv_testhttpserver.h"
#include "tests/support/sv_sinefit.h"
#include "tests/support/sv_testenv.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace svtest {

// The bytes of an ICY body: the audio with a metadata block after every
// metaInt bytes; meta(n) gives the text of block n (empty: a zero block).
inline QByteArray IcyBody(const QByteArray& audio, int metaInt, const std::function<QByteArray(int)>& meta)
{
    QByteArray out;
    int block = 0;
    for (qsizetype at = 0; at < audio.size(); at += metaInt) {
        out += audio.mid(at, metaInt);
        if (at + metaInt > audio.size())
            break;
        QByteArray m = meta(block++);
        const int len = int((m.size() + 15) / 16);
        m.resize(len * 16, '\0');
        out += char(len);
        out += m;
    }
    return out;
}

// Writes body in pieces paced at bytesPerSecond after the first burst bytes;
// false when the peer or the server went away.
inline bool WritePaced(THttpTestConn& conn, const QByteArray& body, qint64 bytesPerSecond, qsizetype burst = 0)
{
    if (!conn.Write(body.left(burst)))
        return false;
    const qsizetype piece = std::max<qsizetype>(1, qsizetype(bytesPerSecond / 50));
    const auto start = std::chrono::steady_clock::now();
    for (qsizetype at = burst; at < body.size(); at += piece) {
        if (!conn.Write(body.mid(at, piece)))
            return false;
        const auto due = start + std::chrono::microseconds((at + piece - burst) * 1000000 / bytesPerSecond);
        std::this_thread::sleep_until(due);
        if (conn.Stopping())
            return false;
    }
    return true;
}


// The amplitude of EncodedTone in each channel: ffmpeg's sine source is at
// 1/8, and "-ac 2" spreads the mono source at -3 dB.
constexpr double kSineAmplitude = 0.125 / M_SQRT2;

// Seconds of a sine of Freq Hz, 44.1 kHz stereo, encoded by ffmpeg:
// "mp3" (128 kbit/s, bare frames: no Xing or ID3 header, so pieces can be
// sent back to back) or "ogg" (Vorbis, with the title and artist as
// comments). Empty when ffmpeg fails.
inline QByteArray EncodedTone(const QString& dir, const QString& kind, int freq, double seconds,
                              const QString& title = {}, const QString& artist = {})
{
    const QString out = dir + "/tone_" + QString::number(freq) + "_" + title + "." + kind;
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=" + QString::number(freq) + ":sample_rate=44100:duration=" +
                         QString::number(seconds),
                     "-ac", "2"};
    if (kind == QLatin1String("mp3"))
        args += {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"};
    else
        args += {"-c:a", "libvorbis", "-q:a", "2", "-metadata", "title=" + title, "-metadata", "artist=" + artist,
                 "-f", "ogg"};
    args += out;
    int code = 0;
    RunProgram("ffmpeg", args, &code);
    return code == 0 ? ReadFileBytes(out) : QByteArray();
}

inline QByteArray StreamTitleMeta(const QString& title)
{
    return "StreamTitle='" + title.toUtf8() + "';StreamUrl='';";
}

// Serves audio as an ICY stream: the status line "ICY 200 OK" (icy is
// true) or an HTTP/1.0 reply with icy-* headers, metadata every metaInt
// bytes from meta(n), burst bytes at once and the rest at bytesPerSecond.
inline void ServeIcy(THttpTestConn& conn, const QByteArray& audio, int metaInt,
                     const std::function<QByteArray(int)>& meta, bool icy = true, qint64 bytesPerSecond = 16000,
                     qsizetype burst = 48000, const QByteArray& contentType = "audio/mpeg")
{
    QByteArray head = icy ? "ICY 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
    head += "Content-Type: " + contentType + "\r\nicy-name: Test Radio\r\nicy-description: A station of tests\r\n"
            "icy-br: 128\r\nicy-metaint: " + QByteArray::number(metaInt) + "\r\n\r\n";
    if (!conn.Write(head))
        return;
    WritePaced(conn, IcyBody(audio, metaInt, meta), bytesPerSecond, burst);
}

} // namespace svtest
