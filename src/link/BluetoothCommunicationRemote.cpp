// Remote desktop, VNC and high-temperature sequences of the session engine.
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

// Turns the nonzero result byte of the phone's VNC start answer into a control-window result. For
// example 235 becomes CTRLWND_RESULT_ERROR_VNC_NOT_INSTALLED and 240 becomes
// CTRLWND_RESULT_ERROR_SP_BUSY2. Any byte not listed, such as 1, becomes
// CTRLWND_RESULT_ERROR_SP_NG. Zero never gets here, because the caller maps only codes that are
// not 0.
ResultCode MapVncAck(uint8_t code)
{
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

} // namespace

// ---------------------------------------------------------------------------
// Remote desktop availability

bool CBluetoothCommunication::IsRemoteDesktopAvailable() const
{
    // Editions of the two known workstation generations without a
    // remote-desktop server.
    const uint16_t os = plat::CWinVersion::GetOsIdentifier();
    const uint32_t product = plat::CWinVersion::GetProductType();
    // Both the OS identifier and the product type have to match for a refusal. OS_GENERATION_1
    // with product 3 returns false here. OS_GENERATION_1 with product 101 does not match, so it
    // falls through to the session check. The same product number is refused only under
    // OS_GENERATION_2.
    if ((os == plat::CWinVersion::OS_GENERATION_1 && (product == 0 || product == 3)) ||
        (os == plat::CWinVersion::OS_GENERATION_2 && (product == 0 || product == 101))) {
        return false;
    }
    // Otherwise the session layer knows whether the configured server can
    // take a client.
    return m_services.session == nullptr || m_services.session->IsRemoteDesktopAvailable();
}

// ---------------------------------------------------------------------------
// VNC

void CBluetoothCommunication::Act_UserStartVnc(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Act_UserStartVnc Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // The step handed to BeginUserStart posts progress 0 and reports true, so it never stops the
    // start by itself.
    const auto progressFromZero = [this] {
        PostProgress(0);
        return true;
    };
    // VNC_START goes out only when BeginUserStart returns true. On false this handler sends
    // nothing and leaves the status as BeginUserStart left it.
    if (!BeginUserStart(record, SQT_VNC, true, progressFromZero)) {
        return;
    }
    // The screen belongs to the user-interface thread: ask the engine window.
    const auto area = static_cast<uint64_t>(plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_WORK_AREA));
    CPayloadWriter payload;
    // The payload is a flag byte of 1, then the 64-bit work-area value split into two 32-bit
    // halves, high half first. For example 0x0000000500000003 is sent as 5 and then 3.
    payload.Byte(1).UInt32(static_cast<uint32_t>(area >> 32)).UInt32(static_cast<uint32_t>(area));
    SendPayload(VNC, VNC_START, false, payload, kStepTimeout);
    // The status is set after the send, and Act_RecvVncStartAck acts on an answer only in
    // STS_WAIT_VNC_START_ACK.
    SetStatus(STS_WAIT_VNC_START_ACK);
}

void CBluetoothCommunication::Act_RecvVncStartAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvVncStartAck Status<%s>\n", STATUS_NAME(status));
    // A second answer that arrives once the VNC session is starting is dropped quietly instead of
    // being reported as unexpected.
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
    // The answer needs a code byte, a port and at least seven strings. Strings 0 to 2 feed the VNC
    // values and strings 3 to 6 the phone network. Without them REQUIRE_FIELD calls Unexpected and
    // returns before anything is stored.
    REQUIRE_FIELD(code && port && m.Strings().size() >= 7);
    // The phone's code is stored before it is tested, so a refused start still leaves its raw code
    // in the session data.
    linkdata::SetPhoneResultCode(*code);
    const QStringList& s = m.Strings();
    linkdata::SetVncValues(s[0], s[1], s[2], *port);
    linkdata::SetPhoneNetwork({s[3], s[4], s[5], s[6]});
    if (*code != 0) {
        FinishSequence(MapVncAck(*code));
        return;
    }
    PostProgress(60);
    // Progress goes to 60 before the Wi-Fi switch to tethering and to 80 after it, whether or not
    // the switch worked. A result whose phone code is nonzero ends the sequence with that result.
    const ResultCode r = SetWifi(NETWORK_TETHERING);
    PostProgress(80);
    if (linkauth::PhoneCodeFromResult(r) != 0) {
        FinishSequence(r);
        return;
    }
    // m_bEventHandled is saved before FinishSequence and put back after it. Sequence type and
    // status are then set again, so whatever FinishSequence sets, the engine ends up in
    // STS_VNC_STARTING with SQT_VNC after reporting CTRLWND_RESULT_OK_VNC_READY.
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
    // A stop request does anything only while VNC is starting; in every other status it is
    // ignored.
    if (status != STS_VNC_STARTING) {
        return;
    }
    const ResultCode r = RestoreWifi();
    SetStatus(STS_IDLE);
    SetSequenceType(SQT_NONE);
    // The engine goes idle in every case. The control window gets a FINISHED message only when
    // restoring the Wi-Fi fails, and then it carries that failure.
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
    // At version 1 the codes 0xEE and 0xEA are sent as 0xFF, so 0xEA becomes 0xFF on the wire.
    // Version 2 sends the code unchanged and adds the stored network mode after the IP and name
    // strings.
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
    // A start is accepted while waiting for the phone's choice. At version 1 it is also accepted
    // in STS_WAIT_RDP_CONNECT. At version 2 that status falls to the switch below and ends with
    // the Wi-Fi restored.
    if (status == STS_WAIT_RDP_OR_FILESYNC_START || (status == STS_WAIT_RDP_CONNECT && !v2)) {
        SetBtLastError(0);
        SetSequenceType(SQT_RDP);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_RDP);
        const auto profile = m.String(0);
        REQUIRE_FIELD(profile);
        uint8_t mode = NETWORK_MYWIFI;
        if (v2) {
            const auto b = m.Byte(0);
            // At version 2 the request has to carry a mode byte and at least five strings. String
            // 0 is the profile, and strings 1 to 4 become the phone network.
            REQUIRE_FIELD(b && m.Strings().size() >= 5);
            mode = *b;
            const QStringList& s = m.Strings();
            linkdata::SetPhoneNetwork({s[1], s[2], s[3], s[4]});
        }
        linkdata::SetProfileName(*profile);
        linkdata::SetNetworkMode(mode);
        if (v2 && plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2 &&
            mode != NETWORK_TETHERING) {
            // A refusal like those below: the phone's last word ends the
            // sequence with it instead of returning to a status nothing leaves.
            SetBtLastError(CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE);
            sendAck(255, QString(), QString(), kStepTimeout);
            // Every refusal leaves m_nRdpMode at 2 and status STS_RDP, and only an accepted
            // request sets 1. Act_HighTempCancel takes either nonzero value as a reason to send
            // the sleep notice directly.
            m_nRdpMode = 2;
            SetStatus(STS_RDP);
            return;
        }
        // The resume state is read before the checks and SetWifi. That way it is changed to
        // CONF_RESUME_RDP_MESSAGE below only if it was waiting when the request came in.
        const bool wasWaiting = linkdata::ResumeState() == CONF_RESUME_WAITING;
        ResultCode check = 0;
        // High temperature is tested first. The profile is selected and the Wi-Fi set only after
        // both the temperature and profile checks pass.
        if (m_services.criticalSuspend && m_services.criticalSuspend->IsHighTemperatureStatus()) {
            check = CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE;
        } else if (!linkdata::ProfileExists(*profile, true) || !IsProfilePhoneOnLink(*profile, true)) {
            // A phone may ask for remote desktop only under its own profile.
            check = CTRLWND_RESULT_ERROR_SP_NG;
        } else {
            linkdata::SelectWorkProfile(*profile);
            check = SetWifi(mode);
            if (check == 0 && !IsRemoteDesktopAvailable()) {
                // The Wi-Fi brought up for the client is not left up for a
                // request that is refused.
                RestoreWifi();
                check = CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE;
            }
        }
        // Only a result that PhoneCodeFromResult turns into a nonzero phone code is a refusal. A
        // zero code goes on to the acceptance below.
        const uint8_t code = linkauth::PhoneCodeFromResult(check);
        if (code != 0) {
            SetBtLastError(check);
            sendAck(code, QString(), QString(), kShortTimeout);
            m_nRdpMode = 2;
            SetStatus(STS_RDP);
            return;
        }
        // An acceptance sends the PC's address and name and waits up to 300000 ms, that is five
        // minutes, for the client to connect.
        sendAck(0, linkdata::PcIpAddress(), linkdata::ComputerName(), 300000);
        m_nRdpMode = 1;
        SetStatus(STS_WAIT_RDP_CONNECT);
        if (wasWaiting) {
            linkdata::SetResumeState(CONF_RESUME_RDP_MESSAGE);
        }
        return;
    }
    switch (status) {
    // At version 2 a second start during the wait for the client is a sequence error, and the
    // Wi-Fi is restored.
    case STS_WAIT_RDP_CONNECT:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    case STS_RDP:
        // The last error is set only around the send of code 238 and cleared again, so a running
        // remote-desktop phase keeps a zero last error.
        SetBtLastError(CTRLWND_RESULT_ERROR_RDP_CONNECTED);
        sendAck(238, QString(), QString(), kShortTimeout);
        SetBtLastError(0);
        break;
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    default:
        // Requests that arrive during other sequences are answered with BusyCode: 250 when the
        // same phone asks, otherwise 251.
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
    // The client's arrival ends the remote-desktop wait and the wait for the
    // phone's sleep answer, so their timer stops; any other sequence keeps
    // its own timer, or it could wait for ever.
    if (status == STS_WAIT_RDP_CONNECT || status == STS_WAIT_PC_SLEEP_ACK) {
        StopTimer(TIMER_MAIN);
    }
    if (status == STS_WAIT_RDP_CONNECT) {
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- STS_WAIT_RDP_CONNECT\n");
        // The Bluetooth server is stopped and started again before status STS_RDP is set and the
        // last error is cleared.
        StopBluetoothServer();
        StartBluetoothServer();
        SetStatus(STS_RDP);
        SetBtLastError(0);
    } else if (status == STS_WAIT_PC_SLEEP_ACK) {
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- STS_WAIT_PC_SLEEP_ACK\n");
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
    } else {
        // A connection in any other status is only logged; status and timers are left alone.
        LTRACE("CBluetoothCommunication::Act_RdpConnect --- Error(%d)\n", status);
    }
}

void CBluetoothCommunication::Act_RecvRdpStop(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvRdpStop Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    // A cancel that arrives before any start is acknowledged. It moves to STS_RDP with mode 2 and
    // the last error CTRLWND_RESULT_ERROR_CANCELED.
    case STS_WAIT_RDP_OR_FILESYNC_START:
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        SendSimple(RDP, RDP_CANCEL_ACK, kShortTimeout);
        m_nRdpMode = 2;
        SetStatus(STS_RDP);
        break;
    case STS_WAIT_RDP_CONNECT:
    case STS_RDP:
        SetBtLastError(CTRLWND_RESULT_ERROR_CANCELED);
        // A remote-desktop client connected from elsewhere is disconnected
        // where the server offers a way (its session and the work in it
        // stay; a session is never ended); the notice of its leaving is then
        // the engine's own doing. Where the server offers none, the client
        // is left as it is.
        if (m_services.session && !m_services.session->IsActiveConsoleSession()) {
            // The flag takes what DisconnectClients returns. The next Act_PcRdpDisconnect in
            // STS_RDP is then swallowed only if a disconnect really happened.
            m_bSessionDisconnected = m_services.session->DisconnectClients();
        }
        // The Wi-Fi is restored before the acknowledgement, and the resume state is moved on only
        // if it was still waiting.
        RestoreWifi();
        SendSimple(RDP, RDP_CANCEL_ACK, kShortTimeout);
        m_nRdpMode = 2;
        SetStatus(STS_RDP);
        if (linkdata::ResumeState() == CONF_RESUME_WAITING) {
            linkdata::SetResumeState(CONF_RESUME_RDP_STOPPED);
        }
        break;
    case STS_WAIT_PC_SLEEP_ACK:
        // While waiting for the sleep answer, the cancel is only acknowledged, with the longer
        // step timeout. The status stays as it is.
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
        // The flag is used once: it absorbs the single notice caused by the engine's own
        // disconnect and is then cleared.
        if (m_bSessionDisconnected) {
            m_bSessionDisconnected = false;
            return;
        }
        if (m_nLastError.load() != 0) {
            // The phase is over already (refused, cancelled or told complete):
            // a client leaving now changes nothing.
            return;
        }
        // A client leaving on its own while in STS_RDP starts a new SQT_RDP sequence. The Wi-Fi is
        // restored and the phone reconnected; the branch below handles the record once it returns
        // as an authenticated rerun.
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
        // After RDP_START_COMPLETE the status goes back to STS_RDP with mode 2. The nonzero last
        // error set just above then makes later client departures return early.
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
    // This handler does not check the status: it closes the link, restores the Wi-Fi and ends the
    // sequence with 0.
    CloseLink();
    RestoreWifi();
    EndSequence(0);
}

void CBluetoothCommunication::Act_HighTempCancel(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_HighTempCancel Status<%s>\n", STATUS_NAME(status));
    // The sleep notice carries a single byte 1. The status then waits for the phone's answer,
    // which Act_RecvPcSleepAck completes.
    auto sendSleep = [this] {
        CPayloadWriter payload;
        payload.Byte(1);
        SendPayload(NOTIFY_PC, PC_SLEEP, false, payload, kStepTimeout);
        SetStatus(STS_WAIT_PC_SLEEP_ACK);
    };
    const int rdpMode = m_nRdpMode.load();
    // Mode 1, after an accepted request, and mode 2, after a refusal, cancel or completion, both
    // send the sleep notice over the existing exchange. With mode 0 these two statuses fall into
    // the switch and reconnect first.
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
        // Only STS_RDP starts an SQT_RDP sequence. Idle and STS_WAIT_RDP_CONNECT start one with
        // SQT_NONE.
        const int type = status == STS_RDP ? SQT_RDP : SQT_NONE;
        SetSequenceType(type);
        PostToControl(WM_APP_CTRLWND_START, 0, type);
        if (!ConnectFirst(record)) {
            // A failed connection still finishes as CTRLWND_RESULT_OK_SLEEP, not as a Bluetooth
            // error.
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
        // A running file copy is cancelled with a first argument of 1. Its finish info then
        // arrives in STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL, where Act_RecvFileSyncFinishInfo
        // sends the sleep notice.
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
    // Only STS_WAIT_PC_SLEEP_ACK completes normally. The listed statuses treat the answer as a
    // sequence error, and the file-copy and client-wait statuses also restore the Wi-Fi. All
    // others ignore it.
    switch (status) {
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
