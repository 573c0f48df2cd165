// Stand-in for the player in tests: publishes a message window, answers the
// messages the suite's programs send to the player, and records each of them.
//
//   sonvero_standin_player --log FILE [--handle-file FILE] [--class NAME]
//       [--ready-answer N] [--delay-ms N] [--no-answer] [--no-answer-to N]
//       [--announce HWND]
//       [--lifetime-s N] [--handover-file FILE] [--schedule-answer N]
//
// Answers: 0x806A gets the ready answer (0x5356 unless --ready-answer says
// otherwise), WM_COPYDATA of kind 0x80D0 gets 1 (or --schedule-answer),
// everything else 0.
// With --handover-file, the playlist hand-over (0x8069) reads that file as the
// player does while it handles the message, and logs what it found after the
// msg line:
//   handover lines 3 first #EXTM3U last /music/b.wav
// (lines -1 when the file is not there).
// The schedule request (WM_COPYDATA of kind 0x80D0, 4120 bytes) is taken
// apart field by field after the copydata line: the seven day flags at 0,
// the byte at 7, the start time (little-endian double) at 8, the command
// (UTF-16LE from 16, at most 2049 units; "zeros ok" when every unit after
// its end is 0) and the six bytes from 4114 ("tail ok" when all are 0):
//   schedule days 1000001 byte7 0 time 0.125 zeros ok tail ok command makelibrary "Rock"|"/m"
// The ads notification (WM_COPYDATA of kind 0x8089, 2052 bytes: the events
// file's path in UTF-16, the flag byte at 2050) is read as the player reads
// it: the events file and every playlist it names must be there when the
// message arrives. Its log line follows the copydata line (none for a packet
// of another size):
//   adsnotify flag 1 path /work/Events.sdl sections 3 missing 0
// --delay-ms answers every message that late; --no-answer never returns from
// a message, as a hung player does; --no-answer-to hangs only on the message
// of id N or the copy-data packet of kind N. --announce posts 0x80E0 with our handle to
// HWND once published. The log gets one line per message:
//   msg 0x8069 wparam 1 lparam 3
//   copydata kind 0x80D0 wparam 12345 bytes 4 0a0b0c0d
// The program ends by itself after --lifetime-s seconds (default 120), so a
// test that dies cannot leave it behind.
//
// As the voice-track recorder:
//   sonvero_standin_player --log FILE --record HWND --playlist FILE
//       --entry PATH [--entry PATH ...]
// pings HWND with 0x806A (at most 2 s) and, when it answers ready, writes the
// entries as an M3U playlist to --playlist (the hand-over file), sends 0x8069
// (at most 2 s) and ends. The log gets "ping <answer>" and "done <sent>".

#include "platform/winmsg/sv_winmsg.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

constexpr UINT ReadyPing = 0x806A;
constexpr UINT HelperAnnounce = 0x80E0;
constexpr UINT Handover = 0x8069;
constexpr quintptr ScheduleRequest = 0x80D0;
constexpr quintptr AdsNotification = 0x8089;
constexpr LRESULT PlayerReadyAnswer = 0x5356;

struct TOptions {
    QString LogFile;
    QString HandleFile;
    QString ClassName = QStringLiteral("TStandInPlayer");
    LRESULT ReadyAnswer = PlayerReadyAnswer;
    int DelayMs = 0;
    bool NoAnswer = false;
    qint64 NoAnswerTo = -1;
    HWND Announce = 0;
    int LifetimeS = 120;
    HWND Record = 0;
    QString Playlist;
    QStringList Entries;
    QString HandoverFile;
    LRESULT ScheduleAnswer = 1;
};

constexpr UINT RecordingDone = 0x8069;
constexpr UINT RecorderSendTimeoutMs = 2000;

qint64 ParseNumber(const QString& s, bool* ok)
{
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return s.mid(2).toLongLong(ok, 16);
    return s.toLongLong(ok, 10);
}

bool ParseArgs(const QStringList& args, TOptions* o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        QString v;
        bool ok = true;
        if (a == QLatin1String("--log")) {
            ok = value(&o->LogFile);
        } else if (a == QLatin1String("--handle-file")) {
            ok = value(&o->HandleFile);
        } else if (a == QLatin1String("--class")) {
            ok = value(&o->ClassName);
        } else if (a == QLatin1String("--ready-answer")) {
            ok = value(&v);
            if (ok)
                o->ReadyAnswer = LRESULT(ParseNumber(v, &ok));
        } else if (a == QLatin1String("--delay-ms")) {
            ok = value(&v);
            if (ok)
                o->DelayMs = int(ParseNumber(v, &ok));
        } else if (a == QLatin1String("--no-answer")) {
            o->NoAnswer = true;
        } else if (a == QLatin1String("--no-answer-to")) {
            ok = value(&v);
            if (ok)
                o->NoAnswerTo = ParseNumber(v, &ok);
        } else if (a == QLatin1String("--announce")) {
            ok = value(&v);
            if (ok)
                o->Announce = HWND(ParseNumber(v, &ok));
        } else if (a == QLatin1String("--record")) {
            ok = value(&v);
            if (ok)
                o->Record = HWND(ParseNumber(v, &ok));
        } else if (a == QLatin1String("--playlist")) {
            ok = value(&o->Playlist);
        } else if (a == QLatin1String("--entry")) {
            ok = value(&v);
            if (ok)
                o->Entries.append(v);
        } else if (a == QLatin1String("--handover-file")) {
            ok = value(&o->HandoverFile);
        } else if (a == QLatin1String("--schedule-answer")) {
            ok = value(&v);
            if (ok)
                o->ScheduleAnswer = LRESULT(ParseNumber(v, &ok));
        } else if (a == QLatin1String("--lifetime-s")) {
            ok = value(&v);
            if (ok)
                o->LifetimeS = int(ParseNumber(v, &ok));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad argument: %s\n", qPrintable(a));
            return false;
        }
    }
    return !o->LogFile.isEmpty();
}

// What the player learns from an ads notification.
QByteArray DescribeAdsNotification(const QByteArray& bytes)
{
    const auto* units = reinterpret_cast<const char16_t*>(bytes.constData());
    qsizetype len = 0;
    while (len < 1025 && units[len] != 0)
        ++len;
    const QString path = QString::fromUtf16(units, len);
    int sections = 0;
    int missing = 0;
    QFile events(path);
    if (!events.open(QIODevice::ReadOnly)) {
        missing = -1;
    } else {
        QByteArray text = events.readAll();
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        for (QByteArray line : text.split('\n')) {
            line = line.trimmed();
            if (line.startsWith('['))
                ++sections;
            if (line.startsWith("FileName=")) {
                const QString target = QString::fromUtf8(line.mid(9));
                if (target != QLatin1String("adsupdate") && !QFileInfo(target).isFile())
                    ++missing;
            }
        }
    }
    return "adsnotify flag " + QByteArray::number(quint8(bytes[2050])) + " tail " +
           QByteArray::number(quint8(bytes[2051])) + " path " + path.toUtf8() + " sections " +
           QByteArray::number(sections) + " missing " + QByteArray::number(missing);
}

// The recorder's side: ping, hand the recording over, end.
int RunRecorder(const TOptions& o, const std::function<void(const QByteArray&)>& record)
{
    LRESULT answer = 0;
    const bool answered =
        SendMessageTimeout(o.Record, ReadyPing, 0, 0, SMTO_ABORTIFHUNG, RecorderSendTimeoutMs, &answer);
    record("ping " + QByteArray::number(answered ? qlonglong(answer) : -1));
    if (!answered || answer != PlayerReadyAnswer)
        return 1;
    QFile list(o.Playlist);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QByteArray text = "#EXTM3U\n";
    for (const QString& e : o.Entries)
        text += "#EXTINF:3,voice\n" + e.toUtf8() + '\n';
    if (list.write(text) != text.size() || !list.flush())
        return 1;
    list.close();
    LRESULT ignored = 0;
    const bool sent = SendMessageTimeout(o.Record, RecordingDone, 0, 0, SMTO_ABORTIFHUNG, RecorderSendTimeoutMs, &ignored);
    record("done " + QByteArray::number(sent ? 1 : 0));
    return sent ? 0 : 1;
}

// What the player takes from a schedule request.
QByteArray DescribeScheduleRequest(const QByteArray& bytes)
{
    constexpr int CommandAt = 16, CommandUnits = 2049, TailAt = 4114;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    double time = 0;
    std::memcpy(&time, b + 8, sizeof time); // little-endian on this platform
    QString command;
    int i = 0;
    for (; i < CommandUnits; ++i) {
        const char16_t unit = char16_t(b[CommandAt + 2 * i] | (b[CommandAt + 2 * i + 1] << 8));
        if (unit == 0)
            break;
        command.append(QChar(unit));
    }
    bool zeros = i < CommandUnits;
    for (int k = CommandAt + 2 * i; k < TailAt; ++k)
        zeros = zeros && b[k] == 0;
    bool tail = true;
    for (int k = TailAt; k < bytes.size(); ++k)
        tail = tail && b[k] == 0;
    return "schedule days " + bytes.left(7) + " byte7 " + QByteArray::number(b[7]) + " time " +
           QByteArray::number(time, 'g', 12) + " zeros " + (zeros ? "ok" : "bad") + " tail " +
           (tail ? "ok" : "bad") + " command " + command.toUtf8();
}

// What the player finds in the hand-over playlist.
QByteArray DescribeHandover(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return "handover lines -1";
    QByteArray text = f.readAll();
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QList<QByteArray> lines = text.split('\n');
    return "handover lines " + QByteArray::number(lines.size()) + " first " + lines.first().trimmed() + " last " +
           lines.last().trimmed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TOptions o;
    if (!ParseArgs(app.arguments(), &o)) {
        std::fprintf(stderr, "usage: sonvero_standin_player --log FILE [options]\n");
        return 2;
    }
    if (o.LifetimeS > 0)
        alarm(unsigned(o.LifetimeS));

    QFile log(o.LogFile);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(o.LogFile));
        return 2;
    }
    auto record = [&log](const QByteArray& line) {
        log.write(line + '\n');
        log.flush();
    };
    if (o.Record != 0)
        return RunRecorder(o, record);

    TMsgWindow wnd(o.ClassName, [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        LRESULT answer = 0;
        bool hang = o.NoAnswer;
        if (msg == WM_COPYDATA) {
            const quintptr kind = CopyDataKind(lParam);
            const QByteArray bytes = CopyDataBytes(lParam);
            record("copydata kind 0x" + QByteArray::number(qulonglong(kind), 16).toUpper() + " wparam " +
                   QByteArray::number(qulonglong(wParam)) + " bytes " + QByteArray::number(bytes.size()) + ' ' +
                   bytes.toHex());
            // A packet of another size is no notification the player reads.
            if (kind == AdsNotification && bytes.size() == 2052)
                record(DescribeAdsNotification(bytes));
            if (kind == ScheduleRequest && bytes.size() == 4120)
                record(DescribeScheduleRequest(bytes));
            answer = kind == ScheduleRequest ? o.ScheduleAnswer : 0;
            hang = hang || qint64(kind) == o.NoAnswerTo;
        } else {
            record("msg 0x" + QByteArray::number(msg, 16).toUpper() + " wparam " +
                   QByteArray::number(qulonglong(wParam)) + " lparam " + QByteArray::number(qlonglong(lParam)));
            if (msg == Handover && !o.HandoverFile.isEmpty())
                record(DescribeHandover(o.HandoverFile));
            answer = msg == ReadyPing ? o.ReadyAnswer : 0;
            hang = hang || qint64(msg) == o.NoAnswerTo;
        }
        if (hang) {
            for (;;)
                QThread::sleep(1);
        }
        if (o.DelayMs > 0)
            QThread::msleep(ulong(o.DelayMs));
        return answer;
    });
    if (!wnd.Published()) {
        std::fprintf(stderr, "cannot publish the window\n");
        return 1;
    }
    if (!o.HandleFile.isEmpty()) {
        QSaveFile f(o.HandleFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray::number(qulonglong(wnd.Handle())) + '\n');
        if (!f.commit())
            return 1;
    }
    if (o.Announce != 0)
        PostMessage(o.Announce, HelperAnnounce, WPARAM(wnd.Handle()), 0);
    return app.exec();
}
