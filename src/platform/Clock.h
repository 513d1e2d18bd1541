#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace plat {

// The process's monotonic clock and its timer schedule.
//
// In normal operation time is the steady clock and callbacks run on one timer
// thread that sleeps until the next deadline (no polling: an idle program uses
// no CPU). Tests switch the process to a virtual clock that stands still until
// Advance() moves it; callbacks then run on the thread that advances.
class CTimerService {
public:
    using Callback = std::function<void()>;
    using TimerId = uint64_t;

    static CTimerService& Instance();

    // Switches between the steady clock and a virtual clock starting at 0.
    // Call before any timer is scheduled (test start-up).
    void SetVirtual(bool on);
    bool IsVirtual() const;

    // Milliseconds since the service started (or on the virtual clock).
    int64_t NowMs() const;

    // Runs cb once, delayMs from now (0 or less: at the next opportunity).
    TimerId Schedule(int64_t delayMs, Callback cb);
    // Removes a scheduled callback; harmless when it already ran. When the
    // callback is running on another thread, waits until it has returned, so
    // that the caller may free what the callback uses.
    void Cancel(TimerId id);

    // Virtual clock only: moves time forward by ms, running each callback that
    // falls due in deadline order, with the clock standing at its deadline.
    void Advance(int64_t ms);
    // Virtual clock only: advances to the next deadline, if any. True when one ran.
    bool AdvanceToNext();

    // Blocks the caller for ms on this clock. On the virtual clock the caller
    // advances time itself, so waits inside the program cost no wall time.
    void Sleep(int64_t ms);

    ~CTimerService();

private:
    CTimerService();
    void RunThread();
    // Runs the first due callback with the lock released; returns with it held.
    void RunFirst(std::unique_lock<std::mutex>& guard);
    void EnsureThread();
    int64_t SteadyMs() const;

    using Key = std::pair<int64_t, TimerId>;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<Key, Callback> m_due;
    std::map<TimerId, int64_t> m_deadlineOf;
    TimerId m_nextId = 1;
    // Callbacks running now and the thread running each: the timer thread,
    // and on the virtual clock every thread that advances time.
    std::map<TimerId, std::thread::id> m_running;
    std::condition_variable m_finished;
    bool m_virtual = false;
    int64_t m_virtualNow = 0;
    bool m_stop = false;
    std::thread m_thread;
    int64_t m_steadyOrigin;
};

// Short form for the process's clock.
inline int64_t NowMs() { return CTimerService::Instance().NowMs(); }

} // namespace plat
