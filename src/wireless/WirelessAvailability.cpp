/*
 * Decides whether the wireless LAN can serve a Wi-Fi step: the switch utility is asked first, else
 * the toolbox together with the wireless service's radio state, and the flags of whichever
 * answered decide the 802.11a result.
 */
#include "wireless/WirelessAvailability.h"

#include "platform/WirelessUtility.h"
#include "wireless/WirelessServiceClient.h"

ResultCode CheckWirelessAvailability(plat::IWirelessUtility& utility, IWirelessServiceClient& service,
                                     plat::CEvent* stop)
{
    uint32_t flags = 0;
    if (auto answer = utility.QuerySwitchUtility()) {
        flags = *answer;
        // Off only when 0x01 is set and 0x02 clear: flags 0x01 fail, 0x03 go on.
        if ((flags & 0x01) != 0 && (flags & 0x02) == 0) {
            return CTRLWND_RESULT_ERROR_WLAN_OFF;
        }
    } else if (auto toolbox = utility.QueryToolbox()) {
        flags = *toolbox;
        if ((flags & plat::WIRELESS_TOOLBOX_USABLE) != plat::WIRELESS_TOOLBOX_USABLE) {
            return CTRLWND_RESULT_ERROR_WLAN_OFF;
        }
        bool on = false;
        // A failed query or a wait cut short by stop counts as off.
        if (!service.GetRadioState(&on, stop) || !on) {
            return CTRLWND_RESULT_ERROR_WLAN_OFF;
        }
    } else {
        return CTRLWND_RESULT_ERROR_WLAN_OFF;
    }
    // The switch-utility path never asks the service's radio state.
    return (flags & plat::WIRELESS_BAND_11A) == plat::WIRELESS_BAND_11A ? CTRLWND_RESULT_ERROR_WLAN_11A : 0;
}
