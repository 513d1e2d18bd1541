/*
 * Chooses the remote-desktop server backend for a platform kind.
 */
#include "platform/RemoteDesktopServer.h"

#include "platform/linux/SystemdRemoteDesktopServer.h"
#include "platform/sim/SimRemoteDesktopServer.h"

namespace plat {

std::unique_ptr<IRemoteDesktopServer> CreateRemoteDesktopServer(PlatformKind kind)
{
    if (kind == PlatformKind::Sim) {
        return std::make_unique<sim::CSimRemoteDesktopServer>();
    }
    // Every kind other than Sim gets the systemd-unit backend.
    return std::make_unique<linuxbackend::CSystemdRemoteDesktopServer>();
}

} // namespace plat
