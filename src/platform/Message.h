#pragma once

// A small window-message layer: integer window handles, posted and sent
// messages, thread message queues and window timers, on top of Qt's event loop.
//
// - Each thread that owns windows or takes thread messages has a queue. On a
//   thread that runs a Qt event loop the queue is pumped by that loop; a thread
//   without one pumps with GetMessage/DispatchMessage or PumpMessages.
// - PostMessage queues; the payload belongs to the message and is freed if the
//   message is never delivered (window gone, thread ended).
// - SendMessage calls the window procedure directly on the window's own thread;
//   from another thread it blocks until the owner has handled it. A blocked
//   sender, and a thread inside WaitServing, keep handling the messages sent to
//   their own thread, so two threads sending to each other do not deadlock.
// - Window timers are keyed by (window, id) and run on CTimerService, so tests
//   drive them with the virtual clock.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace plat {

class CEvent;

using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using ThreadId = uint32_t;
using TimerIdT = uint64_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_COMMAND = 0x0111; // wParam = command id (menus, buttons)
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Base of everything that travels with a message and is owned by it.
class CPayload {
public:
    virtual ~CPayload() = default;
};
using PayloadPtr = std::unique_ptr<CPayload>;

template <class T>
class TPayload : public CPayload {
public:
    explicit TPayload(T v) : value(std::move(v)) {}
    T value;
};

template <class T>
PayloadPtr MakePayload(T value)
{
    return std::make_unique<TPayload<T>>(std::move(value));
}

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    PayloadPtr payload;

    // The payload as T, or null when there is none of that type.
    template <class T>
    T* PayloadAs() const
    {
        auto* typed = dynamic_cast<TPayload<T>*>(payload.get());
        return typed ? &typed->value : nullptr;
    }
    // Takes the payload's value out of the message (T must be movable).
    template <class T>
    std::unique_ptr<T> TakePayload()
    {
        auto* typed = dynamic_cast<TPayload<T>*>(payload.get());
        if (!typed) {
            return nullptr;
        }
        auto taken = std::make_unique<T>(std::move(typed->value));
        payload.reset();
        return taken;
    }
};

// A window: an object with a handle that receives messages on the thread that
// created it. Destroy (or the destructor) unregisters it; later messages to the
// handle are dropped and IsWindow turns false. Handles are never reused.
class CWindow {
public:
    CWindow() = default;
    virtual ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // Registers the window on the calling thread; returns its handle.
    HWND Create();
    void Destroy();
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    friend struct WindowAccess;
    virtual LRESULT WindowProc(MSG& msg) = 0;

private:
    HWND m_hWnd = 0;
};

// A window whose procedure is a function object (tests, small helpers).
class CFunctionWindow : public CWindow {
public:
    using Proc = std::function<LRESULT(MSG&)>;
    explicit CFunctionWindow(Proc proc) : m_proc(std::move(proc)) { Create(); }
    ~CFunctionWindow() override { Destroy(); }

protected:
    LRESULT WindowProc(MSG& msg) override { return m_proc(msg); }

private:
    Proc m_proc;
};

bool IsWindow(HWND hwnd);
// The thread that owns the window, or 0.
ThreadId GetWindowThreadId(HWND hwnd);

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, PayloadPtr payload = nullptr);
// Returns the window procedure's result, or 0 when the window does not exist
// or its thread ended before handling the message.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, PayloadPtr payload = nullptr);

// The calling thread's queue id (the queue is made on first use).
ThreadId GetCurrentThreadId();
bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                       PayloadPtr payload = nullptr);
// Thread messages (hwnd 0) that reach DispatchMessage or the Qt-driven pump of
// the calling thread go to this handler; without one they are dropped.
void SetThreadMessageHandler(std::function<void(MSG&)> handler);

// Calls fn (on the posting or sending thread) whenever a message is queued for
// the calling thread. A thread that waits in its own way (on descriptors, say)
// uses it to wake up; null removes it.
void SetThreadWakeCallback(std::function<void()> fn);

// Blocks until a posted message arrives for the calling thread, handling sent
// messages meanwhile. False when the message is WM_QUIT.
bool GetMessage(MSG& msg);
// Takes a posted message without waiting (sent messages are handled first).
bool PeekMessage(MSG& msg);
void DispatchMessage(MSG& msg);
void PostQuitMessage(ThreadId thread);
// Handles everything queued for the calling thread now; returns the count.
int PumpMessages();

// Waits for the event (or the time-out on the process clock, -1 for none)
// while handling the messages that other threads send to this thread.
bool WaitServing(CEvent& event, int64_t timeoutMs = -1);

// Window timers. A timer posts WM_TIMER (wParam = id) after periodMs and then
// every periodMs, or once when oneShot. Setting an existing id restarts it;
// killing it also drops a WM_TIMER already queued for it.
bool SetTimer(HWND hwnd, TimerIdT id, int64_t periodMs, bool oneShot = false);
bool KillTimer(HWND hwnd, TimerIdT id);

// Process-wide message numbers in 0xC000..0xFFFF; one name, one number.
UINT RegisterWindowMessage(const QString& name);

} // namespace plat
