#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Registration of phones for wake on Bluetooth, as the profile store calls it.
// The vendor stack's client implements this; until one is installed, or on a
// PC without the vendor stack, nothing is registered.
class IWakeOnBluetooth {
public:
    virtual ~IWakeOnBluetooth() = default;
    // Addresses as kept in SP_BluetoothMacAddr. True on success; registering a
    // registered phone and unregistering an unregistered one succeed.
    virtual bool RegisterDevice(uint64_t address) = 0;
    virtual bool UnregisterDevice(uint64_t address) = 0;
};

// A simulated registration service: keeps the registered set, records every
// call in order, and can be told to fail.
class CRecordingWakeOnBluetooth : public IWakeOnBluetooth {
public:
    struct Call {
        bool registering;
        uint64_t address;
    };

    bool RegisterDevice(uint64_t address) override;
    bool UnregisterDevice(uint64_t address) override;

    std::vector<Call> Calls() const;
    std::vector<uint64_t> Registered() const;
    bool IsRegistered(uint64_t address) const;
    void ClearCalls();
    // While set, every call fails and changes nothing (Bluetooth switched off).
    void SetFailing(bool failing);

private:
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    std::vector<uint64_t> m_registered;
    bool m_failing = false;
};
