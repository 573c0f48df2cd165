// The other Spotrela process of the instance-lock tests.
//
//   ad_instance_peer <data folder> hold <log file>
//       takes the instance lock, publishes a "TAdsMainFrm" window, writes
//       "ready <handle>" to the log and then one line per message
//       ("msg 0x82C4 0 0"); ends after 60 s or on SIGTERM.
//   ad_instance_peer <data folder> try
//       exits 10 when another instance holds the lock (and was asked to come
//       to the front), 0 when this one got it.

#include "Common/com_paths.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_settings.h"

#include <QCoreApplication>
#include <QFile>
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
    if (args[2] == QLatin1String("try"))
        return AcquireInstanceLock() ? 10 : 0;
    if (args[2] != QLatin1String("hold") || args.size() < 4)
        return 2;
    alarm(60);
    if (AcquireInstanceLock())
        return 3;
    QFile log(args[3]);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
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
