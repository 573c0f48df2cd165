// Stand-in for the player in tests: publishes a message window, answers the
// messages the suite's programs send to the player, and records each of them.
//
//   sonvero_standin_player --log FILE [--handle-file FILE] [--class NAME]
//       [--ready-answer N] [--delay-ms N] [--no-answer] [--announce HWND]
//       [--lifetime-s N]
//
// Answers: 0x806A gets the ready answer (0x5356 unless --ready-answer says
// otherwise), WM_COPYDATA of kind 0x80D0 gets 1, everything else 0.
// The ads notification (WM_COPYDATA of kind 0x8089, 2052 bytes: the events
// file's path in UTF-16, the flag byte at 2050) is read as the player reads
// it: the events file and every playlist it names must be there when the
// message arrives. Its log line follows the copydata line (none for a packet
// of another size):
//   adsnotify flag 1 path /work/Events.sdl sections 3 missing 0
// --delay-ms answers every message that late; --no-answer never returns from
// a message, as a hung player does. --announce posts 0x80E0 with our handle to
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
#include <functional>
#include <unistd.h>

namespace {

constexpr UINT ReadyPing = 0x806A;
constexpr UINT HelperAnnounce = 0x80E0;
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
    HWND Announce = 0;
    int LifetimeS = 120;
    HWND Record = 0;
    QString Playlist;
    QStringList Entries;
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
        if (msg == WM_COPYDATA) {
            const quintptr kind = CopyDataKind(lParam);
            const QByteArray bytes = CopyDataBytes(lParam);
            record("copydata kind 0x" + QByteArray::number(qulonglong(kind), 16).toUpper() + " wparam " +
                   QByteArray::number(qulonglong(wParam)) + " bytes " + QByteArray::number(bytes.size()) + ' ' +
                   bytes.toHex());
            // A packet of another size is no notification the player reads.
            if (kind == AdsNotification && bytes.size() == 2052)
                record(DescribeAdsNotification(bytes));
            answer = kind == ScheduleRequest ? 1 : 0;
        } else {
            record("msg 0x" + QByteArray::number(msg, 16).toUpper() + " wparam " +
                   QByteArray::number(qulonglong(wParam)) + " lparam " + QByteArray::number(qlonglong(lParam)));
            answer = msg == ReadyPing ? o.ReadyAnswer : 0;
        }
        if (o.NoAnswer) {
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
