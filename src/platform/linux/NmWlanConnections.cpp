// The connections of the NetworkManager wireless LAN: the access point, the
// client profiles and the IP configuration of a running connection.
#include "platform/linux/NmWlan.h"

#include "platform/linux/NmDBus.h"

#include <QUuid>

namespace plat::linuxbackend {

using namespace nm;

namespace {
// The id of the access point's connection, and through OwnUuid also its UUID; a changed id would
// leave an access point of an earlier run unrecognised as ours.
const QString kApConnectionId = QStringLiteral("Lumatra access point");

// The namespace our connections' UUIDs are derived in (a fixed one of ours).
const QUuid& ConnectionNamespace()
{
    // Every UUID of ours is derived in this namespace, so a different value would stop earlier
    // connections from being found by OwnConnection or IsOwnConnection.
    static const QUuid space(QStringLiteral("{1ea3d766-0e0c-45fa-84ab-99e8399461d6}"));
    return space;
}

// A pre-shared key for the protocols given; the ciphers are left to
// NetworkManager, which then accepts whatever the network offers (a mixed
// WPA/WPA2 network has a TKIP group cipher).
QVariantMap WpaPsk(const QStringList& protos, const QString& key)
{
    // No pairwise or group ciphers are set here; AccessPointSettings adds its own after the call.
    return QVariantMap{{QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")},
                       {QStringLiteral("proto"), protos},
                       {QStringLiteral("psk"), key}};
}

// With autoconnect false, NetworkManager does not bring these connections up by itself; they start
// when this backend activates them.
QVariantMap Section(const QString& id, const QString& uuid, const QString& interfaceName)
{
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("uuid"), uuid},
                       {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                       {QStringLiteral("interface-name"), interfaceName},
                       {QStringLiteral("autoconnect"), false}};
}
} // namespace

// A version-5 (name-based) UUID, so the same id gives the same UUID in every run; that lets
// GetConnectionByUuid find a connection from its id alone. Braces are left off to match
// NetworkManager's uuid strings.
QString CNmWlan::OwnUuid(const QString& id)
{
    return QUuid::createUuidV5(ConnectionNamespace(), id).toString(QUuid::WithoutBraces);
}

// The WEP test comes first, so a WEP profile gets a WEP section whatever its authentication says.
// A profile that is neither WEP, WPAPSK nor WPA2PSK gets no security section and joins an open
// network.
NmSettings CNmWlan::ClientSettings(const WlanClientProfile& profile, const QString& interfaceName)
{
    NmSettings settings;
    settings[QStringLiteral("connection")] = Section(profile.name, OwnUuid(profile.name), interfaceName);
    // The SSID goes as UTF-8 bytes, since NetworkManager's ssid is a byte array, not a string.
    settings[QStringLiteral("802-11-wireless")] = QVariantMap{{QStringLiteral("ssid"), profile.ssid.toUtf8()},
                                                              {QStringLiteral("mode"), QStringLiteral("infrastructure")}};
    if (profile.encryption == QStringLiteral("WEP")) {
        // The numbers are unsigned so they travel as D-Bus unsigned integers; transmit key index 0
        // points at wep-key0, the only key this sets.
        settings[QStringLiteral("802-11-wireless-security")] =
            QVariantMap{{QStringLiteral("key-mgmt"), QStringLiteral("none")},
                        {QStringLiteral("wep-key-type"), 1u},
                        {QStringLiteral("wep-tx-keyidx"), 0u},
                        {QStringLiteral("wep-key0"), profile.key}};
    } else if (profile.authentication == QStringLiteral("WPAPSK")) {
        // A WPA network may offer WPA2 as well (mixed mode); either is taken.
        settings[QStringLiteral("802-11-wireless-security")] =
            WpaPsk({QStringLiteral("wpa"), QStringLiteral("rsn")}, profile.key);
    } else if (profile.authentication == QStringLiteral("WPA2PSK")) {
        // WPA2PSK allows only RSN, so a plain WPA network is not joined.
        settings[QStringLiteral("802-11-wireless-security")] = WpaPsk({QStringLiteral("rsn")}, profile.key);
    }
    // DHCP for IPv4; ConfigurationOf later reads this "auto" method as DHCP enabled.
    settings[QStringLiteral("ipv4")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}};
    // IPv6 is left unconfigured on every client connection.
    settings[QStringLiteral("ipv6")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("ignore")}};
    return settings;
}

// The fixed id gives every access point the same UUID, so a second one can only be added after
// EndAccessPoint has removed the first.
NmSettings CNmWlan::AccessPointSettings(const HostedNetworkSettings& hosted, const QString& interfaceName)
{
    NmSettings settings;
    settings[QStringLiteral("connection")] = Section(kApConnectionId, OwnUuid(kApConnectionId), interfaceName);
    settings[QStringLiteral("802-11-wireless")] = QVariantMap{{QStringLiteral("ssid"), hosted.ssid.toUtf8()},
                                                              {QStringLiteral("mode"), QStringLiteral("ap")}};
    // The access point itself offers WPA2 with CCMP only.
    QVariantMap security = WpaPsk({QStringLiteral("rsn")}, hosted.key);
    // Pairwise and group ciphers both pinned to CCMP keep TKIP out of the access point.
    security[QStringLiteral("pairwise")] = QStringList{QStringLiteral("ccmp")};
    security[QStringLiteral("group")] = QStringList{QStringLiteral("ccmp")};
    settings[QStringLiteral("802-11-wireless-security")] = security;
    // "shared" makes NetworkManager give the device an address and hand out addresses to the
    // clients that join.
    settings[QStringLiteral("ipv4")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("shared")}};
    settings[QStringLiteral("ipv6")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("ignore")}};
    return settings;
}

// ---- the access point ------------------------------------------------------

long CNmWlan::QueryHostedNetwork(HostedNetworkSettings* settings)
{
    // The settings last stored by SetHostedNetwork, not read back from NetworkManager.
    std::lock_guard guard(m_lock);
    *settings = m_hosted;
    return WLAN_OK;
}

// Looks the access point up by its UUID, so it is found even when another instance started it.
// Only activated connections count: one still activating leaves active false.
long CNmWlan::HostedNetworkState(HostedNetworkStatus* status)
{
    std::lock_guard guard(m_lock);
    *status = HostedNetworkStatus();
    // With no connection of ours OwnConnection is empty, ActiveConnectionsOf returns nothing and
    // the status stays at its defaults.
    for (const QString& active : ActiveConnectionsOf(OwnConnection(kApConnectionId))) {
        if (Property(active, kActive, QStringLiteral("State")).toUInt() != NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
            continue;
        }
        const QList<QDBusObjectPath> devices =
            Demarshal<QList<QDBusObjectPath>>(Property(active, kActive, QStringLiteral("Devices")));
        status->active = true;
        if (!devices.isEmpty()) {
            // The BSSID is the hardware address of the first device the access point runs on.
            status->bssid = MacBytes(Property(devices.first().path(), kDevice, QStringLiteral("HwAddress")).toString());
        }
    }
    return WLAN_OK;
}

int CNmWlan::SetHostedNetwork(const HostedNetworkSettings& settings)
{
    std::lock_guard guard(m_lock);
    // Settings that fail the check are refused and the stored ones stay as they were.
    if (!IsValidHostedSetting(settings)) {
        return kExitFailed;
    }
    // Only stored: a running access point keeps its old settings until it is stopped and started
    // again.
    m_hosted = settings;
    return 0;
}

int CNmWlan::StartHostedNetwork()
{
    std::lock_guard guard(m_lock);
    // WPA2-PSK needs a key, so an empty one is refused before anything is touched.
    if (!m_hosted.allowed || m_hosted.key.isEmpty()) {
        return kExitFailed;
    }
    // Returns early only when this instance started the access point and it still runs; otherwise
    // any leftover is ended and a new one added.
    if (m_apStarted && !ActiveConnectionsOf(OwnConnection(kApConnectionId)).isEmpty()) {
        return 0; // already started
    }
    std::optional<Device> wifi;
    for (const Device& d : Devices()) {
        // The first Wi-Fi device in the order Devices() lists them.
        if (d.type == NM_DEVICE_TYPE_WIFI) {
            wifi = d;
            break;
        }
    }
    if (!wifi) {
        return kExitFailed;
    }
    // What the device ran before, to be activated again when the access point stops.
    const QString active = ObjectPath(Property(wifi->path, kDevice, QStringLiteral("ActiveConnection")));
    // The device's active connection is traced to its saved connection; with no active connection
    // previous stays empty.
    const QString previous = IsObject(active) ? ObjectPath(Property(active, kActive, QStringLiteral("Connection"))) : QString();
    // A connection of ours is never remembered, so stopping does not bring back our own access
    // point or client profile.
    m_previousConnection = IsObject(previous) && !IsOwnConnection(previous) ? previous : QString();
    // An access point of an earlier run (the service restarted) may have
    // other settings, and its UUID would clash: it goes first.
    if (EndAccessPoint() != WLAN_OK) {
        // Nothing is activated if the earlier access point could not be taken down.
        return kExitFailed;
    }
    // "volatile" makes NetworkManager drop the connection once it is deactivated, so no access
    // point settings outlive it.
    const QVariantMap options{{QStringLiteral("persist"), QStringLiteral("volatile")}};
    // The arguments are the settings, the device, no specific object (NetworkManager picks) and
    // the options; a good reply carries the new connection's path and its active connection, hence
    // the check for two arguments.
    const QDBusMessage reply =
        Call(kManagerPath, kManager, QStringLiteral("AddAndActivateConnection2"),
             {QVariant::fromValue(AccessPointSettings(m_hosted, wifi->interfaceName)),
              PathArg(wifi->path), PathArg(kNoObject),
              options});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        return int(ErrorOf(reply));
    }
    m_apStarted = true;
    // Kept so that StopHostedNetwork can activate the previous connection on the same device.
    m_apDevice = wifi->path;
    return 0;
}

int CNmWlan::StopHostedNetwork()
{
    std::lock_guard guard(m_lock);
    const long ended = EndAccessPoint();
    // Cleared even when ending fails, so a later Start adds the access point again instead of
    // returning early.
    m_apStarted = false;
    if (ended != WLAN_OK) {
        return int(ended);
    }
    int result = 0;
    // Empty when this instance did not start the access point (for instance after the service
    // restarted), so nothing is reactivated then.
    if (!m_previousConnection.isEmpty()) {
        const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("ActivateConnection"),
                                        {PathArg(m_previousConnection),
                                         PathArg(m_apDevice),
                                         PathArg(kNoObject)});
        result = int(ErrorOf(reply));
        // Cleared whether or not activation succeeded, so a second Stop does not try again.
        m_previousConnection.clear();
    }
    return result;
}

// Deactivates every active instance first, returning the first failure and leaving the rest, then
// deletes the connection only if NetworkManager has not removed it already.
long CNmWlan::EndAccessPoint()
{
    const QString connection = OwnConnection(kApConnectionId);
    if (connection.isEmpty()) {
        return WLAN_OK; // nothing to end
    }
    for (const QString& active : ActiveConnectionsOf(connection)) {
        const long ended = Deactivate(active);
        if (ended != WLAN_OK) {
            return ended;
        }
    }
    // The unsaved connection goes with its deactivation; one that outlived it
    // (or was never active) is deleted.
    if (OwnConnection(kApConnectionId).isEmpty()) {
        return WLAN_OK;
    }
    const QDBusMessage reply = Call(connection, kConnection, QStringLiteral("Delete"));
    // A failed Delete still counts as success when the connection is gone by now, as when
    // NetworkManager removed it between the lookup and the call.
    return reply.type() == QDBusMessage::ReplyMessage || OwnConnection(kApConnectionId).isEmpty() ? WLAN_OK
                                                                                                  : ErrorOf(reply);
}

// ---- our connections -------------------------------------------------------

QString CNmWlan::OwnConnection(const QString& id)
{
    // Any error, including no connection with that UUID, gives an empty path, so a bus failure
    // reads as none.
    const QDBusMessage reply = Call(kSettingsPath, kSettings, QStringLiteral("GetConnectionByUuid"), {OwnUuid(id)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return ObjectPath(reply.arguments().first());
}

// A connection is ours when its uuid equals OwnUuid of its id: for example SetProfile's "Home"
// carries OwnUuid("Home"), while a "Home" saved elsewhere has another uuid and is not ours. A
// connection renamed since then no longer matches.
bool CNmWlan::IsOwnConnection(const QString& connectionPath)
{
    if (!IsObject(connectionPath)) {
        return false;
    }
    const QDBusMessage reply = Call(connectionPath, kConnection, QStringLiteral("GetSettings"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QVariantMap connection = Demarshal<NmSettings>(reply.arguments().first()).value(QStringLiteral("connection"));
    return connection.value(QStringLiteral("uuid")).toString() == OwnUuid(connection.value(QStringLiteral("id")).toString());
}

// Scans every active connection the manager lists and reads its Connection property, one property
// call each.
QStringList CNmWlan::ActiveConnectionsOf(const QString& connectionPath)
{
    QStringList actives;
    if (!IsObject(connectionPath)) {
        return actives;
    }
    const QVariant all = Property(kManagerPath, kManager, QStringLiteral("ActiveConnections"));
    for (const QDBusObjectPath& active : Demarshal<QList<QDBusObjectPath>>(all)) {
        if (ObjectPath(Property(active.path(), kActive, QStringLiteral("Connection"))) == connectionPath) {
            actives.append(active.path());
        }
    }
    return actives;
}

long CNmWlan::Deactivate(const QString& activePath)
{
    const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("DeactivateConnection"), {PathArg(activePath)});
    // Compares the full error name, so only this error is treated as already ended.
    if (reply.errorName() == kManager + QStringLiteral(".ConnectionNotActive")) {
        return WLAN_OK; // it ended meanwhile
    }
    return ErrorOf(reply);
}

int CNmWlan::ReleaseAddress(const QString& adapterFriendlyName)
{
    // The access point's address belongs to its connection and goes with it
    // when the access point stops; there is nothing to give up separately,
    // but the adapter must exist.
    std::lock_guard guard(m_lock);
    // Matches the name against the kernel interface name of any device, Wi-Fi or not.
    for (const Device& d : Devices()) {
        if (d.interfaceName == adapterFriendlyName) {
            return 0;
        }
    }
    return kExitFailed;
}

// ---- client profiles -------------------------------------------------------

QString CNmWlan::ConnectionId(const QString& connectionPath)
{
    // Failed calls and connections that are not Wi-Fi both give an empty id, which leaves them out
    // of ConnectionsNamed.
    const QDBusMessage reply = Call(connectionPath, kConnection, QStringLiteral("GetSettings"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    const NmSettings settings = Demarshal<NmSettings>(reply.arguments().first());
    const QVariantMap connection = settings.value(QStringLiteral("connection"));
    if (connection.value(QStringLiteral("type")).toString() != QStringLiteral("802-11-wireless")) {
        return {};
    }
    return connection.value(QStringLiteral("id")).toString();
}

// Matches on id alone, so connections not made by this backend are included too; an empty name
// returns every Wi-Fi connection with a non-empty id.
QStringList CNmWlan::ConnectionsNamed(const QString& name)
{
    QStringList paths;
    const QDBusMessage reply = Call(kSettingsPath, kSettings, QStringLiteral("ListConnections"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return paths;
    }
    for (const QDBusObjectPath& path : Demarshal<QList<QDBusObjectPath>>(reply.arguments().first())) {
        const QString id = ConnectionId(path.path());
        if (!id.isEmpty() && (name.isEmpty() || id == name)) {
            paths.append(path.path());
        }
    }
    return paths;
}

long CNmWlan::ListProfiles(const QString& interfaceGuid, QStringList* names)
{
    std::lock_guard guard(m_lock);
    names->clear();
    if (!WifiDevice(interfaceGuid)) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    // Made only to report a bus failure, since ConnectionsNamed turns failures into an empty list.
    const QDBusMessage reply = Call(kSettingsPath, kSettings, QStringLiteral("ListConnections"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return ErrorOf(reply);
    }
    // Lists every Wi-Fi connection, ours or not, including the access point's while it exists; an
    // id shared by several connections appears once for each.
    for (const QString& path : ConnectionsNamed(QString())) {
        names->append(ConnectionId(path));
    }
    return WLAN_OK;
}

long CNmWlan::SetProfile(const QString& interfaceGuid, const QString& profileXml)
{
    std::lock_guard guard(m_lock);
    const std::optional<Device> wifi = WifiDevice(interfaceGuid);
    // An unknown interface or unreadable XML returns before any connection is deleted.
    const std::optional<WlanClientProfile> profile = ParseClientProfileXml(profileXml);
    if (!wifi || !profile) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    // A profile of that name is replaced.
    for (const QString& path : ConnectionsNamed(profile->name)) {
        // Every Wi-Fi connection with that id is deleted, ours or not; failures here are not
        // reported.
        Call(path, kConnection, QStringLiteral("Delete"));
    }
    // In memory only, so the profile is lost when NetworkManager restarts; blocked autoconnect
    // keeps it from starting on its own once added.
    const uint32_t flags = NM_SETTINGS_ADD_CONNECTION2_FLAG_IN_MEMORY | NM_SETTINGS_ADD_CONNECTION2_FLAG_BLOCK_AUTOCONNECT;
    return ErrorOf(Call(kSettingsPath, kSettings, QStringLiteral("AddConnection2"),
                        {QVariant::fromValue(ClientSettings(*profile, wifi->interfaceName)), flags, QVariantMap()}));
}

long CNmWlan::DeleteProfile(const QString& interfaceGuid, const QString& name)
{
    std::lock_guard guard(m_lock);
    if (!WifiDevice(interfaceGuid)) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    // Removes every Wi-Fi connection of that id and stops at the first failing Delete.
    const QStringList paths = ConnectionsNamed(name);
    if (paths.isEmpty()) {
        return WLAN_ERROR_NOT_FOUND;
    }
    for (const QString& path : paths) {
        const long result = ErrorOf(Call(path, kConnection, QStringLiteral("Delete")));
        if (result != WLAN_OK) {
            return result;
        }
    }
    return WLAN_OK;
}

long CNmWlan::Connect(const QString& interfaceGuid, const QString& profileName)
{
    std::lock_guard guard(m_lock);
    const std::optional<Device> wifi = WifiDevice(interfaceGuid);
    if (!wifi) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    const QStringList paths = ConnectionsNamed(profileName);
    if (paths.isEmpty()) {
        return WLAN_ERROR_NOT_FOUND;
    }
    // When several connections share the name, the first listed is activated on this device, with
    // NetworkManager choosing the access point.
    return ErrorOf(Call(kManagerPath, kManager, QStringLiteral("ActivateConnection"),
                        {PathArg(paths.first()), PathArg(wifi->path),
                         PathArg(kNoObject)}));
}

long CNmWlan::Disconnect(const QString& interfaceGuid)
{
    std::lock_guard guard(m_lock);
    const std::optional<Device> wifi = WifiDevice(interfaceGuid);
    if (!wifi) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    // Only a connection of ours is ended (the network it joined may be gone
    // already: nothing to end then), and the device's automatic connections
    // stay allowed, so that the PC's own networks come back by themselves.
    const QString active = ObjectPath(Property(wifi->path, kDevice, QStringLiteral("ActiveConnection")));
    // An idle device, or one running a connection that is not ours, returns success without any
    // change.
    if (!IsObject(active) || !IsOwnConnection(ObjectPath(Property(active, kActive, QStringLiteral("Connection"))))) {
        return WLAN_OK;
    }
    return Deactivate(active);
}

long CNmWlan::CurrentConnection(const QString& interfaceGuid, WlanConnection* connection)
{
    std::lock_guard guard(m_lock);
    *connection = WlanConnection();
    const std::optional<Device> wifi = WifiDevice(interfaceGuid);
    if (!wifi) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    const QString active = ObjectPath(Property(wifi->path, kDevice, QStringLiteral("ActiveConnection")));
    // The state comes from the device snapshot WifiDevice took, so the device must be fully
    // activated with an active connection.
    if (wifi->state != NM_DEVICE_STATE_ACTIVATED || active.isEmpty() || active == kNoObject) {
        return WLAN_ERROR_INVALID_STATE;
    }
    connection->connected = true;
    // The active connection's Id, which is the saved connection's id whether or not it is ours.
    connection->profileName = Property(active, kActive, QStringLiteral("Id")).toString();
    return WLAN_OK;
}

// ---- IP configuration ------------------------------------------------------

IpConfiguration CNmWlan::ConfigurationOf(const Device& device)
{
    IpConfiguration c;
    c.index = device.index;
    c.macAddress = MacText(device.mac);
    // Without a running connection the reply fails and dhcpEnabled keeps its default.
    const QDBusMessage reply = Call(device.path, kDevice, QStringLiteral("GetAppliedConnection"), {0u});
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const NmSettings applied = Demarshal<NmSettings>(reply.arguments().first());
        c.dhcpEnabled = applied.value(QStringLiteral("ipv4")).value(QStringLiteral("method")).toString() == QStringLiteral("auto");
    }
    QStringList masks;
    QString gateway;
    const QString ip4 = ObjectPath(Property(device.path, kDevice, QStringLiteral("Ip4Config")));
    const QStringList addresses = Addresses(ip4, &masks, &gateway);
    if (!addresses.isEmpty()) {
        c.ipAddress = addresses;
        c.ipSubnet = masks;
    }
    if (!gateway.isEmpty()) {
        // Only one gateway is reported, always with cost metric 0.
        c.defaultIpGateway = QStringList{gateway};
        c.gatewayCostMetric = QList<int>{0};
    }
    return c;
}

long CNmWlan::QueryIpConfigurations(std::vector<IpConfiguration>* configurations)
{
    std::lock_guard guard(m_lock);
    configurations->clear();
    // Only a failed call is acted on; the configurations come from Devices(), one for every
    // device, not only Wi-Fi ones.
    const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("GetDevices"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return ErrorOf(reply);
    }
    for (const Device& d : Devices()) {
        configurations->push_back(ConfigurationOf(d));
    }
    return WLAN_OK;
}

long CNmWlan::QueryIpConfiguration(int index, IpConfiguration* configuration)
{
    std::lock_guard guard(m_lock);
    const std::optional<Device> device = DeviceOfIndex(index);
    if (!device) {
        return WLAN_ERROR_NOT_FOUND;
    }
    *configuration = ConfigurationOf(*device);
    return WLAN_OK;
}

// Only the ipv4 section changes; the other sections go back as read. When change returns anything
// but IPCONFIG_OK, nothing is sent.
int CNmWlan::Reapply(int index, const std::function<int(QVariantMap& ipv4)>& change)
{
    const std::optional<Device> device = DeviceOfIndex(index);
    if (!device) {
        return IPCONFIG_INDEX_NOT_FOUND;
    }
    const QDBusMessage applied = Call(device->path, kDevice, QStringLiteral("GetAppliedConnection"), {0u});
    if (applied.type() != QDBusMessage::ReplyMessage || applied.arguments().size() < 2) {
        // The applied connection and its version are both needed, hence at least two arguments.
        return IPCONFIG_IP_NOT_ENABLED; // no running connection on the adapter
    }
    NmSettings settings = Demarshal<NmSettings>(applied.arguments().at(0));
    // Passed back with Reapply so that NetworkManager can refuse if the applied connection changed
    // in between.
    const qulonglong version = applied.arguments().at(1).toULongLong();
    QVariantMap ipv4 = settings.value(QStringLiteral("ipv4"));
    const int verdict = change(ipv4);
    if (verdict != IPCONFIG_OK) {
        return verdict;
    }
    settings[QStringLiteral("ipv4")] = ipv4;
    const QDBusMessage reply = Call(device->path, kDevice, QStringLiteral("Reapply"),
                                    {QVariant::fromValue(settings), version, 0u});
    // Every Reapply failure is reported the same way, whatever NetworkManager's error.
    return reply.type() == QDBusMessage::ReplyMessage ? IPCONFIG_OK : IPCONFIG_NOT_SUPPORTED;
}

int CNmWlan::EnableDhcp(int index)
{
    std::lock_guard guard(m_lock);
    return Reapply(index, [](QVariantMap& ipv4) {
        // Replaces the whole ipv4 section, so addresses, gateway and route metric set earlier are
        // dropped.
        ipv4 = QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}};
        return IPCONFIG_OK;
    });
}

int CNmWlan::RenewDhcpLease(int index)
{
    std::lock_guard guard(m_lock);
    return Reapply(index, [](QVariantMap& ipv4) {
        // Reapplies unchanged, and only under DHCP; after EnableStatic the method is "manual" and
        // the renewal fails.
        return ipv4.value(QStringLiteral("method")).toString() == QStringLiteral("auto") ? IPCONFIG_OK
                                                                                          : IPCONFIG_RENEW_FAILED;
    });
}

int CNmWlan::EnableStatic(int index, const QStringList& addresses, const QStringList& subnetMasks)
{
    std::lock_guard guard(m_lock);
    QList<QVariantMap> data;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        // Each address needs a mask at the same position, and extra masks are ignored: two
        // addresses with one mask give the second a prefix of -1 and IPCONFIG_INVALID_ADDRESS.
        const int prefix = i < subnetMasks.size() ? MaskPrefix(subnetMasks[i]) : -1;
        if (!IsAddress(addresses[i]) || prefix < 0) {
            return IPCONFIG_INVALID_ADDRESS;
        }
        // The prefix is unsigned so it travels as a D-Bus unsigned integer in address-data.
        data.append(QVariantMap{{QStringLiteral("address"), addresses[i]}, {QStringLiteral("prefix"), uint32_t(prefix)}});
    }
    // An empty address list is refused rather than applying "manual" without any address.
    if (data.isEmpty()) {
        return IPCONFIG_INVALID_ADDRESS;
    }
    return Reapply(index, [&](QVariantMap& ipv4) {
        // Only the gateway survives the switch to "manual"; every other ipv4 key, such as a route
        // metric, is dropped.
        const QVariant gateway = ipv4.value(QStringLiteral("gateway"));
        ipv4 = QVariantMap{{QStringLiteral("method"), QStringLiteral("manual")},
                           {QStringLiteral("address-data"), QVariant::fromValue(data)}};
        if (gateway.isValid()) {
            ipv4[QStringLiteral("gateway")] = gateway;
        }
        return IPCONFIG_OK;
    });
}

int CNmWlan::SetGateways(int index, const QStringList& gateways, const QList<int>& costMetrics)
{
    std::lock_guard guard(m_lock);
    // Only the first gateway is checked and used; the rest are ignored.
    if (gateways.isEmpty() || !IsAddress(gateways.first())) {
        return IPCONFIG_INVALID_ADDRESS;
    }
    return Reapply(index, [&](QVariantMap& ipv4) {
        // The rest of the ipv4 section, including its method, stays as it is.
        ipv4[QStringLiteral("gateway")] = gateways.first();
        if (!costMetrics.isEmpty()) {
            // Only the first cost metric counts, sent as a 64-bit integer.
            ipv4[QStringLiteral("route-metric")] = qlonglong(costMetrics.first());
        }
        return IPCONFIG_OK;
    });
}

} // namespace plat::linuxbackend
