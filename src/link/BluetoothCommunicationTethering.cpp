// Tethering and phone-event sequences of the session engine.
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

// The phone's nonzero start code becomes a result. Any code not listed maps to
// CTRLWND_RESULT_ERROR_SP_NG.
ResultCode MapTetheringAck(uint8_t code)
{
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

// ---------------------------------------------------------------------------
// Tethering

void CBluetoothCommunication::Act_UserStartTethering(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Act_UserStartTethering Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // A start while tethering is already on ends the sequence at once with SP_NG, before any
    // connection.
    const auto notYetActive = [this] {
        if (m_bTetheringActive.load()) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return false;
        }
        return true;
    };
    // This is true only on the authenticated rerun at version 2. Then the start frame goes out and
    // the ack is awaited.
    if (BeginUserStart(record, SQT_TETHERING, true, notYetActive)) {
        SendSimple(TETHERING, TETHERING_START, kStepTimeout);
        SetStatus(STS_WAIT_TETHRING_START_ACK);
    }
}

void CBluetoothCommunication::Act_RecvTetheringStartAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvTetheringStartAck Status<%s>\n", STATUS_NAME(status));
    // An ack arriving during the stop, or after tethering is already on, is ignored.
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
    // The ack needs a code, a battery byte and five strings: four network strings, then the
    // tethering text.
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
    // When the switch result maps to a nonzero phone code, it is kept as the last error. The phone
    // is then told to stop, and the link waits for its disconnect.
    if (linkauth::PhoneCodeFromResult(r) != 0) {
        SetBtLastError(r);
        SendSimple(TETHERING, TETHERING_STOP, kStepTimeout);
        SetStatus(STS_WAIT_DISCONNECT);
        return;
    }
    PostProgress(100);
    // The flag is set before FinishSequence, so the link is closed and the sequence ends while
    // tethering stays on. RestoreWifi would skip while the flag is set.
    m_bTetheringActive = true;
    FinishSequence(CTRLWND_RESULT_OK_TETHERING_ON);
    StopTimer(TIMER_TETHERING);
    // The keep-alive timer is restarted, not extended.
    StartTimer(TIMER_TETHERING, kTetheringKeepAlive);
    // Battery levels above 100 are not posted.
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
        // States 0 and 1 end tethering. The flag is cleared first so RestoreWifi does not skip.
        if (*state == 0 || *state == 1) {
            m_bTetheringActive = false;
            StopTimer(TIMER_TETHERING);
            CloseLink();
            const ResultCode r = RestoreWifi();
            EndSequence(r != 0 ? CTRLWND_RESULT_ERROR_TETHERING_STOPPED : CTRLWND_RESULT_OK_TETHERING_OFF);
            return;
        }
        // Only state 2 restarts the keep-alive timer and posts the battery level. Other states
        // change nothing more.
        if (*state != 2) {
            return;
        }
        StopTimer(TIMER_TETHERING);
        StartTimer(TIMER_TETHERING, kTetheringKeepAlive);
        PostToControl(WM_APP_CTRLWND_BATTERY, *battery, SQT_TETHERING);
    } else if (status == STS_WAIT_TETHRING_START_ACK || status == STS_WAIT_DISCONNECT) {
        return;
    }
    // This also runs after the active branch handles state 2. While waiting for an RDP or
    // file-sync start, the status ends that sequence with 0.
    if (status == STS_WAIT_RDP_OR_FILESYNC_START) {
        FinishSequence(0);
    }
}

void CBluetoothCommunication::Act_RecvTimeoutTethering(const CActionRecord& record)
{
    Q_UNUSED(record);
    LTRACE("CBluetoothCommunication::Act_RecvTimeoutTethering Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // A timeout after tethering has already ended does nothing.
    if (!m_bTetheringActive.load()) {
        return;
    }
    // The flag is cleared before RestoreWifi so the restore is not skipped.
    m_bTetheringActive = false;
    CloseLink();
    RestoreWifi();
    EndSequence(CTRLWND_RESULT_ERROR_TETHERING_LOST);
}

void CBluetoothCommunication::Act_UserTetheringCancel(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_UserTetheringCancel Status<%s>\n", STATUS_NAME(status));
    // Posts OK_TETHERING_OFF only when the request asks for a report, and returns whether it
    // posted.
    auto reportOff = [this, &record] {
        if (record.reportOnCompletion) {
            PostToControl(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_OK_TETHERING_OFF, SQT_TETHERING);
            return true;
        }
        return false;
    };
    switch (status) {
    case STS_IDLE:
        // In idle with tethering on, the handler connects to the phone to send the stop, and the
        // record reruns once authenticated.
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
        // Clearing the flag lets the later restore run. OK_TETHERING_OFF as last error is what
        // TetheringEndResult reports, unless the restore fails.
        m_bTetheringActive = false;
        StopTimer(TIMER_TETHERING);
        SetBtLastError(CTRLWND_RESULT_OK_TETHERING_OFF);
        SendSimple(TETHERING, TETHERING_STOP, kStepTimeout);
        SetStatus(STS_WAIT_DISCONNECT);
        break;
    // A start or stop already in progress is left running.
    case STS_WAIT_TETHRING_START_ACK:
    case STS_WAIT_DISCONNECT:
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
        // This resource string replaces an empty peer.
        const QString withheld = res::LoadString(2016);
        if (record.type == ACT_RECV_EVENT_SMS || record.type == ACT_RECV_EVENT_PHONE) {
            const bool sms = record.type == ACT_RECV_EVENT_SMS;
            const QStringList& s = m.Strings();
            // An SMS needs a date, a peer and a body; a call needs a date and a peer.
            if (s.size() >= (sms ? 3 : 2)) {
                CEventRecord event;
                event.kind = sms ? CEventRecord::SHORT_MESSAGE : CEventRecord::VOICE_CALL;
                event.dateTime = s[0];
                event.peer = s[1].isEmpty() ? withheld : s[1];
                event.content = sms ? s[2] : QString();
                records.push_back(event);
            }
        } else {
            // Carrier mail comes as string triples, with one flag byte each. The loop is capped by
            // the count, full triples, bytes and 5: count 4, 7 strings and 3 bytes give 2 records.
            // A zero flag byte stops after its own record.
            const auto count = m.Value(0);
            const QStringList& s = m.Strings();
            const size_t parsed = std::min<size_t>(static_cast<size_t>(s.size()) / 3, m.Bytes().size());
            for (size_t i = 0; count && i < *count && i < parsed && i < 5; ++i) {
                CEventRecord event;
                event.kind = CEventRecord::CARRIER_MAIL;
                event.dateTime = s[static_cast<qsizetype>(3 * i)];
                event.peer = s[static_cast<qsizetype>(3 * i + 1)];
                event.content = s[static_cast<qsizetype>(3 * i + 2)];
                records.push_back(event);
                if (m.Bytes()[i] == 0) {
                    break;
                }
            }
        }
        if (!records.empty()) {
            {
                // Under m_queueLock, only the newest kMaxEvents records are kept, and the oldest
                // are dropped from the front.
                std::lock_guard guard(m_queueLock);
                m_eventList.insert(m_eventList.end(), records.begin(), records.end());
                if (m_eventList.size() > kMaxEvents) {
                    m_eventList.erase(m_eventList.begin(),
                                      m_eventList.begin() + static_cast<std::ptrdiff_t>(m_eventList.size() - kMaxEvents));
                }
            }
            // The control window receives its own copy of the new records.
            PostToControl(WM_APP_CTRLWND_EVENT, 0, m_nSequenceType.load(), plat::MakePayload(std::move(records)));
        }
    }
    // This is set whether or not the event passed the address check.
    m_bEventHandled = true;
}
