/*
 * Keeps a copy of the daemon's object tree as a map from object path to interfaces and their
 * property maps. Reset loads a whole GetManagedObjects answer, and the add, remove and
 * property-change members apply the daemon's signals to it. Every access to the map happens under
 * m_lock, so a reader on another thread sees each update whole. DeviceAt is the unlocked helper
 * that Device and Devices call with the lock already held. Readers return copies built from the
 * property maps, where a missing property reads as 0, false or empty.
 */
#include "platform/linux/BluezObjects.h"

#include <QDBusMetaType>

namespace plat::linuxbk {
namespace {

const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");

// A missing or unparseable Address property gives address 0.
bt::BtAddr AddressOf(const QVariantMap& properties)
{
    return bt::ParseAddress(properties.value(QStringLiteral("Address")).toString()).value_or(0);
}

} // namespace

void CBluezObjects::RegisterTypes()
{
    // A function-local static is initialized once even when several threads call at the same time,
    // so the types are registered only on the first call.
    static const bool registered = [] {
        qDBusRegisterMetaType<BluezInterfaces>();
        qDBusRegisterMetaType<BluezManagedObjects>();
        return true;
    }();
    (void)registered;
}

void CBluezObjects::Reset(const BluezManagedObjects& objects)
{
    std::lock_guard guard(m_lock);
    // The old contents go first, so objects missing from the new snapshot do not survive it.
    m_objects.clear();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        m_objects.insert(it.key().path(), it.value());
    }
}

void CBluezObjects::Clear()
{
    std::lock_guard guard(m_lock);
    m_objects.clear();
}

void CBluezObjects::AddInterfaces(const QString& path, const BluezInterfaces& interfaces)
{
    std::lock_guard guard(m_lock);
    // An unknown path gets a new empty entry here; an interface already present is replaced whole
    // by insert, not merged.
    BluezInterfaces& object = m_objects[path];
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
        object.insert(it.key(), it.value());
    }
}

void CBluezObjects::RemoveInterfaces(const QString& path, const QStringList& interfaces)
{
    std::lock_guard guard(m_lock);
    auto object = m_objects.find(path);
    if (object == m_objects.end()) {
        return;
    }
    for (const QString& name : interfaces) {
        object->remove(name);
    }
    // An object with no interfaces left is dropped, so lookups never find an empty entry.
    if (object->isEmpty()) {
        m_objects.erase(object);
    }
    // A vanished adapter takes its devices along, whatever order the daemon
    // reports them in.
    if (interfaces.contains(kAdapterInterface)) {
        // The trailing slash keeps "/org/bluez/hci0" from taking the devices of
        // "/org/bluez/hci01".
        const QString prefix = path + QLatin1Char('/');
        for (auto it = m_objects.begin(); it != m_objects.end();) {
            it = it.key().startsWith(prefix) ? m_objects.erase(it) : std::next(it);
        }
    }
}

void CBluezObjects::ChangeProperties(const QString& path, const QString& interface, const QVariantMap& changed,
                                     const QStringList& invalidated)
{
    std::lock_guard guard(m_lock);
    auto object = m_objects.find(path);
    if (object == m_objects.end() || !object->contains(interface)) {
        return; // properties of an object not announced yet are not guessed
    }
    // Changed values are applied before invalidated names are removed, so a name in both lists
    // ends up absent.
    QVariantMap& properties = (*object)[interface];
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        properties.insert(it.key(), it.value());
    }
    for (const QString& name : invalidated) {
        properties.remove(name);
    }
}

std::optional<BluezAdapter> CBluezObjects::DefaultAdapter() const
{
    std::lock_guard guard(m_lock);
    // QMap iterates in key order, so with hci0 and hci1 present the hci0 adapter is returned;
    // Powered is read but not required.
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        if (!it->contains(kAdapterInterface)) {
            continue;
        }
        const QVariantMap& properties = (*it)[kAdapterInterface];
        BluezAdapter adapter;
        adapter.path = it.key();
        adapter.address = AddressOf(properties);
        // Alias is preferred; Name is used only when the daemon gave no Alias.
        adapter.alias = properties.value(QStringLiteral("Alias"), properties.value(QStringLiteral("Name"))).toString();
        adapter.powered = properties.value(QStringLiteral("Powered")).toBool();
        return adapter;
    }
    return std::nullopt;
}

std::optional<BluezDevice> CBluezObjects::DeviceAt(const QString& path) const
{
    const auto object = m_objects.find(path);
    if (object == m_objects.end() || !object->contains(kDeviceInterface)) {
        return std::nullopt;
    }
    const QVariantMap& properties = (*object)[kDeviceInterface];
    BluezDevice device;
    device.path = path;
    // Adapter is an object path property; Devices compares this string with the adapter's path.
    device.adapterPath = properties.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path();
    device.address = AddressOf(properties);
    // For devices the order is reversed: Name first, Alias only when Name is absent.
    device.name = properties.value(QStringLiteral("Name"), properties.value(QStringLiteral("Alias"))).toString();
    device.classOfDevice = properties.value(QStringLiteral("Class")).toUInt();
    device.paired = properties.value(QStringLiteral("Paired")).toBool();
    device.bonded = properties.value(QStringLiteral("Bonded"), device.paired).toBool();
    device.trusted = properties.value(QStringLiteral("Trusted")).toBool();
    device.connected = properties.value(QStringLiteral("Connected")).toBool();
    return device;
}

std::optional<BluezDevice> CBluezObjects::Device(const QString& path) const
{
    std::lock_guard guard(m_lock);
    return DeviceAt(path);
}

std::optional<BluezDevice> CBluezObjects::DeviceByAddress(const QString& adapterPath, bt::BtAddr address) const
{
    // No lock is taken here: Devices copies the matching devices under the lock, and the first
    // match in path order is returned.
    for (const BluezDevice& device : Devices(adapterPath)) {
        if (device.address == address) {
            return device;
        }
    }
    return std::nullopt;
}

std::vector<BluezDevice> CBluezObjects::Devices(const QString& adapterPath) const
{
    std::lock_guard guard(m_lock);
    std::vector<BluezDevice> devices;
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        // Objects without Device1, such as adapters, give nothing and are skipped.
        auto device = DeviceAt(it.key());
        if (device && device->adapterPath == adapterPath) {
            devices.push_back(*device);
        }
    }
    return devices;
}

} // namespace plat::linuxbk
