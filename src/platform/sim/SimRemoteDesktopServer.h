#pragma once

// The simulated PC's remote-desktop server: available unless a test or the
// demonstration says otherwise (process-wide, like the server on a PC).

#include "platform/RemoteDesktopServer.h"

#include <atomic>

namespace plat::sim {

class CSimRemoteDesktopServer : public IRemoteDesktopServer {
public:
    bool IsAvailable() override { return Available().load(); }

    // Installs (true) or removes (false) the simulated server.
    static void SetAvailable(bool available) { Available() = available; }

private:
    static std::atomic<bool>& Available()
    {
        static std::atomic<bool> available{true};
        return available;
    }
};

} // namespace plat::sim
