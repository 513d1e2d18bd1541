/*
 * Keeps the process's timer schedule. m_due orders callbacks by (deadline, id), so callbacks with
 * equal deadlines run in the order they were scheduled, and m_deadlineOf maps each pending id to
 * its deadline so that Cancel can rebuild the map key. On the steady clock, a thread started on
 * the first Schedule sleeps until the earliest deadline; on the virtual clock, Advance and
 * AdvanceToNext run due callbacks on the caller's thread. Every callback runs through RunFirst,
 * which records its thread in m_running and calls it unlocked; Cancel waits on m_finished for a
 * callback that is running.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace plat {

CTimerService& CTimerService::Instance()
{
    static CTimerService service;
    return service;
}

CTimerService::CTimerService() : m_steadyOrigin(0)
{
    // The origin makes NowMs count from construction, so the steady clock also starts near 0.
    m_steadyOrigin = SteadyMs();
}

CTimerService::~CTimerService()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

int64_t CTimerService::SteadyMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CTimerService::SetVirtual(bool on)
{
    std::lock_guard guard(m_lock);
    m_virtual = on;
    // Each switch puts virtual time back to 0.
    m_virtualNow = 0;
}

bool CTimerService::IsVirtual() const
{
    std::lock_guard guard(m_lock);
    return m_virtual;
}

int64_t CTimerService::NowMs() const
{
    std::lock_guard guard(m_lock);
    return m_virtual ? m_virtualNow : SteadyMs() - m_steadyOrigin;
}

CTimerService::TimerId CTimerService::Schedule(int64_t delayMs, Callback cb)
{
    std::unique_lock guard(m_lock);
    const int64_t now = m_virtual ? m_virtualNow : SteadyMs() - m_steadyOrigin;
    // A negative delay counts as 0: with now at 500 and a delay of -20, the deadline is 500.
    const int64_t deadline = now + (delayMs > 0 ? delayMs : 0);
    const TimerId id = m_nextId++;
    const auto added = m_due.emplace(Key{deadline, id}, std::move(cb)).first;
    m_deadlineOf.emplace(id, deadline);
    // On the virtual clock no thread is started: only Advance runs callbacks there.
    if (!m_virtual) {
        EnsureThread();
    }
    // The timer thread sleeps until the first deadline: only a new first one
    // changes its wait.
    const bool first = added == m_due.begin();
    guard.unlock();
    if (first) {
        m_wake.notify_all();
    }
    return id;
}

void CTimerService::RunFirst(std::unique_lock<std::mutex>& guard)
{
    auto first = m_due.begin();
    Callback cb = std::move(first->second);
    const TimerId id = first->first.second;
    m_running.emplace(id, std::this_thread::get_id());
    m_deadlineOf.erase(id);
    m_due.erase(first);
    guard.unlock();
    cb();
    // Dropping the callback here releases what its captures own before the lock is taken again.
    cb = nullptr;
    guard.lock();
    m_running.erase(id);
    m_finished.notify_all();
}

void CTimerService::Cancel(TimerId id)
{
    // Declared before the lock so that the removed callback is destroyed only after the lock is
    // released.
    Callback dropped;
    std::unique_lock guard(m_lock);
    auto it = m_deadlineOf.find(id);
    if (it == m_deadlineOf.end()) {
        // Running now (on another thread): wait until it has returned.
        m_finished.wait(guard, [&] {
            auto running = m_running.find(id);
            // A callback that cancels itself is running on this thread and would otherwise wait
            // for itself forever.
            return running == m_running.end() || running->second == std::this_thread::get_id();
        });
        return;
    }
    auto due = m_due.find(Key{it->second, id});
    if (due != m_due.end()) {
        dropped = std::move(due->second);
        m_due.erase(due);
    }
    m_deadlineOf.erase(it);
}

void CTimerService::EnsureThread()
{
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { RunThread(); });
    }
}

void CTimerService::RunThread()
{
    std::unique_lock guard(m_lock);
    while (!m_stop) {
        if (m_virtual || m_due.empty()) {
            m_wake.wait(guard);
            continue;
        }
        auto first = m_due.begin();
        const int64_t now = SteadyMs() - m_steadyOrigin;
        if (first->first.first > now) {
            // A new first deadline or a spurious wake ends the wait early; the loop then reads the
            // first deadline again.
            m_wake.wait_for(guard, std::chrono::milliseconds(first->first.first - now));
            continue;
        }
        RunFirst(guard);
    }
}

bool CTimerService::AdvanceToNext()
{
    std::unique_lock guard(m_lock);
    if (!m_virtual || m_due.empty()) {
        return false;
    }
    // The clock never moves backward, even when the first deadline is already behind it.
    m_virtualNow = std::max(m_virtualNow, m_due.begin()->first.first);
    RunFirst(guard);
    return true;
}

void CTimerService::Advance(int64_t ms)
{
    std::unique_lock guard(m_lock);
    if (!m_virtual) {
        return;
    }
    const int64_t target = m_virtualNow + std::max<int64_t>(ms, 0);
    // The first entry is read again after each run, so a callback scheduled inside the window also
    // runs: with time at 0, Advance(100) and a timer at 30 that schedules a delay of 50, the new
    // deadline of 80 runs too.
    while (!m_due.empty() && m_due.begin()->first.first <= target) {
        m_virtualNow = std::max(m_virtualNow, m_due.begin()->first.first);
        RunFirst(guard);
    }
    // Time reaches the target even when nothing fell due.
    m_virtualNow = std::max(m_virtualNow, target);
}

void CTimerService::Sleep(int64_t ms)
{
    if (ms <= 0) {
        return;
    }
    if (IsVirtual()) {
        Advance(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace plat
