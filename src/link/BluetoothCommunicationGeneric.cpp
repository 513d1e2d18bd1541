// Generic handlers of the session engine: reset, send failure, unexpected
// message, time-out, lost link and disconnect requests.
#include "link/EngineSequences.h"

#include "link/BluetoothMessage.h"
#include "link/LinkAuth.h"
#include "link/LinkCodes.h"
#include "link/LinkProtocol.h"
#include "link/LinkSessionData.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/WinVersion.h"
#include "platform/WirelessUtility.h"
#include "share/ShareManager.h"
#include "shell/AppMessages.h"
#include "shell/CriticalSuspend.h"
#include "shell/SessionControl.h"
#include "shell/SimCriticalSuspend.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"
#include "wireless/WirelessAvailability.h"
#include "wireless/WirelessServiceClient.h"

using namespace engine_seq;

void CBluetoothCommunication::Act_Reset(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_Reset Status<%s>\n", STATUS_NAME(status));
    if (m_bResetPending) {
        return;
    }
    switch (status) {
    case STS_IDLE:
    case STS_RDP:
        if (record.reportOnCompletion) {
            PostToControl(WM_APP_CTRLWND_FINISHED, 0, 1);
        }
        break;
    case STS_WAIT_FILESYNC_START_ACK:
    case STS_WAIT_FILESYNC_START_CONFIRM:
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_FILESYNC_FINISH_INFO:
        SendFileSyncCancel(0, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO);
        m_bResetPending = true;
        break;
    case STS_WAIT_INPUT_PASSWORD:
        SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_START_INFO);
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        m_bResetPending = true;
        break;
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        m_bResetPending = true;
        break;
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK:
        CloseLink();
        EndSequence(RestoreWifi());
        break;
    case STS_VNC_STARTING: {
        const ResultCode r = RestoreWifi();
        SetStatus(STS_IDLE);
        SetSequenceType(SQT_NONE);
        if (record.reportOnCompletion) {
            PostToControl(WM_APP_CTRLWND_FINISHED, 0, 1);
        } else if (r != 0) {
            PostToControl(WM_APP_CTRLWND_FINISHED, r, SQT_VNC);
        }
        break;
    }
    case STS_WAIT_TETHRING_START_ACK:
        m_bTetheringActive = false;
        StopTimer(TIMER_TETHERING);
        SetBtLastError(CTRLWND_RESULT_OK_TETHERING_OFF);
        SendSimple(TETHERING, TETHERING_STOP, kStepTimeout);
        break;
    case STS_WAIT_RDP_CONNECT:
        EndWithRestore(0);
        break;
    case STS_WAIT_DISCONNECT:
        EndWaitDisconnect(0);
        break;
    default:
        if (status > STS_LAST) {
            if (record.reportOnCompletion) {
                PostToControl(WM_APP_CTRLWND_FINISHED, 0, 1);
            }
        } else {
            // 1-8, 15, 16, 17, 20, 23, 28
            FinishSequence(0);
        }
        break;
    }
}

void CBluetoothCommunication::Act_PcErrorBluetoothSend(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcErrorBluetoothSend Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case 2: case 5: case 8: case 9: case 15: case 16: case 23: case 25:
        FinishSequence(record.errorCode);
        break;
    case 14: case 26:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case 20: case 22:
        FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND);
        break;
    case 11: case 13: case 18: case 24: case 27:
        EndWithRestore(record.errorCode);
        break;
    default:
        break;
    }
}

void CBluetoothCommunication::Act_RecvUnexpectedMessage(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvUnexpectedMessage Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case 2: case 5: case 8: case 9: case 10: case 15: case 16: case 17: case 20: case 22: case 23: case 28:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case 14: case 26:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case 11: case 12: case 13: case 18: case 19: case 27:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        break;
    }
}

void CBluetoothCommunication::Act_RecvTimeout(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvTimeout Status<%s>\n", STATUS_NAME(status));
    const ResultCode last = m_nLastError.load();
    const ResultCode lastOrTimeout = last != 0 ? last : CTRLWND_RESULT_ERROR_NO_RESPONSE;
    switch (status) {
    case STS_WAIT_CONNECT_SYNC_ACK1:
        if (--m_nSyncRetries > 0) {
            SendSync(CONNECT_SYNC, kSyncTimeout);
        } else {
            FinishSequence(lastOrTimeout);
        }
        break;
    case 5: case 7: case 8: case 9: case 10: case 15: case 16: case 17: case 20: case 22: case 23: case 25:
        FinishSequence(lastOrTimeout);
        break;
    case 14: case 26:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case 11: case 13: case 18:
        EndWithRestore(lastOrTimeout);
        break;
    case STS_WAIT_DISCONNECT:
        EndWaitDisconnect(lastOrTimeout);
        break;
    case STS_WAIT_RDP_CONNECT:
        if (m_nRdpMode.load() != 0) {
            // The phone is still on the link: it is told here that the phase
            // is over, and its answer (or silence, or hanging up) ends the
            // sequence with result 6.
            RestoreWifi();
            SetBtLastError(CTRLWND_RESULT_OK_RDP_DONE);
            SendSimple(RDP, RDP_START_COMPLETE, kStepTimeout);
            m_nRdpMode = 2;
            SetStatus(STS_RDP);
        } else {
            // The phone dropped the link while waiting: reconnect to tell it.
            SetStatus(STS_WAIT_CONNECT);
            SetSequenceType(SQT_RDP);
            PostToControl(WM_APP_CTRLWND_START, 0, SQT_RDP);
            RestoreWifi();
            const auto work = linkdata::WorkProfilePhoneAddress();
            if (!work) {
                FinishSequence(CTRLWND_RESULT_ERROR_THREAD);
            } else if (ConnectToPhone(*work)) {
                m_tPendingAction.type = ACT_PC_RDP_DISCNNECT;
            } else {
                FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
            }
        }
        break;
    default:
        break;
    }
}

void CBluetoothCommunication::Act_Disconnect(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_Disconnect Status<%s>\n", STATUS_NAME(status));
    const ResultCode last = m_nLastError.load();
    switch (status) {
    case 1: case 2: case 5: case 7: case 8: case 9: case 10: case 15: case 16: case 17: case 20: case 22: case 23: case 28:
        FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
        break;
    case 14: case 26:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case 11: case 12: case 13: case 18: case 19:
        EndWithRestore(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
        break;
    case STS_WAIT_RDP_CONNECT:
        if (last == CTRLWND_RESULT_OK_RDP_DONE) {
            // The link was already closed and the phone may connect in
            // during the wait: listen again, as in the statuses below.
            StartTimer(TIMER_MAIN, kRdpWaitTimeout);
            RelistenAfterLostLink();
        } else {
            EndWithRestore(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
        }
        break;
    case STS_WAIT_DISCONNECT:
        // After a refused copy the phone may just hang up: the refusal says
        // why the copy did not happen.
        EndWaitDisconnect(IsFileCopy(m_nSequenceType.load()) && last != 0 ? last
                                                                           : CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
        break;
    case STS_RDP:
        if (last != 0) {
            // The phase is over (the PC refused, the phone cancelled, or the
            // PC said RDP_START_COMPLETE) and the phone hung up instead of
            // answering: nothing more can come, so the sequence ends here.
            FinishSequence(last);
            break;
        }
        // The remote desktop runs: the phone only came to say something else.
        RelistenAfterLostLink();
        break;
    case STS_IDLE:
    case STS_VNC_STARTING:
        // Statuses in which the phone may connect in: the phone hung up
        // before saying anything, or the transport closed a link it could not
        // use. Listen for the phone again, or the PC would stop accepting
        // phones until it is restarted.
        RelistenAfterLostLink();
        break;
    default:
        break;
    }
}

void CBluetoothCommunication::Act_RecvRequestDisconnect(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvRequestDisconnect Status<%s>\n", STATUS_NAME(status));
    const ResultCode last = m_nLastError.load();
    // "Absorbed": the disconnect that follows a phone event.
    auto absorbed = [this] {
        if (m_bEventHandled) {
            m_bEventHandled = false;
            return true;
        }
        return false;
    };
    switch (status) {
    case STS_IDLE:
    case STS_WAIT_RDP_OR_FILESYNC_START:
        FinishSequence(0);
        break;
    case STS_WAIT_FILESYNC_START_INFO:
        if (!absorbed()) {
            CloseLink();
            const ResultCode r = RestoreWifi();
            if (m_nSequenceType.load() != SQT_FILE_SYNC_BY_PC) {
                EndSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
            } else {
                // The phone hung up before copying anything: a copy that
                // did not happen is not a success.
                EndSequence(last != 0 ? last : r != 0 ? r : CTRLWND_RESULT_ERROR_CANCELED);
            }
        }
        break;
    case STS_WAIT_INPUT_PASSWORD:
        // The phone withdrew while the PC's user was asked for the password:
        // nobody waits for the answer any more, and the Wi-Fi goes back.
        if (!absorbed()) {
            EndWithRestore(CTRLWND_RESULT_ERROR_CANCELED);
        }
        break;
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK:
        if (!absorbed()) {
            // The phone hung up before confirming the setting: only its
            // confirmation completes a setup.
            CloseLink();
            const ResultCode r = RestoreWifi();
            EndSequence(last != 0 ? last : r != 0 ? r : CTRLWND_RESULT_ERROR_SP_NG);
        }
        break;
    case STS_VNC_STARTING:
        if (m_bEventHandled) {
            m_bEventHandled = false;
            FinishSequence(CTRLWND_RESULT_OK_VNC_ENDED);
        } else {
            FinishSequence(0);
        }
        SetStatus(STS_VNC_STARTING);
        SetSequenceType(SQT_VNC);
        break;
    case STS_WAIT_RDP_CONNECT:
        if (!absorbed()) {
            // The remote-desktop wait goes on without the link; the PC must
            // not go to sleep at this intermediate end.
            const uint8_t resume = linkdata::ResumeState();
            if (resume > CONF_RESUME_WAITING) {
                linkdata::SetResumeState(CONF_RESUME_WAITING);
            }
            FinishSequence(0);
            linkdata::SetResumeState(resume);
            SetBtLastError(CTRLWND_RESULT_OK_RDP_DONE);
            StartTimer(TIMER_MAIN, kRdpWaitTimeout);
            SetSequenceType(SQT_RDP);
            SetStatus(STS_WAIT_RDP_CONNECT);
        }
        break;
    case STS_RDP:
        if (last != 0 && m_bEventHandled) {
            m_bEventHandled = false;
        } else {
            FinishSequence(last);
            if (last == 0) {
                SetStatus(STS_RDP);
                SetSequenceType(SQT_RDP);
            }
        }
        break;
    case STS_WAIT_DISCONNECT:
        if (!absorbed()) {
            const int type = m_nSequenceType.load();
            if (IsFileCopy(type)) {
                // A refused copy, started by either side, ends with the
                // refusal's reason (Wi-Fi off, too hot, unknown profile...).
                CloseLink();
                RestoreWifi();
                EndSequence(last);
            } else if (type == SQT_TETHERING) {
                PostProgress(75);
                CloseLink();
                const ResultCode r = RestoreWifi();
                PostProgress(100);
                EndSequence(TetheringEndResult(r));
            } else {
                CloseLink();
                RestoreWifi();
                EndSequence(0);
            }
        }
        break;
    default:
        break;
    }
    m_bEventHandled = false;
}

void CBluetoothCommunication::Act_PcRecreateServer(const CActionRecord& record)
{
    Q_UNUSED(record);
    if (m_nStatus.load() == STS_IDLE) {
        StopBluetoothServer();
        StartBluetoothServer();
    }
}
