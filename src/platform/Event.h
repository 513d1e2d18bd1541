#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace plat {

// A signalled/non-signalled flag that threads wait on, manual- or auto-reset.
// Time-outs run on the process clock (CTimerService), so tests on the virtual
// clock reach them by advancing time, never by waiting.
class CEvent {
public:
    explicit CEvent(bool manualReset = true, bool initiallySet = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set or timeoutMs passes (-1: no limit).
    // True when the event was set; an auto-reset event is then reset.
    bool Wait(int64_t timeoutMs = -1);

    // Takes the signal if it is there (auto-reset events are reset). Used by
    // waits that serve messages meanwhile.
    bool TryTake();

    // Calls fn (on the setting thread, outside the event's lock) on every Set.
    // RemoveListener returns only once no other thread is still running a
    // listener of this event, so the caller may free what fn uses.
    using ListenerId = uint64_t;
    ListenerId AddListener(std::function<void()> fn);
    void RemoveListener(ListenerId id);

private:
    const bool m_manualReset;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set;
    std::map<ListenerId, std::function<void()>> m_listeners;
    ListenerId m_nextListener = 1;
    // Threads running listeners right now (a thread once per nested Set).
    std::multiset<std::thread::id> m_calling;
    std::condition_variable m_callsDone;
};

} // namespace plat
