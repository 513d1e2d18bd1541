#pragma once

#include "platform/Wlan.h"

#include <QJsonObject>

#include <functional>
#include <memory>
#include <mutex>

namespace plat::sim {

// A Wi-Fi network in range of the simulated PC (the phone's hotspot, the
// network the PC was on before). Times are delays after the connect request.
struct SimNetwork {
    QString ssid;
    QString authentication = QStringLiteral("WPA2PSK"); // as a profile states it
    QString encryption = QStringLiteral("AES");
    QString key;
    int64_t associateDelayMs = 1000; // until the interface is connected
    int64_t addressDelayMs = 2000;   // after that, until DHCP hands out the address
    QString offeredAddress;          // empty: DHCP never answers
    QString subnetMask = QStringLiteral("255.255.255.0");
    bool refusesConnect = false;     // every association attempt fails
};

struct SimClientProfile {
    QString name;
    QString xml;
};

// The PC's one Wi-Fi interface with its adapter and IP configuration.
struct SimWifiAdapter {
    bool present = true;
    QString guid = QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    QString description = QStringLiteral("Simulated Wireless LAN Adapter");
    QString friendlyName = QStringLiteral("Wi-Fi");
    QByteArray mac = QByteArray::fromHex("001B77A1B2C3");
    int index = 7;
    std::vector<WlanPhyRadio> phys;

    std::vector<SimClientProfile> profiles;
    // The connection: profile used, when it was asked for, whether it is up.
    QString connectionProfile;
    int64_t connectStartMs = 0;
    int64_t dhcpStartMs = 0; // DHCP (re)started; the lease follows the network's delay
    bool connecting = false;
    bool connected = false;

    // IP configuration; with DHCP the lease arrives after the network's delay.
    bool dhcpEnabled = true;
    std::optional<QStringList> staticAddresses;
    std::optional<QStringList> staticMasks;
    std::optional<QStringList> gateways;
    std::optional<QList<int>> gatewayMetrics;
};

struct SimHostedNetwork {
    HostedNetworkSettings settings;
    bool active = false;
    int64_t startedMs = 0;
    int64_t addressDelayMs = 500; // until the access point's adapter has its address
    bool addressReleased = false;
    QString address = QStringLiteral("192.168.137.1");
    QString friendlyName = QStringLiteral("Local Area Connection* 12");
    QStringList stations; // MAC texts of the associated stations
};

// The whole simulated wireless system, with its scripted failures.
struct SimWlanState {
    bool serviceRunning = true;
    SimWifiAdapter adapter;
    SimHostedNetwork hosted;
    std::vector<SimNetwork> networks;
    // Further adapters of the adapter list (a vendor's virtual adapter).
    std::vector<NetAdapterInfo> extraAdapters;
    // Every change rendered as the command a user would type, keys masked.
    QStringList commands;

    static SimWlanState Default();
    QJsonObject ToJson() const;
    static SimWlanState FromJson(const QJsonObject& object);
};

// The simulated wireless LAN: a state machine over SimWlanState on the
// process clock. Association and DHCP progress when the state is looked at,
// so waiting on the virtual clock moves them on. With a backing file every
// call reads the state first and writes its changes back under a lock file,
// so that the processes of one simulated system (the service and a test)
// share it; the file is private to its owner since it holds keys, and its
// times are on the system clock, the one clock the processes have in common.
class CSimWlan : public IWlan {
public:
    CSimWlan();

    long Open() override;
    long EnumInterfaces(std::vector<WlanInterfaceInfo>* interfaces) override;
    long Adapters(std::vector<NetAdapterInfo>* adapters) override;
    long QueryRadio(const QString& interfaceGuid, std::vector<WlanPhyRadio>* phys) override;
    long SetSoftwareRadio(const QString& interfaceGuid, int phyIndex, bool on) override;
    long QueryHostedNetwork(HostedNetworkSettings* settings) override;
    long HostedNetworkState(HostedNetworkStatus* status) override;
    int SetHostedNetwork(const HostedNetworkSettings& settings) override;
    int StartHostedNetwork() override;
    int StopHostedNetwork() override;
    int ReleaseAddress(const QString& adapterFriendlyName) override;
    long ListProfiles(const QString& interfaceGuid, QStringList* names) override;
    long SetProfile(const QString& interfaceGuid, const QString& profileXml) override;
    long DeleteProfile(const QString& interfaceGuid, const QString& name) override;
    long Connect(const QString& interfaceGuid, const QString& profileName) override;
    long Disconnect(const QString& interfaceGuid) override;
    long CurrentConnection(const QString& interfaceGuid, WlanConnection* connection) override;
    long QueryIpConfigurations(std::vector<IpConfiguration>* configurations) override;
    long QueryIpConfiguration(int index, IpConfiguration* configuration) override;
    int EnableDhcp(int index) override;
    int RenewDhcpLease(int index) override;
    int EnableStatic(int index, const QStringList& addresses, const QStringList& subnetMasks) override;
    int SetGateways(int index, const QStringList& gateways, const QList<int>& costMetrics) override;

    // Keeps the state in a file shared by processes; empty: in memory only.
    void SetBackingFile(const QString& file);
    // Scripting and inspection (tests): the state as it stands now.
    SimWlanState State();
    void Modify(const std::function<void(SimWlanState&)>& change);

private:
    // Runs op on the current state and writes it back when it changed.
    template <typename Op>
    auto Locked(Op op);
    void Load();
    void Save();
    // Moves association and DHCP on to the current time.
    void Progress();
    SimWifiAdapter* WifiOf(const QString& interfaceGuid);
    const SimNetwork* NetworkOfProfile(const QString& xml) const;
    // The network the interface is connected to, if any.
    const SimNetwork* ConnectedNetwork() const;
    // The Wi-Fi adapter's current address, empty when it has none.
    QString WifiAddress() const;
    QString HostedAddress() const;
    QByteArray Bssid() const;
    std::vector<IpConfiguration> Configurations() const;
    IpConfiguration WifiConfiguration() const;
    bool AnyRadioOn() const;
    void Record(const QString& command);
    // Milliseconds on the clock the state's times are kept in.
    int64_t Now() const;

    std::mutex m_lock;
    SimWlanState m_state;
    QString m_backing;
};

// The simulated wireless LAN of the process, backed by the file
// LUMATRA_SIM_WIFI names when that is set.
std::shared_ptr<CSimWlan> SimWlan();

} // namespace plat::sim
