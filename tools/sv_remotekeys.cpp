// A Qt generic plug-in that stands in for a user at the keyboard, in tests:
// loaded into a program by QT_QPA_GENERIC_PLUGINS=svremotekeys:<script>
// (with QT_PLUGIN_PATH naming the folder above generic/), it reads the
// script file every 50 ms and runs its lines in order, one at a time, as the
// test appends them:
//   wait-enabled NAME   waits until a shown widget of that object name is
//                       enabled
//   wait-gone NAME      waits until no widget of that object name is shown
//   key NAME            presses and releases the key (PageDown, PageUp,
//                       Escape) on the program's window
//   title               writes "title <the window's title>"
//   click NAME          clicks the shown and enabled button of that object
//                       name (waits for one); a dialog it opens does not
//                       hold the script up
//   boxes               writes "box <text>" for each message box shown
//   close               closes the program's windows as a user would
// After each line it writes "done <line>". What it writes goes to the file
// <script>.out, line by line.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

QWidget* ProgramWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window)
            return w;
    return nullptr;
}

class TRemoteKeys : public QObject {
public:
    explicit TRemoteKeys(const QString& script) : FScript(script), FOut(script + QStringLiteral(".out"))
    {
        FOut.open(QIODevice::WriteOnly | QIODevice::Append);
        connect(&FPoll, &QTimer::timeout, this, &TRemoteKeys::Poll);
        FPoll.start(50);
    }

private:
    void Poll()
    {
        QFile f(FScript);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> lines = f.readAll().split('\n');
        // The last piece is a line still being written (or empty).
        while (FDone < lines.size() - 1) {
            const QByteArray line = lines[FDone].trimmed();
            if (!line.isEmpty() && !Run(QString::fromUtf8(line)))
                return; // waits; tried again at the next poll
            Write("done " + line);
            ++FDone;
        }
    }

    bool Run(const QString& line)
    {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString arg = line.section(QLatin1Char(' '), 1);
        QWidget* window = ProgramWindow();
        if (verb == QLatin1String("wait-enabled")) {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == arg && w->isVisible() && w->isEnabled())
                    return true;
            return false;
        }
        if (verb == QLatin1String("wait-gone")) {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == arg && w->isVisible())
                    return false;
            return true;
        }
        if (verb == QLatin1String("click")) {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* b = qobject_cast<QAbstractButton*>(w);
                    b && b->objectName() == arg && b->isVisible() && b->isEnabled()) {
                    QTimer::singleShot(0, b, &QAbstractButton::click);
                    return true;
                }
            return false;
        }
        if (verb == QLatin1String("boxes")) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    Write("box " + box->text().toUtf8());
            return true;
        }
        if (!window)
            return false;
        if (verb == QLatin1String("key")) {
            const int key = arg == QLatin1String("PageDown") ? Qt::Key_PageDown
                            : arg == QLatin1String("PageUp") ? Qt::Key_PageUp
                                                             : Qt::Key_Escape;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        } else if (verb == QLatin1String("title")) {
            Write("title " + window->windowTitle().toUtf8());
        } else if (verb == QLatin1String("close")) {
            QApplication::closeAllWindows();
        }
        return true;
    }

    void Write(const QByteArray& line)
    {
        FOut.write(line + '\n');
        FOut.flush();
    }

    QString FScript;
    QFile FOut;
    qsizetype FDone = 0;
    QTimer FPoll;
};

} // namespace

class TRemoteKeysPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "sv_remotekeys.json")
public:
    QObject* create(const QString& key, const QString& parameters) override
    {
        if (key.compare(QLatin1String("svremotekeys"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new TRemoteKeys(parameters);
    }
};

#include "sv_remotekeys.moc"
