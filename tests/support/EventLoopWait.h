#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Serves the event loop until the condition holds, within a generous real-time
// bound (a fake service answers from another process on a loaded machine).
// False when the bound ran out first.
inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > boundMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
