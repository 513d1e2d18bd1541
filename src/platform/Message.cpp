#include "platform/Message.h"

#include "platform/Clock.h"
#include "platform/Event.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

struct WindowAccess {
    static LRESULT Call(CWindow& window, MSG& msg) { return window.WindowProc(msg); }
};

namespace {

class CThreadQueue;

// A SendMessage from another thread, waiting in the target thread's queue.
struct SentRecord {
    MSG msg;
    LRESULT result = 0;
    bool done = false; // guarded by the sender queue's lock
    std::shared_ptr<CThreadQueue> sender;
};

// Marks a WM_TIMER posted by a window timer with the timer's generation, so a
// message of a killed or restarted timer is recognised and dropped.
struct TimerTicket : CPayload {
    explicit TimerTicket(uint64_t g) : generation(g) {}
    uint64_t generation;
};

class CThreadQueue : public std::enable_shared_from_this<CThreadQueue> {
public:
    explicit CThreadQueue(ThreadId threadId) : id(threadId), m_waker(std::make_unique<QObject>()) {}

    // Wakes whatever this thread is waiting in: our own waits, or Qt's loop.
    void Notify()
    {
        {
            std::lock_guard guard(lock);
        }
        cv.notify_all();
        std::lock_guard guard(m_wakerLock);
        if (wakeCallback) {
            wakeCallback();
        }
        if (m_waker && QCoreApplication::instance() && !m_qtWakePending.exchange(true)) {
            QMetaObject::invokeMethod(
                m_waker.get(),
                [this] {
                    m_qtWakePending = false;
                    PumpMessages();
                },
                Qt::QueuedConnection);
        }
    }

    // Called once by the owning thread when it ends.
    void Close();

    const ThreadId id;
    std::mutex lock;
    std::condition_variable cv;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentRecord>> sent;
    bool closed = false;
    std::function<void(MSG&)> threadHandler; // used by the owning thread only

    void SetWakeCallback(std::function<void()> fn)
    {
        std::lock_guard guard(m_wakerLock);
        wakeCallback = std::move(fn);
    }

private:
    std::mutex m_wakerLock;
    std::unique_ptr<QObject> m_waker;
    std::atomic<bool> m_qtWakePending{false};
    std::function<void()> wakeCallback; // guarded by m_wakerLock
};

// The calls into one window that are running on its owner thread. A window
// destroyed from another thread is unregistered at once, but its Destroy
// waits until these calls have returned, so that the owner never calls into
// a freed window.
struct WindowCalls {
    int active = 0;                       // guarded by Reg().lock
    std::shared_ptr<CThreadQueue> waiter; // guarded by Reg().lock: a thread in Destroy
};

struct WindowEntry {
    CWindow* window;
    std::shared_ptr<CThreadQueue> queue;
    std::shared_ptr<WindowCalls> calls;
};

struct TimerEntry {
    uint64_t generation;
    int64_t periodMs;
    bool oneShot;
    bool posted; // a WM_TIMER of this generation waits in the queue
    CTimerService::TimerId scheduled;
};

// Everything shared between threads, under one lock (timers have their own).
struct Registry {
    std::mutex lock;
    std::map<ThreadId, std::weak_ptr<CThreadQueue>> queues;
    std::map<HWND, WindowEntry> windows;
    HWND nextHwnd = 0x100;
    ThreadId nextThread = 1;
    std::map<QString, UINT> registered;
    UINT nextRegistered = 0xC000;

    std::mutex timerLock;
    std::map<std::pair<HWND, TimerIdT>, TimerEntry> timers;
    uint64_t nextGeneration = 1;
};

Registry& Reg()
{
    static Registry* registry = new Registry; // lives until the process ends
    return *registry;
}

void CompleteSent(const std::shared_ptr<SentRecord>& record, LRESULT result)
{
    auto sender = record->sender;
    {
        std::lock_guard guard(sender->lock);
        record->result = result;
        record->done = true;
    }
    sender->cv.notify_all();
}

void CThreadQueue::Close()
{
    std::deque<MSG> dropped;
    std::deque<std::shared_ptr<SentRecord>> unanswered;
    {
        std::lock_guard guard(lock);
        closed = true;
        dropped.swap(posted);
        unanswered.swap(sent);
    }
    for (auto& record : unanswered) {
        CompleteSent(record, 0);
    }
    {
        std::lock_guard guard(Reg().lock);
        Reg().queues.erase(id);
    }
    {
        std::lock_guard guard(m_wakerLock);
        m_waker.reset();
        wakeCallback = nullptr;
    }
    // dropped goes out of scope here: undelivered payloads are freed.
}

struct QueueHolder {
    std::shared_ptr<CThreadQueue> queue;
    ~QueueHolder()
    {
        if (queue) {
            queue->Close();
        }
    }
};

thread_local QueueHolder t_holder;

std::shared_ptr<CThreadQueue> CurrentQueue()
{
    if (!t_holder.queue) {
        std::lock_guard guard(Reg().lock);
        auto queue = std::make_shared<CThreadQueue>(Reg().nextThread++);
        Reg().queues.emplace(queue->id, queue);
        t_holder.queue = queue;
    }
    return t_holder.queue;
}

std::shared_ptr<CThreadQueue> QueueOfWindow(HWND hwnd)
{
    std::lock_guard guard(Reg().lock);
    auto it = Reg().windows.find(hwnd);
    return it == Reg().windows.end() ? nullptr : it->second.queue;
}

// Calls the window's procedure on the calling thread (its owner); false when
// the window is gone.
bool CallWindow(HWND hwnd, MSG& msg, LRESULT* result)
{
    CWindow* window = nullptr;
    std::shared_ptr<WindowCalls> calls;
    {
        std::lock_guard guard(Reg().lock);
        auto it = Reg().windows.find(hwnd);
        if (it == Reg().windows.end()) {
            return false;
        }
        window = it->second.window;
        calls = it->second.calls;
        ++calls->active;
    }
    const LRESULT value = WindowAccess::Call(*window, msg);
    std::shared_ptr<CThreadQueue> waiter;
    {
        std::lock_guard guard(Reg().lock);
        if (--calls->active == 0) {
            waiter = std::move(calls->waiter);
        }
    }
    if (waiter) {
        waiter->Notify();
    }
    if (result) {
        *result = value;
    }
    return true;
}

bool Enqueue(const std::shared_ptr<CThreadQueue>& queue, MSG msg)
{
    {
        std::lock_guard guard(queue->lock);
        if (queue->closed) {
            return false;
        }
        queue->posted.push_back(std::move(msg));
    }
    queue->Notify();
    return true;
}

// Delivers a WM_TIMER only if its timer still stands at the same generation.
bool AcceptTimerMessage(MSG& msg)
{
    auto* ticket = dynamic_cast<TimerTicket*>(msg.payload.get());
    if (!ticket) {
        return true;
    }
    std::lock_guard guard(Reg().timerLock);
    auto it = Reg().timers.find({msg.hwnd, msg.wParam});
    if (it == Reg().timers.end() || it->second.generation != ticket->generation) {
        return false;
    }
    it->second.posted = false;
    if (it->second.oneShot) {
        Reg().timers.erase(it);
    }
    msg.payload.reset();
    msg.lParam = 0;
    return true;
}

// Serves every message sent to the calling thread's queue.
void ServeSent(const std::shared_ptr<CThreadQueue>& queue)
{
    for (;;) {
        std::shared_ptr<SentRecord> record;
        {
            std::lock_guard guard(queue->lock);
            if (queue->sent.empty()) {
                return;
            }
            record = queue->sent.front();
            queue->sent.pop_front();
        }
        LRESULT result = 0;
        CallWindow(record->msg.hwnd, record->msg, &result);
        CompleteSent(record, result);
    }
}

// Waits until done() holds, checked under the calling thread's queue lock,
// serving the messages sent to the thread meanwhile (so that a thread that
// waits for another is never deadlocked by that other's send).
void WaitServingUntil(const std::shared_ptr<CThreadQueue>& self, const std::function<bool()>& done)
{
    std::unique_lock guard(self->lock);
    while (!done()) {
        if (!self->sent.empty()) {
            guard.unlock();
            ServeSent(self);
            guard.lock();
            continue;
        }
        self->cv.wait(guard);
    }
}

// Waits until no call into a destroyed window runs any more.
void WaitForCalls(const std::shared_ptr<CThreadQueue>& self, const std::shared_ptr<WindowCalls>& calls)
{
    WaitServingUntil(self, [&calls] {
        std::lock_guard registry(Reg().lock);
        return calls->active == 0;
    });
}

bool TakePosted(const std::shared_ptr<CThreadQueue>& queue, MSG& msg)
{
    std::lock_guard guard(queue->lock);
    if (queue->posted.empty()) {
        return false;
    }
    msg = std::move(queue->posted.front());
    queue->posted.pop_front();
    return true;
}

void ScheduleTimer(HWND hwnd, TimerIdT id, uint64_t generation, int64_t delayMs);

void OnTimerDue(HWND hwnd, TimerIdT id, uint64_t generation)
{
    {
        std::lock_guard guard(Reg().timerLock);
        auto it = Reg().timers.find({hwnd, id});
        if (it == Reg().timers.end() || it->second.generation != generation) {
            return;
        }
        TimerEntry& entry = it->second;
        if (!entry.oneShot) {
            ScheduleTimer(hwnd, id, generation, entry.periodMs);
        }
        if (entry.posted) {
            return; // like the platform, timer messages do not pile up
        }
        entry.posted = true;
    }
    PostMessage(hwnd, WM_TIMER, id, 0, std::make_unique<TimerTicket>(generation));
}

// Called with the timer lock held.
void ScheduleTimer(HWND hwnd, TimerIdT id, uint64_t generation, int64_t delayMs)
{
    Reg().timers[{hwnd, id}].scheduled = CTimerService::Instance().Schedule(
        delayMs, [hwnd, id, generation] { OnTimerDue(hwnd, id, generation); });
}

// Removes the window's timers (all of them when id is null); returns the
// scheduled callbacks to cancel once the timer lock is released.
std::vector<CTimerService::TimerId> RemoveTimers(HWND hwnd, const TimerIdT* id)
{
    std::vector<CTimerService::TimerId> scheduled;
    std::lock_guard guard(Reg().timerLock);
    for (auto it = Reg().timers.begin(); it != Reg().timers.end();) {
        if (it->first.first == hwnd && (!id || it->first.second == *id)) {
            scheduled.push_back(it->second.scheduled);
            it = Reg().timers.erase(it);
        } else {
            ++it;
        }
    }
    return scheduled;
}

void CancelScheduled(const std::vector<CTimerService::TimerId>& scheduled)
{
    for (auto timer : scheduled) {
        CTimerService::Instance().Cancel(timer);
    }
}

} // namespace

CWindow::~CWindow()
{
    Destroy();
}

HWND CWindow::Create()
{
    if (m_hWnd != 0) {
        return m_hWnd;
    }
    auto queue = CurrentQueue();
    std::lock_guard guard(Reg().lock);
    m_hWnd = Reg().nextHwnd++;
    Reg().windows.emplace(m_hWnd, WindowEntry{this, queue, std::make_shared<WindowCalls>()});
    return m_hWnd;
}

void CWindow::Destroy()
{
    if (m_hWnd == 0) {
        return;
    }
    // A thread without a queue owns no window; it gets one only when it has
    // to wait (a thread that is ending must not get a new one).
    const std::shared_ptr<CThreadQueue> self = t_holder.queue;
    std::shared_ptr<WindowCalls> running;
    {
        std::lock_guard guard(Reg().lock);
        auto it = Reg().windows.find(m_hWnd);
        if (it != Reg().windows.end()) {
            // On the owner thread a running call is further up this very
            // stack; from another thread it must end before we return.
            if (it->second.queue != self && it->second.calls->active > 0) {
                running = it->second.calls;
            }
            Reg().windows.erase(it);
        }
    }
    if (running) {
        const auto waiter = CurrentQueue();
        {
            std::lock_guard guard(Reg().lock);
            running->waiter = waiter;
        }
        WaitForCalls(waiter, running);
    }
    CancelScheduled(RemoveTimers(m_hWnd, nullptr));
    m_hWnd = 0;
}

bool IsWindow(HWND hwnd)
{
    return QueueOfWindow(hwnd) != nullptr;
}

ThreadId GetWindowThreadId(HWND hwnd)
{
    auto queue = QueueOfWindow(hwnd);
    return queue ? queue->id : 0;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadPtr payload)
{
    auto queue = QueueOfWindow(hwnd);
    if (!queue) {
        return false;
    }
    return Enqueue(queue, MSG{hwnd, message, wParam, lParam, std::move(payload)});
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadPtr payload)
{
    MSG msg{hwnd, message, wParam, lParam, std::move(payload)};
    auto target = QueueOfWindow(hwnd);
    if (!target) {
        return 0;
    }
    auto self = CurrentQueue();
    if (target == self) {
        LRESULT result = 0;
        CallWindow(hwnd, msg, &result);
        return result;
    }

    auto record = std::make_shared<SentRecord>();
    record->msg = std::move(msg);
    record->sender = self;
    {
        std::lock_guard guard(target->lock);
        if (target->closed) {
            return 0;
        }
        target->sent.push_back(record);
    }
    target->Notify();

    // record->done is guarded by this (the sender's) queue lock.
    WaitServingUntil(self, [&record] { return record->done; });
    std::lock_guard guard(self->lock);
    return record->result;
}

ThreadId GetCurrentThreadId()
{
    return CurrentQueue()->id;
}

bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam, PayloadPtr payload)
{
    std::shared_ptr<CThreadQueue> queue;
    {
        std::lock_guard guard(Reg().lock);
        auto it = Reg().queues.find(thread);
        if (it != Reg().queues.end()) {
            queue = it->second.lock();
        }
    }
    if (!queue) {
        return false;
    }
    return Enqueue(queue, MSG{0, message, wParam, lParam, std::move(payload)});
}

void SetThreadMessageHandler(std::function<void(MSG&)> handler)
{
    CurrentQueue()->threadHandler = std::move(handler);
}

void SetThreadWakeCallback(std::function<void()> fn)
{
    CurrentQueue()->SetWakeCallback(std::move(fn));
}

bool GetMessage(MSG& msg)
{
    auto self = CurrentQueue();
    for (;;) {
        ServeSent(self);
        std::unique_lock guard(self->lock);
        if (!self->posted.empty()) {
            msg = std::move(self->posted.front());
            self->posted.pop_front();
            return msg.message != WM_QUIT;
        }
        if (self->sent.empty()) {
            self->cv.wait(guard);
        }
    }
}

bool PeekMessage(MSG& msg)
{
    auto self = CurrentQueue();
    ServeSent(self);
    return TakePosted(self, msg);
}

void DispatchMessage(MSG& msg)
{
    if (msg.hwnd == 0) {
        auto self = CurrentQueue();
        if (self->threadHandler) {
            self->threadHandler(msg);
        } else if (msg.message == WM_QUIT) {
            QThread::currentThread()->exit(static_cast<int>(msg.wParam));
        }
        return;
    }
    if (msg.message == WM_TIMER && !AcceptTimerMessage(msg)) {
        return;
    }
    CallWindow(msg.hwnd, msg, nullptr);
}

void PostQuitMessage(ThreadId thread)
{
    PostThreadMessage(thread, WM_QUIT);
}

int PumpMessages()
{
    auto self = CurrentQueue();
    ServeSent(self);
    size_t waiting;
    {
        std::lock_guard guard(self->lock);
        waiting = self->posted.size();
    }
    // Only what is queued now: a handler that posts to itself cannot keep the
    // pump busy forever.
    int handled = 0;
    MSG msg;
    for (; waiting > 0 && TakePosted(self, msg); --waiting) {
        DispatchMessage(msg);
        msg = MSG{};
        ++handled;
        ServeSent(self);
    }
    return handled;
}

bool WaitServing(CEvent& event, int64_t timeoutMs)
{
    auto self = CurrentQueue();
    auto wake = [self] {
        {
            std::lock_guard guard(self->lock);
        }
        self->cv.notify_all();
    };
    const auto listener = event.AddListener(wake);
    auto timedOut = std::make_shared<std::atomic<bool>>(timeoutMs == 0);
    // On the steady clock the wait keeps its own time; on the virtual clock
    // the time-out is a scheduled callback, which a test reaches by advancing
    // time.
    const bool steady = timeoutMs > 0 && !CTimerService::Instance().IsVirtual();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    CTimerService::TimerId timer = 0;
    if (timeoutMs > 0 && !steady) {
        timer = CTimerService::Instance().Schedule(timeoutMs, [timedOut, wake] {
            *timedOut = true;
            wake();
        });
    }

    bool signalled = false;
    for (;;) {
        ServeSent(self);
        std::unique_lock guard(self->lock);
        if (event.TryTake()) {
            signalled = true;
            break;
        }
        if (*timedOut || (steady && std::chrono::steady_clock::now() >= deadline)) {
            break;
        }
        if (!self->sent.empty()) {
            continue;
        }
        if (steady) {
            self->cv.wait_until(guard, deadline);
        } else {
            self->cv.wait(guard);
        }
    }
    event.RemoveListener(listener);
    if (timer != 0) {
        CTimerService::Instance().Cancel(timer);
    }
    return signalled;
}

bool SetTimer(HWND hwnd, TimerIdT id, int64_t periodMs, bool oneShot)
{
    if (!IsWindow(hwnd)) {
        return false;
    }
    auto previous = RemoveTimers(hwnd, &id);
    CancelScheduled(previous);
    std::lock_guard guard(Reg().timerLock);
    const uint64_t generation = Reg().nextGeneration++;
    Reg().timers[{hwnd, id}] = TimerEntry{generation, periodMs, oneShot, false, 0};
    ScheduleTimer(hwnd, id, generation, periodMs);
    return true;
}

bool KillTimer(HWND hwnd, TimerIdT id)
{
    auto removed = RemoveTimers(hwnd, &id);
    CancelScheduled(removed);
    return !removed.empty();
}

UINT RegisterWindowMessage(const QString& name)
{
    if (name.isEmpty()) {
        return 0;
    }
    std::lock_guard guard(Reg().lock);
    const QString key = name.toLower();
    auto it = Reg().registered.find(key);
    if (it != Reg().registered.end()) {
        return it->second;
    }
    if (Reg().nextRegistered > 0xFFFF) {
        return 0;
    }
    const UINT number = Reg().nextRegistered++;
    Reg().registered.emplace(key, number);
    return number;
}

} // namespace plat
