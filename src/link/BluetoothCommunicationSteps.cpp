// The engine's shared steps on its worker thread: status and timers, the
// link and the server, the end of a sequence, the Wi-Fi switch and its
// restore, and the builders of the messages every sequence sends.
#include "link/BluetoothCommunication.h"
#include "link/EngineSequences.h"

#include "link/BluetoothMessage.h"
#include "link/LinkAuth.h"
#include "link/LinkCodes.h"
#include "link/LinkProtocol.h"
#include "link/LinkSessionData.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "shell/AppMessages.h"
#include "shell/CriticalSuspend.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"
#include "wireless/WirelessServiceClient.h"

#include <QDateTime>

using namespace engine_seq;

namespace {

// Message numbers of the transport thread's folder watch.
constexpr plat::WPARAM THREAD_REQUEST_FOLDER_WPARAM = 2;
constexpr plat::LPARAM THREAD_REQUEST_FOLDER_LPARAM_REGISTER = 1;

} // namespace

void CBluetoothCommunication::SetStatus(int status)
{
    LTRACE("CBluetoothCommunication::SetStatus( %s )\n", STATUS_NAME(status));
    m_nStatus = status;
}

void CBluetoothCommunication::SetSequenceType(int type)
{
    LTRACE("<<<<<   CBluetoothCommunication::SetSequenceType  %s->%s   >>>>>\n",
           Utf8(SequenceTypeName(m_nSequenceType.load())).constData(), Utf8(SequenceTypeName(type)).constData());
    m_nSequenceType = type;
}

void CBluetoothCommunication::SetBtLastError(ResultCode code)
{
    LTRACE(">>>>>   CBluetoothCommunication::SetBtLastError  %08X->%08X   <<<<<\n",
           static_cast<unsigned>(m_nLastError.load()), static_cast<unsigned>(code));
    m_nLastError = code;
}

// The receive timers are the engine window's: their WM_TIMER reaches it on the
// user-interface thread. The platform's timers may be armed from any thread,
// so the engine thread arms them itself rather than wake that thread twice
// for each frame it sends.
void CBluetoothCommunication::StartTimer(uint64_t id, int timeoutMs)
{
    if (id == TIMER_MAIN) {
        LTRACE("CBluetoothCommunication::SendBluetoothMessage CreateTimer( TIMER_MAIN: %dsec )\n", timeoutMs / 1000);
    }
    OnStartReceiveTimer(static_cast<plat::WPARAM>(timeoutMs), static_cast<plat::LPARAM>(id));
}

void CBluetoothCommunication::StopTimer(uint64_t id)
{
    OnStopReceiveTimer(static_cast<plat::LPARAM>(id));
}

void CBluetoothCommunication::SendBluetoothMessage(const CBluetoothMessage& message, int timeoutMs)
{
    // Without a transport thread the method returns before anything is sent and before TIMER_MAIN
    // is armed.
    if (m_dwTransportThread == 0) {
        return;
    }
    message.Dump("PC->SP");
    QByteArray buffer = message.ToSendBuffer();
    // The buffer is moved into the posted payload. An empty buffer is not posted, but the timer
    // below is still armed.
    if (!buffer.isEmpty()) {
        plat::PostThreadMessage(m_dwTransportThread, WM_APP_COMM_SEND, 0, 0, plat::MakePayload(std::move(buffer)));
    }
    // A timeout of 0 or less sends the frame without arming TIMER_MAIN.
    if (timeoutMs > 0) {
        StartTimer(TIMER_MAIN, timeoutMs);
    }
}

ResultCode CBluetoothCommunication::StartBluetoothServer()
{
    LTRACE("CBluetoothCommunication::StartBluetoothServer()\n");
    // SendMessage waits until the engine window has handled the request, and its reply is taken as
    // the ResultCode. CloseLink treats 0 as started.
    return static_cast<ResultCode>(plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_START_SERVER));
}

void CBluetoothCommunication::StopBluetoothServer()
{
    LTRACE("CBluetoothCommunication::StopBluetoothServer()\n");
    plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_STOP_SERVER);
}

bool CBluetoothCommunication::ConnectToPhone(uint64_t address)
{
    // With no transport window, no connection is tried. ConnectFirst then reports false, and
    // BeginUserStart ends the sequence with CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT.
    if (m_pBtWnd == nullptr) {
        return false;
    }
    // The phone is offered the version it agreed at setup, from the first
    // CONNECT_CERTIFY on; the initial setting offers 0 (it sets that itself).
    if (m_nSequenceType.load() != SQT_INIT_SETTING) {
        // A phone with no agreed version leaves the offered version as it was.
        if (const auto agreed = linkdata::AgreedVersionOf(address)) {
            linkdata::SetOfferedVersion(*agreed);
        }
    }
    // The server is stopped before the outgoing connection. CloseLink stops and restarts it when
    // the link ends.
    StopBluetoothServer();
    // The phone address travels as the payload. A nonzero reply from the window counts as
    // connected.
    return plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_CONNECT, 0, 0, plat::MakePayload(address)) != 0;
}

ResultCode CBluetoothCommunication::CloseLink()
{
    // Every end of a link: the next connection negotiates afresh.
    m_bReoffered = false;
    m_nRefusal = 0;
    SetLinkProtocolVersion(LINK_PROTOCOL_VERSION_DEFAULT);
    // The flags and the protocol version are reset before the window check, so even a failed close
    // leaves the next link at the default version.
    if (m_pBtWnd == nullptr) {
        return CTRLWND_RESULT_ERROR_THREAD;
    }
    // TIMER_MAIN is stopped first, so no receive time-out arrives for a link that is being closed.
    StopTimer(TIMER_MAIN);
    const bool disconnected = plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_DISCONNECT) != 0;
    StopBluetoothServer();
    const ResultCode started = StartBluetoothServer();
    // The result is 0 only when the disconnect reply was nonzero and the restarted server returned
    // 0. Anything else gives CTRLWND_RESULT_ERROR_THREAD.
    return disconnected && started == 0 ? 0 : CTRLWND_RESULT_ERROR_THREAD;
}

void CBluetoothCommunication::PostToControl(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                                            plat::PayloadPtr payload)
{
    // Posts are dropped when the handle is 0 or no longer names a window.
    if (m_hCtrlWnd != 0 && plat::IsWindow(m_hCtrlWnd)) {
        plat::PostMessage(m_hCtrlWnd, message, wParam, lParam, std::move(payload));
    }
}

void CBluetoothCommunication::PostProgress(int percent)
{
    // The sequence type rides in lParam, so the window knows which sequence the percentage belongs
    // to. The tethering start posts 75 after the ack and 100 once Wi-Fi is switched.
    PostToControl(WM_APP_CTRLWND_PROGRESS, static_cast<plat::WPARAM>(percent), m_nSequenceType.load());
}

void CBluetoothCommunication::EndSequence(ResultCode result)
{
    // The window hears of the end only once the engine is idle: what it does
    // on the end (a closed wizard's share, a waiting sleep, the next request)
    // must not find the ended sequence still running.
    const int ended = m_nSequenceType.load();
    SetSequenceType(SQT_NONE);
    // The last error and the per-sequence flags are cleared here, so the next sequence does not
    // inherit them.
    SetBtLastError(0);
    m_bResetPending = false;
    m_bSessionDisconnected = false;
    m_nRdpMode = 0;
    m_bEventHandled = false;
    // A refusal that ended otherwise (time-out, lost link) must not end the
    // next connection when its first frame has been sent.
    m_nPendingDisconnect = 0;
    m_nRefusal = 0;
    // Idle is set before the window is told, because BeginUserStart starts a new sequence only in
    // STS_IDLE.
    SetStatus(STS_IDLE);
    PostToControl(WM_APP_CTRLWND_FINISHED, result, ended);
    // Once the sequence is over, the transport thread's folder watch is registered again.
    if (m_dwTransportThread != 0) {
        plat::PostThreadMessage(m_dwTransportThread, WM_APP_FOLDER_NOTIFY, THREAD_REQUEST_FOLDER_WPARAM,
                                THREAD_REQUEST_FOLDER_LPARAM_REGISTER);
    }
    // A resume state at or past CONF_RESUME_SP_WORKING is cleared. When a critical-suspend service
    // exists, sleep is then forced after the sequence has ended.
    if (linkdata::ResumeState() >= CONF_RESUME_SP_WORKING) {
        linkdata::SetResumeState(CONF_RESUME_NONE);
        if (m_services.criticalSuspend) {
            m_services.criticalSuspend->ForceSleep();
        }
    }
}

void CBluetoothCommunication::FinishSequence(ResultCode result)
{
    const ResultCode closed = CloseLink();
    // The sequence's own result takes precedence, and only a 0 result falls back to the close
    // result. For example, FinishSequence(0) after a failed disconnect reports
    // CTRLWND_RESULT_ERROR_THREAD.
    EndSequence(result != 0 ? result : closed);
}

void CBluetoothCommunication::EndWithRestore(ResultCode result)
{
    // Both the close result and the restore result are ignored, so the caller's result is reported
    // whatever they return.
    CloseLink();
    RestoreWifi();
    EndSequence(result);
}

ResultCode CBluetoothCommunication::TetheringEndResult(ResultCode restored) const
{
    const ResultCode last = m_nLastError.load();
    // An intended tethering-off becomes TETHERING_STOPPED when the restore failed; every other
    // case passes the last error through. For example, last OK_TETHERING_OFF with restored
    // ERROR_WLAN_RESTORE gives ERROR_TETHERING_STOPPED, and last OK_TETHERING_OFF with restored 0
    // stays OK_TETHERING_OFF.
    return last == CTRLWND_RESULT_OK_TETHERING_OFF && restored != 0 ? CTRLWND_RESULT_ERROR_TETHERING_STOPPED : last;
}

void CBluetoothCommunication::EndWaitDisconnect(ResultCode otherResult)
{
    CloseLink();
    const ResultCode r = RestoreWifi();
    // A tethering sequence reports from the last error set before the stop, corrected for the
    // restore. Other sequences report otherResult.
    EndSequence(m_nSequenceType.load() == SQT_TETHERING ? TetheringEndResult(r) : otherResult);
}

void CBluetoothCommunication::ReportBusy()
{
    PostToControl(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_BUSY, m_nSequenceType.load());
}

void CBluetoothCommunication::Unexpected()
{
    Queue(ACT_RECV_UNEXPECTED_MESSAGE);
}

void CBluetoothCommunication::QueuePendingAction()
{
    // The stored record loses its message and is marked fromPending, so the handler can tell this
    // run from the original user request.
    m_tPendingAction.message.reset();
    CActionRecord rerun = m_tPendingAction;
    rerun.fromPending = true;
    Action(rerun);
}

bool CBluetoothCommunication::BeginUserStart(const CActionRecord& record, int sequenceType, bool needsVersion2,
                                             const std::function<bool()>& prepare)
{
    // There are three outcomes. In idle, a new sequence starts, connects and returns false, and
    // ConnectFirst keeps the record for a rerun. A busy status that is not the authenticated rerun
    // reports busy. The rerun returns true so the caller sends its first frame.
    const int status = m_nStatus.load();
    if (status == STS_IDLE) {
        SetSequenceType(sequenceType);
        PostToControl(WM_APP_CTRLWND_START, 0, sequenceType);
        // prepare may end the sequence itself, as the tethering start does when tethering is
        // already on. Returning false then stops before any connection.
        if (prepare && !prepare()) {
            return false;
        }
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        // This returns false even after a successful connect: the caller's frame waits for the
        // rerun of the pending record.
        return false;
    }
    if (!IsAuthenticatedRerun(record, status)) {
        ReportBusy();
        return false;
    }
    if (needsVersion2 && !AtVersion2()) {
        // Authentication ended at version 1, which does not offer the feature.
        FinishSequence(CTRLWND_RESULT_ERROR_UNSUPPORTED);
        return false;
    }
    return true;
}

bool CBluetoothCommunication::ConnectFirst(const CActionRecord& record)
{
    // The status is set before connecting. If the connect fails, FinishSequence returns it to
    // STS_IDLE.
    SetStatus(STS_WAIT_CONNECT);
    if (!ConnectToPhone(record.phoneAddress)) {
        return false;
    }
    // The record is kept for the rerun, without its message and not yet marked as a rerun.
    m_tPendingAction = record;
    m_tPendingAction.message.reset();
    m_tPendingAction.fromPending = false;
    return true;
}

ResultCode CBluetoothCommunication::SetWifi(int mode)
{
    const int64_t resumed = linkdata::LastResumeTime();
    // The resume moment as a local date and time, for the trace.
    const QDateTime resumedAt = QDateTime::currentDateTime().addMSecs(resumed - plat::NowMs());
    LTRACE("CBluetoothCommunication::SetWifi( %s ) ResumeTimer( %s )\n",
           mode == NETWORK_MYWIFI ? "NETWORK_MYWIFI" : "NETWORK_TETHERING",
           Utf8(resumed != 0 ? resumedAt.toString(Qt::TextDate) : QString()).constData());
    m_nWifiMode = mode;
    // After a recent resume the switch waits until about 8 s have passed since it. With d seconds
    // elapsed the wait is 8-d s, so 3 s ago waits 5 s, and exactly 8 s still waits 1 s. Past 8 s,
    // or with a resume time in the future, there is no wait.
    if (resumed != 0) {
        const int64_t d = (plat::NowMs() - resumed) / 1000;
        if (d >= 0 && d <= 8) {
            const int64_t wait = d == 8 ? 1 : 8 - d;
            LTRACE("CBluetoothCommunication::SetWifi ResumeTimer -> %d Sec\n", static_cast<int>(wait));
            // On the process clock; the engine's stop cuts it short, and a
            // stopping engine changes no Wi-Fi any more.
            if (m_pStopEvent) {
                if (m_pStopEvent->Wait(wait * 1000)) {
                    LTRACE("CBluetoothCommunication::SetWifi stopped during the resume wait\n");
                    return CTRLWND_RESULT_ERROR_CANCELED;
                }
            } else {
                // Without a stop event, a fresh event that is never set gives a plain wait of the
                // same length.
                plat::CEvent never;
                never.Wait(wait * 1000);
            }
        }
    }
    // Wireless availability is checked only after the wait, and a nonzero result is returned
    // unchanged.
    const ResultCode available = CheckWireless();
    if (available != 0) {
        return available;
    }
    if (mode == NETWORK_MYWIFI) {
        return m_pWifiSetting ? m_pWifiSetting->SetMyWifiMode(true) : CTRLWND_RESULT_ERROR_NETWORK;
    }
    if (mode == NETWORK_TETHERING) {
        // When tethering is already marked active, the request is skipped and counts as success.
        if (m_bTetheringActive.load()) {
            return 0;
        }
        if (m_pWifiSetting) {
            // My-Wi-Fi mode is stopped and saved before tethering is requested.
            m_pWifiSetting->StopAndSaveMyWifiMode();
        }
        if (!m_services.wirelessService) {
            return CTRLWND_RESULT_ERROR_WLAN_SETTING;
        }
        const linkdata::NetworkStrings network = linkdata::PhoneNetwork();
        QString address;
        // The request uses the phone's network strings stored from the start ack and can be cut
        // short by the stop event. The PC address it returns is stored only when it is not empty.
        const ResultCode result = m_services.wirelessService->RequestTetheringOn(
            network.ssid, network.key, network.authentication, network.cipher, &address, m_pStopEvent.get());
        if (!address.isEmpty()) {
            linkdata::SetPcIpAddress(address);
        }
        return result;
    }
    // A mode that is neither My-Wi-Fi nor tethering is rejected.
    return CTRLWND_RESULT_ERROR_THREAD;
}

ResultCode CBluetoothCommunication::RestoreWifi()
{
    LTRACE("CBluetoothCommunication::RestoreWifi( %s )\n",
           m_nWifiMode == NETWORK_MYWIFI ? "NETWORK_MYWIFI" : "NETWORK_TETHERING");
    ResultCode outcome = 0;
    if (m_nWifiMode == NETWORK_MYWIFI) {
        outcome = m_pWifiSetting ? m_pWifiSetting->SetMyWifiMode(false) : CTRLWND_RESULT_ERROR_NETWORK;
    } else if (m_nWifiMode == NETWORK_TETHERING) {
        // While tethering is still marked active, nothing is restored. The tethering handlers
        // clear the flag before calling here when tethering really ends.
        if (m_bTetheringActive.load()) {
            return 0;
        }
        outcome = m_services.wirelessService ? m_services.wirelessService->RequestTetheringOff(m_pStopEvent.get())
                                             : CTRLWND_RESULT_ERROR_WLAN_RESTORE;
        // The saved My-Wi-Fi mode is handled only after tethering off succeeded.
        if (outcome == 0 && m_pWifiSetting) {
            outcome = m_pWifiSetting->StopAndSaveMyWifiMode();
        }
    }
    // Every failure collapses to ERROR_WLAN_RESTORE. A mode that is neither My-Wi-Fi nor tethering
    // returns 0.
    return outcome != 0 ? CTRLWND_RESULT_ERROR_WLAN_RESTORE : 0;
}

// ---------------------------------------------------------------------------
// Message builders. A build failure sends nothing but still arms the timer, so
// the step ends by time-out.

void CBluetoothCommunication::SendBuilt(const CBluetoothMessage& message, bool built, int timeoutMs)
{
    if (built) {
        SendBluetoothMessage(message, timeoutMs);
    } else if (timeoutMs > 0) {
        StartTimer(TIMER_MAIN, timeoutMs);
    }
}

void CBluetoothCommunication::SendPayload(uint32_t category, uint32_t command, bool encipher,
                                          const CPayloadWriter& payload, int timeoutMs)
{
    CBluetoothMessage message;
    SendBuilt(message, message.BuildFrameFromPayload(category, command, encipher, payload.Bytes()), timeoutMs);
}

void CBluetoothCommunication::SendSimple(uint32_t category, uint32_t command, int timeoutMs)
{
    // An empty payload, not enciphered.
    SendPayload(category, command, false, CPayloadWriter(), timeoutMs);
}

void CBluetoothCommunication::SendSync(uint32_t command, int timeoutMs)
{
    CPayloadWriter payload;
    // The two sync words are the whole payload.
    payload.UInt32(CONNECT_SYNC_WORD1).UInt32(CONNECT_SYNC_WORD2);
    SendPayload(CONNECT, command, false, payload, timeoutMs);
}

void CBluetoothCommunication::SendCertifyNg(uint8_t reason, ResultCode pendingResult)
{
    // Both fields take the result before the frame goes out. CloseLink clears m_nRefusal and
    // EndSequence clears both, so a refusal does not outlive its sequence.
    m_nPendingDisconnect = pendingResult;
    m_nRefusal = pendingResult;
    CPayloadWriter payload;
    payload.Byte(reason);
    SendPayload(CONNECT, CONNECT_CERTIFY_NG, false, payload, kCertifyNgTimeout);
}

void CBluetoothCommunication::SendConnectCertify(bool retry)
{
    QString nonce = linkdata::OwnNonce();
    // A retry reuses the stored nonce. A first attempt, or a retry with no stored nonce, makes a
    // new one. If none can be made, nothing is built and only the timer runs.
    if (!retry || nonce.isEmpty()) {
        nonce = linkauth::MakeNonce().value_or(QString());
    }
    CBluetoothMessage message;
    bool built = false;
    if (!nonce.isEmpty()) {
        // The challenge is the PC identity followed by the nonce. Both it and the nonce are stored
        // in the session data before sending.
        const QString challenge = linkauth::PcIdentity() + nonce;
        linkdata::SetOwnChallenge(challenge);
        linkdata::SetOwnNonce(nonce);
        CPayloadWriter payload;
        // The offered version follows the challenge. ConnectToPhone may have set it from the
        // phone's agreed version.
        payload.String(challenge).UInt32(linkdata::OfferedVersion());
        built = message.BuildFrameFromPayload(CONNECT, CONNECT_CERTIFY, true, payload.Bytes());
    }
    SendBuilt(message, built, kCertifyTimeout);
    // The status moves to the first certify ack even when no frame was built, so the time-out ends
    // the step.
    SetStatus(STS_WAIT_CONNECT_CERTIFY_ACK1);
}

void CBluetoothCommunication::SendFileSyncCancel(uint8_t reason, int timeoutMs)
{
    CPayloadWriter payload;
    payload.Byte(reason);
    SendPayload(FILESYNC, FILESYNC_CANCEL, false, payload, timeoutMs);
}

void CBluetoothCommunication::SendLoginInfoAck(uint8_t result, bool remember, const QString& user,
                                               const QString& password, int timeoutMs)
{
    CPayloadWriter payload;
    // The reply is sent enciphered, with remember as 1 or 0 followed by the two strings.
    payload.Byte(result).Byte(remember ? 1 : 0).String(user).String(password);
    SendPayload(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, payload, timeoutMs);
}

