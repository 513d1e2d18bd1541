// The feature sequences of the session engine: file copy, initial setting,
// remote desktop, VNC, high temperature, tethering and phone events.
#include "link/BluetoothCommunication.h"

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

namespace {

// Timeouts are in milliseconds: 30 s for an ordinary step, 3 s after a refusal or busy answer, 20
// s for the start confirmation, 2 min for the start info, 9 min between tethering reports and 3
// min for the setting exchange.
constexpr int kStepTimeout = 30000;
constexpr int kShortTimeout = 3000;
constexpr int kStartConfirmTimeout = 20000;
constexpr int kStartInfoTimeout = 120000;
constexpr int kTetheringKeepAlive = 540000;
constexpr int kSettingTimeout = 180000;

QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

// The temporary QByteArray lives until the end of the full expression, so the pointer from
// constData stays valid for the LTRACE call that uses it.
#define STATUS_NAME(s) Utf8(StatusName(s)).constData()

// The macro contains a bare return, so it can only be used in functions returning void. A missing
// field is logged with the function name and passed to Unexpected before any later step of the
// handler runs.
#define REQUIRE_FIELD(value)                                                                        \
    if (!(value)) {                                                                                 \
        LTRACE("CBluetoothCommunication::%s missing field -> unexpected message\n", __func__);   \
        Unexpected();                                                                               \
        return;                                                                                     \
    }

const CBluetoothMessage& MessageOf(const CActionRecord& record)
{
    // A record without a message gets one shared, static empty message. Field lookups then run on
    // an empty message instead of following a null pointer.
    static const CBluetoothMessage empty;
    return record.message ? *record.message : empty;
}

bool AtVersion2()
{
    // Any negotiated version other than 2 takes the version-1 paths in the handlers.
    return LinkProtocolVersion() == 2;
}

// Whether the record is the pending request queued again once the phone has
// authenticated, in the status the handshake ended in: at version 2
// STS_WAIT_CONNECT_CERTIFY_ACK1, at version 1 STS_WAIT_CONNECT_CERTIFY_ACK3.
// The same request arriving from outside in these statuses meets a handshake
// under way (STS_WAIT_CONNECT_CERTIFY_ACK1 is also the wait for the phone's
// answer) and is busy.
bool IsAuthenticatedRerun(const CActionRecord& record, int status)
{
    // A record that did not come from the pending queue is never a rerun, whatever the status.
    if (!record.fromPending) {
        return false;
    }
    return AtVersion2() ? status == STS_WAIT_CONNECT_CERTIFY_ACK1 : status == STS_WAIT_CONNECT_CERTIFY_ACK3;
}

// FILESYNC_START_ACK, VNC_START_ACK and TETHERING_START_ACK codes.
ResultCode MapStartAck(uint8_t code)
{
    // Any code not listed, for example 1, becomes CTRLWND_RESULT_ERROR_SP_NG.
    switch (code) {
    case 233: return CTRLWND_RESULT_ERROR_NO_SDCARD;
    case 236: return CTRLWND_RESULT_ERROR_TETHERING_DENIED;
    case 237: return CTRLWND_RESULT_ERROR_AIRPLANE;
    case 241: return CTRLWND_RESULT_ERROR_ECO_MODE;
    case 250: return CTRLWND_RESULT_ERROR_SP_BUSY;
    default: return CTRLWND_RESULT_ERROR_SP_NG;
    }
}

// A code of 0 returns the caller's success value. A PC-started copy passes its Wi-Fi restore
// result, so a failed restore shows up even after a good copy. 248 and 249 both report a copy
// error.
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

ResultCode MapVncAck(uint8_t code)
{
    // Used on the VNC start answer; codes not listed, for example 1, become
    // CTRLWND_RESULT_ERROR_SP_NG.
    switch (code) {
    case 161: return CTRLWND_RESULT_ERROR_UNSUPPORTED;
    case 235: return CTRLWND_RESULT_ERROR_VNC_NOT_INSTALLED;
    case 236: return CTRLWND_RESULT_ERROR_TETHERING_DENIED;
    case 237: return CTRLWND_RESULT_ERROR_AIRPLANE;
    case 239: return CTRLWND_RESULT_ERROR_VNC_SERVER;
    case 240: return CTRLWND_RESULT_ERROR_SP_BUSY2;
    case 241: return CTRLWND_RESULT_ERROR_ECO_MODE;
    case 249: return CTRLWND_RESULT_ERROR_SP_WLAN;
    case 250: return CTRLWND_RESULT_ERROR_SP_BUSY;
    default: return CTRLWND_RESULT_ERROR_SP_NG;
    }
}

ResultCode MapTetheringAck(uint8_t code)
{
    // Translates the tethering start answer. Unlike MapVncAck it turns 254 into a cancel; an
    // unlisted code becomes CTRLWND_RESULT_ERROR_SP_NG.
    switch (code) {
    case 161: return CTRLWND_RESULT_ERROR_UNSUPPORTED;
    case 236: return CTRLWND_RESULT_ERROR_TETHERING_DENIED;
    case 237: return CTRLWND_RESULT_ERROR_AIRPLANE;
    case 241: return CTRLWND_RESULT_ERROR_ECO_MODE;
    case 250: return CTRLWND_RESULT_ERROR_SP_BUSY;
    case 254: return CTRLWND_RESULT_ERROR_CANCELED;
    default: return CTRLWND_RESULT_ERROR_SP_NG;
    }
}

} // namespace

uint8_t CBluetoothCommunication::BusyCode(const CBluetoothMessage& request) const
{
    // The request names a profile (strings[0]); its phone is compared with
    // the phone of the running sequence.
    const auto name = request.String(0);
    const int type = m_nSequenceType.load();
    // No profile name, or a sequence of unknown type, always gives 251.
    if (!name || type == SQT_UNKNOWN) {
        return 251;
    }
    const auto asked = linkdata::ProfilePhoneAddress(*name);
    // For a phone-started copy and for remote desktop the phone in use is the work profile's; for
    // every other sequence it is the current profile's.
    const auto inUse = (type == SQT_FILE_SYNC_BY_SP || type == SQT_RDP) ? linkdata::WorkProfilePhoneAddress()
                                                                       : linkdata::CurrentProfilePhoneAddress();
    // The answer is 250 only when both addresses are known and equal, that is, when the phone
    // already in use asks again. A different phone, or any missing address, gives 251.
    return asked && inUse && *asked == *inUse ? 250 : 251;
}

// ---------------------------------------------------------------------------
// File copy

void CBluetoothCommunication::Act_UserStartFileSync(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserStartFileSync Status<%s>\n", STATUS_NAME(status));
    // From idle the request only opens the connection. The same record comes back later as an
    // authenticated rerun and is handled by the branch below.
    if (status == STS_IDLE) {
        SetSequenceType(SQT_FILE_SYNC_BY_PC);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_FILE_SYNC_BY_PC);
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        return;
    }
    if (IsAuthenticatedRerun(record, status)) {
        const bool v2 = AtVersion2();
        CPayloadWriter payload;
        // The start request carries the copy direction and the conflict policy. Version 2 adds a
        // third byte.
        payload.Byte(linkdata::CopyDirection()).Byte(linkdata::ConflictPolicy());
        if (v2) {
            uint8_t request = 2;
            // The third byte is 2 unless the model class is exactly CONF_PCMODEL_CORVANA, the
            // tethering check fails and the OS is not generation 2; then it is 0.
            if (linkdata::PcModelClass() == CONF_PCMODEL_CORVANA && !linkdata::CheckTethering() &&
                plat::CWinVersion::GetOsIdentifier() != plat::CWinVersion::OS_GENERATION_2) {
                request = 0;
            }
            payload.Byte(request);
        }
        SendPayload(FILESYNC, FILESYNC_START, false, payload, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_START_ACK);
        return;
    }
    // A user start during a sequence that is neither idle nor this request's rerun is reported as
    // busy.
    ReportBusy();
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
        // A zero code starts a 20 s timer for the phone's start confirmation. Any other code ends
        // the sequence through MapStartAck, for example 233 gives CTRLWND_RESULT_ERROR_NO_SDCARD.
        if (*code == 0) {
            StartTimer(TIMER_MAIN, kStartConfirmTimeout);
            SetStatus(STS_WAIT_FILESYNC_START_CONFIRM);
        } else {
            FinishSequence(MapStartAck(*code));
        }
        break;
    }
    // Messages out of order end as a sequence error. Once the copy is past the start confirmation,
    // the Wi-Fi is restored too.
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
    // Unlike the remote-desktop answer, only 0xEE is sent as 0xFF at version 1, and no network
    // mode byte is added.
    auto sendAck = [this, v2](uint8_t code, const QString& ip, const QString& name, int timeoutMs) {
        CPayloadWriter payload;
        if (!v2 && code == 0xEE) {
            code = 0xFF;
        }
        payload.Byte(code).String(ip).String(name);
        SendPayload(FILESYNC, FILESYNC_START_CONFIRM_ACK, false, payload, timeoutMs);
    };
    // A confirmation answers a PC-started copy, or at version 1 one that comes in while waiting
    // for a remote-desktop client. A confirmation in STS_WAIT_RDP_OR_FILESYNC_START begins a
    // phone-started copy.
    const bool pcStarted =
        status == STS_WAIT_FILESYNC_START_CONFIRM || (status == STS_WAIT_RDP_CONNECT && !v2);
    const bool phoneStarted = status == STS_WAIT_RDP_OR_FILESYNC_START;
    if (pcStarted || phoneStarted) {
        if (phoneStarted) {
            SetSequenceType(SQT_FILE_SYNC_BY_SP);
            PostToControl(WM_APP_CTRLWND_START, 0, SQT_FILE_SYNC_BY_SP);
        }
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
            // At version 2 the message carries the mode byte, the phone's code byte and strings 1
            // to 4 for the phone network; string 0 is the profile.
            REQUIRE_FIELD(m && c && s0 && s1 && s2 && s3);
            mode = *m;
            phoneCode = *c;
            linkdata::SetPhoneResultCode(phoneCode);
            linkdata::SetPhoneNetwork({*s0, *s1, *s2, *s3});
        }
        linkdata::SetNetworkMode(mode);
        if (v2 && pcStarted) {
            // A PC-started copy at version 2 on generation 2 without tethering is refused with
            // 255. The status still moves to STS_WAIT_FILESYNC_START_INFO, where the phone's
            // finish info ends the sequence.
            if (plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2 && phoneCode == 0 &&
                mode != NETWORK_TETHERING) {
                sendAck(255, QString(), QString(), kStartInfoTimeout);
                SetStatus(STS_WAIT_FILESYNC_START_INFO);
                return;
            }
            // The phone's code picks the result only for tethering: 236 means denied and 255 means
            // a phone WLAN error. Any other nonzero code, or 236 under MYWIFI, gives
            // CTRLWND_RESULT_ERROR_SP_NG.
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
        if (m_services.criticalSuspend && m_services.criticalSuspend->IsHighTemperatureStatus()) {
            check = CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE;
        } else if (!linkdata::ProfileExists(*profile, false) ||
                   (phoneStarted && !IsProfilePhoneOnLink(*profile, false))) {
            // A phone may start a copy only of its own profile.
            check = CTRLWND_RESULT_ERROR_SP_NG;
        } else {
            if (phoneStarted) {
                linkdata::SelectWorkProfile(*profile);
            }
            check = SetWifi(mode);
        }
        // The last error is set even when it is 0, so an earlier refusal reason does not carry
        // over into this copy.
        SetBtLastError(check);
        const uint8_t code = linkauth::PhoneCodeFromResult(check);
        // A refusal is answered with the short timeout and the engine waits for the disconnect.
        // The phone's finish info there ends it as cancelled or as an error.
        if (code != 0) {
            sendAck(code, QString(), QString(), kShortTimeout);
            SetStatus(STS_WAIT_DISCONNECT);
            return;
        }
        if (phoneStarted) {
            // The transport thread is told about a phone-started copy only if its thread id is
            // known, that is, nonzero.
            if (m_dwTransportThread != 0) {
                plat::PostThreadMessage(m_dwTransportThread, WM_APP_FOLDER_NOTIFY, 2, 2);
            }
            if (linkdata::ResumeState() == CONF_RESUME_WAITING) {
                linkdata::SetResumeState(CONF_RESUME_SP_WORKING);
            }
        }
        // Each accepted start resets the password budget to five attempts before the
        // acknowledgement asks the phone to go on.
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
    // During remote desktop a copy confirmation gets code 238, and the last error is cleared after
    // the send.
    case STS_RDP:
        sendAck(238, QString(), QString(), kStepTimeout);
        SetBtLastError(0);
        return;
    // While the engine is winding down, confirmations get no answer at all.
    case STS_WAIT_PC_SLEEP_ACK:
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    case STS_WAIT_DISCONNECT:
        return;
    default:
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
        // The count is decremented as uint8_t, so 0 wraps to 255; the check catches that through
        // left > 5. From 5 the request prompts with 4 left; from 1 it reaches 0 and refuses.
        const uint8_t left = static_cast<uint8_t>(linkdata::PasswordAttemptsLeft() - 1);
        linkdata::SetPasswordAttemptsLeft(left);
        if (left == 0 || left > 5) {
            SetBtLastError(CTRLWND_RESULT_ERROR_PASSWORD);
            // After the fifth request the phone is refused with 255. The status stays put, so the
            // phone's next message decides the ending.
            SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        } else {
            // The prompt goes to the user, and the status records which phase, copy or initial
            // setting, is waiting for the password.
            PostToControl(WM_APP_CTRLWND_USERINPUT, 0, m_nSequenceType.load());
            SetStatus(status == STS_WAIT_FILESYNC_START_INFO ? STS_WAIT_INPUT_PASSWORD
                                                             : STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING);
        }
        break;
    }
    // The numeric statuses are handled in groups: the first group finishes with a sequence error,
    // the second also restores the Wi-Fi, the third ignores the request.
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
    // Without a prompt open the user's input is dropped.
    if (status != STS_WAIT_INPUT_PASSWORD && status != STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING) {
        return;
    }
    SendLoginInfoAck(0, linkdata::RememberPassword(), linkdata::LoginName(), linkdata::Password(), kStepTimeout);
    // The credentials are sent with code 0. The status returns to the wait of the phase the prompt
    // came from, where the phone may ask again.
    SetStatus(status == STS_WAIT_INPUT_PASSWORD ? STS_WAIT_FILESYNC_START_INFO : STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
}

void CBluetoothCommunication::Act_RecvFileSyncStartInfo(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncStartInfo Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_START_INFO:
        // Progress starts at 0, and a 30 s timer begins waiting for the first progress or finish
        // message.
        PostProgress(0);
        StartTimer(TIMER_MAIN, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO);
        break;
    // Statuses here are grouped the same way as in Act_RecvFileSyncGetLoginInfo: finish, restore
    // and finish, or ignore.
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
        // A progress message needs both counters, four long values and a file name; if any of them
        // is missing, nothing is stored.
        REQUIRE_FIELD(c1 && c2 && l0 && l1 && l2 && l3 && name);
        linkdata::SetPhoneResultCode(0);
        linkdata::SetProgress({*c1, *c2, *l0, *l1, *l2, *l3, *name});
        PostProgress(1);
        // The timer restarts on every progress message, so the 30 s limit applies between
        // messages, not to the whole copy.
        StartTimer(TIMER_MAIN, kStepTimeout);
        break;
    }
    // In these numeric statuses progress messages are dropped without a trace of error.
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
    const CBluetoothMessage& m = MessageOf(record);
    // The code is read once for all cases, and each case that relies on it checks it separately.
    // The password case works even when the code is missing.
    const auto code = m.Byte(0);
    switch (status) {
    case STS_WAIT_FILESYNC_FINISH_INFO: {
        const auto c1 = m.Value(0), c2 = m.Value(1);
        REQUIRE_FIELD(code && c1 && c2);
        linkdata::SetPhoneResultCode(*code);
        linkdata::SetFinishCounters(*c1, *c2);
        PostProgress(100);
        CloseLink();
        const ResultCode r = RestoreWifi();
        const bool byPc = m_nSequenceType.load() == SQT_FILE_SYNC_BY_PC;
        // The link is closed and the Wi-Fi restored before the result is mapped. A phone-started
        // copy passes 0 as its success value, so with code 0 it ends OK even if the restore
        // failed; code 245 gives CTRLWND_RESULT_OK_NOTHING_UPDATED.
        EndSequence(MapFinishInfo(*code, byPc ? r : 0));
        break;
    }
    case STS_WAIT_RDP_OR_FILESYNC_START:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        // A finish before any copy began means the phone ended it: 254 reports a cancel, anything
        // else an error.
        FinishSequence(*code == 254 ? CTRLWND_RESULT_ERROR_CANCELED : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL: {
        // The cancel asked for by Act_HighTempCancel is complete, so the sleep notice follows and
        // the engine waits for its answer.
        CPayloadWriter payload;
        payload.Byte(1);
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
        // With the password prompt still open, a phone-started copy ends with the phone's verdict.
        // A PC-started copy ends with a sequence error.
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
        // Codes other than these three report what neighbouring cases report
        // for codes they do not know.
        EndSequence(*code == 249   ? CTRLWND_RESULT_ERROR_SP_WLAN
                    : *code == 254 ? m_nLastError.load()
                                   : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    }
    case STS_WAIT_PC_SLEEP_ACK:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case STS_WAIT_DISCONNECT:
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        // The refused start waiting for the disconnect ends here, as a cancel on 254 or as an
        // error otherwise.
        FinishSequence(*code == 254 ? CTRLWND_RESULT_ERROR_CANCELED : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    default:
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
        // The cancel uses a first argument of 0. The phone's finish info, for example code 254,
        // then ends the sequence as CTRLWND_RESULT_ERROR_CANCELED through MapFinishInfo.
        SendFileSyncCancel(0, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO);
        break;
    case STS_WAIT_INPUT_PASSWORD:
        // Cancelling the password prompt refuses the phone with 255 and goes back to waiting for
        // its next start-phase message.
        SendLoginInfoAck(255, false, QString(), QString(), kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_START_INFO);
        break;
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    case STS_WAIT_PC_SLEEP_ACK:
        // In the high-temperature wind-down a user cancel ends the sequence as sleep right away.
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Initial setting

void CBluetoothCommunication::Act_UserStartInitialSetting(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserStartInitialSetting Status<%s>\n", STATUS_NAME(status));
    if (status == STS_IDLE) {
        // The password budget and both protocol version values are reset before connecting, so a
        // new negotiation starts from 0.
        linkdata::SetPasswordAttemptsLeft(5);
        linkdata::SetOfferedVersion(0);
        linkdata::SetNegotiatedVersion(0);
        SetSequenceType(SQT_INIT_SETTING);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_INIT_SETTING);
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        return;
    }
    if (IsAuthenticatedRerun(record, status)) {
        // After authentication the engine waits for the user to choose the folder to share;
        // Act_PcInputShareFolder goes on from there.
        SetStatus(STS_WAIT_INPUT_SHARE_FOLDER);
        return;
    }
    ReportBusy();
}

void CBluetoothCommunication::Act_PcInputShareFolder(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcInputShareFolder Status<%s>\n", STATUS_NAME(status));
    if (status != STS_WAIT_INPUT_SHARE_FOLDER) {
        return;
    }
    // Progress 20 is posted before the access point is read and progress 40 after the share
    // exists.
    PostProgress(20);
    // The PC's own access point offered to the phone.
    const uint32_t model = linkdata::PcModelClass();
    const bool generation2 = plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2;
    QString ssid, key, authentication, cipher;
    // Here the model class is tested as a bit mask. Models without the bit send empty SSID, key,
    // authentication and cipher strings.
    if ((model & CONF_PCMODEL_CORVANA) != 0) {
        if (generation2) {
            // On generation 2 fixed values are used and m_pWifiSetting is not asked.
            ssid = QStringLiteral("TEST");
            key = QStringLiteral("9035172846");
        } else {
            const ResultCode r =
                m_pWifiSetting ? m_pWifiSetting->GetSettingInfo(&ssid, &key) : CTRLWND_RESULT_ERROR_NETWORK;
            if (r != 0) {
                FinishSequence(r);
                return;
            }
        }
        authentication = QStringLiteral("WPA2-PSK");
        cipher = QStringLiteral("AES-CCMP");
    }
    linkdata::SetPcAccessPoint(ssid, key);
    // Without a share manager the share counts as failed, and the sequence ends before anything is
    // sent to the phone.
    const ResultCode shared =
        m_services.shareManager ? m_services.shareManager->CreateShare() : CTRLWND_RESULT_ERROR_SHARE_FAILED;
    if (shared != 0) {
        FinishSequence(shared);
        return;
    }
    PostProgress(40);
    CPayloadWriter payload;
    payload.String(ssid).String(key).String(authentication).String(cipher);
    if (AtVersion2()) {
        uint8_t offered = 0, vendor = 0, support = 0;
        // For example a CORVANA model sends 1,1,1 on generation 1 and 0,1,1 on generation 2. An
        // unsupported-CORVANA model sends 0,1,2. A model with only the top bit set sends 0,2,0.
        if ((model & CONF_PCMODEL_CORVANA) != 0) {
            offered = 1, vendor = 1, support = 1;
        } else if ((model & CONF_PCMODEL_UNSUPPOERT_CORVANA) != 0) {
            vendor = 1, support = 2;
        } else if ((model & 0x80000000u) != 0) {
            vendor = 2;
        }
        if (generation2) {
            offered = 0;
        }
        payload.Byte(offered).Byte(vendor).Byte(support);
    }
    SendPayload(MYWIFI, MYWIFI_INITIAL_SETTING, true, payload, kStepTimeout);
    SetStatus(STS_WAIT_MYWIFI_INITIAL_SETTING_ACK);
}

void CBluetoothCommunication::Act_RecvMyWiFiInitialSettingAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvMyWiFiInitialSettingAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_MYWIFI_INITIAL_SETTING_ACK: {
        const CBluetoothMessage& m = MessageOf(record);
        const auto code = m.Byte(0);
        const auto wlan = m.Long(0);
        // The answer needs a code and the phone's WLAN address. At version 2 the two extra bytes
        // and an extra address are required too.
        REQUIRE_FIELD(code && wlan);
        linkdata::SetPhoneResultCode(*code);
        linkdata::SetupAnswer answer;
        answer.phoneWlanAddress = *wlan;
        if (AtVersion2()) {
            const auto e1 = m.Byte(1), e2 = m.Byte(2);
            const auto ea = m.Long(1);
            REQUIRE_FIELD(e1 && e2 && ea);
            answer.hasExtras = true;
            answer.extra1 = *e1;
            answer.extraAddress = *ea;
            answer.extra2 = *e2;
        }
        // The answer is stored before the code is tested, so even a refusal leaves the phone's
        // addresses in the session data.
        linkdata::SetSetupAnswer(answer);
        if (*code == 161) {
            FinishSequence(CTRLWND_RESULT_ERROR_UNSUPPORTED);
            return;
        }
        if (*code != 0) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return;
        }
        CPayloadWriter payload;
        // The setting payload is a zero byte and the remember flag, then six strings in this
        // order: computer, folder name, login, password, profile, folder path.
        payload.Byte(0)
            .Byte(linkdata::RememberPassword() ? 1 : 0)
            .String(linkdata::ComputerName())
            .String(linkdata::FolderName())
            .String(linkdata::LoginName())
            .String(linkdata::Password())
            .String(linkdata::ProfileName())
            .String(linkdata::FolderPath());
        SendPayload(FILESYNC, FILESYNC_INITIAL_SETTING, true, payload, kStepTimeout);
        SetStatus(STS_WAIT_FILESYNC_INITIAL_SETTING_ACK);
        break;
    }
    case STS_WAIT_INPUT_SHARE_FOLDER:
    case STS_WAIT_FILESYNC_INITIAL_SETTING_ACK:
    case STS_WAIT_NETWORK_CONFIRM:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK:
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}

namespace {
// Builds the confirmation sent to the phone. It carries the PC's IP address, followed by the
// network mode only on the version-2 path.
CPayloadWriter SettingConfirm(bool withMode, uint8_t mode)
{
    CPayloadWriter payload;
    payload.String(linkdata::PcIpAddress());
    if (withMode) {
        payload.Byte(mode);
    }
    return payload;
}
} // namespace

void CBluetoothCommunication::Act_RecvFileSyncInitialSettingAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncInitialSettingAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_INITIAL_SETTING_ACK: {
        const CBluetoothMessage& m = MessageOf(record);
        const auto code = m.Byte(0);
        const auto folder = m.String(0);
        REQUIRE_FIELD(code && folder);
        linkdata::SetPhoneResultCode(*code);
        // The phone's folder path is stored before the code is checked, as with the other answers.
        linkdata::SetPhoneFolderPath(*folder);
        if (*code != 0) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return;
        }
        // At version 2 the engine waits up to three minutes for the phone's network confirmation
        // instead of bringing up the Wi-Fi itself.
        if (AtVersion2()) {
            // The phone now decides the network.
            StartTimer(TIMER_MAIN, kSettingTimeout);
            SetStatus(STS_WAIT_NETWORK_CONFIRM);
            return;
        }
        // At version 1 the network is always MYWIFI, and the confirmation carries no mode byte.
        const ResultCode r = SetWifi(NETWORK_MYWIFI);
        if (linkauth::PhoneCodeFromResult(r) != 0) {
            FinishSequence(r);
            return;
        }
        SendPayload(FILESYNC, FILESYNC_SETTING_CONFIRM, false, SettingConfirm(false, 0), kSettingTimeout);
        SetStatus(STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
        break;
    }
    case STS_WAIT_INPUT_SHARE_FOLDER:
    case STS_WAIT_MYWIFI_INITIAL_SETTING_ACK:
    case STS_WAIT_NETWORK_CONFIRM:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK:
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_RecvNetworkConfirm(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvNetworkConfirm Status<%s>\n", STATUS_NAME(status));
    auto sendAck = [this](uint8_t code, int timeoutMs) {
        CPayloadWriter payload;
        payload.Byte(code);
        SendPayload(SETTING, SETTING_NETWORK_CONFIRM_ACK, false, payload, timeoutMs);
    };
    switch (status) {
    case STS_WAIT_NETWORK_CONFIRM: {
        const CBluetoothMessage& m = MessageOf(record);
        const auto mode = m.Byte(0);
        const auto code = m.Byte(1);
        // The message needs a mode byte, a code byte and at least four strings for the phone
        // network.
        REQUIRE_FIELD(mode && code && m.Strings().size() >= 4);
        PostProgress(80);
        const QStringList& s = m.Strings();
        linkdata::SetNetworkMode(*mode);
        linkdata::SetPhoneResultCode(*code);
        linkdata::SetPhoneNetwork({s[0], s[1], s[2], s[3]});
        if (*code != 0) {
            // A phone-side failure is stored as the last error and the phone is refused. When the
            // phone later answers the setting confirmation with 254, the sequence ends with this
            // stored error.
            SetBtLastError(CTRLWND_RESULT_ERROR_SP_WLAN);
            sendAck(255, kShortTimeout);
        } else {
            const ResultCode r = SetWifi(*mode);
            if (linkauth::PhoneCodeFromResult(r) != 0) {
                SetBtLastError(r);
                sendAck(255, kShortTimeout);
            } else {
                // A success is acknowledged with timeout 0. The setting confirmation, which
                // carries the PC's address and the mode, follows at once with the three-minute
                // timeout.
                sendAck(0, 0);
                SendPayload(FILESYNC, FILESYNC_SETTING_CONFIRM, false, SettingConfirm(true, *mode), kSettingTimeout);
            }
        }
        // All three paths wait for the setting-confirmation answer, and the refusal paths end
        // there too.
        SetStatus(STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
        break;
    }
    case STS_WAIT_INPUT_SHARE_FOLDER:
    case STS_WAIT_MYWIFI_INITIAL_SETTING_ACK:
    case STS_WAIT_FILESYNC_INITIAL_SETTING_ACK:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK:
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_RecvFileSyncSettingConfirmAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncSettingConfirmAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK: {
        const auto code = MessageOf(record).Byte(0);
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        // Only code 0 commits the created share. The sequence then ends with the result of
        // restoring the Wi-Fi.
        if (*code == 0) {
            linkdata::CommitCreatedShare();
            PostProgress(100);
            CloseLink();
            EndSequence(RestoreWifi());
        } else if (*code == 255) {
            EndWithRestore(CTRLWND_RESULT_ERROR_SP_WLAN);
        } else if (*code == 254) {
            CloseLink();
            RestoreWifi();
            EndSequence(m_nLastError.load());
        } else {
            EndWithRestore(CTRLWND_RESULT_ERROR_SP_NG);
        }
        break;
    }
    case STS_WAIT_INPUT_SHARE_FOLDER:
    case STS_WAIT_MYWIFI_INITIAL_SETTING_ACK:
    case STS_WAIT_FILESYNC_INITIAL_SETTING_ACK:
    case STS_WAIT_NETWORK_CONFIRM:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    // The password prompt of the setting phase is still open, so the out-of-order answer restores
    // the Wi-Fi while ending.
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}

// ---------------------------------------------------------------------------
// VNC

void CBluetoothCommunication::Act_UserStartVnc(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserStartVnc Status<%s>\n", STATUS_NAME(status));
    if (status == STS_IDLE) {
        SetSequenceType(SQT_VNC);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_VNC);
        // Progress 0 is posted before connecting. A connection that fails ends the sequence as a
        // Bluetooth error.
        PostProgress(0);
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        return;
    }
    // A version-1 rerun is reported as unsupported, so VNC_START is never sent at version 1.
    if (IsAuthenticatedRerun(record, status) && !AtVersion2()) {
        // Authentication ended at version 1, which has no remote smartphone view.
        FinishSequence(CTRLWND_RESULT_ERROR_UNSUPPORTED);
        return;
    }
    if (IsAuthenticatedRerun(record, status)) {
        // The screen belongs to the user-interface thread: ask the engine window.
        const auto area = static_cast<uint64_t>(plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_WORK_AREA));
        CPayloadWriter payload;
        // Same layout as the user-start payload: flag 1, then the high and then the low 32 bits of
        // the work area.
        payload.Byte(1).UInt32(static_cast<uint32_t>(area >> 32)).UInt32(static_cast<uint32_t>(area));
        SendPayload(VNC, VNC_START, false, payload, kStepTimeout);
        SetStatus(STS_WAIT_VNC_START_ACK);
        return;
    }
    ReportBusy();
}

void CBluetoothCommunication::Act_RecvVncStartAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvVncStartAck Status<%s>\n", STATUS_NAME(status));
    // An answer arriving once VNC is starting is dropped, and any other status apart from the wait
    // is unexpected.
    if (status == STS_VNC_STARTING) {
        return;
    }
    if (status != STS_WAIT_VNC_START_ACK) {
        Unexpected();
        return;
    }
    const CBluetoothMessage& m = MessageOf(record);
    const auto code = m.Byte(0);
    const auto port = m.Value(0);
    // The code, port and seven strings are all required before anything is stored.
    REQUIRE_FIELD(code && port && m.Strings().size() >= 7);
    linkdata::SetPhoneResultCode(*code);
    const QStringList& s = m.Strings();
    linkdata::SetVncValues(s[0], s[1], s[2], *port);
    linkdata::SetPhoneNetwork({s[3], s[4], s[5], s[6]});
    if (*code != 0) {
        FinishSequence(MapVncAck(*code));
        return;
    }
    PostProgress(60);
    const ResultCode r = SetWifi(NETWORK_TETHERING);
    PostProgress(80);
    if (linkauth::PhoneCodeFromResult(r) != 0) {
        FinishSequence(r);
        return;
    }
    // The flag is kept across FinishSequence, and VNC type and status are set again after the
    // OK_VNC_READY report.
    const bool handled = m_bEventHandled;
    FinishSequence(CTRLWND_RESULT_OK_VNC_READY);
    SetSequenceType(SQT_VNC);
    SetStatus(STS_VNC_STARTING);
    m_bEventHandled = handled;
}

void CBluetoothCommunication::Act_UserVncStop(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserVncStop Status<%s>\n", STATUS_NAME(status));
    // Only a VNC session that is starting is stopped; the status goes to idle whatever the restore
    // result is.
    if (status != STS_VNC_STARTING) {
        return;
    }
    const ResultCode r = RestoreWifi();
    SetStatus(STS_IDLE);
    SetSequenceType(SQT_NONE);
    if (r != 0) {
        PostToControl(WM_APP_CTRLWND_FINISHED, r, SQT_VNC);
    }
}

// ---------------------------------------------------------------------------
// Remote desktop and high temperature

void CBluetoothCommunication::Act_RecvRdpStart(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvRdpStart Status<%s>\n", STATUS_NAME(status));
    const bool v2 = AtVersion2();
    const CBluetoothMessage& m = MessageOf(record);
    // Version 1 folds 0xEE and 0xEA into 0xFF; version 2 appends the network mode byte.
    auto sendAck = [this, v2](uint8_t code, const QString& ip, const QString& name, int timeoutMs) {
        CPayloadWriter payload;
        if (!v2 && (code == 0xEE || code == 0xEA)) {
            code = 0xFF;
        }
        payload.Byte(code).String(ip).String(name);
        if (v2) {
            payload.Byte(linkdata::NetworkMode());
        }
        SendPayload(RDP, RDP_START_ACK, false, payload, timeoutMs);
    };
    if (status == STS_WAIT_RDP_OR_FILESYNC_START || (status == STS_WAIT_RDP_CONNECT && !v2)) {
        SetBtLastError(0);
        SetSequenceType(SQT_RDP);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_RDP);
        const auto profile = m.String(0);
        REQUIRE_FIELD(profile);
        uint8_t mode = NETWORK_MYWIFI;
        if (v2) {
            const auto b = m.Byte(0);
            // At version 2 the mode byte and five strings are required: the profile, then four for
            // the phone network.
            REQUIRE_FIELD(b && m.Strings().size() >= 5);
            mode = *b;
            const QStringList& s = m.Strings();
            linkdata::SetPhoneNetwork({s[1], s[2], s[3], s[4]});
        }
        linkdata::SetProfileName(*profile);
        linkdata::SetNetworkMode(mode);
        if (v2 && plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2 &&
            mode != NETWORK_TETHERING) {
            // At version 2 on generation 2, a request without tethering is refused with 255 before
            // any profile or temperature check.
            sendAck(255, QString(), QString(), kStepTimeout);
            m_nRdpMode = 2;
            SetStatus(STS_RDP);
            return;
        }
        const bool wasWaiting = linkdata::ResumeState() == CONF_RESUME_WAITING;
        ResultCode check = 0;
        if (m_services.criticalSuspend && m_services.criticalSuspend->IsHighTemperatureStatus()) {
            check = CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE;
        } else if (!linkdata::ProfileExists(*profile, true) || !IsProfilePhoneOnLink(*profile, true)) {
            // A phone may ask for remote desktop only under its own profile.
            check = CTRLWND_RESULT_ERROR_SP_NG;
        } else {
            linkdata::SelectWorkProfile(*profile);
            check = SetWifi(mode);
            // The OS and product check runs only after SetWifi returned 0, so an earlier failure
            // keeps its own result.
            if (check == 0) {
                const uint16_t os = plat::CWinVersion::GetOsIdentifier();
                const uint32_t product = plat::CWinVersion::GetProductType();
                // Both the identifier and the product must match: OS_GENERATION_2 with product 101
                // is refused, OS_GENERATION_1 with 101 is not.
                if ((os == plat::CWinVersion::OS_GENERATION_1 && (product == 0 || product == 3)) ||
                    (os == plat::CWinVersion::OS_GENERATION_2 && (product == 0 || product == 101))) {
                    check = CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE;
                }
            }
        }
        const uint8_t code = linkauth::PhoneCodeFromResult(check);
        if (code != 0) {
            SetBtLastError(check);
            sendAck(code, QString(), QString(), kShortTimeout);
            m_nRdpMode = 2;
            SetStatus(STS_RDP);
            return;
        }
        // An acceptance waits up to five minutes for the client to connect and moves m_nRdpMode to
        // 1.
        sendAck(0, linkdata::PcIpAddress(), linkdata::ComputerName(), 300000);
        m_nRdpMode = 1;
        SetStatus(STS_WAIT_RDP_CONNECT);
        if (wasWaiting) {
            linkdata::SetResumeState(CONF_RESUME_RDP_MESSAGE);
        }
        return;
    }
    switch (status) {
    case STS_WAIT_RDP_CONNECT:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_RDP:
        SetBtLastError(CTRLWND_RESULT_ERROR_RDP_CONNECTED);
        // During a running remote-desktop phase a new start gets code 238, and the last error is
        // cleared after the send.
        sendAck(238, QString(), QString(), kShortTimeout);
        SetBtLastError(0);
        break;
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    default:
        SetBtLastError(CTRLWND_RESULT_ERROR_BUSY);
        sendAck(BusyCode(m), QString(), QString(), kShortTimeout);
        SetBtLastError(0);
        break;
    }
}

void CBluetoothCommunication::Act_RdpConnect(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    // A connecting client moves the wait into STS_RDP after the Bluetooth server is restarted.
    // During the sleep wait it finishes the sequence as sleep.
    if (status == STS_WAIT_RDP_CONNECT) {
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- STS_WAIT_RDP_CONNECT\n");
        StopBluetoothServer();
        StartBluetoothServer();
        SetStatus(STS_RDP);
        SetBtLastError(0);
    } else if (status == STS_WAIT_PC_SLEEP_ACK) {
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- STS_WAIT_PC_SLEEP_ACK\n");
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
    } else {
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- Error(%d)\n", status);
    }
}

void CBluetoothCommunication::Act_RecvRdpStop(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvRdpStop Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_RDP_OR_FILESYNC_START:
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        SendSimple(RDP, RDP_CANCEL_ACK, kShortTimeout);
        m_nRdpMode = 2;
        SetStatus(STS_RDP);
        break;
    case STS_WAIT_RDP_CONNECT:
    case STS_RDP:
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        // A remote-desktop client connected from elsewhere is cut off; the
        // disconnect notice that follows is the engine's own doing.
        if (m_services.session && !m_services.session->IsActiveConsoleSession()) {
            // The flag is set before DisconnectSession, so the disconnect notice that the call
            // causes is swallowed by Act_PcRdpDisconnect.
            m_bSessionDisconnected = true;
            m_services.session->DisconnectSession();
        }
        RestoreWifi();
        SendSimple(RDP, RDP_CANCEL_ACK, kShortTimeout);
        m_nRdpMode = 2;
        SetStatus(STS_RDP);
        // The resume state moves to CONF_RESUME_RDP_STOPPED only if it was still waiting.
        if (linkdata::ResumeState() == CONF_RESUME_WAITING) {
            linkdata::SetResumeState(CONF_RESUME_RDP_STOPPED);
        }
        break;
    case STS_WAIT_PC_SLEEP_ACK:
        SendSimple(RDP, RDP_CANCEL_ACK, kStepTimeout);
        break;
    default:
        Unexpected();
        break;
    }
}

void CBluetoothCommunication::Act_PcRdpDisconnect(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcRdpDisconnect Status<%s>\n", STATUS_NAME(status));
    if (status == STS_RDP) {
        // The flag absorbs exactly one notice and is cleared; a later departure reconnects to the
        // phone.
        if (m_bSessionDisconnected) {
            m_bSessionDisconnected = false;
            return;
        }
        // The client leaving on its own starts a new SQT_RDP sequence that reconnects to tell the
        // phone the phase is over.
        SetSequenceType(SQT_RDP);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_RDP);
        RestoreWifi();
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
    } else if (m_nSequenceType.load() == SQT_RDP && IsAuthenticatedRerun(record, status)) {
        // Reconnected to tell the phone that the remote-desktop phase is over
        // (at version 1 too: the message is the same).
        SetBtLastError(CTRLWND_RESULT_OK_RDP_DONE);
        // The completion is sent over the reconnected link; afterwards m_nRdpMode is 2 and the
        // status is STS_RDP.
        SendSimple(RDP, RDP_START_COMPLETE, kStepTimeout);
        m_nRdpMode = 2;
        SetStatus(STS_RDP);
    } else if (status == STS_WAIT_PC_SLEEP_ACK) {
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
    }
}

void CBluetoothCommunication::Act_PcRdpDisconnectV1(const CActionRecord& record)
{
    Q_UNUSED(record);
    LTRACE("CBluetoothCommunication::Act_PcRdpDisconnectV1 Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // In every status the link is closed, the Wi-Fi restored and the sequence ended with 0.
    CloseLink();
    RestoreWifi();
    EndSequence(0);
}

void CBluetoothCommunication::Act_HighTempCancel(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_HighTempCancel Status<%s>\n", STATUS_NAME(status));
    auto sendSleep = [this] {
        CPayloadWriter payload;
        payload.Byte(1);
        SendPayload(NOTIFY_PC, PC_SLEEP, false, payload, kStepTimeout);
        SetStatus(STS_WAIT_PC_SLEEP_ACK);
    };
    const int rdpMode = m_nRdpMode.load();
    // A nonzero m_nRdpMode sends the sleep notice directly. With mode 0 these statuses reconnect
    // through the switch below.
    if ((status == STS_WAIT_RDP_CONNECT || status == STS_RDP) && rdpMode != 0) {
        RestoreWifi();
        SetBtLastError(CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE);
        sendSleep();
        return;
    }
    switch (status) {
    case STS_IDLE:
    case STS_WAIT_RDP_CONNECT:
    case STS_RDP: {
        if (status != STS_IDLE) {
            RestoreWifi();
        }
        // Only STS_RDP starts an SQT_RDP sequence; a failed connection still finishes as sleep.
        const int type = status == STS_RDP ? SQT_RDP : SQT_NONE;
        SetSequenceType(type);
        PostToControl(WM_APP_CTRLWND_START, 0, type);
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        }
        break;
    }
    case STS_WAIT_CONNECT_CERTIFY_ACK1:
    case STS_WAIT_RDP_OR_FILESYNC_START:
        SetBtLastError(CTRLWND_RESULT_OK_SLEEP);
        sendSleep();
        break;
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_INPUT_PASSWORD:
    case STS_WAIT_FILESYNC_FINISH_INFO:
        // A running copy is cancelled first, and the sleep notice follows once its finish info
        // arrives.
        SetBtLastError(CTRLWND_RESULT_OK_SLEEP);
        RestoreWifi();
        SendFileSyncCancel(1, 0);
        SetStatus(STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL);
        break;
    default:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    }
}

void CBluetoothCommunication::Act_RecvPcSleepAck(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvPcSleepAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    // Only the sleep wait completes normally; in unlisted statuses the answer is ignored.
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    case STS_WAIT_RDP_OR_FILESYNC_START:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_FILESYNC_FINISH_INFO:
    case STS_WAIT_RDP_CONNECT:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Tethering

void CBluetoothCommunication::Act_UserStartTethering(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserStartTethering Status<%s>\n", STATUS_NAME(status));
    if (status == STS_IDLE) {
        SetSequenceType(SQT_TETHERING);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_TETHERING);
        // A start while tethering is already on is refused without connecting.
        if (m_bTetheringActive.load()) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
        } else if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        return;
    }
    // A version-1 rerun ends as unsupported before TETHERING_START could be sent.
    if (IsAuthenticatedRerun(record, status) && !AtVersion2()) {
        // Authentication ended at version 1: tethering is not offered there.
        FinishSequence(CTRLWND_RESULT_ERROR_UNSUPPORTED);
        return;
    }
    if (IsAuthenticatedRerun(record, status)) {
        SendSimple(TETHERING, TETHERING_START, kStepTimeout);
        SetStatus(STS_WAIT_TETHRING_START_ACK);
        return;
    }
    ReportBusy();
}

void CBluetoothCommunication::Act_RecvTetheringStartAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvTetheringStartAck Status<%s>\n", STATUS_NAME(status));
    // An answer is ignored while waiting for the disconnect or once tethering is on, so a late
    // duplicate does not start tethering twice.
    if (status == STS_WAIT_DISCONNECT || m_bTetheringActive.load()) {
        return;
    }
    if (status != STS_WAIT_TETHRING_START_ACK) {
        Unexpected();
        return;
    }
    const CBluetoothMessage& m = MessageOf(record);
    const auto code = m.Byte(0);
    const auto battery = m.Byte(1);
    // The answer needs a code, a battery byte and at least five strings: four for the phone
    // network and one tethering text.
    REQUIRE_FIELD(code && battery && m.Strings().size() >= 5);
    const QStringList& s = m.Strings();
    linkdata::SetPhoneResultCode(*code);
    linkdata::SetPhoneNetwork({s[0], s[1], s[2], s[3]});
    linkdata::SetTetheringText(s[4]);
    linkdata::SetPhoneBatteryLevel(*battery);
    if (*code != 0) {
        FinishSequence(MapTetheringAck(*code));
        return;
    }
    PostProgress(75);
    const ResultCode r = SetWifi(NETWORK_TETHERING);
    // If the PC cannot join, the phone is told to stop tethering, and the engine waits for the
    // disconnect with the Wi-Fi result as the last error.
    if (linkauth::PhoneCodeFromResult(r) != 0) {
        SetBtLastError(r);
        SendSimple(TETHERING, TETHERING_STOP, kStepTimeout);
        SetStatus(STS_WAIT_DISCONNECT);
        return;
    }
    PostProgress(100);
    // The flag is set before FinishSequence, and the nine-minute keep-alive timer is restarted for
    // the phone's status reports.
    m_bTetheringActive = true;
    FinishSequence(CTRLWND_RESULT_OK_TETHERING_ON);
    StopTimer(TIMER_TETHERING);
    StartTimer(TIMER_TETHERING, kTetheringKeepAlive);
    // A battery byte above 100 is stored but not posted to the control window.
    if (*battery <= 100) {
        PostToControl(WM_APP_CTRLWND_BATTERY, *battery, SQT_TETHERING);
    }
}

void CBluetoothCommunication::Act_RecvTetheringStatus(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvTetheringStatus Status<%s>\n", STATUS_NAME(status));
    // Only the phone the PC tethers with (the current profile's, on this
    // link) reports on tethering; another phone cannot end or prolong it.
    const auto current = linkdata::CurrentProfilePhoneAddress();
    if (m_bTetheringActive.load() && current && RemoteAddress() == *current) {
        const CBluetoothMessage& m = MessageOf(record);
        const auto state = m.Byte(0);
        const auto battery = m.Byte(1);
        REQUIRE_FIELD(state && battery);
        linkdata::SetTetheringState(*state);
        linkdata::SetPhoneBatteryLevel(*battery);
        // State 0 or 1 ends tethering. A failed restore reports
        // CTRLWND_RESULT_ERROR_TETHERING_STOPPED; otherwise the result is
        // CTRLWND_RESULT_OK_TETHERING_OFF.
        if (*state == 0 || *state == 1) {
            m_bTetheringActive = false;
            StopTimer(TIMER_TETHERING);
            CloseLink();
            const ResultCode r = RestoreWifi();
            EndSequence(r != 0 ? CTRLWND_RESULT_ERROR_TETHERING_STOPPED : CTRLWND_RESULT_OK_TETHERING_OFF);
            return;
        }
        // Only state 2 refreshes the keep-alive timer and posts the battery; any other state is
        // stored and nothing more.
        if (*state != 2) {
            return;
        }
        StopTimer(TIMER_TETHERING);
        StartTimer(TIMER_TETHERING, kTetheringKeepAlive);
        PostToControl(WM_APP_CTRLWND_BATTERY, *battery, SQT_TETHERING);
    } else if (status == STS_WAIT_TETHRING_START_ACK || status == STS_WAIT_DISCONNECT) {
        return;
    }
    if (status == STS_WAIT_RDP_OR_FILESYNC_START) {
        FinishSequence(0);
    }
}

void CBluetoothCommunication::Act_RecvTimeoutTethering(const CActionRecord& record)
{
    Q_UNUSED(record);
    LTRACE("CBluetoothCommunication::Act_RecvTimeoutTethering Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // The timer matters only while tethering is on. Nine minutes without a state-2 report ends it
    // as lost.
    if (!m_bTetheringActive.load()) {
        return;
    }
    m_bTetheringActive = false;
    CloseLink();
    RestoreWifi();
    EndSequence(CTRLWND_RESULT_ERROR_TETHERING_LOST);
}

void CBluetoothCommunication::Act_UserTetheringCancel(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserTetheringCancel Status<%s>\n", STATUS_NAME(status));
    // The lambda posts OFF only when the record asks for a completion report, and returns whether
    // it posted.
    auto reportOff = [this, &record] {
        if (record.reportOnCompletion) {
            PostToControl(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_TETHERING_OFF, SQT_TETHERING);
            return true;
        }
        return false;
    };
    switch (status) {
    case STS_IDLE:
        // From idle with tethering on, the engine connects so it can send the stop. Without
        // tethering it only reports off.
        if (m_bTetheringActive.load()) {
            SetSequenceType(SQT_TETHERING);
            PostToControl(WM_APP_CTRLWND_START, 0, SQT_TETHERING);
            if (!ConnectFirst(record)) {
                FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
            }
        } else {
            reportOff();
        }
        break;
    case STS_WAIT_CONNECT_CERTIFY_ACK1:
    case STS_WAIT_CONNECT_CERTIFY_ACK3:
        // Connected for the stop (at version 1 too: the stop message is the same).
        if (!IsAuthenticatedRerun(record, status)) {
            if (!reportOff()) {
                ReportBusy();
            }
            break;
        }
        // The flag and timer are cleared before the stop is sent, so a late status report or
        // timeout cannot end the sequence a second time.
        m_bTetheringActive = false;
        StopTimer(TIMER_TETHERING);
        SetBtLastError(CTRLWND_RESULT_OK_TETHERING_OFF);
        SendSimple(TETHERING, TETHERING_STOP, kStepTimeout);
        SetStatus(STS_WAIT_DISCONNECT);
        break;
    case STS_WAIT_TETHRING_START_ACK:
    case STS_WAIT_DISCONNECT:
        // While tethering is still starting or the link is closing, the cancel is only reported
        // and nothing is sent.
        reportOff();
        break;
    default:
        if (!reportOff()) {
            ReportBusy();
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Phone events

void CBluetoothCommunication::Act_RecvEvent(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Act_RecvEvent Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    const CBluetoothMessage& m = MessageOf(record);
    const auto address = m.Long(0);
    const auto current = linkdata::CurrentProfilePhoneAddress();
    // The event names the current profile's phone, and that phone is the one
    // on the link (a phone cannot speak for another).
    if (address && current && *address == *current && RemoteAddress() == *current) {
        std::vector<CEventRecord> records;
        // The loaded resource string takes the place of an empty peer in SMS and call records.
        const QString withheld = res::LoadString(2016);
        if (record.type == ACT_RECV_EVENT_SMS || record.type == ACT_RECV_EVENT_PHONE) {
            const bool sms = record.type == ACT_RECV_EVENT_SMS;
            const QStringList& s = m.Strings();
            // An SMS needs three strings and a call two; a shorter message adds no record.
            if (s.size() >= (sms ? 3 : 2)) {
                CEventRecord event;
                event.kind = sms ? CEventRecord::SHORT_MESSAGE : CEventRecord::VOICE_CALL;
                event.dateTime = s[0];
                event.peer = s[1].isEmpty() ? withheld : s[1];
                event.content = sms ? s[2] : QString();
                records.push_back(event);
            }
        } else {
            const auto count = m.Value(0);
            const QStringList& s = m.Strings();
            // Each carrier mail takes three strings and one byte. For example 7 strings and 4
            // bytes give at most 2 records, further capped by the count and by 5.
            const size_t parsed = std::min<size_t>(static_cast<size_t>(s.size()) / 3, m.Bytes().size());
            for (size_t i = 0; count && i < *count && i < parsed && i < 5; ++i) {
                CEventRecord event;
                event.kind = CEventRecord::CARRIER_MAIL;
                event.dateTime = s[static_cast<qsizetype>(3 * i)];
                event.peer = s[static_cast<qsizetype>(3 * i + 1)];
                event.content = s[static_cast<qsizetype>(3 * i + 2)];
                records.push_back(event);
                // A zero byte keeps its own record but stops the loop, so later entries are
                // dropped.
                if (m.Bytes()[i] == 0) {
                    break;
                }
            }
        }
        if (!records.empty()) {
            {
                std::lock_guard guard(m_queueLock);
                m_eventList.insert(m_eventList.end(), records.begin(), records.end());
                // The list keeps only the newest kMaxEvents records, and the oldest are erased
                // under the lock.
                if (m_eventList.size() > kMaxEvents) {
                    m_eventList.erase(m_eventList.begin(),
                                      m_eventList.begin() + static_cast<std::ptrdiff_t>(m_eventList.size() - kMaxEvents));
                }
            }
            // The control window receives its own copy of the new records.
            PostToControl(WM_APP_CTRLWND_EVENT, 0, m_nSequenceType.load(), plat::MakePayload(std::move(records)));
        }
    }
    // The flag is set for every event, including ones from a phone that does not match and ones
    // that add no record.
    m_bEventHandled = true;
}
