#pragma once

// The program-wide client of the PC's wake-on-Bluetooth service: registers
// the phones that may wake the PC and unregisters the others, as the profile
// store asks (IWakeOnBluetooth). Built over the vendor's library or its
// stand-in (platform/WakeOnBtLibrary.h); kept only when the service says the
// PC supports waking. Without a service every call fails at once and writes
// no trace. Registering a registered phone and unregistering one that is not
// registered count as success, so the store's pass can run any number of
// times. A call that fails or throws is traced and reported, never passed on.

#include "platform/WakeOnBtLibrary.h"
#include "store/WakeOnBluetooth.h"

#include <memory>

class CCtrlBluetooth_VndWakeOnBt : public IWakeOnBluetooth {
public:
    // library may be null (no service). When the library is there but
    // IsSupport says no, it is dropped again.
    explicit CCtrlBluetooth_VndWakeOnBt(std::unique_ptr<plat::IWakeOnBtLibrary> library);

    // Whether a service is kept.
    bool HasLibrary() const { return m_library != nullptr; }
    // True when the service answers and both support values are nonzero.
    bool IsSupport();
    // address: as kept in SP_BluetoothMacAddr.
    bool RegisterDevice(uint64_t address) override;
    bool UnregisterDevice(uint64_t address) override;

private:
    bool ChangeRegistration(const char* operation, uint64_t address, bool registering);

    std::unique_ptr<plat::IWakeOnBtLibrary> m_library;
};
