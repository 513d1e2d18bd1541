// The control window's power and session handlers: the work before sleep,
// the resume (with the countdown after a wake by the phone and the Bluetooth
// restart), the power controller's timers, the session changes (another user
// on the console, this user back, a remote-desktop session of this user
// appearing and going) and the end of the session.
#include "shell/FileSharingUtilityCtrlWnd.h"

#include "link/IBluetoothCommunication.h"
#include "platform/Clock.h"
#include "shell/AppMessages.h"
#include "shell/CtrlCriticalSuspend.h"
#include "shell/CtrlWndInternal.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "transport/BtWndBase.h"

using namespace ctrlwnd_detail;

namespace {

constexpr int kResumeBluetoothMs = 12000;

} // namespace

void CFileSharingUtilityCtrlWnd::StartPowerEvents()
{
    if (m_deps.criticalSuspend) {
        m_deps.criticalSuspend->SetWindow(GetSafeHwnd());
    }
    if (m_deps.powerSession) {
        const int result = m_deps.powerSession->Start(this);
        if (result != plat::POWER_OK) {
            LTRACE("CFileSharingUtilityCtrlWnd::StartPowerEvents power and session events unavailable %d\n", result);
        } else if (!m_deps.powerSession->HoldsDelay()) {
            LTRACE("CFileSharingUtilityCtrlWnd::StartPowerEvents no sleep delay lock: %s\n",
                   qUtf8Printable(m_deps.powerSession->DelayRefusal()));
        }
    }
}

void CFileSharingUtilityCtrlWnd::StopPowerEvents()
{
    if (m_deps.powerSession) {
        m_deps.powerSession->Stop();
    }
    if (m_deps.criticalSuspend) {
        m_deps.criticalSuspend->Release();
    }
}

void CFileSharingUtilityCtrlWnd::OnPrepareForSleep()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnPowerBroadcast PBT_APMSUSPEND nEventData =%x\n", 0);
    m_bSuspendWaitsForReset = m_pComm && m_pComm->GetSequenceType() != SQT_NONE;
    OnPowerOff(CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND); // its reset reports when the sleep waits for it
    // Wake on Bluetooth for the running user's phones only (the vendor
    // stack's registration hooks in here).
    if (m_deps.updateWakeOnBluetooth) {
        m_deps.updateWakeOnBluetooth();
    }
    if (m_deps.criticalSuspend) {
        m_deps.criticalSuspend->DoBeforeSuspend();
    }
    HoldSuspendForReset();
}

void CFileSharingUtilityCtrlWnd::HoldSuspendForReset()
{
    if (!m_bSuspendWaitsForReset) {
        LetSuspendGoOn();
        return;
    }
    // A running sequence holds the link and may hold the Wi-Fi: the sleep
    // waits until the engine's reset has let go of both and reported.
    LTRACE("CFileSharingUtilityCtrlWnd::HoldSuspendForReset the sleep waits for the engine's reset\n");
    plat::SetTimer(GetSafeHwnd(), TIMER_SUSPEND_WORK, kSuspendWorkLimitMs, true);
}

void CFileSharingUtilityCtrlWnd::LetSuspendGoOn()
{
    if (m_bSuspendWaitsForReset) {
        plat::KillTimer(GetSafeHwnd(), TIMER_SUSPEND_WORK);
        m_bSuspendWaitsForReset = false;
    }
    if (m_deps.powerSession) {
        m_deps.powerSession->ReleaseDelay();
    }
}

void CFileSharingUtilityCtrlWnd::OnResume()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnPowerBroadcast PBT_APMRESUMEAUTOMATIC nEventData =%x\n", 0);
    LTRACE("CFileSharingUtilityCtrlWnd::OnPowerBroadcast CONF_RESUME_NONE\n");
    m_deps.store->SetResumeTime(plat::NowMs());
    m_deps.store->SetResumeState(CONF_RESUME_NONE);
    const plat::HWND self = GetSafeHwnd();
    if (m_deps.criticalSuspend) {
        m_deps.criticalSuspend->KillResume10sec();
        m_deps.criticalSuspend->KillResume3min();
    }
    plat::KillTimer(self, TIMER_RESUME_BLUETOOTH);
    m_uiResumeBluetooth = 0;
    if (m_deps.criticalSuspend && m_deps.criticalSuspend->IsCriticalSuspend()) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnPowerBroadcast StartCountdown Start\n");
        LTRACE("CFileSharingUtilityCtrlWnd::OnPowerBroadcast CONF_RESUME_WAITING\n");
        m_deps.store->SetResumeState(CONF_RESUME_WAITING);
        m_deps.criticalSuspend->StartCountdown();
    }
    plat::SetTimer(self, TIMER_RESUME_BLUETOOTH, kResumeBluetoothMs);
    m_uiResumeBluetooth = TIMER_RESUME_BLUETOOTH;
    if (m_deps.updateWakeOnBluetooth) {
        m_deps.updateWakeOnBluetooth();
    }
}

void CFileSharingUtilityCtrlWnd::OnPrepareForShutdown()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnQueryEndSession !!!\n");
    HideAllWindows();
    m_bSuspendWaitsForReset = m_pComm && m_pComm->GetSequenceType() != SQT_NONE;
    if (m_pComm) {
        QueueAction(ACT_RESET, 0, true);
    }
    HoldSuspendForReset();
}

std::optional<uint64_t> CFileSharingUtilityCtrlWnd::HighTemperaturePhone() const
{
    const int type = m_pComm ? m_pComm->GetSequenceType() : SQT_NONE;
    const auto profile = (type == SQT_FILE_SYNC_BY_SP || type == SQT_RDP) ? m_deps.store->WorkProfile()
                                                                           : m_deps.store->CurrentProfile();
    if (!profile) {
        return std::nullopt;
    }
    return profile->spAddress;
}

void CFileSharingUtilityCtrlWnd::OnStart(int sequenceType)
{
    if ((sequenceType != SQT_FILE_SYNC_BY_SP && sequenceType != SQT_RDP) || !m_deps.criticalSuspend ||
        m_bWatchingTemperature) {
        return;
    }
    m_bWatchingTemperature = true;
    plat::SetTimer(GetSafeHwnd(), TIMER_TEMPERATURE, kTemperatureLookMs);
}

void CFileSharingUtilityCtrlWnd::OnTemperatureLook()
{
    const int type = m_pComm ? m_pComm->GetSequenceType() : SQT_NONE;
    const bool phoneWorks = type == SQT_FILE_SYNC_BY_SP || type == SQT_RDP;
    if (phoneWorks) {
        // As when the maker's hardware utility reports it (and not in the
        // first 10 s after a wake): the engine stops what runs and asks the
        // phone to let the PC sleep.
        if (m_deps.criticalSuspend->Resume10secTimer() != 0 || !m_deps.criticalSuspend->IsHighTemperatureStatus()) {
            return; // looked at again in a while
        }
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer high temperature during the phone's work\n");
        QueueAction(ACT_PC_HIGH_TEMP_CANCEL, HighTemperaturePhone().value_or(0));
    }
    plat::KillTimer(GetSafeHwnd(), TIMER_TEMPERATURE);
    m_bWatchingTemperature = false;
}

bool CFileSharingUtilityCtrlWnd::OnPowerTimer(plat::TimerIdT id)
{
    if (id == TIMER_TEMPERATURE) {
        OnTemperatureLook();
        return true;
    }
    CCtrlCriticalSuspend* power = m_deps.criticalSuspend;
    if (!power) {
        return false;
    }
    if (id == CCtrlCriticalSuspend::TIMER_RESUME_10SEC && power->Resume10secTimer() != 0) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer theCtrlCriticalSuspend->m_uiResume10sec\n");
        power->KillResume10sec();
        if (m_deps.store->ResumeState() == CONF_RESUME_WAITING && power->IsHighTemperatureStatus() && m_pComm) {
            QueueAction(ACT_PC_HIGH_TEMP_CANCEL, HighTemperaturePhone().value_or(0));
        }
        return true;
    }
    if (id == CCtrlCriticalSuspend::TIMER_RESUME_3MIN && power->Resume3minTimer() != 0) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer theCtrlCriticalSuspend->m_uiResume3min\n");
        power->KillResume3min();
        const uint8_t state = m_deps.store->ResumeState();
        if (state == CONF_RESUME_WAITING || state == CONF_RESUME_RDP_MESSAGE || state == CONF_RESUME_RDP_PRELOGON) {
            power->CancelControlCriticalSuspend();
            if (m_pComm) {
                LTRACE("CFileSharingUtilityCtrlWnd::OnTimer m_nOverwriteResult = CTRLWND_RESULT_OK_SLEEP\n");
                m_nOverwriteResult = CTRLWND_RESULT_OK_SLEEP;
                QueueAction(ACT_RESET, 0, true);
            }
        }
        return true;
    }
    return false;
}

void CFileSharingUtilityCtrlWnd::OnSessionChange(const plat::SessionEvent& event)
{
    static const char* const kLine = "------------------------------------------------------";
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange %s\n", kLine);
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange nId                          = %s\n",
           qUtf8Printable(event.sessionId));
    switch (event.change) {
    case plat::SessionChange::ConsoleConnect:
        OnConsoleConnect();
        break;
    case plat::SessionChange::ConsoleDisconnect:
        LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange WTS_CONSOLE_DISCONNECT\n");
        break;
    case plat::SessionChange::OtherUserConsole:
        LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange WTS_CONSOLE_CONNECT UserB Logon\n");
        if (m_pBtWnd) {
            OnPowerOff(CTRLWND_RESULT_ERROR_BLUETOOTH_LOST);
        }
        break;
    case plat::SessionChange::RemoteConnect:
        OnRemoteConnect();
        break;
    case plat::SessionChange::RemoteDisconnect:
        OnRemoteDisconnect();
        break;
    }
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange %s\n", kLine);
}

void CFileSharingUtilityCtrlWnd::OnConsoleConnect()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange WTS_CONSOLE_CONNECT\n");
    if (m_deps.deactivateWifiProfile) {
        m_deps.deactivateWifiProfile();
    }
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange WTS_CONSOLE_CONNECT UserA Logon, HT-HWND<%08X>\n",
           static_cast<unsigned>(m_pBtWnd ? m_pBtWnd->GetSafeHwnd() : 0));
    if (m_pBtWnd || !m_deps.createTransport || !m_pThread) {
        return;
    }
    // This user is back on the console: the transport is made and started
    // again; the engine follows with its 0xA205.
    m_pBtWnd = m_deps.createTransport(IsVendorStack());
    if (m_pBtWnd && m_pBtWnd->GetSafeHwnd() == 0) {
        m_pBtWnd->Create();
    }
    if (!m_pBtWnd || m_pBtWnd->GetSafeHwnd() == 0) {
        m_pBtWnd.reset();
        return;
    }
    const plat::ThreadId thread = m_pThread->GetThreadId();
    m_pBtWnd->Start(thread, thread);
}

// A remote session of this user on Linux is the remote-desktop client
// having passed the logon (there is no separate logon-screen session to
// see): the wait after the phone's request moves through "pre-logon" to
// "connecting" at once. The engine hears of the client from the session
// control (shell/RemoteSessionControl.h); here only the resume state and the
// sleep at the end are kept.
void CFileSharingUtilityCtrlWnd::OnRemoteConnect()
{
    const uint8_t state = m_deps.store->ResumeState();
    if (state == CONF_RESUME_RDP_MESSAGE) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange CONF_RESUME_RDP_MESSAGE->CONF_RESUME_RDP_PRELOGON\n");
    }
    if (state == CONF_RESUME_RDP_MESSAGE || state == CONF_RESUME_RDP_PRELOGON) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange CONF_RESUME_RDP_PRELOGON->CONF_RESUME_RDP_CONNECTING\n");
        m_deps.store->SetResumeState(CONF_RESUME_RDP_CONNECTING);
    }
}

void CFileSharingUtilityCtrlWnd::OnRemoteDisconnect()
{
    if (m_deps.store->ResumeState() != CONF_RESUME_RDP_CONNECTING) {
        return;
    }
    LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange CONF_RESUME_RDP_CONNECTING->CONF_RESUME_NONE\n");
    m_deps.store->SetResumeState(CONF_RESUME_NONE);
    // The disconnect sequence the engine runs for the client ends in sleep
    // when the phone had woken the PC for it.
    if (m_pComm && m_deps.store->WorkProfile() && m_deps.criticalSuspend &&
        m_deps.criticalSuspend->IsCriticalSuspend()) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnSessionChange m_nOverwriteResult = CTRLWND_RESULT_OK_SLEEP\n");
        m_nOverwriteResult = CTRLWND_RESULT_OK_SLEEP;
    }
}
