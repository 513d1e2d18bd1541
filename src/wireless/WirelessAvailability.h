#pragma once

#include "shell/ResultCodes.h"

namespace plat {
class CEvent;
class IWirelessUtility;
}
class IWirelessServiceClient;

// Whether the wireless LAN can be used for a Wi-Fi step: 0, 0x83000010 (the
// wireless LAN is off, or no utility can tell) or 0x83000011 (802.11a is
// enabled). Asks the switch utility, else the toolbox and the wireless
// service's radio state; the service's wait ends when stop (may be null) is set.
ResultCode CheckWirelessAvailability(plat::IWirelessUtility& utility, IWirelessServiceClient& service,
                                     plat::CEvent* stop);
