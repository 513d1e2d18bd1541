#include "platform/WirelessUtility.h"

#include "platform/Paths.h"
#include "platform/WinVersion.h"
#include "platform/linux/LinuxWirelessUtility.h"
#include "platform/sim/SimWirelessUtility.h"

namespace plat {

IWirelessUtility& WirelessUtility()
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return sim::SimWirelessUtility();
    }
    static linuxbackend::CLinuxWirelessUtility utility;
    return utility;
}

uint16_t CWinVersion::GetOsIdentifier()
{
    return CurrentPlatform() == PlatformKind::Sim ? sim::SimOsIdentifier() : OS_LATER;
}

uint32_t CWinVersion::GetProductType()
{
    return CurrentPlatform() == PlatformKind::Sim ? sim::SimProductType() : 0;
}

} // namespace plat
