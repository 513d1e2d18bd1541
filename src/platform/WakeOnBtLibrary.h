#pragma once

// The wake-on-Bluetooth service of the PC: registers the devices that may
// wake the PC from sleep. Backends: the vendor's wake-on-Bluetooth library,
// loaded as a plug-in (VndWakeOnBtApi.h), and on Linux with BlueZ the
// devices' WakeAllowed property. A backend answers as the vendor library
// does: a return value, nonzero on success, and a status
// (VNDWAKEONBTAPI_*); nothing is thrown out of it.

#include "platform/VndWakeOnBtApi.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

// What one call gave.
struct WakeOnBtCall {
    bool found = false; // false: the function is missing, nothing was called
    bool threw = false; // the call raised an exception (caught)
    int32_t result = 0;
    int32_t status = 0;
    // Why the call failed, where the backend can say more than the status.
    const char* reason = nullptr;
};

class IWakeOnBtLibrary {
public:
    virtual ~IWakeOnBtLibrary() = default;
    virtual WakeOnBtCall GetSupport(VndWakeOnBtSupport* support) = 0;
    // address: the six bytes in display order.
    virtual WakeOnBtCall RegisterDevice(const uint8_t address[6]) = 0;
    virtual WakeOnBtCall UnregisterDevice(const uint8_t address[6]) = 0;
};

// The vendor library at path; null when it is missing, may not be loaded
// (see CPluginLibrary), fails to load or reports another interface version
// (*error then says why).
std::unique_ptr<IWakeOnBtLibrary> LoadWakeOnBtPlugin(const QString& path, QString* error);

// The PC's wake-on-Bluetooth service: the vendor library at pluginPath when
// it loads, otherwise on the real platform the BlueZ backend; null when
// there is none (the simulated platform without the library).
std::unique_ptr<IWakeOnBtLibrary> OpenWakeOnBtLibrary(const QString& pluginPath);

} // namespace plat
