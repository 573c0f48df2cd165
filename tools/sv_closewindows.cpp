// A Qt generic plug-in that stands in for the window manager's close button:
// loaded into a program by QT_QPA_GENERIC_PLUGINS=svclosewindows[:<ms>]
// (with QT_PLUGIN_PATH naming the folder above generic/), it waits until the
// program shows a main window, lets it run <ms> more (default 500), prints
// the entries of the program's runtime folder (what the program has opened
// to other programs) on stdout, and closes the window as a user would.

#include <QApplication>
#include <QDir>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class TCloser : public QObject {
public:
    explicit TCloser(int settleMs) : FSettleMs(settleMs)
    {
        connect(&FPoll, &QTimer::timeout, this, &TCloser::Poll);
        FPoll.start(50);
    }

private:
    void Poll()
    {
        QMainWindow* main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<QMainWindow*>(w); m && m->isVisible())
                main = m;
        }
        if (!main)
            return;
        FPoll.stop();
        QTimer::singleShot(FSettleMs, main, [main] {
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/sonvero");
            for (const QString& e : QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                std::printf("runtime: %s\n", qPrintable(e));
            std::printf("closing\n");
            std::fflush(stdout);
            main->close();
        });
    }

    QTimer FPoll;
    const int FSettleMs;
};

} // namespace

class TCloseWindowsPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "sv_closewindows.json")
public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        if (key.compare(QLatin1String("svclosewindows"), Qt::CaseInsensitive) != 0)
            return nullptr;
        bool ok = false;
        const int ms = parameters.toInt(&ok);
        return new TCloser(ok && ms >= 0 ? ms : 500);
    }
};

#include "sv_closewindows.moc"
