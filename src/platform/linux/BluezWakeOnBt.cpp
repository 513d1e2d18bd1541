/*
 * Arms or disarms a device for waking the PC by writing its WakeAllowed property with a
 * Properties.Set call, and reports support only by whether the daemon has an adapter. Each call
 * loads a fresh snapshot of the daemon's tree into a local CBluezObjects with one blocking
 * GetManagedObjects, finds the device by address under the default adapter, and turns the outcome
 * into a result and status through Answer. Nothing but the bus connection is kept between calls.
 */
#include "platform/linux/BluezWakeOnBt.h"

#include "platform/linux/BluezObjects.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace plat {

// The daemon is reached on the system bus.
std::unique_ptr<IWakeOnBtLibrary> CreateBluezWakeOnBt()
{
    return std::make_unique<linuxbk::CBluezWakeOnBt>(QDBusConnection::systemBus());
}

namespace linuxbk {
namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
const QString kWakeAllowed = QStringLiteral("WakeAllowed");
const char* const kNoWakeForDevice =
    "Bluetooth daemon offers no wake for this device (only input devices can wake the PC); "
    "the PC stays asleep until the user wakes it";

// The first byte is the most significant: {0x00,0x11,0x22,0x33,0x44,0x55} becomes 0x001122334455,
// the form the object tree's addresses are compared in.
bt::BtAddr HostAddress(const uint8_t address[6])
{
    bt::BtAddr host = 0;
    for (int i = 0; i < 6; ++i) {
        host = (host << 8) | address[i];
    }
    return host;
}

// found is set on every answer; callers pass result 1 for success and 0 for failure.
WakeOnBtCall Answer(int32_t result, int32_t status)
{
    WakeOnBtCall call;
    call.found = true;
    call.result = result;
    call.status = status;
    return call;
}

} // namespace

CBluezWakeOnBt::CBluezWakeOnBt(const QDBusConnection& bus) : m_bus(bus)
{
    // The types must be registered before LoadObjects can demarshal the managed-objects reply with
    // qdbus_cast.
    CBluezObjects::RegisterTypes();
}

bool CBluezWakeOnBt::LoadObjects(CBluezObjects* objects)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    // A blocking call bounded by kCallTimeoutMs; an error reply or a timeout both leave the type
    // other than ReplyMessage.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    // The single reply argument arrives as a QDBusArgument and is demarshalled into the registered
    // map type.
    objects->Reset(qdbus_cast<BluezManagedObjects>(reply.arguments().value(0).value<QDBusArgument>()));
    return true;
}

WakeOnBtCall CBluezWakeOnBt::GetSupport(VndWakeOnBtSupport* support)
{
    CBluezObjects objects;
    if (!LoadObjects(&objects)) {
        return Answer(0, VNDWAKEONBTAPI_ERROR_INTERNAL);
    }
    // Both fields follow adapter presence only; an adapter that is powered off still counts as
    // present and enabled.
    const bool adapter = objects.DefaultAdapter().has_value();
    support->hardware = adapter ? 1 : 0;
    support->enabled = adapter ? 1 : 0;
    return Answer(1, VNDWAKEONBTAPI_NO_ERROR);
}

WakeOnBtCall CBluezWakeOnBt::RegisterDevice(const uint8_t address[6])
{
    return SetWakeAllowed(address, true);
}

WakeOnBtCall CBluezWakeOnBt::UnregisterDevice(const uint8_t address[6])
{
    return SetWakeAllowed(address, false);
}

WakeOnBtCall CBluezWakeOnBt::SetWakeAllowed(const uint8_t address[6], bool allowed)
{
    CBluezObjects objects;
    if (!LoadObjects(&objects)) {
        return Answer(0, VNDWAKEONBTAPI_ERROR_INTERNAL);
    }
    const auto adapter = objects.DefaultAdapter();
    // With no adapter there is no device to look up, and the call takes the not-known path below.
    const auto device = adapter ? objects.DeviceByAddress(adapter->path, HostAddress(address)) : std::nullopt;
    if (!device) {
        // A device the daemon does not know cannot wake the PC.
        return Answer(0, allowed ? VNDWAKEONBTAPI_ERROR_PARAMETER : VNDWAKEONBTAPI_ERROR_NOT_REGISTERED);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, device->path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Set"));
    // The value is wrapped in QDBusVariant so it goes out as a D-Bus variant, as Properties.Set
    // requires after the interface and property names.
    call << kDeviceInterface << kWakeAllowed << QVariant::fromValue(QDBusVariant(allowed));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return Answer(1, VNDWAKEONBTAPI_NO_ERROR);
    }
    const QString error = reply.errorName();
    // Matching on the suffix accepts any error name ending in ".UnknownProperty", whichever
    // interface the daemon reports it under.
    if (error.endsWith(QLatin1String(".UnknownProperty"))) {
        // The daemon offers WakeAllowed only on devices it can arm for wake
        // (input devices); a phone can then neither be armed nor disarmed.
        WakeOnBtCall refused =
            Answer(0, allowed ? VNDWAKEONBTAPI_ERROR_PARAMETER : VNDWAKEONBTAPI_ERROR_NOT_REGISTERED);
        refused.reason = kNoWakeForDevice;
        return refused;
    }
    if (error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
        error == QLatin1String("org.bluez.Error.NotPermitted")) {
        return Answer(0, VNDWAKEONBTAPI_ERROR_PROTECT);
    }
    // Any other failure, a timeout included, is reported as internal.
    return Answer(0, VNDWAKEONBTAPI_ERROR_INTERNAL);
}

} // namespace linuxbk
} // namespace plat
