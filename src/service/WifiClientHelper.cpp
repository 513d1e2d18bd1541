/*
 * Joins the Wi-Fi interface to a network described by an SSID, a key and security names, and
 * undoes that later. SetWiFiSetting finds the wireless interface that matches a network adapter,
 * remembers the connection it had, writes a profile under a fixed name, records the interface and
 * profile in service values, connects, waits up to 30 s and applies the IP settings.
 * RestoreWiFiSetting undoes the IP settings, disconnects, deletes the profile and reconnects the
 * earlier profile. It clears the member state and the record only on full success, so a failed
 * restore can be retried. DeleteProfile uses the record to remove a profile left by an earlier
 * run.
 */
#include "service/WifiClientHelper.h"

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Wlan.h"
#include "service/ServiceStore.h"
#include "shell/Trace.h"

#include <QUuid>
#include <QtEndian>

using namespace svc;

// A fixed name means each SetWiFiSetting replaces the same profile, and a leftover profile can be
// found again.
const QString CWifiHelper::kProfileName = QStringLiteral("AndroidAP_05326FA8-0272-47F9-8969-77A16DAB3F7B");

namespace {

// Connect waits at most 30 s, polls every 100 ms, and a profile longer than 1023 characters is
// refused.
constexpr int64_t kConnectTimeoutMs = 30000;
constexpr int64_t kConnectPollMs = 100;
constexpr int kProfileMaxChars = 1023;

// The 16-byte binary form of a GUID (first three fields little-endian).
QByteArray GuidBytes(const QString& text)
{
    const QUuid uuid = QUuid::fromString(text);
    QByteArray bytes(16, '\0');
    qToLittleEndian<uint32_t>(uuid.data1, bytes.data());
    qToLittleEndian<uint16_t>(uuid.data2, bytes.data() + 4);
    qToLittleEndian<uint16_t>(uuid.data3, bytes.data() + 6);
    memcpy(bytes.data() + 8, uuid.data4, 8);
    return bytes;
}

bool SameGuid(const QByteArray& bytes, const QString& text)
{
    return bytes.size() == 16 && bytes == GuidBytes(text);
}

QString GuidText(const QByteArray& bytes)
{
    if (bytes.size() != 16) {
        return {};
    }
    const QUuid uuid(qFromLittleEndian<uint32_t>(bytes.constData()), qFromLittleEndian<uint16_t>(bytes.constData() + 4),
                     qFromLittleEndian<uint16_t>(bytes.constData() + 6), uchar(bytes[8]), uchar(bytes[9]),
                     uchar(bytes[10]), uchar(bytes[11]), uchar(bytes[12]), uchar(bytes[13]), uchar(bytes[14]),
                     uchar(bytes[15]));
    // The braced, upper-case text form, the reverse of GuidBytes.
    return uuid.toString(QUuid::WithBraces).toUpper();
}

QString Escaped(const QString& text)
{
    // toHtmlEscaped handles &, <, > and the double quote but not the apostrophe, so the apostrophe
    // is replaced here.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"));
}

// Renders one element at its depth: tabs, the tag, the escaped text.
QString Leaf(int depth, const QString& tag, const QString& text)
{
    return QString(depth, QLatin1Char('\t')) + QLatin1Char('<') + tag + QLatin1Char('>') + Escaped(text) +
           QStringLiteral("</") + tag + QLatin1Char('>');
}

// Open and Close write bare tags with tab indentation; only Leaf text is escaped.
QString Open(int depth, const QString& tag)
{
    return QString(depth, QLatin1Char('\t')) + QLatin1Char('<') + tag + QLatin1Char('>');
}

QString Close(int depth, const QString& tag)
{
    return QString(depth, QLatin1Char('\t')) + QStringLiteral("</") + tag + QLatin1Char('>');
}

struct Security {
    QString authentication;
    QString encryption;
    QString keyType; // empty: no key
};

// "MIXED" is accepted with any encryption string, and every other kind needs an empty one:
// ("WPA2-PSK", "") gives WPA2PSK/AES/passPhrase, ("WPA2-PSK", "TKIP") gives nothing, and so does
// an unknown name.
std::optional<Security> SecurityOf(const QString& security, const QString& encryption)
{
    if (security == QStringLiteral("MIXED")) {
        return Security{QStringLiteral("WPA2PSK"), QStringLiteral("AES"), QStringLiteral("passPhrase")};
    }
    if (!encryption.isEmpty()) {
        return std::nullopt;
    }
    if (security == QStringLiteral("WEP")) {
        return Security{QStringLiteral("open"), QStringLiteral("WEP"), QStringLiteral("networkKey")};
    }
    // An empty security name means an open network, and no key element is written.
    if (security.isEmpty()) {
        return Security{QStringLiteral("open"), QStringLiteral("none"), QString()};
    }
    if (security == QStringLiteral("WPA-PSK")) {
        return Security{QStringLiteral("WPAPSK"), QStringLiteral("AES"), QStringLiteral("passPhrase")};
    }
    if (security == QStringLiteral("WPA2-PSK")) {
        return Security{QStringLiteral("WPA2PSK"), QStringLiteral("AES"), QStringLiteral("passPhrase")};
    }
    return std::nullopt;
}

} // namespace

CWifiHelper::CWifiHelper()
{
    EnsureOpen();
}

CWifiHelper::~CWifiHelper() = default;

bool CWifiHelper::EnsureOpen()
{
    // Opened again when the wireless service was not running the last time.
    if (!m_bClient) {
        // A failed open is tried again on each later call.
        m_bClient = plat::Wlan().Open() == plat::WLAN_OK;
    }
    return m_bClient;
}

void CWifiHelper::ClearState()
{
    m_interfaceGuid.clear();
    m_macText.clear();
    m_profileName.clear();
    m_previousProfile.clear();
    m_bConnected = false;
    m_bDHCPEnabled = false;
    m_savedAddresses.reset();
    m_savedSubnets.reset();
    m_savedGateways.reset();
    m_savedMetrics.reset();
}

void CWifiHelper::WriteRecord()
{
    // The GUID is stored in binary form and the profile name as text; DeleteProfile reads both
    // back.
    WriteServiceValue(kValueLastWiFiIf, plat::REG_BINARY, GuidBytes(m_interfaceGuid));
    WriteServiceString(kValueLastWiFiProfile, m_profileName);
}

void CWifiHelper::EraseRecord()
{
    DeleteServiceValue(kValueLastWiFiIf);
    DeleteServiceValue(kValueLastWiFiProfile);
}

std::optional<QString> CWifiHelper::CreateProfile(const QString& profileName, const QString& ssid, const QString& key,
                                                  const QString& security, const QString& encryption)
{
    const std::optional<Security> chosen = SecurityOf(security, encryption);
    if (!chosen) {
        LTRACE("CWifiHelper::CreateProfile() pSecurity = %s, pEncrypt = %s\n", security.toUtf8().constData(),
               encryption.toUtf8().constData());
        return std::nullopt;
    }
    // The XML is built as one string, with tab indentation but no line breaks.
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><WLANProfile xmlns=\"") + plat::kWlanProfileNamespace +
                  QStringLiteral("\">");
    xml += Leaf(1, QStringLiteral("name"), profileName);
    xml += Open(1, QStringLiteral("SSIDConfig")) + Open(2, QStringLiteral("SSID")) + Leaf(3, QStringLiteral("name"), ssid) +
           Close(2, QStringLiteral("SSID")) + Close(1, QStringLiteral("SSIDConfig"));
    xml += Leaf(1, QStringLiteral("connectionType"), QStringLiteral("ESS"));
    xml += Leaf(1, QStringLiteral("connectionMode"), QStringLiteral("auto"));
    xml += Leaf(1, QStringLiteral("autoSwitch"), QStringLiteral("true"));
    xml += Open(1, QStringLiteral("MSM")) + Open(2, QStringLiteral("security")) + Open(3, QStringLiteral("authEncryption"));
    xml += Leaf(4, QStringLiteral("authentication"), chosen->authentication);
    xml += Leaf(4, QStringLiteral("encryption"), chosen->encryption);
    xml += Leaf(4, QStringLiteral("useOneX"), QStringLiteral("false"));
    xml += Close(3, QStringLiteral("authEncryption"));
    // A shared key is written only when the security kind has a key type, and a WEP networkKey
    // also gets key index 0.
    if (!chosen->keyType.isEmpty()) {
        xml += Open(3, QStringLiteral("sharedKey")) + Leaf(4, QStringLiteral("keyType"), chosen->keyType) +
               Leaf(4, QStringLiteral("protected"), QStringLiteral("false")) +
               Leaf(4, QStringLiteral("keyMaterial"), key) + Close(3, QStringLiteral("sharedKey"));
        if (chosen->keyType == QStringLiteral("networkKey")) {
            xml += Leaf(3, QStringLiteral("keyIndex"), QStringLiteral("0"));
        }
    }
    xml += Close(2, QStringLiteral("security")) + Close(1, QStringLiteral("MSM")) + QStringLiteral("</WLANProfile>");
    // The limit counts characters after escaping, so a long SSID or key full of escaped characters
    // can push the profile over it.
    if (xml.size() > kProfileMaxChars) {
        return std::nullopt;
    }
    return xml;
}

int32_t CWifiHelper::GetWiFiInterface(Interface* found)
{
    // The first wireless interface, in enumeration order, whose GUID equals the name of a network
    // adapter wins; adapter names that are not GUIDs are skipped, and no match gives NO_INTERFACE.
    if (!EnsureOpen()) {
        LTRACE("CWifiHelper::GetWiFiInterface() m_hClient == NULL\n");
        return TETHERING_RESULT_FAILED;
    }
    plat::IWlan& wlan = plat::Wlan();
    std::vector<plat::NetAdapterInfo> adapters;
    if (wlan.Adapters(&adapters) != plat::WLAN_OK) {
        LTRACE("CWifiHelper::GetAdaptersInfo() GetAdaptersAddresses() timeout \n");
        return TETHERING_RESULT_FAILED;
    }
    std::vector<plat::WlanInterfaceInfo> interfaces;
    const long listed = wlan.EnumInterfaces(&interfaces);
    if (listed != plat::WLAN_OK) {
        LTRACE("CWifiHelper::GetWiFiInterface() WlanEnumInterfaces() = %d\n", int(listed));
        return TETHERING_RESULT_FAILED;
    }
    if (interfaces.empty()) {
        return TETHERING_RESULT_NO_INTERFACE;
    }
    for (const plat::WlanInterfaceInfo& wifi : interfaces) {
        // Comparing QUuid values makes differences of case or braces in the text irrelevant.
        const QUuid wanted = QUuid::fromString(wifi.guid);
        for (const plat::NetAdapterInfo& adapter : adapters) {
            const QUuid name = QUuid::fromString(adapter.name);
            if (name.isNull()) {
                LTRACE("CWifiHelper::MakeGuid() Invalid GUID format %s\n", adapter.name.toUtf8().constData());
                continue;
            }
            if (name == wanted) {
                *found = Interface{wifi.guid, plat::MacText(adapter.mac)};
                return TETHERING_RESULT_OK;
            }
        }
    }
    LTRACE("CWifiHelper::GetWiFiInterface() No Device\n");
    return TETHERING_RESULT_NO_INTERFACE;
}

int32_t CWifiHelper::SetWiFiSetting(const QString& ssid, const QString& key, const QString& security,
                                    const QString& encryption, QString* address)
{
    // Cleared first, so every failure returns an empty address.
    address->clear();
    if (!EnsureOpen()) {
        LTRACE("CWifiHelper::SetWiFiSetting() m_hClient == NULL\n");
        return TETHERING_RESULT_FAILED;
    }
    Interface wifi;
    const int32_t found = GetWiFiInterface(&wifi);
    if (found != TETHERING_RESULT_OK) {
        return found;
    }
    plat::IWlan& wlan = plat::Wlan();
    QStringList profiles;
    const long listed = wlan.ListProfiles(wifi.guid, &profiles);
    if (listed != plat::WLAN_OK) {
        LTRACE("CWifiHelper::SetWiFiSetting() WlanGetProfileList() = %d\n", int(listed));
        return TETHERING_RESULT_FAILED;
    }
    // Reached only after the profile list is read, so earlier failures leave the previous state in
    // place.
    ClearState();
    plat::WlanConnection current;
    // The earlier connection is remembered only when the interface has profiles and is connected
    // through a profile that is not temporary.
    if (!profiles.isEmpty() && wlan.CurrentConnection(wifi.guid, &current) == plat::WLAN_OK && current.connected &&
        !current.temporaryProfile) {
        m_bConnected = true;
        m_previousProfile = current.profileName;
    }
    // Always written afresh: a profile left behind may hold another network's key.
    const std::optional<QString> xml = CreateProfile(kProfileName, ssid, key, security, encryption);
    if (!xml) {
        LTRACE("CWifiHelper::SetWiFiSetting() CreateProfile() == NULL\n");
        return TETHERING_RESULT_FAILED;
    }
    const long stored = wlan.SetProfile(wifi.guid, *xml);
    if (stored != plat::WLAN_OK) {
        LTRACE("CWifiHelper::SetWiFiSetting() WlanSetProfile() = %d\n", int(stored));
        return TETHERING_RESULT_FAILED;
    }
    // The state and the record are set before Connect, so a failure from here on still leaves
    // Restore and DeleteProfile what they need to remove the profile.
    m_interfaceGuid = wifi.guid;
    m_macText = wifi.macText;
    m_profileName = kProfileName;
    WriteRecord();
    // A failed connect returns at once, without waiting.
    if (wlan.Connect(wifi.guid, kProfileName) != plat::WLAN_OK) {
        return TETHERING_RESULT_NOT_CONNECTED;
    }
    const int32_t waited = WaitCompleteWiFiSettings();
    if (waited != TETHERING_RESULT_OK) {
        LTRACE("CWifiHelper::SetWiFiSetting() WaitCompleteWiFiSettings() = %d\n", int(waited));
        return waited;
    }
    // The IP result, including success, is what the caller receives, together with the address it
    // fills.
    const int32_t ip = IPSetting(m_macText, false, false, address);
    if (ip != TETHERING_RESULT_OK) {
        LTRACE("CWifiHelper::SetWiFiSetting() IPSetting() = %d\n", int(ip));
    }
    return ip;
}

int32_t CWifiHelper::WaitCompleteWiFiSettings()
{
    const int64_t start = plat::NowMs();
    // Every 100 ms the interfaces are listed: a listing error or no interfaces ends the wait with
    // FAILED, the recorded interface reaching Connected gives OK, and any other state keeps
    // waiting until 30 s have passed.
    while (plat::NowMs() - start < kConnectTimeoutMs) {
        std::vector<plat::WlanInterfaceInfo> interfaces;
        // m_bClient is checked here without reopening the client.
        const long listed = m_bClient ? plat::Wlan().EnumInterfaces(&interfaces) : plat::WLAN_ERROR_SERVICE_NOT_ACTIVE;
        if (!m_bClient) {
            LTRACE("CWifiHelper::IsConnected() m_hClient == NULL\n");
        } else if (listed != plat::WLAN_OK) {
            LTRACE("CWifiHelper::IsConnected() WlanEnumInterfaces() = %d\n", int(listed));
        } else if (interfaces.empty()) {
            LTRACE("CWifiHelper::IsConnected() No device\n");
        }
        if (listed != plat::WLAN_OK || interfaces.empty()) {
            LTRACE("CWifiHelper::WaitCompleteWiFiSettings() IsConnected() = %d\n", -1);
            return TETHERING_RESULT_FAILED;
        }
        for (const plat::WlanInterfaceInfo& wifi : interfaces) {
            if (QUuid::fromString(wifi.guid) == QUuid::fromString(m_interfaceGuid) &&
                wifi.state == plat::WlanInterfaceState::Connected) {
                return TETHERING_RESULT_OK;
            }
        }
        plat::CTimerService::Instance().Sleep(kConnectPollMs);
    }
    return TETHERING_RESULT_NOT_CONNECTED;
}

int32_t CWifiHelper::RestoreWiFiSetting()
{
    if (!EnsureOpen()) {
        LTRACE("CWifiHelper::RestoreWiFiSetting() Error: m_hClient == NULL\n");
        return TETHERING_RESULT_FAILED;
    }
    if (m_interfaceGuid.isEmpty()) {
        // Nothing joined by this run. A profile recorded by an earlier run of
        // the service that ended without restoring (a crash) may still hold
        // the phone's network: the user asked to leave it, so it goes now.
        QString recorded;
        // With no recorded profile there is nothing to undo.
        if (ReadServiceString(kValueLastWiFiProfile, &recorded) != plat::REG_ERROR_SUCCESS) {
            return TETHERING_RESULT_OK;
        }
        // Any code from DeleteProfile other than OK, including a registry error, becomes FAILED.
        return DeleteProfile() == TETHERING_RESULT_OK ? TETHERING_RESULT_OK : TETHERING_RESULT_FAILED;
    }
    // The earlier profile is restored only when it differs from the tethering profile; if the
    // interface was already on the fixed profile, nothing is reconnected.
    const bool previousToRestore = !m_previousProfile.isEmpty() && m_previousProfile != m_profileName;
    QString unused;
    // The IP settings are undone first, but a failure here is reported only after the disconnect,
    // the deletion and the reconnect have been tried.
    const int32_t ip = IPSetting(m_macText, true, previousToRestore, &unused);

    plat::IWlan& wlan = plat::Wlan();
    const bool disconnected = wlan.Disconnect(m_interfaceGuid) == plat::WLAN_OK;
    bool deleted = true;
    if (!m_profileName.isEmpty()) {
        const long result = wlan.DeleteProfile(m_interfaceGuid, m_profileName);
        // A profile that is already gone counts as deleted.
        deleted = result == plat::WLAN_OK || result == plat::WLAN_ERROR_NOT_FOUND;
    }
    // The interface is looked up again, and the earlier profile is connected only while it is
    // still in the interface's list.
    if (previousToRestore && m_bConnected) {
        Interface wifi;
        const int32_t found = GetWiFiInterface(&wifi);
        if (found != TETHERING_RESULT_OK) {
            // These early returns skip ClearState, so the state stays in place for a retry.
            return found;
        }
        QStringList profiles;
        const long listed = wlan.ListProfiles(wifi.guid, &profiles);
        if (listed != plat::WLAN_OK) {
            LTRACE("CWifiHelper::SetWiFiSetting() WlanGetProfileList() = %d\n", int(listed));
            return TETHERING_RESULT_FAILED;
        }
        if (profiles.contains(m_previousProfile)) {
            const long connected = wlan.Connect(wifi.guid, m_previousProfile);
            if (connected != plat::WLAN_OK) {
                LTRACE("CWifiHelper::RestoreWiFiSetting() WlanConnect() = %d\n", int(connected));
                return TETHERING_RESULT_NOT_CONNECTED;
            }
        }
    }
    if (ip != TETHERING_RESULT_OK) {
        return ip;
    }
    if (!disconnected || !deleted) {
        return TETHERING_RESULT_FAILED;
    }
    // Only full success clears the state and the record; any failure leaves both for the next
    // call, such as the watchdog's retry.
    ClearState();
    EraseRecord();
    return TETHERING_RESULT_OK;
}

// Deletes the current profile, ignoring the result, then reads the recorded interface and profile;
// a failed read returns the registry's code unchanged. When the record names a different pair,
// that profile is deleted too before the record is erased.
int32_t CWifiHelper::DeleteProfile()
{
    plat::IWlan& wlan = plat::Wlan();
    if (!m_interfaceGuid.isEmpty() && !m_profileName.isEmpty()) {
        wlan.DeleteProfile(m_interfaceGuid, m_profileName);
    }
    uint32_t type = plat::REG_NONE;
    QByteArray recordedIf;
    QString recordedProfile;
    long read = ReadServiceValue(kValueLastWiFiIf, &type, &recordedIf);
    if (read == plat::REG_ERROR_SUCCESS) {
        read = ReadServiceString(kValueLastWiFiProfile, &recordedProfile);
    }
    if (read != plat::REG_ERROR_SUCCESS) {
        return int32_t(read);
    }
    // A record equal to the current pair was already handled by the deletion above.
    const bool held = SameGuid(recordedIf, m_interfaceGuid) && recordedProfile == m_profileName;
    if (!held) {
        // A profile that is gone, or whose interface is gone, counts as deleted.
        const long result = wlan.DeleteProfile(GuidText(recordedIf), recordedProfile);
        if (result != plat::WLAN_OK && result != plat::WLAN_ERROR_NOT_FOUND &&
            result != plat::WLAN_ERROR_INVALID_PARAMETER) {
            return int32_t(result);
        }
    }
    // Reached only once the recorded profile counts as deleted.
    EraseRecord();
    return TETHERING_RESULT_OK;
}
