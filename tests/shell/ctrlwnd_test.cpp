// The control window against fakes of the I/O thread, transport, engine and
// store: creation, engine life cycle, routing, relays, busy rules, requests
// that need a profile, the staged exit and the loss of the Bluetooth stack.
#include "ctrlwnd_fakes.h"

#include "platform/Clock.h"
#include "resources/StringTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace fakes;

namespace {

// Calls pred, then sleeps 1 ms and calls it again, until it returns true or 5 seconds have passed.
// On timeout it returns false so the caller's ASSERT fails instead of hanging. It is needed where
// the fake link thread records requests on its own thread, so they can arrive after the message
// pump has emptied.
template <class Pred>
bool WaitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // pred is checked before the deadline, so a condition that is already true returns at once
    // without sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each fake writes into the shared log. The dependency factories in Make keep a raw pointer to
// every fake they build and hand ownership to the control window. Tests then read those pointers
// to check what the window did with objects it owns.
class CtrlWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The STOP command sets the global stopping flag. Clearing it here and in TearDown keeps
        // one test's stop from changing how the next test's boxes are answered.
        plat::SetMessageBoxBackend(&boxes);
        shell::SetApplicationStopping(false);
    }
    void TearDown() override
    {
        // The window is destroyed while the recording box backend is still installed. Only then is
        // the backend detached.
        ctrl.reset();
        plat::SetMessageBoxBackend(nullptr);
        shell::SetApplicationStopping(false);
    }

    // failThread makes the fake link thread fail to start. withTransport=false makes the transport
    // factory return nullptr. withMainWindow, initializeResult and wireless are fixture fields, so
    // a test sets them before calling Make or between posts.
    void Make(bool failThread = false, bool withTransport = true)
    {
        deps.store = &store;
        // The bool argument of the thread and transport factories is ignored by these fakes.
        deps.createLinkThread = [this, failThread](bool) {
            auto made = std::make_unique<FakeLinkThread>(log, failThread);
            thread = made.get();
            return made;
        };
        deps.createTransport = [this, withTransport](bool) -> std::unique_ptr<CFileSharingUtilityBtWndBase> {
            if (!withTransport) {
                return nullptr;
            }
            auto made = std::make_unique<FakeTransport>(log);
            transport = made.get();
            return made;
        };
        deps.createEngine = [this] {
            auto made = std::make_unique<FakeEngine>(log);
            // Copied each time an engine is built, so a test can change initializeResult between
            // two Bluetooth-ready posts and get a different result on the next engine.
            made->initializeResult = initializeResult;
            engine = made.get();
            return made;
        };
        deps.createTray = [this] {
            auto made = std::make_unique<FakeTray>(log);
            tray = made.get();
            return made;
        };
        // When withMainWindow is false, createMainWindow is left empty and mainWnd stays null.
        if (withMainWindow) {
            deps.createMainWindow = [this](plat::HWND) {
                auto made = std::make_unique<FakeMainWindow>(log);
                mainWnd = made.get();
                return made;
            };
        }
        // Read at call time, not at Make time, so OpenChecksTheEnvironment can change the wireless
        // result between commands.
        deps.wirelessStateCheck = [this] { return wireless; };
        deps.onDestroyed = [this] { destroyed = true; };
        ctrl = std::make_unique<CFileSharingUtilityCtrlWnd>(deps);
        ASSERT_TRUE(ctrl->CreateCtrlWnd());
        hwnd = ctrl->GetSafeHwnd();
        // Drains everything the window posted to itself while it was created. The failing-thread
        // and missing-transport cases have therefore already destroyed the window when Make
        // returns.
        Pump();
    }

    void Pump()
    {
        // PumpMessages returns how many messages it handled. Looping until a pass handles none
        // also runs messages that handlers posted along the way.
        while (plat::PumpMessages() > 0) {
        }
    }
    void Post(plat::UINT message, plat::WPARAM wParam = 0, plat::LPARAM lParam = 0,
              plat::PayloadPtr payload = nullptr)
    {
        // The message is queued and then pumped, so by the time Post returns, its handler and
        // anything that handler posted have run. The payload is moved in, so the caller keeps no
        // handle on it.
        plat::PostMessage(hwnd, message, wParam, lParam, std::move(payload));
        Pump();
    }
    // Transport ready, engine made.
    void MakeWithEngine()
    {
        // Make alone builds no engine. Only the Bluetooth-ready message does.
        Make();
        Post(WM_APP_CTRLWND_BLUETOOTH);
        ASSERT_NE(ctrl->GetEngine(), nullptr);
    }
    // The result window's handle travels in lParam, with wParam 0.
    void Register(ResultWindow& window) { Post(WM_APP_CTRLWND_SETRESULTWND, 0, window.Hwnd()); }
    // The string numbers of the boxes shown so far (-1: not a table text).
    std::vector<int> ShownIds() const
    {
        // These are the table strings the tests compare against. A box whose text matches none of
        // them is reported as -1. If two numbers ever had the same text, the later one in this
        // list would win.
        static const int known[] = {5031, 2018, 5060, 5014, 5019, 5020, 5061, 5064, 5046, 5043, 5005, 505};
        std::vector<int> ids;
        for (const auto& box : boxes.Shown()) {
            int id = -1;
            for (int candidate : known) {
                if (box.text == res::LoadString(candidate)) {
                    id = candidate;
                }
            }
            ids.push_back(id);
        }
        return ids;
    }

    Log log;
    plat::CRecordingMessageBox boxes;
    FakeStore store;
    shell::CCtrlWndDeps deps;
    std::unique_ptr<CFileSharingUtilityCtrlWnd> ctrl;
    // The raw pointers below point into objects the control window owns. They are only valid while
    // ctrl holds those objects.
    plat::HWND hwnd = 0;
    FakeLinkThread* thread = nullptr;
    FakeTransport* transport = nullptr;
    FakeEngine* engine = nullptr;
    FakeTray* tray = nullptr;
    FakeMainWindow* mainWnd = nullptr;
    bool withMainWindow = false;
    ResultCode initializeResult = 0;
    ResultCode wireless = 0;
    bool destroyed = false;
};

} // namespace

TEST_F(CtrlWndTest, CreationWiresThreadAndTransportAndWaitsForBluetoothForTheEngine)
{
    Make();
    // The link thread records requests on its own thread, so the test waits up to 5 s for the
    // third one before reading the list.
    ASSERT_TRUE(WaitFor([&] { return thread->Requests().size() >= 3; }));
    const auto requests = thread->Requests();
    // Order matters: stop event first, then the control window's handle (as LPARAM), then the
    // folder watch registered with value 1.
    EXPECT_EQ(requests[0].first, WM_APP_THREAD_SETEVENT);
    EXPECT_EQ(requests[1].first, WM_APP_THREAD_SETWINDOW);
    EXPECT_EQ(requests[1].second, static_cast<plat::LPARAM>(hwnd));
    EXPECT_EQ(requests[2].first, WM_APP_FOLDER_NOTIFY);
    EXPECT_EQ(requests[2].second, 1);
    EXPECT_TRUE(thread->stopEventReceived);
    // The transport is started with the link thread's id, and the engine later gets that same id.
    EXPECT_EQ(transport->startedWith, thread->GetThreadId());
    // Creation alone leaves the engine unbuilt until Bluetooth is ready.
    EXPECT_EQ(ctrl->GetEngine(), nullptr);

    Post(WM_APP_CTRLWND_BLUETOOTH);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->controlWindow, hwnd);
    EXPECT_EQ(engine->transportWindow, transport);
    EXPECT_EQ(engine->transportThread, thread->GetThreadId());

    // A later Bluetooth-ready only restarts the server of the same engine.
    FakeEngine* first = engine;
    // Exactly one ACT_PC_RECREATE_SERVER after the second post shows that the first post queued
    // none on the new engine.
    Post(WM_APP_CTRLWND_BLUETOOTH);
    EXPECT_EQ(engine, first);
    EXPECT_EQ(first->Count(ACT_PC_RECREATE_SERVER), 1);
}

TEST_F(CtrlWndTest, FailedEngineInitializeDropsTheEngine)
{
    initializeResult = CTRLWND_RESULT_ERROR_THREAD;
    Make();
    Post(WM_APP_CTRLWND_BLUETOOTH);
    EXPECT_EQ(ctrl->GetEngine(), nullptr);
    // The log line shows that the engine was destroyed, not just detached.
    EXPECT_GE(log.IndexOf(QStringLiteral("engine deleted")), 0);
    // SendMessage runs the handler synchronously and returns its result. With no engine, the busy
    // mask is 0.
    EXPECT_EQ(plat::SendMessage(hwnd, WM_APP_CTRLWND_GETBUSY), 0);
    // A later Bluetooth-ready tries again.
    initializeResult = 0;
    Post(WM_APP_CTRLWND_BLUETOOTH);
    EXPECT_NE(ctrl->GetEngine(), nullptr);
}

TEST_F(CtrlWndTest, ThreadThatFailedToStartEndsTheProgramWithoutAJoin)
{
    Make(/*failThread=*/true);
    // The window destroyed itself during Make's own pump.
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(plat::IsWindow(hwnd));
    // A thread that never started has nothing to join, so no join may be logged.
    EXPECT_TRUE(log.Lines().filter(QStringLiteral("thread joined")).isEmpty());
}

TEST_F(CtrlWndTest, MissingTransportEndsTheProgramAndJoinsTheThread)
{
    Make(false, /*withTransport=*/false);
    EXPECT_TRUE(destroyed);
    // The thread did start here, so it must be joined exactly once.
    EXPECT_EQ(log.Lines().filter(QStringLiteral("thread joined")).size(), 1);
}

TEST_F(CtrlWndTest, RoutesTheIoThreadNotificationsToTheEngine)
{
    MakeWithEngine();
    Post(WM_APP_COMM_CONNECT_RESULT, 2, 0);                          // incoming side: not passed on
    Post(WM_APP_COMM_CONNECT_RESULT, 1, CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
    Post(WM_APP_COMM_DISCONNECTED, 0, 5);                            // no link side: ignored
    Post(WM_APP_COMM_DISCONNECTED, 2, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
    Post(WM_APP_COMM_SEND_RESULT, 1, CTRLWND_RESULT_ERROR_BLUETOOTH_SEND);
    // Only the three notifications with a usable side reach the engine, in posting order. The
    // incoming connect result (side 2) and the side-0 disconnect leave no log line.
    const QStringList expected = {
        QStringLiteral("connect result 1 %1").arg(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT),
        QStringLiteral("disconnected 2 %1").arg(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT),
        QStringLiteral("send result %1").arg(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND),
    };
    QStringList routed;
    // Only the routed lines are kept, by prefix, so other log lines cannot affect the order
    // comparison.
    for (const QString& line : log.Lines()) {
        if (line.startsWith(QLatin1String("connect")) || line.startsWith(QLatin1String("disconnected")) ||
            line.startsWith(QLatin1String("send"))) {
            routed.append(line);
        }
    }
    EXPECT_EQ(routed, expected);

    CBluetoothMessage message;
    // A frame with no body. The engine's received list records its second field.
    ASSERT_TRUE(message.BuildFrame(CONNECT, CONNECT_SYNC_ACK1, nullptr, 0));
    Post(WM_APP_COMM_RECEIVE, 2, 0, plat::MakePayload(message));
    EXPECT_EQ(engine->received, std::vector<uint32_t>{CONNECT_SYNC_ACK1});

    Post(WM_APP_FOLDER_CHANGED, 2, 0);
    // A folder change reaches both the store and the tray.
    EXPECT_TRUE(store.sharedFolderUpdated);
    EXPECT_GE(log.IndexOf(QStringLiteral("tray folder changed")), 0);
}

TEST_F(CtrlWndTest, BusyMaskFollowsTheSequenceType)
{
    MakeWithEngine();
    // SQT_UNKNOWN gives 63, which is 1|2|4|8|16|32, the OR of every single-feature bit in this
    // table. SQT_NONE and SQT_EVENT both give 0, meaning not busy.
    const std::vector<std::pair<int, int>> table = {
        {SQT_NONE, 0}, {SQT_UNKNOWN, 63}, {SQT_INIT_SETTING, 1}, {SQT_FILE_SYNC_BY_PC, 2}, {SQT_FILE_SYNC_BY_SP, 16},
        {SQT_RDP, 32}, {SQT_VNC, 4},      {SQT_TETHERING, 8},    {SQT_EVENT, 0},
    };
    for (const auto& [sequence, mask] : table) {
        engine->sequenceType = sequence;
        // The engine's current sequence type is read at the moment GETBUSY is sent, so changing
        // the fake between sends is enough.
        EXPECT_EQ(plat::SendMessage(hwnd, WM_APP_CTRLWND_GETBUSY), mask) << "sequence " << sequence;
    }
}

TEST_F(CtrlWndTest, BusyCheckShowsTheMessageOfAMaskOrResult)
{
    // Each single bit and 63 map to a string number. 0x80000001 shares bit 1's number and
    // 0x80000005 shares bit 32's. 0x85000001 gives -1 (refuse with no box). 0x81000004 and the
    // combined mask 7 give 0.
    const std::vector<std::pair<uint64_t, int>> table = {
        {0, 0},           {1, 5062},           {2, 5061},           {4, 5063},           {8, 5064},
        {16, 5059},       {32, 5060},          {63, 5047},          {0x80000001, 5059},  {0x80000005, 5060},
        {0x85000002, 5011}, {0x85000003, 5012}, {0x85000001, -1},   {0x81000004, 0},     {7, 0},
    };
    for (const auto& [value, message] : table) {
        EXPECT_EQ(BusyMessageOf(value), message) << std::hex << value;
    }
    // BusyMessageOf needs no window, so the window is only made for the IsBusy checks.
    Make();
    // A -1 message still counts as busy but shows nothing.
    EXPECT_TRUE(ctrl->IsBusy(0x85000001)); // refused silently
    EXPECT_TRUE(boxes.Shown().empty());
    // Mask 2 shows string 5061, matching the table above.
    EXPECT_TRUE(ctrl->IsBusy(2));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, res::LoadString(5061));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Lumatra"));
    EXPECT_FALSE(ctrl->IsBusy(0));
}

TEST_F(CtrlWndTest, RelaysResultsAndProgressToTheRegisteredWindow)
{
    MakeWithEngine();
    ResultWindow window;
    Register(window);
    store.phoneResult = 0x12;
    Post(WM_APP_CTRLWND_PROGRESS, 40, SQT_INIT_SETTING);
    Post(WM_APP_CTRLWND_PROGRESS, 1, SQT_FILE_SYNC_BY_PC);
    Post(WM_APP_CTRLWND_PROGRESS, 100, SQT_FILE_SYNC_BY_PC);
    Post(WM_APP_CTRLWND_PROGRESS, 60, SQT_FILE_SYNC_BY_SP); // tray shows 30
    Post(WM_APP_CTRLWND_PROGRESS, 50, SQT_TETHERING);
    // The FINISHED result travels in wParam and the sequence type in lParam. The relayed pair puts
    // the result in lParam.
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_CERTIFY, SQT_UNKNOWN);
    Pump();
    // Six posts give seven pairs. 40% setting gives {40,0}. Both PC-copy reports give {0,2}, and
    // the 100% one is followed by {0x12,3}, carrying store.phoneResult. The phone's 60% copy
    // arrives as {30,2}. Tethering 50 gives {50,11}. The failure comes last as {0, error}.
    const std::vector<std::pair<plat::WPARAM, plat::LPARAM>> expected = {
        {40, 0}, {0, 2}, {0, 2}, {0x12, 3}, {30, 2}, {50, 11}, {0, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_CERTIFY)},
    };
    EXPECT_EQ(window.pairs, expected);
}

TEST_F(CtrlWndTest, BluetoothPowerOffDuringASequenceReplacesTheResult)
{
    MakeWithEngine();
    ResultWindow window;
    Register(window);
    engine->sequenceType = SQT_FILE_SYNC_BY_PC;
    // A power-off during a PC copy resets the engine once.
    Post(WM_APP_CTRLWND_POWEROFF, 0, CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF);
    EXPECT_EQ(engine->Count(ACT_RESET), 1);
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT, SQT_FILE_SYNC_BY_PC);
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_NO_RESPONSE, SQT_FILE_SYNC_BY_PC);
    Pump();
    // Only the first result after the power-off is replaced by BLUETOOTH_POWER_OFF. The
    // NO_RESPONSE that follows it passes unchanged.
    ASSERT_EQ(window.pairs.size(), 2u);
    EXPECT_EQ(window.pairs[0].second, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF));
    EXPECT_EQ(window.pairs[1].second, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_NO_RESPONSE));
}

TEST_F(CtrlWndTest, EventsTravelAsTheMessagesOwnCopy)
{
    MakeWithEngine();
    std::vector<CEventRecord> events(2);
    events[0].kind = CEventRecord::SHORT_MESSAGE;
    events[0].content = QStringLiteral("hello");
    events[1].kind = CEventRecord::VOICE_CALL;
    events[1].peer = QStringLiteral("090");
    // Posted directly rather than through Post, so the sender's vector can be cleared before the
    // handler runs.
    plat::PostMessage(hwnd, WM_APP_CTRLWND_EVENT, 0, SQT_NONE, plat::MakePayload(events));
    events.clear(); // the sender's list may change at once
    Pump();
    // Both records still arrive after the clear, so the message carries its own events.
    ASSERT_EQ(tray->events.size(), 2u);
    EXPECT_EQ(tray->events[1].peer, QStringLiteral("090"));
}

TEST_F(CtrlWndTest, RequestsThatNeedAProfileDoNothingWithoutOne)
{
    MakeWithEngine();
    // No store.profile yet: none of the three requests reaches the engine.
    Post(WM_APP_CTRLWND_FILESYNC, 1, 1);
    Post(WM_APP_CTRLWND_TETHERING, 0, 1);
    Post(WM_APP_CTRLWND_VNC, 0, 1);
    EXPECT_TRUE(engine->actions.empty());

    store.profile = Profile();
    Post(WM_APP_CTRLWND_FILESYNC, 1, 1);
    // Tethering with lParam 2 becomes the cancel action, not a start.
    Post(WM_APP_CTRLWND_TETHERING, 0, 2);
    Post(WM_APP_CTRLWND_VNC, 0, 1);
    ASSERT_EQ(engine->actions.size(), 3u);
    EXPECT_EQ(engine->actions[0].type, ACT_USER_START_FILESYNC);
    EXPECT_EQ(engine->actions[1].type, ACT_USER_TETHRING_CANCEL);
    EXPECT_EQ(engine->actions[2].type, ACT_USER_START_VNC);
    for (const auto& record : engine->actions) {
        // Each action carries the phone address from the fake Profile().
        EXPECT_EQ(record.phoneAddress, 0x112233445566ULL);
    }
}

TEST_F(CtrlWndTest, TetheringRequestWhileBusyShowsTheBusyMessage)
{
    MakeWithEngine();
    store.profile = Profile();
    // A running PC copy gives busy mask 2. That mask's message, 5061, is shown and the tethering
    // request is dropped.
    engine->sequenceType = SQT_FILE_SYNC_BY_PC;
    Post(WM_APP_CTRLWND_TETHERING, 0, 1);
    EXPECT_TRUE(engine->actions.empty());
    EXPECT_EQ(ShownIds(), std::vector<int>{5061});
}

TEST_F(CtrlWndTest, WizardRequestsBecomeEngineActionsAndSearchResults)
{
    MakeWithEngine();
    ResultWindow window;
    Register(window);
    store.wizardAddress = 0xAABBCCDDEEFFULL;
    // lParams 2, 3, 4 and 0x1005 each map to one engine action, in posting order. Only the initial
    // setting is checked for store.wizardAddress.
    Post(WM_APP_CTRLWND_WIZARD, 0, 2);
    Post(WM_APP_CTRLWND_WIZARD, 0, 3);
    Post(WM_APP_CTRLWND_WIZARD, 0, 4);
    Post(WM_APP_CTRLWND_WIZARD, 0, 0x1005);
    ASSERT_EQ(engine->actions.size(), 4u);
    EXPECT_EQ(engine->actions[0].type, ACT_USER_START_INITIAL_SETTING);
    EXPECT_EQ(engine->actions[0].phoneAddress, 0xAABBCCDDEEFFULL);
    EXPECT_EQ(engine->actions[1].type, ACT_PC_INPUT_SHARE_FOLDER);
    EXPECT_EQ(engine->actions[2].type, ACT_PC_INPUT_PASSWORD);
    EXPECT_EQ(engine->actions[3].type, ACT_RESET);

    // lParam 1 is the search. Each search answers the registered window with {0x1001, result}: 0
    // when the transport's enumeration succeeds, BLUETOOTH_SEARCH when it returns false.
    Post(WM_APP_CTRLWND_WIZARD, 0, 1);
    transport->enumResult = false;
    Post(WM_APP_CTRLWND_WIZARD, 0, 1);
    Pump();
    const std::vector<std::pair<plat::WPARAM, plat::LPARAM>> expected = {
        {0x1001, 0}, {0x1001, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH)}};
    EXPECT_EQ(window.pairs, expected);
}

TEST_F(CtrlWndTest, OpenChecksTheEnvironment)
{
    MakeWithEngine();
    // With one profile, opening goes through the environment checks rather than the wizard.
    store.profileCount = 1;
    transport->ready = false;
    // Transport not ready: the first box, 5014.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
    wireless = CTRLWND_RESULT_ERROR_WLAN_11A;
    transport->ready = true;
    store.sharedFolderUpdated = true;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN_DBOARD);
    // The dashboard open leaves sharedFolderUpdated false even though it was set just before and a
    // box was shown.
    EXPECT_FALSE(store.sharedFolderUpdated);
    wireless = CTRLWND_RESULT_ERROR_WLAN_OFF;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN_STARTUP);
    wireless = 0;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
    // One box for each failed check, in order. The last open, with everything ready, shows
    // nothing.
    EXPECT_EQ(ShownIds(), (std::vector<int>{5014, 5020, 5019}));
}

// The whole exit of an idle program: reset with report, then the tethering
// stop, then the teardown in order.
TEST_F(CtrlWndTest, StagedExitResetsStopsTetheringAndTearsDown)
{
    MakeWithEngine();
    store.profile = Profile();
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    EXPECT_TRUE(ctrl->IsExiting());
    // Nothing is running, so there is no question to ask.
    EXPECT_TRUE(boxes.Shown().empty());
    ASSERT_EQ(engine->actions.size(), 1u);
    EXPECT_EQ(engine->actions[0].type, ACT_RESET);
    EXPECT_TRUE(engine->actions[0].reportOnCompletion);
    // The tray is gone as soon as the exit starts, but the window stays until the exit's stages
    // finish.
    EXPECT_GE(log.IndexOf(QStringLiteral("tray deleted")), 0);
    EXPECT_TRUE(plat::IsWindow(hwnd));

    Post(WM_APP_CTRLWND_FINISHED, 0, 1); // the reset's report
    // Because a profile exists, the reset's report queues the tethering stop next, again with a
    // report.
    ASSERT_EQ(engine->actions.size(), 2u);
    EXPECT_EQ(engine->actions[1].type, ACT_USER_TETHRING_CANCEL);
    EXPECT_TRUE(engine->actions[1].reportOnCompletion);
    EXPECT_EQ(engine->actions[1].phoneAddress, 0x112233445566ULL);

    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_TETHERING_OFF, SQT_TETHERING);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(plat::IsWindow(hwnd));
    // Teardown order: the transport is stopped before the engine is deleted, then the transport
    // itself is deleted, and the link thread is joined last.
    const int stopped = log.IndexOf(QStringLiteral("transport stopped"));
    const int engineGone = log.IndexOf(QStringLiteral("engine deleted"));
    const int transportGone = log.IndexOf(QStringLiteral("transport deleted"));
    const int joined = log.IndexOf(QStringLiteral("thread joined"));
    EXPECT_GE(stopped, 0);
    EXPECT_LT(stopped, engineGone);
    EXPECT_LT(engineGone, transportGone);
    EXPECT_LT(transportGone, joined);
}

TEST_F(CtrlWndTest, ExitGivesUpTheTetheringStopAfterThreeAttempts)
{
    MakeWithEngine();
    store.profile = Profile();
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    // At most four failing reports are posted, and the loop stops as soon as the window is gone.
    // The test needs destruction and exactly three reported tethering stops, so the stop is not
    // retried past three.
    for (int i = 0; i < 4 && !destroyed; ++i) {
        Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT, SQT_TETHERING);
    }
    EXPECT_TRUE(destroyed);
    // 1 reset + 3 tethering stops were queued before the final stage.
    EXPECT_EQ(log.Lines().filter(QStringLiteral("action ACT_USER_TETHRING_CANCEL report")).size(), 3);
}

TEST_F(CtrlWndTest, ExitConfirmationsFollowTheBusyMask)
{
    MakeWithEngine();
    engine->sequenceType = SQT_FILE_SYNC_BY_PC;
    // The next question is answered No.
    boxes.Answer(plat::IDNO);
    // A PC copy is running, so the exit asks question 2018 first. No means no exit and no reset.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    EXPECT_FALSE(ctrl->IsExiting());
    EXPECT_TRUE(engine->actions.empty());

    engine->sequenceType = SQT_RDP;
    // Under a remote-desktop sequence the exit is refused with the busy message 5060, not asked as
    // a question.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    EXPECT_FALSE(ctrl->IsExiting());
    EXPECT_EQ(ShownIds(), (std::vector<int>{2018, 5060}));
    const auto shown = boxes.Shown();
    // The question is Yes/No with the second button (No) as default.
    EXPECT_EQ(shown[0].style & plat::MB_TYPEMASK, plat::MB_YESNO);
    EXPECT_EQ(shown[0].style & plat::MB_DEFMASK, plat::MB_DEFBUTTON2);

    // Being removed: nothing is asked.
    engine->sequenceType = SQT_FILE_SYNC_BY_PC;
    // With a removal already requested, the exit starts without a question even though a PC copy
    // is running.
    store.stopRequested = true;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    EXPECT_TRUE(ctrl->IsExiting());
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

TEST_F(CtrlWndTest, StopCommandExitsWithoutShowingTheConfirmation)
{
    MakeWithEngine();
    engine->sequenceType = SQT_TETHERING;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_STOP);
    // STOP sets the global stopping flag, and the exit starts without any box.
    EXPECT_TRUE(shell::IsApplicationStopping());
    EXPECT_TRUE(ctrl->IsExiting());
    EXPECT_TRUE(boxes.Shown().empty());
    // No profile here, so no tethering stop is queued. The tethering result ends the exit.
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_TETHERING_OFF, SQT_TETHERING);
    EXPECT_TRUE(destroyed);
}

// A "/STOP" refused during a remote-desktop session leaves the program as
// it was, not stopping for ever with every later box answered unseen.
TEST_F(CtrlWndTest, RefusedStopLeavesTheProgramAnswering)
{
    MakeWithEngine();
    engine->sequenceType = SQT_RDP;
    // The remote-desktop sequence refuses the stop just as it refuses an exit.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_STOP);
    EXPECT_FALSE(ctrl->IsExiting());
    EXPECT_FALSE(shell::IsApplicationStopping());
    engine->sequenceType = SQT_FILE_SYNC_BY_PC;
    boxes.Answer(plat::IDNO);
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    EXPECT_FALSE(ctrl->IsExiting()); // the question was shown and answered No
    ASSERT_FALSE(ShownIds().empty());
    EXPECT_EQ(ShownIds().back(), 2018);
}

TEST_F(CtrlWndTest, ReportsArrivingDuringTheExitOpenNothing)
{
    // The main window is needed here to show that no late request reaches it.
    withMainWindow = true;
    store.profile = Profile();
    store.profileCount = 1;
    MakeWithEngine();
    ResultWindow window;
    Register(window);
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    ASSERT_TRUE(ctrl->IsExiting());

    // The handle travels exactly as in Register, so only the exit refuses it.
    Post(WM_APP_CTRLWND_SETRESULTWND, 0, window.Hwnd()); // refused while exiting
    Post(WM_APP_CTRLWND_PROGRESS, 50, SQT_INIT_SETTING);
    Post(WM_APP_CTRLWND_USERINPUT, 0, SQT_FILE_SYNC_BY_PC);
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
    EXPECT_TRUE(window.pairs.empty());
    // Of the four reports above, only one box, string 5031, is shown, and the window stays alive.
    EXPECT_EQ(ShownIds(), std::vector<int>{5031});
    EXPECT_FALSE(destroyed);

    // Requests queued before the exit start no feature and show no window.
    const std::vector<std::tuple<plat::UINT, plat::WPARAM, plat::LPARAM>> late = {
        {WM_APP_CTRLWND_FILESYNC, 1, 1},           {WM_APP_CTRLWND_WIZARD, 0, 2},
        {WM_APP_CTRLWND_VNC, 0, 1},                {WM_APP_CTRLWND_TETHERING, 0, 1},
        {WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_SHOW, 0}, {WM_APP_CTRLWND_SHOWCOPY, 0, 0},
    };
    for (const auto& [message, wParam, lParam] : late) {
        Post(message, wParam, lParam);
    }
    // The late requests add no engine action to the exit's single reset.
    EXPECT_EQ(engine->actions.size(), 1u) << "only the exit's reset";
    EXPECT_FALSE(ctrl->IsVisible());
    // The main window received no posted message and was never shown.
    EXPECT_TRUE(mainWnd->posted.empty());
    EXPECT_LT(log.IndexOf(QStringLiteral("main shown")), 0);
    store.profile.reset(); // no tethering to stop: the reset's report ends the exit

    // A sequence that ends meanwhile (not the reset's answer) moves the exit on.
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_CANCELED, SQT_FILE_SYNC_BY_PC);
    Post(WM_APP_CTRLWND_FINISHED, 0, 1);
    EXPECT_TRUE(destroyed);
    // Reports after the window is gone are dropped.
    EXPECT_FALSE(plat::PostMessage(hwnd, WM_APP_CTRLWND_FINISHED, 0, 1));
}

TEST_F(CtrlWndTest, ExitRequestedAgainDuringTheExitQueuesNothingMore)
{
    MakeWithEngine();
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    // The second EXIT and the STOP add no reset and no box.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_STOP);
    EXPECT_EQ(engine->Count(ACT_RESET), 1);
    EXPECT_TRUE(boxes.Shown().empty());
    // No profile, so the one reset report ends the exit.
    Post(WM_APP_CTRLWND_FINISHED, 0, 1);
    EXPECT_TRUE(destroyed);
}

TEST_F(CtrlWndTest, LossOfTheBluetoothStackLetsTheEnginesResetRunFirst)
{
    MakeWithEngine();
    engine->sequenceType = SQT_TETHERING;
    // The lost stack detaches the engine and transport from the window at once (both getters
    // return null), but the engine is kept alive.
    Post(WM_APP_CTRLWND_POWEROFF, 0, CTRLWND_RESULT_ERROR_BLUETOOTH_LOST);
    EXPECT_EQ(ctrl->GetEngine(), nullptr);
    EXPECT_EQ(ctrl->GetTransport(), nullptr);
    EXPECT_GE(log.IndexOf(QStringLiteral("action ACT_RESET report")), 0);
    // The reset is queued before the transport stops, as the engine knows it.
    EXPECT_LT(log.IndexOf(QStringLiteral("action ACT_RESET report")), log.IndexOf(QStringLiteral("transport stopped")));
    // Not deleted yet: it is waiting for its own reset.
    EXPECT_LT(log.IndexOf(QStringLiteral("engine deleted")), 0);

    // Its link notifications still reach it while it resets.
    Post(WM_APP_COMM_DISCONNECTED, 1, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
    EXPECT_GE(log.IndexOf(QStringLiteral("disconnected 1 %1").arg(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT)), 0);

    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_TETHERING_STOPPED, SQT_TETHERING);
    // The reset's report deletes the engine, and only after it, the transport.
    EXPECT_GT(log.IndexOf(QStringLiteral("engine deleted")), log.IndexOf(QStringLiteral("action ACT_RESET report")));
    EXPECT_GT(log.IndexOf(QStringLiteral("transport deleted")), log.IndexOf(QStringLiteral("engine deleted")));
}

TEST_F(CtrlWndTest, RetiringEngineThatNeverReportsIsDroppedAfterItsBound)
{
    MakeWithEngine();
    Post(WM_APP_CTRLWND_POWEROFF, 0, CTRLWND_RESULT_ERROR_BLUETOOTH_LOST);
    EXPECT_LT(log.IndexOf(QStringLiteral("engine deleted")), 0);
    // Advancing the virtual timer by 10 seconds reaches the wait's bound, and the pump runs the
    // expired timer.
    plat::CTimerService::Instance().Advance(10000);
    Pump();
    EXPECT_GE(log.IndexOf(QStringLiteral("engine deleted")), 0);

    // Exit now has no engine to wait for.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    // With the retiring engine gone and none in its place, the exit finishes during the post
    // itself.
    EXPECT_TRUE(destroyed);
}

TEST_F(CtrlWndTest, ExitDuringTheRetiringResetWaitsForIt)
{
    MakeWithEngine();
    Post(WM_APP_CTRLWND_POWEROFF, 0, CTRLWND_RESULT_ERROR_BLUETOOTH_LOST);
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    // The exit waits for the retiring engine's reset report.
    EXPECT_FALSE(destroyed);
    Post(WM_APP_CTRLWND_FINISHED, 0, 1);
    EXPECT_TRUE(destroyed);
    // That same report both ends the exit and deletes the engine.
    EXPECT_GE(log.IndexOf(QStringLiteral("engine deleted")), 0);
}

TEST_F(CtrlWndTest, FeatureFinishRefreshesTheCopyViewAndFolderWatch)
{
    MakeWithEngine();
    // No profile: the wizard is due, but there is no dialog to run, so the
    // folder watch must stay registered.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
    store.profile = Profile();
    // A finished initial setting with a profile now present shows the copy view again.
    Post(WM_APP_CTRLWND_FINISHED, 0, SQT_INIT_SETTING);
    EXPECT_TRUE(ctrl->IsVisible());
    // Creation registered the folder watch once (value 1). The finish must register it a second
    // time. The wait is needed because the link thread records requests asynchronously.
    ASSERT_TRUE(WaitFor([&] {
        int registers = 0;
        for (const auto& request : thread->Requests()) {
            registers += request.first == WM_APP_FOLDER_NOTIFY && request.second == 1 ? 1 : 0;
        }
        return registers == 2;
    }));
    // No request ever asks to drop the folder watch (value 2).
    for (const auto& request : thread->Requests()) {
        EXPECT_FALSE(request.first == WM_APP_FOLDER_NOTIFY && request.second == 2) << "folder watch dropped";
    }
}

TEST_F(CtrlWndTest, SleepResultsPutThePcToSleep)
{
    int sleeps = 0;
    int clears = 0;
    // Set on deps before MakeWithEngine, so the window is built with these counters.
    deps.forceSleep = [&] {
        ++sleeps;
        return true;
    };
    deps.clearReSleepCancel = [&] { ++clears; };
    MakeWithEngine();
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_RESLEEP, SQT_FILE_SYNC_BY_SP);
    Post(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_SLEEP, SQT_RDP);
    Post(WM_APP_CTRLWND_FINISHED, 0, SQT_RDP);
    // Both sleep results call forceSleep and result 0 calls it for neither. Between them, the
    // three reports clear the re-sleep cancellation exactly once.
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(clears, 1);
}

TEST_F(CtrlWndTest, OpenGoesThroughTheMainWindowAndCancelReturnsToIt)
{
    withMainWindow = true;
    MakeWithEngine();
    store.profileCount = 1;
    // With nothing visible, the open is handed to the main window as SHOWCOPY, and the control
    // window stays hidden.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN); // none visible: the main window's copy start
    EXPECT_EQ(mainWnd->posted, std::vector<plat::UINT>{WM_APP_CTRLWND_SHOWCOPY});

    Post(WM_APP_CTRLWND_SHOWCOPY);
    EXPECT_TRUE(ctrl->IsVisible());
    // The cancel button hides the copy view and shows the main window again.
    Post(plat::WM_COMMAND, IDCANCEL_BUTTON);
    EXPECT_FALSE(ctrl->IsVisible());
    EXPECT_TRUE(mainWnd->IsVisible());

    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_SHOW); // visible now: only brought forward
    // The main window gets no second SHOWCOPY. It is only brought to the front, as the log shows.
    EXPECT_EQ(mainWnd->posted.size(), 1u);
    EXPECT_GE(log.IndexOf(QStringLiteral("main to front")), 0);
}
