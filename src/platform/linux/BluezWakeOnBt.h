#pragma once

// Wake on Bluetooth with BlueZ: a device may wake the PC when its
// WakeAllowed property (org.bluez.Device1) is true. Registering a phone sets
// it, unregistering clears it, on the phone's device object of the default
// adapter. Answers as the vendor library does (platform/WakeOnBtLibrary.h):
// a phone the daemon does not know cannot be registered (PARAMETER) and
// counts as not registered; a write the daemon refuses is PROTECT; no daemon
// or an old one without the property is INTERNAL.

#include "platform/WakeOnBtLibrary.h"

#include <QDBusConnection>


namespace plat::linuxbk {

class CBluezObjects;

class CBluezWakeOnBt : public IWakeOnBtLibrary {
public:
    explicit CBluezWakeOnBt(const QDBusConnection& bus);

    WakeOnBtCall GetSupport(VndWakeOnBtSupport* support) override;
    WakeOnBtCall RegisterDevice(const uint8_t address[6]) override;
    WakeOnBtCall UnregisterDevice(const uint8_t address[6]) override;

    // How long one call to the daemon may take.
    static constexpr int kCallTimeoutMs = 5000;

private:
    // Sets WakeAllowed of the device; the call as the vendor library answers it.
    WakeOnBtCall SetWakeAllowed(const uint8_t address[6], bool allowed);
    // The daemon's adapters and devices now; false when it does not answer.
    bool LoadObjects(CBluezObjects* objects);

    QDBusConnection m_bus;
};

} // namespace plat::linuxbk
