#pragma once

// Serves the event loop until a condition holds, with a generous real-time
// bound: the fake services a test talks to run in other processes on a
// loaded machine.

#include <QCoreApplication>
#include <QElapsedTimer>

namespace support {

constexpr int kWaitForBoundMs = 30000;

template <typename Pred>
bool WaitFor(Pred pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > kWaitForBoundMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace support
