// Start-up: the refusals in their order, as one table; the command line; the
// maker's utility checks; the PC-model classification; and the real
// single-instance locks and command channel.
#include "driver/MiscCommon.h"
#include "platform/MessageBox.h"
#include "platform/SingleInstance.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimSystemDriver.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/FileSharingUtilityApp.h"
#include "shell/ShellWiring.h"
#include "store/DataBase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

// Test double for the per-user instance. Acquire returns whatever `state` holds, SendCommand
// records each command and reports success, and Listen keeps the callback in `deliver`, so a test
// can later act as a second instance by calling `deliver` itself.
class FakeUserInstance : public plat::IUserInstance {
public:
    plat::InstanceLock Acquire() override { return state; }
    bool SendCommand(int command) override
    {
        sent.push_back(command);
        return true;
    }
    bool Listen(std::function<void(int)> onCommand) override
    {
        listening = true;
        deliver = std::move(onCommand);
        return true;
    }
    QString FailureText() const override { return QStringLiteral("instance failure"); }
    // Starts as Acquired so that every start-up holds the user's lock unless a case's setup sets
    // HeldElsewhere or Failed.
    plat::InstanceLock state = plat::InstanceLock::Acquired;
    // Commands in the order the app sent them; each refusal case compares this with its expected
    // `sent` list.
    std::vector<int> sent;
    bool listening = false;
    // Stays empty until the app calls Listen, so a test may only call it after start-up has
    // reached the listening step.
    std::function<void(int)> deliver;
};

// Test double for the machine-wide lock. Its failure text contains "failure", as the user
// instance's does, which the console check in the refusal table relies on.
class FakeMachineLock : public plat::IMachineLock {
public:
    plat::InstanceLock Acquire() override { return state; }
    QString FailureText() const override { return QStringLiteral("machine failure"); }
    plat::InstanceLock state = plat::InstanceLock::Acquired;
};

// One start-up with everything passing unless the case changes it.
struct StartupRig {
    plat::CSimSystemInfo system;
    FakeUserInstance instance;
    FakeMachineLock machine;
    plat::CRecordingMessageBox boxes;
    // The default OS identifier. With this value a missing wireless utility gives message 5058;
    // the generation-1 case switches to the Windows 7 identifier to get 5057.
    uint16_t os = plat::OSID_WINDOWS8;
    bool futureOsDisabled = false;
    bool objectsOk = true;
    // The model value that classifyPc returns by default. With it, start-up runs even when neither
    // utility is present, as the case for another maker's PC shows. Models 1 and 2 select the
    // hotkey check and the wireless check respectively.
    uint32_t model = 0x80000000u;
    bool storeOk = true;
    int profiles = 1;
    int stopAfterChecks = -1; // IsStopRequested turns true at this call (-1: never)
    // Counts calls to isStopRequested, but only once `stopAfterChecks` is 0 or more.
    int stopChecks = 0;
    // Counts calls to the sleep service; the "/STARTUP" wait tests compare it with the number of
    // wait steps.
    int sleeps = 0;
    // Receives the callback the app passes to createControlWindow; it stays empty if the app
    // passes none.
    std::function<void(plat::HWND)> hook;
    bool loopRan = false;
    // Each text the app reports to standard error, in order.
    QStringList console;
    std::function<void()> duringSleep; // runs at each step of the "/STARTUP" wait
    // The handle that createControlWindow returns. Tests that pump messages replace it with a real
    // window's handle so that posted commands arrive somewhere.
    plat::HWND window = 0x7777;

    // Sets up a system on which every system check passes: not a guest, 64-bit, and a hotkey
    // utility version that the version test lists as the lowest sufficient one, with the wireless
    // switch installed.
    StartupRig()
    {
        system.SetGuest(false);
        system.SetArchitectureClass(plat::ARCH_64BIT);
        system.SetHotkeyUtilityVersion(QStringLiteral("V10.03L11M01"));
        system.SetWirelessSwitchInstalled(true);
    }

    // Builds the service table. Every callback captures `this`, so the rig must outlive the app
    // that uses the table. Each callback reads the case's current field values at the moment the
    // app calls it.
    CAppServices Services()
    {
        CAppServices s;
        s.system = &system;
        s.userInstance = &instance;
        s.machineLock = &machine;
        s.osIdentifier = [this] { return os; };
        s.isFutureOsWarningDisabled = [this] { return futureOsDisabled; };
        s.createObjects = [this] { return objectsOk; };
        s.classifyPc = [this] { return model; };
        s.initializeStore = [this] { return storeOk; };
        s.userProfileCount = [this] { return profiles; };
        // Short-circuit evaluation keeps `stopChecks` at 0 while the limit is -1. With a limit of
        // 3, calls see counts 0, 1 and 2 and return false; the fourth call sees 3 and returns
        // true.
        s.isStopRequested = [this] { return stopAfterChecks >= 0 && stopChecks++ >= stopAfterChecks; };
        // The duration is ignored. Each call counts one step and then runs `duringSleep`, which
        // lets a test inject a command or signal in the middle of the wait.
        s.sleep = [this](int64_t) {
            ++sleeps;
            if (duringSleep) {
                duringSleep();
            }
        };
        // The int argument is ignored. The hook is kept so a test can later call it with a real
        // window handle.
        s.createControlWindow = [this](int, std::function<void(plat::HWND)> hook) -> plat::HWND {
            this->hook = std::move(hook);
            return window;
        };
        s.reportToConsole = [this](const QString& text) { console << text; };
        s.runMessageLoop = [this] { loopRan = true; };
        return s;
    }
};

// One start-up scenario: the arguments, a change to the passing rig, and the observable outcome.
struct RefusalCase {
    const char* name;
    QStringList arguments;
    // Runs on a fresh rig before the app is built, so a case only has to change what it breaks.
    std::function<void(StartupRig&)> setup;
    int refusal;            // message shown at the end (0: none)
    bool runs;              // reached the message loop
    std::vector<int> sent;  // commands handed to the running instance
    int consoleText = 0;    // text written to standard error (0: none)
};

} // namespace

TEST(Startup, RefusalsInTheirOrder)
{
    // Argument lists shared by the rows: no option, the logon start, and a start from the
    // dashboard.
    const QStringList none;
    const QStringList startup{QStringLiteral("/STARTUP")};
    const QStringList dboard{QStringLiteral("/dboard")};
    auto nothing = [](StartupRig&) {};
    auto guest = [](StartupRig& r) { r.system.SetGuest(true); };
    auto running = [](StartupRig& r) { r.instance.state = plat::InstanceLock::HeldElsewhere; };
    // A Failed per-user lock stands for an instance directory that cannot be used. The row expects
    // only console text (5101), with no message box.
    auto unsafeDir = [](StartupRig& r) { r.instance.state = plat::InstanceLock::Failed; };
    auto otherUser = [](StartupRig& r) { r.machine.state = plat::InstanceLock::HeldElsewhere; };
    auto machineLockFails = [](StartupRig& r) { r.machine.state = plat::InstanceLock::Failed; };
    // An identifier that the app treats as unsupported, per the row expecting message 5007.
    auto oldOs = [](StartupRig& r) { r.os = 10; };
    auto bits32 = [](StartupRig& r) { r.system.SetArchitectureClass(plat::ARCH_32BIT); };
    // The two future-OS setups answer the Yes/No question in advance. That question is the only
    // box shown besides a refusal.
    auto futureNo = [](StartupRig& r) {
        r.os = plat::OSID_FUTURE;
        r.boxes.Answer(plat::IDNO);
    };
    auto futureYes = [](StartupRig& r) {
        r.os = plat::OSID_FUTURE;
        r.boxes.Answer(plat::IDYES);
    };
    auto noObjects = [](StartupRig& r) { r.objectsOk = false; };
    auto oldHotkey = [](StartupRig& r) {
        r.model = 1;
        r.system.SetHotkeyUtilityVersion(QStringLiteral("V10.03L10M99"));
    };
    // Model 2 with the switch missing; only the OS identifier differs between the generation-1 and
    // generation-2 rows.
    auto noSwitch7 = [](StartupRig& r) {
        r.model = 2;
        r.os = plat::OSID_WINDOWS7;
        r.system.SetWirelessSwitchInstalled(false);
    };
    auto noSwitch8 = [](StartupRig& r) {
        r.model = 2;
        r.system.SetWirelessSwitchInstalled(false);
    };
    auto otherMakerSkipsUtilities = [](StartupRig& r) {
        r.system.SetHotkeyUtilityVersion(std::nullopt);
        r.system.SetWirelessSwitchInstalled(false);
    };
    auto notLoggedOn = [](StartupRig& r) { r.storeOk = false; };
    auto noProfiles = [](StartupRig& r) { r.profiles = 0; };
    // A limit of 0 makes the very first stop check report a removal, even on a plain start.
    auto removing = [](StartupRig& r) { r.stopAfterChecks = 0; };

    // Columns: name, arguments, setup, refusal message id, whether the loop ran, commands sent,
    // console message id. A second start hands over command 1 for a plain start, 2 for "/STARTUP",
    // 3 for "/dboard", and "/stop" sends 5. Refusals at logon or from the dashboard are mostly
    // silent, but an unsupported OS is reported even at logon.
    const std::vector<RefusalCase> cases = {
        {"plain start", none, nothing, 0, true, {}},
        {"stop option", {QStringLiteral("/stop")}, nothing, 0, false, {5}},
        {"guest", none, guest, 5008, false, {}},
        {"guest at logon", startup, guest, 0, false, {}},
        {"second start", none, running, 0, false, {1}},
        {"second start at logon", startup, running, 0, false, {2}},
        {"second start from the dashboard", dboard, running, 0, false, {3}},
        {"instance directory unsafe", none, unsafeDir, 0, false, {}, 5101},
        {"machine lock cannot be opened", none, machineLockFails, 0, false, {}, 5102},
        {"another user runs it", none, otherUser, 5010, false, {}},
        {"another user runs it, dashboard", dboard, otherUser, 0, false, {}},
        {"another user runs it, logon", startup, otherUser, 0, false, {}},
        {"unsupported OS", none, oldOs, 5007, false, {}},
        {"unsupported OS at logon", startup, oldOs, 5007, false, {}},
        {"32-bit system", none, bits32, 5040, false, {}},
        {"newer OS, answered No", none, futureNo, 0, false, {}},
        {"newer OS, answered Yes", none, futureYes, 0, true, {}},
        {"objects missing", none, noObjects, 0, false, {}},
        {"hotkey utility too old", none, oldHotkey, 5056, false, {}},
        {"wireless utility missing, generation 1", none, noSwitch7, 5057, false, {}},
        {"wireless utility missing, generation 2", none, noSwitch8, 5058, false, {}},
        {"another maker's PC skips the utilities", none, otherMakerSkipsUtilities, 0, true, {}},
        {"not the logged-on user", startup, notLoggedOn, 5042, false, {}},
        {"no profile, plain start", none, noProfiles, 0, true, {}},
        {"no profile at logon", startup, noProfiles, 0, false, {}},
        {"removal in progress", none, removing, 0, false, {}},
    };
    // Each case gets a fresh rig, and the message-box backend points at that rig's recorder for
    // the duration of the case.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRig rig;
        c.setup(rig);
        plat::SetMessageBoxBackend(&rig.boxes);
        CFileSharingUtilityApp app(rig.Services());
        // Run returns 0 in every row, refusals included; the outcome is read from GetRefusal and
        // from the rig.
        EXPECT_EQ(app.Run(c.arguments), 0);
        EXPECT_EQ(app.GetRefusal(), c.refusal);
        EXPECT_EQ(rig.loopRan, c.runs);
        EXPECT_EQ(rig.instance.sent, c.sent);
        const auto shown = rig.boxes.Shown();
        if (c.refusal != 0) {
            ASSERT_FALSE(shown.empty());
            // The refusal shown last must be exactly the string-table text, with the program name
            // as its caption.
            EXPECT_EQ(shown.back().text, res::LoadString(c.refusal));
            EXPECT_EQ(shown.back().caption, QStringLiteral("Lumatra"));
        }
        // Expected box count is the future-OS question (1 when the OS is the future identifier)
        // plus one refusal box. For example, "newer OS, answered No" expects 1 + 0 = 1.
        const size_t questions = rig.os == plat::OSID_FUTURE ? 1 : 0;
        EXPECT_EQ(shown.size(), questions + (c.refusal != 0 ? 1 : 0));
        // Commands are taken from the moment the user's lock is held.
        const bool lockHeld = rig.instance.state == plat::InstanceLock::Acquired && !c.arguments.contains(
            QStringLiteral("/stop"), Qt::CaseInsensitive) && !rig.system.IsGuestAccount();
        // "Another user runs it" still listens, because the per-user lock was acquired before the
        // machine lock refused. Guests and "/stop" never listen.
        EXPECT_EQ(rig.instance.listening, lockHeld);
        // The console text must begin with the first line of the resource text, taken up to its
        // first newline, and must contain the lock's failure text.
        if (c.consoleText != 0) {
            ASSERT_EQ(rig.console.size(), 1);
            EXPECT_TRUE(rig.console[0].startsWith(res::LoadString(c.consoleText).section(QLatin1Char('\n'), 0, 0)));
            EXPECT_TRUE(rig.console[0].contains(QLatin1String("failure")));
        } else {
            EXPECT_TRUE(rig.console.isEmpty());
        }
        plat::SetMessageBoxBackend(nullptr);
    }
}

TEST(Startup, FutureOsQuestionAndItsSwitch)
{
    StartupRig rig;
    rig.os = plat::OSID_FUTURE;
    plat::SetMessageBoxBackend(&rig.boxes);
    // No answer is preset here, so the recorder gives the question's default button.
    CFileSharingUtilityApp(rig.Services()).Run({});
    ASSERT_EQ(rig.boxes.Shown().size(), 1u);
    const auto box = rig.boxes.Shown()[0];
    EXPECT_EQ(box.text, res::LoadString(5006));
    // The question is Yes/No with a warning icon, No as the default button, and shown on top.
    EXPECT_EQ(box.style & plat::MB_TYPEMASK, plat::MB_YESNO);
    EXPECT_EQ(box.style & plat::MB_ICONMASK, plat::MB_ICONWARNING);
    EXPECT_EQ(box.style & plat::MB_DEFMASK, plat::MB_DEFBUTTON2);
    EXPECT_NE(box.style & plat::MB_TOPMOST, 0u);
    EXPECT_FALSE(rig.loopRan); // the default answer is No

    // Neither the switch nor a supported system (Debian 12 or 13 on Linux,
    // a later platform too) asks.
    for (const bool supported : {false, true}) {
        // The first pass turns the warning switch off on an unsupported system; the second leaves
        // the switch on but reports a supported system. Either one alone suppresses the question
        // and lets the loop run.
        StartupRig quiet;
        quiet.os = plat::OSID_FUTURE;
        quiet.futureOsDisabled = !supported;
        quiet.system.SetSupportedSystem(supported);
        plat::SetMessageBoxBackend(&quiet.boxes);
        CFileSharingUtilityApp(quiet.Services()).Run({});
        EXPECT_TRUE(quiet.boxes.Shown().empty()) << supported;
        EXPECT_TRUE(quiet.loopRan) << supported;
    }
    plat::SetMessageBoxBackend(nullptr);
}

// The program refuses what it does not know rather than ignoring it; its own
// options pass in any case, as the service and the desktop entries give them.
TEST(Startup, UnknownOptionsAreFoundKnownOnesPass)
{
    // Each row pairs arguments with the first one FirstUnknownOption should report, or nullopt.
    // Slash options match in any case ("/Stop"), and "--version" and "-h" pass. "--STARTUP",
    // "/start" and "--Help" are reported, and so is a stray word after a known option.
    const struct {
        QStringList arguments;
        std::optional<QString> unknown;
    } table[] = {
        {{}, std::nullopt},
        {{QStringLiteral("/STARTUP")}, std::nullopt},
        {{QStringLiteral("/dboard")}, std::nullopt},
        {{QStringLiteral("/Stop")}, std::nullopt},
        {{QStringLiteral("--version")}, std::nullopt},
        {{QStringLiteral("-h")}, std::nullopt},
        {{QStringLiteral("--STARTUP")}, QStringLiteral("--STARTUP")},
        {{QStringLiteral("/STARTUP"), QStringLiteral("extra")}, QStringLiteral("extra")},
        {{QStringLiteral("/start")}, QStringLiteral("/start")},
        {{QStringLiteral("--Help")}, QStringLiteral("--Help")},
    };
    for (const auto& row : table) {
        EXPECT_EQ(FirstUnknownOption(row.arguments), row.unknown) << qPrintable(row.arguments.join(' '));
    }
}

TEST(Startup, LogonStartWaitsForARemovalBeforeCreatingWindows)
{
    StartupRig rig;
    rig.stopAfterChecks = 3; // the removal shows up at the fourth step
    CFileSharingUtilityApp(rig.Services()).Run({QStringLiteral("/Startup")});
    // Three sleeps pass before the fourth stop check reports the removal. The window is never
    // created and the loop never runs.
    EXPECT_EQ(rig.sleeps, 3);
    EXPECT_FALSE(rig.loopRan);

    StartupRig full;
    CFileSharingUtilityApp(full.Services()).Run({QStringLiteral("/STARTUP")});
    // With no removal, the logon wait runs its full 16 steps and then starts the loop.
    EXPECT_EQ(full.sleeps, 16);
    EXPECT_TRUE(full.loopRan);
    // A logon start hands no open-on-ready hook to the control window.
    EXPECT_FALSE(full.hook); // stays in the tray

    StartupRig plain;
    CFileSharingUtilityApp(plain.Services()).Run({});
    // A plain start does not wait at all.
    EXPECT_EQ(plain.sleeps, 0);
    // Opens once Bluetooth is ready: the first 0xA205 posts "open" to the window.
    ASSERT_TRUE(plain.hook);
    std::vector<std::pair<plat::UINT, plat::WPARAM>> got;
    // A real window that records every message it receives, so the message the hook posts can be
    // observed.
    plat::CFunctionWindow window([&](plat::MSG& msg) -> plat::LRESULT {
        got.emplace_back(msg.message, msg.wParam);
        return 0;
    });
    // Calling the hook with the real handle posts a message. PumpMessages delivers it, and it must
    // be exactly one control-window command with wParam 1.
    plain.hook(window.GetSafeHwnd());
    plat::PumpMessages();
    EXPECT_EQ(got, (std::vector<std::pair<plat::UINT, plat::WPARAM>>{{WM_APP_CTRLWND_COMMAND, 1}}));
}

// A command or an exit signal that arrives before the control window exists
// is kept and handed to it; "/STOP" (or a signal) ends a "/STARTUP" wait.
TEST(Startup, CommandsBeforeTheWindowAreKept)
{
    std::vector<plat::WPARAM> got;
    plat::CFunctionWindow window([&](plat::MSG& msg) -> plat::LRESULT {
        if (msg.message == WM_APP_CTRLWND_COMMAND) {
            got.push_back(msg.wParam);
        }
        return 0;
    });
    // Receives the app's exit-signal callback through `watchExitSignals`, so the test can raise
    // SIGTERM by hand.
    std::function<void(int)> signal;
    {
        StartupRig rig;
        rig.window = window.GetSafeHwnd();
        // Command 3 arrives through the listener at the second wait step, before the control
        // window exists. It is delivered only when the messages are pumped after Run.
        rig.duringSleep = [&] {
            if (rig.sleeps == 2) {
                rig.instance.deliver(3);
            }
        };
        CFileSharingUtilityApp(rig.Services()).Run({QStringLiteral("/STARTUP")});
        EXPECT_TRUE(rig.loopRan);
        plat::PumpMessages();
        EXPECT_EQ(got, std::vector<plat::WPARAM>{3});
    }
    for (const bool bySignal : {false, true}) {
        StartupRig rig;
        rig.window = window.GetSafeHwnd();
        // The table is taken out of the rig so `watchExitSignals` can be added; its other
        // callbacks still point at `rig`.
        CAppServices services = rig.Services();
        services.watchExitSignals = [&](std::function<void(int)> onSignal) { signal = std::move(onSignal); };
        rig.duringSleep = [&] {
            if (rig.sleeps == 2) {
                // Command 5, as a second "/stop" start sends it, or SIGTERM at the second step
                // ends the wait there: sleeps stay at 2 and the loop never starts.
                bySignal ? signal(SIGTERM) : rig.instance.deliver(5);
            }
        };
        CFileSharingUtilityApp(std::move(services)).Run({QStringLiteral("/STARTUP")});
        EXPECT_EQ(rig.sleeps, 2) << bySignal;
        EXPECT_FALSE(rig.loopRan) << bySignal;
    }
}

TEST(Startup, CommandLineTakesTheFirstOption)
{
    struct Case {
        QStringList arguments;
        int mode;
        bool stop;
    };
    // Only a slash option that matches fully counts, in any case, and the first one found decides.
    // A leading "x" is skipped. "/DBoard" wins over a later "/STOP", a leading "/stop" leaves the
    // mode NONE, and "STARTUP" or "/STARTUPX" match nothing.
    const std::vector<Case> cases = {
        {{}, START_MODE_NONE, false},
        {{QStringLiteral("/startup")}, START_MODE_STARTUP, false},
        {{QStringLiteral("x"), QStringLiteral("/DBoard"), QStringLiteral("/STOP")}, START_MODE_DBOARD, false},
        {{QStringLiteral("/stop"), QStringLiteral("/STARTUP")}, START_MODE_NONE, true},
        {{QStringLiteral("STARTUP"), QStringLiteral("/STARTUPX")}, START_MODE_NONE, false},
    };
    for (const Case& c : cases) {
        const CCommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << qPrintable(c.arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(line.stop, c.stop) << qPrintable(c.arguments.join(QLatin1Char(' ')));
    }
}

TEST(Startup, MakersUtilityChecks)
{
    // The threshold is V10.03L11M01. Fields compare as numbers, so V9.99 is below V10.03 and
    // V10.04L00M00 passes. A trailing ".5" still passes. A missing L or M part, a non-digit field,
    // ".-2" or an empty text fails.
    const std::vector<std::pair<const char*, bool>> versions = {
        {"V10.03L11M01", true},    {"V10.03L11M01.5", true},  {"V10.03L11M02", true},  {"V10.04L00M00", true},
        {"V11.00L00M00", true},    {"V10.03L11M00", false},   {"V10.03L10M99", false}, {"V9.99L99M99", false},
        {"V10.03L11", false},      {"V10.03", false},         {"", false},             {"V10.03L11M01.-2", false},
        {"VA.03L11M01", false},
    };
    for (const auto& [text, sufficient] : versions) {
        EXPECT_EQ(IsHotkeyUtilityVersionSufficient(QString::fromLatin1(text)), sufficient) << text;
    }

    plat::CSimSystemInfo system;
    system.SetWirelessSwitchInstalled(false);
    system.SetWirelessToolbox(std::nullopt);
    // With neither the switch nor a toolbox version, the check fails.
    EXPECT_FALSE(CheckWirelessUtility(system));
    // Each tuple is toolbox major, minor and the expected result. Major 2 passes without a minor;
    // major 1 needs minor 1 (1.0 fails); a missing major or major 0 fails.
    const std::vector<std::tuple<std::optional<uint32_t>, std::optional<uint32_t>, bool>> toolbox = {
        {std::nullopt, 5, false}, {0, 9, false}, {1, std::nullopt, false}, {1, 0, false}, {1, 1, true}, {2, std::nullopt, true},
    };
    for (const auto& [major, minor, pass] : toolbox) {
        system.SetWirelessToolbox(plat::WirelessToolboxVersion{major, minor});
        EXPECT_EQ(CheckWirelessUtility(system), pass);
    }
    system.SetWirelessToolbox(std::nullopt);
    system.SetWirelessSwitchInstalled(true);
    // An installed switch is enough without any toolbox version.
    EXPECT_TRUE(CheckWirelessUtility(system));
}

TEST(Startup, PcModelClassification)
{
    plat::sim::CSimRegistry registry;
    plat::CSimSystemInfo system;
    system.SetComputerSystem(QStringLiteral("QUILLMARK"), QStringLiteral("FMV-A8290"));

    // The simulated driver is one shared instance, so it is reset before this test and again at
    // the end.
    auto& driver = plat::sim::CSimDriverControl::Instance();
    driver.Reset();
    driver.With([](plat::sim::SimDriverState& state) { state.present = false; });
    MiscCommon::CMiscCommon absent(std::make_unique<plat::sim::CSimSystemDriver>());
    // Without the device, the PC counts as another maker's model whatever its names are.
    EXPECT_EQ(GetPCModel(absent, system, registry), CONF_PCMODEL_OTHER);

    driver.With([](plat::sim::SimDriverState& state) { state.present = true; });
    MiscCommon::CMiscCommon present(std::make_unique<plat::sim::CSimSystemDriver>());
    // The device is present but the registry holds no support list, so the model is the
    // unsupported class.
    EXPECT_EQ(GetPCModel(present, system, registry), CONF_PCMODEL_UNSUPPOERT_CORVANA); // no list
    present.Close(); // the device takes one client at a time

    const QString list = QStringLiteral("Software\\Quillmark\\Lumatra\\Support");
    // The entries are comma-separated model prefixes. "FMV-A" in the manufacturer's entry begins
    // "FMV-A8290", and the result is the supported class.
    registry.SetString(list, QStringLiteral("OTHER"), QStringLiteral("FMV"));
    registry.SetString(list, QStringLiteral("QUILLMARK"), QStringLiteral("LX-,FMV-A,"));
    MiscCommon::CMiscCommon again(std::make_unique<plat::sim::CSimSystemDriver>());
    EXPECT_EQ(GetPCModel(again, system, registry), CONF_PCMODEL_CORVANA);
    again.Close();

    // Lower-case "fmv" no longer matches the listed prefix, so the comparison respects case.
    system.SetComputerSystem(QStringLiteral("QUILLMARK"), QStringLiteral("fmv-A8290")); // case counts
    MiscCommon::CMiscCommon third(std::make_unique<plat::sim::CSimSystemDriver>());
    EXPECT_EQ(GetPCModel(third, system, registry), CONF_PCMODEL_UNSUPPOERT_CORVANA);
    third.Close();

    // Empty manufacturer and model names fall back to the unsupported class.
    system.SetComputerSystem(QString(), QString()); // unreadable
    MiscCommon::CMiscCommon fourth(std::make_unique<plat::sim::CSimSystemDriver>());
    EXPECT_EQ(GetPCModel(fourth, system, registry), CONF_PCMODEL_UNSUPPOERT_CORVANA);
    driver.Reset();
}

// The real locks and channel, in a private directory.
TEST(SingleInstance, SecondInstanceHandsItsCommandToTheFirst)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The run directory does not exist yet; acquiring the lock must create it with mode 0700.
    const QString dir = temp.path() + QStringLiteral("/run/lumatra");
    auto first = plat::CreateUserInstance(dir);
    ASSERT_EQ(first->Acquire(), plat::InstanceLock::Acquired);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::vector<int> received;
    ASSERT_TRUE(first->Listen([&](int command) { received.push_back(command); }));

    auto second = plat::CreateUserInstance(dir);
    // A second object on the same directory sees the lock as held by the first.
    EXPECT_EQ(second->Acquire(), plat::InstanceLock::HeldElsewhere);
    // The sender waits for the first instance's answer, which comes from
    // this thread's event loop.
    auto sent = std::async(std::launch::async, [&] { return second->SendCommand(5); });
    // Events are processed in 10 ms slices until the send completes or 20 seconds have passed.
    QDeadlineTimer deadline(20000);
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(received, std::vector<int>{5});

    // Once the first has ended, nobody listens and the lock is free.
    first.reset();
    EXPECT_FALSE(second->SendCommand(1));
    EXPECT_EQ(second->Acquire(), plat::InstanceLock::Acquired);
}

// The directory keeps other users out; should they reach the socket anyway,
// the peer's uid is checked. Needs root to act as another user.
TEST(SingleInstance, CommandFromAnotherUserIsIgnored)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    QTemporaryDir temp;
    const QString dir = temp.path() + QStringLiteral("/run/lumatra");
    auto first = plat::CreateUserInstance(dir);
    ASSERT_EQ(first->Acquire(), plat::InstanceLock::Acquired);
    std::vector<int> received;
    ASSERT_TRUE(first->Listen([&](int command) { received.push_back(command); }));
    // Open the way to the socket, as a mistaken permission change would.
    ::chmod(QFile::encodeName(temp.path()).constData(), 0755);
    ::chmod(QFile::encodeName(temp.path() + QStringLiteral("/run")).constData(), 0755);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    // The channel's socket in the instance directory; its mode is opened too, so only the peer uid
    // check can refuse.
    const QByteArray socketPath = QFile::encodeName(dir + QStringLiteral("/command.sock"));
    ::chmod(socketPath.constData(), 0777);

    // Forks a child that takes the given uid and gid, connects, and sends one "CMD 5" line. Exit
    // codes: 0 sent, 2 uid change failed, 3 connect failed, 4 short send. The parent returns the
    // child's exit status, or -1 if it did not exit normally.
    auto sendAs = [&](uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
                ::_exit(2);
            }
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                ::_exit(3);
            }
            const char line[] = "CMD 5\n";
            ::_exit(::send(fd, line, sizeof(line) - 1, 0) == static_cast<ssize_t>(sizeof(line) - 1) ? 0 : 4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Both children must get their line onto the socket, so any difference in `received` comes
    // from the receiving side.
    ASSERT_EQ(sendAs(65534), 0); // the other user did reach the socket
    ASSERT_EQ(sendAs(0), 0);     // and so did the same user
    // Waits up to 200 slices for the first command, then 20 more so that a late second command
    // would also show up.
    for (int i = 0; i < 200 && received.empty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(received, std::vector<int>{5}); // only the same user's command
}

TEST(SingleInstance, DirectoryOthersMayEnterIsRefused)
{
    // A directory that others may enter must make Acquire fail, with a reason naming the directory
    // and no command channel.
    QTemporaryDir temp;
    const QString dir = temp.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    auto instance = plat::CreateUserInstance(dir);
    EXPECT_EQ(instance->Acquire(), plat::InstanceLock::Failed);
    EXPECT_TRUE(instance->FailureText().contains(dir)) << qPrintable(instance->FailureText());
    EXPECT_FALSE(instance->SendCommand(1));
}

// The runtime directory the program picks for itself and for the toolkit,
// which otherwise warns and guesses one when XDG_RUNTIME_DIR is missing.
TEST(SingleInstance, RuntimeDirectoryIsChosenPrivateAndPublished)
{
    // Restores both variables when the test ends, unsetting any that were not set before.
    struct EnvGuard {
        QByteArray root = qgetenv("LUMATRA_ROOT");
        QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
        bool hadRoot = qEnvironmentVariableIsSet("LUMATRA_ROOT");
        bool hadXdg = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        ~EnvGuard()
        {
            hadRoot ? qputenv("LUMATRA_ROOT", root) : qunsetenv("LUMATRA_ROOT");
            hadXdg ? qputenv("XDG_RUNTIME_DIR", xdg) : qunsetenv("XDG_RUNTIME_DIR");
        }
    } guard;
    // Returns the permission bits of the path itself, not a link target, or 0 when the path is
    // missing.
    auto mode = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // One XDG directory with mode 0700 that may be kept, and one with mode 0755 that must be
    // replaced.
    const QString privateXdg = temp.path() + QStringLiteral("/xdg-private");
    const QString openXdg = temp.path() + QStringLiteral("/xdg-open");
    ASSERT_TRUE(QDir().mkpath(privateXdg) && QDir().mkpath(openXdg));
    ::chmod(QFile::encodeName(privateXdg).constData(), 0700);
    ::chmod(QFile::encodeName(openXdg).constData(), 0755);

    struct Case {
        const char* name;
        QString xdg;       // empty: unset
        bool openedRunDir; // the root's per-user directory exists with mode 0755
        bool prepared;
        bool rootDirUsed;  // UserRuntimeDir() is the root's per-user directory
        QString xdgAfter;  // empty: the root's per-user directory
    };
    // Without XDG, or with an open one, the root's per-user directory is created with mode 0700
    // and published. A private XDG is kept while the root's directory is still used. A per-user
    // directory that already exists with mode 0755 is refused: preparation fails and XDG is left
    // as it was.
    const std::vector<Case> cases = {
        {"no XDG_RUNTIME_DIR", QString(), false, true, true, QString()},
        {"private XDG_RUNTIME_DIR is kept", privateXdg, false, true, true, privateXdg},
        {"XDG_RUNTIME_DIR others may enter is replaced", openXdg, false, true, true, QString()},
        {"per-user directory opened by someone is not taken", QString(), true, false, false, QStringLiteral("-")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, so a directory created by one case cannot satisfy the next.
        const QString root = temp.path() + QStringLiteral("/root%1").arg(n++);
        const QString runDir = root + QStringLiteral("/run/user/%1").arg(::geteuid());
        if (c.openedRunDir) {
            ASSERT_TRUE(QDir().mkpath(runDir));
            ::chmod(QFile::encodeName(runDir).constData(), 0755);
        }
        qputenv("LUMATRA_ROOT", QFile::encodeName(root));
        c.xdg.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.xdg));

        EXPECT_EQ(plat::PrepareUserRuntimeDir(), c.prepared);
        EXPECT_EQ(plat::UserRuntimeDir(), c.rootDirUsed ? runDir : QString());
        EXPECT_EQ(mode(runDir), c.openedRunDir ? 0755u : 0700u);
        // "-" means XDG must be unchanged; an empty value means it must now name the per-user
        // directory.
        const QString expectedXdg = c.xdgAfter == QLatin1String("-") ? c.xdg
                                    : c.xdgAfter.isEmpty()           ? runDir
                                                                     : c.xdgAfter;
        EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), expectedXdg);
        EXPECT_EQ(plat::UserInstanceDir(), c.rootDirUsed ? runDir + QStringLiteral("/lumatra") : QString());
    }
    // The open XDG directory was only avoided; its mode was not tightened.
    EXPECT_EQ(mode(openXdg), 0755u); // a directory not ours to change

    // On an installed system a private XDG_RUNTIME_DIR is the directory.
    qunsetenv("LUMATRA_ROOT");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(privateXdg));
    EXPECT_EQ(plat::UserRuntimeDir(), privateXdg);
}

TEST(SingleInstance, MachineLockIsHeldOnceAcrossOpens)
{
    QTemporaryDir temp;
    // Two lock objects on one path stand for two programs. The lock file is created with mode
    // 0644.
    const QString path = temp.path() + QStringLiteral("/run/lock/lumatra-exclusive.lock");
    auto first = plat::CreateMachineLock(path);
    auto second = plat::CreateMachineLock(path);
    EXPECT_EQ(first->Acquire(), plat::InstanceLock::Acquired);
    EXPECT_EQ(second->Acquire(), plat::InstanceLock::HeldElsewhere);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u); // every user can lock it
    first.reset();
    // Once the first holder is destroyed, the second object can take the lock.
    EXPECT_EQ(second->Acquire(), plat::InstanceLock::Acquired);
}

// Any local user may make the lock file's name in the shared lock folder
// first: a FIFO there must fail the start-up with a reason, not block it.
TEST(SingleInstance, MachineLockRefusesAFifoInItsPlaceWithoutWaiting)
{
    QTemporaryDir temp;
    const QString path = temp.path() + QStringLiteral("/run/lock/lumatra-exclusive.lock");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray fifo = QFile::encodeName(path);
    // A FIFO where the lock file should be. Opening it for reading could block until a writer
    // appears, so Acquire runs on another thread with a 10-second limit.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
    auto lock = plat::CreateMachineLock(path);
    auto acquired = std::async(std::launch::async, [&] { return lock->Acquire(); });
    const bool returned = acquired.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // If Acquire is still blocked, a non-blocking writer opened and closed at once releases the
    // blocked open so that `get` can return.
    if (!returned) {
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); // frees the blocked open
    }
    const plat::InstanceLock state = acquired.get();
    EXPECT_TRUE(returned) << "start-up waits on a FIFO in the lock file's place";
    EXPECT_EQ(state, plat::InstanceLock::Failed);
    EXPECT_TRUE(lock->FailureText().contains(path)) << qPrintable(lock->FailureText());
}

TEST(OpenFolder, OnlyAnExistingDirectoryIsOpenedAsAFolder)
{
    QTemporaryDir temp;
    const QString dir = temp.path() + QStringLiteral("/share");
    ASSERT_TRUE(QDir().mkpath(dir));
    // A regular file and a symlink to the directory, next to the real directory.
    QFile file(temp.path() + QStringLiteral("/run.sh"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(dir, temp.path() + QStringLiteral("/link")));

    QStringList opened;
    // Records each path handed to the opener and reports success.
    auto opener = [&](const QString& d) {
        opened.append(d);
        return true;
    };
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    EXPECT_TRUE(shell::OpenExistingFolder(dir, opener));
    EXPECT_TRUE(shell::OpenExistingFolder(temp.path() + QStringLiteral("/link"), opener));
    EXPECT_TRUE(shell::OpenExistingFolder(dir + QStringLiteral("/../share/."), opener));
    EXPECT_FALSE(shell::OpenExistingFolder(file.fileName(), opener));
    EXPECT_FALSE(shell::OpenExistingFolder(temp.path() + QStringLiteral("/missing"), opener));
    EXPECT_FALSE(shell::OpenExistingFolder(QString(), opener));
    // The directory, the symlink and the path with ".." and "." all reach the opener as the same
    // canonical path. The file, the missing path and the empty path never reach it.
    EXPECT_EQ(opened, (QStringList{canonical, canonical, canonical}));
}
