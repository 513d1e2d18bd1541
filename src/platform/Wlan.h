#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The PC's wireless LAN as the wireless service drives it: Wi-Fi interfaces
// and their network adapters, the radio of each PHY, the hosted access point,
// client profiles and connections, and the IP configuration of an adapter.
//
// Every operation is typed: no command text and no shell. Keys (of the access
// point and of a client profile) are passed as values and never reach a
// command line, a log or a file that others may read. Calls may come from any
// thread; each call is atomic with respect to the others.
//
// Backends: the simulated platform keeps a state machine that the processes
// of one simulated system share through a file (sim/SimWlan.h); the Linux
// platform drives NetworkManager over D-Bus (linux/NmWlan.h).

namespace plat {

// Results of the interface, radio, profile and connection calls (system error
// numbers).
constexpr long WLAN_OK = 0;
constexpr long WLAN_ERROR_ACCESS_DENIED = 5;
constexpr long WLAN_ERROR_NOT_SUPPORTED = 50;
constexpr long WLAN_ERROR_INVALID_PARAMETER = 87;
constexpr long WLAN_ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr long WLAN_ERROR_NOT_FOUND = 1168;
constexpr long WLAN_ERROR_DEVICE_NOT_AVAILABLE = 4319;
constexpr long WLAN_ERROR_INVALID_STATE = 5023;

// PHY types as the radio reports them; OFDM is 802.11a (5 GHz).
constexpr uint32_t WLAN_PHY_OFDM = 4;
constexpr uint32_t WLAN_PHY_HRDSSS = 5;
constexpr uint32_t WLAN_PHY_ERP = 6;
constexpr uint32_t WLAN_PHY_HT = 7;

enum class RadioSwitch { Unknown = 0, On = 1, Off = 2 };

struct WlanPhyRadio {
    uint32_t phyType = WLAN_PHY_HT;
    RadioSwitch software = RadioSwitch::On;
    RadioSwitch hardware = RadioSwitch::On;
};

enum class WlanInterfaceState { NotReady, Disconnected, Connecting, Connected };

struct WlanInterfaceInfo {
    QString guid;        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    QString description; // the adapter's description, as the adapter list shows it
    WlanInterfaceState state = WlanInterfaceState::Disconnected;
};

// One network adapter of the IPv4 adapter list.
struct NetAdapterInfo {
    QString name;         // the interface GUID in braces
    QString friendlyName; // what the user sees ("Wi-Fi", "Local Area Connection* 2")
    QString description;
    QByteArray mac;       // hardware address; 6 bytes for Ethernet and Wi-Fi
    bool up = false;      // operational state "up"
    QStringList ipv4;     // unicast addresses, dotted, in order
};

// The hosted access point's setting. allowed is the mode ("allow" lets it
// start); persistent tells whether its key is kept permanently.
struct HostedNetworkSettings {
    bool allowed = false;
    QString ssid;
    QString key;
    bool persistent = false;
};

struct HostedNetworkStatus {
    bool active = false;
    QByteArray bssid; // 6 bytes while active
};

struct WlanConnection {
    bool connected = false;
    QString profileName;
    bool temporaryProfile = false; // connected without a stored profile
};

// One adapter's IP configuration in the shape of the management
// instrumentation's adapter configuration: arrays of texts or null.
struct IpConfiguration {
    int index = -1;
    QString macAddress; // "XX:XX:XX:XX:XX:XX", empty for adapters without one
    bool dhcpEnabled = false;
    std::optional<QStringList> ipAddress;
    std::optional<QStringList> ipSubnet;
    std::optional<QStringList> defaultIpGateway;
    std::optional<QList<int>> gatewayCostMetric;
};

// Return values of the IP configuration methods.
constexpr int IPCONFIG_OK = 0;
constexpr int IPCONFIG_NOT_SUPPORTED = 64;
constexpr int IPCONFIG_INVALID_ADDRESS = 70;
constexpr int IPCONFIG_DHCP_SERVICE = 81;    // counts as done for a static setting
constexpr int IPCONFIG_RENEW_FAILED = 82;    // counts as done for a renewal
constexpr int IPCONFIG_IP_NOT_ENABLED = 84;  // the adapter has no IP yet
constexpr int IPCONFIG_INDEX_NOT_FOUND = 91;

class IWlan {
public:
    virtual ~IWlan() = default;

    // Whether the wireless service of the platform can be reached; WLAN_OK or
    // WLAN_ERROR_SERVICE_NOT_ACTIVE.
    virtual long Open() = 0;

    // The Wi-Fi interfaces, in the platform's order.
    virtual long EnumInterfaces(std::vector<WlanInterfaceInfo>* interfaces) = 0;
    // The IPv4 network adapters (Wi-Fi, wired, the access point's virtual one).
    virtual long Adapters(std::vector<NetAdapterInfo>* adapters) = 0;

    // The radio state of each PHY of an interface, in PHY index order.
    virtual long QueryRadio(const QString& interfaceGuid, std::vector<WlanPhyRadio>* phys) = 0;
    // Switches the software radio of one PHY. A PHY whose hardware switch is
    // off stays off and the call fails with WLAN_ERROR_ACCESS_DENIED when asked on.
    virtual long SetSoftwareRadio(const QString& interfaceGuid, int phyIndex, bool on) = 0;

    // The hosted access point. The three changes answer like a command's exit
    // code: 0 done, otherwise a platform error number.
    virtual long QueryHostedNetwork(HostedNetworkSettings* settings) = 0;
    virtual long HostedNetworkState(HostedNetworkStatus* status) = 0;
    virtual int SetHostedNetwork(const HostedNetworkSettings& settings) = 0;
    virtual int StartHostedNetwork() = 0;
    virtual int StopHostedNetwork() = 0;
    // Gives up the address of the adapter with that friendly name.
    virtual int ReleaseAddress(const QString& adapterFriendlyName) = 0;

    // Client profiles of an interface, in the platform's profile XML. The XML
    // text is the whole profile (SSID, security, key).
    virtual long ListProfiles(const QString& interfaceGuid, QStringList* names) = 0;
    virtual long SetProfile(const QString& interfaceGuid, const QString& profileXml) = 0;
    virtual long DeleteProfile(const QString& interfaceGuid, const QString& name) = 0;
    // Starts connecting with a stored profile; the interface reports the
    // outcome through its state.
    virtual long Connect(const QString& interfaceGuid, const QString& profileName) = 0;
    virtual long Disconnect(const QString& interfaceGuid) = 0;
    virtual long CurrentConnection(const QString& interfaceGuid, WlanConnection* connection) = 0;

    // IP configuration. The queries fail with a platform error; the methods
    // answer with an IPCONFIG_ return value.
    virtual long QueryIpConfigurations(std::vector<IpConfiguration>* configurations) = 0;
    virtual long QueryIpConfiguration(int index, IpConfiguration* configuration) = 0;
    virtual int EnableDhcp(int index) = 0;
    virtual int RenewDhcpLease(int index) = 0;
    virtual int EnableStatic(int index, const QStringList& addresses, const QStringList& subnetMasks) = 0;
    virtual int SetGateways(int index, const QStringList& gateways, const QList<int>& costMetrics) = 0;
};

// The process's wireless LAN: the simulated one or NetworkManager, after
// LUMATRA_PLATFORM, or what a test installed.
IWlan& Wlan();
// Replaces the process's wireless LAN (tests); null returns to the platform's.
void SetWlan(std::shared_ptr<IWlan> wlan);

// The namespace of the client profile XML.
inline const QString kWlanProfileNamespace = QStringLiteral("urn:lumatra:wlan-profile:v1");

// The security of a client profile as its XML states it.
struct WlanClientProfile {
    QString name;
    QString ssid;
    QString authentication; // "open", "WPAPSK", "WPA2PSK"
    QString encryption;     // "none", "WEP", "AES"
    QString keyType;        // "networkKey", "passPhrase" or empty without a key
    QString key;
};

// Reads a client profile XML; nothing when it is not well formed or lacks the
// name or the SSID.
std::optional<WlanClientProfile> ParseClientProfileXml(const QString& xml);

// Whether a hosted-network setting may be applied: an SSID of 1 to 32 bytes
// and a key of 8 to 63 characters, or, to disallow the access point, no key;
// a disallowed setting without SSID and key clears the setting.
bool IsValidHostedSetting(const HostedNetworkSettings& settings);

// "XX:XX:XX:XX:XX:XX" of 6 bytes (upper-case hex).
QString MacText(const QByteArray& mac);

} // namespace plat
