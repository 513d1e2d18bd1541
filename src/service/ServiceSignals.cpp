/*
 * Turns SIGTERM and SIGINT into the stop callback and SIGUSR1 into clean-up requests: one thread
 * takes the signals with sigwaitinfo, and a second runs the clean-up callback whenever the counter
 * m_pending is non-zero, guarded by m_lock and woken through m_requested. The destructor first
 * ends the signal thread, then sets m_ending so the clean-up thread returns once any run in
 * progress ends.
 */
#include "service/ServiceSignals.h"

#include <csignal>

#include <pthread.h>

namespace {

sigset_t ServiceSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2); // sent by StopWaiting
    return set;
}

} // namespace

CServiceSignals::CServiceSignals(std::function<void()> stop, std::function<void()> cleanup)
    : m_stop(std::move(stop)), m_cleanup(std::move(cleanup))
{
    // The threads start with the signals blocked, whatever the caller did.
    const sigset_t set = ServiceSignalSet();
    sigset_t previous;
    // Threads inherit their creator's mask, so blocking before both threads start and restoring
    // afterwards leaves the caller's mask unchanged while the new threads keep the signals
    // blocked, as sigwaitinfo needs.
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    m_signalThread = std::thread([this] { WaitForSignals(); });
    m_cleanupThread = std::thread([this] { RunCleanups(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

CServiceSignals::~CServiceSignals()
{
    StopWaiting();
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_requested.notify_all();
    m_cleanupThread.join();
}

void CServiceSignals::BlockSignals()
{
    const sigset_t set = ServiceSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CServiceSignals::Raise(int signal)
{
    pthread_kill(m_signalThread.native_handle(), signal);
}

void CServiceSignals::StopWaiting()
{
    if (!m_signalThread.joinable()) {
        return;
    }
    // Set before the signal is sent, so the woken thread sees it and leaves the loop instead of
    // acting on SIGUSR2.
    m_done = true;
    Raise(SIGUSR2);
    m_signalThread.join();
}

bool CServiceSignals::CleanupRunning() const
{
    std::lock_guard guard(m_lock);
    return m_running || m_pending > 0;
}

void CServiceSignals::WaitForSignals()
{
    const sigset_t set = ServiceSignalSet();
    while (!m_done) {
        const int signal = sigwaitinfo(&set, nullptr);
        if (m_done) {
            break;
        }
        if (signal == SIGTERM || signal == SIGINT) {
            m_stop();
        } else if (signal == SIGUSR1) {
            RequestCleanup();
        }
    }
}

void CServiceSignals::RequestCleanup()
{
    {
        std::lock_guard guard(m_lock);
        ++m_pending;
    }
    m_requested.notify_all();
}

void CServiceSignals::RunCleanups()
{
    std::unique_lock guard(m_lock);
    while (true) {
        m_requested.wait(guard, [this] { return m_pending > 0 || m_ending; });
        if (m_ending) {
            return;
        }
        // Requests made while m_cleanup runs raise m_pending again, so any number of them cause
        // exactly one more run.
        m_pending = 0; // requests made before this run are served by it
        m_running = true;
        guard.unlock();
        m_cleanup();
        guard.lock();
        m_running = false;
    }
}
