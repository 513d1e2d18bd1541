/*
 * Chooses the power-session backend from the given kind: the simulated machine on Sim, otherwise
 * logind; the caller owns the result.
 */
#include "platform/PowerSession.h"

#include "platform/linux/LogindPowerSession.h"
#include "platform/sim/SimPowerSession.h"

namespace plat {

std::unique_ptr<IPowerSession> CreatePowerSession(PlatformKind kind)
{
    if (kind == PlatformKind::Sim) {
        return std::make_unique<sim::CSimPowerSession>();
    }
    return std::make_unique<linuxbackend::CLogindPowerSession>();
}

} // namespace plat
