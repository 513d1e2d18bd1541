#pragma once

#include "platform/WirelessUtility.h"

#include <mutex>

namespace plat::sim {

// A wireless switch utility that is running and reports the wireless LAN on,
// until a test says otherwise.
class CSimWirelessUtility : public IWirelessUtility {
public:
    enum class State { On, Off, Band11a, Absent };

    std::optional<uint32_t> QuerySwitchUtility() override;
    std::optional<uint32_t> QueryToolbox() override;

    void SetState(State state);
    // A toolbox answer (used when the switch utility is absent); nothing = not running.
    void SetToolbox(std::optional<uint32_t> flags);
    int QueryCount() const;

private:
    mutable std::mutex m_lock;
    State m_state = State::On;
    std::optional<uint32_t> m_toolbox;
    int m_queries = 0;
};

CSimWirelessUtility& SimWirelessUtility();

// The simulated OS identifier (when set, it replaces the one of the
// simulated system facts) and product type.
void SetOsIdentifier(uint16_t id);
void ClearOsIdentifier();
void SetProductType(uint32_t type);
std::optional<uint16_t> SimOsIdentifier();
uint32_t SimProductType();

} // namespace plat::sim
