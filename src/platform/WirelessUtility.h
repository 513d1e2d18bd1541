#pragma once

#include <cstdint>
#include <optional>

namespace plat {

// The maker's wireless switch utility and wireless toolbox: resident programs
// that know the wireless LAN switch of the notebook. Asked for their status
// they answer a set of flag bits:
//   switch utility: bit 0 switch present, bit 1 wireless LAN on,
//                   bits 2 and 3 both set: 802.11a enabled;
//   toolbox:        bits 0, 6 and 7 all set: wireless LAN usable,
//                   bits 2 and 3 as above.
class IWirelessUtility {
public:
    virtual ~IWirelessUtility() = default;
    // The switch utility's flags, or nothing when it is not running.
    virtual std::optional<uint32_t> QuerySwitchUtility() = 0;
    // The toolbox's flags, or nothing when it is not running.
    virtual std::optional<uint32_t> QueryToolbox() = 0;
};

constexpr uint32_t WIRELESS_SWITCH_PRESENT = 0x01;
constexpr uint32_t WIRELESS_SWITCH_LAN_ON = 0x02;
constexpr uint32_t WIRELESS_BAND_11A = 0x0C;
constexpr uint32_t WIRELESS_TOOLBOX_USABLE = 0xC1;

// The process's wireless utility, chosen by the platform (LUMATRA_PLATFORM).
IWirelessUtility& WirelessUtility();

} // namespace plat
