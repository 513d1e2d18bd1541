#pragma once

// Helpers of the transport tests: a window that records what the I/O thread
// and the transport window post, and ways to let the I/O thread run its idle
// steps on the virtual clock.

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Message.h"
#include "shell/AppMessages.h"
#include "transport/FileSharingUtilityThread.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace transport_test {

struct Notice {
    plat::UINT message = 0;
    plat::WPARAM wParam = 0;
    plat::LPARAM lParam = 0;
    std::optional<CBluetoothMessage> frame;
    std::optional<QStringList> texts;
};

// Records every message posted to it, on the test's thread.
class CRecorder {
public:
    CRecorder()
        : m_window([this](plat::MSG& msg) {
              Notice notice{msg.message, msg.wParam, msg.lParam, std::nullopt, std::nullopt};
              if (auto* frame = msg.PayloadAs<CBluetoothMessage>()) {
                  notice.frame = *frame;
              }
              if (auto* texts = msg.PayloadAs<QStringList>()) {
                  notice.texts = *texts;
              }
              m_all.push_back(notice);
              return plat::LRESULT(0);
          })
    {
    }

    plat::HWND Hwnd() const { return m_window.GetSafeHwnd(); }
    std::deque<Notice>& All()
    {
        plat::PumpMessages();
        return m_all;
    }

    // Pumps until a notice with that number arrives and takes it out (a
    // real-time bound: the other threads answer at once; nothing here waits
    // for a protocol time-out).
    std::optional<Notice> WaitFor(plat::UINT message, int boundMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            plat::PumpMessages();
            for (auto it = m_all.begin(); it != m_all.end(); ++it) {
                if (it->message == message) {
                    Notice found = *it;
                    m_all.erase(it);
                    return found;
                }
            }
            if (timer.elapsed() > boundMs) {
                return std::nullopt;
            }
            QThread::msleep(1);
        }
    }

    // Pumps what is queued now; the count of notices of that number.
    int Count(plat::UINT message)
    {
        plat::PumpMessages();
        int n = 0;
        for (const Notice& notice : m_all) {
            n += notice.message == message ? 1 : 0;
        }
        return n;
    }

    void Clear()
    {
        plat::PumpMessages();
        m_all.clear();
    }

private:
    std::deque<Notice> m_all;
    plat::CFunctionWindow m_window;
};

// Waits (real time, bounded) until the thread has begun an idle wait after
// `since` and sits in it.
inline bool Settle(const CFileSharingUtilityThreadBase& thread, uint64_t since, int boundMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < boundMs) {
        if (thread.IdleStepCount() > since && thread.IsWaiting()) {
            return true;
        }
        QThread::usleep(200);
    }
    return false;
}

// Waits until the thread took what arrived (bytes, requests) and waits again.
inline bool SettleNow(const CFileSharingUtilityThreadBase& thread)
{
    QThread::msleep(5); // let the descriptor or request wake the thread
    QElapsedTimer timer;
    timer.start();
    while (!thread.IsWaiting() && timer.elapsed() < 5000) {
        QThread::usleep(200);
    }
    return thread.IsWaiting();
}

// Waits (real time, bounded) until the thread has taken bytes from its
// stream up to the count target (ReceivedByteCount). A pseudo-terminal or a
// socket hands written bytes on asynchronously: time on the virtual clock
// must not pass before the thread has seen them.
inline bool WaitTaken(const CFileSharingUtilityThreadBase& thread, uint64_t target, int boundMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (thread.ReceivedByteCount() < target && timer.elapsed() < boundMs) {
        QThread::usleep(200);
    }
    return thread.ReceivedByteCount() >= target;
}

// Lets ms of virtual time pass one idle period at a time, each idle step
// seeing the clock at its own deadline. A thread whose idle wait ends later
// than the period (or never) takes no step of its own; time just passes for it.
inline void RunFor(const CFileSharingUtilityThreadBase& thread, int64_t ms)
{
    constexpr int64_t kPeriod = CFileSharingUtilityThreadBase::kIdleWaitMs;
    for (int64_t done = 0; done < ms; done += kPeriod) {
        SettleNow(thread);
        const uint64_t before = thread.IdleStepCount();
        const int64_t due = thread.IdleWaitMs();
        plat::CTimerService::Instance().Advance(kPeriod);
        if (due >= 0 && due <= kPeriod) {
            Settle(thread, before);
        }
    }
}

inline QByteArray Frame(uint32_t category, uint32_t command, const QByteArray& payload)
{
    CBluetoothMessage message;
    message.BuildFrame(category, command, reinterpret_cast<const uint8_t*>(payload.constData()),
                       static_cast<uint32_t>(payload.size()));
    return message.GetFrame();
}

// A CONNECT_SYNC-family frame with its two fixed words.
inline QByteArray SyncFrame(uint32_t command = CONNECT_SYNC)
{
    return Frame(CONNECT, command, QByteArray::fromHex("FFFFFFFF5C5C5C5C"));
}

inline QByteArray SendBuffer(const QByteArray& frame)
{
    const uint32_t length = static_cast<uint32_t>(frame.size());
    QByteArray block(reinterpret_cast<const char*>(&length), sizeof length);
    return block + frame;
}

// Waits (real time, bounded) until the thread has handled count requests in
// all: a loaded machine may take its time to run the thread, and what the test
// does next may rely on the requests' effect.
inline bool WaitHandled(const CFileSharingUtilityThreadBase& thread, uint64_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (thread.HandledRequestCount() < count && timer.elapsed() < 5000) {
        QThread::usleep(200);
    }
    return thread.HandledRequestCount() >= count;
}

// An I/O thread with a stop event and the recorder's window.
struct StartedThread {
    std::unique_ptr<CFileSharingUtilityThreadBase> thread;
    StopEventPtr stop = std::make_shared<plat::CEvent>(false, false);
    uint64_t posts = 0; // requests posted through Post

    StartedThread(bool serial, plat::HWND notify)
    {
        thread = CreateFileSharingUtilityThread(serial);
        thread->SetProfileSource({}, QString());
        EXPECT_TRUE(thread->StartThread());
        Post(WM_APP_THREAD_SETEVENT, 0, 0, plat::MakePayload(stop));
        Post(WM_APP_THREAD_SETWINDOW, 0, static_cast<plat::LPARAM>(notify));
    }
    ~StartedThread()
    {
        stop->Set();
        thread->Join();
    }
    CFileSharingUtilityThreadBase& operator*() { return *thread; }
    bool Post(plat::UINT message, plat::WPARAM wParam = 0, plat::LPARAM lParam = 0,
              plat::PayloadPtr payload = nullptr)
    {
        const bool posted =
            plat::PostThreadMessage(thread->GetThreadId(), message, wParam, lParam, std::move(payload));
        posts += posted ? 1 : 0;
        return posted;
    }
    // Posts a request and waits until the thread has handled it and every
    // request posted before.
    bool PostAndWait(plat::UINT message, plat::WPARAM wParam = 0, plat::LPARAM lParam = 0)
    {
        return Post(message, wParam, lParam) && WaitHandled(*thread, posts);
    }
    void Send(const QByteArray& frame) { Post(WM_APP_COMM_SEND, 0, 0, plat::MakePayload(SendBuffer(frame))); }
    // Disconnects and waits until the I/O thread has closed the link.
    void Disconnect(plat::WPARAM reason)
    {
        auto done = std::make_shared<plat::CEvent>(false, false);
        Post(WM_APP_COMM_DISCONNECT, reason, 0, plat::MakePayload(StopEventPtr(done)));
        EXPECT_TRUE(plat::WaitServing(*done, -1));
    }
};

} // namespace transport_test
