#pragma once

#include "platform/Wlan.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <mutex>

namespace plat::linuxbackend {

// A connection's settings as NetworkManager takes and gives them (a{sa{sv}}).
using NmSettings = QMap<QString, QVariantMap>;

// The wireless LAN over NetworkManager (org.freedesktop.NetworkManager on the
// system bus, or the bus a test gives):
// - interfaces are the Wi-Fi devices; an interface's GUID is derived from its
//   kernel name, and the adapter list is every device with its Ip4Config;
// - the radio is NetworkManager's one switch (WirelessEnabled, with
//   WirelessHardwareEnabled as the hardware state), shown as one PHY;
// - the hosted access point is an unsaved connection in mode "ap" with
//   "shared" IPv4 and WPA2-PSK, activated on the first Wi-Fi device; the
//   device's connection before it is activated again when it stops;
// - client profiles are in-memory connections (never written to disk),
//   named by their id, built from the profile XML as typed values;
// - the connections this backend makes carry a UUID derived from their id,
//   so that NetworkManager alone tells which are ours: the access point is
//   found again by a backend that did not start it (the service restarted),
//   and Disconnect ends only a connection of ours, by deactivating it, never
//   by Device.Disconnect (which blocks the device's automatic connections);
// - the IP configuration of an adapter is the device's applied connection:
//   DHCP is ipv4.method "auto", a static setting "manual"; changes are
//   reapplied to the running connection, and a renewal reapplies it unchanged.
// Keys travel only inside the settings maps, never in a log or command line.
class CNmWlan : public IWlan {
public:
    // Uses the system bus.
    CNmWlan();
    explicit CNmWlan(const QDBusConnection& bus);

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

    // The GUID an interface of that kernel name is given.
    static QString InterfaceGuid(const QString& interfaceName);
    // The settings of a client connection for a profile (typed values).
    static NmSettings ClientSettings(const WlanClientProfile& profile, const QString& interfaceName);
    // The settings of the access point's connection.
    static NmSettings AccessPointSettings(const HostedNetworkSettings& settings, const QString& interfaceName);

private:
    struct Device {
        QString path;
        QString interfaceName;
        uint32_t type = 0;
        uint32_t state = 0;
        QByteArray mac;
        // The adapter's number for the callers: the number of the device's
        // object path, unique while NetworkManager runs.
        int index = -1;
    };

    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {});
    // A property's value; invalid when it cannot be read.
    QVariant Property(const QString& path, const QString& interface, const QString& name);
    bool SetProperty(const QString& path, const QString& interface, const QString& name, const QVariant& value);
    static long ErrorOf(const QDBusMessage& reply);

    std::vector<Device> Devices();
    std::optional<Device> WifiDevice(const QString& interfaceGuid);
    std::optional<Device> DeviceOfIndex(int index);
    QStringList Addresses(const QString& ip4ConfigPath, QStringList* masks, QString* gateway);
    // Saved connections whose id is name (client profiles), or every Wi-Fi one.
    QStringList ConnectionsNamed(const QString& name);
    QString ConnectionId(const QString& connectionPath);
    IpConfiguration ConfigurationOf(const Device& device);
    // Reapplies the device's running connection after change edits its ipv4.
    int Reapply(int index, const std::function<int(QVariantMap& ipv4)>& change);

    // The UUID of our connection of that id.
    static QString OwnUuid(const QString& id);
    // The saved connection of ours with that id; empty when there is none.
    QString OwnConnection(const QString& id);
    bool IsOwnConnection(const QString& connectionPath);
    // The active connections of a saved connection.
    QStringList ActiveConnectionsOf(const QString& connectionPath);
    // Takes an active connection down; one that is gone already counts as ended.
    long Deactivate(const QString& activePath);
    // Takes our access point down, whoever started it, and removes its connection.
    long EndAccessPoint();

    std::mutex m_lock;
    QDBusConnection m_bus;
    HostedNetworkSettings m_hosted;
    bool m_apStarted = false;     // this backend started the access point
    QString m_apDevice;           // the device it started it on
    QString m_previousConnection; // the device's connection before it
};

} // namespace plat::linuxbackend
