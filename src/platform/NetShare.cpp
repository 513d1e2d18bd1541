/*
 * Picks the process's share service: the simulated one when the platform is Sim, otherwise Samba
 * usershares through the Linux backend.
 */
#include "platform/NetShare.h"

#include "platform/Paths.h"
#include "platform/linux/UsershareNetShare.h"
#include "platform/sim/SimNetShare.h"

namespace plat {

std::shared_ptr<INetShare> CreateNetShare()
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return sim::SimNetShare();
    }
    return std::make_shared<linuxbackend::CUsershareNetShare>();
}

} // namespace plat
