/*
 * Chooses the wireless utility for the running platform and answers the OS classification; the
 * simulated platform may override both.
 */
#include "platform/WirelessUtility.h"

#include "platform/Paths.h"
#include "platform/SystemInfo.h"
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
    if (CurrentPlatform() == PlatformKind::Sim) {
        // A simulated identifier is read again on every call, unlike the real system's value
        // below, which is computed once for the process.
        if (auto id = sim::SimOsIdentifier()) {
            return *id;
        }
    }
    // The system facts of the platform, read once.
    static const uint16_t identifier = CreateSystemInfo()->OsIdentifier();
    return identifier;
}

uint32_t CWinVersion::GetProductType()
{
    return CurrentPlatform() == PlatformKind::Sim ? sim::SimProductType() : 0;
}

} // namespace plat
