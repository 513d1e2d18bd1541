#include "platform/ExitSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Each termination signal reaches the handler on this thread's event loop,
// in order, and the process lives on.
TEST(ExitSignals, ArriveOnTheEventLoopInsteadOfEndingTheProcess)
{
    std::vector<int> received;
    plat::CExitSignalWatcher watcher([&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(watcher.IsActive());
    // One watcher at a time: a second one stays inactive and takes nothing.
    plat::CExitSignalWatcher second([&](int) { received.push_back(-1); });
    EXPECT_FALSE(second.IsActive());

    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(received.empty()); // nothing runs inside the signal handler
    QDeadlineTimer deadline(10000);
    while (received.size() < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
}

} // namespace
