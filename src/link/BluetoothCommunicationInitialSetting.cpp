// Initial setting sequence of the session engine: pairing a phone with a
// new profile.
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
#include "store/DataBase.h"

using namespace engine_seq;

namespace {

// On the first generation-2 systems the PC offers no access point of its own,
// but still describes one: its SSID and key are settings, whose defaults are
// the values the companion app expects there.
void GenerationTwoAccessPoint(QString* ssid, QString* key)
{
    // Without a settings store, or with an empty stored value, the built-in default is used for
    // that field.
    CDataBase* store = CDataBase::Instance();
    const QString storedSsid = store ? store->ReadSettingText(QStringLiteral("InitialSettingApSSID")) : QString();
    const QString storedKey = store ? store->ReadSettingText(QStringLiteral("InitialSettingApKey")) : QString();
    *ssid = storedSsid.isEmpty() ? QStringLiteral("TEST") : storedSsid;
    *key = storedKey.isEmpty() ? QStringLiteral("9035172846") : storedKey;
}

// Text the phone sends that the settings store will keep: a line break or a
// NUL would split or cut a stored value.
bool IsStorableText(const QString& text)
{
    // Returns false if any CR, LF or NUL appears: "a\nb" fails, while "a b" passes.
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

} // namespace

// ---------------------------------------------------------------------------
// Initial setting

void CBluetoothCommunication::Act_UserStartInitialSetting(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Act_UserStartInitialSetting Status<%s>\n", STATUS_NAME(m_nStatus.load()));
    // Starts a pairing with five password attempts and with no offered or negotiated version left
    // from an earlier connection.
    const auto freshSetup = [] {
        linkdata::SetPasswordAttemptsLeft(5);
        linkdata::SetOfferedVersion(0);
        linkdata::SetNegotiatedVersion(0);
        return true;
    };
    // After a successful start the sequence waits for the user's folder step, which arrives as
    // Act_PcInputShareFolder.
    if (BeginUserStart(record, SQT_INIT_SETTING, false, freshSetup)) {
        SetStatus(STS_WAIT_INPUT_SHARE_FOLDER);
    }
}

void CBluetoothCommunication::Act_PcInputShareFolder(const CActionRecord& record)
{
    Q_UNUSED(record);
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_PcInputShareFolder Status<%s>\n", STATUS_NAME(status));
    // A folder step in any other status is ignored without an error.
    if (status != STS_WAIT_INPUT_SHARE_FOLDER) {
        return;
    }
    PostProgress(20);
    // The PC's own access point offered to the phone.
    const uint32_t model = linkdata::PcModelClass();
    const bool generation2 = plat::CWinVersion::GetOsIdentifier() == plat::CWinVersion::OS_GENERATION_2;
    QString ssid, key, authentication, cipher;
    // Only CORVANA models describe an access point. All other models send four empty strings.
    if ((model & CONF_PCMODEL_CORVANA) != 0) {
        if (generation2) {
            GenerationTwoAccessPoint(&ssid, &key);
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
    const ResultCode shared =
        m_services.shareManager ? m_services.shareManager->CreateShare() : CTRLWND_RESULT_ERROR_SHARE_FAILED;
    if (shared != 0) {
        FinishSequence(shared);
        return;
    }
    PostProgress(40);
    CPayloadWriter payload;
    payload.String(ssid).String(key).String(authentication).String(cipher);
    // At version 2 three bytes follow. CORVANA gives 1,1,1, UNSUPPOERT_CORVANA gives 0,1,2, the
    // 0x80000000 flag gives 0,2,0, and no flag gives 0,0,0. On generation 2 the first byte is
    // forced to 0, so CORVANA sends 0,1,1.
    if (AtVersion2()) {
        uint8_t offered = 0, vendor = 0, support = 0;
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

// The phone's answer to MYWIFI_INITIAL_SETTING: a result code and its WLAN address, plus two extra
// bytes and an extra address at version 2. The answer is stored before the code is checked. Code
// 161 ends as unsupported, any other nonzero code as a phone refusal, and 0 sends the profile to
// the phone.
void CBluetoothCommunication::Act_RecvMyWiFiInitialSettingAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvMyWiFiInitialSettingAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_MYWIFI_INITIAL_SETTING_ACK: {
        const CBluetoothMessage& m = MessageOf(record);
        const auto code = m.Byte(0);
        const auto wlan = m.Long(0);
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
        // The payload is a leading 0 byte and the remember-password flag, followed by six strings
        // in a fixed order.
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
    // A message from another step of this sequence ends it. Statuses reached after the Wi-Fi may
    // have changed go through EndWithRestore.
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
// Builds the PC's IP address, followed by a mode byte only on the version-2 path, where the phone
// chose the network.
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

// The phone's answer to the profile: a code and its folder path. At version 2 the PC then waits,
// under a timer, for the phone's network choice. At version 1 it switches to MYWIFI itself and
// confirms without a mode byte.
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
        // The folder is checked and stored before the code, so a refused code still leaves a
        // storable folder path set.
        if (!IsStorableText(*folder)) {
            LTRACE("CBluetoothCommunication::Act_RecvFileSyncInitialSettingAck folder refused: line break or NUL\n");
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return;
        }
        linkdata::SetPhoneFolderPath(*folder);
        if (*code != 0) {
            FinishSequence(CTRLWND_RESULT_ERROR_SP_NG);
            return;
        }
        if (AtVersion2()) {
            // The phone now decides the network.
            StartTimer(TIMER_MAIN, kSettingTimeout);
            SetStatus(STS_WAIT_NETWORK_CONFIRM);
            return;
        }
        const ResultCode r = SetWifi(NETWORK_MYWIFI);
        // A result counts as a failure only when its phone-side code is nonzero.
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

// The phone's network choice at version 2: a mode, a code and four strings. Every outcome that
// reaches the acknowledgement moves to STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK. After a 255
// acknowledgement, the phone's 254 reply is then handled there.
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
        REQUIRE_FIELD(mode && code && m.Strings().size() >= 4);
        PostProgress(80);
        const QStringList& s = m.Strings();
        linkdata::SetNetworkMode(*mode);
        linkdata::SetPhoneResultCode(*code);
        linkdata::SetPhoneNetwork({s[0], s[1], s[2], s[3]});
        if (*code != 0) {
            // The last error is recorded so that the phone's later 254 can end the sequence with
            // the PC's reason.
            SetBtLastError(CTRLWND_RESULT_ERROR_SP_WLAN);
            sendAck(255, kShortTimeout);
        } else {
            const ResultCode r = SetWifi(*mode);
            if (linkauth::PhoneCodeFromResult(r) != 0) {
                SetBtLastError(r);
                sendAck(255, kShortTimeout);
            } else {
                // On success the acknowledgement carries 0 and timeout 0, and the setting confirm
                // with the chosen mode follows it.
                sendAck(0, 0);
                SendPayload(FILESYNC, FILESYNC_SETTING_CONFIRM, false, SettingConfirm(true, *mode), kSettingTimeout);
            }
        }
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

// The phone's final answer. Code 0 commits the created share, closes the link and ends with
// RestoreWifi's result. Code 255 ends as a WLAN failure, 254 as described below, and any other
// code as a phone refusal.
void CBluetoothCommunication::Act_RecvFileSyncSettingConfirmAck(const CActionRecord& record)
{
    const int status = m_nStatus.load();
    LTRACE("CBluetoothCommunication::Act_RecvFileSyncSettingConfirmAck Status<%s>\n", STATUS_NAME(status));
    switch (status) {
    case STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK: {
        const auto code = MessageOf(record).Byte(0);
        REQUIRE_FIELD(code);
        linkdata::SetPhoneResultCode(*code);
        if (*code == 0) {
            linkdata::CommitCreatedShare();
            PostProgress(100);
            CloseLink();
            EndSequence(RestoreWifi());
        } else if (*code == 255) {
            EndWithRestore(CTRLWND_RESULT_ERROR_SP_WLAN);
        } else if (*code == 254) {
            // The phone gave up: after the PC's refusal (the last error says
            // why) or on its own, which is no confirmation either.
            CloseLink();
            RestoreWifi();
            const ResultCode last = m_nLastError.load();
            // For example, after Act_RecvNetworkConfirm refused because SetWifi returned r, the
            // last error is r and the sequence ends with r. If no error was recorded, it ends with
            // the phone refusal.
            EndSequence(last != 0 ? last : CTRLWND_RESULT_ERROR_SP_NG);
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
    case STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING:
        EndWithRestore(CTRLWND_RESULT_ERROR_SEQUENCE);
        break;
    default:
        Unexpected();
        break;
    }
}
