#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace svtest {

// Runs action on the first modal dialog of type T once it is shown (polled
// every 10 ms, for up to 10 s), so a test can drive a dialog's exec().
template <class T>
void WhenModalShows(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, tries] {
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg && ++*tries < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (dlg)
            action(dlg);
    });
    timer->start();
}

} // namespace svtest
