#pragma once

// The program's power controller: the critical-suspend state that lets the
// phone wake the PC (kept in the notebook's embedded controller on the
// maker's PCs, in memory elsewhere), the countdown after such a wake with its
// 10-second and 3-minute timers on the control window and its dialog, the
// work before sleep, putting the PC to sleep and the high-temperature check.
//
// The PC is too hot when the embedded controller says so (maker's PCs), or
// elsewhere when a thermal zone of the kernel has reached a trip point.
//
// Rules kept: ForceSleep refuses while the user's cancellation of the
// automatic sleep is stored. ForceSleep and IsHighTemperatureStatus may be
// called from any thread; ForceSleep's work (timers, dialog, sleep request)
// runs on the UI thread, and a caller on another thread waits for it. Every
// other operation belongs to the UI thread. A failed embedded-controller
// request reads as "not critical" and "not hot".

#include "platform/Message.h"
#include "shell/CriticalSuspend.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace MiscCommon {
class CMiscCommon;
}
namespace plat {
class IPowerSession;
class IThermalSensor;
}
class CReSleepConfirmDlg;

struct CCriticalSuspendServices {
    // The maker's PCs (classification bit 0): the driver client of the
    // embedded controller. Null elsewhere.
    MiscCommon::CMiscCommon* driver = nullptr;
    // The sleep request.
    plat::IPowerSession* power = nullptr;
    // Elsewhere: the kernel's thermal zones tell whether the PC is too hot
    // (none: it never is).
    plat::IThermalSensor* thermal = nullptr;
    // Where the re-sleep cancellation is kept (registry mode on the maker's PCs).
    bool useRegistry = false;
    // Asks the wireless service to let go of its Wi-Fi profile before sleep;
    // absent where the service offers no such request.
    std::function<void()> deactivateWifiProfile;
    // Makes the countdown dialog hidden (tests and headless runs may give
    // none: the countdown then runs without a window).
    bool withDialog = true;
};

class CCtrlCriticalSuspend : public ICriticalSuspend {
public:
    static constexpr plat::TimerIdT TIMER_RESUME_10SEC = 3100;
    static constexpr plat::TimerIdT TIMER_RESUME_3MIN = 3200;
    static constexpr int kResume10secMs = 10000;
    static constexpr int kResume3minMs = 180000;

    // Made on the UI thread.
    explicit CCtrlCriticalSuspend(CCriticalSuspendServices services);
    ~CCtrlCriticalSuspend() override;

    // The control window that owns the timers; makes the dialog (hidden).
    void SetWindow(plat::HWND window);
    bool IsCriticalSuspend();
    // Restarts both timers, clears the stored cancellation, shows the dialog.
    void StartCountdown();
    // Stops the countdown and arms the embedded controller for the sleep
    // (maker's PCs); false when arming failed.
    bool DoBeforeSuspend();
    bool CancelControlCriticalSuspend();
    // Puts the PC to sleep unless the user cancelled the automatic sleep;
    // true when the sleep request was accepted.
    bool ForceSleep() override;
    bool IsHighTemperatureStatus() override;
    // Clears the stored cancellation (when the dialog exists).
    void ClearReSleepCancel();
    // Stops the timers, forgets the window, clears the cancellation, destroys the dialog.
    void Release();

    // Timer ids while running, 0 when off (the control window's OnTimer reads them).
    plat::TimerIdT Resume10secTimer() const { return m_uiResume10sec.load(); }
    plat::TimerIdT Resume3minTimer() const { return m_uiResume3min.load(); }
    void KillResume10sec();
    void KillResume3min();

    CReSleepConfirmDlg* Dialog() const { return m_pDialog.get(); }

private:
    bool ForceSleepHere();
    // One embedded-controller request; false when the call failed or its
    // status was not 0.
    bool EcRequest(uint8_t subfunction, uint8_t p1, uint8_t p2, uint8_t o[4]);
    std::optional<int> ReadTemperature(uint8_t subfunction, const char* callFailed, const char* statusFailed);

    CCriticalSuspendServices m_services;
    plat::HWND m_hWindow = 0;
    std::atomic<plat::TimerIdT> m_uiResume10sec{0};
    std::atomic<plat::TimerIdT> m_uiResume3min{0};
    std::atomic<bool> m_bCritical{false};
    std::unique_ptr<CReSleepConfirmDlg> m_pDialog;
    // Runs ForceSleep's work on the UI thread for callers on other threads.
    std::unique_ptr<plat::CFunctionWindow> m_pUiWindow;
};
