// Stand-in for sonvero_helper in the tag helper client's tests: same command
// line (--info <client window>), same window class and ping answer, but its
// replies are shaped by the environment variable SV_FAKE_TAGHELPER, a comma
// list of:
//   items=N      reply with N items (default: the right count for the request)
//   delay-ms=N   write the reply N ms after the request
//   number=old   reply with another request number
//   prefix=long  the last item's length prefix claims one byte more
//   answer=N     answer the request's send with N and write no reply
//   ping=N       answer the ping with N
//   working      answer MsgWorkingOn with WorkingOnIt until the reply is written
//   hang-ms=N    block the window's thread for 30 s at the first MsgWorkingOn
//                that comes N ms or more after the request (a helper gone silent)
// Each request is recorded in $SV_FAKE_TAGHELPER_LOG, one line:
//   kind <k> number <n> bytes <hex of the data after the number>
// Every item holds the text "v<i>" (item 15 of a read: the bytes 0x89 'P' 'N'
// 'G'); numbers are "<i>".

#include "platform/taghelper/sv_taghelperproto.h"
#include "platform/winmsg/sv_localsock.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <unistd.h>

using namespace TagHelperProto;

namespace {

struct TMode {
    int Items = -1;
    int DelayMs = 0;
    bool OldNumber = false;
    bool LongPrefix = false;
    bool HasAnswer = false;
    LRESULT Answer = 0;
    LRESULT Ping = 1;
    bool Working = false;
    int HangMs = -1;
};

TMode ReadMode()
{
    TMode m;
    for (const QString& part : qEnvironmentVariable("SV_FAKE_TAGHELPER").split(',', Qt::SkipEmptyParts)) {
        const QString key = part.section('=', 0, 0), value = part.section('=', 1);
        if (key == QLatin1String("items"))
            m.Items = value.toInt();
        else if (key == QLatin1String("delay-ms"))
            m.DelayMs = value.toInt();
        else if (key == QLatin1String("number"))
            m.OldNumber = true;
        else if (key == QLatin1String("prefix"))
            m.LongPrefix = true;
        else if (key == QLatin1String("answer"))
            m.HasAnswer = true, m.Answer = value.toLongLong();
        else if (key == QLatin1String("ping"))
            m.Ping = value.toLongLong();
        else if (key == QLatin1String("working"))
            m.Working = true;
        else if (key == QLatin1String("hang-ms"))
            m.HangMs = value.toInt();
    }
    return m;
}

int DefaultItems(quintptr kind)
{
    switch (kind) {
    case KindReadTags:
    case KindReadTagsWithPicture:
        return ReadTagsItems;
    case KindWriteTags:
        return WriteReplyItems;
    default:
        return PropertiesItems;
    }
}

QByteArray Reply(const TMode& m, quintptr kind, quint64 number)
{
    QByteArray r;
    AppendNumber(r, m.OldNumber ? number - 1 : number);
    const int n = m.Items >= 0 ? m.Items : DefaultItems(kind);
    const bool numbers = kind == KindReadProperties;
    for (int i = 0; i < n; ++i) {
        if (kind != KindReadProperties && kind != KindWriteTags && i == 15)
            AppendItem(r, QByteArray("\x89PNG", 4));
        else if (numbers || i == 5 || i == 8)
            AppendItem(r, TextBytes(QString::number(i + 1)));
        else
            AppendItem(r, TextBytes(QStringLiteral("v%1").arg(i)));
    }
    if (m.LongPrefix && n > 0) {
        // Rewrite the last prefix to claim one byte more than there is.
        qsizetype pos = RequestNumberSize;
        qsizetype last = pos;
        while (pos < r.size()) {
            last = pos;
            pos += 4 + qFromLittleEndian<quint32>(r.constData() + pos);
        }
        qToLittleEndian(qFromLittleEndian<quint32>(r.constData() + last) + 1, r.data() + last);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    alarm(120);
    const QStringList args = app.arguments();
    const int info = args.indexOf(QStringLiteral("--info"));
    const HWND client = info >= 0 && info + 1 < args.size() ? HWND(args[info + 1].toULongLong()) : 0;
    if (client == 0)
        return 2;
    const TMode mode = ReadMode();
    QFile log(qEnvironmentVariable("SV_FAKE_TAGHELPER_LOG"));
    if (!log.fileName().isEmpty())
        log.open(QIODevice::WriteOnly | QIODevice::Append);

    quint64 pending = 0; // the request whose reply is not written yet
    QElapsedTimer since;
    TMsgWindow wnd(QStringLiteral("TTagLibFrm"), [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == 0x806A)
            return mode.Ping;
        if (msg == MsgWorkingOn) {
            if (mode.HangMs >= 0 && since.isValid() && since.elapsed() >= mode.HangMs) {
                since.invalidate();
                QThread::sleep(30);
            }
            const bool working = mode.Working && pending != 0 && quint64(wParam) == pending;
            // Beside the request log: the client waits for the reply now
            // (it asks only once its request was taken).
            if (working && log.isOpen()) {
                QFile note(log.fileName() + QStringLiteral(".working"));
                if (note.open(QIODevice::WriteOnly | QIODevice::Append))
                    note.write("working " + QByteArray::number(qulonglong(wParam)) + '\n');
            }
            return working ? WorkingOnIt : 0;
        }
        if (msg != WM_COPYDATA)
            return 0;
        const quintptr kind = CopyDataKind(lParam);
        const QByteArray packet = CopyDataBytes(lParam);
        if (packet.size() < RequestNumberSize)
            return 1;
        const quint64 number = qFromLittleEndian<quint64>(packet.constData());
        if (log.isOpen()) {
            log.write("kind " + QByteArray::number(qulonglong(kind)) + " number " + QByteArray::number(number) +
                      " bytes " + packet.mid(RequestNumberSize).toHex() + '\n');
            log.flush();
        }
        if (mode.HasAnswer)
            return mode.Answer;
        pending = number;
        since.start();
        QTimer::singleShot(mode.DelayMs, &app, [&mode, &pending, client, kind, number] {
            WritePipeMessage(PipeName(client), Reply(mode, kind, number), 2000);
            if (pending == number)
                pending = 0;
        });
        return 0;
    });
    PostMessage(client, 0x80E0, WPARAM(wnd.Handle()), 0);
    return app.exec();
}
