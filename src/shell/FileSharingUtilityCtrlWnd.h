#pragma once

// The hidden control window: the hub of the main program. It owns the link
// I/O thread, the transport window and the session engine, routes the I/O
// thread's notifications to the engine, relays the engine's results and
// progress to the registered UI window, checks the busy rules for every new
// feature, runs the profile commands and the staged exit.

#include "platform/Event.h"
#include "platform/Message.h"
#include "platform/PowerSession.h"
#include "shell/CtrlWndServices.h"
#include "shell/ResultCodes.h"

#include <memory>

class IBluetoothCommunication;
class CFileSharingUtilityBtWndBase;

// 0xA101 commands.
constexpr plat::WPARAM CTRLWND_COMMAND_OPEN = 1;
constexpr plat::WPARAM CTRLWND_COMMAND_OPEN_STARTUP = 2;
constexpr plat::WPARAM CTRLWND_COMMAND_OPEN_DBOARD = 3;
constexpr plat::WPARAM CTRLWND_COMMAND_EXIT = 4;
constexpr plat::WPARAM CTRLWND_COMMAND_STOP = 5;
constexpr plat::WPARAM CTRLWND_COMMAND_VERSION = 6;
constexpr plat::WPARAM CTRLWND_COMMAND_SHOW = 7;
constexpr plat::WPARAM CTRLWND_COMMAND_HELP = 9;

// WM_COMMAND ids.
constexpr plat::WPARAM ID_PROFILE_NEW = 32775;
constexpr plat::WPARAM ID_PROFILE_DELETE = 32776;
constexpr plat::WPARAM ID_HELP_MANUAL = 32780;
constexpr plat::WPARAM ID_APP_VERSION = 32781;
constexpr plat::WPARAM IDC_START_COPY = 11010;
constexpr plat::WPARAM IDC_DIRECTION_LEFT = 10003;
constexpr plat::WPARAM IDC_DIRECTION_RIGHT = 10004;
constexpr plat::WPARAM IDC_FOLDER_LINK = 11002;
constexpr plat::WPARAM IDOK_BUTTON = 1;
constexpr plat::WPARAM IDCANCEL_BUTTON = 2;

// Window timers of the control window.
constexpr plat::TimerIdT TIMER_RESUME_BLUETOOTH = 3150; // 12 s after a resume
constexpr plat::TimerIdT TIMER_RETIRE_ENGINE = 3160;     // bound on a retiring engine's reset
constexpr plat::TimerIdT TIMER_SUSPEND_WORK = 3170;      // bound on the engine's reset before sleep
constexpr plat::TimerIdT TIMER_TEMPERATURE = 3180;       // the temperature look during the phone's work

// Busy mask bits (answer of 0xA212).
constexpr uint32_t BUSY_INIT_SETTING = 1;
constexpr uint32_t BUSY_FILE_SYNC_BY_PC = 2;
constexpr uint32_t BUSY_VNC = 4;
constexpr uint32_t BUSY_TETHERING = 8;
constexpr uint32_t BUSY_FILE_SYNC_BY_SP = 16;
constexpr uint32_t BUSY_RDP = 32;
constexpr uint32_t BUSY_UNKNOWN = 63;

// The busy mask of a sequence type.
uint32_t BusyMaskOf(int sequenceType);
// The message a busy value (mask or result code) shows; 0 when not busy,
// -1 for a silent refusal.
int BusyMessageOf(uint64_t value);

class CFileSharingUtilityCtrlWnd : public plat::CWindow, private plat::IPowerSessionListener {
public:
    explicit CFileSharingUtilityCtrlWnd(shell::CCtrlWndDeps deps);
    ~CFileSharingUtilityCtrlWnd() override;

    // Creates the window and runs its initialisation (I/O thread, transport,
    // tray, main window). The engine comes with the first 0xA205.
    bool CreateCtrlWnd();

    // Called once for the first 0xA205, with this window, before it is
    // handled (start-up posts the "open" command then when started without
    // "/STARTUP").
    void SetFirstBluetoothHook(std::function<void(plat::HWND)> hook) { m_firstBluetoothHook = std::move(hook); }

    void ExitApplication(int stage);

    // Busy check: shows the message of a busy mask or result code and returns
    // true when the caller must stop.
    bool IsBusy(uint64_t value);
    uint32_t GetBusyMask() const;

    // Read by tests and by start-up's message-box owner.
    bool IsExiting() const { return m_bExiting; }
    plat::HWND GetResultWindow() const { return m_hResultWnd; }
    IBluetoothCommunication* GetEngine() const { return m_pComm.get(); }
    CFileSharingUtilityBtWndBase* GetTransport() const { return m_pBtWnd.get(); }
    shell::ILinkThread* GetLinkThread() const { return m_pThread.get(); }
    uint64_t GetOverwriteResult() const { return m_nOverwriteResult; }
    int GetCopyDirection() const { return m_nCopyDirection; }
    bool IsVisible() const;
    // The first visible program window for a message box's owner.
    plat::HWND FirstVisibleWindow() const;

protected:
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    void OnInitDialog();
    void OnCommand(plat::WPARAM command);
    void OnMenuCommand(plat::WPARAM id);
    void OnWizardRequest(plat::LPARAM request);
    void OnFileSync(plat::WPARAM flag, plat::LPARAM request);
    void OnBluetooth();
    void OnFinished(ResultCode result, int sequenceType);
    void OnProgress(int percent, int sequenceType);
    void OnEvent(plat::MSG& msg);
    void OnUserInput(int sequenceType);
    void OnVnc(plat::LPARAM request);
    void OnTethering(plat::LPARAM request);
    void OnPowerOff(uint64_t code);
    void OnShowCopy();
    void OnTimer(plat::TimerIdT id);

    // Power and sessions (FileSharingUtilityCtrlWndPower.cpp).
    void StartPowerEvents();
    void StopPowerEvents();
    void OnPrepareForSleep() override;
    void OnResume() override;
    void OnPrepareForShutdown() override;
    void OnSessionChange(const plat::SessionEvent& event) override;
    // The power controller's timers; false for other timers.
    bool OnPowerTimer(plat::TimerIdT id);
    void OnRemoteConnect();
    void OnRemoteDisconnect();
    void OnConsoleConnect();
    // Before sleep or shutdown: while a sequence ran (m_bSuspendWaitsForReset),
    // the engine's reset drops the link and restores the Wi-Fi, and the delay
    // lock is let go once it has reported, at the latest after
    // kSuspendWorkLimitMs (logind's own bound is 5 s); otherwise at once.
    void HoldSuspendForReset();
    void LetSuspendGoOn();
    // The phone of the profile a high-temperature stop concerns.
    std::optional<uint64_t> HighTemperaturePhone() const;
    // A sequence began: a phone's copy or remote desktop is watched for a
    // PC that runs too hot (every kTemperatureLookMs while it runs), the
    // maker's hardware utility being absent on Linux.
    void OnStart(int sequenceType);
    void OnTemperatureLook();
    void OnReceive(plat::MSG& msg);
    void OnDestroy();

    void Open();
    // Brings the first visible program window forward; false when none is visible.
    bool BringFirstVisibleToFront();
    // The environment check: 0 when passed, else the message shown.
    int CheckEnvironment();
    int DoFeatureDialog(int type, bool raise, bool tetheringStart);
    void HideAllWindows();
    // After the wizard: removes the share of a setup that did not complete,
    // once the setup sequence can no longer make it.
    void RemoveSetupShareAfterWizard();
    void RemoveSetupShare();
    void Help();
    void OpenProfileFolder();
    void ProfileNew();
    void ProfileDelete();
    void StartCopy();
    void PostToResultWindow(plat::WPARAM wParam, plat::LPARAM lParam);
    void PostShowCopy();
    void QueueAction(int type, uint64_t address = 0, bool report = false);
    // The current profile's phone address, or nothing without a profile.
    std::optional<uint64_t> CurrentPhoneAddress() const;
    void DeleteEngine();
    void DestroyTransport();
    void FinishRetiringEngine();
    // The engine that takes the I/O thread's notifications: the current one,
    // or one that is finishing its reset after the Bluetooth stack went away.
    IBluetoothCommunication* RoutingEngine() const;
    bool m_bDestroyed = false;
    bool IsVendorStack() const;

    shell::CCtrlWndDeps m_deps;
    // m_tCtrlPC: the link I/O thread and the session engine.
    std::unique_ptr<shell::ILinkThread> m_pThread;
    std::unique_ptr<IBluetoothCommunication> m_pComm;
    bool m_bThreadStarted = false;
    std::shared_ptr<plat::CEvent> m_stopEvent;
    std::unique_ptr<CFileSharingUtilityBtWndBase> m_pBtWnd;
    std::unique_ptr<shell::ITrayIcon> m_pTray;
    std::unique_ptr<shell::IMainWindow> m_pMainWnd;
    int m_nRunningDialog = -1;
    bool m_bSettingsDialogRunning = false;
    plat::HWND m_hResultWnd = 0;
    bool m_bExiting = false;
    uint64_t m_nOverwriteResult = 0;
    plat::TimerIdT m_uiResumeBluetooth = 0;
    bool m_bSuspendWaitsForReset = false;
    bool m_bWatchingTemperature = false;
    int m_nCopyDirection = 0;
    bool m_bRemoteAfter = false;
    // The wizard closed while its setup sequence ran: the share that
    // sequence may still make is removed at its end.
    bool m_bSetupShareAtEnd = false;
    bool m_bViewShown = false; // the copy start view without a view object
    std::function<void(plat::HWND)> m_firstBluetoothHook;

    // An engine dropped with the Bluetooth stack: it finishes its reset
    // before it is deleted.
    std::unique_ptr<IBluetoothCommunication> m_pRetiringComm;
    std::unique_ptr<CFileSharingUtilityBtWndBase> m_pRetiringBtWnd;
    bool m_bRetiringWasBusy = false;

    static int s_nTetheringCancelCount;
};
