#pragma once

// The PC's remote-desktop server (the program a remote-desktop client of the
// phone connects to): whether it is installed and enabled, so that a client
// can reach the user's desktop once the PC is up.
//
// Backends: sim/SimRemoteDesktopServer.h (a switch tests set), and
// linux/SystemdRemoteDesktopServer.h (the server's systemd unit, named by
// the machine value "RemoteDesktopService", "xrdp.service" by default).

#include "platform/Paths.h"

#include <QString>

#include <memory>

namespace plat {

class IRemoteDesktopServer {
public:
    virtual ~IRemoteDesktopServer() = default;
    // True when the server is installed and enabled. Any thread.
    virtual bool IsAvailable() = 0;
};

std::unique_ptr<IRemoteDesktopServer> CreateRemoteDesktopServer(PlatformKind kind);

} // namespace plat
