#include "platform/Event.h"

#include "platform/Clock.h"

#include <chrono>
#include <memory>
#include <vector>

namespace plat {

CEvent::CEvent(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void CEvent::Set()
{
    std::vector<std::function<void()>> listeners;
    std::multiset<std::thread::id>::iterator calling;
    {
        std::lock_guard guard(m_lock);
        m_set = true;
        // Woken under the lock: once it is released a waiter may return and
        // destroy the event, so without listeners nothing of it is touched
        // afterwards. With listeners it stays alive: their owners remove them
        // before the event goes, and RemoveListener waits for this call.
        m_changed.notify_all();
        if (m_listeners.empty()) {
            return;
        }
        for (auto& [id, fn] : m_listeners) {
            listeners.push_back(fn);
        }
        calling = m_calling.insert(std::this_thread::get_id());
    }
    for (auto& fn : listeners) {
        fn();
    }
    listeners.clear();
    std::lock_guard guard(m_lock);
    m_calling.erase(calling);
    m_callsDone.notify_all();
}

void CEvent::Reset()
{
    std::lock_guard guard(m_lock);
    m_set = false;
}

bool CEvent::IsSet() const
{
    std::lock_guard guard(m_lock);
    return m_set;
}

bool CEvent::TryTake()
{
    std::lock_guard guard(m_lock);
    if (!m_set) {
        return false;
    }
    if (!m_manualReset) {
        m_set = false;
    }
    return true;
}

bool CEvent::Wait(int64_t timeoutMs)
{
    if (TryTake()) {
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    if (timeoutMs > 0 && !CTimerService::Instance().IsVirtual()) {
        // On the steady clock the wait keeps its own time: no timer thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock guard(m_lock);
        const bool signalled = m_changed.wait_until(guard, deadline, [this] { return m_set; });
        if (signalled && !m_manualReset) {
            m_set = false;
        }
        return signalled;
    }
    // On the virtual clock the time-out is a scheduled callback, which a test
    // reaches by advancing time.
    auto timedOut = std::make_shared<bool>(false);
    CTimerService::TimerId timer = 0;
    if (timeoutMs > 0) {
        timer = CTimerService::Instance().Schedule(timeoutMs, [this, timedOut] {
            {
                std::lock_guard guard(m_lock);
                *timedOut = true;
            }
            m_changed.notify_all();
        });
    }
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return m_set || *timedOut; });
    const bool signalled = m_set;
    if (signalled && !m_manualReset) {
        m_set = false;
    }
    guard.unlock();
    if (timer != 0) {
        CTimerService::Instance().Cancel(timer);
    }
    return signalled;
}

CEvent::ListenerId CEvent::AddListener(std::function<void()> fn)
{
    std::lock_guard guard(m_lock);
    const ListenerId id = m_nextListener++;
    m_listeners.emplace(id, std::move(fn));
    return id;
}

void CEvent::RemoveListener(ListenerId id)
{
    std::unique_lock guard(m_lock);
    m_listeners.erase(id);
    // A Set on another thread may hold a copy of the listener and be about to
    // run it: wait until it is done. A listener that removes itself (this
    // thread is the one calling) does not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    m_callsDone.wait(guard, [&] {
        const size_t own = m_calling.count(self);
        return m_calling.size() == own;
    });
}

} // namespace plat
