// The control window's requests to the engine and the routing of what the
// engine and the transport report: results, progress, events, power-off.
#include "shell/FileSharingUtilityCtrlWnd.h"

#include "shell/CtrlWndInternal.h"

#include "link/BluetoothMessage.h"
#include "link/IBluetoothCommunication.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"

#include <QFileInfo>

using namespace shell;
using namespace ctrlwnd_detail;

// ---------------------------------------------------------------- requests

std::optional<uint64_t> CFileSharingUtilityCtrlWnd::CurrentPhoneAddress() const
{
    const auto profile = m_deps.store->CurrentProfile();
    if (!profile) {
        return std::nullopt;
    }
    return profile->spAddress;
}

// Without an engine the action is dropped silently.
void CFileSharingUtilityCtrlWnd::QueueAction(int type, uint64_t address, bool report)
{
    if (!m_pComm) {
        return;
    }
    // Once the exit runs, its reset and tethering stop must not meet a new
    // feature that a request queued before the exit would start.
    if (m_bExiting && (type == ACT_USER_START_FILESYNC || type == ACT_USER_START_INITIAL_SETTING ||
                       type == ACT_USER_START_VNC || type == ACT_USER_START_TETHRING)) {
        LTRACE("CFileSharingUtilityCtrlWnd::QueueAction %s refused while exiting\n", qUtf8Printable(ActionName(type)));
        return;
    }
    CActionRecord record = CActionRecord::Of(type, address);
    // Asks the engine to report completion. OnPowerOff sets it for a retiring engine's reset and
    // for the reset a sleep waits on, so OnFinished sees their end.
    record.reportOnCompletion = report;
    m_pComm->Action(record);
}

void CFileSharingUtilityCtrlWnd::OnWizardRequest(plat::LPARAM request)
{
    switch (request) {
    case 1: {
        // A missing transport counts as a failed search; success posts 0 with the search-start
        // notice.
        const bool started = m_pBtWnd && m_pBtWnd->EnumSmartPhone(m_hResultWnd);
        PostToResultWindow(CTRLWND_NOTIFY_SEARCH_START, started ? 0 : CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH);
        return;
    }
    case 0x8001:
        if (m_pBtWnd) {
            m_pBtWnd->StopEnumSmartPhone();
        }
        return;
    case 2:
        // The setup uses the phone chosen in the wizard, not the current profile's phone.
        QueueAction(ACT_USER_START_INITIAL_SETTING, m_deps.store->WizardPhoneAddress());
        return;
    case 3:
        QueueAction(ACT_PC_INPUT_SHARE_FOLDER);
        return;
    case 4:
        QueueAction(ACT_PC_INPUT_PASSWORD);
        return;
    case 0x1005:
        QueueAction(ACT_RESET);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnFileSync(plat::WPARAM flag, plat::LPARAM request)
{
    // Other flag values with request 1 start nothing.
    if (request == 1 && flag == 1) {
        // A copy needs the current profile's phone: without one nothing starts.
        if (const auto address = CurrentPhoneAddress()) {
            QueueAction(ACT_USER_START_FILESYNC, *address);
        }
    } else if (request == 2) {
        QueueAction(ACT_PC_INPUT_PASSWORD);
    }
}

void CFileSharingUtilityCtrlWnd::OnUserInput(int sequenceType)
{
    // The engine asks for user input. raise is true, so an already running dialog is raised and
    // the result window is told.
    switch (sequenceType) {
    case SQT_INIT_SETTING:
        DoFeatureDialog(FEATURE_WIZARD, true, false);
        return;
    case SQT_FILE_SYNC_BY_PC:
        DoFeatureDialog(FEATURE_SYNC_BY_PC, true, false);
        return;
    case SQT_FILE_SYNC_BY_SP:
        DoFeatureDialog(FEATURE_SYNC_BY_SP, true, false);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnVnc(plat::LPARAM request)
{
    switch (request) {
    case 1:
        // Windows are hidden first. With an engine but no current profile the method returns
        // without the dialog; without an engine the dialog opens anyway.
        HideAllWindows();
        if (m_pComm) {
            const auto address = CurrentPhoneAddress();
            if (!address) {
                return;
            }
            QueueAction(ACT_USER_START_VNC, *address);
        }
        // Set before the call: if a dialog is already running, DoFeatureDialog returns before
        // clearing it, and the VNC dialog opens once that dialog ends.
        m_bRemoteAfter = true;
        DoFeatureDialog(FEATURE_VNC, false, false);
        return;
    case 3:
        PostToResultWindow(0, 8);
        return;
    case 4:
        PostToResultWindow(0, 0);
        return;
    case 5:
        QueueAction(ACT_USER_VNC_STOP);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnTethering(plat::LPARAM request)
{
    // Busy is checked before the request is validated, so even an unknown request shows the busy
    // message.
    if (IsBusy(GetBusyMask())) {
        return;
    }
    if (request != 1 && request != 2) {
        return;
    }
    if (m_pComm) {
        const auto address = CurrentPhoneAddress();
        if (!address) {
            return;
        }
        // Request 1 starts tethering and 2 cancels it. Only a start opens the dialog with
        // tetheringStart set.
        QueueAction(request == 1 ? ACT_USER_START_TETHRING : ACT_USER_TETHRING_CANCEL, *address);
    }
    DoFeatureDialog(FEATURE_TETHERING, false, request == 1);
}

// ---------------------------------------------------------------- engine

void CFileSharingUtilityCtrlWnd::OnBluetooth()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth\n");
    // The Bluetooth notice has come, so the resume timer that would post it again is dropped.
    if (m_uiResumeBluetooth != 0) {
        plat::KillTimer(GetSafeHwnd(), m_uiResumeBluetooth);
        m_uiResumeBluetooth = 0;
    }
    // A retiring engine is deleted before the current one is asked to rebuild its server or a new
    // one is created.
    if (m_pRetiringComm) {
        FinishRetiringEngine();
    }
    if (m_pComm) {
        QueueAction(ACT_PC_RECREATE_SERVER);
        return;
    }
    // No new engine is made during the exit.
    if (m_bExiting || !m_deps.createEngine) {
        return;
    }
    m_pComm = m_deps.createEngine();
    if (!m_pComm) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth engine not created\n");
        return;
    }
    const ResultCode result =
        m_pComm->Initialize(GetSafeHwnd(), m_pBtWnd.get(), m_pThread ? m_pThread->GetThreadId() : 0);
    if (result != 0) {
        // An engine without its worker thread would take actions and never run
        // them: drop it, so that the program reports no engine instead.
        LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth Initialize() = %08X\n",
               static_cast<unsigned>(result));
        LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
               PointerText(m_pComm.get()));
        m_pComm.reset();
    }
}

IBluetoothCommunication* CFileSharingUtilityCtrlWnd::RoutingEngine() const
{
    // The current engine takes precedence; the retiring one gets notifications only while no
    // current engine exists.
    return m_pComm ? m_pComm.get() : m_pRetiringComm.get();
}

void CFileSharingUtilityCtrlWnd::OnReceive(plat::MSG& msg)
{
    IBluetoothCommunication* engine = RoutingEngine();
    switch (msg.message) {
    case WM_APP_COMM_CONNECT_RESULT:
        // Connect results are passed on only for wParam 1, and disconnects only for a non-zero
        // wParam.
        if (msg.wParam == 1 && engine) {
            engine->OnConnectResult(msg.wParam, msg.lParam);
        }
        return;
    case WM_APP_COMM_DISCONNECTED:
        if (msg.wParam != 0 && engine) {
            engine->OnDisconnected(msg.wParam, msg.lParam);
        }
        return;
    case WM_APP_COMM_SEND_RESULT:
        if (engine) {
            engine->OnSendResult(msg.lParam);
        }
        return;
    case WM_APP_COMM_RECEIVE: {
        // The message owns the received frame; it is freed here once the
        // engine has copied what it needs.
        if (const auto* message = msg.PayloadAs<CBluetoothMessage>()) {
            if (engine) {
                engine->OnReceiveMessage(*message);
            }
            LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "pMessage", PointerText(message));
        }
        // Freed even when no engine takes it or the payload is of another type.
        msg.payload.reset();
        return;
    }
    case WM_APP_FOLDER_CHANGED:
        if (m_pTray) {
            m_pTray->OnSharedFolderChanged();
        }
        // The flag the open commands clear.
        m_deps.store->SetSharedFolderUpdated(true);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::PostToResultWindow(plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (m_hResultWnd != 0 && plat::IsWindow(m_hResultWnd)) {
        plat::PostMessage(m_hResultWnd, WM_APP_CTRLWND_RESULT, wParam, lParam);
    }
}

void CFileSharingUtilityCtrlWnd::OnFinished(ResultCode result, int sequenceType)
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnFinished\n");
    // The end of a setup whose wizard closed first (a busy answer to another
    // request is not its end).
    if (sequenceType == SQT_INIT_SETTING && m_bSetupShareAtEnd && result != CTRLWND_RESULT_ERROR_BUSY) {
        RemoveSetupShare();
    }
    if (m_bSuspendWaitsForReset) {
        // The reset before sleep (or shutdown) has ended the sequence: the
        // link is dropped and the Wi-Fi restored.
        LetSuspendGoOn();
    }
    // Only a retiring engine's report can arrive here with no current engine. Its result is
    // relayed only when it was running a sequence, and during the exit it continues stage 5.
    if (m_pRetiringComm && !m_pComm) {
        // The reset of an engine whose Bluetooth stack went away has run.
        const bool relay = m_bRetiringWasBusy;
        FinishRetiringEngine();
        if (m_bExiting) {
            ExitApplication(5);
            return;
        }
        if (!relay) {
            return;
        }
    }

    if (sequenceType == SQT_VNC && result == CTRLWND_RESULT_OK_VNC_READY) {
        if (m_pMainWnd) {
            m_pMainWnd->StartRemoteViewer();
        }
    } else if (sequenceType == SQT_TETHERING && result == CTRLWND_RESULT_OK_TETHERING_ON) {
        if (m_pMainWnd) {
            m_pMainWnd->ShowTethering(true);
        }
    } else if (result == CTRLWND_RESULT_OK_TETHERING_OFF || result == CTRLWND_RESULT_ERROR_TETHERING_LOST ||
               result == CTRLWND_RESULT_ERROR_TETHERING_STOPPED) {
        if (m_bExiting) {
            ExitApplication(5);
            return;
        }
        if (m_pMainWnd) {
            m_pMainWnd->ShowTethering(false);
        }
    } else if (sequenceType == SQT_FILE_SYNC_BY_SP && m_pTray) {
        // A stored overwrite result replaces the engine's result for the tray.
        m_pTray->OnPhoneCopyFinished(m_nOverwriteResult != 0 ? m_nOverwriteResult : result);
    }

    if (m_bExiting) {
        // During the exit nothing is posted or shown, and the overwrite result stays set.
        ExitApplication(4);
        return;
    }
    if (m_nOverwriteResult != 0) {
        // For example, BLUETOOTH_POWER_OFF set by OnPowerOff replaces the engine's result here; it
        // is cleared below, so it applies to one report only.
        result = m_nOverwriteResult;
    }
    PostToResultWindow(0, static_cast<plat::LPARAM>(result));
    if (result == CTRLWND_RESULT_OK_RESLEEP || result == CTRLWND_RESULT_OK_SLEEP) {
        // Both sleep results force sleep; only the re-sleep one first clears the re-sleep cancel.
        if (result == CTRLWND_RESULT_OK_RESLEEP && m_deps.clearReSleepCancel) {
            m_deps.clearReSleepCancel();
        }
        if (m_deps.forceSleep) {
            m_deps.forceSleep();
        }
    }
    m_nOverwriteResult = 0;

    // These three sequence types end with the folder watch registered again and the copy start
    // view refreshed, posted to this window when there is no main window or the view is already
    // shown.
    if (sequenceType == SQT_INIT_SETTING || sequenceType == SQT_FILE_SYNC_BY_PC || sequenceType == SQT_TETHERING) {
        if (m_pThread) {
            plat::PostThreadMessage(m_pThread->GetThreadId(), WM_APP_FOLDER_NOTIFY, 2, FOLDER_REGISTER);
        }
        const bool toSelf = !m_pMainWnd || IsVisible();
        plat::PostMessage(toSelf ? GetSafeHwnd() : m_pMainWnd->GetHwnd(), WM_APP_CTRLWND_SHOWCOPY);
    }
}

void CFileSharingUtilityCtrlWnd::OnProgress(int percent, int sequenceType)
{
    switch (sequenceType) {
    case SQT_INIT_SETTING:
        // Setup progress goes in wParam with lParam 0. PC copy posts (0, 2) without the percent,
        // then at 100 the store's phone result code with lParam 3.
        PostToResultWindow(static_cast<plat::WPARAM>(percent), 0);
        return;
    case SQT_FILE_SYNC_BY_PC:
        PostToResultWindow(0, 2);
        if (percent == 100) {
            PostToResultWindow(m_deps.store->PhoneResultCode(), 3);
        }
        return;
    case SQT_FILE_SYNC_BY_SP: {
        if (!m_pTray) {
            return;
        }
        if (percent == 0) {
            HideAllWindows(); // the phone's copy runs in the background
        }
        // The result window gets the value the tray returns, not the raw percent.
        const int shown = m_pTray->OnPhoneCopyProgress(percent);
        PostToResultWindow(static_cast<plat::WPARAM>(shown), 2);
        if (percent == 100) {
            PostToResultWindow(m_deps.store->PhoneResultCode(), 3);
        }
        return;
    }
    case SQT_VNC:
    case SQT_TETHERING:
        // VNC and tethering share lParam 11 with the percent in wParam.
        PostToResultWindow(static_cast<plat::WPARAM>(percent), 11);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnEvent(plat::MSG& msg)
{
    // The message owns its copy of the event records; the engine's own list
    // is never read from here.
    auto events = msg.TakePayload<std::vector<CEventRecord>>();
    if (events && m_pTray) {
        m_pTray->OnPhoneEvents(*events);
    }
}

void CFileSharingUtilityCtrlWnd::OnPowerOff(uint64_t code)
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnPowerOff LP<%08X>\n", static_cast<unsigned>(code));
    if (code == CTRLWND_RESULT_ERROR_BLUETOOTH_LOST) {
        // With no engine, the transport is stopped and destroyed at once.
        if (!m_pComm) {
            if (m_pBtWnd) {
                m_pBtWnd->Stop();
            }
            DestroyTransport();
            return;
        }
        // Only one engine retires at a time: an earlier one is deleted first.
        if (m_pRetiringComm) {
            FinishRetiringEngine();
        }
        // The engine keeps running until its reset has ended the sequence and
        // restored the Wi-Fi; the transport it refers to lives until then.
        m_bRetiringWasBusy = m_pComm->GetSequenceType() != SQT_NONE;
        // Queued before the move, so the reset reaches the engine that becomes the retiring one,
        // and its report lets OnFinished delete it.
        QueueAction(ACT_RESET, 0, true);
        if (m_pBtWnd) {
            m_pBtWnd->Stop();
        }
        m_pRetiringComm = std::move(m_pComm);
        m_pRetiringBtWnd = std::move(m_pBtWnd);
        // Bounds the wait: if no report arrives in kRetireLimitMs, OnTimer deletes it anyway.
        plat::SetTimer(GetSafeHwnd(), TIMER_RETIRE_ENGINE, kRetireLimitMs, true);
        return;
    }
    if (!m_pComm) {
        return;
    }
    // Only a power-off during a running sequence replaces that sequence's result.
    if (m_pComm->GetSequenceType() != SQT_NONE && code == CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnPowerOff m_nOverwriteResult = "
               "CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF\n");
        m_nOverwriteResult = CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF;
    }
    // A sleep waiting for the reset hears of its end through the report.
    QueueAction(ACT_RESET, 0, m_bSuspendWaitsForReset);
}

void CFileSharingUtilityCtrlWnd::FinishRetiringEngine()
{
    // Killed even when it was never set. The engine is deleted before the transport it refers to
    // is destroyed.
    plat::KillTimer(GetSafeHwnd(), TIMER_RETIRE_ENGINE);
    if (m_pRetiringComm) {
        LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
               PointerText(m_pRetiringComm.get()));
        m_pRetiringComm.reset();
    }
    if (m_pRetiringBtWnd) {
        m_pRetiringBtWnd->Destroy();
        m_pRetiringBtWnd.reset();
    }
    m_bRetiringWasBusy = false;
}

void CFileSharingUtilityCtrlWnd::DeleteEngine()
{
    LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
           PointerText(m_pComm.get()));
    m_pComm.reset();
    // Any retiring engine and its transport go as well, and the retire timer is stopped.
    FinishRetiringEngine();
}

void CFileSharingUtilityCtrlWnd::DestroyTransport()
{
    if (m_pBtWnd) {
        m_pBtWnd->Destroy();
        m_pBtWnd.reset();
    }
}

void CFileSharingUtilityCtrlWnd::OnTimer(plat::TimerIdT id)
{
    // Power-controller timers are taken first.
    if (OnPowerTimer(id)) {
        return;
    }
    if (id == TIMER_RESUME_BLUETOOTH) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer m_uiResumeBluetooth\n");
        // The resume timer is used once: it is killed and posts the Bluetooth notice that
        // OnBluetooth handles.
        plat::KillTimer(GetSafeHwnd(), id);
        m_uiResumeBluetooth = 0;
        plat::PostMessage(GetSafeHwnd(), WM_APP_CTRLWND_BLUETOOTH);
    } else if (id == TIMER_SUSPEND_WORK) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer the engine's reset before sleep did not report\n");
        LetSuspendGoOn();
    } else if (id == TIMER_RETIRE_ENGINE) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer retiring engine did not report\n");
        FinishRetiringEngine();
        // Without the engine's report, the exit continues at the stage its report would have
        // started.
        if (m_bExiting) {
            ExitApplication(5);
        }
    }
}
