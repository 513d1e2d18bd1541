#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Message.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace plat;

namespace {

constexpr UINT kMsgA = WM_APP + 1;
constexpr UINT kMsgB = WM_APP + 2;

// Counts how many payloads exist, so a test can see one freed.
struct Tracked {
    static inline std::atomic<int> alive{0};
    Tracked() { ++alive; }
    Tracked(const Tracked&) { ++alive; }
    Tracked(Tracked&&) noexcept { ++alive; }
    ~Tracked() { --alive; }
};

class RecordingWindow : public CWindow {
public:
    RecordingWindow() { Create(); }
    ~RecordingWindow() override { Destroy(); }
    std::vector<std::pair<UINT, WPARAM>> seen;
    std::function<LRESULT(MSG&)> onMessage;

protected:
    LRESULT WindowProc(MSG& msg) override
    {
        seen.emplace_back(msg.message, msg.wParam);
        return onMessage ? onMessage(msg) : 0;
    }
};

class MessageLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PumpMessages();
        Tracked::alive = 0;
    }
    void TearDown() override { PumpMessages(); }
};

TEST_F(MessageLayerTest, PostedMessagesArriveInOrderAndOnlyWhenPumped)
{
    RecordingWindow window;
    for (WPARAM i = 0; i < 5; ++i) {
        ASSERT_TRUE(PostMessage(window.GetSafeHwnd(), kMsgA, i));
    }
    EXPECT_TRUE(window.seen.empty());
    EXPECT_EQ(PumpMessages(), 5);
    ASSERT_EQ(window.seen.size(), 5u);
    for (WPARAM i = 0; i < 5; ++i) {
        EXPECT_EQ(window.seen[i].second, i);
    }
}

TEST_F(MessageLayerTest, QtEventLoopDeliversMessagesPostedFromAnotherThread)
{
    RecordingWindow window;
    const HWND hwnd = window.GetSafeHwnd();
    std::thread([hwnd] { PostMessage(hwnd, kMsgA, 7); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].second, 7u);
}

TEST_F(MessageLayerTest, HandlesAreNotWindowsAfterDestructionAndAreNeverReused)
{
    HWND first;
    {
        RecordingWindow window;
        first = window.GetSafeHwnd();
        EXPECT_TRUE(IsWindow(first));
    }
    EXPECT_FALSE(IsWindow(first));
    RecordingWindow next;
    EXPECT_NE(next.GetSafeHwnd(), first);
    EXPECT_FALSE(IsWindow(0));
}

TEST_F(MessageLayerTest, UndeliverablePayloadsAreFreed)
{
    // Posted to a handle that is no window: refused and freed at once.
    EXPECT_FALSE(PostMessage(0xFFFFFF, kMsgA, 0, 0, MakePayload(Tracked{})));
    EXPECT_EQ(Tracked::alive, 0);

    // Queued, then the window goes away before the message is handled.
    auto window = std::make_unique<RecordingWindow>();
    ASSERT_TRUE(PostMessage(window->GetSafeHwnd(), kMsgA, 0, 0, MakePayload(Tracked{})));
    EXPECT_EQ(Tracked::alive, 1);
    window.reset();
    PumpMessages();
    EXPECT_EQ(Tracked::alive, 0);

    // Queued for a thread that ends without reading its queue.
    std::atomic<ThreadId> workerId{0};
    CEvent ready, finish;
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        ready.Set();
        finish.Wait();
    });
    ready.Wait();
    ASSERT_TRUE(PostThreadMessage(workerId, kMsgA, 0, 0, MakePayload(Tracked{})));
    EXPECT_EQ(Tracked::alive, 1);
    finish.Set();
    worker.join();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_FALSE(PostThreadMessage(workerId, kMsgA));
}

TEST_F(MessageLayerTest, ReceiverCanTakeThePayload)
{
    RecordingWindow window;
    std::unique_ptr<QString> taken;
    window.onMessage = [&](MSG& msg) {
        taken = msg.TakePayload<QString>();
        return 0;
    };
    PostMessage(window.GetSafeHwnd(), kMsgA, 0, 0, MakePayload(QStringLiteral("frame")));
    PumpMessages();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, QStringLiteral("frame"));
}

TEST_F(MessageLayerTest, SendOnTheSameThreadCallsDirectly)
{
    RecordingWindow window;
    window.onMessage = [](MSG& msg) { return static_cast<LRESULT>(msg.wParam * 2); };
    EXPECT_EQ(SendMessage(window.GetSafeHwnd(), kMsgA, 21), 42);
    EXPECT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(SendMessage(0xFFFFFF, kMsgA, 21), 0);
}

TEST_F(MessageLayerTest, SendFromWorkerIsServedWhileTheOwnerWaits)
{
    // The UI thread waits for a worker that sends to a UI window: the wait
    // serves the send, so neither blocks the other.
    RecordingWindow window;
    window.onMessage = [](MSG& msg) { return static_cast<LRESULT>(msg.wParam + 1); };
    const HWND hwnd = window.GetSafeHwnd();
    CEvent exited;
    std::atomic<LRESULT> answer{0};
    std::thread worker([&] {
        answer = SendMessage(hwnd, kMsgA, 41);
        exited.Set();
    });
    EXPECT_TRUE(WaitServing(exited));
    worker.join();
    EXPECT_EQ(answer, 42);
}

TEST_F(MessageLayerTest, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    // The worker owns window W; a send to W makes W send back to the UI window
    // while the UI thread is itself blocked in its send to W.
    RecordingWindow uiWindow;
    uiWindow.onMessage = [](MSG&) { return 5; };
    const HWND uiHwnd = uiWindow.GetSafeHwnd();

    std::atomic<HWND> workerHwnd{0};
    CEvent ready, stop;
    std::thread worker([&] {
        CFunctionWindow w([uiHwnd](MSG& msg) { return SendMessage(uiHwnd, kMsgB) + static_cast<LRESULT>(msg.wParam); });
        workerHwnd = w.GetSafeHwnd();
        ready.Set();
        WaitServing(stop);
    });
    ready.Wait();
    EXPECT_EQ(SendMessage(workerHwnd, kMsgA, 10), 15);
    stop.Set();
    worker.join();
    ASSERT_EQ(uiWindow.seen.size(), 1u);
    EXPECT_EQ(uiWindow.seen[0].first, kMsgB);
}

// A window destroyed from another thread while its owner is inside its
// procedure: Destroy returns only once that call has returned (the window's
// memory is freed right after), and serves the sends the running call makes
// to the destroying thread meanwhile.
TEST_F(MessageLayerTest, DestroyFromAnotherThreadWaitsForTheRunningCall)
{
    RecordingWindow uiWindow;
    const HWND uiHwnd = uiWindow.GetSafeHwnd();
    std::atomic<bool> inside{false};
    std::atomic<HWND> workerHwnd{0};
    std::atomic<ThreadId> workerThread{0};
    std::unique_ptr<CFunctionWindow> window;
    CEvent created, entered;
    std::thread worker([&] {
        window = std::make_unique<CFunctionWindow>([&](MSG&) -> LRESULT {
            inside = true;
            entered.Set();
            // Go on once the destruction has begun, and call back into the
            // destroying thread.
            for (int i = 0; i < 20000 && IsWindow(workerHwnd); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            SendMessage(uiHwnd, kMsgB);
            inside = false;
            return 0;
        });
        workerHwnd = window->GetSafeHwnd();
        workerThread = GetCurrentThreadId();
        created.Set();
        MSG msg;
        while (GetMessage(msg)) {
            DispatchMessage(msg);
        }
    });
    created.Wait();
    ASSERT_TRUE(PostMessage(workerHwnd, kMsgA));
    entered.Wait();
    window.reset(); // from this thread, not the owner
    EXPECT_FALSE(inside);
    EXPECT_FALSE(IsWindow(workerHwnd));
    ASSERT_EQ(uiWindow.seen.size(), 1u);
    EXPECT_EQ(uiWindow.seen[0].first, kMsgB);
    PostQuitMessage(workerThread);
    worker.join();
}

TEST_F(MessageLayerTest, SendToAThreadThatEndsReturnsZero)
{
    std::atomic<HWND> hwnd{0};
    CEvent ready, go;
    std::thread worker([&] {
        CFunctionWindow w([](MSG&) { return 9; });
        hwnd = w.GetSafeHwnd();
        ready.Set();
        go.Wait(); // never serves its queue
    });
    ready.Wait();
    std::thread sender([&] { EXPECT_EQ(SendMessage(hwnd, kMsgA), 0); });
    // Give the sender a moment to queue its message; either way the owner
    // ends without serving it and the sender must come back with 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go.Set();
    worker.join();
    sender.join();
}

TEST_F(MessageLayerTest, ThreadMessageLoopEndsOnQuit)
{
    std::vector<UINT> received;
    std::atomic<ThreadId> id{0};
    CEvent ready;
    std::thread worker([&] {
        id = GetCurrentThreadId();
        ready.Set();
        MSG msg;
        while (GetMessage(msg)) {
            received.push_back(msg.message);
        }
    });
    ready.Wait();
    PostThreadMessage(id, kMsgA);
    PostThreadMessage(id, kMsgB);
    PostQuitMessage(id);
    worker.join();
    EXPECT_EQ(received, (std::vector<UINT>{kMsgA, kMsgB}));
}

class TimerTest : public MessageLayerTest {
protected:
    CTimerService& clock = CTimerService::Instance();
    int TimerMessages(const RecordingWindow& w)
    {
        int n = 0;
        for (auto& [message, id] : w.seen) {
            n += message == WM_TIMER ? 1 : 0;
        }
        return n;
    }
    void AdvanceAndPump(int64_t ms)
    {
        clock.Advance(ms);
        PumpMessages();
    }
};

TEST_F(TimerTest, PeriodicTimerFiresEveryPeriodOnTheVirtualClock)
{
    ASSERT_TRUE(clock.IsVirtual());
    RecordingWindow window;
    ASSERT_TRUE(SetTimer(window.GetSafeHwnd(), 1, 100));
    AdvanceAndPump(99);
    EXPECT_EQ(TimerMessages(window), 0);
    AdvanceAndPump(1);
    EXPECT_EQ(TimerMessages(window), 1);
    AdvanceAndPump(100);
    AdvanceAndPump(100);
    EXPECT_EQ(TimerMessages(window), 3);
    EXPECT_EQ(window.seen.back().second, 1u);
    KillTimer(window.GetSafeHwnd(), 1);
}

TEST_F(TimerTest, RestartingATimerMovesItsDeadline)
{
    RecordingWindow window;
    SetTimer(window.GetSafeHwnd(), 1, 100, true);
    AdvanceAndPump(60);
    SetTimer(window.GetSafeHwnd(), 1, 100, true);
    AdvanceAndPump(60);
    EXPECT_EQ(TimerMessages(window), 0);
    AdvanceAndPump(40);
    EXPECT_EQ(TimerMessages(window), 1);
}

TEST_F(TimerTest, KillDropsATimerMessageAlreadyQueued)
{
    RecordingWindow window;
    SetTimer(window.GetSafeHwnd(), 1, 100);
    clock.Advance(100); // WM_TIMER is now queued, not yet handled
    EXPECT_TRUE(KillTimer(window.GetSafeHwnd(), 1));
    PumpMessages();
    AdvanceAndPump(500);
    EXPECT_EQ(TimerMessages(window), 0);
    EXPECT_FALSE(KillTimer(window.GetSafeHwnd(), 1));
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndTimersAreKeyedPerWindowAndId)
{
    RecordingWindow a, b;
    SetTimer(a.GetSafeHwnd(), 1, 50, true);
    SetTimer(a.GetSafeHwnd(), 2, 80, true);
    SetTimer(b.GetSafeHwnd(), 1, 50, true);
    AdvanceAndPump(1000);
    EXPECT_EQ(TimerMessages(a), 2);
    EXPECT_EQ(TimerMessages(b), 1);
    EXPECT_FALSE(KillTimer(a.GetSafeHwnd(), 1)); // already gone
}

TEST_F(TimerTest, DestroyingAWindowKillsItsTimers)
{
    HWND hwnd;
    {
        RecordingWindow window;
        hwnd = window.GetSafeHwnd();
        SetTimer(hwnd, 3, 10);
    }
    AdvanceAndPump(100);
    EXPECT_FALSE(KillTimer(hwnd, 3));
    EXPECT_FALSE(SetTimer(hwnd, 3, 10));
}

TEST_F(TimerTest, EventWaitTimesOutOnlyWhenTheVirtualClockPasses)
{
    CEvent never;
    std::atomic<bool> done{false}, result{true};
    std::thread waiter([&] {
        result = never.Wait(30000);
        done = true;
    });
    // The waiter stands still until virtual time passes its deadline.
    while (!done) {
        if (!clock.AdvanceToNext()) {
            std::this_thread::yield();
        }
    }
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(clock.NowMs(), 30000);
}

// Arms a callback that blocks until released, runs fire() on one thread so
// that the callback starts, then remove() on another: remove() must return
// only once the callback has, so its owner may free what it uses.
void ExpectRemoveWaitsForRunningCallback(const std::function<void(std::function<void()>)>& arm,
                                         const std::function<void()>& fire, const std::function<void()>& remove)
{
    std::atomic<int> step{0};
    int finishedAt = 0;
    int removedAt = 0;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    arm([&] {
        entered.set_value();
        released.wait();
        finishedAt = ++step;
    });
    std::thread firing(fire);
    entered.get_future().wait();
    std::thread removing([&] {
        remove();
        removedAt = ++step;
    });
    // Gives a removal that does not wait the chance to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    removing.join();
    firing.join();
    EXPECT_LT(finishedAt, removedAt);
}

TEST_F(TimerTest, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    {
        SCOPED_TRACE("event listener");
        CEvent event;
        CEvent::ListenerId id = 0;
        ExpectRemoveWaitsForRunningCallback([&](std::function<void()> cb) { id = event.AddListener(std::move(cb)); },
                                            [&] { event.Set(); }, [&] { event.RemoveListener(id); });
    }
    {
        // Two threads advance the virtual clock at once: the one whose
        // callback ends first must not make the other's look finished.
        SCOPED_TRACE("timer callback");
        CTimerService::TimerId slow = 0;
        ExpectRemoveWaitsForRunningCallback(
            [&](std::function<void()> cb) {
                slow = clock.Schedule(10, std::move(cb));
                clock.Schedule(20, [] {});
            },
            [&] { clock.AdvanceToNext(); },
            [&] {
                clock.AdvanceToNext();
                clock.Cancel(slow);
            });
    }
}

TEST(EventLifetime, AnEventMayBeDestroyedAsSoonAsItsWaitReturns)
{
    // The setter must not touch the event once a waiter can have returned
    // (the sanitizer build shows a use after free otherwise).
    std::atomic<CEvent*> slot{nullptr};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        while (!stop) {
            if (CEvent* event = slot.exchange(nullptr)) {
                event->Set();
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        auto* event = new CEvent(false, false);
        slot = event;
        EXPECT_TRUE(event->Wait());
        delete event;
    }
    stop = true;
    setter.join();
}

TEST(RegisteredMessages, OneNameOneNumberInTheRegisteredRange)
{
    const UINT a = RegisterWindowMessage(QStringLiteral("TaskbarCreated"));
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage(QStringLiteral("taskbarcreated")), a);
    EXPECT_NE(RegisterWindowMessage(QStringLiteral("WM_QUILLMARK_EC_NOTIFICATION")), a);
    EXPECT_EQ(RegisterWindowMessage(QString()), 0u);
}

} // namespace
