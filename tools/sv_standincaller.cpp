// Stand-in for a program that starts the cue editor and hands it tracks, in
// tests: publishes a message window and answers the editor's requests from a
// script, recording every message.
//
//   sonvero_standin_caller --log FILE --handle-file FILE [--script FILE]
//       [--lifetime-s N] [--slow-start-ms N]
//   sonvero_standin_caller --send-to HWND --path PATH [--bytes N]
//   sonvero_standin_caller --post-to HWND --msg N
//
// Caller mode: every 0x80D4 (next or previous track) takes the next line of
// the script and acts on the window in its lParam:
//   path P        sends WM_COPYDATA kind 1 with P in a 2050-byte packet
//   bytes N P     the same packet cut or padded to N bytes
//   units N       a path of N units ("/" then "a"s) in the packet, no 0 unit
//                 when N is 1025
//   end           posts 0x80E4 (no track follows)
//   none          does nothing
//   after MS L    does what line L says MS milliseconds later
// With --slow-start-ms the answer to 0x80E7 wParam 0 (preview started) comes
// that long after the message (a caller busy muting its player).
// The log gets one line per message and one per action:
//   msg 0x80D4 wparam -1 lparam 12345
//   copydata sent 1
// The send and post modes do one thing from a window of their own and end
// (exit code 0 when the send returned or the post was queued).
// The program ends by itself after --lifetime-s seconds (default 120).

#include "platform/winmsg/sv_winmsg.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <unistd.h>

namespace {

constexpr UINT NextPrevRequest = 0x80D4;
constexpr UINT NoMoreTracks = 0x80E4;
constexpr UINT PreviewState = 0x80E7;
constexpr quintptr TrackPacket = 1;
constexpr int PacketBytes = 2050;
constexpr int PacketUnits = 1025;
constexpr UINT SendTimeoutMs = 3000;

QByteArray PathPacket(const QString& path, int bytes)
{
    QByteArray b(PacketBytes, '\0');
    const int n = std::min<int>(int(path.size()), PacketUnits);
    for (int i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        b[2 * i] = char(u & 0xFF);
        b[2 * i + 1] = char(u >> 8);
    }
    b.resize(bytes);
    return b;
}

QString UnitsPath(int units)
{
    return QStringLiteral("/") + QString(units - 1, QLatin1Char('a'));
}

bool SendPacket(HWND to, HWND from, const QByteArray& packet)
{
    LRESULT r = 0;
    return SendCopyData(to, from, TrackPacket, packet, SendTimeoutMs, &r);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString logFile, handleFile, scriptFile, path;
    HWND sendTo = 0, postTo = 0;
    UINT postMsg = 0;
    int bytes = PacketBytes;
    int lifetime = 120;
    int slowStartMs = 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const QString& v = args[i + 1];
        if (a == QLatin1String("--log"))
            logFile = v;
        else if (a == QLatin1String("--handle-file"))
            handleFile = v;
        else if (a == QLatin1String("--script"))
            scriptFile = v;
        else if (a == QLatin1String("--lifetime-s"))
            lifetime = v.toInt();
        else if (a == QLatin1String("--slow-start-ms"))
            slowStartMs = v.toInt();
        else if (a == QLatin1String("--send-to"))
            sendTo = HWND(v.toULongLong());
        else if (a == QLatin1String("--post-to"))
            postTo = HWND(v.toULongLong());
        else if (a == QLatin1String("--msg"))
            postMsg = UINT(v.toUInt(nullptr, 0));
        else if (a == QLatin1String("--path"))
            path = v;
        else if (a == QLatin1String("--bytes"))
            bytes = v.toInt();
        else {
            std::fprintf(stderr, "bad argument: %s\n", qPrintable(a));
            return 2;
        }
    }
    if (lifetime > 0)
        alarm(unsigned(lifetime));

    if (sendTo || postTo) {
        TMsgWindow own(QStringLiteral("TStandInSender"), [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        if (sendTo)
            return SendPacket(sendTo, own.Handle(), PathPacket(path, bytes)) ? 0 : 1;
        const bool posted = PostMessage(postTo, postMsg, 0, 0);
        // The post leaves through the message layer's own thread.
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
        app.exec();
        return posted ? 0 : 1;
    }

    if (logFile.isEmpty() || handleFile.isEmpty()) {
        std::fprintf(stderr, "usage: sonvero_standin_caller --log FILE --handle-file FILE [--script FILE]\n");
        return 2;
    }
    QFile log(logFile);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    const auto record = [&log](const QByteArray& line) {
        log.write(line + '\n');
        log.flush();
    };
    std::deque<QString> script;
    if (!scriptFile.isEmpty()) {
        QFile f(scriptFile);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    script.push_back(QString::fromUtf8(line.trimmed()));
        }
    }

    std::unique_ptr<TMsgWindow> wnd;
    std::function<void(HWND, const QString&)> doLine = [&](HWND editor, const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        bool ok = true;
        if (verb == QLatin1String("path")) {
            ok = SendPacket(editor, wnd->Handle(), PathPacket(rest, PacketBytes));
            record("copydata sent " + QByteArray::number(ok));
        } else if (verb == QLatin1String("bytes")) {
            ok = SendPacket(editor, wnd->Handle(),
                            PathPacket(rest.section(QLatin1Char(' '), 1), rest.section(QLatin1Char(' '), 0, 0).toInt()));
            record("copydata sent " + QByteArray::number(ok));
        } else if (verb == QLatin1String("units")) {
            ok = SendPacket(editor, wnd->Handle(), PathPacket(UnitsPath(rest.toInt()), PacketBytes));
            record("copydata sent " + QByteArray::number(ok));
        } else if (verb == QLatin1String("end")) {
            ok = PostMessage(editor, NoMoreTracks, 0, 0);
            record("posted 0x80E4 " + QByteArray::number(ok));
        } else if (verb == QLatin1String("after")) {
            const QString later = rest.section(QLatin1Char(' '), 1);
            QTimer::singleShot(rest.section(QLatin1Char(' '), 0, 0).toInt(), &app,
                               [&doLine, editor, later] { doLine(editor, later); });
        }
    };
    const auto act = [&](HWND editor) {
        if (script.empty())
            return;
        const QString line = script.front();
        script.pop_front();
        doLine(editor, line);
    };
    wnd = std::make_unique<TMsgWindow>(QStringLiteral("TStandInCaller"), [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == PreviewState && wParam == 0 && slowStartMs > 0)
            QThread::msleep(ulong(slowStartMs));
        record("msg 0x" + QByteArray::number(msg, 16).toUpper() + " wparam " +
               QByteArray::number(qlonglong(qintptr(wParam))) + " lparam " + QByteArray::number(qlonglong(lParam)));
        if (msg == NextPrevRequest) {
            // Answered after the post has been taken, as a caller's list does.
            const HWND editor = HWND(lParam);
            QTimer::singleShot(0, &app, [&act, editor] { act(editor); });
        }
        return 0;
    });
    if (!wnd->Published())
        return 1;
    QFile hf(handleFile + QStringLiteral(".tmp"));
    if (!hf.open(QIODevice::WriteOnly))
        return 1;
    hf.write(QByteArray::number(qulonglong(wnd->Handle())) + '\n');
    hf.close();
    if (!QFile::rename(hf.fileName(), handleFile))
        return 1;
    const int rc = app.exec();
    wnd.reset();
    return rc;
}
