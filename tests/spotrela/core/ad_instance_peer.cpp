// The other Spotrela process of the instance-lock tests.
//
//   ad_instance_peer <data folder> hold <log file> [window delay ms]
//       takes the instance lock and writes "locked" to the log, publishes a
//       "TAdsMainFrm" window after the delay (none by default), writes
//       "ready <handle>" to the log and then one line per message
//       ("msg 0x82C4 0 0"); ends after 60 s or on SIGTERM.
//   ad_instance_peer <data folder> try [window wait ms]
//       exits 10 when another instance holds the lock (and was asked to come
//       to the front, or a box on stderr said it could not be), 0 when this
//       one got it.

#include "Common/com_paths.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    SpotrelaDir = args[1];
    if (args[2] == QLatin1String("try")) {
        const int wait = args.size() > 3 ? args[3].toInt() : kInstanceWindowWaitMs;
        return AcquireInstanceLock(wait) ? 10 : 0;
    }
    if (args[2] != QLatin1String("hold") || args.size() < 4)
        return 2;
    alarm(60);
    if (AcquireInstanceLock())
        return 3;
    QFile log(args[3]);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    log.write("locked\n");
    log.flush();
    if (args.size() > 4)
        QThread::msleep(args[4].toULong());
    TMsgWindow wnd(QStringLiteral("TAdsMainFrm"), [&log](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        log.write("msg 0x" + QByteArray::number(msg, 16).toUpper() + ' ' + QByteArray::number(qulonglong(w)) + ' ' +
                  QByteArray::number(qlonglong(l)) + '\n');
        log.flush();
        return 0;
    });
    log.write("ready " + QByteArray::number(qulonglong(wnd.Handle())) + '\n');
    log.flush();
    const int rc = app.exec();
    ReleaseInstanceLock();
    return rc;
}
