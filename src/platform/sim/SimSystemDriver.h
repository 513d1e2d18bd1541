#pragma once

#include "platform/SystemDriver.h"
#include "platform/sim/SimRegistry.h"

#include <mutex>

namespace plat::sim {

// What the simulated device does, scriptable from tests. One state per
// process; every device object created by CreateSystemDriverDevice uses it.
struct SimDriverState {
    // Presence: LUMATRA_SIM_DRIVER=present in the environment makes the device
    // present from the start; otherwise it is absent until a test says so.
    bool present = false;
    bool openFails = false;     // present but cannot be opened (another holder)
    bool sessionFails = false;  // the authentication is refused
    QString driverVersion = QStringLiteral("1.0.0.1");
    int failRequests = 0;       // the next n requests fail at the device (EIO)
    int busyAnswers = 0;        // the next n function requests answer "busy" (status 4)

    // Embedded controller.
    bool criticalSuspend = false; // subfunction 171, bit 2 of o2
    uint16_t temperatureLimit = 0x5A;
    uint16_t temperature = 0x30;

    // Counters for tests.
    int functionRequests = 0;
    int registryRequests = 0;
    int openDevices = 0;
};

// The state under its lock.
class CSimDriverControl {
public:
    static CSimDriverControl& Instance();
    template <typename Fn>
    auto With(Fn fn)
    {
        std::lock_guard guard(m_lock);
        return fn(m_state);
    }
    void Reset();

private:
    CSimDriverControl();
    std::mutex m_lock;
    SimDriverState m_state;
};

// The simulated device: carries out the registry records on the simulated
// hive (SimRegistry) and answers the embedded-controller function.
class CSimSystemDriver : public ISystemDriverDevice {
public:
    CSimSystemDriver();
    ~CSimSystemDriver() override;
    int Open(QString* driverVersion) override;
    int StartSession() override;
    int Request(uint32_t code, QByteArray* buffer) override;
    void Close() override;

private:
    int RegistryRequest(uint32_t code, QByteArray* buffer);
    int FunctionRequest(QByteArray* buffer);
    bool m_open = false;
    bool m_session = false;
};

} // namespace plat::sim
