/*
 * Simulates the Wi-Fi client side of tethering: SetWiFiSetting checks the scripted interface and
 * the security texts, marks the helper as tethering, records the interface and profile in the
 * service store, then sleeps on the process clock for as long as the scripted network outcome
 * needs. RestoreWiFiSetting undoes the tethering and forgets the record, DeleteProfile forgets a
 * record found in the store, and the scripting setters and inspection getters share the same
 * mutex-guarded state with them.
 */
#include "service/SimWifiHelper.h"

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "service/ServiceStore.h"
#include "shell/Trace.h"

using namespace svc;

namespace {
// The simulated Wi-Fi interface's identifier as the store records it.
const QByteArray kInterfaceGuid = QByteArray::fromHex("5a1d7e0c3b2f4d8e9a6b1c0d2e3f4a5b");
const QString kPhoneAddress = QStringLiteral("192.168.43.100");
} // namespace

CSimWifiHelper::CSimWifiHelper() = default;

int32_t CSimWifiHelper::SetWiFiSetting(const QString& ssid, const QString& key, const QString& security,
                                       const QString& encryption, QString* address)
{
    Q_UNUSED(key);
    address->clear();
    Network network;
    {
        std::lock_guard guard(m_lock);
        if (!m_interfacePresent) {
            LTRACE("CWifiHelper::GetWiFiInterface() No Device\n");
            return TETHERING_RESULT_NO_INTERFACE;
        }
        if (!SecurityIsKnown(security, encryption)) {
            LTRACE("CWifiHelper::CreateProfile() pSecurity = %s, pEncrypt = %s\n", qUtf8Printable(security),
                   qUtf8Printable(encryption));
            return TETHERING_RESULT_FAILED;
        }
        // From here on the helper has changed the Wi-Fi setting: a later
        // failure leaves it tethering, so that a restore undoes the change.
        m_tethering = true;
        m_connectedSsid.clear();
        // The scripted outcome is copied under the lock so that a SetNetwork during the long
        // sleeps below cannot change this join midway.
        network = m_network;
    }
    // Written outside the lock and before any sleep; the record stays until RestoreWiFiSetting or
    // DeleteProfile forgets it.
    RecordProfile();
    auto& clock = plat::CTimerService::Instance();
    if (network == Network::NeverConnects) {
        clock.Sleep(kWaitTimeoutMs);
        return TETHERING_RESULT_NOT_CONNECTED;
    }
    clock.Sleep(kJoinMs);
    {
        std::lock_guard guard(m_lock);
        // Set after the join delay, so ConnectedSsid shows the phone's network even when the
        // subnet check then fails.
        m_connectedSsid = ssid;
    }
    if (network == Network::WrongSubnet) {
        clock.Sleep(kWaitTimeoutMs);
        LTRACE("CWifiHelper::SetWiFiSetting() IPSetting() = %d\n", TETHERING_RESULT_FAILED);
        return TETHERING_RESULT_FAILED;
    }
    *address = kPhoneAddress;
    return TETHERING_RESULT_OK;
}

int32_t CSimWifiHelper::RestoreWiFiSetting()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_tethering) {
            return TETHERING_RESULT_OK;
        }
        // Counted before the failure check, so Restores includes failed attempts; a restore while
        // not tethering is not counted.
        ++m_restores;
        if (m_restoreFailing) {
            return TETHERING_RESULT_FAILED;
        }
        m_tethering = false;
        // Returns to whatever network SetPreviousNetwork last named, empty meaning none.
        m_connectedSsid = m_previousSsid;
    }
    ForgetRecord();
    return TETHERING_RESULT_OK;
}

int32_t CSimWifiHelper::DeleteProfile()
{
    QByteArray recordedIf;
    uint32_t type = 0;
    long rc = ReadServiceValue(kValueLastWiFiIf, &type, &recordedIf);
    QString recordedProfile;
    // The profile name is read only when the interface record exists; if either value is missing
    // its registry error (2 when absent) is returned and nothing is forgotten.
    if (rc == plat::REG_ERROR_SUCCESS) {
        rc = ReadServiceString(kValueLastWiFiProfile, &recordedProfile);
    }
    if (rc != plat::REG_ERROR_SUCCESS) {
        return static_cast<int32_t>(rc);
    }
    // The simulated interface deletes any profile it is asked to.
    ForgetRecord();
    return 0;
}

bool CSimWifiHelper::IsTethering() const
{
    std::lock_guard guard(m_lock);
    return m_tethering;
}

void CSimWifiHelper::SetInterfacePresent(bool present)
{
    std::lock_guard guard(m_lock);
    m_interfacePresent = present;
}

void CSimWifiHelper::SetNetwork(Network network)
{
    std::lock_guard guard(m_lock);
    m_network = network;
}

void CSimWifiHelper::SetPreviousNetwork(const QString& ssid)
{
    std::lock_guard guard(m_lock);
    m_previousSsid = ssid;
    // While tethering the connected SSID is the phone's, so only the remembered previous network
    // changes.
    if (!m_tethering) {
        m_connectedSsid = ssid;
    }
}

void CSimWifiHelper::SetRestoreFailing(bool failing)
{
    std::lock_guard guard(m_lock);
    m_restoreFailing = failing;
}

QString CSimWifiHelper::ConnectedSsid() const
{
    std::lock_guard guard(m_lock);
    return m_connectedSsid;
}

int CSimWifiHelper::Restores() const
{
    std::lock_guard guard(m_lock);
    return m_restores;
}

// The phone's security and encryption texts the helper can build a profile for.
bool CSimWifiHelper::SecurityIsKnown(const QString& security, const QString& encryption)
{
    // MIXED passes whatever the encryption text; any other security needs an empty encryption,
    // e.g. ("WPA2-PSK", "") passes and ("WPA2-PSK", "AES") fails.
    if (security == QLatin1String("MIXED")) {
        return true;
    }
    if (!encryption.isEmpty()) {
        return false;
    }
    return security.isEmpty() || security == QLatin1String("WEP") || security == QLatin1String("WPA-PSK") ||
           security == QLatin1String("WPA2-PSK");
}

void CSimWifiHelper::RecordProfile()
{
    WriteServiceValue(kValueLastWiFiIf, plat::REG_BINARY, kInterfaceGuid);
    WriteServiceString(kValueLastWiFiProfile, QString::fromLatin1(kProfileName));
}

void CSimWifiHelper::ForgetRecord()
{
    DeleteServiceValue(kValueLastWiFiIf);
    DeleteServiceValue(kValueLastWiFiProfile);
}
