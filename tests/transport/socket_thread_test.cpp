// The socket variant of the link I/O thread on the simulated radio: links
// are loopback TCP connections, the phone's end is a plain socket.

#include "SimPhoneEnd.h"
#include "TransportFixture.h"

#include "platform/sim/SimBluetooth.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "transport/BtAddress.h"
#include "transport/BtService.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace transport_test;

namespace {

// Tests the socket variant of the file-sharing I/O thread against a simulated radio whose phones
// are loopback TCP endpoints. The fixture starts a listener for each of two phones, writes their
// ports into the radio's device list, and owns a started I/O thread that reports to a CRecorder
// window. Each test posts WM_APP_COMM_* requests to the thread and waits on the recorder for the
// matching connect result, receive, send result or disconnect notice. Silence limits, send
// timeouts and listen back-off are driven by advancing the process clock through CTimerService.
// Real-time waits are bounded polls of at most five seconds. A final test starts both thread
// variants thousands of times and checks that a stop event set at a random moment always ends
// them.
constexpr uint64_t kPhoneA = 0x0000665544332211; // 11:22:33:44:55:66
constexpr uint64_t kPhoneB = 0x0000776655443322; // 22:33:44:55:66:77
// Connect failures arrive as the lParam of WM_APP_COMM_CONNECT_RESULT. Casting once here lets
// EXPECT_EQ compare values of the same type.
constexpr plat::LPARAM kConnectError = static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);

// The simulated radio is a process-wide singleton, so each test must leave it unconfigured on
// teardown, as the fixture destructor does.
plat::sim::CSimBluetooth& Radio()
{
    return plat::sim::CSimBluetooth::Instance();
}

class SocketThreadTest : public ::testing::Test {
protected:
    // Members are built in declaration order (recorder, phoneA, phoneB, io), so the recorder
    // window exists when io is given its handle. Both phone ends also exist before the body calls
    // Listen on them.
    SocketThreadTest() : io(false, recorder.Hwnd())
    {
        // Each phone listens on its own loopback address, so the source address of a connection
        // identifies the phone. The chosen ports fill %1 and %2 of the device list.
        const uint16_t portA = phoneA.Listen("127.0.0.2");
        const uint16_t portB = phoneB.Listen("127.0.0.3");
        // The radio gets the local adapter, the service's listen address (port 0, so
        // BoundListenPort is read after publishing) and the device list. Phone A is paired, phone
        // B is marked unpaired, and the headset's port 1 has nothing listening.
        Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C;"
                                         "22:33:44:55:66:77 127.0.0.3:%2 PhoneB 20C unpaired;"
                                         "33:44:55:66:77:88 127.0.0.4:1 Headset 240404")
                              .arg(portA)
                              .arg(portB));
        // Pairing is accepted by default. Only PairingAndUnreachablePhones switches it off.
        Radio().SetPairingAccepted(true);
    }
    // An empty configuration resets the singleton, so the next test does not inherit this test's
    // devices or listen address.
    ~SocketThreadTest() override { Radio().Configure({}, {}, {}); }

    // The thread id is the key that the static CFileSharingUtilityThreadBase queries take.
    plat::ThreadId Id() { return io.thread->GetThreadId(); }

    // Connects out to phone A and returns once both ends hold the link.
    void LinkToPhoneA()
    {
        // wParam 0 asks for an outgoing connect, which the result reports as
        // THREAD_LINK_SIDE_OUTGOING. lParam carries the phone's address value.
        io.Post(WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(kPhoneA));
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->lParam, 0);
        ASSERT_EQ(result->wParam, THREAD_LINK_SIDE_OUTGOING);
        // The result only says the thread's connect succeeded. Accepting on the phone's listener
        // makes sure the phone end also holds the socket before the test writes to it.
        ASSERT_TRUE(phoneA.Accept());
    }

    // Starts a listen and waits until the service is published.
    uint16_t StartListen()
    {
        // wParam 1 asks for a listen, which the result reports as THREAD_LINK_SIDE_INCOMING.
        io.Post(WM_APP_COMM_CONNECT, 1, 1);
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        // EXPECT is used instead of ASSERT because fatal gtest assertions only work in functions
        // returning void. When there is no result, -1 and 0 make the checks fail without
        // dereferencing it.
        EXPECT_TRUE(result);
        EXPECT_EQ(result ? result->lParam : -1, 0);
        EXPECT_EQ(result ? result->wParam : 0, THREAD_LINK_SIDE_INCOMING);
        QElapsedTimer timer;
        timer.start();
        // The connect result is posted before the service is published, so the radio is polled for
        // up to 5 s of real time.
        while (!Radio().IsServicePublished(LumatraServiceClass()) && timer.elapsed() < 5000) {
            QThread::msleep(1);
        }
        EXPECT_TRUE(Radio().IsServicePublished(LumatraServiceClass()));
        // The port is read only after publishing, because a port-0 listen gets its number when it
        // binds.
        return Radio().BoundListenPort();
    }

    // Waits (real time, bounded) until the service record is published.
    static bool WaitPublished()
    {
        QElapsedTimer timer;
        timer.start();
        while (!Radio().IsServicePublished(LumatraServiceClass()) && timer.elapsed() < 5000) {
            QThread::msleep(1);
        }
        return Radio().IsServicePublished(LumatraServiceClass());
    }

    // Waits until the I/O thread has taken over a link to that phone.
    bool WaitLinkedTo(uint64_t address)
    {
        QElapsedTimer timer;
        timer.start();
        // GetRemoteAddress gives 0 while there is no link, so this loop also covers the time
        // before the link exists.
        while (CFileSharingUtilityThreadBase::GetRemoteAddress(Id()) != address && timer.elapsed() < 5000) {
            QThread::msleep(1);
        }
        return CFileSharingUtilityThreadBase::GetRemoteAddress(Id()) == address;
    }

    // Lets ms of the process clock pass in 10 ms steps, giving the listen
    // thread a moment after each.
    static void PassTime(int64_t ms)
    {
        // The loop rounds up to whole steps. PassTime(100) makes ten 10 ms advances; PassTime(105)
        // makes eleven, which is 110 ms on the clock.
        for (int64_t done = 0; done < ms; done += 10) {
            plat::CTimerService::Instance().Advance(10);
            QThread::usleep(300);
        }
    }

    CRecorder recorder;
    CPhoneEnd phoneA;
    CPhoneEnd phoneB;
    // Declared last, so io is destroyed first, before the recorder and phone ends it talks to.
    StartedThread io;
};

// Collects the trace lines while it exists (the trace switched on).
class TraceLines {
public:
    TraceLines()
    {
        // The sink runs on whatever thread traces, so appends and Count share m_lock.
        shell::SetTraceSink([this](const QString& line) {
            std::lock_guard guard(m_lock);
            m_lines << line;
        });
        // Trace stays on only while this object lives. The destructor turns tracing off before
        // removing the sink that captured this.
        shell::ConfigureTrace({true, QStringLiteral("Lumatra"), {}});
    }
    ~TraceLines()
    {
        shell::ConfigureTrace({});
        shell::SetTraceSink(nullptr);
    }
    // Counts lines containing text as a substring. A line with two occurrences counts once.
    int Count(const char* text)
    {
        std::lock_guard guard(m_lock);
        int n = 0;
        for (const QString& line : m_lines) {
            n += line.contains(QLatin1String(text)) ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex m_lock;
    QStringList m_lines;
};

TEST_F(SocketThreadTest, ConnectOutCarriesFramesBothWays)
{
    LinkToPhoneA();
    EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), kPhoneA);

    ASSERT_TRUE(phoneA.Write(SyncFrame(CONNECT_SYNC_ACK1)));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK1));
    EXPECT_EQ(got->wParam, THREAD_LINK_SIDE_OUTGOING);

    const QByteArray frame = SyncFrame(CONNECT_SYNC_ACK3);
    io.Send(frame);
    auto sent = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->lParam, 0);
    // Reading exactly frame.size() bytes compares the whole frame, with nothing extra taken.
    EXPECT_EQ(phoneA.Read(frame.size()), frame);
}

TEST_F(SocketThreadTest, AnIdleLinkAndAPendingListenCostNoSteps)
{
    LinkToPhoneA();
    // A listen request while a link exists is answered at once and must not leave the thread
    // stepping.
    io.Post(WM_APP_COMM_CONNECT, 1, 1); // answered "already connected"
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT));
    // SettleNow lets the thread finish reacting before the idle step counter is sampled.
    SettleNow(*io);
    uint64_t before = io.thread->IdleStepCount();
    QThread::msleep(100); // the clock stands still: an idle thread makes no steps
    // One step of slack allows for a step already under way when the counter was read.
    EXPECT_LE(io.thread->IdleStepCount() - before, 1u);

    io.Disconnect(0);
    StartListen();
    SettleNow(*io);
    before = io.thread->IdleStepCount();
    QThread::msleep(100);
    EXPECT_LE(io.thread->IdleStepCount() - before, 1u);

    // Nor does passing time wake it: everything it waits for wakes it.
    before = io.thread->IdleStepCount();
    // With no timer pending, even 1000 ms of clock must wake the thread zero times.
    plat::CTimerService::Instance().Advance(1000);
    SettleNow(*io);
    EXPECT_EQ(io.thread->IdleStepCount() - before, 0u);
}

TEST_F(SocketThreadTest, AlreadyConnectedKeepsTheLink)
{
    LinkToPhoneA();
    // Both outgoing and listen requests for the already linked phone must be answered with
    // success.
    for (plat::WPARAM side : {0, 1}) {
        io.Post(WM_APP_COMM_CONNECT, side, static_cast<plat::LPARAM>(kPhoneA));
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lParam, 0);
    }
    // Waits 200 ms for a second connection on phone A's listener.
    EXPECT_FALSE(phoneA.Accept(200)); // no second connection was made
    EXPECT_FALSE(Radio().IsServicePublished(LumatraServiceClass()));
    ASSERT_TRUE(phoneA.Write(SyncFrame()));
    EXPECT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    // WaitFor takes the notice it returns, so a count of zero means no extra connect result was
    // posted.
    EXPECT_EQ(recorder.Count(WM_APP_COMM_CONNECT_RESULT), 0);
}

TEST_F(SocketThreadTest, PairingAndUnreachablePhones)
{
    struct Case {
        const char* what;
        uint64_t address;
        bool acceptPairing;
        plat::LPARAM expected;
    };
    // Order matters. The refused case runs first, while phone B is still unpaired; after the
    // confirmed case B stays paired. The last address is in no device entry.
    const Case cases[] = {
        {"unpaired, pairing refused", kPhoneB, false, kConnectError},
        {"unpaired, pairing confirmed", kPhoneB, true, 0},
        {"not in range", 0x0000AA0000000001, true, kConnectError},
    };
    for (const Case& c : cases) {
        Radio().SetPairingAccepted(c.acceptPairing);
        io.Post(WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(c.address));
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->lParam, c.expected) << c.what;
        // On success phone B's listener holds the connection. Disconnecting and clearing keeps
        // this case's notices out of the next case's WaitFor.
        if (c.expected == 0) {
            EXPECT_TRUE(Radio().IsPaired(AddressValueToHost(c.address)));
            EXPECT_TRUE(phoneB.Accept());
            io.Disconnect(0);
            recorder.Clear();
        }
    }
}

TEST_F(SocketThreadTest, RefusedConnectionFails)
{
    // Closing the listener makes the TCP connect fail. The thread must report the error and keep
    // no remote address.
    phoneA.Close(); // nobody listens at phone A's address any more
    io.Post(WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(kPhoneA));
    auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, kConnectError);
    EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), 0u);
}

TEST_F(SocketThreadTest, ListenAcceptsOnePhoneAndKnowsWhoItIs)
{
    struct Case {
        const char* source;
        uint64_t expected;
    };
    for (const Case& c : {Case{"127.0.0.2", kPhoneA}, Case{"127.0.0.9", 0}}) {
        const uint16_t port = StartListen();
        CPhoneEnd phone;
        ASSERT_TRUE(phone.Connect(c.source, "127.0.0.1", port)) << c.source;
        ASSERT_TRUE(phone.Write(SyncFrame()));
        auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
        ASSERT_TRUE(got && got->frame) << c.source;
        EXPECT_EQ(got->wParam, THREAD_LINK_SIDE_INCOMING);
        EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), c.expected) << c.source;
        // The record is withdrawn once a phone was accepted.
        EXPECT_FALSE(Radio().IsServicePublished(LumatraServiceClass()));

        // The value given to Disconnect comes back as the lParam of WM_APP_COMM_DISCONNECTED, here
        // 5.
        io.Disconnect(5);
        auto closed = recorder.WaitFor(WM_APP_COMM_DISCONNECTED);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->lParam, 5);
        EXPECT_TRUE(phone.SeesClose());
        EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), 0u);
    }
}

TEST_F(SocketThreadTest, ServingCoversAQueuedListenTheLinkAndNothingAfterItsLoss)
{
    EXPECT_FALSE(CFileSharingUtilityThreadBase::IsServing(Id()));
    // Serving from the moment the request is queued, before the thread saw it.
    ASSERT_TRUE(CFileSharingUtilityThreadBase::PostListenRequest(Id()));
    // PostListenRequest marks the thread as serving before the thread takes the message from its
    // queue.
    EXPECT_TRUE(CFileSharingUtilityThreadBase::IsServing(Id()));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT));
    QElapsedTimer timer;
    timer.start();
    while (!Radio().IsServicePublished(LumatraServiceClass()) && timer.elapsed() < 5000) {
        QThread::msleep(1);
    }
    EXPECT_TRUE(CFileSharingUtilityThreadBase::IsServing(Id()));

    CPhoneEnd phone;
    ASSERT_TRUE(phone.Connect("127.0.0.2", "127.0.0.1", Radio().BoundListenPort()));
    ASSERT_TRUE(phone.Write(SyncFrame()));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    EXPECT_TRUE(CFileSharingUtilityThreadBase::IsServing(Id()));

    // Whoever acts on the lost-link notice sees that nothing serves any more.
    phone.Close();
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_DISCONNECTED));
    // Serving is already off by the time the disconnect notice is read.
    EXPECT_FALSE(CFileSharingUtilityThreadBase::IsServing(Id()));
}

TEST_F(SocketThreadTest, DisconnectEndsAPendingListen)
{
    const uint16_t port = StartListen();
    // A second listen request while the first still waits is served by it.
    io.Post(WM_APP_COMM_CONNECT, 1, 1);
    auto again = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lParam, 0);

    io.Disconnect(0);
    // No polling is needed, so Disconnect must have withdrawn the service by the time it returns.
    EXPECT_FALSE(Radio().IsServicePublished(LumatraServiceClass()));
    EXPECT_EQ(recorder.Count(WM_APP_COMM_DISCONNECTED), 0); // there was no link
    CPhoneEnd late;
    // The listening socket is closed too, so a late phone cannot connect on the old port.
    EXPECT_FALSE(late.Connect("127.0.0.2", "127.0.0.1", port));
}

TEST_F(SocketThreadTest, AFailedListenIsRetriedUntilItWorks)
{
    // The service is configured to bind the blocker's port, so its bind fails until the blocker
    // closes.
    CPhoneEnd blocker; // holds the service's address for a while
    const uint16_t port = blocker.Listen("127.0.0.1");
    Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("11:22:33:44:55:66 127.0.0.2:1 PhoneA 5A020C"));
    io.Post(WM_APP_COMM_CONNECT, 1, 1);
    auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, 0); // reported at once; the listen goes on trying
    // 200 ms on the clock with the address still taken: nothing is published.
    RunFor(*io, 200);
    EXPECT_FALSE(Radio().IsServicePublished(LumatraServiceClass()));

    blocker.Close();
    QElapsedTimer timer;
    timer.start();
    while (!Radio().IsServicePublished(LumatraServiceClass()) && timer.elapsed() < 5000) {
        // The clock is advanced alongside real time, so the retry pauses, measured on the process
        // clock, run out.
        plat::CTimerService::Instance().Advance(10);
        QThread::msleep(1);
    }
    ASSERT_TRUE(Radio().IsServicePublished(LumatraServiceClass()));
    CPhoneEnd phone;
    // The service binds the configured port, so the phone reaches it on the blocker's former port.
    ASSERT_TRUE(phone.Connect("127.0.0.2", "127.0.0.1", port));
    ASSERT_TRUE(phone.Write(SyncFrame()));
    EXPECT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), kPhoneA);
}

TEST_F(SocketThreadTest, ALastingListenFailureBacksOffAndIsTracedOnce)
{
    TraceLines trace;
    CPhoneEnd blocker; // the service's address stays taken
    const uint16_t port = blocker.Listen("127.0.0.1");
    Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("11:22:33:44:55:66 127.0.0.2:1 PhoneA 5A020C"));
    // ListenerRequests counts listen attempts made through the radio; the difference isolates this
    // test.
    const uint64_t before = Radio().ListenerRequests();
    io.Post(WM_APP_COMM_CONNECT, 1, 1);
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT));

    // Ten seconds of failures: the pause doubles from 10 ms up to 1 s, so
    // about 16 attempts (a retry every 10 ms would make a thousand). A thread
    // that lags behind the clock on a loaded machine makes fewer.
    PassTime(10000);
    const uint64_t attempts = Radio().ListenerRequests() - before;
    EXPECT_GE(attempts, 3u) << "it goes on trying";
    EXPECT_LE(attempts, 20u);
    EXPECT_EQ(trace.Count("ListenThreadMain() bind()"), 1) << "only the first failure is traced";

    blocker.Close();
    // 1100 ms is more than the 1 s longest pause, so at least one retry falls after the blocker is
    // gone.
    PassTime(1100);
    ASSERT_TRUE(WaitPublished());
    EXPECT_EQ(trace.Count("listening again after"), 1);
    io.Disconnect(0);
}

TEST_F(SocketThreadTest, AFailedAcceptListensAgainAndServesTheNextPhone)
{
    TraceLines trace;
    // Only the first accept fails. The relisten that follows must accept normally.
    Radio().FailNextAccepts(1, EMFILE); // out of descriptors for one accept
    const uint16_t port = StartListen();
    CPhoneEnd first;
    ASSERT_TRUE(first.Connect("127.0.0.2", "127.0.0.1", port));
    // The service is withdrawn with the failed accept and published again
    // after a pause; the phone that could not be taken sees its link end.
    EXPECT_TRUE(first.SeesClose());
    PassTime(100);
    ASSERT_TRUE(WaitPublished());
    EXPECT_EQ(trace.Count("accept() = 24, listening again"), 1);

    CPhoneEnd next;
    // The port is read again, because the new listen may bind a different port.
    ASSERT_TRUE(next.Connect("127.0.0.3", "127.0.0.1", Radio().BoundListenPort()));
    ASSERT_TRUE(next.Write(SyncFrame()));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
    // The relisten happens inside the thread, so no new connect result reaches the window.
    EXPECT_EQ(recorder.Count(WM_APP_COMM_CONNECT_RESULT), 0) << "a failed accept needs no new listen request";
}

TEST_F(SocketThreadTest, WithoutARadioTheListenWaitsForOneToArrive)
{
    TraceLines trace;
    // An empty adapter entry means no radio is present.
    Radio().Configure({}, QStringLiteral("127.0.0.1:0"), {});
    const uint64_t before = Radio().ListenerRequests();
    io.Post(WM_APP_COMM_CONNECT, 1, 1);
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT));
    // A whole minute on the clock yields a single listener request, so nothing retries on a timer.
    PassTime(60000);
    EXPECT_EQ(Radio().ListenerRequests() - before, 1u) << "no polling while there is no radio";
    EXPECT_EQ(trace.Count("ListenThreadMain() socket()"), 1);
    EXPECT_EQ(trace.Count("no radio, waiting for one"), 1);

    // The radio's arrival alone (no time passes) makes it listen.
    Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:0"), {});
    ASSERT_TRUE(WaitPublished());
    io.Disconnect(0);
}

TEST_F(SocketThreadTest, APhoneWithoutAValidFrameIsCutOffAfterThirtySeconds)
{
    struct Case {
        const char* what;
        // An empty bytes value means the phone sends nothing at all.
        QByteArray bytes;    // what the phone sends at once
        bool staysConnected; // sent a valid frame in time
    };
    const Case cases[] = {
        {"silence", {}, false},
        {"junk only", QByteArray(300, 'j'), false},
        {"a partial frame", SyncFrame().left(20), false},
        {"a valid frame", SyncFrame(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = StartListen();
        CPhoneEnd phone;
        ASSERT_TRUE(phone.Connect("127.0.0.2", "127.0.0.1", port));
        // The link must be taken over before the clock moves, so the limit counts from a known
        // start.
        ASSERT_TRUE(WaitLinkedTo(kPhoneA));
        if (!c.bytes.isEmpty()) {
            const uint64_t before = io.thread->ReceivedByteCount();
            ASSERT_TRUE(phone.Write(c.bytes));
            // Every byte must be consumed before the clock moves; otherwise the junk cases could
            // be cut for silence alone.
            ASSERT_TRUE(WaitTaken(*io, before + static_cast<uint64_t>(c.bytes.size())));
        }
        // The clock is advanced to 100 ms short of the limit. The next advance of 200 crosses it
        // by 100 ms.
        plat::CTimerService::Instance().Advance(CFileSharingUtilityThreadForMS::kSilentPeerLimitMs - 100);
        SettleNow(*io);
        EXPECT_EQ(recorder.Count(WM_APP_COMM_DISCONNECTED), 0) << "not before the limit";
        plat::CTimerService::Instance().Advance(200);
        if (c.staysConnected) {
            // After a valid frame, a further minute on the clock must not cut the link.
            PassTime(60000);
            EXPECT_EQ(recorder.Count(WM_APP_COMM_DISCONNECTED), 0);
            EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), kPhoneA);
            io.Disconnect(0);
        } else {
            auto closed = recorder.WaitFor(WM_APP_COMM_DISCONNECTED);
            ASSERT_TRUE(closed);
            EXPECT_EQ(closed->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT));
            EXPECT_TRUE(phone.SeesClose());
            EXPECT_FALSE(CFileSharingUtilityThreadBase::IsServing(Id())) << "whoever hears of it listens again";
        }
        recorder.Clear();
    }
}

TEST_F(SocketThreadTest, AFloodIsCutOffWithTheTraceOnAndTheNextPhoneIsServed)
{
    TraceLines trace;
    const uint16_t port = StartListen();
    CPhoneEnd flooder;
    ASSERT_TRUE(flooder.Connect("127.0.0.9", "127.0.0.1", port)); // an unknown device
    // Valid frames as fast as the link takes them, while the window that
    // receives them does not get to run.
    QByteArray burst;
    // One burst is 200 frames. Up to 50 bursts are written, and writing stops at the first failed
    // write, once the link is closed.
    for (int i = 0; i < 200; ++i) {
        burst += SyncFrame();
    }
    for (int i = 0; i < 50 && flooder.Write(burst); ++i) {
    }
    ASSERT_TRUE(flooder.SeesClose()) << "the flood ends the link";

    int received = 0;
    // All reads the notices without consuming them, so the disconnect notice can still be awaited
    // below.
    for (const Notice& notice : recorder.All()) {
        received += notice.message == WM_APP_COMM_RECEIVE ? 1 : 0;
    }
    // The thread delivers exactly kMaxFramesInFlight frames to a window that is not processing
    // them, then ends the link.
    EXPECT_EQ(received, CFileSharingUtilityThreadBase::kMaxFramesInFlight) << "memory stays bounded";
    auto closed = recorder.WaitFor(WM_APP_COMM_DISCONNECTED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT));
    EXPECT_EQ(trace.Count("link closed as a flood"), 1);

    recorder.Clear();
    // A fresh listen after the flood must serve a known phone normally.
    const uint16_t again = StartListen();
    CPhoneEnd next;
    ASSERT_TRUE(next.Connect("127.0.0.2", "127.0.0.1", again));
    ASSERT_TRUE(next.Write(SyncFrame()));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
}

TEST_F(SocketThreadTest, PhoneClosingTheLinkIsADisconnect)
{
    LinkToPhoneA();
    // Two frames and the close in one go: both frames still come through.
    ASSERT_TRUE(phoneA.Write(SyncFrame(CONNECT_SYNC_ACK1) + SyncFrame(CONNECT_SYNC_ACK2)));
    // Closing right after writing puts both frames and the end of the stream in the thread's reads
    // together.
    phoneA.Close();
    auto first = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    auto second = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(first && first->frame && second && second->frame);
    EXPECT_TRUE(first->frame->Is(CONNECT, CONNECT_SYNC_ACK1));
    EXPECT_TRUE(second->frame->Is(CONNECT, CONNECT_SYNC_ACK2));
    auto closed = recorder.WaitFor(WM_APP_COMM_DISCONNECTED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT));
    // The disconnect keeps the side the link was made on.
    EXPECT_EQ(closed->wParam, THREAD_LINK_SIDE_OUTGOING);
    EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress(Id()), 0u);
}

TEST_F(SocketThreadTest, JunkBeforeAFrameIsDroppedAndTheFrameBehindArrives)
{
    QByteArray reserved = SyncFrame(CONNECT_SYNC_ACK1);
    reserved[8] = 1; // its size is known: dropped whole
    QByteArray endless = SyncFrame().left(16);
    endless[12] = char(0xFF); // announces far more than ever fits
    QByteArray length1009 = SyncFrame().left(16);
    length1009[14] = char(0x03);
    length1009[15] = char(0xF1);
    const QByteArray junk40("GET /index.html HTTP/1.1\r\nHost: pc42\r\n\r\n");
    ASSERT_EQ(junk40.size(), 40);
    struct Case {
        const char* name;
        QByteArray prefix;
    };
    // Each case writes its prefix and then a valid frame on the same link. Each case also starts
    // from whatever the previous case left in the thread's buffer.
    const Case cases[] = {
        {"reserved byte set", reserved},
        {"length beyond any frame", endless + QByteArray(30, 'j')},
        {"length 1009", length1009},
        {"40 junk bytes", junk40},
        {"junk shorter than a header", QByteArray(5, char(0xA5))},
        {"more junk than the receive buffer holds", QByteArray(1100, 'j')},
        {"the tail of a lost frame", SyncFrame().mid(3)},
    };
    LinkToPhoneA();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(phoneA.Write(c.prefix + SyncFrame()));
        auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
        ASSERT_TRUE(got && got->frame);
        EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
        SettleNow(*io);
        // Exactly one receive per case: the valid frame, with no notice for the prefix.
        EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0) << "junk is never handed on";
        EXPECT_EQ(recorder.Count(WM_APP_COMM_DISCONNECTED), 0) << "the link stays";
    }
}

TEST_F(SocketThreadTest, PartialFrameWaitsAndOldBytesDoNotReachTheNextLink)
{
    LinkToPhoneA();
    const QByteArray frame = SyncFrame(CONNECT_SYNC_ACK1);
    ASSERT_TRUE(phoneA.Write(frame.left(20)));
    // Five seconds on the clock with 20 bytes pending still keep the partial frame.
    RunFor(*io, 5000); // no time limit for a pending frame on a socket
    ASSERT_TRUE(phoneA.Write(frame.mid(20)));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK1));

    // 11 bytes of a new frame are left pending when the link is ended.
    ASSERT_TRUE(phoneA.Write(frame.left(11)));
    SettleNow(*io);
    io.Disconnect(0);
    phoneA.Close();
    // Closing phone A also closed its listener, so it listens again on a new port and the device
    // list is rewritten.
    const uint16_t port = phoneA.Listen("127.0.0.2");
    Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C").arg(port));
    recorder.Clear();
    LinkToPhoneA();
    // Receiving ACK2 intact shows the 11 stale bytes were dropped with the old link.
    ASSERT_TRUE(phoneA.Write(SyncFrame(CONNECT_SYNC_ACK2)));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK2));
}

TEST_F(SocketThreadTest, SendFailures)
{
    // No link.
    io.Send(SyncFrame());
    auto result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));

    // A block shorter than the frame length it announces is not sent.
    LinkToPhoneA();
    // A 6-byte block whose header announces more bytes than it carries.
    io.Post(WM_APP_COMM_SEND, 0, 0, plat::MakePayload(QByteArray("\x10\x00\x00\x00" "ab", 6)));
    result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));

    // A phone that stops reading: the send gives up after 10 s on the clock.
    phoneA.SetReceiveBuffer(4096);
    QByteArray big(32 * 1024 * 1024, 'x');
    io.Send(big);
    result.reset();
    // The clock is advanced past the timeout in each round. The send may not yet be waiting at the
    // first advance, so up to 20 rounds are tried.
    for (int i = 0; i < 20 && !result; ++i) {
        QThread::msleep(50);
        plat::CTimerService::Instance().Advance(CFileSharingUtilityThreadForMS::kSendTimeoutMs + 1);
        result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT, 100);
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));
}

} // namespace

TEST(IoThreadStop, AStopSetAtAnyMomentEndsTheThread)
{
    // The stop event comes at random moments of the request loop (requests
    // keep it turning); the thread must always notice it. A thread that
    // missed it would sit in its idle wait for ever: it is woken by a
    // further request and the round counts as failed.
    std::mt19937 random(20);
    // 2000 rounds of both variants start the thread 4000 times.
    for (int round = 0; round < 2000; ++round) {
        for (bool serial : {false, true}) {
            auto thread = CreateFileSharingUtilityThread(serial);
            thread->SetProfileSource({}, QString());
            ASSERT_TRUE(thread->StartThread());
            const plat::ThreadId id = thread->GetThreadId();
            auto stop = std::make_shared<plat::CEvent>(false, false);
            // The stop event reaches the thread as a message before any request, so it is known
            // before the stop is set.
            plat::PostThreadMessage(id, WM_APP_THREAD_SETEVENT, 0, 0, plat::MakePayload(StopEventPtr(stop)));
            // Between zero and three folder requests keep the loop turning when the stop arrives.
            for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                plat::PostThreadMessage(id, WM_APP_FOLDER_NOTIFY, 0, THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            stop->Set();
            // Join runs on another thread so that a hung I/O thread can be timed out instead of
            // blocking the test.
            auto joined = std::async(std::launch::async, [&thread] { thread->Join(); });
            if (joined.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the I/O thread missed its stop in round " << round << (serial ? " (serial)" : "");
                // Another request wakes a thread that missed its stop. The join then completes,
                // and the wait ends before thread goes out of scope under the lambda's reference.
                plat::PostThreadMessage(id, WM_APP_FOLDER_NOTIFY, 0, THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER);
                joined.wait();
                return;
            }
        }
    }
}
