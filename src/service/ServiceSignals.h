#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The service's signals, waited for on a thread of their own: SIGTERM and
// SIGINT stop the service, SIGUSR1 (control 129) asks for the uninstall
// clean-up. The clean-up runs on another thread, so that a stop that comes
// while it runs (it may wait a minute for each user's program) is acted on at
// once; a clean-up asked for while one runs is run once more after it.
//
// The signals must be blocked in every thread of the process (BlockSignals
// before any thread starts) so that only this thread takes them.
class CServiceSignals {
public:
    CServiceSignals(std::function<void()> stop, std::function<void()> cleanup);
    // Ends the waiting (as StopWaiting), then waits for a clean-up that runs.
    ~CServiceSignals();
    CServiceSignals(const CServiceSignals&) = delete;
    CServiceSignals& operator=(const CServiceSignals&) = delete;

    // Blocks the service's signals in the calling thread (and the threads it
    // starts later).
    static void BlockSignals();

    // Sends a signal to the waiting thread, as the system would.
    void Raise(int signal);
    // Ends the waiting thread: no signal is acted on afterwards.
    void StopWaiting();
    // True while a clean-up runs.
    bool CleanupRunning() const;

private:
    void WaitForSignals();
    void RunCleanups();
    void RequestCleanup();

    std::function<void()> m_stop;
    std::function<void()> m_cleanup;
    std::atomic<bool> m_done{false};
    std::thread m_signalThread;

    mutable std::mutex m_lock;
    std::condition_variable m_requested;
    int m_pending = 0;      // clean-ups asked for, not yet begun
    bool m_running = false; // a clean-up runs
    bool m_ending = false;
    std::thread m_cleanupThread;
};
