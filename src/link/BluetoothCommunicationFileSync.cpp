// File copy sequences of the session engine: started on the PC and started
// by the phone.
#include "link/EngineSequences.h"

#include "link/BluetoothMessage.h"
#include "link/LinkAuth.h"
#include "link/LinkCodes.h"
#include "link/LinkProtocol.h"
#include "link/LinkSessionData.h"
#include "platform/WinVersion.h"
#include "resources/StringTable.h"
#include "share/ShareManager.h"
#include "shell/AppMessages.h"
#include "shell/CriticalSuspend.h"
#include "shell/SessionControl.h"
#include "shell/Trace.h"

using namespace engine_seq;

namespace {


// Turns a phone's FILESYNC finish code into the control window's result, with the caller's own
// result for success; for example 0 with success 0 gives 0, 248 and 249 both give a copy error,
// and any code not listed, such as 1, gives CTRLWND_RESULT_ERROR_SP_NG.
ResultCode MapFinishInfo(uint8_t code, ResultCode success)
{
    switch (code) {
    case 0: return success;
    case 254: return CTRLWND_RESULT_ERROR_CANCELED;
    case 248:
    case 249: return CTRLWND_RESULT_ERROR_COPY;
    case 247: return CTRLWND_RESULT_ERROR_FILE_LIMIT;
    case 246: return CTRLWND_RESULT_ERROR_DISK_FULL;
    case 245: return CTRLWND_RESULT_OK_NOTHING_UPDATED;
    case 242: return CTRLWND_RESULT_OK_SOME_NOT_UPDATED;
    case 232: return CTRLWND_RESULT_ERROR_WLAN_CONNECT;
    default: return CTRLWND_RESULT_ERROR_SP_NG;
    }
}

} // namespace

namespace engine_seq {

// FILESYNC_START_ACK, VNC_START_ACK and TETHERING_START_ACK codes.
ResultCode MapStartAck(uint8_t code)
{
    // Any code without its own case, including 0, maps to CTRLWND_RESULT_ERROR_SP_NG, so callers
    // pass only nonzero codes; 250 is the same busy value that BusyCode sends the phone.
    switch (code) {
    case 233: return CTRLWND_RESULT_ERROR_NO_SDCARD;
    case 236: return CTRLWND_RESULT_ERROR_TETHERING_DENIED;
    case 237: return CTRLWND_RESULT_ERROR_AIRPLANE;
    case 241: return CTRLWND_RESULT_ERROR_ECO_MODE;
    case 250: return CTRLWND_RESULT_ERROR_SP_BUSY;
    default: return CTRLWND_RESULT_ERROR_SP_NG;
    }
}

} // namespace engine_seq

uint8_t CBluetoothCommunication::BusyCode(const CBluetoothMessage& request) const
{
    // The request names a profile (strings[0]); its phone is compared with
    // the phone of the running sequence.
    const auto name = request.String(0);
    // A request without a profile name, or one that comes while the sequence type is unknown,
    // always gets 251.
    const int type = m_nSequenceType.load();
    if (!name || type == SQT_UNKNOWN) {
        return 251;
    }
    const auto asked = linkdata::ProfilePhoneAddress(*name);
    // A phone-started copy and a remote desktop run on the work profile; every other sequence runs
    // on the current profile.
    const auto inUse = (type == SQT_FILE_SYNC_BY_SP || type == SQT_RDP) ? linkdata::WorkProfilePhoneAddress()
                                                                       : linkdata::CurrentProfilePhoneAddress();
    // 250 only when both addresses are known and equal; an unknown address on either side gives
    // 251.
    return asked && inUse && *asked == *inUse ? 250 : 251;
}

// ---------------------------------------------------------------------------
// File copy

void CBluetoothCommunication::Act_UserStartFileSync(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Act_UserStartFileSync Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // False on the first pass, before the phone has authenticated, and on any refusal; the copy
    // request is only sent on the re-run.
    if (!BeginUserStart(record, SQT_FILE_SYNC_BY_PC, false)) {
        return;
    }
    const bool v2 = AtVersion2();
    CPayloadWriter payload;
    // Payload order: copy direction, conflict policy, then at version 2 one more request byte, so
    // a version 1 phone gets two bytes.
    payload.Byte(linkdata::CopyDirection()).Byte(linkdata::ConflictPolicy());
    if (v2) {
        uint8_t request = 2;
        // The request byte is 2 unless the model class is CONF_PCMODEL_CORVANA, CheckTethering is
        // false and the OS is not OS_GENERATION_2, in which case it is 0.
        if (linkdata::PcModelClass() == CONF_PCMODEL_CORVANA && !linkdata::CheckTethering() &&
            plat::CWinVersion::GetOsIdentifier() != plat::CWinVersion::OS_GENERATION_2) {
            request = 0;
        }
        payload.Byte(request);
    }
    SendPayload(FILESYNC, FILESYNC_START, false, payload, kStepTimeout);
    SetStatus(STS_WAIT_FILESYNC_START_ACK);
}

void CBluetoothCommunication::Act_RecvFileSyncStartAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncStartAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_START_ACK: {
        const auto code = MessageOf(record).Byte(0);
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        if (*code == 0) {
            // The confirm is awaited under its own longer time-out, not the step time-out the send
            // armed.
            StartTimer(TIMER_MAIN, kStartConfirmTimeout);
            SetStatus(STS_WAIT_FILESYNC_START_CONFIRM);
        } else {
            // For example 237 ends as CTRLWND_RESULT_ERROR_AIRPLANE, while an unlisted 1 ends as
            // CTRLWND_RESULT_ERROR_SP_NG.
            FinishSequence(MapStartAck(*code));
        }
        break;
    }
    // A second start answer while the confirm is awaited breaks the order of the conversation.
    case STS_WAIT_FILESYNC_START_CONFIRM:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_INPUT_PASSWORD:
    case STS_WAIT_FILESYNC_FINISH_INFO:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_RecvFileSyncStartConfirm(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncStartConfirm Status<%s>\n", STATUS_NAME(status));
    const CBluetoothMessage& received = MessageOf(record);
    const bool v2 = AtVersion2();
    // At version 1 the code 0xEE is sent as 0xFF; the IP address and computer name are sent even
    // when empty.
    auto sendAck = [this, v2](uint8_t code, const QString& ip, const QString& name, int timeoutMs) {
        CPayloadWriter payload;
        if (!v2 && code == 0xEE) {
            code = 0xFF;
        }
        payload.Byte(code).String(ip).String(name);
        SendPayload(FILESYNC, FILESYNC_START_CONFIRM_ACK, false, payload, timeoutMs);
    };
    // At version 1 a confirm that arrives during the remote-desktop wait is also taken as the PC's
    // own copy going on.
    const bool pcStarted =
        status == STS_WAIT_FILESYNC_START_CONFIRM || (status == STS_WAIT_RDP_CONNECT && !v2);
    const bool phoneStarted = status == STS_WAIT_RDP_OR_FILESYNC_START;
    if (pcStarted || phoneStarted) {
        if (phoneStarted) {
            // The phone starts the copy itself, so the sequence type is set and the control window
            // is told before any check can refuse it.
            SetSequenceType(SQT_FILE_SYNC_BY_SP);
            PostToControl(WM_APP_CTRLWND_START, 0, SQT_FILE_SYNC_BY_SP);
        }
        // Both versions need the profile name; version 2 adds a network mode byte, the phone's
        // code and four network strings, and version 1 keeps the My Wi-Fi mode and code 0.
        const auto profile = received.String(0);
        REQUIRE_FIELD(profile);
        linkdata::SetProfileName(*profile);
        uint8_t mode = NETWORK_MYWIFI;
        uint8_t phoneCode = 0;
        if (v2) {
            const auto m = received.Byte(0);
            const auto c = received.Byte(1);
            const auto s0 = received.String(1), s1 = received.String(2), s2 = received.String(3),
                       s3 = received.String(4);
            REQUIRE_FIELD(m && c && s0 && s1 && s2 && s3);
            mode = *m;
            phoneCode = *c;
            linkdata::SetPhoneResultCode(phoneCode);
            linkdata::SetPhoneNetwork({*s0, *s1, *s2, *s3});
        }
        linkdata::SetNetworkMode(mode);
        if (v2 && pcStarted) {
            // On OS_GENERATION_2 a successful non-tethering confirm is answered with 255 and empty
            // strings, and the copy waits for its start information without the profile checks or
            // Wi-Fi switching below.
            if (plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2 && phoneCode == 0 &&
                mode != NETWORK_TETHERING) {
                sendAck(255, QString(), QString(), kStartInfoTimeout);
                SetStatus(STS_WAIT_FILESYNC_START_INFO);
                return;
            }
            // PC-started at version 2: tethering refused by the phone (236) ends as denied,
            // tethering with 255 as a phone Wi-Fi error, and any other nonzero code as a phone
            // failure.
            if (mode == NETWORK_TETHERING && phoneCode == 236) {
                FinishSequence(CTRLWND_RESULT_ERROR_TETHERING_DENIED);
                return;
            }
            if (mode == NETWORK_TETHERING && phoneCode == 255) {
                FinishSequence(CTRLWND_RESULT_ERROR_SP_WLAN);
                return;
            }
            if (phoneCode != 0) {
                FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
                return;
            }
        } else if (v2 && phoneCode != 0) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return;
        }
        ResultCode check = 0;
        // Without a power controller the temperature check is skipped.
        if (m_services.criticalSuspend && m_services.criticalSuspend->IsHighTemperatureStatus()) {
            check = CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE;
        } else if (!linkdata::ProfileExists(*profile, false) ||
                   (phoneStarted && !IsProfilePhoneOnLink(*profile, false))) {
            // A phone may start a copy only of its own profile.
            check = CTRLWND_RESULT_ERROR_SP_NG;
        } else {
            if (phoneStarted) {
                // The work profile is selected before SetWifi, which then switches for the phone's
                // profile.
                linkdata::SelectWorkProfile(*profile);
            }
            check = SetWifi(mode);
        }
        // Stored even when 0, so a later end of the copy does not report an earlier error.
        SetBtLastError(check);
        const uint8_t code = linkauth::PhoneCodeFromResult(check);
        // A refusal is told to the phone, and the copy then waits for it to hang up; the
        // disconnect handlers in STS_WAIT_DISCONNECT end a file copy with this stored reason.
        if (code != 0) {
            sendAck(code, QString(), QString(), kShortTimeout);
            SetStatus(STS_WAIT_DISCONNECT);
            return;
        }
        if (phoneStarted) {
            // 0 means no transport thread is known, and then nothing is posted.
            if (m_dwTransportThread != 0) {
                plat::PostThreadMessage(m_dwTransportThread, WM_APP_FOLDER_NOTIFY, 2, 2);
            }
            if (linkdata::ResumeState() == CONF_RESUME_WAITING) {
                linkdata::SetResumeState(CONF_RESUME_SP_WORKING);
            }
        }
        // Each copy start gives five login attempts; see the countdown in
        // Act_RecvFileSyncGetLoginInfo.
        linkdata::SetPasswordAttemptsLeft(5);
        sendAck(0, linkdata::PcIpAddress(), linkdata::ComputerName(), kStartInfoTimeout);
        SetStatus(STS_WAIT_FILESYNC_START_INFO);
        return;
    }
    switch (status) {
    case STS_WAIT_FILESYNC_START_ACK:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        return;
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_INPUT_PASSWORD:
    case STS_WAIT_FILESYNC_FINISH_INFO:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        return;
    case STS_RDP:
        // While a remote desktop runs, a copy request is answered with 238 and the remote desktop
        // keeps its status.
        sendAck(238, QString(), QString(), kStepTimeout);
        SetBtLastError(0);
        return;
    case STS_WAIT_PC_SLEEP_ACK:
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    // Statuses on the way out of a sequence drop the request without an answer.
    case STS_WAIT_DISCONNECT:
        return;
    default:
        // Any other status is busy: 250 or 251 tells the phone whether its own sequence is the one
        // running.
        sendAck(BusyCode(received), QString(), QString(), kStepTimeout);
        SetBtLastError(0);
        return;
    }
}

void CBluetoothCommunication::Act_RecvFileSyncGetLoginInfo(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncGetLoginInfo Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK: {
        // The count wraps in eight bits: from 5 the requests leave 4, 3, 2, 1, then 0, so the user
        // is asked four times and the fifth request is refused; from 0 the cast gives 255, which
        // the > 5 test also refuses.
        const uint8_t left = static_cast<uint8_t>(linkdata::PasswordAttemptsLeft() - 1);
        linkdata::SetPasswordAttemptsLeft(left);
        if (left == 0 || left > 5) {
            SetBtLastError(CTRLWND_RESULT_ERROR_PASSWORD);
            // Refused with 255 and empty credentials; the stored password error is what the copy
            // ends with once the phone answers 254.
            SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        } else {
            PostToControl(WM_APP_CTRLWND_USERINPUT, 0, m_nSequenceType.load());
            // The answer comes back as Act_PcInputPassword, which returns to the status that came
            // before this one.
            SetStatus(status == STS_WAIT_FILESYNC_START_INFO ? STS_WAIT_INPUT_PASSWORD
                                                             : STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING);
        }
        break;
    }
    // These raw statuses end through FinishSequence, the next group through EndWithRestore, and
    // the third group ignores the request.
    case 9: case 10: case 15: case 16: case 23: case 28:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case 12: case 13: case 17: case 19:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case 14: case 26: case 27:
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_PcInputPassword(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcInputPassword Status<%s>\n", STATUS_NAME(status));
    // A password typed after the wait has ended, by cancel, reset or time-out, is dropped.
    if (status != STS_WAIT_INPUT_PASSWORD && status != STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING) {
        return;
    }
    SendLoginInfoAck(0, linkdata::RememberPassword(), linkdata::LoginName(), linkdata::Password(), kStepTimeout);
    SetStatus(status == STS_WAIT_INPUT_PASSWORD ? STS_WAIT_FILESYNC_START_INFO : STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
}

void CBluetoothCommunication::Act_RecvFileSyncStartInfo(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncStartInfo Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_START_INFO:
        // Progress starts at 0 percent and the copy timer is armed again for the first progress
        // frame.
        PostProgress(0);
        StartTimer(TIMER_MAIN, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO);
        break;
    case 9: case 10: case 23:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case 12: case 13:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case 14: case 26: case 27:
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_RecvFileSyncProgressInfo(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncProgressInfo Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_FINISH_INFO: {
        const CBluetoothMessage& m = MessageOf(record);
        const auto c1 = m.Value(0), c2 = m.Value(1);
        const auto l0 = m.Long(0), l1 = m.Long(1), l2 = m.Long(2), l3 = m.Long(3);
        const auto name = m.String(0);
        REQUIRE_FIELD(c1 && c2 && l0 && l1 && l2 && l3 && name);
        // Each progress frame clears the phone's code and re-arms the timer, so the time-out
        // measures the gap between frames rather than the whole copy.
        linkdata::SetPhoneResultCode(0);
        linkdata::SetProgress({*c1, *c2, *l0, *l1, *l2, *l3, *name});
        PostProgress(1);
        StartTimer(TIMER_MAIN, kStepTimeout);
        break;
    }
    case 9: case 10: case 11: case 12: case 14: case 23: case 26: case 27:
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_RecvFileSyncFinishInfo(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncFinishInfo Status<%s>\n", STATUS_NAME(status));
    // Read before the switch because most cases use it; some of them require it and the
    // password-wait case works without it.
    const CBluetoothMessage& m = MessageOf(record);
    const auto code = m.Byte(0);
    switch (status) {
    case STS_WAIT_FILESYNC_FINISH_INFO: {
        const auto c1 = m.Value(0), c2 = m.Value(1);
        REQUIRE_FIELD(code && c1 && c2);
        linkdata::SetPhoneResultCode(*code);
        linkdata::SetFinishCounters(*c1, *c2);
        PostProgress(100);
        // Link closed and Wi-Fi restored before ending; only a PC-started copy turns a failed
        // restore into the result of a successful finish, as in 0 with restore error r giving r.
        CloseLink();
        const ResultCode r = RestoreWifi();
        const bool byPc = m_nSequenceType.load() == SQT_FILE_SYNC_BY_PC;
        EndSequence(MapFinishInfo(*code, byPc ? r : 0));
        break;
    }
    case STS_WAIT_RDP_OR_FILESYNC_START:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        // A phone-started copy that the phone abandons before it begins: 254 is a cancel, anything
        // else a phone failure.
        FinishSequence(*code == 254 ? CTRLWND_RESULT_ERROR_CANCELED : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL: {
        CPayloadWriter payload;
        payload.Byte(1);
        // After a cancel for sleep the phone is told with PC_SLEEP (byte 1), and its answer ends
        // the sequence.
        SendPayload(NOTIFY_PC, PC_SLEEP, false, payload, kStepTimeout);
        SetStatus(STS_WAIT_PC_SLEEP_ACK);
        break;
    }
    case STS_WAIT_FILESYNC_START_ACK:
    case STS_WAIT_FILESYNC_START_CONFIRM:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_INPUT_PASSWORD:
        CloseLink();
        RestoreWifi();
        // Only a phone-started copy takes the phone's code into account; a PC-started one ends as
        // a sequence error.
        if (m_nSequenceType.load() == SQT_FILE_SYNC_BY_SP) {
            if (code) {
                linkdata::SetPhoneResultCode(*code);
            }
            EndSequence(code && *code == 254 ? CTRLWND_RESULT_ERROR_CANCELED : CTRLWND_RESULT_ERROR_SP_NG);
        } else {
            EndSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        }
        break;
    case STS_WAIT_FILESYNC_START_INFO: {
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        CloseLink();
        RestoreWifi();
        // 254 before the copy began: the phone gave up, after a refused
        // login (the last error says so) or a cancel; it never counts as a
        // success. Codes other than these three report what neighbouring
        // cases report for codes they do not know.
        const ResultCode last = m_nLastError.load();
        EndSequence(*code == 249   ? CTRLWND_RESULT_ERROR_SP_WLAN
                    : *code == 254 ? (last != 0 ? last : CTRLWND_RESULT_ERROR_CANCELED)
                                   : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    }
    case STS_WAIT_PC_SLEEP_ACK:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        // During the sleep wait any finish code ends as a sleep result.
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case STS_WAIT_DISCONNECT:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        FinishSequence(*code == 254 ? CTRLWND_RESULT_ERROR_CANCELED : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    default:
        // Finish information in any other status is ignored.
        break;
    }
}

void CBluetoothCommunication::Act_UserFileSyncCancel(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserFileSyncCancel Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_FILESYNC_FINISH_INFO:
        // The cancel is sent, and the finish information that answers it ends the copy through
        // MapFinishInfo, where 254 becomes a cancel.
        SendFileSyncCancel(0, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO);
        break;
    case STS_WAIT_INPUT_PASSWORD:
        // Declining the login sends the copy back to wait for start information; a 254 from the
        // phone then ends as a cancel unless a last error is set.
        SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_START_INFO);
        break;
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    // Cancelling while a sleep-driven cancel is in progress ends the sequence at once as a sleep
    // result.
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    default:
        break;
    }
}
