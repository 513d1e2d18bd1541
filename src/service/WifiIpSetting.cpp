// The IP configuration steps of the Wi-Fi client helper: find the adapter's
// configuration by its MAC address, save it, switch it to DHCP and wait for an
// address on the phone's network, and put the saved configuration back.
#include "platform/Clock.h"
#include "platform/Wlan.h"
#include "service/WifiClientHelper.h"
#include "shell/Trace.h"

#include <QHostAddress>

using namespace svc;

namespace {

// Five is the bound for each retried step here: the backup rounds, the tries of EnableDHCP and the
// tries of SetStaticIP on a restore.
constexpr int kAttempts = 5;
constexpr int64_t kBackupRoundMs = 1000;
constexpr int64_t kAddressTimeoutMs = 30000;
constexpr int64_t kAddressPollMs = 500;
const QHostAddress kPhoneNetwork(QStringLiteral("192.168.43.0"));
constexpr int kPhonePrefix = 24;

// True when returnValue equals any listed code; RenewIP, for instance, passes both OK and
// RENEW_FAILED, so only other codes count as failures.
bool Accepted(int returnValue, std::initializer_list<int> accepted)
{
    return std::find(accepted.begin(), accepted.end(), returnValue) != accepted.end();
}

} // namespace

std::optional<QString> CWifiHelper::UsableAddress(const std::optional<QStringList>& list, bool tetheringOnly)
{
    if (!list) {
        return std::nullopt;
    }
    for (const QString& entry : *list) {
        const QHostAddress address(entry);
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            continue; // not an address
        }
        if (address.toIPv4Address() == 0) {
            return std::nullopt; // nothing after an unset address counts
        }
        if (!tetheringOnly || address.isInSubnet(kPhoneNetwork, kPhonePrefix)) {
            return entry;
        }
    }
    return std::nullopt;
}

// Returns the platform index of the first configuration whose MAC address equals macText, compared
// case-insensitively. An entry with an empty MAC never matches, even when macText is empty. A
// failed query or no match gives -1, which IPSetting treats as a failure.
int CWifiHelper::GetAdapterClassObject(const QString& macText)
{
    std::vector<plat::IpConfiguration> all;
    const long queried = plat::Wlan().QueryIpConfigurations(&all);
    if (queried != plat::WLAN_OK) {
        LTRACE("CWifiHelper::GetAdapterClassObject() ExecQuery() = %08X\n", unsigned(queried));
        return -1;
    }
    for (const plat::IpConfiguration& c : all) {
        if (!c.macAddress.isEmpty() && c.macAddress.compare(macText, Qt::CaseInsensitive) == 0) {
            return c.index;
        }
    }
    return -1;
}

// Up to five rounds: the first runs at once and later ones run one second apart. Each round clears
// the saved lists first, so nothing from an earlier round or an earlier run survives. A DHCP
// adapter ends at once with nothing saved. The result is false only when a query fails. Ending
// true with no static setting saved lets IPSetting refuse to switch.
bool CWifiHelper::BackupIPAddress(int index)
{
    for (int round = 0; round < kAttempts; ++round) {
        if (round > 0) {
            plat::CTimerService::Instance().Sleep(kBackupRoundMs);
        }
        plat::IpConfiguration c;
        const long queried = plat::Wlan().QueryIpConfiguration(index, &c);
        if (queried != plat::WLAN_OK) {
            LTRACE("CWifiHelper::BackupIPAddress() Svc->ExecQuery() = %08X\n", unsigned(queried));
            return false;
        }
        // IPSetting reads this on the restore to choose between renewing the lease and writing the
        // saved static setting back.
        m_bDHCPEnabled = c.dhcpEnabled;
        m_savedAddresses.reset();
        m_savedSubnets.reset();
        m_savedGateways.reset();
        m_savedMetrics.reset();
        if (m_bDHCPEnabled) {
            return true;
        }
        // A static setting is saved when its addresses and masks are usable;
        // a missing gateway is saved as missing and restored without one.
        const bool gatewayOk = !c.defaultIpGateway || UsableAddress(c.defaultIpGateway, false).has_value();
        // When a round finds no usable address or mask, or a gateway list without a usable entry,
        // the loop tries again.
        if (UsableAddress(c.ipAddress, false) && UsableAddress(c.ipSubnet, false) && gatewayOk) {
            m_savedAddresses = c.ipAddress;
            m_savedSubnets = c.ipSubnet;
            m_savedGateways = c.defaultIpGateway;
            m_savedMetrics = c.gatewayCostMetric;
            return true;
        }
    }
    return true; // ends without a saved static setting
}

// An adapter without IP enabled is traced and still counts as done, and RENEW_FAILED is accepted
// as well. Whether an address really arrives is left to DoGotIP.
bool CWifiHelper::RenewIP(int index)
{
    const int value = plat::Wlan().RenewDhcpLease(index);
    if (value == plat::IPCONFIG_IP_NOT_ENABLED) {
        LTRACE("CWifiHelper::RenewIP() RenewDHCPLease = IP not Enabled on adapter. Retry\n");
        return true;
    }
    if (!Accepted(value, {plat::IPCONFIG_OK, plat::IPCONFIG_RENEW_FAILED})) {
        LTRACE("CWifiHelper::RenewIP() returnValue.lVal = %d\n", value);
        return false;
    }
    return true;
}

bool CWifiHelper::EnableDHCP(int index)
{
    const int value = plat::Wlan().EnableDhcp(index);
    if (value != plat::IPCONFIG_OK) {
        LTRACE("CWifiHelper::EnableDHCP() returnValue.lVal = %d\n", value);
        return false;
    }
    return true;
}

// Writes the saved addresses and masks, accepting DHCP_SERVICE as well as OK. Gateways and metrics
// are written only when both were saved. Otherwise the adapter is left without a gateway, as it
// was backed up.
bool CWifiHelper::SetStaticIP(int index)
{
    const int value = plat::Wlan().EnableStatic(index, m_savedAddresses.value_or(QStringList()),
                                                m_savedSubnets.value_or(QStringList()));
    if (!Accepted(value, {plat::IPCONFIG_OK, plat::IPCONFIG_DHCP_SERVICE})) {
        LTRACE("CWifiHelper::SetStaticIP() returnValue.lVal = %d\n", value);
        return false;
    }
    if (!m_savedGateways || !m_savedMetrics) {
        return true;
    }
    const int gateways = plat::Wlan().SetGateways(index, *m_savedGateways, *m_savedMetrics);
    if (!Accepted(gateways, {plat::IPCONFIG_OK, plat::IPCONFIG_DHCP_SERVICE})) {
        LTRACE("CWifiHelper::SetStaticIP() returnValue.lVal = %d\n", gateways);
        return false;
    }
    return true;
}

bool CWifiHelper::DoGotIP(int index, QString* address)
{
    const int64_t start = plat::NowMs();
    while (plat::NowMs() - start < kAddressTimeoutMs) {
        plat::IpConfiguration c;
        const long queried = plat::Wlan().QueryIpConfiguration(index, &c);
        if (queried != plat::WLAN_OK) {
            LTRACE("CWifiHelper::DoGotIP() pSvc->ExecQuery() = %08X\n", unsigned(queried));
            return false;
        }
        if (const std::optional<QString> got = UsableAddress(c.ipAddress, true)) {
            *address = *got;
            return true;
        }
        plat::CTimerService::Instance().Sleep(kAddressPollMs);
    }
    LTRACE("CWifiHelper::DoGotIP() timeout\n");
    return false;
}

// A restore relies on m_bDHCPEnabled and the lists saved by the BackupIPAddress of the preceding
// start. A start runs backup, then renew or switch to DHCP, then the address wait; any failed step
// returns -1 and skips the rest.
int32_t CWifiHelper::IPSetting(const QString& macText, bool restore, bool renew, QString* address)
{
    const int index = GetAdapterClassObject(macText);
    LTRACE("CWifiHelper::IPSetting   GetAdapterClassObject() = %08X\n", unsigned(index));
    if (index < 0) {
        return TETHERING_RESULT_FAILED;
    }
    if (restore) {
        if (m_bDHCPEnabled) {
            if (renew) {
                // The restore ignores the renew's result; a DHCP adapter has nothing else to put
                // back.
                RenewIP(index);
            }
            return TETHERING_RESULT_OK;
        }
        if (!HasSavedStatic()) {
            return TETHERING_RESULT_OK; // nothing was changed, nothing goes back
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (SetStaticIP(index)) {
                return TETHERING_RESULT_OK;
            }
        }
        LTRACE("CWifiHelper::IPSetting() SetStaticIP() = FALSE\n");
        return TETHERING_RESULT_FAILED;
    }
    if (!BackupIPAddress(index)) {
        LTRACE("CWifiHelper::IPSetting() BackupIPAddress() = FALSE\n");
        return TETHERING_RESULT_FAILED;
    }
    if (m_bDHCPEnabled) {
        if (!RenewIP(index)) {
            LTRACE("CWifiHelper::IPSetting() RenewIP() = FALSE\n");
            return TETHERING_RESULT_FAILED;
        }
    } else {
        // Switching to DHCP needs a static setting to return to.
        if (!HasSavedStatic()) {
            LTRACE("CWifiHelper::IPSetting() BackupIPAddress() = FALSE\n");
            return TETHERING_RESULT_FAILED;
        }
        int attempt = 0;
        // attempt reaches five only when all five calls fail. A success on the third call, for
        // instance, stops the loop with attempt at 2.
        while (attempt < kAttempts && !EnableDHCP(index)) {
            ++attempt;
        }
        if (attempt == kAttempts) {
            LTRACE("CWifiHelper::IPSetting() EnableDHCP() = FALSE\n");
            return TETHERING_RESULT_FAILED;
        }
    }
    if (!DoGotIP(index, address)) {
        LTRACE("CWifiHelper::IPSetting() DoGotIP() = FALSE\n");
        return TETHERING_RESULT_FAILED;
    }
    return TETHERING_RESULT_OK;
}
