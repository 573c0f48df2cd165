// The other program of the cross-process message tests.
//
//   sv_winmsg_peer HANDLEFILE
//
// Publishes a window of class "TWinMsgPeer", writes its handle to HANDLEFILE
// and answers:
//   WM_COPYDATA from wParam: sends the packet back to wParam reversed, with
//       kind dwData + 1, from inside the call, and returns that send's result
//       (-1 when it failed);
//   0x8100: wParam + lParam;
//   0x8101: posts 0x8102 with lParam to the window wParam, returns 5;
//   0x8103: ends the program after answering 1.
// Ends by itself after 120 s.

#include "platform/winmsg/sv_winmsg.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    alarm(120);
    TMsgWindow wnd(QStringLiteral("TWinMsgPeer"), [](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        switch (msg) {
        case WM_COPYDATA: {
            QByteArray bytes = CopyDataBytes(lParam);
            std::reverse(bytes.begin(), bytes.end());
            LRESULT back = 0;
            if (!SendCopyData(HWND(wParam), 0, CopyDataKind(lParam) + 1, bytes, 5000, &back))
                return -1;
            return back;
        }
        case 0x8100:
            return LRESULT(wParam + WPARAM(lParam));
        case 0x8101:
            PostMessage(HWND(wParam), 0x8102, 0, lParam);
            return 5;
        case 0x8103:
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return 1;
        default:
            return 0;
        }
    });
    QSaveFile f(QString::fromLocal8Bit(argv[1]));
    if (!wnd.Published() || !f.open(QIODevice::WriteOnly))
        return 1;
    f.write(QByteArray::number(qulonglong(wnd.Handle())));
    if (!f.commit())
        return 1;
    return app.exec();
}
