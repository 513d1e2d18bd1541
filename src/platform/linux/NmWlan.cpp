/*
 * Maps NetworkManager's devices onto wireless LAN interface, adapter and radio queries over
 * blocking bus calls. Devices lists the real, non-peer-to-peer devices with their type, state,
 * interface name, hardware address and an index. The index is the trailing number of the object
 * path. WifiDevice and DeviceOfIndex select from that list. Each interface gets a GUID derived
 * from its interface name, so callers address Wi-Fi devices by GUID. Public operations take m_lock
 * and translate bus errors through ErrorOf into WLAN result codes.
 */
#include "platform/linux/NmWlan.h"

#include "platform/linux/NmDBus.h"

#include <QUuid>

namespace plat::linuxbackend {

using namespace nm;

namespace {
// Names the interfaces' GUIDs are derived from (a fixed namespace of ours).
const QUuid& InterfaceNamespace()
{
    static const QUuid space(QStringLiteral("{3f1c9a52-6d0e-4b7a-a1c4-58e2d7b90f13}"));
    return space;
}

void RegisterTypes()
{
    // The function-local static runs the registration once per process, however many CNmWlan
    // objects are built.
    static const bool registered = [] {
        qDBusRegisterMetaType<NmSettings>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    (void)registered;
}
} // namespace

CNmWlan::CNmWlan() : CNmWlan(QDBusConnection::systemBus()) {}

CNmWlan::CNmWlan(const QDBusConnection& bus) : m_bus(bus)
{
    RegisterTypes();
}

QString CNmWlan::InterfaceGuid(const QString& interfaceName)
{
    // A version 5 UUID hashes the namespace and the name, so the same interface name always gives
    // the same uppercase braced GUID. A renamed interface gets a different one.
    return QUuid::createUuidV5(InterfaceNamespace(), interfaceName).toString(QUuid::WithBraces).toUpper();
}

QDBusMessage CNmWlan::Call(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(args);
    // Blocks for up to 25 seconds; a timeout returns an error message.
    return m_bus.call(message, QDBus::Block, 25000);
}

QVariant CNmWlan::Property(const QString& path, const QString& interface, const QString& name)
{
    const QDBusMessage reply = Call(path, kProperties, QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool CNmWlan::SetProperty(const QString& path, const QString& interface, const QString& name, const QVariant& value)
{
    const QDBusMessage reply =
        Call(path, kProperties, QStringLiteral("Set"), {interface, name, QVariant::fromValue(QDBusVariant(value))});
    // Only success is reported; the error name is dropped.
    return reply.type() == QDBusMessage::ReplyMessage;
}

long CNmWlan::ErrorOf(const QDBusMessage& reply)
{
    // Names are tested in order: bus-level absence, then names ending in PermissionDenied or
    // AccessDenied, then names containing Unknown, and anything else is invalid state.
    // ServiceUnknown is caught by the first test before the Unknown test would call it not found.
    // UnknownMethod becomes WLAN_ERROR_NOT_FOUND.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return WLAN_OK;
    }
    const QString name = reply.errorName();
    if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected")) {
        return WLAN_ERROR_SERVICE_NOT_ACTIVE;
    }
    if (name.endsWith(QStringLiteral("PermissionDenied")) || name.endsWith(QStringLiteral("AccessDenied"))) {
        return WLAN_ERROR_ACCESS_DENIED;
    }
    if (name.contains(QStringLiteral("Unknown"))) {
        return WLAN_ERROR_NOT_FOUND;
    }
    return WLAN_ERROR_INVALID_STATE;
}

long CNmWlan::Open()
{
    std::lock_guard guard(m_lock);
    // Only checks that NetworkManager answers; no handle is kept.
    return ErrorOf(Call(kManagerPath, kManager, QStringLiteral("GetDevices")));
}

std::vector<CNmWlan::Device> CNmWlan::Devices()
{
    std::vector<Device> devices;
    const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("GetDevices"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return devices;
    }
    for (const QDBusObjectPath& path : Demarshal<QList<QDBusObjectPath>>(reply.arguments().first())) {
        Device d;
        d.path = path.path();
        d.type = Property(d.path, kDevice, QStringLiteral("DeviceType")).toUInt();
        // wpa_supplicant's peer-to-peer device carries the radio's address
        // but is no network adapter; a placeholder has no interface yet.
        if (d.type == NM_DEVICE_TYPE_WIFI_P2P || !Property(d.path, kDevice, QStringLiteral("Real")).toBool()) {
            continue;
        }
        d.interfaceName = Property(d.path, kDevice, QStringLiteral("Interface")).toString();
        d.state = Property(d.path, kDevice, QStringLiteral("State")).toUInt();
        // The radio's own address: NetworkManager shows a random one in
        // HwAddress while a disconnected radio scans.
        QString mac = d.type == NM_DEVICE_TYPE_WIFI
                          ? Property(d.path, kWirelessDevice, QStringLiteral("PermHwAddress")).toString()
                          : QString();
        // Falls back to HwAddress for devices that are not Wi-Fi, or when no permanent address is
        // given.
        if (mac.isEmpty()) {
            mac = Property(d.path, kDevice, QStringLiteral("HwAddress")).toString();
        }
        d.mac = MacBytes(mac);
        // For example, a path ending in "/Devices/3" gives index 3.
        d.index = d.path.section(QLatin1Char('/'), -1).toInt();
        devices.push_back(d);
    }
    return devices;
}

std::optional<CNmWlan::Device> CNmWlan::WifiDevice(const QString& interfaceGuid)
{
    for (const Device& d : Devices()) {
        // GUIDs are compared without regard to case, since InterfaceGuid uppercases its result.
        if (d.type == NM_DEVICE_TYPE_WIFI && InterfaceGuid(d.interfaceName).compare(interfaceGuid, Qt::CaseInsensitive) == 0) {
            return d;
        }
    }
    return std::nullopt;
}

std::optional<CNmWlan::Device> CNmWlan::DeviceOfIndex(int index)
{
    for (const Device& d : Devices()) {
        if (d.index == index) {
            return d;
        }
    }
    return std::nullopt;
}

long CNmWlan::EnumInterfaces(std::vector<WlanInterfaceInfo>* interfaces)
{
    std::lock_guard guard(m_lock);
    interfaces->clear();
    // Repeats Open's probe inline; calling Open would lock m_lock a second time.
    const long open = ErrorOf(Call(kManagerPath, kManager, QStringLiteral("GetDevices")));
    if (open != WLAN_OK) {
        return open;
    }
    for (const Device& d : Devices()) {
        if (d.type != NM_DEVICE_TYPE_WIFI) {
            continue;
        }
        // The mapping is: UNAVAILABLE or lower gives NotReady, ACTIVATED gives Connected,
        // DISCONNECTED or anything above ACTIVATED gives Disconnected. Every state in between
        // stays Connecting.
        WlanInterfaceState state = WlanInterfaceState::Connecting;
        if (d.state == NM_DEVICE_STATE_ACTIVATED) {
            state = WlanInterfaceState::Connected;
        } else if (d.state <= NM_DEVICE_STATE_UNAVAILABLE) {
            state = WlanInterfaceState::NotReady;
        } else if (d.state == NM_DEVICE_STATE_DISCONNECTED || d.state > NM_DEVICE_STATE_ACTIVATED) {
            state = WlanInterfaceState::Disconnected;
        }
        interfaces->push_back(WlanInterfaceInfo{InterfaceGuid(d.interfaceName), d.interfaceName, state});
    }
    return WLAN_OK;
}

QStringList CNmWlan::Addresses(const QString& ip4ConfigPath, QStringList* masks, QString* gateway)
{
    QStringList addresses;
    // Without an IPv4 config (empty or "/"), there are no addresses, and masks and gateway are
    // left untouched.
    if (ip4ConfigPath.isEmpty() || ip4ConfigPath == kNoObject) {
        return addresses;
    }
    for (const QVariantMap& entry : Demarshal<QList<QVariantMap>>(Property(ip4ConfigPath, kIp4Config, QStringLiteral("AddressData")))) {
        addresses.append(entry.value(QStringLiteral("address")).toString());
        if (masks) {
            // Each AddressData entry's prefix becomes a dotted mask in step with its address.
            masks->append(PrefixMask(entry.value(QStringLiteral("prefix")).toInt()));
        }
    }
    if (gateway) {
        *gateway = Property(ip4ConfigPath, kIp4Config, QStringLiteral("Gateway")).toString();
    }
    return addresses;
}

long CNmWlan::Adapters(std::vector<NetAdapterInfo>* adapters)
{
    std::lock_guard guard(m_lock);
    adapters->clear();
    for (const Device& d : Devices()) {
        const QString ip4 = ObjectPath(Property(d.path, kDevice, QStringLiteral("Ip4Config")));
        // Every real device becomes an adapter, Wi-Fi or not. The interface name fills both name
        // fields, and connected means ACTIVATED.
        adapters->push_back(NetAdapterInfo{InterfaceGuid(d.interfaceName), d.interfaceName, d.interfaceName, d.mac,
                                           d.state == NM_DEVICE_STATE_ACTIVATED, Addresses(ip4, nullptr, nullptr)});
    }
    return WLAN_OK;
}

long CNmWlan::QueryRadio(const QString& interfaceGuid, std::vector<WlanPhyRadio>* phys)
{
    std::lock_guard guard(m_lock);
    phys->clear();
    // The GUID must match a Wi-Fi device. The radio switches are global to NetworkManager, so a
    // single phy entry is reported.
    if (!WifiDevice(interfaceGuid)) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    const QVariant software = Property(kManagerPath, kManager, QStringLiteral("WirelessEnabled"));
    const QVariant hardware = Property(kManagerPath, kManager, QStringLiteral("WirelessHardwareEnabled"));
    if (!software.isValid() || !hardware.isValid()) {
        return WLAN_ERROR_SERVICE_NOT_ACTIVE;
    }
    phys->push_back(WlanPhyRadio{WLAN_PHY_HT, software.toBool() ? RadioSwitch::On : RadioSwitch::Off,
                                 hardware.toBool() ? RadioSwitch::On : RadioSwitch::Off});
    return WLAN_OK;
}

long CNmWlan::SetSoftwareRadio(const QString& interfaceGuid, int phyIndex, bool on)
{
    std::lock_guard guard(m_lock);
    // Only phy 0 exists, matching QueryRadio's single entry.
    if (!WifiDevice(interfaceGuid) || phyIndex != 0) {
        return WLAN_ERROR_INVALID_PARAMETER;
    }
    // Turning the radio on while the hardware switch is off is refused before any Set call.
    if (on && !Property(kManagerPath, kManager, QStringLiteral("WirelessHardwareEnabled")).toBool()) {
        return WLAN_ERROR_ACCESS_DENIED;
    }
    return SetProperty(kManagerPath, kManager, QStringLiteral("WirelessEnabled"), on) ? WLAN_OK
                                                                                     : WLAN_ERROR_ACCESS_DENIED;
}

} // namespace plat::linuxbackend
