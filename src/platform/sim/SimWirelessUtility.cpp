/*
 * Simulates the wireless switch utility and its toolbox, and keeps a process-wide simulated OS
 * identifier and product type. The utility is one object whose first state comes from
 * LUMATRA_SIM_WLAN on the first SimWirelessUtility call; SetState from tests overrides it later.
 * Both queries count in QueryCount under the same mutex. The identifier and product type are plain
 * atomics with no lock.
 */
#include "platform/sim/SimWirelessUtility.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

namespace plat::sim {

std::optional<uint32_t> CSimWirelessUtility::QuerySwitchUtility()
{
    std::lock_guard guard(m_lock);
    ++m_queries;
    switch (m_state) {
    case State::On:
        return WIRELESS_SWITCH_PRESENT | WIRELESS_SWITCH_LAN_ON;
    case State::Off:
        return WIRELESS_SWITCH_PRESENT;
    case State::Band11a:
        return WIRELESS_SWITCH_PRESENT | WIRELESS_SWITCH_LAN_ON | WIRELESS_BAND_11A;
    // Absent answers nullopt, just as a utility that is not running.
    case State::Absent:
        break;
    }
    return std::nullopt;
}

std::optional<uint32_t> CSimWirelessUtility::QueryToolbox()
{
    std::lock_guard guard(m_lock);
    ++m_queries;
    // Counted like a switch query, so QueryCount is the total of both kinds.
    return m_toolbox;
}

void CSimWirelessUtility::SetState(State state)
{
    std::lock_guard guard(m_lock);
    m_state = state;
}

void CSimWirelessUtility::SetToolbox(std::optional<uint32_t> flags)
{
    std::lock_guard guard(m_lock);
    m_toolbox = flags;
}

int CSimWirelessUtility::QueryCount() const
{
    std::lock_guard guard(m_lock);
    return m_queries;
}

CSimWirelessUtility& SimWirelessUtility()
{
    static CSimWirelessUtility utility;
    static std::once_flag configured;
    // Runs once even with concurrent first calls. Empty or unknown values keep State::On, and case
    // and surrounding spaces are ignored.
    std::call_once(configured, [] {
        // LUMATRA_SIM_WLAN: on (default), off, 11a or absent.
        const QString state = qEnvironmentVariable("LUMATRA_SIM_WLAN").trimmed().toLower();
        if (state == QLatin1String("off")) {
            utility.SetState(CSimWirelessUtility::State::Off);
        } else if (state == QLatin1String("11a")) {
            utility.SetState(CSimWirelessUtility::State::Band11a);
        } else if (state == QLatin1String("absent")) {
            utility.SetState(CSimWirelessUtility::State::Absent);
        }
    });
    return utility;
}

namespace {
// 0x10000 cannot fit in 16 bits, so it marks that no identifier is set.
std::atomic<uint32_t> g_osIdentifier{0x10000}; // above 0xFFFF: not set
std::atomic<uint32_t> g_productType{0};
} // namespace

void SetOsIdentifier(uint16_t id)
{
    g_osIdentifier = id;
}

void SetProductType(uint32_t type)
{
    g_productType = type;
}

std::optional<uint16_t> SimOsIdentifier()
{
    const uint32_t id = g_osIdentifier;
    // Any stored value above 0xFFFF, which only ClearOsIdentifier or the initial value produce,
    // reads as not set.
    if (id > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(id);
}

void ClearOsIdentifier()
{
    g_osIdentifier = 0x10000;
}

uint32_t SimProductType()
{
    return g_productType;
}

} // namespace plat::sim
