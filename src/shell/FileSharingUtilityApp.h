#pragma once

// Start-up of the main program: diagnostic switches, command line, one
// instance per user and one user at a time on the machine, the account, OS
// and architecture checks, the PC-model classification, the maker's utility
// checks, settings and profiles, the "/STARTUP" wait, the control window and
// its message loop, then clean-up and the refusal message.
//
// Everything start-up touches comes in through CAppServices, so that the
// refusals can be tested without the rest of the program (the program's own
// wiring is shell/ShellWiring.h).

#include "platform/Message.h"
#include "platform/SingleInstance.h"
#include "platform/SystemInfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace plat {
class IRegistry;
}
namespace MiscCommon {
class CMiscCommon;
}

// Start modes.
constexpr int START_MODE_NONE = 0;
constexpr int START_MODE_STARTUP = 1; // "/STARTUP"
constexpr int START_MODE_DBOARD = 2;  // "/DBOARD"

struct CCommandLine {
    int mode = START_MODE_NONE;
    bool stop = false; // "/STOP"
};

// The first of "/STARTUP", "/DBOARD", "/STOP" among the arguments after the
// program name decides (without regard to case); the rest are not looked at.
CCommandLine ParseCommandLine(const QStringList& arguments);

// The first argument that is none of the program's options: "/STARTUP",
// "/DBOARD", "/STOP" (any case), "--version", "--help", "-h". Empty when
// every argument is one of them.
std::optional<QString> FirstUnknownOption(const QStringList& arguments);

// The hotkey utility's version text "V<major>.<minor>L<level>M<sub>[.<build>]"
// is at least V10.03L11M01.
bool IsHotkeyUtilityVersionSufficient(const QString& version);
// The maker's utility checks.
bool CheckHotkeyUtility(const plat::ISystemInfo& system);
bool CheckWirelessUtility(const plat::ISystemInfo& system);

// The PC-model classification: CONF_PCMODEL_OTHER without the maker's
// driver, CONF_PCMODEL_CORVANA for a model of the support list, else
// CONF_PCMODEL_UNSUPPOERT_CORVANA.
uint32_t GetPCModel(MiscCommon::CMiscCommon& driver, const plat::ISystemInfo& system, plat::IRegistry& registry);

struct CAppServices {
    // Required.
    plat::ISystemInfo* system = nullptr;
    plat::IUserInstance* userInstance = nullptr;
    plat::IMachineLock* machineLock = nullptr;

    // A diagnostic switch of the settings (a 32-bit value; empty: not set).
    std::function<std::optional<uint32_t>(const QString& name)> readSwitch;
    std::function<uint16_t()> osIdentifier;
    // The future-OS switch ("DisableFutureOSWarning" is 1).
    std::function<bool()> isFutureOsWarningDisabled;
    // Creates the program-wide objects; false when one cannot be made.
    std::function<bool()> createObjects;
    std::function<uint32_t()> classifyPc;
    std::function<void(uint32_t model)> storePcModel;
    std::function<void(uint32_t model)> prepareSettings;
    std::function<bool()> initializeStore; // then loads the stored values and profiles
    std::function<int()> userProfileCount;
    std::function<bool()> isStopRequested;
    // Creates the control window (start mode given); returns its handle, 0
    // when it cannot be made. firstBluetooth is to be called, with the
    // window, on the first 0xA205 the window receives.
    std::function<plat::HWND(int mode, std::function<void(plat::HWND)> firstBluetooth)> createControlWindow;
    // Runs the message loop until the control window is destroyed.
    std::function<void()> runMessageLoop;
    std::function<void()> destroyControlWindow;
    std::function<void()> destroyObjects;
    // Sleeps on the process clock (the "/STARTUP" wait), serving the event
    // loop meanwhile so that commands and exit signals are taken.
    std::function<void(int64_t ms)> sleep;
    // From now on, calls onSignal on the event loop for every termination
    // signal (SIGTERM, SIGINT, SIGHUP); empty: the signals keep their
    // default action.
    std::function<void(std::function<void(int signal)> onSignal)> watchExitSignals;
    // Writes a text for the user who started the program from a terminal
    // (standard error); used where no message box is defined.
    std::function<void(const QString& text)> reportToConsole;
};

class CFileSharingUtilityApp {
public:
    explicit CFileSharingUtilityApp(CAppServices services);

    // Runs start-up, the message loop and clean-up; the exit code (always 0).
    int Run(const QStringList& arguments);

    // What the last Run did: the refusal message shown (0 none) and whether
    // the control window ran.
    int GetRefusal() const { return m_nRefusal; }
    bool DidRunMessageLoop() const { return m_bRanLoop; }
    int GetStartMode() const { return m_nMode; }

    // Diagnostic switches read at start.
    bool m_bDebugAllowInvalidProtocol = false;
    bool m_bDebugAllowShowAllBluetoothDevice = false;
    uint32_t m_dwDebugUseDefineProtocol4GUI = 0;

private:
    // Runs steps 2..16; returns the refusal message (0: none or silent).
    int Start(const QStringList& arguments, bool* objectsCreated, bool* windowCreated);
    // Once the user's lock is held: commands of other instances and exit
    // signals are taken from then on, and kept until the control window exists.
    void TakeCommands();
    void DeliverCommand(int command);
    bool IsStopPending() const;
    // A lock that could not be made (not one held elsewhere): trace and
    // console text, then a silent end.
    void ReportLockFailure(int stringId, const QString& detail);

    CAppServices m_services;
    plat::HWND m_hWindow = 0;          // the control window, once it exists
    std::vector<int> m_pendingCommands; // taken before it existed
    bool m_bEnded = false;
    int m_nRefusal = 0;
    bool m_bRanLoop = false;
    int m_nMode = START_MODE_NONE;
};
