// Power and sleep control on the simulated PC and its embedded controller:
// the power controller (forced sleep, the user's cancellation, the
// high-temperature check, a caller on another thread) and the control
// window's handlers (the work before sleep, the resume after a wake by the
// phone with its countdown, the 10-second, 12-second and 3-minute timers,
// and the session changes), all on the virtual clock.
#include "ctrlwnd_fakes.h"
#include "ui/UiScreenshot.h"

#include "driver/MiscCommon.h"
#include "platform/Clock.h"
#include "platform/linux/LogindPowerSession.h"
#include "platform/sim/SimPowerSession.h"
#include "platform/sim/SimSystemDriver.h"
#include "shell/CtrlCriticalSuspend.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "platform/Thermal.h"
#include "support/PrivateBus.h"
#include "support/ThermalZones.h"
#include "support/WaitFor.h"
#include "ui/ReSleepConfirmDlg.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace fakes;
using plat::sim::CSimDriverControl;
using plat::sim::CSimPowerMachine;
using plat::sim::SimDriverState;

using support::WaitFor;

namespace {

// Runs Qt events and platform messages three times in turn, because work on one side (timers,
// D-Bus signals, dialogs) can post to the other. A longer chain would need another call.
void Deliver()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        plat::PumpMessages();
    }
}

// Moves the virtual clock and then delivers, so timers that expired within that time run before
// the caller checks.
void Advance(int64_t ms)
{
    plat::CTimerService::Instance().Advance(ms);
    Deliver();
}

// Writes the simulated driver's state under its control object's With. The controller is present,
// and failRequests is stored alongside the critical-suspend flag and temperature reading.
void SetEc(bool critical, uint16_t temperature = 0x30, int failRequests = 0)
{
    CSimDriverControl::Instance().With([&](SimDriverState& s) {
        s.present = true;
        s.criticalSuspend = critical;
        s.temperature = temperature;
        s.failRequests = failRequests;
        return 0;
    });
}

bool EcCritical()
{
    // Reads the flag through With, in the same way SetEc writes it.
    return CSimDriverControl::Instance().With([](SimDriverState& s) { return s.criticalSuspend; });
}

// A simulated PC of the maker's (embedded controller through the driver) or
// another PC, a settings root of its own and the store.
class PowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own temporary root, named through the environment. The settings file,
        // thermal zones and store live under it.
        ASSERT_TRUE(m_root.isValid());
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
        PrepareSettingsFile(false);
        // The simulated driver and power machine are singletons, so they are reset here and in
        // TearDown to keep counts such as SuspendRequests per test.
        CSimDriverControl::Instance().Reset();
        CSimPowerMachine::Instance().Reset();
        CDataBase::SetInstance(&store);
        SetEc(false);
        driver = std::make_unique<MiscCommon::CMiscCommon>(std::make_unique<plat::sim::CSimSystemDriver>());
        // The driver must open, because vendor controllers are given its pointer.
        ASSERT_EQ(driver->Open(), MiscCommon::MISC_RESULT_OK);
        power = plat::CreatePowerSession(plat::PlatformKind::Sim);
        // The simulated PC's thermal zones, under its root.
        thermal = plat::CreateThermalSensor(plat::PlatformKind::Sim);
        // 45 °C, below the 95 °C passive trip point, so the PC starts cool.
        Heat(45000);
    }
    // The PC's one thermal zone at this temperature (passive trip point at
    // 95 °C, critical at 105 °C).
    void Heat(int millidegrees)
    {
        ASSERT_TRUE(support::WriteThermalZone(m_root.filePath(QStringLiteral("sys/class/thermal")),
                                              {QStringLiteral("thermal_zone0"), QStringLiteral("acpitz"), millidegrees,
                                               {{QStringLiteral("passive"), 95000}, {QStringLiteral("critical"), 105000}}}));
    }
    void TearDown() override
    {
        // The controller holds raw pointers to the power session, thermal sensor and driver, so it
        // goes first. Deliver then runs what is still queued before the store instance is
        // detached.
        controller.reset();
        power.reset();
        driver.reset();
        Deliver();
        CDataBase::SetInstance(nullptr);
        CSimDriverControl::Instance().Reset();
        CSimPowerMachine::Instance().Reset();
        qunsetenv("LUMATRA_ROOT");
    }

    void MakeController(bool vendor, plat::HWND window)
    {
        CCriticalSuspendServices services;
        // Another maker's PC gets no driver, so the embedded controller is never asked.
        services.driver = vendor ? driver.get() : nullptr;
        services.power = power.get();
        services.thermal = thermal.get();
        services.deactivateWifiProfile = [this] { RecordDeactivation(); };
        controller = std::make_unique<CCtrlCriticalSuspend>(std::move(services));
        // The timers window only supplies a handle for the controller's timers. Its procedure
        // answers every message with 0.
        controller->SetWindow(window);
    }
    // Another maker's PC woken by the phone: its countdown, one second in.
    CReSleepConfirmDlg* CountdownAfterAWake()
    {
        MakeController(false, timers.GetSafeHwnd());
        // A resume time of now, together with the waiting state, makes the countdown start at its
        // full length. The one second advanced makes it show 179.
        store.SetResumeTime(plat::NowMs());
        store.GetAppData().m_byResumeState.Set(CONF_RESUME_WAITING);
        controller->StartCountdown();
        Advance(1000);
        return controller->Dialog();
    }
    // The Wi-Fi profile is let go of; remembers how many sleeps were asked
    // for by then, so a test can tell it came first.
    void RecordDeactivation() { deactivations.push_back(CSimPowerMachine::Instance().SuspendRequests()); }

    CDataBase store;
    std::unique_ptr<MiscCommon::CMiscCommon> driver;
    std::unique_ptr<plat::IPowerSession> power;
    std::unique_ptr<plat::IThermalSensor> thermal;
    std::unique_ptr<CCtrlCriticalSuspend> controller;
    std::vector<int> deactivations;
    plat::CFunctionWindow timers{[](plat::MSG&) { return plat::LRESULT{0}; }};

private:
    QTemporaryDir m_root;
};

} // namespace

TEST_F(PowerTest, ForceSleepRefusesAfterTheUsersCancelAndOtherwiseAsksForSleep)
{
    MakeController(true, timers.GetSafeHwnd());
    SetEc(true);
    // A stored cancellation makes ForceSleep refuse.
    WriteReSleepCanceled(1, false);
    EXPECT_FALSE(controller->ForceSleep());
    EXPECT_FALSE(EcCritical()) << "a refused sleep also cancels the critical suspend";
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 0);
    EXPECT_TRUE(deactivations.empty()) << "a refused sleep leaves the Wi-Fi profile alone";

    SetEc(true);
    controller->StartCountdown();
    // Starting a countdown writes the cancellation back to 0.
    EXPECT_EQ(ReadReSleepCanceled(false), 0u) << "a new countdown clears the cancellation";
    EXPECT_TRUE(controller->Dialog()->isVisible());
    EXPECT_TRUE(controller->ForceSleep());
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 1);
    EXPECT_EQ(deactivations, std::vector<int>{0}) << "the Wi-Fi profile is let go of before the sleep request";
    EXPECT_TRUE(EcCritical()) << "armed again for the phone's next wake";
    EXPECT_FALSE(controller->Dialog()->isVisible());
    // A successful sleep leaves no 3-minute timer running (id 0).
    EXPECT_EQ(controller->Resume3minTimer(), 0u);

    // A refusal of the system is a failure, not a sleep.
    CSimPowerMachine::Instance().RefuseSuspends(1, plat::POWER_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(controller->ForceSleep());
}

TEST_F(PowerTest, ForceSleepFromTheEnginesThreadRunsOnTheUiThread)
{
    MakeController(false, timers.GetSafeHwnd());
    controller->StartCountdown();
    std::atomic<int> result{-1};
    // ForceSleep is called from a second thread. Result -1 means it has not returned yet.
    std::thread worker([&] { result = controller->ForceSleep() ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The main thread keeps pumping platform messages while the worker waits, so work handed to
    // the UI thread can run. The 30-second deadline bounds a call that never returns.
    while (result.load() < 0 && std::chrono::steady_clock::now() < deadline) {
        plat::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_FALSE(controller->Dialog()->isVisible()) << "the dialog was hidden by the UI thread";
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 1);
}

TEST_F(PowerTest, HighTemperatureNeedsTheMakersPcAReadingAndTheCriticalFlag)
{
    struct Case {
        const char* name;
        bool vendor;
        bool critical;
        uint16_t temperature;
        int failRequests;
        bool hot;
    };
    const Case cases[] = {
        // Another maker's PC has no embedded controller to ask: its thermal
        // zones are cool.
        {"another maker's PC", false, true, 0x30, 0, false},
        {"below the limit after a wake", true, true, 0x30, 0, true},
        {"not woken by the phone", true, false, 0x30, 0, false},
        {"at the limit", true, true, 0x5A, 0, false},
        {"the controller does not answer", true, true, 0x30, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is rebuilt for each case, so a vendor row and a non-vendor row do not
        // share one.
        MakeController(c.vendor, timers.GetSafeHwnd());
        SetEc(c.critical, c.temperature, c.failRequests);
        // Only the vendor PC with the critical flag, the 0x30 reading and a driver that answers
        // reports hot. Every other row is false.
        EXPECT_EQ(controller->IsHighTemperatureStatus(), c.hot);
    }
}

TEST_F(PowerTest, OnAnotherMakersPcTheKernelsThermalZonesTellAHotPc)
{
    MakeController(false, timers.GetSafeHwnd());
    EXPECT_FALSE(controller->IsHighTemperatureStatus());
    Heat(94000);
    // 94 °C is below the passive trip point of 95 °C.
    EXPECT_FALSE(controller->IsHighTemperatureStatus()) << "below the passive trip point";
    Heat(95000);
    // Exactly at 95 °C it counts as hot, so the trip point is included in the comparison.
    EXPECT_TRUE(controller->IsHighTemperatureStatus()) << "the kernel slows the PC down from here";
    Heat(60000);
    // Read again on each call: cooling to 60 °C turns the status back to false.
    EXPECT_FALSE(controller->IsHighTemperatureStatus());
}

TEST_F(PowerTest, ScreenshotOfTheCountdownDialog)
{
    CReSleepConfirmDlg* dialog = CountdownAfterAWake();
    ASSERT_NE(dialog, nullptr);
    // CheckWindow returns an empty string when the dialog matches its reference image of that
    // name.
    EXPECT_EQ(uitest::CheckWindow(*dialog, QStringLiteral("resleep_confirm_108")), "");
}

TEST_F(PowerTest, CountdownDialogTextsFollowTheResumeState)
{
    CReSleepConfirmDlg* dialog = CountdownAfterAWake();
    // One second into a 180-second countdown, the dialog shows 179.
    EXPECT_EQ(dialog->Text(), QStringLiteral("スマートフォンとの連携 待機中:\n\n 179 秒後に自動でスリープに入ります。"));

    store.GetAppData().m_byResumeState.Set(CONF_RESUME_SP_WORKING);
    Advance(1000);
    // In the phone-working state, the text shows no number of seconds.
    EXPECT_EQ(dialog->Text(), QStringLiteral("スマートフォンと連携中:\n\n  処理が終了すると自動でスリープに入ります。"));
    store.GetAppData().m_byResumeState.Set(CONF_RESUME_RDP_MESSAGE);
    Advance(1000);
    // The count kept running during the working state: three seconds in, it shows 177.
    EXPECT_TRUE(dialog->Text().contains(QStringLiteral("177 秒後")));
    Advance(178000);
    // By 181 seconds in, the dialog is hidden.
    EXPECT_FALSE(dialog->isVisible()) << "the wait is over";

    // The button stores the cancellation and hides the dialog.
    SetEc(true);
    controller->StartCountdown();
    dialog->PressCancel();
    EXPECT_FALSE(dialog->isVisible());
    // PressCancel stores the cancellation as 1. After that, ForceSleep refuses.
    EXPECT_EQ(ReadReSleepCanceled(false), 1u);
    EXPECT_FALSE(controller->ForceSleep());
}

TEST_F(PowerTest, TheCountdownStaysOnScreenWhenItsWindowIsClosed)
{
    CReSleepConfirmDlg* dialog = CountdownAfterAWake();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << "no close button to offer";

    // The title bar's close (or the window manager's): the PC is still going
    // to sleep, so the countdown stays where the user sees it.
    EXPECT_FALSE(dialog->close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    Advance(1000);
    EXPECT_TRUE(dialog->Text().contains(QStringLiteral("178 秒後"))) << dialog->Text().toStdString();
    EXPECT_EQ(ReadReSleepCanceled(false), 0u);

    // Only its button turns the sleep off (and takes it away).
    dialog->PressCancel();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ReadReSleepCanceled(false), 1u);
}

// The control window with the simulated power layer and controller.
class PowerCtrlWndTest : public PowerTest {
protected:
    // An optional power layer replaces the simulated one before the controller and deps take its
    // pointer. vendor sets the PC model in both the real store and the fake store.
    void Make(bool vendor, std::unique_ptr<plat::IPowerSession> powerLayer = nullptr)
    {
        if (powerLayer) {
            power = std::move(powerLayer);
        }
        store.GetAppData().m_dwPcModel.Set(vendor ? 1u : 0x80000000u);
        fakeStore.modelClass = vendor ? 1u : 0x80000000u;
        fakeStore.profile = Profile();
        // Every transport factory call is counted, so a rebuilt transport shows up in
        // transportsMade.
        deps.store = &fakeStore;
        deps.createLinkThread = [this](bool) { return std::make_unique<FakeLinkThread>(log, false); };
        deps.createTransport = [this](bool) -> std::unique_ptr<CFileSharingUtilityBtWndBase> {
            ++transportsMade;
            return std::make_unique<FakeTransport>(log);
        };
        deps.createEngine = [this] {
            auto made = std::make_unique<FakeEngine>(log);
            engine = made.get();
            return made;
        };
        // Counts each time the control window updates wake-on-Bluetooth.
        deps.updateWakeOnBluetooth = [this] { ++wakeUpdates; };
        CCriticalSuspendServices services;
        services.driver = vendor ? driver.get() : nullptr;
        services.power = power.get();
        services.thermal = thermal.get();
        services.deactivateWifiProfile = [this] { RecordDeactivation(); };
        controller = std::make_unique<CCtrlCriticalSuspend>(std::move(services));
        deps.deactivateWifiProfile = [this] { RecordDeactivation(); };
        // The window and controller share one power session. The window's forceSleep goes through
        // the controller, so its cancellation and dialog rules apply.
        deps.criticalSuspend = controller.get();
        deps.powerSession = power.get();
        deps.forceSleep = [this] { return controller->ForceSleep(); };
        ctrl = std::make_unique<CFileSharingUtilityCtrlWnd>(deps);
        ASSERT_TRUE(ctrl->CreateCtrlWnd());
        // The Bluetooth-ready message builds the engine, which the ASSERT below requires.
        plat::PostMessage(ctrl->GetSafeHwnd(), WM_APP_CTRLWND_BLUETOOTH);
        Deliver();
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override
    {
        // The window holds the controller's and power session's raw pointers, so it must be
        // destroyed before the base class releases them.
        ctrl.reset();
        PowerTest::TearDown();
    }
    // The engine's action types in the order they were queued.
    std::vector<int> Actions() const
    {
        std::vector<int> types;
        for (const CActionRecord& a : engine->actions) {
            types.push_back(a.type);
        }
        return types;
    }
    int Count(int type) const
    {
        const auto types = Actions();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }

    Log log;
    FakeStore fakeStore;
    shell::CCtrlWndDeps deps;
    FakeEngine* engine = nullptr;
    std::unique_ptr<CFileSharingUtilityCtrlWnd> ctrl;
    int transportsMade = 0;
    int wakeUpdates = 0;
};

TEST_F(PowerCtrlWndTest, SleepDropsTheLinkRegistersThePhonesAndLetsTheSleepGoOn)
{
    Make(true);
    SetEc(true);
    // The sleep comes from outside the program, so the control window reacts to the session's
    // announcement of it.
    CSimPowerMachine::Instance().SleepFromElsewhere();
    Deliver();
    // The sleep resets the engine once and updates wake-on-Bluetooth once. The PC is asleep by the
    // end of Deliver, because nothing was running to wait for.
    EXPECT_EQ(Count(ACT_RESET), 1);
    EXPECT_EQ(wakeUpdates, 1);
    EXPECT_TRUE(EcCritical()) << "armed for the phone's wake";
    EXPECT_EQ(CSimPowerMachine::Instance().CurrentPhase(), CSimPowerMachine::Phase::Asleep);
}

TEST_F(PowerCtrlWndTest, SleepWaitsUntilTheEnginesResetHasDroppedTheLinkAndRestoredTheWifi)
{
    for (const bool engineReports : {true, false}) {
        SCOPED_TRACE(engineReports ? "the reset reports" : "the reset never reports");
        // Each round resets the machine and builds a new window and controller.
        CSimPowerMachine::Instance().Reset();
        Make(false);
        engine->sequenceType = SQT_FILE_SYNC_BY_SP; // a phone's copy holds the link and the Wi-Fi
        CSimPowerMachine::Instance().SleepFromElsewhere();
        Deliver();
        ASSERT_EQ(Count(ACT_RESET), 1);
        // The reset asks for a report, and the sleep waits on that report.
        EXPECT_TRUE(engine->actions.back().reportOnCompletion) << "the sleep hears of the reset's end";
        EXPECT_EQ(CSimPowerMachine::Instance().CurrentPhase(), CSimPowerMachine::Phase::SleepAnnounced)
            << "the sleep waits while the engine drops the link and restores the Wi-Fi";
        if (engineReports) {
            // Still held one second later, while the engine has not reported.
            Advance(1000);
            EXPECT_EQ(CSimPowerMachine::Instance().CurrentPhase(), CSimPowerMachine::Phase::SleepAnnounced);
            engine->sequenceType = SQT_NONE;
            // The report comes with BLUETOOTH_SUSPEND for the phone's copy. Only after it does the
            // sleep go on.
            plat::PostMessage(ctrl->GetSafeHwnd(), WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND,
                              SQT_FILE_SYNC_BY_SP);
            Deliver();
        } else {
            // Within logind's own bound, the sleep goes on anyway.
            Advance(3999);
            EXPECT_EQ(CSimPowerMachine::Instance().CurrentPhase(), CSimPowerMachine::Phase::SleepAnnounced);
            Advance(1);
        }
        EXPECT_EQ(CSimPowerMachine::Instance().CurrentPhase(), CSimPowerMachine::Phase::Asleep);
        // The window is destroyed before the next Make replaces the controller it points to.
        ctrl.reset();
        engine = nullptr;
    }
}

// No hardware utility reports a hot PC on Linux: while the phone copies or
// uses the remote desktop, the control window looks at the temperature
// itself and stops the phone's work as the utility's report would.
TEST_F(PowerCtrlWndTest, AHotPcDuringThePhonesWorkIsStopped)
{
    for (const int type : {SQT_FILE_SYNC_BY_SP, SQT_RDP, SQT_FILE_SYNC_BY_PC}) {
        SCOPED_TRACE(type);
        // Each round starts cool, at 45 °C.
        Heat(45000);
        Make(false);
        fakeStore.workProfile = Profile();
        engine->sequenceType = type;
        // The START message carries the sequence type in lParam, which starts the temperature
        // watch for the phone's work.
        plat::PostMessage(ctrl->GetSafeHwnd(), WM_APP_CTRLWND_START, 0, type);
        Deliver();
        Advance(60000);
        EXPECT_EQ(Count(ACT_PC_HIGH_TEMP_CANCEL), 0) << "cool enough";
        // 97 °C is above the 95 °C passive trip point.
        Heat(97000);
        Advance(5000);
        if (type == SQT_FILE_SYNC_BY_PC) {
            EXPECT_EQ(Count(ACT_PC_HIGH_TEMP_CANCEL), 0) << "only the phone's own work is stopped so";
        } else {
            ASSERT_EQ(Count(ACT_PC_HIGH_TEMP_CANCEL), 1);
            // The stop goes to the phone address from the work profile.
            EXPECT_EQ(engine->actions.back().phoneAddress, Profile().spAddress);
            Advance(60000);
            // Another minute of heat adds no second cancel.
            EXPECT_EQ(Count(ACT_PC_HIGH_TEMP_CANCEL), 1) << "told once";
        }
        // The sequence ended: nothing is looked at any more.
        engine->sequenceType = SQT_NONE;
        Advance(60000);
        // With the sequence over, no new cancel appears.
        EXPECT_LE(Count(ACT_PC_HIGH_TEMP_CANCEL), 1);
        ctrl.reset();
        engine = nullptr;
    }
}

TEST_F(PowerCtrlWndTest, WakeByThePhoneCountsDownAndSleepsAgainAfterThreeMinutes)
{
    Make(true);
    SetEc(true, 0x30);
    CSimPowerMachine::Instance().SleepFromElsewhere();
    Deliver();
    CSimPowerMachine::Instance().Wake();
    Deliver();
    // The EC's critical flag marks this wake as the phone's, so the store moves to the waiting
    // state and the countdown is shown.
    EXPECT_EQ(fakeStore.resumeState, CONF_RESUME_WAITING);
    ASSERT_NE(controller->Dialog(), nullptr);
    EXPECT_TRUE(controller->Dialog()->isVisible());
    // Cleared so that the counts below only see actions queued after the wake.
    engine->actions.clear();

    // 10 s: the PC runs hot while woken by the phone: the phone is told.
    Advance(10000);
    // The vendor PC with the 0x30 reading counts as hot while woken by the phone, so ten seconds
    // in, one high-temperature cancel is sent.
    ASSERT_EQ(Count(ACT_PC_HIGH_TEMP_CANCEL), 1);
    EXPECT_EQ(engine->actions[0].phoneAddress, Profile().spAddress);
    // 12 s: the Bluetooth side is brought back (the engine restarts its server).
    Advance(1999);
    EXPECT_EQ(Count(ACT_PC_RECREATE_SERVER), 0);
    Advance(1);
    EXPECT_EQ(Count(ACT_PC_RECREATE_SERVER), 1);

    // 180 s without the phone: the engine is reset to end in sleep.
    Advance(167999);
    EXPECT_EQ(Count(ACT_RESET), 0);
    Advance(1);
    EXPECT_EQ(Count(ACT_RESET), 1);
    EXPECT_EQ(ctrl->GetOverwriteResult(), CTRLWND_RESULT_OK_SLEEP);
    // The reset's report carries result 0, which the overwrite turns into a sleep request.
    plat::PostMessage(ctrl->GetSafeHwnd(), WM_APP_CTRLWND_FINISHED, 0, SQT_NONE);
    Deliver();
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 1);
}

TEST_F(PowerCtrlWndTest, ResumeNotCausedByThePhoneOnlyRestartsBluetooth)
{
    Make(true);
    // The critical flag is cleared both before the sleep and before the wake, so the wake is not
    // counted as the phone's.
    SetEc(false);
    CSimPowerMachine::Instance().SleepFromElsewhere();
    Deliver();
    SetEc(false);
    CSimPowerMachine::Instance().Wake();
    Deliver();
    EXPECT_EQ(fakeStore.resumeState, CONF_RESUME_NONE);
    EXPECT_FALSE(controller->Dialog()->isVisible());
    engine->actions.clear();
    Advance(12000);
    EXPECT_EQ(Actions(), std::vector<int>{ACT_PC_RECREATE_SERVER}) << "only the Bluetooth restart";
    // 200 more seconds add no reset and no sleep, because the 3-minute timer was never started.
    Advance(200000);
    EXPECT_EQ(Actions(), std::vector<int>{ACT_PC_RECREATE_SERVER});
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 0);
}

TEST_F(PowerCtrlWndTest, UserCancelKeepsTheResetButRefusesTheSleep)
{
    Make(true);
    SetEc(true);
    CSimPowerMachine::Instance().SleepFromElsewhere();
    Deliver();
    CSimPowerMachine::Instance().Wake();
    Deliver();
    // The cancel is pressed right after the wake, so the 3-minute reset still runs but the sleep
    // is refused.
    controller->Dialog()->PressCancel();
    Advance(180000);
    EXPECT_EQ(Count(ACT_RESET), 2) << "the sleep's reset and the 3-minute reset";
    plat::PostMessage(ctrl->GetSafeHwnd(), WM_APP_CTRLWND_FINISHED, 0, SQT_NONE);
    Deliver();
    EXPECT_EQ(CSimPowerMachine::Instance().SuspendRequests(), 0);
}

TEST_F(PowerCtrlWndTest, RemoteDesktopSessionMovesTheResumeStateAndAnotherUserOnTheConsole)
{
    Make(false);
    fakeStore.workProfile = Profile();
    fakeStore.resumeState = CONF_RESUME_RDP_MESSAGE;
    auto& machine = CSimPowerMachine::Instance();
    // A remote-desktop session of the program's own user, opened while the state is RDP_MESSAGE,
    // moves it to RDP_CONNECTING.
    machine.OpenRemoteDesktopSession(QStringLiteral("7"), machine.OwnUser());
    Deliver();
    EXPECT_EQ(fakeStore.resumeState, CONF_RESUME_RDP_CONNECTING);
    // The client leaves; its session stays.
    machine.ClientLeaves(QStringLiteral("7"));
    Deliver();
    EXPECT_EQ(fakeStore.resumeState, CONF_RESUME_NONE);
    // On another maker's PC this was no wake by the phone, so nothing is overwritten into a sleep.
    EXPECT_EQ(ctrl->GetOverwriteResult(), 0u) << "not woken by the phone: no sleep at the end";

    // Another user takes the console: the link is dropped; this user back:
    // the transport is made again.
    machine.OpenSession(QStringLiteral("9"), QStringLiteral("someone-else"), false);
    // Another user's active session drops the transport.
    machine.ActivateSession(QStringLiteral("9"));
    Deliver();
    EXPECT_EQ(ctrl->GetTransport(), nullptr);
    const int made = transportsMade;
    const size_t deactivated = deactivations.size();
    // Activating session 1 again builds exactly one new transport and lets go of the Wi-Fi profile
    // once more.
    machine.ActivateSession(QStringLiteral("1"));
    Deliver();
    EXPECT_NE(ctrl->GetTransport(), nullptr);
    EXPECT_EQ(transportsMade, made + 1);
    EXPECT_EQ(deactivations.size(), deactivated + 1) << "back on the console, the Wi-Fi profile is let go of";
}

TEST_F(PowerCtrlWndTest, RemoteDesktopAfterAWakeByThePhoneEndsInSleep)
{
    Make(true);
    SetEc(true);
    fakeStore.workProfile = Profile();
    fakeStore.resumeState = CONF_RESUME_RDP_MESSAGE;
    auto& machine = CSimPowerMachine::Instance();
    machine.OpenRemoteDesktopSession(QStringLiteral("7"), machine.OwnUser());
    Deliver();
    machine.ClientLeaves(QStringLiteral("7"));
    Deliver();
    EXPECT_EQ(fakeStore.resumeState, CONF_RESUME_NONE);
    // On the vendor PC with the critical flag set, the client leaving overwrites the result into a
    // sleep.
    EXPECT_EQ(ctrl->GetOverwriteResult(), CTRLWND_RESULT_OK_SLEEP);
}

TEST_F(PowerCtrlWndTest, OnLogindTheSleepWaitsForTheSuspendWorkAndTheResumeIsFollowed)
{
    // Unset, so the power session does not take a session id from the environment.
    qunsetenv("XDG_SESSION_ID");
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error().toStdString();
    // A fake logind on a private bus, with uid 1000 and a 20-second maximum delay, well above the
    // time the program needs.
    ASSERT_TRUE(bus.StartFake(CPrivateBus::FixturePath(QStringLiteral("fake_logind.py")),
                              {QStringLiteral("--uid"), QStringLiteral("1000"), QStringLiteral("--user"),
                               QStringLiteral("hana"), QStringLiteral("--max-delay-ms"), QStringLiteral("20000")}))
        << bus.Error().toStdString();
    // The logind-backed session replaces the simulated one before the controller and window take
    // its pointer.
    Make(true, std::make_unique<plat::linuxbackend::CLogindPowerSession>(bus.Connect(QStringLiteral("program")),
                                                                         QString(), 1000));
    SetEc(true);
    QDBusConnection test = bus.Connect(QStringLiteral("test"));
    // Calls the fake's mock interface on a separate test connection, blocking for up to 25
    // seconds.
    auto mock = [&](const QString& method) {
        return test.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                        QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.DBus.Mock"), method),
                         QDBus::Block, 25000);
    };
    auto phase = [&] { return mock(QStringLiteral("GetPhase")).arguments().value(0).toString(); };

    // Someone asks logind for sleep; the program's suspend work runs before it.
    test.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Suspend"))
                   << false);
    ASSERT_TRUE(WaitFor([&] {
        plat::PumpMessages();
        return phase() == QStringLiteral("asleep");
    }));
    EXPECT_EQ(Count(ACT_RESET), 1);
    EXPECT_EQ(wakeUpdates, 1);
    // One sleep was logged, recorded as true, which the fake uses to mark a sleep released by the
    // program rather than by the delay bound.
    EXPECT_EQ(qdbus_cast<QList<bool>>(mock(QStringLiteral("GetSleepLog")).arguments().value(0)), QList<bool>{true})
        << "the sleep went on because the program let it, not because the bound ran out";

    // The phone wakes the PC: the countdown starts.
    EXPECT_EQ(mock(QStringLiteral("Wake")).type(), QDBusMessage::ReplyMessage);
    // The program sees the resume through the bus, so the test pumps messages until the store
    // reaches the waiting state.
    ASSERT_TRUE(WaitFor([&] {
        plat::PumpMessages();
        return fakeStore.resumeState == CONF_RESUME_WAITING;
    }));
    EXPECT_TRUE(controller->Dialog()->isVisible());
}
