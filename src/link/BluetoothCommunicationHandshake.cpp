// Connection and authentication handlers of the session engine: the
// synchronisation, the challenge and answer both ways, the version check.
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

// Handles the report that the transport tried to open the link. At STS_WAIT_CONNECT a nonzero
// transportResult ends the sequence with the connect error. A result of 0 starts the PC-initiated
// handshake with CONNECT_SYNC, and the status moves to STS_WAIT_CONNECT_SYNC_ACK1.
void CBluetoothCommunication::Act_PcConnect(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcConnect Status<%s>\n", STATUS_NAME(status));
    if (status == STS_WAIT_CONNECT) {
        if (record.transportResult != 0) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
            return;
        }
        // A new link starts clean: the version may be re-offered once more, and no late sync
        // answers are counted yet.
        m_bReoffered = false;
        m_nLateSyncAcks = 0;
        // m_nSyncRetries starts full. Act_RecvConnectSyncAck1 takes kSyncAttempts minus what is
        // left as the number of extra answers still on their way.
        m_nSyncRetries = kSyncAttempts;
        SendSync(CONNECT_SYNC, kSyncTimeout);
        SetStatus(STS_WAIT_CONNECT_SYNC_ACK1);
    } else if (status == STS_IDLE && record.transportResult == 0) {
        // The request was cancelled while its link was being opened and its
        // end has been reported then: the link that opened after all is
        // closed without a second report.
        CloseLink();
    }
}

// Takes the phone's CONNECT_SYNC_ACK1. The first one posts a progress step for the sequence type
// and starts the certify exchange. Later ones that arrive while the PC waits for
// CONNECT_CERTIFY_ACK1 are absorbed while m_nLateSyncAcks lasts. One more after that ends the
// sequence as out of step. At IDLE or WAIT_CONNECT the answer is dropped.
void CBluetoothCommunication::Act_RecvConnectSyncAck1(const CActionRecord& record, bool retry)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectSyncAck1 Status<%s> Retry<%d>\n", STATUS_NAME(status),
           retry ? 1 : 0);
    if (status == STS_WAIT_CONNECT_SYNC_ACK1) {
        switch (m_nSequenceType.load()) {
        case SQT_INIT_SETTING: PostProgress(50); break;
        case SQT_VNC: PostProgress(20); break;
        case SQT_TETHERING: PostProgress(25); break;
        default: break;
        }
        // For example, if m_nSyncRetries is two below kSyncAttempts, the next two ACK1s are
        // absorbed by the branch below.
        m_nLateSyncAcks = kSyncAttempts - m_nSyncRetries.load();
        // The argument is false here and true only for the single version re-offer in
        // Act_RecvConnectCertifyAck1.
        SendConnectCertify(false);
    } else if (status == STS_WAIT_CONNECT_CERTIFY_ACK1 && m_nLateSyncAcks > 0) {
        // The answer to a CONNECT_SYNC repeated while the first answer was
        // on its way: the phone answers every one of them.
        --m_nLateSyncAcks;
        LTRACE("CBluetoothCommunication::Act_RecvConnectSyncAck1 late answer ignored\n");
    } else if (status == STS_WAIT_CONNECT_CERTIFY_ACK1) {
        // The counted repeats are used up, so this ACK1 has no CONNECT_SYNC to answer.
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
    } else if (status != STS_IDLE && status != STS_WAIT_CONNECT) {
        Unexpected();
    }
}

// Valid only at STS_WAIT_CONNECT_CERTIFY, which Act_RecvConnectSync sets after the PC sent its
// ACK1. The PC replies with ACK3 and keeps the status, waiting for the phone's CONNECT_CERTIFY.
void CBluetoothCommunication::Act_RecvConnectSyncAck2(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectSyncAck2 Status<%s> Retry<%d>\n", STATUS_NAME(status), 0);
    if (status == STS_WAIT_CONNECT_CERTIFY) {
        // The phone must now send CONNECT_CERTIFY within a second.
        SendSync(CONNECT_SYNC_ACK3, kSyncAck3Timeout);
    } else {
        Unexpected();
    }
}

// The PC sends ACK3 but never takes one, so it is unexpected at every status.
void CBluetoothCommunication::Act_RecvConnectSyncAck3(const CActionRecord& record)
{
    Q_UNUSED(record);
    LTRACE("CBluetoothCommunication::Act_RecvConnectSyncAck3 Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    Unexpected();
}

// The phone's reply to the PC's CONNECT_CERTIFY. It carries the phone's result, its version, its
// answer to the PC's challenge and its own challenge. The checks run in order: authentication,
// then version, then the phone's result. The first failure decides the refusal.
void CBluetoothCommunication::Act_RecvConnectCertifyAck1(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectCertifyAck1 Status<%s>\n", STATUS_NAME(status));
    // A certify answer before the sync answer is out of order. At IDLE or WAIT_CONNECT it is
    // dropped without an error.
    if (status == STS_WAIT_CONNECT_SYNC_ACK1) {
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        return;
    }
    if (status == STS_IDLE || status == STS_WAIT_CONNECT) {
        return;
    }
    if (status != STS_WAIT_CONNECT_CERTIFY_ACK1) {
        Unexpected();
        return;
    }
    const CBluetoothMessage& message = MessageOf(record);
    const auto phoneResult = message.Value(0);
    const auto version = message.Value(1);
    const auto answer = message.String(0);
    const auto challenge = message.String(1);
    REQUIRE_FIELD(phoneResult && version && answer && challenge);

    linkdata::SetPhoneResultCode(static_cast<uint8_t>(*phoneResult));
    linkdata::SetNegotiatedVersion(static_cast<uint16_t>(*version));

    // The answer must be the phone identity followed by the nonce this PC sent. An empty own nonce
    // never matches, so a cleared nonce cannot be answered.
    const bool answerOk = !linkdata::OwnNonce().isEmpty() && *answer == linkauth::PhoneIdentity() + linkdata::OwnNonce();
    const bool challengeOk = linkauth::IsWellFormedPhoneChallenge(*challenge);
    // The phone's challenge and nonce are kept only once both checks passed.
    const QString peerNonce = answerOk && challengeOk ? challenge->mid(linkauth::PhoneIdentity().size()) : QString();
    linkdata::SetPeerChallenge(answerOk && challengeOk ? *challenge : QString());
    linkdata::SetPeerNonce(peerNonce);
    // reason stays -1 when nothing refuses the connection. Otherwise it holds the byte sent to the
    // phone, and result holds the PC-side code.
    int reason = -1;
    ResultCode result = 0;
    if (!answerOk || !challengeOk) {
        reason = linkauth::REASON_CERTIFY_FAILED;
        result = CTRLWND_RESULT_ERROR_CERTIFY;
    } else if (const ResultCode r = linkauth::CheckProtocolVersion(*version, plat::CWinVersion::GetOsIdentifier(),
                                                                    linkdata::AllowInvalidProtocol());
               r != 0) {
        reason = linkauth::REASON_VERSION_REFUSED;
        result = r;
    } else if (*phoneResult != 0) {
        // A nonzero phone result together with a different version leads to one re-offer. The
        // phone's version becomes the offered one and CONNECT_CERTIFY is sent again with the
        // status unchanged, so the next ACK1 comes back here with m_bReoffered set. Act_PcConnect
        // and Act_RecvConnectSync reset the flag.
        if (*version != linkdata::OfferedVersion() && !m_bReoffered) {
            // Offer the phone's version once on this connection.
            m_bReoffered = true;
            linkdata::SetOfferedVersion(*version);
            LTRACE("CBluetoothCommunication::Act_RecvConnectSyncAck1 Status<%s> Retry<%d>\n", STATUS_NAME(status), 1);
            SendConnectCertify(true);
            return;
        }
        // With the re-offer used up or the version already matching, the phone's own result byte
        // goes back as the reason.
        reason = static_cast<uint8_t>(*phoneResult);
        result = CTRLWND_RESULT_ERROR_SP_NG;
    }
    if (reason >= 0) {
        SendCertifyNg(static_cast<uint8_t>(reason), result);
        return;
    }
    // Layout 1 adds a third step: the PC answers the phone's challenge (PC identity plus the
    // phone's nonce) in ACK2 and waits for ACK3. Other layouts count as authenticated at once.
    SetLinkProtocolVersion(LayoutOf(*version));
    if (LayoutOf(*version) == 1) {
        CPayloadWriter payload;
        payload.String(linkauth::PcIdentity() + peerNonce);
        SendPayload(CONNECT, CONNECT_CERTIFY_ACK2, true, payload, kCertifyTimeout);
        SetStatus(STS_WAIT_CONNECT_CERTIFY_ACK3);
        return;
    }
    QueuePendingAction();
    PostAuthenticatedProgress();
}

// The authenticated start is queued again before the window hears of the
// progress: the window's answer (the wizard's folder step, for one) is queued
// behind it and finds the sequence at the status that takes it.
void CBluetoothCommunication::PostAuthenticatedProgress()
{
    // Only the three sequence types that show progress post a step. For INIT_SETTING, VNC and
    // TETHERING the values 100, 40 and 50 follow the 50, 20 and 25 posted on the first sync
    // answer.
    switch (m_nSequenceType.load()) {
    case SQT_INIT_SETTING: PostProgress(100); break;
    case SQT_VNC: PostProgress(40); break;
    case SQT_TETHERING: PostProgress(50); break;
    default: break;
    }
}

// Ends layout-1 authentication on the PC-initiated path. It is valid only at
// STS_WAIT_CONNECT_CERTIFY_ACK3 and then finishes as layout 2 does.
void CBluetoothCommunication::Act_RecvConnectCertifyAck3(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectCertifyAck3 Status<%s>\n", STATUS_NAME(status));
    if (status != STS_WAIT_CONNECT_CERTIFY_ACK3) {
        Unexpected();
        return;
    }
    QueuePendingAction();
    PostAuthenticatedProgress();
}

// The phone refused. During authentication or a running session, its reason byte picks the result.
// In the other statuses the status alone decides the ending.
void CBluetoothCommunication::Act_RecvConnectCertifyNG(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectCertifyNG Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_CONNECT_CERTIFY_ACK1:
    case STS_VNC_STARTING:
    case STS_WAIT_RDP_OR_FILESYNC_START:
    case STS_RDP: {
        const auto reason = MessageOf(record).Byte(0);
        REQUIRE_FIELD(reason);
        linkdata::SetPhoneResultCode(*reason);
        // The reason is mapped as follows: REASON_VERSION_REFUSED gives the version error,
        // REASON_CERTIFY_FAILED the certify error, and any other byte the generic phone refusal.
        FinishSequence(*reason == linkauth::REASON_VERSION_REFUSED ? CTRLWND_RESULT_ERROR_VERSION
                       : *reason == linkauth::REASON_CERTIFY_FAILED ? CTRLWND_RESULT_ERROR_CERTIFY
                                                                    : CTRLWND_RESULT_ERROR_SP_NG);
        break;
    }
    case STS_IDLE:
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    // When the PC is already waiting for a cancel or sleep acknowledgement, a refusal still ends
    // as a successful sleep.
    case STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL:
    case STS_WAIT_PC_SLEEP_ACK:
        FinishSequence(CTRLWND_RESULT_OK_SLEEP);
        break;
    // These statuses come after settings may have changed, so the end goes through EndWithRestore.
    case STS_WAIT_FILESYNC_START_INFO:
    case STS_WAIT_INPUT_PASSWORD:
    case STS_WAIT_FILESYNC_FINISH_INFO:
    case STS_WAIT_DISCONNECT:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    // Before the sync exchange has answered, a refusal is dropped.
    case STS_WAIT_CONNECT:
    case STS_WAIT_CONNECT_SYNC_ACK1:
        break;
    default:
        Unexpected();
        break;
    }
}

// Starts the phone-initiated handshake. The current status gives the sequence type, and for RDP
// and VNC the control window is told that a session starts. The PC replies with CONNECT_SYNC_ACK1
// and waits for the phone's CONNECT_CERTIFY.
void CBluetoothCommunication::Act_RecvConnectSync(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectSync Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_IDLE:
        SetSequenceType(SQT_UNKNOWN);
        break;
    case STS_WAIT_RDP_CONNECT:
    case STS_RDP:
        // This records which status to go back to after authentication: 1 returns to
        // STS_WAIT_RDP_CONNECT and 2 to STS_RDP. Act_RecvConnectCertify and
        // Act_RecvConnectCertifyAck2 read it.
        m_nRdpMode = status == STS_WAIT_RDP_CONNECT ? 1 : 2;
        SetSequenceType(SQT_RDP);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_RDP);
        break;
    case STS_VNC_STARTING:
        SetSequenceType(SQT_VNC);
        PostToControl(WM_APP_CTRLWND_START, 0, SQT_VNC);
        break;
    case STS_WAIT_CONNECT_CERTIFY:
        // At any negotiated version other than 1, nothing is sent and the status stays as it is.
        if (linkdata::NegotiatedVersion() != 1) {
            return; // at version 2 a repeated sync is ignored here
        }
        SetSequenceType(SQT_UNKNOWN);
        break;
    default:
        Unexpected();
        return;
    }
    m_bReoffered = false;
    SendSync(CONNECT_SYNC_ACK1, kSyncAck1Timeout);
    SetStatus(STS_WAIT_CONNECT_CERTIFY);
}

// Takes the phone's challenge and version. The PC replies with ACK1, which holds its answer, its
// own challenge, a phone code and the version echoed back. The status then follows the layout of
// that version.
void CBluetoothCommunication::Act_RecvConnectCertify(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectCertify Status<%s>\n", STATUS_NAME(status));
    if (status == STS_IDLE) {
        FinishSequence(CTRLWND_RESULT_ERROR_SEQUENCE);
        return;
    }
    if (status != STS_WAIT_CONNECT_CERTIFY) {
        Unexpected();
        return;
    }
    const CBluetoothMessage& message = MessageOf(record);
    const auto version = message.Value(0);
    const auto challenge = message.String(0);
    REQUIRE_FIELD(version && challenge);
    linkdata::SetNegotiatedVersion(static_cast<uint16_t>(*version));
    if (!linkauth::IsWellFormedPhoneChallenge(*challenge)) {
        // No nonce of this PC stands on this connection: an answer in a
        // later CONNECT_CERTIFY_ACK2 must not match one from an earlier one.
        // Nor is anything of the refused challenge kept.
        linkdata::SetOwnNonce(QString());
        linkdata::SetPeerChallenge(QString());
        linkdata::SetPeerNonce(QString());
        m_nRefusal = CTRLWND_RESULT_ERROR_CERTIFY;
        CPayloadWriter payload;
        payload.Byte(linkauth::REASON_CERTIFY_FAILED);
        SendPayload(CONNECT, CONNECT_CERTIFY_NG, false, payload, kCertifyNgTimeout);
        // The status moves on so that a later ACK2 still reaches Act_RecvConnectCertifyAck2, where
        // the empty own nonce makes it fail.
        SetStatus(STS_WAIT_RDP_OR_FILESYNC_START);
        return;
    }
    linkdata::SetPeerChallenge(*challenge);
    const ResultCode check = linkauth::CheckProtocolVersion(*version, plat::CWinVersion::GetOsIdentifier(),
                                                            linkdata::AllowInvalidProtocol());
    // A refused version still gets a full ACK1, but with 255 and no link protocol version set.
    const uint32_t phoneCode = check != 0 ? 255 : 0;
    if (check == 0) {
        SetLinkProtocolVersion(LayoutOf(*version));
    } else {
        // The phone is told that its version is refused (255) and may only
        // end the link now.
        m_nRefusal = check;
    }
    // If no nonce can be made, no frame is built and the own nonce is cleared. Any later ACK2 then
    // fails its check.
    const auto nonce = linkauth::MakeNonce();
    const QString peerNonce = challenge->mid(linkauth::PhoneIdentity().size());
    linkdata::SetPeerNonce(peerNonce);
    CBluetoothMessage reply;
    bool built = false;
    if (nonce) {
        const QString ownChallenge = linkauth::PcIdentity() + *nonce;
        linkdata::SetOwnChallenge(ownChallenge);
        linkdata::SetOwnNonce(*nonce);
        CPayloadWriter payload;
        payload.String(linkauth::PcIdentity() + peerNonce).String(ownChallenge).UInt32(phoneCode).UInt32(*version);
        built = reply.BuildFrameFromPayload(CONNECT, CONNECT_CERTIFY_ACK1, true, payload.Bytes());
    } else {
        linkdata::SetOwnNonce(QString());
    }
    SendBuilt(reply, built, kCertifyTimeout);
    // Layout 1 waits for the phone's ACK2. Other layouts return straight to the session status:
    // RDP goes by m_nRdpMode, VNC goes to VNC_STARTING, and all others go to
    // WAIT_RDP_OR_FILESYNC_START.
    if (LayoutOf(*version) == 1) {
        SetStatus(STS_WAIT_RDP_OR_FILESYNC_START);
        return;
    }
    switch (m_nSequenceType.load()) {
    case SQT_RDP: SetStatus(m_nRdpMode.load() == 1 ? STS_WAIT_RDP_CONNECT : STS_RDP); break;
    case SQT_VNC: SetStatus(STS_VNC_STARTING); break;
    default: SetStatus(STS_WAIT_RDP_OR_FILESYNC_START); break;
    }
}

// The third step of layout 1 on the phone-initiated path. After a matching answer the PC sends
// ACK3 and returns RDP or VNC to their session status. Other sequence types stay at
// STS_WAIT_RDP_OR_FILESYNC_START.
void CBluetoothCommunication::Act_RecvConnectCertifyAck2(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvConnectCertifyAck2 Status<%s>\n", STATUS_NAME(status));
    if (status != STS_WAIT_RDP_OR_FILESYNC_START) {
        Unexpected();
        return;
    }
    // The phone's answer to the PC's challenge is checked: it must be the
    // phone identity followed by the PC's nonce.
    const auto answer = MessageOf(record).String(0);
    REQUIRE_FIELD(answer);
    const QString ownNonce = linkdata::OwnNonce();
    if (ownNonce.isEmpty() || *answer != linkauth::PhoneIdentity() + ownNonce) {
        SendCertifyNg(linkauth::REASON_CERTIFY_FAILED, CTRLWND_RESULT_ERROR_CERTIFY);
        return;
    }
    SendSimple(CONNECT, CONNECT_CERTIFY_ACK3, kCertifyTimeout);
    switch (m_nSequenceType.load()) {
    case SQT_RDP: SetStatus(m_nRdpMode.load() == 1 ? STS_WAIT_RDP_CONNECT : STS_RDP); break;
    case SQT_VNC: SetStatus(STS_VNC_STARTING); break;
    default: break;
    }
}

void CBluetoothCommunication::Act_PcDisconnect(const CActionRecord& record)
{
    Q_UNUSED(record);
    // exchange(0) takes the pending result and clears it in one step, so only the first report
    // finishes the sequence.
    const ResultCode pending = m_nPendingDisconnect.exchange(0);
    LTRACE("CBluetoothCommunication::Act_PcDisconnect Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    if (pending == 0) {
        return; // already ended (a second send report, or the refusal timed out)
    }
    FinishSequence(pending);
}
