#pragma once

// What the BlueZ daemon shows of its adapters and devices: a copy of its
// object tree (org.freedesktop.DBus.ObjectManager), kept current from its
// signals. Thread-safe: the D-Bus thread writes it, the host's callers read.

#include "platform/Bluetooth.h"

#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <vector>

namespace plat::linuxbk {

using BluezInterfaces = QMap<QString, QVariantMap>;
using BluezManagedObjects = QMap<QDBusObjectPath, BluezInterfaces>;

struct BluezAdapter {
    QString path;
    bt::BtAddr address = 0;
    QString alias;
    bool powered = false;
};

struct BluezDevice {
    QString path;
    QString adapterPath;
    bt::BtAddr address = 0;
    QString name;
    uint32_t classOfDevice = 0;
    bool paired = false;
    // Paired with a stored link key (older daemons without the property: paired).
    bool bonded = false;
    bool trusted = false;
    bool connected = false;
};

class CBluezObjects {
public:
    // Registers the D-Bus types of the object tree (once per process).
    static void RegisterTypes();

    void Reset(const BluezManagedObjects& objects);
    void Clear();
    void AddInterfaces(const QString& path, const BluezInterfaces& interfaces);
    void RemoveInterfaces(const QString& path, const QStringList& interfaces);
    void ChangeProperties(const QString& path, const QString& interface, const QVariantMap& changed,
                          const QStringList& invalidated);

    // The default adapter: the first by object path, on or off.
    std::optional<BluezAdapter> DefaultAdapter() const;
    std::optional<BluezDevice> Device(const QString& path) const;
    std::optional<BluezDevice> DeviceByAddress(const QString& adapterPath, bt::BtAddr address) const;
    std::vector<BluezDevice> Devices(const QString& adapterPath) const;

private:
    std::optional<BluezDevice> DeviceAt(const QString& path) const; // under the lock

    mutable std::mutex m_lock;
    QMap<QString, BluezInterfaces> m_objects;
};

} // namespace plat::linuxbk
