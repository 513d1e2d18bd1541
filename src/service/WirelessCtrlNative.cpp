/*
 * Drives the access point through the platform's hosted network. Initialize binds the first
 * wireless interface to the network adapter with the same description and a 6-byte MAC. The SSID
 * comes from that MAC and the key from MakeKey; both are kept in m_own and stored so they survive
 * restarts. ActivateProfile first saves the platform's own hosted-network setting once into
 * m_saved, then sets and starts ours, and DeactivateProfile stops it and puts the saved setting
 * back. GetIpV4 records the adapter whose address DeactivateProfile releases, and
 * WaitForEnableDisable spaces each start and stop.
 */
#include "service/WirelessCtrlNative.h"

#include "platform/Clock.h"
#include "platform/Wlan.h"
#include "shell/Trace.h"

#include <QHostAddress>

#include <openssl/rand.h>

using namespace svc;

namespace {

constexpr char kKeyAlphabet[] = "QWERTYUPASDFGHJKLZXCVBNMqwertyuiopasdfghjkzxcvbnm23456789!#~@*+-.";
constexpr int kKeyAlphabetSize = sizeof(kKeyAlphabet) - 1; // 65
// 58 random characters between a leading and a trailing "P" give a 60-character key.
constexpr int kKeyInnerLength = 58;
constexpr int64_t kToggleSpacingSec = 4;
// The pause after an address release, before the hosted network is stopped.
constexpr int64_t kReleaseSettleMs = 1000;

// The six MAC bytes become 12 uppercase hex digits after the 11-character prefix, 23 characters in
// all, within the 32 bytes an SSID may hold.
QString SsidOf(const QByteArray& mac)
{
    return QStringLiteral("DIRECT_QV_P") + QString::fromLatin1(mac.toHex().toUpper());
}

// Addresses that are no address of the access point: unset, link-local, loopback.
bool IsPlaceholderAddress(const QString& text, quint32* value)
{
    // Text that does not parse as IPv4 is skipped. So is a value whose top byte is 0, whose top 16
    // bits are 0xA9FE, or that is exactly 0x7F000001.
    bool ok = false;
    *value = QHostAddress(text).toIPv4Address(&ok);
    return !ok || (*value >> 24) == 0 || (*value >> 16) == 0xA9FE || *value == 0x7F000001;
}

bool IsOfdm(const plat::WlanPhyRadio& phy)
{
    return phy.phyType == plat::WLAN_PHY_OFDM;
}

} // namespace

CWirelessCtrlNative::CWirelessCtrlNative()
{
    // A setting stored by an earlier run is reused, so SSID and key stay the same across restarts.
    if (std::optional<SoftApSetting> stored = SoftApSetting::Load()) {
        m_own = *stored;
    }
}

CWirelessCtrlNative::~CWirelessCtrlNative() = default;

QString CWirelessCtrlNative::MakeKey()
{
    uint8_t random[kKeyInnerLength];
    // RAND_bytes returns 1 on success; any other result gives an empty key, which CreateProfile
    // treats as a failure.
    if (RAND_bytes(random, sizeof(random)) != 1) {
        return {};
    }
    QString key = QStringLiteral("P");
    for (uint8_t r : random) {
        // Each byte picks the index r mod 65. For example, byte 200 gives 200 mod 65 = 5, which is
        // the letter 'Y'.
        key += QLatin1Char(kKeyAlphabet[r % kKeyAlphabetSize]);
    }
    return key + QLatin1Char('P');
}

IWirelessBackend::Result CWirelessCtrlNative::Initialize()
{
    // Already bound, so a second call changes nothing.
    if (m_bClient) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    plat::IWlan& wlan = plat::Wlan();
    std::vector<plat::WlanInterfaceInfo> interfaces;
    std::vector<plat::NetAdapterInfo> adapters;
    Result result = LUMATRA_SERVICE_RESULT_FAILED;
    if (wlan.Open() == plat::WLAN_OK && wlan.EnumInterfaces(&interfaces) == plat::WLAN_OK && !interfaces.empty() &&
        wlan.Adapters(&adapters) == plat::WLAN_OK) {
        // Only the first interface is used, and its description is kept even when no adapter
        // matches it.
        const plat::WlanInterfaceInfo& first = interfaces.front();
        m_description = first.description;
        for (const plat::NetAdapterInfo& adapter : adapters) {
            // The adapter is matched by case-insensitive description and must have a 6-byte MAC.
            // Without such an adapter, m_bClient stays false and the result is FAILED.
            if (adapter.description.compare(first.description, Qt::CaseInsensitive) != 0 || adapter.mac.size() != 6) {
                continue;
            }
            m_interfaceGuid = first.guid;
            m_mac = adapter.mac;
            m_bClient = true;
            result = LUMATRA_SERVICE_RESULT_SUCCESS;
            break;
        }
    }
    LTRACE("CWirelessCtrlNative::Initialize [%d]\n", int(result));
    return result;
}

void CWirelessCtrlNative::Uninitialize()
{
    // Runs while m_bClient is still true, since DeactivateProfile answers NOT_READY once it is
    // cleared; the saved setting is put back before unbinding.
    DeactivateProfile();
    m_bClient = false;
    m_interfaceGuid.clear();
    m_mac.clear();
}

IWirelessBackend::Result CWirelessCtrlNative::GetAdapterState(bool* state)
{
    *state = false;
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    std::vector<plat::WlanPhyRadio> phys;
    if (plat::Wlan().QueryRadio(m_interfaceGuid, &phys) != plat::WLAN_OK || phys.empty()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // Only the first PHY's hardware switch is read. Any state other than On or Off counts as a
    // failure.
    switch (phys.front().hardware) {
    case plat::RadioSwitch::On:
        *state = true;
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    case plat::RadioSwitch::Off:
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    default:
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
}

IWirelessBackend::Result CWirelessCtrlNative::GetRadioState(bool* on)
{
    *on = false;
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    std::vector<plat::WlanPhyRadio> phys;
    if (plat::Wlan().QueryRadio(m_interfaceGuid, &phys) != plat::WLAN_OK) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // The first PHY other than 802.11a speaks for the radio.
    for (const plat::WlanPhyRadio& phy : phys) {
        if (IsOfdm(phy)) {
            continue;
        }
        // An unknown software state fails rather than reading as off. A list with no non-OFDM PHY,
        // an empty one included, also fails.
        if (phy.software == plat::RadioSwitch::Unknown) {
            return LUMATRA_SERVICE_RESULT_FAILED;
        }
        *on = phy.software == plat::RadioSwitch::On;
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    return LUMATRA_SERVICE_RESULT_FAILED;
}

IWirelessBackend::Result CWirelessCtrlNative::SetRadioState(bool on)
{
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    std::vector<plat::WlanPhyRadio> phys;
    if (plat::Wlan().QueryRadio(m_interfaceGuid, &phys) != plat::WLAN_OK) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // The 5 GHz PHYs stay off: the phone joins on 2.4 GHz.
    for (size_t i = 0; i < phys.size(); ++i) {
        if (plat::Wlan().SetSoftwareRadio(m_interfaceGuid, int(i), on && !IsOfdm(phys[i])) != plat::WLAN_OK) {
            return LUMATRA_SERVICE_RESULT_FAILED;
        }
    }
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlNative::GetIpV4(std::array<uint8_t, 4>* octets)
{
    octets->fill(0);
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // Cleared first so that a failed lookup leaves nothing for DeactivateProfile to release.
    m_releasedAdapterName.clear();
    plat::HostedNetworkStatus status;
    const long query = plat::Wlan().HostedNetworkState(&status);
    if (query != plat::WLAN_OK) {
        LTRACE("CWirelessCtrlNative::GetIpV4 Fail1 [%d]\n", int(query));
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    if (!status.active) {
        LTRACE("CWirelessCtrlNative::GetIpV4 Fail2 [%d]\n", 0);
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    std::vector<plat::NetAdapterInfo> adapters;
    if (plat::Wlan().Adapters(&adapters) != plat::WLAN_OK) {
        LTRACE("CWirelessCtrlNative::GetIpV4 Fail5 [%d]\n", 0);
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    for (const plat::NetAdapterInfo& adapter : adapters) {
        // The hosted network's BSSID picks its adapter, which must also be up and have an IPv4
        // address. Only the first address of each adapter is tried.
        if (adapter.mac.size() != 6 || adapter.mac != status.bssid || !adapter.up || adapter.ipv4.isEmpty()) {
            continue;
        }
        quint32 value = 0;
        if (IsPlaceholderAddress(adapter.ipv4.first(), &value)) {
            continue;
        }
        *octets = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        // Remembered so that DeactivateProfile releases this adapter's address before stopping.
        m_releasedAdapterName = adapter.friendlyName;
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    return LUMATRA_SERVICE_RESULT_FAILED;
}

IWirelessBackend::Result CWirelessCtrlNative::GetPassword(QString* key)
{
    key->clear();
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // The key comes from the stored own setting, not from the platform.
    if (!m_own.valid) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    *key = QString::fromLatin1(m_own.key);
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlNative::GetSSID(QString* ssid)
{
    ssid->clear();
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // An all-zero MAC fails, and so does an empty one, where both counts are 0.
    if (m_mac.count('\0') == m_mac.size()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    *ssid = SsidOf(m_mac);
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlNative::CreateProfile()
{
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // An existing setting is kept as it is, so SSID and key change only after DeleteProfile.
    if (m_own.valid) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    QString ssid;
    const Result named = GetSSID(&ssid);
    if (named != LUMATRA_SERVICE_RESULT_SUCCESS) {
        return named;
    }
    const QString key = MakeKey();
    if (key.isEmpty()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // The third field is the persistent flag (false here) and the fourth marks the setting valid.
    m_own = SoftApSetting{ssid.toLatin1(), key.toLatin1(), false, true};
    if (!m_own.Store()) {
        // The setting works for this run; the next start of the service makes a new one.
        LTRACE("CWirelessCtrlNative::CreateProfile store failed\n");
    }
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

void CWirelessCtrlNative::WaitForEnableDisable()
{
    const int64_t now = plat::NowMs() / 1000;
    // ahead is the last toggle's second minus now. With last 100 and now 100, ahead is 0 and the
    // call sleeps 1 s; with now 101, ahead is -1 and there is no wait. A value of 0 means no
    // toggle yet.
    const int64_t ahead = m_lastToggleSec - now;
    if (m_lastToggleSec != 0 && ahead >= 0 && ahead <= kToggleSpacingSec) {
        LTRACE("CWirelessCtrlNative::WaitForEnableDisable Wait %dsec \n", int(ahead + 1));
        plat::CTimerService::Instance().Sleep((ahead + 1) * 1000);
    }
    // The time is taken again after any sleep, so the next call measures from the actual toggle.
    m_lastToggleSec = plat::NowMs() / 1000;
}

bool CWirelessCtrlNative::SaveCurrentSetting()
{
    plat::HostedNetworkSettings current;
    const long query = plat::Wlan().QueryHostedNetwork(&current);
    if (query != plat::WLAN_OK) {
        LTRACE("CWirelessCtrlNative::ChangeSoftApSetting [back] 1) WlanHostedNetworkQueryProperty Failed [%d]\n",
               int(query));
        return false;
    }
    const QByteArray ssid = current.ssid.toUtf8();
    const QByteArray key = current.key.toLatin1();
    // If either size is over its limit plus one, nothing is saved, and ChangeSoftApSetting fails
    // before touching the platform.
    if (key.size() > SoftApSetting::kMaxKeyBytes + 1 || ssid.size() > SoftApSetting::kMaxSsidBytes + 1) {
        LTRACE("CWirelessCtrlNative::ChangeSoftApSetting [back] 3) WlanHostedNetworkQuerySecondaryKey Failed [%d]\n",
               int(plat::WLAN_ERROR_INVALID_PARAMETER));
        return false;
    }
    // The platform's persistent flag is kept so that DeactivateProfile can put it back as it was.
    m_saved = SoftApSetting{ssid, key, current.persistent, true};
    return true;
}

IWirelessBackend::Result CWirelessCtrlNative::ChangeSoftApSetting()
{
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // The platform's setting is saved only while nothing is saved yet, so repeated activations
    // never overwrite it with ours.
    if (!m_saved.valid && !SaveCurrentSetting()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // With no own setting yet, nothing is started, but the call still reports success.
    if (!m_own.valid) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    WaitForEnableDisable();
    // Our setting goes in as allowed and not persistent. A nonzero result from either the set or
    // the start fails the call.
    const int set = plat::Wlan().SetHostedNetwork(
        {true, QString::fromUtf8(m_own.ssid), QString::fromLatin1(m_own.key), false});
    if (set != 0) {
        LTRACE("netsh wlan set failed [%d]\n", set);
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    const int started = plat::Wlan().StartHostedNetwork();
    if (started != 0) {
        LTRACE("netsh wlan start hostednetwork failed [%d]\n", started);
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlNative::ActivateProfile()
{
    return ChangeSoftApSetting();
}

IWirelessBackend::Result CWirelessCtrlNative::DeactivateProfile()
{
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (!m_saved.valid) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    WaitForEnableDisable();
    plat::IWlan& wlan = plat::Wlan();
    // The name is set only by a successful GetIpV4, and it is cleared whether the release worked
    // or not.
    if (!m_releasedAdapterName.isEmpty()) {
        const int released = wlan.ReleaseAddress(m_releasedAdapterName);
        if (released != 0) {
            LTRACE("ipconfig /release failed [%d]\n", released);
        }
        m_releasedAdapterName.clear();
        plat::CTimerService::Instance().Sleep(kReleaseSettleMs);
    }
    // A failed stop is only traced; the put-back below still runs.
    const int stopped = wlan.StopHostedNetwork();
    if (stopped != 0) {
        LTRACE("wlan stop hostednetwork failed [%d]\n", stopped);
    }
    // The setting found before the first start goes back, disallowed; a
    // platform that had none gets an empty one.
    const int putBack = wlan.SetHostedNetwork(
        {false, QString::fromUtf8(m_saved.ssid), QString::fromLatin1(m_saved.key), m_saved.persistent});
    if (putBack != 0) {
        LTRACE("netsh wlan set failed [%d]\n", putBack);
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // Cleared only after a successful put-back, so a failed put-back is tried again on the next
    // call.
    m_saved.valid = false;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlNative::DeleteProfile()
{
    if (!m_bClient) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // Its result is ignored. The stored setting is then erased and m_own reset, so the next
    // CreateProfile makes a new key.
    DeactivateProfile();
    SoftApSetting::Erase();
    m_own = SoftApSetting();
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}
