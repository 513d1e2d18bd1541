/*
 * Shares NetworkManager bus names, enumeration values and small converters among the wireless LAN
 * code. Demarshal unpacks either a raw QDBusArgument or an already converted QVariant. The path
 * helpers wrap and test object paths, with "/" standing for none. The address helpers turn
 * hardware-address text into bytes and convert between prefix lengths and dotted IPv4 masks.
 */
#pragma once

#include "platform/linux/NmWlan.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHostAddress>

#include <bit>

// Lets NmSettings travel in a QVariant; its bus marshalling is registered at runtime by
// qDBusRegisterMetaType.
Q_DECLARE_METATYPE(plat::linuxbackend::NmSettings)

// Names, numbers and value conversions of NetworkManager's D-Bus interface,
// shared by the files of the NetworkManager wireless LAN.

namespace plat::linuxbackend::nm {

inline const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
inline const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
inline const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
inline const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
inline const QString kWirelessDevice = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
inline const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
inline const QString kIp4Config = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kNoObject = QStringLiteral("/");

constexpr uint32_t NM_DEVICE_TYPE_WIFI = 2;
constexpr uint32_t NM_DEVICE_TYPE_WIFI_P2P = 30;
constexpr uint32_t NM_DEVICE_STATE_UNAVAILABLE = 20;
constexpr uint32_t NM_DEVICE_STATE_DISCONNECTED = 30;
constexpr uint32_t NM_DEVICE_STATE_ACTIVATED = 100;
constexpr uint32_t NM_ACTIVE_CONNECTION_STATE_ACTIVATED = 2;
// AddConnection2: keep the connection in memory only, and never start it by itself.
constexpr uint32_t NM_SETTINGS_ADD_CONNECTION2_FLAG_IN_MEMORY = 0x2;
constexpr uint32_t NM_SETTINGS_ADD_CONNECTION2_FLAG_BLOCK_AUTOCONNECT = 0x20;

// What a failed change answers, like a command's exit code.
constexpr int kExitFailed = 1;

template <typename T>
T Demarshal(const QVariant& value)
{
    // Compound property values arrive as a QDBusArgument and need qdbus_cast; values that Qt
    // already converted take the plain path.
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<T>(value.value<QDBusArgument>());
    }
    return value.value<T>();
}

inline QString ObjectPath(const QVariant& value)
{
    return value.value<QDBusObjectPath>().path();
}

inline QVariant PathArg(const QString& path)
{
    return QVariant::fromValue(QDBusObjectPath(path));
}

inline bool IsObject(const QString& path)
{
    return !path.isEmpty() && path != kNoObject;
}

inline QByteArray MacBytes(const QString& text)
{
    // For example, "AA:BB:CC:00:11:22" loses its colons and becomes six bytes. Empty text gives an
    // empty array.
    return QByteArray::fromHex(text.toLatin1().replace(':', QByteArray()));
}

inline bool IsAddress(const QString& text)
{
    bool ok = false;
    // Only IPv4 text sets ok; IPv6 text or anything unparsable leaves it false.
    QHostAddress(text).toIPv4Address(&ok);
    return ok;
}

inline QString PrefixMask(int prefix)
{
    // The prefix is clamped to 0..32 so the shift count stays between 1 and 31. For example, 24
    // gives ~((1<<8)-1) = 0xFFFFFF00, which is 255.255.255.0.
    const quint32 mask = prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    return QHostAddress(mask).toString();
}

// The prefix length of a dotted mask; -1 when it is not an address.
inline int MaskPrefix(const QString& mask)
{
    bool ok = false;
    const quint32 bits = QHostAddress(mask).toIPv4Address(&ok);
    return ok ? std::popcount(bits) : -1;
}

} // namespace plat::linuxbackend::nm
